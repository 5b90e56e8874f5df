#pragma once
// Named background threads with a cooperative stop request and cooperative
// suspension, auto-reset events, and small system queries.
//
// A TSafeThread's flags and suspension state live in a control block shared
// by the object and its running thread, so the thread's last steps never
// touch a destroyed object. The thread body (entry and user data) belongs to
// the owner, which must keep its own data alive until the body has returned;
// the owners in this folder wait for that.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/sync/critical_section.h"

namespace tq {

using ThreadEntry = void (*)(void* userData);

// The suspension controls of one thread, as a registry sees them.
class ThreadControl;

// The player's list of threads that pause while the application is in the
// background. A registry implementation marks its threads for suspending
// and resumes them; threads add and remove themselves.
class ThreadRegistry {
 public:
  virtual ~ThreadRegistry() = default;
  virtual void addThread(ThreadControl* thread) = 0;
  virtual void removeThread(ThreadControl* thread) = 0;
};

class ThreadControl {
 public:
  void markForSuspending();
  void resume();
  // Blocks while marked for suspending, unless the thread is to end;
  // called by the body itself.
  void suspendPoint();
  bool isSuspendMarked();
  // The thread is to end: its suspend point stops blocking (a body waiting
  // there returns at once) until its next start. Any thread.
  void releaseSuspension();
  bool suspensionReleased();

 private:
  friend class TSafeThread;
  // Guards stop requested, running and registry.
  TMutex stateLock_;
  bool stopRequested_ = false;
  bool running_ = false;
  ThreadRegistry* registry_ = nullptr;
  ThreadEntry entry_ = nullptr;
  void* userData_ = nullptr;
  char name_[128] = {};
  pthread_t handle_{};
  bool hasHandle_ = false;
  const void* instance_ = nullptr;  // for log lines only

  std::mutex suspendMutex_;
  std::condition_variable suspendCondition_;
  int32_t suspended_ = 0;
  bool released_ = false;
};

// How a thread body enters the managed side once the heap exists: the
// collector's full entry guard (enter frame, memory-protection scope), which
// runs the body or refuses it when the heap is already aborting. The
// collector sits above this floor and installs its guard at start-up
// (gc/fixed/platform_hooks.cpp, before main). A body that starts while no
// heap exists, or while no guard is installed (a program without the
// collector), runs as it is: before the heap exists nothing can abort.
using ThreadBodyGuard = void (*)(ThreadEntry entry, void* userData);
// One atomic store (null removes the guard); a body reads the guard once,
// when it starts, so a thread already running keeps the way it entered.
void installThreadBodyGuard(ThreadBodyGuard guard);

enum ThreadPriority {
  kThreadPriorityNormal = 0,
  kThreadPriorityAccepted = 1,  // accepted, no effect
  kThreadPriorityTimeCritical = 2,
};

class TSafeThread {
 public:
  explicit TSafeThread(int32_t tag, const char* namePointer = nullptr);
  // Asks the body to stop and waits up to 2000 ms for it.
  ~TSafeThread();
  TSafeThread(const TSafeThread&) = delete;
  TSafeThread& operator=(const TSafeThread&) = delete;

  // Starts a detached thread running entry(userData) through the body guard.
  // No thread starts after a stop request or while a body still runs. The
  // name is copied with a bound (127 bytes; the system keeps 15).
  bool start(ThreadEntry entry, void* userData, int priority, const char* name,
             ThreadRegistry* registry);

  // Sets the stop request and polls (every 20 ms after the first 20) until
  // the body has finished; false after `ms` milliseconds of real time, on
  // any installed clock.
  bool requestStopAndWait(uint32_t ms);
  bool isRunning() const;
  bool isStopRequested() const;

  void markForSuspending() { control_->markForSuspending(); }
  void suspendPoint() { control_->suspendPoint(); }
  void resume() { control_->resume(); }

  // Sleeps the calling thread.
  static void sleep(uint32_t ms);

  int32_t tag() const { return tag_; }
  const char* name() const { return control_->name_; }
  const char* namePointer() const { return namePointer_; }
  ThreadControl* control() const { return control_.get(); }

 private:
  static void* threadMain(void* arg);
  static void run(const std::shared_ptr<ThreadControl>& control);
  static void runGuarded(ThreadControl& control);

  int32_t tag_;
  const char* namePointer_;
  std::shared_ptr<ThreadControl> control_;
};

// An auto-reset event: signal sets it, a returning wait clears it, and
// several signals before a wait collapse into one.
class TEvent {
 public:
  explicit TEvent(const void* owner = nullptr);
  ~TEvent();
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void signal();
  // 0 signalled (and cleared), 1 timed out (a signal that raced the time-out
  // stays set for the next wait). 0xFFFFFFFF waits without limit. Measured on
  // the monotonic clock.
  int wait(uint32_t ms);
  void reset();
  const void* owner() const { return owner_; }

 private:
  const void* owner_;
  pthread_cond_t condition_;
  pthread_mutex_t mutex_;
  bool signalled_ = false;
};

// The number of processors, read once; 1 when the system reports less than 2.
unsigned getProcessorCount();
unsigned processorCountFromSystemValue(long value);
// CPU seconds of the process per processor.
double getProcessCpuTime();
void yieldThread();

}  // namespace tq
