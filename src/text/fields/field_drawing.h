// Drawing a device-font field into a canvas of premultiplied pixels: the
// box (background, then a one-pixel border), then the visible lines from
// the scroll position, run by run in their formats' colours, clipped to
// the text area. A line only partly inside the text area is drawn when it
// is the first visible one; tabs draw nothing but are underlined;
// password fields draw "*" per cell.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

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

// A run's colour with the format's alpha byte: formats keep 0xAARRGGBB,
// with alpha 0 read as opaque (a colour set without alpha).
inline uint32_t runColour(const ECharFormat& f) {
  const uint32_t c = f.color;
  return (c >> 24) ? c : (c | 0xFF000000u);
}

// One run of a visible line, in layout units: the cells of one format that
// are all tabs (no units) or all text (a password field's as "*"); `after`
// is where the run ends, found only for an underlined format (else x).
struct FieldRun {
  const ECharFormat* format;
  const char16_t* units;
  int32_t count;
  bool tab;
  int64_t x, after, baseline;
  int32_t descent;  // the line's
};

// Calls f(const FieldRun&) for each run of the lines visible from the
// scroll position down to the text area's bottom (the first visible line
// even when only partly inside); f answers false to stop. Nothing for a
// field edited natively or without a text area.
template <class F>
void forEachVisibleRun(RichEdit& e, F&& f) {
  if (e.flags & kEditEditingNatively) return;
  if (e.bounds[0] == kUnknownBound || e.bounds[0] >= e.bounds[1] || e.bounds[2] >= e.bounds[3]) return;
  const bool password = (e.flags & kEditPassword) != 0;
  const int32_t first = std::clamp(e.scrollV, 0, std::max(0, e.maxScrollV()));
  int64_t y = e.bounds[2];
  std::vector<char16_t> units;
  for (int32_t i = first; i < e.lineCount(); ++i) {
    const ELine* m = e.lineMetrics(i);
    if (!m) break;
    if (i != first && y + m->ascent + m->descent > e.bounds[3]) break;
    ELine* l = e.line(i);
    const int32_t n = l->endsParagraph() ? l->count - 1 : l->count;
    const int64_t baseline = y + m->ascent;
    for (int32_t k = 0; k < n;) {
      const uint16_t fi = l->cells[k].charFormat;
      const bool tab = !password && l->cells[k].ch == 9;
      int32_t end = k + 1;
      while (end < n && l->cells[end].charFormat == fi && (!password && l->cells[end].ch == 9) == tab) ++end;
      if (const ECharFormat* format = e.charFormatAt(fi)) {
        FieldRun run{format, nullptr, end - k, tab, 0, 0, baseline, m->descent};
        run.x = int64_t(e.xOfIndexInLine(i, k, nullptr, false)) - e.scrollH;
        run.after = (format->styleFlags & kCharUnderline)
                        ? int64_t(e.xOfIndexInLine(i, end, nullptr, false)) - e.scrollH
                        : run.x;
        if (!tab) {
          units.assign(size_t(end - k), u'*');
          if (!password)
            for (int32_t c = k; c < end; ++c) units[size_t(c - k)] = l->cells[c].ch;
          run.units = units.data();
        }
        if (!f(static_cast<const FieldRun&>(run))) return;
      }
      k = end;
    }
    y += m->height;
    if (y > e.bounds[3]) break;
  }
}

// dx, dy: the canvas position of the layout origin. The canvas clip is
// narrowed for the text and restored.
void drawField(RichEdit& e, DeviceTextRenderer& renderer, CoverageCanvas& canvas, int64_t dx, int64_t dy);

}  // namespace tq::text
