#include "player/script/player_isolate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include "player/core/player/entry_guard.h"
#include "player/core/player/host_services.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/player_host.h"
#include "player/core/player/stage_platform.h"
#include "player/script/test_support.h"
#include "surface/window/player_window.h"
#include "surface/window/player_window_host.h"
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

// A clock that moves only when the loop would wait for a step: a wait that
// is not ready at once jumps to its deadline.
class SteppedHostClock final : public WorkerHost::Clock {
 public:
  TimePoint now() override { return now_; }
  void waitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, TimePoint deadline,
                 const std::function<bool()>& ready) override {
    if (!ready() && deadline > now_) now_ = deadline;
  }
  int64_t elapsedMs() const { return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count(); }

 private:
  TimePoint start_ = std::chrono::steady_clock::now();
  TimePoint now_ = start_;
};

TEST_F(WorkerHostTest, StepsComeAtOnceThenEveryPeriodAndAPostIsServedBetweenThem) {
  WorkerHost host;
  SteppedHostClock clock;
  host.setClock(&clock);
  // Each idle pass: the time and the steps taken by then.
  std::vector<std::pair<int64_t, int32_t>> passes;
  EXPECT_TRUE(host.run(player_, [&] {
    passes.emplace_back(clock.elapsedMs(), host.frames());
    if (passes.size() == 2) host.wake();  // a message posted after the second step
    if (host.frames() == 4) host.stop();
  }));
  // The post is served at once, with no step of its own and no wait.
  const std::vector<std::pair<int64_t, int32_t>> expected = {{0, 1}, {250, 2}, {250, 2}, {500, 3}, {750, 4}};
  EXPECT_EQ(passes, expected);
  EXPECT_EQ(standin::host::hostClock().busyCount(), 0);
}

// A worker's player, made as a worker makes it: refused the camera, with
// no camera, cursor, orientation changes, full screen or display surface of
// its own, where the main player answers what this host has.
TEST_F(WorkerHostTest, AWorkersPlayerHasNoCameraCursorOrScreenOfItsOwn) {
  WorkerHost host;
  std::unique_ptr<PlatformPlayer> platform = makeWorkerPlatformPlayer(&host);
  CorePlayer* worker = createPlayer(player_->globals(), nullptr, player_, platform.get());
  ASSERT_NE(worker, nullptr);
  HostServices* services = worker->hostServices();
  EXPECT_NE(dynamic_cast<WorkerHostServices*>(services), nullptr);
  const struct {
    CorePlayer* player;
    const char* permission;
    bool orientation;
  } rows[] = {{player_, "unknown", true}, {worker, "denied", false}};
  for (const auto& row : rows) {
    HostServices* hs = row.player->hostServices();
    auto camera = hs->createCameraSupport(nullptr);
    ASSERT_NE(camera, nullptr) << row.permission;
    EXPECT_EQ(camera->permissionStatus(), row.permission);
    EXPECT_EQ(camera->cameraCount(), 0) << row.permission;
    EXPECT_EQ(camera->createCamera(-1), nullptr) << row.permission;
    auto stage = hs->createStageOrientationSupport(row.player);
    ASSERT_NE(stage, nullptr) << row.permission;
    EXPECT_EQ(stage->supportsOrientationChange(), row.orientation) << row.permission;
  }
  auto product = services->createMouseSupport(nullptr);
  auto* cursor = dynamic_cast<MouseCursorAdapter*>(product.get());
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->setCursor("hand"), 0);
  EXPECT_EQ(cursor->cursor(), nullptr);
  auto display = services->createDisplaySupport(worker, nullptr, nullptr);
  auto* adapter = dynamic_cast<WorkerStageAdapter*>(display.get());
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->setDisplayState("fullScreen", true, nullptr), 3200);
  // No screen: no platform window is attached to its window host, so every
  // surface it is asked for, of any engine type, is null.
  ASSERT_NE(worker->windowHost(), nullptr);
  PlayerWindow* window = worker->windowHost()->window();
  ASSERT_NE(window, nullptr);
  for (int32_t engine : {0, 3, 4}) EXPECT_EQ(window->createDisplayContext(engine, 0, 64, 64, 64, 64), nullptr) << engine;
  EXPECT_EQ(window->createSurface(64, 64, 0, 0, nullptr), nullptr);
  EXPECT_EQ(window->createGraphicsSurface(64, 64), nullptr);
  playerEntry(worker, kShutdownEntry, [&] { worker->close(); });
  delete worker;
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
