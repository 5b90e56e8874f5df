// The entry guard: how every callback from the platform, thread body and
// start or shutdown step enters the managed side.
//
// Order: the entry lock and the abort test, the enter frame, a
// memory-protection scope whose stack base is the guard's own frame, then the
// callback. Layers above add their own scopes inside the callback (the
// collector's enter scope, the call-stack guard); they register with the
// frame. A caller whose player is closed for entry checks that before calling.
#pragma once

#include <utility>

#include "gc/fixed/mem_protect.h"
#include "gc/heap/enter_frame.h"

namespace tq {

template <typename Fn>
EntryResult entryGuard(Fn&& fn) {
  return runInEnterFrame([&] {
    MemProtectScope scope(__builtin_frame_address(0));
    std::forward<Fn>(fn)();
  });
}

}  // namespace tq
