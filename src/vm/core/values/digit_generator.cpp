#include "vm/core/values/digit_generator.h"

#include <bit>
#include <cmath>
#include <initializer_list>

#include "platform/numeric/double_to_int.h"

namespace tq {

DigitGenerator::DigitGenerator(double x, bool fixedMode, int32_t digits) : fixedMode_(fixedMode) {
  if (!(x > 0) || !std::isfinite(x)) numericIntegrityFailure("DigitGenerator needs x > 0");
  uint64_t bits = std::bit_cast<uint64_t>(x);
  int32_t biased = static_cast<int32_t>((bits >> 52) & 0x7FF);
  uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  // Subnormals keep their own (shorter) significand at the fixed exponent:
  // the gap to their neighbours is 2^-1074, not the gap a normalised
  // significand would suggest.
  if (biased == 0) {
    f_ = fraction;
    e_ = -1074;
  } else {
    f_ = fraction | (uint64_t{1} << 52);
    e_ = biased - 1075;
  }
  lowOk_ = highOk_ = (f_ & 1) == 0 ? true : fixedMode;

  // The lower gap is half the upper one only for a power of two above the
  // smallest normal.
  bool unequalGaps = f_ == (uint64_t{1} << 52) && biased > 1;
  sharedMargin_ = !unequalGaps;
  if (e_ >= 0) {
    r_.setUint64(f_);
    r_.shiftLeft(e_ + (unequalGaps ? 2 : 1));
    s_.setUint64(unequalGaps ? 4 : 2);
    mPlus_.setUint64(1);
    mPlus_.shiftLeft(e_ + (unequalGaps ? 1 : 0));
    mMinus_.setUint64(1);
    mMinus_.shiftLeft(e_);
  } else {
    r_.setUint64(f_);
    r_.shiftLeft(unequalGaps ? 2 : 1);
    s_.setUint64(1);
    s_.shiftLeft((unequalGaps ? 2 : 1) - e_);
    mPlus_.setUint64(unequalGaps ? 2 : 1);
    mMinus_.setUint64(1);
  }

  if (fixedMode && digits > 0) {
    s_.multiplyByPowerOfTen(digits);
    r_.multiplyByPowerOfTen(digits);
  }

  int32_t bitLength = 64 - std::countl_zero(f_);
  // |k| stays below 400 for every finite double.
  k_ = numeric::saturatingDoubleToInt32(
      std::ceil((e_ + bitLength - 1) * 0.3010299956639812 - 1e-10));
  if (k_ >= 0) {
    s_.multiplyByPowerOfTen(k_);
  } else {
    r_.multiplyByPowerOfTen(-k_);
    mPlus_.multiplyByPowerOfTen(-k_);
    if (!sharedMargin_) mMinus_.multiplyByPowerOfTen(-k_);
  }

  // The estimate is never too high and at most one too low.
  int c = LargeUnsigned::compareSum(r_, mPlus_, s_);
  if (highOk_ ? c >= 0 : c > 0) {
    ++k_;
  } else {
    r_.multiplyAdd(10, 0);
    mPlus_.multiplyAdd(10, 0);
    if (!sharedMargin_) mMinus_.multiplyAdd(10, 0);
  }

  // Every test below compares sums or multiples of these four values, so a
  // common power of two can go: for large and tiny values it is hundreds of
  // bits that each digit step would otherwise carry along.
  int32_t common = r_.trailingZeroBits();
  for (const LargeUnsigned* v : {&s_, &mPlus_, &mMinus_}) {
    if (v == &mMinus_ && sharedMargin_) continue;
    int32_t tz = v->trailingZeroBits();
    if (tz < common) common = tz;
  }
  if (common > 0) {
    r_.shiftRight(common);
    s_.shiftRight(common);
    mPlus_.shiftRight(common);
    if (!sharedMargin_) mMinus_.shiftRight(common);
  }
}

int DigitGenerator::nextDigit() {
  if (done_) return -1;
  int d = static_cast<int>(r_.quickDivide(s_));
  const LargeUnsigned& mMinus = sharedMargin_ ? mPlus_ : mMinus_;
  int cl = LargeUnsigned::compare(r_, mMinus);
  bool low = lowOk_ ? cl <= 0 : cl < 0;
  int ch = LargeUnsigned::compareSum(r_, mPlus_, s_);
  bool high = highOk_ ? ch >= 0 : ch > 0;
  if (!low && !high) {
    r_.multiplyAdd(10, 0);
    mPlus_.multiplyAdd(10, 0);
    if (!sharedMargin_) mMinus_.multiplyAdd(10, 0);
    return d;
  }
  done_ = true;
  if (high && !low) return d + 1;
  if (low && !high) return d;
  // Both: the nearer of the two candidates. An exact tie goes to the even
  // digit in the shortest form, as the script language defines its default
  // conversion; the fixed modes round it up.
  LargeUnsigned twiceR = r_;
  twiceR.shiftLeft(1);
  int c = LargeUnsigned::compare(twiceR, s_);
  if (c < 0) return d;
  if (c > 0) return d + 1;
  return (!fixedMode_ && (d & 1) == 0) ? d : d + 1;
}

int DigitGenerator::roundingDigit() {
  if (done_) return -1;
  done_ = true;
  return static_cast<int>(r_.quickDivide(s_));
}

}  // namespace tq
