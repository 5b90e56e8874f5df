// Shapes scaled far past the stage: the frame around and under them is
// still painted, whether they are drawn directly or asked to cache (an
// image too large for the size rule, or wider than the rasterizer paints
// at the factor, is refused and the shape draws uncached), at factors 1,
// 4 and 16.
#include <gtest/gtest.h>

#include "stage/render/stage_test_support.h"

namespace tq {
namespace {

using testing::StageTest;

constexpr uint32_t kHugeRed = 0xff0000ff, kHugeBlue = 0x0000ffff;
constexpr uint32_t kHugeWhitePx = 0xffffffff, kHugeRedPx = 0xffff0000, kHugeBluePx = 0xff0000ff;

TEST_F(StageTest, ShapesScaledFarBeyondTheStageLeaveTheFramePainted) {
  struct Case {
    const char* what;
    double scale;   // of a 10-pixel square placed at (20, 20) pixels
    bool mirrored;  // negative scale: it covers up and to the left
    bool cached;
  };
  const Case cases[] = {
      {"x1000", 1000, false, false},
      {"x1000 cached", 1000, false, true},
      // The largest image the size rule allows; at factor 16 wider than
      // the rasterizer paints (the mirrored one shows its far end).
      {"x409.5 cached", 409.5, false, true},
      {"x-409.5 cached", 409.5, true, true},
      {"x16383", 16383.99, false, false},
      {"x-1000", 1000, true, false},
      {"x-16383 cached", 16383.99, true, true},
  };
  for (int shift : {0, 2, 4}) {
    SCOPED_TRACE(shift);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      makeStage(40, 40, shift);
      place(1, rectDef(1, 0, 0, 200, 200, kHugeRed), 100, 100);  // pixels 5..15
      CoreDisplayObject* big = place(2, rectDef(2, 0, 0, 200, 200, kHugeBlue), 400, 400);
      MATRIX m = big->matrix();
      const int32_t s = int32_t(c.scale * 65536.0) * (c.mirrored ? -1 : 1);
      m.setScaleFixed(s, s);
      m.tx = 400;
      m.ty = 400;
      big->setMatrix(m);
      if (c.cached) big->setCacheAsBitmap(true);
      stage_->renderFrame();
      if (c.mirrored) {
        EXPECT_EQ(pixel(2, 2), kHugeBluePx);
        EXPECT_EQ(pixel(25, 25), kHugeWhitePx);
      } else {
        EXPECT_EQ(pixel(2, 2), kHugeWhitePx);
        EXPECT_EQ(pixel(7, 7), kHugeRedPx);
        EXPECT_EQ(pixel(25, 25), kHugeBluePx);
        EXPECT_EQ(pixel(39, 39), kHugeBluePx);
      }
      list().removeAllChildren(stage_->rootObject());
    }
  }
}

}  // namespace
}  // namespace tq
