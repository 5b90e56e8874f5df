/*
 * Publishes a clipboard pointer it never deletes, with a static fallback.
 */
#include "text/fields/field_clipboard.h"

#include <atomic>

namespace tq::text {
namespace {

FieldClipboard gEmpty;
std::atomic<FieldClipboard*> gInstalled{nullptr};

}  // namespace

// Release pairs with the acquire below: readers see writes made before installation.
void setFieldClipboard(FieldClipboard* clipboard) { gInstalled.store(clipboard, std::memory_order_release); }

FieldClipboard& fieldClipboard() {
  FieldClipboard* c = gInstalled.load(std::memory_order_acquire);
  return c ? *c : gEmpty;
}

}  // namespace tq::text
