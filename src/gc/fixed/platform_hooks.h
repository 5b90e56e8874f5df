// The collector's side of the platform floor's hooks. The platform sits
// below the collector and knows nothing of it; what it needs from the heap
// it reaches through hooks that this file fills:
// - native memory (platform/containers/native_memory.h): a failed system
//   allocation asks the heap's listeners to free memory before the
//   out-of-memory abort (systemAllocationFailed), and the out-of-memory and
//   too-large aborts are the heap's;
// - thread bodies (platform/threads/safe_thread.h): once the heap exists a
//   TSafeThread body runs inside the full entry guard (entry_guard.h).
//
// When: a static constructor of platform_hooks.cpp installs them before
// main, and this library's link interface names that file's anchor symbol,
// so every program that links the collector's fixed layer runs it. Until
// then (constructors of other files that run first) the platform's defaults
// hold, which are the heap's own behaviour while no heap exists; a heap is
// only made from main, after the installation. The hooks are atomic stores
// of constant tables and functions: installing them again is harmless, and
// a thread that reads them while they are installed sees the old way or the
// new one, both sound.
#pragma once

namespace tq {

// Installs both hooks (idempotent). Runs by itself before main; tests that
// removed a hook call it to put the collector's back.
void installPlatformHooks();

}  // namespace tq
