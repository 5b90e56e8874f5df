/*
 * Converts between the script's fractional sound transform and the record's whole percentages, and
 * between playback mode numbers and names. Pan is not stored: the setter spreads it over the two
 * diagonal terms and the getter recovers it from the left one alone. A trip through the record
 * loses fractions of a percent: pan 0.5 gives terms 0.707 and 1.224, stored as 70 and 122, and
 * reads back as about 0.51.
 */
#include "sound/natives/sound_transform.h"

#include <cmath>

#include "platform/numeric/double_to_int.h"

namespace tq::sound {

void SoundTransformValues::setPan(double p) {
  leftToLeft = std::sqrt(1 - p);
  leftToRight = 0;
  rightToRight = std::sqrt(1 + p);
  rightToLeft = 0;
}

double SoundTransformValues::pan() const {
  if (leftToRight == 0 && rightToLeft == 0) return 1 - leftToLeft * leftToLeft;
  return 0;
}

SoundTransformValues makeSoundTransform(double volume, double pan) {
  SoundTransformValues t;
  t.volume = volume;
  t.setPan(pan);
  return t;
}

SoundTransformRecord soundTransformToRecord(const SoundTransformValues& t) {
  using numeric::saturatingDoubleToInt32;
  SoundTransformRecord r;
  r.volume = saturatingDoubleToInt32(t.volume * 100);
  r.leftToLeft = saturatingDoubleToInt32(t.leftToLeft * 100);
  r.rightToLeft = saturatingDoubleToInt32(t.rightToLeft * 100);
  r.leftToRight = saturatingDoubleToInt32(t.leftToRight * 100);
  r.rightToRight = saturatingDoubleToInt32(t.rightToRight * 100);
  return r;
}

SoundTransformValues soundTransformFromRecord(const SoundTransformRecord& r) {
  SoundTransformValues t;
  t.volume = r.volume / 100.0;
  t.leftToLeft = r.leftToLeft / 100.0;
  t.rightToLeft = r.rightToLeft / 100.0;
  t.leftToRight = r.leftToRight / 100.0;
  t.rightToRight = r.rightToRight / 100.0;
  return t;
}

const char* playbackModeName(int32_t mode) {
  switch (mode) {
    case 0: return "media";
    case 1: return "voice";
    case 2: return "ambient";
    default: return nullptr;
  }
}

std::optional<int32_t> playbackModeOfName(std::string_view name, int32_t apiLevel) {
  // At level 22 or below the name falls through to the empty result, though playbackModeName still
  // names mode 2.
  if (name == "ambient" && apiLevel > 22) return 2;
  if (name == "media") return 0;
  if (name == "voice") return 1;
  return std::nullopt;
}

}  // namespace tq::sound
