/*
 * Checks RowOutput end to end with small synthetic rows: the chroma interpolation in both
 * directions, the planar path that leaves chroma subsampled, and the place of alpha. Luma and the
 * second chroma plane are mostly zero, so an output value can be worked out by hand from the first
 * chroma plane alone.
 */
#include "bitmap/jpegxr/row_output.h"

#include <gtest/gtest.h>

#include <vector>

namespace tq::jxr {
namespace {

// A 4:2:0 row two macroblocks wide: luma 32 x 16, each chroma plane 16 x 8. samples() hands out
// pointers into the vectors, so the Row420 must outlive the RowSamples.
struct Row420 {
  std::vector<int32_t> y = std::vector<int32_t>(32 * 16, 0);
  std::vector<int32_t> u = std::vector<int32_t>(16 * 8, 0);
  std::vector<int32_t> v = std::vector<int32_t>(16 * 8, 0);
  RowSamples samples() const {
    RowSamples s;
    s.planes[0] = y.data();
    s.planes[1] = u.data();
    s.planes[2] = v.data();
    return s;
  }
};

// Green of RGB from Y = 0, V = 0 and chroma u: ((u + 1) >> 1) + 128.
int32_t greenOf(int32_t u) { return ((u + 1) >> 1) + 128; }

TEST(JpegXrRowOutput, Chroma420CentredReproducesSamplesAndAverages) {
  Row420 row;
  // The ramp varies only along x, so vertical interpolation leaves it unchanged and all 16 output
  // rows must agree.
  for (int yy = 0; yy < 8; ++yy)
    for (int i = 0; i < 16; ++i) row.u[yy * 16 + i] = 8 * i;
  OutputSettings s;  // RGB, 8 bits, from 4:2:0
  s.internalFormat = 1;
  RowOutput out;
  ASSERT_TRUE(out.init(s, 2, 0, 0));
  std::vector<uint32_t> columns;
  out.convert(row.samples(), [&](uint32_t column, const int32_t* buffer) {
    columns.push_back(column);
    for (int py = 0; py < 16; ++py)
      for (int px = 0; px < 16; ++px) {
        int x = int(column) * 16 + px;
        // Even x: the sample 8 (x / 2); odd x: the rounded average, which
        // is 4x too; the last column has no right neighbour.
        int32_t u = x == 31 ? 120 : 4 * x;
        ASSERT_EQ(buffer[(py * 16 + px) * 3 + 1], greenOf(u)) << x << "," << py;
        // Red is green minus u when V is 0. At x = 2, u is 8, which gives green 132 and red 124.
        ASSERT_EQ(buffer[(py * 16 + px) * 3 + 0], 128 + ((u + 1) >> 1) - u) << x;
      }
  });
  EXPECT_EQ(columns, (std::vector<uint32_t>{0, 1}));
}

TEST(JpegXrRowOutput, Chroma420VerticalUsesTheRowBelow) {
  Row420 row;
  for (int yy = 0; yy < 8; ++yy)
    for (int i = 0; i < 16; ++i) row.u[yy * 16 + i] = 16 * yy;
  // At the last output row, 112 from chroma row 7 and 200 from below average to 156. Repeating the
  // edge row would give 112 instead.
  std::vector<int32_t> below(16, 200), zero(16, 0);
  RowSamples samples = row.samples();
  samples.chromaBelow[0] = below.data();
  samples.chromaBelow[1] = zero.data();
  OutputSettings s;
  s.internalFormat = 1;
  RowOutput out;
  ASSERT_TRUE(out.init(s, 2, 0, 0));
  out.convert(samples, [&](uint32_t column, const int32_t* buffer) {
    for (int py = 0; py < 16; ++py) {
      int32_t u = py == 15 ? (112 + 200 + 1) >> 1 : 8 * py;
      EXPECT_EQ(buffer[(py * 16 + 5) * 3 + 1], greenOf(u)) << py;
    }
  });
}

TEST(JpegXrRowOutput, PlanarOutputKeepsSubsampledChroma) {
  Row420 row;
  // Values run up to 127, so adding the bias of 128 stays within 255 and no sample is clamped. The
  // checked one is 178 in column 0 and 186 in column 1.
  for (int i = 0; i < 16 * 8; ++i) row.u[i] = i;
  OutputSettings s;
  s.outputColor = kOutYuv420;
  s.internalFormat = 1;
  RowOutput out;
  ASSERT_TRUE(out.init(s, 2, 0, 0));
  out.convert(row.samples(), [&](uint32_t column, const int32_t* buffer) {
    EXPECT_EQ(buffer[0], 128);
    // Chroma sample (row 3, column 2) of this macroblock.
    EXPECT_EQ(buffer[256 + 3 * 8 + 2], 128 + 3 * 16 + int32_t(column) * 8 + 2);
  });
}

TEST(JpegXrRowOutput, AlphaIsInterleavedLast) {
  std::vector<int32_t> y(16 * 16, 10), a(16 * 16, -28);
  RowSamples samples;
  samples.planes[0] = y.data();
  samples.alpha = a.data();
  OutputSettings s;
  s.outputColor = kOutYOnly;
  s.internalFormat = 0;
  s.channels = 1;
  s.alpha = true;
  RowOutput out;
  ASSERT_TRUE(out.init(s, 1, 0, 0));
  int calls = 0;
  out.convert(samples, [&](uint32_t, const int32_t* buffer) {
    ++calls;
    EXPECT_EQ(buffer[0], 138);
    EXPECT_EQ(buffer[1], 100);
    // Two values a pixel put the alpha of pixel 255 at 2 * 255 + 1.
    EXPECT_EQ(buffer[511], 100);
  });
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tq::jxr
