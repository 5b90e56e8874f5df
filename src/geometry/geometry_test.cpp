/*
 * Pins the results of the geometry, mostly by exact integer or bitwise equality, because equal
 * rounding on every path is the contract. Tests on BothForms run once with 16.16 elements and once
 * with float ones, and inForm builds their matrices from the same doubles. Tests tied to one form
 * write the element words directly through fixedMatrix and floatMatrix. Tolerances appear where
 * roundings add up, as in inverting a matrix and mapping a point back. The tests share no state,
 * so they can run in any order.
 */
#include "geometry/geometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <cmath>
#include <random>

namespace tq {
namespace {

// 1.0 in 16.16. Angles use the same scale, so 90 * kOne is 90 degrees.
constexpr int32_t kOne = 0x10000;

// Elements are raw 16.16 words, not whole numbers: 0x8000 is 0.5 and 2 is 2/65536. The translation
// is in plain twips.
MATRIX fixedMatrix(int32_t a, int32_t b, int32_t c, int32_t d, int32_t tx = 0, int32_t ty = 0) {
  return MATRIX{a, b, c, d, tx, ty, 0};
}
// Elements are stored as bit patterns, so comparing two of these with == compares bits: 0.0f and
// -0.0f would differ.
MATRIX floatMatrix(float a, float b, float c, float d, int32_t tx = 0, int32_t ty = 0) {
  return MATRIX{MATRIX::bits(a), MATRIX::bits(b), MATRIX::bits(c), MATRIX::bits(d), tx, ty, 1};
}
// The same matrix in the requested form, elements given as doubles.
MATRIX inForm(MatrixForm form, double a, double b, double c, double d, int32_t tx = 0,
              int32_t ty = 0) {
  MATRIX m;
  // The mode has to be set first, since setFromDoubles keeps it and writes the elements in that
  // form. In fixed form 0.01 becomes 655, the truncated 655.36.
  m.mode = int32_t(form);
  m.setFromDoubles(a, b, c, d, tx, ty);
  return m;
}

class BothForms : public ::testing::TestWithParam<MatrixForm> {};
INSTANTIATE_TEST_SUITE_P(Geometry, BothForms,
                         ::testing::Values(MatrixForm::kFixed, MatrixForm::kFloat),
                         [](const auto& info) {
                           return info.param == MatrixForm::kFixed ? "Fixed" : "Float";
                         });

// Only xmin marks this rectangle as empty. The other three fields hold ordinary numbers, so
// transforming the edges without the emptiness test first would turn it into a real box.
TEST_P(BothForms, EmptyRectangleStaysEmptyWhateverItsOtherFields) {
  SRECT r{SRECT::kEmpty, 500, -7, 99};
  for (MATRIX m : {inForm(GetParam(), 2, 0, 0, 3, 40, 50), inForm(GetParam(), 0.5, 1, -1, 2, 1, 1)}) {
    EXPECT_TRUE(m.transformRect(r).isEmpty());
  }
}

TEST_P(BothForms, NegativeScaleSwapsRectangleEdges) {
  MATRIX m = inForm(GetParam(), -1, 0, 0, -2, 100, 10);
  if (GetParam() == MatrixForm::kFixed) {
    EXPECT_EQ(m.a, int32_t(0xffff0000));
  }
  // x runs from -10 + 100 = 90 to -30 + 100 = 70, and y from -10 + 10 = 0 to -16 + 10 = -6. Both
  // pairs come out in falling order and must be put back as min and max.
  SRECT out = m.transformRect({10, 30, 5, 8});
  EXPECT_EQ(out, (SRECT{70, 90, -6, 0}));
}

TEST_P(BothForms, RotatedRectangleTakesTheBoxOfItsCorners) {
  MATRIX m;
  if (GetParam() == MatrixForm::kFixed) {
    // The fixed setter takes 16.16 degrees, the float one plain degrees.
    m.setRotationFixed(90 << 16);
  } else {
    m.setRotationDegrees(90);
  }
  m.tx = 1000;
  // A quarter turn gives x' = -y + 1000 and y' = x, so the y range 0..100 becomes x 900..1000 and
  // the x range 0..200 becomes y.
  SRECT out = m.transformRect({0, 200, 0, 100});
  EXPECT_EQ(out, (SRECT{900, 1000, 0, 200}));
}

TEST_P(BothForms, HairlineKeepsWidthOneUnderTinyScale) {
  // Scaled plainly, a width of 1 would be 0.01 and round to 0, and the line would vanish.
  MATRIX m = inForm(GetParam(), 0.01, 0, 0, 0.01);
  EXPECT_EQ(m.transformLineWidth(1), 1);
  EXPECT_EQ(inForm(GetParam(), 1, 0, 0, 1).transformLineWidth(100), 100);
}

TEST_P(BothForms, PureQuarterTurnIsNotRotationOrSkew) {
  // Here b and c are non-zero but a and d are zero, so the axes still map onto axes. The check
  // therefore cannot look at b and c alone; in the next case b stands beside a non-zero a and does
  // count.
  EXPECT_FALSE(inForm(GetParam(), 0, 1, -1, 0).hasRotationOrSkew());
  EXPECT_TRUE(inForm(GetParam(), 1, 0.5, 0, 1).hasRotationOrSkew());
  EXPECT_FALSE(inForm(GetParam(), 2, 0, 0, 3).hasRotationOrSkew());
}

TEST_P(BothForms, RectToRectCountsNarrowSourcesAsOneTwip) {
  MATRIX m;
  for (int32_t width : {0, 1}) {
    // Widths 0 and 1 both divide by 1, giving 40 / 1 = 40, while the height gives 20 / 10 = 2.
    MATRIX::rectToRect({0, width, 0, 10}, {0, 40, 0, 20}, m, GetParam());
    EXPECT_DOUBLE_EQ(m.getA(), 40.0) << width;
    EXPECT_DOUBLE_EQ(m.getD(), 2.0);
  }
  // Bottom edge anchors the vertical translation.
  MATRIX::rectToRect({10, 20, 10, 20}, {100, 200, 0, 50}, m, GetParam());
  // The scales are 10 and 5. Mapping the bottom edge 20 to 50 makes ty 50 - 5 * 20 = -50, and the
  // top edge 10 then lands on 0.
  EXPECT_EQ(m.transformPoint({10, 20}), (SPOINT{100, 50}));
  EXPECT_EQ(m.transformPoint({20, 10}), (SPOINT{200, 0}));
}

TEST_P(BothForms, InvertOfSingularGivesIdentityInCallersForm) {
  // Filled with junk so that the checks show every field being overwritten on failure, the
  // translation included.
  MATRIX out{1, 2, 3, 4, 5, 6, 0};
  // The form asked for is float in both runs, so it must come from the last argument and not from
  // the source matrix.
  EXPECT_EQ(MATRIX::invert(inForm(GetParam(), 0, 0, 0, 1, 7, 8), out, MatrixForm::kFloat), 0);
  EXPECT_TRUE(out.isFloat());
  EXPECT_TRUE(out.isIdentity());
  // The determinant is 1 * 4 - 2 * 2 = 0, although no element is zero.
  EXPECT_EQ(MATRIX::invert(inForm(GetParam(), 1, 2, 2, 4), out, MatrixForm::kFixed), 0);
  EXPECT_EQ(out, fixedMatrix(kOne, 0, 0, kOne));
}

TEST_P(BothForms, InverseUndoesTheMatrix) {
  std::mt19937 random(17);
  std::uniform_real_distribution<double> element(-4, 4);
  std::uniform_int_distribution<int32_t> twips(-20000, 20000);
  for (int i = 0; i < 300; ++i) {
    MATRIX m = inForm(GetParam(), element(random), element(random), element(random),
                      element(random), twips(random), twips(random));
    // Inverse elements grow as the determinant shrinks. With elements up to 4 and a determinant of
    // at least 0.5 they stay within about 8, so the rounding of the forward step comes back
    // enlarged but small enough for the tolerance of 16 twips.
    if (std::fabs(m.getA() * m.getD() - m.getB() * m.getC()) < 0.5) continue;
    MATRIX inverse;
    ASSERT_EQ(MATRIX::invert(m, inverse, GetParam()), 1);
    EXPECT_EQ(inverse.mode, m.mode);
    SPOINT p{twips(random), twips(random)};
    SPOINT back = inverse.transformPoint(m.transformPoint(p));
    EXPECT_NEAR(back.x, p.x, 16) << i;
    EXPECT_NEAR(back.y, p.y, 16) << i;
  }
}

TEST_P(BothForms, DecomposeFindsScaleRotationAndSkew) {
  MATRIX rotate;
  rotate.setRotationDegrees(30);
  MATRIX scale = inForm(GetParam(), 2, 0, 0, 3);
  MATRIX m;
  // The scale must come first. Rotating before an uneven scale of 2 and 3 would leave axes that
  // are no longer perpendicular, which is a real skew. The rotation is in float form, so concat
  // converts a fixed scale in place and m is float in both runs.
  MATRIX::concat(scale, rotate, m);
  m.tx = 5000;  // translation is no skew
  m.ty = -70;
  int32_t scales[2], rotation;
  // Starts as true so that the first check proves decompose wrote it.
  bool skew = true;
  m.decompose(scales, &rotation, &skew, 10);
  EXPECT_NEAR(scales[0], 2 * kOne, 64);
  EXPECT_NEAR(scales[1], 3 * kOne, 64);
  EXPECT_NEAR(rotation, 30 * kOne, 64);
  EXPECT_FALSE(skew);
  // The same matrix must show no skew for the lower movie version too.
  m.decompose(scales, &rotation, &skew, 8);
  EXPECT_FALSE(skew);
  // The x axis maps to (1, 0) and the y axis to (0.5, 1). They are not perpendicular, so no scale
  // and rotation can rebuild the matrix.
  inForm(GetParam(), 1, 0, 0.5, 1).decompose(scales, &rotation, &skew, 10);
  EXPECT_TRUE(skew);
}

TEST(Geometry, FixedProductsRoundHalfUpPerTerm) {
  MATRIX half = fixedMatrix(0x8000, 0, 0, 0x8000);
  EXPECT_EQ(half.transformPoint({1, -1}), (SPOINT{1, 0}));
  EXPECT_EQ(half.transformPoint({3, -3}), (SPOINT{2, -1}));
  // a*x and c*y are rounded before they are added: 0.5 + 0.5 gives 2.
  EXPECT_EQ(fixedMatrix(0x8000, 0, 0x8000, kOne).deltaTransformPoint({1, 1}), (SPOINT{2, 1}));
  // The product wraps instead of saturating: the shifted value is 2^46 - 65536, whose low 32 bits
  // read as -65536.
  EXPECT_EQ(fixedMultiply(INT32_MAX, INT32_MAX), int32_t(uint32_t(((int64_t(INT32_MAX) * INT32_MAX + 0x8000) >> 16))));
}

TEST(Geometry, FloatTransformIsFusedAndRoundsTiesToEven) {
  // 0.5 goes to 0 and 1.5 to 2, each the even neighbour. Fixed form would give 1 for the same 0.5.
  EXPECT_EQ(floatMatrix(0.5f, 0, 0, 0.5f).transformPoint({1, 3}), (SPOINT{0, 2}));
  EXPECT_EQ(floatMatrix(0.5f, 0, 0, 0.5f).transformPoint({-1, 5}), (SPOINT{0, 2}));
  // a*x + c*y rounds once: (1 + 2^-23) * (2^22 + 2) - 2^22 is 2.5 + 2^-22,
  // which gives 3; a separately rounded product would give the tie 2.5 and 2.
  MATRIX m = floatMatrix(1.0f + std::ldexp(1.0f, -23), 0.0f, -1.0f, 1.0f);
  EXPECT_EQ(m.deltaTransformPoint({4194306, 4194304}).x, 3);
  // Saturating conversion instead of an undefined cast.
  EXPECT_EQ(floatMatrix(1e30f, 0, 0, -1e30f).deltaTransformPoint({5, 5}), (SPOINT{INT_MAX, INT_MIN}));
  // The NaN sits in a, which feeds x alone, so x becomes 0 and y keeps its value.
  EXPECT_EQ(floatMatrix(NAN, 0, 0, 1).deltaTransformPoint({5, 5}), (SPOINT{0, 5}));
}

TEST(Geometry, ConcatOfMixedFormsLeavesBothOperandsFloat) {
  // Not const, because concat rewrites a fixed operand as float when the other one is float.
  MATRIX first = fixedMatrix(2 * kOne, 0, 0, 2 * kOne, 10, 20);
  MATRIX second = floatMatrix(0.5f, 0, 0, 3.0f, 1, 1);
  MATRIX out;
  MATRIX::concat(first, second, out);
  EXPECT_TRUE(first.isFloat());
  EXPECT_TRUE(second.isFloat());
  // The translation passes through the second matrix: 10 * 0.5 + 1 = 6 and 20 * 3 + 1 = 61.
  EXPECT_EQ(out, floatMatrix(1.0f, 0, 0, 6.0f, 6, 61));
  // Aliasing the output with an operand.
  MATRIX p = fixedMatrix(kOne, kOne, 0, kOne, 3, 4), q = fixedMatrix(2 * kOne, 0, 0, kOne, 0, 0);
  MATRIX expect;
  MATRIX::concat(p, q, expect);
  // The reference result is computed first, since this call overwrites p while p is also an input.
  // Storing an element of the output before the last read of p would spoil the later ones.
  MATRIX::concat(p, q, p);
  EXPECT_EQ(p, expect);
  EXPECT_EQ(p, fixedMatrix(2 * kOne, kOne, 0, kOne, 6, 4));
}

// A fixed identity on either side gives the other operand, as the full
// product does, also with the output aliasing an operand.
TEST(Geometry, ConcatWithAFixedIdentityGivesTheOtherOperand) {
  const MATRIX other = fixedMatrix(-3 * kOne / 2, 7, -kOne, kOne / 3, -40, 25);
  const MATRIX identity = fixedMatrix(kOne, 0, 0, kOne, 0, 0);
  for (bool identityFirst : {true, false}) {
    for (int alias = 0; alias < 3; ++alias) {
      // Fresh copies on each pass, because the aliased cases overwrite an operand. Alias 0 writes
      // to a separate matrix, 1 to the first operand and 2 to the second.
      MATRIX p = identityFirst ? identity : other, q = identityFirst ? other : identity, out;
      MATRIX& target = alias == 0 ? out : alias == 1 ? p : q;
      MATRIX::concat(p, q, target);
      EXPECT_EQ(target, other) << identityFirst << alias;
    }
  }
  // A translation alone is no identity.
  MATRIX shift = fixedMatrix(kOne, 0, 0, kOne, 5, 0), scale = fixedMatrix(2 * kOne, 0, 0, kOne, 0, 0), out;
  MATRIX::concat(shift, scale, out);
  EXPECT_EQ(out, fixedMatrix(2 * kOne, 0, 0, kOne, 10, 0));
}

TEST(Geometry, ConcatToFloatRoundsTranslationByRequest) {
  MATRIX first = fixedMatrix(kOne, 0, 0, kOne, 5, 3);  // operands are not converted
  MATRIX second = floatMatrix(0.5f, 0, 0, 0.5f);
  MATRIX out;
  // The translations come to 5 * 0.5 = 2.5 and 3 * 0.5 = 1.5. Only 2.5 tells the two rounding
  // rules apart, since 1.5 gives 2 under both.
  MATRIX::concatToFloat(first, second, out, false);
  EXPECT_EQ(out.tx, 2);  // 2.5 to even
  EXPECT_EQ(out.ty, 2);  // 1.5 to even
  MATRIX::concatToFloat(first, second, out, true);
  EXPECT_EQ(out.tx, 3);
  EXPECT_EQ(out.ty, 2);
  // Unlike concat, this call takes const operands, so the fixed one keeps its form.
  EXPECT_FALSE(first.isFloat());
  EXPECT_TRUE(out.isFloat());
}

TEST(Geometry, FixedInvertTerminatesOnMostNegativeElement) {
  // -32768.0 is 0x80000000, which sets bit 31 alone.
  MATRIX m = fixedMatrix(INT32_MIN, kOne, 0, kOne, 100, 0);
  MATRIX out;
  ASSERT_EQ(MATRIX::invert(m, out, MatrixForm::kFixed), 1);
  EXPECT_EQ(out.a, -2);   // 1 / -32768 = -2^-15
  EXPECT_EQ(out.d, kOne);
  EXPECT_EQ(out.b, 2);    // -b / det = -1 / -32768
  MATRIX back;
  ASSERT_EQ(MATRIX::invert(out, back, MatrixForm::kFixed), 1);
  EXPECT_NEAR(back.d, kOne, 2);
  // All elements OR to 0x80000000 alone: a shift would lose the bit forever.
  ASSERT_EQ(MATRIX::invert(fixedMatrix(INT32_MIN, INT32_MIN, 0, INT32_MIN), out, MatrixForm::kFixed), 1);
  EXPECT_EQ(out, fixedMatrix(-2, 2, 0, -2));
  // Elements too small for one shift round: a tiny but regular matrix.
  MATRIX tiny = fixedMatrix(2, 1, 0, 2);
  // The determinant is (2/65536)^2 = 2^-30, which would round to 0 in 16.16. The matrix must still
  // count as invertible.
  ASSERT_EQ(MATRIX::invert(tiny, out, MatrixForm::kFixed), 1);
  EXPECT_EQ(out.a, INT32_MAX);  // 32768.0 saturates
}

TEST(Geometry, FixedDivisionRoundsHalfAwayAndSaturates) {
  // 65536 / 3 is 21845.33 and, in the next line, 131072 / 3 is 43690.67, so one rounds down and
  // the other up.
  EXPECT_EQ(fixedDiv(kOne, 3 * kOne), 21845);
  EXPECT_EQ(fixedDiv(2 * kOne, 3 * kOne), 43691);
  // The halving shift is arithmetic, so a negative odd quotient rounds
  // one unit further down than its positive twin.
  EXPECT_EQ(fixedDiv(-2 * kOne, 3 * kOne), -43692);
  // The divisor is the raw word 1, or 2^-16, so the quotient 65536.0 lies beyond the 16.16 range.
  EXPECT_EQ(fixedDiv(kOne, 1), INT32_MAX);
  EXPECT_EQ(fixedDiv(-kOne, 1), INT32_MIN);
  // A zero divisor gives 0, not a saturated value.
  EXPECT_EQ(fixedDiv(5, 0), 0);
}

TEST(Geometry, RectangleCornersAndMidpointsDoNotOverflow) {
  // These edges sit at the ends of the 32-bit range, so adding two of them in 32 bits would
  // overflow before the halving.
  SRECT r{INT32_MAX - 1, INT32_MAX, INT32_MIN, INT32_MIN + 2};
  EXPECT_EQ(r.cornerPoint(0), (SPOINT{INT32_MAX - 1, INT32_MIN + 2}));
  EXPECT_EQ(r.cornerPoint(2), (SPOINT{INT32_MAX, INT32_MIN}));
  EXPECT_EQ(r.cornerPoint(4), (SPOINT{INT32_MAX - 1, INT32_MIN + 2}));
  EXPECT_EQ(r.cornerPoint(5), (SPOINT{INT32_MAX, INT32_MIN + 1}));
  EXPECT_EQ(r.cornerPoint(99), (SPOINT{INT32_MAX - 1, INT32_MIN + 1}));
  SRECT mid{-3, 0, -3, 0};
  // -3 >> 1 is -2, where a division by 2 would give -1.
  EXPECT_EQ(mid.cornerPoint(8), (SPOINT{-2, -2}));  // arithmetic shift
  SRECT huge;
  huge.setHuge();
  EXPECT_EQ(huge, (SRECT{-4194304, 4194303, -4194304, 4194303}));
}

TEST(Geometry, MapProportionallyScalesEdgeMoves) {
  SRECT r{0, 100, 0, 50};
  // With r's width 100 over s's 10, xmin moves by -1 * 10 and xmax by 2 * 10. With the height 50
  // over 10, ymin moves by 3 * 5 and ymax stays.
  SRECT::mapProportionally(r, {0, 10, 0, 10}, {-1, 12, 3, 10});
  EXPECT_EQ(r, (SRECT{-10, 120, 15, 50}));
  // Source extents of 0 and 1 divide by 1; -1 negates.
  SRECT one{0, 4, 0, 4};
  // The x extent of s is 1, so xmin moves by 1 * 4. The y extent is -1, so ymax moves by 1 * 4 /
  // -1 = -4.
  SRECT::mapProportionally(one, {5, 6, 5, 4}, {6, 6, 5, 5});
  EXPECT_EQ(one, (SRECT{4, 4, 0, 0}));
  // Products beyond 64 bits wrap in the result instead of being undefined.
  SRECT big{INT32_MIN, INT32_MAX, 0, 0};
  SRECT::mapProportionally(big, {0, 0, 0, 0}, {INT32_MAX, INT32_MIN, 0, 0});
  EXPECT_EQ(big.ymin, 0);
}

TEST(Geometry, LengthsTable) {
  struct Case {
    SPOINT v;
    int32_t length;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{3, 4}, 5},
           {{0, 0}, 0},
           {{-77, 0}, 77},
           {{0, 12345}, 12345},
           {{1000, 1000}, 1414},
           {{INT32_MIN, 0}, INT32_MAX},  // |INT_MIN| saturates
           {{INT32_MIN, INT32_MIN}, INT32_MAX},
       }) {
    EXPECT_EQ(fixedPointLength(c.v), c.length) << c.v.x << "," << c.v.y;
  }
  // The approximate length gives 6 where the exact one is 5, so the two functions are not
  // interchangeable.
  EXPECT_EQ(approximateLength({3, 4}), 6);
  EXPECT_EQ(approximateLength({INT32_MIN, INT32_MIN}), INT32_MAX);
  // The x difference is 2^32 - 1 in size. Wrapped to 32 bits it would be 1, making the farthest
  // points look like neighbours.
  EXPECT_EQ(approximateDistance({INT32_MIN, 0}, {INT32_MAX, 0}), INT32_MAX);
  EXPECT_EQ(fixedPointDistance({1, 1}, {4, 5}), 5);
}

TEST(Geometry, AnglesOffsetsAndVectorLengths) {
  // The direction runs from the second point to the first; swapping the arguments would turn it by
  // 180 degrees.
  EXPECT_EQ(fixedPointAngle({10, 10}, {0, 0}), 45 * kOne);
  EXPECT_EQ(polarOffset(100, 90 * kOne, {5, 5}), (SPOINT{5, 105}));
  EXPECT_EQ(polarOffset(100, 180 * kOne, {0, 0}), (SPOINT{-100, 0}));
  SPOINT v{3, 4};
  setVectorLength(v, 10);
  EXPECT_EQ(v, (SPOINT{6, 8}));
  SPOINT zero{0, 0};
  setVectorLength(zero, 10);
  // A zero vector has no direction to stretch along, so it stays zero.
  EXPECT_EQ(zero, (SPOINT{0, 0}));
}

TEST(Geometry, MatrixElementAccessAndForms) {
  MATRIX m = fixedMatrix(kOne, 0, 0, kOne);
  m.setA(1.5);
  m.setB(-0.25);
  EXPECT_EQ(m.a, 0x18000);
  EXPECT_EQ(m.b, -0x4000);
  EXPECT_DOUBLE_EQ(m.getB(), -0.25);
  // 1e10 is beyond the 16.16 range and saturates, 0.00001 is 0.66 of a unit and truncates to 0,
  // and -3.7 twips truncates to -3.
  m.setFromDoubles(1e10, -0.5, 0.00001, 1, 1e20, -3.7);
  EXPECT_EQ(m.a, INT32_MAX);
  EXPECT_EQ(m.b, -0x8000);
  EXPECT_EQ(m.c, 0);  // truncated toward zero
  EXPECT_EQ(m.tx, INT32_MAX);
  EXPECT_EQ(m.ty, -3);
  m.toFloatForm();
  EXPECT_TRUE(m.isFloat());
  EXPECT_FLOAT_EQ(m.fb(), -0.5f);
  m.toFixedForm();
  EXPECT_EQ(m.b, -0x8000);
  MATRIX id;
  id.setIdentity(MatrixForm::kFloat);
  EXPECT_TRUE(id.isIdentity());
  EXPECT_TRUE(floatMatrix(1.0001f, 0.0001f, 0, 0.9999f).isNearIdentity());
  EXPECT_FALSE(floatMatrix(1.001f, 0, 0, 1).isNearIdentity());
  // 16 units, about 0.00024, is the last difference accepted in fixed form; 17 fails.
  EXPECT_TRUE(fixedMatrix(kOne + 16, -16, 0, kOne).isNearIdentity());
  EXPECT_FALSE(fixedMatrix(kOne + 17, 0, 0, kOne).isNearIdentity());
  // An off-diagonal of 16 units still counts as none, and a scale as small as 5 units is still
  // positive.
  EXPECT_TRUE(fixedMatrix(kOne, 16, 0, 5).isPositiveScaleOnly());
  EXPECT_FALSE(fixedMatrix(-kOne, 0, 0, 5).isPositiveScaleOnly());
}

TEST(Geometry, MatrixEqualityWithTolerances) {
  MATRIX fixed = fixedMatrix(kOne, 0, 0, kOne, 10, 10);
  MATRIX close = floatMatrix(1.0001f, 0, 0, 1.0f, 11, 10);
  // 1.0001 is about 7 units above 1.0 and the translations differ by one twip, both within the
  // tolerance of 16.
  EXPECT_TRUE(MATRIX::equalsWithin(fixed, close, 16));
  EXPECT_FALSE(close.isFloat());  // converted to the first operand's form
  MATRIX f1 = floatMatrix(1.0f, 0, 0, 1.0f), f2 = fixedMatrix(kOne + 20, 0, 0, kOne);
  // The elements are 20 units apart. That fails a tolerance of 16 in fixed form, yet passes a
  // tolerance of 1 in float form, so the meaning of the number depends on the form asked for.
  EXPECT_FALSE(MATRIX::equals2x2Within(f1, f2, 16, MatrixForm::kFixed));
  EXPECT_TRUE(MATRIX::equals2x2Within(f1, f2, 1, MatrixForm::kFloat));
  EXPECT_TRUE(f1.isFloat() && f2.isFloat());
}

TEST(Geometry, ParallelogramMapsCornersOntoCorners) {
  Parallelogram from{{0, 0}, {100, 0}, {0, 100}}, to{{50, 50}, {250, 50}, {50, 150}};
  MATRIX m;
  MATRIX::mapParallelogram(from, to, m);
  // The sides of 100 become 200 and 100 long, giving scales of 2 and 1, and the origin gives the
  // translation.
  EXPECT_EQ(m, floatMatrix(2.0f, 0, 0, 1.0f, 50, 50));
  MATRIX::mapParallelogram({{0, 0}, {0, 0}, {0, 0}}, to, m);  // singular source
  // With a source of no size, the target's side vectors become the elements themselves, as if the
  // source were a unit square.
  EXPECT_EQ(m, floatMatrix(200.0f, 0, 0, 100.0f, 50, 50));
}

TEST(Geometry, CurveBoundsSplitsAndCrossings) {
  CURVE c;
  c.set({0, 0}, {100, 200}, {200, 0});
  EXPECT_EQ(c.quickBounds(), (SRECT{0, 200, 0, 200}));
  // The curve peaks at t = 0.5, where y is 0.5 * 200 = 100. The quick bounds use the control point
  // instead and reach 200.
  EXPECT_EQ(c.exactBounds(), (SRECT{0, 200, 0, 100}));
  EXPECT_EQ(c.flatness(), 200);
  EXPECT_TRUE(c.isSharp());
  CURVE first, second;
  c.split(first, second);
  // Halving the sides gives (50, 100) and (150, 100), and halving between those gives the shared
  // point (100, 100).
  EXPECT_EQ(first, (CURVE{{0, 0}, {50, 100}, {100, 100}, 0}));
  EXPECT_EQ(second, (CURVE{{100, 100}, {150, 100}, {200, 0}, 0}));
  c.splitAt(kOne / 2, first, second);
  EXPECT_EQ(first.anchor2, (SPOINT{100, 100}));
  // Left of the whole curve only the chord counts: the parity is what
  // matters to the even-odd fill.
  EXPECT_EQ(c.crossings({-50, 50}), 0);
  // At y = 50 the curve passes x near 29 and 171, and only the second lies to the right of 100.
  EXPECT_EQ(c.crossings({100, 50}), 1);
  EXPECT_EQ(c.crossings({300, 50}), 0);
  CURVE line;
  line.setLine({0, 10}, {100, 10});
  EXPECT_EQ(line.control, (SPOINT{50, 10}));
  // A horizontal line has an empty half-open vertical extent, so no ray crosses it, even one
  // running along it.
  EXPECT_EQ(line.crossings({-10, 10}), 0);
  EXPECT_EQ(line.crossings({50, 10}), 0);
  EXPECT_EQ(line.flatness(), 0);
  line.setLineFromFloat({0.5f, 0}, {2.0f, 3.0f});
  EXPECT_EQ(line.anchor1, (SPOINT{0, 0}));
  EXPECT_EQ(line.control, (SPOINT{1, 2}));  // rint(1.25), rint(1.5)
  EXPECT_EQ(c.reversedCopy().anchor1, (SPOINT{200, 0}));
}

TEST(Geometry, FitToChordKeepsTheShorterControlVector) {
  CURVE c;
  c.set({0, 0}, {10, 50}, {100, 0});
  CURVE fit = CURVE::fitToChord(c, {0, 0}, {200, 0});
  // The chord doubles from 100 to 200, so the control vector (10, 50) doubles to (20, 100).
  EXPECT_EQ(fit, (CURVE{{0, 0}, {20, 100}, {200, 0}, 0}));
  CURVE point = CURVE::fitToChord(c, {7, 7}, {7, 7});
  EXPECT_EQ(point.control, (SPOINT{7, 7}));
  CURVE closed;
  closed.set({0, 0}, {10, 10}, {0, 0});
  // The source anchors coincide, so there is no chord length to scale by, and the control point
  // keeps its offset of (10, 10).
  EXPECT_EQ(CURVE::fitToChord(closed, {0, 0}, {5, 0}).control, (SPOINT{10, 10}));
}

TEST(Geometry, CubicsBoundsAndQuadratics) {
  Cubic cubic{{{0, 0}, {0, 100}, {100, 100}, {100, 0}}};
  FloatPoint mid = cubicPointAt(cubic, 0.5f);
  EXPECT_FLOAT_EQ(mid.x, 50.0f);
  EXPECT_FLOAT_EQ(mid.y, 75.0f);
  FloatRect box;
  cubicBounds(cubic, box);
  EXPECT_FLOAT_EQ(box.ymax, 75.0f);
  EXPECT_FLOAT_EQ(box.xmin, 0.0f);
  EXPECT_FLOAT_EQ(box.xmax, 100.0f);
  Cubic left, right;
  cubicSplitHalf(cubic, left, right);
  EXPECT_FLOAT_EQ(left.p[3].y, 75.0f);
  // The last two sides have midpoints (50, 100) and (100, 50), and the point halfway between them
  // has x = 75.
  EXPECT_FLOAT_EQ(right.p[1].x, 75.0f);
  // A raised quadratic comes back as one quadratic.
  Cubic raised{{{0, 0}, {20, 40}, {40, 40}, {60, 0}}};
  QuadraticSink sink;
  cubicToQuadratics(raised, 0, 4.0f, sink);
  // One quadratic adds two points, its control and its end. The start is left for the caller to
  // know.
  ASSERT_EQ(sink.points.size(), 2u);
  EXPECT_FLOAT_EQ(sink.points[0].x, 30.0f);
  EXPECT_FLOAT_EQ(sink.points[0].y, 60.0f);
  // A wide S-curve splits, and every piece is cut to the same depth.
  QuadraticSink s2;
  Cubic s{{{0, 0}, {1000, 2000}, {-1000, 2000}, {0, 0}}};
  cubicToQuadratics(s, 0, 4.0f, s2);
  // Splitting to depth n gives 2^n quadratics of two points each, hence 2 << n.
  EXPECT_EQ(s2.points.size(), size_t(2) << s2.depth);
  EXPECT_GT(s2.depth, 0);
  // Entered below the floor with a point whose error never falls (NaN), the
  // split stops at once instead of recursing until the stack runs out.
  struct DeepRow {
    int depth;
    Cubic cubic;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const DeepRow& row : {DeepRow{5, {{{0, 0}, {nan, 10}, {20, 10}, {30, 0}}}},
                             DeepRow{6, {{{0, 0}, {nan, 10}, {20, 10}, {30, 0}}}},
                             DeepRow{9, {{{0, 0}, {1000, 2000}, {-1000, 2000}, {0, 0}}}}}) {
    QuadraticSink deep;
    cubicToQuadratics(row.cubic, row.depth, 4.0f, deep);
    // Two points mean a single quadratic, so the entry depth alone stops the split, even for the
    // S-curve that did split from depth 0.
    EXPECT_EQ(deep.points.size(), 2u) << row.depth;
    EXPECT_EQ(deep.depth, row.depth);
  }
  FloatRect empty;
  // The first point replaces the empty marker. A plain maximum would keep the 2^27 in xmax.
  floatRectExtend(empty, {3, 4});
  EXPECT_FLOAT_EQ(empty.xmax, 3.0f);
}

TEST(Geometry, BlurPassSpread) {
  // Zero passes, like the negative count below, spread nothing.
  EXPECT_FLOAT_EQ(blurPassSpread(0), 0.0f);
  EXPECT_FLOAT_EQ(blurPassSpread(3), 2.7f);
  EXPECT_FLOAT_EQ(blurPassSpread(10), 4.6f);
  EXPECT_FLOAT_EQ(blurPassSpread(11), 5.0f);
  EXPECT_FLOAT_EQ(blurPassSpread(-1), 0.0f);
}

}  // namespace
}  // namespace tq
