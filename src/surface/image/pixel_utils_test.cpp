/*
 * Checks the rounding, scaling and colour conversions against values worked out by hand, chosen at
 * ties, limits, NaN and zero alpha.
 */
#include "surface/image/pixel_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tq {
namespace {

TEST(PixelUtils, RectangleToSRECTRoundsTiesToEvenClampsAndZeroesNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Fields are x, y, width, height, then xmin, xmax, ymin, ymax. In the first case 10.5 goes down
  // to 10 while 10.5 + 1 = 11.5 goes up to 12, since ties pick the even neighbour.
  struct Case {
    double x, y, w, h;
    SRECT r;
  } cases[] = {
      {10.5, 2.5, 1, 1, {10, 12, 2, 4}},
      {11.5, -2.5, 0, 0.5, {12, 12, -2, -2}},
      {2e9, 0, 1, 1, {1073741823, 1073741823, 0, 1}},
      {-2e9, 0, 3e9, 0, {-1073741823, 1000000000, 0, 0}},  // the sum uses the unclamped x
      {nan, 1, 1, 1, {0, 0, 1, 2}},
      {0, 0, nan, inf, {0, 0, 0, 1073741823}},
      {-inf, 0, 0, -inf, {-1073741823, -1073741823, 0, -1073741823}},
  };
  for (const auto& c : cases) EXPECT_EQ(rectangleToSRECT(c.x, c.y, c.w, c.h), c.r) << c.x;
}

TEST(PixelUtils, ScaleFactors) {
  ScaleFactors f;
  EXPECT_EQ(f.product, 1.0f);
  // The contents scale is still 1, so the product equals the zoom. The refused calls after this
  // must leave it at 2, which the table below relies on.
  EXPECT_TRUE(f.setFactor(1, 2.0f));
  EXPECT_EQ(f.product, 2.0f);
  EXPECT_FALSE(f.setFactor(1, 2.0f));
  EXPECT_FALSE(f.setFactor(2, 3.0f));
  EXPECT_FALSE(f.setFactor(0, 0.0f));
  EXPECT_FALSE(f.setFactor(0, -1.0f));
  EXPECT_FALSE(f.setFactor(0, std::nanf("")));
  EXPECT_EQ(f.scaleFactorAt(1), 2.0f);
  EXPECT_EQ(f.scaleFactorAt(3), 0.0f);

  // INT32_MAX / 2 is 1073741823.5, a tie that goes to the even 1073741824.
  struct Case {
    int32_t n, scaled, unscaled;
  } cases[] = {
      {101, 202, 50},  // 50.5 rounds to even
      {103, 206, 52},  // 51.5 rounds to even
      {-101, -202, -50},
      {INT32_MAX, INT32_MAX, 1073741824},  // saturates instead of overflowing
      {INT32_MIN, INT32_MIN, -1073741824},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.scaleLength(c.n), c.scaled) << c.n;
    EXPECT_EQ(f.unscaleLength(c.n), c.unscaled) << c.n;
  }
  // Edges round separately: 0.5, 1.5, 2.5 and 3.5 become 0, 2, 2 and 4.
  EXPECT_EQ(f.unscaleRect(SRECT{1, 3, 5, 7}), (SRECT{0, 2, 2, 4}));
  // The empty marker stays the empty marker.
  EXPECT_TRUE(f.unscaleRect(SRECT()).isEmpty());

  ScaleFactors g;
  EXPECT_TRUE(g.differs(f));
  g.copy(f);
  EXPECT_FALSE(g.differs(f));
  g.reset();
  EXPECT_EQ(g.product, 1.0f);
}

TEST(PixelUtils, SrgbAndLinearRoundTrip) {
  ExpandedPixel grey{128, 128, 128, 255};
  ExpandedPixel linear = srgbToLinear(grey);
  EXPECT_EQ(linear.red, 55);
  EXPECT_EQ(linear.alpha, 255);
  ExpandedPixel back = linearToSrgb(linear, 0);
  // The linear lane was rounded to 55, so the way back may be off by one.
  EXPECT_NEAR(back.red, 128, 1);
  // Clear pixels pass untouched; the linear branch near black.
  ExpandedPixel clear{7, 8, 9, 0};
  EXPECT_EQ(srgbToLinear(clear), clear);
  // 10 / 255 = 0.039 lies on the straight part of the curve: divided by 12.92 and multiplied by
  // 255 it is 0.77, which rounds to 1.
  EXPECT_EQ(srgbToLinear(ExpandedPixel{10, 0, 255, 255}), (ExpandedPixel{1, 0, 255, 255}));
  // Premultiplied: half-alpha grey converts its straight value.
  ExpandedPixel half = srgbToLinear(ExpandedPixel{64, 64, 64, 128});
  EXPECT_EQ(half.red, 27);  // 128 x 0.214
  // With fraction bits: alpha 255 << 4 carries 255; lanes likewise.
  ExpandedPixel wide{uint16_t(55 << 4), 0, uint16_t(255 << 4), uint16_t(255 << 4)};
  ExpandedPixel narrow = linearToSrgb(wide, 4);
  // The expected values show the initializer order: blue, green, red, alpha.
  EXPECT_EQ(narrow.alpha, 255);
  EXPECT_NEAR(narrow.blue, 128, 1);
  EXPECT_EQ(narrow.red, 255);
  // Alpha 3 >> 4 is 0, so the lanes come back as they were, unshifted.
  EXPECT_EQ(linearToSrgb(ExpandedPixel{5, 5, 5, 3}, 4), (ExpandedPixel{5, 5, 5, 0}));
}

}  // namespace
}  // namespace tq
