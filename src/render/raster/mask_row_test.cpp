#include <gtest/gtest.h>

#include <vector>

#include "render/raster/pixel_copier.h"

namespace tq {
namespace {

// The per-pixel rule the vector form must give exactly: each channel
// (c x a) >> 8, alpha 255 keeping the pixel and alpha 0 clearing it.
uint32_t maskedPixel(uint32_t p, uint32_t m) {
  const uint32_t a = m >> 24;
  if (a == 255) return p;
  uint32_t out = 0;
  for (int s = 0; s < 32; s += 8) out |= ((((p >> s) & 255) * a) >> 8) << s;
  return out;
}

TEST(MaskRow, VectorFormEqualsThePerPixelRule) {
  // Every (channel, alpha) pair, in rows whose lengths leave tails of 0-3.
  std::vector<uint32_t> row, mask;
  for (uint32_t c = 0; c < 256; ++c)
    for (uint32_t a = 0; a < 256; ++a) {
      row.push_back(c * 0x01010101u ^ (a << 8));
      mask.push_back(a << 24 | (c ^ 0x5A));
    }
  for (int32_t tail : {0, 1, 2, 3}) {
    const int32_t n = int32_t(row.size()) - tail;
    std::vector<uint32_t> got(row.begin(), row.begin() + n);
    maskRow(got.data(), mask.data(), n);
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(got[size_t(i)], maskedPixel(row[size_t(i)], mask[size_t(i)])) << i;
  }
}

}  // namespace
}  // namespace tq
