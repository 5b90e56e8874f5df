#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player/core/player/entry_guard.h"
#include "player/core/player/local_connection_transport.h"
#include "player/core/player/player_net_service.h"
#include "player/core/player/player_test_support.h"
#include "vm/core/errors/call_stack_entry.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/objects/script_core.h"

namespace tq {
namespace {

using testing::PlayerTest;

TEST(PlayerTime, DifferencesWrapAtTheClockRange) {
  const int32_t top = 0x7fffffff;
  EXPECT_EQ(playerTimeDiff(5, top - 4), 10);
  EXPECT_EQ(playerTimeDiff(top - 4, 5), -10);
  EXPECT_EQ(playerTimeDiff(100, 40), 60);
  EXPECT_DOUBLE_EQ(scheduleDiff(10.0, top - 9), 20.0);
  EXPECT_DOUBLE_EQ(foldPlayerTime(double(int64_t(1) << 31) + 3.5), 3.5);
}

TEST(RunningSum8, FirstSampleFillsAndCapIgnores) {
  RunningSum8 r;
  r.add(40, 30000);
  EXPECT_EQ(r.sum, 320);
  r.add(5000, 30000);  // averaged
  EXPECT_EQ(r.average(), (320 - 40 + 5000) / 8);
  r.add(31000, 30000);  // not averaged
  r.add(-1, 30000);     // negative: ignored too
  EXPECT_EQ(r.sum, 320 - 40 + 5000);
}

// Frames counted in one second of ticks, from a steady state.
TEST_F(PlayerTest, SchedulingOnTheVirtualClock) {
  struct Case {
    uint16_t rate;
    int hz;
    int frames;
  };
  for (Case c : {Case{120 << 8, 60, 60}, {120 << 8, 120, 60}, {120 << 8, 240, 60},
                 {24 << 8, 60, 24}, {24 << 8, 1000, 24}}) {
    TearDown();
    makePlayer();
    load(c.rate);
    tick(1000, c.hz);
    int32_t before = player_->framesCounted();
    tick(1000, c.hz);
    EXPECT_NEAR(player_->framesCounted() - before, c.frames, 1) << c.rate / 256 << "fps at " << c.hz;
    EXPECT_EQ(player_->framesSkipped(), 0);
  }
}

// A stop ends the frame statistics of the content that went: the movie
// loaded next has measured nothing, so no statistics line is written for
// it until it plays.
TEST_F(PlayerTest, AStopStartsTheFrameStatisticsAgain) {
  testing::TempFolders folders("tq_frame_statistics");
  folders.writeBundle("tqs.cfg", "EnableFileLogging=1\n");
  ASSERT_NO_FATAL_FAILURE(remakePlayerWithBundle(folders.bundle.string()));
  load(24 << 8);
  tick(500, 60);
  player_->logFrameStatistics();
  const std::string first = folders.readLog("playerstats.txt");
  ASSERT_NE(first.find("frames="), std::string::npos) << first;
  player_->stopAll(false);
  load(24 << 8);
  player_->logFrameStatistics();
  EXPECT_EQ(folders.readLog("playerstats.txt"), first);
}

TEST_F(PlayerTest, SuspensionResynchronisesWithoutReplay) {
  load(24 << 8);
  tick(1000, 60);
  int32_t before = player_->framesCounted();
  clock_->advanceMilliseconds(5000);
  player_->DoPlay(true);
  EXPECT_EQ(player_->framesCounted() - before, 1);  // no burst of catch-up frames
  double due = scheduleDiff(player_->nextFrameDue(), platform_->currentTimeMs());
  EXPECT_GT(due, 0);
  EXPECT_LE(due, 1000.0 / 24 + 1);
  tick(1000, 60);
  EXPECT_NEAR(player_->framesCounted() - before, 25, 1);
}

TEST_F(PlayerTest, ScheduleKeepsRunningAcrossTheClockWrap) {
  TearDown();
  makePlayer((uint64_t(1) << 31) * 1000 - 500'000);  // 0.5 s before the wrap
  load(24 << 8);
  tick(400, 60);
  int32_t before = player_->framesCounted();
  tick(2000, 60);  // crosses 2^31 ms
  EXPECT_NEAR(player_->framesCounted() - before, 48, 1);
}

TEST_F(PlayerTest, QualityAdaptationTable) {
  struct Case {
    int32_t from;
    uint64_t step;  // ms per clock reading: 30 makes every frame late
    int32_t to;
  };
  for (Case c : {Case{2, 30, 0}, {0, 0, 1}, {2, 0, 2}}) {
    TearDown();
    makePlayer();
    load(24 << 8);
    player_->setQualityAdaptation(true);
    player_->setDisplayQuality(c.from);
    platform_->step = c.step;
    tick(1000, 24);
    EXPECT_EQ(player_->displayQuality(), c.to) << c.from << " step " << c.step;
    EXPECT_EQ(player_->qualityRedraws() > 0, c.from != c.to);
  }
}

TEST_F(PlayerTest, RepeatedThrottleRequestActsOnce) {
  load(24 << 8);
  for (int i = 0; i < 10; ++i) {
    player_->requestThrottle(1, 10.0);
    tick(100, 60);
  }
  EXPECT_EQ(player_->throttleState(), 1);
  EXPECT_EQ(player_->throttleEventsDispatched(), 1);
  player_->requestThrottle(2, 0);
  tick(200, 60);
  EXPECT_EQ(player_->throttleEventsDispatched(), 2);  // "resume" after a throttle
  tick(200, 60);
  EXPECT_EQ(player_->throttleEventsDispatched(), 2);
}

TEST_F(PlayerTest, FirstLightMoviePlaysItsFrameHeadless) {
  moviewriter::MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000)
      .fileAttributes(8)
      .tag(82, std::vector<uint8_t>(24 + 8, 0))
      .symbolClass({{0, "Main"}})
      .showFrame()
      .end();
  std::vector<uint8_t> file = w.file(moviewriter::BodyForm::kZlib);
  ASSERT_EQ(player_->loadRootMovie(file.data(), file.size()), 0);
  EXPECT_TRUE(player_->playing());
  EXPECT_EQ(headless().frameTimerRestarts(), 1);
  tick(100, 60);
  EXPECT_EQ(player_->rootTimeline()->currentFrame(), 0);
  EXPECT_GE(player_->stage().redraws, 1u);
  EXPECT_EQ(player_->abortState(), 0);
  EXPECT_EQ(player_->getRootMovieVersion(), 14);
}

TEST_F(PlayerTest, AbortSendsQuitOnce) {
  load(24 << 8);
  player_->abort();
  EXPECT_TRUE(player_->checkAbortAndQuit());
  EXPECT_TRUE(player_->checkAbortAndQuit());
  tick(100, 60);
  EXPECT_EQ(headless().quitCount(), 1);
  player_->setQuitDisabled(true);
  EXPECT_FALSE(player_->checkAbortAndQuit());
}

class CountTimer final : public PlayerTimer {
 public:
  CountTimer(int* count, double interval) : PlayerTimer(interval, true, nullptr, nullptr), n_(count) {}
  void fire() override { ++*n_; }

 private:
  int* n_;
};

// A timer faster than the frame rate fires between frames, a slower one with
// the frames; the quit clears them and drops the content.
TEST_F(PlayerTest, TimersFireInTheFrameStepAndTheQuitStopsEverything) {
  load(10 << 8);  // 100 ms frames
  int fast = 0, slow = 0;
  int32_t fastId = 0;
  playerEntry(player_, kCallbackEntry, [&] {
    fastId = player_->timers()->addTimer(new (player_->collector()) CountTimer(&fast, 25));
    player_->timers()->addTimer(new (player_->collector()) CountTimer(&slow, 200));
  });
  EXPECT_EQ(fastId, 1);
  tick(1000, 60);
  EXPECT_NEAR(fast, 40, 3);
  EXPECT_NEAR(slow, 5, 1);
  player_->abort();
  player_->DoPlay(true);
  EXPECT_EQ(headless().quitCount(), 1);
  EXPECT_EQ(player_->timers()->size(), 0u);
  EXPECT_EQ(player_->rootTimeline(), nullptr);
  EXPECT_FALSE(player_->playing());
  tick(200, 60);  // an aborted player only answers the abort
  EXPECT_EQ(headless().quitCount(), 1);
}

// Records what the frame step tells the profiler about URL responses.
class ResponseRecords final : public PlayerTelemetryOutlet {
 public:
  bool active() override { return true; }
  uint64_t now() override { return 0; }
  void metric(const char* name, int64_t v) override { add(name, std::to_string(v)); }
  void textMetric(const char* name, const char* text) override { add(name, text); }
  void marker(const char* name) override { add(name, ""); }
  void span(const char* name, uint64_t, bool) override { add(name, "span"); }
  void enableTag(const uint8_t*) override {}
  void frameService() override {}
  void shutdown() override {}
  std::vector<std::string> seen;

 private:
  void add(const std::string& name, const std::string& v) {
    if (name.rfind(".network.", 0) == 0) seen.push_back(name + (v.empty() ? "" : " " + v));
  }
};

struct Delivery final : CorePlayer::UrlResponse {
  Delivery(std::string u, std::vector<std::string>* log, bool* wantedFlag = nullptr)
      : u_(std::move(u)), log_(log), wanted_(wantedFlag) {}
  std::string url() const override { return u_; }
  bool wanted() const override { return !wanted_ || *wanted_; }
  void deliver() override {
    log_->push_back(u_);
    if (then) then();
  }
  std::function<void()> then;
  std::string u_;
  std::vector<std::string>* log_;
  bool* wanted_;
};

// Queued responses wait for the next processed frame and go, oldest first,
// inside its ".network.processurls" span, each announced to the profiler
// by a time marker, its URL and its number; one whose owner no longer
// wants it is dropped (its number spent); one queued by a delivery waits
// for the frame after; closing the player drops the rest unheard.
TEST_F(PlayerTest, UrlResponsesGoInTheNextFrameStepOldestFirst) {
  load(10 << 8);
  auto owned = std::make_unique<ResponseRecords>();
  ResponseRecords* records = owned.get();
  player_->setTelemetry(std::move(owned));
  std::vector<std::string> heard;
  bool wanted = false;
  auto first = std::make_unique<Delivery>("a", &heard);
  first->then = [&] { player_->queueUrlResponse(std::make_unique<Delivery>("c", &heard)); };
  player_->queueUrlResponse(std::move(first));
  player_->queueUrlResponse(std::make_unique<Delivery>("gone", &heard, &wanted));
  player_->queueUrlResponse(std::make_unique<Delivery>("b", &heard));
  EXPECT_TRUE(heard.empty());
  player_->DoPlay(false);
  EXPECT_EQ(heard, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(records->seen, (std::vector<std::string>{
                               ".network.request.time", ".network.requesturl a", ".network.request.id 1",
                               ".network.request.time", ".network.requesturl b", ".network.request.id 3",
                               ".network.processurls span"}));
  EXPECT_EQ(player_->pendingUrlResponses(), 1u);
  player_->DoPlay(false);
  EXPECT_EQ(heard, (std::vector<std::string>{"a", "b", "c"}));
  player_->queueUrlResponse(std::make_unique<Delivery>("late", &heard));
  player_->close();
  EXPECT_EQ(player_->pendingUrlResponses(), 0u);
  player_->queueUrlResponse(std::make_unique<Delivery>("closed", &heard));
  EXPECT_EQ(player_->pendingUrlResponses(), 0u);
  EXPECT_EQ(heard.size(), 3u);
}

struct Opening final : CorePlayer::QueuedLoad {
  Opening(std::string n, std::vector<std::string>* log, bool* wantedFlag = nullptr)
      : n_(std::move(n)), log_(log), wanted_(wantedFlag) {}
  bool wanted() const override { return !wanted_ || *wanted_; }
  void open() override {
    log_->push_back(n_);
    if (then) then();
  }
  std::function<void()> then;
  std::string n_;
  std::vector<std::string>* log_;
  bool* wanted_;
};

// Queued script loads open in the next processed frame, oldest first and
// after the frame's finished responses; one no longer wanted is skipped;
// one queued while the queue is served waits for the frame after; a
// closing player drops the rest unopened and takes no more.
TEST_F(PlayerTest, QueuedLoadsOpenInTheNextFrameStepInOrder) {
  load(10 << 8);
  std::vector<std::string> heard;
  bool wanted = false;
  player_->queueUrlResponse(std::make_unique<Delivery>("response", &heard));
  auto first = std::make_unique<Opening>("a", &heard);
  first->then = [&] { EXPECT_TRUE(player_->newSecurityDomainRecord(std::make_unique<Opening>("c", &heard))); };
  EXPECT_TRUE(player_->newSecurityDomainRecord(std::move(first)));
  EXPECT_TRUE(player_->newSecurityDomainRecord(std::make_unique<Opening>("gone", &heard, &wanted)));
  EXPECT_TRUE(player_->newSecurityDomainRecord(std::make_unique<Opening>("b", &heard)));
  EXPECT_TRUE(heard.empty());
  player_->DoPlay(false);
  EXPECT_EQ(heard, (std::vector<std::string>{"response", "a", "b"}));
  EXPECT_EQ(player_->pendingQueuedLoads(), 1u);
  player_->DoPlay(false);
  EXPECT_EQ(heard, (std::vector<std::string>{"response", "a", "b", "c"}));
  EXPECT_TRUE(player_->newSecurityDomainRecord(std::make_unique<Opening>("late", &heard)));
  player_->close();
  EXPECT_EQ(player_->pendingQueuedLoads(), 0u);
  EXPECT_FALSE(player_->newSecurityDomainRecord(std::make_unique<Opening>("closed", &heard)));
  EXPECT_EQ(player_->pendingQueuedLoads(), 0u);
  EXPECT_EQ(heard.size(), 4u);
}

// Installed local connection transports get their idle pass once per
// processed frame, the global one first and inside its profiler span; a
// closed player has none left.
struct IdleLog final : LocalConnectionTransport {
  IdleLog(const char* n, std::vector<std::string>* l, ResponseRecords* r) : name(n), log(l), records(r) {}
  void idle() override { log->push_back(name + std::string(" after ") + std::to_string(records->seen.size())); }
  const char* name;
  std::vector<std::string>* log;
  ResponseRecords* records;
};

TEST_F(PlayerTest, LocalConnectionsIdleOnceAFrameGlobalFirstInsideItsSpan) {
  load(10 << 8);
  player_->DoPlay(false);  // nothing installed: no span
  auto owned = std::make_unique<ResponseRecords>();
  ResponseRecords* records = owned.get();
  player_->setTelemetry(std::move(owned));
  std::vector<std::string> log;
  player_->setLocalConnectionTransport(true, std::make_unique<IdleLog>("user", &log, records));
  player_->setLocalConnectionTransport(false, std::make_unique<IdleLog>("global", &log, records));
  player_->DoPlay(false);
  // The global pass runs before its span ends; the per-user one after.
  EXPECT_EQ(log, (std::vector<std::string>{"global after 0", "user after 1"}));
  EXPECT_EQ(records->seen,
            (std::vector<std::string>{".network.localconnection.idle span", ".network.processurls span"}));
  player_->close();
  EXPECT_EQ(player_->localConnectionTransport(false), nullptr);
  EXPECT_EQ(player_->localConnectionTransport(true), nullptr);
}

TEST_F(PlayerTest, AbortWaitsWhileScriptRuns) {
  load(24 << 8);
  player_->abort();
  player_->callStackCore()->setCallFrames(reinterpret_cast<CallFrameLink*>(8));  // a call is open
  EXPECT_TRUE(player_->checkAbortAndQuit());
  EXPECT_EQ(headless().quitCount(), 0);
  EXPECT_NE(player_->rootTimeline(), nullptr);
  player_->callStackCore()->setCallFrames(nullptr);
  EXPECT_TRUE(player_->checkAbortAndQuit());
  EXPECT_EQ(headless().quitCount(), 1);
}

TEST_F(PlayerTest, ClosingLevels) {
  load(24 << 8);
  int n = 0;
  playerEntry(player_, kCallbackEntry, [&] {
    player_->timers()->addTimer(new (player_->collector()) CountTimer(&n, 10));
  });
  LoadedMovie* before = player_->rootTimeline();
  player_->closeLevel(5);  // no such level
  EXPECT_EQ(player_->rootTimeline(), before);
  EXPECT_EQ(player_->timers()->size(), 1u);
  playerEntry(player_, kCallbackEntry, [&] { player_->closeLevel(0); });
  LoadedMovie* fresh = player_->rootTimeline();
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, before);
  EXPECT_FALSE(fresh->frameHeaderRead());  // an empty root movie
  EXPECT_FALSE(player_->playing());
  EXPECT_EQ(player_->timers()->size(), 0u);
  EXPECT_EQ(headless().quitCount(), 0);
  tick(100, 60);  // nothing plays, nothing breaks
  load(24 << 8);  // a new movie plays in the fresh root
  tick(100, 60);
  EXPECT_TRUE(player_->playing());
}

TEST_F(PlayerTest, DeferredEventsMoveInFrontOnEachFrame) {
  load(24 << 8);
  int scope = 0;
  playerEntry(player_, kCallbackEntry, [&] {
    ActionList* actions = player_->actionList(ActionListKind::kActions);
    ActionList* deferred = player_->actionList(ActionListKind::kDeferred);
    queueActionBlock(actions, player_, nullptr, 0, nullptr, 1, &scope, nullptr, 0, nullptr);
    queueActionBlock(deferred, player_, nullptr, 0, nullptr, 8, &scope, nullptr, 0, nullptr);
  });
  // No script object is bound to any timeline: a broadcast queues nothing
  // and runs no extra step.
  int32_t frames = player_->framesCounted();
  EXPECT_FALSE(player_->broadcastClipEvent(kClipLoad, true));
  EXPECT_EQ(player_->framesCounted(), frames);
  tick(100, 60);
  EXPECT_TRUE(player_->actionList(ActionListKind::kDeferred)->empty());
  EXPECT_TRUE(player_->actionList(ActionListKind::kActions)->empty());
  std::vector<ActionRun> runs = player_->actionRecorder().take();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].event, 8);  // the deferred record first, on the actions list
  EXPECT_EQ(runs[0].list, ActionSource::kActions);
  EXPECT_EQ(runs[1].event, 1);
}

TEST_F(PlayerTest, StatisticsLineNeedsAMeasuredSpan) {
  player_->logFrameStatistics();  // nothing measured: no division by 0, no line
  SUCCEED();
}

// One limit: the movie's record clamped to 60 s (0 or less: 15 s); the
// debugger's set unclamped until the next record; a configured override
// above every other, even past 60 s.
TEST_F(PlayerTest, ScriptTimeoutFromScriptLimits) {
  EXPECT_EQ(player_->getScriptTimeLimit(), 15000);
  struct Case {
    int32_t ms, expect;
  };
  for (Case c : {Case{100000, 60000}, {0, 15000}, {2000, 2000}, {-5, 15000}, {60000, 60000}, {1, 1}}) {
    player_->setScriptLimits(10, c.ms);
    EXPECT_EQ(player_->getScriptTimeLimit(), c.expect) << c.ms;
  }
  player_->setScriptTimeLimitUnclamped(100000);
  EXPECT_EQ(player_->getScriptTimeLimit(), 100000);
  player_->setScriptTimeLimitUnclamped(0);
  EXPECT_EQ(player_->getScriptTimeLimit(), 15000);
  player_->setScriptTimeLimitUnclamped(90000);
  player_->setScriptLimits(10, 2000);
  EXPECT_EQ(player_->getScriptTimeLimit(), 2000);

  testing::TempFolders folders("tq_script_time_limit");
  folders.writeBundle("tqs.cfg", "ScriptStuckTimeout=90\n");
  remakePlayerWithBundle(folders.bundle.string());
  EXPECT_EQ(player_->getScriptTimeLimit(), 90000);
  for (int32_t ms : {2000, 0, 100000}) {
    player_->setScriptLimits(10, ms);
    EXPECT_EQ(player_->getScriptTimeLimit(), 90000) << ms;
  }
  player_->setScriptTimeLimitUnclamped(5000);
  EXPECT_EQ(player_->getScriptTimeLimit(), 90000);
}

// Entries nest by count, however deep; only the outermost run is timed,
// and a leave without an entry changes nothing.
TEST_F(PlayerTest, ScriptEntriesNestAndTheOutermostIsTimed) {
  player_->leaveScript();
  EXPECT_EQ(player_->scriptEntryDepth(), 0);
  for (int i = 0; i < 10000; ++i) player_->enterScript();
  EXPECT_EQ(player_->scriptEntryDepth(), 10000);
  clock_->advanceMilliseconds(30);
  for (int i = 0; i < 9999; ++i) player_->leaveScript();
  EXPECT_EQ(player_->scriptTimeMs(), 0);
  clock_->advanceMilliseconds(20);
  player_->leaveScript();
  EXPECT_EQ(player_->scriptEntryDepth(), 0);
  EXPECT_EQ(player_->scriptTimeMs(), 50);
  clock_->advanceMilliseconds(100);  // outside script: not counted
  player_->enterScript();
  clock_->advanceMilliseconds(7);
  player_->leaveScript();
  EXPECT_EQ(player_->scriptTimeMs(), 57);
}

// The network service runs once per processed frame, before the frame's
// timelines, under the sampler's "[tincan]" pseudo frame, and shuts down
// once when the player closes.
TEST_F(PlayerTest, TheNetServiceRunsEachFrameAndShutsDownAtClose) {
  struct CountingNetService final : PlayerNetService {
    explicit CountingNetService(CorePlayer* p) : player(p) {}
    void serviceFrame() override {
      ++frames;
      countedBefore.push_back(player->framesCounted());
      auto* top = static_cast<CallStackEntry*>(player->callStackCore()->debugCallStack());
      String* label = top ? top->label() : nullptr;
      labels.push_back(label ? utf8Text(label) : "");
    }
    void shutdown() override { ++shutdowns; }
    CorePlayer* player;
    int frames = 0;
    int shutdowns = 0;
    std::vector<int32_t> countedBefore;
    std::vector<std::string> labels;
  } service(player_);
  player_->setNetService(&service);
  load(24 << 8);
  // The first half second with a sampler (the hook stands for one), the
  // rest without: then no frame is pushed.
  auto previous = diagnosticsHooks().pseudoFrameName.exchange(
      [](ScriptCore* core, const char* label) { return core->internStringUTF8(label); });
  tick(500, 60);
  diagnosticsHooks().pseudoFrameName.store(previous);
  const size_t sampled = service.labels.size();
  ASSERT_GT(sampled, 0u);
  tick(500, 60);
  ASSERT_GT(service.labels.size(), sampled);
  for (size_t i = 0; i < service.labels.size(); ++i)
    EXPECT_EQ(service.labels[i], i < sampled ? "[tincan]" : "") << i;
  EXPECT_EQ(player_->callStackCore()->debugCallStack(), nullptr);
  const int32_t counted = player_->framesCounted();
  EXPECT_GT(counted, 20);
  EXPECT_EQ(service.frames, counted);
  // Each service saw the frame count before its own frame was counted.
  for (size_t i = 1; i < service.countedBefore.size(); ++i)
    EXPECT_GT(service.countedBefore[i], service.countedBefore[i - 1]);
  EXPECT_EQ(service.shutdowns, 0);
  player_->close();
  EXPECT_EQ(service.shutdowns, 1);
  player_->close();
  EXPECT_EQ(service.shutdowns, 1);
  player_->setNetService(nullptr);
}


// The stop's members: finishPlaying ends playing once and resets the frame
// statistics either way; the shared-object flush of a stop runs the close
// step for each stop, a closed player's last stop included.
TEST_F(PlayerTest, FinishingPlayingAndTheStopsSharedObjectFlush) {
  struct Step final : ContentCloseStep {
    void closingContent(CorePlayer&, bool forQuit) override { calls += forQuit ? "quit;" : "stop;"; }
    std::string calls;
  } step;
  player_->setSharedObjectCloseStep(&step);
  EXPECT_TRUE(player_->supportsNativeWindows());
  load(24 << 8);
  tick(500, 60);
  ASSERT_TRUE(player_->playing());
  ASSERT_GT(player_->framesCounted(), 0);
  player_->finishPlaying();
  EXPECT_FALSE(player_->playing());
  EXPECT_EQ(player_->framesCounted(), 0);
  EXPECT_EQ(player_->framesSkipped(), 0);
  player_->finishPlaying();  // not playing: only the statistics
  EXPECT_FALSE(player_->playing());
  EXPECT_EQ(step.calls, "");

  player_->flushSharedObjectsOnStop(false);
  player_->stopAll(true);
  EXPECT_EQ(step.calls, "stop;quit;");
  EXPECT_FALSE(player_->playing());
  player_->close();
  step.calls.clear();
  player_->stopAll(true);
  EXPECT_EQ(step.calls, "quit;");
  player_->setSharedObjectCloseStep(nullptr);
}

}  // namespace
}  // namespace tq
