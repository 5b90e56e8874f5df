#include "render/raster/area_sample.h"

#include <gtest/gtest.h>

#include <vector>

namespace tq {
namespace {

struct Image {
  std::vector<uint32_t> px;
  int32_t w, h;
  AreaSampleImage view() const {
    return AreaSampleImage{reinterpret_cast<const uint8_t*>(px.data()), 4 * w, BitmapImage::kArgb32, w, h, nullptr};
  }
};

Image checker(int32_t w, int32_t h) {
  Image img{std::vector<uint32_t>(size_t(w) * h), w, h};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) img.px[size_t(y) * w + x] = ((x + y) & 1) ? 0xFFFFFFFFu : 0xFF000000u;
  return img;
}

TEST(AreaSample, OnlyWhenAStepExceedsOnePixel) {
  Image img = checker(4, 4);
  ExpandedPixel out[2] = {};
  int64_t u = 0, v = 0;
  EXPECT_FALSE(AreaSampleSteps{}.applies());
  EXPECT_FALSE(areaSample(img.view(), true, false, AreaSampleSteps{}, u, v, 2, out));
  EXPECT_EQ(out[0], ExpandedPixel{});  // nothing written
  EXPECT_TRUE((AreaSampleSteps{0x10001, 0, 0, 0x10000}.applies()));
  EXPECT_TRUE((AreaSampleSteps{0x10000, 0, 0, -0x20000}.applies()));
}

TEST(AreaSample, TwoToOneOfACheckerboardIsMidGrey) {
  Image img = checker(8, 8);
  const AreaSampleSteps half{0x20000, 0, 0, 0x20000};
  ExpandedPixel out[4];
  int64_t u = 0, v = 0;
  ASSERT_TRUE(areaSample(img.view(), true, false, half, u, v, 4, out));
  EXPECT_EQ(u, 4 * 0x20000);
  for (const ExpandedPixel& p : out) {
    EXPECT_NEAR(p.red, 127, 1);
    EXPECT_EQ(p.red, p.green);
    EXPECT_EQ(p.alpha, 255);
  }
}

TEST(AreaSample, RepeatedFillsWrapClippedOnesClamp) {
  // Last column white, the rest black: a footprint across the right edge.
  Image img{std::vector<uint32_t>(16, 0xFF000000u), 4, 4};
  for (int32_t y = 0; y < 4; ++y) img.px[size_t(y) * 4 + 3] = 0xFFFFFFFFu;
  const AreaSampleSteps steps{0x20000, 0, 0, 0x20000};
  ExpandedPixel repeated, clipped;
  int64_t u = 3 << 16, v = 0;
  areaSample(img.view(), false, false, steps, u, v, 1, &repeated);
  u = 3 << 16, v = 0;
  areaSample(img.view(), true, false, steps, u, v, 1, &clipped);
  EXPECT_NEAR(repeated.red, 127, 1);  // the last column with the first (black)
  EXPECT_EQ(clipped.red, 255);        // the last column twice
}

TEST(AreaSample, TransparentFootprints) {
  Image img{std::vector<uint32_t>(16, 0u), 4, 4};
  img.px[0] = 0x80400000u;  // the corner pixel, premultiplied
  const AreaSampleSteps steps{0x20000, 0, 0, 0x20000};
  ExpandedPixel p;
  // Only clear pixels under a fill without alpha: the corner pixel.
  int64_t u = 2 << 16, v = 2 << 16;
  areaSample(img.view(), true, false, steps, u, v, 1, &p);
  EXPECT_EQ(p, ExpandedPixel{});  // the pixel at the corner (2, 2) is clear too
  u = 0, v = 0;
  areaSample(img.view(), true, false, steps, u, v, 1, &p);
  EXPECT_NEAR(p.red, 0x40, 1);  // clear neighbours are skipped (the reciprocal rounds down)
  EXPECT_NEAR(p.alpha, 0x80, 1);
  EXPECT_EQ(p.green, 0);
  // A fill that shows alpha counts them: a quarter of the corner.
  u = 0, v = 0;
  areaSample(img.view(), true, true, steps, u, v, 1, &p);
  EXPECT_NEAR(p.alpha, 0x20, 1);
  // Other formats read as transparent black.
  AreaSampleImage odd = img.view();
  odd.format = BitmapImage::kIndexed4;
  u = 0, v = 0;
  areaSample(odd, true, true, steps, u, v, 1, &p);
  EXPECT_EQ(p, ExpandedPixel{});
}

}  // namespace
}  // namespace tq
