// Where text lies across a line: the line box (indents, margins, start and
// width), cell advances in runs of one format, tabs, alignment and the
// nearest index to an x.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "text/fields/field_memory.h"
#include "text/fields/rich_edit.h"

namespace tq::text {

namespace {
// Scratch space of the measuring steps (one thread lays out a field).
thread_local std::vector<int32_t> tAdvances;
// Text of the run being measured. Each run overwrites it, so a pointer into it holds only until
// the next resize.
thread_local std::u16string tRunText;

// Rounds halves away from zero on both sides: 32 gives 1, -32 gives -1 and 31 gives 0.
int32_t roundFrom64(int64_t v) { return int32_t(v >= 0 ? (v + 32) >> 6 : -((-v + 32) >> 6)); }
}  // namespace

// Takes the paragraph format from the caller if given, then from the line's first cell, then from
// the field's default, so a missing or empty line still gets a box.
RichEdit::LineBox RichEdit::lineBox(int32_t i, const EParaFormat* own) {
  LineBox b{};
  ELine* l = line(i);
  const EParaFormat* p = own ? own : l && l->count ? paraFormatAt(l->cells[0].paraFormat) : nullptr;
  b.para = p ? p : &paraFormat;
  const bool firstOfParagraph = i <= 0 || !line(i - 1) || line(i - 1)->count == 0 || line(i - 1)->endsParagraph();
  const uint32_t version = movieVersion();
  // Saturated values (markup may give INT32_MAX) add up in 64 bits.
  b.indent = int32_t(std::clamp<int64_t>(int64_t(firstOfParagraph ? twipsToLayout(b.para->indent, false) : 0) +
                                             twipsToLayout(b.para->blockIndent, false) +
                                             (b.para->bullet ? twipsToLayout(720, false) : 0),
                                         INT32_MIN, INT32_MAX));
  int32_t m = b.para->leftMargin, r = b.para->rightMargin;
  // Float indents belong to the line, not its paragraph: every table entry
  // holds them alike (setLineFloatIndents), and a line not made yet (the
  // wrap's next piece) reads them too.
  const EParaFormat* floats = paras_.count > 0 ? &paras_.entries[0] : b.para;
  // A float can only widen a margin, never narrow it. The larger value is picked in twips, before
  // the conversion below.
  if (embeddedObjects.get() && i >= 0 && uint32_t(i) < floats->floatIndentCount()) {
    m = std::max<int32_t>(m, floats->leftFloatIndent(uint32_t(i)));
    r = std::max<int32_t>(r, floats->rightFloatIndent(uint32_t(i)));
  }
  b.leftMargin = twipsToLayout(m, false);
  b.rightMargin = twipsToLayout(r, false);
  int32_t xMin = bounds[0], xMax = bounds[1];
  if (version >= 9 && xMin == kUnknownBound) xMin = xMax = 0;
  const int64_t dm = int64_t(b.indent) + b.leftMargin;
  // Before version 8 a negative indent may pull the line left of the bounds; from 8 it stops at
  // the edge. With xMin 40, indent -100 and margin 60, the start is 0 before and 40 after. The cap
  // at xMax limits an oversized indent.
  b.startX = int32_t(std::min<int64_t>(xMin + (version < 8 ? dm : std::max<int64_t>(dm, 0)), xMax));
  b.available = int32_t(std::max<int64_t>(0, int64_t(xMax) - b.startX - b.rightMargin));
  return b;
}

// Fills out with one advance per cell in 64ths of a layout unit. Tabs get 0 because their width
// depends on the pen, which the callers know. In a password field a tab is measured as an asterisk
// like other cells.
void RichEdit::cellAdvances(const ECharCell* cells, int32_t n, int32_t* out) {
  const bool password = (flags & kEditPassword) != 0;
  const uint32_t version = movieVersion();
  for (int32_t k = 0; k < n;) {
    if (cells[k].ch == 9 && !password) {
      out[k++] = 0;  // placed by the tab rule
      continue;
    }
    const uint16_t fi = cells[k].charFormat;
    // A run takes its first cell unconditionally, so the loop moves on; it ends at a format change
    // or a tab.
    int32_t e = k + 1;
    while (e < n && cells[e].charFormat == fi && (cells[e].ch != 9 || password)) ++e;
    ECharFormat* f = fi < chars_.count ? &chars_.entries[fi] : &format;
    tRunText.resize(size_t(e - k));
    for (int32_t j = k; j < e; ++j) tRunText[size_t(j - k)] = password ? u'*' : cells[j].ch;
    if (renderer_) {
      renderer_->setLayoutScale(layoutScale());
      renderer_->measure(*f, version, tRunText.data(), e - k, out + k);
    } else {
      std::fill(out + k, out + e, 0);
    }
    if (f->letterSpacing) {
      // A saturated spacing must not wrap: advances stay within 32 bits.
      const int64_t spacing64 = int64_t(twipsToLayout(f->letterSpacing, false)) * 64;
      // Cells measured as 0 after the run's first get no spacing, so they stay attached to the
      // cell before. With spacing 2, advances 640, 0, 512 become 768, 0, 640.
      for (int32_t j = k; j < e; ++j)
        if (out[j] || j == k) out[j] = int32_t(std::clamp<int64_t>(out[j] + spacing64, INT32_MIN, INT32_MAX));
    }
    k = e;
  }
}

int64_t RichEdit::tabAdvance64(const ECharCell& cell, int64_t pen64, const LineBox& box) {
  const TabStopList& stops = box.para->tabStops;
  int64_t target64;
  if (stops.count() == 0) {
    ECharFormat* f = cell.charFormat < chars_.count ? &chars_.entries[cell.charFormat] : &format;
    formatMetrics(f);
    const int64_t unit64 = int64_t(4) * std::max(f->nominalSize, 0) * 64;
    if (unit64 == 0) return 0;
    // A pen already on a grid line moves to the next one. With size 12 the unit is 3072, so a pen
    // at 6400 goes to 9216.
    target64 = (pen64 / unit64 + 1) * unit64;
    // Division truncates toward zero, so a pen just left of 0 would skip to the first grid line;
    // it stops at 0 instead.
    if (pen64 < 0) target64 = 0;
  } else {
    int32_t xMin = bounds[0] == kUnknownBound && movieVersion() >= 9 ? 0 : bounds[0];
    // If no stop lies past the pen, the target stays at the pen and the tab has no width.
    target64 = pen64;
    for (int32_t s = 0; s < stops.count(); ++s) {
      int64_t stop = int64_t(xMin) + box.leftMargin + twipsToLayout(int32_t(std::min<int64_t>(int64_t(stops.at(s)) * 20, INT32_MAX)), false);
      // The first stop in list order that lies past the pen wins, so the order of the list
      // matters. Stops count from the left margin, without the indent.
      if (stop * 64 > pen64) {
        target64 = stop * 64;
        break;
      }
    }
  }
  return target64 - pen64;
}

// Returns a pen position in 64ths that includes the line's start, not a width, and leaves
// alignment out. A paragraph end is not measured.
int64_t RichEdit::measureRange64(int32_t i, int32_t end, const LineBox& box, int32_t* trailingSpaces64) {
  ELine* l = line(i);
  int64_t pen64 = int64_t(box.startX) * 64;
  if (!l) return pen64;
  int32_t n = l->endsParagraph() ? l->count - 1 : l->count;
  end = std::clamp(end, 0, n);
  if (tAdvances.size() < size_t(n) + 1) tAdvances.resize(size_t(n) + 1);
  cellAdvances(l->cells, n, tAdvances.data());
  const bool password = (flags & kEditPassword) != 0;
  for (int32_t k = 0; k < end; ++k)
    pen64 += l->cells[k].ch == 9 && !password ? tabAdvance64(l->cells[k], pen64, box) : tAdvances[size_t(k)];
  if (trailingSpaces64) *trailingSpaces64 = 0;
  return pen64;
}

int32_t RichEdit::measureLine(int32_t i, int32_t end, bool relative) {
  LineBox box = lineBox(i);
  lineMetrics(i);
  int32_t x = roundFrom64(measureRange64(i, end, box, nullptr));
  return relative ? x - box.startX : x;
}

// Names the state a line's cached pens depend on. 0 means do not cache, as with embedded objects,
// whose float indents also move the line box; the final or keeps real keys from being 0.
uint64_t RichEdit::penKey(int32_t i) {
  if (embeddedObjects.get()) return 0;
  uint64_t h = layoutKey();
  auto mix = [&](uint64_t v) {
    h ^= v;
    h *= 0x100000001b3ull;
  };
  const double scale = layoutScale();
  uint64_t bits = 0;
  std::memcpy(&bits, &scale, sizeof bits);
  mix(bits);
  mix(floatMatrices ? 1 : 0);
  // The last line is not justified, so a line that gains or loses that place needs new offsets
  // even if its cells are unchanged.
  mix(i == lineCount_ - 1 ? 1 : 0);
  return h | 1u;
}

// One walk of the line: the pen before each cell and at the end, the
// spaces before each, and the alignment's offset for each index (a
// justified line's offset grows with the spaces before the index).
int32_t RichEdit::walkPens(int32_t i, int32_t* out) {
  ++penWalks_;
  ELine* l = line(i);
  LineBox box = lineBox(i);
  const int32_t n = l->endsParagraph() ? l->count - 1 : l->count;
  if (tAdvances.size() < size_t(n) + 1) tAdvances.resize(size_t(n) + 1);
  cellAdvances(l->cells, n, tAdvances.data());
  const bool password = (flags & kEditPassword) != 0;
  int32_t* xs = out;
  // The offsets follow the n + 1 pens, so out must hold 2 * (n + 1) values; xOfIndexInLine reads
  // them with the same layout.
  int32_t* gs = out + n + 1;
  int64_t pen64 = int64_t(box.startX) * 64;
  int32_t spaces = 0;
  for (int32_t k = 0; k < n; ++k) {
    // Each pen is rounded from the exact sum: advances of 96 give pens 0, 2, 3 rather than 0, 2,
    // 4.
    xs[k] = roundFrom64(pen64);
    gs[k] = spaces;  // the spaces before k, turned into offsets below
    const char16_t ch = l->cells[k].ch;
    if (ch == 0x20) ++spaces;
    pen64 += ch == 9 && !password ? tabAdvance64(l->cells[k], pen64, box) : tAdvances[size_t(k)];
  }
  xs[n] = roundFrom64(pen64);
  gs[n] = spaces;
  const int32_t end = xs[n];
  const int32_t align = box.para->align;
  const uint32_t version = movieVersion();
  if (align == kAlignLeft) {
    std::fill(gs, gs + n + 1, 0);
    return end;
  }
  bool justifiable = i != lineCount_ - 1;
  int64_t trailing64 = 0;
  int32_t trailingCount = 0;
  if (version >= 7) {
    for (int32_t k = l->count - 1; k >= 0; --k) {
      const char16_t ch = l->cells[k].ch;
      if (ch == 10) {
        justifiable = false;
        continue;
      }
      if (ch == 13) continue;
      if (ch != 0x20 && ch != 0xA0) break;
      ++trailingCount;
      // The paragraph end was not measured, so its slot in the scratch array may hold an older
      // value and is left out.
      if (k < n) trailing64 += tAdvances[size_t(k)];
    }
  }
  int32_t w = end;
  // From version 8 trailing spaces do not count toward the line's width, so they hang past the
  // aligned text.
  if (version >= 8) w -= roundFrom64(trailing64);
  const int64_t slack = int64_t(box.startX) + box.available - w;
  int32_t g = 0;
  if (align == kAlignRight) {
    // Right alignment keeps one unit free at the edge: slack 10 moves the text by 9.
    g = slack - 1 < 1 ? 0 : int32_t(slack - 1);
  } else if (align == kAlignCenter) {
    g = slack < 1 ? 0 : int32_t(slack >> 1);
  } else if (align == kAlignJustify && version >= 8 && justifiable) {
    const ECharCell& last = l->cells[n > 0 ? n - 1 : 0];
    const ECharFormat* f = charFormatAt(last.charFormat);
    const int64_t s2 = slack + (f ? twipsToLayout(f->letterSpacing, false) : 0);
    const int32_t t = spaces - trailingCount;
    for (int32_t k = 0; k <= n; ++k) {
      const int32_t spacesBefore = gs[k];
      int64_t v = 0;
      // Multiplying before dividing lets the last gap take up the remainder: with 10 units over 3
      // spaces the offsets are 0, 3, 6, 10. Indexes past those spaces keep the full 10.
      if (t >= 1) v = t < spacesBefore ? s2 : int64_t(spacesBefore) * s2 / t;
      // An overfull line has negative slack and stays at offset 0 rather than being squeezed.
      gs[k] = v < 1 ? 0 : int32_t(v);
    }
    return end;
  }
  std::fill(gs, gs + n + 1, g);
  return end;
}

int32_t RichEdit::xOfIndexInLine(int32_t i, int32_t index, int32_t* endX, bool noAlign) {
  ELine* l = line(i);
  if (!l) {
    const int32_t startX = lineBox(i).startX;
    if (endX) *endX = startX;
    return startX;
  }
  const int32_t n = l->endsParagraph() ? l->count - 1 : l->count;
  // Past the cells before a paragraph end: the line's end.
  const int32_t at = std::clamp(index, 0, n);
  const uint64_t key = penKey(i);
  const int32_t* pens = l->pens;
  int32_t end = l->pensEnd;
  if (!pens || !key || l->pensKey != key || l->pensCount != l->count) {
    thread_local std::vector<int32_t> scratch;
    int32_t* out;
    if (key) {
      // A new cell count discards the buffer, since its size came from the old one; a changed key
      // alone refills it in place.
      if (l->pens && l->pensCount != l->count) {
        fieldFree(l->pens);
        l->pens = nullptr;
      }
      if (!l->pens) l->pens = static_cast<int32_t*>(fieldAlloc(2 * (size_t(n) + 1), sizeof(int32_t)));
      l->pensCount = l->count;
      out = l->pens;
    } else {
      scratch.resize(2 * (size_t(n) + 1));
      out = scratch.data();
    }
    end = walkPens(i, out);
    if (key) {
      l->pensEnd = end;
      l->pensKey = key;
    }
    pens = out;
  }
  const int32_t g = noAlign ? 0 : pens[n + 1 + at];
  if (endX) *endX = end + g;
  return pens[at] + g;
}

// Binary search over indexes, relying on x not falling as the index grows. The first probe fills
// the line's pens and later ones read them, unless caching is off, when each probe walks the line
// again. Between two positions the right one is returned: with pens 0, 10, 20, x 12 gives 2. A
// missing line gives 0.
int32_t RichEdit::indexNearestX(int32_t i, int32_t x, bool noAlign) {
  ELine* l = line(i);
  if (!l) return 0;
  int32_t lo = 0, hi = l->count;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const int32_t xm = xOfIndexInLine(i, mid, nullptr, noAlign);
    if (xm == x) return mid;
    if (x < xm) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return std::min(lo, l->count);  // beyond the end: the end
}

}  // namespace tq::text
