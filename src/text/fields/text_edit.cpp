/*
 * Reads, edits, selects, scrolls, sizes and exports the text of a RichEdit, whose lines hold cells
 * addressed by one running text index. Insertion deletes the selection first, splits the new cells
 * at line ends, moves the embedded objects' anchors and then sets the caret through setSelection,
 * which also scrolls and reports the caret box. Deletion and insertion drop the cached text width
 * and line height themselves, so a new kind of edit must do the same. Much of the behaviour
 * depends on movieVersion, and those branches are deliberate differences rather than duplicates.
 */
#include "text/fields/text_edit.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <memory>

#include <cstdlib>

#include "platform/text/utf.h"
#include "text/fields/double_byte.h"
#include "text/fields/field_drawing.h"
#include "text/fields/c_text.h"
#include "text/fields/restrict_set.h"
#include "text/fields/embedded_object.h"
#include "text/fields/set_text.h"

namespace tq::text {
namespace {

bool isHighUnit(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowUnit(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The cell at offset o of the line (text index `index`) as text: from
// version 6 the UTF-8 of its unit (a surrogate pair inside the line and
// the range as one 4-byte sequence, a lone surrogate as U+FFFD), below 6
// the unit's bytes. True when the next cell was taken with it.
bool appendCellText(std::string& out, const ELine& l, int32_t o, int64_t index, int64_t end, bool utf8) {
  // Below version 6 a unit is written high byte first, and the high byte is left out when it is
  // zero: 0x8260 gives the bytes 82 60, 0x41 gives just 41.
  const char16_t u = l.cells[o].ch;
  if (!utf8) {
    if (u >= 256) out += char(u >> 8);
    out += char(u & 0xFF);
  } else if (isHighUnit(u) && o + 1 < l.count && index + 1 < end && isLowUnit(l.cells[o + 1].ch)) {
    // The units D83D DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The caller has to step over the
    // second cell when this returns true, or the low unit would come out again as U+FFFD.
    appendUtf8CodePoint(out, 0x10000 + ((uint32_t(u) - 0xD800) << 10) + (l.cells[o + 1].ch - 0xDC00));
    return true;
  } else {
    appendUtf8CodePoint(out, isHighUnit(u) || isLowUnit(u) ? 0xFFFD : u);
  }
  return false;
}

}  // namespace

// A CR adds nothing and an LF writes lineEnd, so a CR LF pair yields one line end. The range is
// clipped to the text, and an empty or reversed range gives an empty string.
std::string plainText(RichEdit& edit, int64_t first, int64_t end, const char* lineEnd) {
  if (!lineEnd) lineEnd = "\r";
  std::string out;
  first = std::max<int64_t>(first, 0);
  end = std::min<int64_t>(end, edit.length());
  if (first >= end) return out;
  const bool utf8 = edit.movieVersion() >= 6;
  LinePosition p = edit.lineOfIndex(first);
  int64_t index = first;
  for (int32_t li = p.line; li < edit.lineCount() && index < end; ++li) {
    ELine* l = edit.line(li);
    // Only the first line starts at an offset inside it; each later line is read from its first
    // cell.
    for (int32_t o = li == p.line ? p.offset : 0; o < l->count && index < end; ++o, ++index) {
      char16_t u = l->cells[o].ch;
      if (u == 13) continue;
      if (u == 10) {
        out += lineEnd;
      } else if (appendCellText(out, *l, o, index, end, utf8)) {
        // The low surrogate was written with its partner, so both the offset and the text index
        // move on together, in addition to the loop's own step.
        ++o;
        ++index;
      }
    }
  }
  return out;
}

// Unlike plainText this copies units as they are, surrogates included, and ends at the first zero
// unit even if the range goes on. A lineEnd of 0 leaves each LF unchanged.
std::u16string utf16Text(RichEdit& edit, int64_t first, int64_t end, char16_t lineEnd) {
  std::u16string out;
  first = std::max<int64_t>(first, 0);
  end = std::min<int64_t>(end, edit.length());
  if (first >= end) return out;
  LinePosition p = edit.lineOfIndex(first);
  int64_t index = first;
  for (int32_t li = p.line; li < edit.lineCount() && index < end; ++li) {
    ELine* l = edit.line(li);
    for (int32_t o = li == p.line ? p.offset : 0; o < l->count && index < end; ++o, ++index) {
      char16_t u = l->cells[o].ch;
      if (u == 0) return out;
      if (u == 13) continue;
      out += (u == 10 && lineEnd) ? lineEnd : u;
    }
  }
  return out;
}

// Splits the range into half-open runs of cells that share both the character and the paragraph
// format, and returns their number. Cells from index 5 with formats A, A, B give {5, 7} and {7,
// 8}. Adjacent runs touch, and a run may span several lines.
int32_t formatRuns(RichEdit& edit, int64_t first, int64_t end, std::vector<std::pair<int64_t, int64_t>>* out) {
  out->clear();
  first = std::max<int64_t>(first, 0);
  if (first >= edit.length() || first >= end) return 0;
  LinePosition p = edit.lineOfIndex(first);
  int64_t index = first;
  uint32_t last = 0xFFFFFFFFu;
  for (int32_t li = p.line; li < edit.lineCount() && index < end; ++li) {
    ELine* l = edit.line(li);
    for (int32_t o = li == p.line ? p.offset : 0; o < l->count && index < end; ++o, ++index) {
      // Both 16-bit format numbers are packed into one key, so a change in either one starts a new
      // run.
      uint32_t key = (uint32_t(l->cells[o].charFormat) << 16) | l->cells[o].paraFormat;
      if (key != last) {
        if (!out->empty()) out->back().second = index;
        out->push_back({index, index + 1});
        last = key;
      }
      out->back().second = index + 1;
    }
  }
  return int32_t(out->size());
}

// A negative line counts as the first one, so callers may pass a line number less one without
// checking it.
void relayoutAfterEdit(RichEdit& edit, int32_t line) {
  edit.relayoutEdited(std::max(line, 0));
  edit.rewrapLegacy(std::max(line, 0));
}

// Removes the cells of [first, end) and joins what is left of the first and last lines. The
// selection is not touched here; deleteSelection collapses it afterwards.
void deleteRange(RichEdit& edit, int64_t first, int64_t end) {
  first = std::max<int64_t>(first, 0);
  end = std::min<int64_t>(end, edit.length());
  if (first >= end) return;
  ++edit.textEdits;
  edit.autoSizePending = 0;
  edit.autoSizeDone = 0;
  edit.textWidthCache = -1;
  edit.maxLineHeightPx = -1;
  // The objects go while the text indexes still describe the text before the deletion.
  removeEmbeddedObjects(edit, first, end);
  LinePosition a = edit.lineOfIndex(first);
  LinePosition b = edit.lineOfIndex(end);
  if (a.line == b.line) {
    edit.removeCells(a.line, a.offset, b.offset - a.offset);
  } else {
    // The last line is trimmed first, then the first line, then the whole lines between them go.
    // In this order a.line and b.line stay valid until the last of the three steps. The end
    // position may lie past the last line, hence the test.
    if (b.line < edit.lineCount()) edit.removeCells(b.line, 0, b.offset);
    if (a.line < edit.lineCount()) {
      ELine* l = edit.line(a.line);
      edit.removeCells(a.line, a.offset, l->count - a.offset);
    }
    if (b.line - 1 >= a.line + 1) edit.removeLines(a.line + 1, b.line - 1);
    // The first line lost its line end: the rest of the last line joins it.
    int32_t next = a.line + 1;
    ELine* head = edit.line(a.line);
    ELine* tail = edit.line(next);
    if (head && tail && !head->endsParagraph()) {
      // The tail's cells are copied before its line is removed, because the insertion into the
      // head needs them after that line is gone.
      std::vector<ECharCell> moved(tail->cells, tail->cells + tail->count);
      edit.removeLines(next, next);
      if (!moved.empty()) edit.insertCells(a.line, head->count, moved.data(), int32_t(moved.size()), false);
    }
  }
  // Layout restarts one line higher, since text that became shorter may now fit on the line
  // before.
  relayoutAfterEdit(edit, a.line > 0 ? a.line - 1 : 0);
}

// The selection may run backwards, so its ends are ordered first. Afterwards the caret stands at
// the lower end, where the removed text began.
void deleteSelection(RichEdit& edit) {
  int64_t lo = std::min(edit.selectionStart, edit.selectionEnd);
  int64_t hi = std::max(edit.selectionStart, edit.selectionEnd);
  if (lo == hi) return;
  deleteRange(edit, lo, hi);
  setSelection(edit, lo, lo, false, false);
}

// Gives a position whose line exists: when the index falls past the last line, as in a field
// without lines, an empty line is appended and its start returned. insertText relies on this when
// it reads the line back.
LinePosition positionForInsert(RichEdit& edit, int64_t index) {
  LinePosition p = edit.lineOfIndex(index);
  if (p.line >= edit.lineCount()) {
    edit.insertLine(edit.lineCount());
    p = {edit.lineCount() - 1, 0};
  }
  return p;
}

namespace {
void buildRestrict(RichEdit& edit, RestrictSet* set) {
  // The buffer has one unit for each UTF-8 byte, which is enough because no byte decodes to more
  // than one unit; it is then cut to the decoded length.
  std::u16string pattern(size_t(std::max(edit.restrict.length(), 0)), u'\0');
  if (!pattern.empty()) {
    pattern.resize(decodeUtf8Lenient(reinterpret_cast<const uint8_t*>(edit.restrict.text()),
                                     size_t(edit.restrict.length()), pattern.data()));
  }
  // hasRestrict is passed beside the pattern, so a restriction that is set but empty can be told
  // from none.
  set->build(pattern.data(), pattern.size(), edit.hasRestrict != 0, int(edit.movieVersion()));
}
}  // namespace

bool textPassesRestrict(RichEdit& edit, const char16_t* text, int64_t count, bool check) {
  if (!check) return true;
  RestrictSet set;
  buildRestrict(edit, &set);
  return set.textPasses(text, count);
}

// Replaces the selection with the units and returns how many cells were written, which may be
// fewer than count. The restriction, the maximum length and overwrite mode apply to typed text
// alone; text set by other means goes in whole.
int64_t insertText(RichEdit& edit, const char16_t* units, int64_t count, bool typed, bool noScroll) {
  const uint32_t version = edit.movieVersion();
  RestrictSet restrict;
  buildRestrict(edit, &restrict);
  // From version 9 a set restriction is active even when it produced no table, and the filter
  // below then drops each typed character except line ends. In older versions it acts only if
  // there is a table.
  const bool restrictActive = version >= 9 ? edit.hasRestrict != 0 : restrict.hasTable();
  // Below version 8 an empty insertion leaves everything alone; from version 8 it goes on and
  // still deletes the selection.
  if (count <= 0 && version < 8) return 0;
  if (count < 0) count = 0;
  if (count > 0) edit.autoSizeDone = 0;
  deleteSelection(edit);
  const int64_t caret = std::min(edit.selectionStart, edit.selectionEnd);
  // Measured after the selection is gone, so that the growth computed at the end counts only the
  // inserted cells.
  const int64_t lengthBefore = edit.length();
  LinePosition at = positionForInsert(edit, caret);

  ECharCell cell{0, uint16_t(edit.internCharFormat(edit.format)), uint16_t(edit.internParaFormat(edit.paraFormat))};
  std::vector<ECharCell> cells;
  cells.reserve(size_t(count));
  for (int64_t i = 0; i < count; ++i) {
    char16_t c = units[i];
    if (typed && restrictActive && c != 13 && c != 10) {
      // A refused character is skipped and the rest still go in. An allowed one is stored in the
      // form enteredForm gives, which may differ from the one typed.
      if (!restrict.hasTable() || !restrict.allows(c)) continue;
      c = restrict.enteredForm(c);
    }
    cell.ch = c;
    cells.push_back(cell);
  }
  const bool overwrite = typed && edit.host()->overwriteMode();
  edit.textWidthCache = -1;
  edit.maxLineHeightPx = -1;

  int64_t written = 0;
  size_t s = 0;
  const int32_t firstLine = at.line;
  // Each pass inserts one segment, up to and including a line end. Putting "ab", CR, "cd" after
  // the x of "xy" first makes "xab" CR "y" on one line, moves the "y" to a new line, and then
  // inserts "cd" before it, giving "cdy".
  while (s < cells.size()) {
    size_t e = s;
    while (e < cells.size() && !isParagraphEnd(cells[e].ch)) ++e;
    if (e < cells.size()) ++e;  // the segment keeps its line end
    int32_t n = int32_t(e - s);
    if (typed && (edit.flags & kEditHasMaxLength) && edit.maxChars > 0) {
      // The room is measured anew for each segment, as the earlier ones have lengthened the text.
      // With a maximum of 10, a length of 8 and a segment of 5, two cells go in and the loop ends.
      int64_t room = int64_t(edit.maxChars) - edit.length();
      if (room <= 0) break;
      n = int32_t(std::min<int64_t>(n, room));
    }
    edit.insertCells(at.line, at.offset, cells.data() + s, n, overwrite);
    written += n;
    // The segment holds at least one cell here, so the index is valid. A segment cut by the
    // maximum has lost its line end, which comes last, and so does not split the line.
    bool endsLine = isParagraphEnd(cells[s + size_t(n) - 1].ch);
    ELine* l = edit.line(at.line);
    int32_t after = at.offset + n;
    // Cells behind the new line end belong to the next paragraph and are moved to a line of their
    // own, where the following segment is inserted before them.
    if (endsLine && after < l->count) {
      std::vector<ECharCell> moved(l->cells + after, l->cells + l->count);
      edit.removeCells(at.line, after, int32_t(moved.size()));
      edit.insertLine(at.line + 1);
      edit.insertCells(at.line + 1, 0, moved.data(), int32_t(moved.size()), false);
      at = {at.line + 1, 0};
    } else if (endsLine && s + size_t(n) < cells.size()) {
      edit.insertLine(at.line + 1);
      at = {at.line + 1, 0};
    } else {
      at.offset = after;
    }
    if (size_t(n) < e - s) break;  // cut by the maximum length
    s = e;
  }
  const int64_t newCaret = caret + written;
  if (written > 0) ++edit.textEdits;
  // A record anchored at the caret has its placeholder pushed on too. (The
  // import adds a record after writing its placeholder, so it never moves
  // its own.)
  // Overwritten cells add nothing: the anchors move by what the text grew.
  const int64_t added = edit.length() - lengthBefore;
  shiftEmbeddedObjects(edit, caret, added);
  // During an HTML import the caret is advanced directly: setSelection would take over the format
  // of a neighbouring cell, scroll and report the caret for each piece, and the layout would be
  // redone each time.
  if (edit.parsingHtml && version >= 8) {
    edit.selectionStart = edit.selectionEnd = newCaret;
    edit.lastSelectionStart = edit.lastSelectionEnd = newCaret;
    return written;
  }
  // From version 7 the line before the first changed one is laid out again too. This comes before
  // setSelection, which looks up the caret's line and x in the finished layout.
  if (edit.flags & kEditWordWrap) relayoutAfterEdit(edit, version >= 7 && firstLine > 0 ? firstLine - 1 : firstLine);
  if (!edit.settingText && newCaret != caret) setSelection(edit, newCaret, newCaret, noScroll, false, true);
  return written;
}

// The text is double-byte below version 6 and UTF-8 from it on. A negative count means a
// null-terminated text below version 6 and inserts nothing from version 6.
void insertCText(RichEdit& edit, const char* text, int64_t count, bool typed) {
  const uint32_t version = edit.movieVersion();
  if (!text) return;
  if (count < 0) {
    if (version >= 6) return;
    count = int64_t(std::strlen(text));
  }
  std::u16string units;
  if (version < 6) {
    char16_t* wide = doubleByteToWide(reinterpret_cast<const uint8_t*>(text), 0, int32_t(count));
    if (wide) {
      units.assign(wide, size_t(wideLength(wide)));
      // The wide buffer belongs to this function and comes from the C allocator, so it must be
      // released with free and not delete.
      std::free(wide);
    }
  } else {
    // Each byte gives at most one unit.
    units.resize(size_t(count));
    units.resize(decodeUtf8Lenient(reinterpret_cast<const uint8_t*>(text), size_t(count), units.data()));
  }
  insertText(edit, units.data(), int64_t(units.size()), typed, true);
}

// Returns false only if the host took the input itself. A read-only field and a zero unit below
// version 6 also return true although nothing is inserted.
bool typeChar(RichEdit& edit, char16_t unit) {
  if (edit.isReadOnly()) return true;
  bool inserted = true;
  if (edit.movieVersion() >= 6) {
    if (edit.host()->dispatchTextInput(&unit, 1)) {
      inserted = false;
    } else {
      insertText(edit, &unit, 1, true, false);
    }
  } else if (unit != 0) {
    insertText(edit, &unit, 1, true, false);
  }
  scrollToCaret(edit);
  return inserted;
}

// With offset 2 at x 100 and offset 3 at x 120, a point at 108 gives 2, one at 115 gives 3, and
// one at 110, exactly between them, gives 2.
int32_t nearestCaretOffset(RichEdit& edit, int32_t line, int32_t x) {
  ELine* l = edit.line(line);
  if (!l) return 0;
  // The caret may not stand behind a paragraph's line end, as that place is the start of the next
  // line.
  const int32_t last = l->endsParagraph() ? l->count - 1 : l->count;
  // indexNearestX answers the first offset whose x lies past the point
  // (or one that lies on it): the caret goes to whichever side is nearer.
  int32_t after = std::clamp(edit.indexNearestX(line, x, false), 0, last);
  const int32_t before = std::max(after - 1, 0);
  if (after > 0 && std::abs(int64_t(x) - edit.xOfIndexInLine(line, before, nullptr, false)) <=
                       std::abs(int64_t(edit.xOfIndexInLine(line, after, nullptr, false)) - x))
    after = before;
  return after;
}

// Clamps both ends to the text, stores them, and brings the format for new text, the caret's x,
// the scroll and the reported caret box into line with them. The end is the caret's side, and
// start may be greater than end.
void setSelection(RichEdit& edit, int64_t start, int64_t end, bool noScroll, bool remember, bool updateFormat,
                  bool always) {
  const int64_t length = edit.length();
  start = std::clamp<int64_t>(start, 0, length);
  end = std::clamp<int64_t>(end, 0, length);
  const bool endChanged = end != edit.selectionEnd;
  // An unchanged selection does nothing at all, not even scroll, unless always is set.
  if (!always && start == edit.selectionStart && !endChanged) return;
  edit.selectionStart = start;
  edit.selectionEnd = end;
  // A selection of 0, 0 replaces the remembered one only on request, so a plain reset to the start
  // keeps the last real selection.
  if (remember || start != 0 || end != 0) {
    edit.lastSelectionStart = start;
    edit.lastSelectionEnd = end;
  }
  const uint32_t version = edit.movieVersion();
  // m is the index of the cell whose format new text will take. From version 9 a bare caret or a
  // drag takes the cell before the end, but at a line's start the cell there, so the format does
  // not come from the line above.
  int64_t m = end;
  if (version == 8 && edit.dragSelecting) {
    m = end - 1;
  } else if (version >= 9 && (start == end || edit.dragSelecting)) {
    LinePosition p = edit.lineOfIndex(end);
    if (p.offset > 0) m = end - 1;
  }
  LinePosition caret = edit.lineOfIndex(end);
  if (!edit.keepCaretX && caret.line < edit.lineCount()) {
    int32_t endX = 0;
    edit.caretX = edit.xOfIndexInLine(caret.line, caret.offset, &endX, false);
  }
  // The request to keep caretX holds for one change of selection and is cleared here.
  edit.keepCaretX = 0;
  ECharCell cell;
  if (updateFormat && (!always || endChanged) && edit.cellAt(std::max<int64_t>(m, 0), &cell)) {
    // Only the first change saves the formats in use, so further moves of the caret do not
    // overwrite them.
    if (!edit.savedFormatsValid) {
      edit.savedFormat = edit.format;
      edit.savedParaFormat = edit.paraFormat;
      edit.savedFormatsValid = 1;
    }
    if (const ECharFormat* f = edit.charFormatAt(cell.charFormat)) edit.format = *f;
    if (version >= 9) {
      if (const EParaFormat* p = edit.paraFormatAt(cell.paraFormat)) edit.paraFormat = *p;
    }
  }
  if (!noScroll) scrollToCaret(edit);
  // After the scroll, so the platform gets the box where it is shown.
  reportCaretRect(edit);
}

// Gives the host a box of no width at the caret, in the field's layout units, and only while the
// host has text input focus. A caret above or below the visible lines is not reported.
void reportCaretRect(RichEdit& edit) {
  if (!edit.host()->hasTextInputFocus()) return;
  LinePosition caret = edit.lineOfIndex(edit.selectionEnd);
  if (!edit.line(caret.line) || caret.line < edit.scrollV) return;
  if (caret.line > edit.scrollV + edit.visibleLineCount()) return;
  // The top as shown: the lines above it from the first visible one.
  int64_t top = edit.bounds[2];
  for (int32_t i = edit.scrollV; i < caret.line; ++i) top += edit.lineMetrics(i)->height;
  const ELine* l = edit.lineMetrics(caret.line);
  int64_t bottom = top + l->ascent + l->descent;
  int32_t endX = 0;
  int64_t x = int64_t(edit.xOfIndexInLine(caret.line, caret.offset, &endX, false)) - edit.scrollH;
  // The upper limit is raised to the lower one when they are reversed, since std::clamp is
  // undefined for such a range.
  auto clampTo = [](int64_t v, int32_t lo, int32_t hi) { return int32_t(std::clamp<int64_t>(v, lo, std::max(lo, hi))); };
  const int32_t x0 = clampTo(x, edit.bounds[0], edit.bounds[1]);
  edit.host()->caretRectChanged(x0, clampTo(top, edit.bounds[2], edit.bounds[3]), x0,
                                clampTo(bottom, edit.bounds[2], edit.bounds[3]));
}

// The array holds left, right, top and bottom, in that order. Returns true if the text was laid
// out again, not merely if the box moved: from version 8 a pure move keeps the layout.
bool setBounds(RichEdit& edit, const int32_t bounds[4]) {
  const uint8_t wrap = (edit.flags & kEditWordWrap) ? 1 : 0;
  const int32_t* b = edit.bounds;
  const bool moved = bounds[0] != b[0] || bounds[2] != b[2];
  // The sizes are compared in 64 bits, because the difference of two far-apart 32-bit bounds could
  // overflow.
  const bool resized = int64_t(bounds[1]) - bounds[0] != int64_t(b[1]) - b[0] ||
                       int64_t(bounds[3]) - bounds[2] != int64_t(b[3]) - b[2];
  const bool wrapChanged = wrap != edit.wrapAtLastResize;
  if (!moved && !resized && !wrapChanged) return false;
  for (int i = 0; i < 4; ++i) edit.bounds[i] = bounds[i];
  edit.wrapAtLastResize = wrap;
  const bool full = resized || wrapChanged || (moved && edit.movieVersion() < 8);
  if (full) {
    edit.invalidateAllMetrics();
    edit.clearFloatIndents();
    edit.relayoutFrom(0, 0);
  }
  // A new layout can have fewer lines or a narrower text, so both scroll positions are brought
  // back into their ranges.
  if (edit.scrollV != 0) edit.scrollV = std::clamp(edit.scrollV, 0, std::max(edit.maxScrollV(), 0));
  setScrollH(edit, edit.scrollH);
  return full;
}

namespace {
// True if the index falls between the two halves of a surrogate pair, where the word functions
// must not stop.
bool midPair(RichEdit& edit, int64_t index) {
  ECharCell before{}, at{};
  return index > 0 && edit.cellAt(index - 1, &before) && edit.cellAt(index, &at) && isHighUnit(before.ch) &&
         isLowUnit(at.ch);
}
bool spaceOrHyphen(RichEdit& edit, int64_t index) {
  ECharCell c{};
  return edit.cellAt(index, &c) && (c.ch == u' ' || c.ch == u'-');
}
}  // namespace

// Walks back until the cell before the index is a word break. If that leaves it inside a surrogate
// pair, it steps back once more to take in the whole pair.
int64_t wordStartAt(RichEdit& edit, int64_t index) {
  index = std::clamp<int64_t>(index, 0, edit.length());
  int64_t q = index;
  while (q >= 1 && !edit.isWordBreakAt(q - 1)) --q;
  if (q < 1) q = 0;
  if (midPair(edit, q)) --q;
  return q;
}

int64_t wordEndAt(RichEdit& edit, int64_t index) {
  const int64_t length = edit.length();
  int64_t q = std::clamp<int64_t>(index, 0, length);
  while (q < length && !edit.isWordBreakAt(q)) ++q;
  // A space or hyphen that ends the word stays outside; another breaking cell is taken in. At the
  // end of the text there is no cell, so q goes one past the length, and the final min brings it
  // back.
  if (!spaceOrHyphen(edit, q)) ++q;
  if (midPair(edit, q)) ++q;
  return std::min(q, length);
}

// Goes back over wrapped lines until the line before ends a paragraph or is empty. Returns -1 for
// an index outside the text or one that has no line.
int64_t paragraphStart(RichEdit& edit, int64_t index) {
  if (index < 0 || index > edit.length()) return -1;
  int32_t line = edit.lineOfIndex(index).line;
  if (!edit.line(line)) return -1;
  while (line > 0) {
    ELine* before = edit.line(line - 1);
    if (before->count == 0 || before->endsParagraph()) break;
    --line;
  }
  return edit.firstIndexOfLine(line);
}

int64_t paragraphEnd(RichEdit& edit, int64_t index) {
  if (index < 0 || index > edit.length()) return -1;
  int32_t line = edit.lineOfIndex(index).line;
  if (!edit.line(line)) return -1;
  for (; line < edit.lineCount(); ++line) {
    ELine* l = edit.line(line);
    if (l->count == 0) return edit.firstIndexOfLine(line);
    // The answer is the index of the line end itself, not the one after it: a line starting at 10
    // with 5 cells gives 14. A last paragraph without a line end gives the length of the text.
    if (l->endsParagraph()) return edit.firstIndexOfLine(line) + l->count - 1;
  }
  return edit.length();
}

// Unit 0 selects by character, 1 by word and 2 by paragraph; other values change nothing. Only the
// character case leaves the scroll position alone.
void selectByUnit(RichEdit& edit, uint32_t unit, int64_t first, int64_t last) {
  if (unit == 0) {
    setSelection(edit, first, last, true, false, true);
  } else if (unit == 1) {
    setSelection(edit, wordStartAt(edit, first), wordEndAt(edit, last), false, false, true);
  } else if (unit == 2) {
    // Past a final line end there is no paragraph: the index stays.
    int64_t s = paragraphStart(edit, first);
    int64_t e = paragraphEnd(edit, last);
    setSelection(edit, s < 0 ? first : s, e < 0 ? last : e, false, false, true);
  }
}

void setScrollV(RichEdit& edit, int32_t line) {
  edit.scrollV = line == 0 ? 0 : std::clamp(line, 0, std::max(edit.maxScrollV(), 0));
}

void scrollBy(RichEdit& edit, int32_t lines) {
  // Added in 64 bits, so a huge line count stops at the limit instead of wrapping round.
  int64_t v = int64_t(edit.scrollV) + lines;
  edit.scrollV = int32_t(std::clamp<int64_t>(v, 0, std::max(edit.maxScrollV(), 0)));
}

void setScrollH(RichEdit& edit, int32_t x) {
  const bool wraps = (edit.flags & kEditWordWrap) != 0;
  const bool noSelect = (edit.flags & kEditNoSelect) != 0;
  // A nonzero offset is accepted for a field that neither wraps nor forbids selection, or for one
  // with kEditScrollHSet; otherwise the field goes back to 0.
  if (x != 0 && ((!wraps && !noSelect) || (edit.flags & kEditScrollHSet))) {
    edit.scrollH = std::clamp(x, 0, std::max(edit.maxScrollH(), 0));
  } else {
    edit.scrollH = 0;
  }
}

void scrollToCaret(RichEdit& edit) {
  LinePosition p = edit.lineOfIndex(edit.selectionEnd);
  if (p.line >= edit.lineCount()) return;
  if (p.line < edit.scrollV) {
    edit.scrollV = p.line;
  } else {
    int32_t v = edit.visibleLineCount();
    if (p.line - edit.scrollV >= v) {
      edit.scrollV = v == p.line + 1 ? 0 : std::clamp(p.line - v + 1, 0, std::max(edit.maxScrollV(), 0));
    }
  }
  if (edit.flags & kEditWordWrap) return;
  const int32_t xMin = edit.bounds[0], xMax = edit.bounds[1];
  if (xMin == kUnknownBound || xMax == kUnknownBound) return;
  const int32_t width = xMax - xMin;
  if (edit.textWidth() < width) {
    edit.scrollH = 0;
    return;
  }
  int32_t endX = 0;
  const int64_t x = int64_t(edit.xOfIndexInLine(p.line, p.offset, &endX, false)) - edit.scrollH;
  // The step for sideways scrolling is a quarter of the width, or 16 for narrow fields, so it
  // cannot be zero in the divisions below. At width 100 the step is 25, and a caret 30 beyond the
  // edge scrolls by 50.
  const int64_t k = width > 67 ? width / 4 : 16;
  const bool right = edit.paraFormat.align == kAlignRight;
  int64_t g = right ? xMax - 1 : xMax - 4;
  if (edit.autoSize != 0 && edit.movieVersion() >= 9) g = xMax;
  int64_t target = edit.scrollH;
  if (x < g) {
    if (x < xMin) {
      int64_t d = xMin - x;
      // Right-aligned text moves by the exact distance, other text by whole steps rounded up, so
      // that typing on does not scroll at each character.
      target -= right ? d : (d + k - 1) / k * k;
    } else if (right) {
      // In right-aligned text a caret inside the box is drawn back to the right edge as well.
      target -= g - x;
    }
  } else {
    int64_t d = x - g;
    target += right ? d : (d + k - 1) / k * k;
  }
  if (target != edit.scrollH) setScrollH(edit, int32_t(std::clamp<int64_t>(target, INT32_MIN, INT32_MAX)));
}

void setTextAreaFromDefinedBounds(RichEdit& edit) {
  const int32_t* d = edit.definedBounds;
  if (!edit.hasDefinedBox()) return;
  // Embedded-font fields lay out in twips, device-font fields in device
  // pixels (toPixels says which, and the scale); the text area lies 2
  // field pixels inside the box.
  auto at = [](int32_t t, double s) {
    if (s == 1.0) return t;
    // Rounds towards minus infinity: -30 twips give -2 pixels, where integer division would give
    // -1.
    if (s == 1.0 / 20) return int32_t(std::floor(t / 20.0));
    // Clamped before the cast, because converting a double outside the range of int32_t is
    // undefined.
    return int32_t(std::clamp(std::floor(t * s), -2147483648.0, 2147483647.0));
  };
  const double sx = edit.toPixelsX > 0 ? edit.toPixelsX : 1.0, sy = edit.toPixelsY > 0 ? edit.toPixelsY : 1.0;
  const int32_t gx = int32_t(std::lround(kFieldGutter * 20 * sx)), gy = int32_t(std::lround(kFieldGutter * 20 * sy));
  // In a box narrower or lower than its two gutters, the far edge is set to the near one, so the
  // area has no size rather than a negative one.
  const int32_t area[4] = {at(d[0], sx) + gx, std::max(at(d[0], sx) + gx, at(d[1], sx) - gx), at(d[2], sy) + gy,
                           std::max(at(d[2], sy) + gy, at(d[3], sy) - gy)};
  setBounds(edit, area);
}

namespace {
std::atomic<AutoSizeSync> gAutoSizeSync{nullptr};
}  // namespace

// The release store pairs with the acquire load in autoSizeField, so a thread that sees the hook
// also sees what was written before it was installed. Null removes the hook.
void setAutoSizeSync(AutoSizeSync sync) { gAutoSizeSync.store(sync, std::memory_order_release); }

// Fits the defined box to the text and returns whether a change of the box is pending, which may
// be one from an earlier call. It runs once and then waits until an edit clears autoSizeDone.
bool autoSizeField(RichEdit& edit) {
  if (edit.autoSize == 0 || edit.autoSizeDone) return false;
  if (AutoSizeSync sync = gAutoSizeSync.load(std::memory_order_acquire)) {
    sync(edit);
    // The hook may have switched automatic sizing off, so the mode is read again.
    if (edit.autoSize == 0) return false;
  }
  int32_t* d = edit.definedBounds;
  if (!edit.hasDefinedBox()) return false;
  const uint32_t version = edit.movieVersion();
  int64_t w = edit.textWidth();
  if (version >= 8) {
    int64_t widest = 0;
    for (int32_t i = 0; i < edit.lineCount(); ++i) {
      const RichEdit::LineBox b = edit.lineBox(i);
      // The widest indent and margins of the lines are added to the text width as one sum, even if
      // they belong to another line than the widest text. A negative left side counts as 0.
      widest = std::max(widest, std::max<int64_t>(0, int64_t(b.indent) + b.leftMargin) + b.rightMargin);
    }
    w += widest;
  }
  if (!edit.isReadOnly()) {
    // Half the tab unit (four times the nominal size) of the caret format.
    edit.formatMetrics(&edit.format);
    w += int64_t(4) * std::max(edit.format.nominalSize, 0) / 2;
  }
  const int64_t h = edit.textHeight();
  // To twips (device fields lay out in pixels), grown by the gutter.
  const double toX = edit.toPixelsX > 0 ? 1.0 / edit.toPixelsX : 1.0;
  const double toY = edit.toPixelsY > 0 ? 1.0 / edit.toPixelsY : 1.0;
  constexpr double kMax = 1 << 27;
  // At most 2^27 twips either way (a box wider than that draws nothing).
  auto twips = [&](double v) { return std::isnan(v) ? int64_t(0) : int64_t(std::llround(std::clamp(v, 0.0, kMax))); };
  // The 80 twips are the gutters of 40 twips on both sides, which setTextAreaFromDefinedBounds
  // takes off again.
  const int64_t width = twips(double(w) * toX) + 80;
  const int64_t height = twips(double(h) * toY) + 80;
  bool moved = false;
  // A wrapping field keeps its width, and only its bottom edge follows the text.
  if (!(edit.flags & kEditWordWrap)) {
    int64_t g = width;
    // Slanted glyphs lean past their advance, so italic text gets a quarter of the height more,
    // rounded up: 321 gives 81.
    if (edit.format.styleFlags & kCharItalic) g += (height + 3) / 4;
    int64_t left = d[0], right = d[1];
    // Mode 3 keeps the right edge, 2 the middle and the others the left edge. A box from 0 to 2000
    // that needs 1000 becomes 1000 to 2000, 500 to 1500 or 0 to 1000.
    if (edit.autoSize == 3) {
      left = right - g;
    } else if (edit.autoSize == 2) {
      const int64_t middle = (left + right) / 2;
      left = middle - g / 2;
      right = middle + g / 2;
    } else {
      right = left + g;
    }
    // With both edges within half the 32-bit range, right minus left still fits an int32_t.
    left = std::clamp<int64_t>(left, INT32_MIN / 2, INT32_MAX / 2);
    right = std::clamp<int64_t>(right, INT32_MIN / 2, INT32_MAX / 2);
    moved = left != d[0] || right != d[1];
    d[0] = int32_t(left);
    d[1] = int32_t(right);
  }
  // Inline images raise the box once they are placed (not built yet).
  const int32_t bottom = int32_t(std::clamp<int64_t>(int64_t(d[2]) + height, INT32_MIN / 2, INT32_MAX / 2));
  if (bottom != d[3]) {
    d[3] = bottom;
    edit.autoSizePending = 1;
  } else if (moved) {
    edit.autoSizePending = 1;
  }
  edit.scrollV = 0;
  edit.scrollH = 0;
  edit.autoSizeDone = 1;
  if (edit.autoSizePending) setTextAreaFromDefinedBounds(edit);
  return edit.autoSizePending != 0;
}


namespace {

// Compares the face names without regard to ASCII case; a missing font or name counts as empty.
// The final test rejects a name that is only the beginning of the other.
bool sameFace(const ECharFormat& a, const ECharFormat& b) {
  const char* x = a.font ? a.font->activeName() : "";
  const char* y = b.font ? b.font->activeName() : "";
  if (!x) x = "";
  if (!y) y = "";
  for (; *x && *y; ++x, ++y) {
    char p = *x, q = *y;
    if (p >= 'A' && p <= 'Z') p = char(p + 32);
    if (q >= 'A' && q <= 'Z') q = char(q + 32);
    if (p != q) return false;
  }
  return *x == *y;
}

// Closes in the reverse of the order in which exportHtml opens them (A, B, I, U), so the elements
// nest properly.
void closeRunStyles(std::string& out, const ECharFormat& f) {
  if (f.styleFlags & kCharUnderline) out += "</U>";
  if (f.styleFlags & kCharItalic) out += "</I>";
  if (f.styleFlags & kCharBold) out += "</B>";
  if (f.url.length() > 0) out += "</A>";
}

void appendAttribute(std::string& out, const char* name, const std::string& value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += value;
  out += '"';
}

// The script's number-to-text form of a letter spacing in pixels.
std::string spacingText(int32_t twips) {
  // Whole pixels are written without a fraction: 40 twips give 2, and 30 give 1.5.
  if (twips % 20 == 0) return std::to_string(twips / 20);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", twips / 20.0);
  return buf;
}

// Uses only the low 8 bits, so a colour can be passed shifted but unmasked.
void appendHexByte(std::string& out, uint32_t v) {
  static const char kHex[] = "0123456789ABCDEF";
  out += kHex[(v >> 4) & 15];
  out += kHex[v & 15];
}

}  // namespace

// Writes the range as markup, opening a paragraph at its first cell and closing it at its line end
// or the end of the range. The fonts array is the stack of open FONT elements, each known by the
// format that opened it, and current is the format whose styles are open, or -1.
std::string exportHtml(RichEdit& edit, int64_t first, int64_t end) {
  std::string out;
  first = std::max<int64_t>(first, 0);
  end = std::min<int64_t>(end, edit.length());
  if (first >= end) return out;
  const uint32_t version = edit.movieVersion();
  constexpr int32_t kMaxFonts = 256;
  uint16_t fonts[kMaxFonts];
  int32_t depth = 0;
  // FONT elements opened while the stack was full: innermost, closed before
  // any on the stack and at the paragraph's end, so the markup stays
  // balanced.
  int32_t beyond = 0;
  auto closeBeyond = [&] {
    for (; beyond > 0; --beyond) out += "</FONT>";
  };
  int32_t current = -1;
  bool paragraphOpen = false, listItem = false, layoutOpen = false;
  auto endParagraph = [&]() {
    if (current >= 0) closeRunStyles(out, *edit.charFormatAt(current));
    closeBeyond();
    for (; depth > 0; --depth) out += "</FONT>";
    out += listItem ? "</LI>" : "</P>";
    paragraphOpen = false;
    current = -1;
  };
  LinePosition p = edit.lineOfIndex(first);
  int64_t index = first;
  for (int32_t li = p.line; li < edit.lineCount() && index < end; ++li) {
    ELine* l = edit.line(li);
    for (int32_t o = li == p.line ? p.offset : 0; o < l->count && index < end; ++o, ++index) {
      const ECharCell& cell = l->cells[o];
      if (!paragraphOpen) {
        static const EParaFormat kDefault;
        const EParaFormat* para = edit.paraFormatAt(cell.paraFormat);
        if (!para) para = &kDefault;
        listItem = false;
        if (version >= 6) {
          // TEXTFORMAT is closed only when the next paragraph starts or the export ends, so it
          // encloses the paragraph's own closing tag.
          if (layoutOpen) out += "</TEXTFORMAT>";
          layoutOpen = !para->isDefault();
          if (layoutOpen) {
            out += "<TEXTFORMAT";
            const std::pair<const char*, int32_t> values[] = {{"LEFTMARGIN", para->leftMargin},
                                                              {"RIGHTMARGIN", para->rightMargin},
                                                              {"INDENT", para->indent},
                                                              {"LEADING", para->leading},
                                                              {"BLOCKINDENT", para->blockIndent}};
            for (const auto& [name, twips] : values)
              if (twips != 0) appendAttribute(out, name, std::to_string(twips / 20));
            if (para->tabStops.count() > 0) {
              GlintString stops;
              para->tabStops.appendText(&stops);
              appendAttribute(out, "TABSTOPS", stops.text() ? stops.text() : "");
            }
            out += '>';
          }
          listItem = para->bullet != 0;
        }
        if (listItem) {
          out += "<LI>";
        } else {
          static const char* const kAlign[] = {"LEFT", "RIGHT", "CENTER", "JUSTIFY"};
          out += "<P ALIGN=\"";
          out += kAlign[std::clamp(para->align, 0, 3)];
          out += "\">";
        }
        paragraphOpen = true;
      }
      const ECharFormat* format = edit.charFormatAt(cell.charFormat);
      if (format && cell.charFormat != current) {
        const ECharFormat* old = current >= 0 ? edit.charFormatAt(current) : nullptr;
        enum : uint32_t { kFace = 1, kSize = 2, kColour = 4, kKerning = 8, kSpacing = 16 };
        // The first run of a paragraph writes all the attributes; a later one writes only those
        // that differ from the run before, as its FONT element lies inside the earlier ones.
        uint32_t changed = kFace | kSize | kColour | kKerning | kSpacing;
        if (old) {
          closeRunStyles(out, *old);
          changed = 0;
          if (!sameFace(*format, *old)) changed |= kFace;
          if (format->height != old->height) changed |= kSize;
          if ((format->color & 0xFFFFFF) != (old->color & 0xFFFFFF)) changed |= kColour;
          if (format->letterSpacing != old->letterSpacing) changed |= kSpacing;
          if ((format->styleFlags & kCharKerning) != (old->styleFlags & kCharKerning)) changed |= kKerning;
        }
        // If only the styles or the link differ, the FONT elements stay as they are.
        if (changed) {
          // Looks for an element this same format opened earlier in the paragraph, so that
          // returning to it closes elements instead of nesting another.
          int32_t at = depth - 1;
          while (at >= 0 && fonts[at] != cell.charFormat) --at;
          if (at < 0) {
            if (depth < kMaxFonts) {
              fonts[depth++] = cell.charFormat;
            } else {
              ++beyond;
            }
            out += "<FONT";
            if (changed & kFace) {
              const char* face = format->font ? format->font->activeName() : nullptr;
              appendAttribute(out, "FACE", face ? face : "");
            }
            // Negative heights are divided by 20 and positive ones by 10, so -240 and 120 both
            // give 12. The negation is done in 64 bits because the lowest int32_t has no positive
            // counterpart.
            if (changed & kSize)
              appendAttribute(out, "SIZE",
                              std::to_string(format->height < 0 ? -int64_t(format->height) / 20 : format->height / 10));
            if (changed & kColour) {
              std::string c = "#";
              appendHexByte(c, format->color >> 16);
              appendHexByte(c, format->color >> 8);
              appendHexByte(c, format->color);
              appendAttribute(out, "COLOR", c);
            }
            if (changed & kSpacing) appendAttribute(out, "LETTERSPACING", spacingText(format->letterSpacing));
            if (changed & kKerning) appendAttribute(out, "KERNING", (format->styleFlags & kCharKerning) ? "1" : "0");
            out += '>';
          } else {
            // Closing back to the format's own FONT element (position
            // at + 1 from the bottom); older movies close about half of
            // what lies above it, the format's own element included when
            // it is on top.
            const int32_t j = at + 1;
            closeBeyond();
            // With four open elements and the format's own at the bottom, j is 1: version 8 closes
            // 3, older ones (3 + 2) / 2 = 2. If it is already on top, version 8 closes none and
            // older ones 1. The depth cannot fall below zero.
            const int32_t closes = version >= 8 ? depth - j : std::max(1, (depth - j + 2) / 2);
            for (int32_t k = 0; k < closes; ++k) out += "</FONT>";
            depth -= closes;
          }
        }
        // Up to version 7 the image tag stands before the link; from version 8 it is written
        // inside it.
        if (version <= 7 && format->imageTag.length() > 0) out += format->imageTag.text();
        if (format->url.length() > 0) {
          out += "<A HREF=\"";
          out += format->url.text();
          out += "\" TARGET=\"";
          out += format->target;
          out += "\">";
        }
        if (version >= 8 && format->imageTag.length() > 0) out += format->imageTag.text();
        if (format->styleFlags & kCharBold) out += "<B>";
        if (format->styleFlags & kCharItalic) out += "<I>";
        if (format->styleFlags & kCharUnderline) out += "<U>";
        current = cell.charFormat;
      }
      const char16_t u = cell.ch;
      // The line end itself is not written, as the closing tag stands for it. It has already
      // opened a paragraph if none was open, so an empty paragraph still appears in the markup.
      if (isParagraphEnd(u)) {
        endParagraph();
        continue;
      }
      switch (u) {
        case u'&': out += "&amp;"; break;
        case u'"': out += "&quot;"; break;
        case u'\'': out += "&apos;"; break;
        case u'<': out += "&lt;"; break;
        case u'>': out += "&gt;"; break;
        default:
          if (appendCellText(out, *l, o, index, end, version >= 6)) {
            ++o;
            ++index;
          }
      }
    }
  }
  // The last paragraph may have no line end in the range and is closed here, before the TEXTFORMAT
  // around it.
  if (paragraphOpen) endParagraph();
  if (layoutOpen) out += "</TEXTFORMAT>";
  return out;
}

// With a style sheet the pending HTML source is returned as stored, not rebuilt from the cells.
// Otherwise an HTML field is exported, and another field gives its plain text with CR for each LF.
std::string htmlText(RichEdit& edit) {
  if (edit.styleSheet.get() && edit.pendingHtml.length() > 0)
    return std::string(edit.pendingHtml.text(), size_t(edit.pendingHtml.length()));
  if (edit.flags & kEditHtml) return exportHtml(edit, 0, edit.length());
  return plainText(edit, 0, edit.length(), "\r");
}

}  // namespace tq::text
