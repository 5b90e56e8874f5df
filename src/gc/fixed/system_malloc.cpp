/*
 * Wraps the platform allocator so that a failure becomes pressure on the heap instead of a null
 * result. The retrying calls alternate between the platform call and systemAllocationFailed,
 * passing a count that starts at 0 so that a first failure can be told from a later one. The
 * remaining calls do not retry by themselves.
 */
#include "gc/fixed/system_malloc.h"

#include <cstring>

#include "gc/heap/page_heap.h"
#include "platform/port/port.h"

namespace tq {

void systemAllocationFailed(size_t bytes, int attempt) {
  if (processHeap() == nullptr) heapOutOfMemory();
  // The first failure asks the heap's listeners to free memory; a later one
  // is the out-of-memory abort.
  heapMallocFailed(bytes, attempt);
}

void* systemMallocRetry(size_t size, uint32_t flags) {
  const size_t bytes = size != 0 ? size : 1;  // a distinct block even for 0
  void* p = platformMalloc(bytes);
  for (int attempt = 0; p == nullptr; ++attempt) {
    // Tested before the failure step, so a request that may fail returns null without the
    // listeners being asked for memory.
    if ((flags & kSystemMayFail) != 0) return nullptr;
    systemAllocationFailed(bytes, attempt);
    p = platformMalloc(bytes);
  }
  if ((flags & kSystemZero) != 0) std::memset(p, 0, bytes);
  return p;
}

void* systemReallocRetry(void* memory, size_t size) {
  const size_t bytes = size != 0 ? size : 1;
  void* p = platformRealloc(memory, bytes);
  for (int attempt = 0; p == nullptr; ++attempt) {
    systemAllocationFailed(bytes, attempt);
    p = platformRealloc(memory, bytes);
  }
  return p;
}

void systemFree(void* memory) {
  platformFree(memory);
}

void* systemMallocOrAbort(size_t size, uint32_t flags) {
  void* p = platformMalloc(size != 0 ? size : 1);
  if (p == nullptr && (flags & 0x01) == 0) heapOutOfMemory();
  return p;
}

void* systemMallocMaybe(size_t size, bool mayFail) {
  if (size == 0) return nullptr;
  return systemMallocRetry(size, mayFail ? kSystemMayFail : 0);
}

void systemFreeMaybe(void* memory) {
  if (memory != nullptr) platformFree(memory);
}

}  // namespace tq
