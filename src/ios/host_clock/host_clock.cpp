/*
 * Feeds the runtime's timers, wall time and sleeps from one shared host clock, so they advance
 * together; only wall time in real mode is read from the system instead.
 */
#include "ios/host_clock/host_clock.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

#include "standin/host/host_clock.h"

namespace tq::ios {

namespace {
// The first microsecond reading is offset so a reading is never 0 (the
// timer base treats 0 as unset).
constexpr uint64_t kOffsetMicros = 1'000'000;
}

uint64_t HostClockSource::monotonicMicroseconds() {
  return static_cast<uint64_t>(standin::host::hostClock().nowMicros()) + kOffsetMicros;
}

double HostClockSource::wallMillisecondsUtc() {
  standin::host::HostClock& clock = standin::host::hostClock();
  if (clock.mode() == standin::host::ClockMode::Virtual) return kVirtualWallOriginMs + clock.nowMicros() / 1000.0;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

void HostClockSource::sleepMilliseconds(uint32_t ms) {
  standin::host::HostClock& clock = standin::host::hostClock();
  // On Linux the main thread's id equals the process id. The wait below takes an absolute
  // deadline: a 40 ms sleep ends 40000 microseconds from now.
  bool mainThread = syscall(SYS_gettid) == getpid();
  clock.waitUntil(clock.nowMicros() + int64_t{ms} * 1000, mainThread, nullptr);
}

void installHostClock() {
  static HostClockSource source;
  setClockSource(&source);
  initTimerBase();
}

}  // namespace tq::ios
