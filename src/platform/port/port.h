// The porting layer: the only place where the virtual machine and its memory
// manager reach the operating system. Everything here is a plain function over
// POSIX; the layers above never include system headers for these services.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tq {

// ---------------------------------------------------------------- time

// Wall-clock milliseconds since the epoch, fraction dropped.
double wallClockMillis();
// The same as an integer: seconds * 1000 + microseconds / 1000.
uint64_t platformCurrentTimeMillis();
// Offset of local time from UTC for the current time, in milliseconds.
double localTimeZoneAdjustment();
// 3,600,000 when daylight saving is in effect at ms (epoch milliseconds).
double daylightSavingAdjustment(double ms);

// The tick clock is CLOCK_MONOTONIC in nanoseconds. The rate is derived from
// a timebase fraction (nanoseconds per tick = numer / denom) so that clocks
// with other tick lengths can be described, and tested, the same way.
struct Timebase {
  uint32_t numer = 1;
  uint32_t denom = 1;
};
// 1e9 / (numer / denom), computed in integers.
uint64_t ticksPerSecondFor(Timebase tb);

uint64_t platformTicksPerSecond();
uint64_t platformGetTicks();
// Busy-waits until the tick counter has advanced by at least n ticks.
void spinWaitTicks(uint64_t n);

// Park-Miller (multiplier 48271) generator used to place a timed reading at a
// random point inside a fixed interval, so the interval's cost never reveals
// where the reading fell.
class JitterGenerator {
 public:
  // Splits intervalUs (converted to ticks at ticksPerSecond, at least 1 tick)
  // into first + second == the interval in ticks. seed() supplies the first
  // state when the generator is still 0; it is called until it is non-zero.
  void split(uint32_t intervalUs, uint64_t ticksPerSecond, uint32_t* first, uint32_t* second,
             uint64_t (*seed)() = platformGetTicks);
  uint64_t state() const { return state_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> state_{0};
};
// The process-wide generator on the real tick clock.
void randomTimingJitter(uint32_t intervalUs, uint32_t* first, uint32_t* second);

// The memory page size in bytes: 4096 once static initialisation has run.
size_t platformPageSize();

// ---------------------------------------------------------------- threads

bool platformThreadKeyCreate(pthread_key_t* key);
void deleteThreadLocalKey(pthread_key_t key);
bool platformThreadCreate(pthread_t* handle, const pthread_attr_t* attr, void* (*entry)(void*),
                          void* arg);
bool platformThreadDetach(pthread_t handle);
bool platformThreadAttrInit(pthread_attr_t* attr);
bool platformThreadAttrSetStackSize(pthread_attr_t* attr, size_t bytes);

// Condition waits with relative time-outs (ms / 1000 s + (ms % 1000) ms),
// measured on the monotonic clock whatever clock the condition was made for.
void platformConditionWait(pthread_cond_t* cond, pthread_mutex_t* mutex);
// True when the wait timed out.
bool platformConditionWaitFor(pthread_cond_t* cond, pthread_mutex_t* mutex, uint32_t ms);
void platformConditionBroadcast(pthread_cond_t* cond);
void platformConditionSignal(pthread_cond_t* cond);
// The relative time-out of a condition wait: {seconds, nanoseconds}.
struct RelativeTimeout {
  long seconds;
  long nanoseconds;
};
RelativeTimeout relativeTimeoutFor(uint32_t ms);

// Sleeps ms milliseconds on a private condition nothing else can signal.
void platformSleepMillis(uint32_t ms);

// A thread that calls tick() every interval microseconds until stopped; the
// samplers drive their timers with it.
class TickCallback {
 public:
  virtual ~TickCallback() = default;
  virtual void tick() = 0;
};
struct TickThread;
// Null when the thread could not be started.
TickThread* startTickThread(int32_t intervalUs, TickCallback* callback);
// Stops and joins the thread and frees the record; null is ignored.
void stopTickThread(TickThread* record);

// ---------------------------------------------------------------- memory, environment

void* platformMalloc(size_t size);
// Resizes a block of platformMalloc, moving it only when it cannot grow in
// place; null (the block untouched) on failure.
void* platformRealloc(void* p, size_t size);
void platformFree(void* p);
const char* platformGetenv(const char* name);

// Debug print: goes to the hook when one is set, else to standard output.
using DebugPrintHook = void (*)(const char* text);
void setDebugPrintHook(DebugPrintHook hook);
void debugPrint(const char* text);

// Log output of the memory manager ("error: out of memory", "[mem]" lines):
// the hook when one is set, else standard error.
using LogHook = void (*)(const char* text);
void setLogHook(LogHook hook);
void platformLog(const char* text);

// ---------------------------------------------------------------- randomness

// Fills buffer from "/dev/random"; true only when every byte was read.
bool readDevRandom(void* buffer, size_t length);
// The same contract on any file (the tests point it at files they control).
bool readRandomFile(const char* path, void* buffer, size_t length);

// ---------------------------------------------------------------- stack scanning

// Spills the callee-saved registers onto the current stack, then calls
// fn(sp, arg) where sp lies below the spilled registers: scanning from sp up to
// threadStackBase() sees every pointer the caller chain held in registers.
using StackVisitor = void (*)(void* stackPosition, void* arg);
void callWithRegistersSaved(StackVisitor fn, void* arg);

// Highest address of the calling thread's stack (from pthread_getattr_np).
void* threadStackBase();

// The calling thread's whole stack, lowest usable address to highest (both
// 0 when the thread's attributes cannot be read).
struct ThreadStackBounds {
  uintptr_t low = 0;
  uintptr_t high = 0;
};
ThreadStackBounds threadStackBounds();

// ---------------------------------------------------------------- spin lock

// A test-and-set lock for short critical sections (the heap lock, the size
// classes of the fixed allocator, the entry lock). Not recursive.
class SpinLock {
 public:
  void lock() noexcept {
    while (flag_.exchange(true, std::memory_order_acquire)) {
      while (flag_.load(std::memory_order_relaxed)) pause();
    }
  }
  bool tryLock() noexcept { return !flag_.exchange(true, std::memory_order_acquire); }
  void unlock() noexcept { flag_.store(false, std::memory_order_release); }
  bool isLocked() const noexcept { return flag_.load(std::memory_order_relaxed); }

 private:
  static void pause() noexcept;
  std::atomic<bool> flag_{false};
};

class SpinLockGuard {
 public:
  explicit SpinLockGuard(SpinLock& l) : lock_(l) { lock_.lock(); }
  ~SpinLockGuard() { lock_.unlock(); }
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;

 private:
  SpinLock& lock_;
};

}  // namespace tq
