/*
 * Paints one field from back to front: the box, then each visible run's highlight, glyphs and
 * underline, and last the caret. Positions stay in layout units until drawField adds dx and dy.
 * The range from highlightRange goes into the run walk, which cuts runs at its ends, so a run has
 * one colour throughout. The canvas clip is shared state: it is narrowed after the box is painted
 * and holds until drawField returns, caret included.
 */
#include "text/fields/field_drawing.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tq::text {

FieldBox fieldBox(RichEdit& e) {
  FieldBox box;
  if (e.hasDefinedBox()) {
    // Floor, not a plain cast, keeps rounding in one direction across zero: -2.5 becomes -3, where
    // a cast would give -2.
    box.left = int32_t(std::floor(e.definedBounds[0] * e.toPixelsX));
    box.right = int32_t(std::floor(e.definedBounds[1] * e.toPixelsX));
    box.top = int32_t(std::floor(e.definedBounds[2] * e.toPixelsY));
    box.bottom = int32_t(std::floor(e.definedBounds[3] * e.toPixelsY));
    return box;
  }
  // The untouched box is all zeros, which counts as empty, so drawField skips it.
  if (e.bounds[0] == kUnknownBound) return box;
  box.left = e.bounds[0] - kFieldGutter;
  box.right = e.bounds[1] + kFieldGutter;
  box.top = e.bounds[2] - kFieldGutter;
  box.bottom = e.bounds[3] + kFieldGutter;
  return box;
}

void highlightRange(RichEdit& e, const FieldFocusMarks& marks, int64_t* start, int64_t* end) {
  *start = *end = 0;
  if (!(marks.focused || marks.always) || !e.isSelectable()) return;
  // The selection may run backwards and reach past the text: 3 to 1 gives [1, 3), and two ends
  // beyond the length meet and highlight nothing.
  const int64_t a = std::clamp<int64_t>(std::min(e.selectionStart, e.selectionEnd), 0, e.length());
  const int64_t b = std::clamp<int64_t>(std::max(e.selectionStart, e.selectionEnd), 0, e.length());
  if (a < b) {
    *start = a;
    *end = b;
  }
}

bool caretBar(RichEdit& e, const FieldFocusMarks& marks, int32_t width, int64_t out[4]) {
  // Equal ends are required here and unequal ones in highlightRange, so caret and highlight never
  // show together.
  if (!marks.focused || !marks.caretOn || e.isReadOnly() || e.selectionStart != e.selectionEnd) return false;
  const LinePosition at = e.lineOfIndex(std::clamp<int64_t>(e.selectionEnd, 0, e.length()));
  bool found = false;
  // Answering true moves on to the next line. If the caret's line is never met, `out` stays
  // unwritten.
  forEachVisibleLine(e, [&](int32_t i, int64_t top, const ELine* m) {
    if (i != at.line) return true;
    const int64_t x = int64_t(e.xOfIndexInLine(i, at.offset, nullptr, false)) - e.scrollH;
    // Kept inside the text area so a caret at either edge still shows.
    const int64_t left = std::clamp<int64_t>(x, e.bounds[0], int64_t(e.bounds[1]) - width);
    // The order is left, top, right, bottom, unlike e.bounds, which holds left, right, top,
    // bottom.
    out[0] = left;
    out[1] = top;
    out[2] = left + width;
    out[3] = top + m->ascent + m->descent;
    found = true;
    return false;
  });
  return found;
}

void drawSpacedRun(RichEdit& e, DeviceTextRenderer& renderer, const FieldRun& run, int64_t x, int64_t baseline,
                   uint32_t colour, CoverageCanvas& canvas) {
  // Each character (with the units that measure nothing after it: the
  // rest of a surrogate pair or a cluster) is drawn on its own at the pen
  // the layout gave it, its advance plus the spacing, as measuring adds it.
  const uint32_t version = e.movieVersion();
  std::vector<int32_t> advances(size_t(run.count), 0);
  renderer.measure(*run.format, version, run.units, run.count, advances.data());
  // The pen counts in 64ths of a pixel, so the spacing is scaled to match the advances.
  const int64_t spacing64 = int64_t(e.twipsToLayout(run.format->letterSpacing, false)) * 64;
  int64_t pen64 = 0;
  for (int32_t c = 0; c < run.count;) {
    int32_t n = 1;
    while (c + n < run.count && advances[size_t(c + n)] == 0) ++n;
    // Adding 32 rounds to the nearest pixel: a pen of 100 (about 1.56) draws at 2. The pen itself
    // stays unrounded, so errors don't build up.
    renderer.drawRun(*run.format, version, run.units + c, n, x + ((pen64 + 32) >> 6), baseline, colour, canvas);
    // Units without an advance add no spacing, except the run's first. With advances 640, 0, 512
    // and spacing 64, the first two units draw at 0 and the third at 704, 11 pixels on.
    for (int32_t j = c; j < c + n; ++j)
      pen64 = std::clamp<int64_t>(pen64 + advances[size_t(j)] + (advances[size_t(j)] || j == 0 ? spacing64 : 0),
                                  INT32_MIN * int64_t(64), INT32_MAX * int64_t(64));
    c += n;
  }
}

void drawField(RichEdit& e, DeviceTextRenderer& renderer, CoverageCanvas& canvas, int64_t dx, int64_t dy,
               const FieldFocusMarks& marks, const VisibleRows& rows, FieldRunSink* glyphs) {
  renderer.setLayoutScale(e.layoutScale());
  const FieldBox box = fieldBox(e);
  if (!box.empty()) {
    const int64_t l = box.left + dx, t = box.top + dy, r = box.right + dx, b = box.bottom + dy;
    // The box includes its right and bottom lines while the fill stops before its end, hence the +
    // 1.
    if (e.flags & kEditBackground) compositeCoverageRect(canvas, l, t, r + 1, b + 1, e.backgroundColor | 0xFF000000u);
    if (e.flags & kEditBorder) {
      const uint32_t c = e.borderColor | 0xFF000000u;
      compositeCoverageRect(canvas, l, t, r + 1, t + 1, c);
      compositeCoverageRect(canvas, l, b, r + 1, b + 1, c);
      // The sides leave out the top and bottom rows, so no corner is painted twice.
      compositeCoverageRect(canvas, l, t + 1, l + 1, b, c);
      compositeCoverageRect(canvas, r, t + 1, r + 1, b, c);
    }
  }
  if (e.flags & kEditEditingNatively) return;
  if (e.bounds[0] == kUnknownBound || e.bounds[0] >= e.bounds[1] || e.bounds[2] >= e.bounds[3]) return;
  // The text clip: the text area, inside what the canvas allowed.
  const int64_t textArea[4] = {e.bounds[0] + dx, e.bounds[1] + dx, e.bounds[2] + dy, e.bounds[3] + dy};
  // Made only after the box is painted, since the border lies outside the text area.
  SurfaceClipScope clip(canvas, textArea);
  int64_t selStart, selEnd;
  highlightRange(e, marks, &selStart, &selEnd);
  forEachVisibleRun(
      e,
      [&](const FieldRun& run) {
        uint32_t colour = run.colour;
        if (run.selected) {
          // Goes down before the glyphs, which would otherwise be covered. `run.after` is a real
          // end here because the run is selected.
          compositeCoverageRect(canvas, run.x + dx, run.top + dy, run.after + dx, run.top + run.extent + dy,
                                kSelectionColour);
          colour = kSelectedTextColour;
        }
        if (!run.tab && !run.hidden) {
          // Letter-spaced runs draw a character at a time at their pens:
          // always into the canvas.
          if (run.format->letterSpacing && run.count > 1)
            drawSpacedRun(e, renderer, run, run.x + dx, run.baseline + dy, colour, canvas);
          else if (glyphs)
            glyphs->glyphRun(run, run.x + dx, run.baseline + dy, colour, canvas);
          else
            renderer.drawRun(*run.format, e.movieVersion(), run.units, run.count, run.x + dx, run.baseline + dy,
                             colour, canvas);
        }
        if (!run.bullet && (run.format->styleFlags & kCharUnderline)) {
          // Both values are in layout units, so the cap comes before dx is added. Hidden runs get
          // here too and keep their underline.
          const int64_t right = std::min<int64_t>(run.after, e.bounds[1]);
          const int64_t uy = run.baseline + run.descent / 2;
          compositeCoverageRect(canvas, run.x + dx, uy + dy, right + dx, uy + dy + 1, colour);
        }
        return true;
      },
      selStart, selEnd, rows);
  int64_t bar[4];
  if (caretBar(e, marks, 1, bar)) compositeCoverageRect(canvas, bar[0] + dx, bar[1] + dy, bar[2] + dx, bar[3] + dy,
                                                       runColour(e.format));
}

// The copy is taken before the body changes the clip. The destructor assigns it back whole, so
// other changes to the canvas fields are undone as well.
SurfaceClipScope::SurfaceClipScope(CoverageCanvas& canvas, const int64_t* rect) : canvas_(canvas), saved_(canvas) {
  if (!rect) {
    // For a width of 40 this gives 0 to 40; min and max keep the left at or below the right even
    // for a negative width.
    canvas.clipLeft = std::min(canvas.width, 0);
    canvas.clipRight = std::max(canvas.width, 0);
    canvas.clipTop = std::min(canvas.height, 0);
    canvas.clipBottom = std::max(canvas.height, 0);
    return;
  }
  // Clamping in 64 bits comes before the cast, so even INT64_MIN fits: -100 to 100 within a clip
  // of 5 to 35 gives 5 to 35.
  canvas.clipLeft = int32_t(std::clamp<int64_t>(rect[0], saved_.clipLeft, saved_.clipRight));
  canvas.clipRight = int32_t(std::clamp<int64_t>(rect[1], saved_.clipLeft, saved_.clipRight));
  canvas.clipTop = int32_t(std::clamp<int64_t>(rect[2], saved_.clipTop, saved_.clipBottom));
  canvas.clipBottom = int32_t(std::clamp<int64_t>(rect[3], saved_.clipTop, saved_.clipBottom));
  // An inverted rectangle clips everything away.
  if (canvas.clipRight < canvas.clipLeft) canvas.clipRight = canvas.clipLeft;
  if (canvas.clipBottom < canvas.clipTop) canvas.clipBottom = canvas.clipTop;
}

}  // namespace tq::text
