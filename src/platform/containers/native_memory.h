// Native (non-collected) memory for the platform containers and text helpers.
//
// Every buffer of the byte strings, path strings, byte buffers and tables of
// the platform layer comes from here, so that the whole layer shares one
// allocation policy: allocation retries under memory pressure and never
// returns null, and sizes that cannot be represented end in the heap's
// too-large abort instead of a silent wrap.
//
// The memory pressure and the aborts belong to the collector's heap, which
// sits above this floor. The heap's side is a table of hooks that the
// collector installs at start-up (gc/fixed/platform_hooks.cpp, before main);
// until then, and in a program without the collector, the defaults behave as
// the heap does when no heap exists: a failed allocation logs "error: out of
// memory" and ends the process. Blocks always come from the porting layer's
// allocator, so a block taken before the hooks are installed may be freed
// after.
#pragma once

#include <cstddef>

namespace tq {

// Returns size bytes (zero-filled when asked); never null. A size of 0 still
// returns a distinct block.
void* nativeAlloc(std::size_t size, bool zeroFill = false);

// As nativeAlloc, but gives null instead of taking the out-of-memory road.
void* nativeTryAlloc(std::size_t size);

// Releases a block from nativeAlloc/nativeTryAlloc; null is ignored.
void nativeFree(void* p);

// The too-large abort: a size that does not fit the container's count type.
[[noreturn]] void nativeAbortTooLarge();

// The out-of-memory road for a length that cannot be served.
[[noreturn]] void nativeOutOfMemory();

// Ends the process at once, without message or unwinding, when an XOR-guarded
// copy of a length or pointer disagrees with its value.
[[noreturn]] void integrityFailureAbort();

// What the collector's heap does for native memory. Every entry is required.
struct NativeMemoryHooks {
  // The system allocator failed to give `bytes` for the attempt-th time
  // (from 0): asks the heap's listeners to free memory and returns for
  // another try, or takes the out-of-memory road and does not return.
  void (*allocationFailed)(std::size_t bytes, int attempt);
  // The out-of-memory road; must not return (it unwinds to the thread's
  // enter frame or ends the process).
  void (*outOfMemory)();
  // The too-large abort; must not return.
  void (*tooLarge)();
};

// Installs the table (it must outlive every later call); null restores the
// defaults. One atomic store: safe while other threads allocate, each call
// sees the old table or the new one.
void installNativeMemoryHooks(const NativeMemoryHooks* hooks);

}  // namespace tq
