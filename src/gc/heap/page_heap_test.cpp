#include "gc/heap/page_heap.h"

#include "gc/heap/vm_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tq {
namespace {

bool mapped(void* p) {
  return msync(p, kPageBytes, MS_ASYNC) == 0;
}

bool allZero(const void* p, size_t bytes) {
  auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < bytes; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

HeapConfig smallConfig(uint64_t initial = 256) {
  HeapConfig cfg;
  cfg.initialSize = initial;
  cfg.heapLimit = ~uint64_t{0};
  cfg.heapSoftLimit = 0;
  return cfg;
}

// Records what it is told and, on a free-memory request, gives back the
// blocks or external memory it was told to free.
struct Listener : MemoryStatusListener {
  CollectorHeap* heap = nullptr;
  std::vector<std::pair<MemoryStatus, MemoryStatus>> calls;
  std::vector<void*> toFree;
  size_t externalToFree = 0;
  int requests = 0;
  std::function<void()> onRequest;
  void memoryStatusChange(MemoryStatus prev, MemoryStatus next) override {
    calls.emplace_back(prev, next);
    if (next != MemoryStatus::kFreeMemoryRequest) return;
    ++requests;
    for (void* p : toFree) heap->freeBlock(p);
    toFree.clear();
    if (externalToFree != 0) heap->signalExternalDeallocation(externalToFree);
    externalToFree = 0;
    if (onRequest) onRequest();
  }
};

TEST(PageHeap, FirstExpansionHoldsTableAndRecords) {
  CollectorHeap heap(smallConfig(256));
  EXPECT_EQ(heap.blockTablePages(), 256u);
  EXPECT_EQ(heap.committedPages(), 256u);
  // The table (with its closing entries) and one page of region records are
  // the only pages in use.
  EXPECT_GE(heap.allocatedPages(), 2u);
  EXPECT_LE(heap.allocatedPages(), 8u);
  EXPECT_EQ(heap.peakBytes(), 256u * kPageBytes);
}

TEST(PageHeap, DedicatedRegionsFromOneMegabyte) {
  HeapConfig cfg = smallConfig(64);
  cfg.regionCachePages = 0;  // reuse is PageHeapRegionCache's
  CollectorHeap heap(cfg);
  void* table = heap.allocBlock(255, kHeapExpand);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(heap.dedicatedPages(), 0u);
  EXPECT_EQ(heap.blockPages(table), 255u);

  void* dedicated = heap.allocBlock(256, kHeapExpand);
  ASSERT_NE(dedicated, nullptr);
  EXPECT_EQ(heap.dedicatedPages(), 256u);
  EXPECT_EQ(heap.blockPages(dedicated), 256u);
  void* start = nullptr;
  size_t pages = 0;
  ASSERT_TRUE(heap.findBlock(static_cast<char*>(dedicated) + 100 * kPageBytes + 5, &start, &pages));
  EXPECT_EQ(start, dedicated);

  const uint64_t allocated = heap.allocatedPages();
  heap.freeBlock(dedicated);
  EXPECT_EQ(heap.dedicatedPages(), 0u);
  EXPECT_EQ(heap.allocatedPages(), allocated - 256);
  EXPECT_FALSE(mapped(dedicated)) << "a dedicated region is unmapped when freed";
  heap.freeBlock(table);
  EXPECT_TRUE(mapped(table)) << "table pages stay committed";
}

TEST(PageHeap, AlignedRequestsSplitOffTheGap) {
  CollectorHeap heap(smallConfig(256));
  const uint64_t before = heap.allocatedPages();
  void* one = heap.allocBlock(1, kHeapExpand);
  struct Case {
    size_t pages, alignment;
  } cases[] = {{4, 8}, {3, 16}, {1, 32}, {40, 64}, {300, 4}};
  std::vector<void*> blocks;
  for (const Case& c : cases) {
    void* p = heap.allocBlock(c.pages, kHeapExpand, c.alignment);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (c.alignment * kPageBytes), 0u) << c.pages;
    EXPECT_EQ(heap.blockPages(p), c.pages);
    blocks.push_back(p);
  }
  // The gap in front of the first aligned block went back to the free lists
  // instead of being swallowed by it, and no page went missing.
  char* afterOne = static_cast<char*>(one) + kPageBytes;
  if (afterOne != blocks[0]) {
    void* start = nullptr;
    size_t pages = 0;
    EXPECT_FALSE(heap.findBlock(afterOne, &start, &pages)) << "the gap is not in use";
  }
  uint64_t sum = 1;
  for (const Case& c : cases) sum += c.pages;
  EXPECT_EQ(heap.allocatedPages(), before + sum);
  for (void* p : blocks) heap.freeBlock(p);
  heap.freeBlock(one);
  EXPECT_EQ(heap.allocatedPages(), before);
}

TEST(PageHeap, FreedNeighboursMergeAndReadZero) {
  CollectorHeap heap(smallConfig(256));
  auto* a = static_cast<char*>(heap.allocBlock(3, kHeapExpand));
  auto* b = static_cast<char*>(heap.allocBlock(5, kHeapExpand));
  auto* c = static_cast<char*>(heap.allocBlock(2, kHeapExpand));
  ASSERT_EQ(b, a + 3 * kPageBytes);
  ASSERT_EQ(c, b + 5 * kPageBytes);
  std::memset(a, 0xAB, 10 * kPageBytes);
  heap.freeBlock(a);
  heap.freeBlock(c);
  heap.freeBlock(b);  // merges with both neighbours (and the free rest after c)
  auto* merged = static_cast<char*>(heap.allocBlock(10, kHeapExpand));
  EXPECT_EQ(merged, a);
  EXPECT_TRUE(allZero(merged, 10 * kPageBytes)) << "freed pages must read zero";
  heap.freeBlock(merged);

  // Asking for zeroed pages gets a freed block that reads zero as well.
  auto* d = static_cast<char*>(heap.allocBlock(2, kHeapExpand | kHeapZero));
  EXPECT_TRUE(allZero(d, 2 * kPageBytes));
  heap.freeBlock(d);
}

TEST(PageHeap, GrowsAcrossExpansionsAndMovesTheTable) {
  CollectorHeap heap(smallConfig(32));
  std::vector<void*> blocks;
  for (int i = 0; i < 400; ++i) {
    void* p = heap.allocBlock(1 + i % 7, kHeapExpand);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5A, kPageBytes);
    blocks.push_back(p);
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(heap.blockPages(blocks[i]), 1 + i % 7) << i;
  }
  for (void* p : blocks) heap.freeBlock(p);
  // Everything is back in one run: a large request fits without growing.
  const uint64_t committed = heap.committedPages();
  void* big = heap.allocBlock(1000, 0);
  EXPECT_NE(big, nullptr);
  EXPECT_EQ(heap.committedPages(), committed);
  heap.freeBlock(big);
}

TEST(PageHeap, GrowsBeyondOneReservation) {
  // Past the first 16 MB reservation the heap extends it in place; when the
  // address after it is taken by someone else it must leave that mapping
  // alone and open a new region instead.
  for (bool occupied : {false, true}) {
    CollectorHeap heap(smallConfig(32));
    void* probe = heap.allocBlock(1, kHeapExpand);
    // The first region starts with the table's block; walk back to it.
    void* start = nullptr;
    size_t pages = 0;
    char* cursor = static_cast<char*>(probe);
    char* regionBase = cursor;
    while (heap.findBlock(cursor - kPageBytes, &start, &pages)) {
      regionBase = static_cast<char*>(start);
      cursor = regionBase;
    }
    char* after = regionBase + (16u << 20);
    // Whether the address after the reservation is free at all (under a
    // sanitizer the heap may sit right below another mapping).
    void* foreign = mmap(after, kPageBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (foreign != MAP_FAILED && foreign != static_cast<void*>(after)) munmap(foreign, kPageBytes);
    const bool wasFree = foreign == static_cast<void*>(after);
    if (!wasFree || !occupied) {
      if (wasFree) munmap(foreign, kPageBytes);
      foreign = nullptr;
    } else {
      std::memset(foreign, 0x3C, kPageBytes);
    }
    const bool expectContiguous = wasFree && !occupied;
    static std::string log;
    log.clear();
    setLogHook(+[](const char* text) { log += text; });
    heap.config().verbose = true;
    std::vector<char*> blocks;
    while (heap.committedPages() < 6000) {
      auto* b = static_cast<char*>(heap.allocBlock(200, kHeapExpand));
      ASSERT_NE(b, nullptr);
      b[0] = 1;
      b[200 * kPageBytes - 1] = 2;
      blocks.push_back(b);
    }
    heap.config().verbose = false;
    setLogHook(nullptr);
    EXPECT_NE(log.find(expectContiguous ? " contiguous" : "non-contiguous"), std::string::npos);
    for (char* b : blocks) {
      ASSERT_EQ(heap.blockPages(b), 200u);
      ASSERT_EQ(b[0] + b[200 * kPageBytes - 1], 3);
    }
    if (foreign != nullptr) {
      EXPECT_EQ(static_cast<unsigned char*>(foreign)[0], 0x3C) << "a foreign mapping was replaced";
      for (char* b : blocks) EXPECT_FALSE(b <= after && after < b + 200 * kPageBytes);
    }
    const uint64_t allocated = heap.allocatedPages();
    for (char* b : blocks) heap.freeBlock(b);
    heap.freeBlock(probe);
    EXPECT_EQ(heap.allocatedPages(), allocated - 200 * blocks.size() - 1);
    if (foreign != nullptr) munmap(foreign, kPageBytes);
  }
}

TEST(PageHeap, AddressHintsAndResidentPages) {
  for (int i = 0; i < 100; ++i) {
    uintptr_t hint = randomAddressHint();
    ASSERT_EQ(hint % kPageBytes, 0u);
    ASSERT_GE(hint, uintptr_t{64} << 30);
    ASSERT_LT(hint, uintptr_t{68} << 30);
  }
  EXPECT_GT(privateResidentPages(), 0u);
}

TEST(PageHeap, WithoutExpandFlagNothingGrows) {
  CollectorHeap heap(smallConfig(32));
  EXPECT_EQ(heap.allocBlock(100, kHeapMayFail), nullptr);
  EXPECT_EQ(heap.allocBlock(0, kHeapExpand), nullptr);
}

TEST(PageHeapLimits, HardLimitAsksForExcessPlusTenth) {
  // Hard limit 1000: reaching 1050 pages in use asks for 50 + 100 pages. A
  // listener that frees exactly 150 has not freed "more than" the amount, so
  // the second is asked too; one that frees 151 ends the walk.
  for (size_t freedByFirst : {150u, 151u}) {
    HeapConfig cfg = smallConfig(64);
    cfg.heapLimit = 1000;
    CollectorHeap heap(cfg);
    Listener first, second;
    first.heap = second.heap = &heap;
    heap.addStatusListener(&first);
    heap.addStatusListener(&second);
    const size_t toReach = (1050 - heap.pagesInUse()) * kPageBytes;
    first.externalToFree = freedByFirst * kPageBytes;
    heap.signalExternalAllocation(toReach);
    EXPECT_EQ(first.requests, 1);
    EXPECT_EQ(second.requests, freedByFirst == 150 ? 1 : 0) << freedByFirst;
    EXPECT_EQ(heap.pagesInUse(), 1050 - freedByFirst);
    EXPECT_EQ(heap.status(), MemoryStatus::kNormal);
  }
}

TEST(PageHeapLimits, SoftLimitStatusClearsWhenBlocksAreFreed) {
  HeapConfig cfg = smallConfig(64);
  cfg.heapSoftLimit = 200;
  CollectorHeap heap(cfg);
  Listener listener;
  listener.heap = &heap;
  heap.addStatusListener(&listener);

  // Fill to 250 pages in use: the listener is asked (and frees nothing), so
  // the status becomes soft limit.
  std::vector<void*> blocks;
  while (heap.pagesInUse() + 10 <= 250) blocks.push_back(heap.allocBlock(10, kHeapExpand));
  blocks.push_back(heap.allocBlock(250 - heap.pagesInUse(), kHeapExpand));
  EXPECT_EQ(heap.pagesInUse(), 250u);
  EXPECT_GE(listener.requests, 1);
  ASSERT_EQ(heap.status(), MemoryStatus::kSoftLimit);

  // Requests that may fail give way while the status holds.
  const uint64_t allocated = heap.allocatedPages();
  EXPECT_EQ(heap.allocBlock(1, kHeapExpand | kHeapMayFail), nullptr);
  EXPECT_EQ(heap.allocatedPages(), allocated);

  // Freeing back under the limit ends the status, although nothing was
  // uncommitted, and may-fail requests work again.
  listener.calls.clear();
  while (heap.pagesInUse() > 200) {
    heap.freeBlock(blocks.back());
    blocks.pop_back();
  }
  EXPECT_EQ(heap.status(), MemoryStatus::kNormal);
  ASSERT_FALSE(listener.calls.empty());
  EXPECT_EQ(listener.calls.back(), std::make_pair(MemoryStatus::kSoftLimit, MemoryStatus::kNormal));
  void* p = heap.allocBlock(1, kHeapExpand | kHeapMayFail);
  EXPECT_NE(p, nullptr);
  heap.freeBlock(p);
  for (void* b : blocks) heap.freeBlock(b);
}

TEST(PageHeapLimits, SoftLimitRecoversOnExternalDeallocation) {
  HeapConfig cfg = smallConfig(64);
  cfg.heapSoftLimit = 800;
  CollectorHeap heap(cfg);
  Listener listener;
  listener.heap = &heap;
  heap.addStatusListener(&listener);
  const size_t bytes = (850 - heap.pagesInUse()) * kPageBytes;
  heap.signalExternalAllocation(bytes);
  EXPECT_EQ(listener.requests, 1);
  EXPECT_EQ(heap.status(), MemoryStatus::kSoftLimit);
  heap.signalExternalDeallocation(49 * kPageBytes);
  EXPECT_EQ(heap.status(), MemoryStatus::kSoftLimit) << "801 pages is still over";
  heap.signalExternalDeallocation(1 * kPageBytes);
  EXPECT_EQ(heap.status(), MemoryStatus::kNormal);
}

TEST(PageHeapRegionCache, FreedRegionsAreReusedAndReadZeroUnlessTheCallerWritesAll) {
  // Freed regions stay mapped and counted as committed, not in use; the next
  // request of about their size takes one back, cleared unless the caller
  // says it writes every byte.
  struct Case {
    size_t freed, asked;
    uint32_t flags;
    bool reused, zero;
  } cases[] = {
      {300, 300, 0, true, true},                // no flag: still reads zero
      {300, 300, kHeapZero, true, true},        //
      {300, 300, kHeapUncleared, true, false},  // handed out as left
      {330, 300, kHeapZero, true, true},        // up to an eighth larger: tail unmapped
      {300, 400, kHeapZero, false, true},       // too small
      {400, 300, kHeapZero, false, true},       // too large
  };
  for (const Case& k : cases) {
    CollectorHeap heap(smallConfig(64));
    const uint64_t allocated = heap.allocatedPages();
    auto* first = static_cast<char*>(heap.allocBlock(k.freed, kHeapExpand));
    std::memset(first, 0xAB, k.freed * kPageBytes);
    heap.freeBlock(first);
    EXPECT_TRUE(mapped(first));
    EXPECT_EQ(heap.allocatedPages(), allocated);
    EXPECT_EQ(heap.dedicatedPages(), 0u);
    EXPECT_EQ(heap.cachedPages(), k.freed);
    EXPECT_GE(heap.committedPages(), k.freed);
    EXPECT_EQ(heap.blockPages(first), 0u) << "a cached region is no block";

    auto* again = static_cast<char*>(heap.allocBlock(k.asked, kHeapExpand | k.flags));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again == first, k.reused) << k.freed << " " << k.asked;
    EXPECT_EQ(heap.blockPages(again), k.asked);
    EXPECT_EQ(heap.dedicatedPages(), k.asked);
    EXPECT_EQ(allZero(again, k.asked * kPageBytes), k.zero) << k.freed << " " << k.asked;
    EXPECT_EQ(heap.cachedPages(), k.reused ? 0u : k.freed);
    if (k.reused && k.freed > k.asked) {
      EXPECT_FALSE(mapped(first + k.asked * kPageBytes));
    }
    heap.freeBlock(again);
  }
}

// Pages of [p, p + pages) the system has mapped already.
size_t residentPages(void* p, size_t pages) {
  std::vector<unsigned char> in(pages);
  if (mincore(p, pages * kPageBytes, in.data()) != 0) return 0;
  size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

TEST(PageHeapRegionCache, ANewRegionWrittenWholeIsMappedAtOnce) {
  // A caller that writes every byte (uncleared) or the whole block at once
  // (populate) gets a new region's pages mapped by the allocation; anyone
  // else's come one fault at a time as they are touched. Every one reads
  // zero.
  struct Case {
    uint32_t flags;
    bool populated;
  } cases[] = {{0, false}, {kHeapZero, false}, {kHeapUncleared, true}, {kHeapZero | kHeapPopulate, true}};
#if defined(MADV_POPULATE_WRITE)
  void* probe = mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const bool supported = madvise(probe, kPageBytes, MADV_POPULATE_WRITE) == 0;
  munmap(probe, kPageBytes);
  if (!supported) GTEST_SKIP() << "the system maps pages only on first touch";
#else
  GTEST_SKIP() << "the system maps pages only on first touch";
#endif
  for (const Case& k : cases) {
    CollectorHeap heap(smallConfig(64));
    constexpr size_t kPages = 600;
    auto* p = static_cast<char*>(heap.allocBlock(kPages, kHeapExpand | k.flags));
    ASSERT_NE(p, nullptr);
    const size_t resident = residentPages(p, kPages);
    if (k.populated)
      EXPECT_EQ(resident, kPages) << k.flags;
    else
      EXPECT_LT(resident, kPages / 2) << k.flags;
    EXPECT_TRUE(allZero(p, kPages * kPageBytes)) << k.flags;
    heap.freeBlock(p);
  }
}

TEST(PageHeapRegionCache, TheCacheIsBoundedAndGivesMemoryBack) {
  HeapConfig cfg = smallConfig(64);
  cfg.regionCachePages = 1000;
  CollectorHeap heap(cfg);
  auto region = [&](size_t pages) { return static_cast<char*>(heap.allocBlock(pages, kHeapExpand)); };
  char* a = region(300);
  char* b = region(400);
  char* c = region(500);
  char* huge = region(1200);
  heap.freeBlock(huge);
  EXPECT_FALSE(mapped(huge)) << "larger than the whole cache";
  heap.freeBlock(a);
  heap.freeBlock(b);
  heap.freeBlock(c);  // 1200 pages would pass the bound: the oldest goes
  EXPECT_FALSE(mapped(a));
  EXPECT_TRUE(mapped(b));
  EXPECT_TRUE(mapped(c));
  EXPECT_EQ(heap.cachedPages(), 900u);

  // Aging: a region waits two whole trim periods, then goes back.
  heap.trim();
  heap.trim();
  EXPECT_EQ(heap.cachedPages(), 900u);
  char* c2 = region(500);  // reused and freed again: cached anew
  ASSERT_EQ(c2, c);
  heap.freeBlock(c2);
  heap.trim();
  EXPECT_FALSE(mapped(b));
  EXPECT_TRUE(mapped(c));
  EXPECT_EQ(heap.cachedPages(), 500u);
  heap.decommit();
  EXPECT_FALSE(mapped(c));
  EXPECT_EQ(heap.cachedPages(), 0u);

  // A free-memory request empties it too, before any listener is asked.
  heap.freeBlock(region(300));
  EXPECT_EQ(heap.cachedPages(), 300u);
  heap.releaseMemory(0xFFFFFFFF);
  EXPECT_EQ(heap.cachedPages(), 0u);

  // A low hard limit lowers the bound to a quarter of it.
  HeapConfig low = smallConfig(64);
  low.heapLimit = 1600;
  CollectorHeap small(low);
  void* p = small.allocBlock(401, kHeapExpand);
  small.freeBlock(p);
  EXPECT_EQ(small.cachedPages(), 0u);
  p = small.allocBlock(400, kHeapExpand);
  small.freeBlock(p);
  EXPECT_EQ(small.cachedPages(), 400u);
}

TEST(PageHeapRegionCache, LimitsAreKeptByDroppingTheCacheFirst) {
  // Cached pages count against the limits; a request that would pass one
  // gives the cache back instead of asking listeners or failing.
  for (bool soft : {false, true}) {
    HeapConfig cfg = smallConfig(64);
    cfg.heapLimit = 4000;
    if (soft) cfg.heapSoftLimit = 3000;
    CollectorHeap heap(cfg);
    Listener listener;
    listener.heap = &heap;
    heap.addStatusListener(&listener);
    char* cached = static_cast<char*>(heap.allocBlock(900, kHeapExpand));
    heap.freeBlock(cached);
    ASSERT_EQ(heap.cachedPages(), 900u);
    void* big = heap.allocBlock(soft ? 2500 : 3500, kHeapExpand);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(heap.cachedPages(), 0u);
    EXPECT_LE(heap.committedPages(), cfg.heapLimit);
    EXPECT_EQ(listener.requests, 0) << soft;
    EXPECT_EQ(heap.status(), MemoryStatus::kNormal);
    heap.freeBlock(big);
    heap.removeStatusListener(&listener);
  }
}

TEST(PageHeapRegionCache, ResidentMemoryStaysBoundedUnderChurn) {
  // Many rounds of touched regions of changing sizes: what stays mapped
  // beyond the blocks in use never passes the cache's bound.
  HeapConfig cfg = smallConfig(64);
  cfg.regionCachePages = 2048;
  CollectorHeap heap(cfg);
  uint32_t x = 12345;
  auto touch = [](char* p, size_t pages) {
    for (size_t i = 0; i < pages; ++i) p[i * kPageBytes] = 1;
  };
  uint64_t residentAfterWarmUp = 0;
  for (int round = 0; round < 400; ++round) {
    x = x * 1103515245u + 12345u;
    const size_t pages = 256 + (x >> 8) % 768;
    auto* p = static_cast<char*>(heap.allocBlock(pages, kHeapExpand | kHeapUncleared));
    ASSERT_NE(p, nullptr);
    touch(p, pages);
    if (round % 3 == 0) heap.trim();
    heap.freeBlock(p);
    ASSERT_LE(heap.cachedPages(), 2048u);
    ASSERT_EQ(heap.dedicatedPages(), 0u);
    if (round == 50) residentAfterWarmUp = privateResidentPages();
  }
  EXPECT_LE(privateResidentPages(), residentAfterWarmUp + 2048 + 256);
  heap.decommit();
  EXPECT_EQ(heap.committedPages(), heap.blockTablePages());
}

#if defined(__SANITIZE_ADDRESS__)
TEST(PageHeapRegionCacheDeathTest, ACachedRegionIsPoisoned) {
  CollectorHeap heap(smallConfig(64));
  auto* p = static_cast<volatile char*>(heap.allocBlock(300, kHeapExpand));
  p[5000] = 1;
  heap.freeBlock(const_cast<char*>(p));
  EXPECT_DEATH(p[5000] = 2, "use-after-poison");
  // Taken again, it is usable.
  auto* q = static_cast<volatile char*>(heap.allocBlock(300, kHeapExpand));
  ASSERT_EQ(q, p);
  q[5000] = 3;
  heap.freeBlock(const_cast<char*>(q));
}

// Free table pages are poisoned too: a write through a dangling pointer would
// break the promise that free pages read zero, and would surface much later
// in whoever gets the page next.
TEST(PageHeap, FreeTablePagesArePoisoned) {
  char* first = nullptr;
  {
    CollectorHeap heap(smallConfig(64));
    auto* a = static_cast<char*>(heap.allocBlock(3, kHeapExpand));
    first = a;
    EXPECT_FALSE(__asan_region_is_poisoned(a, 3 * kPageBytes));
    EXPECT_TRUE(__asan_address_is_poisoned(a + 3 * kPageBytes)) << "the rest of the expansion";
    auto* b = static_cast<char*>(heap.allocBlock(2, kHeapExpand, 4));
    EXPECT_FALSE(__asan_region_is_poisoned(b, 2 * kPageBytes));
    if (b != a + 3 * kPageBytes) {
      EXPECT_TRUE(__asan_address_is_poisoned(b - 1)) << "the gap";
    }
    EXPECT_TRUE(__asan_address_is_poisoned(b + 2 * kPageBytes));
    heap.freeBlock(a);
    for (size_t off : {size_t{0}, kPageBytes + 7, 3 * kPageBytes - 1}) {
      EXPECT_TRUE(__asan_address_is_poisoned(a + off)) << off;
    }
    EXPECT_DEATH(static_cast<volatile char*>(a)[100] = 1, "use-after-poison");
    auto* again = static_cast<char*>(heap.allocBlock(1, kHeapExpand | kHeapZero));
    ASSERT_EQ(again, a);
    EXPECT_FALSE(__asan_address_is_poisoned(again + kPageBytes - 1));
    EXPECT_TRUE(__asan_address_is_poisoned(again + kPageBytes)) << "only what was asked for";

    // Blocks of later expansions (the table moves meanwhile) come out usable.
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i) blocks.push_back(heap.allocBlock(200, kHeapExpand));
    for (void* p : blocks) EXPECT_FALSE(__asan_region_is_poisoned(p, 200 * kPageBytes));
    for (void* p : blocks) heap.freeBlock(p);
    heap.freeBlock(again);
    heap.freeBlock(b);
  }
  // Gone with the heap, the range must not stay poisoned for the next mapping.
  EXPECT_FALSE(__asan_address_is_poisoned(first));
}
#endif

TEST(PageHeapListeners, WalksSurviveChangesAndRotate) {
  CollectorHeap heap(smallConfig(64));
  Listener a, b, c;
  for (Listener* l : {&a, &b, &c}) {
    l->heap = &heap;
    heap.addStatusListener(l);
  }
  // Asking everyone reaches each listener exactly once.
  heap.releaseMemory(0xFFFFFFFF);
  EXPECT_EQ(a.requests + b.requests + c.requests, 3);

  // A request the first listener satisfies starts with the second next time.
  void* blk = heap.allocBlock(4, kHeapExpand);
  a.toFree.push_back(blk);
  heap.releaseMemory(2 * kPageBytes);
  EXPECT_EQ(a.requests, 2);
  EXPECT_EQ(b.requests, 1);
  EXPECT_EQ(heap.listenerCursor(), 1u);

  // A listener removed by another during a walk is not called afterwards.
  b.onRequest = [&] { heap.removeStatusListener(&c); };
  heap.releaseMemory(0xFFFFFFFF);
  EXPECT_EQ(b.requests, 2);
  EXPECT_EQ(c.requests, 1);
  EXPECT_EQ(a.requests, 3);

  // Removing the listener at the cursor moves the cursor to the next live one.
  b.onRequest = nullptr;
  heap.releaseMemory(0xFFFFFFFF);
  const uint32_t cursor = heap.listenerCursor();
  heap.removeStatusListener(cursor == 0 ? static_cast<Listener*>(&a) : &b);
  heap.releaseMemory(0xFFFFFFFF);
  EXPECT_EQ(a.requests + b.requests, 3 + 2 + 2 + 1);
}

}  // namespace
}  // namespace tq
