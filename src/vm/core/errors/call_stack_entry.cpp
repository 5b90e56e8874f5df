#include "vm/core/errors/call_stack_entry.h"

#include "vm/core/errors/call_stack.h"

namespace tq {

CallStackEntry::CallStackEntry(CallStackCore* core, String* label) : label_(label) {
  if (!label) return;
  frameTop_ = core->callFrames();
  link(core, nullptr, nullptr, nullptr, 0, 0);
}

int32_t collectStackFrames(const CallStackCore* core, MethodInfo** methods, String** labels, int32_t capacity) {
  const CallStackMethodQueries& q = callStackMethodQueries();
  int32_t n = 0;
  auto put = [&](MethodInfo* m, String* label) {
    if (n == capacity) return false;
    methods[n] = m;
    labels[n] = label;
    ++n;
    return true;
  };
  // The named entries, innermost first, each placed just inside the link
  // that was innermost when it was pushed.
  const auto* named = static_cast<const CallStackEntry*>(core->debugCallStack());
  auto skipUnnamed = [&] {
    while (named && !named->named()) named = named->previous();
  };
  skipUnnamed();
  for (const CallFrameLink* link = core->callFrames();; link = link->previous) {
    for (; named && named->frameTop() == link; named = named->previous(), skipUnnamed())
      if (!put(nullptr, named->label())) return capacity + 1;
    if (!link) break;
    const MethodEnv* env = link->methodEnv();
    if (MethodInfo* m = env && q.methodOf ? q.methodOf(env) : nullptr)
      if (!put(m, nullptr)) return capacity + 1;
  }
  // One whose link has left the chain (not expected) goes outermost.
  for (; named; named = named->previous(), skipUnnamed())
    if (!put(nullptr, named->label())) return capacity + 1;
  return n;
}

}  // namespace tq
