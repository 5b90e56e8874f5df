/*
 * Routes time readings and sleeps through one atomic ClockSource pointer, with the system clock
 * standing in while the pointer is null. The millisecond counter is the microsecond reading less a
 * base that is stored once. That base comes from the clock installed at the time, so a replacement
 * clock belongs in place before initTimerBase runs.
 */
#include "platform/time/clock.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <thread>

namespace tq {
namespace {

class SystemClock final : public ClockSource {
 public:
  uint64_t monotonicMicroseconds() override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000u + uint64_t(ts.tv_nsec) / 1000u;
  }
  double wallMillisecondsUtc() override {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
  }
  void sleepMilliseconds(uint32_t ms) override {
    timespec req{time_t(ms / 1000), long(ms % 1000) * 1'000'000L};
    // An interrupted nanosleep writes the time left back into req, so the loop sleeps only the
    // remainder. Another error ends it.
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
  }
};

SystemClock gSystemClock;
std::atomic<ClockSource*> gClock{nullptr};
std::atomic<uint64_t> gTimerBase{0};

}  // namespace

void VirtualClock::sleepMilliseconds(uint32_t ms) {
  if (advanceOnSleep_.load(std::memory_order_acquire)) advanceMilliseconds(ms);
  // A real pause keeps the sleeping thread from starving the one it waits for.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

ClockSource& systemClockSource() {
  return gSystemClock;
}

void setClockSource(ClockSource* source) {
  // The release store pairs with the acquire load in clockSource, so a thread that sees the
  // pointer also sees the finished clock.
  gClock.store(source, std::memory_order_release);
}

ClockSource& clockSource() {
  ClockSource* c = gClock.load(std::memory_order_acquire);
  return c ? *c : gSystemClock;
}

void initTimerBase() {
  uint64_t expected = 0;
  // A base of 0 means not yet set, so the exchange succeeds only then and later calls leave the
  // base alone.
  gTimerBase.compare_exchange_strong(expected, clockSource().monotonicMicroseconds());
}

int32_t timerMillisecondsFromElapsed(uint64_t elapsedMicros) {
  // Round first, then wrap: wrapping first lets a value just below 2^31 round
  // up to 2^31, which does not fit the counter.
  const double rounded = std::nearbyint(double(elapsedMicros) * 0.001);
  const uint64_t ms = uint64_t(rounded);
  return int32_t(ms & 0x7FFFFFFFu);
}

int32_t getTimerMilliseconds() {
  const uint64_t now = clockSource().monotonicMicroseconds();
  const uint64_t base = gTimerBase.load(std::memory_order_acquire);
  // A reading below the base, possible after a change of clock, counts as 0; the unsigned
  // difference would wrap to a huge value.
  return timerMillisecondsFromElapsed(now >= base ? now - base : 0);
}

uint64_t monotonicMicroseconds() {
  return clockSource().monotonicMicroseconds();
}

double currentTimeMillisecondsUtc() {
  return clockSource().wallMillisecondsUtc();
}

void sleepMilliseconds(uint32_t ms) {
  clockSource().sleepMilliseconds(ms);
}

}  // namespace tq
