#include "vm/core/errors/call_stack_entry.h"

#include "vm/core/errors/call_stack.h"

namespace tq {

CallStackEntry::CallStackEntry(CallStackCore* core, String* label) : label_(label) {
  if (label) link(core, nullptr, nullptr, nullptr, 0, 0);
}

}  // namespace tq
