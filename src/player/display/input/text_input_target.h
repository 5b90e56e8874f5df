// The seam through which the platform's text input reaches the display
// object that has the focus: the script layer above registers the
// handler (a text field edits its own text, any other interactive object
// hands the composition to its script-side input-method client), and the
// stage's input resolves the focus for each call (`StageInput::textInput`).
// Each operation answers false (or does nothing) for a node it cannot
// serve. Indexes are UTF-16 units; rectangles are stage pixels.
#pragma once

#include <cstdint>
#include <string>

#include "geometry/geometry.h"

namespace tq {

class CoreDisplayObject;

class TextInputTarget {
 public:
  virtual bool insertText(CoreDisplayObject* focus, const std::u16string& text) = 0;
  virtual bool setComposition(CoreDisplayObject* focus, const std::u16string& text, int32_t selectionBegin,
                              int32_t selectionEnd) = 0;
  virtual void confirmComposition(CoreDisplayObject* focus, const std::u16string& text, bool preserveSelection) = 0;
  virtual bool textBounds(CoreDisplayObject* focus, int32_t start, int32_t end, SRECT* pixels) = 0;
  virtual bool compositionRange(CoreDisplayObject* focus, int32_t* begin, int32_t* end) = 0;
  virtual bool isVerticalLayout(CoreDisplayObject* focus) = 0;
  virtual bool selectionRange(CoreDisplayObject* focus, int32_t* begin, int32_t* end, bool* editable) = 0;
  virtual void selectRange(CoreDisplayObject* focus, int32_t begin, int32_t end) = 0;
  // A text field's selection as it was set: the first index and the second
  // (the caret), unordered. False for a node that is no text field.
  virtual bool fieldSelection(CoreDisplayObject* focus, int32_t* first, int32_t* second) { return false; }
  virtual bool textInRange(CoreDisplayObject* focus, int32_t begin, int32_t end, std::u16string* text) = 0;
  virtual bool hasCompositionListener(CoreDisplayObject* focus) = 0;

 protected:
  ~TextInputTarget() = default;
};

// One handler for the process (stateless; null: text input reaches nothing).
void setTextInputTarget(TextInputTarget* target);
TextInputTarget* textInputTarget();

}  // namespace tq
