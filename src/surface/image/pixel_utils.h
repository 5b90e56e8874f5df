// Small utilities shared by the renderer, the stage and the script natives:
// script rectangles to integer rectangles, the stage's scale factors, and
// the sRGB <-> linear-light conversions of expanded pixels used when
// gradients interpolate in linear RGB.
#pragma once

#include <cstdint>

#include "surface/image/expanded_pixel.h"
#include "geometry/geometry.h"

namespace tq {

// xmin = x, xmax = x + width, ymin = y, ymax = y + height (the sums from the
// unclamped x and y), each clamped to +-1073741823 and rounded to nearest
// with ties to even; NaN becomes 0.
SRECT rectangleToSRECT(double x, double y, double width, double height);

// A nearest-pixel resampling step (16.16) from a row or column of `from`
// pixels onto `to`: (from << 16) / (to + 1), so the last pixel reaches the
// source's edge. Pixel i of the copy reads source pixel
// min(from - 1, (i * step) >> 16). The filters' scaled map copies use it;
// a GPU program reading such a map must pick the same pixels.
inline int64_t nearestScaleStep(int32_t from, int32_t to) {
  return to < 0 ? 0 : (int64_t(from) << 16) / (int64_t(to) + 1);
}
inline int32_t nearestScaleSource(int32_t i, int64_t step, int32_t from) {
  const int64_t at = (int64_t(i) * step) >> 16;
  return int32_t(at < from - 1 ? at : from - 1);
}

// The stage's contents scale factor and zoom factor with their product.
struct ScaleFactors {
  float contentsScaleFactor = 1.0f;
  float zoomFactor = 1.0f;
  float product = 1.0f;

  void reset() { *this = ScaleFactors(); }
  // 0 contents scale, 1 zoom, 2 product; 0 for any other index.
  float scaleFactorAt(int index) const;
  // Only index 0 or 1, only a value above 0 that differs from the current
  // one: stores it, recomputes the product and answers true.
  bool setFactor(int index, float value);
  // n times, or divided by, the product, rounded to nearest (ties to even)
  // and saturated to 32 bits.
  int32_t scaleLength(int32_t n) const;
  int32_t unscaleLength(int32_t n) const;
  // Each edge divided by the product and rounded; an empty rectangle stays
  // empty.
  SRECT unscaleRect(const SRECT& rect) const;
  void copy(const ScaleFactors& other) { *this = other; }
  // Whether either factor differs; other may be updated by another thread.
  bool differs(const ScaleFactors& other) const;
};

// Premultiplied sRGB lanes to linear light (alpha 0 leaves the pixel alone).
// Single precision, the power taken in double.
ExpandedPixel srgbToLinear(ExpandedPixel pixel);
// Lanes carrying `shift` extra fraction bits back to sRGB; the alpha
// (alpha >> shift) & 0xFF becomes the new alpha.
ExpandedPixel linearToSrgb(ExpandedPixel pixel, int shift);

}  // namespace tq
