/*
 * Calls the registered handlers one by one from a snapshot, so the live list can change while a
 * call runs unlocked. The running handler and its thread are recorded under the lock, which tells
 * a removal elsewhere whether to wait. Notify and release rounds hold the lock throughout instead.
 */
#include "player/core/player/frame_handler_list.h"

#include <algorithm>

namespace tq {

bool FrameHandlerList::listed(const std::vector<FrameHandler*>& list, const FrameHandler* h) {
  return std::find(list.begin(), list.end(), h) != list.end();
}

void FrameHandlerList::add(FrameHandler* handler) {
  if (!handler) return;
  std::lock_guard<std::recursive_mutex> l(lock_);
  entries_.push_back(handler);
}

void FrameHandlerList::remove(FrameHandler* handler) {
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> l(lock_);
      // Tested under the same lock hold as the erase, so a pass cannot start this handler in
      // between.
      if (running_ != handler || runningThread_ == std::this_thread::get_id()) {
        entries_.erase(std::remove(entries_.begin(), entries_.end(), handler), entries_.end());
        // The snapshot still holds the pointer; this entry makes the pass skip it, even if it is
        // added again meanwhile.
        if (inPass_) removedInPass_.push_back(handler);
        return;
      }
    }
    // Its call is running on another thread: wait for it to return.
    std::this_thread::yield();
  }
}

bool FrameHandlerList::run() {
  std::unique_lock<std::recursive_mutex> l(lock_);
  // The lock is free during onFrame, so this flag is what turns away a second pass.
  if (inPass_) return false;
  inPass_ = true;
  pass_ = entries_;
  removedInPass_.clear();
  bool any = false;
  for (size_t i = 0; i < pass_.size(); ++i) {
    FrameHandler* h = pass_[i];
    if (listed(removedInPass_, h)) continue;
    running_ = h;
    runningThread_ = std::this_thread::get_id();
    l.unlock();
    const bool worked = h->onFrame();
    l.lock();
    any = any || worked;
    running_ = nullptr;
    runningThread_ = std::thread::id();
  }
  inPass_ = false;
  pass_.clear();
  removedInPass_.clear();
  return any;
}

template <class Call>
void FrameHandlerList::callAllLocked(Call call) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  // A copy: a handler may remove itself or others (the lock is recursive).
  const std::vector<FrameHandler*> now = entries_;
  // Checks the live list before each call, as an earlier call may have removed this handler.
  for (FrameHandler* h : now)
    if (listed(entries_, h)) call(h);
}

void FrameHandlerList::notifyAll() {
  callAllLocked([](FrameHandler* h) { h->notify(); });
}

void FrameHandlerList::releaseAll() {
  callAllLocked([](FrameHandler* h) { h->release(); });
}

size_t FrameHandlerList::size() const {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return entries_.size();
}

}  // namespace tq
