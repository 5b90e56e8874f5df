// The socket thread's queue to a session: items in order across threads,
// a waiting popper woken by each push; a script thread waits as a safe
// region (a stopping thread need not wait for it).
#include "diagnostics/debugger/debug_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "vm/core/errors/safepoint_record.h"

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

TEST(DebugQueue, AScriptThreadWaitingForAnItemIsStoppedMeanwhile) {
  DebugMessageQueue q;
  SafepointSync sync;
  std::atomic<SafepointRecord*> record{nullptr};
  std::atomic<int> got{-1}, stateAfter{-1};
  std::thread waiter([&] {
    SafepointRecord r(&sync);
    record.store(&r);
    got.store(q.waitForItem(600000) ? 1 : 0);
    stateAfter.store(r.state());
    record.store(nullptr);
  });
  // The waiter's record says stopped once its wait began (at most a minute).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool stopped = false;
  while (!stopped && std::chrono::steady_clock::now() < deadline) {
    SafepointRecord* r = record.load();
    stopped = r && r->state() == SafepointRecord::kStopped;
    if (!stopped) std::this_thread::yield();
  }
  EXPECT_TRUE(stopped);
  std::thread pusher;
  std::atomic<bool> pushed{false};
  {
    // A stopping thread's task: the item arrives meanwhile (from another
    // thread, as the socket thread's: a task takes no debugger lock, or it
    // would wait for a waiter that holds the queue's lock while it waits
    // for the task), and the waiter does not run on before the task ends.
    std::lock_guard<std::mutex> task(sync.mutex);
    pusher = std::thread([&] {
      q.push(messageItem(7));
      pushed.store(true);
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pushed.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_TRUE(pushed.load());
    EXPECT_EQ(got.load(), -1);
  }
  pusher.join();
  waiter.join();
  EXPECT_EQ(got.load(), 1);
  EXPECT_EQ(stateAfter.load(), SafepointRecord::kRunning);
  EXPECT_EQ(q.pop()->type, 7u);
}

}  // namespace
}  // namespace tq
