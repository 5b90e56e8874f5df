#include "standin/coremotion/motion_manager.h"

#include <gtest/gtest.h>

#include <vector>

#include "standin/corefoundation/run_loop.h"
#include "standin/host/host_clock.h"

namespace tq::standin::coremotion {
namespace {

class MotionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { host::hostClock().reset(host::ClockMode::Virtual); }
  void TearDown() override { host::hostClock().reset(host::ClockMode::Virtual); }
  // Runs the main loop until `ms` of virtual time from the clock's origin.
  static void runUntilMs(int64_t ms) { CFRunLoop::main()->runUntil(ms * 1000); }
  static int64_t nowMs() { return host::hostClock().nowMicros() / 1000; }
};

TEST_F(MotionManagerTest, ReportsArriveNoSoonerThanTheIntervalAndTheLatestWins) {
  CMMotionManager m;
  m.setAccelerometerUpdateInterval(0.05);
  std::vector<std::pair<int64_t, double>> heard;
  m.startAccelerometerUpdates(
      [&](const CMAccelerometerData& d) { heard.emplace_back(int64_t(d.timestamp * 1000 + 0.5), d.acceleration.x); });
  reportAcceleration({1, 0, 0});
  runUntilMs(10);
  // A flood within one interval: only the last one is delivered, at the
  // interval after the first delivery.
  for (int i = 0; i < 1000000; ++i) reportAcceleration({double(i), 0, 0});
  runUntilMs(200);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], (std::pair<int64_t, double>{0, 1}));
  EXPECT_EQ(heard[1], (std::pair<int64_t, double>{50, 999999}));
  // A report long after the last delivery comes at the next turn.
  reportAcceleration({-1e308, 0, 0});
  runUntilMs(300);
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[2], (std::pair<int64_t, double>{200, -1e308}));
  // Stopped: reports go nowhere, and a waiting one is dropped.
  reportAcceleration({7, 0, 0});
  m.stopAccelerometerUpdates();
  runUntilMs(400);
  EXPECT_EQ(heard.size(), 3u);
  EXPECT_EQ(runningMotionUpdates(), 0);
}

TEST_F(MotionManagerTest, IntervalsAndAttitudeReachOnlyTheirOwnUpdates) {
  CMMotionManager m;
  m.setDeviceMotionUpdateInterval(-1);
  EXPECT_EQ(m.deviceMotionUpdateInterval(), 0);
  m.setDeviceMotionUpdateInterval(1e12);
  EXPECT_GT(m.deviceMotionUpdateInterval(), 1e11);
  m.setDeviceMotionUpdateInterval(0.1);
  std::vector<CMQuaternion> heard;
  int accelerations = 0;
  m.startDeviceMotionUpdates([&](const CMDeviceMotion& d) { heard.push_back(d.quaternion); });
  CMMotionManager other;
  other.startAccelerometerUpdates([&](const CMAccelerometerData&) { ++accelerations; });
  EXPECT_EQ(runningMotionUpdates(), 2);
  reportAttitude({0.1, 0.2, 0.3, 0.9});
  runUntilMs(50);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].w, 0.9);
  EXPECT_EQ(heard[0].z, 0.3);
  EXPECT_EQ(accelerations, 0);
  // A handler that deletes its manager ends the deliveries safely.
  auto* doomed = new CMMotionManager();
  int doomedHeard = 0;
  doomed->startAccelerometerUpdates([&](const CMAccelerometerData&) {
    ++doomedHeard;
    delete doomed;
  });
  reportAcceleration({1, 1, 1});
  runUntilMs(100);
  EXPECT_EQ(doomedHeard, 1);
  EXPECT_EQ(accelerations, 1);
}

}  // namespace
}  // namespace tq::standin::coremotion
