// Drawing a display subtree into a bitmap: the same pixels as the stage's
// own frame of the subtree at the same matrix, the subtree's place and the
// stage's state untouched afterwards, and hostile requests that draw
// nothing or stay inside the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <new>

#include "render/bitmapdata/bitmapdata_test_support.h"
#include "render/drawing/drawing_list.h"
#include "stage/render/stage_test_support.h"

namespace tq {
namespace {

using testing::StageTest;

constexpr uint32_t kRedA = 0xc03020ff, kBlueA = 0x2040d0ff, kGreenA = 0x20b040c0;

// A box filter: the whole output, the input grown by d pixels on every
// side, in one opaque colour (its reach is plain to see).
class DrawTestBoxFilter final : public SurfaceFilter {
 public:
  DrawTestBoxFilter(int d, uint32_t argb) : d_(d), argb_(argb) {}
  bool outputRect(SRECT& rect, const SRECT&, int32_t factor, double, double) const override {
    rect = {rect.xmin - d_ * factor, rect.xmax + d_ * factor, rect.ymin - d_ * factor, rect.ymax + d_ * factor};
    return true;
  }
  bool outputPixels(SRECT& rect, const SRECT&, double, double) const override {
    rect = {rect.xmin - d_, rect.xmax + d_, rect.ymin - d_, rect.ymax + d_};
    return true;
  }
  bool apply(PixelBuffer*, const SRECT& in, PixelBuffer* destination, SPOINT at, const SRECT&, double,
             double) const override {
    if (!destination->lock(nullptr, 0)) return false;
    for (int32_t y = 0; y < in.ymax - in.ymin + 2 * d_; ++y)
      for (int32_t x = 0; x < in.xmax - in.xmin + 2 * d_; ++x)
        reinterpret_cast<uint32_t*>(destination->bits() + int64_t(at.y + y) * destination->rowBytes())[at.x + x] =
            argb_;
    destination->unlock(0);
    return true;
  }
  bool sameAs(const SurfaceFilter& other) const override {
    auto* o = dynamic_cast<const DrawTestBoxFilter*>(&other);
    return o && o->d_ == d_ && o->argb_ == argb_;
  }

 private:
  int d_;
  uint32_t argb_;
};

std::unique_ptr<NodeFilterList> boxFilter(int d, uint32_t argb) {
  auto l = std::make_unique<NodeFilterList>();
  l->filters.push_back(std::make_unique<DrawTestBoxFilter>(d, argb));
  return l;
}

class StageDrawTest : public StageTest {
 protected:
  // A sprite at (tx, ty) twips holding a red square, a rotated and colour
  // transformed blue one, a translucent green one under a clip layer.
  CoreDisplayObject* scene(CoreDisplayObject* parent, int32_t tx, int32_t ty) {
    CoreDisplayObject* holder = node("holder");
    list().addChild(parent, holder);
    MATRIX at;
    at.setTranslation(tx, ty, MatrixForm::kFloat);
    holder->setMatrix(at);
    place(1, rectDef(1, 0, 0, 400, 300, kRedA), 20, 30, 0, holder);
    CoreDisplayObject* blue = place(2, rectDef(2, 0, 0, 300, 300, kBlueA), 500, 100, 0, holder);
    MATRIX turn;
    turn.setRotationDegrees(30);
    turn.tx = 500;
    turn.ty = 100;
    blue->setMatrix(turn);
    ColorTransformRecord ct;
    ct.redOffset = 80;
    ct.alphaMultiplier = 200;
    ct.classify();
    blue->setColorTransform(ct);
    place(3, rectDef(3, 0, 0, 300, 500, kGreenA), 0, 0, 4, holder);  // clips depth 4
    place(4, rectDef(4, 100, 100, 700, 400, kGreenA), 0, 0, 0, holder);
    return holder;
  }
  uint32_t word(BitmapDataCore* c, int x, int y) { return c->row(y)[x]; }
  TestBitmapHost bitmaps_;
};

TEST_F(StageDrawTest, TheDrawEqualsTheStageFrameAtTheSameMatrix) {
  for (int shift : {0, 2}) {
    SCOPED_TRACE(shift);
    makeStage(64, 48, shift);
    CoreDisplayObject* holder = scene(stage_->rootObject(), 140, 60);  // 7, 3 pixels
    stage_->renderFrame();
    CorePtr bitmap = makeCore(bitmaps_, 64, 48, false, 0xffffffff);
    SubtreeDraw q;
    q.tx = 7;
    q.ty = 3;
    q.clip = {0, 64, 0, 48};
    SRECT changed;
    ASSERT_TRUE(stage_->drawSubtree(holder, bitmap.get(), q, &changed));
    EXPECT_FALSE(changed.isEmpty());
    // Equal inside; where edges cover part of a pixel the stage blends with
    // its background fill and the draw with the target's pixels, which may
    // round one unit apart.
    int largest = 0, inexact = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const uint32_t u = word(bitmap.get(), x, y), v = pixel(x, y);
        int d = 0;
        for (int c = 0; c < 24; c += 8) d = std::max(d, std::abs(int((u >> c) & 255) - int((v >> c) & 255)));
        largest = std::max(largest, d);
        if (d) ++inexact;
      }
    EXPECT_LE(largest, 1);
    EXPECT_LT(inexact, 48 * 64 / 20);
    // Something was drawn where the red square is, nothing far away.
    EXPECT_NE(word(bitmap.get(), 9, 5) & 0xffffff, 0xffffffu);
    EXPECT_EQ(word(bitmap.get(), 63, 47) | 0xff000000u, 0xffffffffu);
    list().removeAllChildren(stage_->rootObject());
    stage_.reset();
    context_.reset();
  }
}

// Cached and filtered objects draw through images of the draw's own, so
// with their filters, equal to the stage's frame of them; the stage's
// images are left as they were (nothing repainted afterwards).
TEST_F(StageDrawTest, CachedAndFilteredObjectsDrawThroughImagesOfTheirOwn) {
  enum Which { kChild, kRoot, kNested, kCachedOnly };
  for (Which w : {kChild, kRoot, kNested, kCachedOnly}) {
    SCOPED_TRACE(int(w));
    makeStage(64, 48, 0);
    CoreDisplayObject* holder = node("holder");
    list().addChild(stage_->rootObject(), holder);
    MATRIX place7;
    place7.setTranslation(140, 60, MatrixForm::kFloat);
    holder->setMatrix(place7);
    CoreDisplayObject* turned = place(1, rectDef(1, 0, 0, 300, 300, kRedA), 0, 0, 0, holder);
    MATRIX turn;
    turn.setRotationDegrees(30);
    turn.tx = 300;
    turn.ty = 100;
    turned->setMatrix(turn);
    CoreDisplayObject* inner = node("inner");
    list().addChild(holder, inner);
    MATRIX at;
    at.setTranslation(600, 400, MatrixForm::kFloat);
    inner->setMatrix(at);
    place(1, rectDef(9, 0, 0, 200, 100, kBlueA), 0, 0, 0, inner);
    if (w == kChild || w == kNested) inner->setFilters(boxFilter(2, 0xff00ff00));
    if (w == kRoot) holder->setFilters(boxFilter(3, 0xffff00ff));
    if (w == kNested) holder->setCacheAsBitmap(true);
    if (w == kCachedOnly) inner->setCacheAsBitmap(true);
    stage_->renderFrame();
    const uint64_t repaints = stage_->cacheRepaints(), composites = stage_->cacheComposites();
    ASSERT_GE(repaints, 1u);
    const std::vector<uint8_t> before = bytes();
    CorePtr bitmap = makeCore(bitmaps_, 64, 48, false, 0xffffffff);
    SubtreeDraw q;
    q.tx = 7;
    q.ty = 3;
    q.clip = {0, 64, 0, 48};
    SRECT changed;
    ASSERT_TRUE(stage_->drawSubtree(holder, bitmap.get(), q, &changed));
    int largest = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const uint32_t u = word(bitmap.get(), x, y), v = pixel(x, y);
        for (int c = 0; c < 24; c += 8) largest = std::max(largest, std::abs(int((u >> c) & 255) - int((v >> c) & 255)));
      }
    EXPECT_LE(largest, 1);
    // The box colour shows only where the filter ran, inside what the draw
    // reports changed.
    const uint32_t box = w == kRoot ? 0xffff00ffu : 0xff00ff00u;
    int boxed = 0, outside = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        if (word(bitmap.get(), x, y) == box) {
          ++boxed;
          outside += x < changed.xmin || x >= changed.xmax || y < changed.ymin || y >= changed.ymax;
        }
    EXPECT_EQ(boxed > 0, w != kCachedOnly);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(stage_->cacheRepaints(), repaints);
    EXPECT_EQ(stage_->cacheComposites(), composites);
    stage_->renderFrame();
    EXPECT_EQ(stage_->cacheRepaints(), repaints) << "the stage's images stayed";
    stage_->invalidateAll();
    stage_->renderFrame();
    EXPECT_EQ(bytes(), before);
    list().removeAllChildren(stage_->rootObject());
    stage_.reset();
    context_.reset();
  }
}

// The draw's perspective: the nearest one the object or an ancestor holds,
// the stage's default when none nearer does, else one centred on the clip.
TEST_F(StageDrawTest, TheDrawTakesTheNearestPerspective) {
  makeStage(64, 48, 2);
  CoreDisplayObject* outer = node("outer");
  list().addChild(stage_->rootObject(), outer);
  CoreDisplayObject* holder = node("holder");
  list().addChild(outer, holder);
  place(1, rectDef(1, 0, 0, 200, 200, kRedA), 0, 0, 0, holder);
  struct Held {
    std::map<const CoreDisplayObject*, ProjectionRecord*> records;
    const CoreDisplayObject* stage;
    ProjectionRecord stageDefault;
    int ensured = 0;
  } held{{}, stage_->rootObject(), {}, 0};
  auto lookup = [](const CoreDisplayObject* n, bool ensure, void* context) -> ProjectionRecord* {
    auto* h = static_cast<Held*>(context);
    if (auto it = h->records.find(n); it != h->records.end()) return it->second;
    if (ensure && n == h->stage) {
      ++h->ensured;
      return &h->stageDefault;
    }
    return nullptr;
  };
  ProjectionRecord own, above;
  own.initForRect(nullptr, 4, SRECT{0, 2000, 0, 2000}, 20.0);
  above.initForRect(nullptr, 4, SRECT{0, 2000, 0, 2000}, 70.0);
  CorePtr bitmap = makeCore(bitmaps_, 40, 30, true, 0);
  auto drawnWith = [&](bool withLookup) {
    SubtreeDraw q;
    q.clip = {0, 40, 0, 30};
    q.factor = 2;
    if (withLookup) {
      q.projections = lookup;
      q.projectionContext = &held;
    }
    SRECT changed;
    EXPECT_TRUE(stage_->drawSubtree(holder, bitmap.get(), q, &changed));
    return stage_->drawProjection();
  };
  // None held: its own, centred on the 40 x 30 clip at factor 2.
  ProjectionRecord p = drawnWith(false);
  EXPECT_FLOAT_EQ(p.centreX, 20.0f);
  EXPECT_FLOAT_EQ(p.centreY, 15.0f);
  EXPECT_FLOAT_EQ(p.scaledCentreX, 40.0f);
  EXPECT_NEAR(p.fieldOfView, ProjectionRecord::kDefaultFieldOfView, 1e-12);
  // The stage's default, asked for only at the stage.
  p = drawnWith(true);
  EXPECT_EQ(held.ensured, 1);
  EXPECT_FLOAT_EQ(p.centreX, held.stageDefault.centreX);
  held.records[outer] = &above;
  EXPECT_NEAR(drawnWith(true).fieldOfView, above.fieldOfView, 1e-12);
  held.records[holder] = &own;
  EXPECT_NEAR(drawnWith(true).fieldOfView, own.fieldOfView, 1e-12);
  EXPECT_EQ(held.ensured, 1);
  // An object off the stage with none above: the draw's own again.
  CoreDisplayObject* loose = node("loose");
  EXPECT_EQ(nearestProjectionRecord(loose, lookup, &held, stage_->rootObject()), nullptr);
}

TEST_F(StageDrawTest, PlacementAndStageStateAreAsBefore) {
  makeStage(64, 48, 2);
  CoreDisplayObject* holder = scene(stage_->rootObject(), 140, 60);
  ColorTransformRecord tint;
  tint.greenMultiplier = 128;
  tint.classify();
  holder->setColorTransform(tint);
  holder->setBlendMode(3);
  holder->clearFlags(CoreDisplayObject::kVisible);
  holder->invalidate();
  stage_->renderFrame();
  const std::vector<uint8_t> before = bytes();
  const CoreDisplayObject::Placement was = holder->placement();
  const uint32_t flags = holder->flags();
  CorePtr bitmap = makeCore(bitmaps_, 64, 48, true, 0);
  SubtreeDraw q;
  q.clip = {0, 64, 0, 48};
  SRECT changed;
  ASSERT_TRUE(stage_->drawSubtree(holder, bitmap.get(), q, &changed));
  // Invisible on the stage, drawn all the same, at the draw's matrix only
  // (the red square at 1, 1.5 pixels) and without its own tint.
  EXPECT_EQ(word(bitmap.get(), 3, 3), 0xffc03020u);
  EXPECT_EQ(word(bitmap.get(), 24, 3), 0u) << "the holder's own translation is not applied";
  const CoreDisplayObject::Placement now = holder->placement();
  EXPECT_EQ(now.parent, was.parent);
  EXPECT_EQ(now.matrix, was.matrix);
  EXPECT_EQ(now.blendMode, was.blendMode);
  EXPECT_EQ(now.colorTransform.greenMultiplier, 128);
  EXPECT_EQ(holder->flags(), flags);
  EXPECT_EQ(holder->stage(), stage_.get());
  // The stage has nothing to repaint and paints what it painted before.
  stage_->renderFrame();
  EXPECT_EQ(stage_->objectsDrawn(), 0u);
  stage_->invalidateAll();
  stage_->renderFrame();
  EXPECT_EQ(bytes(), before);
}

// An allocation failing inside the paint unwinds through the draw: the
// subtree is back in its place and the stage draws as before.
TEST_F(StageDrawTest, AnUnwindInsideThePaintPutsEverythingBack) {
  makeStage(32, 32, 2);
  CoreDisplayObject* holder = scene(stage_->rootObject(), 100, 40);
  CoreDisplayObject* shaded = node("shaded");
  list().addChild(holder, shaded);
  DrawingGradient g;
  g.record.count = 2;
  g.record.ratios[1] = 255;
  g.record.colors[0] = 0xFFFF0000u;
  g.record.colors[1] = 0xFF0000FFu;
  DrawingList& d = shaded->ensureDrawing();
  ASSERT_TRUE(d.beginGradientFill(g));
  d.moveTo(0, 0);
  d.lineTo(200, 0);
  d.lineTo(200, 200);
  d.lineTo(0, 0);
  d.endFill();
  shaded->drawingChanged();
  stage_->renderFrame();
  const std::vector<uint8_t> before = bytes();
  const CoreDisplayObject::Placement was = holder->placement();
  CorePtr bitmap = makeCore(bitmaps_, 32, 32, true, 0);
  SubtreeDraw q;
  q.clip = {0, 32, 0, 32};
  q.factor = 2;
  SRECT changed;
  host_.failRamps = true;
  EXPECT_THROW(stage_->drawSubtree(holder, bitmap.get(), q, &changed), std::bad_alloc);
  host_.failRamps = false;
  EXPECT_EQ(holder->placement().parent, was.parent);
  EXPECT_EQ(holder->placement().matrix, was.matrix);
  EXPECT_FALSE(holder->flags() & CoreDisplayObject::kBeingDrawn);
  EXPECT_EQ(stage_->drawingRasterizer(), nullptr);
  EXPECT_EQ(stage_->factor(), 4);
  for (CoreDisplayObject* n = holder; n; n = CoreDisplayObject::nextInTree(n, holder)) EXPECT_EQ(n->edgeList(), nullptr);
  stage_->invalidateAll();
  stage_->renderFrame();
  EXPECT_EQ(bytes(), before);
  // And the same draw succeeds afterwards.
  EXPECT_TRUE(stage_->drawSubtree(holder, bitmap.get(), q, &changed));
  EXPECT_FALSE(changed.isEmpty());
}

TEST_F(StageDrawTest, AnObjectOffTheStageIsDrawnAndLeftOff) {
  makeStage(32, 32, 2);
  CoreDisplayObject* loose = node("loose");
  CoreDisplayObject* square = place(1, rectDef(1, 0, 0, 200, 200, kRedA), 0, 0, 0, loose);
  ASSERT_EQ(square->stage(), nullptr);
  CorePtr bitmap = makeCore(bitmaps_, 32, 32, true, 0);
  SubtreeDraw q;
  q.a = q.d = 2;
  q.tx = 4;
  q.ty = 4;
  q.clip = {0, 32, 0, 32};
  q.factor = 1;
  SRECT changed;
  ASSERT_TRUE(stage_->drawSubtree(loose, bitmap.get(), q, &changed));
  EXPECT_EQ(word(bitmap.get(), 4, 4), 0xffc03020u);
  EXPECT_EQ(word(bitmap.get(), 23, 23), 0xffc03020u);
  EXPECT_EQ(word(bitmap.get(), 24, 24), 0u);
  EXPECT_EQ(changed.xmin, 3);
  EXPECT_EQ(changed.xmax, 25);
  EXPECT_EQ(square->stage(), nullptr);
  EXPECT_EQ(square->renderSurface(), nullptr);
  EXPECT_EQ(square->edgeList(), nullptr);
}

TEST_F(StageDrawTest, HostileRequestsDrawNothingOrStayInside) {
  makeStage(32, 32, 2);
  CoreDisplayObject* loose = node("loose");
  place(1, rectDef(1, 0, 0, 200, 200, kRedA), 0, 0, 0, loose);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double a, tx;
    SRECT clip;
    int factor;
    int draws;  // 1 draws, 0 nothing, -1 either
  } cases[] = {
      {"NaN scale", nan, 0, {0, 16, 0, 16}, 4, 0},
      {"infinite translation", 1, inf, {0, 16, 0, 16}, 4, 0},
      {"huge scale", 1e30, 0, {0, 16, 0, 16}, 4, -1},
      {"translation past 2^30", 1, 2e9, {0, 16, 0, 16}, 4, 0},
      {"clip at +-2^30", 1, 0, {-(1 << 30), 1 << 30, -(1 << 30), 1 << 30}, 16, 1},
      {"clip outside", 1, 0, {100, 200, 100, 200}, 4, 0},
      {"odd factor takes the stage's", 1, 0, {0, 16, 0, 16}, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CorePtr bitmap = makeCore(bitmaps_, 16, 16, true, 0);
    SubtreeDraw q;
    q.a = c.a;
    q.tx = c.tx;
    q.clip = c.clip;
    q.factor = c.factor;
    SRECT changed;
    ASSERT_TRUE(stage_->drawSubtree(loose, bitmap.get(), q, &changed));
    if (c.draws >= 0) {
      EXPECT_EQ(!changed.isEmpty(), c.draws == 1);
    }
    if (!changed.isEmpty()) {
      EXPECT_GE(changed.xmin, 0);
      EXPECT_LE(changed.xmax, 16);
    }
  }
  // The largest target at the largest factor: the factor is lowered and
  // the square still lands where it belongs.
  CorePtr wide = makeCore(bitmaps_, 8191, 4, true, 0);
  SubtreeDraw q;
  q.clip = {0, 8191, 0, 4};
  q.factor = 16;
  q.linear = true;
  SRECT changed;
  ASSERT_TRUE(stage_->drawSubtree(loose, wide.get(), q, &changed));
  EXPECT_EQ(word(wide.get(), 2, 2), 0xffc03020u);
  EXPECT_EQ(word(wide.get(), 12, 2), 0u);
}

TEST_F(StageDrawTest, ASubtreeShowingTheTargetAndOtherBlendModesGoThroughAScratch) {
  makeStage(16, 16, 2);
  CorePtr bitmap = makeCore(bitmaps_, 16, 16, true, 0xff808080);
  CoreDisplayObject* shows = node("shows");
  shows->setBitmapSource(bitmap.get());
  SubtreeDraw q;
  q.tx = 4;
  q.clip = {0, 16, 0, 16};
  SRECT changed;
  ASSERT_TRUE(stage_->drawSubtree(shows, bitmap.get(), q, &changed));
  // The copy read the pixels as they were before the draw.
  EXPECT_EQ(word(bitmap.get(), 10, 8), 0xff808080u);
  EXPECT_EQ(changed.xmin, 3);
  shows->setBitmapSource(nullptr);
  // Multiply: white leaves the grey, red keeps only its red.
  CoreDisplayObject* loose = node("loose");
  place(1, rectDef(1, 0, 0, 160, 320, 0xffffffff), 0, 0, 0, loose);
  place(2, rectDef(2, 160, 0, 320, 320, 0xff0000ff), 0, 0, 0, loose);
  SubtreeDraw m;
  m.blendMode = kBlendMultiply;
  m.clip = {0, 16, 0, 16};
  ASSERT_TRUE(stage_->drawSubtree(loose, bitmap.get(), m, &changed));
  EXPECT_EQ(word(bitmap.get(), 4, 8), 0xff808080u);
  EXPECT_EQ(word(bitmap.get(), 12, 8), 0xff800000u);
}

}  // namespace
}  // namespace tq
