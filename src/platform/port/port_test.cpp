#include "platform/port/port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

namespace tq {
namespace {

TEST(PortTime, TimebaseFractionGivesTickRate) {
  EXPECT_EQ(ticksPerSecondFor({1, 1}), 1000000000u);
  EXPECT_EQ(ticksPerSecondFor({125, 3}), 24000000u);
  EXPECT_EQ(platformTicksPerSecond(), 1000000000u);
  EXPECT_EQ(platformPageSize(), 4096u);
}

TEST(PortTime, WallClockAndZoneOffsets) {
  double wall = wallClockMillis();
  EXPECT_EQ(wall, static_cast<double>(static_cast<int64_t>(wall))) << "whole milliseconds";
  EXPECT_LT(std::abs(wall - static_cast<double>(platformCurrentTimeMillis())), 1000.0);

  // A rule-based zone needs no zone files: five hours west, daylight saving
  // from March to November. The zone offset leaves daylight saving out.
  const char* saved = getenv("TZ");
  std::string savedTz = saved ? saved : "";
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  EXPECT_EQ(localTimeZoneAdjustment(), -5 * 3600000.0);
  EXPECT_EQ(daylightSavingAdjustment(1593604800000.0), 3600000.0);  // 2020-07-01
  EXPECT_EQ(daylightSavingAdjustment(1578009600000.0), 0.0);        // 2020-01-03
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(localTimeZoneAdjustment(), 0.0);
  saved ? setenv("TZ", savedTz.c_str(), 1) : unsetenv("TZ");
  tzset();
}

TEST(PortTime, JitterPartsAlwaysCoverTheInterval) {
  // 100 us on a 24 MHz clock is 2400 ticks; the split point moves but the
  // two parts always add up to the whole interval.
  static uint64_t seeds[] = {0, 1, 7, 0x7FFFFFFE, 123456789012345ull};
  for (uint64_t s : seeds) {
    JitterGenerator gen;
    static uint64_t seedValue;
    seedValue = s;
    auto seed = +[] { return seedValue == 0 ? seedValue++ : seedValue; };  // 0 is retried
    uint32_t seen = 0;
    for (int i = 0; i < 200; ++i) {
      uint32_t a = 0, b = 0;
      gen.split(100, ticksPerSecondFor({125, 3}), &a, &b, seed);
      ASSERT_EQ(a + b, 2400u);
      ASSERT_LT(a, 2400u);
      seen |= a;
    }
    EXPECT_NE(gen.state(), 0u);
    EXPECT_NE(seen, 0u) << "the split point never moved";
  }
  // An interval below one tick still yields one whole tick.
  JitterGenerator gen;
  uint32_t a = 9, b = 9;
  gen.split(0, 24000000, &a, &b);
  EXPECT_EQ(a + b, 1u);
}

TEST(PortTime, JitterOnLongIntervalsEndsAndKeepsTheLength) {
  // Nanosecond ticks: 3 s is more ticks than the generator's range (the split
  // must still end), 5 s more than 32 bits hold (held at the largest length,
  // not wrapped to a short one).
  struct Case {
    uint32_t intervalUs;
    uint64_t ticks;
  } cases[] = {{2147484, 2147484000u}, {3000000, 3000000000u}, {5000000, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    JitterGenerator gen;
    for (int i = 0; i < 20; ++i) {
      uint32_t a = 0, b = 0;
      gen.split(c.intervalUs, 1000000000u, &a, &b);
      ASSERT_EQ(uint64_t{a} + b, c.ticks) << c.intervalUs;
    }
  }
}

TEST(PortThreads, ConditionTimeoutSplitsMilliseconds) {
  RelativeTimeout t = relativeTimeoutFor(1500);
  EXPECT_EQ(t.seconds, 1);
  EXPECT_EQ(t.nanoseconds, 500000000L);
  t = relativeTimeoutFor(999);
  EXPECT_EQ(t.seconds, 0);
  EXPECT_EQ(t.nanoseconds, 999000000L);

  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t c = PTHREAD_COND_INITIALIZER;
  pthread_mutex_lock(&m);
  EXPECT_TRUE(platformConditionWaitFor(&c, &m, 5)) << "nothing signals: must report a time-out";
  pthread_mutex_unlock(&m);
}

TEST(PortThreads, TickThreadTicksUntilStopped) {
  struct Counter : TickCallback {
    std::atomic<int> n{0};
    void tick() override { n.fetch_add(1); }
  } counter;
  TickThread* t = startTickThread(1000, &counter);
  ASSERT_NE(t, nullptr);
  while (counter.n.load() < 3) platformSleepMillis(1);
  stopTickThread(t);
  int after = counter.n.load();
  platformSleepMillis(5);
  EXPECT_EQ(counter.n.load(), after);
  stopTickThread(nullptr);
}

TEST(PortRandom, ReadsWholeLengthOrFails) {
  unsigned char buf[16] = {};
  EXPECT_TRUE(readDevRandom(buf, 0));
  EXPECT_TRUE(readDevRandom(buf, sizeof buf));
  EXPECT_FALSE(readRandomFile("/nonexistent/random", buf, 1));

  char path[] = "/tmp/tq_port_randomXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  close(fd);
  EXPECT_TRUE(readRandomFile(path, buf, 3));
  EXPECT_FALSE(readRandomFile(path, buf, 8)) << "a short read is a failure";
  unlink(path);
}

TEST(PortStack, VisitorSeesStackBelowCallerAndBaseAbove) {
  int local = 0;
  struct Seen {
    void* sp;
  } seen{nullptr};
  callWithRegistersSaved(
      +[](void* sp, void* arg) { static_cast<Seen*>(arg)->sp = sp; }, &seen);
  EXPECT_LT(seen.sp, static_cast<void*>(&local));
  EXPECT_GT(threadStackBase(), static_cast<void*>(&local));
}

TEST(PortOutput, HooksCaptureText) {
  static std::string got;
  got.clear();
  setDebugPrintHook(+[](const char* t) { got += t; });
  setLogHook(+[](const char* t) { got += t; });
  debugPrint("a");
  platformLog("b");
  setDebugPrintHook(nullptr);
  setLogHook(nullptr);
  EXPECT_EQ(got, "ab");
}

}  // namespace
}  // namespace tq
