#include "diagnostics/debugger/debug_queue.h"
#include "vm/exec/safepoint/safepoint_lock.h"

#include <chrono>

namespace tq {

void DebugMessageQueue::push(std::unique_ptr<DebugQueueItem> item) {
  if (!item) return;
  {
    SafepointAwareLock<std::mutex> g(lock_);
    bytes_.fetch_add(item->payload.size(), std::memory_order_relaxed);
    items_.push_back(std::move(item));
    count_.store(items_.size(), std::memory_order_relaxed);
  }
  pushed_.notify_all();
}

std::unique_ptr<DebugQueueItem> DebugMessageQueue::pop() {
  SafepointAwareLock<std::mutex> g(lock_);
  if (items_.empty()) return nullptr;
  std::unique_ptr<DebugQueueItem> item = std::move(items_.front());
  items_.pop_front();
  count_.store(items_.size(), std::memory_order_relaxed);
  bytes_.fetch_sub(item->payload.size(), std::memory_order_relaxed);
  return item;
}

bool DebugMessageQueue::waitForItem(int32_t milliseconds) {
  lockSafepointAware(lock_);
  std::unique_lock<std::mutex> g(lock_, std::adopt_lock);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
  while (items_.empty())
    if (waitSafepointAware(pushed_, g, &deadline)) return !items_.empty();
  return true;
}

bool DebugMessageQueue::empty() const {
  SafepointAwareLock<std::mutex> g(lock_);
  return items_.empty();
}

}  // namespace tq
