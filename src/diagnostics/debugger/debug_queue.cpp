#include "diagnostics/debugger/debug_queue.h"
#include "diagnostics/debugger/debug_locks.h"

#include <chrono>

namespace tq {

void DebugMessageQueue::push(std::unique_ptr<DebugQueueItem> item) {
  if (!item) return;
  {
    SafeLock<std::mutex> g(lock_);
    items_.push_back(std::move(item));
  }
  pushed_.notify_all();
}

std::unique_ptr<DebugQueueItem> DebugMessageQueue::pop() {
  SafeLock<std::mutex> g(lock_);
  if (items_.empty()) return nullptr;
  std::unique_ptr<DebugQueueItem> item = std::move(items_.front());
  items_.pop_front();
  return item;
}

bool DebugMessageQueue::waitForItem(int32_t milliseconds) {
  lockSafely(lock_);
  std::unique_lock<std::mutex> g(lock_, std::adopt_lock);
  return pushed_.wait_for(g, std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds),
                          [&] { return !items_.empty(); });
}

bool DebugMessageQueue::empty() const {
  SafeLock<std::mutex> g(lock_);
  return items_.empty();
}

}  // namespace tq
