#include "text/fonts/glyphs/hint_map.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "text/fonts/glyphs/glyph_scaler.h"
#include "text/fonts/testing/counting_allocator.h"

namespace tq::fonts {
namespace {

using testing::CountingAllocator;

constexpr Fixed hpx(int32_t v) { return v << 16; }

struct MapFixture {
  MapFixture() {
    hStems.init(&alloc, &e);
    vStems.init(&alloc, &e);
    adjustments.init(&alloc, &e);
    for (HintMap* m : {&map, &initial}) {
      m->zones = &zones;
      m->initial = &initial;
      m->adjustments = &adjustments;
      m->error = &e;
      m->enabled = 1;
      m->scale = 786;  // 12 pixels per em of a 1000-unit font
    }
    zones.scale = 786;
    zones.blueFuzz = hpx(1);
    zones.blueShift = hpx(7);
    zones.blueScale = 2597;
  }
  void stem(int32_t edge1, int32_t width) { hStems.append({hpx(edge1), hpx(edge1 + width), 0, 0, 0}); }
  CountingAllocator alloc;
  EngineErrorCode e = 0;
  TypedArray<StemHint> hStems, vStems;
  TypedArray<HintAdjustment> adjustments;
  BlueZones zones;
  HintMap map, initial;
  HintMask mask;
};

TEST(HintMap, WithoutAMaskEveryHorizontalStemHints) {
  MapFixture f;
  f.stem(0, 80);
  f.stem(300, 80);
  buildHintMap(&f.map, f.hStems, f.vStems, &f.mask, false);
  EXPECT_EQ(f.e, 0);
  EXPECT_EQ(f.map.edgeCount, 4);
  EXPECT_TRUE(f.mask.initialized);
  EXPECT_FALSE(f.mask.pending);
  // Lower edges land on the grid; a stem's edges move together.
  EXPECT_EQ(f.map.edges[0].ds & 0xFFFF, 0);
  EXPECT_EQ(f.map.edges[2].ds & 0xFFFF, 0);
  EXPECT_EQ(f.map.edges[1].ds - f.map.edges[0].ds, mulFix16(hpx(80), 786));
  EXPECT_TRUE(f.hStems[0].used);
  // Mapping is monotonic and passes through the aligned edges.
  EXPECT_EQ(mapHintedY(&f.map, f.map.edges[1].cs), f.map.edges[1].ds);
  EXPECT_LE(mapHintedY(&f.map, hpx(100)), mapHintedY(&f.map, hpx(200)));
}

TEST(HintMap, GhostStemsGiveOneEdge) {
  MapFixture f;
  f.stem(500, -20);
  f.stem(100, -21);
  HintEdge top = stemEdge(f.hStems, 0, &f.zones, f.map.scale, false);
  HintEdge none = stemEdge(f.hStems, 0, &f.zones, f.map.scale, true);
  EXPECT_EQ(top.flags, kEdgeTopGhost);
  EXPECT_EQ(top.cs, hpx(500));
  EXPECT_EQ(none.flags, 0);
  HintEdge bottom = stemEdge(f.hStems, 1, &f.zones, f.map.scale, true);
  EXPECT_EQ(bottom.flags, kEdgeBottomGhost);
  EXPECT_EQ(bottom.cs, hpx(79));
  EXPECT_EQ(stemEdge(f.hStems, 1, &f.zones, f.map.scale, false).flags, 0);
}

TEST(HintMap, TopZoneCapturesAtSmallSizes) {
  MapFixture f;
  // A top zone 500..510 with its flat edge at 500; below BlueScale the
  // overshoot is suppressed and the edge lands on the flat position.
  f.zones.zoneCount = 1;
  f.zones.suppressOvershoot = 1;
  f.zones.zones[0] = {hpx(500), hpx(510), hpx(500), hpx(6), 0};
  f.stem(420, 88);  // upper edge at 508, inside the zone
  HintEdge b = stemEdge(f.hStems, 0, &f.zones, f.map.scale, true);
  HintEdge t = stemEdge(f.hStems, 0, &f.zones, f.map.scale, false);
  ASSERT_TRUE(captureByBlueZone(&f.zones, &b, &t));
  EXPECT_EQ(t.ds, hpx(6));
  EXPECT_TRUE(t.flags & kEdgeLocked);
  EXPECT_TRUE(b.flags & kEdgeLocked);
  EXPECT_EQ(t.ds - b.ds, mulFix16(hpx(508), 786) - mulFix16(hpx(420), 786));  // moved together

  // Without suppression an overshoot BlueShift above the flat edge stays a
  // pixel above it.
  f.zones.suppressOvershoot = 0;
  f.zones.zones[0] = {hpx(500), hpx(520), hpx(500), hpx(6), 0};
  f.zones.blueShift = hpx(7);
  f.hStems.clear();
  f.stem(430, 88);  // upper edge at 518: 18 above the bottom
  b = stemEdge(f.hStems, 0, &f.zones, f.map.scale, true);
  t = stemEdge(f.hStems, 0, &f.zones, f.map.scale, false);
  ASSERT_TRUE(captureByBlueZone(&f.zones, &b, &t));
  EXPECT_GE(t.ds, hpx(7));
}

TEST(HintMap, InitialMapGainsTheBaselineEdge) {
  MapFixture f;
  f.stem(300, 80);
  HintMask full;
  defaultHintMask(&full, 1, &f.e);
  buildHintMap(&f.initial, f.hStems, f.vStems, &full, true);
  // The initial map holds only zone-captured stems (none here) and the
  // synthetic baseline edge.
  ASSERT_EQ(f.initial.edgeCount, 1);
  EXPECT_EQ(f.initial.edges[0].cs, 0);
  EXPECT_EQ(f.initial.edges[0].ds, 0);
  EXPECT_EQ(f.initial.edges[0].flags, 0x31);
  HintMask tooLong;
  defaultHintMask(&tooLong, 97, &f.e);
  EXPECT_EQ(errorKind(f.e), kErrGaveUp);
}

TEST(HintMap, HintedGlyphsPutFlatTopsOnThePixelGrid) {
  std::ifstream in("/usr/share/fonts/opentype/freefont/FreeSans.otf", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.empty()) GTEST_SKIP() << "FreeSans.otf is not installed";
  CountingAllocator alloc;
  EngineErrorCode e = 0;
  SfntSource* source = createMemorySource(&alloc, &e, bytes.data(), bytes.size(), 0, nullptr);
  SfntFont* font = createSfntFont(&alloc, &e, source, 0);
  GlyphScaler* scaler = scalerCreate(&alloc, &e, font, &alloc, kRenderGrey, kFlagHinting);
  ASSERT_NE(scaler, nullptr);
  GlyphTransform t;
  t.a = t.d = hpx(12);
  GlyphBitmap b;
  // Glyphs across the font render hinted without an error.
  for (uint32_t g = 0; g < scalerGlyphCount(scaler); g += 7) {
    scalerGetBitmap(scaler, &e, g, t, &b);
    ASSERT_EQ(e, 0) << g;
  }
  // 'z' has flat top and bottom bars: hinted, each lies in one pixel row
  // (a bar thinner than a pixel stays below 255 but fills its row alone).
  uint32_t z = glyphForChar(&e, font, 'z');
  scalerGetBitmap(scaler, &e, z, t, &b);
  ASSERT_EQ(e, 0);
  ASSERT_GT(b.height, 3u);
  const uint8_t* top = b.buffer + (b.height - 1) * b.rowBytes;
  const uint8_t* below = top - b.rowBytes;
  EXPECT_GT(top[b.width / 2], 200);
  EXPECT_LT(below[b.width / 4], 60);  // left of the diagonal
  const uint8_t* bottom = b.buffer;
  EXPECT_GT(bottom[b.width / 2], 200);
  alloc.release(b.buffer);
  scalerDestroy(scaler);
  destroySfntFont(font);
  source->destroy();
  EXPECT_EQ(alloc.live(), 0);
}

}  // namespace
}  // namespace tq::fonts
