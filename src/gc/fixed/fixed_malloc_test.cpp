#include "gc/fixed/fixed_malloc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "gc/fixed/entry_guard.h"
#include "gc/fixed/mem_protect.h"
#include "gc/fixed/small_alloc.h"
#include "gc/fixed/system_malloc.h"
#include "gc/heap/sampling.h"

// The system-allocation tests ask for impossible sizes and expect a null
// answer, not a sanitizer report.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
extern "C" const char* __tsan_default_options() {
  return "allocator_may_return_null=1";
}

namespace tq {
namespace {

class FixedMallocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeapConfig cfg;
    cfg.initialSize = 256;
    cfg.heapLimit = 4096;
    cfg.heapSoftLimit = 0;
    heapInit(cfg);
    fm = FixedMalloc::instance();
  }
  void TearDown() override {
    setFixedMallocFreesSuspended(false);
    if (processHeap() != nullptr) heapDestroy();
  }
  FixedMalloc* fm = nullptr;
};

bool pageAligned(const void* p) {
  return reinterpret_cast<uintptr_t>(p) % kPageBytes == 0;
}

TEST_F(FixedMallocTest, SizeBoundaries) {
  struct Case {
    size_t request, itemSize;
  } cases[] = {{0, 8},     {1, 8},       {8, 8},       {9, 16},      {169, 176},
               {177, 192}, {1345, 2016}, {2015, 2016}, {2016, 2016}, {2017, 0}};
  for (const Case& c : cases) EXPECT_EQ(FixedMalloc::sizeClassFor(c.request), c.itemSize);

  void* zero = fixedAlloc(0);
  EXPECT_FALSE(pageAligned(zero));
  EXPECT_EQ(fm->blockSize(zero), 8u);

  // 2016 bytes: a size-class item, two to a chunk.
  void* a = fixedAlloc(2016);
  void* b = fixedAlloc(2016);
  void* c = fixedAlloc(2016);
  EXPECT_FALSE(pageAligned(a));
  EXPECT_EQ(fm->blockSize(a), 2016u);
  EXPECT_EQ(FixedAllocator::chunkOf(a), FixedAllocator::chunkOf(b));
  EXPECT_NE(FixedAllocator::chunkOf(a), FixedAllocator::chunkOf(c));
  EXPECT_EQ(fm->allocatorFor(2016).itemsPerChunk(), 2u);

  // 2017 bytes: one whole page.
  void* big = fixedAlloc(2017);
  EXPECT_TRUE(pageAligned(big));
  EXPECT_EQ(fixedMallocLargeSize(fm, big), kPageBytes);
  EXPECT_EQ(fm->totalSize(), 8u + 3 * 2016u + kPageBytes);
  for (void* p : {zero, a, b, c, big}) fixedFree(p);
  EXPECT_EQ(fm->totalSize(), 0u);
}

TEST_F(FixedMallocTest, EmptiedChunkGoesBackToTheHeap) {
  CollectorHeap* heap = processHeap();
  FixedAllocator& cls = fm->allocatorFor(8);
  ASSERT_EQ(cls.itemsPerChunk(), 504u);
  const uint64_t pagesBefore = heap->allocatedPages();
  std::vector<void*> items;
  for (int i = 0; i < 504; ++i) items.push_back(fixedAlloc(8));
  EXPECT_EQ(cls.chunkCount(), 1u);
  EXPECT_EQ(heap->allocatedPages(), pagesBefore + 1);
  void* next = fixedAlloc(8);
  EXPECT_EQ(cls.chunkCount(), 2u);
  fixedFree(next);
  // The thread's cache holds freed items until it gives them back.
  fm->releaseThreadCache();
  EXPECT_EQ(cls.chunkCount(), 1u);
  std::set<void*> distinct(items.begin(), items.end());
  EXPECT_EQ(distinct.size(), 504u);
  for (void* p : items) fixedFree(p);
  fm->releaseThreadCache();
  EXPECT_EQ(cls.chunkCount(), 0u);
  EXPECT_EQ(heap->allocatedPages(), pagesBefore);
}

// Items a thread frees wait in its cache, bounded per class, count as free,
// come back zeroed, and go back to their chunks when the thread ends.
TEST_F(FixedMallocTest, ThreadCacheIsBoundedFreeAndGivenBackAtThreadExit) {
  CollectorHeap* heap = processHeap();
  const uint64_t pagesBefore = heap->allocatedPages();
  std::thread t([&] {
    std::vector<void*> items;
    for (int i = 0; i < 600; ++i) items.push_back(fixedAlloc(16));
    for (void* p : items) std::memset(p, 0x5A, 16);
    for (void* p : items) fixedFree(p);
    EXPECT_EQ(fm->totalSize(), 0u) << "cached items counted as in use";
    // At most 32 items (2 KB) of the class stayed cached; the rest went back.
    EXPECT_LE(fm->allocatorFor(16).chunkCount(), 1u);
    auto* again = static_cast<unsigned char*>(fixedAlloc(16));
    for (int i = 0; i < 16; ++i) ASSERT_EQ(again[i], 0) << i;
    EXPECT_EQ(fm->totalSize(), 16u);
    fixedFree(again);
    void* big = fixedAlloc(2016);
    fixedFree(big);
    EXPECT_EQ(fixedAlloc(2016), big) << "the cache hands its item out again";
    fixedFree(big);
  });
  t.join();
  EXPECT_EQ(fm->allocatorFor(16).chunkCount(), 0u) << "the ended thread kept its cache";
  EXPECT_EQ(fm->allocatorFor(2016).chunkCount(), 0u);
  EXPECT_EQ(heap->allocatedPages(), pagesBefore);

  // Only the process heap's instance caches: another heap's items freed on
  // this thread go straight back to their own chunks.
  HeapConfig cfg;
  cfg.initialSize = 32;
  CollectorHeap other(cfg);
  FixedMalloc* theirs = FixedMalloc::forHeap(&other);
  fixedFree(fixedAlloc(48));  // binds this thread's cache to the process instance
  void* item = theirs->alloc(48, 0);
  fixedFree(item);
  EXPECT_EQ(theirs->allocatorFor(48).chunkCount(), 0u) << "another heap's item was cached";
  EXPECT_EQ(theirs->totalSize(), 0u);
  fm->releaseThreadCache();
}

TEST_F(FixedMallocTest, FreedItemsAreReusedAndZeroed) {
  auto* p = static_cast<char*>(fixedAlloc(100));
  void* keep = fixedAlloc(100);  // keeps the chunk alive
  std::memset(p, 0x7F, 100);
  fixedFree(p);
  auto* q = static_cast<char*>(fixedMallocAlloc(fm, 100, 0));
  EXPECT_EQ(q, p);
  for (int i = 0; i < 104; ++i) ASSERT_EQ(q[i], 0) << i;
  fixedFree(q);
  fixedFree(keep);
  // Every class, through the thread's cache: an item dirtied over its whole
  // size reads zero when it comes back (the clear of small items is done
  // with overlapping stores whose coverage depends on the size).
  for (size_t size = 8; size <= kFixedMaxSmall; size = FixedMalloc::sizeClassFor(size) + 1) {
    const size_t item = FixedMalloc::sizeClassFor(size);
    auto* d = static_cast<char*>(fixedAlloc(item));
    void* hold = fixedAlloc(item);
    ASSERT_EQ(fm->blockSize(d), item);
    std::memset(d, 0xA5, item);
    fixedFree(d);
    auto* again = static_cast<char*>(fixedAlloc(item));
    ASSERT_EQ(again, d) << item;
    for (size_t i = 0; i < item; ++i) ASSERT_EQ(again[i], 0) << "class " << item << " byte " << i;
    fixedFree(again);
    fixedFree(hold);
  }
}

// Zeroed allocations clear nothing themselves: they rely on every way an
// item goes back (thread cache, chunk under the lock, the cache given back)
// having cleared it. More items than a cache holds are dirtied and freed,
// so each class's items come back through every one of those ways.
TEST_F(FixedMallocTest, ZeroedAllocationsOfDirtiedItemsReadZero) {
  using Alloc = void* (*)(FixedMalloc*, size_t);
  const Alloc ways[] = {
      [](FixedMalloc* m, size_t n) { return m->alloc(n, kFixedZero); },
      [](FixedMalloc*, size_t n) { return smallCalloc(1, n); },
      [](FixedMalloc*, size_t n) { return fixedAlloc(n); },
  };
  for (size_t size = 8; size <= kFixedMaxSmall; size = FixedMalloc::sizeClassFor(size) + 1) {
    const size_t item = FixedMalloc::sizeClassFor(size);
    for (int way = 0; way < 3; ++way) {
      std::vector<char*> dirty;
      for (int i = 0; i < 40; ++i) dirty.push_back(static_cast<char*>(fixedAlloc(item)));
      void* hold = fixedAlloc(item);  // keeps a chunk alive
      for (char* d : dirty) std::memset(d, 0xA5, item);
      for (size_t i = 0; i < dirty.size(); ++i) {
        fixedFree(dirty[i]);
        if (i == dirty.size() / 2) fm->releaseThreadCache();
      }
      std::set<char*> before(dirty.begin(), dirty.end());
      int reused = 0;
      for (size_t i = 0; i < dirty.size(); ++i) {
        auto* p = static_cast<char*>(ways[way](fm, item));
        reused += before.count(p) != 0;
        for (size_t b = 0; b < item; ++b)
          ASSERT_EQ(p[b], 0) << "class " << item << " way " << way << " byte " << b;
        dirty[i] = p;
      }
      EXPECT_GT(reused, 0) << item;
      for (char* d : dirty) fixedFree(d);
      fixedFree(hold);
    }
  }
  // A large block dirtied and freed comes back zeroed through calloc.
  auto* large = static_cast<char*>(smallAlloc(3 * kPageBytes));
  std::memset(large, 0x5A, 3 * kPageBytes);
  smallFree(large);
  auto* again = static_cast<char*>(smallCalloc(3, kPageBytes));
  for (size_t b = 0; b < 3 * kPageBytes; ++b) ASSERT_EQ(again[b], 0) << b;
  smallFree(again);
}

TEST_F(FixedMallocTest, FindBlockCoversItemsLargeBlocksAndHint) {
  auto* item = static_cast<char*>(fixedAlloc(40));
  auto* large = static_cast<char*>(fixedAlloc(3 * kPageBytes));
  void* start = nullptr;
  size_t size = 0;
  ASSERT_TRUE(fm->findBlock(item + 39, &start, &size));
  EXPECT_EQ(start, item);
  EXPECT_EQ(size, 40u);
  ASSERT_TRUE(fm->findBlock(large + 2 * kPageBytes + 1, &start, &size));
  EXPECT_EQ(start, large);
  EXPECT_EQ(size, 3 * kPageBytes);
  int outside = 0;
  EXPECT_FALSE(fm->findBlock(&outside, &start, &size));
  fm->setRootBlockHint(&outside, sizeof outside);
  EXPECT_TRUE(fm->findBlock(&outside, &start, &size));
  EXPECT_EQ(start, &outside);
  fm->clearRootBlockHint();
  fixedFree(item);
  fixedFree(large);
}

TEST_F(FixedMallocTest, MayFailGivesNullAtTheLimit) {
  EXPECT_EQ(fixedMallocAlloc(fm, 5000 * kPageBytes, kFixedMayFail), nullptr);
  EXPECT_EQ(runInEnterFrame([&] { fixedMallocAlloc(fm, 5000 * kPageBytes, 0); }),
            EntryResult::kAborted);
}

TEST_F(FixedMallocTest, FreesSuspendedAtFinalTeardown) {
  void* p = fixedAlloc(64);
  setFixedMallocFreesSuspended(true);
  fixedFree(p);
  EXPECT_EQ(fm->totalSize(), 64u) << "nothing is given back once teardown began";

  // A free deferred by a protection scope before the teardown began is not
  // carried out after it either: the heap may be gone by the scope's end.
  setFixedMallocFreesSuspended(false);
  {
    MemProtectScope scope;
    fixedFree(fixedAlloc(128));
    fixedFree(fixedAlloc(3 * kPageBytes));
    setFixedMallocFreesSuspended(true);
    memProtectSweep();
    EXPECT_EQ(fm->totalSize(), 64u + 128u + 3 * kPageBytes) << "the sweep gave blocks back";
  }
  EXPECT_EQ(fm->totalSize(), 64u + 128u + 3 * kPageBytes) << "the scope's end gave blocks back";
}

TEST_F(FixedMallocTest, SamplerSeesAllocationsAndFrees) {
  static std::atomic<long> live{0};
  live = 0;
  setAllocationSampler({+[](void*, size_t s) { live += static_cast<long>(s); },
                        +[](void*, size_t s) { live -= static_cast<long>(s); }});
  void* a = fixedAlloc(24);
  void* b = fixedAlloc(5000);
  EXPECT_EQ(live.load(), 24 + 2 * 4096);
  fixedFree(a);
  fixedFree(b);
  EXPECT_EQ(live.load(), 0);
  setAllocationSampler({});
}

TEST_F(FixedMallocTest, ThreadsShareClassesSafely) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::atomic<bool> bad{false};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<unsigned char*> mine;
      for (int round = 0; round < 2000; ++round) {
        size_t size = 8 + (round * 37 + t * 11) % 600;
        auto* p = static_cast<unsigned char*>(fixedAlloc(size));
        std::memset(p, t + 1, size);
        mine.push_back(p);
        if (mine.size() > 50) {
          unsigned char* old = mine[round % mine.size()];
          if (old[0] != t + 1) bad = true;
          fixedFree(old);
          mine[round % mine.size()] = mine.back();
          mine.pop_back();
        }
      }
      for (unsigned char* p : mine) {
        if (p[0] != t + 1) bad = true;
        fixedFree(p);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(bad);
  EXPECT_EQ(fm->totalSize(), 0u);
}

TEST_F(FixedMallocTest, StandaloneAllocatorOfOneSize) {
  // Owned by its user (the display list keeps one); it takes no lock itself.
  HeapConfig cfg;
  cfg.initialSize = 32;
  cfg.heapLimit = 32;
  CollectorHeap heap(cfg);
  const uint64_t baseline = heap.allocatedPages();
  FixedAllocator a;
  a.init(&heap, 96, false);
  EXPECT_EQ(a.itemsPerChunk(), 4032u / 96);
  std::vector<void*> items;
  // The heap can spare fewer chunks than asked for: with may-fail the
  // allocator answers null when the heap has no page left.
  for (;;) {
    void* p = a.alloc(kFixedMayFail | kFixedZero);
    if (p == nullptr) break;
    items.push_back(p);
  }
  EXPECT_EQ(items.size(), a.chunkCount() * a.itemsPerChunk());
  EXPECT_EQ(a.bytesInUse(), items.size() * 96);
  void* start = nullptr;
  EXPECT_TRUE(a.findItem(static_cast<char*>(items[5]) + 95, &start));
  EXPECT_EQ(start, items[5]);
  for (size_t i = 0; i < items.size(); i += 2) a.free(items[i]);
  a.destroy();
  EXPECT_EQ(a.chunkCount(), 0u);
  EXPECT_EQ(heap.allocatedPages(), baseline);
}

// ---------------------------------------------------------------- protection scopes

// Frees n fresh blocks without leaving their addresses anywhere on the stack.
__attribute__((noinline)) void deferUnreferenced(int n) {
  for (int i = 0; i < n; ++i) fixedFree(fixedAlloc(32));
}

__attribute__((noinline)) void clobberStack() {
  volatile char junk[4096];
  for (char& c : const_cast<char(&)[4096]>(junk)) c = 0;
}

TEST_F(FixedMallocTest, DeferredFreeSurvivesWhileStackPointsInside) {
  MemProtectScope scope;
  auto* block = static_cast<char*>(fixedAlloc(64));
  std::memset(block, 0x42, 64);
  // Only an interior pointer stays, held in a register or stack slot.
  char* inside = block + 40;
  asm volatile("" : "+r"(inside));
  fixedFree(block);
  block = nullptr;
  EXPECT_EQ(memProtectDeferredCount(), 1u);

  // 1,024 further deferrals force a sweep before the next one is queued.
  deferUnreferenced(1024);
  clobberStack();
  deferUnreferenced(1);
  EXPECT_LT(memProtectDeferredCount(), 64u) << "blocks nobody points to are freed by the sweep";

  // The block is still ours: nothing reused it and its bytes are intact.
  std::vector<void*> fresh;
  for (int i = 0; i < 300; ++i) fresh.push_back(fixedAlloc(64));
  for (void* p : fresh) EXPECT_NE(p, static_cast<void*>(inside - 40));
  asm volatile("" : "+r"(inside));
  EXPECT_EQ(inside[0], 0x42);
  EXPECT_EQ(inside[-40], 0x42);
  for (void* p : fresh) fixedFree(p);
  asm volatile("" ::"r"(inside) : "memory");
}

TEST_F(FixedMallocTest, LeavingOutermostScopeFreesEverything) {
  {
    MemProtectScope outer;
    {
      MemProtectScope inner;
      void* p = fixedAlloc(100);
      void* big = fixedAlloc(9000);
      fixedFree(p);
      fixedFree(big);
      fixedFree(p);  // the same block twice is queued once
    }
    EXPECT_TRUE(memProtectActive());
    EXPECT_GT(fm->totalSize(), 0u);
    MemProtectRecord* saved = nullptr;
    memProtectSuspend(&saved);
    void* q = fixedAlloc(8);
    fixedFree(q);  // immediate while suspended
    memProtectResume(saved);
    EXPECT_EQ(memProtectDeferredCount(), 3u);
  }
  EXPECT_FALSE(memProtectActive());
  EXPECT_EQ(fm->totalSize(), 0u);
}

TEST_F(FixedMallocTest, EntryGuardOpensScopeAndCatchesAbort) {
  bool inScope = false;
  EXPECT_EQ(entryGuard([&] {
              inScope = memProtectActive();
              fixedFree(fixedAlloc(16));
            }),
            EntryResult::kCompleted);
  EXPECT_TRUE(inScope);
  EXPECT_FALSE(memProtectActive());
  EXPECT_EQ(fm->totalSize(), 0u);
  EXPECT_EQ(entryGuard([] { fixedAlloc(10000 * kPageBytes); }), EntryResult::kAborted);
  EXPECT_FALSE(memProtectActive());
}

// ---------------------------------------------------------------- small blocks, system memory

TEST_F(FixedMallocTest, SmallBlockInterface) {
  void* zero = smallAlloc(0);
  void* one = smallAlloc(1);
  EXPECT_EQ(fm->blockSize(zero), 8u);
  EXPECT_EQ(fm->blockSize(one), 8u);
  EXPECT_EQ(fm->blockSize(smallAlloc(2016)), 2016u);
  EXPECT_TRUE(pageAligned(smallAlloc(2017)));

  auto* z = static_cast<unsigned char*>(smallCalloc(3, 5));
  for (int i = 0; i < 15; ++i) EXPECT_EQ(z[i], 0);

  struct Case {
    size_t newSize, copied;
  } cases[] = {{8, 8}, {4000, 24}};
  for (const Case& c : cases) {
    auto* item = static_cast<unsigned char*>(smallAlloc(24));
    for (int i = 0; i < 24; ++i) item[i] = static_cast<unsigned char>(i + 1);
    auto* moved = static_cast<unsigned char*>(smallRealloc(item, c.newSize));
    for (size_t i = 0; i < c.copied; ++i) ASSERT_EQ(moved[i], i + 1) << c.newSize;
    if (c.newSize > c.copied) {
      EXPECT_EQ(moved[c.copied], 0) << "nothing beyond the old item";
    }
    smallFree(moved);
  }
  EXPECT_NE(smallRealloc(nullptr, 10), nullptr);
  smallFree(nullptr);
}

TEST_F(FixedMallocTest, SystemMallocRetriesThenAborts) {
  auto* z = static_cast<unsigned char*>(systemMallocRetry(64, kSystemZero));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(z[i], 0);
  systemFree(z);
  EXPECT_EQ(systemMallocMaybe(0, false), nullptr);
  systemFreeMaybe(nullptr);

  const size_t impossible = size_t{1} << 62;
  EXPECT_EQ(systemMallocRetry(impossible, kSystemMayFail), nullptr);
  EXPECT_EQ(systemMallocOrAbort(impossible, 0x01), nullptr);

  struct Counter : MemoryStatusListener {
    int requests = 0;
    void memoryStatusChange(MemoryStatus, MemoryStatus next) override {
      if (next == MemoryStatus::kFreeMemoryRequest) ++requests;
    }
  } counter;
  heapAddStatusListener(&counter);
  EXPECT_EQ(runInEnterFrame([&] { systemMallocRetry(impossible, 0); }), EntryResult::kAborted);
  EXPECT_EQ(counter.requests, 1) << "one round of requests before the abort";
}

}  // namespace
}  // namespace tq
