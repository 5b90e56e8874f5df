#include "text/fields/edit_commands.h"

#include <algorithm>
#include <cstring>

#include "player/core/globals/core_globals.h"
#include "surface/window/glint_key.h"
#include "text/fields/c_text.h"
#include "text/fields/field_clipboard.h"
#include "text/fields/text_edit.h"

namespace tq::text {

bool EditCommandContext::dispatchTextInput(RichEdit& edit, const char16_t* text, size_t n) {
  return edit.host()->dispatchTextInput(text, int32_t(std::min<size_t>(n, INT32_MAX)));
}

namespace {

bool isHighHalf(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowHalf(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

char16_t cellUnit(RichEdit& edit, int64_t index) {
  ECharCell c{};
  return edit.cellAt(index, &c) ? c.ch : char16_t(0);
}

// The cell before `index` is a high surrogate and the one at it a low one.
bool insidePair(RichEdit& edit, int64_t index) {
  return index > 0 && index < edit.length() && isLowHalf(cellUnit(edit, index)) && isHighHalf(cellUnit(edit, index - 1));
}
int64_t stepForward(RichEdit& edit, int64_t index) { return insidePair(edit, index) ? index + 1 : index; }
int64_t stepBack(RichEdit& edit, int64_t index) { return insidePair(edit, index) ? index - 1 : index; }

bool isSpaceOrHyphen(RichEdit& edit, int64_t index) {
  const char16_t u = cellUnit(edit, index);
  return index >= 0 && index < edit.length() && (u == u' ' || u == u'-');
}

int64_t anchorOf(RichEdit& edit) { return std::clamp<int64_t>(edit.selectionStart, 0, edit.length()); }
int64_t caretOf(RichEdit& edit) { return std::clamp<int64_t>(edit.selectionEnd, 0, edit.length()); }

// The selection with the format at the caret, the caret scrolled into view.
void selectRange(RichEdit& edit, int64_t anchor, int64_t caret) {
  setSelection(edit, anchor, caret, false, true, true, true);
}

// Deletes [first, end) and puts the caret at `first`.
void deleteTo(RichEdit& edit, int64_t first, int64_t end) {
  if (first < end) deleteRange(edit, first, end);
  setSelection(edit, first, first, true, false, true, true);
}

}  // namespace

// --- deletion -------------------------------------------------------------

bool splitsSurrogatePair(RichEdit& edit, int64_t index) { return insidePair(edit, index); }

void deleteForward(RichEdit& edit) {
  if (!isEditable(edit)) return;
  if (edit.selectionStart != edit.selectionEnd) {
    deleteSelection(edit);
  } else {
    const int64_t caret = caretOf(edit);
    if (caret < edit.length()) deleteTo(edit, caret, stepForward(edit, caret + 1));
  }
  scrollToCaret(edit);
}

void deleteBackward(RichEdit& edit) {
  if (!isEditable(edit)) return;
  if (edit.selectionStart != edit.selectionEnd) {
    deleteSelection(edit);
  } else {
    const int64_t caret = caretOf(edit);
    if (caret > 0) deleteTo(edit, stepBack(edit, caret - 1), caret);
  }
  scrollToCaret(edit);
}

void deleteWordBackward(RichEdit& edit) {
  if (!isEditable(edit)) return;
  const int64_t from = previousWordStart(edit, anchorOf(edit));
  const int64_t caret = caretOf(edit);
  deleteTo(edit, std::min(from, caret), std::max(from, caret));
  scrollToCaret(edit);
}

void deleteWordForward(RichEdit& edit) {
  if (!isEditable(edit)) return;
  const int64_t anchor = anchorOf(edit);
  const int64_t to = nextWordEnd(edit, caretOf(edit));
  deleteTo(edit, std::min(anchor, to), std::max(anchor, to));
  scrollToCaret(edit);
}

// --- words ------------------------------------------------------------------

int64_t previousWordStart(RichEdit& edit, int64_t p) {
  p = std::clamp<int64_t>(p, 0, edit.length());
  // Spaces and hyphens before the word.
  while (p > 0) {
    const int64_t a = p - 1;
    if (!edit.isWordBreakAt(a)) break;
    if (isSpaceOrHyphen(edit, a)) {
      p = a;
      continue;
    }
    // The break ends the word before: a line end or a break after a letter.
    if (p == 1) return 0;
    p = a;
    break;
  }
  while (p > 0 && !edit.isWordBreakAt(p - 1)) --p;
  return stepBack(edit, p);
}

int64_t nextWordEnd(RichEdit& edit, int64_t a) {
  const int64_t length = edit.length();
  a = std::clamp<int64_t>(a, 0, length);
  while (a < length && edit.isWordBreakAt(a) && isSpaceOrHyphen(edit, a)) ++a;
  while (a < length && !edit.isWordBreakAt(a)) ++a;
  if (!isSpaceOrHyphen(edit, a)) ++a;
  return std::min(stepForward(edit, a), length);
}

// --- characters and words ------------------------------------------------------

void moveRight(RichEdit& edit, bool byWord, bool extending) {
  if (!edit.isSelectable()) return;
  const int64_t length = edit.length();
  int64_t d = anchorOf(edit), e = caretOf(edit);
  if (byWord) {
    e = nextWordEnd(edit, e);
    for (char16_t u; e < length && ((u = cellUnit(edit, e)) == u'\t' || u == 10 || u == 13 || u == u' ');) ++e;
  } else if (d == e || extending) {
    if (e < length) ++e;
  } else {
    e = std::max(d, e);
  }
  e = std::min(stepForward(edit, e), length);
  if (!extending) d = e;
  selectRange(edit, d, e);
}

void moveLeft(RichEdit& edit, bool byWord, bool extending) {
  if (!edit.isSelectable()) return;
  int64_t d = anchorOf(edit), e = caretOf(edit);
  if (byWord) {
    e = previousWordStart(edit, e);
  } else if (d == e || extending) {
    if (e > 0) --e;
  } else {
    e = std::min(d, e);
  }
  e = stepBack(edit, e);
  if (!extending) d = e;
  selectRange(edit, d, e);
}

// --- lines and pages -----------------------------------------------------------

int32_t indexAtXInLine(RichEdit& edit, int32_t line, int32_t x) {
  ELine* l = edit.line(line);
  if (!l) return 0;
  const int32_t n = l->count;
  int32_t lo = 0, hi = n;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t xm = edit.xOfIndexInLine(line, mid, nullptr, false);
    if (xm == x) return mid;
    if (x < xm) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  if (lo <= 0) return 0;
  if (lo > n) return n;
  // Between the edges of the character before `lo`: the nearer one.
  const ECharCell cell = l->cells[lo - 1];
  int32_t w = 0;
  const ECharFormat* format = edit.charFormatAt(cell.charFormat);
  if (TextRenderer* r = edit.renderer(); r && format) {
    int32_t advance64 = 0;
    r->setLayoutScale(edit.layoutScale());
    r->measure(*format, edit.movieVersion(), &cell.ch, 1, &advance64);
    w = advance64 / 64;
  }
  const int64_t after = edit.xOfIndexInLine(line, lo, nullptr, false);
  return after - x > w / 2 ? lo - 1 : lo;
}

namespace {

void verticalMove(RichEdit& edit, bool extending, int32_t step) {
  if (!edit.isSelectable()) return;
  const int64_t caret = caretOf(edit);
  const int32_t line = edit.lineOfIndex(caret).line;
  const int32_t next = line + step;
  int64_t c = caret;
  // Past a final line end the caret stands on a line of its own after the
  // last: up goes to the last line.
  if (next >= 0 && next < edit.lineCount()) {
    edit.keepCaretX = 1;
    c = edit.indexOfLine(next, indexAtXInLine(edit, next, edit.caretX));
  }
  c = std::min<int64_t>(stepForward(edit, c), edit.length());
  selectRange(edit, extending ? anchorOf(edit) : c, c);
  scrollToCaret(edit);
}

// Scrolls by `lines` (clamped to 0..maxScrollV) and moves the caret as many
// lines, keeping its offset; past the first line the text's start, past the
// last line that line's end.
void pageMove(RichEdit& edit, bool extending, int32_t direction) {
  if (!edit.isSelectable()) return;
  const int32_t v = edit.visibleLineCount();
  const int64_t scrolled = int64_t(edit.scrollV) + int64_t(direction) * v;
  edit.scrollV = int32_t(std::max<int64_t>(0, std::min<int64_t>(edit.maxScrollV(), scrolled)));
  const LinePosition at = edit.lineOfIndex(caretOf(edit));
  const int32_t last = edit.lineCount() - 1;
  int64_t c;
  if (direction < 0) {
    c = at.line < v ? 0 : edit.indexOfLine(at.line - v, at.offset);
  } else {
    const int64_t target = int64_t(at.line) + v;
    if (target >= last) {
      ELine* l = edit.line(last);
      const int32_t count = l ? l->count : 0;
      c = edit.indexOfLine(last, target == last ? std::min(at.offset, count) : count);
    } else {
      c = edit.indexOfLine(int32_t(target), at.offset);
    }
  }
  c = std::min<int64_t>(stepForward(edit, c), edit.length());
  selectRange(edit, extending ? anchorOf(edit) : c, c);
  scrollToCaret(edit);
}

void lineEdge(RichEdit& edit, bool extending, bool end) {
  if (!edit.isSelectable()) return;
  const int32_t line = edit.lineOfIndex(caretOf(edit)).line;
  int64_t c;
  if (line >= edit.lineCount()) {
    c = edit.length();  // past a final line end: an empty line of its own
  } else {
    ELine* l = edit.line(line);
    c = edit.indexOfLine(line, end ? l->count : 0);
  }
  selectRange(edit, extending ? anchorOf(edit) : c, c);
}

// paragraphStart/End answer -1 past a final line end: the index stays.
int64_t startOfParagraph(RichEdit& edit, int64_t index) {
  const int64_t s = paragraphStart(edit, index);
  return s < 0 ? index : s;
}
int64_t endOfParagraph(RichEdit& edit, int64_t index) {
  const int64_t e = paragraphEnd(edit, index);
  return e < 0 ? index : e;
}

}  // namespace

void lineUp(RichEdit& edit, bool extending) { verticalMove(edit, extending, -1); }
void lineDown(RichEdit& edit, bool extending) { verticalMove(edit, extending, 1); }
void pageUp(RichEdit& edit, bool extending) { pageMove(edit, extending, -1); }
void pageDown(RichEdit& edit, bool extending) { pageMove(edit, extending, 1); }
void moveToLineStart(RichEdit& edit, bool extending) { lineEdge(edit, extending, false); }
void moveToLineEnd(RichEdit& edit, bool extending) { lineEdge(edit, extending, true); }

void moveToParagraphStart(RichEdit& edit) {
  const int64_t s = startOfParagraph(edit, anchorOf(edit));
  selectRange(edit, s, s);
  scrollToCaret(edit);
}
void extendToParagraphStart(RichEdit& edit) {
  selectRange(edit, startOfParagraph(edit, anchorOf(edit)), caretOf(edit));
  scrollToCaret(edit);
}
void moveToParagraphEnd(RichEdit& edit) {
  const int64_t e = endOfParagraph(edit, caretOf(edit));
  selectRange(edit, e, e);
  scrollToCaret(edit);
}
void extendToParagraphEnd(RichEdit& edit) {
  selectRange(edit, anchorOf(edit), endOfParagraph(edit, caretOf(edit)));
  scrollToCaret(edit);
}
void extendToEnd(RichEdit& edit) {
  selectRange(edit, anchorOf(edit), edit.length());
  scrollToCaret(edit);
}

// --- tests ------------------------------------------------------------------------

namespace {
bool hasSelection(const RichEdit& edit) { return edit.selectionStart != edit.selectionEnd; }
}  // namespace

bool isEditable(const RichEdit& edit) { return !edit.isReadOnly(); }
bool canClear(const RichEdit& edit) { return hasSelection(edit) && isEditable(edit); }
bool canCopy(const RichEdit& edit) { return !(edit.flags & kEditPassword) && hasSelection(edit); }
bool canCut(const RichEdit& edit) {
  return !(edit.flags & (kEditPassword | kEditReadOnly)) && hasSelection(edit) && !edit.styleSheet.get();
}
bool canPaste(const RichEdit& edit) { return isEditable(edit) && fieldClipboard().hasText(); }

// --- clipboard and selection ------------------------------------------------------

void copy(RichEdit& edit, EditCommandContext& context, int flag) {
  const int64_t lo = std::min(edit.selectionStart, edit.selectionEnd);
  const int64_t hi = std::max(edit.selectionStart, edit.selectionEnd);
  if (lo == hi) return;
  const std::string plain = plainText(edit, lo, hi, nullptr);
  if (plain.empty()) return;
  FieldClipboard& clipboard = fieldClipboard();
  if (edit.flags & kEditUseRichTextClipboard) {
    if (const std::optional<std::string> rich = context.copyRichText()) {
      clipboard.clear(flag);
      clipboard.setRichText(*rich, plain);
      return;
    }
  }
  clipboard.clear(flag);
  clipboard.setText(plain, int(edit.movieVersion()));
}

void cut(RichEdit& edit, EditCommandContext& context) {
  if (!isEditable(edit)) return;
  copy(edit, context, 0);
  deleteSelection(edit);
}

bool paste(RichEdit& edit, EditCommandContext& context) {
  if (!isEditable(edit)) return true;
  FieldClipboard& clipboard = fieldClipboard();
  const std::optional<std::string> text = clipboard.text();
  if (!text) return true;
  // Line ends as the field takes them: a single line keeps none; a
  // multiline field of a version 13 movie or later turns a lone CR into
  // LF (CR LF pairs stay), older movies take the text as it stands.
  std::string prepared;
  prepared.reserve(text->size());
  const bool multiline = (edit.flags & kEditMultiline) != 0;
  const bool loneCrToLf = multiline && edit.movieVersion() >= 13;
  for (size_t i = 0; i < text->size(); ++i) {
    const char c = (*text)[i];
    if (!multiline && (c == '\r' || c == '\n')) continue;
    if (loneCrToLf && c == '\r' && (i + 1 >= text->size() || (*text)[i + 1] != '\n')) {
      prepared += '\n';
      continue;
    }
    prepared += c;
  }
  std::u16string units(prepared.size(), u'\0');
  units.resize(decodeUtf8Lenient(reinterpret_cast<const uint8_t*>(prepared.data()), prepared.size(), units.data()));
  if (context.dispatchTextInput(edit, units.data(), units.size())) {
    scrollToCaret(edit);
    return false;
  }
  if (edit.flags & kEditUseRichTextClipboard) {
    if (const std::optional<std::string> rich = clipboard.richText(); rich && context.pasteRichText(*rich)) {
      scrollToCaret(edit);
      return true;
    }
  }
  insertCText(edit, prepared.data(), int64_t(prepared.size()), true);
  scrollToCaret(edit);
  return true;
}

void selectAll(RichEdit& edit, bool keepScroll, EditCommandContext* context) {
  if (!edit.isSelectable()) return;
  setSelection(edit, 0, edit.length(), keepScroll, false);
  if (!keepScroll) edit.scrollH = 0;
  if (context && context->windowSelectAll()) edit.dragSelecting = 1;
}

// --- insert mode ------------------------------------------------------------------

bool insertModeOn() {
  const CoreGlobals* globals = CoreGlobals::current();
  return !globals || globals->insertMode();
}

void toggleInsertMode() {
  if (CoreGlobals* globals = CoreGlobals::current()) globals->toggleInsertMode();
}

// --- the tables ---------------------------------------------------------------------

namespace {

using Context = EditCommandContext;

bool testEditable(RichEdit& e) { return isEditable(e); }
bool testClearable(RichEdit& e) { return canClear(e); }
bool testCopyable(RichEdit& e) { return canCopy(e); }
bool testCuttable(RichEdit& e) { return canCut(e); }
bool testPasteable(RichEdit& e) { return canPaste(e); }
bool testSelectable(RichEdit& e) { return e.isSelectable(); }

// Typed text: "textInput" first from version 6 (a prevented one types
// nothing and answers false); below 6 a NUL types nothing.
bool typeUnit(RichEdit& e, Context& c, char16_t unit) {
  if (!isEditable(e)) return true;
  bool typed = true;
  if (e.movieVersion() >= 6) {
    if (c.dispatchTextInput(e, &unit, 1)) {
      typed = false;
    } else {
      insertText(e, &unit, 1, true, false);
    }
  } else if (unit != 0) {
    insertText(e, &unit, 1, true, false);
  }
  scrollToCaret(e);
  return typed;
}

template <void (*F)(RichEdit&)>
bool run(RichEdit& e, Context&) {
  F(e);
  return true;
}
template <void (*F)(RichEdit&, bool)>
bool moveKeep(RichEdit& e, Context&) {
  F(e, true);
  return true;
}
template <void (*F)(RichEdit&, bool)>
bool moveCollapse(RichEdit& e, Context&) {
  F(e, false);
  return true;
}
bool leftChar(RichEdit& e, Context&) { return moveLeft(e, false, false), true; }
bool leftCharKeep(RichEdit& e, Context&) { return moveLeft(e, false, true), true; }
bool rightChar(RichEdit& e, Context&) { return moveRight(e, false, false), true; }
bool rightCharKeep(RichEdit& e, Context&) { return moveRight(e, false, true), true; }
bool leftWord(RichEdit& e, Context&) { return moveLeft(e, true, false), true; }
bool leftWordKeep(RichEdit& e, Context&) { return moveLeft(e, true, true), true; }
bool rightWord(RichEdit& e, Context&) { return moveRight(e, true, false), true; }
bool rightWordKeep(RichEdit& e, Context&) { return moveRight(e, true, true), true; }

bool insertSpace(RichEdit& e, Context& c) { return typeUnit(e, c, u' '), true; }
bool insertNoBreakSpace(RichEdit& e, Context& c) { return typeUnit(e, c, u'\u00A0'), true; }
bool insertNewline(RichEdit& e, Context& c) { return (e.flags & kEditMultiline) ? typeUnit(e, c, u'\n') : false; }
bool clearAction(RichEdit& e, Context&) { return deleteSelection(e), true; }
bool toggleInsert(RichEdit&, Context&) { return toggleInsertMode(), false; }
bool copyAction(RichEdit& e, Context& c) { return copy(e, c, 0), true; }
bool cutAction(RichEdit& e, Context& c) { return cut(e, c), true; }
bool pasteAction(RichEdit& e, Context& c) { return paste(e, c), true; }
bool selectAllAction(RichEdit& e, Context& context) { return selectAll(e, false, &context), true; }

bool backwardToParagraphStart(RichEdit& e, Context&) {
  moveLeft(e, false, false);
  moveToParagraphStart(e);
  return true;
}
bool backwardToParagraphStartKeep(RichEdit& e, Context&) {
  moveLeft(e, false, false);
  extendToParagraphStart(e);
  return true;
}
bool forwardToParagraphEnd(RichEdit& e, Context&) {
  moveRight(e, false, false);
  moveToParagraphEnd(e);
  return true;
}
bool forwardToParagraphEndKeep(RichEdit& e, Context&) {
  moveRight(e, false, false);
  extendToParagraphEnd(e);
  return true;
}
bool documentStart(RichEdit& e, Context&) {
  selectRange(e, 0, 0);
  scrollToCaret(e);
  return true;
}
bool documentStartKeep(RichEdit& e, Context&) {
  selectRange(e, 0, caretOf(e));
  scrollToCaret(e);
  return true;
}
bool documentEnd(RichEdit& e, Context&) {
  selectRange(e, e.length(), e.length());
  scrollToCaret(e);
  return true;
}
bool documentEndKeep(RichEdit& e, Context&) { return extendToEnd(e), true; }

constexpr EditCommand kCommands[] = {
    {"InsertSpace", testEditable, insertSpace},
    {"InsertNonBreakingSpace", testEditable, insertNoBreakSpace},
    {"InsertNewline", testEditable, insertNewline},
    {"Clear", testClearable, clearAction},
    {"ToggleInsert", testEditable, toggleInsert},
    {"Copy", testCopyable, copyAction},
    {"Cut", testCuttable, cutAction},
    {"Paste", testPasteable, pasteAction},
    {"SelectAll", testSelectable, selectAllAction},
    {"ForwardDelete", testEditable, run<deleteForward>},
    {"BackwardDelete", testEditable, run<deleteBackward>},
    {"DeleteWordForward", testEditable, run<deleteWordForward>},
    {"DeleteWordBackward", testEditable, run<deleteWordBackward>},
    {"MoveLeft", testSelectable, leftChar},
    {"MoveLeftAndModifySelection", testSelectable, leftCharKeep},
    {"MoveRight", testSelectable, rightChar},
    {"MoveRightAndModifySelection", testSelectable, rightCharKeep},
    {"MoveUp", testSelectable, moveCollapse<lineUp>},
    {"MoveUpAndModifySelection", testSelectable, moveKeep<lineUp>},
    {"MoveDown", testSelectable, moveCollapse<lineDown>},
    {"MoveDownAndModifySelection", testSelectable, moveKeep<lineDown>},
    {"MoveWordLeft", testSelectable, leftWord},
    {"MoveWordLeftAndModifySelection", testSelectable, leftWordKeep},
    {"MoveWordRight", testSelectable, rightWord},
    {"MoveWordRightAndModifySelection", testSelectable, rightWordKeep},
    {"MoveToBeginningOfLine", testSelectable, moveCollapse<moveToLineStart>},
    {"MoveToBeginningOfLineAndModifySelection", testSelectable, moveKeep<moveToLineStart>},
    {"MoveToEndOfLine", testSelectable, moveCollapse<moveToLineEnd>},
    {"MoveToEndOfLineAndModifySelection", testSelectable, moveKeep<moveToLineEnd>},
    {"MoveUpByPageAndModifyCaret", testSelectable, moveCollapse<pageUp>},
    {"MoveDownByPageAndModifyCaret", testSelectable, moveCollapse<pageDown>},
    {"MovePageUpAndModifySelection", testSelectable, moveKeep<pageUp>},
    {"MovePageDownAndModifySelection", testSelectable, moveKeep<pageDown>},
    {"MoveBackwardAndToBeginningOfParagraph", testSelectable, backwardToParagraphStart},
    {"MoveBackwardAndToBeginningOfParagraphAndModifySelection", testSelectable, backwardToParagraphStartKeep},
    {"MoveForwardAndToEndOfParagraph", testSelectable, forwardToParagraphEnd},
    {"MoveForwardAndToEndOfParagraphAndModifySelection", testSelectable, forwardToParagraphEndKeep},
    {"MoveToBeginningOfParagraph", testSelectable, run<moveToParagraphStart>},
    {"MoveToBeginningOfParagraphAndModifySelection", testSelectable, run<extendToParagraphStart>},
    {"MoveToEndOfParagraph", testSelectable, run<moveToParagraphEnd>},
    {"MoveToEndOfParagraphAndModifySelection", testSelectable, run<extendToParagraphEnd>},
    {"MoveToBeginningOfDocument", testSelectable, documentStart},
    {"MoveToBeginningOfDocumentAndModifySelection", testSelectable, documentStartKeep},
    {"MoveToEndOfDocument", testSelectable, documentEnd},
    {"MoveToEndOfDocumentAndModifySelection", testSelectable, documentEndKeep},
};
constexpr size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];
static_assert(kCommandCount == 45);

constexpr bool sameName(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}
// A binding names its command; the index is found when the table is built.
constexpr int32_t command(const char* name) {
  for (size_t i = 0; i < kCommandCount; ++i)
    if (sameName(kCommands[i].name, name)) return int32_t(i);
  throw "no such command";  // a compile error in a constant expression
}

constexpr uint32_t kControl = 1, kOption = 2, kShift = 4, kCommand = 8;
using K = GlintKey;

constexpr KeyBinding kBindings[] = {
    {K::kSpace, 0, command("InsertSpace")},
    {K::kSpace, kShift, command("InsertSpace")},
    {K::kSpace, kOption, command("InsertNonBreakingSpace")},
    {K::kSpace, kOption | kShift, command("InsertNonBreakingSpace")},
    {K::kEnter, 0, command("InsertNewline")},
    {K::kClear, 0, command("Clear")},
    {K::kInsert, 0, command("ToggleInsert")},
    {9, 0, command("Cut")},
    {10, 0, command("Copy")},
    {11, 0, command("Paste")},
    {12, 0, command("SelectAll")},
    {K::kDelete, 0, command("ForwardDelete")},
    {K::kDelete, kShift, command("ForwardDelete")},
    {K::kDelete, kOption, command("DeleteWordForward")},
    {K::kBackspace, 0, command("BackwardDelete")},
    {K::kBackspace, kShift, command("BackwardDelete")},
    {K::kBackspace, kOption, command("DeleteWordBackward")},
    {K::kLeft, 0, command("MoveLeft")},
    {K::kLeft, kShift, command("MoveLeftAndModifySelection")},
    {K::kLeft, kOption, command("MoveWordLeft")},
    {K::kLeft, kOption | kShift, command("MoveWordLeftAndModifySelection")},
    {K::kLeft, kCommand, command("MoveToBeginningOfLine")},
    {K::kLeft, kCommand | kShift, command("MoveToBeginningOfLineAndModifySelection")},
    {K::kLeft, kControl, command("MoveToBeginningOfLine")},
    {K::kLeft, kControl | kShift, command("MoveToBeginningOfLineAndModifySelection")},
    {K::kRight, 0, command("MoveRight")},
    {K::kRight, kShift, command("MoveRightAndModifySelection")},
    {K::kRight, kOption, command("MoveWordRight")},
    {K::kRight, kOption | kShift, command("MoveWordRightAndModifySelection")},
    {K::kRight, kCommand, command("MoveToEndOfLine")},
    {K::kRight, kCommand | kShift, command("MoveToEndOfLineAndModifySelection")},
    {K::kRight, kControl, command("MoveToEndOfLine")},
    {K::kRight, kControl | kShift, command("MoveToEndOfLineAndModifySelection")},
    {K::kUp, 0, command("MoveUp")},
    {K::kUp, kShift, command("MoveUpAndModifySelection")},
    {K::kUp, kOption, command("MoveBackwardAndToBeginningOfParagraph")},
    {K::kUp, kOption | kShift, command("MoveToBeginningOfParagraphAndModifySelection")},
    {K::kUp, kCommand, command("MoveToBeginningOfDocument")},
    {K::kUp, kCommand | kShift, command("MoveToBeginningOfDocumentAndModifySelection")},
    {K::kDown, 0, command("MoveDown")},
    {K::kDown, kShift, command("MoveDownAndModifySelection")},
    {K::kDown, kOption, command("MoveForwardAndToEndOfParagraph")},
    {K::kDown, kOption | kShift, command("MoveToEndOfParagraphAndModifySelection")},
    {K::kDown, kCommand, command("MoveToEndOfDocument")},
    {K::kDown, kCommand | kShift, command("MoveToEndOfDocumentAndModifySelection")},
    {K::kPageUp, 0, command("MoveUpByPageAndModifyCaret")},
    {K::kPageUp, kShift, command("MovePageUpAndModifySelection")},
    {K::kPageDown, 0, command("MoveDownByPageAndModifyCaret")},
    {K::kPageDown, kShift, command("MovePageDownAndModifySelection")},
    {K::kHome, 0, command("MoveToBeginningOfDocument")},
    {K::kHome, kShift, command("MoveToBeginningOfDocumentAndModifySelection")},
    {K::kEnd, 0, command("MoveToEndOfDocument")},
    {K::kEnd, kShift, command("MoveToEndOfDocumentAndModifySelection")},
};
static_assert(sizeof kBindings / sizeof kBindings[0] == 53);

}  // namespace

const EditCommand* editCommands(size_t* count) {
  *count = kCommandCount;
  return kCommands;
}

const KeyBinding* keyBindings(size_t* count) {
  *count = sizeof kBindings / sizeof kBindings[0];
  return kBindings;
}

uint32_t modifierMask(const GlintKey& key) {
  return (key.control ? kControl : 0) | (key.alternate ? kOption : 0) | (key.shift ? kShift : 0) |
         (key.command ? kCommand : 0);
}

int32_t boundCommand(int32_t code, uint32_t mask) {
  for (const KeyBinding& b : kBindings)
    if (b.code == code && b.mask == mask) return b.command;
  return -1;
}

bool doCommand(RichEdit& edit, int32_t command, EditCommandContext& context) {
  if (command < 0 || size_t(command) >= kCommandCount) return false;
  const EditCommand& c = kCommands[command];
  return c.test(edit) && c.action(edit, context);
}

bool doCommand(RichEdit& edit, std::string_view name, EditCommandContext& context) {
  for (size_t i = 0; i < kCommandCount; ++i)
    if (name == kCommands[i].name) return doCommand(edit, int32_t(i), context);
  return false;
}

bool handleKey(RichEdit& edit, const GlintKey& key, EditCommandContext& context) {
  const bool editable = isEditable(edit);
  if (edit.flags & kEditPassword) context.secureFieldKey(key.isNamedKey);
  if (key.isNamedKey) return doCommand(edit, boundCommand(key.code, modifierMask(key)), context);
  if (key.command) return false;
  bool typed = false;
  // A key's code is one unit; control characters, DEL, lone surrogates and
  // codes outside the plane would put cells in the text no key means (a NUL
  // cell ends the text for every reader).
  const int32_t code = key.code;
  const bool typeable = code >= 0x20 && code != 0x7F && code <= 0xFFFF && !(code >= 0xD800 && code <= 0xDFFF);
  if (editable && typeable) typed = typeUnit(edit, context, char16_t(code));
  scrollToCaret(edit);
  return typed;
}

}  // namespace tq::text
