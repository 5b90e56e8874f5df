#include "gc/fixed/small_alloc.h"

#include <algorithm>
#include <cstring>

#include "gc/fixed/fixed_malloc.h"

namespace tq {

void* smallAlloc(size_t size) {
  return fixedAlloc(size < 2 ? 1 : size);
}

void* smallCalloc(size_t count, size_t size) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) gcAbortTooLarge();
  if (bytes == 0) bytes = 1;
  // Small items read zero already; large blocks are asked of the heap zeroed
  // (it clears only pages that may hold data).
  if (bytes <= kFixedMaxSmall) return smallAlloc(bytes);
  FixedMalloc* fm = FixedMalloc::instance();
  if (fm == nullptr) heapOutOfMemory();
  return fm->alloc(bytes, kFixedZero);
}

void* smallRealloc(void* block, size_t size) {
  if (block == nullptr) return smallAlloc(size);
  void* fresh = smallAlloc(size);
  size_t oldSize = FixedMalloc::instance()->blockSize(block);
  std::memcpy(fresh, block, std::min(size, oldSize));
  smallFree(block);
  return fresh;
}

void smallFree(void* block) {
  fixedFree(block);
}

}  // namespace tq
