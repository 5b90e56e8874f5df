#include "text/fonts/glyphs/glyph_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "text/fonts/testing/counting_allocator.h"
#include "text/fonts/testing/sfnt_builder.h"

namespace tq::fonts {
namespace {

using testing::Bytes;
using testing::CharstringWriter;
using testing::CountingAllocator;

constexpr Fixed spx(int32_t v) { return v << 16; }

GlyphTransform scale(Fixed s) {
  GlyphTransform t;
  t.a = t.d = s;
  return t;
}

struct ScalerFixture {
  explicit ScalerFixture(Bytes bytes) : data(std::move(bytes)) {
    source = createMemorySource(&alloc, &e, data.data(), data.size(), 0, nullptr);
    font = createSfntFont(&alloc, &e, source, 0);
    if (font != nullptr) scaler = scalerCreate(&alloc, &e, font, &results, kRenderGrey, 0);
  }
  ~ScalerFixture() {
    scalerDestroy(scaler);
    destroySfntFont(font);
    if (source != nullptr) source->destroy();
    results.release(outline.buffer);
    results.release(bitmap.buffer);
    EXPECT_EQ(alloc.live(), 0);
    EXPECT_EQ(results.live(), 0);
  }
  CountingAllocator alloc, results;
  EngineErrorCode e = 0;
  Bytes data;
  SfntSource* source = nullptr;
  SfntFont* font = nullptr;
  GlyphScaler* scaler = nullptr;
  GlyphOutline outline;
  GlyphBitmap bitmap;
};

// Glyph 0: a 500 × 700 box; glyph 1: a 100 × 100 square at (100, 100);
// glyph 2 loops forever through a global subroutine; glyph 3 is huge.
Bytes testFont() {
  testing::TestFontSpec spec;
  spec.cmap = {{0x41, 1}};
  spec.advances = {500, 300, 300, 300};
  spec.cff.charstrings = {
      CharstringWriter().n(500).n(0).n(0).op(21).n(500).n(700).n(-500).op(6).op(14).take(),
      CharstringWriter().n(300).n(100).n(100).op(21).n(100).n(100).n(-100).op(6).op(14).take(),
      CharstringWriter().n(-107).op(29).take(),
      CharstringWriter().n(-30000).n(-30000).op(21).n(30000).n(30000).n(30000).n(30000).op(5).n(-30000).n(30000).op(5)
          .op(14).take(),
  };
  spec.cff.globalSubrs = {CharstringWriter().n(-107).op(29).op(11).take()};
  return testing::buildCffFont(spec);
}

TEST(GlyphScaler, TransformDecomposition) {
  ScalerFixture f(testFont());
  ASSERT_NE(f.scaler, nullptr) << std::hex << f.e;
  struct Case {
    Fixed a, b, c, d;
    Fixed scaleX, skewX, scaleY;
    Fixed r[4];
  };
  const Case cases[] = {
      {spx(12), 0, 0, spx(12), spx(12), 0, spx(12), {spx(1), 0, 0, spx(1)}},
      {spx(12), 0, 0, -spx(12), spx(12), 0, spx(12), {spx(1), 0, 0, -spx(1)}},
      {0, spx(12), -spx(12), 0, spx(12), 0, spx(12), {0, spx(1), -spx(1), 0}},
      {spx(3), spx(4), 0, spx(5), spx(5), spx(4), spx(3), {39322, 52429, -52429, 39322}},
  };
  for (const Case& c : cases) {
    decomposeTransform(f.scaler, c.a, c.b, c.c, c.d, 1);
    EXPECT_EQ(f.scaler->scaleX, c.scaleX);
    EXPECT_EQ(f.scaler->skewX, c.skewX);
    EXPECT_EQ(f.scaler->scaleY, c.scaleY);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.scaler->rotation[i], c.r[i]) << i;
  }
  // After the font matrix: 12 pixels per em of a 1000-unit font is 0.012.
  scalerGetOutline(f.scaler, &f.e, 1, scale(spx(12)), &f.outline);
  EXPECT_EQ(f.e, 0);
  EXPECT_EQ(f.scaler->scaleX, 786);  // 0.012 in 16.16
  EXPECT_EQ(f.scaler->scaleY, 786);
}

TEST(GlyphScaler, OutlinesLimitsAndGlyphSubstitution) {
  ScalerFixture f(testFont());
  ASSERT_NE(f.scaler, nullptr);
  GlyphTransform t = scale(spx(1000));
  scalerGetOutline(f.scaler, &f.e, 1, t, &f.outline);
  ASSERT_EQ(f.e, 0);
  EXPECT_EQ(f.outline.bounds[0], spx(100));
  EXPECT_EQ(f.outline.bounds[3], spx(200));
  EXPECT_EQ(f.outline.advance.x, spx(300));
  EXPECT_EQ(f.outline.moveCount, 1u);
  EXPECT_EQ(f.outline.lineCount, 4u);  // three drawn, one closing

  // An index beyond the font draws glyph 0.
  scalerGetOutline(f.scaler, &f.e, 5000, t, &f.outline);
  EXPECT_EQ(f.e, 0);
  EXPECT_EQ(f.outline.bounds[2], spx(500));

  // 2000.0 is accepted; one unit more fails with a zeroed result.
  t = scale(spx(2000));
  scalerGetOutline(f.scaler, &f.e, 1, t, &f.outline);
  EXPECT_EQ(f.e, 0);
  t.a = spx(2000) + 1;
  t.tx = spx(7);
  scalerGetOutline(f.scaler, &f.e, 1, t, &f.outline);
  EXPECT_EQ(errorKind(f.e), kErrOverflow);
  EXPECT_EQ(errorModule(f.e), kModScalerInterface);
  EXPECT_EQ(f.outline.intCount, 0u);
  EXPECT_EQ(f.outline.bounds[2], 0);
  EXPECT_EQ(f.outline.advance.x, spx(7));
}

TEST(GlyphScaler, DarkeningAmounts) {
  // e = 1.0 (a 1/1000 font matrix); stems and results in font units.
  struct Case {
    int32_t ppem;
    Fixed stem, extra;
    bool on;
    Fixed expected;
  } cases[] = {
      {12, spx(75), 0, true, 819200},      // 0.9 px: D = 525/12 - 75/4 = 25, 12.5 per side
      {4, spx(75), 0, true, spx(50)},      // 0.3 px: D = 400/4
      {16, spx(75), 0, true, 563200},      // 1.2 px: D = 275/16, 8.59375 per side
      {40, spx(75), 0, true, 0},           // 3 px: nothing
      {12, spx(75), 0, false, 0},          // off
      {12, spx(75), spx(20), false, spx(10)},  // off, synthetic bold alone: half of it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ppem);
    EXPECT_EQ(darkeningAmount(kFixedOne, spx(c.ppem), c.stem, c.extra, c.on), c.expected);
  }
  EXPECT_EQ(darkeningAmount(654, spx(12), spx(75), spx(20), true), 0);  // font matrix scale below 0.01
}

// Glyph 1 a counterclockwise square (100..200), glyph 2 the same square
// drawn clockwise; StdVW 75.
Bytes squaresFont() {
  testing::TestFontSpec spec;
  spec.advances = {300, 300, 300};
  spec.cff.charstrings = {
      CharstringWriter().n(300).op(14).take(),
      CharstringWriter().n(300).n(100).n(100).op(21).n(100).n(100).n(-100).op(6).op(14).take(),
      CharstringWriter().n(300).n(100).n(100).op(21).n(100).n(100).n(-100).op(7).op(14).take(),
  };
  spec.cff.privateDictExtra = testing::DictWriter().integer(75).op(11).take();
  return testing::buildCffFont(spec);
}

TEST(GlyphScaler, DarkenedGlyphsGrowOutwardWhicheverWayTheyRun) {
  ScalerFixture f(squaresFont());
  ASSERT_NE(f.scaler, nullptr);
  const GlyphTransform t = scale(spx(12));
  scalerGetOutline(f.scaler, &f.e, 1, t, &f.outline);
  ASSERT_EQ(f.e, 0);
  Fixed plain[4];
  std::copy(f.outline.bounds, f.outline.bounds + 4, plain);
  EXPECT_EQ(f.scaler->darkenX, 0);

  scalerSetFlags(f.scaler, &f.e, kFlagDarkening);
  scalerGetOutline(f.scaler, &f.e, 1, t, &f.outline);
  ASSERT_EQ(f.e, 0);
  EXPECT_EQ(f.scaler->darkenX, 819200);  // the 75-unit stem at 12 px: 12.5 units per side
  EXPECT_GT(f.scaler->darkenY, 0);
  Fixed counterclockwise[4];
  std::copy(f.outline.bounds, f.outline.bounds + 4, counterclockwise);
  // Left and right move out by darkenX, the top by 2 darkenY, the bottom stays.
  const Fixed dx = mulFix16(f.scaler->scaleX, f.scaler->darkenX);
  const Fixed dy = mulFix16(f.scaler->scaleY, f.scaler->darkenY);
  EXPECT_NEAR(counterclockwise[0], plain[0] - dx, 2);
  EXPECT_NEAR(counterclockwise[2], plain[2] + dx, 2);
  EXPECT_NEAR(counterclockwise[1], plain[1], 2);
  EXPECT_NEAR(counterclockwise[3], plain[3] + 2 * dy, 2);

  // The clockwise square is drawn again with the offsets turned: it grows
  // the same way instead of shrinking.
  scalerGetOutline(f.scaler, &f.e, 2, t, &f.outline);
  ASSERT_EQ(f.e, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f.outline.bounds[i], counterclockwise[i]) << i;

  // Bitmaps too: the darkened square covers more.
  auto inkOf = [&](uint32_t glyph) {
    scalerGetBitmap(f.scaler, &f.e, glyph, t, &f.bitmap);
    int64_t ink = 0;
    for (uint32_t i = 0; i < f.bitmap.height * f.bitmap.rowBytes; ++i) ink += f.bitmap.buffer[i];
    return ink;
  };
  const int64_t darkened = inkOf(1);
  EXPECT_EQ(inkOf(2), darkened);
  scalerSetFlags(f.scaler, &f.e, 0);
  EXPECT_LT(inkOf(1), darkened);
  EXPECT_EQ(f.e, 0);

  // The one-bit threshold: half the 75-unit vertical stem at 10 px is 0.375
  // pixel, thinner than the 110-unit horizontal default: 255 × 0.375 rounds
  // to 96.
  scalerSetRenderMode(f.scaler, &f.e, kRenderOneBit);
  scalerGetBitmap(f.scaler, &f.e, 1, scale(spx(10)), &f.bitmap);
  EXPECT_EQ(f.scaler->monoThreshold, 96);
}

TEST(GlyphScaler, SyntheticBoldWidensByAtLeastOnePixel) {
  // A bold style synthesised over a 1000-unit font: 30 units across, 20 up,
  // widened to a whole pixel when that is more, half on each side; it
  // applies without the darkening flag.
  Bytes data = squaresFont();
  CountingAllocator alloc;
  EngineErrorCode e = 0;
  SfntSource* source = createMemorySource(&alloc, &e, data.data(), data.size(), 0, nullptr);
  FontStyleRequest bold;
  bold.bold = 1;
  SfntFont* font = createStyledSfntFont(&alloc, &e, source, 0, &bold);
  ASSERT_NE(font, nullptr);
  GlyphScaler* scaler = scalerCreate(&alloc, &e, font, &alloc, kRenderGrey, 0);
  ASSERT_NE(scaler, nullptr);
  GlyphOutline outline;
  struct Case {
    int32_t ppem;
    Fixed darkenX;
  } cases[] = {
      {12, divFix16(spx(1000), spx(12)) / 2},  // one pixel (83.3 units) is more than 30
      {100, spx(15)},                         // 30 units is more than one pixel (10)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ppem);
    scalerGetOutline(scaler, &e, 1, scale(spx(c.ppem)), &outline);
    ASSERT_EQ(e, 0);
    EXPECT_EQ(scaler->darkenX, c.darkenX);
    EXPECT_EQ(scaler->darkenY, spx(10));
    EXPECT_NEAR(outline.bounds[2], mulFix16(scaler->scaleX, spx(200) + c.darkenX), 2);
  }
  alloc.release(outline.buffer);
  scalerDestroy(scaler);
  destroySfntFont(font);
  source->destroy();
  EXPECT_EQ(alloc.live(), 0);
}

TEST(GlyphScaler, LoopingGlyphStopsAndTheScalerStaysUsable) {
  ScalerFixture f(testFont());
  ASSERT_NE(f.scaler, nullptr);
  scalerGetOutline(f.scaler, &f.e, 2, scale(spx(12)), &f.outline);
  EXPECT_NE(f.e, 0);  // nesting or budget: an error word, never a hang
  f.e = 0;
  scalerGetBitmap(f.scaler, &f.e, 1, scale(spx(1000)), &f.bitmap);
  EXPECT_EQ(f.e, 0);
  EXPECT_EQ(f.bitmap.width, 100u);
}

TEST(GlyphScaler, BitmapsAtFractionalOrigins) {
  ScalerFixture f(testFont());
  ASSERT_NE(f.scaler, nullptr);
  // 1000 pixels per em of a 1000-unit font: one pixel per unit.
  GlyphTransform t = scale(spx(1000));
  t.tx = spx(10) + 0x4000;  // 10.25
  t.ty = spx(3);
  scalerGetBitmap(f.scaler, &f.e, 1, t, &f.bitmap);
  ASSERT_EQ(f.e, 0);
  // The square spans 10.25 + [100, 200) pixels: columns 110 to 210.
  EXPECT_EQ(f.bitmap.left, 110);
  EXPECT_EQ(f.bitmap.width, 101u);
  EXPECT_EQ(f.bitmap.height, 100u);
  EXPECT_EQ(f.bitmap.top, 103);
  EXPECT_EQ(f.bitmap.buffer[0], 191);  // three quarters of the first column
  EXPECT_EQ(f.bitmap.buffer[1], 255);
  EXPECT_EQ(f.bitmap.buffer[100], 64);
  EXPECT_EQ(f.bitmap.advance.x, spx(310) + 0x4000);

  // One bit per pixel and subpixel coverage.
  scalerSetRenderMode(f.scaler, &f.e, kRenderOneBit);
  scalerGetBitmap(f.scaler, &f.e, 1, scale(spx(1000)), &f.bitmap);
  EXPECT_EQ(f.e, 0);
  EXPECT_EQ(f.bitmap.rowBytes, 13u);
  EXPECT_EQ(f.bitmap.buffer[0], 0xFF);
  scalerSetRenderMode(f.scaler, &f.e, kRenderSubpixel);
  scalerGetBitmap(f.scaler, &f.e, 1, scale(spx(1000)), &f.bitmap);
  EXPECT_EQ(f.e, 0);
  EXPECT_EQ(f.bitmap.rowBytes, 3 * f.bitmap.width);
  scalerSetRenderMode(f.scaler, &f.e, 7);
  EXPECT_EQ(errorKind(f.e), kErrState);
}

TEST(GlyphScaler, BitmapCeilingRefusesHugeGlyphs) {
  ScalerFixture f(testFont());
  ASSERT_NE(f.scaler, nullptr);
  // Glyph 3 spans 60,000 units: at 2000 pixels per em, 120,000 pixels a side.
  scalerGetBitmap(f.scaler, &f.e, 3, scale(spx(2000)), &f.bitmap);
  EXPECT_EQ(errorKind(f.e), kErrBitmapSize);
  EXPECT_EQ(errorModule(f.e), kModScaler);
  EXPECT_EQ(f.bitmap.width, 0u);
  EXPECT_EQ(f.bitmap.rowBytes, 0u);
  EXPECT_EQ(f.bitmap.buffer, nullptr);  // nothing was asked of the allocator
  f.e = 0;
  scalerGetBitmap(f.scaler, &f.e, 1, scale(spx(1000)), &f.bitmap);
  EXPECT_EQ(f.e, 0);
  EXPECT_EQ(f.bitmap.width, 100u);
}

TEST(GlyphScaler, AllocationFailureAtEveryCall) {
  ScalerFixture f(testFont());
  ASSERT_NE(f.scaler, nullptr);
  for (int outline = 0; outline < 2; ++outline) {
    f.alloc.reset();
    f.results.reset();
    GlyphOutline o;
    GlyphBitmap b;
    auto request = [&]() {
      if (outline) scalerGetOutline(f.scaler, &f.e, 0, scale(spx(40)), &o);
      else scalerGetBitmap(f.scaler, &f.e, 0, scale(spx(40)), &b);
    };
    request();
    ASSERT_EQ(f.e, 0);
    int64_t calls = f.alloc.calls() + f.results.calls();
    for (int64_t n = 1; n <= calls + 1; ++n) {
      f.e = 0;
      f.alloc.failAt(n);
      f.results.failAt(n - f.alloc.calls());
      request();
      f.alloc.reset();
      f.results.reset();
    }
    f.e = 0;
    request();
    EXPECT_EQ(f.e, 0);
    f.results.release(o.buffer);
    f.results.release(b.buffer);
  }
}

// A TrueType font whose "maxp" is the short version 0.5 cannot get a scaler.
TEST(GlyphScaler, TrueTypeFontsNeedAVersionOneMaxp) {
  testing::SfntBuilder b(0x00010000);
  b.add(testing::tag("cmap"), testing::cmapTable({{3, 1, testing::cmapFormat4Map({{0x41, 1}})}}));
  b.add(testing::tag("head"), testing::headTable(1000));
  b.add(testing::tag("maxp"), testing::maxpTable(2));
  ScalerFixture f(b.build());
  EXPECT_EQ(f.scaler, nullptr);
  EXPECT_EQ(errorKind(f.e), kErrMalformed);
}

TEST(GlyphScaler, OutlineWalkForCharacterRoutines) {
  ScalerFixture f(testFont());
  ASSERT_NE(f.scaler, nullptr);
  characterGlyphOutline(f.scaler, &f.e, 1, scale(spx(1000)), &f.outline);
  ASSERT_EQ(f.e, 0);
  uint32_t position = 0;
  OutlineSegment s{};
  std::vector<int32_t> types;
  while (int32_t type = nextOutlineSegment(&f.outline, &position, &s)) types.push_back(type);
  EXPECT_EQ(types, (std::vector<int32_t>{kSegMove, kSegLine, kSegLine, kSegLine, kSegLine}));
  EXPECT_EQ(s.p1.x, spx(100));
  EXPECT_EQ(s.p1.y, spx(100));
}

}  // namespace
}  // namespace tq::fonts
