// The filter model, the rectangle helpers, the box blur, the colour matrix
// and the convolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "bitmap/filters/box_blur.h"
#include "bitmap/filters/color_filters.h"
#include "bitmap/filters/filter_rects.h"
#include "bitmap/filters/filter_test_support.h"
#include "bitmap/filters/shadow_filters.h"
#include "surface/image/premultiply.h"

namespace tq {
namespace {

TEST(FilterRects, DifferenceCoversExactlyTheOutside) {
  SRECT parts[4];
  // Inside a, b leaves four pieces whose areas add up.
  int n = rectDifference({0, 10, 0, 10}, {2, 5, 3, 7}, parts);
  ASSERT_EQ(n, 4);
  int64_t area = 0;
  for (int i = 0; i < n; ++i) area += int64_t(parts[i].xmax - parts[i].xmin) * (parts[i].ymax - parts[i].ymin);
  // b covers 3 x 4 = 12 of the 100 pixels, so pieces without gap or overlap total 88.
  EXPECT_EQ(area, 100 - 12);
  // The same rectangle leaves nothing; one that does not touch a, or an empty one, leaves a whole.
  EXPECT_EQ(rectDifference({0, 10, 0, 10}, {0, 10, 0, 10}, parts), 0);
  ASSERT_EQ(rectDifference({0, 10, 0, 10}, {20, 30, 0, 10}, parts), 1);
  EXPECT_EQ(parts[0], (SRECT{0, 10, 0, 10}));
  ASSERT_EQ(rectDifference({0, 10, 0, 10}, SRECT{}, parts), 1);
}

TEST(FilterRects, MapProportional) {
  // Same sizes map pixel for pixel; a half-size source moves half as far.
  EXPECT_EQ(mapRectProportional({100, 120, 50, 60}, {0, 20, 0, 10}, {5, 20, 0, 8}), (SRECT{105, 120, 50, 58}));
  // The left edge moves by 4 * 10 / 20 = 2; the right one lies on dest's edge and stays.
  EXPECT_EQ(mapRectProportional({0, 10, 0, 10}, {0, 20, 0, 20}, {4, 20, 0, 20}), (SRECT{2, 10, 0, 10}));
  // A dest without extent returns empty before the division by its width.
  EXPECT_TRUE(mapRectProportional({0, 10, 0, 10}, {0, 0, 0, 0}, {0, 0, 0, 0}).isEmpty());
}

// The length of the row limits the blur: a requested 100 over 4 pixels comes back as 2, and over 2
// pixels there is no blur left. In the table rows that blur, g equals a * (2c + 1) + 2d, as in 64
// + 32 = 96.
TEST(BoxBlur, ParamsTable) {
  struct Case {
    int32_t n;
    double x;
    bool blurs;
    double r;
    int32_t a, c, d, g;
  } cases[] = {
      {100, 1.5, true, 1.5, 64, 0, 16, 96},
      {100, 3, true, 3, 32, 1, 0, 96},
      {4, 100, true, 2, 32, 0, 16, 64},
      {100, 1, false, 0, 0, 0, 0, 0},
      {2, 50, false, 0, 0, 0, 0, 0},
      {1000, 254, true, 254, 1, 126, 0, 253},
  };
  for (const Case& c : cases) {
    BoxBlurParams p;
    ASSERT_EQ(BoxBlurParams::compute(c.n, c.x, p), c.blurs) << c.n << " " << c.x;
    if (!c.blurs) continue;
    EXPECT_EQ(p.r, c.r);
    EXPECT_EQ(p.a, c.a);
    EXPECT_EQ(p.c, c.c);
    EXPECT_EQ(p.d, c.d);
    EXPECT_EQ(p.g, c.g);
    EXPECT_LE(p.g, 253);
  }
}

TEST(BoxBlur, ReciprocalDividesExactlyForEveryWidth) {
  for (double x = 1.01; x < 255; x += 0.37) {
    BoxBlurParams p;
    ASSERT_TRUE(BoxBlurParams::compute(1000, x, p));
    // If the weights total g, at most 253, the largest sum of 8-bit pixels is 255 * 253 = 64515,
    // so 65536 covers the range. The multiply and shift must equal the integer division, with no
    // result off by one.
    for (uint64_t sum = 0; sum < 65536; sum += 7) ASSERT_EQ((sum * p.R) >> 24, sum / uint32_t(p.g)) << x;
  }
}

TEST(BoxBlur, RowsAndTransposition) {
  uint8_t row[5] = {0, 0, 96, 0, 0}, out[5] = {};
  // The window of 1.5 weighs 16, 64 and 16 out of 96, so 96 spreads as exactly these numbers.
  boxBlurRow8(row, 5, out, 1, 5, 1, 1, 1.5);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{0, 16, 64, 16, 0}));
  // Two rows become two columns; width 1 copies transposed.
  uint8_t two[6] = {1, 2, 3, 4, 5, 6}, t[6] = {};
  // An output step of 2 per pixel puts the rows 1 2 3 and 4 5 6 side by side as columns.
  boxBlurRow8(two, 3, t, 2, 3, 2, 1, 1.0);
  EXPECT_EQ(std::vector<uint8_t>(t, t + 6), (std::vector<uint8_t>{1, 4, 2, 5, 3, 6}));
  // 32-bit: the channels blur independently, a window of alpha 0 gives 0.
  uint32_t px[5] = {0, 0, 0x60402010u, 0, 0}, o32[5] = {};
  boxBlurRow32(reinterpret_cast<uint8_t*>(px), 20, reinterpret_cast<uint8_t*>(o32), 4, 5, 1, 1, 1.5);
  EXPECT_EQ(o32[0], 0u);
  // The centre takes 64 / 96 of each channel: 0x60 gives 0x40, and 0x40 gives 42.67, truncated to
  // 0x2A. The neighbours take a sixth.
  EXPECT_EQ(o32[2], 0x402A150Au);
  EXPECT_EQ(o32[1], 0x100A0502u);
}

// A blur of 4 adds 2 pixels per pass at quality 1 and 3. At 15 the margin is 2 * 7 = 14 rather
// than 30, following blurSpreadFactor.
TEST(BlurFilter, MarginsFollowQuality) {
  struct Case {
    int32_t quality;
    int32_t margin;
  } cases[] = {{1, 2}, {3, 6}, {15, 14}, {0, 0}};
  for (const Case& c : cases) {
    CoreBlurFilter f(4, 4, c.quality);
    SRECT out;
    ASSERT_TRUE(f.computeOutputRect({}, {0, 10, 0, 10}, out, 1, {}));
    EXPECT_EQ(out, (SRECT{-c.margin, 10 + c.margin, -c.margin, 10 + c.margin})) << c.quality;
  }
  EXPECT_EQ(blurSpreadFactor(15), 7.0f);
  CoreBlurFilter huge(255, 255, 15);
  SRECT out;
  // The scale of 1e12 pushes the margins past 32 bits, so no rectangle can be reported.
  EXPECT_FALSE(huge.computeOutputRect({}, {0, 2000000000, 0, 10}, out, 1, {1e12, 1e12}));
}

// Applies a filter as the render tree does: the output rectangle of the
// whole source lands at (0, 0) of the destination.
bool applyWhole(FilterHost& host, CoreBitmapFilter& f, PixelBuffer* src, PixelBuffer* dst) {
  SRECT bounds{0, src->width(), 0, src->height()}, out, r100;
  f.computeOutputRect(bounds, bounds, out, 1, {});
  // Measures the margin on a fixed 100 x 100 rectangle; its xmin is minus the margin.
  f.computeOutputRect(bounds, {0, 100, 0, 100}, r100, 1, {});
  // out.xmin cancels, which leaves a rectangle of out's size starting at minus the margin. With
  // margins of 6 a source 10 wide gives {-6, 16}, 22 wide, and apply puts its first pixel at 0.
  SRECT dest{out.xmin - out.xmin + r100.xmin, out.xmax - out.xmin + r100.xmin, out.ymin - out.ymin + r100.ymin,
             out.ymax - out.ymin + r100.ymin};
  return f.apply(host, src, bounds, dst, dest, bounds, {});
}

TEST(BlurFilter, QualityZeroCopiesAndHaloStaysPremultiplied) {
  FilterTestHost host;
  auto src = host.buffer(9, 9);
  src->setPixel32(4, 4, 0xFFFF8040u);
  CoreBlurFilter copy(8, 8, 0);
  auto dst = host.buffer(9, 9);
  ASSERT_TRUE(applyWhole(host, copy, src.get(), dst.get()));
  EXPECT_EQ(dst->bytes(), src->bytes());

  CoreBlurFilter blur(3, 3, 2);
  auto out = host.buffer(9 + 2 * 3, 9 + 2 * 3);
  ASSERT_TRUE(applyWhole(host, blur, src.get(), out.get()));
  int spread = 0;
  for (int y = 0; y < out->height(); ++y)
    for (int x = 0; x < out->width(); ++x) {
      uint32_t p = out->pixel32(x, y), a = p >> 24;
      // In premultiplied pixels a channel above alpha is invalid. Channels and alpha are rounded
      // separately, so every pixel is checked.
      EXPECT_LE((p >> 16) & 255, a);
      EXPECT_LE((p >> 8) & 255, a);
      EXPECT_LE(p & 255, a);
      spread += a != 0;
    }
  EXPECT_GT(spread, 9);
  // Transparent in, transparent out.
  auto clear = host.buffer(9, 9);
  auto out2 = host.buffer(15, 15);
  ASSERT_TRUE(applyWhole(host, blur, clear.get(), out2.get()));
  for (uint8_t b : out2->bytes()) ASSERT_EQ(b, 0);
}

TEST(BlurFilter, ClippedAwayDestinationFails) {
  FilterTestHost host;
  auto src = host.buffer(8, 8), dst = host.buffer(8, 8);
  CoreBlurFilter blur;
  // The rectangle starts at 100 while the buffer is 8 wide, so nothing is left after clipping, and
  // the blur reports this as a failure.
  EXPECT_FALSE(blur.apply(host, src.get(), {0, 8, 0, 8}, dst.get(), {100, 108, 100, 108}, {0, 8, 0, 8}, {}));
  // Other filters answer true without touching a pixel.
  CoreColorMatrixFilter cm;
  EXPECT_TRUE(cm.apply(host, src.get(), {0, 8, 0, 8}, dst.get(), {100, 108, 100, 108}, {0, 8, 0, 8}, {}));
  CoreConvolutionFilter conv;
  EXPECT_TRUE(conv.apply(host, src.get(), {0, 8, 0, 8}, dst.get(), {100, 108, 100, 108}, {0, 8, 0, 8}, {}));
}

// Sends one pixel through the whole apply path, so the result covers the choice between fixed and
// double arithmetic and the handling of the destination format.
uint32_t colorMatrixPixel(const float (&m)[20], uint32_t in, int32_t dstFormat = PixelBuffer::k32BitAlpha) {
  FilterTestHost host;
  CoreColorMatrixFilter f;
  f.setMatrix(m);
  auto src = host.buffer(1, 1), dst = host.buffer(1, 1, dstFormat);
  src->setPixel32(0, 0, in);
  EXPECT_TRUE(f.apply(host, src.get(), {0, 1, 0, 1}, dst.get(), {0, 1, 0, 1}, {0, 1, 0, 1}, {}));
  return dst->pixel32(0, 0);
}

// The blur's work bound (passes x the pixels the margins add): a record's
// 255 x 255 blur at any quality keeps the passes that fit, ordinary blurs
// keep their quality even over large sources, and the blur filter and the
// shadow family reduce alike. The margins follow the passes used.
TEST(BlurFilter, WorkBoundReducesPasses) {
  struct Case {
    double blur;
    int32_t quality, w, h;
    int32_t passes;
  } cases[] = {
      {255, 31, 200, 150, 1}, {255, 3, 200, 150, 1}, {255, 2, 10, 10, 1},     {64, 2, 10, 10, 2},
      {4, 15, 200, 150, 15},  {32, 15, 200, 150, 10}, {4, 3, 1024, 1024, 3},  {32, 3, 1024, 1024, 3},
      {4, 2, 1280, 720, 2},   {4, 0, 200, 150, 0},
  };
  for (const Case& c : cases) {
    SRECT bounds{0, c.w, 0, c.h};
    // same has the expected passes as its quality. Comparing rectangles shows that margins follow
    // the passes run, not the quality asked for.
    CoreBlurFilter blur(c.blur, c.blur, c.quality), same(c.blur, c.blur, c.passes);
    CoreGlowFilter glow, glowSame;
    glow.blurX = glow.blurY = glowSame.blurX = glowSame.blurY = c.blur;
    glow.quality = c.quality;
    glowSame.quality = c.passes;
    EXPECT_EQ(blur.passes({}, bounds), c.passes) << c.blur << " q" << c.quality;
    EXPECT_EQ(glow.passes({}, bounds), c.passes) << c.blur << " q" << c.quality;
    SRECT a, b;
    ASSERT_TRUE(blur.computeOutputRect(bounds, bounds, a, 1, {}));
    ASSERT_TRUE(same.computeOutputRect(bounds, bounds, b, 1, {}));
    EXPECT_EQ(a, b) << c.blur << " q" << c.quality;
    ASSERT_TRUE(glow.computeOutputRect(bounds, bounds, a, 1, {}));
    ASSERT_TRUE(glowSame.computeOutputRect(bounds, bounds, b, 1, {}));
    EXPECT_EQ(a, b) << c.blur << " q" << c.quality;
  }
  // A zoomed view blurs wider: the same filter keeps fewer passes.
  CoreBlurFilter f(32, 32, 15);
  // At scale 4 the blur of 32 covers more pixels, so each pass uses up more of the bound.
  EXPECT_LT(f.passes({4, 4}, {0, 200, 0, 150}), f.passes({}, {0, 200, 0, 150}));
}

// Past the bound a filter writes exactly what the filter with the reduced
// quality writes, over the rectangle it reports (blur and glow), and says
// so once per filter.
TEST(BlurFilter, WorkBoundWritesTheReducedFilter) {
  FilterTestHost host;
  auto src = host.buffer(200, 150);
  paintStar(*src, 0xE0FF8040u);
  SRECT bounds{0, 200, 0, 150};
  CoreBlurFilter blur(255, 255, 31);
  CoreGlowFilter glow;
  glow.blurX = glow.blurY = 255;
  glow.quality = 31;
  for (CoreBitmapFilter* f : {static_cast<CoreBitmapFilter*>(&blur), static_cast<CoreBitmapFilter*>(&glow)}) {
    int32_t q = f == &blur ? blur.passes({}, bounds) : glow.passes({}, bounds);
    ASSERT_LT(q, 31);
    std::unique_ptr<CoreBitmapFilter> reduced = f->clone();
    if (f == &blur) static_cast<CoreBlurFilter&>(*reduced).quality = q;
    else static_cast<CoreGlowFilter&>(*reduced).quality = q;
    SRECT out, outReduced;
    ASSERT_TRUE(f->computeOutputRect(bounds, bounds, out, 1, {}));
    ASSERT_TRUE(reduced->computeOutputRect(bounds, bounds, outReduced, 1, {}));
    ASSERT_EQ(out, outReduced);
    auto got = host.buffer(out.xmax - out.xmin, out.ymax - out.ymin);
    auto want = host.buffer(out.xmax - out.xmin, out.ymax - out.ymin);
    // Two runs under capture, one line expected: the notice is given once per filter. The reduced
    // filter runs after the capture ends.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(applyWhole(host, *f, src.get(), got.get()));
    ASSERT_TRUE(applyWhole(host, *f, src.get(), got.get()));
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(applyWhole(host, *reduced, src.get(), want.get()));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("reduced to " + std::to_string(q) + " passes"), std::string::npos) << log;
    // Two blank buffers would also be the same, so at least one pixel must have alpha.
    bool same = true, inked = false;
    for (int32_t y = 0; y < got->height() && same; ++y)
      for (int32_t x = 0; x < got->width(); ++x) {
        same = same && got->pixel32(x, y) == want->pixel32(x, y);
        inked = inked || (got->pixel32(x, y) >> 24) != 0;
      }
    EXPECT_TRUE(same) << f->className();
    EXPECT_TRUE(inked) << f->className();
  }
}

TEST(ColorMatrixFilter, PathsAndEdgeCases) {
  // Rows of five in the order red, green, blue, alpha: four factors, then an offset. Here the
  // alpha factor alone differs from identity, and 255 * 0.5 = 127.5 becomes 0x7F.
  float halfAlpha[20] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0.5f, 0};
  CoreColorMatrixFilter f;
  f.setMatrix(halfAlpha);
  EXPECT_TRUE(f.alphaOnly());
  EXPECT_EQ(colorMatrixPixel(halfAlpha, 0xFF808080u), 0x7F404040u);
  float over[20] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1.5f, 0};
  f.setMatrix(over);
  // A factor of 1.5 rules out the alpha path, yet it is small enough for fixed arithmetic.
  EXPECT_FALSE(f.alphaOnly());
  EXPECT_TRUE(f.fixedReady());
  float red16[20] = {16, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  f.setMatrix(red16);
  // 16 is beyond the fixed range, so doubles are used: 0x10 * 16 = 256 saturates to 0xFF.
  EXPECT_FALSE(f.fixedReady());
  EXPECT_EQ(colorMatrixPixel(red16, 0xFF100203u), 0xFFFF0203u);
  // A NaN entry passes no limit test: the double path, where NaN gives 0.
  float nan[20] = {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0,
                   0, 0, 0, 1, 0};
  f.setMatrix(nan);
  EXPECT_FALSE(f.fixedReady());
  EXPECT_EQ(colorMatrixPixel(nan, 0xFF405060u), 0xFF005060u);
  // Transparent black takes the offsets colour.
  float offsets[20] = {1, 0, 0, 0, 10, 0, 1, 0, 0, 20, 0, 0, 1, 0, 30, 0, 0, 0, 1, 255};
  // The factors meet zeros, which leaves the offsets 10, 20, 30 and 255.
  EXPECT_EQ(colorMatrixPixel(offsets, 0), 0xFF0A141Eu);
  // Fixed truncates (2047 / 2048 gives 0); double rounds (0.9995 gives 1).
  float fixedSmall[20] = {0, 0, 0, 0, 2047.0f / 2048.0f, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(colorMatrixPixel(fixedSmall, 0xFF000000u | 1) >> 16 & 255, 0u);
  // The green factor 20 is there to force doubles; red is the channel tested.
  float doubleSmall[20] = {0, 0, 0, 0, 0.9995f, 0, 20, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(colorMatrixPixel(doubleSmall, 0xFF000001u) >> 16 & 255, 1u);
  // Saturation both ways.
  float sat[20] = {4, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  // 128 * 4 = 512 is held to 255 and 128 * -1 to 0; blue passes through.
  EXPECT_EQ(colorMatrixPixel(sat, 0xFF808080u), 0xFFFF0080u);
  // An opaque destination receives opaque words.
  float quarter[20] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0.25f, 0.1f};
  // The matrix gives an alpha of about 64, but the opaque target shows 0xFF, and the colours are
  // not scaled down either.
  EXPECT_EQ(colorMatrixPixel(quarter, 0xFF808080u, PixelBuffer::k32BitOpaque), 0xFF808080u);
}

uint32_t convolve(CoreConvolutionFilter& f, MemoryPixelBuffer& src, int32_t x, int32_t y) {
  FilterTestHost host;
  // Bitmap-data style: destination pixels at the source's coordinates.
  int32_t w = src.width(), h = src.height(), rx = f.columns() >> 1, ry = f.rows() >> 1;
  auto dst = host.buffer(w, h);
  // The filter places its output one margin right of and below the given rectangle, so starting at
  // -2 * rx puts the output at -rx and source pixel 0 on destination pixel 0. For 3 columns over 5
  // pixels the rectangle is {-2, 5}, as wide as the source grown by 1 on each side.
  EXPECT_TRUE(f.apply(host, &src, {0, w, 0, h}, dst.get(), {-2 * rx, w, -2 * ry, h}, {0, w, 0, h}, {}));
  return dst->pixel32(x, y);
}

TEST(ConvolutionFilter, EdgeCases) {
  FilterTestHost host;
  auto grey = host.buffer(5, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) grey->setPixel32(x, y, 0xFF646464u);
  CoreConvolutionFilter avg;
  avg.resize(3, 3);
  for (float& v : avg.matrix()) v = 1;
  avg.divisor = 9;
  EXPECT_EQ(convolve(avg, *grey, 2, 2), 0xFF646464u);
  // Exact halves round down: 21 / 2 = 10.5 gives 10.
  auto one = host.buffer(1, 1);
  one->setPixel32(0, 0, 0xFF151515u);
  CoreConvolutionFilter half;
  half.resize(1, 1);
  half.matrix()[0] = 1;
  half.divisor = 2;
  // 0x15 is 21. Alpha is still 0xFF and not 127, because a new filter preserves alpha.
  EXPECT_EQ(convolve(half, *one, 0, 0), 0xFF0A0A0Au);
  // Divisor 0 divides by 1; a weight of 2 saturates.
  CoreConvolutionFilter twice;
  twice.resize(1, 1);
  twice.matrix()[0] = 2;
  twice.divisor = 0;
  one->setPixel32(0, 0, 0xFF90200Au);
  EXPECT_EQ(convolve(twice, *one, 0, 0), 0xFFFF4014u);
  // Without clamp the default colour pulls in from outside; with clamp the
  // edge repeats.
  CoreConvolutionFilter left;
  left.resize(3, 1);
  // The single weight is in the left cell, so each pixel takes its left neighbour; at x = 0 that
  // lies outside.
  left.matrix() = {1, 0, 0};
  left.clamp = false;
  left.defaultColor = 0xFF0000FFu;
  EXPECT_EQ(convolve(left, *grey, 0, 2), 0xFF0000FFu);
  left.clamp = true;
  EXPECT_EQ(convolve(left, *grey, 0, 2), 0xFF646464u);
  // 2 x 2 reads the pixel, its left and upper neighbours; grows by 1.
  CoreConvolutionFilter even;
  even.resize(2, 2);
  even.matrix() = {1, 0, 0, 0};
  SRECT out;
  even.computeOutputRect({}, {0, 5, 0, 5}, out, 1, {});
  // The margin is columns >> 1 and rows >> 1 on both sides, although an even matrix reaches to one
  // side.
  EXPECT_EQ(out, (SRECT{-1, 6, -1, 6}));
  auto ramp = host.buffer(5, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) ramp->setPixel32(x, y, 0xFF000000u | uint32_t(x * 10 + y));
  EXPECT_EQ(convolve(even, *ramp, 3, 3) & 255, 2u * 10 + 2);
  // No columns: a plain copy.
  CoreConvolutionFilter none;
  EXPECT_EQ(convolve(none, *ramp, 3, 1), ramp->pixel32(3, 1));
}

TEST(ConvolutionFilter, ResizeKeepsArrayPositionsAndNeverShrinks) {
  CoreConvolutionFilter f;
  f.resize(2, 2);
  f.matrix() = {1, 2, 3, 4};
  f.resize(3, 2);
  // Weights keep their index, not their cell: 4 was at row 1, column 1 and is at row 1, column 0
  // in the wider matrix.
  EXPECT_EQ(f.matrix(), (std::vector<float>{1, 2, 3, 4, 0, 0}));
  f.resize(1, 1);
  // The array can be longer than columns times rows, so its size does not tell the size of the
  // matrix.
  EXPECT_EQ(f.matrix().size(), 6u);
}

TEST(ConvolutionFilter, SourceAsDestinationReadsUnchangedPixels) {
  FilterTestHost host;
  auto b = host.buffer(6, 1);
  for (int x = 0; x < 6; ++x) b->setPixel32(x, 0, 0xFF000000u | uint32_t(x * 40));
  CoreConvolutionFilter shift;
  shift.resize(3, 1);
  shift.matrix() = {1, 0, 0};
  // With one buffer as both source and destination, a plain left-to-right pass would read its own
  // results: each pixel takes its left neighbour, so the first value would run along the row.
  ASSERT_TRUE(shift.apply(host, b.get(), {0, 6, 0, 1}, b.get(), {-2, 6, 0, 1}, {0, 6, 0, 1}, {}));
  // Pixel x takes x - 1 of the original, not of the row being written.
  for (int x = 1; x < 6; ++x) EXPECT_EQ(b->pixel32(x, 0) & 255, uint32_t((x - 1) * 40)) << x;
}

// The kernel against the rule written out pixel by pixel (sums in matrix
// order, single floats, straight channels, edges clamped or defaulted,
// alpha kept or summed) on an odd-sized translucent source, for widths
// that leave every remainder of the kernel's groups of outputs.
TEST(ConvolutionFilter, MatchesTheRuleTapByTap) {
  FilterTestHost host;
  // A fixed seed makes the sequence, and so a failure, repeatable.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int32_t w : {1, 7, 8, 9, 23}) {
    auto src = host.buffer(w, 5);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint32_t a = next() >> 24, c = next();
        auto pm = [&](uint32_t v) { return (v & 255) * a / 255; };
        src->setPixel32(x, y, a << 24 | pm(c >> 16) << 16 | pm(c >> 8) << 8 | pm(c));
      }
    for (int variant = 0; variant < 4; ++variant) {
      CoreConvolutionFilter f;
      f.resize(5, 3);
      // Gives weights from -1.5 to 3 in steps of 0.75, zero among them. The cast comes before the
      // subtraction because unsigned values would wrap.
      for (float& v : f.matrix()) v = float(int32_t(next() % 7) - 2) * 0.75f;
      f.divisor = 3.5f;
      f.bias = 4;
      // The two low bits of variant run through all four pairs of clamp and preserveAlpha.
      f.clamp = (variant & 1) != 0;
      f.preserveAlpha = (variant & 2) != 0;
      f.defaultColor = 0x80C04020u;
      const int32_t W = w, H = 5;
      // Works in straight colour: source pixels are unpremultiplied, while the default colour is
      // used as it stands.
      auto fetch = [&](int32_t x, int32_t y) {
        if (f.clamp) {
          x = std::clamp(x, 0, W - 1);
          y = std::clamp(y, 0, H - 1);
        } else if (x < 0 || y < 0 || x >= W || y >= H) {
          return f.defaultColor;
        }
        return unpremultiplyColor(src->pixel32(x, y));
      };
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          float sum[4] = {};
          for (int32_t v = 0; v < 3; ++v)
            for (int32_t u = 0; u < 5; ++u) {
              float k = f.matrix()[size_t(v * 5 + u)];
              if (k == 0) continue;
              // The offsets 2 and 1 are half of 5 and 3 rounded down, which centre the matrix on
              // the pixel.
              uint32_t p = fetch(x + u - 2, y + v - 1);
              for (int c = 0; c < 4; ++c) sum[c] += k * float((p >> (24 - 8 * c)) & 255);
            }
          auto channel = [&](float total) {
            // Taking off 0.499 before rounding to nearest drops the fraction: 10.9 becomes 10.401
            // and then 10, while 10 becomes 9.501 and then 10 again. fmaf rounds once, and the
            // comparison below is exact, so a separate multiply and add could differ.
            float t = std::nearbyintf(std::fmaf(total, 1 / f.divisor, f.bias - 0.499f));
            // The top is held to 255, and a total not above 0, NaN included, gives 0.
            return t >= 255 ? 255u : t > 0 ? uint32_t(t) : 0u;
          };
          uint32_t word = 0xFF000000u | channel(sum[1]) << 16 | channel(sum[2]) << 8 | channel(sum[3]);
          uint32_t alpha = f.preserveAlpha ? src->pixel32(x, y) >> 24 : channel(sum[0]);
          // The sums are straight colour, so the word is premultiplied again by the final alpha;
          // 255 would change nothing.
          if (alpha != 255) word = multiplyColorChannels(word, alpha);
          ASSERT_EQ(convolve(f, *src, x, y), word) << "width " << w << " variant " << variant << " at " << x << "," << y;
        }
    }
  }
}

// Past the work bound (non-zero taps x destination pixels) a record's
// matrix is not applied: the destination gets the source, placed as the
// filter would place it; a 15 x 15 matrix over the same pixels filters.
TEST(ConvolutionFilter, WorkBoundCopiesInsteadOfFiltering) {
  FilterTestHost host;
  auto src = host.buffer(200, 150);
  paintStar(*src, 0xE0FF8040u);
  for (int32_t x : {255, 15}) {
    CoreConvolutionFilter f;
    f.resize(x, x);
    // Every weight is non-zero, so all count towards the bound: 255 x 255 taps over 454 x 404
    // pixels are about 11.9 billion, 15 x 15 over 214 x 164 about 7.9 million.
    std::fill(f.matrix().begin(), f.matrix().end(), 1.0f);
    f.divisor = float(x * x);
    f.bias = 10;  // every filtered pixel changes
    f.preserveAlpha = false;
    SRECT bounds{0, 200, 0, 150}, out;
    f.computeOutputRect(bounds, bounds, out, 1, {});
    auto dst = host.buffer(out.xmax - out.xmin, out.ymax - out.ymin);
    ASSERT_TRUE(f.apply(host, src.get(), bounds, dst.get(),
                        {out.xmin, out.xmin + dst->width(), out.ymin, out.ymin + dst->height()}, bounds, {}));
    EXPECT_EQ(f.workOver({0, dst->width(), 0, dst->height()}), x == 255);
    const int32_t r = x / 2;
    int32_t same = 0;
    for (int32_t y = 0; y < 150; y += 7)
      for (int32_t px = 0; px < 200; px += 7) same += dst->pixel32(px + r, y + r) == src->pixel32(px, y);
    if (x == 255) {
      // Every 7th pixel is sampled: 29 columns by 22 rows.
      EXPECT_EQ(same, 29 * 22) << "copied in place";
    } else {
      EXPECT_EQ(same, 0) << "filtered";
    }
  }
}

TEST(FilterModel, IdsNamesEqualsAndClones) {
  std::vector<std::unique_ptr<CoreBitmapFilter>> all;
  all.push_back(std::make_unique<CoreDropShadowFilter>());
  all.push_back(std::make_unique<CoreBlurFilter>());
  all.push_back(std::make_unique<CoreGlowFilter>());
  all.push_back(std::make_unique<CoreBevelFilter>());
  all.push_back(std::make_unique<CoreGradientFilter>(false));
  all.push_back(std::make_unique<CoreConvolutionFilter>());
  all.push_back(std::make_unique<CoreColorMatrixFilter>());
  all.push_back(std::make_unique<CoreGradientFilter>(true));
  const int32_t kinds[] = {28, 29, 30, 31, 32, 34, 35, 33};
  for (size_t i = 0; i < all.size(); ++i) {
    // The list above is in the order of the type ids, 0 to 7, which is why the second gradient
    // filter comes last.
    EXPECT_EQ(int(all[i]->filterType()), int(i));
    EXPECT_EQ(all[i]->script2Kind(), kinds[i]);
    auto c = all[i]->clone();
    EXPECT_TRUE(c->equals(*all[i])) << all[i]->className();
    EXPECT_STREQ(c->className(), all[i]->className());
    for (size_t j = 0; j < all.size(); ++j)
      if (j != i) {
        EXPECT_FALSE(all[i]->equals(*all[j]));
      }
  }
  // A changed parameter breaks equality, per kind.
  auto shadow = static_cast<CoreDropShadowFilter*>(all[0].get());
  auto s2 = shadow->clone();
  static_cast<CoreDropShadowFilter&>(*s2).knockout = true;
  EXPECT_FALSE(s2->equals(*shadow));
  auto grad = static_cast<CoreGradientFilter*>(all[4].get());
  uint32_t colors[2] = {0xFF0000FFu, 0x80FF0000u};
  uint8_t ratios[2] = {0, 255};
  grad->setStops(2, colors, ratios);
  auto g2 = grad->clone();
  EXPECT_TRUE(g2->equals(*grad));
  // The test calls no setStops on the clone, yet its table must match byte for byte.
  EXPECT_EQ(std::memcmp(static_cast<CoreGradientFilter&>(*g2).colorTable(), grad->colorTable(), 1024), 0);
  ratios[1] = 200;
  static_cast<CoreGradientFilter&>(*g2).setStops(2, colors, ratios);
  EXPECT_FALSE(g2->equals(*grad));
  auto conv = static_cast<CoreConvolutionFilter*>(all[5].get());
  conv->resize(2, 1);
  conv->matrix() = {1, 2};
  auto c2 = conv->clone();
  EXPECT_TRUE(c2->equals(*conv));
  static_cast<CoreConvolutionFilter&>(*c2).matrix()[1] = 3;
  EXPECT_FALSE(c2->equals(*conv));
  auto cm = static_cast<CoreColorMatrixFilter*>(all[6].get());
  auto m2 = cm->clone();
  float m[20] = {};
  static_cast<CoreColorMatrixFilter&>(*m2).setMatrix(m);
  EXPECT_FALSE(m2->equals(*cm));
}

TEST(FilterModel, ListAndGpuNodeLinks) {
  FilterList list;
  list.append(std::make_unique<CoreBlurFilter>());
  list.append(std::make_unique<CoreGlowFilter>());
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(list.head()->nextFilter, list.tail());
  EXPECT_EQ(list.tail()->previousFilter, list.head());
  GpuResourceNode owner;
  {
    GpuResourceNode a(&owner), b(&owner);
    EXPECT_EQ(owner.newestChild(), &b);
    EXPECT_EQ(b.previousSibling(), &a);
    EXPECT_EQ(a.nextSibling(), &b);
  }
  // The children unlinked themselves when the block ended; otherwise the owner would still point
  // at a destroyed object.
  EXPECT_EQ(owner.newestChild(), nullptr);
}

}  // namespace
}  // namespace tq
