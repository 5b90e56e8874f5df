#include "vm/builtins/concurrent/shared_state.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace tq {

// --- MutexState ------------------------------------------------------------------------------

bool MutexState::lock(Isolate* isolate) {
  if (ownedByCaller()) {
    ++count_;
    return true;
  }
  return relock(isolate, 1);
}

bool MutexState::relock(Isolate* isolate, int64_t count) {
  {
    // Uncontended, the record is the queue's head and the claim succeeds
    // without a wait.
    WaitRecord record(&queue_, isolate);
    while (!(record.atHead() && claim())) {
      if (record.wait(-1) == WaitRecord::kInterrupted) {
        // Leaving the queue may put a later arrival at its head while the
        // mutex is free: wake the queue so that it looks.
        queue_.notifyAll();
        return false;
      }
    }
  }
  count_ = count;
  return true;
}

bool MutexState::tryLock() {
  // A thread waiting in the queue makes the try fail, even for the owner:
  // the waiters keep their turn.
  if (queue_.hasWaiters()) return false;
  if (ownedByCaller()) {
    ++count_;
    return true;
  }
  if (!claim()) return false;
  count_ = 1;
  return true;
}

bool MutexState::unlock() {
  if (!ownedByCaller()) return false;
  if (--count_ == 0) free();
  return true;
}

int64_t MutexState::releaseAll() {
  int64_t held = count_;
  free();
  return held;
}

void MutexState::free() {
  count_ = 0;
  owner_.store(std::thread::id(), std::memory_order_release);
  // The queue's head checks the owner under the queue's mutex before each
  // wait and a notification counts under it: no wake-up is lost.
  queue_.notifyAll();
}

// --- ConditionState --------------------------------------------------------------------------

void ConditionState::unlink(Waiter* w) {
  Waiter* previous = nullptr;
  for (Waiter* n = head_; n; previous = n, n = n->next) {
    if (n != w) continue;
    (previous ? previous->next : head_) = n->next;
    if (tail_ == n) tail_ = previous;
    return;
  }
}

bool ConditionState::markOldest() {
  for (Waiter* n = head_; n; n = n->next)
    if (!n->notified) {
      n->notified = true;
      n->byNotifyOne = true;
      return true;
    }
  return false;
}

ConditionState::WaitEnd ConditionState::wait(Isolate* isolate, int64_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // Beyond about 139 years a limit is no limit (and the sum cannot overflow).
  if (timeoutMs > (int64_t(1) << 42)) timeoutMs = -1;
  const Clock::time_point deadline =
      timeoutMs >= 0 ? Clock::now() + std::chrono::milliseconds(timeoutMs) : Clock::time_point::max();
  Waiter self;
  WaitEnd end;
  int64_t saved;
  {
    WaitRecord record(&queue_, isolate);
    (tail_ ? tail_->next : head_) = &self;
    tail_ = &self;
    // Registered before the mutex is given up: a notifier must own the
    // mutex, so it finds this waiter.
    saved = mutex_->releaseAll();
    for (;;) {
      if (self.notified) {
        end = WaitEnd::kNotified;
        break;
      }
      int32_t slice = -1;
      if (timeoutMs >= 0) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
          end = WaitEnd::kTimedOut;
          break;
        }
        slice = int32_t(std::min<int64_t>(left, std::numeric_limits<int32_t>::max()));
      }
      if (record.wait(slice) == WaitRecord::kInterrupted) {
        end = WaitEnd::kInterrupted;
        break;
      }
    }
    unlink(&self);
  }
  // A single notification given to a waiter that leaves without returning
  // (terminated while waiting, or while taking the mutex back) goes to the
  // next one in line.
  if (end == WaitEnd::kInterrupted || !mutex_->relock(isolate, saved)) {
    if (self.notified && self.byNotifyOne) passOn();
    return WaitEnd::kInterrupted;
  }
  return end;
}

void ConditionState::passOn() {
  bool marked;
  {
    WaitNotifyMonitor::Lock lock = queue_.lock();
    marked = markOldest();
  }
  if (marked) queue_.notifyAll();
}

bool ConditionState::notifyOne() {
  if (!mutex_->ownedByCaller()) return false;
  bool marked;
  {
    WaitNotifyMonitor::Lock lock = queue_.lock();
    marked = markOldest();
  }
  // Broadcast: the chosen waiter may not be the one a single wake-up would
  // reach. Outside the lock above, since the monitor may wait for marks of
  // an interruption to be consumed and can release only its own hold.
  if (marked) queue_.notifyAll();
  return true;
}

bool ConditionState::notifyAll() {
  if (!mutex_->ownedByCaller()) return false;
  bool any = false;
  {
    WaitNotifyMonitor::Lock lock = queue_.lock();
    for (Waiter* n = head_; n; n = n->next)
      if (!n->notified) {
        n->notified = true;
        any = true;
      }
  }
  if (any) queue_.notifyAll();
  return true;
}

int32_t ConditionState::waiterCount() {
  WaitNotifyMonitor::Lock lock = queue_.lock();
  int32_t n = 0;
  for (Waiter* w = head_; w; w = w->next) ++n;
  return n;
}

}  // namespace tq
