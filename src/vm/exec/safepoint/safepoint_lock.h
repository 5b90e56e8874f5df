// Locks and condition waits that never hold up a safepoint.
//
// A thread that runs script (it has a current SafepointRecord that says
// running) and must block on a busy lock or a condition blocks inside a safe
// region: its registers are spilled, its record says stopped, and a
// safepoint requested meanwhile proceeds without it. It runs on only after
// any safepoint in progress has ended. A thread without a record, or one
// already stopped, just blocks; an uncontended lock costs one try-lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <type_traits>

#include "vm/core/errors/safepoint_record.h"

namespace tq {

namespace safepoint_detail {

inline SafepointRecord* runningRecord() {
  SafepointRecord* r = SafepointRecord::current();
  return r && r->state() == SafepointRecord::kRunning ? r : nullptr;
}

// Whether m is the mutex the record's safe region ends under.
template <class Mutex>
bool isSyncMutex(SafepointRecord* r, Mutex& m) {
  if constexpr (std::is_same_v<Mutex, std::mutex>)
    return &m == &r->sync()->mutex;
  else
    return false;
}

}  // namespace safepoint_detail

template <class Mutex>
void lockSafepointAware(Mutex& m) {
  if (m.try_lock()) return;
  SafepointRecord* r = safepoint_detail::runningRecord();
  if (!r) {
    m.lock();
    return;
  }
  r->blockSafely([](void* p) { static_cast<Mutex*>(p)->lock(); }, &m,
                 safepoint_detail::isSyncMutex(r, m));
}

// A scoped lock taken with lockSafepointAware.
template <class Mutex>
class SafepointAwareLock {
 public:
  explicit SafepointAwareLock(Mutex& m) : m_(m) { lockSafepointAware(m_); }
  ~SafepointAwareLock() { m_.unlock(); }
  SafepointAwareLock(const SafepointAwareLock&) = delete;
  SafepointAwareLock& operator=(const SafepointAwareLock&) = delete;

 private:
  Mutex& m_;
};

// Waits on the condition with lock held (once: callers loop on their
// predicate). Until the deadline when one is given; answers whether the
// deadline passed.
template <class Condition, class Lock>
bool waitSafepointAware(Condition& condition, Lock& lock,
                        const std::chrono::steady_clock::time_point* deadline = nullptr) {
  struct Wait {
    Condition& condition;
    Lock& lock;
    const std::chrono::steady_clock::time_point* deadline;
    bool timedOut = false;
    void run() {
      if (deadline)
        timedOut = condition.wait_until(lock, *deadline) == std::cv_status::timeout;
      else
        condition.wait(lock);
    }
  } wait{condition, lock, deadline};
  SafepointRecord* r = safepoint_detail::runningRecord();
  if (!r) {
    wait.run();
    return wait.timedOut;
  }
  r->blockSafely([](void* p) { static_cast<Wait*>(p)->run(); }, &wait,
                 safepoint_detail::isSyncMutex(r, *lock.mutex()));
  return wait.timedOut;
}

}  // namespace tq
