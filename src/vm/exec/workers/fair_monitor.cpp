#include "vm/exec/workers/fair_monitor.h"

#include "vm/core/errors/call_stack.h"
#include "vm/core/objects/script_core.h"
#include "vm/exec/safepoint/safepoint_lock.h"
#include "vm/exec/workers/isolate.h"

namespace tq {

WaitNotifyMonitor::Lock WaitNotifyMonitor::lock() {
  lockSafepointAware(mutex_);
  return Lock(mutex_, std::adopt_lock);
}

bool WaitNotifyMonitor::wait(Lock& lock, const std::chrono::steady_clock::time_point* deadline) {
  return waitSafepointAware(condition_, lock, deadline);
}

// --- FairMonitor ----------------------------------------------------------------------------

bool FairMonitor::heldByRecord() const {
  // Called with the mutex held: no other thread holds it, and a record holds
  // it whenever its thread is not inside wait.
  for (WaitNode* n = head_; n; n = n->next)
    if (!n->inWait) return true;
  return false;
}

void FairMonitor::awaitMarksConsumed(Lock& lock) {
  // A caller that holds a record on this monitor (a channel notifies under
  // its send's or receive's record) holds the mutex twice: waiting releases
  // one level only, so the marked waiters could never take the mutex to
  // consume their marks. Such a caller goes on at once: each waiter tells a
  // notification from a mark by the notification count, and every marked
  // node is still inside wait, so a new interruptAll counts the marks anew.
  if (heldByRecord()) return;
  while (pending_.load(std::memory_order_acquire) > 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    wait(lock, &deadline);
  }
}

void FairMonitor::notifyOne() {
  Lock lock = this->lock();
  awaitMarksConsumed(lock);
  ++notifications_;
  WaitNotifyMonitor::notifyOne();
}

void FairMonitor::notifyAll() {
  Lock lock = this->lock();
  awaitMarksConsumed(lock);
  ++notifications_;
  WaitNotifyMonitor::notifyAll();
}

void FairMonitor::interruptAll() {
  Lock lock = this->lock();
  awaitMarksConsumed(lock);
  // Only nodes whose threads are inside wait: the caller itself may hold a
  // record on this monitor (the mutex is recursive), and a mark nobody
  // consumes would hold back every later notification.
  int32_t marked = 0;
  for (WaitNode* n = head_; n; n = n->next)
    if (n->inWait) {
      n->marked = true;
      ++marked;
    }
  if (!marked) return;
  pending_.store(marked, std::memory_order_release);
  WaitNotifyMonitor::notifyAll();
}

bool FairMonitor::hasWaiters() const {
  return waiting_.load(std::memory_order_seq_cst) != 0;
}

// --- WaitRecord -----------------------------------------------------------------------------

WaitRecord::WaitRecord(FairMonitor* monitor, Isolate* isolate)
    : isolate_(isolate), monitor_(monitor) {
  if (isolate_) {
    // The wait lock first, so that interrupt (which takes it, then the
    // monitor's mutex) sees either no wait or this one.
    lockSafepointAware(isolate_->waitLock_);
    isolate_->waitMonitor_ = monitor_;
    lock_ = monitor_->lock();
    isolate_->waitLock_.unlock();
  } else {
    lock_ = monitor_->lock();
  }
  if (monitor_->tail_)
    monitor_->tail_->next = &node_;
  else
    monitor_->head_ = &node_;
  monitor_->tail_ = &node_;
}

WaitRecord::~WaitRecord() {
  // Unlink the node (the queue is short: the waiters of one monitor).
  WaitNode* previous = nullptr;
  for (WaitNode* n = monitor_->head_; n; previous = n, n = n->next) {
    if (n != &node_) continue;
    if (previous)
      previous->next = n->next;
    else
      monitor_->head_ = n->next;
    if (monitor_->tail_ == n) monitor_->tail_ = previous;
    break;
  }
  consumeMark();
  lock_.unlock();
  if (isolate_) {
    lockSafepointAware(isolate_->waitLock_);
    isolate_->waitMonitor_ = nullptr;
    isolate_->waitLock_.unlock();
  }
}

bool WaitRecord::scriptTimedOut() const {
  ScriptCore* core = isolate_ ? isolate_->core() : nullptr;
  return core && core->scriptTimeoutPending();
}

bool WaitRecord::isolateInterrupted() const {
  return isolate_ && isolate_->interrupted();
}

bool WaitRecord::consumeMark() {
  if (!node_.marked) return false;
  node_.marked = false;
  // The last mark lets the notifiers that held back go on.
  if (monitor_->pending_.fetch_sub(1, std::memory_order_acq_rel) == 1)
    monitor_->WaitNotifyMonitor::notifyAll();
  return true;
}

namespace {
std::atomic<const IsolateBlockingHooks*> blockingHooks{nullptr};
}  // namespace

void setIsolateBlockingHooks(const IsolateBlockingHooks* hooks) { blockingHooks.store(hooks); }

WaitRecord::Result WaitRecord::wait(int32_t timeoutMs) {
  interrupted_ = false;
  timedOut_ = false;
  if (isolateInterrupted() || scriptTimedOut()) {
    interrupted_ = true;
    return kInterrupted;
  }
  const IsolateBlockingHooks* hooks = isolate_ ? blockingHooks.load() : nullptr;
  if (hooks && hooks->blocking) hooks->blocking(isolate_);
  monitor_->waiting_.fetch_add(1, std::memory_order_seq_cst);
  node_.inWait = true;
  const uint64_t notificationsBefore = monitor_->notifications_;
  // The monotonic clock: a deadline never wraps and ignores wall-clock
  // changes.
  std::chrono::steady_clock::time_point deadline;
  if (timeoutMs >= 0)
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  Result result;
  for (;;) {
    bool deadlinePassed = monitor_->wait(lock_, timeoutMs >= 0 ? &deadline : nullptr);
    // Every wake-up consumes a mark: a mark for another isolate's
    // interruption only made this waiter look.
    consumeMark();
    if (isolateInterrupted() || scriptTimedOut()) {
      interrupted_ = true;
      result = kInterrupted;
      break;
    }
    if (monitor_->notifications_ != notificationsBefore) {
      result = kNotified;
      break;
    }
    if (deadlinePassed || (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline)) {
      timedOut_ = true;
      result = kTimedOut;
      break;
    }
    // A spurious wake-up or another isolate's mark: wait on.
  }
  node_.inWait = false;
  monitor_->waiting_.fetch_sub(1, std::memory_order_seq_cst);
  if (hooks && hooks->resumed) hooks->resumed(isolate_);
  return result;
}

}  // namespace tq
