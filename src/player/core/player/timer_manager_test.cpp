#include "player/core/player/timer_manager.h"

#include <functional>
#include <vector>

#include "gc/collector/test_support.h"

namespace tq {
namespace {

class FakeHost final : public TimerHost {
 public:
  int32_t timerClockMs() override { return clock; }
  double timerFramePeriodMs() override { return period; }
  double timerNextFrameMs() override { return nextFrame; }
  int timerMovieVersion() override { return version; }
  bool timerContextAccess(const void* current, const void* context) override {
    return current == context;
  }
  void timerPassDone() override { ++passes; }

  int32_t clock = 1000;
  double period = 1000.0 / 24;
  double nextFrame = 0;
  int version = 14;
  int passes = 0;
};

class LogTimer final : public PlayerTimer {
 public:
  LogTimer(std::vector<int32_t>* log, double interval, bool repeat, const void* owner = nullptr,
           const void* context = nullptr)
      : PlayerTimer(interval, repeat, owner, context), log_(log) {}
  void fire() override {
    log_->push_back(id());
    if (work) work();
  }
  void checkTarget() override {
    if (targetGone) clear();
  }
  void dropped() override {
    if (drops) drops->push_back(id());
  }
  std::function<void()> work;
  bool targetGone = false;
  std::vector<int32_t>* drops = nullptr;

 private:
  std::vector<int32_t>* log_;
};

class TimerTest : public testing::CollectorTest {
 protected:
  void SetUp() override {
    CollectorTest::SetUp();
    timers_ = std::make_unique<TimerManager>(c(), &host_);
  }
  void TearDown() override {
    timers_.reset();
    CollectorTest::TearDown();
  }
  LogTimer* make(double interval, bool repeat, const void* owner = nullptr,
                 const void* context = nullptr) {
    return new (c()) LogTimer(&log_, interval, repeat, owner, context);
  }
  int32_t add(double interval, bool repeat, const void* owner = nullptr) {
    return timers_->addTimer(make(interval, repeat, owner));
  }

  FakeHost host_;
  std::unique_ptr<TimerManager> timers_;
  std::vector<int32_t> log_;
};

TEST_F(TimerTest, FiringOrderFollowsTheBuckets) {
  int owner = 0, keep = 0;
  // Ids 1..130; all but 5 and 130 are removed at once, so the table keeps
  // its 127 buckets and id 130 lands in bucket 3.
  for (int32_t id = 1; id <= 130; ++id) {
    bool kept = id == 5 || id == 130;
    ASSERT_EQ(add(100, true, kept ? &keep : &owner), id);
    if (!kept) timers_->removeTimersOfOwner(&owner);
  }
  EXPECT_EQ(timers_->bucketCount(), 127u);
  host_.clock += 100;
  timers_->fireTimers();
  EXPECT_EQ(log_, (std::vector<int32_t>{130, 5}));
  EXPECT_EQ(add(100, true), 131);  // ids are never reused
}

TEST_F(TimerTest, TableGrowsAndEveryTimerStillFires) {
  for (int i = 0; i < 300; ++i) add(10, false);
  EXPECT_GT(timers_->bucketCount(), 300u * 2 - 2);
  gcCollect(c(), true, false);  // the table alone keeps the timers alive
  host_.clock += 10;
  timers_->fireTimers();
  EXPECT_EQ(log_.size(), 300u);
  EXPECT_EQ(timers_->size(), 0u);  // one-shots are purged after their pass
}

TEST_F(TimerTest, ZeroTimeoutMadeDuringAPassFiresOnlyForOldMovies) {
  for (int version : {12, 13}) {
    log_.clear();
    host_.version = version;
    LogTimer* first = make(50, false);
    first->work = [&] { add(0, false); };
    int32_t id = timers_->addTimer(first);
    host_.clock += 50;
    timers_->fireTimers();
    std::vector<int32_t> expected{id};
    if (version <= 12) expected.push_back(id + 1);
    EXPECT_EQ(log_, expected) << version;
    timers_->clearAll();
  }
}

TEST_F(TimerTest, MissedPeriodsFireOnceThenKeepThePhaseFromNow) {
  add(100, true);
  host_.clock += 1030;  // ten periods late
  timers_->fireTimers();
  timers_->fireTimers();
  EXPECT_EQ(log_.size(), 1u);
  // Realigned to the old phase (due times 1100, 1200 ...): the base becomes
  // 2100, so the next firing is at 2200.
  host_.clock += 169;
  timers_->fireTimers();
  EXPECT_EQ(log_.size(), 1u);
  host_.clock += 1;
  timers_->fireTimers();
  EXPECT_EQ(log_.size(), 2u);
}

TEST_F(TimerTest, ClearingRulesAndDeadTargets) {
  int mine = 0, theirs = 0;
  int32_t foreign = timers_->addTimer(make(100, true, nullptr, &theirs));
  int32_t own = timers_->addTimer(make(100, true, nullptr, &mine));
  int32_t open = add(100, true);  // no context: anyone may clear it
  EXPECT_TRUE(timers_->isClearRefused(&mine, foreign));
  EXPECT_FALSE(timers_->isClearRefused(&mine, own));
  EXPECT_FALSE(timers_->isClearRefused(&mine, open));
  EXPECT_FALSE(timers_->isClearRefused(&mine, 999));
  EXPECT_TRUE(timers_->clearTimer(own));
  EXPECT_FALSE(timers_->clearTimer(own));  // already cleared
  LogTimer* orphan = make(100, true);
  int32_t orphanId = timers_->addTimer(orphan);
  orphan->targetGone = true;  // its clip was unloaded
  host_.clock += 100;
  timers_->fireTimers();
  EXPECT_EQ(log_, (std::vector<int32_t>{foreign, open}));
  EXPECT_EQ(timers_->find(orphanId), nullptr);
  EXPECT_EQ(timers_->find(own), nullptr);
}

TEST_F(TimerTest, FastTimersFireBetweenFrames) {
  host_.period = 100;  // 10 fps
  add(20, true);     // faster than the frame rate
  add(250, true);    // slower: waits for a frame pass
  // The first pass is the tick the timers were made in: nothing fires yet.
  for (int i = 0; i < 6; ++i) {
    host_.clock += 20;
    timers_->fireFastTimers();
  }
  EXPECT_EQ(log_, (std::vector<int32_t>{1, 1, 1, 1, 1}));
  EXPECT_EQ(timers_->fastCount(), 1);
  host_.period = 10;  // now nothing is faster than a frame
  host_.clock += 20;
  timers_->fireFastTimers();
  EXPECT_EQ(log_.size(), 5u);
  EXPECT_EQ(timers_->fastCount(), 0);
}

TEST_F(TimerTest, DueTimesSurviveTheClockWrap) {
  host_.clock = 0x7fffffff - 30;
  add(50, true);
  host_.clock = int32_t(uint32_t(host_.clock) + 49) & 0x7fffffff;
  timers_->fireTimers();
  EXPECT_TRUE(log_.empty());
  host_.clock = (host_.clock + 1) & 0x7fffffff;
  timers_->fireTimers();
  EXPECT_EQ(log_.size(), 1u);
}

TEST_F(TimerTest, ClearAllFromInsideAFiringFreesAfterThePass) {
  LogTimer* nested = make(10, true);
  nested->work = [&] { timers_->fireTimers(); };  // a nested pass does nothing
  timers_->addTimer(nested);
  add(10, true);
  LogTimer* quitter = make(10, true);
  quitter->work = [&] { timers_->clearAll(); };  // frees nothing under the pass
  timers_->addTimer(quitter);
  add(10, true);  // cleared before its turn
  host_.clock += 10;
  timers_->fireTimers();
  EXPECT_EQ(log_, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(timers_->size(), 0u);
  EXPECT_EQ(host_.passes, 1);
}

// However a timer leaves the table, it is told (`dropped`) before the
// purge frees it, so whoever names it can let go: cleared by id, by the
// clear of all, with its owner, by itself during its firing, or as a
// one-shot that has fired. The table's own clears tell it at once.
TEST_F(TimerTest, EveryWayOutTellsTheTimerBeforeItIsFreed) {
  int owner = 0;
  struct Way {
    const char* how;
    bool repeat;
    std::function<void(LogTimer*)> leave;
    bool toldAtOnce;
  } ways[] = {
      {"a clear by id", true, [&](LogTimer* t) { timers_->clearTimer(t->id()); }, true},
      {"the clear of all", true, [&](LogTimer*) { timers_->clearAll(); }, true},
      {"its owner's removal", true, [&](LogTimer*) { timers_->removeTimersOfOwner(&owner); }, true},
      {"itself while firing", true, [&](LogTimer* t) { t->work = [t] { t->clear(); }; }, false},
      {"a one-shot's firing", false, [&](LogTimer*) {}, false},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.how);
    std::vector<int32_t> drops;
    LogTimer* t = make(10, w.repeat, &owner);
    t->drops = &drops;
    const int32_t id = timers_->addTimer(t);
    w.leave(t);
    EXPECT_EQ(!drops.empty() && drops.front() == id, w.toldAtOnce);
    host_.clock += 10;
    timers_->fireTimers();
    EXPECT_EQ(timers_->find(id), nullptr);
    ASSERT_FALSE(drops.empty());
    EXPECT_EQ(drops.back(), id);
  }
}

}  // namespace
}  // namespace tq
