#pragma once
// The transform a sound plays through, as whole percents: kept by channels,
// players, microphones and the timelines above the mixer (a plain value:
// layers that never reach the mixer include only this).

#include <cstdint>

namespace tq {

// Volume and the four pan weights in percent; identity 100, 100, 0, 0, 100.
struct SoundTransformRecord {
  int32_t volume = 100;
  int32_t leftToLeft = 100;
  int32_t rightToLeft = 0;
  int32_t leftToRight = 0;
  int32_t rightToRight = 100;
  bool isIdentity() const {
    return volume == 100 && leftToLeft == 100 && rightToLeft == 0 && leftToRight == 0 && rightToRight == 100;
  }
  bool operator==(const SoundTransformRecord&) const = default;
};

}  // namespace tq
