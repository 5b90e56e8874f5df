// The latency estimator's windows, weights, pauses and restarts.
#include <gtest/gtest.h>

#include <cmath>

#include "sound/stream/latency_estimator.h"

namespace tq {
namespace {

// Fills the current window with packets of 100 ms whose arrival spreads
// `lateMs` after the first, then moves to the next window.
void fillWindow(LatencyEstimator& e, uint32_t& clock, int32_t lateMs) {
  const int start = e.currentWindow();
  uint32_t stamp = clock;
  e.addPacket(stamp, 100, clock);
  while (e.currentWindow() == start) {
    stamp += 100;
    clock += 100;
    e.addPacket(stamp, 100, clock + uint32_t(lateMs));
  }
}

TEST(LatencyEstimator, WeightsTheCompletedWindowsNewestMost) {
  LatencyEstimator e;
  EXPECT_EQ(e.estimate(), 120) << "no packets: the minimum";
  uint32_t clock = 5000;
  fillWindow(e, clock, 500);
  // The newest completed window weighs 987 of 2582; the others count as
  // the minimum: (987 * 500 + 1595 * 120) / 2582 = 265.26.
  EXPECT_EQ(e.estimate(), 265);
  fillWindow(e, clock, 500);
  EXPECT_EQ(e.estimate(), int32_t((1597.0 * 500 + 985 * 120) / 2582));
  // Below the minimum counts as the minimum; far above, the maximum holds.
  LatencyEstimator late;
  for (int i = 0; i < 15; ++i) fillWindow(late, clock, 9000);
  EXPECT_EQ(late.estimate(), 3000);
  LatencyEstimator early;
  for (int i = 0; i < 15; ++i) fillWindow(early, clock, 30);
  EXPECT_EQ(early.estimate(), 120);
  // The current window does not count until it completes.
  LatencyEstimator current;
  current.addPacket(0, 100, 0);
  current.addPacket(100, 100, 5100);
  EXPECT_EQ(current.estimate(), 120);
}

TEST(LatencyEstimator, PausesCarryRestartsClearAndSpreadsPastTheRangeStartAgain) {
  LatencyEstimator e;
  // 400 ms late, paused, then 200 ms more: the window counts 600.
  e.addPacket(0, 100, 0);
  e.addPacket(100, 100, 500);
  e.pause();
  EXPECT_TRUE(std::isinf(e.window(0).first));
  EXPECT_EQ(e.window(0).carried, 400);
  e.addPacket(200, 100, 200);
  e.addPacket(300, 100, 500);
  uint32_t clock = 600;
  while (e.currentWindow() == 0) e.addPacket(clock, 100, clock), clock += 100;
  EXPECT_EQ(e.window(0).latest - e.window(0).first + e.window(0).carried, 600);
  EXPECT_EQ(e.estimate(), int32_t((987.0 * 600 + 1595 * 120) / 2582));
  // A pause in a window with no packet yet carries minus infinity: the
  // window counts as the minimum even once packets come again.
  LatencyEstimator empty;
  empty.pause();
  EXPECT_TRUE(std::isinf(empty.window(0).carried) && empty.window(0).carried < 0);
  empty.addPacket(0, 100, 0);
  empty.addPacket(100, 100, 2100);
  clock = 200;
  while (empty.currentWindow() == 0) empty.addPacket(clock, 100, clock), clock += 100;
  EXPECT_EQ(empty.estimate(), 120);
  // restartWindow empties the current window.
  LatencyEstimator again;
  again.addPacket(0, 100, 0);
  again.addPacket(100, 100, 900);
  again.restartWindow();
  EXPECT_TRUE(std::isinf(again.window(0).first));
  // A spread beyond 2^31 - 1 ms starts the window again.
  LatencyEstimator wide;
  wide.addPacket(0, 100, 0);
  wide.addPacket(0, 100, 0x80000000u);
  EXPECT_TRUE(std::isinf(wide.window(0).first));
  EXPECT_EQ(wide.window(0).latest, 0);
}

}  // namespace
}  // namespace tq
