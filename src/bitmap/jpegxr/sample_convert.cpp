/*
 * Converts between the codec's integer samples and external sample values, in both directions. On
 * output, convertMacroblock first undoes the colour transform in place, then passes each sample
 * through the format functions, which add the bias, drop the fraction bits, clamp and lay out the
 * result. Chroma must already be at full resolution for the RGB path, which is what upsampleChroma
 * provides. depthRule is the one table of bias, range and rounding, shared by formatSample and,
 * through sampleBias, by levelShift, so the two directions agree on the bias.
 */
#include "bitmap/jpegxr/sample_convert.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tq::jxr {

// Lifting steps: each uses only values the inverse can rebuild, so the bits lost in the shifts are
// recovered exactly. For (r, g, b) = (10, 20, 30), v = 20, t = 0, and the result is (20, 0, 20).
void rgbToYuv(int32_t& r_y, int32_t& g_u, int32_t& b_v) {
  int32_t r = r_y, g = g_u, b = b_v;
  int32_t v = b - r;
  int32_t t = r - g + ((v + 1) >> 1);
  r_y = g + (t >> 1);
  g_u = -t;
  b_v = v;
}

void yuvToRgb(int32_t& y_r, int32_t& u_g, int32_t& v_b) {
  int32_t y = y_r, u = u_g, v = v_b;
  // u is -t from the forward step, and (1 - t) >> 1 equals -(t >> 1), so this restores g exactly
  // for odd t too. Red needs g, and blue needs red, which fixes the order.
  int32_t g = y + ((u + 1) >> 1);
  int32_t r = g - u - ((v + 1) >> 1);
  y_r = r;
  u_g = g;
  v_b = r + v;
}

void cmykToYuvk(int32_t* ch) {
  int32_t c = ch[0], m = ch[1], y = ch[2], k = ch[3];
  int32_t d = c - y;
  int32_t c2 = c - m - (d >> 1);
  int32_t e = k - m - (c2 >> 1);
  ch[0] = e;
  ch[1] = c2;
  ch[2] = d;
  ch[3] = k - (e >> 1);
}

void yuvkToCmyk(int32_t* ch) {
  // Undoes cmykToYuvk from its last step to its first: K comes from ch[3] and ch[0], then M, C and
  // Y each build on the one before. ch[2] must still hold the difference when Y is computed.
  int32_t k = ch[3] + (ch[0] >> 1);
  int32_t m = k - ch[0] - (ch[1] >> 1);
  int32_t c = m + ch[1] + (ch[2] >> 1);
  ch[0] = c;
  ch[1] = m;
  ch[2] = c - ch[2];
  ch[3] = k;
}

// The weights of each output add up to 8, and the added 4 rounds to nearest. out must not overlap
// in, since two outputs are written for each input read and would overwrite samples still needed.
void upsampleChroma(const int32_t* in, int n, int inStride, int centring, int32_t* out, int outStride) {
  for (int i = 0; i < n; ++i) {
    int32_t b = in[i * inStride];
    int32_t a = i > 0 ? in[(i - 1) * inStride] : b;
    int32_t c = i + 1 < n ? in[(i + 1) * inStride] : b;
    int32_t even, odd;
    switch (centring) {
      case 1:
        even = (a + 7 * b + 4) >> 3;
        odd = (5 * b + 3 * c + 4) >> 3;
        break;
      case 2:
        even = (2 * a + 6 * b + 4) >> 3;
        odd = (6 * b + 2 * c + 4) >> 3;
        break;
      case 3:
        even = (3 * a + 5 * b + 4) >> 3;
        odd = (7 * b + c + 4) >> 3;
        break;
      case 4:
        even = (4 * a + 4 * b + 4) >> 3;
        odd = b;
        break;
      // Code 0 and any code not listed above: even outputs copy the input, odd ones average it
      // with the next sample. Inputs 16 and 100 give 16, then 468 >> 3 = 58.
      default:
        even = b;
        odd = (4 * b + 4 * c + 4) >> 3;
        break;
    }
    out[2 * i * outStride] = even;
    out[(2 * i + 1) * outStride] = odd;
  }
}

void downsampleChroma(const int32_t* in, int n, int inStride, int32_t* out, int outStride) {
  auto at = [&](int i) -> int32_t {
    if (i < 0) i = -i;  // mirror at the start
    return in[i * inStride];
  };
  // The loop condition guarantees that x + 1 exists, so only x + 2 needs an end check. The weights
  // add up to 16, so a flat line keeps its value.
  for (int x = 0; x + 1 < n; x += 2) {
    int32_t x0 = at(x), m1 = at(x - 1), m2 = at(x - 2), p1 = at(x + 1);
    int32_t p2 = x + 2 < n ? at(x + 2) : x0;
    out[(x / 2) * outStride] = (m2 + 4 * m1 + 6 * x0 + 4 * p1 + p2 + 8) >> 4;
  }
}

// ---------------------------------------------------------------------------

namespace {

// low and high are the clamp range. rScaled is the rounding term added before three fraction bits
// are shifted out: with 3 an exact half rounds down, with 4 it rounds up.
struct DepthRule {
  int32_t bias;
  int64_t low, high;
  int rScaled;
};

bool depthRule(int code, DepthRule* rule) {
  switch (code) {
    case kDepthOneWhite: case kDepthOneBlack: *rule = {0, 0, 1, 4}; return true;
    case kDepth8: *rule = {128, 0, 255, 3}; return true;
    case kDepth16: *rule = {32768, 0, 65535, 4}; return true;
    case kDepth16Signed: *rule = {0, -32768, 32767, 3}; return true;
    case kDepth32Signed: *rule = {0, INT32_MIN, INT32_MAX, 3}; return true;
    case kDepth5: *rule = {16, 0, 31, 3}; return true;
    case kDepth10: *rule = {512, 0, 1023, 3}; return true;
    case kDepth565: *rule = {32, 0, 63, 3}; return true;
    // The float codes return from formatSample before the clamp, so their empty range is not
    // applied.
    case kDepthHalf: case kDepthFloat: *rule = {0, 0, 0, 3}; return true;
    default: return false;
  }
}

int32_t roleBias(int32_t bias, BiasRole role) {
  switch (role) {
    case kBiasHalf: return bias / 2;
    case kBiasMinusHalf: return -(bias / 2);
    default: return bias;
  }
}

// Reads v as sign and magnitude, with the mantissa in the low mantissaBits and the exponent above
// it, and repacks it as a single. With 10 mantissa bits and bias 15, 0x3C00 has exponent 15 and
// mantissa 1024 after the implicit bit, so the value is 1024 * 2^-10 = 1.0. Parameters outside the
// accepted range give 0.
uint32_t floatBits(int64_t v, int mantissaBits, int exponentBias) {
  if (exponentBias >= 128 || mantissaBits < 0 || mantissaBits > 30) return 0;
  uint32_t sign = v < 0 ? 0x80000000u : 0;
  uint64_t a = uint64_t(v < 0 ? -v : v);
  uint64_t exponent = a >> mantissaBits;
  uint64_t mantissa = a & ((uint64_t(1) << mantissaBits) - 1);
  int64_t e = int64_t(exponent);
  if (exponent != 0) mantissa |= uint64_t(1) << mantissaBits;
  else e = 1;  // denormal: the smallest exponent, no implicit bit
  double value = std::ldexp(double(mantissa), int(e - exponentBias - mantissaBits));
  float f = float(value);
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits | sign;
}

}  // namespace

int32_t sampleBias(int bitDepth, int outputColor, bool* known) {
  DepthRule rule;
  bool ok = depthRule(bitDepth, &rule);
  if (known) *known = ok;
  // For RGBE the bias is 0 even at a known depth, while *known still reports on the depth alone.
  if (!ok || outputColor == kOutRgbe) return 0;
  return rule.bias;
}

int32_t formatSample(int32_t x, int bitDepth, bool scaled, int shiftBits, BiasRole role, int mantissaBits,
                     int exponentBias) {
  DepthRule rule;
  if (!depthRule(bitDepth, &rule)) return x;
  int o = scaled ? 3 : 0;
  int64_t r = scaled ? rule.rScaled : 0;
  if (bitDepth == kDepthHalf || bitDepth == kDepthFloat) {
    // 64-bit arithmetic keeps the rounding term from overflowing near INT32_MAX.
    int64_t v = (int64_t(x) + r) >> o;
    if (bitDepth == kDepthFloat) return int32_t(floatBits(v, mantissaBits, exponentBias));
    int64_t magnitude = std::min<int64_t>(v < 0 ? -v : v, 0x7FFF);
    return int32_t((v < 0 ? 0x8000 : 0) | magnitude);
  }
  int s = (bitDepth == kDepth16 || bitDepth == kDepth16Signed || bitDepth == kDepth32Signed) ? shiftBits : 0;
  if (s < 0 || s > 31) s = 0;
  int64_t bias = roleBias(rule.bias, role);
  // A negative bias is shifted by magnitude, so it stays the exact mirror of the positive one; a
  // plain right shift would round it towards minus infinity.
  int64_t shiftedBias = bias >= 0 ? (bias >> s) : -((-bias) >> s);
  // The bias is reduced by s and raised to the fraction scale first, so it comes out right after
  // both shifts. For 16 bits with s = 4 and x = 3 unscaled: (3 + 2048) * 16 = 32816.
  int64_t v = ((int64_t(x) + r + shiftedBias * (int64_t(1) << o)) >> o) * (int64_t(1) << s);
  return int32_t(std::clamp(v, rule.low, rule.high));
}

int32_t format565RedBlue(int32_t x, bool scaled) {
  // Red and blue share green's six-bit scale and lose one more bit to reach five. The 259 is the
  // bias 32 * 8 plus the rounding term 3, so x = 0 gives 16 in both branches.
  int64_t v = scaled ? (int64_t(x) + 259) >> 4 : (int64_t(x) + 32) >> 1;
  return int32_t(std::clamp<int64_t>(v, 0, 31));
}

void formatRgbe(const int32_t rgb[3], bool scaled, int32_t out[4]) {
  int o = scaled ? 3 : 0;
  int64_t r = scaled ? 3 : 0;
  int32_t mantissa[3], exponent[3];
  int32_t shared = 0;
  for (int i = 0; i < 3; ++i) {
    int64_t v = (int64_t(rgb[i]) + r) >> o;
    if (v < 1) {
      mantissa[i] = 0;
      exponent[i] = 0;
    } else if (v < 256) {
      mantissa[i] = int32_t(v);
      exponent[i] = 1;
    } else {
      // Seven mantissa bits with the exponent above them, plus the implicit leading bit: 300 gives
      // 44 | 128 = 172 and exponent 2. Values from 128 to 255 yield the same under this rule as in
      // the branch before, so the two join without a step.
      mantissa[i] = int32_t((v & 0x7F) | 0x80);
      int64_t e = v >> 7;
      exponent[i] = int32_t(std::min<int64_t>(e, 255));
    }
    shared = std::max(shared, exponent[i]);
  }
  for (int i = 0; i < 3; ++i) {
    // Aligns each mantissa to the largest exponent with rounding. The extra 1 pairs with the
    // doubling below, so a channel that already has the shared exponent keeps its mantissa. With
    // shared 2, a mantissa of 10 at exponent 1 becomes 21 >> 2 = 5.
    int shift = shared - exponent[i] + 1;
    out[i] = shift >= 32 ? 0 : int32_t(((2 * int64_t(mantissa[i]) + 1) >> shift) & 0xFF);
  }
  out[3] = shared;
}

int32_t levelShift(int32_t sample, int bitDepth, int externalColor, bool scaled, BiasRole role) {
  int64_t bias = roleBias(sampleBias(bitDepth, externalColor, nullptr), role);
  int64_t v = int64_t(sample) - bias;
  // Times 8 makes the three fraction bits that formatSample shifts out again; the clamp then
  // handles wide inputs that no longer fit in 32 bits.
  if (scaled) v *= 8;
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// ---------------------------------------------------------------------------

void convertMacroblock(const OutputSettings& s, int32_t* const* planes, const int32_t* alpha, int32_t* out) {
  bool planar = s.outputColor == kOutYuv420 || s.outputColor == kOutYuv422 || s.outputColor == kOutYuv444 ||
                s.outputColor == kOutCmykDirect;
  bool fromYuv = s.internalFormat == 1 || s.internalFormat == 2 || s.internalFormat == 3;
  bool toRgb = (s.outputColor == kOutRgb || s.outputColor == kOutRgbe) && fromYuv && s.channels >= 3;
  bool toCmyk = s.outputColor == kOutCmyk && s.internalFormat == 4 && s.channels >= 4;
  if (!planar) {
    for (int i = 0; i < 256; ++i) {
      if (toRgb) {
        yuvToRgb(planes[0][i], planes[1][i], planes[2][i]);
      } else if (toCmyk) {
        int32_t c[4] = {planes[0][i], planes[1][i], planes[2][i], planes[3][i]};
        yuvkToCmyk(c);
        for (int k = 0; k < 4; ++k) planes[k][i] = c[k];
      }
    }
  }
  // CMYK coded as YUVK and not delivered direct: C, M, Y take half the bias
  // and K minus half the bias.
  bool halfBias = s.internalFormat == 4 && s.outputColor != kOutCmykDirect;
  auto roleOf = [&](int channel) {
    if (!halfBias) return kBiasFull;
    return channel == 3 ? kBiasMinusHalf : kBiasHalf;
  };
  auto format = [&](int32_t x, int channel) {
    if (s.bitDepth == kDepth565 && channel != 1) return format565RedBlue(x, s.scaled);
    return formatSample(x, s.bitDepth, s.scaled, s.shiftBits, roleOf(channel), s.mantissaBits, s.exponentBias);
  };

  if (planar) {
    for (int c = 0; c < s.channels; ++c) {
      int count = 256;
      // Chroma is short only if the output format matches the coded subsampling. The offset stays
      // c * 256 regardless, so the rest of a short channel's slot is left unwritten.
      if (c > 0 && s.outputColor == kOutYuv420 && s.internalFormat == 1) count = 64;
      if (c > 0 && s.outputColor == kOutYuv422 && s.internalFormat == 2) count = 128;
      for (int i = 0; i < count; ++i) out[c * 256 + i] = format(planes[c][i], c);
    }
    if (alpha)
      for (int i = 0; i < 256; ++i)
        out[s.channels * 256 + i] =
            formatSample(alpha[i], s.bitDepth, s.scaled, s.shiftBits, kBiasFull, s.mantissaBits, s.exponentBias);
    return;
  }
  if (s.outputColor == kOutRgbe) {
    for (int i = 0; i < 256; ++i) {
      int32_t rgb[3] = {planes[0][i], planes[1][i], planes[2][i]};
      formatRgbe(rgb, s.scaled, out + 4 * i);
    }
    return;
  }
  int stride = s.channels + (alpha ? 1 : 0);
  for (int i = 0; i < 256; ++i) {
    int32_t* px = out + i * stride;
    for (int c = 0; c < s.channels; ++c) px[c] = format(planes[c][i], c);
    if (alpha)
      px[s.channels] =
          formatSample(alpha[i], s.bitDepth, s.scaled, s.shiftBits, kBiasFull, s.mantissaBits, s.exponentBias);
  }
}

}  // namespace tq::jxr
