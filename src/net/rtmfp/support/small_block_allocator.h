#pragma once
// Small blocks for the byte arrays the peer-to-peer library hands between its
// objects (node arrays, buffers, skip-list nodes, certificate copies). Sizes
// up to kLargestPooled come from per-size-class free lists, one spin lock per
// class, so blocks may be freed on another thread than the one that took
// them; larger blocks come straight from the platform's native memory.
//
// Every block is zeroed when it is given back (secrets never stay in freed
// memory), and `allocate` answers null when memory runs out: the callers'
// false and -1 paths are real. Blocks come back zero-filled.

#include <cstddef>
#include <cstdint>

namespace tq::rtmfp {

class SmallBlockAllocator {
 public:
  static constexpr size_t kLargestPooled = 2016;

  // At least `size` bytes (sizes below 2 count as 1), zero-filled; null when
  // memory runs out.
  static void* allocate(size_t size);
  // Zeroes and gives back a block of `allocate`; null is ignored.
  static void free(void* block);
  // The usable size of a block of `allocate`.
  static size_t blockSize(const void* block);
};

// Test-only seams: a failure after a number of allocations, and an observer
// that sees every block (already zeroed) as it is given back.
struct SmallBlockTestHooks {
  // -1: never fail; n >= 0: the allocation after n more succeeds fails.
  static void failAfter(int64_t allocations);
  static void setReleaseObserver(void (*observer)(const void* block, size_t size));
};

}  // namespace tq::rtmfp
