// A surface filter's GPU settings: a displacement map's straight rows are
// made once per change of its pixels and shared across paints.
#include <gtest/gtest.h>

#include "bitmap/filters/displacement_filter.h"
#include "bitmap/filters/filter_test_support.h"
#include "bitmap/filters/surface_filter.h"
#include "surface/image/premultiply.h"

namespace tq {
namespace {

TEST(SurfaceFilterGpuParams, AMapHandsOutTheSameRowsUntilItsPixelsChange) {
  FilterTestHost host;
  TestMapBitmap map(host, 3, 2, PixelBuffer::k32BitAlpha);
  map.fill(0x80402010u);
  auto d = std::make_unique<CoreDisplacementMapFilter>();
  d->setMap(&map);
  d->componentX = 1, d->componentY = 2, d->mode = 1;
  d->setScale(4, 4);
  CoreSurfaceFilter filter(std::move(d), &host);
  auto bytesAt = [](const GpuFilterParams& p, int32_t x, int32_t y) {
    const uint8_t* o = p.map->data() + (size_t(y) * size_t(p.mapWidth) + size_t(x)) * 4;
    return uint32_t(o[3]) << 24 | uint32_t(o[0]) << 16 | uint32_t(o[1]) << 8 | o[2];
  };
  GpuFilterParams first, again, changed;
  ASSERT_TRUE(filter.gpuParams(first));
  ASSERT_TRUE(filter.gpuParams(again));
  ASSERT_TRUE(first.map);
  EXPECT_EQ(first.map, again.map);  // the same rows, not a copy
  EXPECT_EQ(first.mapWidth, 3);
  EXPECT_EQ(first.mapHeight, 2);
  EXPECT_EQ(bytesAt(first, 2, 1), unpremultiplyColor(0x80402010u));  // straight
  // One pixel changed: new rows with it, the old ones as they were.
  map.buffer().setPixel32(2, 1, 0xff00ff00u);
  ASSERT_TRUE(filter.gpuParams(changed));
  EXPECT_NE(changed.map, first.map);
  EXPECT_EQ(bytesAt(changed, 2, 1), 0xff00ff00u);
  EXPECT_EQ(bytesAt(changed, 0, 0), unpremultiplyColor(0x80402010u));
  EXPECT_EQ(bytesAt(first, 2, 1), unpremultiplyColor(0x80402010u));
  // A map of another size: rows of that size.
  TestMapBitmap wide(host, 5, 1);
  wide.fill(0xff112233u);
  auto w = std::make_unique<CoreDisplacementMapFilter>();
  w->setMap(&wide);
  w->componentX = 1;
  CoreSurfaceFilter other(std::move(w), &host);
  GpuFilterParams p;
  ASSERT_TRUE(other.gpuParams(p));
  ASSERT_TRUE(p.map);
  EXPECT_EQ(p.map->size(), 20u);
  EXPECT_EQ(bytesAt(p, 4, 0), 0xff112233u);
}

}  // namespace
}  // namespace tq
