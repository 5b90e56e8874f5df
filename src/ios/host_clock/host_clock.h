#pragma once
// The runtime's clock over the host clock: once installed, the runtime's
// timer milliseconds, monotonic microseconds and sleeps follow the same time
// line as the run loops and the display link - virtual in headless runs, so
// script timers and frames replay identically.
//
// Wall time: in virtual mode a fixed origin (2024-01-01 00:00:00 UTC) plus
// the virtual time, so dates replay too; in real mode the system's.

#include "platform/time/clock.h"

namespace tq::ios {

class HostClockSource final : public ClockSource {
 public:
  uint64_t monotonicMicroseconds() override;
  double wallMillisecondsUtc() override;
  // Virtual mode: the main thread moves the clock by the slept time (when
  // no busy token is held; otherwise it waits for the holders), other
  // threads wait until the clock has moved that far. Real mode: sleeps.
  void sleepMilliseconds(uint32_t ms) override;
};

inline constexpr double kVirtualWallOriginMs = 1704067200000.0;

// Installs the host clock as the runtime's clock source (setClockSource)
// and starts the timer base. Idempotent.
void installHostClock();

}  // namespace tq::ios
