#include "render/raster/rasterizer.h"

#include <gtest/gtest.h>

#include "render/raster/raster_test_host.h"

namespace tq {
namespace {

struct Scene {
  TestRasterHost host;
  MemoryPixelBuffer buffer;
  Rasterizer r;
  Scene(int w, int h, int format, int factor, unsigned processors = 1, int version = 10)
      : host(processors, version), buffer(&host, w, h, format), r(&host) {
    r.attach(&buffer, nullptr, factor);
    r.reset();
  }
};

// A closed rectangle of two vertical edges in sub-pixel units.
void rectEdges(RasterEdge* e, FillSource* fill, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
               uint8_t rule = kRuleEvenOdd) {
  e[0].setLine(x0, y0, x0, y1);
  e[1].setLine(x1, y1, x1, y0);
  e[0].next = &e[1];
  e[1].next = nullptr;
  for (int i = 0; i < 2; ++i) {
    e[i].fill0 = fill;
    e[i].rule = rule;
  }
}

TEST(Rasterizer, SquarePaintsColumnsZeroToThree) {
  Scene s(8, 8, 2, 1);
  FillSource fill;
  fill.setSolid(nullptr, 255, 0, 0, 255);
  fill.prepare(&s.r);
  RasterEdge e[2];
  rectEdges(e, &fill, 0, 0, 4, 4);
  ASSERT_TRUE(s.r.addShape(e, &fill, nullptr, nullptr));
  s.r.flush();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(s.buffer.pixel32(x, y), (x < 4 && y < 4) ? 0xffff0000u : 0u) << x << "," << y;
}

}  // namespace
}  // namespace tq
