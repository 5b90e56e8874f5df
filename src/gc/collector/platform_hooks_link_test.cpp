// This program never names the platform hooks' installer: linking the
// collector is enough for a thread body to enter through the entry guard.
#include <gtest/gtest.h>

#include <atomic>

#include "gc/fixed/mem_protect.h"
#include "gc/heap/enter_frame.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "platform/threads/safe_thread.h"

namespace tq {
namespace {

TEST(PlatformHooksLink, ThreadBodiesEnterThroughTheGuardWithoutAnyCall) {
  // The heap an earlier test of this program left stays (a second heapInit
  // would overwrite it in place).
  const bool ownHeap = processHeap() == nullptr;
  if (ownHeap) heapInit(HeapConfig());
  std::atomic<int> entered{-1};
  auto body = [](void* p) {
    static_cast<std::atomic<int>*>(p)->store(EnterFrame::current() != nullptr && memProtectActive());
  };
  {
    TSafeThread t(0);
    ASSERT_TRUE(t.start(body, &entered, 0, "linked", nullptr));
    ASSERT_TRUE(t.requestStopAndWait(10000));
  }
  EXPECT_EQ(entered.load(), 1);
  if (ownHeap) heapDestroy();
}

}  // namespace
}  // namespace tq
