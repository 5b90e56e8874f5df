// The common end of an explicit free and of a reap's: inline in both, as a
// reap frees every object it destroys through it. Only the collector's own
// allocator and reap code include this.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gc/collector/collector.h"

namespace tq {

namespace gcdetail {

inline void clearItem(char* item, uint32_t size, bool poison) {
#if defined(__SSE2__)
  // Small items (sizes are multiples of 8) are cleared in place: most frees
  // are of short strings and small objects, for which the library call and
  // its size dispatch cost more than the stores.
  if (!poison && size <= 128) {
    const __m128i zero = _mm_setzero_si128();
    auto clear16 = [&](uint32_t at) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(item + at), zero);
    };
    if (size < 16) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(item), zero);
      return;
    }
    // Overlapping stores from both ends.
    if (size > 64) {
      clear16(0), clear16(16), clear16(32), clear16(48);
      clear16(size - 64), clear16(size - 48), clear16(size - 32), clear16(size - 16);
    } else if (size > 32) {
      clear16(0), clear16(16), clear16(size - 32), clear16(size - 16);
    } else {
      clear16(0), clear16(size - 16);
    }
    return;
  }
#endif
  std::memset(item, poison ? 0xDB : 0, size);
  if (poison) *reinterpret_cast<void**>(item) = nullptr;
}

}  // namespace gcdetail

// The common end of free(): the item becomes free memory, on the quick list
// or its block's free list.
[[gnu::always_inline]] inline void SizeClassAllocator::releaseItem(char* item, GCBlock* b,
                                                                   uint8_t& bits) {
  if (Sampler* s = collector->sampler()) s->objectFreed(item, itemSize);
  if (bits & kBitWeakRef) collector->clearWeakRef(item, true);
  bits = kBitFree | kBitFreedExplicitly;
  bytesInUse -= itemSize;
  gcdetail::clearItem(item, itemSize, collector->poisonFrees());
  if (!awaiting(b) && b->flags == 0) {
    *reinterpret_cast<void**>(item) = quickList;
    quickList = item;
    collector->creditBudget(itemSize);
    creditAfterFree();
    return;
  }
  if (awaiting(b)) {
    *reinterpret_cast<void**>(item) = b->freeList;
    b->freeList = item;
    ++b->freeCount;
    sweepBlock(b);
    return;
  }
  *reinterpret_cast<void**>(item) = quickList;
  quickList = item;
  creditAfterFree();
}

[[gnu::always_inline]] inline void SizeClassAllocator::freeReaped(void* object, uint8_t& bits) {
  // Not free and out of the table already: only a running collection or a
  // queued mark needs free()'s other paths.
  if (collector->collecting() || (collector->marking() && (bits & 3) == kBitQueued))
    return free(object);
  char* item = static_cast<char*>(object);
  releaseItem(item, static_cast<GCBlock*>(gcHeaderOf(item)), bits);
}

}  // namespace tq
