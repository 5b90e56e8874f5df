// Word wrap and reflow: a paragraph's lines are merged back into one and
// split anew so that each line fits the line box, breaking where the
// version's pair rule allows. The break search is an exact greedy fit over
// the measured cell advances (runs of one format measured in one call, so
// piece widths add up), which is where the estimate-guided search lands
// whenever an allowed gap fits; where none fits the guess decides, by
// version.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "text/fields/embedded_object.h"
#include "text/fields/field_memory.h"
#include "text/fields/line_breaks.h"
#include "text/fields/rich_edit.h"
#include "text/layout/analysis.h"

namespace tq::text {

namespace {
thread_local std::vector<int32_t> tWrapAdvances;
thread_local std::vector<int32_t> tBreaks;
// The average width estimate of one reflow call (layout units), taken from
// the first line it lays out; -1 until then.
thread_local int32_t tEstimate = -1;

bool isHangingSpace(char16_t c) { return c == 0x20 || c == 0xA0; }
}  // namespace

void RichEdit::insertEmptyLines(int32_t at, int32_t n) {
  if (n <= 0) return;
  at = std::clamp(at, 0, lineCount_);
  openLines(at, n);
  for (int32_t k = 0; k < n; ++k) slot(at + k) = new ELine();
}

void RichEdit::computeFlowTotals(int32_t line) {
  int64_t cells = 0, height = 0;
  for (int32_t i = 0; i < std::min(line, lineCount_); ++i) {
    cells += slot(i)->count;
    height += lineMetrics(i)->height;
  }
  flowIndex = int32_t(std::min<int64_t>(cells, INT32_MAX));
  flowHeight = int32_t(std::clamp<int64_t>(height, INT32_MIN, INT32_MAX));
}

namespace {

uint16_t floatTwips(const EmbeddedObject& o) {
  const int64_t px = int64_t(o.width) + 2 * int64_t(o.hspace) + (o.alignRight ? o.sideMarginRight : o.sideMarginLeft);
  return uint16_t(std::clamp<int64_t>(px * 20, 0, 65535));
}

}  // namespace

void RichEdit::recordFloats(int32_t cells, int32_t height, int32_t line, bool atTop) {
  EmbeddedObject* head = firstEmbeddedObject(*this);
  if (!head) return;
  const bool v9 = movieVersion() >= 9;
  auto sideMargin = [&](EmbeddedObject& o) {
    const EParaFormat* p = nullptr;
    if (ELine* l = this->line(line); l && l->count) p = paraFormatAt(l->cells[0].paraFormat);
    if (!p) p = &paraFormat;
    (o.alignRight ? o.sideMarginRight : o.sideMarginLeft) = (o.alignRight ? p->rightMargin : p->leftMargin) / 20;
  };
  auto boxHeight = [&](const EmbeddedObject& o) {
    return twipsToLayout(int32_t(std::clamp<int64_t>(20 * int64_t(o.height) + 40 * int64_t(o.vspace), 0, INT32_MAX)),
                         true);
  };
  if (atTop) {
    head->flowState = 2;
    head->top = 0;
    sideMargin(*head);
    const uint16_t t = floatTwips(*head);
    setLineFloatIndents(0, head->alignRight ? 0 : t, head->alignRight ? t : 0);
    return;
  }
  const int64_t from = flowIndex;
  flowIndex = int32_t(std::min<int64_t>(int64_t(flowIndex) + cells, INT32_MAX));
  flowHeight = int32_t(std::clamp<int64_t>(int64_t(flowHeight) + height, INT32_MIN, INT32_MAX));
  // Images anchored in the cells just passed go beside the lines below.
  for (EmbeddedObject* o = head; o; o = o->next()) {
    if (o->position < from || o->position >= flowIndex || o->flowState != 0) continue;
    if (o == head && o->atTextStart && o->position == 0 && line == 0) continue;  // placed at the top
    o->top = flowHeight;
    o->flowState = 2;
    sideMargin(*o);
    if (!v9) continue;
    // From 9 an image waits below the images still beside the text on its
    // side.
    for (EmbeddedObject* q = head; q; q = q->next()) {
      if (q == o || q->flowState == 0 || q->alignRight != o->alignRight) continue;
      const int64_t below = int64_t(q->top) + boxHeight(*q);
      if (below > o->top) {
        o->top = int32_t(std::min<int64_t>(below, INT32_MAX));
        o->flowState = 1;
      }
    }
  }
  uint16_t left = 0, right = 0;
  for (EmbeddedObject* o = head; o; o = o->next()) {
    if (o->flowState == 1 && flowHeight >= o->top) o->flowState = 2;
    if (o->flowState != 2) continue;
    if (int64_t(o->top) + boxHeight(*o) > flowHeight) {
      uint16_t& side = o->alignRight ? right : left;
      side = std::max(side, floatTwips(*o));
    } else {
      o->flowState = 0;  // passed: done
    }
  }
  setLineFloatIndents(line + 1, left, right);
}

int32_t RichEdit::reflowOneParagraph(int32_t a) {
  if (a < 0 || a >= lineCount_) return a;
  const bool flows = embeddedObjects.get() != nullptr;
  if (flows && a == 0) {
    if (EmbeddedObject* head = firstEmbeddedObject(*this); head && head->atTextStart && head->position == 0)
      recordFloats(0, 0, 0, true);
  }
  // 1. Merge the paragraph's lines into line a (one allocation).
  int32_t b = a;
  while (b + 1 < lineCount_ && !slot(b)->endsParagraph()) ++b;
  ELine* l = slot(a);
  // The paragraph's counts change below, and so may the count of its
  // lines: its lines are the stale ones.
  countsChanged(a, b);
  if (b > a) {
    int64_t total = 0;
    for (int32_t k = a; k <= b; ++k) total += slot(k)->count;
    if (total > INT32_MAX - 64) fieldOutOfMemory();
    if (total > l->capacity) {
      l->capacity = int32_t(total) + 64;
      l->cells = static_cast<ECharCell*>(fieldRealloc(l->cells, size_t(l->capacity), sizeof(ECharCell)));
    }
    for (int32_t k = a + 1; k <= b; ++k) {
      ELine* m = slot(k);
      if (m->count) std::memcpy(l->cells + l->count, m->cells, sizeof(ECharCell) * size_t(m->count));
      l->count += m->count;
      m->release();
      delete m;
    }
    closeLines(a + 1, b - a);
  }
  l->invalidateMetrics();
  textWidthCache = -1;
  maxLineHeightPx = -1;

  // 2. An inner CR or LF ends the paragraph there: the rest moves on.
  int32_t n = l->count;
  for (int32_t k = 0; k + 1 < l->count; ++k) {
    if (isParagraphEnd(l->cells[k].ch)) {
      insertEmptyLines(a + 1, 1);
      ELine* rest = slot(a + 1);
      rest->insertCells(0, l->cells + k + 1, l->count - k - 1, false);
      l->count = k + 1;
      n = l->count;
      break;
    }
  }

  // 3. Wrap.
  tBreaks.clear();
  const bool wrap = (flags & kEditWordWrap) && bounds[0] != kUnknownBound && bounds[1] != kUnknownBound;
  const int32_t body = l->endsParagraph() ? n - 1 : n;
  if (wrap && body > 1) {
    const uint32_t version = movieVersion();
    const int32_t language = version >= 6 ? fontLanguageCode() : 1;
    if (tWrapAdvances.size() < size_t(body)) tWrapAdvances.resize(size_t(body));
    int32_t* adv = tWrapAdvances.data();
    cellAdvances(l->cells, body, adv);
    const bool password = (flags & kEditPassword) != 0;
    const int32_t width = bounds[1] - bounds[0];
    const ECharCell* c = l->cells;
    if (tEstimate < 0) {
      const int32_t m = version >= 8 ? std::min(body, 100) : body;
      int64_t sum = 0;
      for (int32_t k = 0; k < m; ++k) sum += adv[k];
      tEstimate = int32_t(std::max<int64_t>(1, (sum / 64) / m));
    }
    const int32_t estimate = tEstimate;
    auto allowed = [&](int32_t g) {  // a break in the gap before cell g
      const char16_t prev = c[g - 1].ch, next = c[g].ch;
      if (version < 6) {
        const ECharFormat* f = charFormatAt(c[g - 1].charFormat);
        return canBreakLegacy(prev, next, f && (f->styleFlags & kCharDoubleByte));
      }
      if (version < 8) return canBreakBetween(prev, next, language);
      return canBreakBetweenV8(prev, next, language);
    };
    // No allowed gap fits: the search from the estimated guess keeps what
    // it measured there. From 9 the word is filled to the last character
    // that fits (k); 8 keeps the guess when it fits; below 8 the line ends
    // at the first allowed gap up to the guess, else after the guess, even
    // when that is too long.
    int32_t rightLimit = 0, leftLimit = 0;
    auto guessedBreak = [&](int32_t s0, int32_t k) {
      int32_t g = body - s0;  // cells through the guess
      if (estimate >= 1) {
        const int32_t q = (rightLimit - leftLimit) / estimate;
        const int32_t gi = q < 1 ? body - s0 - 1 : q == 1 ? 1 : q - 1;
        g = std::min(gi + 1, body - s0);
      }
      const int32_t gEnd = s0 + g;
      if (version == 8) {
        for (int32_t f = s0 + 1; f < gEnd; ++f)
          if (allowed(f)) return k;
        return gEnd <= k ? gEnd : k;
      }
      for (int32_t f = s0 + 1; f < gEnd; ++f)
        if (allowed(f)) return f;
      return gEnd;
    };
    int32_t s = 0;
    int32_t lineIndex = a;
    while (s < body) {
      // The box of the line being filled: the first line of the paragraph
      // carries the indent. All of its lines take the paragraph's own
      // format (its first cell's): the old line at a later index may
      // already hold the next paragraph, whose margins are not this one's.
      const ELine* first = line(a);
      LineBox box = lineBox(lineIndex, first && first->count ? paraFormatAt(first->cells[0].paraFormat) : nullptr);
      if (lineIndex > a) {
        box.indent = int32_t(std::clamp<int64_t>(
            int64_t(twipsToLayout(box.para->blockIndent, false)) + (box.para->bullet ? twipsToLayout(720, false) : 0),
            INT32_MIN, INT32_MAX));
        const int64_t dm = int64_t(box.indent) + box.leftMargin;
        box.startX = int32_t(std::min<int64_t>(bounds[0] + (version < 8 ? dm : std::max<int64_t>(dm, 0)), bounds[1]));
      }
      const int64_t right64 =
          (std::max<int64_t>(int64_t(bounds[1]) - std::min(box.rightMargin, width), bounds[0])) * 64;
      int64_t pen64 = int64_t(box.startX) * 64;
      leftLimit = int32_t(std::min<int64_t>(int64_t(bounds[0]) + std::min(box.leftMargin, width), bounds[1]));
      rightLimit = int32_t(std::max<int64_t>(right64 / 64, leftLimit));
      int32_t lastGap = -1;
      int32_t k = s;
      int32_t brk = body;
      for (; k < body; ++k) {
        const int64_t w = c[k].ch == 9 && !password ? tabAdvance64(c[k], pen64, box) : adv[k];
        if (pen64 + w > right64 && k > s) {
          // A space that overflows hangs; otherwise back to the last gap,
          // else a break inside the word.
          const bool hangs = c[k].ch == 0x20 || (version >= 8 && c[k].ch == 0xA0);
          brk = hangs ? k : lastGap > s ? lastGap : k;
          if (!hangs && lastGap <= s && version <= 8) brk = guessedBreak(s, k);
          break;
        }
        pen64 += w;
        if (k + 1 < body && allowed(k + 1)) lastGap = k + 1;
      }
      if (brk >= body) break;
      // Hanging white space stays on the line it follows.
      if (version >= 8) {
        while (brk < body && isHangingSpace(c[brk].ch)) ++brk;
      } else if (c[brk].ch == 0x20) {
        ++brk;
      }
      // A break inside a word (no allowed gap fitted) still falls between
      // clusters: back to the cluster's start, or past it when the line
      // holds no more than that one cluster.
      if (version >= 6 && !isGraphemeBoundaryBetween(c[brk - 1].ch, c[brk].ch)) {
        int32_t back = brk;
        while (back > s + 1 && !isGraphemeBoundaryBetween(c[back - 1].ch, c[back].ch)) --back;
        if (isGraphemeBoundaryBetween(c[back - 1].ch, c[back].ch)) {
          brk = back;
        } else {
          while (brk < body && !isGraphemeBoundaryBetween(c[brk - 1].ch, c[brk].ch)) ++brk;
        }
      }
      if (brk >= body) break;
      tBreaks.push_back(brk);
      if (flows) recordFloats(brk - s, cellsHeight(c + s, brk - s), lineIndex, false);
      s = brk;
      ++lineIndex;
    }
    if (flows) recordFloats(l->count - s, cellsHeight(c + s, l->count - s), lineIndex, false);
  } else if (flows) {
    recordFloats(l->count, cellsHeight(l->cells, l->count), a, false);
  }
  int32_t last = a;
  if (!tBreaks.empty()) {
    const int32_t pieces = int32_t(tBreaks.size());
    insertEmptyLines(a + 1, pieces);
    for (int32_t p = 0; p < pieces; ++p) {
      const int32_t from = tBreaks[size_t(p)];
      const int32_t to = p + 1 < pieces ? tBreaks[size_t(p + 1)] : l->count;
      ELine* m = slot(a + 1 + p);
      m->capacity = to - from + 64;
      m->cells = static_cast<ECharCell*>(fieldAlloc(size_t(m->capacity), sizeof(ECharCell)));
      std::memcpy(m->cells, l->cells + from, sizeof(ECharCell) * size_t(to - from));
      m->count = to - from;
    }
    l->count = tBreaks[0];
    last = a + pieces;
  }
  // 4. Text that ends with a line end gets an empty last line.
  if (last == lineCount_ - 1 && slot(last)->endsParagraph()) insertEmptyLines(last + 1, 1);
  const uint64_t key = layoutKey();
  for (int32_t k = a; k <= last; ++k) slot(k)->laidOutAs = k == a ? key | 1u : key;
  return last;
}

uint64_t RichEdit::layoutKey() {
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&](uint64_t v) {
    h ^= v;
    h *= 0x100000001b3ull;
  };
  mix(uint32_t(bounds[0]));
  mix(uint32_t(bounds[1]));
  mix(flags & (kEditWordWrap | kEditPassword | kEditMultiline));
  mix(movieVersion());
  mix(uint64_t(reinterpret_cast<uintptr_t>(renderer_)));
  uint64_t scale = 0;
  std::memcpy(&scale, &toPixelsX, sizeof scale);
  mix(scale);
  return (h | 2u) & ~uint64_t(1);  // never 0; bit 0 marks a paragraph's first line
}

void RichEdit::relayoutEdited(int32_t first) {
  if (embeddedObjects.get()) {
    relayoutFrom(first, 0);
    return;
  }
  tEstimate = -1;
  const uint64_t firstLineKey = layoutKey() | 1u;
  for (int32_t i = std::max(first, 0); i < lineCount_;) {
    i = reflowOneParagraph(i) + 1;
    if (i < lineCount_ && slot(i)->count == 0 && i == lineCount_ - 1) break;
    if (i < lineCount_ && slot(i)->laidOutAs == firstLineKey) break;
  }
}

void RichEdit::relayoutFrom(int32_t first, int32_t keepAtEnd) {
  tEstimate = -1;
  if (embeddedObjects.get()) {
    // Images anchored in the lines laid out again are placed afresh; those
    // above keep their place beside the lines that stay.
    computeFlowTotals(std::max(first, 0));
    for (EmbeddedObject* o = firstEmbeddedObject(*this); o; o = o->next())
      if (o->position >= flowIndex) o->flowState = 0;
  }
  for (int32_t i = std::max(first, 0); i < lineCount_ - keepAtEnd;) {
    i = reflowOneParagraph(i) + 1;
    if (i < lineCount_ && slot(i)->count == 0 && i == lineCount_ - 1) break;
  }
  if (embeddedObjects.get()) placeObjectsAfterText();
}

void RichEdit::placeObjectsAfterText() {
  EmbeddedObject* head = firstEmbeddedObject(*this);
  if (!head || lineCount_ <= 0) return;
  int32_t last = lineCount_ - 1;
  if (slot(last)->count == 0 && last > 0) --last;
  int64_t cells = 0, height = 0;
  for (int32_t i = 0; i < lineCount_; ++i) {
    if (i < last) cells += slot(i)->count;
    height += lineMetrics(i)->height;
  }
  const int64_t from = cells, end = cells + slot(last)->count;
  const bool v9 = movieVersion() >= 9;
  for (EmbeddedObject* o = head; o; o = o->next()) {
    if (o->position < from || o->position >= end) continue;
    if (o == head && o->atTextStart && o->position == 0 && last == 0) continue;  // placed at the top
    int64_t top = height;
    if (v9) {
      // Under the last image before it on its side that is beside the text.
      for (EmbeddedObject* q = head; q && q != o; q = q->next()) {
        if (q->flowState != 2 || q->alignRight != o->alignRight) continue;
        top = int64_t(q->top) +
              twipsToLayout(int32_t(std::clamp<int64_t>(20 * int64_t(q->height) + 40 * int64_t(q->vspace), 0, INT32_MAX)),
                            true);
      }
    }
    o->top = int32_t(std::clamp<int64_t>(top, INT32_MIN, INT32_MAX));
  }
}

int32_t RichEdit::relayoutParagraphAt(int32_t i) {
  i = std::clamp(i, 0, lineCount_ - 1);
  while (i > 0 && !slot(i - 1)->endsParagraph()) --i;
  tEstimate = -1;
  if (embeddedObjects.get()) computeFlowTotals(i);
  return reflowOneParagraph(i);
}

void RichEdit::rewrapLegacy(int32_t i) {
  if (movieVersion() > 6) return;
  if (!(flags & kEditWordWrap) || bounds[0] == kUnknownBound || bounds[1] == kUnknownBound) return;
  const uint32_t version = movieVersion();
  const int32_t language = version >= 6 ? fontLanguageCode() : 1;
  auto allowed = [&](const ECharCell* c, int32_t g) {  // the gap before cell g
    if (version < 6) {
      const ECharFormat* f = charFormatAt(c[g - 1].charFormat);
      return canBreakLegacy(c[g - 1].ch, c[g].ch, f && (f->styleFlags & kCharDoubleByte));
    }
    return canBreakBetween(c[g - 1].ch, c[g].ch, language);
  };
  // Moves the cells from `at` on to a new line after line i.
  auto splitAfter = [&](int32_t at) {
    insertEmptyLines(i + 1, 1);
    countsChanged(i, i + 1);
    ELine* l = slot(i);
    slot(i + 1)->insertCells(0, l->cells + at, l->count - at, false);
    l->count = at;
    l->invalidateMetrics();
  };
  i = std::max(i, 0);
  while (i < lineCount_) {
    ELine* l = slot(i);
    if (l->count == 0) return;
    const EParaFormat* para = paraFormatAt(l->cells[0].paraFormat);
    const int32_t rightMargin = para ? twipsToLayout(para->rightMargin, false) : 0;
    const int32_t limit = int32_t(std::max<int64_t>(int64_t(bounds[1]) - rightMargin, bounds[0]));
    int32_t endX = 0;
    xOfIndexInLine(i, l->count, &endX, true);
    if (endX >= limit) {
      // The last cell that starts below the limit.
      int32_t h = std::min(l->count - 1, indexNearestX(i, limit, true));
      while (h > 0 && xOfIndexInLine(i, h, nullptr, true) >= limit) --h;
      int32_t at = 0;
      for (int32_t k = 0; k <= h && k < l->count - 1; ++k) {
        if (isParagraphEnd(l->cells[k].ch)) {
          at = k + 1;
          break;
        }
      }
      if (at == 0 && h > 1) {
        at = h;  // no allowed gap: a break before cell h
        bool found = false;
        for (int32_t g = h; g >= 2 && !found; --g) {
          if (allowed(l->cells, g)) {
            at = g;
            found = true;
          }
        }
        // Even then between clusters, never before a mark.
        const ECharCell* c = l->cells;
        if (!found && version >= 6) {
          while (at > 1 && !isGraphemeBoundaryBetween(c[at - 1].ch, c[at].ch)) --at;
          if (at <= 1) {
            at = h;
            while (at < l->count && !isGraphemeBoundaryBetween(c[at - 1].ch, c[at].ch)) ++at;
            if (at >= l->count) at = 0;
          }
        }
      }
      if (at > 0) {
        splitAfter(at);
        ++i;
        continue;
      }
      // One cell or less below the limit: the line stays as the wrap made
      // it. Taking in the next line here would grow it without end.
      if (l->endsParagraph()) return;
      ++i;
      continue;
    }
    int32_t inner = 0;
    for (int32_t k = 0; k + 1 < l->count; ++k) {
      if (isParagraphEnd(l->cells[k].ch)) {
        inner = k + 1;
        break;
      }
    }
    if (inner > 0) {
      splitAfter(inner);
      ++i;
      continue;
    }
    if (l->endsParagraph()) {
      if (i == lineCount_ - 1) insertEmptyLines(i + 1, 1);
      return;
    }
    if (i + 1 >= lineCount_) return;
    // Take in the next line and look at this one again.
    ELine* m = slot(i + 1);
    countsChanged(i, i + 1);
    const int32_t moved = m->count;
    if (moved) l->insertCells(l->count, m->cells, moved, false);
    m->release();
    delete m;
    closeLines(i + 1, 1);
    l->invalidateMetrics();
    if (moved == 0 && i + 1 >= lineCount_) return;
  }
}

void RichEdit::replaceAllText(const char16_t* units, int32_t n) {
  clearText();
  const uint16_t cf = uint16_t(internCharFormat(format));
  const uint16_t pf = uint16_t(internParaFormat(paraFormat));
  if (n <= 0 || !units) return;
  int32_t paragraphs = 1;
  for (int32_t k = 0; k + 1 < n; ++k) paragraphs += isParagraphEnd(units[k]);
  insertEmptyLines(1, paragraphs - 1);
  countsChanged(0, paragraphs - 1);
  int32_t from = 0;
  for (int32_t p = 0; p < paragraphs; ++p) {
    int32_t to = from;
    while (to < n && !isParagraphEnd(units[to])) ++to;
    if (to < n) ++to;
    ELine* m = slot(p);
    m->capacity = to - from + 64;
    m->cells = static_cast<ECharCell*>(fieldRealloc(m->cells, size_t(m->capacity), sizeof(ECharCell)));
    for (int32_t k = from; k < to; ++k) m->cells[k - from] = ECharCell{units[k], cf, pf};
    m->count = to - from;
    length_ += m->count;
    from = to;
  }
  relayoutFrom(0, 0);
}

void RichEdit::insertUnitsAt(int64_t index, const char16_t* units, int32_t n) {
  if (n <= 0 || !units) return;
  const uint16_t cf = uint16_t(internCharFormat(format));
  const uint16_t pf = uint16_t(internParaFormat(paraFormat));
  LinePosition pos = lineOfIndex(index);
  if (pos.line >= lineCount_) insertLine(lineCount_);
  std::vector<ECharCell> cells(static_cast<size_t>(n));
  int32_t ends = 0;
  for (int32_t k = 0; k < n; ++k) {
    cells[size_t(k)] = ECharCell{units[k], cf, pf};
    ends += isParagraphEnd(units[k]);
  }
  insertCells(pos.line, pos.offset, cells.data(), n, false);
  int32_t i = pos.line;
  while (i > 0 && !slot(i - 1)->endsParagraph()) --i;
  tEstimate = -1;
  for (int32_t p = 0; p <= ends && i < lineCount_; ++p) i = reflowOneParagraph(i) + 1;
}

}  // namespace tq::text
