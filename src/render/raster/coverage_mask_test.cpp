#include "render/raster/coverage_mask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tq {
namespace {

// Source-over in real numbers, rounded per channel: the routine must agree
// within one level for every coverage and a spread of colours and
// destinations.
TEST(CoverageMask, SpanMatchesRealSourceOver) {
  const uint32_t colours[] = {0xFF000000u, 0xFFFFFFFFu, 0x80FF8000u, 0x01123456u, 0xFF3366CCu};
  const uint32_t below[] = {0x00000000u, 0xFFFFFFFFu, 0x80402010u, 0xFF000000u};
  for (uint32_t c : colours)
    for (uint32_t d : below)
      for (int cov = 0; cov < 256; ++cov) {
        uint32_t px = d;
        const uint8_t k = uint8_t(cov);
        compositeCoverageSpan(&px, &k, 1, c);
        const double a = (c >> 24) / 255.0 * cov / 255.0;
        for (int shift = 0; shift < 32; shift += 8) {
          const double s = shift == 24 ? a * 255 : ((c >> shift) & 255) * a;
          const double want = s + ((d >> shift) & 255) * (1 - a);
          EXPECT_NEAR(double((px >> shift) & 255), want, 1.01)
              << std::hex << "colour " << c << " below " << d << " coverage " << std::dec << cov << " shift " << shift;
        }
      }
  // Full coverage of an opaque colour is the colour; no coverage, no change.
  uint32_t px[2] = {0x12345678u, 0x12345678u};
  const uint8_t k[2] = {255, 0};
  compositeCoverageSpan(px, k, 2, 0xFF3366CCu);
  EXPECT_EQ(px[0], 0xFF3366CCu);
  EXPECT_EQ(px[1], 0x12345678u);
}

// Opaque colours: each channel is round(colour x c / 255) + round(below x
// (255 - c) / 255), alpha c + round(alpha below x (255 - c) / 255).
uint32_t opaqueOver(uint32_t d, uint32_t c, uint32_t argb) {
  auto r = [](uint32_t x) { return uint32_t(std::lround(x / 255.0)); };
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8)
    out |= std::min<uint32_t>(r(((argb >> shift) & 255) * c) + r(((d >> shift) & 255) * (255 - c)), 255) << shift;
  return out | std::min<uint32_t>(c + r((d >> 24) * (255 - c)), 255) << 24;
}

// Opaque colours take four pixels a step, the last one to three through a
// padded copy: every coverage over every level of every channel at every
// span length up to two groups and a tail, each pixel as the rounding
// rule says, and nothing written past the span.
TEST(CoverageMask, OpaqueSpansOfEveryLengthFollowTheRoundingRule) {
  for (uint32_t colour : {0xFF000000u, 0xFFFFFFFFu, 0xFF3366CCu, 0xFF01FE80u}) {
    for (int cov = 0; cov < 256; ++cov) {
      std::vector<uint32_t> px(256);
      std::vector<uint8_t> k(256, uint8_t(cov));
      for (uint32_t d = 0; d < 256; ++d) px[d] = d * 0x01010101u ^ (d << 8) ^ (0x5A << 16);
      const std::vector<uint32_t> below = px;
      compositeCoverageSpan(px.data(), k.data(), 256, colour);
      for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ(px[i], opaqueOver(below[i], uint32_t(cov), colour))
            << std::hex << colour << " coverage " << std::dec << cov << " at " << i;
    }
  }
  // Mixed coverage (none, full, partial) within groups and tails of every
  // length; a guard word after the span stays.
  const uint8_t k[11] = {0, 255, 17, 0, 255, 255, 128, 0, 1, 254, 90};
  for (int32_t n = 1; n <= 11; ++n) {
    std::vector<uint32_t> px(size_t(n) + 1, 0x80402010u);
    compositeCoverageSpan(px.data(), k, n, 0xFF102030u);
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(px[size_t(i)], opaqueOver(0x80402010u, k[i], 0xFF102030u)) << n << " " << i;
    EXPECT_EQ(px[size_t(n)], 0x80402010u) << n;
    // Blocks of exactly the span's size (the address checker sees any
    // read or write past them).
    std::vector<uint32_t> exact(size_t(n), 0x80402010u);
    const std::vector<uint8_t> cover(k, k + n);
    compositeCoverageSpan(exact.data(), cover.data(), n, 0xFF102030u);
    EXPECT_TRUE(std::equal(exact.begin(), exact.end(), px.begin())) << n;
  }
}

// Solid rectangles of every width (stored sixteen bytes at a time where
// they can) cover exactly their columns; a translucent one blends.
TEST(CoverageMask, RectanglesOfEveryWidthCoverTheirColumnsOnly) {
  for (int64_t width = 1; width <= 21; ++width) {
    std::vector<uint32_t> pixels(32 * 3, 0x11223344u);
    CoverageCanvas canvas{pixels.data(), 32, 3, 32};
    canvas.clipToAll();
    compositeCoverageRect(canvas, 3, 1, 3 + width, 2, 0xFF00FF00u);
    for (int64_t x = 0; x < 32; ++x)
      for (int64_t y = 0; y < 3; ++y)
        EXPECT_EQ(pixels[size_t(y * 32 + x)], y == 1 && x >= 3 && x < 3 + width ? 0xFF00FF00u : 0x11223344u)
            << width << ": " << x << "," << y;
  }
  uint32_t px = 0xFF000000u;
  CoverageCanvas one{&px, 1, 1, 1};
  one.clipToAll();
  compositeCoverageRect(one, 0, 0, 1, 1, 0x80FFFFFFu);
  EXPECT_NEAR(double((px >> 8) & 255), 128, 1.01);
  EXPECT_EQ(px >> 24, 255u);
}

// Masks and rectangles are cut to the clip whatever their position, far
// off ones included (positions beyond 32 bits never wrap in).
TEST(CoverageMask, MasksAndRectanglesStayInsideTheClip) {
  std::vector<uint32_t> pixels(8 * 6, 0);
  CoverageCanvas canvas{pixels.data(), 8, 6, 8};
  canvas.clipLeft = 1;
  canvas.clipTop = 1;
  canvas.clipRight = 7;
  canvas.clipBottom = 5;
  std::vector<uint8_t> bits(4 * 4, 255);
  const CoverageMask mask{bits.data(), 4, 4, 4};
  struct Case {
    int64_t x, y;
    int touched;
  };
  const Case cases[] = {{-2, -2, 1}, {5, 3, 4}, {2, 2, 12}, {int64_t(1) << 40, 0, 0}, {0, -(int64_t(1) << 33), 0},
                        {(int64_t(1) << 32) + 2, 2, 0}};
  for (const Case& c : cases) {
    std::fill(pixels.begin(), pixels.end(), 0);
    compositeCoverageMask(canvas, mask, c.x, c.y, 0xFF0000FFu);
    int touched = 0;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x)
        if (pixels[y * 8 + x]) {
          ++touched;
          EXPECT_TRUE(x >= 1 && x < 7 && y >= 1 && y < 5) << x << "," << y;
        }
    EXPECT_EQ(touched, c.touched) << c.x << "," << c.y;
  }
  std::fill(pixels.begin(), pixels.end(), 0);
  compositeCoverageRect(canvas, -100, 0, 100, 2, 0xFFFFFFFFu);
  int touched = 0;
  for (uint32_t p : pixels) touched += p != 0;
  EXPECT_EQ(touched, 6);
}

}  // namespace
}  // namespace tq
