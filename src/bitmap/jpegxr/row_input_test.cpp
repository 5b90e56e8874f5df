/*
 * Feeds RowInput synthetic macroblocks through its fetch callback and checks the planes, covering
 * padding, level shift, alpha and the unknown-depth warning. The last test calls subsampleChroma
 * directly with hand-computed filter sums.
 */
#include "bitmap/jpegxr/row_input.h"

#include <gtest/gtest.h>

#include <vector>

#include "bitmap/jpegxr/sample_convert.h"

namespace tq::jxr {
namespace {

TEST(JpegXrRowInput, PaddingRepeatsTheLastRowAndColumn) {
  InputSettings s;  // 8-bit RGB to YUV 4:4:4, not scaled
  // One pixel more than a macroblock, so the second column and row are padding except for their
  // first line.
  s.width = s.height = 17;
  s.widthMacroblocks = s.heightMacroblocks = 2;
  RowInput in;
  ASSERT_TRUE(in.init(s));
  auto pixel = [](uint32_t x, uint32_t y, int c) { return int32_t(c == 0 ? x * 7 : c == 1 ? y * 5 : x + y); };
  for (uint32_t r = 0; r < 2; ++r) {
    std::vector<uint32_t> columns;
    in.read(r, [&](uint32_t column, uint32_t row, int32_t* buffer) {
      columns.push_back(column);
      for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
          uint32_t px = column * 16 + x, py = row * 16 + y;
          // 999 lies outside the 8-bit range, so any padding that finish failed to replace would
          // show up in the comparison.
          for (int c = 0; c < 3; ++c)
            buffer[(y * 16 + x) * 3 + c] = px < 17 && py < 17 ? pixel(px, py, c) : 999;
        }
    });
    EXPECT_EQ(columns, (std::vector<uint32_t>{0, 1}));
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 32; ++x) {
        uint32_t i = y * 32 + x;
        int32_t a = in.plane(0)[i], b = in.plane(1)[i], c = in.plane(2)[i];
        // Undoing the transform allows an exact comparison with the source pixels, still
        // level-shifted by 128.
        yuvToRgb(a, b, c);
        // Padding is expected to equal the nearest image pixel: x = 20 reads column 16, whose
        // first channel is 112 - 128 = -16.
        uint32_t sx = x < 17 ? x : 16, sy = r * 16 + y < 17 ? r * 16 + y : 16;
        ASSERT_EQ(a, pixel(sx, sy, 0) - 128) << x << "," << r * 16 + y;
        ASSERT_EQ(b, pixel(sx, sy, 1) - 128);
        ASSERT_EQ(c, pixel(sx, sy, 2) - 128);
      }
  }
}

TEST(JpegXrRowInput, LevelShiftAndAlpha) {
  InputSettings s;
  s.externalColor = kOutYOnly;
  s.internalFormat = 0;
  s.channels = 1;
  s.alpha = true;
  s.scaled = true;
  RowInput in;
  ASSERT_TRUE(in.init(s));
  in.read(0, [](uint32_t, uint32_t, int32_t* buffer) {
    for (int i = 0; i < 256; ++i) {
      // One channel plus alpha makes a stride of 2, with alpha at the odd positions.
      buffer[2 * i] = 128;
      buffer[2 * i + 1] = 255;
    }
  });
  EXPECT_EQ(in.plane(0)[0], 0);  // 128 in 8 bits is 0, scaled or not
  // 255 - 128 = 127, and scaling multiplies by 8.
  EXPECT_EQ(in.alpha()[255], 127 * 8);
}

TEST(JpegXrRowInput, UnknownBitDepthWarnsOnce) {
  InputSettings s;
  s.bitDepth = 12;
  RowInput in;
  // Capture starts before init because the message is printed there, not during read.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(in.init(s));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "XXXX Don't know how to scale bit depth 12?\n");
}

TEST(JpegXrRowInput, ChromaSubsampling) {
  const uint32_t width = 16;
  std::vector<int32_t> rows(width * 16), out(8 * 16);
  // Each row holds its own number, so the expected sums below can be read as row indices times
  // weights.
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < width; ++x) rows[y * width + x] = int32_t(y);
  // 4:2:2: horizontal only; constant rows stay.
  subsampleChroma(rows.data(), nullptr, nullptr, width, false, out.data());
  EXPECT_EQ(out[3 * 8 + 5], 3);
  // 4:2:0 at the top and bottom image edges: mirrored above, x2 = x0 below.
  subsampleChroma(rows.data(), nullptr, nullptr, width, true, out.data());
  EXPECT_EQ(out[0], (2 + 4 * 1 + 0 + 4 * 1 + 2 + 8) >> 4);
  // The sum is 230, giving 14; the second 14 is row 14 standing in for row 16.
  EXPECT_EQ(out[7 * 8], (12 + 4 * 13 + 6 * 14 + 4 * 15 + 14 + 8) >> 4);
  EXPECT_EQ(out[3 * 8 + 2], (4 + 20 + 36 + 28 + 8 + 8) >> 4);
  // With neighbouring macroblock rows.
  std::vector<int32_t> above(width * 2, 50), below(width, 100);
  subsampleChroma(rows.data(), above.data(), below.data(), width, true, out.data());
  // 264 >> 4 = 16, where the mirrored edge gave 1, so the rows above were really used.
  EXPECT_EQ(out[1], (50 + 4 * 50 + 0 + 4 * 1 + 2 + 8) >> 4);
  EXPECT_EQ(out[7 * 8 + 1], (12 + 4 * 13 + 6 * 14 + 4 * 15 + 100 + 8) >> 4);
}

}  // namespace
}  // namespace tq::jxr
