
#include "platform/containers/native_memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/port/port.h"

namespace tq {

namespace {

// The defaults: the heap's behaviour while there is no heap.
[[noreturn]] void outOfMemoryWithoutHeap() {
  platformLog("error: out of memory\n");
  std::abort();
}

void allocationFailedWithoutHeap(std::size_t, int) { outOfMemoryWithoutHeap(); }

[[noreturn]] void tooLargeWithoutHeap() {
  platformLog("Implementation limit exceeded: attempting to allocate too-large object\n");
  outOfMemoryWithoutHeap();
}

constexpr NativeMemoryHooks kNoHeapHooks{allocationFailedWithoutHeap, outOfMemoryWithoutHeap,
                                         tooLargeWithoutHeap};

// Constant-initialised, so a static constructor of any other file that
// allocates before the collector installs its table finds the defaults.
std::atomic<const NativeMemoryHooks*> gNativeMemoryHooks{&kNoHeapHooks};

const NativeMemoryHooks& nativeHooks() { return *gNativeMemoryHooks.load(std::memory_order_acquire); }

}  // namespace

void installNativeMemoryHooks(const NativeMemoryHooks* hooks) {
  gNativeMemoryHooks.store(hooks ? hooks : &kNoHeapHooks, std::memory_order_release);
}

void* nativeAlloc(std::size_t size, bool zeroFill) {
  const std::size_t bytes = size != 0 ? size : 1;  // a distinct block even for 0
  void* p = platformMalloc(bytes);
  // The first failure asks the heap's listeners to free memory; a later one
  // is the out-of-memory abort (the heap decides by the attempt).
  for (int attempt = 0; p == nullptr; ++attempt) {
    nativeHooks().allocationFailed(bytes, attempt);
    p = platformMalloc(bytes);
  }
  if (zeroFill) std::memset(p, 0, bytes);
  return p;
}

void* nativeTryAlloc(std::size_t size) {
  return platformMalloc(size != 0 ? size : 1);
}

void nativeFree(void* p) {
  if (p) platformFree(p);
}

void nativeAbortTooLarge() {
  nativeHooks().tooLarge();
  std::abort();  // a hook that returned broke its contract
}

void nativeOutOfMemory() {
  nativeHooks().outOfMemory();
  std::abort();
}

void integrityFailureAbort() {
  // No message and no unwinding: the process state can no longer be trusted.
  std::abort();
}

}  // namespace tq
