#include "render/raster/fill_source.h"

#include <gtest/gtest.h>

#include <vector>

#include <algorithm>
#include <cstring>

#include "render/raster/raster_test_host.h"
#include "render/raster/rasterizer.h"
#include "render/raster/span_routines.h"

namespace tq {
namespace {

struct Row {
  TestRasterHost host;
  MemoryPixelBuffer buffer;
  Rasterizer r;
  Row(int w, int format, int version = 10) : host(1, version), buffer(&host, w, 4, format), r(&host) {
    r.attach(&buffer, nullptr, 1);
    r.reset();
  }
  // Paints one fill over [x0, x1) of row y through the rasterizer.
  void paint(FillSource& f, int32_t x0, int32_t x1, int32_t y = 0) {
    RasterEdge e[2];
    e[0].setLine(x0, y, x0, y + 1);
    e[1].setLine(x1, y + 1, x1, y);
    e[0].next = &e[1];
    e[0].fill0 = e[1].fill0 = &f;
    f.prepare(&r);
    r.addShape(e, &f, nullptr, nullptr);
    r.flush();
  }
};

// Makes f a bitmap fill of image whose inverse walks each row from (tx, ty)
// by (a, b) a pixel, every row the same line.
void setRowWalk(FillSource& f, BitmapImage* image, bool clipped, bool smoothed, int32_t a, int32_t b, int32_t tx,
                int32_t ty) {
  MATRIX m;
  f.setBitmap(nullptr, image, m, clipped, smoothed);
  MATRIX& inv = f.bitmapData()->inverse;
  inv.a = a;
  inv.b = b;
  inv.c = 0;
  inv.d = 0;
  inv.tx = tx;
  inv.ty = ty;
}

TEST(FillSource, SolidPremultipliesAndChoosesBlendMode) {
  FillSource f;
  f.setSolid(nullptr, 200, 100, 50, 255);
  EXPECT_EQ(f.blendMode, 0);
  EXPECT_EQ(f.color, (ExpandedPixel{50, 100, 200, 255}));
  f.setSolid(nullptr, 200, 100, 50, 128);
  EXPECT_EQ(f.blendMode, 1);
  EXPECT_EQ(f.color, (ExpandedPixel{uint16_t(129 * 50 >> 8), uint16_t(129 * 100 >> 8), uint16_t(129 * 200 >> 8), 128}));
  f.setSolid(nullptr, 200, 100, 50, 0);
  EXPECT_EQ(f.blendMode, 1);
  EXPECT_EQ(f.color, (ExpandedPixel{0, 0, 0, 0}));
}

TEST(FillSource, DitheredSolidOn555) {
  Row row(4, 0);
  FillSource f;
  f.setSolid(nullptr, 100, 0, 0, 255);
  f.prepare(&row.r);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      int d = kDither4[y * 4 + x];
      EXPECT_EQ(f.solidDither[y][x] >> 10, d < 4 ? 12 : 13);
    }
  FillSource w;
  w.setSolid(nullptr, 255, 0, 0, 255);
  w.prepare(&row.r);
  for (auto& line : w.solidDither)
    for (uint16_t v : line) EXPECT_EQ(v >> 10, 31);
}

TEST(FillSource, SourceOverAndExpansion) {
  ExpandedPixel dst[2] = {{10, 20, 30, 40}, {10, 20, 30, 40}};
  ExpandedPixel src[2] = {{0, 0, 0, 0}, {1, 2, 3, 255}};
  sourceOver(src, dst, 2);
  EXPECT_EQ(dst[0], (ExpandedPixel{10, 20, 30, 40}));
  EXPECT_EQ(dst[1], (ExpandedPixel{1, 2, 3, 255}));
  EXPECT_EQ(kExpand5[3], 31);
  EXPECT_EQ(kExpand5[12], 95);
  EXPECT_EQ(kExpand5[13], 111);
  EXPECT_EQ(kExpand5[31], 255);
}

TEST(FillSource, GradientRamps) {
  GradientRamp ramp;
  GradientRecord one;
  one.count = 1;
  one.ratios[0] = 128;
  one.colors[0] = 0xff204060;
  buildGradientRamp(one, ramp, 0);
  for (uint32_t v : ramp) EXPECT_EQ(v, 0xff204060u);
  GradientRecord bw;
  bw.count = 2;
  bw.ratios[1] = 255;
  bw.colors[0] = 0xff000000;
  bw.colors[1] = 0xffffffff;
  buildGradientRamp(bw, ramp, 0);
  EXPECT_EQ(ramp[0], 0xff000000u);
  EXPECT_EQ(ramp[255], 0xffffffffu);
  EXPECT_EQ(ramp[256], 0xffffffffu);
}

TEST(FillSource, GradientTypes) {
  FillSource f;
  MATRIX m;
  GradientRecord g;
  g.count = 1;
  f.setGradient(nullptr, false, 0, 0, m, g);
  EXPECT_EQ(f.gradientData()->type, 18);
  f.setGradient(nullptr, false, 1 << 2, 0, m, g);
  EXPECT_EQ(f.gradientData()->type, 19);
  f.setGradient(nullptr, true, 0, 0x1ff, m, g);
  EXPECT_EQ(f.gradientData()->type, 19);
  EXPECT_EQ(f.gradientData()->focal, -1);
}

// A ramp whose entry i encodes i, read back from the lanes.
struct IndexRamp {
  uint32_t ramp[257];
  IndexRamp() {
    for (uint32_t i = 0; i <= 256; ++i) ramp[i] = 0xff000000u | i;
  }
  static int index(ExpandedPixel p) { return p.blue + 256 * p.green; }
};

TEST(FillSource, GradientIndexAndSpread) {
  IndexRamp ir;
  GradientFillData g;
  g.ramp = ir.ramp;
  g.inverse = MATRIX{};
  g.inverse.a = 65536 * 256;  // one pixel = 2^24 / 256 ... position moves
  struct Case {
    int type;
    int spread;
    int32_t u, v;
    int want;
  } cases[] = {
      {16, 0, -(1 << 22), 0, 0},   {16, 0, 1 << 22, 0, 256}, {16, 2, 1 << 22, 0, 0},
      {16, 1, 1 << 22, 0, 255},    {16, 0, -(1 << 30), 0, 0}, {18, 0, 3 << 14, 4 << 14, 5},
      {16, 1, (257 - 128) << 15, 0, 254},
  };
  for (const Case& c : cases) {
    g.type = c.type;
    g.spreadAndInterpolation = uint8_t(c.spread << 2);
    g.inverse.tx = c.u;
    g.inverse.ty = c.v;
    ExpandedPixel out;
    gradientRun(g, 0, 0, 1, false, &out);
    EXPECT_EQ(IndexRamp::index(out), c.want) << c.type << " " << c.spread << " " << c.u;
  }
  // A focal value of 255 behaves as 250.
  g.type = 19;
  g.spreadAndInterpolation = 0;
  g.inverse.tx = 1 << 21;
  g.inverse.ty = 1 << 20;
  ExpandedPixel a, b;
  g.focal = 255;
  gradientRun(g, 0, 0, 1, false, &a);
  g.focal = 250;
  gradientRun(g, 0, 0, 1, false, &b);
  EXPECT_EQ(a, b);
}

// A radial run answers the exact integer root of each pixel's squared
// radius wherever it starts: far outside the gradient, at its centre, or
// crossing it in either direction.
TEST(FillSource, RadialRunsAnswerTheExactRootFromAnyStart) {
  IndexRamp ir;
  GradientFillData g;
  g.ramp = ir.ramp;
  g.type = 18;
  g.spreadAndInterpolation = 0;
  struct Case {
    int32_t a, b, tx, ty;
  } cases[] = {
      {1 << 22, 0, -(300 << 14), 0},         // inwards through the centre and out
      {-(1 << 22), 1 << 21, 250 << 14, 0},   // the other way, with a slope
      {1 << 20, 0, 200 << 14, 180 << 14},    // outside the whole way
      {1 << 24, 1 << 24, -(1 << 30), 0},     // big steps from far away
      {0, 0, 37 << 14, 11 << 14},            // one radius for the whole run
  };
  constexpr int32_t kCount = 400;
  for (const Case& c : cases) {
    g.inverse = MATRIX{};
    g.inverse.a = c.a;
    g.inverse.b = c.b;
    g.inverse.tx = c.tx;
    g.inverse.ty = c.ty;
    ExpandedPixel out[kCount];
    gradientRun(g, 0, 0, kCount, false, out);
    SPOINT p = g.inverse.transformPoint({0, 0});
    int64_t u = p.x, v = p.y;
    for (int32_t k = 0; k < kCount; ++k, u += c.a >> 8, v += c.b >> 8) {
      const int64_t U = u >> 14, V = v >> 14;
      const int64_t n = std::min<int64_t>(U * U + V * V, 65535);
      int64_t root = 0;
      while ((root + 1) * (root + 1) <= n) ++root;
      ASSERT_EQ(IndexRamp::index(out[k]), std::min<int64_t>(root, 256)) << c.a << " " << c.tx << " at " << k;
    }
  }
}

TEST(FillSource, RepeatedBitmapWrapsAtItsWidth) {
  Row row(10, 2, 7);
  BitmapImage img;
  img.create(BitmapImage::kArgb32, 4, 1, nullptr, false, true);
  for (int i = 0; i < 4; ++i) reinterpret_cast<uint32_t*>(img.bits())[i] = 0xff000000u | uint32_t(i);
  FillSource f;
  MATRIX m;
  f.setBitmap(nullptr, &img, m, false, false);
  f.bitmapData()->inverse.tx = 3 << 16;
  row.paint(f, 0, 10);
  int want[10] = {3, 0, 1, 2, 3, 0, 1, 2, 3, 0};
  for (int x = 0; x < 10; ++x) EXPECT_EQ(row.buffer.pixel32(x, 0) & 255, uint32_t(want[x])) << x;
  // A step of more than twice the image still lands inside it.
  for (int32_t step : {10 << 16, -(10 << 16), INT32_MAX}) {
    FillSource g;
    g.setBitmap(nullptr, &img, m, false, false);
    g.bitmapData()->inverse.a = step;
    row.paint(g, 0, 10, 1);
    const int64_t wl = 4 * 65536 - 1;
    for (int x = 0; x < 10; ++x) {
      int64_t u = ((int64_t(step) * x) % wl + wl) % wl;
      EXPECT_EQ(row.buffer.pixel32(x, 1) & 255, uint32_t(u >> 16)) << step << " " << x;
    }
  }
}

TEST(FillSource, ClippedBitmapClampsLeftOfItsFirstColumn) {
  for (bool smooth : {false, true}) {
    Row row(8, 2, 7);
    row.r.setQualityFlags(1);
    BitmapImage img;
    img.create(BitmapImage::kArgb32, 2, 2, nullptr, false, true);
    uint32_t px[4] = {0xff0000ff, 0xff00ff00, 0xff0000ff, 0xff00ff00};
    std::memcpy(img.bits(), px, sizeof px);
    FillSource f;
    MATRIX m;
    f.setBitmap(nullptr, &img, m, true, smooth);
    f.bitmapData()->inverse.a = 32768;  // 2x scale: bilinear when smoothed
    f.bitmapData()->inverse.tx = -(2 << 16);
    row.paint(f, 0, 8);
    EXPECT_EQ(row.buffer.pixel32(0, 0), 0xff0000ffu) << smooth;
    EXPECT_EQ(row.buffer.pixel32(7, 0), 0xff00ff00u) << smooth;
  }
}

// A smoothed fill shown at a third of its size: with high-quality
// downscaling (quality flag 4) every source pixel counts, so columns of
// one white and two black pixels become a third of white; the bilinear
// taps alone see two of the three.
TEST(FillSource, HighQualityDownscaleAveragesTheFootprint) {
  BitmapImage img;
  img.create(BitmapImage::kArgb32, 48, 6, nullptr, false, true);
  auto* px = reinterpret_cast<uint32_t*>(img.bits());
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 48; ++x) px[y * 48 + x] = x % 3 == 0 ? 0xffffffffu : 0xff000000u;
  std::vector<uint32_t> reds[2];
  for (int flags : {1, 1 | 4}) {
    Row row(16, 2);
    row.r.setQualityFlags(flags);
    FillSource f;
    MATRIX m;
    f.setBitmap(nullptr, &img, m, true, true);
    f.bitmapData()->inverse.a = 3 << 16;
    f.bitmapData()->inverse.d = 3 << 16;
    row.paint(f, 0, 16);
    for (int32_t x = 0; x < 16; ++x) reds[flags >> 2].push_back((row.buffer.pixel32(x, 0) >> 16) & 255);
  }
  for (int32_t x = 1; x < 15; ++x) EXPECT_NEAR(int(reds[1][size_t(x)]), 85, 2) << x;
  EXPECT_NE(reds[0], reds[1]);  // the bilinear taps alone give other values
}

TEST(FillSource, LongRunsEqualChunkedRuns) {
  Row a(700, 2), b(700, 2);
  GradientRecord g;
  g.count = 2;
  g.ratios[1] = 255;
  g.colors[0] = 0xffff0000;
  g.colors[1] = 0xff0000ff;
  MATRIX m;
  for (Row* row : {&a, &b}) {
    FillSource f;
    f.setGradient(nullptr, true, 0, 0, m, g);
    f.gradientData()->inverse.a = 65536 * 20;
    f.gradientData()->inverse.tx = -(1 << 22);
    if (row == &a) {
      row->paint(f, 0, 700);
    } else {
      for (int x = 0; x < 700; x += 100) {
        f.release();
        row->paint(f, x, x + 100);
      }
    }
  }
  EXPECT_EQ(a.buffer.bytes(), b.buffer.bytes());
}

TEST(FillSource, BitmapPreparationChoices) {
  Row row(4, 2, 8);
  row.r.setQualityFlags(1);
  BitmapImage img;
  img.create(BitmapImage::kArgb32, 12, 12, nullptr, false, false);
  img.setHasAlpha(true);
  MATRIX m;
  struct Case {
    int32_t a, tx;
    int mip;
    bool bilinear;
    bool alphaTested;
  } cases[] = {
      {3 * 65536, 0, 1, true, false},  // one third: the first mip level
      {65536, 32768, 0, true, false},  // half-pixel translation: bilinear
      {65536, 65536, 0, false, true},  // whole pixels: nearest, alpha-tested copy
  };
  for (const Case& c : cases) {
    FillSource f;
    f.setBitmap(nullptr, &img, m, false, true);
    f.bitmapData()->inverse.a = c.a;
    f.bitmapData()->inverse.d = c.a;
    f.bitmapData()->inverse.tx = c.tx;
    f.prepare(&row.r);
    ASSERT_NE(f.bitmapData(), nullptr);
    EXPECT_EQ(f.bitmapData()->mipLevel, c.mip) << c.a;
    EXPECT_EQ(bool(f.bitmapData()->samplingFlags & 1), c.bilinear) << c.a << " " << c.tx;
    EXPECT_EQ(f.compositeRun == bitmapCopyAlphaTested, c.alphaTested);
    f.prepare(&row.r);  // already prepared: unchanged
    f.release();
    EXPECT_FALSE(f.prepared());
  }
}

// A whole-pixel bitmap over one colour, written straight onto the words,
// stores what the colour's lanes with the fill's run on them store: where
// the run copies (clear words leave the colour, even with colour bits) and
// where it composites (a half-pixel start: every word over the colour),
// clipped and repeated, words of every alpha, runs leaving the image or
// the target's end and lengths with every remainder of four.
TEST(FillSource, AWholePixelBitmapOverAColourStoresWhatItsLanesWould) {
  constexpr int kW = 300;
  Row row(kW, 2);
  BitmapImage img;
  img.create(BitmapImage::kArgb32, 280, 3, nullptr, false, true);
  img.setHasAlpha(true);
  uint32_t seed = 7;
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  uint8_t* bits = img.getCheckedPixelData();
  for (int32_t y = 0; y < img.height(); ++y)
    for (int32_t x = 0; x < img.width(); ++x) {
      const uint32_t pick = rnd() % 6, a = pick == 0 ? 0 : pick == 1 ? 255 : rnd() & 255;
      uint32_t w = a << 24;
      for (int sh = 0; sh < 24; sh += 8) w |= (a ? rnd() % (a + 1) : 0) << sh;
      // Alpha 0 with colour bits, or colour above alpha.
      if (pick == 5) w = x % 2 ? rnd() & 0xffffffu : rnd() | (rnd() << 16);
      if (pick == 4 && (x / 8) % 2) w = 0;       // runs of clear words
      if (pick == 3 && (x / 8) % 3 == 0) w |= 0xff000000u;
      reinterpret_cast<uint32_t*>(bits + y * img.rowBytes())[x] = w;
    }
  {
    // A paint gives the rasterizer its target's rows.
    FillSource solid;
    solid.setSolid(nullptr, 1, 2, 3, 255);
    row.paint(solid, 0, 4);
  }
  int applied[2] = {0, 0};
  for (bool clipped : {true, false})
    for (int32_t tx : {0, 65536 * 3, 32768, -65536 * 2, 65536 * 279})
      for (int32_t len : {1, 3, 4, 5, 17, 256, 263, 300}) {
        FillSource f;
        setRowWalk(f, &img, clipped, false, 65536, 0, tx, 65536);
        f.prepare(&row.r);
        ASSERT_TRUE(f.compositeRun == bitmapCopyAlphaTested);
        const ExpandedPixel under = ExpandedPixel::fromArgb(rnd() | 0xff000000u);
        const int32_t x0 = len == 300 ? 0 : int32_t(rnd() % 40), x1 = x0 + len;
        row.r.beginRow(1);
        ASSERT_NE(row.r.rowPointer(), nullptr);
        std::vector<ExpandedPixel> lanes(size_t(len), under);
        for (int32_t x = x0; x < x1; x += 256)
          f.compositeRun(&f, x, std::min(x1, x + 256), lanes.data() + (x - x0));
        std::vector<uint32_t> want(kW, 0x12345678u), got(kW, 0x12345678u);
        for (int32_t x = x0; x < std::min(x1, kW); ++x) want[size_t(x)] = lanes[size_t(x - x0)].toArgb();
        uint32_t* target = reinterpret_cast<uint32_t*>(row.r.rowPointer()) + row.r.xOrigin();
        std::fill(target, target + kW, 0x12345678u);
        const bool took = bitmapCopyOverColour32(&f, x0, x1, under);
        std::copy(target, target + kW, got.begin());
        f.release();
        if (!took) {
          EXPECT_EQ(got, std::vector<uint32_t>(kW, 0x12345678u)) << "refused, yet wrote";
          continue;
        }
        ++applied[tx & 0xffff ? 1 : 0];
        EXPECT_EQ(got, want) << clipped << " " << tx << " " << len;
      }
  EXPECT_GT(applied[0], 10) << "copied runs";
  EXPECT_GT(applied[1], 10) << "composited runs";
}

TEST(FillSource, ShaderRunsThroughItsInstance) {
  struct Gradient : ShaderInstance, ShaderContextSet {
    void run(float u, float, float du, float, int32_t count, ExpandedPixel* out) override {
      for (int32_t i = 0; i < count; ++i) out[i] = {uint16_t(std::clamp(u + float(i) * du, 0.0f, 255.0f)), 0, 0, 255};
    }
    ShaderInstance* instance(int) override { return this; }
  } shader;
  Row row(4, 2);
  FillSource f;
  MATRIX m;
  f.setShader(nullptr, m, &shader);
  f.shaderData()->inverse = MATRIX{};
  row.paint(f, 0, 4);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(row.buffer.pixel32(x, 0), 0xff000000u | uint32_t(x)) << x;
  // A matrix at the ends of the range: the centre offset is added to the
  // position without overflowing.
  FillSource g;
  g.setShader(nullptr, m, &shader);
  g.shaderData()->inverse = MATRIX{};
  g.shaderData()->inverse.a = INT32_MAX;
  g.shaderData()->inverse.tx = INT32_MAX;
  row.paint(g, 0, 4, 1);
  EXPECT_EQ(row.buffer.pixel32(0, 1), 0xff0000ffu);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// Sampling positions are 16.16: on a target wider than 32767 pixels they
// wrap round rather than overflow, and every source still paints there.
TEST(FillSource, SourcesOnTargetsWiderThan32767Pixels) {
  Row row(40000, 2);
  BitmapImage img;
  img.create(BitmapImage::kArgb32, 4, 1, nullptr, false, true);
  for (int i = 0; i < 4; ++i) reinterpret_cast<uint32_t*>(img.bits())[i] = 0xff000010u * uint32_t(i + 1);
  for (int kind = 0; kind < 3; ++kind) {
    FillSource f;
    MATRIX m;
    if (kind < 2) {
      f.setBitmap(nullptr, &img, m, kind == 1, false);
    } else {
      GradientRecord g;
      g.count = 1;
      g.colors[0] = 0xff123456;
      f.setGradient(nullptr, true, 0, 0, m, g);
    }
    row.paint(f, 39000, 39990, kind);
    EXPECT_EQ(row.buffer.pixel32(39500, kind) >> 24, 0xffu) << kind;
  }
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// A 23 x 17 opaque 32-bit image of scattered colours.
bool opaqueTestImage(BitmapImage& img) {
  if (!img.create(BitmapImage::kArgb32, 23, 17, nullptr, false, true)) return false;
  for (int32_t y = 0; y < 17; ++y)
    for (int32_t x = 0; x < 23; ++x)
      reinterpret_cast<uint32_t*>(img.bits() + int64_t(y) * img.rowBytes())[x] =
          uint32_t(x * 7919 + y * 104729) * 2654435761u | 0xff000000u;
  return true;
}

// The interior of a clipped, smoothed fill is sampled two pixels at a time,
// and a repeated one's stretches between wraps (clear of the last column
// and row) as interior rows; each pixel must equal the same position
// sampled alone (a one-pixel run takes the single-pixel path). Odd and even
// run lengths, magnified, minified, mirrored and rotated walks, opaque and
// translucent images; repeated walks wrapping either way, on the last
// column and row, and stepping past the whole image.
TEST(FillSource, BilinearInteriorPairsEqualSinglePixels) {
  struct Case {
    int32_t a, b, tx, ty;
    int32_t width;
    bool alpha;
    bool repeat = false;
  } cases[] = {
      {24248, 7209, 3 << 16, 5 << 16, 61, false},     // minified and rotated
      {34493, -2621, 1 << 16, 20 << 16, 60, true},    // magnified, translucent
      {-21299, 4000, 30 << 16, 2 << 16, 57, false},   // mirrored
      {65536, 0, 70000, 100000, 24, true},            // unscaled, fractional offset
      {5000, 30000, 9 << 16, 1 << 16, 33, false},     // steep
      {24248, 7209, 3 << 16, 29 << 16, 61, false, true},         // repeated, minified and rotated
      {196608, 30000, 20 << 16, 30 << 16, 60, true, true},       // repeated, wrapping right and down
      {-50000, -70000, 2 << 16, 3 << 16, 59, false, true},       // repeated, wrapping left and up
      {65536, 0, (31 << 16) + 5, (31 << 16) + 9, 40, true, true},  // repeated, on the last row
      {40 << 16, 1 << 16, 0, 0, 20, false, true},                // repeated, steps past the image
  };
  BitmapImage img;
  ASSERT_TRUE(img.create(BitmapImage::kArgb32, 32, 32, nullptr, false, true));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.width << (c.repeat ? " repeated" : ""));
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 32; ++x) {
        uint32_t k = uint32_t(x * 7919 + y * 104729) * 2654435761u;
        uint32_t a = c.alpha ? (k >> 24) : 255, r = (k >> 16) & 255, g = (k >> 8) & 255, b = k & 255;
        reinterpret_cast<uint32_t*>(img.bits() + int64_t(y) * img.rowBytes())[x] =
            a << 24 | (r * a / 255) << 16 | (g * a / 255) << 8 | (b * a / 255);
      }
    img.setHasAlpha(c.alpha);
    Row row(c.width, 2);
    row.r.setQualityFlags(1);
    FillSource f;
    setRowWalk(f, &img, !c.repeat, true, c.a, c.b, c.tx, c.ty);
    // A first paint elsewhere, so that every compared paint composites over
    // the buffer's content.
    row.paint(f, 0, 1, 3);
    f.release();
    row.paint(f, 0, c.width, 0);
    for (int32_t x = 0; x < c.width; ++x) {
      f.release();
      row.paint(f, x, x + 1, 1);
    }
    for (int32_t x = 0; x < c.width; ++x) EXPECT_EQ(row.buffer.pixel32(x, 0), row.buffer.pixel32(x, 1)) << x;
  }
}

// Clipped 32-bit images take their own single-pixel sampler; it gives the
// general sampler's colour at every column, inside and clamped beyond the
// image, nearest and smoothed, with and without centre offsets.
TEST(FillSource, ClippedSamplerEqualsTheGeneralOne) {
  struct Case {
    int32_t a, b, c, d, tx, ty;
  } cases[] = {
      {65536, 0, 0, 65536, 0, 0},                    // unscaled
      {65536, 0, 0, 65536, 70000, -100000},          // fractional offset, above the image
      {24248, 7209, -7209, 24248, 3 << 16, 5 << 16},  // minified and rotated
      {-21299, 4000, 3000, 34493, 30 << 16, 2 << 16},  // mirrored, row terms
      {196608, -30000, 20000, -65536, 20 << 16, 40 << 16},  // magnified, flipped rows
  };
  BitmapImage img;
  ASSERT_TRUE(opaqueTestImage(img));
  for (int version : {7, 10})
    for (bool smooth : {false, true})
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << version << (smooth ? " smooth " : " ") << c.a << " "
                                        << c.b << " " << c.c << " " << c.d);
        Row row(64, 2, version);
        row.r.setQualityFlags(1);
        FillSource f;
        MATRIX m;
        f.setBitmap(nullptr, &img, m, true, smooth);
        MATRIX& inv = f.bitmapData()->inverse;
        inv.a = c.a;
        inv.b = c.b;
        inv.c = c.c;
        inv.d = c.d;
        inv.tx = c.tx;
        inv.ty = c.ty;
        f.prepare(&row.r);
        EXPECT_EQ(f.samplePixel, &bitmapSampleClipped32);
        for (int32_t y = 0; y < 4; ++y) {
          row.r.beginRow(y);
          for (int32_t x = -40; x < 64; ++x) {
            bitmapSampleClipped32(&f, x);
            const ExpandedPixel fast = f.color;
            bitmapSamplePixel(&f, x);
            ASSERT_EQ(fast, f.color) << x << ", " << y;
          }
        }
        f.release();
      }
}

// Unscaled nearest runs of a clipped 32-bit image produce the pixels single
// samples give, whether the run lies inside the image (read as its row's
// words) or reaches past a side (the walk, clamped there).
TEST(FillSource, UnscaledRunsEqualSingleSamples) {
  BitmapImage img;
  ASSERT_TRUE(opaqueTestImage(img));
  const int32_t offsets[][2] = {{0, 0}, {5 << 16, 3 << 16}, {-(7 << 16) - 3000, 1 << 15}, {40000, -(2 << 16)}};
  const int32_t runs[][2] = {{0, 23}, {2, 9}, {-5, 4}, {15, 30}, {-3, 40}, {22, 23}, {8, 9}};
  for (int version : {7, 10})
    for (const auto& o : offsets) {
      Row row(64, 2, version);
      FillSource f;
      MATRIX m;
      f.setBitmap(nullptr, &img, m, true, false);
      MATRIX& inv = f.bitmapData()->inverse;
      inv.tx = o[0];
      inv.ty = o[1];
      f.prepare(&row.r);
      for (int32_t y = 0; y < 20; y += 3) {
        row.r.beginRow(y);
        for (const auto& run : runs) {
          SCOPED_TRACE(testing::Message() << "version " << version << " offset " << o[0] << ", " << o[1] << " row "
                                          << y << " run " << run[0] << ".." << run[1]);
          ExpandedPixel lanes[64] = {};
          f.compositeRun(&f, run[0], run[1], lanes);
          for (int32_t x = run[0]; x < run[1]; ++x) {
            f.samplePixel(&f, x);
            ASSERT_EQ(lanes[x - run[0]], f.color) << x;
          }
        }
      }
      f.release();
    }
}

// Unscaled runs of an opaque 32-bit image are copied as words with the
// alpha byte forced, and opaque solids are stored as words: every length
// across the four-word steps and tails.
TEST(FillSource, WordRunsAtEveryLength) {
  BitmapImage img;
  ASSERT_TRUE(img.create(BitmapImage::kArgb32, 32, 1, nullptr, false, true));
  auto* words = reinterpret_cast<uint32_t*>(img.bits());
  for (uint32_t x = 0; x < 32; ++x) words[x] = (x * 2654435761u) ^ 0x5a000000u;  // alpha bytes vary
  img.setHasAlpha(false);
  for (int32_t length = 1; length <= 13; ++length) {
    SCOPED_TRACE(length);
    Row row(20, 2);
    FillSource f;
    MATRIX m;
    f.setBitmap(nullptr, &img, m, true, false);
    f.bitmapData()->inverse.tx = 3 << 16;  // target x reads image x + 3
    row.paint(f, 2, 2 + length, 0);
    FillSource solid;
    solid.setSolid(nullptr, 10, 20, 30, 255);
    row.paint(solid, 1, 1 + length, 1);
    for (int32_t x = 0; x < 20; ++x) {
      bool in = x >= 2 && x < 2 + length;
      EXPECT_EQ(row.buffer.pixel32(x, 0), in ? words[x + 3] | 0xff000000u : 0u) << x;
      in = x >= 1 && x < 1 + length;
      EXPECT_EQ(row.buffer.pixel32(x, 1), in ? 0xff0a141eu : 0u) << x;
    }
  }
}

// A bitmap larger than 16.16 can address (40000 pixels along one side),
// walked so a run's positions pass 2^31: in big steps, or pixel by pixel
// from column 32760 (the word copies, opaque and alpha-tested). A clipped
// fill samples each pixel at its 32-bit wrapped position, as a run starting
// there would, and clamps it into the image: it never reads outside the
// pixels. A repeated fill wraps within the first 32766 columns or rows.
TEST(FillSource, BitmapsLongerThan32768Pixels) {
  constexpr int32_t kLong = 40000, kRun = 40;
  struct Case {
    bool vertical, clipped, smoothed, alpha;
    int32_t step, start;
  } cases[] = {
      {false, true, true, false, 1024 << 16, 0},      {false, true, false, false, 1024 << 16, 0},
      {true, true, true, false, 1024 << 16, 0},       {true, true, false, false, 1024 << 16, 0},
      {false, false, false, false, 1024 << 16, 0},    {true, false, true, false, 1024 << 16, 0},
      {false, true, false, false, 65536, 32760 << 16}, {false, true, false, true, 65536, 32760 << 16},
      {false, false, false, false, 65536, 32760 << 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vertical << c.clipped << c.smoothed << c.alpha << " " << c.step);
    Row row(kRun, 2, 7);
    row.r.setQualityFlags(1);
    BitmapImage img;
    int32_t w = c.vertical ? 2 : kLong, h = c.vertical ? kLong : 2;
    ASSERT_TRUE(img.create(BitmapImage::kArgb32, w, h, nullptr, false, true));
    img.setHasAlpha(c.alpha);
    // Each pixel names its column (or row) in its low 16 bits.
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        reinterpret_cast<uint32_t*>(img.bits() + int64_t(y) * img.rowBytes())[x] =
            0xff000000u | uint32_t(c.vertical ? y : x);
    FillSource f;
    MATRIX m;
    f.setBitmap(nullptr, &img, m, c.clipped, c.smoothed);
    MATRIX& inv = f.bitmapData()->inverse;
    inv.a = c.vertical ? 0 : c.step;
    inv.b = c.vertical ? c.step : 0;
    inv.c = 0;
    inv.d = 0;  // every row samples the same line
    (c.vertical ? inv.ty : inv.tx) = c.start;
    row.paint(f, 0, kRun, 0);
    const int64_t wrap = int64_t(32766) * 65536 - 1;
    for (int32_t x = 0; x < kRun; ++x) {
      int64_t at = c.start + int64_t(c.step) * x;
      int32_t want = c.clipped ? std::clamp(int32_t(at) >> 16, 0, kLong - 1) : int32_t((at % wrap) >> 16);
      EXPECT_EQ(row.buffer.pixel32(x, 0) & 0xffff, uint32_t(want)) << x;
    }
    if (!c.clipped) continue;
    // Pixel by pixel, each one its own run, the row is the same.
    for (int32_t x = 0; x < kRun; ++x) {
      f.release();
      row.paint(f, x, x + 1, 1);
    }
    for (int32_t x = 0; x < kRun; ++x) EXPECT_EQ(row.buffer.pixel32(x, 1), row.buffer.pixel32(x, 0)) << x;
  }
}

// Opaque nearest runs of scaled or turned bitmaps onto a 32-bit target
// write the image's words straight: every pixel must be the word the walk
// samples (clamped when a clipped run leaves the image), for steps in both
// directions, flips, turns, fractional origins and runs partly outside.
TEST(FillSource, ScaledNearestRunsWriteTheWalksWords) {
  constexpr int32_t kW = 23, kH = 17, kRun = 40;
  BitmapImage img;
  ASSERT_TRUE(img.create(BitmapImage::kArgb32, kW, kH, nullptr, false, true));
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x)
      reinterpret_cast<uint32_t*>(img.bits() + int64_t(y) * img.rowBytes())[x] =
          uint32_t(x * 2654435761u) ^ uint32_t(y * 40503u) << 8;  // alpha bytes vary
  img.setHasAlpha(false);
  struct Case {
    int32_t a, b, tx, ty;
    bool clipped;
    int version;
  } cases[] = {
      {0x8000, 0, 0x1234, 3 << 16, true, 10},          // 2x up
      {0x24000, 0, 0x8000, 5 << 16, true, 10},         // down, runs off the right
      {-0x9000, 0, 22 << 16, 7 << 16, true, 10},       // flipped
      {0x7000, 0x3000, 0x4000, 0x1800, true, 10},      // turned
      {0, 0x6000, 9 << 16, 0, true, 10},               // a column
      {0x5555, -0x2000, 2 << 16, 16 << 16, true, 7},   // turned upwards, leaves the top
      {0x8000, 0, 0x1234, 3 << 16, false, 10},         // repeated, inside
      {0x9000, 0x1000, 0x2000, 0x2000, false, 7},      // repeated, turned
      {0x30000, 0, 0, 0, false, 10},                   // repeated, wraps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << c.b << " " << c.clipped << " v" << c.version);
    Row row(kRun + 4, 2, c.version);
    FillSource f;
    setRowWalk(f, &img, c.clipped, false, c.a, c.b, c.tx, c.ty);
    row.paint(f, 2, 2 + kRun, 1);
    const BitmapFillData* d = f.bitmapData();
    SPOINT q = d->inverse.transformPoint({2 << 16, 1 << 16});
    int64_t u = q.x + ((d->samplingFlags & 2) ? d->centreU : 0), v = q.y + ((d->samplingFlags & 2) ? d->centreV : 0);
    const int64_t wl = int64_t(kW) * 65536 - 1, hl = int64_t(kH) * 65536 - 1;
    if (!c.clipped) {
      u = ((u % wl) + wl) % wl;
      v = ((v % hl) + hl) % hl;
    }
    for (int32_t k = 0; k < kRun; ++k) {
      int32_t x = int32_t(u >> 16), y = int32_t(v >> 16);
      if (c.clipped) {
        x = std::clamp(x, 0, kW - 1);
        y = std::clamp(y, 0, kH - 1);
      }
      uint32_t want = reinterpret_cast<const uint32_t*>(img.bits() + int64_t(y) * img.rowBytes())[x] | 0xff000000u;
      ASSERT_EQ(row.buffer.pixel32(2 + k, 1), want) << k;
      u += d->stepU;
      v += d->stepV;
      if (!c.clipped) {
        if (u >= wl) u -= wl;
        else if (u < 0) u += wl;
        if (v >= hl) v -= hl;
        else if (v < 0) v += hl;
      }
    }
  }
}

// A smoothed bitmap alone over a target's own pixels goes onto them
// directly, storing its opaque pieces as they stand: each word equals the
// bitmap's sample (its draw onto transparent black) over the pixel that
// was there, on images whose pieces are opaque, translucent, transparent
// and mixed.
TEST(FillSource, ABitmapOverTheTargetsPixelsIsItsSamplesOverThem) {
  constexpr int32_t kW = 64, kH = 9, kRun = 703;  // the last piece 191 long
  uint32_t seed = 3;
  // Bands of bandWidth columns: opaque, translucent, transparent, mixed.
  auto banded = [&seed](BitmapImage& image, int32_t width, int32_t bandWidth) {
    if (!image.create(BitmapImage::kArgb32, width, kH, nullptr, false, true)) return false;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < width; ++x) {
        seed = seed * 1103515245u + 12345u;
        const int band = x / bandWidth % 4;
        uint32_t a = band == 0 ? 255 : band == 1 ? 128 : band == 2 ? 0 : (seed >> 24);
        if (band == 3 && (seed & 1)) a = 255;
        const uint32_t c = seed >> 8 & 0xFFFFFF;
        reinterpret_cast<uint32_t*>(image.bits() + int64_t(y) * image.rowBytes())[x] =
            a << 24 | (((c >> 16 & 255) * a / 255) << 16) | (((c >> 8 & 255) * a / 255) << 8) |
            ((c & 255) * a / 255);
      }
    image.setHasAlpha(true);
    return true;
  };
  BitmapImage img;
  ASSERT_TRUE(banded(img, kW, 16));
  // Opaque but for the columns the last piece's last three samples read
  // (the ones past its whole groups of four).
  BitmapImage tail;
  ASSERT_TRUE(tail.create(BitmapImage::kArgb32, 720, 3, nullptr, false, true));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 720; ++x)
      reinterpret_cast<uint32_t*>(tail.bits() + int64_t(y) * tail.rowBytes())[x] =
          x >= 702 && x <= 706 ? 0x80402010u : 0xFF000000u | uint32_t(x * 40503u) >> 8;
  tail.setHasAlpha(true);
  // Wide enough for long smoothed runs along one row pair, its bands 20
  // columns wide (so groups of eight straddle them).
  BitmapImage wide;
  ASSERT_TRUE(banded(wide, 640, 20));
  struct Case {
    int32_t a, b, tx, ty;
    bool clipped;
    BitmapImage* image;
  } cases[] = {
      {0x15555, 0, 0x1234, 2 << 16, false, &img},     // shrunk by 0.75, repeated
      {0xAAAA, 0, 0x8000, 3 << 16, true, &img},       // grown by 1.5, clipped past the right
      {0x7000, 0x3000, 0x4000, 0x1800, false, &img},  // turned
      {0xFF00, 0, 0x8000, 1 << 16, true, &tail},      // nearly unscaled
      {0x15555, 0, 0x2000, 3 << 16, true, &wide},     // shrunk by 0.75, clipped, long runs
      {0xAAAA, 0, 0x9000, 4 << 16, true, &wide},      // grown by 1.5, clipped, long runs
  };
  for (int smooth = 0; smooth < 2; ++smooth) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << std::hex << c.a << " " << c.b << " " << c.clipped << " smooth " << smooth);
      Row drawn(kRun + 8, 2), samples(kRun + 8, 2);
      std::vector<uint8_t> before;
      for (Row* row : {&drawn, &samples}) {
        uint32_t s = 11;
        for (size_t i = 0; row == &drawn && i + 4 <= row->buffer.bytes().size(); i += 4) {
          s = s * 1103515245u + 12345u;
          const uint32_t a = s >> 24,
                         w = a << 24 | ((s >> 8 & 255) * a / 255) << 16 | ((s & 255) * a / 255);
          std::memcpy(&row->buffer.bytes()[i], &w, 4);
        }
        if (row == &drawn) before = row->buffer.bytes();
        row->r.setTargetHoldsContent(true);
        row->r.setQualityFlags(smooth);
        FillSource f;
        setRowWalk(f, c.image, c.clipped, true, c.a, c.b, c.tx, c.ty);
        row->paint(f, 3, 3 + kRun, 1);
      }
      long wrong = 0, covered = 0;
      for (size_t i = 0; i < before.size(); i += 4) {
        uint32_t d, s, got;
        std::memcpy(&d, &before[i], 4);
        std::memcpy(&s, &samples.buffer.bytes()[i], 4);
        std::memcpy(&got, &drawn.buffer.bytes()[i], 4);
        const uint32_t want =
            overPixel(ExpandedPixel::fromArgb(s), ExpandedPixel::fromArgb(d)).toArgb();
        if (got != want && wrong++ < 3)
          ADD_FAILURE() << "word " << i / 4 << std::hex << ": " << got << ", want " << want;
        covered += s != 0;
      }
      EXPECT_EQ(wrong, 0);
      EXPECT_GT(covered, kRun / 2) << "the bitmap drew too little to tell";
    }
  }
}

}  // namespace
}  // namespace tq
