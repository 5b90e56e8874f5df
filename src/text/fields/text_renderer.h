// The measuring (and later drawing) object of a field. Layout units are
// device pixels for device fonts; advances come in 1/64 of a layout unit so
// that a line's width is summed without rounding each character.
// FixedMetricRenderer gives every character a fixed advance and fixed
// metrics (tests, fuzzing). Drawing, and measuring with embedded fonts,
// are not here yet: the text field work adds them.
#pragma once

#include <cstdint>

#include "text/fields/char_format.h"

namespace tq::text {

struct TextMetrics {
  int32_t ascent = 0;
  int32_t descent = 0;
  int32_t nominalSize = 0;  // the point size; tabs step by 4 x this
};

class TextRenderer {
 public:
  virtual ~TextRenderer() = default;
  // Metrics of the format's font in layout units.
  virtual TextMetrics metrics(const ECharFormat& format, uint32_t version) = 0;
  // Advances (1/64 layout unit) of n UTF-16 units in one format; a unit
  // that is part of a cluster or a surrogate pair after its first gets 0.
  virtual void measure(const ECharFormat& format, uint32_t version, const char16_t* text, int32_t n,
                       int32_t* advances64) = 0;
  // Layout units per field pixel (a device-font field lays out in device
  // pixels at its scale on the device): formats measure and draw at their
  // size times this. The field sets it before each use (the renderer is
  // shared by the fields of a thread).
  void setLayoutScale(double scale) { layoutScale_ = scale > 0 ? scale : 1.0; }
  double layoutScale() const { return layoutScale_; }

 protected:
  double layoutScale_ = 1.0;
};

// advance64: every unit's advance; ascent/descent/nominal: the metrics.
// A letter spacing in the format (twips) is not added: fields add it.
class FixedMetricRenderer final : public TextRenderer {
 public:
  FixedMetricRenderer(int32_t advance64, int32_t ascent, int32_t descent, int32_t nominalSize)
      : advance64_(advance64), ascent_(ascent), descent_(descent), nominal_(nominalSize) {}
  TextMetrics metrics(const ECharFormat& format, uint32_t version) override;
  void measure(const ECharFormat& format, uint32_t version, const char16_t* text, int32_t n,
               int32_t* advances64) override;

 private:
  int32_t advance64_, ascent_, descent_, nominal_;
};

}  // namespace tq::text
