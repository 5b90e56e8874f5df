/*
 * Wraps realloc and free, with a fresh allocation being a resize from null.
 */
#include "text/fields/field_memory.h"

#include <cstdlib>

#include "gc/heap/page_heap.h"

namespace tq::text {

void* fieldAlloc(size_t count, size_t size) { return fieldRealloc(nullptr, count, size); }

void* fieldRealloc(void* p, size_t count, size_t size) {
  if (size && count > SIZE_MAX / 2 / size) heapOutOfMemory();
  size_t bytes = count * size;
  // Asks for at least one byte, since realloc to zero may free p and return null.
  void* q = std::realloc(p, bytes ? bytes : 1);
  if (!q) heapOutOfMemory();
  return q;
}

void fieldFree(void* p) { std::free(p); }

void fieldOutOfMemory() { heapOutOfMemory(); }

}  // namespace tq::text
