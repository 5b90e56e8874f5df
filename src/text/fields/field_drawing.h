// Drawing a device-font field into a canvas of premultiplied pixels: the
// box (background, then a one-pixel border), then the visible lines from
// the scroll position, run by run in their formats' colours, clipped to
// the text area. A line only partly inside the text area is drawn when it
// is the first visible one; tabs draw nothing but are underlined;
// password fields draw "*" per cell.
#pragma once

#include <cstdint>

#include "render/raster/coverage_mask.h"
#include "text/fields/device_text_renderer.h"
#include "text/fields/rich_edit.h"

namespace tq::text {

// The field's box in layout units, right and bottom inclusive of the
// border line: the defined bounds when the field has them, else the text
// area with its gutter. Empty (left >= right) when the field has no area.
struct FieldBox {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return left >= right || top >= bottom; }
};
constexpr int32_t kFieldGutter = 2;
FieldBox fieldBox(RichEdit& e);

// dx, dy: the canvas position of the layout origin. The canvas clip is
// narrowed for the text and restored.
void drawField(RichEdit& e, DeviceTextRenderer& renderer, CoverageCanvas& canvas, int64_t dx, int64_t dy);

}  // namespace tq::text
