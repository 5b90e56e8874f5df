// Composition of the platform's input method (composition.h).
#include "text/fields/composition.h"

#include <algorithm>

#include "text/fields/text_edit.h"

namespace tq::text {

namespace {

// Replaces [begin, end) by units (not typed): the count written.
int64_t replaceMarked(RichEdit& e, int64_t begin, int64_t end, const char16_t* units, int64_t n, bool typed) {
  setSelection(e, begin, end, true, false);
  if (begin != end) deleteSelection(e);
  // Taken after the deletion, so that only the inserted units are counted.
  const int64_t at = e.selectionStart;
  if (n <= 0) return 0;
  insertText(e, units, n, typed, false);
  // Measured by how far the selection end moved, not taken from n, so the marked range covers what
  // really went in.
  return e.selectionEnd - at;
}

}  // namespace

// The text may have become shorter since the range was stored: 2 to 9 in a text of 5 units gives 2
// to 5. The end is clamped from the new start, so a reversed range comes out empty.
void compositionRange(RichEdit& e, int64_t* start, int64_t* end) {
  const int64_t length = e.length();
  *start = std::clamp<int64_t>(e.compositionStart, 0, length);
  *end = std::clamp<int64_t>(e.compositionEnd, *start, length);
  if (e.compositionEnd <= e.compositionStart) *end = *start;
}

void selectComposition(RichEdit& e) {
  int64_t s, end;
  compositionRange(e, &s, &end);
  if (s < end) setSelection(e, s, end, true, false);
}

bool setComposition(RichEdit& e, const char16_t* text, int64_t n, int64_t s, int64_t end) {
  if (e.isReadOnly()) return false;
  e.platformEditing = 1;
  int64_t begin, last;
  compositionRange(e, &begin, &last);
  if (begin >= last) {
    // A selection may run backwards, so its ends are put in order first.
    begin = std::min(e.selectionStart, e.selectionEnd);
    last = std::max(e.selectionStart, e.selectionEnd);
  }
  const int64_t written = replaceMarked(e, begin, last, text, n, false);
  e.compositionStart = begin;
  e.compositionEnd = begin + written;
  // s and end count from the start of the marked text: with 3 units written at 2, -5 and 99 select
  // 2 to 5.
  setSelection(e, begin + std::clamp<int64_t>(s, 0, written), begin + std::clamp<int64_t>(end, 0, written), false,
               false, false, true);
  e.platformEditing = 0;
  return e.compositionEnd > e.compositionStart;
}

void commitComposition(RichEdit& e, const char16_t* text, int64_t n) {
  e.platformEditing = 1;
  int64_t begin, end;
  compositionRange(e, &begin, &end);
  e.compositionStart = e.compositionEnd = 0;
  // The marked text goes first so that it does not count against maxChars: with a limit of 5,
  // "abcd" plus three marked units still has room for one typed unit.
  replaceMarked(e, begin, end, nullptr, 0, false);
  // The committed text is typing: the field's restrict and maxChars apply.
  if (n > 0) insertText(e, text, n, true, false);
  setSelection(e, e.selectionStart, e.selectionEnd, false, false, false, true);
  e.platformEditing = 0;
}

bool insertPlatformText(RichEdit& e, CompositionContext& context, const char16_t* text, int64_t n) {
  // This check comes before the event, so a refused commit is not offered to the script.
  if (e.isReadOnly() || !(e.compositionEnd > e.compositionStart)) return false;
  if (context.hasScriptObject() && context.dispatchTextInput(text, n)) {
    // A listener may have changed the text: the range is cut to it.
    commitComposition(e, nullptr, 0);
    // False means nothing was inserted, although the marked text has been removed.
    return false;
  }
  commitComposition(e, text, n);
  return true;
}

}  // namespace tq::text
