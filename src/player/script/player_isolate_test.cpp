#include "player/script/player_isolate.h"

#include <gtest/gtest.h>

#include "player/script/test_support.h"
#include "vm/exec/workers/aggregate.h"

namespace tq {
namespace {

TEST(IsolateListenerTableTest, GrowsOnTheEighthListenerAndKeepsOneEntryPerKey) {
  IsolateListenerTable table;
  Isolate* watched = reinterpret_cast<Isolate*>(uintptr_t(0x1000));
  for (int64_t key = 1; key <= 7; ++key) table.insert(key << 3, watched);
  EXPECT_EQ(table.bucketCount(), 16u);
  table.insert(8 << 3, watched);
  EXPECT_EQ(table.bucketCount(), 32u);
  EXPECT_EQ(table.size(), 8u);
  // Every entry moved to its new bucket.
  for (int64_t key = 1; key <= 8; ++key) EXPECT_EQ(table.find(key << 3), watched) << key;
  // The same key again replaces its value.
  Isolate* other = reinterpret_cast<Isolate*>(uintptr_t(0x2000));
  table.insert(3 << 3, other);
  EXPECT_EQ(table.size(), 8u);
  EXPECT_EQ(table.find(3 << 3), other);
  EXPECT_TRUE(table.remove(3 << 3));
  EXPECT_FALSE(table.remove(3 << 3));
  EXPECT_EQ(table.find(3 << 3), nullptr);
  EXPECT_EQ(table.size(), 7u);
}

using WorkerHostTest = testing::NativeTest;

TEST_F(WorkerHostTest, AStopBeforeTheRunEndsItAtItsStart) {
  WorkerHost host;
  host.stop();
  int idles = 0;
  EXPECT_FALSE(host.run(player_, [&] { ++idles; }));
  EXPECT_EQ(host.frames(), 0);
  EXPECT_EQ(idles, 0);
  // A post to a host that has ended would hold the clock for ever.
  host.wake();
  EXPECT_EQ(standin::host::hostClock().busyCount(), 0);
}

TEST_F(WorkerHostTest, TheFirstStepComesAtOnceAndAPostHoldsTheClockUntilServed) {
  WorkerHost host;
  host.wake();  // a message posted before the loop runs
  EXPECT_EQ(standin::host::hostClock().busyCount(), 1);
  int busyAtIdle = -1;
  EXPECT_TRUE(host.run(player_, [&] {
    busyAtIdle = standin::host::hostClock().busyCount();
    host.stop();
  }));
  // One frame step, without waiting a period; served before idle.
  EXPECT_EQ(host.frames(), 1);
  EXPECT_EQ(busyAtIdle, 0);
}

class PlayerIsolateTest : public testing::NativeTest {
 protected:
  PlayerIsolate* primordial() { return static_cast<PlayerIsolate*>(isolateOfCore(core())); }
  Aggregate* group() { return core()->workerGroup(); }
};

TEST_F(PlayerIsolateTest, AListenerRegisteredTwiceFromOnePlayerIsOneEntry) {
  PlayerIsolate* self = primordial();
  ASSERT_NE(self, nullptr);
  ASSERT_GE(self->targetId(), 0);
  auto* watched = static_cast<PlayerIsolate*>(group()->newIsolate(self));
  ASSERT_NE(watched, nullptr);
  watched->addStateListener(self);
  watched->addStateListener(self);
  EXPECT_EQ(watched->stateListenerCount(), 1u);
  watched->removeStateListener(self);
  EXPECT_EQ(watched->stateListenerCount(), 0u);
}

TEST_F(PlayerIsolateTest, OnlyRunningAndEndingStatesArePostedAndTheEndLetsTheClockGo) {
  PlayerIsolate* self = primordial();
  auto* watched = static_cast<PlayerIsolate*>(group()->newIsolate(self));
  watched->addStateListener(self);
  const int before = platform_->serviceRequests();
  group()->setIsolateState(watched, kWorkerStarting);
  group()->setIsolateState(watched, kWorkerStartCode);
  EXPECT_EQ(platform_->serviceRequests(), before);  // 2 and 3 are not posted
  watched->holdHostClock();
  EXPECT_EQ(standin::host::hostClock().busyCount(), 1);
  group()->setIsolateState(watched, kWorkerFinished);
  EXPECT_EQ(platform_->serviceRequests(), before + 1);
  EXPECT_EQ(standin::host::hostClock().busyCount(), 0);
  // A player that has gone hears nothing more.
  self->detachPlayer();
  self->postChannelMessageAvailable(nullptr);
  EXPECT_TRUE(self->isGone());
}

}  // namespace
}  // namespace tq
