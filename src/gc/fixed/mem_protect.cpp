/*
 * Holds back frees in a thread-local record that the outermost enter creates and the matching
 * leave destroys. Each deferred block is appended to the record's array; when the array or its
 * byte budget is full, a sweep sorts it, marks the blocks the stack still points into, frees the
 * others and packs the marked ones to the front. The outermost leave frees what remains without
 * scanning. The record belongs to one thread and needs no lock; the sweep timer is shared by all
 * threads and therefore atomic.
 */
#include "gc/fixed/mem_protect.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "gc/fixed/fixed_malloc.h"
#include "gc/heap/page_heap.h"
#include "platform/port/port.h"

namespace tq {

struct DeferredFree {
  void* block;
  size_t size;
  FixedMalloc* owner;
  bool marked;
};

struct MemProtectRecord {
  char* stackBase;
  uint32_t depth;
  // Bytes queued since the last sweep, not the total held: a sweep resets it even for blocks it
  // keeps. Otherwise one large block still referenced would force a sweep on every later free.
  uint32_t deferredBytes;
  uint32_t count;
  uint32_t capacity;
  DeferredFree* entries;
};

thread_local MemProtectRecord* detail::t_memProtectRecord = nullptr;

namespace {

constexpr uint32_t kInitialCapacity = 1024;
constexpr uint32_t kSweepBytes = 100000;


// Gives scanStack the address order its binary search needs, and drops repeats so that a block
// freed twice in a scope reaches freeNow once. Queued blocks A, B, A become A, B with count 2.
void sortAndDedupe(MemProtectRecord* r) {
  std::stable_sort(r->entries, r->entries + r->count,
                   [](const DeferredFree& a, const DeferredFree& b) { return a.block < b.block; });
  uint32_t out = 0;
  for (uint32_t i = 0; i < r->count; ++i) {
    if (out != 0 && r->entries[out - 1].block == r->entries[i].block) continue;
    r->entries[out++] = r->entries[i];
  }
  r->count = out;
}

// Marks every deferred block that a word between sp and the stack base
// points into (its start or anywhere inside).
__attribute__((no_sanitize_address, no_sanitize_thread)) void scanStack(void* sp, void* arg) {
  auto* r = static_cast<MemProtectRecord*>(arg);
  if (r->count == 0) return;
  const uintptr_t lo = reinterpret_cast<uintptr_t>(r->entries[0].block);
  const DeferredFree& last = r->entries[r->count - 1];
  const uintptr_t hi = reinterpret_cast<uintptr_t>(last.block) + last.size;
  auto* word = reinterpret_cast<uintptr_t*>((reinterpret_cast<uintptr_t>(sp) + 7) & ~uintptr_t{7});
  auto* end = reinterpret_cast<uintptr_t*>(r->stackBase);
  for (; word < end; ++word) {
    uintptr_t v = *word;
    if (v < lo || v >= hi) continue;
    // Last entry whose block starts at or below v.
    uint32_t a = 0, b = r->count;
    // Invariant: entry a starts at or below v, which the check against lo ensures for entry 0.
    // With blocks at 100, 200 and 300 and v = 250, m = 1 moves a to 1, then m = 2 moves b to 2,
    // leaving the block at 200.
    while (b - a > 1) {
      uint32_t m = (a + b) / 2;
      if (reinterpret_cast<uintptr_t>(r->entries[m].block) <= v) {
        a = m;
      } else {
        b = m;
      }
    }
    DeferredFree& e = r->entries[a];
    // The search ignores gaps between blocks, so the size decides: a 40-byte block at 200 is
    // marked for 239 but not for 240.
    if (v - reinterpret_cast<uintptr_t>(e.block) < e.size) e.marked = true;
  }
}

// Once the final teardown has begun nothing is given back (the heap releases
// everything at once, and may already be gone): deferred frees are dropped.
bool dropDeferredFrees(MemProtectRecord* r) {
  if (!fixedMallocFreesSuspended()) return false;
  r->count = 0;
  r->deferredBytes = 0;
  return true;
}

std::atomic<MemProtectSweepTimer*> g_sweepTimer{nullptr};

void sweep(MemProtectRecord* r) {
  if (dropDeferredFrees(r)) return;
  sortAndDedupe(r);
  for (uint32_t i = 0; i < r->count; ++i) r->entries[i].marked = false;
  callWithRegistersSaved(scanStack, r);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < r->count; ++i) {
    DeferredFree e = r->entries[i];
    if (e.marked) {
      e.marked = false;
      r->entries[kept++] = e;
    } else {
      e.owner->freeNow(e.block);
    }
  }
  r->count = kept;
  r->deferredBytes = 0;
}

}  // namespace

void memProtectEnter(void* stackBase) {
  MemProtectRecord* r = detail::t_memProtectRecord;
  if (r == nullptr) {
    r = static_cast<MemProtectRecord*>(platformMalloc(sizeof(MemProtectRecord)));
    auto* entries =
        static_cast<DeferredFree*>(platformMalloc(kInitialCapacity * sizeof(DeferredFree)));
    if (r == nullptr || entries == nullptr) {
      platformFree(r);
      platformFree(entries);
      heapOutOfMemory();
    }
    *r = MemProtectRecord{static_cast<char*>(stackBase != nullptr ? stackBase : threadStackBase()),
                          0,
                          0,
                          0,
                          kInitialCapacity,
                          entries};
    detail::t_memProtectRecord = r;
  }
  ++r->depth;
}

void memProtectLeave() {
  MemProtectRecord* r = detail::t_memProtectRecord;
  if (r == nullptr || --r->depth != 0) return;
  // Cleared before the frees below, so that memProtectActive() is already false while they run and
  // nothing is queued on a record about to go.
  detail::t_memProtectRecord = nullptr;
  if (!dropDeferredFrees(r)) {
    sortAndDedupe(r);
    for (uint32_t i = 0; i < r->count; ++i) r->entries[i].owner->freeNow(r->entries[i].block);
  }
  platformFree(r->entries);
  platformFree(r);
}

void memProtectSuspend(MemProtectRecord** saved) {
  *saved = detail::t_memProtectRecord;
  detail::t_memProtectRecord = nullptr;
}

void memProtectResume(MemProtectRecord* saved) {
  detail::t_memProtectRecord = saved;
}

void memProtectDefer(void* block, size_t size, FixedMalloc* owner) {
  MemProtectRecord* r = detail::t_memProtectRecord;
  if (r->count >= r->capacity || r->deferredBytes >= kSweepBytes) {
    MemProtectSweepTimer* timer = g_sweepTimer.load(std::memory_order_acquire);
    uint64_t start = timer ? timer->sweepStart() : 0;
    sweep(r);
    // The same loaded pointer is used for start and end, so a timer installed during the sweep
    // never gets an end without its start.
    if (start) timer->sweepEnd(start);
  }
  // Still full only if the sweep kept every entry; 1024 referenced blocks grow the array to 2048.
  if (r->count == r->capacity) {
    uint32_t cap = r->capacity * 2;
    auto* entries = static_cast<DeferredFree*>(platformMalloc(cap * sizeof(DeferredFree)));
    if (entries == nullptr) std::abort();  // cannot keep the promise of the scope
    std::memcpy(entries, r->entries, r->count * sizeof(DeferredFree));
    platformFree(r->entries);
    r->entries = entries;
    r->capacity = cap;
  }
  r->entries[r->count++] = DeferredFree{block, size, owner, false};
  // The cap keeps the sum in range: it is below 100,000 here, so it stays below 200,000 however
  // large the block.
  r->deferredBytes += static_cast<uint32_t>(std::min<size_t>(size, kSweepBytes));
}

uint32_t memProtectDeferredCount() {
  return detail::t_memProtectRecord != nullptr ? detail::t_memProtectRecord->count : 0;
}

void setMemProtectSweepTimer(MemProtectSweepTimer* timer) {
  g_sweepTimer.store(timer, std::memory_order_release);
}

void memProtectSweep() {
  if (detail::t_memProtectRecord != nullptr) sweep(detail::t_memProtectRecord);
}

}  // namespace tq
