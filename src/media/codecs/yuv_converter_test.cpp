/*
 * Checks the converter's pixels against a second, plainly written form of the colour formula, then
 * uses the single-pixel call as the yardstick for the other kernels. The first test ties yuvToArgb
 * to Reference; the row, span, 16-bit and vector tests compare with yuvToArgb, so a failure in the
 * first puts the rest in doubt. The opposite direction, BGR to planes, is checked against rounded
 * products written out in the test and by a grey round trip.
 */
#include "media/codecs/yuv_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tq {
namespace {

// The per-channel formula, written independently of the packed lanes.
struct Reference {
  // kr and kb are the red and blue luma weights; green's share is what remains up to 1. gain
  // stretches the 219 steps of luma 16-235 to 255 and s stretches chroma 112 to 127.5. In full
  // range both are 1, and the clamps in argb still apply.
  double kr, kb, offset, gain, s;
  Reference(int matrix, bool full) {
    kr = 0.299, kb = 0.114;
    if (matrix == 1) kr = 0.2126, kb = 0.0722;
    if (matrix == 2) kr = 0.212, kb = 0.087;
    if (matrix == 3) kr = 0.3, kb = 0.11;
    offset = full ? 0 : 16;
    gain = full ? 1 : 255.0 / 219.0;
    s = full ? 1 : 255.0 / 224.0;
  }
  // Adds a half in 1/256 units, cuts towards zero, then floors by the shift. -0.6 gives -153.6 +
  // 128 = -25.6, cut to -25 and shifted to -1, while -0.501 gives -0.256, which is cut to 0 and
  // stays 0. A floor or std::round would give -1 for the second.
  static int term(double v) { return int(std::trunc(std::fma(v, 256.0, 128.0))) >> 8; }
  uint32_t argb(int y, int u, int v) const {
    const double kg = 1 - kr - kb;
    int l = std::clamp(y, 16, 235), cu = std::clamp(u - 128, -112, 112),
        cv = std::clamp(v - 128, -112, 112);
    // Each product is rounded by itself before the sum, since the tables store rounded terms;
    // rounding the finished sum instead could land on another level.
    int ty = term((l - offset) * gain);
    int r = ty + term(cv * (2 * (1 - kr) * s));
    int g = ty + term(-cv * (2 * kr * (1 - kr) * s / kg)) + term(-cu * (2 * kb * (1 - kb) * s / kg));
    int b = ty + term(cu * (2 * (1 - kb) * s));
    auto c = [](int x) { return uint32_t(std::clamp(x, 0, 255)); };
    return 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
  }
};

// The points sit on or beside the clamp edges 16, 235 and 240 and the chroma centre 128, so an
// edge that is one off shows up in the comparison.
TEST(YuvConverter, PackedLanesMatchTheChannelFormulaForEveryMatrixAndRange) {
  const int points[] = {0, 1, 15, 16, 17, 60, 127, 128, 129, 200, 234, 235, 236, 240, 254, 255};
  for (int matrix : {0, 1, 2, 3, 7, -1}) {
    for (bool full : {false, true}) {
      YuvConverter* c = yuvConverterCreate(matrix, full);
      ASSERT_NE(c, nullptr);
      Reference ref(matrix, full);
      for (int y : points)
        for (int u : points)
          for (int v : points)
            ASSERT_EQ(yuvToArgb(c, y, u, v), ref.argb(y, u, v))
                << "matrix " << matrix << " full " << full << " yuv " << y << "," << u << "," << v;
      yuvConverterDestroy(c);
    }
  }
}

TEST(YuvConverter, ClampsLumaAndChromaInBothRanges) {
  for (bool full : {false, true}) {
    YuvConverter* c = yuvConverterCreate(0, full);
    for (int y = 0; y < 16; ++y) EXPECT_EQ(yuvToArgb(c, y, 90, 170), yuvToArgb(c, 16, 90, 170));
    for (int y = 236; y < 256; ++y) EXPECT_EQ(yuvToArgb(c, y, 90, 170), yuvToArgb(c, 235, 90, 170));
    EXPECT_EQ(yuvToArgb(c, 100, 255, 0), yuvToArgb(c, 100, 240, 16));
    yuvConverterDestroy(c);
  }
  YuvConverter* video = yuvConverterCreate(0, false);
  EXPECT_EQ(yuvToArgb(video, 235, 128, 128), 0xFFFFFFFFu);
  EXPECT_EQ(yuvToArgb(video, 16, 128, 128), 0xFF000000u);
  // Reconfiguring with the same key keeps the tables; a new key rebuilds.
  uint32_t before = yuvToArgb(video, 120, 60, 200);
  yuvConverterConfigure(video, 1, false);
  EXPECT_NE(yuvToArgb(video, 120, 60, 200), before);
  yuvConverterConfigure(video, 0, false);
  EXPECT_EQ(yuvToArgb(video, 120, 60, 200), before);
  yuvConverterDestroy(video);
  yuvConverterDestroy(nullptr);
}

struct Picture {
  int w, h, cw, ch;
  std::vector<uint8_t> y, u, v, a;
  // Chroma sizes round up, so a 3 x 3 picture has 2 x 2 chroma samples. The multipliers give no
  // repeat within 220 luma or 200 chroma samples, so a kernel that reads a neighbour gets a
  // different sample value.
  Picture(int w_, int h_) : w(w_), h(h_), cw((w_ + 1) / 2), ch((h_ + 1) / 2) {
    y.resize(w * h), u.resize(cw * ch), v.resize(cw * ch), a.resize(w * h);
    for (int i = 0; i < w * h; ++i) y[i] = uint8_t(20 + i * 37 % 220), a[i] = uint8_t(i * 53);
    for (int i = 0; i < cw * ch; ++i) u[i] = uint8_t(30 + i * 71 % 200), v[i] = uint8_t(240 - i * 29 % 200);
  }
};

TEST(YuvConverter, OddSizedPictureUsesTheLastChromaSampleAndRowInBothDirections) {
  YuvConverter* c = yuvConverterCreate(0, false);
  Picture p(3, 3);
  for (int bottomUp : {0, 1}) {
    std::vector<uint32_t> out(3 * 4, 0xDEADBEEF);  // stride of 4 pixels
    RgbImageDesc t{RgbImageDesc::kArgb32, 3, 3, bottomUp, 16, reinterpret_cast<uint8_t*>(out.data())};
    yuv420ToArgbRows(c, 3, 3, 3, 2, p.y.data(), p.u.data(), p.v.data(), t);
    for (int row = 0; row < 3; ++row) {
      int memRow = bottomUp ? 2 - row : row;
      for (int x = 0; x < 3; ++x) {
        // Row 2 and column 2 fall on chroma sample (2 / 2) * 2 + 2 / 2 = 3, the last one, which
        // covers a single pixel here.
        int ci = (row / 2) * 2 + x / 2;
        EXPECT_EQ(out[memRow * 4 + x], yuvToArgb(c, p.y[row * 3 + x], p.u[ci], p.v[ci])) << row << "," << x;
      }
      EXPECT_EQ(out[memRow * 4 + 3], 0xDEADBEEFu);  // past the width untouched
    }
  }
  yuvConverterDestroy(c);
}

// With five pixels the third chroma pair, bytes 4 and 5 of its row, serves one column only; bytes
// 6 and 7 are padding that must not be used as chroma.
TEST(YuvConverter, InterleavedChromaOfOddWidthKeepsUAndVInPlace) {
  YuvConverter* c = yuvConverterCreate(0, false);
  Picture p(5, 4);
  const int stride = 8;  // interleaved row: 3 samples of V,U plus padding
  std::vector<uint8_t> vu(stride * p.ch);
  for (int r = 0; r < p.ch; ++r)
    for (int i = 0; i < p.cw; ++i)
      vu[r * stride + 2 * i] = p.v[r * p.cw + i], vu[r * stride + 2 * i + 1] = p.u[r * p.cw + i];
  std::vector<uint32_t> out(5 * 4);
  RgbImageDesc t{RgbImageDesc::kArgb32, 5, 4, 0, 20, reinterpret_cast<uint8_t*>(out.data())};
  yuv420InterleavedToArgbRows(c, 5, 4, 5, stride, p.y.data(), vu.data(), t);
  for (int row = 0; row < 4; ++row)
    for (int x = 0; x < 5; ++x) {
      int ci = (row / 2) * p.cw + x / 2;
      ASSERT_EQ(out[row * 5 + x], yuvToArgb(c, p.y[row * 5 + x], p.u[ci], p.v[ci]));
    }
  yuvConverterDestroy(c);
}

TEST(YuvConverter, AlphaLimitsEveryChannel) {
  YuvConverter* c = yuvConverterCreate(0, false);
  // Neutral chroma turns luma 235 into 255 in all channels, so the limit itself becomes the
  // output: alpha 10 gives 0x0A in all four bytes. Alpha 255 changes nothing.
  uint8_t y[4] = {235, 235, 120, 235}, u[1] = {128}, v[1] = {128}, a[4] = {0, 10, 255, 200};
  uint32_t out[4];
  RgbImageDesc t{RgbImageDesc::kArgb32, 2, 2, 0, 8, reinterpret_cast<uint8_t*>(out)};
  yuva420ToArgbRows(c, 2, 2, 2, 1, 2, y, u, v, a, t);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 0x0A0A0A0Au);
  EXPECT_EQ(out[2], yuvToArgb(c, 120, 128, 128));
  EXPECT_EQ(out[3], 0xC8C8C8C8u);
  yuvConverterDestroy(c);
}

TEST(YuvConverter, SpansAndPixelsAgreeWithTheRowsFromAnyStart) {
  YuvConverter* c = yuvConverterCreate(1, true);
  Picture p(9, 6);
  for (int row = 0; row < 6; ++row)
    for (int x0 = 0; x0 < 9; ++x0) {
      const int count = 9 - x0;
      uint32_t span[9];
      uint16_t span16[9];
      // Span positions are 16.16, so column 3 is passed as 3 << 16, while the pixel call below
      // takes whole coordinates. The half added to the row must make no difference. Odd x0 values
      // start in the middle of a chroma pair.
      yuv420ToArgbSpan(c, 9, 5, p.y.data(), p.u.data(), p.v.data(), span, count, x0 << 16, (row << 16) | 0x8000);
      yuv420ToRgb16Span(c, 9, 5, p.y.data(), p.u.data(), p.v.data(), span16, count, x0 << 16, row << 16, 5);
      for (int i = 0; i < count; ++i) {
        int x = x0 + i, ci = (row / 2) * 5 + x / 2;
        uint32_t want = yuvToArgb(c, p.y[row * 9 + x], p.u[ci], p.v[ci]);
        ASSERT_EQ(span[i], want) << row << "," << x0 << "+" << i;
        uint32_t px;
        yuv420ToArgbPixel(c, 9, 5, p.y.data(), p.u.data(), p.v.data(), &px, x, row);
        ASSERT_EQ(px, want);
        ASSERT_EQ(span16[i] & 0x20, 0);  // mode 5 never sets the lowest green bit
        // Keeps the top five bits of each channel: red moves from bits 19-23 to 11-15, green from
        // 11-15 to 6-10 and blue from 3-7 to 0-4. Full green is thus 31 << 6 = 0x7C0, with bit 5
        // clear.
        uint16_t want16 = uint16_t(((want >> 19) & 0x1F) << 11 | ((want >> 11) & 0x1F) << 6 | ((want >> 3) & 0x1F));
        ASSERT_EQ(span16[i], want16);
      }
    }
  uint16_t p555;
  uint8_t wy = 235, wu = 140, wv = 100;
  yuv420ToRgb16Pixel(c, 1, 1, &wy, &wu, &wv, &p555, 0, 0, 4);
  uint32_t w = yuvToArgb(c, wy, wu, wv);
  EXPECT_EQ(p555, ((w >> 19) & 0x1F) << 10 | ((w >> 11) & 0x1F) << 5 | ((w >> 3) & 0x1F));
  yuvConverterDestroy(c);
}

TEST(YuvConverter, RgbToYuvPadsOddSourcesToThePlaneEdges) {
  for (int bytes : {3, 4}) {
    const int w = 17, h = 17, W = 32, H = 32;
    std::vector<uint8_t> src(w * h * bytes);
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &src[(r * w + x) * bytes];
        p[0] = uint8_t(x * 15), p[1] = uint8_t(r * 15), p[2] = uint8_t((x + r) * 7);
      }
    std::vector<uint8_t> Y(W * H, 0xAA), U(W * H / 4, 0xAA), V(W * H / 4, 0xAA);
    RgbImageDesc d{bytes == 3 ? RgbImageDesc::kBgr24 : RgbImageDesc::kArgb32, w, h, 0, w * bytes, src.data()};
    YuvPlanes planes{Y.data(), U.data(), V.data()};
    if (bytes == 3) bgr24ToYuv420(d, W, H, planes); else bgrx32ToYuv420(d, W, H, planes);
    auto lum = [&](int x, int r) {
      const uint8_t* p = &src[(r * w + x) * bytes];
      // Products are rounded one by one. White gives 16763 + 32910 + 6391 = 56064, which is 219 *
      // 256, so its luma is 219 + 16 = 235.
      long v = std::lround(p[2] * 65.738) + std::lround(p[1] * 129.057) + std::lround(p[0] * 25.064);
      return int((v >> 8) + 16);
    };
    for (int r = 0; r < H; ++r)
      for (int x = 0; x < W; ++x)
        ASSERT_EQ(Y[r * W + x], lum(std::min(x, 16), std::min(r, 16))) << r << "," << x;
    // The 1x1 corner block's chroma is its own, repeated to the edges.
    const uint8_t* p = &src[(16 * w + 16) * bytes];
    // The corner pixel is B 240, G 240, R 224: -8500 - 17879 + 26985 = 606, shifted to 2, so Cb is
    // 130. Source column 16 belongs to chroma column 8, and columns 8 to 15 must all repeat its
    // value.
    int cb = ((std::lround(p[2] * -37.945) + std::lround(p[1] * -74.494) + std::lround(p[0] * 112.439)) >> 8) + 128;
    for (int r = 8; r < 16; ++r)
      for (int x = 8; x < 16; ++x) ASSERT_EQ(U[r * 16 + x], cb);
    EXPECT_EQ(U[3 * 16 + 15], U[3 * 16 + 8]);
  }
}

// The fixed tables floor the luma and round each chroma product on its own,
// so a grey can come back with Cr 127 (a sum of -1) and a luma one level low:
// red then lands 3 below the source at worst, never further.
TEST(YuvConverter, GreyRampsSurviveTheRoundTripWithinThreeLevels) {
  YuvConverter* c = yuvConverterCreate(0, false);
  // Both source rows hold the same ramp, so either row order must give the same picture. Only the
  // first two of the sixteen padded rows are converted back.
  for (int bottomUp : {0, 1}) {
    const int w = 256, h = 2;
    std::vector<uint8_t> src(w * h * 3);
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) std::fill_n(&src[(r * w + x) * 3], 3, uint8_t(x));
    std::vector<uint8_t> Y(256 * 16), U(128 * 8), V(128 * 8);
    bgr24ToYuv420({RgbImageDesc::kBgr24, w, h, bottomUp, w * 3, src.data()}, 256, 16, {Y.data(), U.data(), V.data()});
    std::vector<uint32_t> out(w * h);
    yuv420ToArgbRows(c, w, h, 256, 128, Y.data(), U.data(), V.data(),
                     {RgbImageDesc::kArgb32, w, h, 0, w * 4, reinterpret_cast<uint8_t*>(out.data())});
    int worst = 0;
    for (int x = 0; x < w; ++x)
      for (int shift : {0, 8, 16}) worst = std::max(worst, std::abs(int((out[x] >> shift) & 0xFF) - x));
    EXPECT_LE(worst, 3);
    for (int x = 0; x < w; ++x) EXPECT_EQ(out[x], out[w + x]);
  }
  yuvConverterDestroy(c);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// The row kernel's vector path (whole 2 x 2 blocks, sixteen pixels at a
// time) gives the bytes of the per-pixel table arithmetic: every luma value
// against every chroma pair for BT.601 video range, a grid of pairs for the
// other matrices and ranges.
TEST(YuvConverterRows, VectorRowsMatchThePixelArithmetic) {
  const int W = 128;  // 64 blocks, four luma values each: all 256
  std::vector<uint8_t> y(2 * W), u(W / 2), v(W / 2);
  // Each 2 x 2 block holds four neighbouring luma values: block 0 has 0 and 1 above 2 and 3, block
  // 63 has 252 and 253 above 254 and 255. One chroma pair thus meets all 256 values in one call.
  for (int i = 0; i < 2 * W; ++i) y[size_t(i)] = uint8_t(i < W ? i / 2 * 4 + (i & 1) : (i - W) / 2 * 4 + 2 + (i & 1));
  std::vector<uint32_t> out(2 * W);
  RgbImageDesc t;
  t.width = W;
  t.rows = 2;
  t.stride = W * 4;
  t.pixels = reinterpret_cast<uint8_t*>(out.data());
  for (int matrix = 0; matrix < 4; ++matrix)
    for (bool full : {false, true}) {
      YuvConverter* c = yuvConverterCreate(matrix, full);
      ASSERT_TRUE(c->vectorReady) << matrix << " " << full;  // the vector path runs
      const int step = matrix == 0 && !full ? 1 : 7;
      for (int cu = 0; cu < 256; cu += step)
        for (int cv = 0; cv < 256; cv += step) {
          std::fill(u.begin(), u.end(), uint8_t(cu));
          std::fill(v.begin(), v.end(), uint8_t(cv));
          yuv420ToArgbRows(c, W, 2, W, W / 2, y.data(), u.data(), v.data(), t);
          for (int i = 0; i < 2 * W; ++i)
            ASSERT_EQ(out[size_t(i)], yuvToArgb(c, y[size_t(i)], uint8_t(cu), uint8_t(cv)))
                << matrix << " " << full << " y " << int(y[size_t(i)]) << " u " << cu << " v " << cv;
        }
      yuvConverterDestroy(c);
    }
}

}  // namespace
}  // namespace tq
