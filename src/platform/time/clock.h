#pragma once
// Clocks of the player: a monotonic millisecond counter that wraps at 2^31,
// a monotonic microsecond counter and the wall clock. Every reading goes
// through one replaceable ClockSource so that tests and the headless player
// can run on a virtual clock.

#include <atomic>
#include <cstdint>

namespace tq {

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // Monotonic time in microseconds since an arbitrary origin.
  virtual uint64_t monotonicMicroseconds() = 0;
  // Milliseconds since 1970-01-01 UTC, with their fraction.
  virtual double wallMillisecondsUtc() = 0;
  // Blocks the calling thread; a virtual clock may instead advance itself.
  virtual void sleepMilliseconds(uint32_t ms) = 0;
};

// The real clocks (CLOCK_MONOTONIC, CLOCK_REALTIME, nanosleep).
ClockSource& systemClockSource();

// Installs the clock every reading uses; null restores the system clock. The
// source must outlive its installation.
void setClockSource(ClockSource* source);
ClockSource& clockSource();

// A clock that only moves when told to. With advance-on-sleep set, a sleep
// moves the clock forward by the slept time and returns after a real yield,
// so polling loops run through their time-outs without waiting.
class VirtualClock final : public ClockSource {
 public:
  explicit VirtualClock(uint64_t startMicros = 1'000'000, double wallMs = 1.7e12)
      : micros_(startMicros), wallOffsetMs_(wallMs - startMicros / 1000.0) {}

  uint64_t monotonicMicroseconds() override { return micros_.load(std::memory_order_acquire); }
  double wallMillisecondsUtc() override {
    return wallOffsetMs_ + micros_.load(std::memory_order_acquire) / 1000.0;
  }
  void sleepMilliseconds(uint32_t ms) override;

  void advanceMicroseconds(uint64_t us) { micros_.fetch_add(us, std::memory_order_acq_rel); }
  void advanceMilliseconds(uint64_t ms) { advanceMicroseconds(ms * 1000); }
  void setAdvanceOnSleep(bool on) { advanceOnSleep_.store(on, std::memory_order_release); }

 private:
  std::atomic<uint64_t> micros_;
  double wallOffsetMs_;
  std::atomic<bool> advanceOnSleep_{false};
};

// Sets the base of the millisecond counter once (later calls do nothing).
void initTimerBase();

// Milliseconds since the timer base, wrapping to 0 after 2^31 - 1. Compare
// readings as signed 32-bit differences.
int32_t getTimerMilliseconds();

// The counter value for a given elapsed time: rounded to the nearest
// millisecond (ties to even) and then wrapped, so the result is always in
// [0, 2^31).
int32_t timerMillisecondsFromElapsed(uint64_t elapsedMicros);

// Monotonic microseconds (no base).
uint64_t monotonicMicroseconds();

// Milliseconds since 1970-01-01 UTC with their fraction.
double currentTimeMillisecondsUtc();

// Sleeps the calling thread through the installed clock source.
void sleepMilliseconds(uint32_t ms);

}  // namespace tq
