#pragma once
// Runs queued jobs one at a time, in order, on a thread named
// "Background work", and reports each finished job on the player's main
// thread through the player's message queue. A worker idle for one wait
// time-out (10 s) closes itself; the player makes a new one for the next job.

#include <pthread.h>

#include <atomic>
#include <memory>

#include "platform/sync/critical_section.h"
#include "platform/threads/async_message_target.h"
#include "platform/threads/safe_thread.h"

namespace tq {

class BackgroundWorker;

// What a job sees on the worker thread.
class BackgroundJobContext {
 public:
  explicit BackgroundJobContext(BackgroundWorker* worker) : worker_(worker) {}
  BackgroundWorker* worker() const { return worker_; }
  // Created on first use from the owner player's settings.
  WorkerFileSystem* fileSystem();

 private:
  BackgroundWorker* worker_;
  std::unique_ptr<WorkerFileSystem> fileSystem_;
};

class BackgroundJob {
 public:
  virtual ~BackgroundJob() = default;
  virtual void release() { delete this; }
  // On the worker thread.
  virtual void run(BackgroundJobContext& context) = 0;
  // On the main thread, after run.
  virtual void complete(MessageTargetOwner* owner) = 0;
  // Shutdown: a pending job is cancelled and released without running; the
  // running job is cancelled and finishes on the worker thread.
  virtual void cancel() {}

  BackgroundJob* next = nullptr;
};

class BackgroundWorker : public AsyncMessageTarget {
 public:
  static constexpr int32_t kWaitTimeoutMs = 10000;

  explicit BackgroundWorker(MessageTargetOwner* owner);
  // Waits for the thread to leave its loop (it uses this object).
  ~BackgroundWorker() override;

  bool start();
  // Appends a job (any thread); wakes the thread when the queue was empty.
  void enqueue(BackgroundJob* job);
  bool isQueueEmpty();
  void wake();

  void stopWork() override { shutdown(); }
  // A closed worker's thread is told to stop (a worker only closed would
  // idle on) and waited for, for the time left.
  void waitForWork(int32_t remainingMs, int32_t totalMs) override;
  // Forgets the owner's link, cancels the current job, cancels and releases
  // every pending job, and makes the thread leave its loop.
  virtual void shutdown();
  virtual void closeWhenIdle();
  void waitForThread();

  bool isThreadRunning() const { return thread_.isRunning(); }
  int32_t waitTimeoutMs() const { return waitTimeout_.load(); }
  // Shorter idle waits for tests.
  void setWaitTimeoutMs(int32_t ms) { waitTimeout_.store(ms); }

 protected:
  virtual void beforeWait() {}
  // After a job's work, before its completion is posted (worker thread).
  virtual void jobRan() {}
  virtual void afterLoop() {}

 private:
  class Monitor : public PlainCriticalSection {
   public:
    Monitor();
    ~Monitor() override;
    pthread_cond_t condition;
    BackgroundJob* head = nullptr;
    BackgroundJob* tail = nullptr;
    BackgroundJob* current = nullptr;
    bool stop = false;
    bool idle = false;
    int32_t outstanding = 0;
  };
  class CompletionMessage;
  class IdleCheckMessage;

  static void threadLoop(void* self);
  void loop();

  std::atomic<int32_t> waitTimeout_{kWaitTimeoutMs};
  Monitor monitor_;
  TSafeThread thread_;
};

}  // namespace tq
