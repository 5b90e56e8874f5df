// The seam through which typed keys reach a focused text field: the text
// layer above registers a handler, and the stage's key-press step offers
// it each key whose focus object is a node (no text header enters this
// layer). A handler that takes the key has done the whole of its work
// ("textInput", the edit, "change"). A field under a pressed pointer is
// asked too: an input field takes the focus by click, and a selectable
// field puts its caret at the point. Every re-test of the pointer also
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
  // The pointer went down on the node at `local` (twips in its own space):
  // a selectable field moves its caret there. True when the caret moved.
  virtual bool fieldPressed(CoreDisplayObject* node, SPOINT local) = 0;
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
