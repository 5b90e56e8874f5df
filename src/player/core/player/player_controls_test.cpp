// Pause and resume, the partial-visibility throttle, the frame timer's
// start, the cursor, the keyboard target and the boolean argument reading.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gc/collector/test_support.h"
#include "player/core/player/player_controls.h"
#include "player/core/player/player_net_service.h"
#include "player/core/player/player_state_listener.h"
#include "player/core/player/player_test_support.h"
#include "player/core/player/script_events.h"
#include "platform/threads/safe_thread.h"

namespace tq {
namespace {

class EventLog final : public ScriptEventDelivery {
 public:
  void broadcast(const PlayerEventRecord& e) override {
    events.push_back(std::string(e.state ? e.state : "") + ":" + std::to_string(int(e.frameRate)));
  }
  void dispatchPath(void*, const PlayerEventRecord&) override {}
  std::vector<std::string> events;
};

class PlayerControlsTest : public testing::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    player_->setEventDelivery(&events_);
  }
  EventLog events_;
};

// The pause stops the running timer and says "pause" at rate 0; a resume
// restarts it once, says "resume" with the movie's rate, and a second
// resume, or a second pause, does nothing. The log names the movie file,
// or "Unknown".
TEST_F(PlayerControlsTest, PauseAndResumeStopAndRestartTheTimerOnce) {
  testing::TempFolders folders("tq_player_controls_log");
  folders.writeBundle("tqs.cfg", "EnableFileLogging=4\n");
  ASSERT_NO_FATAL_FAILURE(remakePlayerWithBundle(folders.bundle.string()));
  player_->setEventDelivery(&events_);
  load(24 << 8);
  player_->setRootUrl("app:/game/main.qpv");
  ASSERT_TRUE(player_->startFrameTimer(41));
  EXPECT_EQ(player_->runningPlatformTimers(), 1);
  const int restarts = headless().frameTimerRestarts();

  player_->pause();
  EXPECT_TRUE(player_->isPaused());
  EXPECT_EQ(player_->runningPlatformTimers(), 0);
  EXPECT_EQ(headless().frameTimerStops(), 1);
  player_->resume();
  player_->resume();
  EXPECT_FALSE(player_->isPaused());
  EXPECT_EQ(player_->runningPlatformTimers(), 1);
  EXPECT_EQ(headless().frameTimerRestarts(), restarts + 1);
  EXPECT_EQ(events_.events, (std::vector<std::string>{"pause:0", "resume:24"}));

  player_->setRootUrl("main.qpv");
  player_->pause();
  player_->pause();  // already paused: nothing
  EXPECT_EQ(headless().frameTimerStops(), 2);
  EXPECT_EQ(events_.events, (std::vector<std::string>{"pause:0", "resume:24", "pause:0"}));
  EXPECT_EQ(folders.readLog("playerlifeevents.txt"),
            "Player paused [main.qpv]\r\n"
            "Player resumed [main.qpv]\r\n"
            "Player paused [Unknown]\r\n");
}

// Going to the background pauses the streamed media with the player, and
// coming back resumes them; going offscreen and back does the same.
TEST_F(PlayerControlsTest, TheBackgroundPausesTheStreamedMedia) {
  struct Streams final : PlayerNetService {
    void serviceFrame() override {}
    void shutdown() override {}
    void setMediaPaused(bool paused) override { heard.push_back(paused ? "pause" : "resume"); }
    std::vector<std::string> heard;
  } streams;
  player_->setNetService(&streams);
  load(24 << 8);
  PlayerStateListener& states = PlayerStateListener::forGlobals(*player_->globals());
  states.background(*player_);
  EXPECT_TRUE(player_->isPaused());
  states.foreground(*player_);
  EXPECT_FALSE(player_->isPaused());
  states.offscreen(*player_);
  states.onscreen(*player_);
  EXPECT_EQ(streams.heard, (std::vector<std::string>{"pause", "resume", "pause", "resume"}));
  player_->setNetService(nullptr);
}

// Entering twice says "throttle" once and runs the timer at 250 ms;
// leaving restores the frame interval and says "resume"; leaving again
// does nothing.
TEST_F(PlayerControlsTest, ThrottleRunsAtFourFramesASecondUntilLeft) {
  load(24 << 8);
  player_->enterThrottle();
  player_->enterThrottle();
  EXPECT_TRUE(player_->frameThrottled());
  EXPECT_EQ(player_->frameTimerIntervalMs(), 250);
  player_->leaveThrottle();
  EXPECT_FALSE(player_->frameThrottled());
  EXPECT_EQ(player_->frameTimerIntervalMs(), int32_t(player_->framePeriod()));
  player_->leaveThrottle();
  EXPECT_EQ(events_.events, (std::vector<std::string>{"throttle:4", "resume:24"}));
  EXPECT_EQ(headless().frameTimerStops(), 2);
}

TEST_F(PlayerControlsTest, FrameTimerStartStoresAtLeastOneMillisecondAndRestartsTheClock) {
  for (int32_t asked : {0, 1, -5}) {
    ASSERT_TRUE(player_->startFrameTimer(asked));
    EXPECT_EQ(player_->frameTimerIntervalMs(), 1) << asked;
  }
  // Only the first start asked the platform for a timer.
  EXPECT_EQ(player_->runningPlatformTimers(), 1);
  ASSERT_TRUE(player_->startFrameTimer(33));
  EXPECT_EQ(player_->frameTimerIntervalMs(), 33);
  EXPECT_EQ(player_->framesSinceTimerStart(), 0);
  EXPECT_EQ(player_->timerStartStamp(), player_->currentTime());
}

// A hide while the platform defers cursor changes is only recorded; the
// answer is always the visibility before the call.
TEST_F(PlayerControlsTest, CursorVisibilityAnswersThePreviousStateAndDefersHides) {
  EXPECT_TRUE(player_->setCursorVisible(false));
  EXPECT_FALSE(player_->setCursorVisible(false));
  EXPECT_FALSE(player_->setCursorVisible(true));
  player_->setCursorChangesDeferred(true);
  EXPECT_TRUE(player_->setCursorVisible(false));
  EXPECT_TRUE(player_->cursorRequestPending());
  EXPECT_FALSE(player_->cursorHidden());
  EXPECT_TRUE(player_->setCursorVisible(true));  // shows are never deferred
  EXPECT_FALSE(player_->cursorRequestPending());
  std::vector<std::string> cursor;
  for (const std::string& line : headless().log())
    if (line.rfind("cursor ", 0) == 0) cursor.push_back(line);
  EXPECT_EQ(cursor, (std::vector<std::string>{"cursor hidden", "cursor hidden", "cursor shown", "cursor shown"}));
}

class KeyboardTarget final : public GCTraceableObject {
 public:
  bool gcTrace(Collector*, size_t) override { return false; }
};

// The target is held weakly: collected, it reads as null; null clears it.
TEST_F(PlayerControlsTest, KeyboardTargetIsHeldWeakly) {
  Collector* c = player_->collector();
  GCRoot<KeyboardTarget> kept(c, new (c) KeyboardTarget);
  player_->setKeyboardTarget(kept.get());
  EXPECT_EQ(player_->keyboardTarget(), kept.get());
  player_->setKeyboardTarget(nullptr);
  EXPECT_EQ(player_->keyboardTarget(), nullptr);

  tq::testing::inFreshFrame([&] { player_->setKeyboardTarget(new (c) KeyboardTarget); });
  tq::testing::wipeStack();
  EXPECT_NE(player_->keyboardTarget(), nullptr);
  c->collect(false, true);
  EXPECT_EQ(player_->keyboardTarget(), nullptr);
}

// A thread of the player: counts while it runs, stopping at its suspend
// point whenever it is marked.
struct CountingThread {
  TSafeThread thread{0};
  std::atomic<int> count{0};
  static void body(void* self) {
    auto* t = static_cast<CountingThread*>(self);
    while (!t->thread.isStopRequested()) {
      t->thread.suspendPoint();
      t->count.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Real time: the player's clock is virtual.
  bool countsWithin(int ms) {
    const int before = count.load();
    for (int i = 0; i < ms; ++i) {
      if (count.load() != before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

// Records, at each throttle event, whether the thread is marked then.
class MarkLog final : public ScriptEventDelivery {
 public:
  explicit MarkLog(TSafeThread& t) : thread(t) {}
  void broadcast(const PlayerEventRecord& e) override {
    events.push_back(std::string(e.state ? e.state : "") +
                     (thread.control()->isSuspendMarked() ? " marked" : " running"));
  }
  void dispatchPath(void*, const PlayerEventRecord&) override {}
  TSafeThread& thread;
  std::vector<std::string> events;
};

// A pause suspends the player's registered threads at their next suspend
// point; the resume lets them go on before script hears "resume" (a
// listener waiting for a worker would otherwise wait for ever). A thread
// that ends leaves the list.
TEST_F(PlayerControlsTest, APauseSuspendsThePlayersThreadsUntilTheResume) {
  auto counting = std::make_unique<CountingThread>();
  MarkLog log(counting->thread);
  player_->setEventDelivery(&log);
  ASSERT_TRUE(counting->thread.start(&CountingThread::body, counting.get(), kThreadPriorityNormal, "counting",
                                     player_->threadRegistry()));
  EXPECT_EQ(player_->threads().size(), 1u);
  ASSERT_TRUE(counting->countsWithin(5000));

  player_->pause();
  EXPECT_TRUE(counting->thread.control()->isSuspendMarked());
  // Past the suspend point it was at, it counts no more.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(counting->countsWithin(100));
  player_->resume();
  EXPECT_FALSE(counting->thread.control()->isSuspendMarked());
  EXPECT_TRUE(counting->countsWithin(5000));
  EXPECT_EQ(log.events, (std::vector<std::string>{"pause running", "resume running"}));

  // Stopped while suspended: the stop releases it.
  player_->pause();
  EXPECT_TRUE(counting->thread.requestStopAndWait(5000));
  EXPECT_EQ(player_->threads().size(), 0u);
  player_->resume();
  player_->setEventDelivery(&events_);
}

// The list holds 31 threads: the 32nd is not held (a pause does not mark
// it); removing a thread that is not there changes nothing; a gap closes
// in order; many registrations from several threads at once stay within
// the table.
TEST(PlayerThreadListTest, HoldsThirtyOneThreadsAndClosesGaps) {
  PlayerThreadList list;
  std::vector<std::unique_ptr<ThreadControl>> controls;
  for (int i = 0; i < 32; ++i) controls.push_back(std::make_unique<ThreadControl>());
  for (auto& c : controls) list.addThread(c.get());
  EXPECT_EQ(list.size(), 31u);
  EXPECT_TRUE(list.contains(controls[30].get()));
  EXPECT_FALSE(list.contains(controls[31].get()));
  list.suspendAll();
  EXPECT_TRUE(controls[0]->isSuspendMarked());
  EXPECT_FALSE(controls[31]->isSuspendMarked());
  list.resumeAll();
  list.removeThread(controls[31].get());  // not there
  EXPECT_EQ(list.size(), 31u);
  list.removeThread(controls[3].get());
  EXPECT_EQ(list.size(), 30u);
  EXPECT_FALSE(list.contains(controls[3].get()));
  EXPECT_TRUE(list.contains(controls[4].get()));
  list.addThread(controls[31].get());  // room again
  EXPECT_TRUE(list.contains(controls[31].get()));

  PlayerThreadList shared;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&shared, &controls, t] {
      for (int i = 0; i < 1250; ++i) {
        ThreadControl* c = controls[size_t((t * 4 + i) % 32)].get();
        shared.addThread(c);
        if (i % 2) shared.removeThread(c);
        (void)shared.contains(c);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_LE(shared.size(), PlayerThreadList::kCapacity);
}

TEST(PlayerSupportTest, SortedIndexOfAndGrownCapacity) {
  const int32_t list[] = {-5, 0, 3, 3, 9, 100};
  struct Find {
    int32_t value, index;
  } finds[] = {{-5, 0}, {9, 4}, {100, 5}, {-6, ~0}, {1, ~2}, {101, ~6}, {50, ~5}};
  for (const Find& f : finds) EXPECT_EQ(sortedIndexOf(list, 6, f.value), f.index) << f.value;
  const int32_t at = sortedIndexOf(list, 6, 3);
  EXPECT_TRUE(at == 2 || at == 3);
  EXPECT_EQ(sortedIndexOf(list, 0, 7), ~0);
  struct Grow {
    uint32_t capacity, wanted, grown;
  } grows[] = {{4, 5, 8}, {4, 20, 24}, {0, 5, 5}, {4, 4, 4}, {8, 16, 32}, {1, 1, 1},
               {0x80000000u, 0x80000001u, UINT32_MAX}};
  for (const Grow& g : grows) EXPECT_EQ(grownCapacity(g.capacity, g.wanted), g.grown) << g.capacity << " " << g.wanted;
}

TEST(ParseBooleanArgumentTest, NumbersThenTrueOrYesInAnyCase) {
  struct Row {
    const char* text;
    bool truth;
  } rows[] = {{"YES", true}, {"1", true}, {"0", false}, {"no", false}, {"True", true}, {"yes ", false},
              {"", false},   {"2.5", true}, {"0.0", false}, {" -3", true}, {"1x", true}, {"on", false}};
  for (const Row& r : rows) EXPECT_EQ(parseBooleanArgument(r.text), r.truth) << '"' << r.text << '"';
}

}  // namespace
}  // namespace tq
