#include <time.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <stdexcept>
#include <thread>

#include "gc/collector/test_support.h"
#include "gc/heap/enter_frame.h"

namespace tq {
namespace {

using testing::CollectorTest;

TEST(CollectionPolicyTest, BudgetsAfterACycle) {
  constexpr double MB = 1048576.0;
  CollectionPolicy p;
  p.setLoads(2.5);
  p.initialBudget();
  EXPECT_EQ(p.budget, int32_t(256 * 4096 * 0.6));

  // 3 MB heap, little collector time: L stays 2.5, T = 4.5 MB.
  p.cycleElapsed = 1000;
  p.gcTimeInCycle = 10;
  p.afterCycle(3 * MB, false);
  EXPECT_DOUBLE_EQ(p.L, 2.5);
  EXPECT_DOUBLE_EQ(p.T, 4.5 * MB);
  EXPECT_EQ(p.budget, int32_t(0.6 * 4.5 * MB));
  EXPECT_DOUBLE_EQ(p.markAllowance, 4.5 * MB - p.budget);

  // A small heap still gets the initial allowance in total.
  CollectionPolicy q;
  q.setLoads(2.5);
  q.cycleElapsed = 1000;
  q.afterCycle(300 * 1024, false);
  EXPECT_EQ(q.budget, int32_t((1048576 - 300 * 1024) * 0.6));

  // Over a quarter of the time collecting: L rises by at most 1 and never
  // above 1.15 times the band's load.
  CollectionPolicy r;
  r.setLoads(2.5);
  r.cycleElapsed = 1000;
  r.gcTimeInCycle = 900;
  r.afterCycle(3 * MB, false);
  EXPECT_DOUBLE_EQ(r.L, 2.5 * 1.15);
  r.L = 1.2;
  r.afterCycle(3 * MB, false);
  EXPECT_DOUBLE_EQ(r.L, 1.4);

  // A cycle that must not shrink keeps the larger heap size.
  r.afterCycle(1 * MB, true);
  EXPECT_DOUBLE_EQ(r.H, 3 * MB);
}

TEST(CollectionPolicyTest, AllowanceUsedAndSliceLength) {
  CollectionPolicy p;
  p.T = 1000;
  p.markAllowance = 400;
  p.budget = 400;
  EXPECT_DOUBLE_EQ(p.allowanceUsed(), 0.2);
  p.budget = -1000;
  EXPECT_DOUBLE_EQ(p.allowanceUsed(), 1.0);
  p.P = 0.005;
  p.budgetAtSliceStart = 1000;
  p.budget = 0;
  EXPECT_EQ(p.sliceMillis(), 5u);
  p.budget = 500;
  EXPECT_EQ(p.sliceMillis(), 2u);
}

TEST_F(CollectorTest, CollectIfImminentClampsItsArgument) {
  c()->policy().T = 1000;
  c()->policy().markAllowance = 400;
  c()->policy().budget = 400;  // 20 % used
  uint32_t sweeps = c()->sweepCount();
  c()->collectIfImminent(0.1);  // as 0.25
  EXPECT_EQ(c()->sweepCount(), sweeps);
  c()->collectIfImminent(0.19);  // as 0.25 too
  EXPECT_EQ(c()->sweepCount(), sweeps);
  c()->policy().T = 1000;
  c()->policy().markAllowance = 0;
  c()->policy().budget = 100;  // 90 % used
  c()->collectIfImminent(2);   // as 1
  EXPECT_EQ(c()->sweepCount(), sweeps);
  c()->policy().T = 1000;
  c()->policy().markAllowance = 0;
  c()->policy().budget = 100;
  c()->collectIfImminent(0.5);
  EXPECT_EQ(c()->sweepCount(), sweeps + 1);
}

TEST_F(CollectorTest, EmptyMarkStackSliceSignalsWithoutWork) {
  c()->startIncrementalMark();  // marks the roots and drains them
  auto starts = c()->policy().counters[kStartIncrementalMark].count;
  auto ends = c()->policy().counters[kEndIncrementalMark].count;
  uint64_t slices = c()->sliceCount();
  c()->incrementalMark();
  EXPECT_EQ(c()->policy().counters[kEndIncrementalMark].count, ends + 1);
  EXPECT_EQ(starts, 0u);  // start events are not counted, only their ends
  EXPECT_EQ(c()->sliceCount(), slices);
  c()->collect(true, true);
}

TEST_F(CollectorTest, AllocationBudgetDrivesIncrementalCycles) {
  CollectorConfig config;
  config.initialPages = 16;
  makeCollector(config);
  GCRoot<void> head(c());
  constexpr int kNodes = 200000;
  for (int i = 0; i < kNodes; ++i) {
    auto** n = static_cast<void**>(c()->alloc(64, kGCContainsPointers));
    gcWriteBarrier(c(), n, n, head.get());
    n[1] = reinterpret_cast<void*>(uintptr_t(i));
    head = n;
    c()->alloc(64, kGCContainsPointers);  // garbage between the live nodes
  }
  EXPECT_GT(c()->sweepCount(), 0u);
  EXPECT_GT(c()->sliceCount(), 0u);
  // Every cycle ran while the chain grew: all of it must have survived.
  int count = 0;
  for (auto** n = static_cast<void**>(head.get()); n; n = static_cast<void**>(n[0])) {
    ASSERT_NE(*Collector::bitsOf(n) & 3, kBitFree) << "live node " << count << " was freed";
    ASSERT_EQ(n[1], reinterpret_cast<void*>(uintptr_t(kNodes - 1 - count)));
    ++count;
  }
  EXPECT_EQ(count, kNodes);
}

// Budget arithmetic saturates instead of overflowing: collection disabled
// (the budget only ever falls), greedy mode (a budget held far below zero)
// and frees crediting a budget already at the top.
TEST_F(CollectorTest, BudgetArithmeticSaturates) {
  struct Case {
    uint32_t mode;
    int32_t start;
    int64_t charge;  // negative: a free of that many bytes
    int32_t expect;
  };
  const Case cases[] = {
      {1, 0, 0x7FFFFFFF, INT32_MIN},
      {1, INT32_MIN + 100, 0x7FFFFFFF, INT32_MIN},
      {3, INT32_MAX - 8, -64, INT32_MAX},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    CollectorConfig config;
    config.mode = k.mode;
    makeCollector(config);
    c()->policy().budget = k.start;
    if (k.charge > 0) {
      c()->signalExternalAlloc(size_t(k.charge));
      c()->signalExternalAlloc(size_t(k.charge));
    } else {
      void* o = c()->alloc(size_t(-k.charge), 0);
      c()->policy().budget = k.start;
      Collector::free(o);
    }
    EXPECT_EQ(c()->policy().budget, k.expect);
  }
  // Greedy: every allocation runs collection work from a budget far below
  // zero; a large charge on top of it must not overflow either.
  CollectorConfig greedy;
  greedy.mode = 2;
  makeCollector(greedy);
  c()->signalExternalAlloc(0x7FFFFFFF);
  EXPECT_LT(c()->policy().budget, 0);
}

// --- entry scopes -----------------------------------------------------------

TEST_F(CollectorTest, ScopeForTheCurrentCollectorDoesNothing) {
  CollectorEnterScope again(c());
  EXPECT_FALSE(again.entered());
}

TEST(CollectorEntryTest, NestedScopesRunPendingWorkAtTheOutermostExitOnly) {
  testing::ensureHeap();
  Collector c;
  {
    CollectorEnterScope outer(&c);
    EXPECT_TRUE(outer.entered());
    Collector other;  // entering another collector nests the current one
    {
      CollectorEnterScope inner(&other);
      CollectorEnterScope back(&c);
      EXPECT_TRUE(back.entered());
      c.requestCollection();
    }
    EXPECT_EQ(c.sweepCount(), 0u);  // the inner exit did not run it
    EXPECT_TRUE(c.collectionRequested());
  }
  EXPECT_EQ(c.sweepCount(), 1u);
  EXPECT_FALSE(c.collectionRequested());
}

TEST(CollectorEntryTest, CollectorDestroyedInsideItsOwnScope) {
  testing::ensureHeap();
  auto* c = new Collector;
  {
    CollectorEnterScope scope(c);
    c->alloc(64, kGCContainsPointers);
    delete c;
    EXPECT_EQ(gcfloor::currentCollector(), nullptr);
  }  // the scope's end finds nothing to leave
  Collector other;
  CollectorEnterScope scope(&other);
  EXPECT_TRUE(scope.entered());
}

TEST(CollectorEntryTest, TryOnlyScopeGivesUpWhileAnotherThreadHoldsTheCollector) {
  testing::ensureHeap();
  Collector c;
  CollectorEnterScope held(&c);
  bool entered = true;
  std::thread t([&] {
    CollectorEnterScope probe(&c, true);
    entered = probe.entered();
  });
  t.join();
  EXPECT_FALSE(entered);
}

TEST(CollectorEntryTest, AbortInTheMiddleOfASweepResetsAndReleasesTheCollector) {
  testing::ensureHeap();
  Collector c;
  struct Thrower : CollectorCallback {
    using CollectorCallback::CollectorCallback;
    void presweep() override {
      if (armed) throw OutOfMemoryAbort();
    }
    bool armed = true;
  } thrower(&c);
  EntryResult r = runInEnterFrame([&] {
    CollectorEnterScope scope(&c);
    c.alloc(100, kGCContainsPointers);
    c.collect(true, true);
  });
  EXPECT_EQ(r, EntryResult::kAborted);
  EXPECT_FALSE(c.marking());
  EXPECT_FALSE(c.collecting());
  thrower.armed = false;
  bool entered = false;
  std::thread t([&] {
    CollectorEnterScope probe(&c, true);
    entered = probe.entered();
  });
  t.join();
  EXPECT_TRUE(entered);
  CollectorEnterScope scope(&c);
  c.collect(true, true);
  EXPECT_EQ(c.sweepCount(), 2u);
}

// Only the out-of-memory abort resets the cycle: an ordinary exception that
// leaves the outermost scope keeps the marking under way.
TEST(CollectorEntryTest, OrdinaryExceptionThroughTheOutermostScopeKeepsTheCycle) {
  testing::ensureHeap();
  Collector c;
  void* slot[1] = {nullptr};
  CollectorRoot registered(&c, slot, sizeof slot);
  try {
    CollectorEnterScope scope(&c);
    slot[0] = c.alloc(64, kGCContainsPointers);
    c.startIncrementalMark();
    ASSERT_TRUE(c.marking());
    throw std::runtime_error("script error");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(c.marking()) << "the incremental cycle was thrown away";
  EXPECT_TRUE(Collector::isMarked(slot[0]));
  CollectorEnterScope scope(&c);
  c.collect(true, true);
  EXPECT_EQ(c.sweepCount(), 1u);
  EXPECT_NE(*Collector::bitsOf(slot[0]) & 3, kBitFree);
}

// A thread waiting for a collector another thread holds sleeps instead of
// spinning on a core (the lock is held while scripts run).
TEST(CollectorEntryTest, WaitingForTheEntryLockDoesNotBurnACore) {
  testing::ensureHeap();
  Collector c;
  auto held = std::make_unique<CollectorEnterScope>(&c);
  std::atomic<bool> waiting{false};
  double cpuSeconds = 0;
  std::thread t([&] {
    timespec a, b;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    waiting = true;
    CollectorEnterScope scope(&c);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    cpuSeconds = double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9;
  });
  while (!waiting) std::this_thread::yield();
  constexpr double kHeldSeconds = 0.3;
  std::this_thread::sleep_for(std::chrono::duration<double>(kHeldSeconds));
  held.reset();
  t.join();
  // A spinning waiter takes a large share of the time even on a busy host.
  EXPECT_LT(cpuSeconds, kHeldSeconds / 10) << "the waiter spun for " << cpuSeconds << " s";
}

TEST_F(CollectorTest, ScannedTemporariesStartAndFreeSegments) {
  void* record[2];
  void* first = c()->pushScannedTemp(8, record);  // the first segment
  uintptr_t base = reinterpret_cast<uintptr_t>(record[1]);
  void* record2[2];
  c()->pushScannedTemp(1000 - 8 - 1000 % 8, record2);
  void* record3[2];
  void* big = c()->pushScannedTemp(2000, record3);  // does not fit: new segment
  EXPECT_NE(static_cast<char*>(big), static_cast<char*>(first) + 1000);
  // Its words keep objects alive.
  GCRoot<GCWeakRef> cell(c());
  testing::inFreshFrame([&] {
    void* o = c()->alloc(32, kGCContainsPointers);
    static_cast<void**>(big)[10] = o;
    cell = gcGetWeakRef(o);
  });
  testing::wipeStack();
  c()->collect(false, true);
  EXPECT_NE(cell->get(), nullptr);
  c()->popScannedTemp(reinterpret_cast<uintptr_t>(record3[1]));
  c()->collect(false, true);
  EXPECT_EQ(cell->get(), nullptr);
  c()->popScannedTemp(reinterpret_cast<uintptr_t>(record2[1]));
  c()->popScannedTemp(base);
}

}  // namespace
}  // namespace tq
