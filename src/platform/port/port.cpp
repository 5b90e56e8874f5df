#include "platform/port/port.h"

#include <sched.h>
#include <sys/time.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tq {

namespace {

std::atomic<uint64_t> g_ticksPerSecond{0};
std::atomic<size_t> g_pageSize{0};
std::atomic<DebugPrintHook> g_debugPrintHook{nullptr};
std::atomic<LogHook> g_logHook{nullptr};
JitterGenerator g_jitter;

// Runs at program load: primes the tick rate and publishes the page size.
struct PortStartup {
  PortStartup() {
    platformTicksPerSecond();
    g_pageSize.store(4096, std::memory_order_relaxed);
  }
} g_portStartup;

constexpr uint64_t kParkMillerModulus = 0x7FFFFFFF;  // 2^31 - 1

}  // namespace

// ---------------------------------------------------------------- time

double wallClockMillis() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  double ms = (static_cast<double>(tv.tv_usec) / 1e6 + static_cast<double>(tv.tv_sec)) * 1000.0;
  return static_cast<double>(static_cast<int64_t>(ms));
}

uint64_t platformCurrentTimeMillis() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

double localTimeZoneAdjustment() {
  time_t now = time(nullptr);
  tm local{};
  tm utc{};
  localtime_r(&now, &local);
  gmtime_r(&now, &utc);
  // The UTC fields read as a local time differ from the real local time by
  // exactly the zone offset.
  return static_cast<double>(mktime(&local) - mktime(&utc)) * 1000.0;
}

double daylightSavingAdjustment(double ms) {
  time_t t = static_cast<time_t>(ms / 1000.0);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_isdst > 0 ? 3600000.0 : 0.0;
}

uint64_t ticksPerSecondFor(Timebase tb) {
  if (tb.numer == 0 || tb.denom == 0) return 0;
  return 1000000000ull * tb.denom / tb.numer;
}

uint64_t platformTicksPerSecond() {
  uint64_t rate = g_ticksPerSecond.load(std::memory_order_relaxed);
  if (rate == 0) {
    // CLOCK_MONOTONIC counts nanoseconds: one tick per nanosecond.
    rate = ticksPerSecondFor(Timebase{1, 1});
    g_ticksPerSecond.store(rate, std::memory_order_relaxed);
  }
  return rate;
}

uint64_t platformGetTicks() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void spinWaitTicks(uint64_t n) {
  const uint64_t start = platformGetTicks();
  while (platformGetTicks() - start < n) {
  }
}

void JitterGenerator::split(uint32_t intervalUs, uint64_t ticksPerSecond, uint32_t* first,
                            uint32_t* second, uint64_t (*seed)()) {
  uint64_t state = state_.load(std::memory_order_relaxed);
  while (state == 0) state = seed() % kParkMillerModulus;

  // An interval too long for 32 bits of ticks is held at the largest one
  // rather than wrapped round to some short interval.
  const uint64_t ticks = static_cast<uint64_t>(intervalUs) * ticksPerSecond / 1000000;
  uint32_t b = ticks > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(ticks);
  if (b == 0) b = 1;  // shorter than one tick: the whole tick is the interval
  // Beyond the generator's range no multiple of b fits below it: every state
  // is then taken as it is (the rejection loop would never end).
  uint64_t limit = kParkMillerModulus / b * b;
  if (limit == 0) limit = kParkMillerModulus;
  do {
    state = state * 48271 % kParkMillerModulus;
  } while (state >= limit);
  state_.store(state, std::memory_order_relaxed);

  *first = static_cast<uint32_t>(state % b);
  *second = b - *first;
}

void randomTimingJitter(uint32_t intervalUs, uint32_t* first, uint32_t* second) {
  g_jitter.split(intervalUs, platformTicksPerSecond(), first, second);
}

size_t platformPageSize() {
  return g_pageSize.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------- threads

bool platformThreadKeyCreate(pthread_key_t* key) {
  return pthread_key_create(key, nullptr) == 0;
}

void deleteThreadLocalKey(pthread_key_t key) {
  pthread_key_delete(key);
}

bool platformThreadCreate(pthread_t* handle, const pthread_attr_t* attr, void* (*entry)(void*),
                          void* arg) {
  return pthread_create(handle, attr, entry, arg) == 0;
}

bool platformThreadDetach(pthread_t handle) {
  return pthread_detach(handle) == 0;
}

bool platformThreadAttrInit(pthread_attr_t* attr) {
  return pthread_attr_init(attr) == 0;
}

bool platformThreadAttrSetStackSize(pthread_attr_t* attr, size_t bytes) {
  return pthread_attr_setstacksize(attr, bytes) == 0;
}

RelativeTimeout relativeTimeoutFor(uint32_t ms) {
  return RelativeTimeout{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
}

void platformConditionWait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  pthread_cond_wait(cond, mutex);
}

bool platformConditionWaitFor(pthread_cond_t* cond, pthread_mutex_t* mutex, uint32_t ms) {
  RelativeTimeout rel = relativeTimeoutFor(ms);
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += rel.seconds;
  deadline.tv_nsec += rel.nanoseconds;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return pthread_cond_clockwait(cond, mutex, CLOCK_MONOTONIC, &deadline) == ETIMEDOUT;
}

void platformConditionBroadcast(pthread_cond_t* cond) {
  pthread_cond_broadcast(cond);
}

void platformConditionSignal(pthread_cond_t* cond) {
  pthread_cond_signal(cond);
}

void platformSleepMillis(uint32_t ms) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_t mutex;
  pthread_mutex_init(&mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  pthread_cond_t cond;
  pthread_cond_init(&cond, nullptr);

  // Nobody else knows this condition, so only the time-out (or a spurious
  // wake-up, after which the remaining time is waited again) ends the wait.
  const uint64_t end = platformGetTicks() + static_cast<uint64_t>(ms) * 1000000ull;
  pthread_mutex_lock(&mutex);
  for (;;) {
    uint64_t now = platformGetTicks();
    if (now >= end) break;
    uint64_t leftMs = (end - now + 999999) / 1000000;
    if (platformConditionWaitFor(&cond, &mutex, static_cast<uint32_t>(leftMs))) break;
  }
  pthread_mutex_unlock(&mutex);

  pthread_cond_destroy(&cond);
  pthread_mutex_destroy(&mutex);
}

struct TickThread {
  std::atomic<int32_t> intervalUs;
  TickCallback* callback;
  pthread_t thread;
  bool started;
};

namespace {
void* tickThreadMain(void* arg) {
  auto* record = static_cast<TickThread*>(arg);
  for (;;) {
    int32_t interval = record->intervalUs.load(std::memory_order_acquire);
    if (interval == 0) break;
    timespec ts{interval / 1000000, static_cast<long>(interval % 1000000) * 1000};
    nanosleep(&ts, nullptr);
    if (record->intervalUs.load(std::memory_order_acquire) == 0) break;
    record->callback->tick();
  }
  return nullptr;
}
}  // namespace

TickThread* startTickThread(int32_t intervalUs, TickCallback* callback) {
  void* mem = platformMalloc(sizeof(TickThread));
  if (mem == nullptr) return nullptr;
  auto* record = new (mem) TickThread{};
  record->intervalUs.store(intervalUs, std::memory_order_relaxed);
  record->callback = callback;
  record->started = intervalUs > 0 && callback != nullptr &&
                    pthread_create(&record->thread, nullptr, tickThreadMain, record) == 0;
  return record;
}

void stopTickThread(TickThread* record) {
  if (record == nullptr) return;
  if (record->started) {
    record->intervalUs.store(0, std::memory_order_release);
    pthread_join(record->thread, nullptr);
  }
  record->~TickThread();
  platformFree(record);
}

// ---------------------------------------------------------------- memory, environment

void* platformMalloc(size_t size) {
  return std::malloc(size);
}

void* platformRealloc(void* p, size_t size) {
  return std::realloc(p, size);
}

void platformFree(void* p) {
  std::free(p);
}

const char* platformGetenv(const char* name) {
  return std::getenv(name);
}

void setDebugPrintHook(DebugPrintHook hook) {
  g_debugPrintHook.store(hook);
}

void debugPrint(const char* text) {
  if (DebugPrintHook hook = g_debugPrintHook.load()) {
    hook(text);
  } else {
    std::printf("%s", text);
    std::fflush(stdout);
  }
}

void setLogHook(LogHook hook) {
  g_logHook.store(hook);
}

void platformLog(const char* text) {
  if (LogHook hook = g_logHook.load()) {
    hook(text);
  } else {
    std::fputs(text, stderr);
  }
}

// ---------------------------------------------------------------- randomness

bool readRandomFile(const char* path, void* buffer, size_t length) {
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  size_t got = length == 0 ? 0 : std::fread(buffer, 1, length, f);
  std::fclose(f);
  return got == length;
}

bool readDevRandom(void* buffer, size_t length) {
  return readRandomFile("/dev/random", buffer, length);
}

// ---------------------------------------------------------------- stack scanning

namespace {
// A separate frame below callWithRegistersSaved's: its local lies below every
// register that frame spilled, whatever order the compiler chose for it.
__attribute__((noinline)) void callBelowSpill(StackVisitor fn, void* arg) {
  void* volatile marker = nullptr;
  fn(const_cast<void**>(&marker), arg);
  asm volatile("" ::: "memory");
}
}  // namespace

__attribute__((noinline)) void callWithRegistersSaved(StackVisitor fn, void* arg) {
  // Makes the prologue save every callee-saved register in this frame.
  __builtin_unwind_init();
  callBelowSpill(fn, arg);
  asm volatile("" ::: "memory");
}

void* threadStackBase() {
  // The bounds' own cache: the main thread's mappings are parsed once for
  // both questions.
  return reinterpret_cast<void*>(threadStackBounds().high);
}

ThreadStackBounds threadStackBounds() {
  // Reading the main thread's attributes parses the process's mappings:
  // once per thread is enough, the bounds never change.
  thread_local ThreadStackBounds bounds;
  if (bounds.high == 0) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr && size) {
        bounds.low = reinterpret_cast<uintptr_t>(addr);
        bounds.high = bounds.low + size;
      }
      pthread_attr_destroy(&attr);
    }
  }
  return bounds;
}

// ---------------------------------------------------------------- spin lock

void SpinLock::pause() noexcept {
  // On a loaded machine the holder may be descheduled: give up the core
  // instead of burning the holder's time slice.
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
  sched_yield();
}

}  // namespace tq
