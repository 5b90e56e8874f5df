// The player's script core on a headless player with a virtual clock: the
// builtin library loaded, constants and compatibility words, the worker
// group, error texts and reports, the watchdog and the stack guard.
#include "player/script/headless_player_test.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/core/core_classes.h"
#include "vm/core/values/random_state.h"
#include "vm/exec/debug/sampler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "gc/collector/test_support.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/player_host.h"
#include "player/core/runtime/app_runtime.h"
#include "player/display/events/event_dispatcher.h"
#include "player/script/scene_data.h"
#include "player/script/script_watchdog.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/aggregate.h"
#include "vm/exec/workers/isolate.h"

namespace tq {
namespace {

constexpr int32_t kWakeMs = 2;

// The watchdog on the test's virtual clock, which the tests move.
ScriptCore* makeFastWatchdogCore(Collector*, CorePlayer* player) {
  PlayerScriptCoreOptions options;
  options.watchdogPeriodMs = kWakeMs;
  PlatformPlayer* platform = player->platform();
  options.watchdogClock = [platform] { return platform->currentTimeMs(); };
  return new PlayerScriptCore(player, options);
}

// The watchdog on its own clock: the real one.
ScriptCore* makeRealClockWatchdogCore(Collector*, CorePlayer* player) {
  PlayerScriptCoreOptions options;
  options.watchdogPeriodMs = kWakeMs;
  return new PlayerScriptCore(player, options);
}

class ScriptCoreTest : public testing::HeadlessPlayerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startPlayer(makeFastWatchdogCore));
    top_ = std::make_unique<GCRoot<Toplevel>>(player_->collector(),
                                              createBuiltinToplevel(core(), nullptr));
    core()->setTraceSink([this](std::string_view line) { trace_.emplace_back(line); });
  }
  void TearDown() override {
    top_.reset();
    stopPlayer();
    endGlobals();
  }
  Toplevel* top() { return top_->get(); }
  std::string text(String* s) { return utf8Text(s); }
  String* str(const char* s) { return core()->newStringLatin1(s); }
  WatchdogBlock& block() { return *core()->watchdogBlock(); }
  // Waits until the watchdog thread has woken `n` more times.
  void awaitWakes(int32_t n) {
    int32_t target;
    {
      std::lock_guard<std::mutex> hold(block().controlLock);
      target = block().wakes + n;
    }
    std::unique_lock<std::mutex> hold(block().controlLock);
    block().control.wait(hold, [&] { return block().wakes >= target; });
  }
  // The number of a caught error object.
  int32_t errorId(Exception* e) {
    return atomToInt32Value(top()->getPublicProperty(e->value(), "errorID"));
  }
  static int32_t atomToInt32Value(Atom a) { return atomIsInteger(a) ? int32_t(atomGetInt(a)) : -1; }

  std::unique_ptr<GCRoot<Toplevel>> top_;
  std::vector<std::string> trace_;
};

TEST_F(ScriptCoreTest, ConstantsAndCompatibilityWords) {
  EXPECT_EQ(text(core()->constantString(0)), "");
  EXPECT_EQ(text(core()->constantString(191)), "glint");
  EXPECT_EQ(text(core()->constantString(575)), "webMessage");
  // A text at two indexes is one interned string.
  EXPECT_EQ(text(core()->constantString(85)), "unknown");
  EXPECT_EQ(core()->constantString(85), core()->constantString(124));

  struct Row {
    int32_t version;
    uint64_t word;
  } rows[] = {{1, 0}, {2, 0x3f}, {12, (uint64_t(1) << 43) - 1}, {29, (uint64_t(1) << 46) - 1},
              {40, (uint64_t(1) << 46) - 1}};
  for (const Row& r : rows) {
    auto* f = static_cast<PlayerCompatibilityFlags*>(core()->createCompatibility(r.version));
    EXPECT_EQ(f->playerWord(), r.word) << r.version;
    EXPECT_EQ(f->bits(), CompatibilityFlags::maskForLevel(r.version)) << r.version;
  }
}

TEST_F(ScriptCoreTest, PrimordialCoreOwnsTheGroupAndTheWatchdog) {
  EXPECT_TRUE(core()->isPrimordial());
  EXPECT_TRUE(core()->hasWatchdogThread());
  Isolate* own = isolateOfCore(core());
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(core()->workerGroup()->getIsolateState(own), kWorkerToplevelReady);
  EXPECT_EQ(core()->isolateId(), own->id());
  EXPECT_NE(core()->builtinPool(), nullptr);
}

TEST_F(ScriptCoreTest, WorkerCoreJoinsTheGroupWithoutAWatchdog) {
  Aggregate* group = core()->workerGroup();
  Isolate* worker = group->newIsolate(isolateOfCore(core()));
  ASSERT_NE(worker, nullptr);
  CorePlayer* workerPlayer = createPlayer(globals_.get(), nullptr, player_, platform_.get(), nullptr);
  ASSERT_NE(workerPlayer, nullptr);
  {
    CollectorEnterScope scope(workerPlayer->collector());
    auto* wcore = new PlayerScriptCore(workerPlayer, PlayerScriptCoreOptions{}, group, worker);
    workerPlayer->setScriptCore(wcore, true);
    EXPECT_FALSE(wcore->isPrimordial());
    EXPECT_FALSE(wcore->hasWatchdogThread());
    EXPECT_EQ(isolateOfCore(wcore), worker);
    EXPECT_EQ(wcore->workerGroup(), group);
  }
  // Teardown with an isolate: the worker's core unbinds from it.
  delete workerPlayer;
  EXPECT_EQ(isolateOfCore(core()) != nullptr, true);
  group->isolateFinished(worker);
}

// A driver's seed reaches the Math generator of every toplevel a core makes
// afterwards: a worker's core starts from the seed plus its worker id, so
// two workers draw different, repeatable sequences.
TEST_F(ScriptCoreTest, TheRandomSeedReachesEachWorkerCoreByItsId) {
  Aggregate* group = core()->workerGroup();
  setScriptRandomSeed(4000000000u);
  // Cleared however the test ends, so the later tests' cores seed from
  // the clock.
  struct Cleared {
    ~Cleared() { clearScriptRandomSeed(); }
  } cleared;
  std::vector<std::pair<int32_t, int32_t>> draws;  // worker id, first draw
  for (int k = 0; k < 2; ++k) {
    Isolate* worker = group->newIsolate(isolateOfCore(core()));
    ASSERT_NE(worker, nullptr);
    CorePlayer* workerPlayer = createPlayer(globals_.get(), nullptr, player_, platform_.get(), nullptr);
    ASSERT_NE(workerPlayer, nullptr);
    {
      CollectorEnterScope scope(workerPlayer->collector());
      auto* wcore = new PlayerScriptCore(workerPlayer, PlayerScriptCoreOptions{}, group, worker);
      workerPlayer->setScriptCore(wcore, true);
      MathClass* math = mathClassOf(wcore->createPlayerToplevel());
      ASSERT_NE(math, nullptr);
      RandomState expected;
      expected.seedWith(4000000000u + uint32_t(worker->id()));
      const int32_t first = math->randomState().next();
      EXPECT_EQ(first, expected.next());
      draws.emplace_back(worker->id(), first);
    }
    delete workerPlayer;
    group->isolateFinished(worker);
  }
  EXPECT_NE(draws[0].first, draws[1].first);
  EXPECT_NE(draws[0].second, draws[1].second);
}

// An event type's script string is the interned string of its name, also
// for names that share a kept slot and across collections.
TEST_F(ScriptCoreTest, EventTypeStringsAreTheInternedNames) {
  std::vector<const char*> types;
  for (int i = 0; i < 40; ++i) types.push_back(internEventType("typeOfTest" + std::to_string(i)));
  for (int round = 0; round < 3; ++round) {
    for (const char* t : types) {
      String* s = core()->eventTypeString(t);
      EXPECT_EQ(s, core()->internStringUTF8(t)) << t;
      EXPECT_EQ(text(s), t);
    }
    player_->collector()->collect();
  }
  EXPECT_EQ(core()->eventTypeString(nullptr), nullptr);
}

TEST_F(ScriptCoreTest, ErrorTextsWithAndWithoutADebugger) {
  EXPECT_EQ(text(core()->formatErrorMessage(2025)), "Error #2025");
  EXPECT_EQ(text(core()->formatErrorMessage(2023, {str("Main")})), "Error #2023");
  core()->setDebuggerAttachedForTest(true);
  EXPECT_EQ(text(core()->formatErrorMessage(2023, {str("Main")})),
            "Error #2023: Class Main must inherit from Sprite to link to the root.");
  EXPECT_EQ(text(core()->formatErrorMessage(2001, {nullptr, str("2")})),
            "Error #2001: Too few arguments were specified; got , 2 expected.");
  String* eight[8];  // on the stack, which the collector scans
  int made = 0;
  for (const char* s : {"1", "2", "3", "4", "5", "6", "7", "8"}) eight[made++] = str(s);
  std::string bounds = text(core()->formatErrorMessage(
      3723, {eight[0], eight[1], eight[2], eight[3], eight[4], eight[5], eight[6], eight[7]}));
  EXPECT_NE(bounds.find("were (1,2,3,4), stage bounds are (5,6,7,8)."), std::string::npos) << bounds;
  // A VM number keeps the VM's text.
  EXPECT_EQ(text(core()->formatErrorMessage(1502)).rfind("Error #1502: A script has executed", 0), 0u);
}

// A trace line holding a NUL ends at it and stays one line: the next
// line is not joined to its head. Long lines pass whole.
TEST_F(ScriptCoreTest, TraceLinesWithANulEndThere) {
  core()->traceText(std::string("head\0tail", 9));
  core()->traceText("next");
  core()->traceText(std::string("a\nb\0c\nd", 7));
  core()->traceText(std::string(5000, 'z'));
  ASSERT_EQ(trace_.size(), 6u);
  EXPECT_EQ(trace_[0], "head");
  EXPECT_EQ(trace_[1], "next");
  EXPECT_EQ(trace_[2], "a");
  EXPECT_EQ(trace_[3], "b");
  EXPECT_EQ(trace_[4], "d");
  EXPECT_EQ(trace_[5].size(), 5000u);
}

TEST_F(ScriptCoreTest, UncaughtErrorsAreTracedOnceAndReentrantOnesDropped) {
  bool done = core()->runGuarded(top(), [&] { top()->throwTypeError(1009); });
  EXPECT_FALSE(done);
  ASSERT_EQ(trace_.size(), 1u);
  EXPECT_EQ(trace_[0].rfind("TypeError: Error #1009", 0), 0u) << trace_[0];

  // An error raised while one is reported (a listener's) is dropped.
  trace_.clear();
  core()->setTraceSink([this](std::string_view line) {
    trace_.emplace_back(line);
    core()->runGuarded(top(), [&] { top()->throwRangeError(1002); });
  });
  core()->runGuarded(top(), [&] { top()->throwArgumentError(1063); });
  ASSERT_EQ(trace_.size(), 1u);
  EXPECT_NE(trace_[0].find("Error #1063"), std::string::npos);
  EXPECT_FALSE(core()->queuedWorkSuspended());
  EXPECT_EQ(player_->abortState(), 0);
}

TEST_F(ScriptCoreTest, AnUncaughtVerifyErrorSuspendsQueuedWorkAndAbortsThePlayer) {
  core()->runGuarded(top(), [&] { top()->throwError(builtin_classes::kVerifyError, 1107); });
  EXPECT_TRUE(core()->queuedWorkSuspended());
  EXPECT_NE(player_->abortState(), 0);
  ASSERT_EQ(trace_.size(), 1u);
  EXPECT_EQ(trace_[0].rfind("VerifyError: Error #1107", 0), 0u) << trace_[0];
}

TEST(WatchdogDeadline, WrapAwareTest) {
  constexpr int32_t kTop = 0x7fffffff;  // the last reading before the wrap
  struct Row {
    int32_t deadline, now;
    bool armed, suspended, passed;
  } rows[] = {
      {1000, 1000, true, false, false},
      {1000, 1001, true, false, true},
      {1000, 5000, false, false, false},
      {1000, 5000, true, true, false},
      // Armed just before the wrap: the deadline lies past it.
      {5, kTop - 10, true, false, false},
      {5, 6, true, false, true},
      {kTop - 5, 3, true, false, true},
      {kTop - 5, kTop - 6, true, false, false},
  };
  for (const Row& r : rows) {
    WatchdogDeadline d;
    d.deadline = r.deadline;
    d.armed = r.armed;
    d.suspended = r.suspended;
    EXPECT_EQ(watchdogDeadlinePassed(d, r.now), r.passed) << r.deadline << " " << r.now;
  }
}

TEST_F(ScriptCoreTest, TheOutermostGuardArmsAndDisarms) {
  player_->setScriptTimeLimit(1000);
  int32_t start = player_->currentTime();
  {
    PlayerScriptCore::TimeoutGuard outer(core());
    EXPECT_TRUE(block().times.armed);
    EXPECT_EQ(block().times.deadline, start + 1000);
    clock_->advanceMilliseconds(300);
    {
      PlayerScriptCore::TimeoutGuard inner(core());
      EXPECT_EQ(block().times.deadline, start + 1000);
    }
    EXPECT_TRUE(block().times.armed);
  }
  EXPECT_FALSE(block().times.armed);
}

TEST_F(ScriptCoreTest, ModalTimeDoesNotCount) {
  player_->setScriptTimeLimit(1000);
  PlayerScriptCore::TimeoutGuard guard(core());
  clock_->advanceMilliseconds(900);
  core()->pauseScriptTimeout();
  clock_->advanceMilliseconds(5000);
  EXPECT_FALSE(watchdogCheck(block()));
  core()->resumeScriptTimeout();
  EXPECT_FALSE(watchdogCheck(block()));
  clock_->advanceMilliseconds(101);
  EXPECT_TRUE(watchdogCheck(block()));
  core()->cancelInterrupt();
}

// A sampling profiler holds the timeout off while it samples; paused, the
// passed deadline counts again.
TEST_F(ScriptCoreTest, NoTimeoutWhileTheSamplerSamples) {
  ScriptSampler sampler(nullptr);
  sampler.setTimerTicks(false);
  // The watchdog's thread reads the sampler under the block's lock.
  {
    std::lock_guard<std::recursive_mutex> hold(block().lock);
    block().sampler = &sampler;
  }
  player_->setScriptTimeLimit(1000);
  PlayerScriptCore::TimeoutGuard guard(core());
  sampler.startSampling();
  clock_->advanceMilliseconds(1500);
  EXPECT_FALSE(watchdogCheck(block()));
  sampler.pauseSampling();
  EXPECT_TRUE(watchdogCheck(block()));
  core()->cancelInterrupt();
  {
    std::lock_guard<std::recursive_mutex> hold(block().lock);
    block().sampler = nullptr;
  }
}

TEST_F(ScriptCoreTest, SuspensionAcrossTheClockWrap) {
  // A clock just below 2^31 ms.
  clock_->advanceMilliseconds(uint64_t(0x7fffffff) - uint64_t(player_->currentTime()) - 100);
  player_->setScriptTimeLimit(1000);
  PlayerScriptCore::TimeoutGuard guard(core());
  core()->pauseScriptTimeout();
  clock_->advanceMilliseconds(400);  // across the wrap
  core()->resumeScriptTimeout();
  clock_->advanceMilliseconds(999);
  EXPECT_FALSE(watchdogCheck(block()));
  clock_->advanceMilliseconds(2);
  EXPECT_TRUE(watchdogCheck(block()));
  core()->cancelInterrupt();
}

// A looping script: each pass takes 50 ms of player time and waits for a
// wake of the watchdog, then polls for interrupts as a back edge does.
TEST_F(ScriptCoreTest, ALoopingBodyCatchesTheTimeoutThenIsEnded) {
  player_->setScriptTimeLimit(1000);
  std::vector<std::string> notices;
  core()->setTimeoutReport([&](std::string_view line) { notices.emplace_back(line); });
  int32_t start = player_->currentTime();
  int32_t caughtAt = -1, endedAt = -1, caughtId = 0;
  bool done = core()->runGuarded(top(), [&] {
    for (int i = 0; i < 200; ++i) {
      clock_->advanceMilliseconds(50);
      awaitWakes(2);
      TryFrame frame;
      frame.beginTry(core());
      try {
        if (core()->interruptReason()) core()->takeInterrupt(top(), true);
        frame.endTry();
      } catch (const ScriptException& x) {
        frame.beginCatch();
        if (x.exception->flags() & Exception::kNotCatchableByScript) {
          endedAt = player_->currentTime();
          frame.endTry();
          core()->throwException(x.exception);
        }
        caughtAt = player_->currentTime();
        caughtId = errorId(x.exception);
        frame.endTry();
      }
    }
  });
  EXPECT_FALSE(done);
  EXPECT_EQ(caughtId, 1502);
  // Each at most one pass (one wake) late.
  EXPECT_GT(caughtAt - start, 1000);
  EXPECT_LE(caughtAt - start, 1050);
  EXPECT_GT(endedAt - caughtAt, 1000);
  EXPECT_LE(endedAt - caughtAt, 1050);
  EXPECT_TRUE(trace_.empty());  // uncatchable: not reported
  // The player's notices say both, once each.
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].rfind("Error #1502: a script ran past the script limit of 1000 ms", 0), 0u) << notices[0];
  EXPECT_EQ(notices[1].rfind("Error #1503: ", 0), 0u) << notices[1];
  core()->setTimeoutReport(nullptr);
  EXPECT_FALSE(block().times.armed);
  // The next frame's script runs.
  int ran = 0;
  EXPECT_TRUE(core()->runGuarded(top(), [&] { ++ran; }));
  EXPECT_EQ(ran, 1);
  // After a first timeout every later one is uncatchable at once.
  bool uncatchable = false;
  try {
    PlayerScriptCore::TimeoutGuard guard(core());
    core()->interrupt(top(), kScriptTimeout);
  } catch (const ScriptException& x) {
    uncatchable = x.exception->flags() & Exception::kNotCatchableByScript;
    core()->setCurrentException(nullptr);
  }
  EXPECT_TRUE(uncatchable);
  // A request that arrives after the guard ended is stale: nothing is
  // thrown.
  core()->interrupt(top(), kScriptTimeout);
}

// A getter the debugger runs while the script is halted (its deadline
// paused, the watchdog switched off by the debugger's option) has its own
// limit: a loop in it is ended at that limit by the uncatchable error, no
// notice is printed, and the halted script's deadline, switch and notices
// are as they were afterwards. A timeout requested for an evaluation that
// returned before taking it is withdrawn.
TEST_F(ScriptCoreTest, ADebuggerEvaluationHasItsOwnLimitAndLeavesTheHaltedScriptsDeadline) {
  player_->setScriptTimeLimit(10000);
  std::vector<std::string> notices;
  core()->setTimeoutReport([&](std::string_view line) { notices.emplace_back(line); });
  PlayerScriptCore::TimeoutGuard guard(core());
  core()->pauseScriptTimeout();
  block().disabled = true;
  const WatchdogDeadline before = block().times;
  const int32_t start = player_->currentTime();
  int32_t endedAt = -1, endedId = 0;
  bool uncatchable = false;
  TryFrame frame;
  frame.beginTry(core());
  try {
    PlayerScriptCore::EvaluationTimeout limit(core(), 1500);
    for (int i = 0; i < 200; ++i) {
      clock_->advanceMilliseconds(50);
      awaitWakes(2);
      if (core()->interruptReason()) core()->takeInterrupt(top(), true);
    }
    frame.endTry();
  } catch (const ScriptException& x) {
    frame.beginCatch();
    endedAt = player_->currentTime();
    endedId = errorId(x.exception);
    uncatchable = x.exception->flags() & Exception::kNotCatchableByScript;
    frame.endTry();
    core()->setCurrentException(nullptr);
  }
  EXPECT_EQ(endedId, 1503);
  EXPECT_TRUE(uncatchable);
  EXPECT_GT(endedAt - start, 1500);
  EXPECT_LE(endedAt - start, 1550);
  EXPECT_TRUE(notices.empty());
  const WatchdogDeadline& after = block().times;
  EXPECT_EQ(after.deadline, before.deadline);
  EXPECT_TRUE(after.armed);
  EXPECT_TRUE(after.suspended);
  EXPECT_EQ(after.graceUsed, before.graceUsed);
  EXPECT_TRUE(block().disabled);
  // Requested, never taken: gone with the evaluation.
  {
    PlayerScriptCore::EvaluationTimeout limit(core(), 0);
    clock_->advanceMilliseconds(10);
    EXPECT_TRUE(watchdogCheck(block()));
    EXPECT_EQ(core()->interruptReason(), kScriptTimeout);
  }
  EXPECT_EQ(core()->interruptReason(), 0);
  // The halted script's own notices are back.
  block().disabled = false;
  core()->resumeScriptTimeout();
  try {
    core()->interrupt(top(), kScriptTimeout);
  } catch (const ScriptException&) {
    core()->setCurrentException(nullptr);
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rfind("Error #1502: ", 0), 0u) << notices[0];
  core()->setTimeoutReport(nullptr);
}

// By default script time is real time: a player whose virtual clock stands
// still (as it does while a frame's script runs) still sees the deadline
// pass, and the thread requests the interrupt by itself.
TEST(ScriptWatchdogClock, TheDefaultClockIsRealTime) {
  testing::ensureHeap();
  VirtualClock clock;
  HeadlessPlatformPlayer platform(&clock);
  CoreGlobals globals;
  {
    CorePlayer* player = createPlayer(&globals, nullptr, nullptr, &platform, makeRealClockWatchdogCore);
    ASSERT_NE(player, nullptr);
    auto* core = static_cast<PlayerScriptCore*>(player->scriptCore());
    std::shared_ptr<WatchdogBlock> block = core->watchdogBlock();
    player->setScriptTimeLimit(40);
    const int32_t virtualStart = player->currentTime();
    {
      PlayerScriptCore::TimeoutGuard guard(core);
      for (int i = 0; i < 500 && block->requests.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // At least one request: a loaded machine may let another wake pass
      // before this thread looks, and the deadline has still passed then.
      EXPECT_GE(block->requests.load(), 1);
      EXPECT_EQ(player->currentTime(), virtualStart);
      core->cancelInterrupt();
    }
    delete player;
  }
  globals.destroy();
}

// An armed deadline wakes the sleeping thread only when it comes before the
// thread's own next wake: a deadline after it is timed at that wake. Every
// script run arms one, and a wake for each was a thread switch for each.
TEST(ScriptWatchdogWakes, OnlyADeadlineBeforeTheNextWakeWakesTheThread) {
  auto block = std::make_shared<WatchdogBlock>();
  std::atomic<int32_t> now{1000};
  block->clock = [&now] { return now.load(); };
  auto wakes = [&] {
    std::lock_guard<std::mutex> hold(block->controlLock);
    return block->wakes;
  };
  auto awaitWakes = [&](int32_t n) {
    std::unique_lock<std::mutex> hold(block->controlLock);
    return block->control.wait_for(hold, std::chrono::seconds(10), [&] { return block->wakes >= n; });
  };
  auto arm = [&](int32_t deadline) {
    std::lock_guard<std::recursive_mutex> hold(block->lock);
    block->times.deadline = deadline;
    block->times.armed = true;
    ScriptWatchdog::noticeArmed(*block);
  };
  {
    ScriptWatchdog dog(block, 60000);  // next wake at 61000
    ASSERT_TRUE(awaitWakes(1));
    arm(1000 + 90000);  // after it: timed then
    arm(1000 + 60000);  // at it
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(wakes(), 1);
    EXPECT_EQ(block->armings.load(), 0u);
    arm(1000 + 30000);  // before it: the thread wakes to time it
    EXPECT_TRUE(awaitWakes(2));
    EXPECT_EQ(block->armings.load(), 1u);
  }
  // Without a clock there is no wake time to compare: every arming wakes.
  auto clockless = std::make_shared<WatchdogBlock>();
  clockless->times.armed = true;
  ScriptWatchdog::noticeArmed(*clockless);
  EXPECT_EQ(clockless->armings.load(), 1u);
}

TEST_F(ScriptCoreTest, NoInterruptWhileDisabled) {
  player_->setScriptTimeLimit(1000);
  PlayerScriptCore::TimeoutGuard guard(core());
  block().disabled = true;
  clock_->advanceMilliseconds(5000);
  EXPECT_FALSE(watchdogCheck(block()));
  block().disabled = false;
}

// The core goes while its watchdog is held at the suspend point (the
// application in the background): the thread is resumed, stopped and
// joined, and never reads the freed core.
TEST(ScriptWatchdogLifetime, CoreOutlivesNoHeldThread) {
  testing::ensureHeap();
  VirtualClock clock;
  HeadlessPlatformPlayer platform(&clock);
  CoreGlobals globals;
  for (int round = 0; round < 3; ++round) {
    CorePlayer* player = createPlayer(&globals, nullptr, nullptr, &platform, makeFastWatchdogCore);
    ASSERT_NE(player, nullptr);
    auto* core = static_cast<PlayerScriptCore*>(player->scriptCore());
    std::shared_ptr<WatchdogBlock> block = core->watchdogBlock();
    core->holdWatchdog(true);
    {
      std::unique_lock<std::mutex> hold(block->controlLock);
      block->control.wait(hold, [&] { return block->parked; });
    }
    delete player;
    std::lock_guard<std::recursive_mutex> hold(block->lock);
    EXPECT_EQ(block->core, nullptr);
  }
  globals.destroy();
}

// A native recursion that runs the stack check a script frame makes.
int recurse(PlayerScriptCore* core, Toplevel* top, int depth) {
  volatile char pad[256];
  pad[0] = char(depth);
  core->checkStack(top);
  if (depth > 1000000) return pad[0];
  return recurse(core, top, depth + 1) + pad[0];
}

TEST_F(ScriptCoreTest, StackOverflowIsCatchableUntilTheFourth) {
  char here;
  uintptr_t sp = reinterpret_cast<uintptr_t>(&here);
  core()->setStackGuardBase(sp - 96 * 1024 - PlayerScriptCore::kStackReserve);
  // A script catch above the limit: 1023, and the guard is whole again.
  int32_t id = 0;
  TryFrame frame;
  frame.beginTry(core());
  frame.setCatchAction(TryFrame::kCatchAll);
  try {
    recurse(core(), top(), 0);
  } catch (const ScriptException& x) {
    frame.beginCatch();
    id = errorId(x.exception);
    EXPECT_FALSE(x.exception->flags() & Exception::kNotCatchableByScript);
    frame.endTry();
  }
  EXPECT_EQ(id, 1023);
  EXPECT_EQ(core()->pendingOverflows(), 0);
  EXPECT_EQ(core()->stackLimit(), core()->stackGuardLimit());

  // Overflows with no catch above the limit in between (the stack stays
  // below it): the fourth is uncatchable; the host entry's catch settles
  // the guard.
  core()->setStackGuardBase(sp + 2048 - PlayerScriptCore::kStackReserve);
  std::vector<bool> uncatchable;
  for (int i = 0; i < 4; ++i) {
    TryFrame pass;
    pass.beginTry(core());
    pass.setCatchAction(TryFrame::kCatchIfHandled);
    try {
      core()->stackOverflow(top());
    } catch (const ScriptException& x) {
      pass.beginCatch();
      uncatchable.push_back(x.exception->flags() & Exception::kNotCatchableByScript);
      pass.endTry();
    }
  }
  EXPECT_EQ(uncatchable, (std::vector<bool>{false, false, false, true}));
  EXPECT_TRUE(core()->runGuarded(top(), [] {}));
  EXPECT_FALSE(core()->runGuarded(top(), [&] { core()->stackOverflow(top()); }));
  EXPECT_EQ(core()->pendingOverflows(), 0);
  EXPECT_EQ(core()->stackLimit(), core()->stackGuardLimit());
  core()->setCurrentException(nullptr);
  core()->setStackGuardBase(0);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

TEST_F(ScriptCoreTest, SceneAndLabelData) {
  auto readTag = [&](std::vector<uint8_t> body, int32_t frames, bool* ok) {
    auto* d = new (player_->collector()) SceneLabelData(player_->collector());
    *ok = d->read(core(), body.data(), body.size(), frames);
    return d;
  };
  bool ok = false;
  // Two scenes at 0 and 10 of 25 frames; one label at frame 130 (a
  // two-byte number).
  SceneLabelData* d = readTag({2, 0, 'A', 0, 10, 'B', 0, 1, 0x82, 0x01, 'g', 'o', 0}, 25, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(d->sceneCount(), 2u);
  EXPECT_EQ(d->scene(0).frameCount, 10);
  EXPECT_EQ(d->scene(1).offset, 10);
  EXPECT_EQ(d->scene(1).frameCount, 15);
  EXPECT_EQ(text(d->sceneName(1)), "B");
  ASSERT_EQ(d->labelCount(), 1u);
  EXPECT_EQ(d->labelFrame(0), 130);
  EXPECT_EQ(text(d->labelName(0)), "go");

  struct Bad {
    const char* what;
    std::vector<uint8_t> body;
    uint32_t scenesKept;
  } bad[] = {
      {"count past the tag", {9, 0, 'A', 0}, 0},
      {"negative count", {0xff, 0xff, 0xff, 0xff, 0x0f}, 0},
      {"name without its end", {2, 0, 'A', 0, 10, 'B'}, 1},
      {"number ending early", {1, 0x80}, 0},
      {"label count past the tag", {1, 0, 'A', 0, 5}, 1},
  };
  for (const Bad& b : bad) {
    d = readTag(b.body, 25, &ok);
    EXPECT_FALSE(ok) << b.what;
    EXPECT_EQ(d->sceneCount(), b.scenesKept) << b.what;
  }
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// The runtime's start-up makes the main player's core with the factory it
// was given; shutdown tears it down with its worker group.
// Whose script blocks are acted on: the rules in order (levels in use
// first, then the root, a resolved URL, a level, preloads and extension
// libraries, a script-3 loader).
TEST(MovieScriptRules, WhoseScriptBlocksAreIgnored) {
  struct Case {
    MovieScriptFacts facts;
    bool levels;
    bool ignored;
  };
  auto facts = [](auto set) {
    MovieScriptFacts f;
    set(f);
    return f;
  };
  const Case cases[] = {
      {facts([](auto& f) { f.isRoot = true; }), false, false},
      {facts([](auto& f) { f.isRoot = true; }), true, true},  // script-2 levels in use
      {facts([](auto& f) { f.resolvedUrl = true; }), false, true},
      {facts([](auto& f) { f.resolvedUrl = true, f.hasApplicationDomain = true, f.level = 3; }), false, false},
      {facts([](auto& f) { f.level = 2, f.hasLoaderRecord = true; }), false, true},
      {facts([](auto& f) { f.preloaded = true; }), false, false},
      {facts([](auto& f) { f.nativeExtensionLibrary = true; }), false, false},
      {facts([](auto& f) { f.hasLoaderRecord = true; }), false, false},
      {MovieScriptFacts{}, false, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(scriptBlocksIgnored(cases[i].facts, cases[i].levels), cases[i].ignored) << i;
  const int32_t reserved[] = {0, 0x7EFFFFFD, 0x7EFFFFFE, 0x7EFFFFFF};
  EXPECT_FALSE(otherLevelsInUse(reserved, std::size(reserved)));
  const int32_t withLevel[] = {0, 0x7EFFFFFD, 1};
  EXPECT_TRUE(otherLevelsInUse(withLevel, std::size(withLevel)));
  const int32_t pastReserved[] = {0x7EFFFFFF + 0};
  EXPECT_FALSE(otherLevelsInUse(pastReserved, 1));
  const int32_t beyond[] = {0x7EFFFFFC};
  EXPECT_TRUE(otherLevelsInUse(beyond, 1));
}

TEST(PlayerScriptCoreRuntime, StartUpMakesThePrimordialCore) {
  testing::ensureHeap();
  VirtualClock clock;
  HeadlessPlatformPlayer platform(&clock);
  for (int round = 0; round < 2; ++round) {
    AppRuntime* runtime = getAppRuntime();
    runtime->setPlatform(&platform);
    runtime->setScriptCoreFactory(makePlayerScriptCore);
    runtime->init("/tmp", "app:/main.qpv", false, false, nullptr);
    ASSERT_TRUE(runtime->started());
    auto* core = dynamic_cast<PlayerScriptCore*>(runtime->getScriptCore());
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->player(), runtime->player());
    EXPECT_TRUE(core->isPrimordial());
    EXPECT_TRUE(core->hasWatchdogThread());
    shutdownAppRuntime();
  }
}


// The VM's jitter is the movie's: the core made before the movie has a URL
// takes the configured values, and the movie's first toplevel takes its
// host's (none for a host the configuration exempts).
class JitterCoreTest : public testing::HeadlessPlayerTest {
 protected:
  void TearDown() override {
    if (!player_) return;
    stopPlayer();
    endGlobals();
  }
};

TEST_F(JitterCoreTest, TheMoviesToplevelTakesItsHostsJitter) {
  const std::filesystem::path bundle =
      std::filesystem::temp_directory_path() / ("tq_jitter_core_" + std::to_string(::getpid()));
  std::filesystem::create_directories(bundle);
  std::ofstream(bundle / "tqs.cfg") << "TimerJitterMicroseconds=400\nEventJitterMicroseconds=300\n"
                                       "InsecureJitterDisabledDomain=*.example.com\n";
  const struct {
    const char* url;
    int32_t timer, event;
  } cases[] = {{"https://a.example.com/m.qpv", 0, 0}, {"https://example.org/m.qpv", 400, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ASSERT_NO_FATAL_FAILURE(startPlayer(makePlayerScriptCore, bundle.c_str()));
    EXPECT_EQ(core()->config().timerJitterMicros, 400);
    EXPECT_EQ(core()->config().eventJitterMicros, 300);
    player_->setRootUrl(c.url);
    {
      GCRoot<Toplevel> top(player_->collector(), core()->createPlayerToplevel());
      EXPECT_EQ(core()->config().timerJitterMicros, c.timer);
      EXPECT_EQ(core()->config().eventJitterMicros, c.event);
    }
    stopPlayer();
    endGlobals();
    globals_.reset();
  }
  std::filesystem::remove_all(bundle);
}

}  // namespace
}  // namespace tq
