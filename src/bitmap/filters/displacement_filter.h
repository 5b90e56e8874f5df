// The displacement map filter: one colour channel of a map bitmap moves the
// source horizontally, another vertically (128 means no movement); the
// displaced position is sampled bilinearly, and positions outside the source
// wrap, clamp, stay undisplaced or take a colour according to the mode.
#pragma once

#include <cstdint>

#include "bitmap/filters/bitmap_filter.h"

namespace tq {

// What the filter needs of the bitmap data it reads its map from (counted).
class FilterMapBitmap {
 public:
  virtual void retain() = 0;
  virtual void release() = 0;
  // Makes the pixels the bitmap's own before they are read.
  virtual void ensureOwnPixels() {}
  // The main pixel buffer, or null.
  virtual PixelBuffer* pixels() = 0;
  // A copy scaled to width x height that the bitmap keeps, or null.
  virtual PixelBuffer* scaledCopy(int32_t width, int32_t height) = 0;

 protected:
  ~FilterMapBitmap() = default;
};

class CoreDisplacementMapFilter : public CoreBitmapFilter {
 public:
  enum Mode : int32_t { kWrap = 0, kClamp = 1, kIgnore = 2, kColor = 3 };
  enum Component : int32_t { kRed = 1, kGreen = 2, kBlue = 4, kAlpha = 8 };

  CoreDisplacementMapFilter() = default;
  ~CoreDisplacementMapFilter() override;

  int32_t script2Kind() const override { return 36; }
  FilterType filterType() const override { return FilterType::kDisplacementMap; }
  bool computeOutputRect(const SRECT& sourceBounds, const SRECT& inputRect, SRECT& out, int32_t direction,
                         FilterScale scale) const override;
  bool apply(FilterHost& host, PixelBuffer* source, const SRECT& sourceRect, PixelBuffer* destination,
             const SRECT& destRect, const SRECT& sourceBounds, FilterScale scale) override;
  bool applyBand(const FilterBand& band) const override;
  const char* className() const override { return "glint.filters.DisplacementMapFilter"; }
  std::unique_ptr<CoreBitmapFilter> clone() const override;
  bool equals(const CoreBitmapFilter& other) const override;

  // Counted; forgets the map's displacement range.
  void setMap(FilterMapBitmap* map);
  FilterMapBitmap* map() const { return map_; }
  // Scales are kept within -65535..65535.
  void setScale(float x, float y);
  float scaleX() const { return scaleX_; }
  float scaleY() const { return scaleY_; }
  // The largest |channel - 128| of the map along each axis (measured once).
  void mapRange(int32_t& x, int32_t& y) const {
    ensureMapRange();
    x = maxX_, y = maxY_;
  }
  // After componentX or componentY changed: the range is measured again.
  void forgetMapRange() { rangeKnown_ = false; }
  // The mode's name ("unknown" for a value outside 0-3).
  const char* modeName() const;

  SPOINT mapPoint;
  int32_t componentX = 0;
  int32_t componentY = 0;
  int32_t mode = kWrap;
  uint32_t color = 0;  // ARGB, not premultiplied

 private:
  // The largest |channel - 128| of the map per axis, read once.
  void ensureMapRange() const;
  // The reach for a scale, saturating.
  void reach(FilterScale scale, int64_t& rx, int64_t& ry) const;

  FilterMapBitmap* map_ = nullptr;
  float scaleX_ = 0;
  float scaleY_ = 0;
  mutable int32_t maxX_ = 0;
  mutable int32_t maxY_ = 0;
  mutable bool rangeKnown_ = false;
};

}  // namespace tq
