/*
 * Turns a blur width into integer tap weights and a reciprocal, then settles how many passes run
 * and where. The functions keep no state. The pass search takes its margins from the spread
 * factor, so dropping a pass can shrink the area as well as the multiplier.
 */
#include "render/raster/box_blur_params.h"

#include <algorithm>
#include <cmath>

namespace tq {

bool BoxBlurParams::compute(int32_t n, double x, BoxBlurParams& out) {
  double r = std::min({x, 254.0, n / 2.0});
  // Negated so that a NaN x, which min keeps from first place, also returns false.
  if (!(r > 1.0)) return false;
  int32_t a = 1, s = 0;
  if (r < 2) a = 64, s = 6;
  else if (r < 4) a = 32, s = 5;
  else if (r < 8) a = 16, s = 4;
  else if (r < 16) a = 8, s = 3;
  else if (r < 32) a = 4, s = 2;
  else if (r < 64) a = 2, s = 1;
  double half = r / 2 - 0.5;
  int32_t c = int32_t(half);  // r <= 254: in range
  int32_t d = int32_t(std::fma(double(a), half, -double(a) * c));
  out.r = r;
  out.a = a;
  out.shift = s;
  out.c = c;
  out.d = d;
  // Width 5.5 gives a = 16, half = 2.25, c = 2, d = 4 and g = 80 + 8 = 88, a times the width.
  out.g = a * (2 * c + 1) + 2 * d;
  out.R = (1u << 24) / uint32_t(out.g) + 1;
  return true;
}

float blurSpreadFactor(int32_t quality) {
  static constexpr float kFactors[11] = {0.0f, 1.0f, 2.1f, 2.7f, 3.1f, 3.5f, 3.8f, 4.0f, 4.2f, 4.4f, 4.6f};
  if (quality <= 0) return 0.0f;
  if (quality <= 10) return kFactors[quality];
  // Integer division: 11 gives 5, not 5.5.
  return float(quality / 2);
}

int32_t boundedBlurPasses(int32_t quality, double bx1, double by1, const SRECT& sourceBounds) {
  double w = std::max(double(sourceBounds.xmax) - sourceBounds.xmin, 0.0);
  double h = std::max(double(sourceBounds.ymax) - sourceBounds.ymin, 0.0);
  int32_t q = quality;
  // Stops at 1 without testing it; a quality of 1 or less returns unchanged.
  for (; q > 1; --q) {
    double f = blurSpreadFactor(q);
    // NaN widths fail the test and end at one pass.
    if (double(q) * ((w + 2 * bx1 * f + 4) * (h + 2 * by1 * f + 4) - w * h) <= kMaxBlurWork) break;
  }
  return q;
}

bool blurInPlace(int movieVersion, double bx, double by, double blurYScaled, int64_t outW, int64_t outH,
                 int64_t sourceW, int64_t sourceH, bool wholeOutput) {
  if (movieVersion < 10) return true;
  const bool bandable = sourceW * sourceH > kBlurBandArea && wholeOutput && blurYScaled <= double(sourceH);
  return bx <= outW / 2.0 && by <= outH / 2.0 && !bandable;
}

}  // namespace tq
