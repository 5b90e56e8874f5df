/*
 * Checks how enter frames, the out-of-memory abort and the heap's lifetime fit together. The usual
 * pattern is to ask for more than the hard limit inside runInEnterFrame, then compare the entry
 * result, the listener counts and whether the process heap still exists. Cases that need to look
 * at an aborted heap first add a player instance, since the last frame would otherwise destroy it.
 * The death tests build their own heap because there the abort ends the process.
 */
#include "gc/heap/enter_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sync/critical_section.h"

namespace tq {
namespace {

// The process heap with small limits: 64 pages to start, 128 at most, so a
// 200-page request runs out of memory without touching the machine's limits.
class EnterFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeapConfig cfg;
    cfg.initialSize = 64;
    cfg.heapLimit = 128;
    cfg.heapSoftLimit = 0;
    heapInit(cfg);
  }
  void TearDown() override {
    // An abort in the test may have destroyed the heap already.
    if (processHeap() != nullptr) heapDestroy();
  }
  static void exhaust() {
    heapAllocBlock(200, kHeapExpand);
    ADD_FAILURE() << "the allocation should not have returned";
  }
};

struct AbortListener : MemoryStatusListener {
  std::atomic<int> aborts{0};
  void memoryStatusChange(MemoryStatus prev, MemoryStatus next) override {
    if (next == MemoryStatus::kAbort) {
      // The abort is announced when a frame is left, with the status already at kAbort, so the
      // previous and the next status are equal.
      EXPECT_EQ(prev, MemoryStatus::kAbort);
      aborts.fetch_add(1);
    }
  }
};

// Counts real unlocks of the POSIX mutex.
struct CountingSection : PlainCriticalSection {
  // Atomic because the waiter thread unlocks the section as well as the test thread.
  std::atomic<int> unlocks{0};
  void unlock() override {
    unlocks.fetch_add(1);
    PlainCriticalSection::unlock();
  }
};

TEST_F(EnterFrameTest, NestedFrameStaysInactive) {
  EnterFrame* outer = nullptr;
  EntryResult r = runInEnterFrame([&] {
    outer = EnterFrame::current();
    ASSERT_NE(outer, nullptr);
    EXPECT_TRUE(outer->active());
    EXPECT_EQ(processHeap()->frameCount(), 1u);
    runInEnterFrame([&] {
      EXPECT_EQ(EnterFrame::current(), outer);
      // Still 1: the inner frame finds a current frame, takes no heap and so adds nothing to the
      // count.
      EXPECT_EQ(processHeap()->frameCount(), 1u);
    });
  });
  EXPECT_EQ(r, EntryResult::kCompleted);
  EXPECT_EQ(EnterFrame::current(), nullptr);
  EXPECT_EQ(processHeap()->frameCount(), 0u);
}

TEST_F(EnterFrameTest, AbortInNestedGuardsReleasesLockThreeTimes) {
  AbortListener listener;
  heapAddStatusListener(&listener);
  CountingSection lock;
  std::atomic<bool> waiterGotIn{false};
  std::thread waiter;
  bool innerReturned = false;

  EntryResult r = runInEnterFrame([&] {
    MutexLocker outerHold(&lock);
    EntryResult inner = runInEnterFrame([&] {
      lock.enter();  // a raw hold: only the frame's unwinding releases it
      MutexLocker innerHold(&lock);
      EXPECT_EQ(lock.holdCount(), 3u);
      // The waiter can enter only when all three holds are gone, so its join below would hang if
      // the unwinding left one behind.
      waiter = std::thread([&] {
        lock.enter();
        waiterGotIn = true;
        lock.leave();
      });
      // The throw runs innerHold's destructor (3 holds to 2), is rethrown by the inactive inner
      // guard, runs outerHold's (2 to 1) and reaches the outer guard, whose abortUnwind releases
      // the raw hold (1 to 0).
      exhaust();
    });
    innerReturned = true;  // the abort passes the inner guard
    (void)inner;
  });

  EXPECT_EQ(r, EntryResult::kAborted);
  EXPECT_FALSE(innerReturned);
  waiter.join();
  EXPECT_TRUE(waiterGotIn);
  EXPECT_EQ(lock.unlocks.load(), 3 + 1);  // our three holds, then the waiter's own
  EXPECT_EQ(lock.holdCount(), 0u);
  EXPECT_EQ(lock.abortFrame(), nullptr);
  EXPECT_EQ(listener.aborts.load(), 1);
  // The last frame left with no player holding the heap destroyed it; entry
  // is refused from now on.
  EXPECT_EQ(processHeap(), nullptr);
  EXPECT_EQ(EnterFrame::current(), nullptr);
  bool ran = false;
  EXPECT_EQ(runInEnterFrame([&] { ran = true; }), EntryResult::kRefused);
  EXPECT_FALSE(ran);
}

TEST_F(EnterFrameTest, AbortReachesListenersOnceAcrossThreads) {
  CollectorHeap* heap = processHeap();
  AbortListener listener;
  heapAddStatusListener(&listener);
  // A handshake between the threads: 1 means the other thread is inside its frame, 2 lets it
  // leave.
  std::atomic<int> stage{0};
  EntryResult otherResult = EntryResult::kRefused;
  std::thread other([&] {
    otherResult = runInEnterFrame([&] {
      stage = 1;
      while (stage.load() != 2) std::this_thread::yield();
    });
  });
  while (stage.load() != 1) std::this_thread::yield();

  EXPECT_EQ(runInEnterFrame([] { exhaust(); }), EntryResult::kAborted);
  // First frame left: listeners told; the other frame still holds the heap.
  EXPECT_EQ(listener.aborts.load(), 1);
  EXPECT_EQ(processHeap(), heap);
  EXPECT_TRUE(heapIsAborting());
  // Refusal comes from the abort status alone; the heap itself still exists at this point.
  EXPECT_EQ(runInEnterFrame([] { ADD_FAILURE() << "entered while aborting"; }),
            EntryResult::kRefused);

  stage = 2;
  other.join();
  // The abort unwinds only the thread that ran out of memory, so this callback ends normally
  // although the heap is aborting.
  EXPECT_EQ(otherResult, EntryResult::kCompleted);
  EXPECT_EQ(listener.aborts.load(), 1);
  EXPECT_EQ(processHeap(), nullptr) << "the last frame destroys the aborted heap";
}

TEST_F(EnterFrameTest, PlayerInstanceKeepsAbortedHeap) {
  // A nonzero player count makes leaveHeap skip the destruction even though the frame count drops
  // to 0, so the status can be read afterwards.
  processHeap()->addPlayerInstance();
  EXPECT_EQ(runInEnterFrame([] { exhaust(); }), EntryResult::kAborted);
  ASSERT_NE(processHeap(), nullptr);
  EXPECT_EQ(processHeap()->status(), MemoryStatus::kAbort);
  EXPECT_TRUE(heapIsAborting());
}

TEST_F(EnterFrameTest, MallocFailureDuringNotificationAborts) {
  struct Retrier : MemoryStatusListener {
    void memoryStatusChange(MemoryStatus, MemoryStatus next) override {
      // Attempt 0 would ordinarily ask the listeners for memory, but this call already comes from
      // inside such a request, so it has to end in the abort rather than start another round.
      if (next == MemoryStatus::kFreeMemoryRequest) heapMallocFailed(100, 0);
    }
  } retrier;
  heapAddStatusListener(&retrier);
  EXPECT_EQ(runInEnterFrame([] { heapReleaseMemory(0xFFFFFFFF); }), EntryResult::kAborted);
}

TEST_F(EnterFrameTest, ExternalMemoryOverHardLimitAborts) {
  // Reported memory that listeners cannot bring back under the hard limit
  // (128 pages) is out of memory; memory they do free avoids it.
  struct Freer : MemoryStatusListener {
    size_t bytes = 0;
    void memoryStatusChange(MemoryStatus, MemoryStatus next) override {
      if (next == MemoryStatus::kFreeMemoryRequest && bytes != 0) {
        heapSignalExternalDeallocation(bytes);
        // Cleared so that the listener can help only once; the second allocation below finds
        // nothing to free.
        bytes = 0;
      }
    }
  } freer;
  heapAddStatusListener(&freer);
  // The first report of 150 pages is over the limit of 128 by itself, and freeing 100 leaves 50.
  // The second brings the reported total to 200 with nothing left to free, which is out of memory.
  freer.bytes = 100 * kPageBytes;
  EXPECT_EQ(runInEnterFrame([] { heapSignalExternalAllocation(150 * kPageBytes); }),
            EntryResult::kCompleted);
  EXPECT_EQ(processHeap()->status(), MemoryStatus::kNormal);
  processHeap()->addPlayerInstance();
  EXPECT_EQ(runInEnterFrame([] { heapSignalExternalAllocation(150 * kPageBytes); }),
            EntryResult::kAborted);
  EXPECT_EQ(processHeap()->status(), MemoryStatus::kAbort);
}

TEST_F(EnterFrameTest, MayFailRequestReturnsNullInsteadOfAborting) {
  void* p = nullptr;
  EXPECT_EQ(runInEnterFrame([&] { p = heapAllocBlock(200, kHeapExpand | kHeapMayFail); }),
            EntryResult::kCompleted);
  EXPECT_EQ(p, nullptr);
  // A refused request that may fail must not leave the heap in the abort state, or later entries
  // would be refused too.
  EXPECT_EQ(processHeap()->status(), MemoryStatus::kNormal);
}

TEST_F(EnterFrameTest, RemovingCollectorClearsCurrentCollector) {
  // The frame treats a collector as an opaque pointer, so the address of an int is enough to stand
  // for one.
  int collector = 0;
  heapAddCollector(&collector);
  runInEnterFrame([&] {
    EnterFrame::current()->setCurrentCollector(&collector);
    // Removal has to clear the frame's pointer at once, while the frame is still open, or the
    // thread would go on naming a collector the heap has dropped.
    heapRemoveCollector(&collector);
    EXPECT_EQ(EnterFrame::current()->currentCollector(), nullptr);
  });
}

// Without a frame there is no guard to catch the abort, so the process ends. With a nonzero
// oomExitCode it exits with that code even inside a frame, where it would otherwise unwind.
TEST(EnterFrameDeathTest, AbortWithoutFrameEndsProcess) {
  EXPECT_DEATH(
      {
        HeapConfig cfg;
        cfg.initialSize = 32;
        cfg.heapLimit = 64;
        heapInit(cfg);
        heapAllocBlock(100, kHeapExpand);
      },
      "error: out of memory");
  EXPECT_EXIT(
      {
        HeapConfig cfg;
        cfg.initialSize = 32;
        cfg.heapLimit = 64;
        cfg.oomExitCode = 128;
        heapInit(cfg);
        runInEnterFrame([] { heapAllocBlock(100, kHeapExpand); });
      },
      ::testing::ExitedWithCode(128), "error: out of memory");
}

}  // namespace
}  // namespace tq
