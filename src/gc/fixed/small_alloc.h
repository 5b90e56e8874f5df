// A C-library-shaped allocation interface served by FixedMalloc, for code
// written against malloc/calloc/realloc/free: its memory is then counted by
// the page heap and protected by the memory-protection scopes. Exhaustion
// takes the out-of-memory road; these never return null.
#pragma once

#include <cstddef>

namespace tq {

void* smallAlloc(size_t size);
void* smallCalloc(size_t count, size_t size);
void* smallRealloc(void* block, size_t size);
void smallFree(void* block);

}  // namespace tq
