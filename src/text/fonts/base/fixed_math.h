// Fixed-point arithmetic of the font engine, bit-exact and integer-only.
//
// 16.16 (`Fixed`) and 11-bit forms scale font units and pixels; 2.30
// (`Fract`) holds the CFF font matrix. Products and quotients go through 64
// bits, round half-way cases toward positive infinity and saturate to the
// 32-bit range by the sign of the exact result. Where a rounded product
// lands exactly one past INT32_MAX (the top of the allowed product range)
// it saturates too instead of wrapping to the most negative value.
#pragma once

#include <cstdint>

namespace tq::fonts {

using Fixed = int32_t;  // 16.16
using Fract = int32_t;  // 2.30

constexpr Fixed kFixedOne = 0x10000;
constexpr Fract kFractOne = 0x40000000;

// Inline: the outline paths multiply several times per point.
inline int32_t mulFix16(int32_t a, int32_t b) {
  const int64_t p = int64_t{a} * b;
  if (p > 0x7FFFFFFFFFFF) return INT32_MAX;
  if (p < -0x7FFFFFFFFFFF) return INT32_MIN;
  const int64_t r = (p + 0x8000) >> 16;
  return r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r);
}
int32_t divFix16(int32_t a, int32_t b);
int32_t mulFix11(int32_t a, int32_t b);
int32_t divFix11(int32_t a, int32_t b);
// a × b / c, rounded half toward positive infinity, saturating.
int32_t mulDivRound(int32_t a, int32_t b, int32_t c);

inline int32_t addQuarterTurns(int32_t a, int32_t b) { return (a + b) & 3; }
inline int32_t isOdd(int32_t a) { return a & 1; }
// (e1, e2) bound one axis and (e3, e4) the other; rotation 1 maps (x, y) to
// (−y, x), 2 to (−x, −y), 3 to (y, −x); other rotations change nothing.
void rotateBoundsQuarterTurns(int32_t rotation, int32_t* e1, int32_t* e2, int32_t* e3, int32_t* e4);
// Multiplies first, then divides, as the rest of the engine expects.
double degreesToRadians(double x);

Fract mulFract(int32_t a, int32_t b);
Fract divFract(int32_t a, int32_t b);
// A signed 64-bit numerator over a 32-bit divisor, rounded as divFract.
int32_t divRound64(int64_t n, int32_t d);
Fract sqrtFract(Fract a);
// Square root of a 32.32 value as 16.16.
Fixed sqrtWide(int64_t v);

// Row-vector product of a 2.30 font matrix fm (a..f) with the 2×2 part of a
// 16.16 matrix m (A..D); the translation of m is not applied. 16.16 result.
void concatFontMatrix(const Fract fm[6], const Fixed m[6], Fixed out[6]);

int32_t floorToThree(int32_t v);
int32_t ceilToThree(int32_t v);

}  // namespace tq::fonts
