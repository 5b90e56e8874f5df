#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <memory>
#include <vector>

#include "render/raster/pixel_copier.h"
#include "render/raster/raster_test_host.h"
#include "render/raster/rect_ops.h"
#include "render/raster/render_surface.h"

namespace tq {
namespace {

TEST(RenderSurface, DirtyListMergesAndClips) {
  TestRasterHost host;
  MemoryPixelBuffer buf(&host, 100, 100, 2);
  RenderSurface s(&host);
  s.rasterizer().attach(&buf, nullptr, 4);
  s.setTarget(&buf);
  ASSERT_EQ(s.dirtyCount(), 1);
  s.emptyDirtyList();
  // Four disjoint rectangles leave three.
  SRECT r[4] = {{0, 10, 0, 10}, {100, 110, 0, 10}, {0, 10, 200, 210}, {300, 310, 300, 310}};
  for (const SRECT& x : r) s.invalidateRect(x, false);
  EXPECT_EQ(s.dirtyCount(), 3);
  // One inside another merges at once.
  s.emptyDirtyList();
  s.invalidateRect({0, 50, 0, 50}, false);
  s.invalidateRect({10, 20, 10, 20}, false);
  EXPECT_EQ(s.dirtyCount(), 1);
  // Outside is dropped, straddling is clipped; inflate adds 2 pixels a side.
  s.emptyDirtyList();
  SRECT before = s.dirtyUnion();
  s.invalidateRect({500, 600, 0, 10}, false);
  EXPECT_EQ(s.dirtyCount(), 0);
  EXPECT_EQ(s.dirtyUnion(), before);
  s.invalidateRect({390, 420, -5, 10}, false);
  EXPECT_EQ(s.dirtyRect(0), (SRECT{390, 400, 0, 10}));
  s.emptyDirtyList();
  s.invalidateRect({100, 110, 100, 110}, true);
  EXPECT_EQ(s.dirtyRect(0), (SRECT{92, 118, 92, 118}));
}

TEST(RenderSurface, OptimizeRearrangesOverlappingPairs) {
  TestRasterHost host;
  MemoryPixelBuffer buf(&host, 100, 100, 2);
  RenderSurface s(&host);
  s.rasterizer().attach(&buf, nullptr, 4);
  s.setTarget(&buf);
  struct Case {
    SRECT a, b;
    SRECT wantA, wantB;
  } cases[] = {
      // b spans a's height and covers its right end: a keeps its left part.
      {{0, 100, 20, 60}, {90, 300, 10, 70}, {0, 90, 20, 60}, {90, 300, 10, 70}},
      // a spans b's width and covers its top: b keeps its lower part.
      {{0, 100, 0, 40}, {20, 30, 10, 200}, {0, 100, 0, 40}, {20, 30, 40, 200}},
      // Crossing bars: no two rectangles cover the union; both stay.
      {{0, 300, 100, 120}, {100, 120, 0, 300}, {0, 300, 100, 120}, {100, 120, 0, 300}},
      // Overlapping corners: likewise.
      {{0, 100, 0, 100}, {80, 200, 90, 300}, {0, 100, 0, 100}, {80, 200, 90, 300}},
  };
  for (const Case& c : cases) {
    s.emptyDirtyList();
    s.invalidateRect(c.a, false);
    s.invalidateRect(c.b, false);
    ASSERT_EQ(s.dirtyCount(), 2);
    s.optimizeDirtyList();
    ASSERT_EQ(s.dirtyCount(), 2);
    EXPECT_EQ(s.dirtyRect(0), c.wantA);
    EXPECT_EQ(s.dirtyRect(1), c.wantB);
    EXPECT_EQ(s.dirtyArea(0), rectArea(c.wantA));
    EXPECT_EQ(s.dirtyArea(1), rectArea(c.wantB));
  }
}

TEST(RenderSurface, AreasDoNotOverflow) {
  // Two far-apart rectangles of a 16x surface 30000 pixels wide: their union
  // is far above 2^31 sub-pixels squared, which must not merge them.
  TestRasterHost host;
  MemoryPixelBuffer buf(&host, 4000, 4000, 2);
  RenderSurface s(&host);
  s.rasterizer().attach(&buf, nullptr, 16);
  s.setTarget(&buf);
  s.emptyDirtyList();
  s.invalidateRect({0, 16, 0, 16}, false);
  s.invalidateRect({63000, 63984, 63000, 63984}, false);
  EXPECT_EQ(s.dirtyCount(), 2);
  s.invalidateRect({30000, 30016, 0, 16}, false);
  EXPECT_EQ(s.dirtyCount(), 3);
  s.invalidateRect({31000, 31016, 0, 16}, false);
  EXPECT_EQ(s.dirtyCount(), 3);
  EXPECT_GT(s.dirtyArea(2), 0);
  // Inflating a rectangle that reaches the ends of the range stops there
  // instead of wrapping round and dropping the rectangle.
  s.emptyDirtyList();
  s.invalidateRect({INT32_MIN + 1, 16, 0, INT32_MAX - 1}, true);
  ASSERT_EQ(s.dirtyCount(), 1);
  EXPECT_EQ(s.dirtyRect(0), (SRECT{0, 48, 0, 64000}));
}

TEST(RenderSurface, BufferReuse) {
  TestRasterHost host;
  RenderSurface s(&host);
  s.setOwnedTarget(new MemoryPixelBuffer(&host, 100, 100, 2));
  EXPECT_FALSE(s.needsNewTarget({90, 90, 2, false}));
  EXPECT_TRUE(s.needsNewTarget({80, 80, 2, false}));
  EXPECT_EQ(s.bufferWidth(), 0);
  EXPECT_TRUE(s.needsNewTarget({90, 90, 2, true}));
  EXPECT_TRUE(s.needsNewTarget({100, 100, 1, false}));
  EXPECT_TRUE(s.needsNewTarget({101, 100, 2, false}));
  EXPECT_FALSE(s.needsNewTarget({0, 100, 2, false}));
  // An external target survives release.
  MemoryPixelBuffer ext(&host, 4, 4, 2);
  s.setTarget(&ext);
  s.releaseBuffers(true);
  EXPECT_TRUE(ext.isValid());
}

// A window host stand-in: plain memory buffers, or none once failing.
struct BufferSource : SurfaceBufferSource {
  explicit BufferSource(TestRasterHost* h) : host(h) {}
  PixelBuffer* createSurface(int32_t w, int32_t h, int32_t format, uint32_t flags) override {
    made.push_back({w, h, format, int32_t(flags)});
    return failing ? nullptr : new MemoryPixelBuffer(host, w, h, format);
  }
  TestRasterHost* host;
  bool failing = false;
  std::vector<std::array<int32_t, 4>> made;
};

TEST(RenderSurface, EnsureBuffersMakesWhatTheReuseRulesReject) {
  TestRasterHost host;
  BufferSource source(&host);
  RenderSurface s(&host);
  EXPECT_FALSE(s.ensureBuffers(nullptr, 1, {10, 10, 2, false}, true, false, 0x4101, 0x2101));
  // A new target: the wanted size and format, the whole surface dirty.
  s.setTracksDirty(true);
  ASSERT_TRUE(s.ensureBuffers(&source, 1, {100, 60, 2, false}, true, false, 0x4101, 0x2101));
  ASSERT_EQ(source.made.size(), 1u);
  EXPECT_EQ(source.made[0], (std::array<int32_t, 4>{100, 60, 2, 0x4101}));
  EXPECT_EQ(s.pixelFormat(), 2);
  ASSERT_EQ(s.dirtyCount(), 1);
  EXPECT_EQ(s.dirtyRect(0), s.fullBounds());
  ASSERT_NE(s.targetRecord(), nullptr);
  EXPECT_EQ(s.targetRecord()->category(), SurfaceMemoryRecord::kCacheImage);
  EXPECT_STREQ(s.targetRecord()->categoryName(), ".mem.bitmap.cache");
  EXPECT_EQ(s.targetRecord()->byteSize(), 100 * 60 * 4);
  // A fitting target is kept; a taller need grows the high-water size.
  ASSERT_TRUE(s.ensureBuffers(&source, 1, {90, 60, 2, false}, true, false, 0x4101, 0x2101));
  EXPECT_EQ(source.made.size(), 1u);
  ASSERT_TRUE(s.ensureBuffers(&source, 1, {80, 70, 2, false}, true, false, 0x4101, 0x2101));
  EXPECT_EQ(source.made.back(), (std::array<int32_t, 4>{100, 70, 2, 0x4101}));
  // The hardware path takes the image size exactly.
  ASSERT_TRUE(s.ensureBuffers(&source, 1, {81, 70, 2, true}, true, false, 0x4010, 0x4010));
  EXPECT_EQ(source.made.back(), (std::array<int32_t, 4>{81, 70, 2, 0x4010}));
  // The filter buffer: premultiplied, of the filter size, built whole.
  s.setFilterSize(120, 90);
  ASSERT_TRUE(s.ensureBuffers(&source, 1, {81, 70, 2, true}, true, true, 0x4010, 0x2101));
  EXPECT_EQ(source.made.back(), (std::array<int32_t, 4>{120, 90, 2, 0x2101}));
  EXPECT_TRUE(s.surfaceFlags() & RenderSurface::kNewFilterBuffer);
  ASSERT_NE(s.filterRecord(), nullptr);
  EXPECT_STREQ(s.filterRecord()->categoryName(), ".mem.bitmap.filter");
  // Failure: flagged, no target, false.
  source.failing = true;
  EXPECT_FALSE(s.ensureBuffers(&source, 1, {200, 200, 2, false}, true, false, 0x4101, 0x2101));
  EXPECT_TRUE(s.surfaceFlags() & RenderSurface::kAllocationFailed);
  EXPECT_EQ(s.target(), nullptr);
  EXPECT_EQ(s.targetRecord(), nullptr);
}

TEST(RenderSurface, FilterBufferReuse) {
  TestRasterHost host;
  BufferSource source(&host);
  RenderSurface s(&host);
  EXPECT_FALSE(s.needsNewFilterBuffer());  // no size wanted
  s.setFilterSize(100, 100);
  EXPECT_TRUE(s.needsNewFilterBuffer());
  ASSERT_TRUE(s.ensureBuffers(&source, 1, {10, 10, 2, false}, true, true, 0, 0x2101));
  EXPECT_FALSE(s.needsNewFilterBuffer());
  struct Case {
    int32_t w, h;
    bool replaced;
  };
  for (Case c : {Case{100, 100, false}, Case{99, 100, true}, Case{100, 101, true}, Case{50, 50, true}}) {
    s.setFilterSize(c.w, c.h);
    EXPECT_EQ(s.needsNewFilterBuffer(), c.replaced) << c.w << "x" << c.h;
  }
  // A smaller need forgot the high-water size.
  EXPECT_EQ(s.filterBufferWidth(), 0);
  s.releaseBuffers(false);
  EXPECT_EQ(s.filterTarget(), nullptr);
  // A filter buffer that is not premultiplied is replaced.
  s.setFilterSize(100, 100);
  ASSERT_TRUE(s.ensureBuffers(&source, 1, {10, 10, 0, false}, true, true, 0, 0x2101));
  EXPECT_EQ(s.filterTarget()->format(), 0);
  EXPECT_TRUE(s.needsNewFilterBuffer());
}

TEST(RenderSurface, DropUnfitBuffersReleasesWithoutMaking) {
  TestRasterHost host;
  BufferSource source(&host);
  RenderSurface s(&host);
  s.setFilterSize(40, 40);
  ASSERT_TRUE(s.ensureBuffers(&source, 1, {100, 100, 2, false}, true, true, 0x4101, 0x2101));
  const size_t made = source.made.size();
  EXPECT_FALSE(s.dropUnfitBuffers({0, 100, 2, false}, true));
  EXPECT_FALSE(s.dropUnfitBuffers({90, 90, 2, false}, true));
  // The format changes: the target goes, the high-water size stays grown.
  EXPECT_TRUE(s.dropUnfitBuffers({90, 90, 1, false}, true));
  EXPECT_EQ(s.target(), nullptr);
  EXPECT_EQ(s.pixelFormat(), 1);
  EXPECT_EQ(s.bufferWidth(), 100);
  EXPECT_NE(s.filterTarget(), nullptr);
  s.setFilterSize(30, 40);
  EXPECT_FALSE(s.dropUnfitBuffers({90, 90, 1, false}, false));  // no filters: kept
  EXPECT_TRUE(s.dropUnfitBuffers({90, 90, 1, false}, true));
  EXPECT_EQ(s.filterTarget(), nullptr);
  EXPECT_EQ(source.made.size(), made);
}

TEST(RenderSurface, MemoryRecordsPurgeOnlyWhatMayGo) {
  TestRasterHost host;
  BufferSource source(&host);
  struct Case {
    int32_t ownerKind;
    int32_t flags;
    bool updating;
    bool targetPurgeable, filterPurgeable;
  };
  const Case cases[] = {
      {1, 0, false, true, true},
      {1, 0, true, false, false},
      {4, 0, false, false, false},
      {9, 0, false, false, false},
      {14, 0, false, false, false},
      {1, RenderSurface::kTargetLocked, false, false, true},
      {1, RenderSurface::kFilterLocked, false, true, false},
      {1, RenderSurface::kHosts3DRoot, false, false, true},
  };
  for (const Case& c : cases) {
    RenderSurface s(&host);
    s.setFilterSize(8, 8);
    ASSERT_TRUE(s.ensureBuffers(&source, c.ownerKind, {16, 16, 2, false}, true, true, 0, 0));
    s.setSurfaceFlags(c.flags & ~(RenderSurface::kTargetLocked | RenderSurface::kFilterLocked));
    // The lock flags only record locks the surface took: take them for real.
    if (c.flags & RenderSurface::kTargetLocked) {
      ASSERT_TRUE(s.target()->lock(nullptr, 0));
    }
    if (c.flags & RenderSurface::kFilterLocked) {
      ASSERT_TRUE(s.filterTarget()->lock(nullptr, 0));
    }
    s.setSurfaceFlags(c.flags);
    s.updating = c.updating;
    EXPECT_EQ(s.targetRecord()->isPurgeable(), c.targetPurgeable) << c.ownerKind << " " << c.flags;
    EXPECT_EQ(s.filterRecord()->isPurgeable(), c.filterPurgeable) << c.ownerKind << " " << c.flags;
  }
  RenderSurface s(&host);
  s.setFilterSize(8, 8);
  ASSERT_TRUE(s.ensureBuffers(&source, 1, {16, 16, 2, false}, true, true, 0, 0));
  s.filterRecord()->purge();
  EXPECT_TRUE(s.purged());
  EXPECT_EQ(s.filterTarget(), nullptr);
  EXPECT_NE(s.target(), nullptr);
  s.targetRecord()->purge();
  EXPECT_EQ(s.target(), nullptr);
  s.releaseBuffers(false);
  EXPECT_FALSE(s.purged());
}

// The player and stage of a cache surface: a size limit, a window.
struct CacheHost : CacheSurfaceHost {
  int32_t maxSide = 1000;
  SRECT client{0, 100, 0, 100};
  double scale = 1.0;
  bool isBitmapSizeValid(int32_t w, int32_t h) override { return w <= maxSide && h <= maxSide; }
  SRECT clientRect() override { return client; }
  void stageScale(double& sx, double& sy) override { sx = sy = scale; }
};

// Grows by a fixed distance times the stage scale; refuses a source wider
// than refuseAbove.
struct GrowFilter : SurfaceFilter {
  int32_t by;
  int32_t refuseAbove;
  GrowFilter(int32_t d, int32_t refuse = INT32_MAX) : by(d), refuseAbove(refuse) {}
  bool outputRect(SRECT& r, const SRECT& source, int32_t, double sx, double) const override {
    if (source.xmax - source.xmin > refuseAbove) return false;
    rectInset(r, -int32_t(by * sx));
    return true;
  }
};

TEST(RenderSurface, SizeLimitGivesTheReason) {
  using V = RenderSurface::SizeVerdict;
  struct Case {
    int32_t modes;
    int32_t w, h, fw, fh;
    bool filters, failed;
    V want;
  } cases[] = {
      {CacheState::kCacheAsBitmap, 50, 50, 50, 50, false, false, V::kFits},
      {CacheState::kOpaqueBackground | CacheState::kScrollRect, 50, 50, 50, 50, false, false, V::kNoImageMode},
      {CacheState::k3DTransform, 50, 50, 50, 50, false, true, V::kAllocationFailed},
      {CacheState::kCacheAsBitmap, 0, 50, 50, 50, false, false, V::kEmptyImage},
      {CacheState::kCacheAsBitmap, 5000, 0, 50, 50, false, false, V::kEmptyImage},
      {CacheState::kCacheAsBitmap, 1001, 50, 50, 50, false, false, V::kImageRejected},
      {CacheState::kHasFilters, 900, 50, 1100, 70, true, false, V::kFilteredRejected},
      // Without filters the filtered size is not asked about.
      {CacheState::kCacheAsBitmap, 900, 50, 1100, 70, false, false, V::kFits},
  };
  TestRasterHost host;
  CacheHost player;
  for (const Case& c : cases) {
    RenderSurface s(&host);
    s.setCacheHost(&player);
    s.setPendingState({c.modes});
    s.setImageSize(c.w, c.h);
    s.setFilterSize(c.fw, c.fh);
    if (c.filters) s.addFilter(std::make_unique<GrowFilter>(4));
    if (c.failed) s.setSurfaceFlags(RenderSurface::kAllocationFailed);
    EXPECT_EQ(s.sizeVerdict(), c.want) << c.modes << " " << c.w << "x" << c.h;
    EXPECT_EQ(s.exceedsSizeLimit(), c.want != V::kFits);
  }
}

TEST(RenderSurface, OnScreenWhenItOrItsOutermostCacheReachesTheWindow) {
  TestRasterHost host;
  CacheHost player;  // window 100x100 pixels; factor 4 (shift 2)
  RenderSurface outer(&host), s(&host);
  s.setCacheHost(&player);
  struct Case {
    SRECT bounds;
    bool want;
  } cases[] = {
      {{40, 80, 40, 80}, true},
      {{400, 480, 0, 40}, false},   // starts at the window's right edge
      {{-40, 0, 0, 40}, false},     // ends at its left edge
      {{-40, 1, 0, 40}, true},      // a quarter pixel inside still shows
      {{397, 480, 0, 40}, true},    // rounds out into the last column
      {{0, 40, 401, 500}, false},   // below the window
      {SRECT(), false},
  };
  for (const Case& c : cases) {
    s.setCacheBounds(c.bounds);
    EXPECT_EQ(s.isOnScreen(nullptr, 2), c.want) << c.bounds.xmin << "," << c.bounds.ymin;
    // An enclosing cache on screen keeps it; one off screen does not.
    outer.setCacheBounds({0, 40, 0, 40});
    EXPECT_TRUE(s.isOnScreen(&outer, 2));
    outer.setCacheBounds({-400, -40, 0, 40});
    EXPECT_EQ(s.isOnScreen(&outer, 2), c.want);
  }
  player.client = SRECT();
  s.setCacheBounds({40, 80, 40, 80});
  EXPECT_FALSE(s.isOnScreen(nullptr, 2));
  RenderSurface noPlayer(&host);
  EXPECT_TRUE(noPlayer.isOnScreen(nullptr, 2));
}

TEST(RenderSurface, PropagateDirtyGrowsMapsAndClips) {
  TestRasterHost host;
  CacheHost player;
  MemoryPixelBuffer stageBuf(&host, 200, 200, 2), cacheBuf(&host, 50, 50, 2);
  RenderSurface stage(&host), cache(&host);
  stage.rasterizer().attach(&stageBuf, nullptr, 4);
  cache.rasterizer().attach(&cacheBuf, nullptr, 4);
  stage.setTarget(&stageBuf);
  cache.setOwnedTarget(new MemoryPixelBuffer(&host, 50, 50, 2));
  cache.setTracksDirty(true);
  cache.setCacheHost(&player);
  cache.setObjectBounds({100, 300, 100, 300});
  MATRIX m;
  m.setTranslation(400, 200, MatrixForm::kFixed);
  cache.setHostMatrix(m);
  cache.setVisibleBounds({400, 600, 200, 290});

  auto stageRects = [&] {
    std::vector<SRECT> out;
    for (int i = 0; i < stage.dirtyCount(); ++i) out.push_back(stage.dirtyRect(i));
    return out;
  };
  // Moved into the host, clipped to what is seen; no inflation, since the
  // cache tracks its own rectangles.
  stage.emptyDirtyList();
  cache.invalidateRect({10, 20, 10, 20}, false);
  cache.invalidateRect({20, 40, 80, 120}, false);
  cache.propagateDirty(&stage);
  EXPECT_EQ(stageRects(), (std::vector<SRECT>{{410, 420, 210, 220}, {420, 440, 280, 290}}));

  // Two filters grow by 3 and 5 at stage scale 2; a rectangle left wholly
  // outside the visible bounds adds nothing.
  stage.emptyDirtyList();
  cache.emptyDirtyList();
  player.scale = 2.0;
  cache.addFilter(std::make_unique<GrowFilter>(3));
  cache.addFilter(std::make_unique<GrowFilter>(5));
  cache.invalidateRect({40, 60, 40, 60}, false);
  cache.invalidateRect({0, 10, 150, 160}, false);
  cache.propagateDirty(&stage);
  EXPECT_EQ(stageRects(), (std::vector<SRECT>{{424, 476, 224, 276}}));

  // The second filter refuses once the first has grown the source beyond
  // 200 + 12: nothing is passed.
  stage.emptyDirtyList();
  cache.clearFilters();
  cache.addFilter(std::make_unique<GrowFilter>(6));
  cache.addFilter(std::make_unique<GrowFilter>(0, 210));
  cache.propagateDirty(&stage);
  EXPECT_EQ(stage.dirtyCount(), 0);

  // A surface that does not track its own rectangles has the host inflate
  // them (two pixels a side); an empty list passes nothing.
  cache.clearFilters();
  cache.emptyDirtyList();
  cache.invalidateRect({40, 60, 40, 60}, false);
  cache.setTracksDirty(false);
  cache.propagateDirty(&stage);
  EXPECT_EQ(stageRects(), (std::vector<SRECT>{{432, 468, 232, 268}}));
  stage.emptyDirtyList();
  cache.emptyDirtyList();
  cache.propagateDirty(&stage);
  EXPECT_EQ(stage.dirtyCount(), 0);
}

TEST(PixelCopier, ScrollShiftsAndClamps) {
  TestRasterHost host;
  MemoryPixelBuffer buf(&host, 4, 3, 2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) buf.setPixel32(x, y, uint32_t(y * 10 + x));
  auto snapshot = buf.bytes();
  scrollPixels(&buf, 0, 0, 3, 4);
  scrollPixels(&buf, 4, 0, 3, 4);
  scrollPixels(&buf, 0, -3, 3, 4);
  EXPECT_EQ(buf.bytes(), snapshot);
  // A caller's size beyond the buffer is clamped to it.
  scrollPixels(&buf, 1, 1, 1000, 1000);
  EXPECT_EQ(buf.pixel32(1, 1), 0u);
  EXPECT_EQ(buf.pixel32(3, 2), 12u);
  EXPECT_EQ(buf.pixel32(0, 0), 0u);
}

TEST(PixelCopier, ClipCopyRects) {
  SRECT s, d;
  EXPECT_TRUE(clipCopyRects(20, 20, 20, 20, {-5, 5, -5, 5}, {0, 0}, &s, &d));
  EXPECT_EQ(s, (SRECT{0, 5, 0, 5}));
  EXPECT_EQ(d, (SRECT{5, 10, 5, 10}));
  EXPECT_FALSE(clipCopyRects(20, 20, 20, 20, {0, 5, 0, 5}, {30, 0}, &s, &d));
  // Sums far out of range saturate instead of wrapping.
  EXPECT_FALSE(clipCopyRects(20, 20, 20, 20, {0, 5, 0, 5}, {INT32_MAX - 1, 0}, &s, &d));
}

TEST(PixelCopier, ClipFilterRects) {
  TestRasterHost host;
  MemoryPixelBuffer buf(&host, 10, 10, 2);
  SRECT s{-2, 6, 0, 4}, t{3, 11, 5, 9};
  ASSERT_TRUE(clipFilterRects(8, 8, &buf, s, t));
  EXPECT_EQ(s, (SRECT{0, 5, 0, 4}));
  EXPECT_EQ(t, (SRECT{5, 10, 5, 9}));
  SRECT s2{0, 4, 0, 4}, t2{20, 24, 0, 4};
  EXPECT_FALSE(clipFilterRects(8, 8, &buf, s2, t2));
}

TEST(PixelCopier, RowConverters) {
  registerRowConverters();
  struct Case {
    int dst, src;
    uint32_t in;      // source pixel (16 bits for format 0)
    uint32_t under;   // destination before
    uint32_t want;
  } cases[] = {
      {0, 1, 0xff808080, 0, uint32_t(16 << 10 | 16 << 5 | 16)},  // grey quantised at (0, 0)
      {2, 2, 0x80404040, 0xffffffff, 0xffbfbfbf},                  // half over white
      {2, 0, 0x7fff, 0, 0xffffffff},                               // expand
      {2, 1, 0x00102030, 0, 0xff102030},                           // set alpha
      {1, 2, 0x00000000, 0xff123456, 0xff123456},                  // transparent leaves
      {0, 2, 0x00000000, 0x1234, 0x1234},
  };
  for (const Case& c : cases) {
    uint32_t src = c.in, dst = c.under;
    rowConverter(c.dst, c.src)({reinterpret_cast<uint8_t*>(&dst), reinterpret_cast<uint8_t*>(&src), 1, 0, 0});
    uint32_t got = c.dst == 0 ? (dst & 0xffff) : dst;
    EXPECT_EQ(got, c.want) << c.dst << "<-" << c.src;
  }
}

TEST(PixelCopier, AlphaMaskAndRefusedImages) {
  TestRasterHost host;
  MemoryPixelBuffer src(&host, 4, 1, 2), dst(&host, 4, 1, 2), mask(&host, 4, 1, 2);
  for (int x = 0; x < 4; ++x) {
    src.setPixel32(x, 0, 0xffffffff);
    mask.setPixel32(x, 0, uint32_t(x * 85) << 24);
  }
  PixelCopier c(&src);
  SPOINT ap{0, 0};
  ASSERT_TRUE(c.copyPixels(&dst, {0, 4, 0, 1}, {0, 0}, &mask, &ap, false, nullptr));
  EXPECT_EQ(dst.pixel32(0, 0), 0u);
  EXPECT_EQ(dst.pixel32(1, 0), 0x54545454u);
  EXPECT_EQ(dst.pixel32(3, 0), 0xffffffffu);
  // Indexed images are one byte a pixel: refused, nothing read as words.
  BitmapImage indexed;
  ColorTable table{};
  indexed.create(BitmapImage::kIndexed8, 4, 1, &table, false, true);
  PixelCopier ic(&indexed);
  EXPECT_FALSE(ic.sourceIsValid());
  MemoryPixelBuffer out(&host, 4, 1, 2);
  out.setPixel32(0, 0, 0x11223344);
  ic.copyPixels(&out, {0, 4, 0, 1}, {0, 0}, nullptr, nullptr, true, nullptr);
  EXPECT_EQ(out.pixel32(0, 0), 0x11223344u);
}

TEST(PixelCopier, BandedCopyEqualsSingle) {
  TestRasterHost host(6);
  const int w = 400, h = 300;  // above 65536 pixels
  MemoryPixelBuffer src(&host, w, h, 2), a(&host, w, h, 0), b(&host, w, h, 0);
  uint32_t v = 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      v = v * 1664525u + 1013904223u;
      uint32_t alpha = v >> 24;
      uint32_t k = alpha + 1;
      src.setPixel32(x, y, alpha << 24 | ((((v >> 16) & 255) * k >> 8) << 16) | ((((v >> 8) & 255) * k >> 8) << 8) |
                               ((v & 255) * k >> 8));
    }
  PixelCopier c(&src);
  ASSERT_TRUE(c.copyPixels(&a, {0, w, 0, h}, {0, 0}, nullptr, nullptr, false, nullptr, nullptr));
  ASSERT_TRUE(c.copyPixels(&b, {0, w, 0, h}, {0, 0}, nullptr, nullptr, false, nullptr, host.jobPool()));
  EXPECT_EQ(a.bytes(), b.bytes());
}

TEST(PixelCopier, FillRect) {
  TestRasterHost host;
  MemoryPixelBuffer argb(&host, 4, 4, 2), rgb555(&host, 4, 4, 0);
  fillRect(&argb, {2, 10, -3, 1}, 0xff00ff00);
  EXPECT_EQ(argb.pixel32(1, 0), 0u);
  EXPECT_EQ(argb.pixel32(2, 0), 0xff00ff00u);
  EXPECT_EQ(argb.pixel32(3, 0), 0xff00ff00u);
  EXPECT_EQ(argb.pixel32(3, 1), 0u);
  fillRect(&rgb555, {0, 4, 0, 4}, 0xffffffff);
  EXPECT_EQ(rgb555.pixel16(0, 0), 0u);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// With a host that names a tracker, a surface's buffers register as they
// are made and go when purged: the record frees its buffer and itself, a
// surface that repaints is skipped.
TEST(RenderSurface, BuffersAreTrackedAndPurgedThroughTheirRecords) {
  struct TrackingHost final : CacheSurfaceHost {
    bool isBitmapSizeValid(int32_t, int32_t) override { return true; }
    SRECT clientRect() override { return {0, 100, 0, 100}; }
    ResourceTracker* resourceTracker() override { return &tracker; }
    ResourceTracker tracker;
  } player;
  TestRasterHost host;
  BufferSource source(&host);
  RenderSurface s(&host);
  s.setCacheHost(&player);
  ASSERT_TRUE(s.ensureBuffers(&source, 1, {100, 60, 2, false}, true, false, 0x4101, 0x2101));
  EXPECT_EQ(player.tracker.categoryBytes(TrackedResource::kCacheImage), 100 * 60 * 4);
  EXPECT_EQ(player.tracker.categoryCount(TrackedResource::kCacheImage), 1);
  s.updating = true;
  EXPECT_EQ(player.tracker.purgeAll(), 0);
  s.updating = false;
  EXPECT_EQ(player.tracker.purgeAll(), 100 * 60 * 4);
  EXPECT_TRUE(s.purged());
  EXPECT_EQ(s.targetRecord(), nullptr);
  EXPECT_EQ(player.tracker.totalBytes(), 0);
  EXPECT_EQ(player.tracker.head(), nullptr);
}

}  // namespace
}  // namespace tq
