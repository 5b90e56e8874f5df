// Exact decimal digits of a positive double, produced one at a time.
//
// Free-format digit generation (Burger and Dybvig, "Printing Floating-Point
// Numbers Quickly and Accurately", 1996) on exact big integers: the value is
// r / s, and mPlus / mMinus are the half-distances to the neighbouring
// doubles. In the shortest mode the digits stop as soon as they identify the
// double uniquely; in the fixed modes the margins are narrowed by
// 10^digits so that the generator keeps producing exact digits well past the
// shortest form.
#pragma once

#include <cstdint>

#include "vm/core/values/large_unsigned.h"

namespace tq {

class DigitGenerator {
 public:
  // x must be finite and greater than zero.
  DigitGenerator(double x, bool fixedMode, int32_t digits);

  // The value is 0.d1 d2 d3 ... x 10^decimalExponent().
  int32_t decimalExponent() const { return k_; }
  bool done() const { return done_; }
  // The next digit 0-9, or -1 once the digits are complete.
  int nextDigit();
  // The next digit of the exact value, truncated (-1 once the digits are
  // complete), and the end of the digits: what rounding at this position
  // must look at. nextDigit may already have rounded this digit up when the
  // rest of the value lies within the margins (4 followed by a run of nines
  // comes out as 5), which would round the placed digits the wrong way.
  int roundingDigit();

 private:
  uint64_t f_;  // significand: value = f * 2^e
  int32_t e_;
  int32_t k_;
  bool fixedMode_;
  bool done_ = false;
  bool lowOk_;
  bool highOk_;
  bool sharedMargin_;  // mMinus equals mPlus (only mPlus_ is maintained)
  LargeUnsigned r_;
  LargeUnsigned s_;
  LargeUnsigned mPlus_;
  LargeUnsigned mMinus_;
};

}  // namespace tq
