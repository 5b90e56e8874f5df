// TextInputClient: what the platform's text input (an input method, a
// keyboard's committed text) asks of the object that has the text focus.
// The window host hands one out (`PlayerWindowHost::textInput`); the
// stage's input layer fills it by resolving the focus at each call, so a
// call always reaches the object focused at that moment. Indexes are
// UTF-16 units of the object's text; rectangles are stage pixels.
#pragma once

#include <cstdint>
#include <string>

#include "geometry/geometry.h"

namespace tq {

class TextInputClient {
 public:
  // Committed text outside a composition. True when the object took it.
  virtual bool insertText(const std::u16string& text) = 0;
  // The composition's text so far with its selection (relative to the
  // composition); "" ends it. True while a composition is open afterwards.
  virtual bool setComposition(const std::u16string& text, int32_t selectionBegin, int32_t selectionEnd) = 0;
  // The composition is committed as `text`.
  virtual void confirmComposition(const std::u16string& text, bool preserveSelection) = 0;
  // The box of [start, end) (a text field: the character at `start`).
  virtual bool textBounds(int32_t start, int32_t end, SRECT* pixels) = 0;
  virtual bool compositionRange(int32_t* begin, int32_t* end) = 0;
  virtual bool isVerticalLayout() = 0;
  // Ordered; `editable` false for text the user may not change.
  virtual bool selectionRange(int32_t* begin, int32_t* end, bool* editable) = 0;
  virtual void selectRange(int32_t begin, int32_t end) = 0;
  virtual bool textInRange(int32_t begin, int32_t end, std::u16string* text) = 0;
  virtual bool hasCompositionListener() = 0;

 protected:
  ~TextInputClient() = default;
};

// One range of a composition's clauses as the input method reports it
// (units relative to the composition's start).
struct CompositionClause {
  int32_t relativeStart = 0, relativeEnd = 0;
  bool selected = false, converted = false;
};

}  // namespace tq
