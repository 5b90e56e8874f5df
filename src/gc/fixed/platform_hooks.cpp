#include "gc/fixed/platform_hooks.h"

#include "gc/fixed/entry_guard.h"
#include "gc/fixed/system_malloc.h"
#include "gc/heap/page_heap.h"
#include "platform/containers/native_memory.h"
#include "platform/threads/safe_thread.h"

namespace tq {

namespace {

void guardThreadBody(ThreadEntry entry, void* userData) {
  entryGuard([&] { entry(userData); });
}

constexpr NativeMemoryHooks kHeapNativeMemoryHooks{systemAllocationFailed, heapOutOfMemory,
                                                   gcAbortTooLarge};

struct PlatformHooksInstaller {
  PlatformHooksInstaller() { installPlatformHooks(); }
} gPlatformHooksInstaller;

}  // namespace

void installPlatformHooks() {
  installNativeMemoryHooks(&kHeapNativeMemoryHooks);
  installThreadBodyGuard(guardThreadBody);
}

}  // namespace tq

// Named by tq_gc_fixed's link interface (-u), so the archive member holding
// the installer is always linked, though nothing calls into it.
extern "C" {
extern const int tq_gc_fixed_platform_hooks_anchor;
const int tq_gc_fixed_platform_hooks_anchor = 1;
}
