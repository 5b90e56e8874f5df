// The shadow family: offsets, margins, colours and the composites of the
// inner, knockout, drawSource and fullBevel flags.
#include <gtest/gtest.h>
#include <cstring>

#include "bitmap/filters/filter_test_support.h"
#include "bitmap/filters/shadow_filters.h"
#include "surface/image/premultiply.h"

namespace tq {
namespace {

constexpr double kAngle45 = 0.785398163;

// Applies as the render tree does: the output of the whole source lands at
// (0, 0); returns the destination and the output rectangle.
std::unique_ptr<MemoryPixelBuffer> applyShadow(FilterTestHost& host, CoreDropShadowFilter& f,
                                               MemoryPixelBuffer& src, SRECT* outRect = nullptr,
                                               bool expect = true) {
  SRECT bounds{0, src.width(), 0, src.height()}, out, r100{0, 100, 0, 100};
  EXPECT_TRUE(f.computeOutputRect(bounds, bounds, out, 1, {}));
  int32_t rx = 0, ry = 0;
  if (!f.inner) {
    f.computeOutputRect(bounds, {0, 100, 0, 100}, r100, 1, {});
    rx = -r100.xmin;
    ry = -r100.ymin;
  }
  auto dst = host.buffer(out.xmax - out.xmin, out.ymax - out.ymin);
  SRECT dest{-rx, out.xmax - out.xmin - rx, -ry, out.ymax - out.ymin - ry};
  EXPECT_EQ(f.apply(host, &src, bounds, dst.get(), dest, bounds, {}), expect);
  if (outRect) *outRect = out;
  return dst;
}

std::unique_ptr<MemoryPixelBuffer> opaqueSquare(FilterTestHost& host, int32_t size, int32_t inset,
                                                uint32_t color = 0xFF2040C0u) {
  auto b = host.buffer(size, size);
  for (int y = inset; y < size - inset; ++y)
    for (int x = inset; x < size - inset; ++x) b->setPixel32(x, y, color);
  return b;
}

TEST(ShadowFilter, OffsetAt45Degrees) {
  CoreDropShadowFilter f;
  f.angle = kAngle45;
  f.distance = 4;
  auto o = f.offset({}, true);
  EXPECT_EQ(o.dx, 2);
  EXPECT_EQ(o.fx, 212);
  EXPECT_EQ(o.dy, 2);
  EXPECT_EQ(o.fy, 212);
  // Negative offsets floor; NaN counts as 0.
  f.angle = kAngle45 + 3.14159265;
  o = f.offset({}, true);
  EXPECT_EQ(o.dx, -3);
  EXPECT_EQ(o.fx, 256 - 212);
  f.distance = std::nan("");
  o = f.offset({}, true);
  EXPECT_EQ(o.dx, 0);
  EXPECT_EQ(o.fx, 0);
  f.distance = 1e300;  // saturates, never undefined
  f.offset({}, true);
}

TEST(ShadowFilter, MarginsRoundHalfToEven) {
  CoreDropShadowFilter f;
  f.quality = 0;
  f.blurX = f.blurY = 8;
  int32_t mX, mY;
  f.margins({}, {}, mX, mY);
  EXPECT_EQ(mX, 0);  // round(0.5) = 0
  f.quality = 1;
  f.blurX = 6;  // (6 + 1) / 2 = 3.5 -> 4
  f.blurY = 4;  // 2.5 -> 2
  f.margins({}, {}, mX, mY);
  EXPECT_EQ(mX, 4);
  EXPECT_EQ(mY, 2);
}

TEST(ShadowFilter, PlainShadowIsTheAlphaInTheColourUnderTheObject) {
  FilterTestHost host;
  auto src = host.buffer(6, 6);
  src->setPixel32(2, 2, 0x80402010u);
  src->setPixel32(3, 3, 0xFF102030u);
  CoreDropShadowFilter f;
  f.blurX = f.blurY = 0;
  f.color = 0xFF00FF00u;
  f.drawSource = false;
  SRECT out;
  auto dst = applyShadow(host, f, *src, &out);
  // Blur 0 still has the margin round((1 + 1) / 2) = 1.
  EXPECT_EQ(out, (SRECT{-1, 7, -1, 7}));
  auto at = [&](int x, int y) { return dst->pixel32(x + 1, y + 1); };
  EXPECT_EQ(at(2, 2), multiplyColorChannels(0xFF00FF00u, 0x80));
  EXPECT_EQ(at(3, 3), 0xFF00FF00u);
  EXPECT_EQ(at(0, 0), 0u);
  // With the object drawn on top the object wins where it is opaque.
  f.drawSource = true;
  dst = applyShadow(host, f, *src);
  EXPECT_EQ(at(3, 3), 0xFF102030u);
}

TEST(ShadowFilter, StrengthScalesAndCaps) {
  FilterTestHost host;
  auto src = host.buffer(3, 3);
  src->setPixel32(1, 1, 0x64000000u);  // alpha 100
  CoreDropShadowFilter f;
  f.blurX = f.blurY = 0;
  f.drawSource = false;
  f.strength = 512;
  auto dst = applyShadow(host, f, *src);
  EXPECT_EQ(dst->pixel32(2, 2) >> 24, 200u);
  src->setPixel32(1, 1, 0xC8000000u);  // 200 doubled caps at 255
  dst = applyShadow(host, f, *src);
  EXPECT_EQ(dst->pixel32(2, 2) >> 24, 255u);
  // A negative strength (a movie record may hold one) gives nothing.
  f.strength = -256;
  dst = applyShadow(host, f, *src);
  EXPECT_EQ(dst->pixel32(2, 2), 0u);
}

TEST(ShadowFilter, BevelHighlightsTheLitEdges) {
  FilterTestHost host;
  auto src = opaqueSquare(host, 20, 5);
  CoreBevelFilter f;
  f.angle = kAngle45;
  f.distance = 2;
  f.blurX = f.blurY = 0;
  f.color = 0xFFFFFFFFu;
  f.secondColor = 0xFF000000u;
  f.inner = false;
  f.knockout = true;  // the bevel alone
  f.drawSource = false;
  SRECT out;
  auto dst = applyShadow(host, f, *src, &out);
  auto at = [&](int x, int y) { return dst->pixel32(x - out.xmin, y - out.ymin); };
  // Knockout hides the object's own area.
  EXPECT_EQ(at(10, 10), 0u);
  f.knockout = false;
  f.fullBevel = true;
  f.drawSource = true;  // the bevel over the object
  dst = applyShadow(host, f, *src, &out);
  EXPECT_EQ(at(10, 10), 0xFF2040C0u);
  // Top-left edge inside the square: highlight; bottom-right: shadow.
  uint32_t lit = at(5, 10), dark = at(14, 10);
  EXPECT_GT(lit & 255, 0xC0u);
  EXPECT_LT(dark & 255, 0xC0u);
}

TEST(ShadowFilter, GradientBevelCentresOnEntry128) {
  CoreGradientFilter f(true);
  uint32_t colors[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
  uint8_t ratios[3] = {0, 128, 255};
  f.setStops(3, colors, ratios);
  EXPECT_EQ(f.colorTable()[128], 0xFF00FF00u);
  EXPECT_EQ(f.colorTable()[0], 0xFF0000FFu);
  EXPECT_EQ(f.colorTable()[255], 0xFFFF0000u);
  FilterTestHost host;
  auto src = opaqueSquare(host, 12, 3);
  f.blurX = f.blurY = 0;
  f.distance = 0;
  f.inner = false;
  f.knockout = true;
  f.drawSource = false;
  SRECT out;
  auto dst = applyShadow(host, f, *src, &out);
  // Distance 0: the two samples cancel, value 0, entry 128 everywhere the
  // object does not cover.
  EXPECT_EQ(dst->pixel32(0, 0), 0xFF00FF00u);
}

TEST(ShadowFilter, GradientTableToleratesUnorderedRatios) {
  CoreGradientFilter f(false);
  uint32_t colors[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x80FFFFFFu};
  uint8_t ratios[4] = {200, 100, 100, 50};
  f.setStops(4, colors, ratios);
  uint32_t table[256];
  std::memcpy(table, f.colorTable(), sizeof table);
  for (uint32_t c : table) EXPECT_LE((c >> 16) & 255, c >> 24);
  uint32_t many[16] = {};
  uint8_t manyRatios[16] = {};
  f.setStops(40, many, manyRatios);  // at most 16 are read
  EXPECT_EQ(f.stopCount(), 16);
}

TEST(ShadowFilter, InnerGlowStaysInsideAndKnockoutGlowOutside) {
  FilterTestHost host;
  auto src = opaqueSquare(host, 16, 4);
  CoreGlowFilter glow;
  glow.color = 0xFFFF0000u;
  glow.strength = 512;
  glow.inner = true;
  SRECT out;
  auto dst = applyShadow(host, glow, *src, &out);
  EXPECT_EQ(out, (SRECT{0, 16, 0, 16}));
  EXPECT_EQ(dst->pixel32(1, 1), 0u);  // outside the object: transparent
  // Red at the rim, the object's own colour in the middle.
  EXPECT_GT(dst->pixel32(4, 8) >> 16 & 255, 0x80u);
  EXPECT_EQ(dst->pixel32(8, 8), 0xFF2040C0u);
  glow.inner = false;
  glow.knockout = true;
  dst = applyShadow(host, glow, *src, &out);
  auto at = [&](int x, int y) { return dst->pixel32(x - out.xmin, y - out.ymin); };
  EXPECT_EQ(at(8, 8), 0u);  // the opaque interior is knocked out
  EXPECT_NE(at(3, 8), 0u);  // the glow around it stays
}

TEST(ShadowFilter, RefusedSizesAndFormats) {
  FilterTestHost host;
  auto src = opaqueSquare(host, 8, 2);
  CoreDropShadowFilter f;
  auto opaque = host.buffer(8, 8, PixelBuffer::k32BitOpaque);
  EXPECT_FALSE(f.apply(host, src.get(), {0, 8, 0, 8}, opaque.get(), {0, 8, 0, 8}, {0, 8, 0, 8}, {}));
  host.maxArea = 10;
  applyShadow(host, f, *src, nullptr, false);
}

TEST(ShadowFilter, OutputRectangles) {
  CoreDropShadowFilter f;  // blur 4, quality 1: margin round(2.5) = 2
  f.angle = 0;
  f.distance = 3;
  SRECT out;
  ASSERT_TRUE(f.computeOutputRect({0, 10, 0, 10}, {0, 10, 0, 10}, out, 1, {}));
  EXPECT_EQ(out, (SRECT{-0, 15, -2, 12}));
  CoreBevelFilter b;
  b.distance = 3;
  b.angle = 0;
  ASSERT_TRUE(b.computeOutputRect({0, 10, 0, 10}, {0, 10, 0, 10}, out, 1, {}));
  EXPECT_EQ(out, (SRECT{-5, 15, -2, 12}));
  f.inner = true;
  ASSERT_TRUE(f.computeOutputRect({0, 10, 0, 10}, {0, 10, 0, 10}, out, 1, {}));
  EXPECT_EQ(out, (SRECT{0, 10, 0, 10}));
  ASSERT_FALSE(f.computeOutputRect({}, {0, INT32_MAX - 1, 0, 10}, out, 1, {}));
}

}  // namespace
}  // namespace tq
