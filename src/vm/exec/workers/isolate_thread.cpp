/*
 * Runs an isolate on a POSIX thread whose end is tracked by a mutex-guarded state and a condition,
 * not by pthread_join. Starting sets state 1; the thread's entry runs the body, detaches itself,
 * sets state 2 and wakes joiners. Destruction joins first, so deleting a running object on its own
 * thread would wait for itself.
 */
#include "vm/exec/workers/isolate_thread.h"

#include <atomic>
#include <cstdio>

#include "vm/exec/safepoint/safepoint_lock.h"
#include "vm/exec/workers/isolate.h"

namespace tq {

namespace {
// Process-wide: the numbers of the thread names.
std::atomic<int32_t> gThreadCounter{0};
thread_local IsolateThread* tCurrentThread = nullptr;
}  // namespace

IsolateThread::IsolateThread(Isolate* isolate) : isolate_(isolate) {
  int32_t n = gThreadCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  std::snprintf(name_, sizeof name_, "Thread-%d", n);
}

IsolateThread::~IsolateThread() {
  join();
}

bool IsolateThread::start() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, kStackSize) == 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The entry waits for this lock, so it sees state 1.
    if (ok && state_ == 0 && pthread_create(&thread_, &attr, &IsolateThread::entry, this) == 0)
      state_ = 1;
    else
      ok = false;
  }
  pthread_attr_destroy(&attr);
  return ok;
}

void* IsolateThread::entry(void* self) {
  auto* t = static_cast<IsolateThread*>(self);
  tCurrentThread = t;
  { std::lock_guard<std::mutex> lock(t->mutex_); }
  t->body();
  bool deleteSelf;
  {
    std::lock_guard<std::mutex> lock(t->mutex_);
    pthread_detach(t->thread_);
    t->state_ = 2;
    t->ended_.notify_all();
    // Copied under the lock, because a joiner may destroy the object once it is released;
    // afterwards t is touched only if this thread must delete it.
    deleteSelf = t->deleteWhenEnded_;
  }
  if (deleteSelf) delete t;
  return nullptr;
}

void IsolateThread::deleteWhenEnded() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == 1) {
      deleteWhenEnded_ = true;
      return;
    }
  }
  // In state 0 or 2 the destructor's join returns without waiting.
  delete this;
}

void IsolateThread::body() {
  isolate_->run();
}

void IsolateThread::join() {
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  lockSafepointAware(mutex_);
  // Adopts the mutex already locked above, so the wait can release it.
  lock = std::unique_lock<std::mutex>(mutex_, std::adopt_lock);
  while (state_ == 1) waitSafepointAware(ended_, lock);
}

bool IsolateThread::isCurrentThread() const {
  return tCurrentThread == this;
}

}  // namespace tq
