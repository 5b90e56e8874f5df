// DebugMessageQueue: what the debugger's socket thread hands a player's
// session: whole messages, the connection's result and its end. Pushed on
// the socket thread, popped on the player's thread, in order; every push
// wakes a waiting popper.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace tq {

struct DebugQueueItem {
  enum Kind : int { kMessage = 0, kClosed = 1, kConnectResult = 2 };
  Kind kind = kMessage;
  bool failed = false;           // kConnectResult only
  uint32_t type = 0;             // kMessage: the message's type word
  std::vector<uint8_t> payload;  // kMessage: the bytes after the type word
};

class DebugMessageQueue {
 public:
  void push(std::unique_ptr<DebugQueueItem> item);
  // Null when empty.
  std::unique_ptr<DebugQueueItem> pop();
  // Waits until an item is queued or `milliseconds` passed; answers whether
  // one is there (the halted player's wait between its other work).
  bool waitForItem(int32_t milliseconds);
  bool empty() const;
  // Without the lock: whether anything may be queued (a push made on
  // another thread shows soon after); for callers that look often.
  bool mayHaveItems() const { return count_.load(std::memory_order_relaxed) != 0; }
  // The count itself, for a reader that tests it where it cannot call.
  const std::atomic<size_t>& countWord() const { return count_; }
  // The payload bytes of the messages queued and not yet popped (the
  // socket thread stops reading above a bound).
  size_t queuedBytes() const { return bytes_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex lock_;
  std::condition_variable pushed_;
  std::deque<std::unique_ptr<DebugQueueItem>> items_;
  std::atomic<size_t> count_{0};
  std::atomic<size_t> bytes_{0};
};

}  // namespace tq
