// The seam through which a text-field node gets its field: the text layer
// above registers a factory, and the node asks it for the object that holds
// the field's rich text and drawing state (no text header enters this
// layer). The field belongs to the node, not to any script object, so a
// field shows whether or not script ever wraps it.
#pragma once

namespace tq {

class CoreDisplayObject;
class GCTraceableObject;

class EditTextFieldFactory {
 public:
  // A new field for the node (its character is an edit text), set up from
  // the character's definition record; null when none can be made.
  virtual GCTraceableObject* makeField(CoreDisplayObject& node) = 0;
  // Whether fieldLeaving wants to hear of nodes leaving (asked first, so a
  // removal walks its subtree only while some field needs to know).
  virtual bool watchesLeaving() { return false; }
  // An edit-text node whose field is made leaves its list (removed, torn
  // down) or is about to lose its field (moved onto another edit text).
  virtual void fieldLeaving(CoreDisplayObject& /*node*/) {}

 protected:
  ~EditTextFieldFactory() = default;
};

// One factory for the process (stateless; null: nodes get no field).
void setEditTextFieldFactory(EditTextFieldFactory* factory);
EditTextFieldFactory* editTextFieldFactory();
// Tells the factory of every edit-text node with a field in the subtree of
// `node` (itself included) that it leaves.
void editFieldsLeaving(CoreDisplayObject* node);

}  // namespace tq
