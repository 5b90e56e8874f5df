// The fractional box blur's arithmetic, shared by the software filters
// (bitmap/filters) and the GPU renderer's filter passes, which run the same
// box passes with the same integer weights: the weights of one pass, the
// passes per quality and the work bound that reduces them.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"

namespace tq {

struct BoxBlurParams {
  double r = 0;      // width used: min(x, 254, n / 2)
  int32_t a = 0;     // weight of a full tap (a power of two)
  int32_t shift = 0; // log2(a)
  int32_t c = 0;     // half-width in full taps
  int32_t d = 0;     // weight of each edge tap
  int32_t g = 0;     // total weight, at most 253
  uint32_t R = 0;    // 2^24 / g + 1: (sum * R) >> 24 == sum / g for every reachable sum

  // False (nothing set) when the width used is at most 1: no blur.
  static bool compute(int32_t n, double x, BoxBlurParams& out);
};

// Passes per quality 0-10; quality / 2 above.
float blurSpreadFactor(int32_t quality);

// The work bound of one blur application (the blur filter and the shadow
// family alike). Each pass costs the same whatever its width (a running
// sum), but the margins grow with passes x width, and both filters blur the
// output grown by the margins once more: about the source plus twice
// width x f on each axis. What a record's width and quality add is bounded
// (the source's own pixels are the size limits' business): passes x
// ((w + 2 * bx1 * f + 4) x (h + 2 * by1 * f + 4) - w x h) <= 2^21, w x h
// the source bounds and f = blurSpreadFactor(passes). Above it the passes
// are reduced to the most that fit (never below one), and the margins
// follow the reduced passes, so the rectangle a filter reports and the
// pixels it writes agree. Over 200 x 150, 255 x 255 keeps one pass and
// 32 x 32 ten (every record under about 40 ms in release); 1024 x 1024
// keeps quality 3 at widths 4 and 32.
constexpr double kMaxBlurWork = double(int64_t(1) << 21);
// The passes used for quality at widths bx1, by1 (each at least 1) over
// source bounds; quality itself when within the bound, 0 for quality 0.
int32_t boundedBlurPasses(int32_t quality, double bx1, double by1, const SRECT& sourceBounds);

// Where a blur filter's box passes run when its output fills the whole
// destination: in place over the output (whose rows, the source in its
// margins, are the passes' rows), or in a working frame grown by the margins
// and a pixel once more on every side, whose longer rows hold a box up to
// half their length (a box is at most half its row) and clamp further out.
// Movies before version 10 always blur in place; later ones in place only
// when each width is at most half the output's extent and the source is not
// one the filter would band (wholeOutput: the destination holds just the
// output; more than kBlurBandArea pixels; no shorter than the y width).
// The software filter and the GPU renderer's blur share the choice, so
// their bytes agree. bx, by: the widths at the object's scale;
// blurYScaled: the record's y width times the scale.
constexpr int64_t kBlurBandArea = 4000;
bool blurInPlace(int movieVersion, double bx, double by, double blurYScaled, int64_t outW, int64_t outH,
                 int64_t sourceW, int64_t sourceH, bool wholeOutput);

}  // namespace tq
