/*
 * Pins the number conversions behind display properties, first on plain records and values, then
 * through a node's setters and getters.
 */
#include "player/display/list/display_records.h"

#include <cmath>
#include <limits>

#include "player/display/list/test_support.h"

namespace tq {
namespace {

TEST(DisplayRecords, MatrixFormsAndInverse) {
  MATRIX fixed;  // a = 0x10000
  FloatMatrixRecord f = toFloatRecord(fixed);
  EXPECT_EQ(f.a, 1.0f);
  MATRIX fl;
  fl.setIdentity(MatrixForm::kFloat);
  fl.setA(1.5);
  fl.setB(-1.25);
  fl.setC(1e12);  // saturates, never wraps
  fl.tx = 7;
  FixedMatrixRecord x = toFixedRecord(fl);
  // Fixed terms are 16.16, so 1.5 becomes 1.5 * 65536 = 0x18000, while the translation carries
  // over unscaled.
  EXPECT_EQ(x.a, 0x18000);
  EXPECT_EQ(x.b, -0x14000);
  EXPECT_EQ(x.c, INT32_MAX);
  EXPECT_EQ(x.d, 0x10000);
  EXPECT_EQ(x.tx, 7);
  EXPECT_EQ(toFixedRecord(fixed).a, 0x10000);

  FloatMatrixRecord s{2, 0, 0, 4, 10, 20};
  // With pure scale the offset is negated and divided: -10 / 2 and -20 / 4 both give -5.
  invertFloatRecord(s);
  EXPECT_EQ(s.a, 0.5f);
  EXPECT_EQ(s.d, 0.25f);
  EXPECT_EQ(s.tx, -5.0f);
  EXPECT_EQ(s.ty, -5.0f);
  FloatMatrixRecord r{0, 1, -1, 0, 3, 4};  // a quarter turn
  // The turn maps (x, y) to (3 - y, x + 4), so the inverse maps (x, y) to (y - 4, 3 - x).
  invertFloatRecord(r);
  EXPECT_EQ(r.b, -1.0f);
  EXPECT_EQ(r.c, 1.0f);
  EXPECT_EQ(r.tx, -4.0f);
  EXPECT_EQ(r.ty, 3.0f);
  FloatMatrixRecord z{1, 2, 2, 4, 5, 6};  // determinant 0
  invertFloatRecord(z);
  EXPECT_EQ(z.a, 1.0f);
  EXPECT_EQ(z.b, 0.0f);
  EXPECT_EQ(z.tx, 0.0f);
}

TEST(DisplayRecords, ScriptUnitsSaturate) {
  // Twips are pixels * 20 cut toward zero: -0.04 gives -0.8 and so 0, where rounding would give
  // -1.
  struct Case {
    double pixels;
    int32_t twips;
  } cases[] = {{10.07, 201}, {std::nan(""), 0}, {1e12, INT32_MAX}, {-1e12, INT32_MIN}, {-0.04, 0}, {-3.3, -66}};
  for (const Case& k : cases) EXPECT_EQ(pixelsToTwips(k.pixels), k.twips) << k.pixels;
  // 256 stands for full alpha, so 50 percent is 128; huge values clamp to the 16-bit range.
  EXPECT_EQ(alphaPercentToMultiplier(50), 128);
  EXPECT_EQ(alphaPercentToMultiplier(std::nan("")), 0);
  EXPECT_EQ(alphaPercentToMultiplier(1e12), 32767);
  EXPECT_EQ(alphaPercentToMultiplier(-1e12), -32768);
}

using DisplayProperties = testing::DisplayListTest;

TEST_F(DisplayProperties, NodePropertiesRoundTrip) {
  CoreDisplayObject* n = node("n");
  setDisplayX(n, 10.07);
  EXPECT_EQ(n->matrix().tx, 201);
  // The node keeps whole twips, so 10.07 reads back as 201 / 20.
  EXPECT_DOUBLE_EQ(displayX(n), 10.05);
  setDisplayY(n, std::nan(""));
  EXPECT_EQ(displayY(n), 0);
  EXPECT_TRUE(n->flags() & CoreDisplayObject::kScriptOwned);
  EXPECT_DOUBLE_EQ(displayAlpha(n), 1.0);
  setDisplayAlpha(n, 0.5);
  EXPECT_EQ(n->colorTransform().alphaMultiplier, 128);
  EXPECT_DOUBLE_EQ(displayAlpha(n), 0.5);
  setDisplayVisible(n, false);
  EXPECT_FALSE(n->visible());
}

}  // namespace
}  // namespace tq
