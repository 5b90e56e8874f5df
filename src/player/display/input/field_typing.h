// The seam through which typed keys reach a focused text field: the text
// layer above registers a handler, and the stage's key-press step offers
// it each key whose focus object is a node (no text header enters this
// layer). A handler that takes the key has done the whole of its work
// ("textInput", the edit, "change"). A field under a pressed pointer gets
// the press, the moves and the release: an input field takes the focus by
// click, a selectable one places its caret and drags a selection. Every re-test of the pointer also
// reaches the fields, whose links under it show their hover states.
#pragma once

#include "geometry/geometry.h"

namespace tq {

class CoreDisplayObject;
class StageRoot;
struct GlintKey;

class FieldTyping {
 public:
  // True when the focus is an editable field and the key was its.
  virtual bool fieldKeyPress(CoreDisplayObject* focus, const GlintKey& key) = 0;
  // True when the node is a text field that takes typing (an input field).
  virtual bool isInputField(CoreDisplayObject* node) = 0;
  // True when the node is a text field that edits its own text (a
  // selectable one): the edit-command keys (clear, cut, copy, paste,
  // select all) are its commands rather than events for script.
  virtual bool isRichTextEditor(CoreDisplayObject* node) { return false; }
  // Pointer events of a field: type 0 press (with the platform's click
  // count), 1 move and 2 release of the pointer pressed on it, wherever the
  // pointer is then; `local` is twips in the node's own space, `stage` the
  // point as the stage got it. True when the field handled it.
  enum PointerType { kPress = 0, kMove = 1, kRelease = 2 };
  virtual bool fieldPointer(CoreDisplayObject* node, SPOINT local, SPOINT stage, int type, int clickCount) = 0;
  // Once per frame while the pointer pressed on the field is held: a drag
  // selection outside it scrolls. True when it scrolled.
  virtual bool fieldAutoScroll(CoreDisplayObject* node) { return false; }
  // The field gained or lost the stage's focus.
  virtual void fieldFocusChanged(CoreDisplayObject* node, bool gained) {}
  // The pointer was tested again at `windowPixels` (a move, a press, a
  // release or the frame's re-test): each field of the stage with a style
  // sheet restyles the link under it. True when a field changed.
  virtual bool pointerRetested(StageRoot& stage, SPOINT windowPixels, bool buttonDown) { return false; }

 protected:
  ~FieldTyping() = default;
};

// One handler for the process (stateless; null: keys reach no field).
void setFieldTyping(FieldTyping* typing);
FieldTyping* fieldTyping();

}  // namespace tq
