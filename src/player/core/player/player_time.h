// Player time: milliseconds of the player clock, which wraps at 2^31. Two
// readings are compared only through their wrap-aware difference; a
// schedule kept in doubles is folded back into the clock's range.
#pragma once

#include <cmath>
#include <cstdint>

namespace tq {

constexpr int64_t kPlayerClockRange = int64_t(1) << 31;

// a - b on a clock that wraps at 2^31, as a signed value in [-2^30, 2^30).
inline int32_t playerTimeDiff(int32_t a, int32_t b) {
  return int32_t(uint32_t(a - b) << 1) >> 1;
}

// t + ms on the clock (wrapping at 2^31, never a signed overflow).
inline int32_t playerTimeAdd(int32_t t, int32_t ms) {
  return int32_t((uint32_t(t) + uint32_t(ms)) & 0x7fffffffu);
}

// A schedule time folded into [0, 2^31).
inline double foldPlayerTime(double t) {
  double r = std::fmod(t, double(kPlayerClockRange));
  return r < 0 ? r + double(kPlayerClockRange) : r;
}

// schedule - now, wrap-aware, for a schedule time in the clock's range.
inline double scheduleDiff(double schedule, int32_t now) {
  double d = schedule - double(now);
  const double half = double(kPlayerClockRange / 2);
  if (d >= half) d -= double(kPlayerClockRange);
  if (d < -half) d += double(kPlayerClockRange);
  return d;
}

// 8-sample running sum: empty while the position is 8; the first sample
// fills every slot. Samples above the cap (taken unsigned) are ignored.
struct RunningSum8 {
  int32_t sum = 0;
  int32_t position = 8;
  int32_t samples[8] = {};

  void add(int32_t sample, uint32_t cap) {
    if (cap != 0 && uint32_t(sample) > cap) return;
    if (position == 8) {
      for (int32_t& s : samples) s = sample;
      sum += 8 * sample;
      position = 0;
      return;
    }
    sum -= samples[position];
    samples[position] = sample;
    sum += sample;
    position = (position + 1) & 7;
  }
  int32_t average() const { return int32_t(uint32_t(sum) >> 3); }
};

}  // namespace tq
