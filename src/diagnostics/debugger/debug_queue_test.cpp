// The socket thread's queue to a session: items in order across threads,
// a waiting popper woken by each push.
#include "diagnostics/debugger/debug_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace tq {
namespace {

std::unique_ptr<DebugQueueItem> messageItem(uint32_t type) {
  auto item = std::make_unique<DebugQueueItem>();
  item->type = type;
  item->payload = {uint8_t(type)};
  return item;
}

TEST(DebugQueue, ItemsFromAnotherThreadArriveInOrder) {
  DebugMessageQueue q;
  EXPECT_EQ(q.pop(), nullptr);
  constexpr uint32_t kCount = 2000;
  std::thread producer([&] {
    for (uint32_t i = 0; i < kCount; ++i) q.push(messageItem(i));
    auto end = std::make_unique<DebugQueueItem>();
    end->kind = DebugQueueItem::kClosed;
    q.push(std::move(end));
  });
  uint32_t next = 0;
  bool closed = false;
  while (!closed) {
    // Generous: only a lost wake-up would run into it.
    ASSERT_TRUE(q.waitForItem(60000));
    while (auto item = q.pop()) {
      if (item->kind == DebugQueueItem::kClosed) {
        closed = true;
        break;
      }
      ASSERT_EQ(item->type, next);
      ASSERT_EQ(item->payload[0], uint8_t(next));
      ++next;
    }
  }
  producer.join();
  EXPECT_EQ(next, kCount);
  EXPECT_TRUE(q.empty());
  EXPECT_FALSE(q.waitForItem(0));
}

}  // namespace
}  // namespace tq
