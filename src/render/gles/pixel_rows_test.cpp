/*
 * Checks the row copy, the dither and the buffer reset. The copy tests use images whose pixels
 * encode their own coordinates, so a wrong row or column shows up directly in the compared value.
 */
#include "render/gles/pixel_rows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace tq::gles {
namespace {

// Pixel (x, y) of the source answers (y << 16) | x, so every destination
// pixel names the source pixel it came from; rows are stored when written.
class CoordImage final : public RowImage {
 public:
  // Only destinations get storage, filled with a marker that shows untouched pixels. A source made
  // with store false computes its pixels and must not be written or asked through at().
  CoordImage(int32_t w, int32_t h, bool store) : w_(w), h_(h) {
    if (store) pixels_.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0xDEADBEEFu);
  }
  int32_t width() const override { return w_; }
  int32_t height() const override { return h_; }
  void readPixels(int32_t x, int32_t y, uint32_t* out, int32_t count) const override {
    ++reads;
    // Pixel (5, 2) reads as 0x00020005. Columns must stay below 65,536 or they would run into the
    // row half.
    for (int32_t k = 0; k < count; ++k) out[k] = (static_cast<uint32_t>(y) << 16) | static_cast<uint32_t>(x + k);
  }
  void writePixels(int32_t x, int32_t y, const uint32_t* in, int32_t count) override {
    // A failed ASSERT returns from this function, so a span that is too wide or a row that is too
    // low stops before the store.
    ASSERT_GE(x, 0);
    ASSERT_LE(x + count, w_);
    ASSERT_LT(y, h_);
    for (int32_t k = 0; k < count; ++k) pixels_[static_cast<size_t>(y) * w_ + x + k] = in[k];
  }
  uint32_t at(int32_t x, int32_t y) const { return pixels_[static_cast<size_t>(y) * w_ + x]; }
  mutable int reads = 0;

 private:
  int32_t w_, h_;
  std::vector<uint32_t> pixels_;
};

uint32_t coord(int32_t x, int32_t y) { return (static_cast<uint32_t>(y) << 16) | static_cast<uint32_t>(x); }

TEST(ScaleCopyRows, DoublingRepeatsEachPixelInATwoByTwoBlock) {
  CoordImage src(4, 4, false), dst(8, 8, true);
  EXPECT_EQ(scaleCopyRows(src, dst), 1);
  // Halving in integers is what the copy does here: column 5 takes 5 * 4 / 8 = 2.
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(dst.at(x, y), coord(x / 2, y / 2)) << x << "," << y;
}

TEST(ScaleCopyRows, EqualWidthsCopyInChunksAndKeepEveryColumn) {
  CoordImage src(600, 3, false), dst(600, 2, true);
  scaleCopyRows(src, dst);
  EXPECT_EQ(src.reads, 2 * 3);  // 256 + 256 + 88 per row
  // Column 599 lies in the short last span (512 to 599) and column 300 in the second one.
  // Destination row 1 takes source row 1 * 3 / 2 = 1.
  EXPECT_EQ(dst.at(599, 0), coord(599, 0));
  EXPECT_EQ(dst.at(300, 1), coord(300, 1));
}

// A 20,000-wide image stored in a 16,384 texture reaches its last columns,
// and enlarging two rows 512 times still shows the second row.
TEST(ScaleCopyRows, WideShrinkAndLargeEnlargementIndexIn64Bits) {
  CoordImage wide(20000, 1, false), narrow(16384, 1, true);
  scaleCopyRows(wide, narrow);
  // 16383 * 20000 / 16384 is 19998.8, cut to 19998; the step is about 1.22 columns, so the very
  // last source column is not sampled.
  EXPECT_EQ(narrow.at(16383, 0), coord(19998, 0));
  EXPECT_EQ(narrow.at(8192, 0), coord(10000, 0));

  CoordImage tiny(1, 2, false), tall(1, 1024, true);
  scaleCopyRows(tiny, tall);
  EXPECT_EQ(tall.at(0, 511), coord(0, 0));
  // 512 * 2 / 1024 is exactly 1, the first destination row to take the second source row.
  EXPECT_EQ(tall.at(0, 512), coord(0, 1));
  EXPECT_EQ(tall.at(0, 1023), coord(0, 1));
}

TEST(ScaleCopyRows, EmptyImagesCopyNothing) {
  CoordImage src(4, 4, false), none(4, 0, true), narrow(0, 4, true);
  EXPECT_EQ(scaleCopyRows(src, none), 1);
  EXPECT_EQ(scaleCopyRows(src, narrow), 1);
  CoordImage emptySrc(0, 0, false), dst(2, 2, true);
  EXPECT_EQ(scaleCopyRows(emptySrc, dst), 1);
  // The marker is still there and no read was counted, so the size check comes before any pixel
  // access.
  EXPECT_EQ(dst.at(1, 1), 0xDEADBEEFu);
  EXPECT_EQ(src.reads, 0);
}

TEST(DitherRow, ThresholdsFollowTheMatrixAndSaturate) {
  uint32_t p[4] = {0xFAFAFAFAu, 0xFAFAFAFAu, 0xFAFAFAFAu, 0xFAFAFAFAu};
  ditherRow(p + 3, 3, 3, 1);  // threshold 5
  // 0xFA + 5 is 250 + 5 = 255, which just reaches the limit.
  EXPECT_EQ(p[3], 0xFFFFFFFFu);
  ditherRow(p, 0, 0, 1);  // threshold 0
  EXPECT_EQ(p[0], 0xFAFAFAFAu);
  // Five pixels starting at x = 1 run past the matrix width: the last has x = 5, and 5 & 3 = 1
  // gives threshold 11 again.
  uint32_t row[5] = {0x10203040u, 0, 0, 0, 0x00FF0001u};
  ditherRow(row, 1, 2, 5);  // thresholds 11, 1, 9, 3, 11
  EXPECT_EQ(row[0], 0x1B2B3B4Bu);
  EXPECT_EQ(row[1], 0x01010101u);
  EXPECT_EQ(row[2], 0x09090909u);
  EXPECT_EQ(row[3], 0x03030303u);
  EXPECT_EQ(row[4], 0x0BFF0B0Cu);
}

TEST(ResetByteBuffer, FreesAndZeroes) {
  ByteBuffer b;
  b.data = static_cast<uint8_t*>(std::malloc(64));
  b.capacity = 64;
  b.length = 10;
  resetByteBuffer(b);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.capacity, 0u);
  EXPECT_EQ(b.length, 0u);
  resetByteBuffer(b);  // twice is harmless
}

}  // namespace
}  // namespace tq::gles
