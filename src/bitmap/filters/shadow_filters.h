// The shadow family: drop shadow, glow, bevel, gradient glow and gradient
// bevel share one parameter record and one kernel. The kernel blurs the
// source's alpha (one byte a pixel), samples it at a sub-pixel offset given
// by angle and distance (on both sides of it for the bevels), turns the
// value into a colour and composites it with the object according to the
// inner, knockout, drawSource and fullBevel flags.
#pragma once

#include <atomic>
#include <cstdint>

#include "bitmap/filters/bitmap_filter.h"

namespace tq {

class CoreDropShadowFilter : public CoreBitmapFilter {
 public:
  CoreDropShadowFilter() : CoreDropShadowFilter(FilterType::kDropShadow) {}

  int32_t script2Kind() const override;
  FilterType filterType() const override { return type_; }
  bool computeOutputRect(const SRECT& sourceBounds, const SRECT& inputRect, SRECT& out, int32_t direction,
                         FilterScale scale) const override;
  bool apply(FilterHost& host, PixelBuffer* source, const SRECT& sourceRect, PixelBuffer* destination,
             const SRECT& destRect, const SRECT& sourceBounds, FilterScale scale) override;
  bool applyBand(const FilterBand& band) const override;
  const char* className() const override;
  std::unique_ptr<CoreBitmapFilter> clone() const override;
  bool equals(const CoreBitmapFilter& other) const override;

  // Offsets for a scale: integer parts (dx, dy) and 1/256 fractions (fx, fy).
  struct Offset {
    int32_t dx, dy, fx, fy;
  };
  Offset offset(FilterScale scale, bool kernel) const;
  // The margins of the family (round half to even of (width * f + 1) / 2).
  // The passes (quality, or fewer past the blur's work bound) follow the
  // source bounds; so do the margins.
  void margins(FilterScale scale, const SRECT& sourceBounds, int32_t& mX, int32_t& mY) const;
  int32_t passes(FilterScale scale, const SRECT& sourceBounds) const;
  bool isSimpleKind() const { return type_ == FilterType::kDropShadow || type_ == FilterType::kGlow; }
  bool isGradientKind() const { return type_ == FilterType::kGradientGlow || type_ == FilterType::kGradientBevel; }

  uint32_t color = 0xFF000000u;        // ARGB, not premultiplied
  uint32_t secondColor = 0xFF000000u;  // the bevel's shadow colour
  double blurX = 4.0;
  double blurY = 4.0;
  int32_t quality = 1;
  int32_t strength = 256;  // 8 fraction bits
  double angle = 0.0;      // radians
  double distance = 0.0;
  bool inner = false;
  bool knockout = false;
  bool drawSource = true;
  bool twoSided = false;
  bool fullBevel = false;

 protected:
  explicit CoreDropShadowFilter(FilterType type) : type_(type) {}
  // The colour of a value (gradient kinds: an entry of their table).
  virtual uint32_t valueColor(int32_t v, uint32_t p1, uint32_t p2) const;
  void copyRecordTo(CoreDropShadowFilter& to) const;
  bool recordEquals(const CoreDropShadowFilter& o) const;

 private:
  FilterType type_;
  mutable std::atomic<bool> reducedLogged_{false};
};

class CoreGlowFilter : public CoreDropShadowFilter {
 public:
  CoreGlowFilter() : CoreDropShadowFilter(FilterType::kGlow) {}
};

class CoreBevelFilter : public CoreDropShadowFilter {
 public:
  CoreBevelFilter() : CoreDropShadowFilter(FilterType::kBevel) { twoSided = true; }
};

class CoreGradientFilter : public CoreDropShadowFilter {
 public:
  // bevel: the gradient bevel (two-sided), else the gradient glow.
  explicit CoreGradientFilter(bool bevel)
      : CoreDropShadowFilter(bevel ? FilterType::kGradientBevel : FilterType::kGradientGlow) {
    twoSided = bevel;
    rebuildColorTable();
  }

  std::unique_ptr<CoreBitmapFilter> clone() const override;
  bool equals(const CoreBitmapFilter& other) const override;

  // Sets up to 16 stops (straight ARGB colours, ratios 0-255) and rebuilds
  // the table. Ratios need not ascend.
  void setStops(int32_t count, const uint32_t* colors, const uint8_t* ratios);
  int32_t stopCount() const { return stopCount_; }
  const uint32_t* stopColors() const { return colors_; }
  const uint8_t* stopRatios() const { return ratios_; }
  const uint32_t* colorTable() const { return colorTable_; }

 protected:
  uint32_t valueColor(int32_t v, uint32_t p1, uint32_t p2) const override;

 private:
  void rebuildColorTable();

  int32_t stopCount_ = 0;
  uint8_t ratios_[16] = {};
  uint32_t colors_[16] = {};
  uint32_t colorTable_[256] = {};  // premultiplied
};

}  // namespace tq
