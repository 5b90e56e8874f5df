/*
 * Drives the main run loop on a virtual clock and checks the order, times and return codes it
 * produces. Tests queue performs, sources and timers, then call runUntil(); the callbacks append
 * to the fixture's log or to locals, which are compared with exact values. Those callbacks hold
 * `this` or references to locals, so nothing that can still fire may stay in the loop when a test
 * ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/corefoundation/run_loop.h"

namespace tq::standin {
namespace {

// A scenario-priority source that fires once at a time.
class OneShot : public RunLoopSource {
 public:
  OneShot(int priority, int64_t at, std::function<void()> fn) : RunLoopSource(priority), at_(at), fn_(std::move(fn)) {}
  int64_t nextFireMicros() const override { return done_ ? host::kNoDeadline : at_; }
  // done_ is set before fn_ runs, so a callback that looks at this source already finds it invalid
  // and without a deadline.
  void fire(int64_t) override {
    done_ = true;
    fn_();
  }
  bool valid() const override { return !done_; }

 private:
  int64_t at_;
  bool done_ = false;
  std::function<void()> fn_;
};

class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { host::hostClock().reset(host::ClockMode::Virtual); }
  CFRunLoop* loop() { return CFRunLoop::main(); }
  std::vector<std::string> log;
};

// At time 10 every item is due, so priority decides before time: scenario-at-7 runs ahead of
// timer-at-3-first. Time orders items of one priority, and the two timers at 3 keep the order they
// were added in.
TEST_F(RunLoopTest, OneInstantRunsPerformsThenScenarioThenTimersByTimeThenCreation) {
  struct Item {
    const char* name;
    int priority;  // 0: perform
    int64_t at;
  } items[] = {
      {"timer-at-5", RunLoopSource::kTimer, 5},
      {"timer-at-3-first", RunLoopSource::kTimer, 3},
      {"scenario-at-7", RunLoopSource::kScenario, 7},
      {"timer-at-3-second", RunLoopSource::kTimer, 3},
      {"perform", 0, 0},
      {"scenario-at-2", RunLoopSource::kScenario, 2},
  };
  for (const Item& it : items) {
    std::string name = it.name;
    if (it.priority == 0) {
      loop()->perform([this, name] { log.push_back(name); });
    } else {
      loop()->addSource(make<OneShot>(it.priority, it.at, [this, name] { log.push_back(name); }));
    }
  }
  host::hostClock().advanceTo(10);  // everything is late: one instant
  EXPECT_EQ(loop()->runUntil(10), kCFRunLoopRunTimedOut);
  EXPECT_EQ(log, (std::vector<std::string>{"perform", "scenario-at-2", "scenario-at-7", "timer-at-3-first",
                                           "timer-at-3-second", "timer-at-5"}));
}

TEST_F(RunLoopTest, PerformsQueuedByATimerRunAtTheSameInstant) {
  auto timer = make<CFRunLoopTimer>(5, 0, [this](CFRunLoopTimer*) {
    log.push_back("timer");
    loop()->perform([this] { log.push_back("perform@" + std::to_string(host::hostClock().nowMicros())); });
  });
  loop()->addSource(timer);
  // The limit equals the fire time: the timer still fires at 5, and the perform it queues runs
  // before the call returns.
  loop()->runUntil(5);
  EXPECT_EQ(log, (std::vector<std::string>{"timer", "perform@5"}));
}

TEST_F(RunLoopTest, ZeroDelayRunsOnTheNextTurn) {
  loop()->perform([this] {
    log.push_back("first");
    loop()->addSource(make<CFRunLoopTimer>(host::hostClock().nowMicros(), 0, [this](CFRunLoopTimer*) {
      log.push_back("delayed");
    }));
  });
  // With `true` the call returns after one handled turn. The timer added during it is already due
  // at 0, yet waits for the second call.
  EXPECT_EQ(loop()->runUntil(host::kNoDeadline, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(log, (std::vector<std::string>{"first"}));
  EXPECT_EQ(loop()->runUntil(host::kNoDeadline, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "delayed"}));
  EXPECT_EQ(host::hostClock().nowMicros(), 0);
}

TEST_F(RunLoopTest, LateRepeatingTimerFiresOnceAndKeepsItsPhase) {
  std::vector<int64_t> fired;
  auto timer = make<CFRunLoopTimer>(10'000, 10'000, [&](CFRunLoopTimer*) { fired.push_back(host::hostClock().nowMicros()); });
  loop()->addSource(timer);
  // The deadlines 10'000, 20'000 and 30'000 have passed; they collapse into one call at 35'000.
  // The next is 40'000, on the original grid, not 45'000.
  host::hostClock().advanceTo(35'000);
  loop()->runUntil(35'000);
  EXPECT_EQ(fired, (std::vector<int64_t>{35'000}));
  EXPECT_EQ(timer->nextFireMicros(), 40'000);
  loop()->runUntil(60'000);
  EXPECT_EQ(fired, (std::vector<int64_t>{35'000, 40'000, 50'000, 60'000}));
  // The timer repeats and its callback refers to the local `fired`, so it must end here.
  timer->invalidate();
}

TEST_F(RunLoopTest, InvalidateInsideTheCallbackReleasesWhatItHolds) {
  auto held = make<CFRunLoopTimer>(0, 0, nullptr);  // any counted object
  int fires = 0;
  auto timer = make<CFRunLoopTimer>(1000, 1000, [held, &fires](CFRunLoopTimer* t) {
    ++fires;
    t->invalidate();
  });
  loop()->addSource(timer);
  // One count is `held` itself, the other the copy captured by the timer's callback.
  EXPECT_EQ(held->retainCount(), 2);
  loop()->runUntil(5000);
  EXPECT_EQ(fires, 1);
  // `timer` is still alive here, so the count dropped because invalidate() let go of the callback.
  EXPECT_EQ(held->retainCount(), 1);
}

TEST_F(RunLoopTest, ObserversSeeTheTurnAndVirtualMainLoopFinishesWhenNothingCanHappen) {
  std::vector<CFRunLoopActivity> seen;
  auto id = loop()->addObserver(kCFRunLoopEntry | kCFRunLoopBeforeWaiting | kCFRunLoopExit, true,
                                [&](CFRunLoopActivity a) { seen.push_back(a); });
  loop()->addSource(make<CFRunLoopTimer>(100, 0, [](CFRunLoopTimer*) {}));
  // With no deadline and nothing left to fire, a virtual clock could never move on, so the run
  // finishes instead of waiting.
  EXPECT_EQ(loop()->runUntil(host::kNoDeadline), kCFRunLoopRunFinished);
  EXPECT_EQ(host::hostClock().nowMicros(), 100);
  loop()->removeObserver(id);
  EXPECT_EQ(seen.front(), kCFRunLoopEntry);
  EXPECT_EQ(seen.back(), kCFRunLoopExit);
  EXPECT_NE(std::find(seen.begin(), seen.end(), kCFRunLoopBeforeWaiting), seen.end());
}

TEST_F(RunLoopTest, StopBeforeRunReturnsStopped) {
  // A stop requested while no run is active is remembered and ends the next run before the clock
  // moves.
  CFRunLoopStop(loop());
  EXPECT_EQ(loop()->runUntil(1'000'000), kCFRunLoopRunStopped);
  EXPECT_EQ(host::hostClock().nowMicros(), 0);
}

}  // namespace
}  // namespace tq::standin
