// The displacement map filter.
#include <gtest/gtest.h>

#include <limits>

#include "bitmap/filters/displacement_filter.h"
#include "bitmap/filters/filter_test_support.h"
#include "surface/image/premultiply.h"

namespace tq {
namespace {

// A source whose pixel (x, y) is opaque with blue x and green y.
std::unique_ptr<MemoryPixelBuffer> coordinates(FilterTestHost& host, int32_t w, int32_t h) {
  auto b = host.buffer(w, h);
  // Both channels hold a coordinate modulo 256, so a pixel names its position uniquely only while
  // the buffer is at most 256 pixels a side; the widest used here is 200.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->setPixel32(x, y, 0xFF000000u | uint32_t(y & 255) << 8 | uint32_t(x & 255));
  return b;
}

// Bitmap-data style: destination pixels at source coordinates.
std::unique_ptr<MemoryPixelBuffer> displace(FilterTestHost& host, CoreDisplacementMapFilter& f,
                                            MemoryPixelBuffer& src) {
  auto dst = host.buffer(src.width(), src.height());
  SRECT bounds{0, src.width(), 0, src.height()};
  // One rectangle serves as source, destination and bounds, so the result has the source's size
  // and pixel (x, y) of both buffers can be compared directly.
  EXPECT_TRUE(f.apply(host, &src, bounds, dst.get(), bounds, bounds, {}));
  return dst;
}

TEST(DisplacementFilter, NeutralMapAndCopiesOutsideIt) {
  FilterTestHost host;
  auto src = coordinates(host, 20, 10);
  // The filter keeps a plain pointer and drops its reference when destroyed, so the map is
  // declared first and outlives it.
  TestMapBitmap map(host, 8, 4);
  map.fill(0xFF808080u);
  CoreDisplacementMapFilter f;
  f.setMap(&map);
  EXPECT_EQ(map.count, 1);
  f.componentX = CoreDisplacementMapFilter::kRed;
  f.componentY = CoreDisplacementMapFilter::kGreen;
  f.setScale(100, 100);
  f.mapPoint = {3, 2};
  auto dst = displace(host, f, *src);
  // The map covers columns 3 to 10 and rows 2 to 5. Inside, 128 - 128 leaves a displacement of 0
  // even at scale 100; outside, pixels are copied. Both cases must give the source's exact bytes.
  EXPECT_EQ(dst->bytes(), src->bytes());
}

TEST(DisplacementFilter, TheMapSitsAtItsPointOnBothAxes) {
  // A map moving every sample 10 pixels right, placed at (4, 3): rows
  // above it and columns left of it are the image's own.
  FilterTestHost host;
  auto src = coordinates(host, 40, 12);
  TestMapBitmap map(host, 20, 5);
  map.fill(0xFFFF8080u);
  CoreDisplacementMapFilter f;
  f.setMap(&map);
  f.componentX = CoreDisplacementMapFilter::kRed;
  // In 1/256 pixel units the displacement is 127 * 5161 >> 8 = 2560, which is 10 * 256 with no
  // fraction left. Nothing is blended, so whole source pixels can be compared.
  f.setScale(5161.0f / 256, 0);  // (255 - 128) x 5161 / 256 is 10 pixels and 0.3 / 256
  f.mapPoint = {4, 3};
  auto dst = displace(host, f, *src);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      // The 20 x 5 map covers columns 4 to 23 and rows 3 to 7. The furthest sample is column 33 of
      // 40, so the default wrap mode never comes into play.
      const bool inside = x >= 4 && x < 24 && y >= 3 && y < 8;
      SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ")");
      EXPECT_EQ(dst->pixel32(x, y), src->pixel32(inside ? x + 10 : x, y));
    }
}

TEST(DisplacementFilter, RedMovesTheSample127PixelsRight) {
  FilterTestHost host;
  auto src = coordinates(host, 200, 1);
  TestMapBitmap map(host, 200, 1);
  map.fill(0xFFFF8080u);
  CoreDisplacementMapFilter f;
  f.setMap(&map);
  f.componentX = CoreDisplacementMapFilter::kRed;
  f.setScale(256, 0);
  f.mode = CoreDisplacementMapFilter::kClamp;
  auto dst = displace(host, f, *src);
  EXPECT_EQ(dst->pixel32(0, 0) & 255, 127u);
  EXPECT_EQ(dst->pixel32(50, 0) & 255, 177u);
  // Pixel 150 asks for column 277 of a 200 pixel row: clamp gives 199, wrap gives 77 and ignore
  // gives 150.
  EXPECT_EQ(dst->pixel32(150, 0) & 255, 199u);  // clamped at the edge
  // Wrap: past the right edge reads from the left.
  f.mode = CoreDisplacementMapFilter::kWrap;
  dst = displace(host, f, *src);
  EXPECT_EQ(dst->pixel32(150, 0) & 255, (150u + 127) % 200);
  // Ignore: the undisplaced pixel.
  f.mode = CoreDisplacementMapFilter::kIgnore;
  dst = displace(host, f, *src);
  EXPECT_EQ(dst->pixel32(150, 0) & 255, 150u);
  // Not a single channel: no displacement.
  f.componentX = 3;
  // The value 3 is the red and green bits together, which selects neither, so the copy is exact
  // although the map's red is still 255.
  dst = displace(host, f, *src);
  EXPECT_EQ(dst->bytes(), src->bytes());
}

// The shift is 127 * 5120 >> 8 = 2540, or 9 pixels and 236/256. For pixel 0, alpha is (255 * 20 +
// 127 * 236) >> 8 = 0x89 and green is (5 * 20 + 127 * 236) >> 8 = 0x75, so the fill colour is
// premultiplied before it is blended.
TEST(DisplacementFilter, ColourModeFillsAndGrows) {
  FilterTestHost host;
  auto src = coordinates(host, 10, 10);
  TestMapBitmap map(host, 10, 10);
  map.fill(0xFFFF8080u);
  CoreDisplacementMapFilter f;
  f.setMap(&map);
  f.componentX = CoreDisplacementMapFilter::kRed;
  f.setScale(20, 0);  // (255 - 128) * 20 / 256 = 9.9 pixels
  f.mode = CoreDisplacementMapFilter::kColor;
  f.color = 0x7F00FF00u;
  SRECT out;
  ASSERT_TRUE(f.computeOutputRect({0, 10, 0, 10}, {0, 10, 0, 10}, out, 1, {}));
  EXPECT_EQ(out, (SRECT{-9, 19, 0, 10}));
  // The destination rectangle is the output moved back by the reach.
  auto dst = host.buffer(10, 10);
  ASSERT_TRUE(f.apply(host, src.get(), {0, 10, 0, 10}, dst.get(), {-18, 10, 0, 10}, {0, 10, 0, 10}, {}));
  // Column 5 samples between columns 14 and 15, both outside the 10 pixel source, so only the fill
  // colour remains.
  EXPECT_EQ(dst->pixel32(5, 5), multiplyColorChannels(0xFF00FF00u, 127));  // displaced out
  // Pixel 0 samples 9 + 236/256: source (9, 5) weighs 20, the colour
  // outside 236.
  EXPECT_EQ(dst->pixel32(0, 5), 0x89007500u);
  // Clamp never grows past the source.
  f.mode = CoreDisplacementMapFilter::kClamp;
  // Growing columns 2 to 8 by the reach of 9 would give -7 to 17, which is cut to the source's 0
  // to 10. The vertical scale is 0, so the rows stay 2 to 8.
  ASSERT_TRUE(f.computeOutputRect({0, 10, 0, 10}, {2, 8, 2, 8}, out, 1, {}));
  EXPECT_EQ(out, (SRECT{0, 10, 2, 8}));
}

TEST(DisplacementFilter, WithoutMapCopiesAndFillsOutsideTheBounds) {
  FilterTestHost host;
  auto src = coordinates(host, 6, 6);
  CoreDisplacementMapFilter f;
  f.mode = CoreDisplacementMapFilter::kColor;
  f.color = 0xFFFF0000u;
  auto dst = host.buffer(8, 6);
  // The destination is two columns wider than the source, so columns 6 and 7 have no source pixel
  // and take the colour even though no map is set.
  ASSERT_TRUE(f.apply(host, src.get(), {0, 6, 0, 6}, dst.get(), {0, 8, 0, 6}, {0, 6, 0, 6}, {}));
  EXPECT_EQ(dst->pixel32(3, 3), src->pixel32(3, 3));
  EXPECT_EQ(dst->pixel32(7, 3), 0xFFFF0000u);
}

TEST(DisplacementFilter, HostileValuesStayDefined) {
  FilterTestHost host;
  auto src = coordinates(host, 16, 16);
  TestMapBitmap map(host, 16, 16);
  // Red 255 and green 0 are the two ends of the channel range, displacing by 127 and -128 steps.
  map.fill(0xFFFF00FFu);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float s : {65535.0f, -65535.0f, nan}) {
    // Mode 4 lies outside the enum and must be survived too.
    for (int mode = 0; mode < 5; ++mode) {
      CoreDisplacementMapFilter f;
      f.setMap(&map);
      f.componentX = CoreDisplacementMapFilter::kRed;
      f.componentY = CoreDisplacementMapFilter::kGreen;
      f.setScale(s, s);
      f.mode = mode;
      auto dst = host.buffer(16, 16);
      // The result is not checked, because a refusal is acceptable at such a scale; the calls only
      // have to return.
      f.apply(host, src.get(), {0, 16, 0, 16}, dst.get(), {0, 16, 0, 16}, {0, 16, 0, 16}, {1e6, 1e6});
      f.apply(host, src.get(), {0, 16, 0, 16}, dst.get(), {0, 16, 0, 16}, {0, 16, 0, 16}, {3, 3});
    }
  }
  // Empty source bounds: wrap has nothing to reduce by.
  CoreDisplacementMapFilter wrap;
  wrap.setMap(&map);
  wrap.componentX = CoreDisplacementMapFilter::kRed;
  wrap.setScale(10, 10);
  auto dst = host.buffer(16, 16);
  FilterBand band;
  band.filter = &wrap;
  band.source = src.get();
  band.sourceRect = {0, 16, 0, 16};
  band.destination = dst.get();
  band.destRect = {0, 16, 0, 16};
  // A width and height of 0 would make the wrap's remainder a division by zero. The band is run
  // directly here, so the test fills in the map's rectangle and buffer and holds the three locks
  // itself.
  band.sourceBounds = {0, 0, 0, 0};
  band.extra = {0, 16, 0, 16};
  band.extraBuffer = &map.buffer();
  src->lock(nullptr, 0);
  dst->lock(nullptr, 0);
  map.buffer().lock(nullptr, 0);
  EXPECT_TRUE(wrap.applyBand(band));
  map.buffer().unlock(0);
  dst->unlock(0);
  src->unlock(0);
  // With no source area to sample, the pixel comes out transparent black.
  EXPECT_EQ(dst->pixel32(5, 5), 0u);
}

TEST(DisplacementFilter, EqualsCloneAndModes) {
  FilterTestHost host;
  TestMapBitmap map(host, 2, 2);
  CoreDisplacementMapFilter f;
  f.setMap(&map);
  f.setScale(1, 2);
  auto c = f.clone();
  // The clone takes its own reference to the map instead of sharing the one held by f.
  EXPECT_EQ(map.count, 2);
  EXPECT_TRUE(c->equals(f));
  CoreDisplacementMapFilter swapped;
  swapped.setMap(&map);
  swapped.setScale(2, 1);
  // The same two scales on exchanged axes must not compare equal.
  EXPECT_FALSE(swapped.equals(f));
  c.reset();
  EXPECT_EQ(map.count, 2);  // f and swapped
  f.setScale(1e9f, -1e9f);
  EXPECT_EQ(f.scaleX(), 65535.0f);
  EXPECT_EQ(f.scaleY(), -65535.0f);
  const char* names[] = {"wrap", "clamp", "ignore", "color", "unknown"};
  for (int m = 0; m < 5; ++m) {
    f.mode = m;
    EXPECT_STREQ(f.modeName(), names[m]);
  }
}

}  // namespace
}  // namespace tq
