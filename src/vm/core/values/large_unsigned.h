// Fixed-capacity unsigned big integer for exact decimal/binary conversion.
//
// The number printer and the text-to-number parser need exact arithmetic on
// integers of up to a few thousand bits (a double's full range scaled by
// powers of ten). LargeUnsigned holds at most kMaxWords 32-bit words, least
// significant first, and never allocates. Every operation that would grow a
// value past the capacity ends the process: the callers size their work so
// that this cannot happen, and silently truncating would print or parse a
// wrong number.
#pragma once

#include <cstdint>

namespace tq {

// Ends the process at once: an internal bound of the numeric code was broken.
[[noreturn]] void numericIntegrityFailure(const char* what);

class LargeUnsigned {
 public:
  static constexpr int kMaxWords = 130;

  LargeUnsigned() : count_(1) { words_[0] = 0; }
  explicit LargeUnsigned(uint64_t value) { setUint64(value); }
  // Copies only the words in use: most values are far below the capacity.
  LargeUnsigned(const LargeUnsigned& other) : count_(other.count_) {
    for (int32_t i = 0; i < count_; ++i) words_[i] = other.words_[i];
  }
  LargeUnsigned& operator=(const LargeUnsigned& other) {
    count_ = other.count_;
    for (int32_t i = 0; i < count_; ++i) words_[i] = other.words_[i];
    return *this;
  }

  int32_t wordCount() const { return count_; }
  uint32_t word(int32_t i) const { return words_[i]; }
  bool isZero() const { return count_ == 1 && words_[0] == 0; }
  int32_t bitLength() const;
  // Number of zero bits below the lowest set bit (0 for the value zero).
  int32_t trailingZeroBits() const;

  void setUint64(uint64_t value);
  // The integer part of |x| (x finite); bits below the binary point are dropped.
  void setFromDoubleIntegerPart(double x);
  // This becomes words [first, first + count) of source (missing words are 0).
  void copyWordRange(const LargeUnsigned& source, int32_t first, int32_t count);

  // Exact conversion: round to nearest, ties to even; +Infinity past the range.
  double toDouble() const;

  // -1, 0 or 1.
  static int compare(const LargeUnsigned& a, const LargeUnsigned& b);
  // compare(a + b, c) without modifying the operands.
  static int compareSum(const LargeUnsigned& a, const LargeUnsigned& b, const LargeUnsigned& c);

  // this = this * factor + addend.
  void multiplyAdd(uint32_t factor, uint32_t addend);
  void multiplyByPowerOfTen(int32_t n);
  void multiplyByPowerOfFive(int32_t n);
  // this = a * b (this may alias either operand).
  void multiply(const LargeUnsigned& a, const LargeUnsigned& b);
  // Divides by divisor, keeps the remainder in this and returns the quotient.
  // The quotient must be below 2^32 (the digit loops use it for quotients
  // of at most 9).
  uint32_t quickDivide(const LargeUnsigned& divisor);
  // Divides by a one-word divisor (not 0): this becomes the quotient and the
  // remainder is returned.
  uint32_t divideBySmall(uint32_t divisor);

  void shiftLeft(int32_t bits);
  void shiftRight(int32_t bits);
  void add(const LargeUnsigned& other);
  // this = |this - other|.
  void subtract(const LargeUnsigned& other);

 private:
  void trim();
  void growTo(int32_t count);
  // Bits [position, position + 64) of the value; position may be negative.
  uint64_t bitsAt(int32_t position) const;
  // this -= divisor * q, where the result is known not to be negative.
  void subtractMultiple(const LargeUnsigned& divisor, uint32_t q);

  int32_t count_;
  uint32_t words_[kMaxWords];
};

}  // namespace tq
