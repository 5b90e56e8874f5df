#include "platform/containers/native_memory.h"

#include <cstdlib>

#include "gc/fixed/system_malloc.h"
#include "gc/heap/page_heap.h"

namespace tq {

void* nativeAlloc(std::size_t size, bool zeroFill) {
  return systemMallocRetry(size, zeroFill ? kSystemZero : 0);
}

void* nativeTryAlloc(std::size_t size) {
  return systemMallocRetry(size, kSystemMayFail);
}

void nativeFree(void* p) {
  if (p) systemFree(p);
}

void nativeAbortTooLarge() {
  gcAbortTooLarge();
}

void nativeOutOfMemory() {
  heapOutOfMemory();
}

void integrityFailureAbort() {
  // No message and no unwinding: the process state can no longer be trusted.
  std::abort();
}

}  // namespace tq
