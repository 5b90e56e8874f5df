// The colour matrix filter (a 4 x 5 matrix on straight channels, with an
// alpha-only path, a fixed-point path and a double path chosen when the
// matrix is set) and the convolution filter (a matrix of float weights on
// straight channels, divided, biased, rounded and clamped).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "bitmap/filters/bitmap_filter.h"

namespace tq {

class CoreColorMatrixFilter : public CoreBitmapFilter {
 public:
  CoreColorMatrixFilter();  // the identity

  int32_t script2Kind() const override { return 35; }
  FilterType filterType() const override { return FilterType::kColorMatrix; }
  bool computeOutputRect(const SRECT& sourceBounds, const SRECT& inputRect, SRECT& out, int32_t direction,
                         FilterScale scale) const override;
  bool apply(FilterHost& host, PixelBuffer* source, const SRECT& sourceRect, PixelBuffer* destination,
             const SRECT& destRect, const SRECT& sourceBounds, FilterScale scale) override;
  bool applyBand(const FilterBand& band) const override;
  const char* className() const override { return "glint.filters.ColorMatrixFilter"; }
  std::unique_ptr<CoreBitmapFilter> clone() const override;
  bool equals(const CoreBitmapFilter& other) const override;

  // Sets the 20 entries and chooses the path.
  void setMatrix(const float (&m)[20]);
  const float* matrix() const { return m_; }
  bool alphaOnly() const { return alphaOnly_; }
  bool fixedReady() const { return fixedReady_; }

 private:
  void prepare();

  float m_[20] = {};
  bool alphaOnly_ = false;
  bool fixedReady_ = false;
  int32_t k_[20] = {};
};

class CoreConvolutionFilter : public CoreBitmapFilter {
 public:
  CoreConvolutionFilter() = default;

  int32_t script2Kind() const override { return 34; }
  FilterType filterType() const override { return FilterType::kConvolution; }
  bool computeOutputRect(const SRECT& sourceBounds, const SRECT& inputRect, SRECT& out, int32_t direction,
                         FilterScale scale) const override;
  bool apply(FilterHost& host, PixelBuffer* source, const SRECT& sourceRect, PixelBuffer* destination,
             const SRECT& destRect, const SRECT& sourceBounds, FilterScale scale) override;
  bool applyBand(const FilterBand& band) const override;
  const char* className() const override { return "glint.filters.ConvolutionFilter"; }
  std::unique_ptr<CoreBitmapFilter> clone() const override;
  bool equals(const CoreBitmapFilter& other) const override;

  // New columns and rows; a shorter array grows to columns x rows entries
  // (old entries kept at their array positions, the rest 0), never shrinks.
  void resize(int32_t columns, int32_t rows);
  int32_t columns() const { return columns_; }
  int32_t rows() const { return rows_; }
  std::vector<float>& matrix() { return matrix_; }
  const std::vector<float>& matrix() const { return matrix_; }

  // The most work one application does: non-zero taps x destination
  // pixels (about 20 ms on one core). Past it the filter copies its source:
  // a 15 x 15 matrix still filters 770 x 770 pixels, 3 x 3 one 3,860 x
  // 3,860; a record's 255 x 255 ones no more than 2,064.
  static constexpr int64_t kMaxConvolutionWork = int64_t(1) << 27;
  // Whether filtering that destination area would pass the bound.
  bool workOver(const SRECT& destination) const;

  float divisor = 1.0f;
  float bias = 0.0f;
  bool preserveAlpha = true;
  bool clamp = true;
  uint32_t defaultColor = 0;  // ARGB, not premultiplied

 private:
  int32_t columns_ = 0;
  int32_t rows_ = 0;
  std::vector<float> matrix_;
  std::atomic<bool> overBoundLogged_{false};
};

}  // namespace tq
