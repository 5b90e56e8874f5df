#include "script2/core/rate_history.h"

#include <cmath>
#include <limits>

#include "script2/core/test_tree_host.h"

namespace tq::script2 {
namespace {

using TreeTestForDevices = testing::TreeTest;

int32_t gNow = 0;
int32_t fakeClock() { return gNow; }

// Checks every `step` ms from `from` for `count` checks: which were due.
std::vector<int32_t> dueTimes(RateHistory& h, int32_t from, int32_t step, int count, double rate) {
  std::vector<int32_t> due;
  for (int i = 0; i < count; ++i) {
    gNow = from + i * step;
    int32_t at = -1;
    if (h.isFrameDue(&at, rate)) {
      EXPECT_EQ(at, gNow);
      due.push_back(gNow);
    }
  }
  return due;
}

// Frames every 50 ms against rate 10: every second one is due, the
// average interval having to reach 100 ms. After a clear the clock's 0 is
// the frame before: the first check is due at 1000 / rate and records only
// the time.
TEST(RateHistory, PacesFramesToTheRate) {
  RateHistory h(&fakeClock);
  EXPECT_EQ(dueTimes(h, 100, 50, 9, 10), (std::vector<int32_t>{100, 200, 300, 400, 500}));
  h.clear();
  EXPECT_EQ(h.time(), 0);
  gNow = 99;
  EXPECT_FALSE(h.isFrameDue(nullptr, 10));
  gNow = 100;
  EXPECT_TRUE(h.isFrameDue(nullptr, 10));
  EXPECT_EQ(h.entries(), 0u);
  EXPECT_EQ(h.time(), 100);
  // A late frame lets the average catch up: after a 250 ms gap the next
  // check 10 ms on is due ((250 + 10) / 2 >= 100), the one after not
  // ((250 + 10 + 10) / 3 < 100).
  gNow = 350;
  EXPECT_TRUE(h.isFrameDue(nullptr, 10));
  gNow = 360;
  EXPECT_TRUE(h.isFrameDue(nullptr, 10));
  gNow = 370;
  EXPECT_FALSE(h.isFrameDue(nullptr, 10));
}

// A rate of 0, below 0 or NaN is never due and records nothing (no
// division by zero); the clock wrapping past 2^31 - 1 still gives the
// interval forward.
TEST(RateHistory, UnpaceableRatesAndTheClockWrap) {
  RateHistory h(&fakeClock);
  for (double rate : {0.0, -5.0, std::nan("")}) {
    gNow = 5000;
    EXPECT_FALSE(h.isFrameDue(nullptr, rate)) << rate;
    EXPECT_EQ(h.time(), 0) << rate;
  }
  gNow = 0x7FFFFFFF - 40;
  h.record(1, 10);
  gNow = 60;  // wrapped: 101 ms later
  h.record(1, 10);
  double perSecond = 0;
  EXPECT_EQ(h.measure(&perSecond, nullptr), 101);
}

// The trim keeps the newest entries that reach the rate with a value among
// them; a run of skipped frames is bounded by max(rate, 1) x 4 entries
// (1,024 at most) however long it lasts.
TEST(RateHistory, TrimKeepsEnoughForTheRateAndBoundsSkippedRuns) {
  RateHistory h(&fakeClock);
  gNow = 10;
  for (int i = 0; i < 30; ++i) {
    gNow += 10;
    h.record(1, 5);
  }
  EXPECT_EQ(h.entries(), 5u);
  RateHistory skipped(&fakeClock);
  for (double rate : {3.0, 0.5, 10000.0}) {
    skipped.clear();
    gNow = 10;
    skipped.record(0, rate);
    for (int i = 0; i < 5000; ++i) {
      gNow += 1;
      skipped.record(0, rate);
    }
    const uint32_t cap = uint32_t(std::min(1024.0, std::max(rate, 1.0) * 4));
    EXPECT_EQ(skipped.entries(), cap) << rate;
  }
  // A value among the skipped ones ends the walk once the rate is reached.
  skipped.clear();
  gNow = 10;
  skipped.record(0, 3);
  for (intptr_t v : {7, 0, 0, 0, 0}) {
    gNow += 100;
    skipped.record(v, 3);
  }
  EXPECT_EQ(skipped.entries(), 5u);  // the valued entry is the fifth newest
}

TEST(RateHistory, MeasureGivesRatesOverTheCoveredTime) {
  RateHistory h(&fakeClock);
  double a = -1, b = -1;
  EXPECT_EQ(h.measure(&a, &b), 0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  gNow = 1000;
  h.record(0, 100);
  for (intptr_t bytes : {300, 0, 500, 200}) {
    gNow += 250;
    h.record(bytes, 100);
  }
  EXPECT_EQ(h.measure(&a, &b), 1000);
  EXPECT_DOUBLE_EQ(a, 3.0);     // three valued entries in one second
  EXPECT_DOUBLE_EQ(b, 1000.0);  // 1,000 bytes in it
  // Entries all at one instant cover no time: no rate, no division.
  RateHistory instant(&fakeClock);
  gNow = 5;
  instant.record(9, 100);
  instant.record(9, 100);
  EXPECT_EQ(instant.measure(&a, &b), 0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
}

TEST(DeviceArguments, NumbersAndIntegers) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    uint32_t out;
  };
  for (Case c : {Case{2.5, 3}, {-2.5, 4294967293u}, {std::nan(""), 0}, {inf, 0}, {-inf, 0}, {0.49, 0},
                 {-0.5, 4294967295u}, {4294967295.4, 4294967295u}, {4294967296.0, 0}, {1e20, 0xFFFFFFFFu},
                 {-1e20, 0}})
    EXPECT_EQ(deviceIntegerOf(c.in), c.out) << c.in;
}

// Through the script-2 number rule: texts convert, what gives NaN is 0.
TEST_F(TreeTestForDevices, ArgumentsTakeTheScriptNumberRule) {
  EXPECT_EQ(deviceNumberArgument(rt(), str("12.5")), 12.5);
  EXPECT_EQ(deviceNumberArgument(rt(), str("abc")), 0);
  EXPECT_EQ(deviceIntegerArgument(rt(), str("-2.5")), 4294967293u);
  EXPECT_EQ(deviceIntegerArgument(rt(), num(1e300)), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace tq::script2
