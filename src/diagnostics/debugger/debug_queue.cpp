#include "diagnostics/debugger/debug_queue.h"

#include <chrono>

namespace tq {

void DebugMessageQueue::push(std::unique_ptr<DebugQueueItem> item) {
  if (!item) return;
  {
    std::lock_guard<std::mutex> g(lock_);
    items_.push_back(std::move(item));
  }
  pushed_.notify_all();
}

std::unique_ptr<DebugQueueItem> DebugMessageQueue::pop() {
  std::lock_guard<std::mutex> g(lock_);
  if (items_.empty()) return nullptr;
  std::unique_ptr<DebugQueueItem> item = std::move(items_.front());
  items_.pop_front();
  return item;
}

bool DebugMessageQueue::waitForItem(int32_t milliseconds) {
  std::unique_lock<std::mutex> g(lock_);
  return pushed_.wait_for(g, std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds),
                          [&] { return !items_.empty(); });
}

bool DebugMessageQueue::empty() const {
  std::lock_guard<std::mutex> g(lock_);
  return items_.empty();
}

}  // namespace tq
