// The native state of Mutex and Condition, shared by every worker that holds
// the same script mutex or condition (a mutex sent to another worker is the
// same mutex there). It lives outside the collector heaps and is reference
// counted; script objects on each worker hold one counted reference each.
//
// Ownership is a thread, not an isolate: the owner may lock recursively and
// only the owner unlocks. Waiting for the mutex goes through the state's
// fair queue, so ownership passes in arrival order; a thread that owns the
// mutex skips the queue. A condition hands notifications out through a
// per-waiter flag set in arrival order and a broadcast: a woken waiter whose
// flag is clear waits on, so neither a spurious wake-up nor another
// waiter's notification ends a wait early, and no notification is lost to a
// waiter that was not chosen. Every wait is a predicate loop; deadlines are
// on the steady clock. A wait ended by the isolate's interruption (the
// worker terminated, or its script timed out) answers so, and the caller
// does not own the mutex afterwards; the object layer then unwinds.
//
// Lock order: a condition's queue mutex may be held while the mutex's queue
// mutex is taken, never the reverse. Owner and count are written only by the
// thread that owns (or is taking) the mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "vm/exec/workers/fair_monitor.h"
#include "vm/exec/workers/shared_ref_counted.h"

namespace tq {

class Isolate;

class MutexState final : public SharedRefCounted {
 public:
  MutexState() = default;

  // Blocks until the calling thread owns the mutex, then adds one level.
  // False when the wait was interrupted (the caller owns nothing new).
  bool lock(Isolate* isolate);
  // Adds one level when that is possible at once: nobody waits in the queue
  // and the mutex is free or the caller's. The owner only counts.
  bool tryLock();
  // Gives up one level; false when the caller is not the owner.
  bool unlock();
  bool ownedByCaller() const { return owner_.load(std::memory_order_acquire) == std::this_thread::get_id(); }
  // The owner's level count (0 when free); meaningful to the owner.
  int64_t recursionCount() const { return count_; }
  bool hasWaiters() const { return queue_.hasWaiters(); }
  // Threads waiting for the mutex now (tests).
  int32_t waiterCount() const { return queue_.waiterCount(); }

  // Condition waits: gives up every level of the caller's ownership (the
  // caller owns the mutex) and answers how many it held; `relock` takes the
  // mutex back as `lock` does and restores that count.
  int64_t releaseAll();
  bool relock(Isolate* isolate, int64_t count);

 private:
  bool claim() {
    std::thread::id none;
    return owner_.compare_exchange_strong(none, std::this_thread::get_id(), std::memory_order_acq_rel);
  }
  void free();

  FairMonitor queue_;
  std::atomic<std::thread::id> owner_{};
  int64_t count_ = 0;
};

class ConditionState final : public SharedRefCounted {
 public:
  explicit ConditionState(MutexState* mutex) : mutex_(mutex) {}

  MutexState* mutex() const { return mutex_.get(); }

  enum class WaitEnd { kNotified, kTimedOut, kInterrupted };
  // The caller owns the mutex. Gives it up, waits for a notification (at
  // most timeoutMs milliseconds; below 0: no limit), then takes the mutex
  // back with its former count. kInterrupted: the mutex is not held.
  WaitEnd wait(Isolate* isolate, int64_t timeoutMs);
  // False when the caller does not own the mutex (nothing is notified).
  bool notifyOne();
  bool notifyAll();
  // Threads inside wait now (tests).
  int32_t waiterCount();

 private:
  struct Waiter {
    Waiter* next = nullptr;
    bool notified = false;
    bool byNotifyOne = false;
  };
  void unlink(Waiter* w);
  // Sets the flag of the oldest waiter not yet notified; under the queue's
  // mutex. False when every waiter has one.
  bool markOldest();
  // Hands a notification its waiter did not use to the oldest waiter left.
  void passOn();

  SharedRef<MutexState> mutex_;
  FairMonitor queue_;
  Waiter* head_ = nullptr;  // under queue_'s mutex
  Waiter* tail_ = nullptr;
};

}  // namespace tq
