// The marked (not yet committed) text of the platform's input method in a
// focused field: the composition range, its replacement while composing,
// and its commit as typed text.
#pragma once

#include <cstdint>

#include "text/fields/rich_edit.h"

namespace tq::text {

// What a commit from the platform asks of the field's script side.
class CompositionContext {
 public:
  virtual ~CompositionContext() = default;
  virtual bool hasScriptObject() { return false; }
  // "textInput" (bubbling, cancelable) with the text: true when prevented.
  virtual bool dispatchTextInput(const char16_t* text, int64_t n) {
    (void)text;
    (void)n;
    return false;
  }
};

// The marked range clamped to the text (empty: start >= end).
void compositionRange(RichEdit& edit, int64_t* start, int64_t* end);
// Selects the marked range when it is not empty (no scrolling).
void selectComposition(RichEdit& edit);
// Replaces the marked range (the selection when none is open) by new
// marked text, not typed, and selects [s, e) inside it (clamped). Nothing
// on a read-only field (a style sheet makes one): false. True when marked
// text is open afterwards.
bool setComposition(RichEdit& edit, const char16_t* text, int64_t n, int64_t s, int64_t e);
// Replaces the marked range by final text as typed (restrict and the
// maximum length apply); the range is emptied, the caret after the text.
void commitComposition(RichEdit& edit, const char16_t* text, int64_t n);
// Final text from the platform for the open marked text: nothing on a
// read-only field or without marked text (false). A field with a script
// object offers "textInput" first; prevented, the marked text goes and
// nothing is inserted.
bool insertPlatformText(RichEdit& edit, CompositionContext& context, const char16_t* text, int64_t n);

}  // namespace tq::text
