#pragma once
// The script sound transform (five doubles: volume and the four-way channel
// matrix, with the derived pan) and its conversion to and from the
// `SoundTransformRecord` of channels, players and microphones, plus the
// playback-mode names of the mixer.
//
// Percentages go through the saturating conversion: a transform may hold
// NaN (a pan outside [-1, 1] takes the square root of a negative number)
// or values far beyond 32 bits, and a plain cast of either is undefined.
// NaN stores 0; out-of-range values stick to the nearest end.

#include <cstdint>
#include <optional>
#include <string_view>

#include "sound/mixer/mixer_channel.h"

namespace tq::sound {

struct SoundTransformValues {
  double volume = 1;
  double leftToLeft = 1;
  double leftToRight = 0;
  double rightToRight = 1;
  double rightToLeft = 0;

  // No clamping: a pan outside [-1, 1] gives NaN in one diagonal term.
  void setPan(double pan);
  // 1 - leftToLeft^2 while both cross terms are 0, else 0.
  double pan() const;
};

// The script constructor: volume, then pan through the setter.
SoundTransformValues makeSoundTransform(double volume = 1, double pan = 0);

// Each field x 100, truncated toward zero, saturated to 32 bits, NaN as 0.
SoundTransformRecord soundTransformToRecord(const SoundTransformValues& t);
SoundTransformValues soundTransformFromRecord(const SoundTransformRecord& r);

// 0 "media", 1 "voice", 2 "ambient"; any other mode has no name.
const char* playbackModeName(int32_t mode);
// The mode of a name, case-sensitive; "ambient" only above API level 22.
// Empty means ArgumentError 2004.
std::optional<int32_t> playbackModeOfName(std::string_view name, int32_t apiLevel);

}  // namespace tq::sound
