// Monitors of the worker machinery and the interruptible wait.
//
// WaitNotifyMonitor is a recursive mutex with one condition; every lock and
// wait on it is safepoint-aware. FairMonitor adds the waiter queue that lets
// an isolate's termination wake exactly the waits of that isolate: the
// terminating side marks every waiting node and broadcasts; each woken
// waiter consumes its mark, and a waiter whose own isolate was not
// interrupted goes back to waiting. Until every mark is consumed, notifyOne
// and notifyAll hold back, so an ordinary notification is never mistaken for
// a mark or swallowed by one - except under a record of the notifying
// thread, which keeps the mutex the marked waiters need (the waiters still
// tell the two apart by the notification count).
//
// WaitRecord is one thread's registration as a waiter for the length of a
// blocking operation: it holds the monitor's mutex from construction to
// destruction (released only inside wait). wait says why it returned; a
// caller always loops on its own predicate, since a notification may have
// been meant for another waiter.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tq {

class Isolate;

class WaitNotifyMonitor {
 public:
  using Lock = std::unique_lock<std::recursive_mutex>;

  WaitNotifyMonitor() = default;
  WaitNotifyMonitor(const WaitNotifyMonitor&) = delete;
  WaitNotifyMonitor& operator=(const WaitNotifyMonitor&) = delete;

  std::recursive_mutex& mutex() { return mutex_; }
  // A safepoint-aware lock of the mutex.
  Lock lock();
  // One wait on the condition (lock held exactly once by the caller); until
  // the deadline when one is given (steady clock); answers whether it passed.
  bool wait(Lock& lock, const std::chrono::steady_clock::time_point* deadline = nullptr);
  void notifyAll() { condition_.notify_all(); }
  void notifyOne() { condition_.notify_one(); }

 private:
  std::recursive_mutex mutex_;
  std::condition_variable_any condition_;
};

// A waiter's place in a FairMonitor's queue; lives in the WaitRecord.
struct WaitNode {
  WaitNode* next = nullptr;
  bool marked = false;  // by an interrupting wake-up, until consumed
  bool inWait = false;  // the thread is inside wait (the mutex released)
};

class FairMonitor : public WaitNotifyMonitor {
 public:
  FairMonitor() = default;

  // Each under the mutex.
  void notifyOne();
  void notifyAll();
  // Wakes every thread waiting now so that each checks its isolate: marks
  // their nodes and broadcasts.
  void interruptAll();
  bool hasWaiters() const;
  // Threads inside wait now.
  int32_t waiterCount() const { return waiting_.load(std::memory_order_seq_cst); }

  int32_t pendingWakeups() const { return pending_.load(std::memory_order_acquire); }

 private:
  friend class WaitRecord;
  // Waits (1 ms at a time, releasing the mutex) until every mark of an
  // earlier interruptAll has been consumed.
  void awaitMarksConsumed(Lock& lock);
  // Whether a record of the calling thread holds the mutex (under it).
  bool heldByRecord() const;

  std::atomic<int32_t> waiting_{0};
  std::atomic<int32_t> pending_{0};
  // Counts notifyOne and notifyAll calls: a waiter that wakes without a new
  // notification (a spurious wake-up, or a mark) does not report one.
  uint64_t notifications_ = 0;
  WaitNode* head_ = nullptr;
  WaitNode* tail_ = nullptr;
};

// What a host does while an isolate's thread blocks in a wait (the
// player lets its virtual clock move: a worker waiting for another thread
// must not hold that thread still). Called on the waiting thread, under
// the waited monitor's mutex; code only, registered once.
struct IsolateBlockingHooks {
  void (*blocking)(Isolate* isolate) = nullptr;
  void (*resumed)(Isolate* isolate) = nullptr;
};
void setIsolateBlockingHooks(const IsolateBlockingHooks* hooks);

class WaitRecord {
 public:
  enum Result : int32_t {
    kNotified = 0,     // a notification came; the predicate may hold now
    kInterrupted = 1,  // the isolate was interrupted or the script timed out
    kTimedOut = 2,
  };

  // Registers the calling thread, whose isolate is `isolate`, as a waiter
  // on monitor, taking the monitor's mutex for the record's lifetime.
  WaitRecord(FairMonitor* monitor, Isolate* isolate);
  ~WaitRecord();
  WaitRecord(const WaitRecord&) = delete;
  WaitRecord& operator=(const WaitRecord&) = delete;

  // timeoutMs < 0 waits without a deadline. May be called again after it
  // returned (the record still holds the mutex).
  Result wait(int32_t timeoutMs);

  bool interrupted() const { return interrupted_; }
  bool timedOut() const { return timedOut_; }
  // Whether this record is the oldest in the monitor's queue (under the
  // mutex the record holds): fair hand-overs go to the head first.
  bool atHead() const { return monitor_->head_ == &node_; }
  // The held lock of the monitor's mutex (for callers that wait elsewhere).
  WaitNotifyMonitor::Lock& lock() { return lock_; }

 private:
  // The isolate was interrupted, or its core's interrupt word says timeout.
  bool isolateInterrupted() const;
  bool scriptTimedOut() const;
  // Clears the node's mark, if any (answers whether there was one).
  bool consumeMark();

  bool interrupted_ = false;
  bool timedOut_ = false;
  Isolate* isolate_;
  FairMonitor* monitor_;
  WaitNode node_;
  WaitNotifyMonitor::Lock lock_;
};

}  // namespace tq
