/*
 * Pins the conversion functions to values worked out by hand: round trips of the colour
 * transforms, rounding and clamping at each kind of bit depth, the float and RGBE encodings, both
 * chroma filters, and the two buffer layouts of convertMacroblock. Many inputs sit on a rounding
 * or clamping edge, so a changed constant or shift shows up as an off-by-one here.
 */
#include "bitmap/jpegxr/sample_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tq::jxr {
namespace {

TEST(JpegXrSampleConvert, ColourTransformsAreExactlyReversible) {
  // The odd steps make each component alternate between even and odd, and the range covers
  // negative values, so the bits dropped by the shifts are exercised for both signs.
  for (int r = -300; r <= 300; r += 37)
    for (int g = -300; g <= 300; g += 41)
      for (int b = -300; b <= 300; b += 43) {
        int32_t a = r, c = g, d = b;
        rgbToYuv(a, c, d);
        yuvToRgb(a, c, d);
        ASSERT_EQ(a, r);
        ASSERT_EQ(c, g);
        ASSERT_EQ(d, b);
        int32_t ch[4] = {r, g, b, r - g};
        cmykToYuvk(ch);
        yuvkToCmyk(ch);
        ASSERT_EQ(ch[0], r);
        ASSERT_EQ(ch[1], g);
        ASSERT_EQ(ch[2], b);
        ASSERT_EQ(ch[3], r - g);
      }
  // Grey has no chroma.
  int32_t y = 77, u = 77, v = 77;
  rgbToYuv(y, u, v);
  EXPECT_EQ(y, 77);
  EXPECT_EQ(u, 0);
  EXPECT_EQ(v, 0);
}

TEST(JpegXrSampleConvert, LosslessGreyIsOffsetAndClamped) {
  struct Case {
    int32_t x, out;
  } cases[] = {{-200, 0}, {-128, 0}, {-127, 1}, {0, 128}, {127, 255}, {200, 255}};
  // Without scaling the result is x + 128 held to 0..255, so -128 and 127 are the last inputs that
  // pass unclamped.
  for (const Case& c : cases) EXPECT_EQ(formatSample(c.x, kDepth8, false, 0), c.out) << c.x;
  // Scaled: three fraction bits, rounded.
  EXPECT_EQ(formatSample(-1024, kDepth8, true, 0), 0);
  EXPECT_EQ(formatSample(5, kDepth8, true, 0), 129);  // (5 + 1027) >> 3
}

TEST(JpegXrSampleConvert, BitDepthRules) {
  EXPECT_EQ(formatSample(0, kDepth16, false, 0), 32768);
  EXPECT_EQ(formatSample(-40000, kDepth16, false, 0), 0);
  EXPECT_EQ(formatSample(3, kDepth16, false, 4), (2048 + 3) << 4);  // bias >> S, then << S
  EXPECT_EQ(formatSample(40000, kDepth16Signed, false, 0), 32767);
  // -14 >> 3 is -2, because the shift rounds towards minus infinity; a division would give -1.
  EXPECT_EQ(formatSample(-17, kDepth16Signed, true, 0), -2);  // (-17 + 3) >> 3
  // INT32_MAX + 3 does not fit in 32 bits, so this holds only while the sum is formed in 64 bits.
  EXPECT_EQ(formatSample(INT32_MAX, kDepth32Signed, true, 0), (int64_t(INT32_MAX) + 3) >> 3);
  EXPECT_EQ(formatSample(0, kDepth5, false, 0), 16);
  EXPECT_EQ(formatSample(5, kDepth5, true, 0), 17);  // (5 + 131) >> 3
  EXPECT_EQ(formatSample(600, kDepth10, false, 0), 1023);
  // 4 is exactly half a unit with three fraction bits. One-bit output rounds it up, and 3 in the
  // next check stays at 0.
  EXPECT_EQ(formatSample(4, kDepthOneBlack, true, 0), 1);   // (4 + 4) >> 3
  EXPECT_EQ(formatSample(3, kDepthOneWhite, true, 0), 0);
  // YUVK chroma: half the bias, K minus half.
  EXPECT_EQ(formatSample(0, kDepth8, false, 0, kBiasHalf), 64);
  // 100 - 64 = 36: K has half the bias subtracted, where the other channels have it added.
  EXPECT_EQ(formatSample(100, kDepth8, false, 0, kBiasMinusHalf), 36);
  // 5-6-5: green on six bits, red and blue on five.
  EXPECT_EQ(formatSample(0, kDepth565, false, 0), 32);
  EXPECT_EQ(formatSample(0, kDepth565, true, 0), 32);   // (0 + 259) >> 3
  EXPECT_EQ(format565RedBlue(0, false), 16);
  EXPECT_EQ(format565RedBlue(0, true), 16);             // 259 >> 4
  EXPECT_EQ(format565RedBlue(1000, false), 31);
}

TEST(JpegXrSampleConvert, HalfAndSingleFloat) {
  EXPECT_EQ(formatSample(0x3C00, kDepthHalf, false, 0), 0x3C00);
  // Negative samples become sign and magnitude, not two's complement: 0x8000 | 0x3C00. The next
  // check shows a magnitude beyond 15 bits held at 0x7FFF.
  EXPECT_EQ(formatSample(-0x3C00, kDepthHalf, false, 0), 0xBC00);
  EXPECT_EQ(formatSample(0x12345, kDepthHalf, false, 0), 0x7FFF);
  auto asFloat = [](int32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  };
  // Half's layout (10 mantissa bits, bias 15) through the single path.
  EXPECT_EQ(asFloat(formatSample(0x3C00, kDepthFloat, false, 0, kBiasFull, 10, 15)), 1.0f);
  // 0x4100 has exponent 16 and mantissa 256; with the implicit bit that is 1280 * 2^(16 - 15 - 10)
  // = 2.5, and the sign is applied last.
  EXPECT_EQ(asFloat(formatSample(-0x4100, kDepthFloat, false, 0, kBiasFull, 10, 15)), -2.5f);
  EXPECT_EQ(asFloat(formatSample(1, kDepthFloat, false, 0, kBiasFull, 10, 15)), 1.0f / 16777216);  // denormal
  // An exponent bias of 128 is outside the accepted range, so the result is 0 rather than a
  // converted value.
  EXPECT_EQ(formatSample(0x3C00, kDepthFloat, false, 0, kBiasFull, 10, 128), 0);
}

TEST(JpegXrSampleConvert, RgbeSharesTheLargestExponent) {
  // 300 sets the shared exponent to 2 and keeps its mantissa 172, while 10 has exponent 1 and is
  // shifted down to 5.
  int32_t rgb[3] = {300, 10, 0}, out[4];
  formatRgbe(rgb, false, out);
  EXPECT_EQ(out[0], 0xAC);
  EXPECT_EQ(out[1], 5);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 2);
  // All values are below 256, so the shared exponent is 1 and the mantissas come through
  // unchanged; the negative one becomes 0.
  int32_t small[3] = {200, -5, 1};
  formatRgbe(small, false, out);
  EXPECT_EQ(out[0], 200);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 1);
  EXPECT_EQ(out[3], 1);
}

TEST(JpegXrSampleConvert, ChromaUpsampling) {
  const int32_t in[4] = {0, 8, 16, 100};
  int32_t out[8];
  upsampleChroma(in, 4, 1, 0, out, 1);  // even samples as they are, odd the rounded average
  const int32_t centred[8] = {0, 4, 8, 12, 16, 58, 100, 100};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], centred[i]) << i;
  // Code 4 gives the sequence of code 0 one output later: the averages fall on the even positions
  // and the input samples on the odd ones.
  upsampleChroma(in, 4, 1, 4, out, 1);
  const int32_t four[8] = {0, 0, 4, 8, 12, 16, 58, 100};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], four[i]) << i;
  upsampleChroma(in, 4, 1, 1, out, 1);
  EXPECT_EQ(out[2], (0 + 56 + 4) >> 3);
  EXPECT_EQ(out[3], (40 + 48 + 4) >> 3);
  // Strided (a column).
  const int32_t column[6] = {10, -1, -1, 20, -1, -1};
  int32_t up[4 * 3];
  upsampleChroma(column, 2, 3, 0, up, 3);
  EXPECT_EQ(up[0], 10);
  EXPECT_EQ(up[3], 15);
  EXPECT_EQ(up[6], 20);
  EXPECT_EQ(up[9], 20);
}

TEST(JpegXrSampleConvert, ChromaSubsamplingFilter) {
  std::vector<int32_t> flat(16, 37), out(8);
  downsampleChroma(flat.data(), 16, 1, out.data(), 1);
  // The weights add up to 16, so a constant line must survive, including at both ends where
  // neighbours are mirrored or replaced.
  for (int32_t v : out) EXPECT_EQ(v, 37);
  const int32_t line[6] = {16, 0, 0, 0, 0, 32};
  int32_t half[3];
  downsampleChroma(line, 6, 1, half, 1);
  EXPECT_EQ(half[0], (6 * 16 + 8) >> 4);  // mirrored neighbours are 0
  // The output at x = 2 sees the 16 only through its outermost weight of 1: 24 >> 4 = 1.
  EXPECT_EQ(half[1], (16 + 8) >> 4);
  EXPECT_EQ(half[2], (4 * 32 + 0 + 8) >> 4);  // x2 past the end is x0 = 0
}

TEST(JpegXrSampleConvert, LevelShift) {
  EXPECT_EQ(levelShift(128, kDepth8, kOutRgb, false), 0);
  EXPECT_EQ(levelShift(128, kDepth8, kOutRgb, true), 0);
  EXPECT_EQ(levelShift(255, kDepth8, kOutRgb, true), 127 * 8);
  EXPECT_EQ(levelShift(0, kDepth16, kOutRgb, false), -32768);
  // RGBE has no bias, so the sample passes through although the depth code is the 8-bit one.
  EXPECT_EQ(levelShift(7, kDepth8, kOutRgbe, false), 7);
  EXPECT_EQ(levelShift(0, kDepth8, kOutCmyk, false, kBiasHalf), -64);
  // Subtracting minus half the bias adds 64, the opposite of what formatSample does for the same
  // role.
  EXPECT_EQ(levelShift(0, kDepth8, kOutCmyk, false, kBiasMinusHalf), 64);
  bool known = true;
  EXPECT_EQ(sampleBias(12, kOutRgb, &known), 0);
  EXPECT_FALSE(known);
}

TEST(JpegXrSampleConvert, MacroblockLayouts) {
  std::vector<int32_t> y(256), u(256), v(256), a(256);
  for (int i = 0; i < 256; ++i) {
    // Adding 128 keeps all three components within 0..255, so clamping cannot hide a wrong value.
    // The different periods of 200, 17 and 90 make swapped channels or pixels show up.
    int32_t r = i % 200 - 100, g = i % 17 - 8, b = 50 - i % 90;
    // The transform works in place: from here on r, g and b hold Y, U and V.
    rgbToYuv(r, g, b);
    y[i] = r;
    u[i] = g;
    v[i] = b;
    a[i] = i - 128;
  }
  int32_t* planes[3] = {y.data(), u.data(), v.data()};
  OutputSettings s;
  s.alpha = true;
  std::vector<int32_t> out(256 * 4);
  convertMacroblock(s, planes, a.data(), out.data());
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(out[4 * i], i % 200 - 100 + 128);
    EXPECT_EQ(out[4 * i + 1], i % 17 - 8 + 128);
    EXPECT_EQ(out[4 * i + 2], 50 - i % 90 + 128);
    EXPECT_EQ(out[4 * i + 3], i);
  }
  // Planar 4:2:0 keeps each channel at 256-value offsets, chroma its 64.
  std::vector<int32_t> c0(256, 1), c1(64, 2), c2(64, 3);
  int32_t* yuv[3] = {c0.data(), c1.data(), c2.data()};
  OutputSettings p;
  p.outputColor = kOutYuv420;
  p.internalFormat = 1;
  // The -1 fill marks entries that must stay untouched. Chroma writes 64 values from 256 on, so
  // index 319 is its last and 320 still holds the fill.
  std::vector<int32_t> planar(768, -1);
  convertMacroblock(p, yuv, nullptr, planar.data());
  EXPECT_EQ(planar[255], 129);
  EXPECT_EQ(planar[256 + 63], 130);
  EXPECT_EQ(planar[256 + 64], -1);
  EXPECT_EQ(planar[512], 131);
}

}  // namespace
}  // namespace tq::jxr
