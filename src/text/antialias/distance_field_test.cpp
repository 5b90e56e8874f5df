#include "text/antialias/distance_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "text/antialias/test_support.h"

namespace tq::text {
namespace {

std::vector<float> distances(const PathBuilder& b, const GlyphRenderParams& p, uint32_t w, uint32_t h) {
  OutlinePtr o = rawOutline(b);
  uint32_t sx, sy;
  distanceGridSize(p.colorMode, w, h, &sx, &sy);
  std::vector<float> grid(size_t(sx) * sy);
  EXPECT_TRUE(computeDistanceGrid(o.get(), p, w, h, grid.data()));
  return grid;
}

BitmapPtr render(const PathBuilder& b, const GlyphRenderParams& p, uint32_t w, uint32_t h) {
  OutlinePtr o = rawOutline(b);
  BitmapPtr bm(createGlyphBitmap(p.colorMode != kGlyphGrey, w, h, 0));
  renderGlyph(o.get(), p, bm.get());
  return bm;
}

uint32_t px32(const TextGlyphBitmap& b, uint32_t x, uint32_t y) {
  return reinterpret_cast<const uint32_t*>(b.pixels)[y * b.width + x];
}

TEST(DistanceFieldNormalization, BoxCentredWithMarginAndZonesDecoded) {
  PathBuilder b;
  b.rect(100, 200, 300, 300);  // 200 x 100
  TextGlyphOutline o = b.outline();
  o.code = 0x41;
  o.zoneMask = 3;
  // 512/1024 * 2^(16-16) = 0.5; sign bit; exponent 31: 2^15 scale.
  o.zoneValues[0] = uint16_t(16 << 10 | 512);
  o.zoneValues[1] = uint16_t(0x8000 | 15 << 10 | 512);
  o.zoneValues[2] = uint16_t(31 << 10 | 1023);
  o.zoneValues[3] = 0;
  o.extraFlags[0] = 0x11, o.extraFlags[1] = 0x22, o.extraFlags[2] = 0x33;
  OutlinePtr h(normalizeOutline(&o));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->magic, 0x494D5031u);
  EXPECT_EQ(h->totalSize, 80u + 20 * 5);
  EXPECT_EQ(h->headerSize, 80u);
  EXPECT_EQ(h->code, 0x41u);
  EXPECT_FLOAT_EQ(h->scale, 1 / (1.4f * 200));
  EXPECT_FLOAT_EQ(h->normEm, 1024 / (1.4f * 200));
  // The larger side spans 1/1.4 of the square, both sides centred.
  EXPECT_NEAR(h->boundsXMax - h->boundsXMin, 1 / 1.4, 1e-6);
  EXPECT_NEAR(h->boundsXMin + h->boundsXMax, 1.0, 1e-6);
  EXPECT_NEAR(h->boundsYMin + h->boundsYMax, 1.0, 1e-6);
  EXPECT_NEAR(h->records()[2].x, h->boundsXMax, 1e-6);
  EXPECT_NEAR(h->records()[2].y, h->boundsYMax, 1e-6);
  EXPECT_FLOAT_EQ(h->zoneXPos, 0.5f);
  EXPECT_FLOAT_EQ(h->zoneYPos, -0.25f);
  EXPECT_FLOAT_EQ(h->zoneXSize, 1023.0f / 1024 * 32768);
  EXPECT_FLOAT_EQ(h->zoneYSize, 0);
  EXPECT_EQ(h->flags, 0x33221103u);

  o.zoneMask = 2;  // the X zone is absent: its words are not read
  h.reset(normalizeOutline(&o));
  EXPECT_EQ(h->zoneXPos, 0);
  EXPECT_EQ(h->zoneXSize, 0);
  EXPECT_FLOAT_EQ(h->zoneYPos, -0.25f);
  EXPECT_EQ(normalizeOutline(nullptr), nullptr);
}

TEST(DistanceFieldNormalization, ZeroAndNaNBoxesKeepTheUnitScale) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float side : {0.0f, nan}) {
    TextGlyphOutline o;
    o.xMin = o.yMin = 5;
    o.xMax = o.yMax = 5 + side;
    OutlinePtr h(normalizeOutline(&o));
    EXPECT_FLOAT_EQ(h->scale, 1 / 1.4f) << side;
    EXPECT_EQ(h->pointCount, 0u);
  }
}

// Distances are exact Euclidean distances inside the band, signed by the
// winding; beyond it a sample keeps the magnitude 1000.
TEST(DistanceFieldGrid, BandDistancesAndFarSamples) {
  PathBuilder b;
  b.rect(4, 4, 12, 12);
  const std::vector<float> g = distances(b, pixelParams(-2, 2), 16, 16);
  auto at = [&](int x, int y) { return g[size_t(y) * 16 + size_t(x)]; };
  struct Case {
    int x, y;
    float d;
  } cases[] = {
      {4, 8, 0},     {5, 8, 1},      {3, 8, -1},       {2, 8, -2},  // the band's near bound is in
      {1, 8, -1000}, {8, 8, 1000},   {0, 0, -1000},    {3, 3, -std::sqrt(2.0f)},
      {5, 6, 1},     {6, 6, 1000},   // its far bound is out
      {12, 8, 0},    {12, 12, 0},    {13, 13, -std::sqrt(2.0f)},
  };
  for (const Case& c : cases) EXPECT_NEAR(at(c.x, c.y), c.d, 1e-5) << c.x << "," << c.y;
}

TEST(DistanceFieldCoverage, ZeroCutoffsGiveInsideAndOutside) {
  PathBuilder b;
  b.rect(2, 2, 6, 6);
  BitmapPtr bm = render(b, pixelParams(0, 0), 8, 8);
  // A crossing counts for the samples right of it, a row end on a whole row
  // is lowered: samples on the left and bottom edges are outside, on the
  // right and top edges inside.
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      const bool inside = x >= 3 && x <= 6 && y >= 2 && y <= 5;
      EXPECT_EQ(bm->pixels[y * 8 + x], inside ? 255 : 0) << x << "," << y;
    }
  }
}

TEST(DistanceFieldCoverage, RampBetweenCutoffsTruncates) {
  PathBuilder b;
  b.rect(0, -10, 20, 30);
  const GlyphRenderParams p = pixelParams(-1, 3);
  BitmapPtr bm = render(b, p, 8, 1);
  // Sample x lies x px inside the left edge: d = x.
  const uint8_t want[] = {63, 127, 191, 255, 255, 255, 255, 255};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(bm->pixels[x], want[x]) << x;
}

// Non-zero winding with counters that cannot wrap.
TEST(DistanceFieldWinding, OverlapsHolesAndDeepNesting) {
  struct Case {
    const char* name;
    PathBuilder path;
    uint8_t centre;
  };
  std::vector<Case> cases;
  {
    PathBuilder b;
    b.rect(0, 0, 6, 8).rect(3, 0, 9, 8);
    cases.push_back({"same-direction overlap fills", b, 255});
  }
  {
    PathBuilder b;
    b.rect(0, 0, 9, 8).rect(3, 2, 6, 6, true);
    cases.push_back({"reversed hole stays empty", b, 0});
  }
  {
    PathBuilder b;
    for (int k = 0; k < 256; ++k) b.rect(0, 0, 9, 8);
    cases.push_back({"256 nested crossings stay inside", b, 255});
  }
  for (const Case& c : cases) {
    BitmapPtr bm = render(c.path, pixelParams(0, 0), 10, 8);
    EXPECT_EQ(bm->pixels[4 * 10 + 4], c.centre) << c.name;
  }
}

TEST(DistanceFieldWinding, SegmentEndOnARowCountsOnce) {
  // A diamond whose left and right vertices lie exactly on row 4: rows must
  // not see the vertex twice (or not at all).
  PathBuilder b;
  b.move(4, 0).line(8, 4).line(4, 8).line(0, 4).line(4, 0);
  BitmapPtr bm = render(b, pixelParams(0, 0), 9, 9);
  for (uint32_t x = 1; x <= 7; ++x) EXPECT_EQ(bm->pixels[4 * 9 + x], 255) << x;
  EXPECT_EQ(bm->pixels[4 * 9 + 8], 0);
  EXPECT_EQ(bm->pixels[3 * 9 + 8], 0);
}

TEST(DistanceFieldWinding, GlyphPastTheLeftEdgeKeepsItsInside) {
  PathBuilder b;
  b.rect(-5, 1, 3, 5);
  BitmapPtr bm = render(b, pixelParams(0, 0), 6, 6);
  for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(bm->pixels[3 * 6 + x], x <= 3 ? 255 : 0) << x;
}

// Curves are flattened into enough lines: a quarter-disc drawn as one
// curve keeps the distances of the true circle within a fraction of a pixel.
TEST(DistanceFieldGrid, CurvesFlattenCloseToTheCurve) {
  // A quadratic from (0,10) through (10,10) to (10,0), closed along the axes.
  PathBuilder b;
  b.move(0, 0).line(0, 10).curve(10, 10, 10, 0).line(0, 0);
  const std::vector<float> g = distances(b, pixelParams(-3, 3), 12, 12);
  // B(1/2) = (7.5, 7.5); the sample (7, 7) lies 0.5*sqrt(2) inside it,
  // the sample (8, 8) as far outside.
  EXPECT_NEAR(g[7 * 12 + 7], 0.5 * std::sqrt(2.0), 0.08);
  EXPECT_NEAR(g[8 * 12 + 8], -0.5 * std::sqrt(2.0), 0.08);
}

TEST(DistanceFieldSubpixel, HorizontalTriplesAndShortcuts) {
  PathBuilder b;
  b.rect(0.1f, -4, 3.1f, 8);
  GlyphRenderParams p = pixelParams(-0.5f, 0.5f, kGlyphLcdRgb);
  BitmapPtr bm = render(b, p, 6, 2);
  // Pixel 0: the left sample lies before the image (0); centre x = 0
  // (d = -0.1) and right x = 1/3 (d = 0.233).
  EXPECT_EQ(px32(*bm, 0, 0), 0xFF000000u | 0u << 16 | 102u << 8 | 187u);
  EXPECT_EQ(px32(*bm, 1, 0), 0xFFFFFFFFu);  // all three samples deep inside
  EXPECT_EQ(px32(*bm, 4, 0), 0x00000000u);  // all outside: alpha stays 0
  EXPECT_EQ(px32(*bm, 5, 0), 0x00000000u);
  // Pixel 3: samples at x = 8/3, 3, 10/3: d = 0.433, 0.1, -0.233.
  EXPECT_EQ(px32(*bm, 3, 0), 0xFF000000u | 238u << 16 | 153u << 8 | 68u);

  // Mode 2 is mode 1 with red and blue exchanged.
  p.colorMode = kGlyphLcdBgr;
  BitmapPtr bgr = render(b, p, 6, 2);
  for (uint32_t x = 0; x < 6; ++x) {
    const uint32_t v = px32(*bm, x, 0);
    const uint32_t swapped = (v & 0xFF00FF00u) | (v >> 16 & 0xFF) | (v & 0xFF) << 16;
    EXPECT_EQ(px32(*bgr, x, 0), swapped) << x;
  }
}

TEST(DistanceFieldSubpixel, VerticalModesAreTheTransposedForms) {
  PathBuilder h, v;
  h.rect(0.5f, -4, 3.25f, 9);
  v.rect(-4, 0.5f, 9, 3.25f, true);  // the same shape mirrored across the diagonal
  for (int32_t mode : {kGlyphLcdVrgb, kGlyphLcdVbgr}) {
    BitmapPtr a = render(h, pixelParams(-0.5f, 0.5f, mode - 2), 6, 5);
    BitmapPtr t = render(v, pixelParams(-0.5f, 0.5f, mode), 5, 6);
    for (uint32_t y = 0; y < 5; ++y) {
      for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(px32(*t, y, x), px32(*a, x, y)) << mode << " " << x << "," << y;
    }
  }
}

TEST(DistanceFieldSubpixel, FringeLimit) {
  PathBuilder b;
  b.rect(0.2f, -4, 8.45f, 8);
  for (float g : {1.0f, 0.5f}) {
    GlyphRenderParams p = pixelParams(-0.5f, 0.5f, kGlyphLcdRgb);
    p.fringeLimitOn = 1;
    p.fringeFactor = g;
    BitmapPtr bm = render(b, p, 10, 1);
    int coloured = 0;
    for (uint32_t x = 0; x < 10; ++x) {
      const uint32_t v = px32(*bm, x, 0);
      const int r = v >> 16 & 255, gr = v >> 8 & 255, bl = v & 255;
      const int y = 299 * r / 1000 + 587 * gr / 1000 + 114 * bl / 1000;
      const int spread = std::abs(r - y) + std::abs(gr - y) + std::abs(bl - y);
      if (g == 1.0f) {
        EXPECT_TRUE(r == gr && gr == bl) << x << " " << std::hex << v;
      } else {
        EXPECT_LE(spread, 32 + 6) << x;  // within the limit, give or take the truncations
      }
      coloured += r != bl;
    }
    if (g == 0.5f) {
      EXPECT_GT(coloured, 0);
    }
  }
}

// Nothing is drawn for what cannot be drawn, and hostile outlines finish in
// bounded time and memory.
TEST(DistanceFieldHostile, UndrawableGlyphsLeaveTheBitmapClear) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  PathBuilder square;
  square.rect(1, 1, 7, 7);
  struct Case {
    const char* name;
    PathBuilder path;
    GlyphRenderParams params;
  };
  std::vector<Case> cases;
  cases.push_back({"unknown mode", square, pixelParams(0, 0, 5)});
  cases.push_back({"negative mode", square, pixelParams(0, 0, -1)});
  {
    PathBuilder b = square;
    b.line(nan, 3);
    cases.push_back({"NaN point", b, pixelParams(-1, 1)});
  }
  {
    PathBuilder b = square;
    b.curve(inf, 2, 3, 3);
    cases.push_back({"infinite control point", b, pixelParams(-1, 1)});
  }
  {
    GlyphRenderParams p = pixelParams(-1, 1);
    p.xx = 3e38f;
    p.xy = 3e38f;  // the transform overflows
    cases.push_back({"overflowing transform", square, p});
  }
  for (Case& c : cases) {
    OutlinePtr o = rawOutline(c.path);
    const bool wide = c.params.colorMode != kGlyphGrey;
    BitmapPtr bm(createGlyphBitmap(wide, 8, 8, 0));
    std::memset(bm->pixels, 0x5A, 8 * 8 * (wide ? 4 : 1));
    renderGlyph(o.get(), c.params, bm.get());
    for (size_t k = 0; k < size_t(8 * 8 * (wide ? 4 : 1)); ++k) ASSERT_EQ(bm->pixels[k], 0) << c.name;
  }
  // A bad block, a missing outline and a bitmap of the wrong kind.
  OutlinePtr o = rawOutline(square);
  BitmapPtr grey(createGlyphBitmap(false, 8, 8, 0));
  renderGlyph(nullptr, pixelParams(0, 0), grey.get());
  o->magic = 0;
  renderGlyph(o.get(), pixelParams(0, 0), grey.get());
  o->magic = kNormalizedOutlineMagic;
  renderGlyph(o.get(), pixelParams(0, 0, kGlyphLcdRgb), grey.get());
  for (int k = 0; k < 64; ++k) ASSERT_EQ(grey->pixels[k], 0);
  o->pointCount = 1000;  // more records than the block holds
  renderGlyph(o.get(), pixelParams(0, 0), grey.get());
  for (int k = 0; k < 64; ++k) ASSERT_EQ(grey->pixels[k], 0);
  BitmapPtr empty(createGlyphBitmap(false, 0, 5, 0));
  renderGlyph(o.get(), pixelParams(0, 0), empty.get());
}

TEST(DistanceFieldHostile, HugeCoordinatesAndRecordCountsAreBounded) {
  PathBuilder b;
  // 65,535 records of far-away curves and long lines across the image.
  b.move(0, 0);
  for (int k = 1; k < 65535; ++k) {
    if (k % 2) {
      b.curve(1e30f, -1e30f, float(k % 7), float(k % 5));
    } else {
      b.line(-1e30f, float(k % 9));
    }
  }
  GlyphRenderParams p = pixelParams(-1, 1);
  BitmapPtr bm = render(b, p, 16, 16);
  EXPECT_EQ(bm->width, 16);
  // A contour reaching past 2^31 rows above and below the image still
  // counts its crossings (row bounds must not overflow).
  PathBuilder tall;
  tall.rect(2, -3e9f, 6, 3e9f);
  BitmapPtr column = render(tall, pixelParams(0, 0), 8, 4);
  for (uint32_t y = 0; y < 4; ++y) EXPECT_EQ(column->pixels[y * 8 + 4], 255) << y;
  // One wholly past 2^31 rows below it crosses none of its rows.
  PathBuilder below;
  below.rect(2, 3e9f, 6, 4e9f);
  BitmapPtr none = render(below, pixelParams(0, 0), 8, 4);
  for (uint32_t y = 0; y < 4; ++y) EXPECT_EQ(none->pixels[y * 8 + 4], 0) << y;
  // An infinite band half-width touches each sample once per record at most.
  PathBuilder sq;
  sq.rect(1, 1, 7, 7);
  p = pixelParams(-std::numeric_limits<float>::infinity(), 1);
  BitmapPtr all = render(sq, p, 8, 8);
  EXPECT_EQ(all->pixels[4 * 8 + 4], 255);
}

TEST(DistanceFieldBitmap, LayoutAndOversizedImagesStayClear) {
  BitmapPtr b(createGlyphBitmap(true, 3, 2, 12));
  EXPECT_EQ(b->is32Bit, 1);
  EXPECT_EQ(b->extraCount, 12);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(b->extra), reinterpret_cast<uint8_t*>(b.get()) + 32);
  EXPECT_EQ(b->pixels, reinterpret_cast<uint8_t*>(b.get()) + 32 + 48);
  EXPECT_EQ(b->useCount.load(), 0u);
  BitmapPtr none(createGlyphBitmap(false, 2, 2, 0));
  EXPECT_EQ(none->extra, nullptr);
  // Past the image limit the renderer draws nothing (callers draw such
  // glyphs as outlines).
  PathBuilder sq;
  sq.rect(0, 0, 2000, 8);
  BitmapPtr wide = render(sq, pixelParams(0, 0), 1025, 2);
  for (int k = 0; k < 1025 * 2; ++k) ASSERT_EQ(wide->pixels[k], 0);
}

}  // namespace
}  // namespace tq::text
