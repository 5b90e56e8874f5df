// Sample conversion at the two ends of the JPEG XR codec: the decoder's
// output conversion (inverse colour transforms, chroma upsampling, sample
// formatting for every output bit depth, half and single float, RGBE, the
// packed RGB formats, the callback buffer layout) and the encoder's input
// conversion (level shift, forward colour transforms, chroma subsampling).
// Every function is exact integer arithmetic with arithmetic shifts.
#pragma once

#include <cstdint>

namespace tq::jxr {

// Output colour formats (the high nibble of the header's output byte).
enum OutputColor : int {
  kOutYOnly = 0, kOutYuv420 = 1, kOutYuv422 = 2, kOutYuv444 = 3, kOutCmyk = 4,
  kOutCmykDirect = 5, kOutNChannels = 6, kOutRgb = 7, kOutRgbe = 8
};

// Output bit depth codes (the low nibble).
enum BitDepth : int {
  kDepthOneWhite = 0, kDepth8 = 1, kDepth16 = 2, kDepth16Signed = 3, kDepthHalf = 4, kDepth32Signed = 6,
  kDepthFloat = 7, kDepth5 = 8, kDepth10 = 9, kDepth565 = 10, kDepthOneBlack = 15
};

// Colour transforms, in place. YUV <-> RGB is exactly reversible, as is
// YUVK <-> CMYK.
void rgbToYuv(int32_t& r_y, int32_t& g_u, int32_t& b_v);
void yuvToRgb(int32_t& y_r, int32_t& u_g, int32_t& v_b);
void cmykToYuvk(int32_t* channels4);
void yuvkToCmyk(int32_t* channels4);

// 2x chroma interpolation of n samples (stride apart) to 2n outputs with a
// chroma centring code 0..7; the sample before the first is the first, the
// one after the last the last.
void upsampleChroma(const int32_t* in, int n, int inStride, int centring, int32_t* out, int outStride);

// The encoder's chroma subsampling filter over a whole line of n samples
// (n even): output i is the filtered sample 2i, (x-2 + 4x-1 + 6x0 + 4x1 +
// x2 + 8) >> 4; at the start x-1, x-2 mirror to x1, x2; at the end a
// missing x2 is x0.
void downsampleChroma(const int32_t* in, int n, int inStride, int32_t* out, int outStride);

// Bias role of a channel: the full bias, or for CMYK coded as YUVK half the
// bias (C, M, Y) and minus half the bias (K).
enum BiasRole : int { kBiasFull = 0, kBiasHalf = 1, kBiasMinusHalf = 2 };

// The level-shift bias of an output bit depth code (RGBE: 0); `known` is
// false for the codes no conversion is defined for (5, 11 to 14: bias 0).
int32_t sampleBias(int bitDepth, int outputColor, bool* known);

// One reconstructed sample to the output bit depth (codes 0, 1, 2, 3, 6,
// 8, 9, 15: the integer rule; 4: half float bits; 7: IEEE single bits with
// the plane's mantissa length and exponent bias; 10: the 6-bit green rule).
int32_t formatSample(int32_t x, int bitDepth, bool scaled, int shiftBits, BiasRole role = kBiasFull,
                     int mantissaBits = 0, int exponentBias = 0);
// The red and blue of 5-6-5 output.
int32_t format565RedBlue(int32_t x, bool scaled);
// R, G, B (as reconstructed) to RGBE: three mantissas and the shared
// exponent.
void formatRgbe(const int32_t rgb[3], bool scaled, int32_t out[4]);

// The encoder's level shift of one input sample: minus the bias, times 8
// when scaled.
int32_t levelShift(int32_t sample, int bitDepth, int externalColor, bool scaled, BiasRole role = kBiasFull);

// Output conversion of one 16 x 16 macroblock to the callback buffer.
struct OutputSettings {
  int outputColor = kOutRgb;
  int internalFormat = 3;
  int bitDepth = kDepth8;
  bool scaled = false;
  int shiftBits = 0;
  int mantissaBits = 0;
  int exponentBias = 0;
  int channels = 3;
  bool alpha = false;
};
// planes: `channels` planes of 256 samples at full resolution (for planar
// 4:2:0 and 4:2:2 output, the chroma planes hold their 64 or 128 samples);
// alpha: 256 samples or null. The planes are transformed in place. Planar
// output (YUV 4:2:0, 4:2:2, 4:4:4, CMYK direct) writes 256 values of each
// channel in turn; all other formats interleave the channels of a pixel
// with alpha last (RGBE: four values a pixel).
void convertMacroblock(const OutputSettings& s, int32_t* const* planes, const int32_t* alpha, int32_t* out);

}  // namespace tq::jxr
