/*
 * Tests for the 4x4 float matrices and Float4 helpers, most of them built from small inputs whose
 * results can be worked out by hand. Matrices are assembled with the replace and append builders,
 * run through one operation and compared either within a tolerance or exactly, and refused
 * operations are also checked for leaving their outputs alone. Decomposition gets the closest
 * check: a table of pinned bit patterns, then a seeded random comparison with a plain scalar
 * reference that lives in this file. The cases share no mutable state, so they can run in any
 * order.
 */
#include "geometry/space/matrix4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <numbers>
#include <random>

#include "geometry/geometry.h"

namespace tq {
namespace {

constexpr double kPi = std::numbers::pi;

// Fills elements in list order, so four consecutive values form one row. The list may hold at most
// 16 values, since nothing stops the index at the end of the array; a shorter list leaves the
// remaining elements as in the identity.
Matrix4 fromList(std::initializer_list<float> v) {
  Matrix4 m;
  int i = 0;
  for (float x : v) m.m[i++] = x;
  return m;
}

// The tolerance is absolute and applies to each element, so it has to suit the largest one, often
// a translation. A failure reports index i, which is row i / 4 and column i % 4.
void expectNear(const Matrix4& a, const Matrix4& b, float tol) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tol) << "element " << i;
}

// A matrix with translation, rotation about every axis and scale.
Matrix4 generalMatrix() {
  Matrix4 m;
  // Only this first call replaces m; the later ones append. A point is therefore scaled, turned
  // about X, Y and Z, then moved. With the translation last, elements 12 to 14 are exactly 100,
  // -40 and 7, unaffected by the rotations.
  Matrix4::scaling(m, true, 2.0f, 3.0f, 0.5f);
  Matrix4::axisRotation(m, 0, false, 0.3);
  Matrix4::axisRotation(m, 1, false, -0.7);
  Matrix4::axisRotation(m, 2, false, 1.1);
  Matrix4::translation(m, false, 100.0f, -40.0f, 7.0f);
  return m;
}

TEST(Matrix4Test, PointConventionAndProductOrder) {
  // Translate then scale: the point goes through a first, then b.
  Matrix4 a, b, ab;
  Matrix4::translation(a, true, 10, 0, 0);
  Matrix4::scaling(b, true, 2, 2, 2);
  Matrix4::multiply(ab, a, b);
  // The point (1, 1, 1) moves to (11, 1, 1) and is then doubled to (22, 2, 2). The opposite order
  // would give x = 12.
  Float4 p = Matrix4::transformPoint(ab, {1, 1, 1, 1});
  EXPECT_EQ(p, (Float4{22, 2, 2, 1}));
  // Appending b to a is the same product; prepending acts first.
  Matrix4 m = a;
  Matrix4::scaling(m, false, 2, 2, 2);
  EXPECT_EQ(m, ab);
  Matrix4 pre = a;
  // Here the scale acts before the move: x = 1 * 2 + 10 = 12. The different result is what tells
  // prepending from appending.
  Matrix4::scaleRows(pre, false, 2, 2, 2);
  EXPECT_EQ(Matrix4::transformPoint(pre, {1, 1, 1, 1}), (Float4{12, 2, 2, 1}));
  // Rotation about Z by pi/2 takes x to y.
  Matrix4 rz;
  Matrix4::axisRotation(rz, 2, true, kPi / 2);
  Float4 q = Matrix4::transformPoint(rz, {1, 0, 0, 1});
  // The cosine of the double nearest pi / 2 is tiny but not 0, so these two checks need a
  // tolerance.
  EXPECT_NEAR(q.x, 0, 1e-7);
  EXPECT_NEAR(q.y, 1, 1e-7);
  EXPECT_FALSE(Matrix4::axisRotation(rz, 3, true, 1.0));
}

TEST(Matrix4Test, MultiplyMayAliasEitherOperand) {
  Matrix4 x = generalMatrix(), y;
  Matrix4::axisRotation(y, 1, true, 0.4);
  Matrix4::translation(y, false, 3, 4, 5);
  Matrix4 expectAB, expectBA;
  // The reference products go to separate outputs, so they stay right even if an aliased call
  // reads elements it has already overwritten.
  Matrix4::multiply(expectAB, x, y);
  Matrix4::multiply(expectBA, y, x);
  Matrix4 m = x;
  Matrix4::multiply(m, m, y);
  EXPECT_EQ(m, expectAB);
  m = x;
  Matrix4::multiply(m, y, m);
  EXPECT_EQ(m, expectBA);
  Matrix4 sq;
  Matrix4::multiply(sq, x, x);
  m = x;
  // The hardest alias: both operands and the output are one object, so each element is still
  // needed as input after the first results are known.
  Matrix4::multiply(m, m, m);
  EXPECT_EQ(m, sq);
}

TEST(Matrix4Test, InvertAndDeterminant) {
  Matrix4 id;
  Matrix4 inv = id;
  EXPECT_TRUE(Matrix4::invert(inv));
  EXPECT_EQ(inv, id);

  // A zero row (and a zero column) is singular: false, nothing written.
  for (Matrix4 singular : {fromList({1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 9, 1, 2, 3}),
                           fromList({0, 2, 3, 4, 0, 6, 7, 8, 0, 1, 2, 3, 0, 5, 6, 7})}) {
    // The copy is what invert may touch; the untouched original shows afterwards that a refusal
    // wrote nothing, not even a partly eliminated matrix.
    Matrix4 copy = singular;
    EXPECT_FALSE(Matrix4::invert(copy));
    EXPECT_EQ(copy, singular);
    EXPECT_EQ(Matrix4::determinant(singular), 0.0f);
  }

  // A projective matrix (needs the pivot exchange: m0 is 0).
  Matrix4 g = fromList({0, 2, 0, 1, 1, 0, 0, 0, 0, 0, 3, 0, 4, 5, 6, 1});
  Matrix4 gi = g;
  ASSERT_TRUE(Matrix4::invert(gi));
  Matrix4 prod;
  Matrix4::multiply(prod, g, gi);
  expectNear(prod, id, 1e-6f);

  Matrix4 h = generalMatrix();
  Matrix4 hi = h;
  ASSERT_TRUE(Matrix4::invert(hi));
  // The inverse stands on the left here and on the right in the previous check, so both orders are
  // covered. The tolerance is wider because the translation of 100 enlarges the rounding error.
  Matrix4::multiply(prod, hi, h);
  expectNear(prod, id, 1e-5f);
  // Scale 2 * 3 * 0.5 with a proper rotation: determinant 3 both ways.
  EXPECT_NEAR(Matrix4::determinant(h), 3.0f, 1e-5f);
  EXPECT_NEAR(Matrix4::determinantByMinors(h), 3.0f, 1e-5f);
  EXPECT_NEAR(Matrix4::determinant(g), Matrix4::determinantByMinors(g), 1e-5f);
  // Expanding along row 1, which is (1, 0, 0, 0), leaves minus the minor with rows (2, 0, 1), (0,
  // 3, 0), (5, 6, 1). That minor is 6 - 15 = -9, so the determinant is 9, and a row exchange that
  // forgot its sign would give -9.
  EXPECT_FLOAT_EQ(Matrix4::determinant(g), 9.0f);
}

TEST(Matrix4Test, DecompositionCases) {
  // Inputs for one composed matrix and the scales expected back. The angles need no expected
  // column because the same rx, ry and rz must come out again.
  struct Case {
    const char* name;
    float sx, sy, sz;
    double rx, ry, rz;
    float expect[3];
  };
  const Case cases[] = {
      {"near one snaps", 1.0005f, 2, 3, 0, 0, 0, {1.0f, 2, 3}},
      {"mirrored z", 1, 1, -1, 0, 0, 0, {1, 1, -1}},
      {"rotated and scaled", 2, 3, 0.5f, 0.3, -0.7, 1.1, {2, 3, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix4 m;
    // The order scale, X, Y, Z, translation mirrors what decompose and rotationToEuler assume.
    // Another order would still give a valid matrix, but its angles or scales would not match the
    // inputs.
    Matrix4::scaling(m, true, c.sx, c.sy, c.sz);
    Matrix4::axisRotation(m, 0, false, c.rx);
    Matrix4::axisRotation(m, 1, false, c.ry);
    Matrix4::axisRotation(m, 2, false, c.rz);
    Matrix4::translation(m, false, 5, 6, 7);
    Float4 t, euler;
    Matrix4 rot;
    float s[3];
    ASSERT_TRUE(Matrix4::decompose(m, t, rot, s));
    EXPECT_EQ(t, (Float4{5, 6, 7, 0}));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(s[i], c.expect[i], 1e-5f);
    if (c.sx == 1.0005f) {
      // The general tolerance would accept a value merely close to 1, so the snap is checked with
      // exact equality.
      EXPECT_EQ(s[0], 1.0f);  // exactly
    }
    // A proper rotation whatever the mirror.
    EXPECT_NEAR(Matrix4::determinant3x3(rot), 1.0f, 1e-5f);
    ASSERT_TRUE(Matrix4::decomposeEuler(m, t, euler, s));
    EXPECT_NEAR(euler.x, c.rx, 1e-5);
    EXPECT_NEAR(euler.y, c.ry, 1e-5);
    EXPECT_NEAR(euler.z, c.rz, 1e-5);
  }
  // Y by pi/2: the gimbal case still gives (0, pi/2, 0).
  Matrix4 ry;
  Matrix4::axisRotation(ry, 1, true, kPi / 2);
  Float4 t, euler;
  float s[3];
  ASSERT_TRUE(Matrix4::decomposeEuler(ry, t, euler, s));
  EXPECT_NEAR(euler.x, 0, 1e-6);
  // The sine is flat near pi / 2: an angle taken from a sine one float step (about 6e-8) below 1
  // is off by about 3.5e-4. The tolerance of 1e-3 leaves room for that.
  EXPECT_NEAR(euler.y, kPi / 2, 1e-3);
  EXPECT_NEAR(euler.z, 0, 1e-6);

  // A singular upper 3x3 fails and writes nothing.
  Matrix4 flat;
  Matrix4::scaling(flat, true, 1, 0, 1);
  // Recognisable fill values: had decompose written anything before finding the matrix singular,
  // the 9s, 7s or 8s would be gone.
  Float4 keepT{9, 9, 9, 9};
  Matrix4 keepR = fromList({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
  float keepS[3] = {8, 8, 8};
  EXPECT_FALSE(Matrix4::decompose(flat, keepT, keepR, keepS));
  EXPECT_EQ(keepT, (Float4{9, 9, 9, 9}));
  EXPECT_EQ(keepR.m[0], 7.0f);
  EXPECT_EQ(keepS[0], 8.0f);
  // The flat matrix has no decomposition to keep, so shrinking it is refused, while the next call
  // with factors above 1 is accepted without looking at the matrix.
  EXPECT_FALSE(Matrix4::canScale(flat, 0.5f, 0.5f, 0.5f));
  EXPECT_TRUE(Matrix4::canScale(flat, 2, 2, 2));  // all above 1: accepted at once
  EXPECT_FALSE(Matrix4::canScale(ry, 0, 1, 1));
  EXPECT_FALSE(Matrix4::canScale(ry, NAN, 1, 1));
  Matrix4 keep = ry;
  // A factor of 1e-6 leaves a determinant near 1e-6, which is not 0, yet the checked call must
  // refuse it. The test is therefore stricter than the exact zero that makes decompose fail.
  EXPECT_FALSE(Matrix4::scaleRows(keep, true, 1e-6f, 1, 1));
  EXPECT_EQ(keep, ry);
}

// Every output of decompose for a table of matrices, bit for bit (a NaN
// only as a NaN): the register form must keep the scalar chain's rounding,
// zero signs and special values.
TEST(Matrix4Test, DecompositionBitsArePinned) {
  constexpr float kNaN = NAN, kInf = INFINITY;
  // One pinned matrix. When decomposes is false, expect holds the fill values 7 and 8 set up in
  // the loop, which shows that the outputs were left alone.
  struct Case {
    const char* name;
    float m[16];
    bool decomposes;
    float expect[15];  // the rotation's first three rows, then the scales
  };
  // Hex floats state the bits exactly. In "scale near one" the lengths 1.0005 and 0.9995 snap to
  // 1, while 1.00100005 lies just outside the limit and stays. In "mirrored z" negating the third
  // row turns its zeros into -0, except in the fourth lane, which is not negated. In "underflowing
  // row" the squared length of about 1e-60 becomes 0, so the division gives infinity and NaN; in
  // "overflowing row" it becomes infinity and the row turns to zeros.
  const Case cases[] = {
      {"identity",
       {0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0},
       true,
       {0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x1p+0, 0x1p+0, 0x1p+0}},
      {"scales",
       {0x1p+1, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.8p+1, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+2, 0x0p+0, 0x1.4p+2, 0x1.8p+2, 0x1.cp+2, 0x1p+0},
       true,
       {0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x1p+1, 0x1.8p+1, 0x1p+2}},
      {"scale near one",
       {0x1.0020c4p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.ffbe76p-1, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.00418ap+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0},
       true,
       {0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x1p+0, 0x1p+0, 0x1.00418ap+0}},
      {"mirrored z",
       {0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, -0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0},
       true,
       {0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0, -0x0p+0, -0x0p+0, 0x1p+0, 0x0p+0, 0x1p+0, 0x1p+0, -0x1p+0}},
      {"mirrored x, rotated",
       {-0x1.99999ap-1, 0x1.333334p-1, 0x0p+0, 0x0p+0, -0x1.333334p-1, -0x1.99999ap-1, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+1, 0x0p+0, 0x1p+0, 0x1p+1, 0x1.8p+1, 0x1p+0},
       true,
       {-0x1.99999ap-1, 0x1.333334p-1, 0x0p+0, 0x0p+0, -0x1.333334p-1, -0x1.99999ap-1, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x1p+0, 0x1p+0, 0x1p+1}},
      {"rotated and scaled",
       {0x1p-1, 0x1.333334p+0, -0x1.666666p+0, 0x0p+0, -0x1.0cccccp+1, 0x1.99999ap+0, 0x1.333334p-2, 0x0p+0, 0x1.99999ap-3, 0x1.333334p-3, 0x1.99999ap-4, 0x0p+0, 0x1.9p+6, -0x1.4p+5, 0x1.cp+2, 0x1p+0},
       true,
       {0x1.0bfe38p-2, 0x1.419778p-1, -0x1.7730b6p-1, 0x0p+0, -0x1.a22e7ap-1, 0x1.18e864p-1, 0x1.6db5dp-3, 0x0p+0, 0x1.07461ap-1, 0x1.1a8358p-1, 0x1.502e3p-1, 0x0p+0, 0x1.e9165ap+0, 0x1.52c3f8p+1, 0x1.014caep-2}},
      {"sheared",
       {0x1p+1, 0x1p-1, 0x0p+0, 0x0p+0, 0x1.333334p-2, 0x1.8p+0, 0x1.99999ap-3, 0x0p+0, 0x1.99999ap-4, 0x1.99999ap-2, 0x1.8p+1, 0x0p+0, 0x1.4p+3, 0x1.4p+4, 0x1.ep+4, 0x1p+0},
       true,
       {0x1.f0b686p-1, 0x1.f0b686p-3, 0x0p+0, 0x0p+0, -0x1.eb9864p-3, 0x1.eb985ep-1, 0x1.253b72p-3, 0x0p+0, 0x1.1c7a22p-5, -0x1.1c7a1cp-3, 0x1.fab986p-1, 0x0p+0, 0x1.07e0f6p+1, 0x1.6597a6p+0, 0x1.756048p+1}},
      {"projective column",
       {0x1p+0, 0x0p+0, 0x0p+0, 0x1p-2, 0x0p+0, 0x1p+1, 0x0p+0, -0x1p-1, 0x1p-1, 0x0p+0, 0x1p+0, 0x1p-3, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0},
       true,
       {0x1p+0, 0x0p+0, 0x0p+0, 0x1p-2, 0x1.ff00cp-5, 0x1.ff00cp-1, 0x0p+0, -0x1.df10b4p-3, -0x1.00de86p-5, -0x1.fdc18cp-10, 0x1.ffbf4cp-1, -0x1.e1e0f4p-8, 0x1p+0, 0x1.007fep+1, 0x1p+0}},
      {"near singular",
       {0x1p+0, 0x1p+1, 0x1.8p+1, 0x0p+0, 0x1p+0, 0x1p+1, 0x1.800346p+1, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0},
       true,
       {0x1.11aceep-2, 0x1.11aceep-1, 0x1.9a8364p-1, 0x0p+0, -0x1.6d9034p-2, -0x1.6d9034p-1, 0x1.346156p-1, 0x0p+0, -0x1.c7567ap-1, 0x1.d43994p-2, 0x1.ae7dfap-9, 0x0p+0, 0x1.deeea2p+1, 0x1.f56832p-15, 0x1.c9fa6cp-2}},
      {"singular",
       {0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0},
       false,
       {0x1.cp+2, 0x1.cp+2, 0x1.cp+2, 0x1.cp+2, 0x1.cp+2, 0x1.cp+2, 0x1.cp+2, 0x1.cp+2, 0x1.cp+2, 0x1.cp+2, 0x1.cp+2, 0x1.cp+2, 0x1p+3, 0x1p+3, 0x1p+3}},
      {"NaN entry",
       {0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, kNaN, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0},
       true,
       {0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, 0x1p+0, 0x0p+0, 0x0p+0}},
      {"infinite entry",
       {kInf, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0},
       true,
       {kNaN, 0x0p+0, 0x0p+0, 0x0p+0, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kInf, 0x0p+0, 0x0p+0}},
      {"underflowing row",
       {0x1.4484cp-100, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1.93e594p+99, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0},
       true,
       {kInf, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, 0x0p+0, 0x0p+0, 0x0p+0}},
      {"overflowing row",
       {0x1.c363ccp+127, 0x1.c363ccp+127, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0},
       true,
       {0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x1p+0, 0x0p+0, kInf, 0x1p+0, 0x1p+0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix4 m;
    std::copy(std::begin(c.m), std::end(c.m), m.m);
    Float4 t{9, 9, 9, 9};
    Matrix4 rot = fromList({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
    float s[3] = {8, 8, 8};
    ASSERT_EQ(Matrix4::decompose(m, t, rot, s), c.decomposes);
    float got[15];
    // Twelve elements are the first three rows, fourth column included; the last row is compared
    // separately below.
    std::copy(rot.m, rot.m + 12, got);
    std::copy(s, s + 3, got + 12);
    for (int i = 0; i < 15; ++i) {
      // The payload and sign of a NaN may vary, so only its presence counts. Other values are
      // compared as bits because == would treat -0 and 0 as equal.
      if (std::isnan(c.expect[i]))
        EXPECT_TRUE(std::isnan(got[i])) << i;
      else
        EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(c.expect[i])) << i << ": " << got[i];
    }
    const Float4 wantT = c.decomposes ? Float4{c.m[12], c.m[13], c.m[14], 0} : Float4{9, 9, 9, 9};
    EXPECT_EQ(t, wantT);
    // On success the last row is set to (0, 0, 0, 1) whatever the input held there; on failure the
    // 7s remain.
    const float wantLast[4] = {c.decomposes ? 0.0f : 7.0f, c.decomposes ? 0.0f : 7.0f, c.decomposes ? 0.0f : 7.0f, c.decomposes ? 1.0f : 7.0f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::bit_cast<uint32_t>(rot.m[12 + i]), std::bit_cast<uint32_t>(wantLast[i])) << 12 + i;
  }
}

// The scalar chain decompose is defined by, written plainly: each row less
// its projections on the rows before, over its length; fused dot products.
bool scalarDecompose(const Matrix4& m, Float4& t, Matrix4& rot, float s[3]) {
  const float* a = m.m;
  const float det = a[0] * (a[5] * a[10] - a[6] * a[9]) - a[1] * (a[4] * a[10] - a[6] * a[8]) +
                    a[2] * (a[4] * a[9] - a[5] * a[8]);
  // Only an exact zero is refused. A NaN determinant compares unequal to 0, so matrices with NaN
  // entries go through and yield NaN rows.
  if (det == 0.0f) return false;
  // Runs over all four lanes, so the projective column takes part in the projections although the
  // row length below uses only x, y and z. The first product is rounded by itself and the others
  // are fused in lane order; a different order could change the last bit.
  auto dot = [](const float* x, const float* y) {
    float acc = x[0] * y[0];
    for (int i = 1; i < 4; ++i) acc = std::fmaf(x[i], y[i], acc);
    return acc;
  };
  // Divides all four lanes by the true length but returns the snapped one. A row of length 1.0005
  // is thus still brought to unit length while its scale is reported as 1.
  auto normalized = [](float* r) {
    const float sq = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    // The comparison is false for NaN as well as for 0, so both give length 0. That is why rows
    // full of NaN come with a scale of 0 and not NaN.
    const float len = sq > 0.0f ? std::sqrt(sq) : 0.0f;
    for (int i = 0; i < 4; ++i) r[i] /= len;
    return std::fabs(len - 1.0f) < 0.001f ? 1.0f : len;
  };
  float r[12];
  std::copy(a, a + 12, r);
  s[0] = normalized(r);
  const float d10 = dot(a + 4, r);
  for (int i = 0; i < 4; ++i) r[4 + i] = a[4 + i] - d10 * r[i];
  s[1] = normalized(r + 4);
  // Both projections are taken from the original third row, before either is subtracted. Computing
  // d21 from the partly reduced row would be equal in exact arithmetic but round differently.
  const float d20 = dot(a + 8, r), d21 = dot(a + 8, r + 4);
  for (int i = 0; i < 4; ++i) r[8 + i] = a[8 + i] - d20 * r[i] - d21 * r[4 + i];
  s[2] = normalized(r + 8);
  const float cx = r[5] * r[10] - r[6] * r[9], cy = r[6] * r[8] - r[4] * r[10], cz = r[4] * r[9] - r[5] * r[8];
  // The triple product of the three unit rows is 1 for a proper rotation and -1 for a mirrored
  // one. For rows (1, 0, 0), (0, 1, 0), (0, 0, -1) it is -1, the sum is 0, and the third row and
  // its scale change sign. A NaN fails the comparison and flips nothing.
  if (std::fabs(r[0] * cx + r[1] * cy + r[2] * cz + 1.0f) <= 0.00001f) {
    for (int i = 8; i < 11; ++i) r[i] = -r[i];
    s[2] = -s[2];
  }
  t = {a[12], a[13], a[14], 0.0f};
  std::copy(r, r + 12, rot.m);
  rot.m[12] = rot.m[13] = rot.m[14] = 0.0f;
  rot.m[15] = 1.0f;
  return true;
}

// decompose against the scalar chain on random matrices: random bits,
// special values, scaled and mirrored rotations, sheared and near-singular
// ones; the same bits (a NaN only as a NaN).
TEST(Matrix4Test, DecompositionIsTheScalarChain) {
  // The fixed seed makes each run draw the same matrices, so the index k in a failure message
  // identifies a reproducible case.
  std::mt19937 rng(77);
  // Values around the special paths: signed zeros, infinities and NaN, numbers whose squares
  // underflow or overflow, and two lengths inside the snap range.
  const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, INFINITY, -INFINITY, NAN, 1e-45f, 1e-38f, 3e38f, 1.0005f, 0.9995f};
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  int mismatched = 0;
  for (int k = 0; k < 200000; ++k) {
    Matrix4 m;
    switch (k % 4) {
      case 0:
        // Raw bits reach the whole exponent range, including NaNs, infinities and denormals, which
        // a uniform distribution over a range would hardly produce.
        for (float& x : m.m) x = std::bit_cast<float>(uint32_t(rng()));
        break;
      case 1:
        for (float& x : m.m) x = rng() % 4 ? uniform(-3, 3) : specials[rng() % std::size(specials)];
        break;
      default: {
        // For k % 8 == 2 the z scale lies within 0.002 of 1 or -1, so it falls on both sides of
        // the 0.001 snap limit and is mirrored about half the time.
        const float sz = k % 8 == 2 ? (rng() & 1 ? -1.0f : 1.0f) + uniform(-0.002f, 0.002f) : uniform(-4, 4);
        Matrix4::scaling(m, true, 1.0f + uniform(-0.002f, 0.002f), uniform(-4, 4), sz);
        for (int axis = 0; axis < 3; ++axis) Matrix4::axisRotation(m, axis, false, uniform(-7, 7));
        Matrix4::translation(m, false, uniform(-100, 100), uniform(-1, 1), uniform(-1, 1));
        if (k % 8 == 3) m.m[rng() % 12] += uniform(-1, 1);  // sheared
        // Copies row 0 over row 1 or row 2, picked by the random bit, so that two of the upper
        // rows are equal.
        if (k % 8 == 7) std::copy(m.m, m.m + 4, m.m + 4 + 4 * (rng() % 2));  // singular
        if (k % 16 == 5) m.m[4 + rng() % 8] *= 1.0f + 1e-6f;  // near-singular after a copy
        break;
      }
    }
    Float4 t1, t2;
    Matrix4 r1, r2;
    float s1[3] = {8, 8, 8}, s2[3] = {8, 8, 8};
    const bool b1 = Matrix4::decompose(m, t1, r1, s1), b2 = scalarDecompose(m, t2, r2, s2);
    bool same = b1 == b2;
    auto sameBits = [](float x, float y) {
      return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y) || (std::isnan(x) && std::isnan(y));
    };
    // Outputs are compared only when both versions succeed; after a shared refusal the equal
    // return values are the whole check.
    if (same && b1) {
      for (int i = 0; i < 16; ++i) same = same && sameBits(r1.m[i], r2.m[i]);
      for (int i = 0; i < 3; ++i) same = same && sameBits(s1[i], s2[i]);
      same = same && sameBits(t1.x, t2.x) && sameBits(t1.y, t2.y) && sameBits(t1.z, t2.z) && sameBits(t1.w, t2.w);
    }
    // The counter rises for each mismatch but only the first three are printed, so a broad failure
    // does not flood the log. The check after the loop reports the total.
    if (!same && ++mismatched <= 3) ADD_FAILURE() << "matrix " << k << " decomposes otherwise than the scalar chain";
  }
  EXPECT_EQ(mismatched, 0);
}

TEST(Matrix4Test, ShearDecompositionRebuildsTheMatrix) {
  // S x R x shearB x shearA x T rebuilds a sheared matrix.
  Matrix4 m = fromList({2, 0.5f, 0, 0, 0.3f, 1.5f, 0.2f, 0, 0.1f, 0.4f, 3, 0, 10, 20, 30, 1});
  Float4 t;
  Matrix4 a, b, r;
  float s[3];
  ASSERT_TRUE(Matrix4::decomposeWithShear(m, t, a, b, r, s));
  Matrix4 out;
  // The product is built from its right end: out starts as the translation, and each multiply puts
  // one more factor in front, relying on out being allowed to alias b. scaleRows then prepends the
  // scale, so it acts first on a point.
  Matrix4::translation(out, true, t.x, t.y, t.z);
  Matrix4::multiply(out, a, out);
  Matrix4::multiply(out, b, out);
  Matrix4::multiply(out, r, out);
  Matrix4::scaleRows(out, false, s[0], s[1], s[2]);
  expectNear(out, m, 1e-5f);
}

TEST(Matrix4Test, QuaternionsSlerpAndInterpolate) {
  Matrix4 r;
  Matrix4::axisAngleRotation(r, {0, 0, 1, 0}, true, 0.8);
  Float4 q = Matrix4::toQuaternion(r, true);
  // A turn by 0.8 about Z has the quaternion (0, 0, sin 0.4, cos 0.4): the half angle is stored,
  // and quaternionToAxisAngle must double it again.
  EXPECT_NEAR(q.w, std::cos(0.4), 1e-6);
  EXPECT_NEAR(q.z, std::sin(0.4), 1e-6);
  Matrix4 back;
  Matrix4::fromQuaternion(back, q, true);
  expectNear(back, r, 1e-6f);
  double angle = 0;
  Float4 axis = quaternionToAxisAngle(q, &angle);
  EXPECT_NEAR(angle, 0.8, 1e-5);
  EXPECT_NEAR(axis.z, 1.0, 1e-5);
  EXPECT_EQ(axis.w, 1.0f);
  // The identity rotation has no axis to normalise, so the axis part is expected to be zero, with
  // w still 1.
  EXPECT_EQ(quaternionToAxisAngle({0, 0, 0, 1}, &angle), (Float4{0, 0, 0, 1}));

  // The negation is flipped first: halfway between q and -q is q.
  Float4 neg{-q.x, -q.y, -q.z, -q.w};
  // The dot product of q and its negation is -1, which triggers the flip. Without it the two ends
  // would cancel at the halfway point.
  Float4 mid = quaternionSlerp(q, neg, 0.5);
  EXPECT_NEAR(mid.x, q.x, 1e-6);
  EXPECT_NEAR(mid.z, q.z, 1e-6);
  EXPECT_NEAR(mid.w, q.w, 1e-6);

  // Halfway from identity to Z by 0.8 at (0,0,0) -> (10,20,30): Z by 0.4 at
  // (5,10,15); the scale of `to` is dropped.
  Matrix4 m, to = r;
  Matrix4::scaling(to, false, 1, 1, 1);
  Matrix4::translation(to, false, 10, 20, 30);
  Matrix4::interpolate(m, to, 0.5);
  Matrix4 expect;
  Matrix4::axisRotation(expect, 2, true, 0.4);
  Matrix4::translation(expect, false, 5, 10, 15);
  expectNear(m, expect, 1e-5f);
}

TEST(Matrix4Test, LookAt) {
  Matrix4 m;
  Matrix4::translation(m, true, 0, 0, -100);
  Matrix4 before = m;
  // Target at the translation, up parallel to the view: no change.
  EXPECT_FALSE(Matrix4::lookAt(m, {0, 0, -100, 1}, {0, 1, 0, 0}));
  EXPECT_EQ(m, before);
  // The view now runs along z, the same line as up, so no sideways axis can be derived from the
  // two.
  EXPECT_FALSE(Matrix4::lookAt(m, {0, 0, 0, 1}, {0, 0, 1, 0}));
  EXPECT_EQ(m, before);
  // Looking at a point on +x: the z row points from the target back to the eye.
  ASSERT_TRUE(Matrix4::lookAt(m, {100, 0, -100, 1}, {0, 1, 0, 0}));
  // The eye is at (0, 0, -100) and the target 100 further along x, so the direction back to the
  // eye is (-1, 0, 0). Elements 8 to 10 hold that row, and the translation must survive the turn.
  EXPECT_NEAR(m.m[8], -1.0f, 1e-6f);
  EXPECT_NEAR(m.m[9], 0.0f, 1e-6f);
  EXPECT_NEAR(m.m[14], -100.0f, 1e-5f);
  EXPECT_NEAR(Matrix4::determinant3x3(m), 1.0f, 1e-5f);
}

TEST(Matrix4Test, PerspectiveAndProjection) {
  Matrix4 p;
  // With a field of view of pi / 2, f = cot(pi / 4) = 1, so the focal length is 1 * 250; equal
  // half sizes make element 5 the same as element 0.
  EXPECT_FLOAT_EQ(Matrix4::perspective(p, true, 250, 250, kPi / 2), 250.0f);
  EXPECT_FLOAT_EQ(p.m[0], 1.0f);
  EXPECT_FLOAT_EQ(p.m[5], 1.0f);
  EXPECT_EQ(p.m[11], 1.0f);
  EXPECT_EQ(p.m[15], 0.0f);
  // Projection divides x and y by w only.
  Float4 q = Matrix4::projectPoint(p, {100, 50, 200, 1});
  EXPECT_FLOAT_EQ(q.x, 0.5f);
  EXPECT_FLOAT_EQ(q.y, 0.25f);
  EXPECT_FLOAT_EQ(q.z, 200.0f);
  EXPECT_FLOAT_EQ(q.w, 200.0f);

  // w = 0: undivided, rounded (ties to even).
  Matrix4 zeroW;
  zeroW.m[15] = 0.0f;
  Matrix4::scaling(zeroW, false, 0.5f, 0.5f, 1);
  SPOINT out;
  // The point has z = 0 and element 15 is 0, so w is 0 and the division is skipped. The scale
  // alone gives 2.5 and 3.5, two ties that separate ties-to-even from rounding half up.
  Matrix4::projectIntPoint(zeroW, {5, 7}, out, nullptr);
  EXPECT_EQ(out, (SPOINT{2, 4}));  // 2.5 -> 2, 3.5 -> 4
  // With w = 2 and an extra matrix applied after.
  Matrix4 halfW;
  halfW.m[15] = 2.0f;
  Matrix4 extra;
  Matrix4::translation(extra, true, 1, 1, 0);
  // The extra matrix acts before the division, so its translation is multiplied by w = 2: x = 9 +
  // 1 * 2 = 11. Dividing first would give 4.5 + 1 = 5.5 for x as well, since the extra matrix
  // leaves w alone.
  Matrix4::projectIntPoint(halfW, {9, 3}, out, &extra);
  EXPECT_EQ(out, (SPOINT{6, 2}));  // (9 + 2) / 2 = 5.5 -> 6, (3 + 2) / 2 = 2.5 -> 2
  int32_t o3[3];
  // Unlike projectPoint, this form divides z by w too: 5 / 2 = 2.5, which rounds to 2.
  Matrix4::projectIntPoint3(halfW, {9, 3, 5, 1}, o3, nullptr);
  EXPECT_EQ(o3[0], 4);  // 4.5 -> 4
  EXPECT_EQ(o3[1], 2);  // 1.5 -> 2
  EXPECT_EQ(o3[2], 2);  // 2.5 -> 2
  // Huge results saturate.
  Matrix4 huge;
  Matrix4::scaling(huge, true, 1e30f, -1e30f, 1);
  // The products are about 5e30 and -5e30, far outside int32_t, where a plain conversion from
  // float would be undefined behaviour.
  Matrix4::projectIntPoint(huge, {5, 5}, out, nullptr);
  EXPECT_EQ(out, (SPOINT{INT32_MAX, INT32_MIN}));
}

TEST(Matrix4Test, BatchTransformsAgreeWithSinglePoints) {
  Matrix4 m = generalMatrix();
  m.m[3] = 0.001f;  // a projective column, so w matters
  Float4 pts[3] = {{1, 2, 3, 1}, {-4, 5, 0, 0}, {7, 8, 9, 2}};
  Float4 out[3];
  Matrix4::transformFloat4s(m, out, pts, 3);
  // Only the first point has w = 1, which transformPoint assumes. The others use w = 0 and w = 2,
  // so the batch call, which honours each w, would give different results for them.
  EXPECT_EQ(out[0], Matrix4::transformPoint(m, pts[0]));
  Matrix4::transformFloat4s(m, pts, pts, 3);  // in place
  EXPECT_EQ(pts[2], out[2]);

  const double in[6] = {1, 2, 3, -1.5, 0.25, 8};
  double d[6], inPlace[6];
  std::copy(in, in + 6, inPlace);
  Matrix4::transformPoints(m, in, d, 2);
  Matrix4::transformPointsInPlace(m, inPlace, 2);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d[i], inPlace[i]);
  // One side is computed in double and the other in float, so they agree only within a tolerance,
  // unlike the two double versions above.
  EXPECT_NEAR(d[0], Matrix4::transformPoint(m, {1, 2, 3, 1}).x, 1e-4);

  struct Vertex {
    float xyz[3];
    float uv[2];
  } verts[2] = {{{1, 2, 3}, {0, 0}}, {{-4, 5, 6}, {1, 1}}};
  Float4 strided[2];
  // Each vertex takes 20 bytes, of which the first 12 are the position. Checking the second one
  // shows that the stride is used and not a tight spacing of three floats.
  Matrix4::transformStridedPoints(m, verts, sizeof(Vertex), 2, strided);
  EXPECT_EQ(strided[1], Matrix4::transformPoint(m, {-4, 5, 6, 1}));
}

TEST(Matrix4Test, From2DReadsFixedModesAndLeavesUnknownModesAlone) {
  struct Case {
    int32_t mode;
    bool converted;
  };
  const Case cases[] = {{0, true}, {2, true}, {3, false}, {-1, false}, {0x7FFFFFFF, false}};
  for (const Case& c : cases) {
    MATRIX mat;
    // In 16.16 form 0x20000 is 131072 / 65536 = 2 and 0x8000 is 0.5. The translation is in whole
    // units, so tx = 7 arrives as 7.0.
    mat.a = 0x20000;
    mat.d = 0x8000;
    mat.tx = 7;
    mat.ty = -9;
    mat.mode = c.mode;
    Matrix4 m;
    // A diagonal of 5 differs from both the identity and the converted result, so an unknown mode
    // that wrote anything would show.
    Matrix4::setDiagonal(m, 5.0f);
    const Matrix4 before = m;
    Matrix4::fromMatrix2D(m, mat, 2.0f);
    if (c.converted)
      EXPECT_EQ(m, fromList({2, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 2, 0, 7, -9, 0, 1})) << c.mode;
    else
      EXPECT_EQ(m, before) << c.mode;
  }
}

TEST(Matrix4Test, PrimitivesFrom2DAndNormalize) {
  MATRIX fixed;
  fixed.a = 0x20000;
  fixed.b = 0x8000;
  fixed.tx = 200;
  fixed.ty = -40;
  Matrix4 m;
  Matrix4::fromMatrix2D(m, fixed, 3.0f);
  EXPECT_EQ(m, fromList({2, 0.5f, 0, 0, 0, 1, 0, 0, 0, 0, 3, 0, 200, -40, 0, 1}));
  MATRIX fl;
  fl.setIdentity(MatrixForm::kFloat);
  // In float form the integer field carries the bits of a float. Read as 16.16, the bits of 0.25
  // (0x3E800000) would come out as 16000.
  fl.c = MATRIX::bits(0.25f);
  Matrix4::fromMatrix2D(m, fl, 1.0f);
  EXPECT_EQ(m.m[4], 0.25f);

  Float4 v{3, 0, 4, 10};
  // The length of (3, 0, 4) is 5, and w is divided along with the rest: 10 / 5 = 2. It does not
  // count towards the length.
  normalizeVector3(v);
  EXPECT_EQ(v, (Float4{0.6f, 0, 0.8f, 2}));
  Float4 zero{0, 0, 0, 5};
  normalizeVector3(zero);
  EXPECT_EQ(zero, (Float4{0, 0, 0, 5}));
  Matrix4::setDiagonal(m, 0.0f);
  EXPECT_EQ(m.m[15], 0.0f);
  Matrix4 t = generalMatrix(), tt = t;
  Matrix4::transpose(tt);
  EXPECT_EQ(tt.m[1], t.m[4]);
  Matrix4::transpose(tt);
  EXPECT_EQ(tt, t);
}

// The product is fused multiply-adds in a fixed order, so its bits are the
// same whichever instructions the processor offers: compared here with the
// same sums written out through std::fmaf.
TEST(Matrix4Test, ProductBitsAreTheFusedSums) {
  Matrix4 a = generalMatrix(), b;
  Matrix4::axisAngleRotation(b, {0.48f, 0.6f, 0.64f, 0}, true, 0.3);
  Matrix4::translation(b, false, 0.1f, -7.3f, 1e-3f);
  // A nonzero projective element gives the fourth column of the product real sums to compare as
  // well.
  b.m[3] = 1e-4f;
  Matrix4 out;
  Matrix4::multiply(out, a, b);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // The first product is rounded by itself, then k = 1 to 3 are added with one rounding each.
      // The library must keep this order, because regrouping the sum could change its last bit.
      float acc = a.m[4 * r] * b.m[c];
      for (int k = 1; k < 4; ++k) acc = std::fmaf(a.m[4 * r + k], b.m[4 * k + c], acc);
      EXPECT_EQ(std::bit_cast<uint32_t>(out.m[4 * r + c]), std::bit_cast<uint32_t>(acc)) << r << "," << c;
    }
}

}  // namespace
}  // namespace tq
