// The fractional box blur shared by the blur filter and the shadow family:
// integer taps of weight a plus two edge taps of weight d < a give a box of
// real-valued width; each pass is a running sum, so its cost does not depend
// on the width. Rows are written transposed (as columns of the destination),
// so two calls blur along rows and then along columns.
#pragma once

#include <atomic>
#include <cstdint>

#include "bitmap/filters/bitmap_filter.h"
#include "render/raster/box_blur_params.h"

namespace tq {

// Logs the reduction once per filter (flag is the filter's own).
void noteBlurPassesReduced(std::atomic<bool>& flag, const char* kind, int32_t quality, int32_t passes);

// Blurs m rows of n bytes with q passes of width x; row i of the result is
// written as column i of the destination (element k at dst + k * dstStride + i).
// Without blur (BoxBlurParams false) the rows are copied transposed; q = 0
// writes nothing.
void boxBlurRow8(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride, int32_t n, int32_t m,
                 int32_t q, double x);
// The same for premultiplied 32-bit pixels; strides in bytes (may be negative).
void boxBlurRow32(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride, int32_t n, int32_t m,
                  int32_t q, double x);

class CoreBlurFilter : public CoreBitmapFilter {
 public:
  CoreBlurFilter() = default;
  CoreBlurFilter(double blurX, double blurY, int32_t quality) : blurX(blurX), blurY(blurY), quality(quality) {}

  int32_t script2Kind() const override { return 29; }
  FilterType filterType() const override { return FilterType::kBlur; }
  bool computeOutputRect(const SRECT& sourceBounds, const SRECT& inputRect, SRECT& out, int32_t direction,
                         FilterScale scale) const override;
  // Always on the calling thread; false when the destination is wholly
  // clipped.
  bool apply(FilterHost& host, PixelBuffer* source, const SRECT& sourceRect, PixelBuffer* destination,
             const SRECT& destRect, const SRECT& sourceBounds, FilterScale scale) override;
  bool applyBand(const FilterBand& band) const override;
  const char* className() const override { return "glint.filters.BlurFilter"; }
  std::unique_ptr<CoreBitmapFilter> clone() const override;
  bool equals(const CoreBitmapFilter& other) const override;

  // The passes applied (quality, or fewer past the work bound).
  int32_t passes(FilterScale scale, const SRECT& sourceBounds) const;
  // Margins (the reach) for a scale and source bounds.
  void margins(FilterScale scale, const SRECT& sourceBounds, int32_t& mX, int32_t& mY) const;
  // Blurs srcRect of source (locked) into destination (locked) at dstPoint
  // with the passes for those source bounds; source and destination may be
  // the same place.
  void blurRegion(FilterHost* host, PixelBuffer* source, const SRECT& srcRect, PixelBuffer* destination,
                  SPOINT dstPoint, FilterScale scale, const SRECT& sourceBounds) const;

  double blurX = 4.0;
  double blurY = 4.0;
  int32_t quality = 1;

 private:
  mutable std::atomic<bool> reducedLogged_{false};
};

}  // namespace tq
