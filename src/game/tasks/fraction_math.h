// The whole-number core of Fraction's lowest terms: the greatest common
// divisor of the numerator and the denominator by Euclid's algorithm.
//
// The value's rule is a descending trial of divisors from the numerator
// down to 2, stopping at the first that divides both; that first divisor is
// the greatest common divisor, so Euclid gives the same answer without the
// numerator's count of trials. A numerator below 2 has no divisor to try.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace game::tasks {

// The divisor the descending trial over (t, b) stops at, or 0 when it tries
// none (t < 2) or finds none (the greatest common divisor is 1). The sign of
// b does not matter, and b = 0 is divided by every divisor.
inline int64_t lowestTermsDivisor(int32_t t, int32_t b) {
  if (t < 2) return 0;
  int64_t x = t, y = std::llabs(int64_t(b));
  while (y != 0) {
    const int64_t r = x % y;
    x = y;
    y = r;
  }
  return x >= 2 ? x : 0;
}

}  // namespace game::tasks
