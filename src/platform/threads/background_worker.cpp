/*
 * Passes jobs from enqueue through a linked list to the worker thread, then back to the main
 * thread inside a message that owns them. The monitor's lock guards the list, the current job, the
 * stop and idle flags and the count of completions not yet delivered. When a wait times out with
 * nothing queued or outstanding, the loop posts an idle check, and the main thread decides whether
 * to shut down. Shutdown empties the queue, whereas destruction lets a running thread finish what
 * is queued.
 */
#include "platform/threads/background_worker.h"

#include <chrono>
#include <thread>

namespace tq {

WorkerFileSystem* BackgroundJobContext::fileSystem() {
  if (!fileSystem_) {
    // Without an owner the result stays null, and the next call tries again.
    if (MessageTargetOwner* owner = worker_->owner()) fileSystem_ = owner->createWorkerFileSystem();
  }
  return fileSystem_.get();
}

BackgroundWorker::Monitor::Monitor() {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&condition, &attr);
  pthread_condattr_destroy(&attr);
}

BackgroundWorker::Monitor::~Monitor() {
  pthread_cond_destroy(&condition);
  // Jobs still linked here are released without run or complete.
  while (BackgroundJob* job = head) {
    head = job->next;
    job->release();
  }
}

// Reports one finished job on the main thread.
class BackgroundWorker::CompletionMessage final : public NetworkASyncMessageImpl {
 public:
  explicit CompletionMessage(BackgroundJob* job) : job_(job) {}
  // Releasing here covers a message destroyed without having run.
  ~CompletionMessage() override { job_->release(); }
  void run(AsyncMessageTarget* target) override {
    auto* worker = static_cast<BackgroundWorker*>(target);
    {
      MutexLocker lock(&worker->monitor_);
      --worker->monitor_.outstanding;
    }
    job_->complete(worker->owner());
  }

 private:
  BackgroundJob* job_;
};

class BackgroundWorker::IdleCheckMessage final : public NetworkASyncMessageImpl {
 public:
  void run(AsyncMessageTarget* target) override {
    auto* worker = static_cast<BackgroundWorker*>(target);
    bool close;
    {
      MutexLocker lock(&worker->monitor_);
      // Checked again because a job may have been queued, or even started, after the worker posted
      // this message; starting one clears idle.
      close = worker->monitor_.idle && worker->monitor_.head == nullptr;
    }
    if (close) worker->closeWhenIdle();
  }
};

BackgroundWorker::BackgroundWorker(MessageTargetOwner* owner)
    : AsyncMessageTarget(owner), thread_(98) {}

BackgroundWorker::~BackgroundWorker() {
  if (thread_.isRunning()) {
    {
      MutexLocker lock(&monitor_);
      monitor_.stop = true;
      broadcastCondition(&monitor_.condition);
    }
    waitForThread();
  }
}

bool BackgroundWorker::start() {
  // A second start while the thread runs must not mark the worker finished:
  // a sweep would then free it under its own thread.
  if (thread_.isRunning()) return false;
  // Not releasable while the thread runs.
  setFinished(false);
  if (!thread_.start(&BackgroundWorker::threadLoop, this, kThreadPriorityNormal, "Background work",
                     nullptr)) {
    // No thread exists to mark the worker finished at its end, so it is made releasable again
    // here.
    setFinished(true);
    return false;
  }
  return true;
}

void BackgroundWorker::enqueue(BackgroundJob* job) {
  MutexLocker lock(&monitor_);
  job->next = nullptr;
  const bool wasEmpty = monitor_.head == nullptr;
  if (monitor_.tail)
    monitor_.tail->next = job;
  else
    monitor_.head = job;
  monitor_.tail = job;
  // The loop checks head under this lock before it waits, so only a job entering an empty queue
  // needs a signal.
  if (wasEmpty) broadcastCondition(&monitor_.condition);
}

bool BackgroundWorker::isQueueEmpty() {
  MutexLocker lock(&monitor_);
  return monitor_.head == nullptr;
}

void BackgroundWorker::wake() {
  MutexLocker lock(&monitor_);
  broadcastCondition(&monitor_.condition);
}

void BackgroundWorker::shutdown() {
  if (MessageTargetOwner* o = owner()) o->backgroundWorkerClosed(this);
  MutexLocker lock(&monitor_);
  // The loop clears current under this lock before it posts the completion that will release the
  // job, so the pointer is still valid here.
  if (monitor_.current) monitor_.current->cancel();
  BackgroundJob* pending = monitor_.head;
  monitor_.head = monitor_.tail = nullptr;
  while (pending) {
    BackgroundJob* next = pending->next;
    pending->cancel();
    pending->release();
    pending = next;
  }
  monitor_.stop = true;
  broadcastCondition(&monitor_.condition);
}

void BackgroundWorker::closeWhenIdle() {
  close();
  shutdown();
}

void BackgroundWorker::waitForWork(int32_t remainingMs, int32_t) {
  stopWork();
  // Real time bounds it: the player's clock may be a virtual one.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(remainingMs > 0 ? remainingMs : 0);
  while (!finished() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void BackgroundWorker::waitForThread() {
  while (thread_.isRunning()) thread_.requestStopAndWait(500000);
}

void BackgroundWorker::threadLoop(void* self) {
  auto* worker = static_cast<BackgroundWorker*>(self);
  worker->loop();
  worker->setFinished(true);
}

void BackgroundWorker::loop() {
  BackgroundJobContext context(this);
  Monitor& m = monitor_;
  m.enter();
  for (;;) {
    if (BackgroundJob* job = m.head) {
      m.idle = false;
      m.head = job->next;
      if (!m.head) m.tail = nullptr;
      job->next = nullptr;
      m.current = job;
      m.leave();
      job->run(context);
      jobRan();
      m.enter();
      m.current = nullptr;
      // Counted before posting, so the main thread's decrement cannot come first: one job takes it
      // 0, 1, 0.
      ++m.outstanding;
      m.leave();
      postMessage(new CompletionMessage(job));
      m.enter();
      continue;
    }
    // Reached only with an empty queue, so a stop never skips queued jobs.
    if (m.stop) {
      m.idle = false;
      m.leave();
      afterLoop();
      return;
    }
    beforeWait();
    const bool woken = waitCondition(&m.condition, &m, uint32_t(waitTimeout_.load()));
    m.idle = !woken;
    // An undelivered completion also counts as work, since complete may queue another job.
    if (woken || m.head || m.stop || m.outstanding != 0) continue;
    // Idle for a whole wait: the main thread decides whether to close.
    postMessage(new IdleCheckMessage());
  }
}

}  // namespace tq
