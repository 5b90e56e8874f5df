/*
 * Does the ring arithmetic one 32-bit word at a time, with word 0 the most significant. Sums run
 * from word 7 up to word 0 and drop the last carry, which is what makes them wrap at 2^256.
 * Subtraction, distance and the arc test are all built from `negate` and `add`, while ordering
 * compares words from the top down.
 */
#include "net/rtmfp/support/ring_address.h"

#include <cmath>

namespace tq::rtmfp {

void RingAddress::fromBytes(const uint8_t bytes[32]) {
  for (int i = 0; i < 8; ++i)
    words_[i] = uint32_t(bytes[4 * i]) << 24 | uint32_t(bytes[4 * i + 1]) << 16 |
                uint32_t(bytes[4 * i + 2]) << 8 | bytes[4 * i + 3];
}

void RingAddress::toBytes(uint8_t bytes[32]) const {
  for (int i = 0; i < 8; ++i) {
    bytes[4 * i] = uint8_t(words_[i] >> 24);
    bytes[4 * i + 1] = uint8_t(words_[i] >> 16);
    bytes[4 * i + 2] = uint8_t(words_[i] >> 8);
    bytes[4 * i + 3] = uint8_t(words_[i]);
  }
}

void RingAddress::setZero() {
  for (auto& w : words_) w = 0;
}

void RingAddress::setOne() {
  setZero();
  words_[7] = 1;
}

void RingAddress::setHalf() {
  setZero();
  words_[0] = 0x80000000u;
}

void RingAddress::setMax() {
  for (auto& w : words_) w = 0xffffffffu;
}

void RingAddress::add(const RingAddress& a, const RingAddress& b, RingAddress& out) {
  uint64_t carry = 0;
  for (int i = 7; i >= 0; --i) {
    const uint64_t s = uint64_t(a.words_[i]) + b.words_[i] + carry;
    out.words_[i] = uint32_t(s);
    carry = s >> 32;
  }
}

// Two's complement: the inverted words plus 1. Zero stays zero, because the carry runs through
// every word and is dropped.
void RingAddress::negate(const RingAddress& a, RingAddress& out) {
  uint64_t carry = 1;
  for (int i = 7; i >= 0; --i) {
    const uint64_t s = uint64_t(uint32_t(~a.words_[i])) + carry;
    out.words_[i] = uint32_t(s);
    carry = s >> 32;
  }
}

void RingAddress::subtract(const RingAddress& a, const RingAddress& b, RingAddress& out) {
  RingAddress nb;
  negate(b, nb);
  add(a, nb, out);
}

// Each word's lowest bit becomes the top bit of the next word; the last one is lost, so 1 halves
// to 0.
void RingAddress::halve(const RingAddress& a, RingAddress& out) {
  uint32_t carry = 0;
  for (int i = 0; i < 8; ++i) {
    const uint32_t w = a.words_[i];
    out.words_[i] = (w >> 1) | carry;
    carry = w << 31;
  }
}

bool RingAddress::isLess(const RingAddress& a, const RingAddress& b) {
  for (int i = 0; i < 8; ++i) {
    if (a.words_[i] != b.words_[i]) return a.words_[i] < b.words_[i];
  }
  return false;
}

bool RingAddress::equals(const RingAddress& a, const RingAddress& b) {
  for (int i = 0; i < 8; ++i) {
    if (a.words_[i] != b.words_[i]) return false;
  }
  return true;
}

bool RingAddress::isZero(const RingAddress& a) {
  for (uint32_t w : a.words_) {
    if (w) return false;
  }
  return true;
}

void RingAddress::ringDistance(const RingAddress& a, const RingAddress& b, RingAddress& out) {
  subtract(a, b, out);
  // A difference of 2^255 or more is the long way round: max - 1 is 2^256 - 2, which negates to 2.
  if (out.words_[0] & 0x80000000u) negate(out, out);
}

bool RingAddress::isWithinArc(const RingAddress& from, const RingAddress& to, const RingAddress& x) {
  RingAddress offset, span;
  subtract(x, from, offset);
  subtract(to, from, span);
  // Measuring both from `from` makes arcs across zero work: from max to 5, zero has offset 1 and
  // span 6.
  return !isLess(span, offset);
}

double RingAddress::toFraction(const RingAddress& a) {
  double x = 0;
  for (int i = 7; i >= 0; --i) x = (x + a.words_[i]) * 0x1p-32;
  return x;
}

void RingAddress::fromFraction(double x, RingAddress& out) {
  // Written as a negation so that NaN also ends up as zero.
  if (!(x > 0)) {
    out.setZero();
    return;
  }
  if (x >= 1) {
    out.setMax();
    return;
  }
  for (int i = 0; i < 8; ++i) {
    const double scaled = x * 0x1p32;
    const double whole = std::floor(scaled);
    out.words_[i] = uint32_t(whole);
    x = scaled - whole;
  }
}

}  // namespace tq::rtmfp
