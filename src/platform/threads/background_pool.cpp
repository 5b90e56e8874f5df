#include "platform/threads/background_pool.h"

#include <algorithm>

namespace tq {
namespace {

std::atomic<BackgroundJobFunction> gJobFunctions[11] = {};

void runJob(int kind, void* data) {
  if (kind < 1 || kind > 10) return;
  if (BackgroundJobFunction fn = gJobFunctions[kind].load()) fn(data);
}

}  // namespace

void setBackgroundJobFunction(int kind, BackgroundJobFunction fn) {
  if (kind >= 1 && kind <= 10 && kind != kJobNone) gJobFunctions[kind].store(fn);
}

BackgroundThread::BackgroundThread() : thread_(98), startEvent_(&thread_), doneEvent_(&thread_) {
  thread_.start(&BackgroundThread::threadBody, this, kThreadPriorityNormal, "BackgroundThread",
                nullptr);
}

void BackgroundThread::askToQuit() {
  // A done signal left from an earlier job would end the wait below early.
  doneEvent_.reset();
  quit_.store(true);
  startEvent_.signal();
}

void BackgroundThread::waitForQuitSignal(uint32_t ms) {
  if (thread_.isRunning()) doneEvent_.wait(ms);
}

BackgroundThread::~BackgroundThread() {
  quit_.store(true);
  startEvent_.signal();
  // The body uses this object, so it must have returned before the members
  // go; a job that overruns the usual 2000 ms is waited for.
  while (!thread_.requestStopAndWait(2000)) {
  }
}

void BackgroundThread::threadBody(void* self) {
  auto* t = static_cast<BackgroundThread*>(self);
  if (t->thread_.isStopRequested()) return;
  while (!t->quit_.load()) {
    t->startEvent_.wait(0xFFFFFFFFu);
    t->busy_.store(true);
    if (!t->quit_.load()) runJob(t->kind_.load(), t->data_.load());
    t->busy_.store(false);
    t->doneEvent_.signal();
    if (t->thread_.isStopRequested()) return;
  }
}

void BackgroundThread::post(int kind, void* data) {
  kind_.store(kind);
  data_.store(data);
  doneEvent_.reset();
  startEvent_.signal();
}

bool BackgroundThread::waitDone() {
  bool running = thread_.isRunning();
  while (running && busy_.load()) {
    doneEvent_.wait(100);
    running = thread_.isRunning();
  }
  available_.store(true);
  return running;
}

BackgroundThreadPool::BackgroundThreadPool(unsigned processorCount) {
  count_ = int(std::min<unsigned>(processorCount, 1u << 30));
  if (count_ < 2) {
    disabled_ = true;
    return;
  }
  count_ = std::min(count_, kMaxThreads);
  for (int i = 0; i < count_; ++i) threads_[i] = new BackgroundThread();
}

BackgroundThreadPool::~BackgroundThreadPool() {
  // Every thread is told to quit before any is waited for: each thread's
  // stop polls every 20 ms, and one by one a pool of 15 sat through 15
  // polls (300 ms at exit) for bodies that end within microseconds of their
  // wake. Told together, they end together; the done events say when (a
  // thread that does not answer is left to its own stop's time-out).
  for (int i = 0; i < kMaxThreads; ++i)
    if (threads_[i]) threads_[i]->askToQuit();
  for (int i = 0; i < kMaxThreads; ++i)
    if (threads_[i]) threads_[i]->waitForQuitSignal(100);
  for (int i = 0; i < kMaxThreads; ++i) delete threads_[i];
}

int BackgroundThreadPool::acquireIdleThreads(int maximum, BackgroundThread** out, bool useAll) {
  if (disabled_) return 0;
  SpinLockGuard guard(lock_);
  const int n = std::min(count_, maximum);
  if (n <= 0) return 0;
  const int considered = useAll ? count_ : count_ - 1;
  int found = 0;
  for (int i = 0; i < considered && found < n; ++i) {
    BackgroundThread* t = threads_[i];
    // A thread whose body is not running (it could not be started, or ended
    // because the heap was aborting) would take the job and never run it.
    if (t->busy_.load() || !t->available_.load() || !t->isRunning()) continue;
    if (out) {
      t->busy_.store(true);
      t->available_.store(false);
      out[found] = t;
    }
    ++found;
  }
  return found;
}

}  // namespace tq
