#include <gtest/gtest.h>

#include "ios/host_clock/host_clock.h"
#include "standin/host/host_clock.h"

namespace tq::ios {
namespace {

TEST(HostClockSource, RuntimeTimersFollowTheVirtualHostClock) {
  standin::host::hostClock().reset(standin::host::ClockMode::Virtual);
  installHostClock();
  int32_t start = getTimerMilliseconds();
  double wall = currentTimeMillisecondsUtc();
  standin::host::hostClock().advanceTo(250'000);
  EXPECT_EQ(getTimerMilliseconds() - start, 250);
  EXPECT_DOUBLE_EQ(currentTimeMillisecondsUtc() - wall, 250);
  // A sleep on the main thread moves virtual time by the slept amount.
  sleepMilliseconds(40);
  EXPECT_EQ(getTimerMilliseconds() - start, 290);
  setClockSource(nullptr);
}

}  // namespace
}  // namespace tq::ios
