// The vertical side of the layout: line metrics, twips to layout units,
// text extents and scroll limits.
#include <algorithm>
#include <climits>
#include <cmath>

#include "text/fields/rich_edit.h"

namespace tq::text {

// Measures lines from the formats of their cells and adds the results up into text height, text
// width and scroll limits. A character format gets its metrics from the renderer,
// cellsAscentDescent takes the largest over a run of cells, and lineMetrics stores the line's sums
// until its metricsValid flag is cleared. Whoever changes cells or formats must therefore
// invalidate first, or old heights are added up. Horizontal extents come from xOfIndexInLine, and
// textWidth holds its result in textWidthCache, where -1 means not measured.
int32_t RichEdit::twipsToLayout(int32_t a, bool vertical) {
  if (a == 0 || (flags & kEditUseOutlines)) return a;
  const double s = vertical ? toPixelsY : toPixelsX;
  // This path truncates toward zero while the one below rounds: at a scale of 0.05, s16 is 3276,
  // and 100 becomes 327600 >> 16 = 4 here but 5 there. Negative values and those above 65534 go to
  // the rounding path.
  if (a >= 1 && a <= 65534 && (!floatMatrices || movieVersion() < 8)) {
    const int64_t s16 = int64_t(s * 65536.0);  // the matrix in 16.16 form
    const int64_t p = int64_t(a) * s16;
    return int32_t(p >= 0 ? p >> 16 : -((-p) >> 16));
  }
  return int32_t(std::clamp<double>(std::round(double(a) * s), INT32_MIN, INT32_MAX));
}

double RichEdit::layoutToPixels(int32_t length) {
  if (!(flags & kEditUseOutlines) && toPixelsX > 0) return double(length) / toPixelsX / 20.0;
  return double(length) / 20.0;
}

void RichEdit::formatMetrics(ECharFormat* f) {
  if (f->metricsValid()) return;
  if (renderer_) renderer_->setLayoutScale(layoutScale());
  TextMetrics m = renderer_ ? renderer_->metrics(*f, movieVersion()) : TextMetrics{};
  f->ascent = m.ascent;
  f->descent = m.descent;
  f->nominalSize = m.nominalSize;
  f->styleFlags |= kCharMetricsValid;
}

const ELine* RichEdit::lineMetrics(int32_t i) {
  ELine* l = line(i);
  if (!l) return nullptr;
  formatMetrics(&format);
  if (l->metricsValid) return l;
  const EParaFormat* p = l->count ? paraFormatAt(l->cells[0].paraFormat) : nullptr;
  if (!p) p = &paraFormat;
  l->leading = twipsToLayout(p->leading, true);
  cellsAscentDescent(l->cells, l->count, &l->ascent, &l->descent);
  l->height = int32_t(std::clamp<int64_t>(int64_t(l->ascent) + l->descent + l->leading, INT32_MIN, INT32_MAX));
  if (movieVersion() >= 8 && l->height < 0) l->height = 0;
  l->metricsValid = 1;
  return l;
}

void RichEdit::cellsAscentDescent(const ECharCell* cells, int32_t n, int32_t* ascent, int32_t* descent) {
  formatMetrics(&format);
  if (n == 0) {
    *ascent = format.ascent;
    *descent = format.descent;
    return;
  }
  *ascent = *descent = 0;
  int32_t last = -1;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t fi = cells[k].charFormat;
    if (fi == last) continue;
    last = fi;
    ECharFormat* f = fi < chars_.count ? &chars_.entries[fi] : &format;
    formatMetrics(f);
    *ascent = std::max(*ascent, f->ascent);
    *descent = std::max(*descent, f->descent);
  }
}

// Gives cells that need not sit in a line the height lineMetrics would store, by the same sum,
// clamp and version rule; the two must be changed together.
int32_t RichEdit::cellsHeight(const ECharCell* cells, int32_t n) {
  const EParaFormat* p = n > 0 ? paraFormatAt(cells[0].paraFormat) : nullptr;
  if (!p) p = &paraFormat;
  int32_t ascent = 0, descent = 0;
  cellsAscentDescent(cells, n, &ascent, &descent);
  int32_t h = int32_t(
      std::clamp<int64_t>(int64_t(ascent) + descent + twipsToLayout(p->leading, true), INT32_MIN, INT32_MAX));
  if (movieVersion() >= 8 && h < 0) h = 0;
  return h;
}

int32_t RichEdit::uniformLineHeight() {
  if (chars_.count != 1 || paras_.count != 1 || lineCount_ < 1) return 0;
  return lineMetrics(0)->height;
}

int32_t RichEdit::textHeight() {
  int32_t n = lineCount_;
  if (n > 0 && slot(n - 1)->count == 0 && (isReadOnly() || htmlParagraphBehavior)) --n;
  const bool v8 = movieVersion() >= 8;
  if (int32_t h = uniformLineHeight()) {
    int64_t total = int64_t(h) * n;
    // The leading under the last line does not count: three lines of height 14 with leading 2 give
    // 42 - 2 = 40.
    if (v8 && n > 1) total -= lineMetrics(0)->leading;
    return int32_t(total);
  }
  int64_t total = 0;
  for (int32_t i = 0; i < n; ++i) total += lineMetrics(i)->height;
  if (v8 && n > 1) total -= lineMetrics(n - 1)->leading;
  return int32_t(total);
}

int32_t RichEdit::textWidth() {
  if (textWidthCache != -1) return textWidthCache;
  int32_t widest = 0;
  const bool v7 = movieVersion() >= 7;
  for (int32_t i = 0; i < lineCount_; ++i) {
    int32_t end = 0;
    int32_t start = xOfIndexInLine(i, 0, &end, false);
    // Before version 7 the width runs from the left bound, not from where the line starts, so
    // space before the text counts as width.
    if (!v7) start = bounds[0] == kUnknownBound ? 0 : bounds[0];
    widest = std::max(widest, end - start);
  }
  textWidthCache = widest;
  return widest;
}

int32_t RichEdit::maxScrollV() {
  int32_t last = lineCount_ - 1;
  if (lineCount_ < 2) return 0;
  if (isReadOnly() && slot(last)->count == 0) --last;
  const bool v8 = movieVersion() >= 8;
  const int32_t room = bounds[3] - bounds[2];
  int64_t s = 0;
  if (v8) {
    int32_t lead = lineMetrics(last)->leading;
    if (lead > 0) s = -lead;
  }
  int32_t top = last;
  for (int32_t a = last; a >= 0; --a) {
    const ELine* l = lineMetrics(a);
    int64_t need = s + l->ascent + l->descent + (v8 && l->leading > 0 ? l->leading : 0);
    if (need > room) break;
    s += l->height;
    top = a;
  }
  return std::min(top, lineCount_ - 1);
}

int32_t RichEdit::maxScrollH() {
  if (flags & kEditWordWrap) return 0;
  const bool unknown = bounds[0] == kUnknownBound;
  const int32_t xMin = unknown && movieVersion() >= 9 ? 0 : bounds[0];
  const int32_t width = unknown ? 0 : bounds[1] - bounds[0];
  // 64-bit: margins and indents from markup can put a line end far from xMin.
  int64_t widest = 0;
  for (int32_t i = 0; i < lineCount_; ++i) {
    int32_t end = 0;
    xOfIndexInLine(i, 0, &end, false);
    widest = std::max<int64_t>(widest, int64_t(end) - xMin);
  }
  // An editable field scrolls past its widest line: with width 100 and a widest line of 180 the
  // limit is 180 + 25 - 100 = 105.
  if (!isReadOnly()) widest += width > 67 ? width / 4 : 16;
  return int32_t(std::clamp<int64_t>(widest - width, 0, INT32_MAX));
}

int32_t RichEdit::visibleLineCount() {
  int64_t y = bounds[2];
  int32_t n = 0;
  for (int32_t i = std::max(scrollV, 0); i < lineCount_; ++i) {
    const ELine* l = lineMetrics(i);
    // Leading is left out of the test, so a line counts once its ascent and descent fit, even if
    // its leading passes the bottom.
    if (y + l->ascent + l->descent > bounds[3]) break;
    y += l->height;
    ++n;
  }
  return std::max(n, 1);
}

int32_t RichEdit::heightAboveScroll() {
  int64_t h = 0;
  for (int32_t i = 0; i < std::min(scrollV, lineCount_); ++i) h += lineMetrics(i)->height;
  return int32_t(h);
}

bool RichEdit::lineMetricsForScript(int32_t i, ScriptLineMetrics* out) {
  const ELine* l = lineMetrics(i);
  if (!l || !out) return false;
  int32_t end = 0;
  const int32_t x = xOfIndexInLine(i, 0, &end, false);
  out->x = layoutToPixels(x);
  out->width = layoutToPixels(end - x);
  out->ascent = layoutToPixels(l->ascent);
  out->descent = layoutToPixels(l->descent);
  out->height = layoutToPixels(l->height);
  // Below version 10 scripts see the size of a negative leading, -40 as 40, while height still
  // includes it with its sign.
  const int32_t leading = movieVersion() >= 10 || l->leading >= 0 ? l->leading : -l->leading;
  out->leading = layoutToPixels(leading);
  return true;
}

}  // namespace tq::text
