// System-allocator wrappers that take the memory manager's road under
// pressure instead of returning null.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

constexpr uint32_t kSystemZero = 0x01;
constexpr uint32_t kSystemMayFail = 0x02;

// On failure: with kSystemMayFail null; otherwise the heap's listeners are
// asked to free memory and the allocation retried, then the out-of-memory
// abort. Never null without kSystemMayFail.
void* systemMallocRetry(size_t size, uint32_t flags);
// The failure step of that retry, shared with the platform's native memory
// (its allocation-failed hook): without a heap the out-of-memory abort, else
// the heap's listeners are asked to free memory (attempt 0) or the abort.
void systemAllocationFailed(size_t bytes, int attempt);
// Resizes a block of systemMallocRetry (null allocates), keeping its bytes;
// a failure is handled as systemMallocRetry's (the block stays valid until
// the retry succeeds).
void* systemReallocRetry(void* memory, size_t size);
void systemFree(void* memory);
// Out of memory at once when the system allocator fails, unless flags has
// 0x01 (may fail) set.
void* systemMallocOrAbort(size_t size, uint32_t flags);
// Null for size 0; null on failure only with mayFail.
void* systemMallocMaybe(size_t size, bool mayFail);
void systemFreeMaybe(void* memory);

}  // namespace tq
