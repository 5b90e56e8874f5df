/*
 * Checks each vector loop by running it beside the scalar per-pixel form on the same random input
 * and comparing the results. A process-wide switch, setPixelSpansWide, picks the register width,
 * so the word conversions and the source-over loop run under both settings. The fixed seed makes
 * each run draw the same pixels, and the switch is left at true when the test ends.
 */
#include "render/raster/lane_ops.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tq {
namespace {

// The vector loops against the per-pixel forms, over every length that
// leaves a different tail after the two-, four- and (long runs, in both
// register widths) eight-pixel steps, on pixels whose alphas include 0 and
// 255.
TEST(LaneOps, MatchThePerPixelForms) {
  std::mt19937 rng(7);
  auto pixel = [&] {
    uint32_t w = rng();
    uint32_t a = w >> 24;
    // Pulls the alphas near each end onto 0 and 255, so that fully clear and fully opaque pixels
    // turn up often instead of about once in 256.
    if (a < 16) a = 0;
    if (a > 240) a = 255;
    // Premultiplies, so no colour exceeds its alpha: v = 200 with a = 128 gives 25600 / 255 = 100.
    auto pm = [a](uint32_t v) { return v * a / 255; };
    return ExpandedPixel::fromArgb(a << 24 | pm((w >> 16) & 255) << 16 | pm((w >> 8) & 255) << 8 | pm(w & 255));
  };
  for (int n = 0; n <= 27; ++n) {
    // One element more than n: the extra one is a guard against writes past the end, and keeps the
    // vector non-empty at n = 0.
    std::vector<uint32_t> words(size_t(n) + 1, 0xdeadbeefu);
    for (int i = 0; i < n; ++i) words[size_t(i)] = rng();
    for (bool wideForm : {false, true}) {
      setPixelSpansWide(wideForm);
      std::vector<ExpandedPixel> lanes(size_t(n) + 1, ExpandedPixel{1, 2, 3, 4});
      wordsToLanes(lanes.data(), words.data(), n);
      for (int i = 0; i < n; ++i)
        ASSERT_EQ(lanes[size_t(i)], ExpandedPixel::fromArgb(words[size_t(i)])) << n << wideForm;
      EXPECT_EQ(lanes[size_t(n)], (ExpandedPixel{1, 2, 3, 4})) << "wrote past the end at " << n;
    }

    // Lanes above 255 keep their low 8 bits; the mask is or-ed in.
    std::vector<ExpandedPixel> wide(static_cast<size_t>(n));
    // Nine random bits give 0..511, so about half of the lanes hold more than a byte.
    for (auto& p : wide) p = {uint16_t(rng() & 0x1ff), uint16_t(rng() & 0x1ff), uint16_t(rng() & 0x1ff),
                              uint16_t(rng() & 0x1ff)};
    for (bool wideForm : {false, true}) {
      setPixelSpansWide(wideForm);
      for (uint32_t mask : {0u, 0xff000000u}) {
        std::vector<uint32_t> out(size_t(n) + 1, 0x12345678u);
        lanesToWords(out.data(), wide.data(), n, mask);
        for (int i = 0; i < n; ++i) ASSERT_EQ(out[size_t(i)], wide[size_t(i)].toArgb() | mask) << n << wideForm;
        EXPECT_EQ(out[size_t(n)], 0x12345678u) << "wrote past the end at " << n;
      }
    }
    setPixelSpansWide(true);

    std::vector<ExpandedPixel> src(static_cast<size_t>(n)), dst(static_cast<size_t>(n) + 1), want;
    for (auto& p : src) p = pixel();
    // The extra pixel is copied into want unchanged, so comparing whole vectors also catches a
    // write past n.
    for (auto& p : dst) p = pixel();
    want = dst;
    for (int i = 0; i < n; ++i) want[size_t(i)] = overPixel(src[size_t(i)], want[size_t(i)]);
    for (bool wideForm : {false, true}) {
      setPixelSpansWide(wideForm);
      std::vector<ExpandedPixel> over = dst;
      sourceOverLanes(src.data(), over.data(), n);
      EXPECT_EQ(over, want) << n << wideForm;
    }
    setPixelSpansWide(true);
    // Brings dst to the state want already has, so that the colour pass below starts from equal
    // pixels.
    sourceOverLanes(src.data(), dst.data(), n);

    ExpandedPixel c = pixel();
    for (int i = 0; i < n; ++i) want[size_t(i)] = overPixel(c, want[size_t(i)]);
    colourOverLanes(c, dst.data(), n);
    EXPECT_EQ(dst, want) << n;
  }
}

}  // namespace
}  // namespace tq
