#include "stage/render/stage_root.h"

#include <png.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "surface/image/bitmap_image.h"
#include "surface/image/resource_tracker.h"
#include "render/drawing/drawing_list.h"
#include "render/gles/gpu_display_context.h"
#include "render/raster/rect_ops.h"
#include "stage/render/edit_text_painter.h"
#include "stage/render/static_text_painter.h"
#include "render/gles/glyph_atlas.h"
#include "render/raster/glyph_run.h"
#include "stage/render/stage_test_support.h"

namespace tq {
namespace {

using testing::StageTest;

constexpr uint32_t kRed = 0xff0000ff, kBlue = 0x0000ffff, kGreen = 0x00ff00ff;
constexpr uint32_t kWhitePx = 0xffffffff, kRedPx = 0xffff0000, kBluePx = 0xff0000ff, kGreenPx = 0xff00ff00;

// ---- dirty rectangle list ----

struct TestSurface {
  TestShapeHost host;
  MemoryPixelBuffer buffer{&host, 100, 100, 2};
  RenderSurface s{&host};
  explicit TestSurface(int factor = 1) {
    s.rasterizer().setFactor(factor);
    s.setTarget(&buffer);
    s.emptyDirtyList();
  }
};

TEST(DirtyList, MergeRules) {
  {
    TestSurface t;
    for (int i = 0; i < 4; ++i) t.s.invalidateRect({10, 20, 10, 20}, false);
    EXPECT_EQ(t.s.dirtyCount(), 1);
  }
  {
    TestSurface t;  // the fourth disjoint one merges the pair that wastes least
    t.s.invalidateRect({0, 10, 0, 10}, false);
    t.s.invalidateRect({80, 90, 0, 10}, false);
    t.s.invalidateRect({0, 10, 80, 90}, false);
    t.s.invalidateRect({12, 22, 0, 10}, false);
    ASSERT_EQ(t.s.dirtyCount(), 3);
    EXPECT_EQ(t.s.dirtyRect(0), (SRECT{0, 22, 0, 10}));
  }
  {
    // Equal costs: the first pair in order wins.
    SRECT rects[4] = {{0, 10, 0, 10}, {20, 30, 0, 10}, {40, 50, 0, 10}, {60, 70, 0, 10}};
    int64_t areas[4] = {100, 100, 100, 100};
    int n = 4;
    EXPECT_TRUE(RenderSurface::mergeBestPair(true, n, rects, areas));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(rects[0], (SRECT{0, 30, 0, 10}));
    EXPECT_FALSE(RenderSurface::mergeBestPair(false, n, rects, areas));  // nothing overlaps
  }
  {
    TestSurface t(2);  // the margin is two pixels: 4 units at factor 2
    t.s.invalidateRect({40, 50, 40, 50}, true);
    EXPECT_EQ(t.s.dirtyRect(0), (SRECT{36, 54, 36, 54}));
    t.s.emptyDirtyList();
    t.s.invalidateRect({200, 210, 0, 10}, false);  // only touches the bounds: dropped
    EXPECT_EQ(t.s.dirtyCount(), 0);
    t.s.setFrozen(true);
    t.s.invalidateRect({0, 10, 0, 10}, false);
    EXPECT_EQ(t.s.dirtyCount(), 0);
  }
  {
    TestShapeHost host;
    RenderSurface s(&host);  // no target yet: ignored
    s.invalidateRect({0, 10, 0, 10}, false);
    EXPECT_EQ(s.dirtyCount(), 0);
  }
}

TEST(DirtyList, ReduceOverlapsLeavesDisjointCover) {
  TestSurface t;
  // Two rectangles overlapping by a corner, too far apart to merge.
  t.s.invalidateRect({0, 40, 0, 40}, false);
  t.s.invalidateRect({30, 90, 30, 90}, false);
  t.s.reduceOverlaps();
  ASSERT_EQ(t.s.dirtyCount(), 2);
  SRECT a = t.s.dirtyRect(0), b = t.s.dirtyRect(1);
  EXPECT_FALSE(a.xmin < b.xmax && b.xmin < a.xmax && a.ymin < b.ymax && b.ymin < a.ymax);
  auto inside = [&](int x, int y) {
    auto in = [&](const SRECT& r) { return x >= r.xmin && x < r.xmax && y >= r.ymin && y < r.ymax; };
    return in(a) || in(b);
  };
  for (int y = 0; y < 90; y += 3)
    for (int x = 0; x < 90; x += 3) {
      bool want = (x < 40 && y < 40) || (x >= 30 && y >= 30);
      if (want) {
        EXPECT_TRUE(inside(x, y)) << x << "," << y;
      }
    }
}

// ---- view change listener ----

struct ViewChangeRecord {
  std::vector<CoreDisplayObject*> told;
  CoreDisplayObject* removeOnFirst = nullptr;
  DisplayList* list = nullptr;
};
ViewChangeRecord* viewChangeRecord = nullptr;

void recordViewChange(CoreDisplayObject* child) {
  viewChangeRecord->told.push_back(child);
  if (CoreDisplayObject* gone = std::exchange(viewChangeRecord->removeOnFirst, nullptr))
    viewChangeRecord->list->removeChild(gone->parent(), gone);
}

// A changed view tells the root's children that have a script object, in
// order, after the redraw was asked; an unchanged view tells nobody; a
// child a listener took off the stage is not told.
TEST_F(StageTest, AChangedViewTellsTheRootsChildrenWithScriptObjects) {
  makeStage(40, 40, 0);
  const DisplayCharacterDef* def = rectDef(1, 0, 0, 200, 200, kRed);
  CoreDisplayObject* a = place(1, def);
  place(2, def);  // no script object: never told
  CoreDisplayObject* b = place(3, def);
  CoreDisplayObject* c = place(4, def);
  CoreDisplayObject* nested = place(1, def, 0, 0, 0, a);
  for (CoreDisplayObject* n : {a, b, c, nested}) n->setScriptPeer(CoreDisplayObject::create(list()));
  ViewChangeRecord record;
  record.list = &list();
  viewChangeRecord = &record;
  setViewChangeListener(&recordViewChange);
  stage_->computeViewMatrix(SRECT{0, 800, 0, 800}, SRECT{0, 40, 0, 40}, 0, StageRoot::kShowAll);
  EXPECT_TRUE(record.told.empty());  // the view is as it was
  record.removeOnFirst = b;
  stage_->computeViewMatrix(SRECT{0, 800, 0, 800}, SRECT{0, 80, 0, 80}, 0, StageRoot::kShowAll);
  EXPECT_EQ(record.told, (std::vector<CoreDisplayObject*>{a, c}));
  EXPECT_TRUE(stage_->viewLaidOut());
  setViewChangeListener(nullptr);
  stage_->computeViewMatrix(SRECT{0, 800, 0, 800}, SRECT{0, 40, 0, 40}, 0, StageRoot::kShowAll);
  EXPECT_EQ(record.told.size(), 2u);
  viewChangeRecord = nullptr;
}

// ---- view matrix ----

TEST_F(StageTest, ViewMatrixScaleModesAndAlignment) {
  makeStage(64, 64, 0);
  const SRECT movie{0, 2000, 0, 1000};  // 100 x 50 pixels
  struct Case {
    int32_t flags;
    SRECT window;
    int shift;
    double a, d;
    int32_t tx, ty;
  } cases[] = {
      {StageRoot::kShowAll, {0, 200, 0, 200}, 0, 0.1, 0.1, 0, 50},
      {StageRoot::kNoBorder, {0, 200, 0, 200}, 0, 0.2, 0.2, -100, 0},
      {StageRoot::kExactFit, {0, 200, 0, 200}, 0, 0.1, 0.2, 0, 0},
      {StageRoot::kNoScale, {0, 200, 0, 200}, 0, 0.05, 0.05, 50, 75},
      {StageRoot::kShowAll | StageRoot::kAlignLeft | StageRoot::kAlignTop, {0, 200, 0, 200}, 0, 0.1, 0.1, 0, 0},
      {StageRoot::kShowAll | StageRoot::kAlignRight | StageRoot::kAlignBottom, {0, 200, 0, 200}, 0, 0.1, 0.1, 0, 100},
      {StageRoot::kShowAll, {0, 0, 0, 0}, 2, 0.2, 0.2, 0, 0},  // no window: the movie's own size
      {StageRoot::kShowAll, {0, 201, 0, 100}, 0, 0.1, 0.1, 0, 0},  // near fit keeps both scales
  };
  for (const Case& k : cases) {
    stage_->computeViewMatrix(movie, k.window, k.shift, k.flags);
    const MATRIX m = stage_->viewMatrix();
    SCOPED_TRACE(k.flags);
    EXPECT_NEAR(m.getA(), k.a, 1e-3);
    EXPECT_NEAR(m.getD(), k.d, 1e-3);
    EXPECT_EQ(m.tx, k.tx);
    EXPECT_EQ(m.ty, k.ty);
    EXPECT_EQ(stage_->rasterizer().factor(), 1 << k.shift);
    // The kept inverse follows each change of view and factor.
    MATRIX raster, fresh, kept;
    stage_->rasterMatrix(raster);
    const bool invertible = MATRIX::invert(raster, fresh, raster.form()) != 0;
    EXPECT_EQ(stage_->inverseRasterMatrix(kept), invertible);
    if (invertible) {
      EXPECT_EQ(kept, fresh);
    }
  }
  // Sizes below 16 count as 16.
  stage_->computeViewMatrix(SRECT{0, 10, 0, 10}, SRECT{0, 32, 0, 32}, 0, StageRoot::kExactFit);
  EXPECT_NEAR(stage_->viewMatrix().getA(), 2.0, 1e-3);
  // A centre translation of 7 units becomes 4 at factor 4.
  const int32_t origin = StageRoot::kNoScale | StageRoot::kOriginMode;
  stage_->computeViewMatrix(SRECT{5, 45, 5, 45}, SRECT{-2, 2, -2, 2}, 2, origin);  // 8 - 1 = 7
  EXPECT_EQ(stage_->viewMatrix().tx, 4);
  // The same inputs again change nothing and invalidate nothing.
  stage_->surface().emptyDirtyList();
  stage_->computeViewMatrix(SRECT{5, 45, 5, 45}, SRECT{-2, 2, -2, 2}, 2, origin);
  EXPECT_EQ(stage_->surface().dirtyCount(), 0);
  // Huge stage rectangles saturate instead of wrapping.
  stage_->computeViewMatrix(SRECT{INT32_MIN / 2, INT32_MAX / 2, 0, 20}, SRECT{0, 64, 0, 64}, 4, StageRoot::kNoScale);
  EXPECT_LE(std::abs(int64_t(stage_->viewMatrix().tx)), int64_t(INT32_MAX));
}

// A full-screen window, as the view computation asks it.
struct FullScreenWindow final : StageViewWindow {
  bool fullScreen = true;
  SRECT drawable;
  bool isFullScreen() override { return fullScreen; }
  SRECT drawableRect() override { return drawable; }
};

// A context that has a GPU renderer (it is never drawn through here).
struct GpuContextStandIn final : DisplayContext {
  explicit GpuContextStandIn(PixelLockOwner* owner) : inner(owner, 200, 50) {}
  PixelBuffer* pixelBuffer() override { return inner.pixelBuffer(); }
  void* renderer() override { return this; }
  CaptureDisplayContext inner;
};

// Letterboxing fits the window's view into a full-screen drawable of
// another aspect: scaled by the smaller ratio, centred along the other
// side (offsets in pixels, shifted into raster units), in both matrix
// forms; a drawable without area keeps the last letterbox values and
// leaves the view unfitted; without full screen, a GPU renderer or a
// content scale of 1 there is no letterbox.
TEST_F(StageTest, AFullScreenViewIsLetterboxedIntoTheDrawable) {
  const SRECT movie{0, 2000, 0, 1000}, window{0, 200, 0, 50};  // 100 x 50 pixels in 200 x 50
  for (int floatForm : {1, 0}) {
    SCOPED_TRACE(floatForm ? "float form" : "16.16 form");
    host_.setVersion8Rules(floatForm);
    makeStage(200, 50, 0);
    GpuContextStandIn gpu(&host_);
    stage_->setOutputWindow(&gpu);
    FullScreenWindow full;
    stage_->setViewWindow(&full);
    struct Case {
      SRECT drawable;
      int shift;
      double a;
      int32_t tx, ty;
      float scale;
      int32_t offsetX, offsetY;
    } cases[] = {
        // rx 2.005 < ry 6.02: (301 - 100) / 2 rows above.
        {{0, 401, 0, 301}, 0, 0.05 * 2.005, 100, 100, 2.005f, 0, 100},
        // ry 2 < rx 4.5: (900 - 400) / 2 columns left, 1000 raster units.
        {{0, 900, 0, 100}, 2, 0.4, 1400, 0, 2.0f, 250, 0},
        // No area: the view as the window has it, the last values kept.
        {{0, 0, 0, 0}, 2, 0.2, 200, 0, 2.0f, 250, 0},
        {{10, 10, 0, 100}, 2, 0.2, 200, 0, 2.0f, 250, 0},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.drawable.xmax);
      full.drawable = k.drawable;
      stage_->computeViewMatrix(movie, window, k.shift, StageRoot::kShowAll);
      const MATRIX m = stage_->viewMatrix();
      EXPECT_NEAR(m.getA(), k.a, 1e-4);
      EXPECT_NEAR(m.getD(), k.a, 1e-4);
      EXPECT_EQ(m.tx, k.tx);
      EXPECT_EQ(m.ty, k.ty);
      EXPECT_FLOAT_EQ(stage_->letterboxScale, k.scale);
      EXPECT_EQ(stage_->letterboxOffsetX, k.offsetX);
      EXPECT_EQ(stage_->letterboxOffsetY, k.offsetY);
    }
    // Each missing condition: no letterbox at all.
    auto expectNone = [&](const char* why) {
      SCOPED_TRACE(why);
      full.drawable = {0, 900, 0, 100};
      stage_->computeViewMatrix(movie, window, 0, StageRoot::kShowAll);
      EXPECT_NEAR(stage_->viewMatrix().getA(), 0.05, 1e-4);
      EXPECT_EQ(stage_->letterboxScale, 1.0f);
      EXPECT_EQ(stage_->letterboxOffsetX, 0);
      EXPECT_EQ(stage_->letterboxOffsetY, 0);
    };
    full.fullScreen = false;
    expectNone("not full screen");
    full.fullScreen = true;
    stage_->contentScale = 2.0f;
    expectNone("content scale 2");
    stage_->contentScale = 1.0f;
    stage_->setOutputWindow(context_.get());
    expectNone("no GPU renderer");
    stage_->setViewWindow(nullptr);
  }
}

// ---- frames ----

void record(void* data, const char* step) { *static_cast<std::string*>(data) += std::string(step) + " "; }

TEST_F(StageTest, FrameStepsAndBackground) {
  makeStage(32, 32, 2);
  std::string steps;
  stage_->traceStep = record;
  stage_->traceData = &steps;
  stage_->renderFrame();
  EXPECT_EQ(steps, "calculate begin reduce paint clear end ");
  EXPECT_EQ(pixel(5, 5), kWhitePx);
  EXPECT_EQ(context_->framesPresented(), 1);
  steps.clear();
  stage_->renderFrame();  // nothing dirty: nothing painted, the frame still ends
  EXPECT_EQ(steps, "calculate begin clear end ");
  EXPECT_EQ(context_->framesPresented(), 1);
  // A failed begin repaints everything next time.
  context_->failNextBegin();
  stage_->renderFrame();
  EXPECT_EQ(stage_->surface().dirtyCount(), 1);
  EXPECT_EQ(stage_->surface().dirtyRect(0), stage_->surface().fullBounds());
  stage_->transparentBackground = true;
  stage_->renderFrame();
  EXPECT_EQ(pixel(5, 5), 0u);
  stage_->transparentBackground = false;
  // Background priorities.
  stage_->setBackgroundColor(0xff00ff00, 2);
  stage_->setBackgroundColor(0xff0000ff, 1);  // lower: ignored
  EXPECT_EQ(stage_->backgroundColor(), 0xff00ff00u);
  stage_->setBackgroundColor(0xff0000ff, -1);  // always applies
  EXPECT_EQ(stage_->backgroundColor(), 0xff0000ffu);
  stage_->setBackgroundColor(0xff00ff00, 2);  // priority still 2: ignored
  EXPECT_EQ(stage_->backgroundColor(), 0xff0000ffu);
  stage_->surface().emptyDirtyList();
  stage_->setBackgroundColor(0xff0000ff, -1);  // same colour: no repaint
  EXPECT_EQ(stage_->surface().dirtyCount(), 0);
  stage_->renderFrame();
  stage_->invalidateAll();
  stage_->renderFrame();
  EXPECT_EQ(pixel(5, 5), kBluePx);
  // The fifth presented rectangle merges the best pair first.
  stage_->clearPresentedRegion();
  for (int i = 0; i < 5; ++i) stage_->addPresentedRect({i * 6, i * 6 + 2, 0, 2});
  EXPECT_EQ(stage_->presentedCount(), 4);
  EXPECT_EQ(stage_->presentedRect(0), (SRECT{0, 8, 0, 2}));
}

// An 8 x 8 underlay of one colour, shown whole.
std::shared_ptr<StageUnderlay> filledUnderlay(uint32_t colour) {
  auto u = std::make_shared<StageUnderlay>();
  EXPECT_TRUE(u->image.create(BitmapImage::kArgb32, 8, 8, nullptr, false, true));
  for (int i = 0; i < 64; ++i) reinterpret_cast<uint32_t*>(u->image.bits())[i] = colour;
  u->source = {0, 8, 0, 8};
  u->shown = true;
  return u;
}

// The 3D layer's picture lies between the background and the display
// list, at its window position; hidden, the background shows.
TEST_F(StageTest, TheUnderlayLiesBetweenBackgroundAndShapes) {
  makeStage(32, 32, 4);
  auto under = filledUnderlay(kGreenPx);
  under->destination = {4, 12, 6, 14};
  stage_->underlay = under;
  // A red band (x 10 to 14) over the right of the picture (x 4 to 12).
  place(1, rectDef(1, 0, 0, 80, 640, kRed), 200, 0);
  stage_->invalidateAll();
  stage_->renderFrame();
  EXPECT_EQ(pixel(3, 8), kWhitePx);
  EXPECT_EQ(pixel(4, 6), kGreenPx);
  EXPECT_EQ(pixel(9, 13), kGreenPx);
  EXPECT_EQ(pixel(4, 14), kWhitePx);
  EXPECT_EQ(pixel(11, 8), kRedPx);
  EXPECT_EQ(pixel(13, 20), kRedPx);
  // Only the source part shows, over the destination: the picture's
  // right half (made blue) at x 20 to 24.
  for (int y = 0; y < 8; ++y)
    for (int x = 4; x < 8; ++x) reinterpret_cast<uint32_t*>(under->image.bits())[y * 8 + x] = kBluePx;
  under->destination = {20, 24, 6, 14};
  under->source = {4, 8, 0, 8};
  stage_->invalidateAll();
  stage_->renderFrame();
  EXPECT_EQ(pixel(4, 6), kWhitePx);
  EXPECT_EQ(pixel(19, 8), kWhitePx);
  EXPECT_EQ(pixel(20, 6), kBluePx);
  EXPECT_EQ(pixel(23, 13), kBluePx);
  EXPECT_EQ(pixel(24, 8), kWhitePx);
  under->shown = false;
  stage_->invalidateAll();
  stage_->renderFrame();
  EXPECT_EQ(pixel(20, 6), kWhitePx);
}

// The stage video plane lies lowest: under the 3D layer's picture, which
// covers it where both are placed, and under the display list.
TEST_F(StageTest, TheVideoPlaneLiesUnderThe3DLayersPicture) {
  makeStage(32, 32, 4);
  auto video = filledUnderlay(kBluePx), layer = filledUnderlay(kGreenPx);
  video->destination = {0, 16, 0, 16};  // scaled 2 times
  layer->destination = {8, 16, 8, 16};
  stage_->videoUnderlay = video;
  stage_->underlay = layer;
  place(1, rectDef(1, 0, 0, 80, 80, kRed), 0, 0);  // 4 x 4 px at the top left
  stage_->invalidateAll();
  stage_->renderFrame();
  EXPECT_EQ(pixel(1, 1), kRedPx);
  EXPECT_EQ(pixel(5, 5), kBluePx);
  EXPECT_EQ(pixel(15, 3), kBluePx);
  EXPECT_EQ(pixel(9, 9), kGreenPx);
  EXPECT_EQ(pixel(15, 15), kGreenPx);
  EXPECT_EQ(pixel(16, 5), kWhitePx);
  layer->shown = false;
  stage_->invalidateAll();
  stage_->renderFrame();
  EXPECT_EQ(pixel(9, 9), kBluePx);
  video->shown = false;
  stage_->invalidateAll();
  stage_->renderFrame();
  EXPECT_EQ(pixel(9, 9), kWhitePx);
}

// A plane that follows the view lies where its stage rectangle is seen:
// a new view moves and scales it without its owner placing it again.
TEST_F(StageTest, AnUnderlayThatFollowsTheViewMovesWithIt) {
  makeStage(32, 32, 4);
  auto video = filledUnderlay(kBluePx);
  video->followsView = true;
  video->stageTwips = {80, 240, 160, 320};  // pixels 4 to 12 by 8 to 16
  stage_->videoUnderlay = video;
  stage_->invalidateAll();
  stage_->renderFrame();
  EXPECT_EQ(pixel(3, 8), kWhitePx);
  EXPECT_EQ(pixel(4, 8), kBluePx);
  EXPECT_EQ(pixel(11, 15), kBluePx);
  EXPECT_EQ(pixel(12, 15), kWhitePx);
  // A stage of 16 x 16 pixels shown on the 32 x 32 window: twice the size.
  stage_->computeViewMatrix(SRECT{0, 320, 0, 320}, SRECT{0, 32, 0, 32}, 4, StageRoot::kShowAll);
  stage_->invalidateAll();
  stage_->renderFrame();
  EXPECT_EQ(pixel(7, 16), kWhitePx);
  EXPECT_EQ(pixel(8, 16), kBluePx);
  EXPECT_EQ(pixel(23, 31), kBluePx);
  EXPECT_EQ(pixel(4, 8), kWhitePx);
  // An empty stage rectangle shows nothing.
  video->stageTwips = {80, 80, 160, 320};
  stage_->invalidateAll();
  stage_->renderFrame();
  EXPECT_EQ(pixel(8, 16), kWhitePx);
}

TEST_F(StageTest, ShapesPlacedMovedRecolouredRemoved) {
  makeStage(40, 40, 2);
  const DisplayCharacterDef* red = rectDef(1, 0, 0, 200, 200, kRed);  // 10 x 10 px
  CoreDisplayObject* a = place(1, red, 100, 100);
  stage_->renderFrame();
  EXPECT_EQ(pixel(7, 7), kRedPx);
  EXPECT_EQ(pixel(3, 3), kWhitePx);
  EXPECT_TRUE(a->flags() & CoreDisplayObject::kDrawn);
  // A move invalidates the old and the new bounds.
  MATRIX m = a->matrix();
  m.tx = 500;
  a->setMatrix(m);
  stage_->clearPresentedRegion();
  stage_->renderFrame();
  EXPECT_EQ(pixel(7, 7), kWhitePx);
  EXPECT_EQ(pixel(27, 7), kRedPx);
  ASSERT_GE(stage_->presentedCount(), 1);
  SRECT all{};
  for (int i = 0; i < stage_->presentedCount(); ++i) rectUnion(all, all, stage_->presentedRect(i));
  EXPECT_LE(all.xmin, 5);
  EXPECT_GE(all.xmax, 35);
  // Recolour through the colour transform: red to blue.
  ColorTransformRecord ct;
  ct.redMultiplier = 0;
  ct.blueOffset = 255;
  ct.classify();
  a->setColorTransform(ct);
  stage_->renderFrame();
  EXPECT_EQ(pixel(27, 7), kBluePx);
  // Removal repaints what it covered.
  list().removeChild(stage_->rootObject(), a);
  stage_->renderFrame();
  EXPECT_EQ(pixel(27, 7), kWhitePx);
  // A never-drawn object invalidates only its new bounds.
  CoreDisplayObject* b = place(2, red, 0, 400);
  stage_->surface().emptyDirtyList();
  (void)b;
  stage_->clearPresentedRegion();
  stage_->renderFrame();
  ASSERT_EQ(stage_->presentedCount(), 1);
  EXPECT_GE(stage_->presentedRect(0).ymin, 17);
}

TEST_F(StageTest, ClipBracketsMasksAndSkippedObjects) {
  makeStage(40, 40, 0);
  const DisplayCharacterDef* maskShape = rectDef(1, 0, 0, 400, 800, kGreen);  // left half, 20 px wide
  const DisplayCharacterDef* wide = rectDef(2, 0, 0, 800, 200, kRed);         // 40 x 10 px
  place(5, maskShape, 0, 0, 10);
  place(10, wide, 0, 0);       // masked: only the left half shows
  place(11, wide, 0, 300);     // beyond the clip depth: whole
  stage_->renderFrame();
  EXPECT_EQ(pixel(5, 5), kRedPx);
  EXPECT_EQ(pixel(30, 5), kWhitePx);
  EXPECT_EQ(pixel(30, 17), kRedPx);
  EXPECT_EQ(pixel(5, 30), kWhitePx);  // the mask itself is not drawn

  // An empty mask (no edges) leaves its siblings unmasked.
  DisplayCharacterDef empty;
  empty.id = 9;
  empty.kind = DisplayCharacterDef::kShape;
  CoreDisplayObject* root2 = node("inner");
  list().addChild(stage_->rootObject(), root2);
  place(1, &dict_.add(empty), 0, 0, 3, root2);
  place(2, rectDef(3, 0, 600, 800, 700, kBlue), 0, 0, 0, root2);
  stage_->renderFrame();
  EXPECT_EQ(pixel(30, 32), kBluePx);

  // Alpha 0 builds no edges; invisible objects are skipped.
  CoreDisplayObject* ghost = place(20, rectDef(4, 0, 720, 800, 800, kBlue), 0, 0);
  ColorTransformRecord clear;
  clear.alphaMultiplier = 0;
  clear.classify();
  ghost->setColorTransform(clear);
  stage_->renderFrame();
  EXPECT_EQ(ghost->edgeList(), nullptr);
  EXPECT_EQ(pixel(10, 38), kWhitePx);
  ghost->setColorTransform(ColorTransformRecord{});
  ghost->clearFlags(CoreDisplayObject::kVisible);
  ghost->invalidate();
  stage_->renderFrame();
  EXPECT_EQ(pixel(10, 38), kWhitePx);
}

TEST_F(StageTest, ScriptMaskAndNestedClips) {
  makeStage(40, 40, 0);
  CoreDisplayObject* content = place(1, rectDef(1, 0, 0, 800, 400, kRed), 0, 0);
  CoreDisplayObject* mask = place(2, rectDef(2, 0, 0, 200, 800, kGreen), 0, 0);
  mask->setMask(content);
  stage_->renderFrame();
  EXPECT_EQ(pixel(5, 5), kRedPx);
  EXPECT_EQ(pixel(20, 5), kWhitePx);
  EXPECT_EQ(pixel(5, 30), kWhitePx);  // the script mask is not drawn
  // A mask inside the masked object's own subtree is ignored.
  CoreDisplayObject* holder = node("holder");
  list().addChild(stage_->rootObject(), holder);
  CoreDisplayObject* inside = place(1, rectDef(3, 0, 600, 100, 700, kGreen), 0, 0, 0, holder);
  place(2, rectDef(4, 0, 600, 800, 700, kBlue), 0, 0, 0, holder);
  inside->setMask(holder);
  stage_->renderFrame();
  EXPECT_EQ(pixel(30, 32), kBluePx);
  // Nested brackets: an inner clip inside an outer one shows their overlap.
  CoreDisplayObject* nest = node("nest");
  list().addChild(stage_->rootObject(), nest);
  place(1, rectDef(5, 0, 0, 600, 800, kGreen), 0, 0, 9, nest);   // x < 30 px
  place(2, rectDef(6, 400, 0, 800, 800, kGreen), 0, 0, 9, nest);  // x >= 20 px
  place(3, rectDef(7, 0, 500, 800, 560, kBlue), 0, 0, 0, nest);
  stage_->renderFrame();
  EXPECT_EQ(pixel(25, 26), kBluePx);
  EXPECT_EQ(pixel(10, 26), kWhitePx);
  EXPECT_EQ(pixel(35, 26), kWhitePx);
}

// An empty clip layer leaves its siblings unmasked: the frame after its
// drawing is cleared shows all of them, not only what lay in its bounds,
// and drawn again it cuts them back.
TEST_F(StageTest, AClipLayerTurningEmptyRepaintsAllItMasks) {
  makeStage(40, 40, 0);
  DisplayCharacterDef d;
  d.id = 9;
  d.kind = DisplayCharacterDef::kSprite;
  d.version = 10;
  CoreDisplayObject* layer = place(1, &dict_.add(std::move(d)), 0, 0, 2);
  auto square = [&] {
    DrawingList& g = layer->ensureDrawing();
    g.beginFill(0x00ff00, false, 100);
    g.moveTo(0, 0);
    g.lineTo(200, 0);
    g.lineTo(200, 200);
    g.lineTo(0, 200);
    g.endFill();
    layer->drawingChanged();
  };
  square();
  place(2, rectDef(2, 0, 0, 800, 800, kRed), 0, 0);
  stage_->renderFrame();
  EXPECT_EQ(pixel(5, 5), kRedPx);
  EXPECT_EQ(pixel(20, 20), kWhitePx);
  layer->ensureDrawing().clear();
  layer->drawingChanged();
  stage_->renderFrame();
  EXPECT_EQ(pixel(20, 20), kRedPx);
  square();
  stage_->renderFrame();
  EXPECT_EQ(pixel(5, 5), kRedPx);
  EXPECT_EQ(pixel(20, 20), kWhitePx);
}

// What the profiler's region sink hears: each span with its object's name
// and whether the object or its associated node (a script mask and the
// object it masks) still carries a change mark.
class RegionLog final : public StageRegionSink {
 public:
  uint64_t regionStart() override { return ++clock_; }
  void reportRegion(const char* span, CoreDisplayObject* node, const SRECT& bounds, uint64_t, int) override {
    auto marked = [](const CoreDisplayObject* n) {
      return n && (n->flags() & CoreDisplayObject::kRegionModified) != 0;
    };
    lines.push_back(std::string(span) + " " + node->name() + (bounds.isEmpty() ? " empty" : "") +
                    (marked(node) ? " changed" : "") + (marked(node->associatedNode()) ? " partner" : ""));
  }
  void pushRegionOffset(int32_t, int32_t) override {}
  void popRegionOffset() override {}
  void clearRegionOffsets() override {}
  std::vector<std::string> lines;

 private:
  uint64_t clock_ = 0;
};

// A container's span follows its children's, with an empty region when it
// draws nothing itself; a masked object repainted because only its mask
// moved shows the mask's change through its associated node, and every
// mark is gone once the pass ends.
TEST_F(StageTest, RegionSpansOfContainersAndMaskedObjects) {
  makeStage(40, 40, 0);
  RegionLog log;
  stage_->setRegionSink(&log);
  CoreDisplayObject* holder = node("holder");
  list().addChild(stage_->rootObject(), holder);
  CoreDisplayObject* content = place(1, rectDef(1, 0, 0, 800, 400, kRed), 0, 0, 0, holder);
  content->setName("content");
  CoreDisplayObject* mask = place(2, rectDef(2, 0, 0, 200, 800, kGreen), 0, 0);
  mask->setName("mask");
  mask->setMask(content);
  stage_->renderFrame();
  ASSERT_GE(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], ".rend.update.object content changed partner");
  EXPECT_EQ(log.lines[1], ".rend.update.object holder empty changed");
  log.lines.clear();
  MATRIX moved;
  moved.tx = 100;
  mask->setMatrix(moved);
  stage_->renderFrame();
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines[0], ".rend.update.object content partner");
  log.lines.clear();
  stage_->invalidateAll();
  stage_->renderFrame();
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines[0], ".rend.update.object content");
  stage_->setRegionSink(nullptr);
}

// Random movies painted by dirty rectangles equal a full repaint of the
// last frame byte for byte.
TEST_F(StageTest, DirtyRectanglesEqualFullRepaints) {
  for (int shift : {0, 2, 4}) {
    SCOPED_TRACE(shift);
    std::mt19937 rng(1234 + shift);
    makeStage(48, 48, shift);
    std::vector<const DisplayCharacterDef*> defs;
    for (int i = 0; i < 6; ++i) {
      int32_t w = 40 + int32_t(rng() % 400), h = 40 + int32_t(rng() % 400);
      uint32_t rgba = (rng() & 0xffffff00u) | (i % 2 ? 0xff : 0x80);
      defs.push_back(rectDef(uint16_t(10 + i), 0, 0, w, h, rgba));
    }
    std::vector<CoreDisplayObject*> nodes;
    for (int frame = 0; frame < 12; ++frame) {
      int op = int(rng() % 4);
      if (op == 0 || nodes.size() < 3) {
        nodes.push_back(place(int32_t(rng() % 50) + 1, defs[rng() % defs.size()], int32_t(rng() % 900),
                              int32_t(rng() % 900)));
        if (!nodes.back()) nodes.pop_back();
      } else if (op == 1) {
        CoreDisplayObject* n = nodes[rng() % nodes.size()];
        MATRIX m = n->matrix();
        m.tx = int32_t(rng() % 900) - 50;
        m.ty = int32_t(rng() % 900) - 50;
        n->setMatrix(m);
      } else if (op == 2) {
        size_t k = rng() % nodes.size();
        list().removeObjectAtDepth(stage_->rootObject(), nodes[k]->depth());
        nodes.erase(nodes.begin() + long(k));
      } else {
        ColorTransformRecord ct;
        ct.alphaMultiplier = int16_t(rng() % 257);
        ct.classify();
        nodes[rng() % nodes.size()]->setColorTransform(ct);
      }
      stage_->renderFrame();
    }
    std::vector<uint8_t> incremental = bytes();
    EXPECT_TRUE(std::any_of(incremental.begin(), incremental.end(), [](uint8_t b) { return b != 0xff; }));
    stage_->freeRenderCaches();
    stage_->invalidateAll();
    stage_->renderFrame();
    EXPECT_EQ(incremental, bytes());
    for (CoreDisplayObject* n = stage_->rootObject()->firstChild(); n; n = n->nextSibling())
      list().removeObjectAtDepth(stage_->rootObject(), n->depth());
    list().removeAllChildren(stage_->rootObject());
    stage_.reset();
    context_.reset();
  }
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// Writer-made hostility: deep nesting, extreme depths, clip depths below
// their own depth, masks of masks. The frame goes on and paints.
TEST_F(StageTest, HostileTreesRenderWithoutRecursion) {
  makeStage(32, 32, 2);
  const DisplayCharacterDef* r = rectDef(1, 0, 0, 100, 100, kRed);
  DisplayCharacterDef clip;  // a sprite-like container without content
  clip.id = 99;
  clip.kind = DisplayCharacterDef::kSprite;
  const DisplayCharacterDef* container = &dict_.add(clip);
  CoreDisplayObject* n = stage_->rootObject();
  // Every thousandth level draws a square.
  for (int i = 0; i < 100000; ++i) n = place(1, i % 1000 == 999 ? r : container, 0, 0, 0, n);
  stage_->renderFrame();
  EXPECT_EQ(stage_->objectsDrawn(), 100u);
  EXPECT_EQ(pixel(2, 2), kRedPx);
  list().removeAllChildren(stage_->rootObject());
  // Extreme depths, a clip depth below its own depth (masks nothing), and a
  // clip layer inside a clip layer's range.
  place(-32768, rectDef(2, 0, 0, 640, 100, kBlue), 0, 0);
  place(32767, rectDef(3, 0, 0, 640, 100, kGreen), 0, 200);
  place(10, rectDef(4, 0, 0, 100, 640, kGreen), 0, 0, 5);  // clips below itself
  place(11, rectDef(5, 0, 0, 640, 100, kRed), 0, 400);
  place(20, rectDef(6, 0, 0, 320, 640, kGreen), 0, 0, 30);
  place(21, rectDef(7, 0, 0, 160, 640, kGreen), 0, 0, 25);  // a mask under a mask
  place(22, rectDef(8, 0, 0, 640, 100, kBlue), 0, 500);
  stage_->renderFrame();
  EXPECT_EQ(pixel(20, 1), kBluePx);
  EXPECT_EQ(pixel(20, 11), kGreenPx);
  EXPECT_EQ(pixel(20, 21), kRedPx);  // depth 11: not masked by depth 10
  EXPECT_EQ(pixel(5, 26), kBluePx);   // inside both masks
  EXPECT_EQ(pixel(12, 26), kWhitePx);  // outside the inner one
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// A sprite with a scale-9 grid, stretched 2x across: its shape children
// keep their corner cells, so a square in the top-left corner stays 10 px.
TEST_F(StageTest, ScaleNineParentMapsItsShapeChildren) {
  makeStage(120, 80, 2);
  CoreDisplayObject* panel = node("panel");
  list().addChild(stage_->rootObject(), panel);
  place(1, rectDef(1, 0, 0, 1000, 600, kRed), 0, 0, 0, panel);
  place(2, rectDef(2, 0, 0, 200, 200, kBlue), 0, 0, 0, panel);
  MATRIX wide;
  wide.setScaleFixed(0x20000, 0x10000);
  panel->setMatrix(wide);
  stage_->renderFrame();
  EXPECT_EQ(pixel(5, 5), kBluePx);
  EXPECT_EQ(pixel(15, 5), kBluePx);  // no grid: the square is stretched to 20 px
  EXPECT_EQ(pixel(99, 29), kRedPx);
  panel->setScale9Grid({300, 700, 300, 500});
  stage_->renderFrame();
  EXPECT_EQ(pixel(5, 5), kBluePx);
  EXPECT_EQ(pixel(15, 5), kRedPx);  // the corner keeps its size
  EXPECT_EQ(pixel(99, 29), kRedPx);
  EXPECT_EQ(pixel(105, 5), kWhitePx);
}

// A grid node placed away from its parent's origin draws its cells there:
// the translation is not lost with the scale the cells take over.
TEST_F(StageTest, ScaleNineParentKeepsItsTranslation) {
  makeStage(120, 80, 2);
  CoreDisplayObject* panel = node("panel");
  list().addChild(stage_->rootObject(), panel);
  place(1, rectDef(1, 0, 0, 1000, 600, kRed), 0, 0, 0, panel);
  place(2, rectDef(2, 0, 0, 200, 200, kBlue), 0, 0, 0, panel);
  MATRIX wide;
  wide.setScaleFixed(0x20000, 0x10000);
  wide.tx = 200;  // 10 pixels
  wide.ty = 200;
  panel->setMatrix(wide);
  panel->setScale9Grid({300, 700, 300, 500});
  stage_->renderFrame();
  EXPECT_EQ(pixel(5, 5), kWhitePx);
  EXPECT_EQ(pixel(15, 15), kBluePx);
  EXPECT_EQ(pixel(25, 15), kRedPx);  // the corner keeps its size
  EXPECT_EQ(pixel(109, 39), kRedPx);
  EXPECT_EQ(pixel(111, 15), kWhitePx);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// Render data are made for one surface's rasterizer: a node that leaves the
// surface drops them (a later finalizer would otherwise release fills of a
// rasterizer that is gone), and a script mask off the stage masks nothing.
TEST_F(StageTest, NodesLeavingTheirSurfaceDropTheirRenderData) {
  makeStage(20, 20, 2);
  CoreDisplayObject* a = place(1, rectDef(1, 0, 0, 100, 100, kRed));
  CoreDisplayObject* b = place(2, rectDef(2, 0, 0, 100, 100, kBlue), 100, 0);
  stage_->renderFrame();
  ASSERT_NE(a->fillList(), nullptr);
  ASSERT_NE(b->fillList(), nullptr);
  list().removeObjectAtDepth(stage_->rootObject(), 1);
  EXPECT_EQ(a->fillList(), nullptr);
  EXPECT_EQ(a->edgeList(), nullptr);
  CoreDisplayObject* off = node("off");
  list().addChild(off, b);
  EXPECT_EQ(b->fillList(), nullptr);
  EXPECT_EQ(b->renderSurface(), nullptr);

  CoreDisplayObject* content = place(3, rectDef(3, 0, 0, 400, 400, kRed));
  CoreDisplayObject* mask = place(4, rectDef(4, 0, 0, 100, 100, kGreen));
  mask->setMask(content);
  stage_->renderFrame();
  EXPECT_EQ(pixel(15, 15), kWhitePx);
  list().removeChild(stage_->rootObject(), mask);
  content->invalidate();
  stage_->renderFrame();
  EXPECT_EQ(pixel(15, 15), kRedPx);
}

// A field painter whose every picture is a red 4 x 4 image (80 twips a
// side) the node keeps and tracks; while it paints, the tracker is asked to
// purge everything, as a decode elsewhere in the pass asks for room.
struct PurgingFieldPainter final : EditTextPainter {
  bool fieldPicture(CoreDisplayObject* n, const MATRIX&, int, int64_t, int64_t, DrawingList& out) override {
    std::unique_ptr<BitmapImage>& image = n->fieldImage();
    if (!image) {
      image = std::make_unique<BitmapImage>();
      if (!image->create(BitmapImage::kArgb32, 4, 4, nullptr, false, true)) return false;
      uint32_t* px = reinterpret_cast<uint32_t*>(image->getCheckedPixelData());
      std::fill(px, px + 16, 0xffff0000u);
      image->bitsChanged(nullptr, nullptr);
      n->trackFieldImage(tracker);
      ++images;
    }
    tracked = tracker->categoryCount(TrackedResource::kTextFieldBitmap);
    tracker->purgeAll();
    aliveAfterPurge = n->fieldImage() != nullptr;
    DrawingBitmap fill;
    fill.image = image.get();
    fill.matrix = MATRIX{MATRIX::bits(20.0f), 0, 0, MATRIX::bits(20.0f), 0, 0, 1};
    fill.repeat = false;
    out.beginBitmapFill(fill);
    out.moveTo(0, 0);
    out.lineTo(80, 0);
    out.lineTo(80, 80);
    out.lineTo(0, 80);
    out.lineTo(0, 0);
    out.endFill();
    return true;
  }
  SRECT fieldBounds(const CoreDisplayObject*) override { return {0, 80, 0, 80}; }
  SRECT fieldInkBounds(const CoreDisplayObject*) override { return {0, 80, 0, 80}; }
  ResourceTracker* tracker = nullptr;
  int images = 0, tracked = 0;
  bool aliveAfterPurge = false;
};

// A field painter whose every picture is a solid 40 x 40 pixel square.
struct SquareFieldPainter final : EditTextPainter {
  bool fieldPicture(CoreDisplayObject*, const MATRIX&, int, int64_t, int64_t, DrawingList& out) override {
    out.beginFill(0x0000FF, false, 100.0);
    out.moveTo(0, 0);
    out.lineTo(800, 0);
    out.lineTo(800, 800);
    out.lineTo(0, 800);
    out.lineTo(0, 0);
    out.endFill();
    return true;
  }
  SRECT fieldBounds(const CoreDisplayObject*) override { return {0, 800, 0, 800}; }
  SRECT fieldInkBounds(const CoreDisplayObject*) override { return {0, 800, 0, 800}; }
};

// A text field as a timeline clip layer masks the layers it covers by what
// it draws, as a shape does (it masked nothing: a masking field drew no
// picture).
TEST_F(StageTest, ATextFieldAsAClipLayerMasksByItsPicture) {
  SquareFieldPainter painter;
  EditTextPainter* before = editTextPainter();
  setEditTextPainter(&painter);
  makeStage(100, 100, 2);
  place(1, fieldDef(7), 0, 0, 5);  // clips depths 2 to 5
  place(2, rectDef(8, 0, 0, 2000, 2000, kRed), 0, 0);
  place(6, rectDef(9, 0, 1600, 2000, 2000, kGreen), 0, 0);  // above the range
  stage_->renderFrame();
  EXPECT_EQ(pixel(20, 20), kRedPx);    // inside the field's square
  EXPECT_EQ(pixel(60, 20), kWhitePx);  // outside it: masked away
  EXPECT_EQ(pixel(60, 90), kGreenPx);  // not in the clip range
  EXPECT_EQ(pixel(20, 50), kWhitePx);
  setEditTextPainter(before);
}

// A field's image is purged only once the pass whose fill list names it has
// ended: the frame shows the image, then it is gone with the node's render
// data, and the next paint makes it again.
TEST_F(StageTest, AFieldImagePurgedDuringThePassGoesWhenThePassEnds) {
  ResourceTracker tracker;
  host_.tracker = &tracker;
  PurgingFieldPainter painter;
  painter.tracker = &tracker;
  EditTextPainter* before = editTextPainter();
  setEditTextPainter(&painter);
  makeStage(32, 32, 2);
  CoreDisplayObject* field = place(1, fieldDef(7), 200, 200);
  stage_->renderFrame();
  EXPECT_EQ(painter.images, 1);
  EXPECT_EQ(painter.tracked, 1);
  EXPECT_TRUE(painter.aliveAfterPurge) << "the purge waits for the pass";
  EXPECT_EQ(pixel(11, 11), kRedPx);
  EXPECT_EQ(pixel(13, 13), kRedPx);
  EXPECT_EQ(pixel(15, 15), kWhitePx);
  EXPECT_EQ(field->fieldImage(), nullptr) << "purged once the pass ended";
  EXPECT_EQ(field->fieldImageRecord(), nullptr);
  EXPECT_EQ(field->edgeList(), nullptr) << "with the render data naming it";
  EXPECT_EQ(tracker.categoryCount(TrackedResource::kTextFieldBitmap), 0);
  EXPECT_EQ(tracker.deferredCount(), 0);
  EXPECT_FALSE(tracker.inPass());
  // The next paint makes the image again (and its purge waits again).
  field->invalidate(CoreDisplayObject::kChanged);
  stage_->renderFrame();
  EXPECT_EQ(painter.images, 2);
  EXPECT_EQ(pixel(12, 12), kRedPx);
  setEditTextPainter(before);
  host_.tracker = nullptr;
}

// A field painter that notes the rows it is asked for; its picture is an
// empty drawing, so each request is one made picture.
struct RowsFieldPainter final : EditTextPainter {
  bool fieldPicture(CoreDisplayObject*, const MATRIX&, int, int64_t top, int64_t bottom, DrawingList& out) override {
    ++pictures;
    this->top = top;
    this->bottom = bottom;
    out.beginFill(0x0000FFu, false, 100.0);
    out.moveTo(0, 0);
    out.lineTo(80, 0);
    out.lineTo(80, 80);
    out.lineTo(0, 0);
    out.endFill();
    return true;
  }
  bool fieldRowsChanged(CoreDisplayObject*, int64_t top, int64_t bottom) override {
    const bool changed = top != lastTop || bottom != lastBottom;
    lastTop = top;
    lastBottom = bottom;
    return changed;
  }
  SRECT fieldBounds(const CoreDisplayObject*) override { return {0, 80, 0, 80}; }
  SRECT fieldInkBounds(const CoreDisplayObject*) override { return {0, 80, 0, 80}; }
  int pictures = 0;
  int64_t top = -1, bottom = -1, lastTop = 0, lastBottom = 0;
};

// The process's EGL display goes once the GL stages are gone, so no
// driver thread outlives the tests.
class EglRelease : public ::testing::Environment {
 public:
  void TearDown() override { EXPECT_TRUE(standin::eagl::eaglReleaseDisplay()) << "a GL context outlived the tests"; }
};
::testing::Environment* const kEglRelease = ::testing::AddGlobalTestEnvironment(new EglRelease);

// Fields under masks on either output: the software rasterizer's or the
// GPU renderer's.
class FieldRowsTest : public StageTest, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    stage_.reset();
    gpu_.reset();
    StageTest::TearDown();
  }
  // False: no GL context here.
  bool makeOutput(int w, int h, int shift) {
    if (!GetParam()) {
      makeStage(w, h, shift);
      return true;
    }
    gpu_ = gles::GpuDisplayContext::create(&host_, w, h, "", 0);
    if (!gpu_) return false;
    stage_ = std::make_unique<StageRoot>(list(), &host_);
    stage_->setOutputWindow(gpu_.get());
    stage_->computeViewMatrix(SRECT{0, w * 20, 0, h * 20}, SRECT{0, w, 0, h}, shift, StageRoot::kShowAll);
    return true;
  }
  std::unique_ptr<gles::GpuDisplayContext> gpu_;
};

// A field's visible rows are its target's within those a script mask or
// a clip-depth layer over it spans (raster units: factor 4 here); its
// picture is made again when they change (a moved mask), not otherwise.
TEST_P(FieldRowsTest, AFieldsVisibleRowsAreThoseItsMasksSpan) {
  RowsFieldPainter painter;
  EditTextPainter* before = editTextPainter();
  setEditTextPainter(&painter);
  if (!makeOutput(32, 32, 2)) {
    setEditTextPainter(before);
    GTEST_SKIP() << "no GL context";
  }
  const DisplayCharacterDef* def = fieldDef(7);
  CoreDisplayObject* field = place(2, def, 100, 100);
  stage_->renderFrame();
  EXPECT_EQ(painter.pictures, 1);
  EXPECT_EQ(painter.top, 0);
  EXPECT_EQ(painter.bottom, 128) << "the target's rows alone";

  // A script mask over rows 150 .. 250 twips: 7.5 .. 12.5 pixels, 30 .. 50 units.
  CoreDisplayObject* mask = place(3, rectDef(3, 0, 150, 640, 250, kGreen));
  mask->setMask(field);
  stage_->renderFrame();
  EXPECT_EQ(painter.pictures, 2);
  EXPECT_EQ(painter.top, 30);
  EXPECT_EQ(painter.bottom, 50);
  // An unrelated change elsewhere reuses the picture.
  stage_->invalidateAll();
  stage_->renderFrame();
  EXPECT_EQ(painter.pictures, 2) << "same rows, same picture";
  // The mask moved down 300 twips: 90 .. 110 units.
  MATRIX moved = mask->matrix();
  moved.ty += 300;
  mask->setMatrix(moved);
  mask->invalidate(CoreDisplayObject::kChanged);
  stage_->invalidateAll();  // the field repainted, its render data kept
  stage_->renderFrame();
  EXPECT_EQ(painter.pictures, 3);
  EXPECT_EQ(painter.top, 90);
  EXPECT_EQ(painter.bottom, 110);

  // A clip-depth layer below another field limits it alike.
  CoreDisplayObject* second = place(6, def, 300, 0);
  place(5, rectDef(5, 0, 40, 640, 120, kGreen), 0, 0, 6);
  stage_->renderFrame();
  EXPECT_EQ(painter.top, 8) << "the clip layer's rows 40 .. 120 twips";
  EXPECT_EQ(painter.bottom, 24);
  (void)second;
  setEditTextPainter(before);
}

INSTANTIATE_TEST_SUITE_P(Outputs, FieldRowsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Gpu" : "Software"; });

// ---- outlines over the stage ----

// The bars of an outline: g thick inside the rectangle, square corners; a
// side shorter than two bars covered whole; nothing for an empty or
// inverted rectangle or a thickness below 1; no wrap at the limits.
TEST(OutlineBars, BarsLieInsideTheRectangle) {
  struct Row {
    SRECT r;
    int32_t g;
    int count;
    SRECT bars[4];
  } rows[] = {
      {{20, 100, 40, 80}, 12, 4, {{20, 32, 40, 80}, {88, 100, 40, 80}, {20, 100, 40, 52}, {20, 100, 68, 80}}},
      {{0, 5, 0, 40}, 12, 4, {{0, 5, 0, 40}, {0, 5, 0, 40}, {0, 5, 0, 12}, {0, 5, 28, 40}}},
      {{INT32_MIN, INT32_MAX, -4, 4}, 4, 4,
       {{INT32_MIN, INT32_MIN + 4, -4, 4}, {INT32_MAX - 4, INT32_MAX, -4, 4}, {INT32_MIN, INT32_MAX, -4, 0},
        {INT32_MIN, INT32_MAX, 0, 4}}},
      {{10, 10, 0, 40}, 4, 0, {}},
      {{30, 10, 0, 40}, 4, 0, {}},
      {{0, 40, 0, 40}, 0, 0, {}},
  };
  SRECT empty;
  empty.clear();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.r.xmin);
    SRECT out[4];
    ASSERT_EQ(StageRoot::outlineBars(row.r, row.g, out), row.count);
    for (int i = 0; i < row.count; ++i) EXPECT_EQ(out[i], row.bars[i]) << i;
  }
  SRECT out[4];
  EXPECT_EQ(StageRoot::outlineBars(empty, 4, out), 0);
}

// The focus rectangle and the redraw-region outline on either output: the
// same pixels, exactly (the outlines sit on whole pixels). A 40 x 30 pixel
// stage at 4 sub-samples with a red square under the focus.
class StageOutlinesTest : public StageTest, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    stage_.reset();
    gpu_.reset();
    StageTest::TearDown();
  }
  bool makeOutput(int w, int h, int shift) {
    if (!GetParam()) {
      makeStage(w, h, shift);
      return true;
    }
    gpu_ = gles::GpuDisplayContext::create(&host_, w, h, "", 0);
    if (!gpu_) return false;
    stage_ = std::make_unique<StageRoot>(list(), &host_);
    stage_->setOutputWindow(gpu_.get());
    stage_->computeViewMatrix(SRECT{0, w * 20, 0, h * 20}, SRECT{0, w, 0, h}, shift, StageRoot::kShowAll);
    return true;
  }
  // 0xAARRGGBB of either output's last frame.
  uint32_t at(int x, int y) {
    if (!gpu_) return pixel(x, y);
    const std::vector<uint8_t>& f = gpu_->lastFrame();
    const size_t i = (size_t(y) * 40 + size_t(x)) * 4;
    return uint32_t(f[i + 3]) << 24 | uint32_t(f[i]) << 16 | uint32_t(f[i + 1]) << 8 | f[i + 2];
  }
  std::unique_ptr<gles::GpuDisplayContext> gpu_;
};

TEST_P(StageOutlinesTest, FocusAndRedrawRegionOutlinesLandOnTheSamePixels) {
  if (!makeOutput(40, 30, 2)) GTEST_SKIP() << "no GL context";
  constexpr uint32_t kYellowPx = 0xffffff00;
  place(1, rectDef(1, 0, 0, 400, 300, kRed), 100, 100);  // pixels 5 .. 25, 5 .. 20
  stage_->renderFrame();
  EXPECT_EQ(at(6, 6), kRedPx);
  // The focus on the square, its bounds reaching a quarter pixel further
  // right: out to the whole pixel (26).
  stage_->setFocusRect(SRECT{100, 505, 100, 400});
  stage_->renderFrame();
  for (int x = 3; x < 29; ++x) {
    const bool bar = (x >= 5 && x <= 7) || (x >= 23 && x <= 25);
    EXPECT_EQ(at(x, 12), bar ? kYellowPx : x >= 5 && x < 25 ? kRedPx : kWhitePx) << x;
  }
  for (int y = 3; y < 23; ++y) {
    const bool bar = (y >= 5 && y <= 7) || (y >= 17 && y <= 19);
    EXPECT_EQ(at(15, y), bar ? kYellowPx : y >= 5 && y < 20 ? kRedPx : kWhitePx) << y;
  }
  EXPECT_EQ(at(5, 5), kYellowPx) << "square corners";
  EXPECT_EQ(at(25, 19), kYellowPx);
  // Around far more than the stage (an object far out): its bars lie off
  // the surface, nothing of them is drawn; half off: the sides on it show.
  stage_->setFocusRect(SRECT{-100000000, 100000000, -100000000, 100000000});
  stage_->renderFrame();
  EXPECT_EQ(at(0, 12), kWhitePx);
  EXPECT_EQ(at(6, 6), kRedPx);
  stage_->setFocusRect(SRECT{-1000, 500, 100, 400});
  stage_->renderFrame();
  EXPECT_EQ(at(0, 12), kWhitePx);
  EXPECT_EQ(at(24, 12), kYellowPx);
  EXPECT_EQ(at(12, 6), kYellowPx);
  EXPECT_EQ(at(12, 12), kRedPx);
  // No focus: the square again.
  stage_->setFocusRect(SRECT{});
  stage_->renderFrame();
  EXPECT_EQ(at(5, 5), kRedPx);
  EXPECT_EQ(at(25, 12), kWhitePx);

  // The redraw region: the whole stage first (one pixel at its sides).
  stage_->setRedrawRegions(true, 0x0000ff00);
  stage_->invalidateAll();
  stage_->renderFrame();
  constexpr uint32_t kGreenOutline = 0xff00ff00;
  EXPECT_EQ(at(0, 10), kGreenOutline);
  EXPECT_EQ(at(39, 10), kGreenOutline);
  EXPECT_EQ(at(20, 0), kGreenOutline);
  EXPECT_EQ(at(20, 29), kGreenOutline);
  EXPECT_EQ(at(1, 10), kWhitePx);
  EXPECT_EQ(at(6, 10), kRedPx);
  // A change repaints its own area (grown by the anti-aliasing margin) and
  // outlines it.
  stage_->invalidateRectOnStage(SRECT{40, 80, 40, 80});  // pixels 10 .. 20
  stage_->renderFrame();
  EXPECT_EQ(at(8, 12), kGreenOutline);
  EXPECT_EQ(at(21, 12), kGreenOutline);
  EXPECT_EQ(at(12, 8), kGreenOutline);
  EXPECT_EQ(at(12, 21), kGreenOutline);
  EXPECT_EQ(at(12, 12), kRedPx);
  EXPECT_EQ(at(9, 12), kRedPx);
  // Off: everything repaints, no outline stays.
  stage_->setRedrawRegions(false, 0);
  stage_->renderFrame();
  for (auto [x, y] : {std::pair{0, 10}, std::pair{39, 10}, std::pair{20, 0}})
    EXPECT_EQ(at(x, y), kWhitePx) << x << "," << y;
  EXPECT_EQ(at(8, 12), kRedPx);
}

INSTANTIATE_TEST_SUITE_P(Outputs, StageOutlinesTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Gpu" : "Software"; });

// Static text glyphs the painter hands over as images: the software stage
// composites them as a glyph-run fill, the GPU stage draws the same images
// from its glyph atlas. Two images, three glyphs (one image twice): a
// solid 4 x 6 bar and a 5 x 5 square of half coverage with a clear corner.
class GlyphRunPainter final : public StaticTextPainter, public GlyphImageCache {
 public:
  GlyphRunPainter() {
    bar_.width = 4, bar_.height = 6, bar_.bits = barBits_.data();
    half_.width = 5, half_.height = 5, half_.bits = halfBits_.data();
    halfBits_.fill(128);
    halfBits_[20] = 0;  // bottom-up rows: the top left pixel
  }
  bool staticTextPicture(const CoreDisplayObject*, DrawingList&) override { return false; }
  bool staticTextPictureAndGlyphs(const CoreDisplayObject* n, const MATRIX&, int, DrawingList&,
                                  FieldGlyphRun& glyphs) override {
    ++asked;
    glyphs.images = this;
    const struct {
      int32_t x, y, w, h;
      uint32_t glyph, color;
    } at[] = {{4, 4, 4, 6, 0, 0xFF0000FF}, {12, 4, 5, 5, 1, 0xFFFF0000}, {20, 8, 4, 6, 0, 0xFF008000}};
    for (const auto& g : at) {
      GlyphEntry e;
      e.left = g.x, e.right = g.x + g.w, e.top = g.y, e.bottom = g.y + g.h;
      e.color = g.color;
      e.glyphIndex = g.glyph;
      glyphs.glyphs.push_back(e);
      glyphs.settings.push_back(GlyphSettings{});
    }
    return true;
  }
  const GlyphImage* produce(const GlyphRunRecord&, GlyphEntry& e) override {
    ++produced;
    return e.glyphIndex == 0 ? &bar_ : &half_;
  }
  void release(const GlyphImage*) override { ++released; }
  int asked = 0, produced = 0, released = 0;

 private:
  std::array<uint8_t, 24> barBits_{[] {
    std::array<uint8_t, 24> a{};
    a.fill(255);
    return a;
  }()};
  std::array<uint8_t, 25> halfBits_{};
  GlyphImage bar_, half_;
};

TEST_F(StageTest, StaticTextGlyphImagesDrawFromTheAtlasAsTheRasterizerCompositesThem) {
  GlyphRunPainter painter;
  StaticTextPainter* previous = staticTextPainter();
  setStaticTextPainter(&painter);
  DisplayCharacterDef d;
  d.id = 7;
  d.kind = DisplayCharacterDef::kStaticText;
  d.version = 10;
  d.data = {7, 0};
  d.bounds = {0, 600, 0, 400};
  const DisplayCharacterDef* def = &dict_.add(std::move(d));
  // The software frame first.
  makeStage(40, 30, 2);
  place(1, def);
  stage_->renderFrame();
  std::vector<uint32_t> soft;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) soft.push_back(pixel(x, y));
  EXPECT_LE(soft[5 * 40 + 5] & 0xFFFF00u, 0x020200u) << "the bar in blue";
  EXPECT_GE(soft[5 * 40 + 5] & 0xFFu, 0xFDu);
  EXPECT_EQ(soft[4 * 40 + 12], kWhitePx) << "the clear corner";
  EXPECT_NE(soft[5 * 40 + 14], kWhitePx) << "the half-covered square";
  list().removeObjectAtDepth(stage_->rootObject(), 1);
  stage_.reset();
  context_.reset();
  std::unique_ptr<gles::GpuDisplayContext> gpu = gles::GpuDisplayContext::create(&host_, 40, 30, "", 0);
  if (!gpu) {
    setStaticTextPainter(previous);
    GTEST_SKIP() << "no GL context";
  }
  stage_ = std::make_unique<StageRoot>(list(), &host_);
  stage_->setOutputWindow(gpu.get());
  stage_->computeViewMatrix(SRECT{0, 800, 0, 600}, SRECT{0, 40, 0, 30}, 2, StageRoot::kShowAll);
  place(1, def);
  auto* renderer = static_cast<gles::GLRenderer*>(gpu->renderer());
  auto agree = [&](const char* when) {
    SCOPED_TRACE(when);
    const std::vector<uint8_t>& f = gpu->lastFrame();
    int worst = 0, wx = 0, wy = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        const size_t i = (size_t(y) * 40 + size_t(x)) * 4;
        const uint32_t s = soft[size_t(y) * 40 + size_t(x)];
        const int dr = std::abs(int(f[i]) - int((s >> 16) & 0xff)), dg = std::abs(int(f[i + 1]) - int((s >> 8) & 0xff)),
                  db = std::abs(int(f[i + 2]) - int(s & 0xff));
        if (std::max({dr, dg, db}) > worst) worst = std::max({dr, dg, db}), wx = x, wy = y;
      }
    EXPECT_LE(worst, 2) << "at (" << wx << "," << wy << ")";
  };
  stage_->renderFrame();
  ASSERT_NE(renderer->glyphAtlasIfMade(), nullptr) << "the glyphs went through the atlas";
  agree("first frame");
  const gles::GlyphAtlasCache::Stats first = renderer->glyphAtlasIfMade()->stats();
  EXPECT_EQ(first.uploads, 2) << "two images, one upload each";
  EXPECT_EQ(first.draws, 1) << "one atlas, one draw";
  // Drawn again: nothing uploaded again.
  stage_->invalidateAll();
  stage_->renderFrame();
  agree("second frame");
  EXPECT_EQ(renderer->glyphAtlasIfMade()->stats().uploads, 2);
  EXPECT_EQ(renderer->glyphAtlasIfMade()->stats().draws, 2);
  // The context's objects lost between frames: the next frame uploads
  // the images again and draws the same pixels.
  gpu->releaseRendererResources();
  stage_->invalidateAll();
  stage_->renderFrame();
  agree("after a lost context");
  EXPECT_EQ(renderer->glyphAtlasIfMade()->stats().uploads, 4);
  // The node gone: its run gives its images back.
  list().removeObjectAtDepth(stage_->rootObject(), 1);
  stage_->renderFrame();
  stage_.reset();
  gpu.reset();
  EXPECT_EQ(painter.released, painter.produced) << "every image given back";
  setStaticTextPainter(previous);
}

// A GPU frame with nothing to redraw leaves the context's lock alone: the
// 3D device that used the context last finds its state as it left it
// after an idle frame, and told otherwise after a frame that drew.
TEST_F(StageTest, AnIdleGpuFrameLeavesTheContextToItsLastUser) {
  std::unique_ptr<gles::GpuDisplayContext> gpu = gles::GpuDisplayContext::create(&host_, 40, 30, "", 0);
  if (!gpu) GTEST_SKIP() << "no GL context";
  stage_ = std::make_unique<StageRoot>(list(), &host_);
  // The stage goes before its output, however the test ends.
  struct StageFirst {
    std::unique_ptr<StageRoot>& stage;
    ~StageFirst() { stage.reset(); }
  } order{stage_};
  stage_->setOutputWindow(gpu.get());
  stage_->computeViewMatrix(SRECT{0, 800, 0, 600}, SRECT{0, 40, 0, 30}, 2, StageRoot::kShowAll);
  place(1, rectDef(1, 0, 0, 400, 300, kRed), 100, 100);
  stage_->renderFrame();
  const int device = 0;
  bool dirty = false;
  ASSERT_TRUE(gpu->acquire(5, &device, dirty));
  gpu->release();
  EXPECT_TRUE(dirty) << "the stage drew last";
  const int presented = gpu->framesPresented();
  stage_->renderFrame();
  ASSERT_TRUE(gpu->acquire(5, &device, dirty));
  gpu->release();
  EXPECT_FALSE(dirty) << "an idle frame took no lock";
  EXPECT_EQ(gpu->framesPresented(), presented);
  stage_->invalidateAll();
  stage_->renderFrame();
  ASSERT_TRUE(gpu->acquire(5, &device, dirty));
  gpu->release();
  EXPECT_TRUE(dirty) << "a frame that drew";
  EXPECT_EQ(gpu->framesPresented(), presented + 1);
}

// A stroke under a scale-9 grid on either output: the GPU output keeps it
// as its mapped centre line (drawn as a stroke mesh, not in the edge
// list) and answers hits on it there as the software output does from its
// stroke edges.
using Scale9StrokeTest = StageOutlinesTest;

TEST_P(Scale9StrokeTest, AStrokeUnderAGridPaintsAndHitsAlike) {
  if (!makeOutput(40, 30, 2)) GTEST_SKIP() << "no GL context";
  using namespace tq::moviewriter;
  ShapeStyles styles;
  ShapeLine line;
  line.width = 60;  // 3 pixels
  line.rgba = 0x2040c0ff;
  line.flags = 2 << 4;  // miter joins
  styles.lines = {line};
  ShapeRecords records(0, 1);
  records.change(std::make_pair(0, 0), -1, -1, 1);
  records.line(400, 0).line(0, 300).line(-400, 0).line(0, -300).end();
  DisplayCharacterDef shapeDef;
  shapeDef.id = 3;
  shapeDef.kind = DisplayCharacterDef::kShape;
  shapeDef.tagCode = 83;
  shapeDef.version = 10;
  shapeDef.bounds = {-30, 430, -30, 330};
  shapeDef.data = shapeDefinition(3, 83, {-30, 430, -30, 330}, styles, records, 4);
  const DisplayCharacterDef* shapeChar = &dict_.add(std::move(shapeDef));
  DisplayCharacterDef spriteDef;
  spriteDef.id = 4;
  spriteDef.kind = DisplayCharacterDef::kSprite;
  spriteDef.version = 10;
  CoreDisplayObject* sprite = place(1, &dict_.add(std::move(spriteDef)));
  CoreDisplayObject* shape = place(1, shapeChar, 0, 0, 0, sprite);
  sprite->setScale9Grid(SRECT{100, 300, 100, 200});
  MATRIX m;
  m.setIdentity(MatrixForm::kFixed);
  m.a = 0x18000, m.d = 0x14000, m.tx = m.ty = 100;  // 1.5 x 1.25 from (5, 5) pixels
  sprite->setMatrix(m);
  stage_->renderFrame();
  // The left side's centre line lies at x = 5 pixels; the middle of the
  // box is empty.
  EXPECT_NE(at(5, 14), kWhitePx);
  EXPECT_EQ(at(14, 14), kWhitePx);
  EXPECT_EQ(at(1, 14), kWhitePx);
  if (GetParam()) {
    EXPECT_TRUE(shape->flags() & kStrokeLinesFlag);
    ASSERT_NE(shape->strokeCentreLinesIfAny(), nullptr);
    EXPECT_EQ(shape->strokeCentreLinesIfAny()->runs.size(), 1u);
    EXPECT_EQ(shape->edgeList(), nullptr) << "the stroke is not in the edge list";
  }
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_NE(stage_->hitObjectAt(5, 14), nullptr) << pass;  // on the stroke
    EXPECT_EQ(stage_->hitObjectAt(14, 14), nullptr) << pass;  // inside it
    EXPECT_EQ(stage_->hitObjectAt(1, 14), nullptr) << pass;
    stage_->renderFrame();
  }
}

// A script drawing's stroke under its sprite's grid takes the same road:
// the GPU output keeps it as its centre line (its lists flagged so), its
// fill stays in the edge list, and the frames and hits agree with the
// software output's.
TEST_P(Scale9StrokeTest, AScriptDrawnStrokeUnderAGridPaintsAndHitsAlike) {
  if (!makeOutput(40, 30, 2)) GTEST_SKIP() << "no GL context";
  DisplayCharacterDef spriteDef;
  spriteDef.id = 4;
  spriteDef.kind = DisplayCharacterDef::kSprite;
  spriteDef.version = 10;
  CoreDisplayObject* sprite = place(1, &dict_.add(std::move(spriteDef)));
  DrawingList& g = sprite->ensureDrawing();
  g.lineStyle(3, 0x2040c0, false, 0x20, 3 * 256, 100);  // miter joins
  g.beginFill(0xe0c040, false, 100);
  g.moveTo(0, 0);
  g.lineTo(400, 0);
  g.lineTo(400, 300);
  g.lineTo(0, 300);
  g.lineTo(0, 0);
  g.endFill();
  sprite->drawingChanged();
  sprite->setScale9Grid(SRECT{100, 300, 100, 200});
  MATRIX m;
  m.setIdentity(MatrixForm::kFixed);
  m.a = 0x18000, m.d = 0x14000, m.tx = m.ty = 100;  // 1.5 x 1.25 from (5, 5) pixels
  sprite->setMatrix(m);
  stage_->renderFrame();
  // The top side's centre line lies at y = 3 pixels in the middle column.
  EXPECT_EQ(at(14, 3), 0xff2040c0u);
  EXPECT_EQ(at(14, 14), 0xffe0c040u);  // the fill
  EXPECT_EQ(at(14, 28), kWhitePx);
  if (GetParam()) {
    EXPECT_TRUE(sprite->flags() & kStrokeLinesFlag);
    ASSERT_NE(sprite->strokeCentreLinesIfAny(), nullptr);
    EXPECT_EQ(sprite->strokeCentreLinesIfAny()->runs.size(), 1u);
    for (const RasterEdge* e = sprite->edgeList(); e; e = e->next)
      EXPECT_NE(e->fill0, sprite->strokeCentreLinesIfAny()->runs[0].fill) << "the stroke is not in the edge list";
  } else {
    EXPECT_FALSE(sprite->flags() & kStrokeLinesFlag);
  }
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_NE(stage_->hitObjectAt(14, 3), nullptr) << pass;
    EXPECT_NE(stage_->hitObjectAt(14, 14), nullptr) << pass;
    EXPECT_EQ(stage_->hitObjectAt(14, 28), nullptr) << pass;
    stage_->renderFrame();
    EXPECT_EQ(at(14, 3), 0xff2040c0u) << pass;
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, Scale9StrokeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Gpu" : "Software"; });

}  // namespace
}  // namespace tq
