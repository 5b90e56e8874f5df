/*
 * Checks the millisecond counter as a pure conversion and then through an installed VirtualClock.
 * The second test changes the process-wide clock source, so it restores the system clock before
 * its own clock is destroyed.
 */
#include "platform/time/clock.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

TEST(TimerMilliseconds, RoundsThenWrapsAt2To31) {
  constexpr uint64_t k2to31ms = uint64_t(1) << 31;
  struct Case {
    uint64_t elapsedMicros;
    int32_t expected;
  } cases[] = {
      {0, 0},
      {1499, 1},
      {1500, 2},  // tie goes to even
      {2500, 2},
      {k2to31ms * 1000 + 5000, 5},
      // Just below the wrap: rounding first must not produce 2^31.
      {k2to31ms * 1000 - 300, 0},
      {k2to31ms * 1000 - 600, 2147483647},
      {2 * k2to31ms * 1000 + 7000, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timerMillisecondsFromElapsed(c.elapsedMicros), c.expected) << c.elapsedMicros;
  }
}

TEST(TimerMilliseconds, FollowsTheInstalledClock) {
  VirtualClock clock;
  setClockSource(&clock);
  initTimerBase();
  const int32_t a = getTimerMilliseconds();
  clock.advanceMicroseconds(1500);
  const int32_t b = getTimerMilliseconds();
  // The base is set once per process, so its fraction of a millisecond may come from elsewhere;
  // 1500 microseconds can then round to a step of 1 or 2.
  EXPECT_TRUE(b - a == 1 || b - a == 2);
  const double wall = currentTimeMillisecondsUtc();
  clock.setAdvanceOnSleep(true);
  sleepMilliseconds(250);
  EXPECT_DOUBLE_EQ(currentTimeMillisecondsUtc() - wall, 250.0);
  setClockSource(nullptr);
  EXPECT_EQ(&clockSource(), &systemClockSource());
}

}  // namespace
}  // namespace tq
