// Cached surfaces in the stage's render pass: when an image is painted
// again and when it is only composited (counted, never timed), what a
// filter's reach does to the dirty rectangles, and that frames painted
// from dirty rectangles equal full repaints with caches and filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include "render/drawing/drawing_list.h"
#include "render/raster/render_surface.h"
#include "stage/render/display_geometry.h"
#include "stage/render/stage_cache.h"
#include "stage/render/stage_test_support.h"

namespace tq {
namespace {

using testing::StageTest;

// A hard shadow: the image's alpha in one colour, d pixels right and down,
// under the image itself. Written only inside its destination, it may be
// applied to parts of images (parts: says so).
class HardShadowFilter final : public SurfaceFilter {
 public:
  HardShadowFilter(int d, uint32_t argb, bool parts = false) : d_(d), argb_(argb), parts_(parts) {}
  bool appliesToParts() const override { return parts_; }
  bool outputRect(SRECT& rect, const SRECT&, int32_t factor, double, double) const override {
    rect.xmax += d_ * factor;
    rect.ymax += d_ * factor;
    return true;
  }
  bool outputPixels(SRECT& rect, const SRECT&, double, double) const override {
    rect.xmax += d_;
    rect.ymax += d_;
    return true;
  }
  bool localGrowth(const SRECT&, double, double, SRECT& growth) const override {
    growth = {0, d_, 0, d_};
    return true;
  }
  bool apply(PixelBuffer* source, const SRECT& in, PixelBuffer* destination, SPOINT at, const SRECT&, double,
             double) const override {
    if (!source->lock(nullptr, 0)) return false;
    if (!destination->lock(nullptr, 0)) {
      source->unlock(0);
      return false;
    }
    auto px = [](PixelBuffer* b, int32_t x, int32_t y) {
      return reinterpret_cast<uint32_t*>(b->bits() + int64_t(y) * b->rowBytes()) + x;
    };
    auto inside = [destination](int64_t x, int64_t y) {
      return x >= 0 && y >= 0 && x < destination->width() && y < destination->height();
    };
    for (int32_t y = in.ymin; y < in.ymax; ++y)
      for (int32_t x = in.xmin; x < in.xmax; ++x) {
        const uint32_t a = *px(source, x, y) >> 24;
        uint32_t shadow = 0;
        for (int s = 0; s < 32; s += 8) shadow |= (((argb_ >> s) & 255) * a / 255) << s;
        const int64_t dx = int64_t(at.x) + x - in.xmin + d_, dy = int64_t(at.y) + y - in.ymin + d_;
        if (inside(dx, dy)) *px(destination, int32_t(dx), int32_t(dy)) = shadow;
      }
    for (int32_t y = in.ymin; y < in.ymax; ++y)
      for (int32_t x = in.xmin; x < in.xmax; ++x) {
        const int64_t dx = int64_t(at.x) + x - in.xmin, dy = int64_t(at.y) + y - in.ymin;
        if (!inside(dx, dy)) continue;
        const uint32_t s = *px(source, x, y), k = 255 - (s >> 24);
        uint32_t* d = px(destination, int32_t(dx), int32_t(dy));
        uint32_t out = 0;
        for (int c = 0; c < 32; c += 8) out |= std::min<uint32_t>(255, ((s >> c) & 255) + ((*d >> c) & 255) * k / 255) << c;
        *d = out;
      }
    destination->unlock(0);
    source->unlock(0);
    return true;
  }
  bool sameAs(const SurfaceFilter& other) const override {
    auto* o = dynamic_cast<const HardShadowFilter*>(&other);
    return o && o->d_ == d_ && o->argb_ == argb_ && o->parts_ == parts_;
  }

 private:
  int d_;
  uint32_t argb_;
  bool parts_;
};

// An inner shade: each pixel darkened by the alpha of the pixel d right
// and down of it (none past the bounds), its output kept to the source
// bounds, and placed at the requested point without a reach (as the inner
// shadows and displacement maps do).
class InnerShadeFilter final : public SurfaceFilter {
 public:
  explicit InnerShadeFilter(int d) : d_(d) {}
  bool outputRect(SRECT&, const SRECT&, int32_t, double, double) const override { return true; }
  bool outputPixels(SRECT& rect, const SRECT& bounds, double, double) const override {
    // What a part's change reaches up and left, cut at the bounds.
    rect = {std::max(rect.xmin - d_, bounds.xmin), rect.xmax, std::max(rect.ymin - d_, bounds.ymin), rect.ymax};
    return true;
  }
  bool localGrowth(const SRECT&, double, double, SRECT& growth) const override {
    growth = {-d_, 0, -d_, 0};
    return true;
  }
  bool apply(PixelBuffer* source, const SRECT& in, PixelBuffer* destination, SPOINT at, const SRECT& bounds, double,
             double) const override {
    SRECT out = in;
    outputPixels(out, bounds, 1, 1);
    if (!source->lock(nullptr, 0)) return false;
    if (!destination->lock(nullptr, 0)) {
      source->unlock(0);
      return false;
    }
    auto px = [](PixelBuffer* b, int32_t x, int32_t y) {
      return reinterpret_cast<uint32_t*>(b->bits() + int64_t(y) * b->rowBytes()) + x;
    };
    for (int32_t y = out.ymin; y < out.ymax; ++y)
      for (int32_t x = out.xmin; x < out.xmax; ++x) {
        const uint32_t s = *px(source, x, y);
        const bool inside = x + d_ < bounds.xmax && y + d_ < bounds.ymax;
        const uint32_t k = 255 - (inside ? *px(source, x + d_, y + d_) >> 24 : 0) / 2;
        uint32_t o = s & 0xff000000u;
        for (int c = 0; c < 24; c += 8) o |= (((s >> c) & 255) * k / 255) << c;
        *px(destination, at.x + x - out.xmin, at.y + y - out.ymin) = o;
      }
    destination->unlock(0);
    source->unlock(0);
    return true;
  }
  bool sameAs(const SurfaceFilter& other) const override {
    auto* o = dynamic_cast<const InnerShadeFilter*>(&other);
    return o && o->d_ == d_;
  }

 private:
  int d_;
};

std::unique_ptr<NodeFilterList> shadow(int d, uint32_t argb = 0xff000000) {
  auto l = std::make_unique<NodeFilterList>();
  l->filters.push_back(std::make_unique<HardShadowFilter>(d, argb));
  return l;
}

class StageCacheTest : public StageTest {
 protected:
  // A sprite at (x, y) twips holding two rectangles on whole pixels.
  CoreDisplayObject* sprite(int32_t depth, int32_t x, int32_t y) {
    DisplayCharacterDef d;
    d.id = uint16_t(100 + depth);
    d.kind = DisplayCharacterDef::kSprite;
    d.version = 10;
    CoreDisplayObject* s = place(depth, &dict_.add(std::move(d)), x, y);
    place(1, rectDef(uint16_t(200 + depth), 0, 0, 200, 200, 0xff0000ff), 0, 0, 0, s);
    place(2, rectDef(uint16_t(300 + depth), 100, 100, 400, 300, 0x0000ffff), 0, 0, 0, s);
    return s;
  }

 public:
  // Paints the second stage whole (its caches freed) and compares it with
  // this one's frame: "" when equal, else how many pixels differ and the
  // first of them.
  std::string differenceFromWhole(StageRoot& full, CaptureDisplayContext& fullContext) {
    full.freeRenderCaches();
    full.invalidateAll();
    full.renderFrame();
    PixelBuffer* b = fullContext.pixelBuffer();
    if (!b->lock(nullptr, 0)) return "no pixels";
    const std::vector<uint8_t> whole(b->bits(), b->bits() + size_t(b->rowBytes()) * size_t(b->height()));
    b->unlock(0);
    return differenceFrom(bytes(), whole);
  }
  // "" when the frames are equal, else how many pixels differ, the largest
  // difference in a channel and the first pixel that differs.
  static std::string differenceFrom(const std::vector<uint8_t>& seen,
                                    const std::vector<uint8_t>& whole) {
    size_t first = 0, differing = 0;
    int most = 0;
    for (size_t i = 0; i < seen.size(); ++i)
      most = std::max(most, std::abs(int(seen[i]) - int(whole[i])));
    for (size_t i = 0; i < seen.size(); i += 4)
      if (std::memcmp(&seen[i], &whole[i], 4) != 0 && differing++ == 0) first = i;
    if (!differing) return "";
    uint32_t mine = 0, theirs = 0;
    std::memcpy(&mine, &seen[first], 4);
    std::memcpy(&theirs, &whole[first], 4);
    char text[128];
    std::snprintf(text, sizeof text,
                  "%zu pixels differ by up to %d; first at pixel %zu: %08x against %08x", differing,
                  most, first / 4, mine, theirs);
    return text;
  }
  // grid false: the sequence scales without ever setting the nine-slice
  // grid; wide: its scroll windows are 40,000 pixels wider, too large to
  // cache (the same draws of the seed either way).
  std::string cachedSequenceDifference(uint32_t seed, int shift, int frames, bool grid = true, bool wide = false);
  // "" when the frame this stage painted equals the same stage painted
  // whole (its caches freed), else what differs.
  std::string differenceFromRepaint() {
    const std::vector<uint8_t> incremental = bytes();
    stage_->freeRenderCaches();
    stage_->invalidateAll();
    stage_->renderFrame();
    return differenceFrom(incremental, bytes());
  }
  void moveTo(CoreDisplayObject* n, int32_t x, int32_t y) {
    MATRIX m = n->matrix();
    m.tx = x;
    m.ty = y;
    n->setMatrix(m);
  }
};

TEST_F(StageCacheTest, ImagesRepaintOnlyWhenTheirPictureChanges) {
  makeStage(60, 60, 2);
  CoreDisplayObject* s = sprite(1, 200, 200);
  stage_->renderFrame();
  const std::vector<uint8_t> uncached = bytes();
  s->setCacheAsBitmap(true);
  stage_->renderFrame();
  EXPECT_EQ(stage_->cacheRepaints(), 1u);
  // Whole-pixel content composited by whole pixels: the same picture.
  EXPECT_EQ(bytes(), uncached);
  stage_->renderFrame();  // nothing changed: nothing painted at all
  EXPECT_EQ(stage_->cacheRepaints(), 1u);

  struct Step {
    const char* what;
    void (*change)(StageCacheTest&, CoreDisplayObject*);
    bool repaints;
    bool composites = true;
  };
  const Step steps[] = {
      {"whole-pixel move", [](StageCacheTest& t, CoreDisplayObject* n) { t.moveTo(n, 260, 140); }, false},
      {"alpha only",
       [](StageCacheTest&, CoreDisplayObject* n) {
         ColorTransformRecord ct;
         ct.alphaMultiplier = 128;
         ct.classify();
         n->setColorTransform(ct);
       },
       false},
      {"tint",
       [](StageCacheTest&, CoreDisplayObject* n) {
         ColorTransformRecord ct;
         ct.redOffset = 40;
         ct.classify();
         n->setColorTransform(ct);
       },
       false},
      {"sub-pixel move", [](StageCacheTest& t, CoreDisplayObject* n) { t.moveTo(n, 265, 140); }, true},
      {"scale",
       [](StageCacheTest&, CoreDisplayObject* n) {
         MATRIX m = n->matrix();
         m.setFromDoubles(1.5, 0, 0, 1.5, m.tx, m.ty);
         n->setMatrix(m);
       },
       true},
      {"a child moves", [](StageCacheTest& t, CoreDisplayObject* n) { t.moveTo(n->firstChild(), 20, 0); }, true},
      {"filters set", [](StageCacheTest&, CoreDisplayObject* n) { n->setFilters(shadow(3)); }, true},
      {"the same filters again", [](StageCacheTest&, CoreDisplayObject* n) { n->setFilters(shadow(3)); }, false, false},
      {"whole-pixel move with filters", [](StageCacheTest& t, CoreDisplayObject* n) { t.moveTo(n, 325, 160); }, false},
      // Nothing but what the sprite draws itself changes (its bounds
      // stay): no descendant, place or setting tells the image.
      {"its own drawing redrawn",
       [](StageCacheTest&, CoreDisplayObject* n) {
         DrawingList& d = n->ensureDrawing();
         d.clear();
         d.beginFill(0x00ff00, false, 100);
         d.moveTo(260, 0);  // beside the children, inside their bounds
         d.lineTo(360, 0);
         d.lineTo(360, 80);
         d.lineTo(260, 80);
         d.lineTo(260, 0);
         d.endFill();
         n->drawingChanged();
       },
       true},
      {"whole-pixel move after the redraw", [](StageCacheTest& t, CoreDisplayObject* n) { t.moveTo(n, 385, 160); },
       false},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    const uint64_t before = stage_->cacheRepaints(), composites = stage_->cacheComposites();
    st.change(*this, s);
    stage_->renderFrame();
    EXPECT_EQ(stage_->cacheRepaints() - before, st.repaints ? 1u : 0u);
    EXPECT_EQ(stage_->cacheComposites() > composites, st.composites);
  }
  // The stage view changing (factor 4 to 1) paints the image again.
  const uint64_t before = stage_->cacheRepaints();
  stage_->computeViewMatrix(SRECT{0, 1200, 0, 1200}, SRECT{0, 60, 0, 60}, 0, StageRoot::kShowAll);
  stage_->renderFrame();
  EXPECT_EQ(stage_->cacheRepaints() - before, 1u);
}

TEST_F(StageCacheTest, ClipLayersAndMasksNeverCache) {
  makeStage(40, 40, 0);
  CoreDisplayObject* clip = place(1, rectDef(10, 0, 0, 400, 400, 0x00ff00ff), 0, 0, 5);
  clip->setCacheAsBitmap(true);
  clip->setFilters(shadow(2));
  EXPECT_FALSE(clip->cachesAsSurface());
  CoreDisplayObject* masked = place(2, rectDef(11, 0, 0, 800, 800, 0xff0000ff));
  stage_->renderFrame();
  EXPECT_EQ(stage_->cacheRepaints(), 0u);
  // The clip still masks: outside its 20 pixels nothing red shows.
  EXPECT_EQ(pixel(10, 10), 0xffff0000u);
  EXPECT_EQ(pixel(30, 30), 0xffffffffu);
  CoreDisplayObject* mask = place(3, rectDef(12, 0, 0, 200, 200, 0x000000ff));
  mask->setCacheAsBitmap(true);
  mask->setMask(masked);
  EXPECT_FALSE(mask->cachesAsSurface());
}

TEST_F(StageCacheTest, AFilterReachesBeyondTheContentAndMovesWithIt) {
  makeStage(60, 60, 0);
  CoreDisplayObject* s = sprite(1, 200, 200);
  s->setFilters(shadow(4, 0xff00ff00));
  stage_->renderFrame();
  // Content 10..30 x 10..25 pixels; the shadow 4 pixels right and down.
  EXPECT_EQ(pixel(12, 12), 0xffff0000u);
  EXPECT_EQ(pixel(33, 27), 0xff00ff00u);
  EXPECT_EQ(pixel(35, 30), 0xffffffffu);
  EXPECT_EQ(pixel(20, 27), 0xff00ff00u);
  moveTo(s, 400, 200);  // 10 pixels right: composited, not painted
  stage_->renderFrame();
  EXPECT_EQ(stage_->cacheRepaints(), 1u);
  EXPECT_EQ(pixel(33, 17), 0xff0000ffu);
  EXPECT_EQ(pixel(43, 27), 0xff00ff00u);
  EXPECT_EQ(pixel(20, 27), 0xffffffffu);  // the old shadow is gone
  // Taking the filters away shrinks what is drawn (the old reach repaints).
  s->setFilters(nullptr);
  stage_->renderFrame();
  EXPECT_EQ(pixel(43, 27), 0xffffffffu);
  EXPECT_FALSE(s->cachesAsSurface());
}

TEST_F(StageCacheTest, OpaqueBackgroundFillsTheImage) {
  makeStage(40, 40, 2);
  CoreDisplayObject* s = sprite(1, 0, 0);
  s->setOpaqueBackground(true, 0x00ff00);
  stage_->renderFrame();
  // Between the two rectangles (inside the bounds, outside both) the
  // background shows.
  EXPECT_EQ(pixel(15, 2), 0xff00ff00u);
  EXPECT_EQ(pixel(2, 2), 0xffff0000u);
  EXPECT_EQ(pixel(25, 25), 0xffffffffu);  // outside the bounds
}

// An opaque image copied over all of the region a pass paints hides what
// lies below it: the pending work is dropped instead of painted (counted),
// and the frame shows the image. Over part of the region, or without the
// background (see-through), everything below is painted.
TEST_F(StageCacheTest, AnOpaqueImageOverThePaintedRegionDropsTheWorkBelowIt) {
  struct Case {
    const char* what;
    bool opaque;
    int32_t x;  // twips
    bool dropped;
  } cases[] = {{"opaque, over the window", true, 0, true},
               {"see-through", false, 0, false},
               {"opaque, over part of the window", true, 100, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    makeStage(20, 15, 0);  // the sprite's image at (0, 0) is 20 x 15 pixels
    CoreDisplayObject* below = place(1, rectDef(401, 0, 0, 400, 300, 0x8080ffff), 0, 0);
    CoreDisplayObject* s = sprite(2, k.x, 0);
    s->setCacheAsBitmap(true);
    if (k.opaque) s->setOpaqueBackground(true, 0x00ff00);
    stage_->renderFrame();
    const uint64_t first = stage_->cacheCoveredResets();
    EXPECT_EQ(first, k.dropped ? 1u : 0u);
    moveTo(below, 20, 0);  // under the image: a dirty region, the image copied again
    stage_->renderFrame();
    EXPECT_EQ(stage_->cacheCoveredResets() - first, k.dropped ? 1u : 0u);
    EXPECT_EQ(stage_->cacheRepaints(), 1u);
    EXPECT_EQ(pixel(k.x / 20 + 2, 2), 0xffff0000u);
    // Inside the image between its rectangles: the background, or the
    // shape below; left of the image, the shape below.
    EXPECT_EQ(pixel(k.x / 20 + 12, 2), k.opaque ? 0xff00ff00u : 0xff8080ffu);
    if (k.x) {
      EXPECT_EQ(pixel(2, 2), 0xff8080ffu);
    }
    list().removeAllChildren(stage_->rootObject());
  }
}

// Sprites moved by any twips and by whole pixels, scaled with and without
// a nine-slice grid, scrolled, filtered, faded, their caches toggled, in a
// random sequence of the seed; the frame the dirty rectangles left equals
// the same stage painted whole (caches freed), byte for byte: "" when
// equal, else what differs.
std::string StageCacheTest::cachedSequenceDifference(uint32_t seed, int shift, int frames, bool grid, bool wide) {
  std::mt19937 rng(seed);
  makeStage(64, 64, shift);
  std::vector<CoreDisplayObject*> sprites;
  for (int i = 0; i < 4; ++i)
    sprites.push_back(sprite(i + 1, int32_t(rng() % 900), int32_t(rng() % 900)));
  for (int frame = 0; frame < frames; ++frame) {
    CoreDisplayObject* s = sprites[rng() % sprites.size()];
    switch (rng() % 8) {
      case 6: {
        // Scaled with a nine-slice grid, or the grid taken away.
        s->setScale9Grid(rng() % 3 != 0 && grid ? SRECT{40, 300, 40, 250} : SRECT{});
        MATRIX m = s->matrix();
        m.a = int32_t(0x8000 + rng() % 0x18000);
        m.d = int32_t(0x8000 + rng() % 0x18000);
        s->setMatrix(m);
        break;
      }
      case 5:
        s->setScrollRect(rng() % 3 != 0, int32_t(rng() % 200), int32_t(rng() % 200),
                         int32_t(rng() % 400) + (wide ? 800000 : 0), int32_t(rng() % 300));
        break;
      case 0:
        moveTo(s, int32_t(rng() % 1000) - 50, int32_t(rng() % 1000) - 50);
        break;  // any twip
      case 1:
        moveTo(s, int32_t(rng() % 50) * 20, int32_t(rng() % 50) * 20);
        break;  // whole pixels
      case 2:
        s->setCacheAsBitmap(!s->cacheAsBitmap());
        break;
      case 3:
        s->setFilters(rng() % 2 ? shadow(1 + int(rng() % 5), 0xff000000u | (rng() & 0xffffff))
                                : nullptr);
        break;
      case 4:
        moveTo(s->firstChild(), int32_t(rng() % 300), int32_t(rng() % 300));
        break;
      default: {
        ColorTransformRecord ct;
        ct.alphaMultiplier = int16_t(rng() % 257);
        ct.classify();
        s->setColorTransform(ct);
      }
    }
    stage_->renderFrame();
  }
  const std::vector<uint8_t> incremental = bytes();
  EXPECT_GT(stage_->cacheRepaints(), 0u);
  stage_->freeRenderCaches();
  stage_->invalidateAll();
  stage_->renderFrame();
  const std::string differs = differenceFrom(incremental, bytes());
  list().removeAllChildren(stage_->rootObject());
  stage_.reset();
  context_.reset();
  return differs;
}

TEST_F(StageCacheTest, DirtyRectanglesEqualFullRepaintsWithCachesAndFilters) {
  // Seeds whose frames once differed by 1 or 2 in a channel at the edges
  // of shapes drawn after a copied image (the copy ended the pass over all
  // the region painted); seeds whose frames once differed whole: a grid's
  // cells moved by a child left unpainted, a scroll window off the window
  // or covering no pixel drawn whole by the full paint, a child moved in
  // an image composited again for its alpha leaving its old place; seeds
  // whose windows too large to cache left their content behind when they
  // moved (drawn uncached, only their descendants' unscrolled bounds were
  // invalidated); then the random runs.
  struct Seed {
    uint32_t seed;
    int shift;
    bool grid = true;
    bool wide = false;
  };
  const Seed seeds[] = {{24079, 2},  {53079, 2},  {91079, 2},  {92079, 2},  {101079, 2}, {11077, 0},
                        {15077, 0},  {18077, 0},  {26077, 0},  {34077, 0},  {36077, 0},  {37077, 0},
                        {76077, 0},  {92077, 0},  {40079, 2},  {43079, 2},  {95079, 2},  {103079, 2},
                        {44079, 2, false}, {71077, 0, false}, {334079, 2}, {77, 0}, {79, 2},
                        {1077, 2, true, true}, {2077, 0, true, true}, {13077, 0, true, true},
                        {21077, 2, true, true}, {23077, 0, true, true}, {177, 0, true, true},
                        {179, 2, true, true}};
  for (const Seed& k : seeds) {
    SCOPED_TRACE(::testing::Message() << "seed " << k.seed << " factor " << (1 << k.shift) << " grid " << k.grid
                                      << " wide " << k.wide);
    EXPECT_EQ(cachedSequenceDifference(k.seed, k.shift, 40, k.grid, k.wide), "");
  }
}

// The stage's few dirty rectangles merge changes from all over the
// window; one is painted only where something changed in it when that
// leaves enough pixels unpainted (each part walks the tree again). Six of
// 24 sprites a frame moved by twips or whole pixels, their caches,
// filters, scroll windows (some too large to cache), opaque backgrounds
// and alpha set, a child moved, in a random sequence of the seed: the
// frames painted so equal whole paints byte for byte, at factors 1 and 4.
TEST_F(StageCacheTest, AMergedRectangleIsPaintedOnlyWhereSomethingChanged) {
  uint64_t inParts = 0;
  for (uint32_t seed : {1u, 2u, 3u, 4u})
    for (int shift : {0, 2}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " factor " << (1 << shift));
      std::mt19937 rng(seed * 7 + uint32_t(shift));
      makeStage(320, 240, shift);
      std::vector<CoreDisplayObject*> sprites;
      for (int i = 0; i < 24; ++i) {
        const int32_t x = int32_t(rng() % 6000), y = int32_t(rng() % 4500);
        sprites.push_back(sprite(i + 1, x, y));
      }
      stage_->renderFrame();
      for (int frame = 0; frame < 25; ++frame) {
        for (int k = 0; k < 6; ++k) {
          CoreDisplayObject* s = sprites[rng() % sprites.size()];
          switch (rng() % 9) {
            case 0:
              s->setCacheAsBitmap(!s->cacheAsBitmap());
              break;
            case 1: {
              const bool on = rng() % 2;
              s->setFilters(on ? shadow(1 + int(rng() % 4)) : nullptr);
              break;
            }
            case 2: {
              const int32_t x = int32_t(rng() % 200), y = int32_t(rng() % 200);
              const int32_t w = int32_t(rng() % 400), h = int32_t(rng() % 300);
              s->setScrollRect(rng() % 3 != 0, x, y, w + (seed % 2 ? 800000 : 0), h);
              break;
            }
            case 3: {
              const int32_t x = int32_t(rng() % 300), y = int32_t(rng() % 300);
              moveTo(s->firstChild(), x, y);
              break;
            }
            case 4: {
              ColorTransformRecord ct;
              ct.alphaMultiplier = int16_t(rng() % 257);
              ct.classify();
              s->setColorTransform(ct);
              break;
            }
            case 5:
              s->setOpaqueBackground(rng() % 2 == 0, 0xff00ff00u);
              break;
            default: {
              const int32_t unit = rng() % 2 ? 200 : 10;
              const int32_t dx = int32_t(rng() % 9) - 4;
              const int32_t dy = int32_t(rng() % 9) - 4;
              MATRIX m = s->matrix();
              m.tx += unit * dx;
              m.ty += unit * dy;
              s->setMatrix(m);
            }
          }
        }
        stage_->renderFrame();
      }
      EXPECT_EQ(differenceFromRepaint(), "");
      inParts += stage_->rectanglesPaintedInParts();
      list().removeAllChildren(stage_->rootObject());
      stage_.reset();
      context_.reset();
    }
  EXPECT_GT(inParts, 0u);
}

// A nine-slice grid maps its content by the bounds of all of it: a child
// moving changes the bounds and so where every cell lands, the sibling's
// too, which the dirty rectangles must repaint.
TEST_F(StageCacheTest, AChildMovedUnderAGridRepaintsItsSiblings) {
  for (int shift : {0, 2}) {
    SCOPED_TRACE(shift);
    makeStage(64, 64, shift);
    CoreDisplayObject* s = sprite(1, 112, 208);
    s->setScale9Grid(SRECT{40, 300, 40, 250});
    MATRIX m = s->matrix();
    m.a = 93729;
    m.d = 117306;
    s->setMatrix(m);
    stage_->renderFrame();
    moveTo(s->firstChild(), 35, 122);
    stage_->renderFrame();
    EXPECT_EQ(differenceFromRepaint(), "");
    list().removeAllChildren(stage_->rootObject());
    stage_.reset();
    context_.reset();
  }
}

// A child drawn into its parent's image, the image only composited again
// for an alpha change (the child's stage bounds cleared), then the child
// moving: where it was in the image is painted again.
TEST_F(StageCacheTest, AChildMovedInAnImageRecolouredBeforeLeavesNothingBehind) {
  makeStage(64, 64, 2);
  CoreDisplayObject* s = sprite(1, 649, 725);
  moveTo(s->firstChild(), 183, 38);  // its right edge 0.6 pixels into a pixel
  stage_->renderFrame();
  s->setCacheAsBitmap(true);
  stage_->renderFrame();
  ColorTransformRecord ct;
  ct.alphaMultiplier = 247;
  ct.classify();
  s->setColorTransform(ct);
  const uint64_t repaints = stage_->cacheRepaints();
  stage_->renderFrame();
  EXPECT_EQ(stage_->cacheRepaints(), repaints);
  moveTo(s->firstChild(), 138, 50);
  stage_->renderFrame();
  EXPECT_EQ(differenceFromRepaint(), "");
}

// A scroll window shows only what lies in it: one that covers no pixel
// (0.4 pixels high at factor 1; at factor 4 it reaches into two pixels,
// which show), or that moved wholly off the window, shows nothing, painted
// from dirty rectangles or whole. (Drawn without its image the content
// showed whole.)
TEST_F(StageCacheTest, AScrollWindowOffTheWindowOrCoveringNoPixelShowsNothing) {
  struct Case {
    const char* what;
    int32_t x, y, width, height;  // the window, twips
    SPOINT from, to;              // the sprite, twips
    bool gridded;
  } cases[] = {{"covering no pixel", 57, 192, 21, 8, {835, 72}, {835, 72}, false},
               {"covering no pixel, under a grid", 57, 192, 21, 8, {835, 72}, {835, 72}, true},
               {"moved off the window", 117, 173, 16, 196, {264, 485}, {-16, 146}, false}};
  for (int shift : {0, 2})
    for (const Case& k : cases) {
      SCOPED_TRACE(::testing::Message() << k.what << " factor " << (1 << shift));
      makeStage(64, 64, shift);
      CoreDisplayObject* s = sprite(1, k.from.x, k.from.y);
      s->setScrollRect(true, k.x, k.y, k.width, k.height);
      stage_->renderFrame();
      if (k.gridded) {
        s->setScale9Grid(SRECT{40, 300, 40, 250});
        MATRIX m = s->matrix();
        m.a = 72296;
        m.d = 77471;
        s->setMatrix(m);
      }
      moveTo(s, k.to.x, k.to.y);
      stage_->renderFrame();
      EXPECT_EQ(differenceFromRepaint(), "");
      if (!shift || k.from.x != k.to.x) {
        for (int y = 0; y < 64; ++y)
          for (int x = 0; x < 64; ++x) ASSERT_EQ(pixel(x, y), 0xffffffffu) << x << " " << y;
      }
      list().removeAllChildren(stage_->rootObject());
      stage_.reset();
      context_.reset();
    }
}

// What an image copied onto the frame does to the edges of a shape drawn
// after it elsewhere: nothing. The image starts copying (its cache turned
// on, its region alone painted again); the translucent shape's
// anti-aliased edges, left as they were, equal a whole paint's.
TEST_F(StageCacheTest, ACopiedImageLeavesTheEdgesBesideItAsTheyWere) {
  for (int shift : {0, 2}) {
    SCOPED_TRACE(shift);
    makeStage(40, 20, shift);
    CoreDisplayObject* s = sprite(1, 0, 0);         // 0..20 x 0..15 pixels
    CoreDisplayObject* faded = sprite(2, 447, 33);  // from 22.35 x 1.65 pixels
    ColorTransformRecord ct;
    ct.alphaMultiplier = 67;
    ct.classify();
    faded->setColorTransform(ct);
    stage_->renderFrame();
    s->setCacheAsBitmap(true);
    const uint64_t copies = stage_->cacheCopies();
    stage_->renderFrame();
    EXPECT_GT(stage_->cacheCopies(), copies);
    const std::vector<uint8_t> incremental = bytes();
    stage_->freeRenderCaches();
    stage_->invalidateAll();
    stage_->renderFrame();
    EXPECT_EQ(differenceFrom(incremental, bytes()), "");
    list().removeAllChildren(stage_->rootObject());
    stage_.reset();
    context_.reset();
  }
}

TEST_F(StageCacheTest, NestedCachesCompositeInnerImages) {
  makeStage(60, 60, 2);
  CoreDisplayObject* outer = sprite(1, 100, 100);
  DisplayCharacterDef d;
  d.id = 900;
  d.kind = DisplayCharacterDef::kSprite;
  d.version = 10;
  CoreDisplayObject* inner = place(3, &dict_.add(std::move(d)), 400, 400, 0, outer);
  place(1, rectDef(901, 0, 0, 100, 100, 0x00ff00ff), 0, 0, 0, inner);
  stage_->renderFrame();
  const std::vector<uint8_t> uncached = bytes();
  outer->setCacheAsBitmap(true);
  inner->setCacheAsBitmap(true);
  stage_->renderFrame();
  EXPECT_EQ(stage_->cacheRepaints(), 2u);
  EXPECT_EQ(bytes(), uncached);
  // The inner one moving by whole pixels repaints the outer image only.
  moveTo(inner, 420, 400);
  stage_->renderFrame();
  EXPECT_EQ(stage_->cacheRepaints(), 3u);
  EXPECT_EQ(pixel(30, 27), 0xff00ff00u);
  EXPECT_EQ(pixel(25, 27), 0xffffffffu);
}

// Each frame gives a cached object's surface its place in the surface it
// is composited into: the outer image's on the stage, the inner one's in
// the outer image; a change inside the inner image reaches the outer one
// where the inner lies.
TEST_F(StageCacheTest, CacheSurfacesLieInTheirHostsAndFollowMoves) {
  makeStage(60, 60, 2);
  CoreDisplayObject* outer = sprite(1, 100, 100);
  DisplayCharacterDef d;
  d.id = 900;
  d.kind = DisplayCharacterDef::kSprite;
  d.version = 10;
  CoreDisplayObject* inner = place(3, &dict_.add(std::move(d)), 400, 400, 0, outer);
  place(1, rectDef(901, 0, 0, 100, 100, 0x00ff00ff), 0, 0, 0, inner);
  outer->setCacheAsBitmap(true);
  inner->setCacheAsBitmap(true);
  stage_->renderFrame();
  auto surfaceOf = [](CoreDisplayObject* n) { return static_cast<SurfaceCacheImage*>(n->surfaceCache())->surface; };
  RenderSurface* o = surfaceOf(outer);
  RenderSurface* i = surfaceOf(inner);
  ASSERT_TRUE(o && i);
  EXPECT_EQ(o->hostSurface(), &stage_->surface());
  EXPECT_EQ(i->hostSurface(), o);
  // In sub-pixels: the outer image spans its rectangles and the inner
  // square, 5 to 30 pixels on the stage; the inner one's 5 x 5 pixel
  // square lies 20 pixels into the outer image.
  const int32_t f = stage_->surface().rasterizer().factor();
  EXPECT_EQ(o->imageWidth(), 25);
  EXPECT_EQ(o->imageHeight(), 25);
  EXPECT_EQ(o->pixelBounds(), (SRECT{5 * f, 30 * f, 5 * f, 30 * f}));
  EXPECT_EQ(o->visibleBounds(), o->pixelBounds());
  EXPECT_EQ(i->imageWidth(), 5);
  EXPECT_EQ(i->pixelBounds(), (SRECT{20 * f, 25 * f, 20 * f, 25 * f}));
  EXPECT_EQ(i->hostMatrix().tx, 20 * f);
  EXPECT_EQ(i->committedState().modeFlags, int32_t(CacheState::kCacheAsBitmap));
  // The inner one moved a pixel right: the outer image grows by it, the
  // inner image lies a pixel further in.
  moveTo(inner, 420, 400);
  stage_->renderFrame();
  EXPECT_EQ(o->pixelBounds(), (SRECT{5 * f, 31 * f, 5 * f, 30 * f}));
  EXPECT_EQ(i->pixelBounds(), (SRECT{21 * f, 26 * f, 20 * f, 25 * f}));
  EXPECT_EQ(o->previousBounds(), o->objectBounds());
  // A change inside the inner image reaches the outer one where it lies.
  o->emptyDirtyList();
  i->emptyDirtyList();
  i->invalidateRect(SRECT{2, 4, 2, 4}, false);
  i->propagateDirty(o);
  ASSERT_EQ(o->dirtyCount(), 1);
  EXPECT_EQ(o->dirtyRect(0), (SRECT{21 * f + 2, 21 * f + 4, 20 * f + 2, 20 * f + 4}));
}

// Hostile trees: caches nested 10,000 deep (each image holding the next),
// and 10,000 siblings whose cacheAsBitmap flips every frame. Frames keep
// coming and show what the uncached tree shows.
TEST_F(StageCacheTest, DeeplyNestedAndFlippingCachesPlayOn) {
  makeStage(40, 40, 2);
  DisplayCharacterDef d;
  d.id = 910;
  d.kind = DisplayCharacterDef::kSprite;
  d.version = 10;
  const DisplayCharacterDef* spriteDef = &dict_.add(std::move(d));
  // The chain is linked directly (the container operations' checks walk
  // ancestors, which at this depth would take long and test nothing here).
  std::vector<CoreDisplayObject*> chain;
  CoreDisplayObject* top = node("", false);
  top->setCharacter(spriteDef);
  place(1, rectDef(911, 0, 0, 200, 200, 0x00ff00ff), 0, 0, 0, top);
  chain.push_back(top);
  for (int i = 1; i < 10000; ++i) {
    CoreDisplayObject* p = node("", false);
    p->setCharacter(spriteDef);
    p->linkAfter(nullptr, top);
    chain.push_back(p);
    top = p;
  }
  list().addChild(stage_->rootObject(), top);
  moveTo(top, 100, 100);
  stage_->renderFrame();
  const std::vector<uint8_t> uncached = bytes();
  EXPECT_EQ(pixel(7, 7), 0xff00ff00u);
  for (CoreDisplayObject* p : chain) p->setCacheAsBitmap(true);
  stage_->renderFrame();
  EXPECT_EQ(bytes(), uncached);
  for (CoreDisplayObject* p : chain) p->setCacheAsBitmap(false);
  stage_->renderFrame();
  EXPECT_EQ(bytes(), uncached);
  list().removeAllChildren(stage_->rootObject());

  std::vector<CoreDisplayObject*> many;
  // Opaque squares on whole pixels: overlapping, each image lands as the
  // square itself would.
  const DisplayCharacterDef* square = rectDef(912, 0, 0, 100, 100, 0xff0000ff);
  for (int i = 0; i < 10000; ++i) many.push_back(place(i + 1, square, (i % 40) * 20, (i / 40 % 40) * 20));
  stage_->renderFrame();
  const std::vector<uint8_t> plain = bytes();
  for (int frame = 0; frame < 4; ++frame) {
    for (size_t i = 0; i < many.size(); ++i) many[i]->setCacheAsBitmap((i + size_t(frame)) % 2 == 0);
    stage_->renderFrame();
    EXPECT_EQ(bytes(), plain) << frame;
  }
  list().removeAllChildren(stage_->rootObject());
}

// The image covers the device bounds in whole pixels: 101 sub-pixels at
// factor 2 are 51 pixels; movies of version 8 and lower get one pixel more
// to the right and below (not at factor 1, not for a scroll window).
TEST_F(StageCacheTest, ImageSizesByFactorAndMovieVersion) {
  struct Case {
    int shift, version;
    bool scroll;
    int32_t width, height;  // pixels
  };
  // A rectangle of 101 x 60 sub-pixels at the factor, placed on whole
  // pixels.
  for (const Case& k : {Case{1, 9, false, 51, 30}, Case{1, 8, false, 52, 31}, Case{1, 8, true, 51, 30},
                        Case{0, 8, false, 101, 60}, Case{2, 8, false, 27, 16}, Case{2, 10, false, 26, 15}}) {
    SCOPED_TRACE(::testing::Message() << k.shift << " " << k.version << " " << k.scroll);
    makeStage(120, 80, k.shift);
    const int f = 1 << k.shift;
    const int32_t w = 101 * 20 / f, h = 60 * 20 / f;  // twips
    CoreDisplayObject* n = place(1, rectDef(20, 0, 0, w, h, 0xff0000ff), 200, 200);
    if (k.scroll) n->setScrollRect(true, 0, 0, w, h);
    n->setCacheAsBitmap(true);
    const RenderContext ctx = matrixToStage(n);
    MATRIX own = n->matrix(), up = ctx.matrix, full;
    MATRIX::concat(own, up, full);
    const CacheGeometry g = cacheGeometry(n, full, f, k.version);
    ASSERT_TRUE(g.fits);
    EXPECT_EQ(g.content.xmin, 10);
    EXPECT_EQ(g.content.xmax - g.content.xmin, k.width);
    EXPECT_EQ(g.content.ymax - g.content.ymin, k.height);
    list().removeAllChildren(stage_->rootObject());
    stage_.reset();
    context_.reset();
  }
}

// Sizes of huge images are formed in 64 bits before the size rule: bounds
// near +-2^31 sub-pixels never wrap into a size that passes, nothing is
// allocated, and the object draws uncached.
TEST_F(StageCacheTest, ImagesTooLargeToCacheDrawUncached) {
  for (int shift : {0, 2}) {
    SCOPED_TRACE(shift);
    makeStage(40, 40, shift);
    CoreDisplayObject* n = place(1, rectDef(10, 0, 0, 800, 800, 0xff0000ff));
    MATRIX m = n->matrix();
    m.setFromDoubles(1000, 0, 0, 1000, 0, 0);  // 40,000 pixels a side
    n->setMatrix(m);
    stage_->renderFrame();
    const uint32_t direct = pixel(5, 5);
    n->setCacheAsBitmap(true);
    stage_->renderFrame();
    const RenderContext ctx = matrixToStage(n);
    MATRIX own = n->matrix(), up = ctx.matrix, full;
    MATRIX::concat(own, up, full);
    EXPECT_FALSE(cacheGeometry(n, full, 1 << shift, 10).fits);
    // Bounds saturated at the integer limits: 2^32 sub-pixels a side.
    MATRIX huge = full;
    huge.setFromDoubles(1e9, 0, 0, 1e9, 0, 0);
    EXPECT_FALSE(cacheGeometry(n, huge, 1 << shift, 10).fits);
    EXPECT_EQ(stage_->cacheRepaints(), 0u);
    EXPECT_EQ(pixel(5, 5), direct);  // drawn as without the cache
    list().removeAllChildren(stage_->rootObject());
    stage_.reset();
    context_.reset();
  }
}

// A scroll rectangle shows the window of its content at the object's
// origin; scrolling repaints the image (counted), and the frames equal full
// repaints.
TEST_F(StageCacheTest, ScrollRectShowsItsWindowShifted) {
  makeStage(40, 40, 2);
  CoreDisplayObject* s = sprite(1, 200, 200);
  s->setScrollRect(true, 0, 0, 300, 100);
  EXPECT_TRUE(s->cachesAsSurface());
  // Its bounds are the window's, in the parent's space.
  EXPECT_EQ(boundsIn(s, false), (SRECT{200, 500, 200, 300}));
  stage_->renderFrame();
  EXPECT_EQ(pixel(12, 12), 0xffff0000u);
  EXPECT_EQ(pixel(22, 12), 0xffffffffu);  // inside the window, no content
  EXPECT_EQ(pixel(17, 17), 0xffffffffu);  // the blue rectangle lies below the window
  const uint64_t before = stage_->cacheRepaints();
  s->setScrollRect(true, 0, 100, 300, 100);  // 5 pixels down: the window's height, painted whole
  stage_->renderFrame();
  EXPECT_EQ(stage_->cacheRepaints() - before, 1u);
  EXPECT_EQ(pixel(12, 12), 0xffff0000u);
  EXPECT_EQ(pixel(17, 12), 0xff0000ffu);
  EXPECT_EQ(pixel(17, 17), 0xffffffffu);
  EXPECT_EQ(pixel(26, 12), 0xffffffffu);  // past the window's right edge
  const std::vector<uint8_t> incremental = bytes();
  stage_->freeRenderCaches();
  stage_->invalidateAll();
  stage_->renderFrame();
  EXPECT_EQ(incremental, bytes());
  // Taken away, the whole content shows again.
  s->setScrollRect(false, 0, 0, 0, 0);
  stage_->renderFrame();
  EXPECT_EQ(pixel(17, 17), 0xff0000ffu);
}

// A scroll window whose image would be too large to make (10,000 pixels
// wide at factor 4) draws its content uncached: shifted by the window's
// origin and cut at the window all the same, the frame equals the one a
// window that fits shows (the same up to the stage's edge), painted from
// dirty rectangles or whole. (Drawn uncached, the whole content showed.)
TEST_F(StageCacheTest, AScrollWindowTooLargeToCacheIsStillCutAtTheWindow) {
  for (int32_t scrollY : {0, 100, 40}) {
    SCOPED_TRACE(scrollY);
    std::vector<uint8_t> frames[2];
    for (int wide = 0; wide < 2; ++wide) {
      makeStage(40, 40, 2);
      CoreDisplayObject* s = sprite(1, 200, 200);
      s->setScrollRect(true, 0, 0, wide ? 200000 : 600, 100);
      stage_->renderFrame();
      s->setScrollRect(true, 0, scrollY, wide ? 200000 : 600, 100);
      stage_->renderFrame();
      auto* c = static_cast<SurfaceCacheImage*>(s->surfaceCache());
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->geometry.fits, !wide);
      EXPECT_EQ(differenceFromRepaint(), "");
      frames[wide] = bytes();
      // Nothing below or above the window shows.
      for (int y = 0; y < 40; ++y) {
        if (y >= 10 && y < 15) continue;
        for (int x = 0; x < 40; ++x) ASSERT_EQ(pixel(x, y), 0xffffffffu) << x << " " << y;
      }
      list().removeAllChildren(stage_->rootObject());
      stage_.reset();
      context_.reset();
    }
    EXPECT_EQ(differenceFrom(frames[1], frames[0]), "");
  }
  // Turned 45 degrees, the cut follows the window's own edges: of the red
  // square, the part inside the window shows, the part below it not.
  makeStage(40, 40, 2);
  CoreDisplayObject* s = sprite(1, 400, 200);
  s->setMatrix(MATRIX{46341, 46341, -46341, 46341, 400, 200, 0});
  s->setScrollRect(true, 0, 0, 200000, 100);
  stage_->renderFrame();
  EXPECT_FALSE(static_cast<SurfaceCacheImage*>(s->surfaceCache())->geometry.fits);
  EXPECT_EQ(pixel(23, 17), 0xffff0000u);  // (150, 50) in the sprite
  EXPECT_EQ(pixel(16, 17), 0xffffffffu);  // (50, 150)
  EXPECT_EQ(differenceFromRepaint(), "");
}

// Scrolled by a fraction of a pixel, the content lands at its sub-pixel
// place: at factor 2, 7.5 pixels leave the blue rectangle's right edge
// (content x 20 pixels, the object at 10) half across pixel 22, between
// the whole-pixel scrolls on either side; a whole-pixel scroll shifts the
// image, a fractional one repaints it, and each frame equals a full
// repaint.
TEST_F(StageCacheTest, SubPixelScrollOffsetsLandBetweenWholePixels) {
  makeStage(40, 40, 1);  // factor 2
  CoreDisplayObject* s = sprite(1, 200, 200);
  s->setScrollRect(true, 0, 100, 300, 100);  // window 10..25 x 10..15 pixels
  stage_->renderFrame();
  struct Case {
    int32_t scrollX;        // twips
    int fullColumn, edgeColumn;
    bool halfEdge;          // the edge column half covered, else white
    bool shifted;           // by whole pixels from the last one
  };
  for (const Case& k : {Case{140, 22, 23, false, true}, Case{150, 21, 22, true, false}, Case{160, 21, 22, false, false}}) {
    SCOPED_TRACE(k.scrollX);
    const uint64_t before = stage_->cacheRepaints(), scrolled = stage_->cacheScrolls();
    s->setScrollRect(true, k.scrollX, 100, 300, 100);
    stage_->renderFrame();
    EXPECT_EQ(stage_->cacheRepaints() - before, k.shifted ? 0u : 1u);
    EXPECT_EQ(stage_->cacheScrolls() - scrolled, k.shifted ? 1u : 0u);
    EXPECT_EQ(pixel(k.fullColumn, 12), 0xff0000ffu);
    const uint32_t edge = pixel(k.edgeColumn, 12);
    if (k.halfEdge) {
      // Half blue over white: red and green near 128, blue full.
      EXPECT_NEAR(int((edge >> 16) & 0xff), 128, 3) << std::hex << edge;
      EXPECT_NEAR(int((edge >> 8) & 0xff), 128, 3) << std::hex << edge;
      EXPECT_EQ(edge & 0xff, 0xffu);
    } else {
      EXPECT_EQ(edge, 0xffffffffu);
    }
    const std::vector<uint8_t> incremental = bytes();
    stage_->freeRenderCaches();
    stage_->invalidateAll();
    stage_->renderFrame();
    EXPECT_EQ(incremental, bytes());
  }
}

// A scroll window over anti-aliased content (a turned square, rectangles)
// moved at random: by whole pixels either way on both axes (its image
// shifted, only the uncovered strips painted), by fractions, past its own
// size, to the ends of the 32-bit range, between filter and background
// changes. Every frame equals the
// same tree on a second stage painted whole from nothing, byte for byte.
TEST_F(StageCacheTest, ScrolledImagesEqualFullRepaints) {
  for (int shift : {0, 2}) {
    SCOPED_TRACE(shift);
    makeStage(48, 40, shift);
    StageRoot full(list(), &host_);
    CaptureDisplayContext fullContext(&host_, 48, 40, "");
    full.setOutputWindow(&fullContext);
    full.computeViewMatrix(SRECT{0, 960, 0, 800}, SRECT{0, 48, 0, 40}, shift, StageRoot::kShowAll);
    const DisplayCharacterDef* red = rectDef(201, 0, 0, 200, 200, 0xff0000ff);
    const DisplayCharacterDef* blue = rectDef(202, 100, 100, 400, 300, 0x0000ffff);
    const DisplayCharacterDef* green = rectDef(203, -90, -90, 90, 90, 0x30c030ff);
    DisplayCharacterDef sd;
    sd.id = 204;
    sd.kind = DisplayCharacterDef::kSprite;
    sd.version = 10;
    const DisplayCharacterDef* spriteDef = &dict_.add(std::move(sd));
    CoreDisplayObject* windows[2];
    CoreDisplayObject* roots[2] = {stage_->rootObject(), full.rootObject()};
    for (int i = 0; i < 2; ++i) {
      PlaceRecord rec;
      rec.depth = 1;
      rec.character = spriteDef;
      rec.matrix.tx = 130;
      rec.matrix.ty = 170;
      CoreDisplayObject* w = windows[i] = list().placeObject(roots[i], rec);
      place(1, red, 0, 0, 0, w);
      place(2, blue, 0, 0, 0, w);
      CoreDisplayObject* turned = place(3, green, 300, 200, 0, w);
      MATRIX m = turned->matrix();
      m.setRotationFixed(30 << 16);
      m.tx = 300;
      m.ty = 200;
      turned->setMatrix(m);
    }
    std::mt19937 rng(41 + shift);
    int64_t x = 0, y = 0, saved = 0;  // the window's origin (twips), held to 32 bits when set
    const uint64_t scrolls = stage_->cacheScrolls();
    for (int frame = 0; frame < 40; ++frame) {
      SCOPED_TRACE(frame);
      const uint32_t pick = rng() % 9;
      const bool on = rng() % 2 != 0;
      for (CoreDisplayObject* w : windows) {
        if (pick == 6) w->setFilters(on ? shadow(2) : nullptr);
        if (pick == 7) w->setOpaqueBackground(on, 0xe0e0a0);
      }
      if (pick < 4) {  // whole pixels
        x += (int32_t(rng() % 9) - 4) * 20;
        y += (int32_t(rng() % 9) - 4) * 20;
      } else if (pick == 4) {  // past the window's size
        y += rng() % 2 ? 400 : -400;
      } else if (pick == 5) {  // a fraction of a pixel
        x += int32_t(rng() % 19) - 9;
      }
      // To an end of the 32-bit range for a frame, then back.
      if (std::llabs(x) > (1 << 30)) x = saved;
      else if (pick == 8) saved = std::exchange(x, rng() % 2 ? INT32_MAX : INT32_MIN);
      auto held = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
      for (CoreDisplayObject* w : windows) w->setScrollRect(true, held(x), held(y), 400, 300);
      stage_->renderFrame();
      const std::string differs = differenceFromWhole(full, fullContext);
      ASSERT_EQ(differs, "") << "change " << pick << ", scroll " << x << "," << y;
    }
    EXPECT_GT(stage_->cacheScrolls() - scrolls, 10u);
    list().removeAllChildren(full.rootObject());
    list().removeAllChildren(stage_->rootObject());
    stage_.reset();
    context_.reset();
  }
}

// A cached object whose shadow lies far off, mostly off the window, is
// painted and filtered only where it shows (the window grown by a margin):
// every frame equals the same scene on a window large enough to hold all
// of it (painted whole there), while the object moves by whole pixels
// (within the margin only composited, past it painted again), by fractions,
// changes colour, loses and regains its filters, and its shadow moves into
// view. At factors 1 and 4.
TEST_F(StageCacheTest, AnImageMostlyOffTheWindowIsPaintedWhereItShows) {
  for (int shift : {0, 2}) {
    SCOPED_TRACE(shift);
    makeStage(48, 40, shift);
    // The large window: the small one's pixels lie at (200, 180) there.
    constexpr int32_t kDx = 200 * 20, kDy = 180 * 20;
    StageRoot whole(list(), &host_);
    CaptureDisplayContext wholeContext(&host_, 480, 400, "");
    whole.setOutputWindow(&wholeContext);
    whole.computeViewMatrix(SRECT{0, 9600, 0, 8000}, SRECT{0, 480, 0, 400}, shift, StageRoot::kShowAll);
    auto filters = [](bool parts) {
      auto l = std::make_unique<NodeFilterList>();
      l->filters.push_back(std::make_unique<HardShadowFilter>(150, 0xff208040u, parts));
      l->filters.push_back(std::make_unique<HardShadowFilter>(2, 0x80000000u, parts));
      return l;
    };
    CoreDisplayObject* sprites[2];
    CoreDisplayObject* tinted[2];
    CoreDisplayObject* roots[2] = {stage_->rootObject(), whole.rootObject()};
    DisplayCharacterDef sd;
    sd.id = 150;
    sd.kind = DisplayCharacterDef::kSprite;
    sd.version = 10;
    const DisplayCharacterDef* spriteDef = &dict_.add(std::move(sd));
    const DisplayCharacterDef* red = rectDef(151, 0, 0, 200, 200, 0xff0000ff);
    const DisplayCharacterDef* blue = rectDef(152, 100, 100, 400, 300, 0x0000ffff);
    for (int i = 0; i < 2; ++i) {
      PlaceRecord rec;
      rec.depth = 1;
      rec.character = spriteDef;
      sprites[i] = list().placeObject(roots[i], rec);
      place(1, red, 0, 0, 0, sprites[i]);
      tinted[i] = place(2, blue, 0, 0, 0, sprites[i]);
      sprites[i]->setFilters(filters(i == 0));
    }
    std::mt19937 rng(77 + shift);
    // The sprite's place on the small window (twips); its shadow lands
    // 150 pixels right and down.
    int64_t x = -1000, y = -600;
    const uint64_t inView = stage_->cacheRepaintsInView();
    uint64_t composited = 0;
    for (int frame = 0; frame < 60; ++frame) {
      SCOPED_TRACE(frame);
      const uint32_t pick = rng() % 10;
      if (pick < 5) {  // a few whole pixels
        x += (int32_t(rng() % 7) - 3) * 20;
        y += (int32_t(rng() % 7) - 3) * 20;
      } else if (pick == 5) {  // far: the shadow into view and out of it
        x = -20 * int32_t(rng() % 170);
        y = -20 * int32_t(rng() % 160);
      } else if (pick == 6) {  // a fraction of a pixel
        x += int32_t(rng() % 19) - 9;
      } else if (pick == 7) {
        for (CoreDisplayObject* t : tinted) {
          ColorTransformRecord ct;
          ct.redMultiplier = int16_t(rng() % 257);
          ct.classify();
          t->setColorTransform(ct);
        }
      } else if (pick == 8) {
        const bool on = rng() % 3 != 0;
        for (int i = 0; i < 2; ++i) sprites[i]->setFilters(on ? filters(i == 0) : nullptr);
      }
      moveTo(sprites[0], int32_t(x), int32_t(y));
      moveTo(sprites[1], int32_t(x + kDx), int32_t(y + kDy));
      const uint64_t painted = stage_->cacheRepaints();
      stage_->renderFrame();
      if (stage_->cacheRepaints() == painted) ++composited;
      whole.renderFrame();
      // The small window's frame against its pixels in the large one.
      const std::vector<uint8_t> seen = bytes();
      PixelBuffer* b = wholeContext.pixelBuffer();
      ASSERT_TRUE(b->lock(nullptr, 0));
      std::vector<uint8_t> there(seen.size());
      for (int32_t row = 0; row < 40; ++row)
        std::memcpy(&there[size_t(row) * 48 * 4], b->bits() + int64_t(row + 180) * b->rowBytes() + 200 * 4, 48 * 4);
      b->unlock(0);
      ASSERT_EQ(differenceFrom(seen, there), "") << "change " << pick << " at " << x << "," << y;
    }
    // The large window paints the image whole, the small one in part.
    EXPECT_EQ(whole.cacheRepaintsInView(), 0u);
    EXPECT_GT(stage_->cacheRepaintsInView() - inView, 10u);
    EXPECT_GT(composited, 5u);
    list().removeAllChildren(whole.rootObject());
    list().removeAllChildren(stage_->rootObject());
    stage_.reset();
    context_.reset();
  }
}

// Descendants of a cached sprite change while it stays in place: only the
// stage's dirty rectangles over its image are painted again (counted as
// partly painted), and every frame equals a stage painted whole, at factors
// 1 and 4. The sprite holds a backdrop that fixes its bounds, children that
// move by any twips, turn, change colour, hide, leave and come back, and a
// nested cached sprite that moves by whole pixels; now and then the sprite
// itself grows or moves (painted whole then), or gets filters: one filter
// (a shadow cast outward, or a shade kept inside the image) then runs
// again only where the change reaches through it, two run their chain over
// the whole image after each partial paint.
TEST_F(StageCacheTest, PartlyRepaintedImagesEqualFullRepaints) {
  for (int shift : {0, 2}) {
    SCOPED_TRACE(shift);
    makeStage(80, 64, shift);
    StageRoot full(list(), &host_);
    CaptureDisplayContext fullContext(&host_, 80, 64, "");
    full.setOutputWindow(&fullContext);
    full.computeViewMatrix(SRECT{0, 1600, 0, 1280}, SRECT{0, 80, 0, 64}, shift, StageRoot::kShowAll);
    const DisplayCharacterDef* backdrop = rectDef(211, -100, -100, 1000, 800, 0x40e0e0a0);
    const DisplayCharacterDef* red = rectDef(212, 0, 0, 150, 130, 0xff0000ff);
    const DisplayCharacterDef* blue = rectDef(213, -60, -60, 60, 60, 0x0000ffc0);
    const DisplayCharacterDef* green = rectDef(214, 0, 0, 100, 100, 0x20c040ff);
    const DisplayCharacterDef* huge = rectDef(215, 0, 0, 1200, 200, 0x808080ff);
    DisplayCharacterDef sd;
    sd.id = 216;
    sd.kind = DisplayCharacterDef::kSprite;
    sd.version = 10;
    const DisplayCharacterDef* spriteDef = &dict_.add(std::move(sd));
    struct Tree {
      CoreDisplayObject* cache;
      CoreDisplayObject* movers[3];
      CoreDisplayObject* inner;
      CoreDisplayObject* grown = nullptr;
    } trees[2];
    CoreDisplayObject* roots[2] = {stage_->rootObject(), full.rootObject()};
    for (int i = 0; i < 2; ++i) {
      Tree& t = trees[i];
      PlaceRecord rec;
      rec.depth = 1;
      rec.character = spriteDef;
      rec.matrix.tx = 200;
      rec.matrix.ty = 200;
      t.cache = list().placeObject(roots[i], rec);
      place(1, backdrop, 0, 0, 0, t.cache);
      t.movers[0] = place(2, red, 100, 100, 0, t.cache);
      t.movers[1] = place(3, blue, 400, 300, 0, t.cache);
      t.movers[2] = place(4, red, 600, 500, 0, t.cache);
      rec.depth = 5;
      rec.matrix.tx = 200;
      rec.matrix.ty = 400;
      t.inner = list().placeObject(t.cache, rec);
      place(1, green, 0, 0, 0, t.inner);
      place(2, blue, 50, 50, 0, t.inner);
      t.inner->setCacheAsBitmap(true);
      t.cache->setCacheAsBitmap(true);
      place(2, green, 1300, 100, 0, roots[i]);  // something else on the stage
    }
    std::mt19937 rng(104 + shift);
    const uint64_t partly = stage_->cachePartialRepaints(), refiltered = stage_->cachePartialFilterRuns(),
                   copies = stage_->cacheCopies();
    for (int frame = 0; frame < 60; ++frame) {
      SCOPED_TRACE(frame);
      const uint32_t pick = rng() % 12;
      const uint32_t which = rng() % 3, a = rng(), b = rng();
      for (Tree& t : trees) {
        CoreDisplayObject*& m = t.movers[which];
        // A child gone is placed again at its depth (by the change that
        // took it away).
        if (!m && pick != 5) continue;
        switch (pick) {
          case 0:
          case 1: moveTo(m, int32_t(a % 800), int32_t(b % 600)); break;  // any twips, on the backdrop
          case 2: {  // the centred one turns
            if (!t.movers[1]) break;
            MATRIX x = t.movers[1]->matrix();
            x.setRotationFixed(int32_t(a % 360) << 16);
            t.movers[1]->setMatrix(x);
            break;
          }
          case 3: {
            ColorTransformRecord ct;
            ct.alphaMultiplier = int16_t(a % 257);
            ct.redOffset = int16_t(b % 200);
            ct.classify();
            m->setColorTransform(ct);
            break;
          }
          case 4:
            if (m->visible()) m->clearFlags(CoreDisplayObject::kVisible);
            else m->setFlags(CoreDisplayObject::kVisible);
            m->invalidate();
            break;
          case 5:  // leaves, and comes back the next time
            if (m) {
              list().removeChild(t.cache, m);
              m = nullptr;
            } else {
              m = place(int32_t(2 + which), which == 1 ? blue : red, int32_t(a % 800), int32_t(b % 600), 0, t.cache);
            }
            break;
          case 6: moveTo(t.inner, int32_t(a % 30) * 20, int32_t(b % 25) * 20); break;  // whole pixels
          case 7: moveTo(t.inner->firstChild(), int32_t(a % 200), int32_t(b % 200)); break;
          case 8:  // the sprite grows past its backdrop, or shrinks back
            if (!t.grown) {
              t.grown = place(9, huge, 0, 650, 0, t.cache);
            } else {
              list().removeChild(t.cache, t.grown);
              t.grown = nullptr;
            }
            break;
          case 9: {
            std::unique_ptr<NodeFilterList> l = a % 5 != 0 ? shadow(5) : nullptr;
            if (l && a % 5 == 3) l->filters.push_back(std::make_unique<HardShadowFilter>(1, 0x80ff0000));
            if (l && a % 5 % 2 == 0) l->filters[0] = std::make_unique<InnerShadeFilter>(4);
            t.cache->setFilters(std::move(l));
            break;
          }
          case 10: moveTo(t.cache, 200 + int32_t(a % 3) * 20, 200); break;
          default: break;  // nothing changes
        }
      }
      stage_->renderFrame();
      const std::string differs = differenceFromWhole(full, fullContext);
      ASSERT_EQ(differs, "") << "change " << pick << " of " << which;
    }
    EXPECT_GT(stage_->cachePartialRepaints() - partly, 10u);
    EXPECT_GT(stage_->cachePartialFilterRuns() - refiltered, 3u);
    // Most images were copied onto the frame rather than rasterized.
    EXPECT_GT(stage_->cacheCopies() - copies, 30u);
    list().removeAllChildren(full.rootObject());
    list().removeAllChildren(stage_->rootObject());
    stage_.reset();
    context_.reset();
  }
}

// With a cache matrix the image is painted once through it; moving,
// turning and scaling the object only composite it, transformed.
TEST_F(StageCacheTest, ACacheMatrixKeepsTheImageThroughEveryTransform) {
  makeStage(60, 60, 2);
  CoreDisplayObject* s = sprite(1, 200, 200);  // red 10..20, blue 15..30 x 15..25 pixels
  stage_->renderFrame();
  const std::vector<uint8_t> uncached = bytes();
  s->setCacheAsBitmap(true);
  MATRIX identity;
  identity.setIdentity(MatrixForm::kFloat);
  s->setCacheMatrix(true, identity);
  stage_->renderFrame();
  EXPECT_EQ(stage_->cacheRepaints(), 1u);
  EXPECT_EQ(bytes(), uncached);
  struct Step {
    const char* what;
    double a, b, c, d;
    int32_t tx, ty;
    std::vector<std::pair<SPOINT, uint32_t>> pixels;
  };
  const Step steps[] = {
      {"sub-pixel move", 1, 0, 0, 1, 210, 200, {{{12, 12}, 0xffff0000u}, {{25, 20}, 0xff0000ffu}, {{9, 12}, 0xffffffffu}}},
      // About the origin at (20, 20) pixels: red now 10..20 x 20..30.
      {"quarter turn", 0, 1, -1, 0, 400, 400, {{{15, 25}, 0xffff0000u}, {{12, 35}, 0xff0000ffu}, {{25, 25}, 0xffffffffu}}},
      {"twice the size", 2, 0, 0, 2, 200, 200, {{{15, 15}, 0xffff0000u}, {{35, 35}, 0xff0000ffu}, {{55, 55}, 0xffffffffu}}},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    const uint64_t composites = stage_->cacheComposites();
    MATRIX m;
    m.setIdentity(s->matrix().form());
    m.setFromDoubles(st.a, st.b, st.c, st.d, st.tx, st.ty);
    s->setMatrix(m);
    stage_->renderFrame();
    EXPECT_EQ(stage_->cacheRepaints(), 1u);
    EXPECT_GT(stage_->cacheComposites(), composites);
    for (const auto& [p, want] : st.pixels) EXPECT_EQ(pixel(p.x, p.y), want) << p.x << "," << p.y;
  }
  // The matrix itself changing paints the image again (here at half size,
  // shown at twice the object's scale: the same place, coarser).
  MATRIX half;
  half.setIdentity(MatrixForm::kFloat);
  half.setFromDoubles(0.5, 0, 0, 0.5, 0, 0);
  s->setCacheMatrix(true, half);
  stage_->renderFrame();
  EXPECT_EQ(stage_->cacheRepaints(), 2u);
  EXPECT_EQ(pixel(15, 15), 0xffff0000u);
  EXPECT_EQ(pixel(55, 55), 0xffffffffu);
  // Dirty rectangles keep up: taking the cache away shows the plain frame.
  s->setCacheMatrix(false, MATRIX{});
  s->setCacheAsBitmap(false);
  MATRIX plain = s->matrix();
  plain.setFromDoubles(1, 0, 0, 1, 200, 200);
  s->setMatrix(plain);
  stage_->renderFrame();
  EXPECT_EQ(bytes(), uncached);
}

// Under a stage view scaled twice the movie's size, an image painted
// through an identity cache matrix has the stage's resolution: the frame
// equals the uncached one.
// Through a cache matrix the image keeps its pixels while the object
// moves and scales: only the surface's host matrix and its rectangle in
// the stage follow.
TEST_F(StageCacheTest, ACacheMatrixSurfaceFollowsItsObjectThroughItsHostMatrix) {
  makeStage(60, 60, 2);
  CoreDisplayObject* s = sprite(1, 200, 200);  // 20 x 15 pixels at (10, 10)
  s->setCacheAsBitmap(true);
  MATRIX identity;
  identity.setIdentity(MatrixForm::kFloat);
  s->setCacheMatrix(true, identity);
  stage_->renderFrame();
  RenderSurface* c = static_cast<SurfaceCacheImage*>(s->surfaceCache())->surface;
  ASSERT_NE(c, nullptr);
  const int32_t f = stage_->surface().rasterizer().factor();
  EXPECT_EQ(c->imageWidth(), 20);
  EXPECT_EQ(c->imageHeight(), 15);
  EXPECT_EQ(c->pixelBounds(), (SRECT{10 * f, 30 * f, 10 * f, 25 * f}));
  EXPECT_NEAR(c->hostMatrix().getA(), 1.0, 1e-6);
  moveTo(s, 400, 200);
  MATRIX m = s->matrix();
  m.setA(2.0);
  m.setD(2.0);
  s->setMatrix(m);
  stage_->renderFrame();
  EXPECT_EQ(stage_->cacheRepaints(), 1u);  // composited, never painted again
  EXPECT_EQ(c->imageWidth(), 20);
  EXPECT_EQ(c->pixelBounds(), (SRECT{20 * f, 60 * f, 10 * f, 40 * f}));
  EXPECT_NEAR(c->hostMatrix().getA(), 2.0, 1e-6);
  EXPECT_EQ(c->hostMatrix().tx, 20 * f);
  EXPECT_EQ(differenceFromRepaint(), "");
}

TEST_F(StageCacheTest, ACacheMatrixImageHasTheStagesResolution) {
  makeStage(120, 120, 2);
  stage_->computeViewMatrix(SRECT{0, 1200, 0, 1200}, SRECT{0, 120, 0, 120}, 2, StageRoot::kShowAll);
  CoreDisplayObject* s = sprite(1, 200, 200);
  stage_->renderFrame();
  const std::vector<uint8_t> uncached = bytes();
  EXPECT_EQ(pixel(25, 25), 0xffff0000u);
  s->setCacheAsBitmap(true);
  MATRIX identity;
  identity.setIdentity(MatrixForm::kFloat);
  s->setCacheMatrix(true, identity);
  stage_->renderFrame();
  EXPECT_EQ(stage_->cacheRepaints(), 1u);
  EXPECT_EQ(bytes(), uncached);
}

// The same, with turned objects, turned scroll windows and cache matrices
// coming and going: what the dirty rectangles painted equals a full
// repaint.
TEST_F(StageCacheTest, DirtyRectanglesEqualFullRepaintsWithCacheMatricesAndTurns) {
  for (int shift : {0, 2}) {
    SCOPED_TRACE(shift);
    std::mt19937 rng(1077 + shift);
    makeStage(64, 64, shift);
    std::vector<CoreDisplayObject*> sprites;
    for (int i = 0; i < 4; ++i) {
      sprites.push_back(sprite(i + 1, int32_t(rng() % 900), int32_t(rng() % 900)));
      sprites.back()->setCacheAsBitmap(true);
    }
    for (int frame = 0; frame < 40; ++frame) {
      CoreDisplayObject* s = sprites[rng() % sprites.size()];
      MATRIX m = s->matrix();
      switch (rng() % 5) {
        case 0: {
          const double turn = double(rng() % 360) * 3.141592653589793 / 180, k = 0.5 + double(rng() % 100) / 50;
          m.setFromDoubles(k * std::cos(turn), k * std::sin(turn), -k * std::sin(turn), k * std::cos(turn),
                           int32_t(rng() % 1000), int32_t(rng() % 1000));
          s->setMatrix(m);
          break;
        }
        case 1: {
          MATRIX c;
          c.setIdentity(MatrixForm::kFloat);
          const double k = 0.25 + double(rng() % 8) / 4;
          c.setFromDoubles(k, 0, 0, k, int32_t(rng() % 100), 0);
          s->setCacheMatrix(rng() % 3 != 0, c);
          break;
        }
        case 2:
          s->setScrollRect(rng() % 3 != 0, int32_t(rng() % 200), int32_t(rng() % 200), int32_t(rng() % 400),
                           int32_t(rng() % 300));
          break;
        case 3: moveTo(s, int32_t(rng() % 1000) - 50, int32_t(rng() % 1000) - 50); break;
        default: moveTo(s->firstChild(), int32_t(rng() % 300), int32_t(rng() % 300)); break;
      }
      stage_->renderFrame();
    }
    const std::vector<uint8_t> incremental = bytes();
    stage_->freeRenderCaches();
    stage_->invalidateAll();
    stage_->renderFrame();
    EXPECT_EQ(incremental, bytes());
    list().removeAllChildren(stage_->rootObject());
    stage_.reset();
    context_.reset();
  }
}

}  // namespace
}  // namespace tq
