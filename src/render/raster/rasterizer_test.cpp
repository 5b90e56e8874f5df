#include "render/raster/rasterizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "render/raster/raster_test_host.h"

namespace tq {
namespace {

constexpr uint64_t kExpectedCombinedHash = 7659657025388238620ull;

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

void solid(FillSource& f, Rasterizer& r, uint32_t argb) {
  f.setSolid(nullptr, (argb >> 16) & 255, (argb >> 8) & 255, argb & 255, argb >> 24);
  f.prepare(&r);
}

TEST(Rasterizer, SquarePaintsColumnsZeroToThree) {
  Scene s(8, 8, 2, 1);
  FillSource fill;
  solid(fill, s.r, 0xffff0000);
  RasterEdge e[2];
  rectEdges(e, &fill, 0, 0, 4, 4);
  ASSERT_TRUE(s.r.addShape(e, &fill, nullptr, nullptr));
  s.r.flush();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(s.buffer.pixel32(x, y), (x < 4 && y < 4) ? 0xffff0000u : 0u) << x << "," << y;
}

TEST(Rasterizer, FixedSlopeSamplesLinesAtTheirTop) {
  // (0,0)-(3,2): slope 1.5 in 16.16; x 0 on line 0 and (98304 + 32768) >> 16
  // = 2 on line 1.
  Scene s(8, 2, 2, 1);
  FillSource fill;
  solid(fill, s.r, 0xff00ff00);
  RasterEdge e[2];
  e[0].setLine(0, 0, 3, 2);
  e[1].setLine(8, 2, 8, 0);
  e[0].next = &e[1];
  e[0].fill0 = e[1].fill0 = &fill;
  s.r.addShape(e, &fill, nullptr, nullptr);
  s.r.flush();
  EXPECT_EQ(s.buffer.pixel32(0, 0), 0xff00ff00u);
  EXPECT_EQ(s.buffer.pixel32(1, 1), 0u);
  EXPECT_EQ(s.buffer.pixel32(2, 1), 0xff00ff00u);
}

// Fixed-point curve at factor 1: the interpolated x is
// x + ((x - x0) (T - y) + 32768) / (y - y0), rounded half away from zero.
// Line 21 is where dropping the 32768 moves the crossing from 35 to 34.
TEST(Rasterizer, InterpolatedFixedCurveCrossings) {
  Scene s(64, 40, 2, 1);
  FillSource fill;
  solid(fill, s.r, 0xff00ff00);
  RasterEdge e[2];
  e[0].setCurve(52, 9, 14, 27, 56, 37);
  e[1].setLine(63, 37, 63, 9);
  e[0].next = &e[1];
  e[0].fill0 = e[1].fill0 = &fill;
  s.r.addShape(e, &fill, nullptr, nullptr);
  s.r.flush();
  const int want[28] = {52, 50, 48, 46, 44, 43, 41, 40, 38, 37, 36, 35, 35, 34,
                        34, 33, 33, 33, 34, 35, 35, 37, 38, 40, 42, 44, 47, 50};
  for (int y = 9; y < 37; ++y) {
    int first = 0;
    while (first < 64 && s.buffer.pixel32(first, y) == 0) ++first;
    EXPECT_EQ(first, want[y - 9]) << "line " << y;
  }
}

TEST(Rasterizer, FillRules) {
  struct Case {
    uint8_t rule;
    bool overlapPainted;
  } cases[] = {{kRuleNonZero, true}, {kRuleEvenOdd, false}};
  for (const Case& c : cases) {
    Scene s(12, 1, 2, 1);
    FillSource fill;
    solid(fill, s.r, 0xff0000ff);
    RasterEdge a[2], b[2];
    rectEdges(a, &fill, 0, 0, 6, 1, c.rule);
    rectEdges(b, &fill, 3, 0, 9, 1, c.rule);
    a[1].next = &b[0];
    s.r.addShape(a, &fill, nullptr, nullptr);
    s.r.flush();
    EXPECT_EQ(s.buffer.pixel32(1, 0), 0xff0000ffu);
    EXPECT_EQ(s.buffer.pixel32(4, 0), c.overlapPainted ? 0xff0000ffu : 0u) << int(c.rule);
    EXPECT_EQ(s.buffer.pixel32(7, 0), 0xff0000ffu);
    EXPECT_EQ(s.buffer.pixel32(10, 0), 0u);
  }
}

TEST(Rasterizer, WindingCountWrapsAtTwoHundredFiftySix) {
  // 128 upward edges at x = 2 and 128 at x = 4: the count reaches 256 = 0
  // at x = 4 and the fill is hidden there.
  Scene s(8, 1, 2, 1);
  FillSource fill;
  solid(fill, s.r, 0xffffffff);
  std::vector<RasterEdge> e(256);
  for (int i = 0; i < 256; ++i) {
    e[size_t(i)].setLine(i < 128 ? 2 : 4, 0, i < 128 ? 2 : 4, 1);
    e[size_t(i)].rule = kRuleNonZero;
    e[size_t(i)].fill0 = &fill;
    if (i) e[size_t(i - 1)].next = &e[size_t(i)];
  }
  s.r.addShape(e.data(), &fill, nullptr, nullptr);
  s.r.flush();
  EXPECT_EQ(s.buffer.pixel32(1, 0), 0u);
  EXPECT_EQ(s.buffer.pixel32(2, 0), 0xffffffffu);
  EXPECT_EQ(s.buffer.pixel32(3, 0), 0xffffffffu);
  EXPECT_EQ(s.buffer.pixel32(4, 0), 0u);
}

TEST(Rasterizer, ClipParentGatesAndLaterOpaqueShapeWins) {
  Scene s(10, 1, 2, 1);
  FillSource mask, gated, under, over;
  mask.setKind(FillKind::ClipMask);
  mask.prepare(&s.r);
  solid(gated, s.r, 0xff00ff00);
  solid(under, s.r, 0xff0000ff);
  solid(over, s.r, 0xffff0000);
  RasterEdge m[2], g[2], u[2], o[2];
  rectEdges(m, &mask, 0, 0, 3, 1);
  rectEdges(g, &gated, 0, 0, 6, 1);
  rectEdges(u, &under, 6, 0, 10, 1);
  rectEdges(o, &over, 8, 0, 10, 1);
  s.r.addShape(m, &mask, nullptr, nullptr);
  s.r.addShape(g, &gated, &mask, nullptr);
  s.r.addShape(u, &under, nullptr, nullptr);
  s.r.addShape(o, &over, nullptr, nullptr);
  s.r.flush();
  std::vector<uint32_t> want = {0xff00ff00, 0xff00ff00, 0xff00ff00, 0, 0, 0,
                                0xff0000ff, 0xff0000ff, 0xffff0000, 0xffff0000};
  for (int x = 0; x < 10; ++x) EXPECT_EQ(s.buffer.pixel32(x, 0), want[size_t(x)]) << x;
}

// A clip mask under the non-zero rule gates the fills above it over its
// whole span, the pixels before its closing edge included.
TEST(Rasterizer, NonZeroClipMaskGatesItsWholeSpan) {
  for (uint8_t rule : {kRuleEvenOdd, kRuleNonZero}) {
    Scene s(10, 1, 2, 1);
    FillSource mask, gated;
    mask.setKind(FillKind::ClipMask);
    mask.prepare(&s.r);
    solid(gated, s.r, 0xff00ff00);
    RasterEdge m[2], g[2];
    rectEdges(m, &mask, 0, 0, 3, 1, rule);
    rectEdges(g, &gated, 0, 0, 6, 1, rule);
    m[0].direction = g[0].direction = -1;
    m[1].direction = g[1].direction = 1;
    s.r.addShape(m, &mask, reinterpret_cast<FillSource*>(1), nullptr);
    s.r.addShape(g, &gated, &mask, nullptr);
    s.r.flush();
    for (int x = 0; x < 6; ++x) EXPECT_EQ(s.buffer.pixel32(x, 0), x < 3 ? 0xff00ff00u : 0u) << int(rule) << " " << x;
  }
}

TEST(Rasterizer, EdgeAboveTheClipEntersOnItsFirstLine) {
  for (bool curve : {false, true}) {
    TestRasterHost host;
    MemoryPixelBuffer buf(&host, 16, 16, 2);
    Rasterizer r(&host);
    SRECT clip{0, 16, 8, 16};
    r.attach(&buf, &clip, 1);
    r.reset();
    FillSource fill;
    solid(fill, r, 0xffffffff);
    RasterEdge e[2];
    if (curve) e[0].setCurve(0, 0, 16, 8, 0, 16);
    else e[0].setLine(0, 0, 8, 16);
    e[1].setLine(16, 16, 16, 0);
    e[0].next = &e[1];
    e[0].fill0 = e[1].fill0 = &fill;
    r.addShape(e, &fill, nullptr, nullptr);
    r.flush();
    // The same shape without the clip, compared on the clipped rows.
    Scene ref(16, 16, 2, 1);
    ref.r.addShape(e, &fill, nullptr, nullptr);
    fill.release();
    fill.prepare(&ref.r);
    ref.r.flush();
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        EXPECT_EQ(buf.pixel32(x, y), y < 8 ? 0u : ref.buffer.pixel32(x, y)) << curve << " " << x << "," << y;
  }
}

// Supersampled coverage: the hand-checkable cases.
TEST(Rasterizer, SupersampledCoverage) {
  {
    // Factor 4, opaque white from x = 2 to 14 sub-pixels on all four
    // sub-lines: 8 of 16 samples at both ends.
    Scene s(4, 1, 2, 4);
    FillSource fill;
    solid(fill, s.r, 0xffffffff);
    RasterEdge e[2];
    rectEdges(e, &fill, 2, 0, 14, 4);
    s.r.addShape(e, &fill, nullptr, nullptr);
    s.r.flush();
    EXPECT_EQ(s.buffer.pixel32(0, 0), 0x7f7f7f7fu);
    EXPECT_EQ(s.buffer.pixel32(1, 0), 0xffffffffu);
    EXPECT_EQ(s.buffer.pixel32(2, 0), 0xffffffffu);
    EXPECT_EQ(s.buffer.pixel32(3, 0), 0x7f7f7f7fu);
  }
  {
    // Factor 16, full coverage of a partial run: 256 x 255 shifts back to 255.
    Scene s(3, 1, 2, 16);
    FillSource fill;
    solid(fill, s.r, 0xff336699);
    RasterEdge e[2];
    rectEdges(e, &fill, 8, 0, 40, 16);
    s.r.addShape(e, &fill, nullptr, nullptr);
    s.r.flush();
    EXPECT_EQ(s.buffer.pixel32(1, 0), 0xff336699u);
    EXPECT_EQ(s.buffer.pixel32(0, 0) >> 24, 127u);
  }
  {
    // Linear light at factor 8: white half over black resolves to 188.
    for (bool linear : {false, true}) {
      Scene s(1, 1, 2, 8);
      s.r.setLinearAveraging(linear);
      s.r.addBackground(0, 0, 0, false, nullptr, 0);
      FillSource fill;
      solid(fill, s.r, 0xffffffff);
      RasterEdge e[2];
      rectEdges(e, &fill, 0, 0, 4, 8);
      s.r.addShape(e, &fill, nullptr, nullptr);
      s.r.flush();
      EXPECT_EQ(s.buffer.pixel32(0, 0), linear ? 0xffbcbcbcu : 0xff7f7f7fu) << linear;
    }
  }
  {
    // Covered on 2 of 4 sub-lines over content: composited, not written.
    Scene s(1, 1, 2, 4);
    s.buffer.setPixel32(0, 0, 0xff0000ff);
    s.r.setTargetHoldsContent(true);
    FillSource fill;
    solid(fill, s.r, 0xffff0000);
    RasterEdge e[2];
    rectEdges(e, &fill, 0, 0, 4, 2);
    s.r.addShape(e, &fill, nullptr, nullptr);
    s.r.flush();
    EXPECT_EQ(s.buffer.pixel32(0, 0), 0xff7f0080u);
  }
}

// Sizes the band rule and the band height: 5000 pixels stay on one
// thread, 5001 may use bands; factor 2, 512 sub-lines, 3 workers: C = 128.
TEST(Rasterizer, BandRuleAndHeight) {
  struct Case {
    int w, h, factor;
    unsigned processors;
    bool banded;
  } cases[] = {{50, 100, 1, 2, false}, {3, 1667, 1, 2, true}, {20, 256, 2, 3, true}};
  for (const Case& c : cases) {
    Scene s(c.w, c.h, 2, c.factor, c.processors);
    s.r.setBoxPaths(false);  // the walk's bands are under test
    s.r.addBackground(1, 2, 3, false, nullptr, 0);
    s.r.flush();
    EXPECT_EQ(s.r.worker(0) != nullptr, c.banded) << c.w << "x" << c.h;
    if (c.processors == 3) {
      for (int i = 0; i < 3; ++i) {
        ASSERT_NE(s.r.worker(i), nullptr);
        EXPECT_EQ(s.r.worker(i)->bandStartForJob(), 128 * i);
        EXPECT_EQ(s.r.worker(i)->bandEndForJob(), 128 * (i + 1));
      }
    }
    EXPECT_EQ(s.buffer.pixel32(c.w - 1, c.h - 1), 0xff030201u);
  }
}

// A seeded scene of lines and curves, opaque and translucent solids and a
// gradient, under all three rules.
struct RandomScene {
  // Images outlive the fills that lock them.
  std::vector<std::unique_ptr<BitmapImage>> images;
  std::vector<std::unique_ptr<FillSource>> fills;
  std::vector<std::vector<RasterEdge>> shapes;

  // opaqueSources: the bitmap and the gradients are opaque, so their fills
  // are plain records beside translucent (stacked) ones. solidOnly: every
  // fill a solid colour, opaque or not. opaqueSolids: every fill an opaque
  // solid colour but the last shape's, which is translucent when given.
  RandomScene(uint32_t seed, int w, int h, int f, bool opaqueSources = false, bool solidOnly = false,
              bool opaqueSolids = false, bool lastTranslucent = false) {
    std::mt19937 rng(seed);
    auto rnd = [&](int n) { return int(rng() % uint32_t(n)); };
    auto img = std::make_unique<BitmapImage>();
    img->create(BitmapImage::kArgb32, 5, 4, nullptr, false, true);
    img->setHasAlpha(!opaqueSources);
    for (int i = 0; i < 20; ++i)
      reinterpret_cast<uint32_t*>(img->bits())[i] =
          opaqueSources ? rng() | 0xff000000u : (rng() & 0x7f7f7f7f) | 0x80000000u;
    for (int s = 0; s < 14; ++s) {
      auto fill = std::make_unique<FillSource>();
      int kind = rnd(solidOnly ? 2 : 4);
      if (opaqueSolids) kind = lastTranslucent && s == 13 ? 1 : 0;
      if (kind == 0 || kind == 1) {
        int a = kind == 0 ? 255 : 40 + rnd(200);
        fill->setSolid(nullptr, rnd(256), rnd(256), rnd(256), a);
      } else if (kind == 2) {
        GradientRecord g;
        g.count = 3;
        g.ratios[0] = 0;
        g.ratios[1] = 100;
        g.ratios[2] = 255;
        for (int i = 0; i < 3; ++i) g.colors[i] = rng() | (i == 1 && !opaqueSources ? 0x80000000u : 0xff000000u);
        MATRIX m;
        fill->setGradient(nullptr, rnd(2) == 0, uint8_t(rnd(3) << 2), rnd(2) ? 0x40 : 0, m, g);
        fill->gradientData()->inverse.a = 65536 * 40 / (w + 1);
        fill->gradientData()->inverse.b = 9000;
        fill->gradientData()->inverse.tx = -(1 << 22);
      } else {
        MATRIX m;
        fill->setBitmap(nullptr, img.get(), m, rnd(2) == 0, rnd(2) == 0);
        BitmapFillData* d = fill->bitmapData();
        d->inverse.a = 30000 + rnd(60000);
        d->inverse.b = rnd(20000) - 10000;
        d->inverse.c = rnd(20000) - 10000;
        d->inverse.d = 30000 + rnd(60000);
        d->inverse.tx = rnd(5 << 16);
      }
      std::vector<RasterEdge> edges;
      int n = 3 + rnd(5);
      std::vector<SPOINT> pts;
      for (int i = 0; i < n; ++i) pts.push_back({rnd(w * f + 40) - 20, rnd(h * f + 40) - 20});
      uint8_t rule = uint8_t(rnd(3));
      edges.resize(size_t(n));
      for (int i = 0; i < n; ++i) {
        SPOINT a = pts[size_t(i)], b = pts[size_t((i + 1) % n)];
        RasterEdge& e = edges[size_t(i)];
        if (rnd(2)) {
          // Keep curves within the 256-line stepping limit.
          int32_t cx = (a.x + b.x) / 2 + rnd(60) - 30, cy = (a.y + b.y) / 2 + rnd(60) - 30;
          if (std::abs(b.y - a.y) <= 256 && cy >= std::min(a.y, b.y) && cy <= std::max(a.y, b.y))
            e.setCurve(a.x, a.y, cx, cy, b.x, b.y);
          else
            e.setLine(a.x, a.y, b.x, b.y);
        } else {
          e.setLine(a.x, a.y, b.x, b.y);
        }
        e.rule = rule;
        e.fill0 = fill.get();
        e.fill1 = rule == kRuleFillPair ? fill.get() : nullptr;
        if (rule == kRuleFillPair) e.fill1 = nullptr, e.rule = kRuleEvenOdd;
      }
      // Horizontal edges are never stored.
      std::vector<RasterEdge> kept;
      for (RasterEdge& e : edges)
        if (e.y1 != e.y2) kept.push_back(e);
      for (size_t i = 0; i + 1 < kept.size(); ++i) kept[i].next = nullptr;
      shapes.push_back(std::move(kept));
      fills.push_back(std::move(fill));
    }
    images.push_back(std::move(img));
  }

  void paint(Rasterizer& r, bool background) {
    if (background) r.addBackground(200, 180, 160, false, nullptr, 0);
    for (size_t i = 0; i < shapes.size(); ++i) {
      auto& e = shapes[i];
      if (e.empty()) {
        r.nextShapeNumber();
        continue;
      }
      for (size_t k = 0; k + 1 < e.size(); ++k) e[k].next = &e[k + 1];
      e.back().next = nullptr;
      fills[i]->release();
      fills[i]->prepare(&r);
      r.addShape(e.data(), fills[i].get(), nullptr, nullptr);
    }
    r.flush();
  }
};

// One host per processor count: its job pool outlives the paints.
TestRasterHost& hostFor(unsigned processors, int version) {
  static std::map<std::pair<unsigned, int>, std::unique_ptr<TestRasterHost>> hosts;
  auto& h = hosts[{processors, version}];
  if (!h) h = std::make_unique<TestRasterHost>(processors, version);
  return *h;
}

std::vector<uint8_t> paintScene(uint32_t seed, int format, int factor, unsigned processors, bool linear,
                                int version = 10) {
  const int w = 96, h = 72;
  TestRasterHost& host = hostFor(processors, version);
  MemoryPixelBuffer buf(&host, w, h, format);
  Rasterizer r(&host);
  r.attach(&buf, nullptr, factor);
  r.setQualityFlags(1);
  r.setLinearAveraging(linear);
  r.reset();
  RandomScene scene(seed, w, h, factor);
  scene.paint(r, seed % 2 == 0);
  return buf.bytes();
}

TEST(Rasterizer, BandedEqualsSingleThread) {
  int checked = 0;
  for (int factor : {1, 2, 4, 8, 16}) {
    for (int format : {0, 1, 2}) {
      uint32_t seed = uint32_t(factor * 10 + format);
      bool linear = factor >= 8 && format == 2;
      auto single = paintScene(seed, format, factor, 1, linear);
      for (unsigned p : {2u, 5u, 16u}) {
        auto banded = paintScene(seed, format, factor, p, linear);
        EXPECT_EQ(single, banded) << "factor " << factor << " format " << format << " processors " << p;
        ++checked;
      }
    }
  }
  // Every forced worker count on one scene, with float stepping too.
  for (int version : {10, 13}) {
    auto single = paintScene(7, 2, 4, 1, false, version);
    for (unsigned p = 2; p <= 16; ++p)
      EXPECT_EQ(single, paintScene(7, 2, 4, p, false, version)) << p << " v" << version;
  }
  EXPECT_GT(checked, 0);
}

// A self-intersecting polygon of many edges and one opaque fill: edges of
// opposite directions often meet at one x. Whatever order they come in after
// entering at a clip top or a band start, the bytes must be those of a plain
// top-down paint on one thread (the order once made a zero-width hide and
// show that split a covered pixel into the undithered accumulator path).
std::vector<uint8_t> paintPolygon(int format, int factor, bool linear, uint8_t rule, int clipTop,
                                  unsigned processors, bool flat = false) {
  const int w = 120, h = 100;
  TestRasterHost& host = hostFor(processors, 10);
  MemoryPixelBuffer buf(&host, w, h, format);
  Rasterizer r(&host);
  SRECT clip{0, w, clipTop, h};
  r.attach(&buf, &clip, factor);
  r.setQualityFlags(1);
  r.setLinearAveraging(linear);
  r.reset();
  std::mt19937 rng(2024);
  std::vector<SPOINT> pts;
  for (int i = 0; i < 1000; ++i)
    pts.push_back({int32_t(rng() % uint32_t(w * factor)),
                   flat ? int32_t(h * factor / 2 + rng() % uint32_t(8 * factor)) : int32_t(rng() % uint32_t(h * factor))});
  std::vector<RasterEdge> edges;
  for (size_t i = 0; i < pts.size(); ++i) {
    SPOINT a = pts[i], b = pts[(i + 1) % pts.size()];
    if (a.y == b.y) continue;
    RasterEdge e;
    e.setLine(a.x, a.y, b.x, b.y);
    e.rule = rule;
    edges.push_back(e);
  }
  FillSource fill;
  fill.setSolid(nullptr, 200, 120, 40, 255);
  fill.prepare(&r);
  for (RasterEdge& e : edges) e.fill0 = &fill;
  for (size_t i = 0; i + 1 < edges.size(); ++i) edges[i].next = &edges[i + 1];
  r.addBackground(30, 60, 90, false, nullptr, 0);
  r.addShape(edges.data(), &fill, nullptr, nullptr);
  r.flush();
  return buf.bytes();
}

TEST(Rasterizer, ClipTopAndBandsDoNotChangeAManyEdgePolygon) {
  struct Case {
    int format, factor;
    bool linear;
  };
  for (Case c : {Case{0, 2, false}, Case{2, 8, true}}) {
    for (uint8_t rule : {kRuleNonZero, kRuleEvenOdd}) {
      const auto full = paintPolygon(c.format, c.factor, c.linear, rule, 0, 1);
      const size_t rowBytes = full.size() / 100;
      int differing = 0;
      // Even-odd toggles cancel in any order: its clip tops are left to the
      // band checks below, which cost a twentieth as much.
      for (int top = 1; top < 100 && rule == kRuleNonZero; ++top) {
        auto clipped = paintPolygon(c.format, c.factor, c.linear, rule, top, 1);
        if (!std::equal(full.begin() + std::ptrdiff_t(rowBytes * size_t(top)), full.end(),
                        clipped.begin() + std::ptrdiff_t(rowBytes * size_t(top))))
          ++differing;
      }
      EXPECT_EQ(differing, 0) << "clip tops, format " << c.format << " factor " << c.factor << " rule "
                              << int(rule);
      for (unsigned p : {2u, 4u, 5u, 12u}) {
        auto banded = paintPolygon(c.format, c.factor, c.linear, rule, 0, p);
        size_t bytes = 0;
        for (size_t i = 0; i < full.size(); ++i) bytes += full[i] != banded[i];
        EXPECT_EQ(bytes, 0u) << p << " workers, format " << c.format << " factor " << c.factor << " rule " << int(rule);
      }
    }
  }
}

// A hash of the bytes of many configurations (seeds, factors, formats,
// linear light, stepping versions, band counts), checked against the bytes
// the rasterizer gave before its speed work: changes meant to be
// pixel-identical must keep every one. TQ_PRINT_RASTER_HASHES=1 prints them.
uint64_t fnv(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

TEST(Rasterizer, ConfigurationHashesStay) {
  struct Config {
    uint32_t seed;
    int format, factor;
    bool linear;
    int version;
  };
  std::vector<Config> configs;
  for (uint32_t seed = 100; seed < 106; ++seed)
    for (int factor : {1, 2, 4, 8, 16})
      for (int format : {0, 1, 2})
        for (int version : {10, 13}) {
          bool linear = factor >= 8 && (seed & 1);
          configs.push_back({seed, format, factor, linear, version});
        }
  uint64_t combined = 1469598103934665603ull;
  std::string printed;
  for (const Config& c : configs) {
    uint64_t h = fnv(paintScene(c.seed, c.format, c.factor, 1, c.linear, c.version));
    // Bands must agree with one thread wherever the hash is taken.
    if (c.seed == 100) {
      EXPECT_EQ(h, fnv(paintScene(c.seed, c.format, c.factor, 4, c.linear, c.version)));
    }
    combined = (combined ^ h) * 1099511628211ull;
    printed += std::to_string(c.seed) + " f" + std::to_string(c.factor) + " fmt" + std::to_string(c.format) +
               " v" + std::to_string(c.version) + (c.linear ? " lin " : " ") + std::to_string(h) + "\n";
  }
  // The many-edge polygon, and a flat one whose edges cross in bulk on
  // every line (the whole-list sort's path).
  for (int factor : {1, 4, 16})
    for (int rule : {2, 1, 10, 9}) {  // + 8: flat
      uint64_t h = fnv(paintPolygon(factor == 16 ? 0 : 2, factor, false, uint8_t(rule & 7), 0, 1, rule >= 8));
      combined = (combined ^ h) * 1099511628211ull;
      printed += "polygon f" + std::to_string(factor) + " rule" + std::to_string(rule) + " " + std::to_string(h) + "\n";
    }
  if (std::getenv("TQ_PRINT_RASTER_HASHES")) {
    std::printf("%s combined %llu\n", printed.c_str(), static_cast<unsigned long long>(combined));
  }
  EXPECT_EQ(combined, kExpectedCombinedHash);
}

// A pixel split by span ends is summed straight from the sub-lines' marks
// where its records sample alike in all its runs, else run by run; in rows
// of solid colours only the sums are added up mark by mark over the row.
// Every way must give the same bytes as summing each such pixel run by run.
// Opaque bitmaps and gradients beside translucent colours take the
// run-by-run fallback; solid-only scenes (thin slivers at factor 16 among
// them) take the row sums.
TEST(Rasterizer, SplitPixelSumsEqualRunByRun) {
  enum Mode { kRunByRun, kPerPixel, kPerRow };
  struct Case {
    bool opaque, solid, content;
    // The opaque image's alpha bytes are not all 255 (an image said to
    // have no alpha): its plain records then sample alike only where the
    // byte is 255.
    bool strayAlpha = false;
  };
  auto paint = [](uint32_t seed, int format, int factor, bool linear, Mode mode, Case c) {
    const int w = 80, h = 60;
    TestRasterHost& host = hostFor(1, 10);
    MemoryPixelBuffer buf(&host, w, h, format);
    Rasterizer r(&host);
    r.attach(&buf, nullptr, factor);
    r.setQualityFlags(1);
    r.setLinearAveraging(linear);
    r.setTargetHoldsContent(c.content);
    r.setSplitPixelSums(mode != kRunByRun);
    r.setSplitPixelRows(mode == kPerRow);
    r.reset();
    RandomScene scene(seed, w, h, factor, c.opaque, c.solid);
    if (c.strayAlpha) {
      auto* px = reinterpret_cast<uint32_t*>(scene.images[0]->bits());
      for (int i = 0; i < 20; i += 2) px[i] = (px[i] & 0x00ffffffu) | uint32_t(i * 12) << 24;
    }
    if (c.content) {
      // Translucent split pixels land on what the target holds.
      r.addBackground(90, 40, 200, false, nullptr, 0);
      r.flush();
      r.reset();
    }
    scene.paint(r, !c.content && seed % 2 == 0);
    return buf.bytes();
  };
  const Case cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {false, true, true},
                        {true, false, false, true}};
  for (uint32_t seed = 300; seed < 306; ++seed)
    for (int factor : {2, 4, 8, 16})
      for (int format : {0, 1, 2}) {
        const bool linear = factor >= 8 && (seed & 1);
        for (const Case& c : cases) {
          const auto reference = paint(seed, format, factor, linear, kRunByRun, c);
          for (Mode mode : {kPerPixel, kPerRow})
            EXPECT_EQ(paint(seed, format, factor, linear, mode, c), reference)
                << seed << " x" << factor << " fmt" << format << (c.opaque ? " opaque" : "")
                << (c.solid ? " solid" : "") << (c.content ? " content" : "") << (c.strayAlpha ? " stray" : "")
                << " mode " << int(mode);
        }
      }
}

// Rows whose fills are all opaque solid colours are painted from coverage
// cells per edge crossing; every pixel must come out as the span marks'
// resolve gives it: random lines and curves under the three rules, at
// every factor and format, in linear light, onto a target holding content,
// inside a clip off the target's origin, in bands, and with one
// translucent shape switching some rows back to the marks; and overlapping
// rectangles off pixel boundaries, whose rows walk one sub-line for all
// where no edge enters or leaves inside them.
TEST(Rasterizer, CellRowsEqualSpanMarks) {
  struct Case {
    bool content, clipped, translucent;
    unsigned processors;
    bool rects = false;
  };
  auto paint = [](uint32_t seed, int format, int factor, bool linear, bool cells, Case c) {
    const int w = 90, h = 64;
    TestRasterHost& host = hostFor(c.processors, 10);
    MemoryPixelBuffer buf(&host, w, h, format);
    Rasterizer r(&host);
    const SRECT clip{7, 83, 5, 61};
    r.attach(&buf, c.clipped ? &clip : nullptr, factor);
    r.setQualityFlags(1);
    r.setLinearAveraging(linear);
    r.setCellRows(cells);
    r.setBoxPaths(false);  // the rectangle scenes are the walks' to compare
    r.reset();
    if (c.content) {
      r.addBackground(90, 40, 200, false, nullptr, 0);
      r.flush();
      r.reset();
    }
    if (c.rects) {
      std::mt19937 rng(seed);
      std::vector<std::unique_ptr<FillSource>> fills;
      std::vector<std::array<RasterEdge, 2>> edges(40);
      if (!c.content) r.addBackground(10, 20, 30, false, nullptr, 0);
      for (size_t i = 0; i < edges.size(); ++i) {
        auto f = std::make_unique<FillSource>();
        f->setSolid(nullptr, int(rng() & 255), int(rng() & 255), int(rng() & 255), 255);
        f->prepare(&r);
        const int32_t x0 = int32_t(rng() % uint32_t(w * factor)), y0 = int32_t(rng() % uint32_t(h * factor));
        const int32_t x1 = x0 + 1 + int32_t(rng() % uint32_t(30 * factor));
        const int32_t y1 = y0 + 1 + int32_t(rng() % uint32_t(20 * factor));
        rectEdges(edges[i].data(), f.get(), x0, y0, x1, y1, rng() % 2 ? kRuleEvenOdd : kRuleNonZero);
        r.addShape(edges[i].data(), f.get(), nullptr, nullptr);
        fills.push_back(std::move(f));
      }
      r.flush();
      return buf.bytes();
    }
    RandomScene scene(seed, w, h, factor, false, false, true, c.translucent);
    scene.paint(r, !c.content && seed % 2 == 0);
    return buf.bytes();
  };
  const Case cases[] = {{false, false, false, 1}, {true, false, false, 1},      {false, true, true, 1},
                        {true, true, true, 1},    {false, false, true, 5},      {false, false, false, 1, true},
                        {true, true, false, 1, true}, {false, false, false, 5, true}};
  for (uint32_t seed = 500; seed < 508; ++seed)
    for (int factor : {2, 4, 8, 16})
      for (int format : {0, 1, 2}) {
        const bool linear = factor >= 8 && (seed & 1);
        for (const Case& c : cases)
          EXPECT_EQ(paint(seed, format, factor, linear, true, c), paint(seed, format, factor, linear, false, c))
              << seed << " x" << factor << " fmt" << format << (c.content ? " content" : "")
              << (c.clipped ? " clipped" : "") << (c.translucent ? " translucent" : "")
              << (c.rects ? " rects" : "") << " threads " << c.processors;
      }
}

// Cell rows have two faster walks that must give the sub-line walks'
// spans' bytes: a row where no edge enters or leaves and the straight edges
// keep their order is walked once for all sub-lines, and other sub-lines add
// each change of the top fill as a difference (changes at one position taken
// together). Random lines and curves under the three rules reaching past the
// target, fixed and float stepping, every factor and format, linear light,
// a clip off the origin, bands, and shapes left open (one edge dropped:
// nothing is painted past a sub-line's last change).
TEST(Rasterizer, RowWalksEqualSubLineWalks) {
  auto paint = [](uint32_t seed, int format, int factor, int version, bool fast, bool clipped,
                  unsigned processors, bool open) {
    const int w = 90, h = 64;
    TestRasterHost& host = hostFor(processors, version);
    MemoryPixelBuffer buf(&host, w, h, format);
    Rasterizer r(&host);
    const SRECT clip{7, 83, 5, 61};
    r.attach(&buf, clipped ? &clip : nullptr, factor);
    r.setQualityFlags(1);
    r.setLinearAveraging(factor >= 8 && (seed & 1));
    r.setRowWalks(fast);
    r.setCellChanges(fast);
    r.reset();
    RandomScene scene(seed, w, h, factor, false, false, true);
    if (open)
      for (auto& shape : scene.shapes)
        if (shape.size() > 1) shape.pop_back();
    scene.paint(r, seed % 2 == 0);
    return buf.bytes();
  };
  for (uint32_t seed = 700; seed < 708; ++seed)
    for (int factor : {2, 4, 8, 16})
      for (int format : {0, 1, 2})
        for (int version : {10, 13}) {
          const bool clipped = (seed + uint32_t(format)) % 2 == 1;
          const unsigned processors = seed % 4 == 3 ? 5 : 1;
          const bool open = (seed + uint32_t(version)) % 3 == 0;
          EXPECT_EQ(paint(seed, format, factor, version, true, clipped, processors, open),
                    paint(seed, format, factor, version, false, clipped, processors, open))
              << seed << " x" << factor << " fmt" << format << " v" << version << (clipped ? " clipped" : "")
              << (open ? " open" : "");
        }
}

// The crossing walks on what makes them work hardest, against the
// sub-line walks: hairlines (quadrilaterals a pixel wide or thinner, whose
// two sides cross inside one cell row, often inside one pixel), fans of
// them from one point (many crossings at one position), and wedges to
// coordinates near the sub-pixel range's ends (long straight edges,
// mostly clipped away), each shape even-odd or non-zero, some wound
// twice, at every factor and format, linear light, a clip off the
// origin and in bands.
TEST(Rasterizer, CrossingWalksEqualSubLineWalksOnHairlinesAndFarEdges) {
  enum Kind { kHairlines, kFan, kFar, kKinds };
  auto paint = [](uint32_t seed, Kind kind, int format, int factor, bool fast, bool clipped, unsigned processors) {
    const int w = 90, h = 64;
    TestRasterHost& host = hostFor(processors, 10);
    MemoryPixelBuffer buf(&host, w, h, format);
    Rasterizer r(&host);
    const SRECT clip{7, 83, 5, 61};
    r.attach(&buf, clipped ? &clip : nullptr, factor);
    r.setQualityFlags(1);
    r.setLinearAveraging(factor >= 8 && (seed & 1));
    r.setRowWalks(fast);
    r.setCellChanges(fast);
    r.reset();
    std::mt19937 rng(seed);
    auto uni = [&](double a, double b) { return a + (b - a) * (rng() / 4294967296.0); };
    std::vector<std::unique_ptr<FillSource>> fills;
    std::vector<std::vector<RasterEdge>> shapes;
    auto shape = [&](const std::vector<std::pair<double, double>>& pts) {
      auto f = std::make_unique<FillSource>();
      f->setSolid(nullptr, int(rng() & 255), int(rng() & 255), int(rng() & 255), 255);
      const uint8_t rule = rng() % 2 ? kRuleEvenOdd : kRuleNonZero;
      const int turns = rng() % 4 == 0 ? 2 : 1;
      std::vector<RasterEdge> edges;
      for (int t = 0; t < turns; ++t)
        for (size_t i = 0; i < pts.size(); ++i) {
          auto [ax, ay] = pts[i];
          auto [bx, by] = pts[(i + 1) % pts.size()];
          RasterEdge e{};
          e.setLine(int32_t(std::lround(ax)), int32_t(std::lround(ay)), int32_t(std::lround(bx)),
                    int32_t(std::lround(by)));
          if (e.y1 == e.y2) continue;
          e.rule = rule;
          e.fill0 = f.get();
          e.fill1 = nullptr;
          edges.push_back(e);
        }
      shapes.push_back(std::move(edges));
      fills.push_back(std::move(f));
    };
    const double W = w * factor, H = h * factor, px = factor;
    for (int i = 0; i < 24; ++i) {
      if (kind == kFar) {
        // Far enough that the sub-pixel positions near the range's ends.
        const double far = uni(0.1, 1.0) * double(INT32_MAX / 2), t = uni(0, 2 * M_PI), a = uni(0.0002, 0.05);
        const double x = uni(0, W), y = uni(0, H);
        shape({{x, y}, {x + far * std::cos(t), y + far * std::sin(t)}, {x + far * std::cos(t + a), y + far * std::sin(t + a)}});
        continue;
      }
      const double x0 = kind == kFan ? W / 2 + (i % 3) : uni(-px, W + px), y0 = kind == kFan ? H / 2 : uni(-px, H + px);
      const double x1 = uni(-px, W + px), y1 = uni(-px, H + px);
      const double len = std::hypot(x1 - x0, y1 - y0) + 1e-9, half = px * uni(0.05, 0.6);
      const double nx = -(y1 - y0) / len * half, ny = (x1 - x0) / len * half;
      shape({{x0 + nx, y0 + ny}, {x1 + nx, y1 + ny}, {x1 - nx, y1 - ny}, {x0 - nx, y0 - ny}});
    }
    r.addBackground(200, 180, 160, false, nullptr, 0);
    for (size_t i = 0; i < shapes.size(); ++i) {
      auto& e = shapes[i];
      if (e.empty()) continue;
      for (size_t k = 0; k + 1 < e.size(); ++k) e[k].next = &e[k + 1];
      e.back().next = nullptr;
      fills[i]->prepare(&r);
      r.addShape(e.data(), fills[i].get(), nullptr, nullptr);
    }
    r.flush();
    return buf.bytes();
  };
  for (uint32_t seed = 900; seed < 906; ++seed)
    for (int k = 0; k < kKinds; ++k)
      for (int factor : {2, 4, 8, 16})
        for (int format : {0, 1, 2}) {
          const Kind kind = Kind(k);
          const bool clipped = (seed + uint32_t(format)) % 2 == 1;
          const unsigned processors = seed % 3 == 2 ? 5 : 1;
          EXPECT_EQ(paint(seed, kind, format, factor, true, clipped, processors),
                    paint(seed, kind, format, factor, false, clipped, processors))
              << seed << " kind " << k << " x" << factor << " fmt" << format << (clipped ? " clipped" : "")
              << " threads " << processors;
        }
}

// Rows of pixel-aligned rectangles skip supersampling; the result must not
// change, with or without a curve in some rows and in bands.
// A paint of axis-aligned boxes of opaque solid colours over a background
// takes the box paint, which must give the walk's bytes: random boxes with
// sub-pixel and whole-pixel sides, thinner than a pixel, reaching past the
// clip and the target, under the three rules, factors 2 and 4, both 32-bit
// formats, a clip off the origin, and a walk in bands; crowded scenes, and
// sparse ones of tall boxes whose rows mostly repeat the row above. Scenes
// the box paint must refuse (a translucent box, a slanted edge, 5-5-5, factor 8, no
// background, two boxes of one fill) go to the walk.
// A box paint test's rasterizer on buf: a clip or none, quality 1, the box
// paint on or off.
void startBoxPaint(Rasterizer& r, MemoryPixelBuffer& buf, const SRECT* clip, int factor, bool boxes) {
  r.attach(&buf, clip, factor);
  r.setQualityFlags(1);
  r.setBoxPaths(boxes);
  r.reset();
}

TEST(Rasterizer, BoxPaintsEqualTheWalk) {
  enum Twist { kNone, kTranslucent, kSlanted, kNoBackground, kSharedFill };
  auto paint = [](uint32_t seed, int format, int factor, bool boxes, bool clipped, unsigned processors,
                  Twist twist, int count, bool* took) {
    const int w = 90, h = 70;
    TestRasterHost& host = hostFor(processors, 10);
    MemoryPixelBuffer buf(&host, w, h, format);
    Rasterizer r(&host);
    const SRECT clip{5, 81, 3, 66};
    startBoxPaint(r, buf, clipped ? &clip : nullptr, factor, boxes);
    if (twist != kNoBackground) r.addBackground(200, 180, 30, false, nullptr, 0);
    std::mt19937 rng(seed);
    std::vector<std::unique_ptr<FillSource>> fills;
    std::vector<std::array<RasterEdge, 2>> edges(count);
    for (int i = 0; i < count; ++i) {
      auto f = std::make_unique<FillSource>();
      const int alpha = twist == kTranslucent && i == count / 2 ? 140 : 255;
      f->setSolid(nullptr, int(rng() & 255), int(rng() & 255), int(rng() & 255), alpha);
      f->prepare(&r);
      // Whole pixels, any sub-pixel, or less than a pixel wide or tall.
      const uint32_t kind = rng() % 4;
      auto side = [&](int range) {
        int32_t v = int32_t(rng() % uint32_t((range + 20) * factor)) - 10 * factor;
        return kind == 0 ? v / factor * factor : v;
      };
      int32_t x0 = side(w), y0 = side(h);
      const int32_t span = kind == 3 ? 1 + int32_t(rng() % uint32_t(factor)) : 1 + int32_t(rng() % uint32_t(35 * factor));
      int32_t x1 = x0 + (kind == 0 ? (span + factor - 1) / factor * factor : span);
      const int32_t tall = kind == 3 ? 2 : count < 10 ? 80 : 25;
      int32_t y1 = y0 + 1 + int32_t(rng() % uint32_t(tall * factor));
      const bool twisted = (twist == kTranslucent && i == count / 2) || (twist == kSlanted && i == count / 3) ||
                           (twist == kSharedFill && i == count / 4);
      if (twisted) {  // inside the clip, where the walk sees it
        x0 = 10 * factor + 1, y0 = 10 * factor + 1;
        x1 = 30 * factor + 3, y1 = 40 * factor + 1;
      } else if (twist == kSharedFill && i == 0) {  // the fill it shares, inside too
        x0 = 40 * factor, y0 = 20 * factor + 2;
        x1 = 60 * factor + 1, y1 = 30 * factor;
      }
      const uint32_t rule = rng() % 3;
      rectEdges(edges[size_t(i)].data(), f.get(), x0, y0, x1, y1,
                rule == 0 ? kRuleEvenOdd : rule == 1 ? kRuleNonZero : kRuleFillPair);
      if (twist == kSlanted && i == count / 3) edges[size_t(i)][1].setLine(x1 + 3, y1, x1, y0);
      if (twist == kSharedFill && i == count / 4) {
        for (RasterEdge& e : edges[size_t(i)]) e.fill0 = fills[0].get();
        r.addShape(edges[size_t(i)].data(), fills[0].get(), nullptr, nullptr);
      } else {
        r.addShape(edges[size_t(i)].data(), f.get(), nullptr, nullptr);
      }
      fills.push_back(std::move(f));
    }
    r.flush();
    *took = r.paintedBoxes();
    return buf.bytes();
  };
  int boxed = 0;
  for (uint32_t seed = 900; seed < 912; ++seed)
    for (int format : {0, 1, 2})
      for (int factor : {2, 4, 8})
        for (Twist twist : {kNone, kTranslucent, kSlanted, kNoBackground, kSharedFill})
          for (int count : {60, 6}) {
            if (twist != kNone && (seed % 4 || format == 0 || factor == 8 || count != 60)) continue;
            const bool clipped = seed % 2;
            const unsigned processors = seed % 3 == 0 ? 5 : 1;
            bool took = false, walked = false;
            const auto box = paint(seed, format, factor, true, clipped, processors, twist, count, &took);
            const auto walk = paint(seed, format, factor, false, clipped, processors, twist, count, &walked);
            EXPECT_EQ(box, walk) << seed << " fmt" << format << " x" << factor << " twist " << twist
                                 << (clipped ? " clipped" : "") << " boxes " << count;
            EXPECT_FALSE(walked);
            // Bands keep the walk (the box paint has one thread).
            if (processors == 1) {
              EXPECT_EQ(took, twist == kNone && format != 0 && factor != 8)
                  << seed << " fmt" << format << " x" << factor << " twist " << twist;
            }
            boxed += took;
          }
  EXPECT_GT(boxed, 0);
}

// Placed boxes against the walk: the box paint writes a pixel by how many
// boxes cover it in part since one covered it whole (one, two, more), so
// each layout puts that many sides or part rows into one pixel. Sides are
// given as pixel and sample (0 .. factor - 1).
TEST(Rasterizer, BoxPaintsOfPlacedEdgesEqualTheWalk) {
  struct Side {
    int32_t px, sample;
  };
  struct Box {
    Side x0, y0, x1, y1;
  };
  struct Layout {
    const char* name;
    std::vector<Box> boxes;  // back to front
  };
  const int kLast = -1;  // the factor's last sample
  const std::vector<Layout> layouts = {
      {"one pixel, inside one pixel, one sample",
       {{{10, 0}, {10, 0}, {11, 0}, {11, 0}},
        {{12, 1}, {10, 1}, {13, 0}, {10, kLast}},
        {{14, kLast}, {10, 0}, {15, 0}, {10, 1}},
        {{16, kLast}, {12, kLast}, {17, 0}, {13, 0}}}},
      {"fractional on every side", {{{5, 1}, {4, 1}, {30, kLast}, {20, 1}}, {{6, kLast}, {5, kLast}, {7, 1}, {19, 1}}}},
      {"three sides in one pixel column",
       {{{20, 1}, {5, 1}, {30, 0}, {25, 1}},
        {{20, kLast}, {8, 0}, {28, 1}, {30, 1}},
        {{20, 1}, {10, 1}, {26, kLast}, {15, kLast}},
        {{3, 0}, {12, 1}, {20, 1}, {13, 1}}}},
      {"part rows across sides",
       {{{5, 0}, {10, 1}, {40, 0}, {20, 0}},
        {{15, 1}, {2, 0}, {25, 1}, {30, 1}},
        {{10, 1}, {10, kLast}, {18, 1}, {12, 1}},
        {{12, 0}, {10, 1}, {16, kLast}, {11, 0}}}},
      {"covered whole, then in part again",
       {{{10, 1}, {6, 1}, {20, 1}, {18, 1}},
        {{12, 1}, {8, 1}, {19, 1}, {16, 1}},
        {{8, 0}, {7, 0}, {25, 0}, {17, 0}},
        {{10, 1}, {9, 1}, {20, kLast}, {12, 1}},
        {{9, kLast}, {9, 0}, {21, 1}, {11, kLast}}}},
      {"past the clip",
       {{{-3, 1}, {-2, 1}, {12, 1}, {9, 1}},
        {{30, 1}, {20, kLast}, {60, 1}, {50, 1}},
        {{2, kLast}, {1, 1}, {44, 1}, {4, 1}},
        {{4, 1}, {30, 1}, {6, 1}, {45, 0}}}},
  };
  auto paint = [](const Layout& layout, int format, int factor, bool clipped, bool boxes, bool* took) {
    TestRasterHost& host = hostFor(1, 10);
    MemoryPixelBuffer buf(&host, 48, 40, format);
    Rasterizer r(&host);
    const SRECT clip{5, 41, 3, 36};
    startBoxPaint(r, buf, clipped ? &clip : nullptr, factor, boxes);
    r.addBackground(200, 180, 30, false, nullptr, 0);
    auto at = [factor](Side v) { return v.px * factor + (v.sample < 0 ? factor - 1 : v.sample); };
    std::vector<std::unique_ptr<FillSource>> fills;
    std::vector<std::array<RasterEdge, 2>> edges(layout.boxes.size());
    for (size_t i = 0; i < layout.boxes.size(); ++i) {
      const Box& b = layout.boxes[i];
      auto f = std::make_unique<FillSource>();
      f->setSolid(nullptr, int(40 + 50 * i) & 255, int(230 - 40 * i) & 255, int(90 + 70 * i) & 255, 255);
      f->prepare(&r);
      rectEdges(edges[i].data(), f.get(), at(b.x0), at(b.y0), at(b.x1), at(b.y1), i % 2 ? kRuleNonZero : kRuleEvenOdd);
      r.addShape(edges[i].data(), f.get(), nullptr, nullptr);
      fills.push_back(std::move(f));
    }
    r.flush();
    *took = r.paintedBoxes();
    return buf.bytes();
  };
  for (const Layout& layout : layouts)
    for (int format : {1, 2})
      for (int factor : {2, 4})
        for (bool clipped : {false, true}) {
          bool took = false, walked = false;
          EXPECT_EQ(paint(layout, format, factor, clipped, true, &took), paint(layout, format, factor, clipped, false, &walked))
              << layout.name << " fmt" << format << " x" << factor << (clipped ? " clipped" : "");
          EXPECT_TRUE(took) << layout.name;
        }
}

// A row wider than 4,096 pixels spans more than 64 words of the box paint's
// row maps: boxes reaching across such a word and ending on a row must
// still mix and claim their part-covered pixels there.
TEST(Rasterizer, BoxPaintsOfRowsWiderThanAWordMaskReachEveryBox) {
  auto paint = [](uint32_t seed, int factor, bool boxes, bool* took) {
    const int w = 4300, h = 24;
    TestRasterHost& host = hostFor(1, 10);
    MemoryPixelBuffer buf(&host, w, h, 2);
    Rasterizer r(&host);
    startBoxPaint(r, buf, nullptr, factor, boxes);
    r.addBackground(200, 180, 30, false, nullptr, 0);
    std::mt19937 rng(seed);
    std::vector<std::unique_ptr<FillSource>> fills;
    std::vector<std::array<RasterEdge, 2>> edges(40);
    for (size_t i = 0; i < edges.size(); ++i) {
      auto f = std::make_unique<FillSource>();
      f->setSolid(nullptr, int(rng() & 255), int(rng() & 255), int(rng() & 255), 255);
      f->prepare(&r);
      // Across the words from 3,900 to 4,300 pixels, sub-pixel sides, rows
      // starting and ending inside the paint.
      const int32_t x0 = int32_t(3900 * factor + rng() % uint32_t(300 * factor));
      const int32_t x1 = x0 + 1 + int32_t(rng() % uint32_t(200 * factor));
      const int32_t y0 = int32_t(rng() % uint32_t(h * factor)), y1 = y0 + 1 + int32_t(rng() % uint32_t(12 * factor));
      rectEdges(edges[i].data(), f.get(), x0, y0, x1, y1, kRuleNonZero);
      r.addShape(edges[i].data(), f.get(), nullptr, nullptr);
      fills.push_back(std::move(f));
    }
    r.flush();
    *took = r.paintedBoxes();
    return buf.bytes();
  };
  for (uint32_t seed = 0; seed < 6; ++seed)
    for (int factor : {2, 4}) {
      bool took = false, walked = false;
      EXPECT_EQ(paint(seed, factor, true, &took), paint(seed, factor, false, &walked)) << seed << " x" << factor;
      EXPECT_TRUE(took);
    }
}

TEST(Rasterizer, AlignedFastPathChangesNoPixel) {
  auto paint = [](int format, int factor, bool fast, unsigned processors) {
    TestRasterHost& host = hostFor(processors, 10);
    MemoryPixelBuffer buf(&host, 96, 80, format);
    Rasterizer r(&host);
    r.attach(&buf, nullptr, factor);
    r.setAlignedFastPath(fast);
    r.setBoxPaths(false);
    r.setQualityFlags(1);
    r.reset();
    r.addBackground(10, 20, 30, false, nullptr, 0);
    std::mt19937 rng(uint32_t(format * 7 + factor));
    BitmapImage img;  // outlives the fills that lock it
    std::vector<std::unique_ptr<FillSource>> fills;
    std::vector<std::array<RasterEdge, 2>> edges(12);
    img.create(BitmapImage::kArgb32, 7, 5, nullptr, false, true);
    img.setHasAlpha(true);
    for (int i = 0; i < 35; ++i) reinterpret_cast<uint32_t*>(img.bits())[i] = (rng() & 0x3f3f3f3f) | 0xc0000000u;
    for (int i = 0; i < 12; ++i) {
      auto f = std::make_unique<FillSource>();
      if (i % 3 == 2) {
        MATRIX m;
        f->setBitmap(nullptr, &img, m, false, false);
      } else {
        f->setSolid(nullptr, int(rng() & 255), int(rng() & 255), int(rng() & 255), i % 3 ? 255 : 128);
      }
      f->prepare(&r);
      int32_t x0 = int32_t(rng() % 60), y0 = int32_t(rng() % 60);
      rectEdges(edges[size_t(i)].data(), f.get(), x0 * factor, y0 * factor, (x0 + 5 + int32_t(rng() % 30)) * factor,
                (y0 + 3 + int32_t(rng() % 20)) * factor);
      r.addShape(edges[size_t(i)].data(), f.get(), nullptr, nullptr);
      fills.push_back(std::move(f));
    }
    FillSource curveFill;
    curveFill.setSolid(nullptr, 250, 250, 0, 200);
    curveFill.prepare(&r);
    RasterEdge c[2];
    c[0].setCurve(10 * factor, 30 * factor, 60 * factor, 40 * factor, 12 * factor, 50 * factor);
    c[1].setLine(40 * factor, 50 * factor, 40 * factor, 30 * factor);
    c[0].next = &c[1];
    c[0].fill0 = c[1].fill0 = &curveFill;
    r.addShape(c, &curveFill, nullptr, nullptr);
    r.flush();
    return buf.bytes();
  };
  for (int format : {0, 1, 2})
    for (int factor : {2, 4}) {
      auto slow = paint(format, factor, false, 1);
      EXPECT_EQ(slow, paint(format, factor, true, 1)) << format << " x" << factor;
      EXPECT_EQ(slow, paint(format, factor, true, 5)) << format << " x" << factor << " banded";
    }
}

// A fill made while the worker count was small is later painted by many
// bands: its copy slots must cover every band.
TEST(Rasterizer, FillOutlivesASmallerWorkerCount) {
  setRasterWorkerCount(1);
  FillSource fill;
  TestRasterHost& host = hostFor(16, 10);
  MemoryPixelBuffer buf(&host, 100, 200, 2);
  Rasterizer r(&host);
  r.attach(&buf, nullptr, 1);
  r.reset();
  fill.setSolid(nullptr, 9, 8, 7, 255);
  fill.prepare(&r);
  RasterEdge e[2];
  rectEdges(e, &fill, 0, 0, 100, 200);
  r.addShape(e, &fill, nullptr, nullptr);
  r.flush();
  EXPECT_NE(r.worker(14), nullptr);
  EXPECT_EQ(buf.pixel32(99, 199), 0xff090807u);
}

// A rightward extent of exactly 32768 must not turn its 16.16 slope
// negative.
TEST(Rasterizer, ExtentOf32768KeepsItsSlope) {
  Scene s(40000, 2, 2, 1, 1, 10);
  FillSource fill;
  solid(fill, s.r, 0xffffffff);
  RasterEdge e[2];
  e[0].setLine(0, 0, 32768, 2);
  e[1].setLine(40000, 2, 40000, 0);
  e[0].next = &e[1];
  e[0].fill0 = e[1].fill0 = &fill;
  s.r.addShape(e, &fill, nullptr, nullptr);
  s.r.flush();
  EXPECT_EQ(s.buffer.pixel32(100, 0), 0xffffffffu);
  EXPECT_EQ(s.buffer.pixel32(100, 1), 0u);
  EXPECT_EQ(s.buffer.pixel32(16383, 1), 0u);
  EXPECT_EQ(s.buffer.pixel32(16384, 1), 0xffffffffu);
}

// Factor 16 places the background's right edge at 40960 sub-pixels.
TEST(Rasterizer, WideBackgroundAtFactorSixteen) {
  Scene s(2560, 2, 2, 16);
  s.r.addBackground(0x10, 0x20, 0x30, false, nullptr, 0);
  s.r.flush();
  for (int x : {0, 1000, 2047, 2048, 2559}) EXPECT_EQ(s.buffer.pixel32(x, 1), 0xff302010u) << x;
}

TEST(Rasterizer, HitTestLeavesNoCountBehind) {
  Scene s(8, 8, 2, 1);
  FillSource fill;
  solid(fill, s.r, 0xffff0000);
  RasterEdge e[2];
  rectEdges(e, &fill, 0, 0, 4, 4);
  EXPECT_FALSE(s.r.hitTestEdges(e, nullptr, {2, 2}));
  EXPECT_EQ(fill.insideCount, 0);
  EXPECT_TRUE(s.r.hitTestEdges(e, &fill, {2, 2}));
  EXPECT_FALSE(s.r.hitTestEdges(e, &fill, {6, 2}));
  s.r.addShape(e, &fill, nullptr, nullptr);
  s.r.flush();
  EXPECT_EQ(s.buffer.pixel32(2, 2), 0xffff0000u);
  EXPECT_EQ(s.buffer.pixel32(6, 2), 0u);
}

// The pools have one slot per band thread the table holds: a slot index
// past it (a job pool with more threads than slots) is refused, and no
// slot but the one asked for is touched.
TEST(RasterThreadPools, SlotsBeyondTheTableAreRefused) {
  auto pools = std::make_unique<RasterThreadPools>();
  struct Case {
    int slot;
    bool served;
  } cases[] = {{0, true}, {1, true}, {RasterThreadPools::kSlots - 1, true}, {RasterThreadPools::kSlots, false},
               {31, false}, {10000, false}, {-1, false}};
  for (const Case& c : cases) {
    RasterSlotPools* p = pools->forSlot(c.slot, 4);
    EXPECT_EQ(p != nullptr, c.served) << c.slot;
    if (p) {
      EXPECT_EQ(p, &pools->slots[c.slot]);
      EXPECT_EQ(p->factor, 4);
    }
  }
  EXPECT_EQ(pools->slots[2].runs.itemSize(), 0u);  // never asked for
  static_assert(Rasterizer::kMaxWorkers + 1 <= RasterThreadPools::kSlots);
}

// The walks read an active edge's hot fields from its first 64 bytes: the
// pool hands out items on cache lines, past the first chunk too.
TEST(RasterThreadPools, ActiveEdgesStartOnACacheLine) {
  auto pools = std::make_unique<RasterThreadPools>();
  RasterSlotPools* p = pools->forSlot(0, 4);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 2000; ++i) {
    void* a = p->activeEdges.take();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u) << i;
  }
}

TEST(Rasterizer, PoolFailureDropsItemsWithoutCrashing) {
  for (int factor : {1, 4}) {
    Scene s(64, 64, 2, factor);
    RasterSlotPools& pools = *s.host.threadPools().forSlot(0, factor);
    s.r.setCellRows(false);  // the span marks' records are what fails
    pools.activeEdges.setFailAfterForTesting(3);
    pools.runs.setFailAfterForTesting(5);
    RandomScene scene(99, 64, 64, factor);
    scene.paint(s.r, true);
    pools.activeEdges.setFailAfterForTesting(SIZE_MAX);
    pools.runs.setFailAfterForTesting(SIZE_MAX);
  }
}

// A sub-line whose fill record cannot be had drops the rest of its spans:
// a later span sharing the sub-line above's record must not stretch back
// over the dropped one. Sub-line 0 shows X on [0, 100) and then 400
// one-sub-pixel teeth of as many fills, more records than the row's first
// chunk holds (the only one the pool gives); sub-line 1 shows Y on [0, 50)
// (a new record, refused) and X on [50, 100) (the record above, shared).
TEST(Rasterizer, RefusedFillRecordDropsTheRestOfItsSubLine) {
  for (bool fail : {false, true}) {
    Scene s(1000, 1, 2, 2);
    s.r.setCellRows(false);  // opaque solids only: cell rows make no records
    FillSource x, y;
    std::vector<FillSource> z(400);
    solid(x, s.r, 0xffff0000);
    solid(y, s.r, 0xff0000ff);
    for (FillSource& f : z) solid(f, s.r, 0xff00ff00);
    std::vector<std::array<RasterEdge, 2>> rects(403);
    rectEdges(rects[0].data(), &x, 0, 0, 100, 1);
    rectEdges(rects[1].data(), &y, 0, 1, 50, 2);
    rectEdges(rects[2].data(), &x, 50, 1, 100, 2);
    for (int i = 0; i < 400; ++i)
      rectEdges(rects[3 + i].data(), &z[size_t(i)], 200 + 4 * i, 0, 201 + 4 * i, 1);
    for (size_t i = 0; i < rects.size(); ++i) {
      FillSource* f = rects[i][0].fill0;
      s.r.addShape(rects[i].data(), f, nullptr, nullptr);
    }
    RasterSlotPools& pools = *s.host.threadPools().forSlot(0, 2);
    if (fail) pools.runs.setFailAfterForTesting(1);
    s.r.flush();
    pools.runs.setFailAfterForTesting(SIZE_MAX);
    const uint32_t p = s.buffer.pixel32(10, 0);
    if (!fail) {
      EXPECT_NE(p & 0xff, 0u) << std::hex << p;  // Y's blue is there
    } else {
      // Sub-line 1 is dropped from 0 on: half of X, nothing of Y.
      EXPECT_NE(p, 0xffff0000u) << std::hex << p;
      EXPECT_EQ(p, s.buffer.pixel32(30, 0)) << std::hex << p;
    }
  }
}

// A row of very many spans grows the span marks far beyond what is kept
// between paints; the paint after it grows them again and paints the same.
TEST(Rasterizer, SpanMarksOfAManySpanRowAreNotKept) {
  Scene s(160, 2, 2, 16);
  s.r.setCellRows(false);  // rows of opaque solids keep no marks
  FillSource fill;
  solid(fill, s.r, 0xff204080);
  std::vector<std::array<RasterEdge, 2>> teeth(1250);
  RasterSlotPools& pools = *s.host.threadPools().forSlot(0, 16);
  std::vector<uint8_t> first;
  for (int paint = 0; paint < 2; ++paint) {
    s.r.addBackground(0x10, 0x10, 0x10, false, nullptr, 0);
    for (size_t i = 0; i < teeth.size(); ++i) {
      rectEdges(teeth[i].data(), &fill, int32_t(2 * i), 0, int32_t(2 * i + 1), 32);
      s.r.addShape(teeth[i].data(), &fill, nullptr, nullptr);
    }
    s.r.flush();
    EXPECT_LE(pools.marks.capacity(), RasterSlotPools::kKeptMarkBytes);
    if (paint == 0) first = s.buffer.bytes();
  }
  EXPECT_EQ(s.buffer.bytes(), first);
  EXPECT_EQ(s.buffer.pixel32(10, 0), s.buffer.pixel32(10, 1));
  EXPECT_NE(s.buffer.pixel32(10, 0), 0xff101010u);
}

TEST(Rasterizer, IntakeEdgeCases) {
  Scene s(8, 8, 2, 4);
  // All-transparent solids add nothing.
  FillSource clear;
  clear.setSolid(nullptr, 1, 2, 3, 0);
  clear.prepare(&s.r);
  RasterEdge e[2];
  rectEdges(e, &clear, 0, 0, 8, 8);
  EXPECT_FALSE(s.r.addShape(e, &clear, nullptr, nullptr));
  EXPECT_FALSE(s.r.edgesPending());
  // Outside the clip vertically: not bucketed.
  FillSource fill;
  solid(fill, s.r, 0xffffffff);
  RasterEdge above[2], below[2];
  rectEdges(above, &fill, 0, -8, 4, 0);
  rectEdges(below, &fill, 0, 33, 4, 40);
  s.r.addEdges(above, false);
  s.r.addEdges(below, false);
  EXPECT_FALSE(s.r.containsEdge(&above[0]));
  EXPECT_FALSE(s.r.containsEdge(&below[0]));
  // Touching counts for touchesClip.
  EXPECT_TRUE(s.r.touchesClip(SRECT{32, 40, 0, 4}));
  EXPECT_FALSE(s.r.touchesClip(SRECT{33, 40, 0, 4}));
  SRECT five[5] = {{0, 1, 0, 1}, {0, 2, 0, 2}, {0, 3, 0, 3}, {0, 4, 0, 4}, {0, 5, 0, 5}};
  s.r.setClipRects(five, 5);
  EXPECT_TRUE(s.r.touchesClip(SRECT{12, 13, 12, 13}));
  EXPECT_FALSE(s.r.touchesClip(SRECT{13, 14, 13, 14}));
  EXPECT_EQ(s.r.unscalePoint({-1, 7}), (SPOINT{-1, 1}));
  // A missing fill aborts the player and stops adding.
  RasterEdge broken[2];
  rectEdges(broken, nullptr, 0, 0, 4, 4);
  s.r.addEdges(broken, false);
  EXPECT_EQ(s.host.aborts, 1);
}

TEST(Rasterizer, PixelMatrix) {
  for (int version : {7, 9}) {
    Scene s(4, 4, 2, 4, 1, version);
    MATRIX m;
    m.setTranslation(40, 80, MatrixForm::kFixed);
    MATRIX out;
    s.r.toPixelMatrix(m, out);
    EXPECT_EQ(out.isFloat(), version >= 8);
    EXPECT_EQ(out.transformPoint({8, 4}), (SPOINT{12, 21}));
  }
}

TEST(Rasterizer, FlushWithoutEdgesKeepsTheTarget) {
  Scene s(4, 4, 2, 1);
  s.buffer.setPixel32(1, 1, 0x12345678);
  s.r.flush();
  EXPECT_FALSE(s.r.targetHoldsContent());
  EXPECT_EQ(s.buffer.pixel32(1, 1), 0x12345678u);
}

TEST(Rasterizer, ImageRectsMapDestinationToSource) {
  Scene s(8, 2, 2, 1);
  BitmapImage img;
  img.create(BitmapImage::kArgb32, 2, 1, nullptr, false, true);
  reinterpret_cast<uint32_t*>(img.bits())[0] = 0xffff0000;
  reinterpret_cast<uint32_t*>(img.bits())[1] = 0xff0000ff;
  // 2 source pixels over 8 destination pixels, and an empty destination.
  int32_t recs[2][8] = {{0, 8, 0, 2, 0, 2, 0, 1}, {3, 3, 0, 2, 0, 2, 0, 1}};
  BitmapImage* images[2] = {&img, &img};
  s.r.addImageRects(recs, images, 2, false);
  s.r.flush();
  EXPECT_EQ(s.buffer.pixel32(0, 1), 0xffff0000u);
  EXPECT_EQ(s.buffer.pixel32(3, 1), 0xffff0000u);
  EXPECT_EQ(s.buffer.pixel32(4, 0), 0xff0000ffu);
  s.r.releaseImageRectFills();
  // A one-pixel destination over a huge source keeps a positive scale.
  Scene t(1, 1, 2, 1);
  int32_t huge[1][8] = {{0, 1, 0, 1, 0, 40000, 0, 1}};
  t.r.addImageRects(huge, images, 1, false);
  t.r.flush();
  EXPECT_EQ(t.buffer.pixel32(0, 0), 0xffff0000u);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// Edges no edge builder makes: far outside, huge, tall curves, factors that
// are not powers of two. Nothing may hang, crash or overflow.
TEST(Rasterizer, HostileEdgesStayBounded) {
  for (int version : {10, 13})
  for (int factor : {1, 3, 4, 32}) {
    Scene s(32, 32, 2, factor, 1, version);
    FillSource fill;
    fill.setSolid(nullptr, 1, 2, 3, 255);
    fill.prepare(&s.r);
    RasterEdge e[6];
    e[0].setLine(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
    e[1].setCurve(0, -2000000000, 2000000000, 0, 5, 2000000000);
    e[2].setLine(INT32_MAX, 0, INT32_MAX, 100);
    e[3].setCurve(-40000, 3, 70000, 9, 100000, 40);
    e[4].setLine(7, -1000000000, 9, 1000000000);
    e[5].setCurve(3, 0, 3, 5, 3, 10);
    for (int i = 0; i < 6; ++i) {
      e[i].fill0 = &fill;
      e[i].rule = uint8_t(i % 3);
      if (i) e[i - 1].next = &e[i];
    }
    s.r.addShape(e, &fill, nullptr, nullptr);
    s.r.flush();
    EXPECT_TRUE(s.r.factor() == 1 || s.r.factor() == 2 || s.r.factor() == 4) << factor;
  }
  // Image rectangles spanning the whole range, on either side.
  BitmapImage img;
  img.create(BitmapImage::kArgb32, 2, 1, nullptr, false, true);
  BitmapImage* images[2] = {&img, &img};
  int32_t recs[2][8] = {{INT32_MIN, INT32_MIN + 1, 0, 4, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN},
                        {INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, 0, 1}};
  for (int factor : {1, 16}) {
    Scene s(32, 32, 2, factor);
    s.r.addImageRects(recs, images, 2, true);
    s.r.flush();
    s.r.releaseImageRectFills();
  }
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// A target whose pixels start some columns into each row: the last row's
// run reaches past the end of the buffer's memory, and every writer must
// stop there.
TEST(Rasterizer, WritersStopAtTheEndOfPixelMemory) {
  struct Shifted : MemoryPixelBuffer {
    using MemoryPixelBuffer::MemoryPixelBuffer;
    int32_t originX() const override { return 3; }
  };
  BitmapImage img;
  img.create(BitmapImage::kArgb32, 8, 2, nullptr, false, true);
  for (int format : {0, 1, 2})
    for (int factor : {1, 4})
      for (int kind = 0; kind < 3; ++kind) {
        TestRasterHost host;
        Shifted buf(&host, 8, 2, format);
        Rasterizer r(&host);
        r.attach(&buf, nullptr, factor);
        r.reset();
        FillSource fill;
        MATRIX m;
        if (kind == 2) {
          fill.setBitmap(nullptr, &img, m, false, false);
        } else {
          solid(fill, r, kind == 0 ? 0xffffffff : 0x80808080);
        }
        fill.prepare(&r);
        RasterEdge e[2];
        rectEdges(e, &fill, 0, 0, 8 * factor, 2 * factor);
        // Twice: the second paint composites over what the first left.
        for (int pass = 0; pass < 2; ++pass) {
          r.addShape(e, &fill, nullptr, nullptr);
          r.flush();
        }
        if (kind == 0 && format == 0) {
          EXPECT_EQ(buf.pixel16(7, 1), 0x7fff) << factor;
        }
      }
}

}  // namespace
}  // namespace tq
