#include "gc/fixed/platform_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gc/fixed/mem_protect.h"
#include "gc/heap/enter_frame.h"
#include "gc/heap/memory_status.h"
#include "gc/heap/page_heap.h"
#include "platform/containers/native_memory.h"
#include "platform/threads/safe_thread.h"

namespace tq {
namespace {

class PlatformHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeapConfig config;
    config.initialSize = 16;
    heapInit(config);
  }
  void TearDown() override {
    installPlatformHooks();
    if (processHeap() != nullptr) heapDestroy();
  }
};

// What a thread body saw of the managed side, and a gate holding it.
struct EntryProbe {
  std::atomic<int> frame{-1};
  std::atomic<int> protect{-1};
  std::atomic<bool> started{false};
  std::atomic<bool> hold{false};

  static void body(void* p) {
    auto* probe = static_cast<EntryProbe*>(p);
    probe->frame = EnterFrame::current() != nullptr ? 1 : 0;
    probe->protect = memProtectActive() ? 1 : 0;
    probe->started = true;
    while (probe->hold.load()) std::this_thread::yield();
  }
  void runOnce(TSafeThread& t) {
    started = false;
    ASSERT_TRUE(t.start(body, this, 0, "probe", nullptr));
    ASSERT_TRUE(t.requestStopAndWait(10000));
  }
};

// The installer ran before main: a body started once the heap exists runs
// inside the full entry guard, and after the heap is gone without it.
TEST_F(PlatformHooksTest, BodiesRunInsideTheEntryGuardWhileTheHeapExists) {
  EntryProbe probe;
  TSafeThread t(0);
  probe.runOnce(t);
  EXPECT_EQ(probe.frame.load(), 1);
  EXPECT_EQ(probe.protect.load(), 1);
  heapDestroy();
  probe.runOnce(t);
  EXPECT_EQ(probe.frame.load(), 0);
  EXPECT_EQ(probe.protect.load(), 0);
}

// A thread made and running before the hooks are installed keeps working:
// its body, started the plain way, ends and is waited for as usual, and the
// same thread object's next body takes the guard.
TEST_F(PlatformHooksTest, ThreadStartedBeforeTheHooksStillWorks) {
  installThreadBodyGuard(nullptr);
  installNativeMemoryHooks(nullptr);
  EntryProbe probe;
  TSafeThread t(0);
  probe.hold = true;
  ASSERT_TRUE(t.start(EntryProbe::body, &probe, 0, "early", nullptr));
  while (!probe.started.load()) std::this_thread::yield();
  installPlatformHooks();
  void* block = nativeAlloc(64);  // taken under the heap's hooks, in the early thread's time
  probe.hold = false;
  ASSERT_TRUE(t.requestStopAndWait(10000));
  EXPECT_FALSE(t.isRunning());
  EXPECT_EQ(probe.frame.load(), 0) << "no guard when it started";
  nativeFree(block);

  probe.runOnce(t);
  EXPECT_EQ(probe.frame.load(), 1);
  EXPECT_EQ(probe.protect.load(), 1);
}

// Native memory takes the heap's road: a failed allocation asks the
// listeners once, then unwinds to the enter frame; so do the aborts.
TEST_F(PlatformHooksTest, NativeMemoryFailuresTakeTheHeapsRoad) {
  struct Counter : MemoryStatusListener {
    int requests = 0;
    void memoryStatusChange(MemoryStatus, MemoryStatus next) override {
      if (next == MemoryStatus::kFreeMemoryRequest) ++requests;
    }
  } counter;
  heapAddStatusListener(&counter);
  const size_t impossible = size_t{1} << 62;
  EXPECT_EQ(nativeTryAlloc(impossible), nullptr);
  EXPECT_EQ(counter.requests, 0);
  EXPECT_EQ(runInEnterFrame([&] { nativeAlloc(impossible); }), EntryResult::kAborted);
  EXPECT_EQ(counter.requests, 1) << "one round of requests before the abort";
  heapRemoveStatusListener(&counter);
}

TEST_F(PlatformHooksTest, NativeAbortsUnwindToTheEnterFrame) {
  EXPECT_EQ(runInEnterFrame([] { nativeOutOfMemory(); }), EntryResult::kAborted);
  heapDestroy();
  heapInit(HeapConfig());
  EXPECT_EQ(runInEnterFrame([] { nativeAbortTooLarge(); }), EntryResult::kAborted);
}

}  // namespace
}  // namespace tq
