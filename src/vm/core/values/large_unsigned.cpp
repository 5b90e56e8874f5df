/*
 * Does schoolbook arithmetic in place on 32-bit words, using 64-bit intermediates to carry or
 * borrow between them. Public operations leave the value trimmed, with no zero word on top except
 * for zero itself, and the comparisons, bitLength and isZero rely on that. Division estimates a
 * quotient through bitsAt, removes that multiple with subtractMultiple and corrects the rest by
 * comparing. Growth is checked against kMaxWords before a word is stored beyond it, and a breach
 * ends in numericIntegrityFailure.
 */
#include "vm/core/values/large_unsigned.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tq {

void numericIntegrityFailure(const char* what) {
  std::fprintf(stderr, "fatal: numeric conversion bound broken: %s\n", what);
  std::abort();
}

int32_t LargeUnsigned::bitLength() const {
  uint32_t top = words_[count_ - 1];
  if (top == 0) return 0;  // only for the value zero (trimmed)
  return (count_ - 1) * 32 + (32 - std::countl_zero(top));
}

int32_t LargeUnsigned::trailingZeroBits() const {
  for (int32_t i = 0; i < count_; ++i) {
    // Words {0, 8} give 32 + 3 = 35.
    if (words_[i]) return i * 32 + std::countr_zero(words_[i]);
  }
  return 0;
}

// Stops at one word, so zero has the single form that isZero tests for.
void LargeUnsigned::trim() {
  while (count_ > 1 && words_[count_ - 1] == 0) --count_;
}

// Words at and above count_ hold leftovers or were never set, so they are cleared before they
// become part of the value. The result may be untrimmed until the caller fills the top.
void LargeUnsigned::growTo(int32_t count) {
  if (count > kMaxWords) numericIntegrityFailure("LargeUnsigned capacity exceeded");
  for (int32_t i = count_; i < count; ++i) words_[i] = 0;
  count_ = count;
}

void LargeUnsigned::setUint64(uint64_t value) {
  words_[0] = static_cast<uint32_t>(value);
  words_[1] = static_cast<uint32_t>(value >> 32);
  count_ = words_[1] ? 2 : 1;
}

void LargeUnsigned::setFromDoubleIntegerPart(double x) {
  x = std::trunc(std::fabs(x));
  if (!std::isfinite(x)) numericIntegrityFailure("LargeUnsigned from a non-finite double");
  // Below 2^64 the cast to uint64_t is defined and exact; from there on the value is rebuilt from
  // its significand.
  if (x < 18446744073709551616.0) {
    setUint64(static_cast<uint64_t>(x));
    return;
  }
  int exponent = 0;
  double fraction = std::frexp(x, &exponent);  // x = fraction * 2^exponent, fraction in [0.5, 1)
  // A double has 53 significant bits, so this product is a whole number. For 2^64, frexp gives 0.5
  // and 65: the significand is 2^52 and the shift 12.
  setUint64(static_cast<uint64_t>(std::ldexp(fraction, 53)));
  shiftLeft(exponent - 53);
}

void LargeUnsigned::copyWordRange(const LargeUnsigned& source, int32_t first, int32_t count) {
  if (count < 1 || count > kMaxWords || first < 0) {
    numericIntegrityFailure("LargeUnsigned word range");
  }
  for (int32_t i = 0; i < count; ++i) {
    int32_t from = first + i;
    // Source may be this object: from is never below i, so no word is read after being
    // overwritten, and count_ changes after the loop.
    words_[i] = from < source.count_ ? source.words_[from] : 0;
  }
  count_ = count;
  trim();
}

uint64_t LargeUnsigned::bitsAt(int32_t position) const {
  if (position < 0) {
    if (position <= -64) return 0;
    // A negative position pads with zeros below bit 0: position -11 returns the low 64 bits moved
    // up by 11.
    return bitsAt(0) << -position;
  }
  int32_t w = position >> 5;
  int shift = position & 31;
  uint64_t w0 = w < count_ ? words_[w] : 0;
  uint64_t w1 = w + 1 < count_ ? words_[w + 1] : 0;
  uint64_t low = w0 | (w1 << 32);
  // Without this exit the shift by 64 - shift would be a shift by 64, which is undefined.
  if (shift == 0) return low;
  uint64_t w2 = w + 2 < count_ ? words_[w + 2] : 0;
  return (low >> shift) | (w2 << (64 - shift));
}

double LargeUnsigned::toDouble() const {
  int32_t length = bitLength();
  if (length <= 64) {
    uint64_t v = bitsAt(0);
    if (length <= 53) return static_cast<double>(v);
  }
  // Take the top 64 bits, round them to 53 by hand (the conversion of a
  // 64-bit integer to double would round too, but the bits below the 64
  // must count as a sticky bit in that rounding).
  uint64_t top = bitsAt(length - 64);
  // Records whether a bit below the top 64 is set. The mask limits the last word to the bits that
  // are not already in top.
  bool sticky = false;
  for (int32_t bit = 0; bit < length - 64 && !sticky; bit += 32) {
    int32_t w = bit >> 5;
    uint32_t mask = (length - 64 - bit) >= 32 ? 0xFFFFFFFFu : ((1u << (length - 64 - bit)) - 1);
    sticky = (words_[w] & mask) != 0;
  }
  // The highest set bit sits at bit 63 of top, so 53 bits stay and 11 are rounded off, 0x400 being
  // exactly half. 2^53 + 1 is a tie with an even mantissa and stays at 2^53; 2^53 + 3 is a tie
  // with an odd one and becomes 2^53 + 4.
  uint64_t mantissa = top >> 11;
  uint64_t rest = top & 0x7FF;
  bool roundBit = (rest & 0x400) != 0;
  bool below = (rest & 0x3FF) != 0 || sticky;
  if (roundBit && (below || (mantissa & 1))) ++mantissa;  // may reach 2^53: still exact
  return std::ldexp(static_cast<double>(mantissa), length - 53);
}

int LargeUnsigned::compare(const LargeUnsigned& a, const LargeUnsigned& b) {
  // More words means a larger value, which holds because both operands are trimmed.
  if (a.count_ != b.count_) return a.count_ < b.count_ ? -1 : 1;
  for (int32_t i = a.count_ - 1; i >= 0; --i) {
    if (a.words_[i] != b.words_[i]) return a.words_[i] < b.words_[i] ? -1 : 1;
  }
  return 0;
}

int LargeUnsigned::compareSum(const LargeUnsigned& a, const LargeUnsigned& b,
                              const LargeUnsigned& c) {
  int32_t n = a.count_ > b.count_ ? a.count_ : b.count_;
  // The sum has at most n + 1 words, so a longer c is larger without adding anything.
  if (n + 1 < c.count_) return -1;
  if (n > c.count_) return 1;  // a + b has at least n words (top word of the longer is set)
  // Add into a local buffer; n + 1 words at most.
  uint32_t sum[kMaxWords + 1];
  uint64_t carry = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint64_t s = carry + (i < a.count_ ? a.words_[i] : 0) + (i < b.count_ ? b.words_[i] : 0);
    sum[i] = static_cast<uint32_t>(s);
    carry = s >> 32;
  }
  int32_t sumCount = n;
  if (carry) sum[sumCount++] = static_cast<uint32_t>(carry);
  if (sumCount != c.count_) return sumCount < c.count_ ? -1 : 1;
  for (int32_t i = sumCount - 1; i >= 0; --i) {
    if (sum[i] != c.words_[i]) return sum[i] < c.words_[i] ? -1 : 1;
  }
  return 0;
}

void LargeUnsigned::multiplyAdd(uint32_t factor, uint32_t addend) {
  uint64_t carry = addend;
  for (int32_t i = 0; i < count_; ++i) {
    // The largest product plus the largest carry still fits in 64 bits, so p cannot overflow.
    uint64_t p = static_cast<uint64_t>(words_[i]) * factor + carry;
    words_[i] = static_cast<uint32_t>(p);
    carry = p >> 32;
  }
  if (carry) {
    if (count_ == kMaxWords) numericIntegrityFailure("LargeUnsigned capacity exceeded");
    words_[count_++] = static_cast<uint32_t>(carry);
  }
  // A factor of 0 can leave zero words on top.
  trim();
}

void LargeUnsigned::multiplyByPowerOfTen(int32_t n) {
  // 10^9 is the largest power of ten that fits in a word. For n = 20 this multiplies by 10^9 twice
  // and leaves 10^2 for the table. An n of zero or less changes nothing.
  for (; n >= 9; n -= 9) multiplyAdd(1000000000u, 0);
  static constexpr uint32_t kSmall[] = {1,      10,      100,      1000,     10000,
                                        100000, 1000000, 10000000, 100000000};
  if (n > 0) multiplyAdd(kSmall[n], 0);
}

void LargeUnsigned::multiplyByPowerOfFive(int32_t n) {
  // 5^13 is the largest power of five that fits in a word, so the remaining factor, at most 5^12,
  // fits too.
  for (; n >= 13; n -= 13) multiplyAdd(1220703125u, 0);  // 5^13
  uint32_t f = 1;
  for (; n > 0; --n) f *= 5;
  if (f != 1) multiplyAdd(f, 0);
}

void LargeUnsigned::multiply(const LargeUnsigned& a, const LargeUnsigned& b) {
  // Nonzero operands give a product of either the sum of their word counts or one less. This
  // rejects what cannot fit; the check after trimming settles the borderline case.
  if (a.count_ + b.count_ - 1 > kMaxWords) {
    numericIntegrityFailure("LargeUnsigned capacity exceeded");
  }
  // The product is built apart from words_ because this object may also be a or b.
  uint32_t product[2 * kMaxWords];
  int32_t n = a.count_ + b.count_;
  std::memset(product, 0, sizeof(uint32_t) * n);
  for (int32_t i = 0; i < a.count_; ++i) {
    uint64_t carry = 0;
    uint64_t ai = a.words_[i];
    for (int32_t j = 0; j < b.count_; ++j) {
      uint64_t p = ai * b.words_[j] + product[i + j] + carry;
      product[i + j] = static_cast<uint32_t>(p);
      carry = p >> 32;
    }
    // Earlier rows end one word lower, so this word is still untouched and the carry can be
    // assigned rather than added.
    product[i + b.count_] = static_cast<uint32_t>(carry);
  }
  while (n > 1 && product[n - 1] == 0) --n;
  if (n > kMaxWords) numericIntegrityFailure("LargeUnsigned capacity exceeded");
  std::memcpy(words_, product, sizeof(uint32_t) * n);
  count_ = n;
}

void LargeUnsigned::subtractMultiple(const LargeUnsigned& divisor, uint32_t q) {
  uint64_t carry = 0;
  uint64_t borrow = 0;
  for (int32_t i = 0; i < count_; ++i) {
    uint64_t p = (i < divisor.count_ ? static_cast<uint64_t>(divisor.words_[i]) * q : 0) + carry;
    carry = p >> 32;
    // A negative difference wraps around and sets the upper half of t, which becomes the borrow: 0
    // - 1 stores 0xFFFFFFFF and borrows 1.
    uint64_t t = static_cast<uint64_t>(words_[i]) - static_cast<uint32_t>(p) - borrow;
    words_[i] = static_cast<uint32_t>(t);
    borrow = (t >> 32) ? 1 : 0;
  }
  trim();
}

uint32_t LargeUnsigned::quickDivide(const LargeUnsigned& divisor) {
  if (divisor.isZero()) numericIntegrityFailure("LargeUnsigned division by zero");
  // The dividend is smaller, so the quotient is 0 and this object already holds the remainder.
  if (count_ < divisor.count_) return 0;
  int32_t n = divisor.bitLength();
  uint64_t q;
  if (n <= 32) {
    // The divisor is one word; the dividend is below 2^64 because the
    // quotient is below 2^32.
    q = bitsAt(0) / divisor.words_[0];
  } else {
    // Estimate from the divisor's top 32 bits and the dividend's bits from
    // the same position: the estimate is low by at most one or two.
    uint64_t s = divisor.bitsAt(n - 32) & 0xFFFFFFFFu;
    uint64_t r = bitsAt(n - 32);
    // Dividing by s + 1 rounds the divisor up, so q is never too high and the subtraction cannot
    // go negative. For 3 * 2^32 divided by 2^32, s is 2^31 and r is 3 * 2^31, giving q = 2; the
    // loop below adds the missing 1.
    q = r / (s + 1);
  }
  if (q > 0xFFFFFFFFu) numericIntegrityFailure("LargeUnsigned quotient too large");
  if (q) subtractMultiple(divisor, static_cast<uint32_t>(q));
  while (compare(*this, divisor) >= 0) {
    subtractMultiple(divisor, 1);
    ++q;
  }
  if (q > 0xFFFFFFFFu) numericIntegrityFailure("LargeUnsigned quotient too large");
  return static_cast<uint32_t>(q);
}

uint32_t LargeUnsigned::divideBySmall(uint32_t divisor) {
  if (divisor == 0) numericIntegrityFailure("LargeUnsigned division by zero");
  uint64_t remainder = 0;
  for (int32_t i = count_ - 1; i >= 0; --i) {
    // The remainder is below divisor, so each partial quotient fits in one word. Dividing 2^32 by
    // 10 carries 1 down from the top word and yields 429496729, remainder 6.
    uint64_t current = (remainder << 32) | words_[i];
    words_[i] = static_cast<uint32_t>(current / divisor);
    remainder = current % divisor;
  }
  trim();
  return static_cast<uint32_t>(remainder);
}

void LargeUnsigned::shiftLeft(int32_t bits) {
  if (bits <= 0 || isZero()) return;
  int32_t wordShift = bits >> 5;
  int bitShift = bits & 31;
  int32_t oldCount = count_;
  int32_t newCount = oldCount + wordShift + (bitShift ? 1 : 0);
  // newCount may exceed the capacity by one word if the bits shifted out of the top word are all
  // zero; that empty word is then cut off below.
  if (newCount - 1 > kMaxWords ||
      (newCount > kMaxWords && (bitShift == 0 || (words_[oldCount - 1] >> (32 - bitShift)) != 0))) {
    numericIntegrityFailure("LargeUnsigned capacity exceeded");
  }
  if (newCount > kMaxWords) newCount = kMaxWords;
  // Goes from the top down because each word is built from words at or below its own index, which
  // must still be unshifted.
  for (int32_t i = newCount - 1; i >= 0; --i) {
    int32_t src = i - wordShift;
    uint32_t hi = (src >= 0 && src < oldCount) ? words_[src] : 0;
    uint32_t lo = (src - 1 >= 0 && src - 1 < oldCount) ? words_[src - 1] : 0;
    // The test on bitShift avoids a shift by 32, which is undefined.
    words_[i] = bitShift ? (hi << bitShift) | (lo >> (32 - bitShift)) : hi;
  }
  count_ = newCount;
  trim();
}

void LargeUnsigned::shiftRight(int32_t bits) {
  if (bits <= 0) return;
  int32_t wordShift = bits >> 5;
  int bitShift = bits & 31;
  if (wordShift >= count_) {
    setUint64(0);
    return;
  }
  int32_t newCount = count_ - wordShift;
  // Goes upward, the reverse of shiftLeft, since the sources lie at or above i. Bits moved below
  // position 0 are lost.
  for (int32_t i = 0; i < newCount; ++i) {
    uint32_t lo = words_[i + wordShift];
    uint32_t hi = (i + wordShift + 1 < count_) ? words_[i + wordShift + 1] : 0;
    words_[i] = bitShift ? (lo >> bitShift) | (hi << (32 - bitShift)) : lo;
  }
  count_ = newCount;
  trim();
}

void LargeUnsigned::add(const LargeUnsigned& other) {
  if (other.count_ > count_) growTo(other.count_);
  uint64_t carry = 0;
  for (int32_t i = 0; i < count_; ++i) {
    uint64_t s = carry + words_[i] + (i < other.count_ ? other.words_[i] : 0);
    words_[i] = static_cast<uint32_t>(s);
    carry = s >> 32;
  }
  if (carry) {
    if (count_ == kMaxWords) numericIntegrityFailure("LargeUnsigned capacity exceeded");
    // If the top word wrapped to zero, the carry stored here becomes the new top, so no trim is
    // needed.
    words_[count_++] = static_cast<uint32_t>(carry);
  }
}

void LargeUnsigned::subtract(const LargeUnsigned& other) {
  if (compare(*this, other) < 0) {
    LargeUnsigned difference = other;
    // With the operands swapped the difference is not negative, so the recursion goes one level
    // deep.
    difference.subtract(*this);
    *this = difference;
    return;
  }
  uint64_t borrow = 0;
  for (int32_t i = 0; i < count_; ++i) {
    uint64_t t =
        static_cast<uint64_t>(words_[i]) - (i < other.count_ ? other.words_[i] : 0) - borrow;
    words_[i] = static_cast<uint32_t>(t);
    borrow = (t >> 32) ? 1 : 0;
  }
  trim();
}

}  // namespace tq
