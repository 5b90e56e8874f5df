// Fixed-point primitives of the TrueType engine: 26.6 coordinates, 2.14
// vector components and 16.16 scales. Every product is formed in 64 bits
// (or in 32 bits only where the operands are known to fit), so no input
// overflows a signed type; the rounding of each is fixed because hinting
// decisions depend on the last bit.
#pragma once

#include <cstdint>

namespace tq::fonts {

inline int64_t mulWide(int32_t a, int32_t b) { return int64_t{a} * b; }

inline int32_t ttAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t ttSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t ttNeg(int32_t a) { return int32_t(0u - uint32_t(a)); }

// a·b ÷ c, half-way cases away from zero; c = 0 or an overflowing quotient
// saturates to 0x7FFFFFFF or 0x80000000 by the sign.
int32_t mulDivRoundAway(int32_t a, int32_t b, int32_t c);

// A distance times a 2.14 vector component.
inline int32_t mul2_14(int32_t a, int32_t b) { return int32_t((mulWide(a, b) + 0x2000) >> 14); }
// The product of two 2.14 components (each within int16).
inline int16_t mulVector2_14(int32_t a, int32_t b) {
  return int16_t(int32_t(uint32_t(a) * uint32_t(b) + 0x2000u) >> 14);
}
int32_t mul26_6(int32_t a, int32_t b);
// a·64 ÷ b truncated toward zero, saturating; b must not be 0.
int32_t div26_6(int32_t a, int32_t b);
int16_t ratio2_14(int32_t a, int32_t b);

// A 2 × 2 transform in 16.16: (x, y) maps to (xx·x + yx·y, xy·x + yy·y).
struct TtMatrix {
  int32_t xx = 0x10000, xy = 0, yx = 0, yy = 0x10000;
};
// accumulated = component followed by accumulated.
void concatTransform(const TtMatrix& component, TtMatrix* accumulated);
inline bool isIdentity(const TtMatrix& m) { return m.xy == 0 && m.yx == 0 && m.xx == 0x10000 && m.yy == 0x10000; }
inline bool isUnitDiagonal(const TtMatrix& m) {
  return m.xy == 0 && m.yx == 0 && (m.xx == 0x10000 || m.xx == -0x10000) && (m.yy == 0x10000 || m.yy == -0x10000);
}
inline bool isPositiveDiagonal(const TtMatrix& m) { return m.xy == 0 && m.yx == 0 && m.xx >= 0 && m.yy >= 0; }
inline bool isUniformPositive(const TtMatrix& m) { return m.xy == 0 && m.yx == 0 && m.xx == m.yy && m.xx >= 0; }
uint32_t maxMagnitude(int32_t a, int32_t b);
int32_t log2Exact(uint32_t v);
int32_t trailingZeros(uint32_t v);

}  // namespace tq::fonts
