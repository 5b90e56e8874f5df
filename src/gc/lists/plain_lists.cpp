#include "gc/lists/plain_lists.h"

#include "gc/fixed/fixed_malloc.h"
#include "gc/heap/page_heap.h"

namespace tq::listdetail {

void* dataAlloc(size_t bytes) {
  FixedMalloc* fm = FixedMalloc::instance();
  void* b = fm->alloc(bytes, 0x01);
  if (!b) heapInconsistentState("Failed to abort");
  return b;
}

size_t dataBlockSize(const void* block) {
  return FixedMalloc::instance()->blockSize(block);
}

// Deferred inside a memory-protection scope, dropped once the final teardown
// has begun (the heap then releases everything at once).
void dataFree(void* block) {
  FixedMalloc::instance()->free(block);
}

}  // namespace tq::listdetail
