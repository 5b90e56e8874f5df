// Hits through scroll rectangles: what lies below one is hit where it is
// drawn (shifted by the rectangle) and only inside the window, which is
// tested exactly when rotated.
#include <gtest/gtest.h>

#include <vector>

#include "stage/render/stage_test_support.h"

namespace tq {
namespace {

using testing::StageTest;

class StageScrollHitTest : public StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    makeStage(100, 100, 2);
  }
  // A sprite at (x, y) pixels with a scroll window of w x h pixels at
  // (sx, sy), rotated by degrees, holding red rectangles (local pixels).
  CoreDisplayObject* scrolled(int x, int y, int sx, int sy, int w, int h, double degrees,
                              const std::vector<SRECT>& boxes) {
    DisplayCharacterDef d;
    d.id = 40;
    d.kind = DisplayCharacterDef::kSprite;
    d.version = 10;
    CoreDisplayObject* s = place(1, &dict_.add(std::move(d)), x * 20, y * 20);
    MATRIX m;
    m.setIdentity(MatrixForm::kFloat);
    m.setRotationDegrees(degrees);
    m.tx = x * 20;
    m.ty = y * 20;
    s->setMatrix(m);
    s->setScrollRect(true, sx * 20, sy * 20, w * 20, h * 20);
    int32_t depth = 1;
    for (const SRECT& b : boxes) {
      place(depth,
            rectDef(uint16_t(41 + depth), b.xmin * 20, b.ymin * 20, b.xmax * 20, b.ymax * 20,
                    0xff0000ff),
            0, 0, 0, s);
      ++depth;
    }
    return s;
  }
};

TEST_F(StageScrollHitTest, ContentIsHitWhereDrawnAndOnlyInsideTheWindow) {
  struct Probe {
    int x, y;
    bool hit;
  };
  struct Case {
    const char* what;
    int x, y, sx, sy, w, h;
    double degrees;
    std::vector<SRECT> boxes;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      // Window at stage pixels 10..40; the first box is drawn at 10..20,
      // the second at 30..60 (only its part up to 40 shows).
      {"shifted",
       10,
       10,
       20,
       0,
       30,
       30,
       0,
       {{20, 30, 0, 30}, {40, 70, 0, 30}},
       {{12, 12, true},
        {25, 12, false},
        {35, 12, true},
        {45, 12, false},
        {55, 12, false},
        {5, 12, false}}},
      // A 30-pixel window turned 45 degrees about (40, 40) over a box
      // larger than it: inside its bounding box but outside the window
      // nothing is hit.
      {"rotated",
       40,
       40,
       0,
       0,
       30,
       30,
       45,
       {{-50, 100, -50, 100}},
       {{40, 45, true}, {40, 80, true}, {25, 45, false}, {55, 45, false}, {40, 38, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CoreDisplayObject* s = scrolled(c.x, c.y, c.sx, c.sy, c.w, c.h, c.degrees, c.boxes);
    stage_->renderFrame();
    for (const Probe& p : c.probes) {
      EXPECT_EQ(stage_->hitObjectAt(p.x, p.y), p.hit ? s : nullptr) << p.x << "," << p.y;
      EXPECT_EQ(stage_->hitTestSubtree(s, p.x, p.y, true), p.hit) << p.x << "," << p.y;
      // What the picture shows there agrees.
      EXPECT_EQ(pixel(p.x, p.y), p.hit ? 0xffff0000u : 0xffffffffu) << p.x << "," << p.y;
    }
    list().removeAllChildren(stage_->rootObject());
  }
}

}  // namespace
}  // namespace tq
