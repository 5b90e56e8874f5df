// Native memory of the rich text: sizes checked for overflow; a size that
// cannot be represented or memory that cannot be had ends the process
// through the heap's out-of-memory path (nothing here reports failure).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq::text {

void* fieldAlloc(size_t count, size_t size);
void* fieldRealloc(void* p, size_t count, size_t size);
void fieldFree(void* p);
[[noreturn]] void fieldOutOfMemory();

}  // namespace tq::text
