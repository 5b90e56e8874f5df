#pragma once
// A 256-bit unsigned number for positions on the peer groups' ring; all
// arithmetic is modulo 2^256. A plain value (also usable on the stack).

#include <cstdint>

namespace tq::rtmfp {

class RingAddress {
 public:
  RingAddress() = default;
  void assign(const RingAddress& other) { *this = other; }

  void fromBytes(const uint8_t bytes[32]);
  void toBytes(uint8_t bytes[32]) const;
  void setZero();
  void setOne();
  void setHalf();  // 2^255, the point opposite 0
  void setMax();   // all ones
  uint32_t word(int i) const { return words_[i]; }
  void setWord(int i, uint32_t v) { words_[i] = v; }

  // The output may be one of the inputs.
  static void add(const RingAddress& a, const RingAddress& b, RingAddress& out);
  static void negate(const RingAddress& a, RingAddress& out);
  static void subtract(const RingAddress& a, const RingAddress& b, RingAddress& out);
  static void halve(const RingAddress& a, RingAddress& out);
  static bool isLess(const RingAddress& a, const RingAddress& b);
  static bool equals(const RingAddress& a, const RingAddress& b);
  static bool notEquals(const RingAddress& a, const RingAddress& b) { return !equals(a, b); }
  static bool isZero(const RingAddress& a);
  // The shorter way round (2^255 for opposite points).
  static void ringDistance(const RingAddress& a, const RingAddress& b, RingAddress& out);
  // x on the arc upward from `from` to `to`, both ends included.
  static bool isWithinArc(const RingAddress& from, const RingAddress& to, const RingAddress& x);
  static double toFraction(const RingAddress& a);
  static void fromFraction(double x, RingAddress& out);

 private:
  uint32_t words_[8] = {};  // most significant first
};

}  // namespace tq::rtmfp
