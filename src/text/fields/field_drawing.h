// Drawing a device-font field into a canvas of premultiplied pixels: the
// box (background, then a one-pixel border), then the visible lines from
// the scroll position, run by run in their formats' colours, clipped to
// the text area. A line only partly inside the text area is drawn when it
// is the first visible one; tabs draw nothing but are underlined;
// password fields draw "*" per cell.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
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
// is where the run ends, found only for an underlined or selected run (else
// x). A run lies wholly inside or wholly outside the highlighted selection.
// A bullet run is the paragraph's bullet character before its first line,
// drawn in `colour` and never underlined.
struct FieldRun {
  const ECharFormat* format;
  const char16_t* units;
  int32_t count;
  bool tab;
  int64_t x, after, baseline;
  int32_t descent;  // the line's
  int64_t top;      // the line's top and its ascent plus descent
  int32_t extent;
  bool hidden = false;  // the line lies above the visible rows: no glyphs
  bool selected = false;
  bool bullet = false;
  uint32_t colour = 0;  // ARGB of the run: the format's, or the bullet's
};

// The rows of the field a clipping ancestor (a scroll window, the target
// drawn into) leaves visible, in layout units. A line whose bottom lies
// above `top` advances the pen but gives its glyphs to no renderer; the
// lines stop once the pen passes `bottom`. The default limits nothing.
struct VisibleRows {
  int64_t top = std::numeric_limits<int64_t>::min();
  int64_t bottom = std::numeric_limits<int64_t>::max();
};

// Bullets stand 360 twips left of the line's first character: U+2022 from
// version 6, the old code page's 149 below.
constexpr int32_t kBulletOffsetTwips = 360;

// Calls f(line, top, metrics) for each line visible from the scroll
// position down to the text area's bottom (the first visible line even
// when only partly inside) or past the visible rows; f answers false to
// stop.
template <class F>
void forEachVisibleLine(RichEdit& e, F&& f, const VisibleRows& rows = {}) {
  if (e.flags & kEditEditingNatively) return;
  if (e.bounds[0] == kUnknownBound || e.bounds[0] >= e.bounds[1] || e.bounds[2] >= e.bounds[3]) return;
  const int32_t first = std::clamp(e.scrollV, 0, std::max(0, e.maxScrollV()));
  int64_t y = e.bounds[2];
  for (int32_t i = first; i < e.lineCount(); ++i) {
    const ELine* m = e.lineMetrics(i);
    if (!m) break;
    if (i != first && y + m->ascent + m->descent > e.bounds[3]) break;
    const int32_t height = m->height;
    if (!f(i, y, static_cast<const ELine*>(m))) return;
    y += height;
    if (y > e.bounds[3] || y > rows.bottom) break;
  }
}

// Calls f(const FieldRun&) for each run of the visible lines; f answers
// false to stop. Runs are also cut at the ends of [selStart, selEnd) (no
// cut when the range is empty). Nothing for a field edited natively or
// without a text area. Runs of lines above the visible rows come hidden.
template <class F>
void forEachVisibleRun(RichEdit& e, F&& f, int64_t selStart = 0, int64_t selEnd = 0, const VisibleRows& rows = {}) {
  const bool password = (e.flags & kEditPassword) != 0;
  const uint32_t version = e.movieVersion();
  std::vector<char16_t> units;
  forEachVisibleLine(e, [&](int32_t i, int64_t top, const ELine* m) {
    const int32_t ascent = m->ascent, descent = m->descent;
    ELine* l = e.line(i);
    const int32_t n = l->endsParagraph() ? l->count - 1 : l->count;
    const int64_t baseline = top + ascent;
    const int64_t lineStart = e.firstIndexOfLine(i);
    const bool hidden = top + ascent + descent < rows.top;
    auto inSelection = [&](int32_t k) { return lineStart + k >= selStart && lineStart + k < selEnd; };
    // A bullet before the first line of a bulleted paragraph.
    if (n > 0) {
      const EParaFormat* para = e.paraFormatAt(l->cells[0].paraFormat);
      const ELine* before = e.line(i - 1);
      if (para && para->bullet && (i == 0 || (before && before->endsParagraph()))) {
        uint16_t fi = l->cells[0].charFormat;
        for (int32_t k = 1; k < n; ++k)
          if (l->cells[k].charFormat != fi) {
            fi = l->cells[k].charFormat;
            break;
          }
        if (const ECharFormat* format = e.charFormatAt(fi)) {
          static const char16_t kBullets[2] = {u'\u2022', char16_t(149)};
          FieldRun run{format, &kBullets[version < 6 ? 1 : 0], 1, false, 0, 0, baseline, descent, top, ascent + descent};
          run.x = int64_t(e.xOfIndexInLine(i, 0, nullptr, false)) - e.scrollH -
                  e.twipsToLayout(kBulletOffsetTwips, false);
          run.after = run.x;
          run.bullet = true;
          run.hidden = hidden;
          run.colour = version < 8 ? 0xFF000000u : runColour(*format);
          if (!f(static_cast<const FieldRun&>(run))) return false;
        }
      }
    }
    for (int32_t k = 0; k < n;) {
      const uint16_t fi = l->cells[k].charFormat;
      const bool tab = !password && l->cells[k].ch == 9;
      const bool selected = inSelection(k);
      int32_t end = k + 1;
      while (end < n && l->cells[end].charFormat == fi && (!password && l->cells[end].ch == 9) == tab &&
             inSelection(end) == selected)
        ++end;
      if (const ECharFormat* format = e.charFormatAt(fi)) {
        FieldRun run{format, nullptr, end - k, tab, 0, 0, baseline, descent, top, ascent + descent};
        run.selected = selected;
        run.hidden = hidden;
        run.colour = runColour(*format);
        run.x = int64_t(e.xOfIndexInLine(i, k, nullptr, false)) - e.scrollH;
        run.after = ((format->styleFlags & kCharUnderline) || selected)
                        ? int64_t(e.xOfIndexInLine(i, end, nullptr, false)) - e.scrollH
                        : run.x;
        if (!tab) {
          units.assign(size_t(end - k), u'*');
          if (!password)
            for (int32_t c = k; c < end; ++c) units[size_t(c - k)] = l->cells[c].ch;
          run.units = units.data();
        }
        if (!f(static_cast<const FieldRun&>(run))) return false;
      }
      k = end;
    }
    return true;
  }, rows);
}

// What a focused field shows of its selection: the caret (a bar one pixel
// wide over the caret's line, in the caret format's colour) when nothing is
// selected in an editable field, else the selected cells on the highlight
// colour in the highlight text colour. A field that is not focused shows
// neither unless `always` (alwaysShowSelection) keeps its selection shown.
struct FieldFocusMarks {
  bool focused = false;
  bool always = false;
  bool caretOn = true;  // the blink phase
};
constexpr uint32_t kSelectionColour = 0xFF000000u;
constexpr uint32_t kSelectedTextColour = 0xFFFFFFFFu;

// The highlighted range of the field under the marks ([start, end), empty
// when nothing is highlighted).
void highlightRange(RichEdit& e, const FieldFocusMarks& marks, int64_t* start, int64_t* end);
// The caret bar in layout units (left, top, right, bottom): false when the
// field shows no caret or the caret's line is not visible.
bool caretBar(RichEdit& e, const FieldFocusMarks& marks, int32_t width, int64_t out[4]);

// Clips a canvas for the time of one drawing: to the rectangle (left,
// right, top, bottom in canvas pixels) within the clip it had, or, without
// one, to the whole canvas (0 to its width and height); the clip it had
// comes back when the scope ends, also when a drawing unwinds.
class SurfaceClipScope {
 public:
  SurfaceClipScope(CoverageCanvas& canvas, const int64_t* rect);
  ~SurfaceClipScope() { canvas_ = saved_; }
  SurfaceClipScope(const SurfaceClipScope&) = delete;
  SurfaceClipScope& operator=(const SurfaceClipScope&) = delete;

 private:
  CoverageCanvas& canvas_;
  const CoverageCanvas saved_;
};

// A run of a format with letter spacing: each character drawn on its own
// at its laid-out pen (x, baseline: the run's canvas position).
void drawSpacedRun(RichEdit& e, DeviceTextRenderer& renderer, const FieldRun& run, int64_t x, int64_t baseline,
                   uint32_t colour, CoverageCanvas& canvas);

// Where the glyphs of a field's runs go when they are not drawn into the
// canvas (the GPU stage draws them from textures of its own over the
// field's box): each run with its pen and baseline in canvas pixels, the
// colour it draws in (the selected text colour inside the highlight) and
// the canvas, clipped to the text area (for glyphs the sink draws there
// after all). Backgrounds, borders, highlights,
// underlines and the caret still go into the canvas.
class FieldRunSink {
 public:
  virtual void glyphRun(const FieldRun& run, int64_t x, int64_t baseline, uint32_t argb,
                        CoverageCanvas& canvas) = 0;

 protected:
  ~FieldRunSink() = default;
};

// dx, dy: the canvas position of the layout origin. The canvas clip is
// narrowed for the text (a SurfaceClipScope) and restored. With a sink,
// the runs' glyphs go to it instead of the canvas (letter-spaced runs
// excepted).
void drawField(RichEdit& e, DeviceTextRenderer& renderer, CoverageCanvas& canvas, int64_t dx, int64_t dy,
               const FieldFocusMarks& marks = {}, const VisibleRows& rows = {}, FieldRunSink* glyphs = nullptr);

}  // namespace tq::text
