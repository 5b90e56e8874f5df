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

 protected:
  ~EditTextFieldFactory() = default;
};

// One factory for the process (stateless; null: nodes get no field).
void setEditTextFieldFactory(EditTextFieldFactory* factory);
EditTextFieldFactory* editTextFieldFactory();

}  // namespace tq
