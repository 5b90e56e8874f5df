#include "stage/list/edit_text_field.h"

#include <atomic>

#include "stage/list/character_def.h"
#include "stage/list/display_node.h"

namespace tq {

namespace {
std::atomic<EditTextFieldFactory*> gFactory{nullptr};
}  // namespace

void setEditTextFieldFactory(EditTextFieldFactory* factory) { gFactory.store(factory, std::memory_order_release); }
EditTextFieldFactory* editTextFieldFactory() { return gFactory.load(std::memory_order_acquire); }

void editFieldsLeaving(CoreDisplayObject* node) {
  EditTextFieldFactory* f = editTextFieldFactory();
  if (!node || !f || !f->watchesLeaving()) return;
  for (CoreDisplayObject* n = node; n; n = CoreDisplayObject::nextInTree(n, node))
    if (n->kind() == DisplayCharacterDef::kEditText && n->editFieldIfMade()) f->fieldLeaving(*n);
}

}  // namespace tq
