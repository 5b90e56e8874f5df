/*
 * Holds the factory in one atomic pointer; the release store and acquire load let a reading thread
 * see the factory's earlier setup.
 */
#include "player/display/list/edit_text_field.h"

#include <atomic>

namespace tq {

namespace {
std::atomic<EditTextFieldFactory*> gFactory{nullptr};
}  // namespace

void setEditTextFieldFactory(EditTextFieldFactory* factory) { gFactory.store(factory, std::memory_order_release); }
EditTextFieldFactory* editTextFieldFactory() { return gFactory.load(std::memory_order_acquire); }

}  // namespace tq
