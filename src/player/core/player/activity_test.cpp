// Activity counters, idle and background throttling and platform events,
// with a recording event delivery.
#include <string>
#include <vector>

#include "player/core/player/player_test_support.h"
#include "gc/collector/enter_scope.h"
#include "player/core/player/script_events.h"
#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/objects/script_core.h"

namespace tq {
// The player's own throttle broadcast, for the tests.
class PlayerTestAccess {
 public:
  static void broadcastThrottle(CorePlayer& p, const char* state, double rate) { p.broadcastThrottle(state, rate); }
};
}  // namespace tq

namespace tq {
namespace {

class RecordingDelivery final : public ScriptEventDelivery {
 public:
  void broadcast(const PlayerEventRecord& e) override {
    events.push_back(std::string(e.type) + ":" + (e.state ? e.state : "") + ":" +
                     std::to_string(int(e.frameRate)));
  }
  void dispatchPath(void*, const PlayerEventRecord& e) override {
    events.push_back(std::string(e.type) + (e.fullScreen ? " full" : "") + (e.interactive ? " interactive" : ""));
  }
  void dispatchRender(void*) override { events.push_back("render"); }
  std::vector<std::string> events;
};

class ActivityTest : public testing::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    player_->setEventDelivery(&delivery_);
  }
  RecordingDelivery delivery_;
};

TEST_F(ActivityTest, FullRateRequestsHoldSlowMoviesAtTwentyMilliseconds) {
  struct Row {
    uint16_t rate;  // 8.8
    int32_t overrideWhileHeld;
  } rows[] = {{24 << 8, 20}, {60 << 8, 0}, {50 << 8, 0}};
  for (const Row& r : rows) {
    delete player_;
    globals_->destroy();
    makePlayer();
    load(r.rate);
    player_->changeFullRateRequests(true);
    EXPECT_EQ(player_->framePeriodOverride(), r.overrideWhileHeld) << r.rate;
    EXPECT_EQ(player_->fullRateCount(), 1);
    player_->changeFullRateRequests(false);
    EXPECT_EQ(player_->framePeriodOverride(), 0);
    // A decrement at 0 stays at 0.
    player_->changeFullRateRequests(false);
    EXPECT_EQ(player_->fullRateCount(), 0);
  }
}

TEST_F(ActivityTest, TheLastSoundToStopThrottlesABackgroundedPlayer) {
  load(24 << 8);
  player_->setStateBit(CorePlayer::kInBackground, true);
  player_->changeSoundActivity(true);
  player_->changeSoundActivity(true);
  player_->changeSoundActivity(false);
  EXPECT_EQ(player_->soundCount(), 1);
  EXPECT_FALSE(player_->backgroundThrottled());
  player_->changeSoundActivity(false);
  EXPECT_EQ(player_->soundCount(), 0);
  EXPECT_TRUE(player_->backgroundThrottled());
  EXPECT_EQ(player_->frameTimerIntervalMs(), 250);
  // A sound starting lifts it again.
  player_->changeSoundActivity(true);
  EXPECT_FALSE(player_->backgroundThrottled());
  EXPECT_EQ(delivery_.events, (std::vector<std::string>{"throttle:throttle:4", "throttle:resume:24"}));
}

// A "resume" goes out once after each throttle or pause, and once at the
// start; repeated ones are dropped.
TEST_F(ActivityTest, ResumeFollowsEachThrottleOnce) {
  for (const char* state : {"resume", "resume", "pause", "resume", "resume", "throttle", "throttle", "resume"})
    PlayerTestAccess::broadcastThrottle(*player_, state, 12);
  EXPECT_EQ(delivery_.events, (std::vector<std::string>{"throttle:resume:12", "throttle:pause:12", "throttle:resume:12",
                                                        "throttle:throttle:12", "throttle:throttle:12",
                                                        "throttle:resume:12"}));
}

TEST_F(ActivityTest, IdleThrottleAndPlatformEvents) {
  load(24 << 8);
  player_->setIdleThrottle(1);
  EXPECT_TRUE(player_->idleThrottled());
  player_->setIdleThrottle(7);  // neither on nor off
  EXPECT_TRUE(player_->idleThrottled());
  // Activity lifts the idle throttle first.
  player_->changeFullRateRequests(true);
  EXPECT_FALSE(player_->idleThrottled());
  player_->setIdleThrottle(1);  // a counter above 0: stays at full speed
  EXPECT_FALSE(player_->idleThrottled());
  EXPECT_EQ(delivery_.events, (std::vector<std::string>{"throttle:throttle:4", "throttle:resume:24"}));

  // Suspend while offscreen throttles; unsuspend clears the flag; unknown
  // numbers and event 9 without a root URL change nothing.
  player_->setStateBit(CorePlayer::kOffscreen, true);
  player_->handlePlatformEvent(3);
  EXPECT_TRUE(player_->suspended());
  EXPECT_TRUE(player_->backgroundThrottled());
  player_->handlePlatformEvent(4);
  EXPECT_FALSE(player_->suspended());
  player_->handlePlatformEvent(2);
  player_->handlePlatformEvent(14);
  player_->handlePlatformEvent(9);
  player_->pause();
  player_->handlePlatformEvent(13);
  EXPECT_FALSE(player_->isPaused());

  player_->adjustRenderHold(0);
  player_->adjustRenderHold(1);
  player_->adjustRenderHold(1);
  EXPECT_EQ(player_->renderHolds(), 0);
}

// The movie's jitter: the configured values, none for a host the
// configuration exempts; not kept while the movie has no URL, kept once it
// has one (a later URL changes nothing).
TEST_F(ActivityTest, JitterSettingsFollowTheMoviesHostAndAreReadOnce) {
  testing::TempFolders folders("tq_activity_jitter");
  folders.writeBundle("tqs.cfg",
                      "TimerJitterMicroseconds=400\nEventJitterMicroseconds=300\n"
                      "InsecureJitterDisabledDomain=*.example.com\n");
  const struct {
    const char* url;
    int32_t timer, event;
  } cases[] = {{"https://a.example.com/m.qpv", 0, 0}, {"https://example.org/m.qpv", 400, 300}};
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(remakePlayerWithBundle(folders.bundle.string()));
    EXPECT_EQ(player_->jitterSettings().timerUs, 400) << "no URL yet";
    player_->setRootUrl(c.url);
    EXPECT_EQ(player_->jitterSettings().timerUs, c.timer) << c.url;
    EXPECT_EQ(player_->jitterSettings().eventUs, c.event) << c.url;
    // The script-2 date clock asks the same.
    EXPECT_EQ(static_cast<script2::Script2Host&>(*player_).timerJitter(), c.timer) << c.url;
    player_->setRootUrl(c.timer ? "https://b.example.com/" : "https://example.org/");
    EXPECT_EQ(player_->jitterSettings().timerUs, c.timer) << c.url;
  }
}

// Resume (13) without data writes its life-events line only when it
// resumes a paused player, with the root URL's last component; the pause
// and the resume write their own lines.
TEST_F(ActivityTest, ResumeWithoutDataLogsTheResumeOfAPausedPlayer) {
  testing::TempFolders folders("tq_activity_log");
  folders.writeBundle("tqs.cfg", "EnableFileLogging=4\n");
  ASSERT_NO_FATAL_FAILURE(remakePlayerWithBundle(folders.bundle.string()));
  player_->setRootUrl("app:/games/sums.qpv");
  player_->handlePlatformEvent(13);  // not paused: nothing
  player_->pause();
  player_->handlePlatformEvent(13);
  EXPECT_FALSE(player_->isPaused());
  player_->setRootUrl("");
  player_->pause();
  player_->handlePlatformEvent(13);
  EXPECT_EQ(folders.readLog("playerlifeevents.txt"),
            "Player paused [sums.qpv]\r\n"
            "Player kEventPlayerResume event [sums.qpv] non selective \r\n"
            "Player resumed [sums.qpv]\r\n"
            "Player paused [Unknown]\r\n"
            "Player kEventPlayerResume event [Unknown] non selective \r\n"
            "Player resumed [Unknown]\r\n");
}

// A delivery that, as the event layer will, broadcasts over a copy of the
// player's list; one listener removes itself and another while it runs.
class ListDelivery final : public ScriptEventDelivery {
 public:
  explicit ListDelivery(CorePlayer* p) : p_(p) {}
  void broadcast(const PlayerEventRecord& e) override {
    BroadcastList list = std::string(e.type) == "activate" ? BroadcastList::kActivate
                                                           : BroadcastList::kDeactivate;
    PointerList<void> copy(p_->collector());
    p_->copyBroadcastListeners(list, copy);
    for (uint32_t i = 0; i < copy.length(); ++i) {
      reached.push_back(copy.get(i));
      if (i == 0) {
        p_->removeBroadcastListener(list, copy.get(0));
        p_->removeBroadcastListener(list, copy.get(1));
      }
    }
  }
  void dispatchPath(void*, const PlayerEventRecord&) override {}
  std::vector<void*> reached;

 private:
  CorePlayer* p_;
};

TEST_F(ActivityTest, ActivationBroadcastsOverACopyOfTheList) {
  Collector* c = player_->collector();
  CollectorEnterScope scope(c);
  GCRoot<void> a(c, c->alloc(16, 0)), b(c, c->alloc(16, 0)), d(c, c->alloc(16, 0));
  for (void* x : {a.get(), b.get(), a.get(), d.get()})
    player_->addBroadcastListener(BroadcastList::kActivate, x);
  player_->addBroadcastListener(BroadcastList::kDeactivate, d.get());
  ListDelivery delivery(player_);
  player_->setEventDelivery(&delivery);
  player_->setActive(true);
  EXPECT_TRUE(player_->active());
  // Everyone in the list when the broadcast began is reached, once.
  EXPECT_EQ(delivery.reached, (std::vector<void*>{a.get(), b.get(), d.get()}));
  PointerList<void> left(c);
  player_->copyBroadcastListeners(BroadcastList::kActivate, left);
  ASSERT_EQ(left.length(), 1u);
  EXPECT_EQ(left.get(0), d.get());
  delivery.reached.clear();
  player_->setActive(false);
  EXPECT_FALSE(player_->active());
  EXPECT_EQ(delivery.reached, (std::vector<void*>{d.get()}));
}

// Each dispatch to script runs under a sampler frame of its own, and only
// while a sampler names frames.
class LabelDelivery final : public ScriptEventDelivery {
 public:
  explicit LabelDelivery(CorePlayer* p) : p_(p) {}
  void broadcast(const PlayerEventRecord& e) override {
    auto* top = static_cast<CallStackEntry*>(p_->callStackCore()->debugCallStack());
    String* label = top ? top->label() : nullptr;
    labels.push_back(std::string(e.type) + " " + (label ? utf8Text(label) : ""));
  }
  void dispatchPath(void*, const PlayerEventRecord& e) override { broadcast(e); }
  void dispatchRender(void*) override {
    PlayerEventRecord e;
    e.type = "render";
    broadcast(e);
  }
  std::vector<std::string> labels;

 private:
  CorePlayer* p_;
};

TEST_F(ActivityTest, DispatchesRunUnderTheirSamplerFrames) {
  LabelDelivery delivery(player_);
  player_->setEventDelivery(&delivery);
  auto previous = diagnosticsHooks().pseudoFrameName.exchange(
      [](ScriptCore* core, const char* label) { return core->internStringUTF8(label); });
  player_->setActive(true);
  player_->setActive(false);
  PlayerTestAccess::broadcastThrottle(*player_, "throttle", 4);
  int stage = 0;  // the stage's root object, opaque to the player
  player_->dispatchStageEvent(&stage, "resize");
  player_->dispatchFullScreenEvent(&stage, true, false);
  player_->dispatchRenderEvent(&stage);
  diagnosticsHooks().pseudoFrameName.store(previous);
  PlayerTestAccess::broadcastThrottle(*player_, "resume", 24);
  EXPECT_EQ(delivery.labels,
            (std::vector<std::string>{"activate [activateEvent]", "deactivate [activateEvent]",
                                      "throttle [thottleEvent]", "resize [stageEvent]",
                                      "fullScreen [fullScreenEvent]", "render [renderEvent]", "throttle "}));
}

// The stage's resize reaches its script object; content above version 11
// hears "render" right after it. The full-screen event carries the state.
TEST_F(ActivityTest, StageResizeAndFullScreenReachTheStage) {
  int stage = 0;
  for (int version : {11, 12}) {
    delete player_;
    globals_->destroy();
    makePlayer();
    player_->setEventDelivery(&delivery_);
    std::vector<uint8_t> movie = testing::oneFrameMovie(24 << 8, uint8_t(version));
    ASSERT_EQ(player_->loadRootMovie(movie.data(), movie.size()), 0);
    delivery_.events.clear();
    player_->onStageResize(&stage);
    const std::vector<std::string> want =
        version > 11 ? std::vector<std::string>{"resize", "render"} : std::vector<std::string>{"resize"};
    EXPECT_EQ(delivery_.events, want) << version;
  }
  delivery_.events.clear();
  player_->dispatchFullScreenEvent(&stage, true, true);
  player_->dispatchFullScreenEvent(&stage, false, false);
  player_->dispatchStageEvent(nullptr, "resize");  // no stage: nothing
  EXPECT_EQ(delivery_.events, (std::vector<std::string>{"fullScreen full interactive", "fullScreen"}));
}

}  // namespace
}  // namespace tq
