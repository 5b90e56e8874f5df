#include "render/raster/coverage_mask.h"

#include <gtest/gtest.h>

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

// Opaque colours take a four-pixel path: it must give exactly what the
// pixel-by-pixel path gives (the tail of a span) for every coverage over
// every level of every channel, and leave a span's uncovered pixels alone.
TEST(CoverageMask, WideSpansGiveWhatSinglePixelsGive) {
  for (uint32_t colour : {0xFF000000u, 0xFFFFFFFFu, 0xFF3366CCu, 0xFF01FE80u}) {
    for (int cov = 0; cov < 256; ++cov) {
      std::vector<uint32_t> wide(256), single(256);
      std::vector<uint8_t> k(256, uint8_t(cov));
      for (uint32_t d = 0; d < 256; ++d) wide[d] = single[d] = d * 0x01010101u ^ (d << 8) ^ (0x5A << 16);
      compositeCoverageSpan(wide.data(), k.data(), 256, colour);
      for (size_t i = 0; i < 256; ++i) compositeCoverageSpan(&single[i], &k[i], 1, colour);
      ASSERT_EQ(wide, single) << std::hex << colour << " coverage " << std::dec << cov;
    }
  }
  // Mixed coverage within a group of four, and a tail.
  std::vector<uint32_t> wide(7, 0x80402010u), single(7, 0x80402010u);
  const uint8_t k[7] = {0, 255, 17, 0, 255, 255, 128};
  compositeCoverageSpan(wide.data(), k, 7, 0xFF102030u);
  for (size_t i = 0; i < 7; ++i) compositeCoverageSpan(&single[i], &k[i], 1, 0xFF102030u);
  EXPECT_EQ(wide, single);
  EXPECT_EQ(wide[0], 0x80402010u);
  EXPECT_EQ(wide[1], 0xFF102030u);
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
