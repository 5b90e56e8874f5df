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
  void* p = smallAlloc(bytes);
  std::memset(p, 0, bytes);
  return p;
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
