#include "platform/threads/safe_thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/sync/abort_unwind.h"
#include "platform/threads/platform_log.h"
#include "platform/time/clock.h"

namespace tq {
namespace {

unsigned threadId() {
  return unsigned(gettid());
}
unsigned instanceId(const void* p) {
  return unsigned(reinterpret_cast<uintptr_t>(p));
}

// Constant-initialised: a thread started by any static constructor finds
// the guard absent, never half-made.
std::atomic<ThreadBodyGuard> gThreadBodyGuard{nullptr};

}  // namespace

// ------------------------------------------------------------ ThreadControl

void ThreadControl::markForSuspending() {
  std::lock_guard<std::mutex> lock(suspendMutex_);
  platformLog(2, "Mark thread for suspending: id=%x, instance=%x\n", threadId(),
              instanceId(instance_));
  platformLog(2, "TSafeThread %x: Marked for suspending\n", threadId());
  suspended_ = 1;
}

void ThreadControl::resume() {
  std::lock_guard<std::mutex> lock(suspendMutex_);
  suspended_ = 0;
  platformLog(2, "Thread Resumed: id=%x, instance=%x\n", threadId(), instanceId(instance_));
  suspendCondition_.notify_one();
}

void ThreadControl::suspendPoint() {
  std::unique_lock<std::mutex> lock(suspendMutex_);
  if (!suspended_) return;
  platformLog(2, "Thread Suspended: id=%x, instance=%x\n", threadId(), instanceId(instance_));
  suspendCondition_.wait(lock, [this] { return suspended_ == 0 || released_; });
}

void ThreadControl::releaseSuspension() {
  std::lock_guard<std::mutex> lock(suspendMutex_);
  released_ = true;
  suspendCondition_.notify_all();
}

bool ThreadControl::suspensionReleased() {
  std::lock_guard<std::mutex> lock(suspendMutex_);
  return released_;
}

bool ThreadControl::isSuspendMarked() {
  std::lock_guard<std::mutex> lock(suspendMutex_);
  return suspended_ != 0;
}

// --------------------------------------------------------------- TSafeThread

TSafeThread::TSafeThread(int32_t tag, const char* namePointer)
    : tag_(tag), namePointer_(namePointer), control_(std::make_shared<ThreadControl>()) {
  control_->instance_ = this;
}

TSafeThread::~TSafeThread() {
  if (!requestStopAndWait(2000)) {
    // The control block stays with the thread, which finishes on its own.
    // The registry belongs to the owner and may go before the body ends:
    // leave it now, under the lock the body's last steps take.
    MutexLocker lock(control_->stateLock_);
    if (control_->registry_) control_->registry_->removeThread(control_.get());
    control_->registry_ = nullptr;
    platformLog(2, "TSafeThread %x: destroyed while its body still runs\n", threadId());
  }
}

bool TSafeThread::start(ThreadEntry entry, void* userData, int priority, const char* name,
                        ThreadRegistry* registry) {
  ThreadControl& c = *control_;
  MutexLocker lock(c.stateLock_);
  platformLog(2, "Thread Start: id=%x, instance=%x\n", threadId(), instanceId(this));
  // One body at a time: a second start while one runs would share the flags.
  if (c.running_) return false;
  c.entry_ = entry;
  c.userData_ = userData;
  {
    std::lock_guard<std::mutex> released(c.suspendMutex_);
    c.released_ = false;
  }
  if (registry) {
    c.registry_ = registry;
    registry->addThread(&c);
  }
  // Bounded copy: callers' names fit, but nothing guarantees it.
  std::memset(c.name_, 0, sizeof c.name_);
  if (name) std::memcpy(c.name_, name, strnlen(name, sizeof c.name_ - 1));

  auto* arg = new std::shared_ptr<ThreadControl>(control_);
  pthread_t handle;
  if (c.stopRequested_ || pthread_create(&handle, nullptr, &TSafeThread::threadMain, arg) != 0) {
    delete arg;
    c.running_ = false;
    if (c.registry_) c.registry_->removeThread(&c);
    c.registry_ = nullptr;
    return false;
  }
  if (priority == kThreadPriorityTimeCritical) {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_RR);
    const int rc = pthread_setschedparam(handle, SCHED_RR, &param);
    if (rc != 0) std::fprintf(stderr, "thread_policy_set: %s\n", std::strerror(rc));
  }
  c.handle_ = handle;
  c.hasHandle_ = true;
  pthread_detach(handle);
  c.running_ = true;
  return true;
}

void* TSafeThread::threadMain(void* arg) {
  std::shared_ptr<ThreadControl> control =
      std::move(*static_cast<std::shared_ptr<ThreadControl>*>(arg));
  delete static_cast<std::shared_ptr<ThreadControl>*>(arg);
  if (control) {
    // The system keeps at most 15 bytes of a thread name.
    char systemName[16] = {};
    std::memcpy(systemName, control->name_,
                std::min(sizeof systemName - 1, std::strlen(control->name_)));
    pthread_setname_np(pthread_self(), systemName);
    run(control);
  }
  return nullptr;
}

void TSafeThread::run(const std::shared_ptr<ThreadControl>& control) {
  runGuarded(*control);
  MutexLocker lock(control->stateLock_);
  if (control->registry_) control->registry_->removeThread(control.get());
  control->registry_ = nullptr;
  // Cleared whether or not the heap exists, so a waiting owner always sees
  // the end of the body.
  control->running_ = false;
  control->stopRequested_ = false;
}

void TSafeThread::runGuarded(ThreadControl& control) {
  ThreadEntry entry = control.entry_;
  void* data = control.userData_;
  if (!entry) return;
  ThreadBodyGuard guard = gThreadBodyGuard.load(std::memory_order_acquire);
  if (!heapManagerExists() || !guard) {
    // Before the heap exists nothing can abort, so no frame is needed.
    entry(data);
    return;
  }
  // The full entry: frame and memory-protection scope. Refused (the body
  // does not run) when the heap is already aborting.
  guard(entry, data);
}

void installThreadBodyGuard(ThreadBodyGuard guard) {
  gThreadBodyGuard.store(guard, std::memory_order_release);
}

bool TSafeThread::requestStopAndWait(uint32_t ms) {
  {
    MutexLocker lock(control_->stateLock_);
    if (!control_->running_) return true;
    control_->stopRequested_ = true;
  }
  // A body parked at its suspend point (the application in the
  // background) could not see the request until resumed.
  control_->releaseSuspension();
  // The body is real work on another thread, so the time-out is real time
  // (the system's monotonic clock), whatever clock the player runs on. On
  // the headless player's virtual clock a sleep of the waiting main thread
  // moves time forward at once: a wait measured there gave up before the
  // body could end, and the owner then dropped a target whose thread still
  // ran.
  ClockSource& real = systemClockSource();
  const uint64_t startUs = real.monotonicMicroseconds();
  const uint64_t limitUs = uint64_t(std::min<uint32_t>(ms, 0x7FFFFFFFu)) * 1000;
  for (;;) {
    if (!isRunning()) return true;
    const uint64_t elapsedUs = real.monotonicMicroseconds() - startUs;
    if (elapsedUs >= limitUs) return !isRunning();
    // Short polls first (most bodies end within a millisecond of the
    // request), then every 20 ms.
    const uint64_t stepUs = elapsedUs < 20'000 ? 1'000 : 20'000;
    sleep(uint32_t((std::min(stepUs, limitUs - elapsedUs) + 999) / 1000));
  }
}

bool TSafeThread::isRunning() const {
  MutexLocker lock(control_->stateLock_);
  return control_->running_;
}

bool TSafeThread::isStopRequested() const {
  MutexLocker lock(control_->stateLock_);
  return control_->stopRequested_;
}

void TSafeThread::sleep(uint32_t ms) {
  timespec req{time_t(ms / 1000), long(ms % 1000) * 1'000'000L};
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

// -------------------------------------------------------------------- TEvent

TEvent::TEvent(const void* owner) : owner_(owner) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&condition_, &attr);
  pthread_condattr_destroy(&attr);
  pthread_mutex_init(&mutex_, nullptr);
}

TEvent::~TEvent() {
  pthread_cond_destroy(&condition_);
  pthread_mutex_destroy(&mutex_);
}

void TEvent::signal() {
  pthread_mutex_lock(&mutex_);
  signalled_ = true;
  pthread_mutex_unlock(&mutex_);
  pthread_cond_signal(&condition_);
}

int TEvent::wait(uint32_t ms) {
  pthread_mutex_lock(&mutex_);
  if (ms == 0xFFFFFFFFu) {
    while (!signalled_) pthread_cond_wait(&condition_, &mutex_);
  } else {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += long(ms % 1000) * 1'000'000L;
    if (deadline.tv_nsec >= 1'000'000'000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1'000'000'000L;
    }
    while (!signalled_) {
      if (pthread_cond_timedwait(&condition_, &mutex_, &deadline) == ETIMEDOUT) {
        pthread_mutex_unlock(&mutex_);
        return 1;
      }
    }
  }
  signalled_ = false;
  pthread_mutex_unlock(&mutex_);
  return 0;
}

void TEvent::reset() {
  // Under the mutex: a reset from one thread races with signals from others.
  pthread_mutex_lock(&mutex_);
  signalled_ = false;
  pthread_mutex_unlock(&mutex_);
}

// ----------------------------------------------------------- system queries

unsigned processorCountFromSystemValue(long value) {
  return value < 2 ? 1u : unsigned(value);
}

unsigned getProcessorCount() {
  static const unsigned count = processorCountFromSystemValue(sysconf(_SC_NPROCESSORS_ONLN));
  return count;
}

double getProcessCpuTime() {
  static const double factor = 1e-6 / double(getProcessorCount());
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  const double micros = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  return micros * factor;
}

void yieldThread() {
  sched_yield();
}

}  // namespace tq
