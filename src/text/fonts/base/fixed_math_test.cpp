/*
 * Pins the exact integer results of the fixed-point functions, since a change of one in the last
 * bit is a failure. The cases concentrate on ties of either sign, zero divisors, and values at or
 * just past the 32-bit limits. Tables drive the 16.16 and rotation checks, and the remaining
 * expectations are written out singly.
 */
#include "text/fonts/base/fixed_math.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tq::fonts {
namespace {

// Two raw operands and the exact raw result, not scaled values: 0x10000 stands for 1.0 in the
// 16.16 tables.
struct Binary {
  int32_t a, b, want;
};

TEST(FixedMath, Fix16ProductsAndQuotientsRoundTowardPositiveInfinityAndSaturate) {
  const Binary mul[] = {
      {0x10000, 0x10000, 0x10000},
      {1, 0x8000, 1},
      {-1, 0x8000, 0},
      {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
      {0x7FFFFFFF, -0x7FFFFFFF, INT32_MIN},
      {3 << 16, -(2 << 16), -(6 << 16)},
      // The largest product in range rounds to 2^31: saturates, never wraps.
      {0x7FFFFFFF, 0x10000, 0x7FFFFFFF},
      {0x10000, 0x7FFFFFFF, 0x7FFFFFFF},
  };
  // The operands are streamed so that a failure names its table row.
  for (const Binary& c : mul) EXPECT_EQ(mulFix16(c.a, c.b), c.want) << c.a << " * " << c.b;
  // A zero divisor saturates by the sign of the dividend, with 0 / 0 counted as positive.
  // INT32_MIN / -1 checks that the magnitude is taken without overflow.
  const Binary div[] = {
      {1, 0, 0x7FFFFFFF},
      {-1, 0, INT32_MIN},
      {0, 0, 0x7FFFFFFF},
      {0x10000, 0x20000, 0x8000},
      {1, 0x20000, 1},      // 0.5 of the last bit rounds up
      {-1, 0x20000, 0},     // -0.5 rounds toward +inf
      {1, -0x20000, 0},
      {0x7FFFFFFF, 1, 0x7FFFFFFF},
      {INT32_MIN, 1, INT32_MIN},
      {INT32_MIN, -1, 0x7FFFFFFF},
      {3 << 16, 2 << 16, 0x18000},
  };
  for (const Binary& c : div) EXPECT_EQ(divFix16(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(FixedMath, Fix11AndMulDivRound) {
  EXPECT_EQ(mulFix11(2048, 2048), 2048);
  EXPECT_EQ(mulFix11(1, 1024), 1);
  EXPECT_EQ(mulFix11(-1, 1024), 0);
  // This product, 2^42 - 2048, is still inside the limit and comes back exactly; the next two lie
  // beyond it and saturate by sign.
  EXPECT_EQ(mulFix11(0x7FFFFFFF, 2048), 0x7FFFFFFF);
  EXPECT_EQ(mulFix11(0x7FFFFFFF, 0x7FFFFFFF), 0x7FFFFFFF);
  EXPECT_EQ(mulFix11(0x7FFFFFFF, -0x7FFFFFFF), INT32_MIN);
  EXPECT_EQ(divFix11(1024, 2048), 1024);
  EXPECT_EQ(divFix11(5, 0), 0x7FFFFFFF);
  EXPECT_EQ(divFix11(-5, 0), INT32_MIN);
  EXPECT_EQ(mulDivRound(3, 1, 2), 2);
  // The exact value is -1.5, which goes up to -1, whereas +1.5 above goes to 2. The next case
  // reaches the same tie through a negative divisor.
  EXPECT_EQ(mulDivRound(-3, 1, 2), -1);
  EXPECT_EQ(mulDivRound(3, 1, -2), -1);
  // The sign comes from the product, so 5 × 0 over 0 counts as positive.
  EXPECT_EQ(mulDivRound(5, 0, 0), 0x7FFFFFFF);
  EXPECT_EQ(mulDivRound(-5, 1, 0), INT32_MIN);
  EXPECT_EQ(mulDivRound(0x7FFFFFFF, 0x7FFFFFFF, 1), 0x7FFFFFFF);
  // The product needs 62 bits, so this passes only if it is held in full until the division.
  EXPECT_EQ(mulDivRound(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF), 0x7FFFFFFF);
  EXPECT_EQ(mulDivRound(INT32_MIN, 1, INT32_MIN), 1);
}

TEST(FixedMath, QuarterTurnsAndBounds) {
  // Turns wrap modulo four: 3 + 2 = 5, and 5 & 3 = 1.
  EXPECT_EQ(addQuarterTurns(3, 2), 1);
  EXPECT_EQ(isOdd(3), 1);
  struct Case {
    int32_t rotation;
    int32_t want[4];
  };
  // (left, right, top, bottom) = (1, 2, 3, 4).
  const Case cases[] = {
      {0, {1, 2, 3, 4}}, {1, {-3, -4, 2, 1}}, {2, {-2, -1, -4, -3}}, {3, {4, 3, -1, -2}}, {7, {1, 2, 3, 4}}};
  // Rotation 7 must leave the bounds alone: the function does not reduce its argument modulo four,
  // so callers have to pass 0 to 3.
  for (const Case& c : cases) {
    int32_t e[4] = {1, 2, 3, 4};
    rotateBoundsQuarterTurns(c.rotation, &e[0], &e[1], &e[2], &e[3]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(e[i], c.want[i]) << c.rotation << " " << i;
  }
  EXPECT_DOUBLE_EQ(degreesToRadians(180), 3.141592653589793);
}

TEST(FixedMath, FractArithmetic) {
  EXPECT_EQ(mulFract(0x40000000, 0x40000000), 0x40000000);
  // 1073742 is 0.001 in 2.30, rounded up; times 1000.0 in 16.16 it still rounds to exactly 1.0.
  EXPECT_EQ(mulFract(1073742, 1000 << 16), 65536);
  EXPECT_EQ(mulFract(0x7FFFFFFF, 0x7FFFFFFF), 0x7FFFFFFF);
  EXPECT_EQ(mulFract(0x7FFFFFFF, -0x7FFFFFFF), INT32_MIN);
  EXPECT_EQ(divFract(1, 0), 0x7FFFFFFF);
  EXPECT_EQ(divFract(-1, 0), INT32_MIN);
  EXPECT_EQ(divFract(1, 2), 0x20000000);
  EXPECT_EQ(divFract(-1, 2), -0x20000000);
  EXPECT_EQ(divFract(4, 2), 0x7FFFFFFF);  // 2.0 does not fit 2.30
  EXPECT_EQ(divRound64(int64_t{3} << 32, 2 << 16), 0x18000);
  EXPECT_EQ(divRound64(-(int64_t{3} << 32), 2 << 16), -0x18000);
  EXPECT_EQ(divRound64(1, 0), 0x7FFFFFFF);
  EXPECT_EQ(divRound64(-1, 0), INT32_MIN);
  // A numerator of 2^62 is the first to saturate before any division takes place.
  EXPECT_EQ(divRound64(int64_t{1} << 62, 1), 0x7FFFFFFF);
  EXPECT_EQ(divRound64(-(int64_t{1} << 62), 1), INT32_MIN);
  EXPECT_EQ(sqrtFract(0x40000000), 0x40000000);
  EXPECT_EQ(sqrtFract(0x10000000), 0x20000000);
  EXPECT_EQ(sqrtFract(-1), INT32_MIN);
  // The root of 2.0 is 92681.9 in 16.16 units, so this tells rounding from truncation.
  EXPECT_EQ(sqrtWide(int64_t{2} << 32), 92682);
  EXPECT_EQ(sqrtWide(int64_t{1} << 32), 0x10000);
  EXPECT_EQ(sqrtWide(-5), INT32_MIN);
  // The true root is about 3.04 × 10^9, past INT32_MAX, so the clamp applies.
  EXPECT_EQ(sqrtWide(INT64_MAX), 0x7FFFFFFF);
  // Negative inputs show that floor and ceil follow the number line, not truncation: -1 goes down
  // to -3 and up to 0.
  EXPECT_EQ(floorToThree(-1), -3);
  EXPECT_EQ(floorToThree(4), 3);
  EXPECT_EQ(floorToThree(6), 6);
  EXPECT_EQ(ceilToThree(-1), 0);
  EXPECT_EQ(ceilToThree(4), 6);
  EXPECT_EQ(ceilToThree(-3), -3);
}

TEST(FixedMath, FontMatrixConcatenationIsTheRowVectorProduct) {
  // Font matrix 0.001 scale with a translation; m a 2x scale with a shear.
  const Fract fm[6] = {1073742, 0, 0, 1073742, 0x40000000, 0x20000000};
  // The 99s are a translation that must not show up in any result. B is zero and C is not, so
  // mixing up rows and columns would swap out[1] and out[2].
  const Fixed m[6] = {2000 << 16, 0, 500 << 16, 2000 << 16, 99 << 16, 99 << 16};
  Fixed out[6];
  concatFontMatrix(fm, m, out);
  // 0.001 × 2000 is 2.0, or 131072 in 16.16; out[2] is 0.001 × 500 = 0.5, or 32768.
  EXPECT_EQ(out[0], 131072);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 32768);
  EXPECT_EQ(out[3], 131072);
  EXPECT_EQ(out[4], (2000 << 16) + (250 << 16));  // A·e + f·C
  EXPECT_EQ(out[5], (1000 << 16));                // B·e + f·D
}

}  // namespace
}  // namespace tq::fonts
