#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "gc/collector/test_support.h"
#include "gc/fixed/fixed_malloc.h"
#include "gc/fixed/mem_protect.h"

namespace tq {
namespace {

using testing::CollectorTest;

// An exactly traced node with a few counted-free collected fields.
struct Node : GCTraceableObject {
  explicit Node(int v = 0) : value(v) {}
  bool gcTrace(Collector* c, size_t) override {
    for (auto& k : kids) k.trace(c);
    return false;
  }
  int value;
  GCMember<Node> kids[3];
};

// Counts its finalizations.
struct Counted : GCFinalizedObject {
  explicit Counted(int* counter) : counter(counter) {}
  ~Counted() override { ++*counter; }
  int* counter;
};

TEST_F(CollectorTest, SizeClassesAndLargeObjectSizes) {
  struct Case {
    size_t request, size;
  } cases[] = {{0, 8},       {1, 8},       {25, 32},     {129, 144},    {1968, 1968},
               {1969, 4048}, {4048, 4048}, {4049, 8144}, {10000, 12240}};
  for (const auto& k : cases) {
    void* p = c()->alloc(k.request, 0);
    EXPECT_EQ(Collector::objectSize(p), k.size) << k.request;
    EXPECT_EQ(c()->findObjectStart(static_cast<char*>(p) + k.size - 1), p) << k.request;
  }
  EXPECT_EQ(c()->allocators[0][0]->itemsPerBlock, 501u);
  EXPECT_EQ(c()->allocators[0][39]->itemsPerBlock, 2u);
}

TEST_F(CollectorTest, BytesInUseCountsLiveItemsOnly) {
  const uint64_t before = c()->bytesInUse();
  EXPECT_LT(before, uint64_t(1) << 32);  // never a wrapped negative
  void* a = c()->alloc(40, 0);
  void* b = c()->alloc(40, 0);
  void* big = c()->alloc(10000, 0);
  EXPECT_EQ(c()->bytesInUse(), before + 2 * Collector::objectSize(a) + Collector::objectSize(big));
  // An explicitly freed item waits on a quick list and no longer counts.
  Collector::free(b);
  EXPECT_EQ(c()->bytesInUse(), before + Collector::objectSize(a) + Collector::objectSize(big));
  Collector::free(a);
  Collector::free(big);
  EXPECT_EQ(c()->bytesInUse(), before);
}

// The running total sums only the allocators that ever made a block: it
// equals the sum over every allocator as items of new classes and kinds
// come and go.
TEST_F(CollectorTest, RunningTotalMatchesEveryAllocatorsCount) {
  auto everyAllocator = [&] {
    Collector* k = c();
    uint64_t total = k->largeAllocator->bytesInUse + k->boxedFloatAllocator->bytesInUse +
                     k->cell16Allocator->bytesInUse;
    for (auto& kind : k->allocators)
      for (SizeClassAllocator* a : kind) total += a->bytesInUse;
    return total;
  };
  EXPECT_EQ(c()->bytesAllocatedTotal(), everyAllocator());
  std::vector<void*> items;
  for (size_t size : {8u, 24u, 200u, 1000u, 1900u, 50000u})
    for (uint32_t flags : {0u, uint32_t(kGCContainsPointers), uint32_t(kGCContainsPointers | kGCZero)}) {
      items.push_back(c()->alloc(size, flags));
      EXPECT_EQ(c()->bytesAllocatedTotal(), everyAllocator()) << size << " " << flags;
    }
  EXPECT_GT(c()->allocatorsWithBlocksCount, 3u);
  EXPECT_LT(c()->allocatorsWithBlocksCount, Collector::kSizeClassAllocatorCount);
  for (void* p : items) Collector::free(p);
  EXPECT_EQ(c()->bytesAllocatedTotal(), everyAllocator());
}

// A collector made as a local lies on the stack its own scan reads: its
// words (the marker's counters and mark-stack pointers, which change during
// the scan) are left out. Two counters side by side once read as an address
// in the heap, so the heap verifier's copy of the stack, taken before they
// changed, found an object the marker never saw.
TEST(CollectorStackScanTest, TheCollectorsOwnStorageIsLeftOutOfTheStackScan) {
  struct Case {
    uintptr_t selfLo, selfHi;
    std::vector<uintptr_t> ranges;
  };
  const uintptr_t lo = 0x1000, hi = 0x9000;
  const Case cases[] = {
      {0x100, 0x800, {lo, hi}},                  // below the stack
      {0x9000, 0x9800, {lo, hi}},                // above it
      {0x3000, 0x4000, {lo, 0x3000, 0x4000, hi}},  // inside
      {0x3004, 0x3ffc, {lo, 0x3000, 0x4000, hi}},  // partial words are its own
      {0x800, 0x2000, {0x2000, hi}},             // across the low end
      {0x8000, 0x9800, {lo, 0x8000}},            // across the high end
      {0x800, 0x9800, {}},                       // over all of it
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.selfLo);
    uintptr_t out[4];
    const int n = stackRangesToScan(lo, hi, k.selfLo, k.selfHi, out);
    EXPECT_EQ(std::vector<uintptr_t>(out, out + 2 * n), k.ranges);
  }
}

TEST_F(CollectorTest, FreedSmallItemsComeBackZero) {
  // A freed item is cleared at once and is the next one its class hands out;
  // every size up to past the in-place clear's limit, written to the last byte.
  for (size_t size = 8; size <= 160; size += 8) {
    char* p = static_cast<char*>(c()->alloc(size, 0));
    const size_t n = Collector::objectSize(p);
    std::memset(p, 0xCD, n);
    Collector::free(p);
    char* q = static_cast<char*>(c()->alloc(size, 0));
    ASSERT_EQ(q, p) << size;
    size_t nonzero = 0;
    for (size_t i = 0; i < n; ++i) nonzero += q[i] != 0;
    EXPECT_EQ(nonzero, 0u) << size;
    Collector::free(q);
  }
}

TEST_F(CollectorTest, BlocksEmptiedByFreesComeBackReadingZero) {
  // A block whose items were all freed (each cleared then) goes back to the
  // page heap with only its links and header cleared, from 64-byte items
  // up; smaller ones are cleared by the heap. Either way the page must read
  // zero to the class made on it next, whose items lie over the old links
  // and header at other offsets. Items freed while frees were poisoned keep
  // the poison after poisoning is turned off: their blocks take the heap's
  // clear (last case: the collector remembers it from then on).
  constexpr int kItems = 600;  // more than two blocks of the smallest size
  struct Case {
    uint32_t size;
    bool poisoned;
  };
  for (const Case& k : {Case{16, false}, Case{64, false}, Case{200, false}, Case{1024, false},
                        Case{200, true}}) {
    SCOPED_TRACE(k.size);
    const uint32_t size = k.size;
    char* items[kItems];
    uintptr_t pages[kItems];
    const int n = std::min<int>(kItems, int(3 * 4096 / size));
    for (int i = 0; i < n; ++i) {
      items[i] = static_cast<char*>(c()->alloc(size, 0));
      std::memset(items[i], 0xCD, Collector::objectSize(items[i]));
      pages[i] = reinterpret_cast<uintptr_t>(items[i]) & ~uintptr_t(4095);
    }
    auto* a = static_cast<SizeClassAllocator*>(gcHeaderOf(items[0])->allocator);
    c()->setPoisonFrees(k.poisoned);
    for (int i = 0; i < n; ++i) Collector::free(items[i]);
    c()->setPoisonFrees(false);
    a->coalesce();
    // Items of another size until some land on the freed pages.
    const uint32_t other = 40;
    int landed = 0;
    for (int i = 0; i < kItems; ++i) {
      items[i] = static_cast<char*>(c()->alloc(other, 0));
      const uintptr_t page = reinterpret_cast<uintptr_t>(items[i]) & ~uintptr_t(4095);
      if (std::find(pages, pages + n, page) == pages + n) continue;
      ++landed;
      size_t nonZero = 0;
      for (size_t k = 0; k < Collector::objectSize(items[i]); ++k) nonZero += items[i][k] != 0;
      EXPECT_EQ(nonZero, 0u) << i;
    }
    EXPECT_GT(landed, 0);
    for (int i = 0; i < kItems; ++i) Collector::free(items[i]);
    static_cast<SizeClassAllocator*>(gcHeaderOf(items[0])->allocator)->coalesce();
  }
}

TEST_F(CollectorTest, LargeObjectsOnReusedPagesReadZeroUnlessTheirMakerWritesAll) {
  // A freed large object's pages come back for the next one of its size:
  // cleared, except for a pointer-free object whose maker writes every byte.
  struct Case {
    uint32_t flags;
    bool zero;
  } cases[] = {{0, true},
               {kGCZero, true},
               {kGCContainsPointers | kGCUninitialized, true},  // scanned: always zero
               {kGCUninitialized, false}};
  const size_t size = 2u << 20;
  for (const Case& k : cases) {
    void* p = c()->alloc(size, kGCUninitialized);
    std::memset(p, 0xCD, size);
    Collector::free(p);
    void* q = c()->alloc(size, k.flags);
    EXPECT_EQ(q, p) << k.flags;
    EXPECT_EQ(Collector::objectSize(q), (size + 48 + 4095) / 4096 * 4096 - 48);
    EXPECT_EQ(c()->findObjectStart(static_cast<char*>(q) + size - 1), q);
    auto* b = static_cast<const unsigned char*>(q);
    size_t nonZero = 0;
    for (size_t i = 0; i < size; ++i) nonZero += b[i] != 0;
    EXPECT_EQ(nonZero == 0, k.zero) << k.flags;
    Collector::free(q);
  }
}

TEST_F(CollectorTest, PageMapKindsAndTreeMode) {
  char* p = static_cast<char*>(c()->alloc(10000, 0));  // three pages
  char* page = p - kLargeHeaderSize;
  const GCPageMap& map = c()->pageMap();
  EXPECT_EQ(map.kind(uintptr_t(page)), kPageLargeFirst);
  EXPECT_EQ(map.kind(uintptr_t(page) + 4096), kPageLargeContinuation);
  EXPECT_EQ(map.kind(uintptr_t(page) + 8192), kPageLargeContinuation);
  EXPECT_EQ(c()->findObjectStart(page + 8192 + 100), p);
  EXPECT_EQ(c()->findObjectStart(page + 10), nullptr);  // inside the header
  EXPECT_EQ(c()->findObjectStart(reinterpret_cast<void*>(map.lowest() - 4096)), nullptr);
  EXPECT_EQ(c()->findObjectStart(reinterpret_cast<void*>(map.highest())), nullptr);

  // A page in another 128 MB region switches the map to its tree; lookups in
  // both regions keep working.
  GCPageMap other(c());
  uintptr_t a = uintptr_t(1) << 40, b = a + (uintptr_t(3) << 27);
  other.set(reinterpret_cast<void*>(a), 2, kPageSmallBlock);
  EXPECT_TRUE(other.singleRegion());
  other.set(reinterpret_cast<void*>(b), 1, kPageLargeFirst);
  EXPECT_FALSE(other.singleRegion());
  EXPECT_EQ(other.kind(a + 4096), kPageSmallBlock);
  EXPECT_EQ(other.kind(b), kPageLargeFirst);
  EXPECT_EQ(other.kind(a + 8192), kPageNone);
  other.clear(reinterpret_cast<void*>(a), 1);
  EXPECT_EQ(other.kind(a), kPageNone);
  EXPECT_EQ(other.kind(a + 4096), kPageSmallBlock);

  // The region at 128 MB has base 1: it is a region like any other, in
  // single mode and after the switch to the tree.
  GCPageMap low(c());
  uintptr_t m = uintptr_t(1) << 27;
  low.set(reinterpret_cast<void*>(m), 1, kPageSmallBlock);
  EXPECT_EQ(low.kind(m), kPageSmallBlock);
  low.set(reinterpret_cast<void*>(a), 1, kPageLargeFirst);
  EXPECT_FALSE(low.singleRegion());
  EXPECT_EQ(low.kind(m), kPageSmallBlock);
  EXPECT_EQ(low.kind(a), kPageLargeFirst);
  EXPECT_EQ(low.kind(m), kPageSmallBlock);
}

// The map's own page requests never start a collection: one started while
// the map switches to its tree would find the first region's pages missing
// (its sweep would lose their clearing, and the freed pages would stay
// listed as blocks). It runs at the next safe point instead.
TEST_F(CollectorTest, PageMapRequestsStartNoCollection) {
  GCPageMap map(c());
  uintptr_t a = uintptr_t(1) << 40, b = a + (uintptr_t(3) << 27);
  uint32_t sweeps = c()->sweepCount();
  {
    testing::HeapPressure pressure;
    map.set(reinterpret_cast<void*>(a), 1, kPageSmallBlock);
    map.set(reinterpret_cast<void*>(b), 1, kPageLargeFirst);
  }
  EXPECT_EQ(c()->sweepCount(), sweeps) << "a collection ran inside the page map";
  EXPECT_EQ(map.kind(a), kPageSmallBlock);
  EXPECT_EQ(map.kind(b), kPageLargeFirst);
}

// The conservative-marking table: which words mark which objects.
TEST_F(CollectorTest, ConservativeMarkingTable) {
  char* small = static_cast<char*>(c()->alloc(64, kGCContainsPointers));
  char* large = static_cast<char*>(c()->alloc(5000, kGCContainsPointers));
  struct Case {
    const char* what;
    char* object;
    uintptr_t word;
    bool interior;
    bool marks;
  } cases[] = {
      {"stack word into the middle", small, uintptr_t(small + 37), true, true},
      {"heap word at the start", small, uintptr_t(small), false, true},
      {"heap word at start + 8", small, uintptr_t(small + 8), false, true},
      {"heap word at start + 12 (rounded down)", small, uintptr_t(small + 12), false, true},
      {"heap word into the middle", small, uintptr_t(small + 16), false, false},
      {"stack word into a large object's body", large, uintptr_t(large + 3000), true, true},
      {"heap word into a large object's body", large, uintptr_t(large + 3000), false, false},
      {"heap word at a large object's start", large, uintptr_t(large), false, true},
      {"stack word into a large object's header", large, uintptr_t(large - 20), true, false},
  };
  for (const auto& k : cases) {
    c()->startIncrementalMark();  // roots only; the objects stay white
    c()->abortMark();
    c()->conservativeMark(k.word, k.interior);
    EXPECT_EQ(*Collector::bitsOf(k.object) & 3 ? true : false, k.marks) << k.what;
    c()->abortMark();
  }
}

TEST_F(CollectorTest, InteriorPointerFromHeapObjectDoesNotKeepObjectAlive) {
  int& deaths = deaths_;
  GCRoot<GCWeakRef> viaStart(c()), viaMiddle(c());
  void** holder = static_cast<void**>(c()->allocRootMemory(16));
  testing::inFreshFrame([&] {
    auto** box = static_cast<char**>(c()->alloc(32, kGCContainsPointers));
    auto* a = new (c()) Counted(&deaths);
    auto* b = new (c()) Counted(&deaths);
    box[0] = reinterpret_cast<char*>(a);       // the start counts
    box[1] = reinterpret_cast<char*>(b) + 16;  // the middle does not
    holder[0] = box;
    viaStart = gcGetWeakRef(a);
    viaMiddle = gcGetWeakRef(b);
  });
  testing::wipeStack();
  c()->collect(false, true);
  EXPECT_NE(viaStart->get(), nullptr);
  EXPECT_EQ(viaMiddle->get(), nullptr);
  EXPECT_EQ(deaths, 1);
  c()->freeRootMemory(holder);
}

TEST_F(CollectorTest, ObjectOnlyOnTheStackSurvivesAStackScanningCollection) {
  int& deaths = deaths_;
  auto* kept = new (c()) Counted(&deaths);
  c()->collect(true, true);
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(kept->counter, &deaths);
  gcKeepAlive(kept);
}

// Every request for another mark-stack segment fails: the recovery rescans
// from the black objects until everything reachable is marked.
TEST_F(CollectorTest, FailingMarkStackPushesStillMarkEverythingReachable) {
  void** root = static_cast<void**>(c()->allocRootMemory(8));
  constexpr int kWide = 3000, kDeep = 3000;
  // An exactly traced object with thousands of references: marking it needs
  // far more than one mark-stack segment.
  struct Wide : GCTraceableObject {
    bool gcTrace(Collector* c, size_t) override {
      for (auto& k : kids) k.trace(c);
      return false;
    }
    GCMember<Node> kids[kWide];
  };
  testing::inFreshFrame([&] {
    auto* wide = new (c()) Wide;
    for (int i = 0; i < kWide; ++i) wide->kids[i] = new (c()) Node(i);
    Node* chain = nullptr;
    for (int i = 0; i < kDeep; ++i) {
      Node* n = new (c()) Node(i);
      n->kids[1] = chain;
      chain = n;
    }
    wide->kids[0]->kids[1] = chain;
    root[0] = wide;
  });
  testing::wipeStack();
  c()->setFailMarkSegmentsForTesting(true);
  c()->setVerifyHeap(true);
  c()->collect(false, true);
  c()->setFailMarkSegmentsForTesting(false);
  EXPECT_EQ(c()->verifierFailures(), 0u);
  auto* wide = static_cast<Wide*>(root[0]);
  int seen = 0;
  for (auto& k : wide->kids) seen += Collector::isMarked(k) || (*Collector::bitsOf(k) & 3) == 0;
  for (Node* n = wide->kids[0]->kids[1]; n; n = n->kids[1]) {
    ASSERT_NE(*Collector::bitsOf(n) & 3, kBitFree);
    ++seen;
  }
  EXPECT_EQ(seen, kWide + kDeep);
  for (auto& k : wide->kids) ASSERT_NE(*Collector::bitsOf(k) & 3, kBitFree);
  c()->freeRootMemory(root);
}

TEST_F(CollectorTest, BarrierRegraysBlackContainerOnly) {
  Node* black = new (c()) Node;
  Node* white = new (c()) Node;
  Node* value = new (c()) Node;
  c()->startIncrementalMark();
  c()->abortMark();
  c()->startIncrementalMark();  // marking on, nothing scanned yet
  *Collector::bitsOf(black) = uint8_t((*Collector::bitsOf(black) & ~3) | kBitMarked);
  white->kids[0] = value;
  EXPECT_EQ(*Collector::bitsOf(white) & 3, 0);
  black->kids[0] = value;
  EXPECT_EQ(*Collector::bitsOf(black) & 3, kBitQueued);
  black->kids[1] = nullptr;  // null needs no container lookup
  c()->collect(true, true);
  gcKeepAlive(black);
  gcKeepAlive(white);
}

// The verifier finds a store that bypassed the barrier.
TEST_F(CollectorTest, VerifierReportsAMissingBarrier) {
  void* root[1] = {nullptr};
  CollectorRoot registered(c(), root, sizeof root);
  GCRoot<GCWeakRef> ref(c());
  testing::inFreshFrame([&] {
    Node* holder = new (c()) Node;
    root[0] = holder;
    c()->startIncrementalMark();
    c()->drainMarkStack();
    ASSERT_TRUE(Collector::isMarked(holder));
    Node* hidden = new (c()) Node(7);
    ref = gcGetWeakRef(hidden);
    // A raw store that skips the barrier.
    *reinterpret_cast<Node**>(&holder->kids[0]) = hidden;
  });
  testing::wipeStack();
  c()->setVerifyHeap(true);
  c()->collect(false, true);
  EXPECT_GE(c()->verifierFailures(), 1u);
  EXPECT_NE(ref->get(), nullptr);  // the verifier keeps what it found
}

TEST_F(CollectorTest, WeakReferences) {
  GCWeakRef *first = nullptr, *second = nullptr;
  testing::inFreshFrame([&] {
    Node* n = new (c()) Node;
    first = gcGetWeakRef(n);
    second = gcGetWeakRef(n);
    EXPECT_EQ(first->get(), n);
  });
  EXPECT_EQ(first, second);
  GCRoot<GCWeakRef> keepCell(c(), first);
  testing::wipeStack();
  c()->collect(false, true);
  EXPECT_EQ(first->get(), nullptr);

  // Explicitly freeing an object clears its weak reference; a new object at
  // the same address gets a new cell.
  Node* n = new (c()) Node;
  GCWeakRef* w = gcGetWeakRef(n);
  GCRoot<GCWeakRef> keep2(c(), w);
  gcDelete(n);
  EXPECT_EQ(w->get(), nullptr);
  Node* again = new (c()) Node;
  GCWeakRef* w2 = gcGetWeakRef(again);
  EXPECT_EQ(w2->get(), again);
  EXPECT_NE(w2, w);
}

TEST_F(CollectorTest, PresweepWeakReadResurrectsObjectAndWhatItReferences) {
  struct Reader : CollectorCallback {
    using CollectorCallback::CollectorCallback;
    void presweep() override {
      read = ref->get();
      // During the sweep an unmarked object's weak reference is the shared
      // empty cell.
      if (probe) emptyCell = collector()->getWeakRef(probe);
    }
    GCWeakRef* ref = nullptr;
    void* read = nullptr;
    void* probe = nullptr;
    GCWeakRef* emptyCell = nullptr;
  } reader(c());
  int& deaths = deaths_;
  GCRoot<GCWeakRef> cell(c());
  testing::inFreshFrame([&] {
    Node* n = new (c()) Node(1);
    n->kids[0] = new (c()) Node(2);
    cell = gcGetWeakRef(n);
    reader.ref = cell;
    reader.probe = new (c()) Counted(&deaths);
  });
  testing::wipeStack();
  c()->collect(false, true);
  auto* n = static_cast<Node*>(reader.read);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(cell->get(), n);  // survived the sweep
  EXPECT_EQ(n->value, 1);
  EXPECT_EQ(n->kids[0]->value, 2);
  EXPECT_EQ(reader.emptyCell, c()->emptyWeakRef());
  EXPECT_EQ(reader.emptyCell->get(), nullptr);
  EXPECT_EQ(deaths, 1);
  reader.ref = nullptr;
  reader.probe = nullptr;
}

// Every finalizer of a sweep runs before any memory of it is freed: a
// finalizer may still read the data of another dead object.
TEST_F(CollectorTest, FinalizerMayReadAnotherDeadObject) {
  static uint64_t results[2];
  struct Probe : GCFinalizedObject {
    explicit Probe(int i) : index(i) {}
    ~Probe() override { results[index] = partnerMagic ? *partnerMagic : 99; }
    int index;
    const volatile uint64_t* partnerMagic = nullptr;
    uint64_t magic = 0xABCD;
  };
  results[0] = results[1] = 0;
  testing::inFreshFrame([&] {
    auto* a = new (c()) Probe(0);
    auto* b = new (c()) Probe(1);
    a->partnerMagic = &b->magic;
    b->partnerMagic = &a->magic;
  });
  testing::wipeStack();
  c()->collect(false, true);
  // Whichever ran second still saw its partner's memory intact.
  EXPECT_EQ(results[0], 0xABCDu);
  EXPECT_EQ(results[1], 0xABCDu);
}

TEST_F(CollectorTest, ExplicitFreeOfQueuedObjectWaitsForTheSweep) {
  void** root = static_cast<void**>(c()->allocRootMemory(8));
  Node* n = new (c()) Node(5);
  root[0] = n;
  c()->startIncrementalMark();
  c()->abortMark();
  c()->startIncrementalMark();
  *Collector::bitsOf(n) = uint8_t((*Collector::bitsOf(n) & ~3) | kBitQueued);
  c()->pushRaw(reinterpret_cast<uintptr_t>(n));
  Collector::free(n);
  uint8_t bits = *Collector::bitsOf(n);
  EXPECT_NE(bits & 3, kBitFree);
  EXPECT_TRUE(bits & kBitFreedExplicitly);
  EXPECT_EQ(n->value, 0);  // body cleared, vtable kept
  root[0] = nullptr;
  c()->collect(false, true);
  c()->freeRootMemory(root);
}

// A block that leaves the free-block list full and then gains free items while
// it awaits its lazy sweep (an explicit free, or quick-list items given back)
// must be offered for allocation again, not stay off the list for good.
TEST_F(CollectorTest, BlockAwaitingSweepReturnsToTheFreeListWithItsFreeItems) {
  SizeClassAllocator* a = c()->allocators[0][37];
  ASSERT_EQ(a->itemSize, 984u);
  const uint32_t n = a->itemsPerBlock;
  ASSERT_GE(n, 3u);
  auto blocks = [a] {
    int count = 0;
    a->forEachBlock([&](GCBlock*) { ++count; });
    return count;
  };
  void** root = static_cast<void**>(c()->allocRootMemory(16));
  testing::inFreshFrame([&] {
    for (uint32_t i = 0; i < n; ++i) {
      void* p = c()->alloc(984, 0);
      if (i < 2) root[i] = p;
    }
  });
  testing::wipeStack();
  ASSERT_EQ(blocks(), 1);
  // A cycle without the closing sweep of every block: two live items leave
  // the block awaiting its lazy sweep.
  c()->startIncrementalMark();
  c()->finishIncrementalMark(false, true);
  ASSERT_EQ(blocks(), 1);
  Collector::free(root[0]);
  root[0] = nullptr;
  for (uint32_t i = 0; i + 1 < n; ++i) c()->alloc(984, 0);
  EXPECT_EQ(blocks(), 1) << "the block's free items were never reused";
  c()->freeRootMemory(root);
}

// An object of more than 2 GB charges the allocation budget like any other:
// its size must not wrap round to a negative charge that hands out budget.
TEST_F(CollectorTest, HugeObjectChargesTheBudgetInsteadOfCreditingIt) {
  const int32_t before = c()->policy().budget;
  const uint32_t sweeps = c()->sweepCount();
  void* big = c()->alloc(size_t(2400) << 20, kGCMayFail);
  if (big == nullptr) GTEST_SKIP() << "no room for 2.4 GB of address space";
  EXPECT_TRUE(c()->marking() || c()->sweepCount() != sweeps || c()->policy().budget < before)
      << "budget went from " << before << " to " << c()->policy().budget;
  Collector::free(big);
  EXPECT_GE(c()->policy().budget, 0) << "the free's credit wrapped";
}

TEST_F(CollectorTest, LargeConservativeObjectIsScannedInSteps) {
  auto** big = static_cast<void**>(c()->alloc(10000, kGCContainsPointers));
  EXPECT_EQ(Collector::objectSize(big), 12240u);
  auto* target = new (c()) Node(3);
  big[12000 / 8] = target;  // in the last step
  GCRoot<void> root(c(), big);
  c()->startIncrementalMark();
  c()->abortMark();
  c()->startIncrementalMark();
  c()->abortMark();
  // Scan it as marking would: the first step sets scanPending and queues the
  // rest; the end item clears it.
  c()->markPointer(big);
  c()->drainSome(1);
  auto* h = static_cast<GCLargeHeader*>(gcHeaderOf(big));
  EXPECT_EQ(h->scanPending, 1);
  EXPECT_FALSE(Collector::isMarked(target));
  int steps = 1;
  while (!c()->marker().markStack.empty()) {
    c()->drainSome(1);
    ++steps;
  }
  EXPECT_EQ(h->scanPending, 0);
  EXPECT_TRUE(Collector::isMarked(target));
  // Six 1968-byte steps and one of 432 bytes, then the end item.
  EXPECT_EQ(steps, 7 + 1);
  c()->abortMark();
}

// A root larger than one scan step is scanned whole by the root pass: nothing
// on the mark stack names the root, so freeing it later cannot leave work that
// reads its memory.
TEST_F(CollectorTest, LargeRootIsScannedWholeAndLeavesNothingQueued) {
  std::vector<void*> words(4000 / 8, nullptr);
  Node* last = new (c()) Node(3);
  words.back() = last;  // in the last, short step
  auto* root = new CollectorRoot(c(), words.data(), 4000);
  c()->startIncrementalMark();
  c()->abortMark();
  c()->markRoots(false, 0);
  EXPECT_NE(*Collector::bitsOf(last) & 3, 0) << "the root's last step was not scanned";
  EXPECT_FALSE(c()->marker().markStack.containsWord(reinterpret_cast<uintptr_t>(root) | 1));
  delete root;
  c()->drainMarkStack();
  c()->collect(true, true);
  gcKeepAlive(last);
}

// Another thread calls destroy(i) for i = 0 .. n - 1 while this thread runs
// marking cycles, until every one has run; then a last collection.
void destroyWhileMarking(Collector* c, int n, const std::function<void(int)>& destroy) {
  std::atomic<int> destroyed{0};
  std::thread t([&] {
    for (int i = 0; i < n; ++i) {
      destroy(i);
      destroyed.fetch_add(1, std::memory_order_release);
      std::this_thread::yield();
    }
  });
  while (destroyed.load(std::memory_order_acquire) < n) {
    c->startIncrementalMark();
    c->finishIncrementalMark(false, true);
  }
  t.join();
  c->collect(false, true);
}

// Roots may be destroyed on any thread. Another thread destroys roots (and
// frees their memory) while the owner marks them again and again: marking
// must never read a destroyed root, and the thread must never touch the
// owner's mark stack (run under TSan and ASan).
TEST_F(CollectorTest, RootsDestroyedOnAnotherThreadWhileTheOwnerMarks) {
  constexpr int kRoots = 48;
  constexpr size_t kWords = 2048;  // 16 KB: several scan steps each
  struct Native {
    void** words;
    CollectorRoot* root;
  };
  std::vector<Native> natives(kRoots);
  for (auto& n : natives) {
    n.words = static_cast<void**>(std::calloc(kWords, sizeof(void*)));
    for (size_t i = 0; i < kWords; i += 64) n.words[i] = new (c()) Node(int(i));
    n.root = new CollectorRoot(c(), n.words, kWords * sizeof(void*));
  }
  destroyWhileMarking(c(), kRoots, [&](int i) {
    Native& n = natives[size_t(i)];
    delete n.root;
    std::memset(n.words, 0xA5, kWords * sizeof(void*));  // garbage to a late reader
    std::free(n.words);
  });
}

// The same for roots whose class traces them or answers their size: the
// marker calls those overrides, so such a root unlinks itself before its
// members go (its base destructor would run too late). Without that the
// marker calls gcTrace on a half-destroyed object and reads a freed box
// (a race on the object's type under TSan, a use after free under ASan).
TEST_F(CollectorTest, TracingRootsDestroyedOnAnotherThreadWhileTheOwnerMarks) {
  struct Boxed final : ExactCollectorRoot {
    Boxed(Collector* c, Node* n) : ExactCollectorRoot(c), box(new Node*(n)) {}
    ~Boxed() override {
      unlinkRoot();
      delete box;
      box = nullptr;
    }
    bool gcTrace(Collector* c, size_t) override {
      c->markPointer(*box);
      return false;
    }
    Node** box;
  };
  struct Root {
    Boxed* boxed;
    DynamicCollectorRoot* sized;  // answers its size through an override
    void** words;
  };
  constexpr int kRoots = 64;
  std::vector<Root> roots(kRoots);
  for (int i = 0; i < kRoots; ++i) {
    Root& r = roots[size_t(i)];
    r.boxed = new Boxed(c(), new (c()) Node(i));
    r.words = static_cast<void**>(std::calloc(8, sizeof(void*)));
    r.words[0] = new (c()) Node(i);
    r.sized = new DynamicCollectorRoot(c(), r.words, 8 * sizeof(void*));
  }
  c()->collect(false, true);
  for (int i = 0; i < kRoots; ++i) {
    EXPECT_EQ((*roots[size_t(i)].boxed->box)->value, i);
    EXPECT_EQ(static_cast<Node*>(roots[size_t(i)].words[0])->value, i);
  }
  destroyWhileMarking(c(), kRoots, [&](int i) {
    Root& r = roots[size_t(i)];
    delete r.boxed;
    delete r.sized;
    std::free(r.words);
  });
}

// Waits (at most a few seconds) until thread tid of this process sleeps: a
// thread asleep in a lock it asked for has done everything before the lock.
bool waitUntilThreadSleeps(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  for (int i = 0; i < 20000; ++i) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S')
      return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// A dynamic root's range may change on another thread while the owner marks:
// its start and its size change together, under the lock the marker holds
// while it reads them. The gate root is walked first (newest root) and holds
// the marker, roots lock taken, until the other thread sleeps in setRange;
// then the marker reads the resized root. With the size stored before the
// lock, the marker took the new size with the old start, scanned 64 words of
// the old buffer and kept the object lying there alive (under TSan: a race on
// the size).
TEST_F(CollectorTest, DynamicRootResizedOnAnotherThreadChangesStartAndSizeTogether) {
  struct Gate final : DynamicCollectorRoot {
    Gate(Collector* c, const void* start) : DynamicCollectorRoot(c, start, 8) {}
    size_t dynamicSize() const override {
      if (armed->exchange(false, std::memory_order_relaxed)) {
        // Relaxed: the gate orders the threads without ordering their memory
        // for the race checker.
        release->store(true, std::memory_order_relaxed);
        while (!(tid = other->load(std::memory_order_relaxed))) std::this_thread::yield();
        asleep = waitUntilThreadSleeps(tid);
      }
      return 8;
    }
    std::atomic<bool>* armed;
    std::atomic<bool>* release;
    std::atomic<pid_t>* other;
    mutable pid_t tid = 0;
    mutable bool asleep = false;
  };
  constexpr size_t kWords = 64;
  auto** before = static_cast<void**>(std::calloc(kWords, sizeof(void*)));
  auto** after = static_cast<void**>(std::calloc(kWords, sizeof(void*)));
  void* gateWord = nullptr;
  GCRoot<GCWeakRef> stray(c());
  testing::inFreshFrame([&] {
    Node* lying = new (c()) Node(7);  // past the root's first word: not held
    before[kWords / 2] = lying;
    stray = gcGetWeakRef(lying);
  });
  DynamicCollectorRoot resized(c(), before, sizeof(void*));
  std::atomic<bool> armed{true}, release{false};
  std::atomic<pid_t> other{0};
  Gate gate(c(), &gateWord);  // linked after: walked first
  gate.armed = &armed;
  gate.release = &release;
  gate.other = &other;
  std::thread t([&] {
    while (!release.load(std::memory_order_relaxed)) std::this_thread::yield();
    other.store(pid_t(gettid()), std::memory_order_relaxed);
    resized.setRange(after, kWords * sizeof(void*));
  });
  testing::wipeStack();
  c()->collect(false, true);
  t.join();
  ASSERT_FALSE(armed.load());
  EXPECT_TRUE(gate.asleep) << "the resizing thread never waited for the roots lock";
  EXPECT_EQ(stray->get(), nullptr)
      << "the marker scanned the old start with the new size";
  EXPECT_EQ(resized.size(), kWords * sizeof(void*));
  EXPECT_EQ(resized.start(), after);
  std::free(before);
  std::free(after);
}

// Roots may also be made on another thread while the owner marks and reaps:
// a root whose class answers its size or traces it is linked at the end of
// its most-derived constructor, and root memory's own list is locked. The
// threads take turns: the owner marks and reaps while each root is held
// part-made (its base whole, its own members not yet) or just made, and
// after each root-memory change the owner changes that list too. Linked by
// the base constructor, the marker called into a half-made root (it reads
// `ready` unset; under TSan, a race on the size); without the list's lock
// both threads write its head unordered (a race under TSan). The turns are
// relaxed so that they order the threads without ordering their memory for
// the race checker. The roots made there hold their objects once the thread
// is done (the owner stores into root memory: collected pointers are its to
// write).
struct OwnerTurns {
  std::atomic<int> asked{0}, done{0};
  std::atomic<bool> finished{false};
  // Another thread: returns once the owner has taken a whole turn since.
  void awaitOwner() {
    const int n = asked.fetch_add(1, std::memory_order_relaxed) + 1;
    while (done.load(std::memory_order_relaxed) < n) std::this_thread::yield();
  }
};

TEST_F(CollectorTest, RootsMadeOnAnotherThreadWhileTheOwnerMarksAndReaps) {
  static std::atomic<int> halfMadeTraced{0};
  halfMadeTraced = 0;
  struct Boxed final : ExactCollectorRoot {
    Boxed(Collector* c, Node* n, OwnerTurns* turns)
        : ExactCollectorRoot(c, LinkLater{}), box(n), turn((turns->awaitOwner(), 0)) {
      ready = true;
      linkRoot();
    }
    ~Boxed() override { unlinkRoot(); }
    bool gcTrace(Collector* c, size_t) override {
      if (!ready) halfMadeTraced.fetch_add(1, std::memory_order_relaxed);
      c->markPointer(box);
      return false;
    }
    Node* box;
    bool ready = false;
    int turn;
  };
  struct CountedProbe : RcObjectBase {};
  constexpr int kRoots = 64;
  struct Made {
    void** words = nullptr;
    DynamicCollectorRoot* sized = nullptr;
    Boxed* boxed = nullptr;
    void** memory = nullptr;  // root memory
  };
  std::vector<Made> made(kRoots);
  // The objects, made by the owner and held meanwhile by one root.
  void** keep = static_cast<void**>(c()->allocRootMemory(3 * kRoots * sizeof(void*)));
  for (int i = 0; i < 3 * kRoots; ++i) keep[i] = new (c()) Node(i);
  OwnerTurns turns;
  std::thread t([&] {
    for (int i = 0; i < kRoots; ++i) {
      Made& m = made[size_t(i)];
      m.words = static_cast<void**>(std::calloc(4, sizeof(void*)));
      m.words[0] = keep[3 * i];
      // Whole once made: a class deriving from it would rewrite the type
      // word after the root is linked.
      m.sized = new DynamicCollectorRoot(c(), m.words, 4 * sizeof(void*));
      turns.awaitOwner();
      m.boxed = new Boxed(c(), static_cast<Node*>(keep[3 * i + 1]), &turns);
      m.memory = static_cast<void**>(c()->allocRootMemory(2 * sizeof(void*)));
      turns.awaitOwner();
      if (i % 2) {
        c()->freeRootMemory(c()->allocRootMemory(64));
        turns.awaitOwner();
      }
    }
    turns.finished.store(true, std::memory_order_relaxed);
  });
  // A turn: the owner changes the root-memory list, marks (roots included)
  // and reaps (root memory pins). It starts only when asked, so its first
  // list change is ordered after the other thread's only by the lock.
  for (;;) {
    const int asked = turns.asked.load(std::memory_order_relaxed);
    if (asked == turns.done.load(std::memory_order_relaxed)) {
      if (turns.finished.load(std::memory_order_relaxed)) break;
      std::this_thread::yield();
      continue;
    }
    c()->freeRootMemory(c()->allocRootMemory(64));
    c()->startIncrementalMark();
    c()->finishIncrementalMark(false, true);
    new (c()) CountedProbe;  // at count zero: the reap runs
    c()->zct().reap(false);
    turns.done.store(asked, std::memory_order_relaxed);
  }
  t.join();
  EXPECT_EQ(halfMadeTraced.load(), 0) << "the marker traced a root still being made";
  // Collected pointers are stored by the thread inside the collector.
  for (int i = 0; i < kRoots; ++i) made[size_t(i)].memory[0] = keep[3 * i + 2];
  auto** cells = static_cast<GCWeakRef**>(c()->allocRootMemory(3 * kRoots * sizeof(void*)));
  for (int i = 0; i < 3 * kRoots; ++i) cells[i] = gcGetWeakRef(keep[i]);
  std::memset(keep, 0, 3 * kRoots * sizeof(void*));
  testing::wipeStack();
  c()->collect(false, true);
  for (int i = 0; i < 3 * kRoots; ++i) {
    ASSERT_NE(cells[i]->get(), nullptr) << "object " << i << " of a root made elsewhere died";
    EXPECT_EQ(static_cast<Node*>(cells[i]->get())->value, i);
  }
  for (Made& m : made) {
    delete m.sized;
    delete m.boxed;
    c()->freeRootMemory(m.memory);
    std::free(m.words);
  }
  c()->freeRootMemory(keep);
  c()->freeRootMemory(cells);
}

// The type check sees the declared type only: a wrapper of a base of the
// counted objects (the interface-table buckets are such fields) or an
// untyped one (a display node's script object) may be handed a counted
// object, which neither counts nor pins it. Every build keeps such a
// target: the store makes it sticky, no reap frees it, and the tracing
// collector frees it once nothing holds it. (Release builds reaped all six
// below while the wrappers held them.)
TEST_F(CollectorTest, CountedObjectThroughABaseTypedOrUntypedWrapperOutlivesReaps) {
  struct CountedT : RcObjectBase {
    CountedT(int* deaths, int v) : deaths(deaths), value(v) {}
    ~CountedT() override { ++*deaths; }
    int* deaths;
    int value;
  };
  struct LargeCountedT : CountedT {  // a large object: its header is its page's
    using CountedT::CountedT;
    char pad[6000] = {};
  };
  struct Slots : GCTraceableObject {
    bool gcTrace(Collector* c, size_t) override {
      field.trace(c);
      viaSet.trace(c);
      return false;
    }
    GCMember<GCTraceableObject> field, viaSet;
    GCMember<void> untyped;
  };
  auto value = [](const void* p) {
    return reinterpret_cast<const CountedT*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(7))->value;
  };
  GCRoot<Slots> slots(c(), new (c()) Slots);
  GCRoot<GCTraceableObject> root(c());
  GCRoot<void> untypedRoot(c());
  std::unique_ptr<GCRoot<GCFinalizedObject>> madeWith;
  testing::inFreshFrame([&] {
    slots->field = new (c()) CountedT(&deaths_, 1);
    slots->viaSet.set(c(), slots.get(), new (c()) LargeCountedT(&deaths_, 2));
    root = new (c()) CountedT(&deaths_, 3);
    madeWith = std::make_unique<GCRoot<GCFinalizedObject>>(c(), new (c()) CountedT(&deaths_, 4));
    // Untyped values may carry tag bits.
    slots->untyped = reinterpret_cast<void*>(
        reinterpret_cast<uintptr_t>(static_cast<RcObjectBase*>(new (c()) CountedT(&deaths_, 5))) | 1);
    untypedRoot = static_cast<RcObjectBase*>(new (c()) CountedT(&deaths_, 6));
  });
  testing::wipeStack();
  c()->zct().reap(false);
  c()->zct().reap(false);
  ASSERT_EQ(deaths_, 0) << "a reap freed an object a wrapper holds";
  EXPECT_EQ(value(slots->field.get()), 1);
  EXPECT_EQ(value(slots->viaSet.get()), 2);
  EXPECT_EQ(value(root.get()), 3);
  EXPECT_EQ(value(madeWith->get()), 4);
  EXPECT_EQ(value(slots->untyped.get()), 5);
  EXPECT_EQ(value(untypedRoot.get()), 6);
  EXPECT_TRUE(static_cast<RcObjectBase*>(root.get())->isSticky());
  // Uncounted targets are stored as they are; an untyped root may hold any
  // word (none of its collector's objects, or inside one) and is left be.
  slots->field = new (c()) Node(7);
  int local = 0;
  untypedRoot = &local;
  auto* interior = new (c()) CountedT(&deaths_, 8);
  untypedRoot = reinterpret_cast<char*>(interior) + 8;
  EXPECT_FALSE(interior->isSticky());
  root = nullptr;
  madeWith.reset();
  slots->viaSet = nullptr;
  slots->untyped = nullptr;
  untypedRoot = nullptr;
  interior = nullptr;
  testing::wipeStack();
  c()->collect(false, true);
  EXPECT_EQ(deaths_, 7) << "the tracing collector frees them once nothing holds them";
  EXPECT_EQ(static_cast<Node*>(slots->field.get())->value, 7);
}

// A store into a registered (static) root needs no barrier: the final pause
// scans the roots again.
TEST_F(CollectorTest, StoreIntoARegisteredRootDuringMarkingSurvives) {
  void* slot[1] = {nullptr};
  CollectorRoot registered(c(), slot, sizeof slot);
  GCRoot<GCWeakRef> ref(c());
  c()->startIncrementalMark();  // the root was scanned while empty
  ASSERT_TRUE(c()->marking());
  testing::inFreshFrame([&] {
    Node* n = new (c()) Node(9);
    ref = gcGetWeakRef(n);
    slot[0] = n;
  });
  testing::wipeStack();
  c()->finishIncrementalMark(false, true);
  ASSERT_NE(ref->get(), nullptr) << "an object stored into a root during marking was freed";
  EXPECT_EQ(static_cast<Node*>(slot[0])->value, 9);
}

// The heap asks its listeners to free memory when a page request meets its
// limit. A barrier's request for a barrier-stack page comes after it has
// turned the container gray and before it queued it: a collection right there
// would skip the container and free it although it is rooted.
TEST_F(CollectorTest, BarrierPageRequestUnderTheHeapLimitNeverCollectsInside) {
  struct Tracked : GCTraceableObject {
    explicit Tracked(int* d) : deaths(d) {}
    ~Tracked() override { ++*deaths; }
    bool gcTrace(Collector* c, size_t) override {
      kid.trace(c);
      return false;
    }
    int* deaths;
    GCMember<Tracked> kid;
  };
  int& deaths = deaths_;
  void* slot[1] = {nullptr};
  CollectorRoot registered(c(), slot, sizeof slot);
  testing::inFreshFrame([&] { slot[0] = new (c()) Tracked(&deaths); });
  auto* container = static_cast<Tracked*>(slot[0]);
  c()->startIncrementalMark();
  c()->drainMarkStack();
  ASSERT_TRUE(Collector::isMarked(container));
  Tracked* kid = new (c()) Tracked(&deaths);
  // The barrier stack's segment is full and it has no spare: the next
  // barrier asks the heap for a page.
  MarkStack& barrier = c()->marker().barrierStack;
  ASSERT_EQ(barrier.spare, nullptr);
  while (barrier.top < barrier.limit) barrier.push(barrier.filler);
  uint32_t sweeps = c()->sweepCount();
  {
    testing::HeapPressure pressure;
    container->kid = kid;
  }
  EXPECT_EQ(c()->sweepCount(), sweeps) << "a collection ran inside the barrier";
  kid = nullptr;
  c()->collect(false, true);
  EXPECT_EQ(deaths, 0) << "a rooted object was finalized";
  EXPECT_EQ(static_cast<Tracked*>(slot[0])->kid->deaths, &deaths);
}

// An object freed explicitly while it is queued for marking (or while its
// tracing is under way) has had its destructor run: marking must never call
// its tracer again.
TEST_F(CollectorTest, FreedQueuedObjectIsNeverTraced) {
  static bool tracedDead;
  static constexpr uint64_t kAlive = 0xA11FE;
  struct Traced : GCTraceableObject {
    ~Traced() override { magic = 0; }
    bool gcTrace(Collector*, size_t cursor) override {
      if (magic != kAlive) tracedDead = true;
      return cursor < 3;
    }
    uint64_t magic = kAlive;
  };
  struct LargeTraced : Traced {
    char body[6000] = {};
  };
  struct CountedTraced : RcObjectBase {
    ~CountedTraced() override { magic = 0; }
    bool gcTrace(Collector*, size_t) override {
      if (magic != kAlive) tracedDead = true;
      return false;
    }
    uint64_t magic = kAlive;
  };
  auto queue = [&](void* o) {
    uint8_t* bits = Collector::bitsOf(o);
    *bits = uint8_t((*bits & ~3) | kBitQueued);
    ASSERT_TRUE(c()->pushRaw(reinterpret_cast<uintptr_t>(o)));
  };
  enum How { kDeleteGray, kReapGray, kDeleteWhileTracing };
  for (How how : {kDeleteGray, kReapGray, kDeleteWhileTracing}) {
    SCOPED_TRACE(int(how));
    tracedDead = false;
    c()->startIncrementalMark();
    ASSERT_TRUE(c()->marking());
    testing::inFreshFrame([&] {
      if (how == kDeleteGray) {
        auto* o = new (c()) Traced;
        queue(o);
        gcDelete(o);
      } else if (how == kReapGray) {
        c()->zct().reap(false);
        auto* o = new (c()) CountedTraced;
        queue(o);
        c()->zct().reap(false);  // at count zero and not pinned: reaped
        ASSERT_TRUE(*Collector::bitsOf(o) & kBitFreedExplicitly);
      } else {
        auto* o = new (c()) LargeTraced;
        queue(o);
        c()->drainSome(1);  // traced from cursor 0, the rest is queued
        gcDelete(o);
      }
    });
    c()->drainMarkStack();
    EXPECT_FALSE(tracedDead) << "the tracer of a freed object ran";
    c()->finishIncrementalMark(false, true);
  }
}

// The weak-reference table does not trace its cells: the sweep keeps the cell
// of a live referent even when nothing else holds it, and an object allocated
// by a finalizer (during the sweep) survives it.
TEST_F(CollectorTest, SweepKeepsLiveCellsAndObjectsAllocatedDuringIt) {
  struct Allocating : GCFinalizedObject {
    ~Allocating() override { target->kids[0] = new (collector) Node(77); }
    Collector* collector = nullptr;
    Node* target = nullptr;
  };
  GCRoot<Node> holder(c(), new (c()) Node(1));
  testing::inFreshFrame([&] {
    gcGetWeakRef(holder.get());  // the cell is held by nothing but the table
    auto* a = new (c()) Allocating;
    a->collector = c();
    a->target = holder;
  });
  testing::wipeStack();
  c()->setPoisonFrees(true);
  c()->collect(false, true);
  GCWeakRef* cell = gcGetWeakRef(holder.get());
  EXPECT_NE(*Collector::bitsOf(cell) & 3, kBitFree) << "the live referent's cell was freed";
  EXPECT_EQ(cell->get(), holder.get());
  Node* made = holder->kids[0];
  ASSERT_NE(made, nullptr);
  EXPECT_NE(*Collector::bitsOf(made) & 3, kBitFree) << "an object allocated in the sweep was freed";
  EXPECT_EQ(made->value, 77);
  c()->collect(false, true);
  EXPECT_EQ(holder->kids[0]->value, 77);
  EXPECT_EQ(gcGetWeakRef(holder.get()), cell);
}

// Marks stay readable for the whole sweep: a finalizer that asks for the weak
// reference of a live object gets a real cell, and a live counted object it
// releases to count zero enters the zero-count table. The live objects sit in
// smaller size classes than the dying one, so their blocks are visited first.
TEST_F(CollectorTest, FinalizerSeesLiveObjectsAsLive) {
  struct Live : GCFinalizedObject {};
  struct LiveCounted : RcObjectBase {};
  struct Dying : GCTraceableObject {
    ~Dying() override { *cellOut = gcGetWeakRef(live); }
    bool gcTrace(Collector* c, size_t) override {
      counted.trace(c);
      return false;
    }
    Live* live = nullptr;
    GCWeakRef** cellOut = nullptr;
    GCMemberRC<LiveCounted> counted;
    char pad[400] = {};
  };
  GCWeakRef* cell = nullptr;
  void* slot[2] = {nullptr, nullptr};
  CollectorRoot registered(c(), slot, sizeof slot);
  testing::inFreshFrame([&] {
    auto* live = new (c()) Live;
    auto* counted = new (c()) LiveCounted;
    slot[0] = live;
    slot[1] = counted;
    auto* dying = new (c()) Dying;
    dying->live = live;
    dying->cellOut = &cell;
    dying->counted = counted;
  });
  testing::wipeStack();
  c()->collect(false, true);
  ASSERT_NE(cell, nullptr);
  EXPECT_NE(cell, c()->emptyWeakRef()) << "a live object looked dead to a finalizer";
  EXPECT_EQ(cell->get(), slot[0]);
  EXPECT_TRUE(static_cast<LiveCounted*>(slot[1])->inZct())
      << "a live counted object released to zero was left out of the table";
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

using testing::CollectorTest;

TEST_F(CollectorTest, MovingWordsRescansOnlyLargeBlackObjects) {
  struct Case {
    size_t size;
    bool regrayed;
  } cases[] = {{4000, true}, {64, false}};
  for (const auto& k : cases) {
    auto** o = static_cast<void**>(c()->alloc(k.size, kGCContainsPointers));
    c()->startIncrementalMark();
    c()->abortMark();
    c()->startIncrementalMark();
    *Collector::bitsOf(o) = uint8_t((*Collector::bitsOf(o) & ~3) | kBitMarked);
    c()->moveWords(o, 8, 0, 4, true);
    EXPECT_EQ((*Collector::bitsOf(o) & 3) == kBitQueued, k.regrayed) << k.size;
    c()->collect(true, true);
    gcKeepAlive(o);
  }
}

TEST_F(CollectorTest, HeapFreeMemoryRequestRunsACollection) {
  uint32_t before = c()->sweepCount();
  heapReleaseMemory(0xFFFFFFFFu);
  EXPECT_EQ(c()->sweepCount(), before + 1);
}

// While a thread blocks with its stack parked as a root, another thread can
// enter the collector and collect; the parked stack keeps its objects.
TEST_F(CollectorTest, RunWithStackAsRootLetsOtherThreadsIn) {
  struct Args {
    Collector* c;
    bool otherEntered = false;
  } args{c()};
  GCRoot<GCWeakRef> cell(c());
  void* onStack = c()->alloc(48, kGCContainsPointers);
  cell = gcGetWeakRef(onStack);
  c()->runWithStackAsRoot(
      [](void* p) {
        auto* a = static_cast<Args*>(p);
        std::thread t([a] {
          CollectorEnterScope scope(a->c, true);
          a->otherEntered = scope.entered();
          if (scope.entered()) a->c->collect(false, true);
        });
        t.join();
      },
      &args);
  EXPECT_TRUE(args.otherEntered);
  EXPECT_EQ(cell->get(), onStack);
  EXPECT_TRUE(c()->ownedByCurrentThread());
  gcKeepAlive(onStack);
}

// A callback that throws still gets the collector back to its thread, and
// the parked stack stops being a root: objects only the abandoned frames
// held are collected.
TEST_F(CollectorTest, RunWithStackAsRootThrowingCallbackRejoinsTheCollector) {
  struct Boom {};
  GCRoot<GCWeakRef> cell(c());
  testing::inFreshFrame([&] {
    void* o = c()->alloc(48, kGCContainsPointers);
    cell = gcGetWeakRef(o);
    EXPECT_THROW(c()->runWithStackAsRoot(
                     [](void* p) {
                       gcKeepAlive(p);
                       throw Boom();
                     },
                     o),
                 Boom);
  });
  EXPECT_TRUE(c()->ownedByCurrentThread());
  testing::wipeStack();
  c()->collect(false, true);
  EXPECT_EQ(cell->get(), nullptr) << "the abandoned stack is still a root";
}

// The phases of a whole collection are timed on the span sink, each closed
// after it opened; without a sink nothing is asked.
class RecordingSpanSink final : public CollectorSpanSink {
 public:
  uint64_t spanStart() override { return ++clock; }
  void spanEnd(const char* name, uint64_t start) override {
    names.push_back(name);
    EXPECT_LT(start, ++clock);
  }
  uint64_t clock = 0;
  std::vector<std::string> names;
};

TEST_F(CollectorTest, PhasesOfACollectionAreSpans) {
  RecordingSpanSink sink;
  for (int i = 0; i < 50; ++i) c()->alloc(64, kGCZero);
  c()->collect(false, false);  // no sink yet
  EXPECT_TRUE(sink.names.empty());
  c()->setSpanSink(&sink);
  for (int i = 0; i < 50; ++i) c()->alloc(64, kGCZero);
  c()->collect(false, false);
  c()->setSpanSink(nullptr);
  ASSERT_FALSE(sink.names.empty());
  EXPECT_EQ(sink.names.back(), ".gc.Collect");  // the outermost closes last
  EXPECT_NE(std::find(sink.names.begin(), sink.names.end(), ".gc.Sweep"), sink.names.end());
}

// Frees inside a memory-protection scope wait in the thread's queue; the
// sweep a full queue forces is a span on the thread's own collector, and
// none on a thread that does not own it.
TEST_F(CollectorTest, AForcedMemoryProtectionSweepIsASpanOnTheOwnersCollector) {
  RecordingSpanSink sink;
  FixedMalloc* fm = FixedMalloc::instance();
  ASSERT_NE(fm, nullptr);
  auto freeMany = [fm] {
    MemProtectScope scope;
    for (int i = 0; i < 1100; ++i) fm->free(fm->alloc(32, 0));  // past the 1,024 the queue holds
  };
  c()->setSpanSink(&sink);
  freeMany();
  std::thread([&] { freeMany(); }).join();  // another thread: not this collector's owner
  c()->setSpanSink(nullptr);
  freeMany();
  // The items freed sit in this thread's cache of the process heap; give
  // them back before a later test of this program tears that heap down.
  fm->releaseThreadCache();
  EXPECT_EQ(sink.names, std::vector<std::string>{".memprotect.Sweep"});
}

}  // namespace
}  // namespace tq
