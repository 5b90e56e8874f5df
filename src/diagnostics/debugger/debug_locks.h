// Lock waits that let a collection go on. A mutex is tried first; when
// another thread holds it and this thread takes part in safepoints (and is
// not inside a safe region already), the wait runs as a safe region
// (`SafepointRecord::blockSafely`), so a thread stopping the others for a
// collection never waits for one parked on a debugger lock. Other threads
// (the socket thread among them) block directly. The start signal's wait
// is made the same way.
#pragma once

#include <condition_variable>
#include <mutex>

#include "vm/core/errors/safepoint_record.h"

namespace tq {

template <class Mutex>
void lockSafely(Mutex& m) {
  if (m.try_lock()) return;
  SafepointRecord* r = SafepointRecord::current();
  if (!r || r->state() != SafepointRecord::kRunning) {
    m.lock();
    return;
  }
  r->blockSafely([](void* p) { static_cast<Mutex*>(p)->lock(); }, &m);
}

// A scoped lock taken through lockSafely.
template <class Mutex>
class SafeLock {
 public:
  explicit SafeLock(Mutex& m) : m_(m) { lockSafely(m_); }
  ~SafeLock() { m_.unlock(); }
  SafeLock(const SafeLock&) = delete;
  SafeLock& operator=(const SafeLock&) = delete;

 private:
  Mutex& m_;
};

// Waits on `cv` under `lock` (held) until `ready()`, as a safe region when
// lockSafely would make one.
template <class Ready>
void waitSafely(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Ready ready) {
  if (ready()) return;
  SafepointRecord* r = SafepointRecord::current();
  if (!r || r->state() != SafepointRecord::kRunning) {
    cv.wait(lock, ready);
    return;
  }
  struct Wait {
    std::condition_variable* cv;
    std::unique_lock<std::mutex>* lock;
    Ready* ready;
  } w{&cv, &lock, &ready};
  r->blockSafely(
      [](void* p) {
        auto* w = static_cast<Wait*>(p);
        w->cv->wait(*w->lock, *w->ready);
      },
      &w);
}

}  // namespace tq
