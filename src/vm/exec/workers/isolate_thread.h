// The thread an isolate runs on: named "Thread-n" from a process-wide
// counter, started with a 2 MB stack, joinable. The group makes one per
// started isolate (through Aggregate::createIsolateThread, which a test
// replaces to make starts fail or to hold a thread at its entry).
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tq {

class Isolate;

class IsolateThread {
 public:
  static constexpr size_t kStackSize = 0x200000;

  explicit IsolateThread(Isolate* isolate);
  // Waits until a started thread has finished.
  virtual ~IsolateThread();
  IsolateThread(const IsolateThread&) = delete;
  IsolateThread& operator=(const IsolateThread&) = delete;

  // Only once; false when the thread could not be made.
  virtual bool start();
  // Waits until the thread has run its body (at once when it has).
  void join();
  bool isCurrentThread() const;
  // Gives the object to its own thread, which deletes it when its body has
  // returned (at once when it is not running). For an owner that goes away
  // on that very thread and so cannot wait for it.
  void deleteWhenEnded();
  const char* name() const { return name_; }
  Isolate* isolate() const { return isolate_; }

 protected:
  // What the thread runs: the isolate's run.
  virtual void body();

 private:
  static void* entry(void* self);

  Isolate* isolate_;
  char name_[64];
  std::mutex mutex_;
  std::condition_variable ended_;
  int32_t state_ = 0;  // 0 not started, 1 running, 2 finished
  bool deleteWhenEnded_ = false;
  pthread_t thread_{};
};

}  // namespace tq
