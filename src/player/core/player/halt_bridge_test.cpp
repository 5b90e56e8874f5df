#include "player/core/player/halt_bridge.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gc/collector/gc_object.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/player_test_support.h"

namespace tq {
namespace {

using testing::PlayerTest;

// Waits for a condition another thread makes true (by count, never by time).
template <typename Cond>
void awaitCondition(Cond&& cond) {
  while (!cond()) std::this_thread::yield();
}

class FakeHaltSession final : public HaltSession {
 public:
  bool connected() const override { return true; }
  void sendHaltMessage() override { haltMessages.fetch_add(1); }
  void prepareStep() override {
    stepThread = std::this_thread::get_id();
    if (onStep) onStep();
  }
  std::atomic<int> haltMessages{0};
  std::thread::id stepThread;
  std::function<void()> onStep;
};

// A player made as a debugger host makes it: its bridge thread runs.
class HaltBridgeTest : public PlayerTest {
 protected:
  void SetUp() override {
    testing::ensureHeap();
    clock_ = std::make_unique<VirtualClock>(1'000'000);
    platform_ = std::make_unique<testing::SteppingPlatform>(*clock_);
    globals_ = std::make_unique<CoreGlobals>();
    globals_->setDebugger(debuggerPlayer_);
    player_ = createPlayer(globals_.get(), nullptr, nullptr, platform_.get(), makePlainScriptCore);
    ASSERT_NE(player_, nullptr);
    serial_ = player_->serial();
    bridge()->setSession(&session_);
  }
  HaltBridge* bridge() { return player_->haltBridge(); }
  // Halts the player on this thread, inside the player, holding an object
  // that only this thread's stack names; answers the halt's result and
  // whether the object outlived everything done meanwhile.
  bool haltHoldingAnObject(int32_t key, bool* objectKept) {
    bool result = false;
    playerEntry(player_, kCallbackEntry, [&] {
      Collector* c = player_->collector();
      GCRoot<GCWeakRef> cell(c);
      void* held = c->alloc(48, kGCContainsPointers);
      cell = gcGetWeakRef(held);
      result = bridge()->halt(key);
      *objectKept = cell->get() == held;
      gcKeepAlive(held);
    });
    return result;
  }
  bool debuggerPlayer_ = true;
  FakeHaltSession session_;
  // What other threads write while this thread's stack is parked (and
  // scanned) lives here, off the stack.
  std::atomic<bool> ownedInStep_{false};
  std::atomic<bool> haltedAfterStep_{true};
};

TEST_F(HaltBridgeTest, TheBridgeThreadPollsAnEmptyListAndRunsStepsOnItsOwnThread) {
  ASSERT_TRUE(bridge()->threadRunning());
  // An idle bridge thread keeps looking (it never blocks for good).
  awaitCondition([&] { return bridge()->bridgePolls() >= 3; });
  EXPECT_FALSE(bridge()->isBridgeThread());

  // From outside the player and from inside it (its stack parked meanwhile).
  EXPECT_TRUE(bridge()->requestStep(false));
  EXPECT_EQ(bridge()->stepsRun(), 1u);
  EXPECT_NE(session_.stepThread, std::this_thread::get_id());
  playerEntry(player_, kCallbackEntry, [&] { EXPECT_TRUE(bridge()->requestStep(true)); });
  EXPECT_EQ(bridge()->stepsRun(), 2u);
  EXPECT_NE(session_.stepThread, std::this_thread::get_id());
  EXPECT_FALSE(bridge()->busy());
}

TEST_F(HaltBridgeTest, AHaltEndsOnlyAtAResumeOfItsOwnKey) {
  const struct {
    int32_t key, otherKey, answer;
    bool result;
  } cases[] = {{0, 2, 1, true}, {2, 0, 0, false}, {1, 0, 5, true}};
  for (const auto& c : cases) {
    const uint64_t droppedBefore = bridge()->resumesDropped();
    const int messagesBefore = session_.haltMessages.load();
    std::thread resumer([&] {
      awaitCondition([&] { return bridge()->halting(); });
      bridge()->resume(c.answer, c.otherKey);  // dropped: the halt goes on
      EXPECT_TRUE(player_->halted());
      bridge()->resume(c.answer, c.key);
    });
    bool kept = false;
    EXPECT_EQ(haltHoldingAnObject(c.key, &kept), c.result) << c.key;
    resumer.join();
    EXPECT_TRUE(kept);
    EXPECT_FALSE(player_->halted());
    EXPECT_FALSE(bridge()->halting());
    EXPECT_EQ(bridge()->resumesDropped(), droppedBefore + 1) << c.key;
    // Only the debugger's own halt tells the debugger it ended.
    EXPECT_EQ(session_.haltMessages.load(), messagesBefore + (c.key == 0 ? 1 : 0)) << c.key;
  }
}

// The debugger's stop: marked while the debugger holds the player, halted
// for the debugger through the bridge; continuing clears the mark and
// resumes the halt with the inverse of the continue's answer. A continue
// with nobody halted only clears the mark.
TEST_F(HaltBridgeTest, TheDebuggerStopIsSetAndClearedAndResumesTheHalt) {
  // Each debugger halt paints the window first, before the halt begins.
  class CountingScreen final : public PlayerScreen {
   public:
    CountingScreen(DisplayListOps* list, HaltBridge* bridge) : list_(list), bridge_(bridge) {}
    DisplayListOps* displayList() override { return list_; }
    void renderFrame() override {
      ++frames;
      if (bridge_->halting()) ++framesWhileHalting;
    }
    void setBackground(uint32_t, int) override {}
    void clear() override {}
    int frames = 0;
    int framesWhileHalting = 0;

   private:
    DisplayListOps* list_;
    HaltBridge* bridge_;
  };
  auto owned = std::make_unique<CountingScreen>(player_->displayList(), bridge());
  CountingScreen* screen = owned.get();
  player_->setScreen(std::move(owned));
  // The embedding hears each stop begin and end (the end on the debugger's
  // thread); a continue with no stop tells nothing.
  std::mutex heardLock;
  std::string heard;
  player_->setDebuggerStopListener([&](bool stopped) {
    std::lock_guard<std::mutex> hold(heardLock);
    heard += stopped ? 's' : 'c';
  });
  EXPECT_FALSE(player_->stoppedByDebugger());
  player_->continueFromDebuggerStop(true);
  EXPECT_FALSE(player_->stoppedByDebugger());
  for (bool answer : {false, true}) {
    player_->markDebuggerStop();
    EXPECT_TRUE(player_->stoppedByDebugger());
    std::thread debugger([&] {
      awaitCondition([&] { return bridge()->halting(); });
      EXPECT_TRUE(player_->stoppedByDebugger());
      player_->continueFromDebuggerStop(answer);
    });
    bool result = !answer;
    playerEntry(player_, kCallbackEntry, [&] { result = player_->haltForDebugger(); });
    debugger.join();
    EXPECT_EQ(result, !answer) << answer;
    EXPECT_FALSE(player_->stoppedByDebugger());
    EXPECT_FALSE(player_->halted());
  }
  EXPECT_EQ(screen->frames, 2);
  EXPECT_EQ(screen->framesWhileHalting, 0);
  player_->setDebuggerStopListener(nullptr);
  EXPECT_EQ(heard, "scsc");
  player_->setScreen(nullptr);
}

// The bridge thread enters the halted player's heap, allocates and collects
// while the halted thread's frames are parked: they keep their objects.
TEST_F(HaltBridgeTest, AStepDuringAHaltRunsAndCollectsOnTheBridgeThread) {
  Collector* c = player_->collector();
  const uint64_t sweepsBefore = c->sweepCount();
  session_.onStep = [this, c] {
    ownedInStep_ = c->ownedByCurrentThread();
    for (int i = 0; i < 1000; ++i) (void)c->alloc(64, kGCContainsPointers);
    c->collect(true, true);
  };
  std::thread debugger([this] {
    awaitCondition([&] { return bridge()->halting(); });
    EXPECT_TRUE(bridge()->requestStep(true));
    haltedAfterStep_ = player_->halted();  // the step ends the halted state
    bridge()->resumePlainly();
  });
  bool kept = false;
  EXPECT_TRUE(haltHoldingAnObject(0, &kept));
  debugger.join();
  EXPECT_TRUE(kept) << "the parked stack was not scanned";
  EXPECT_TRUE(ownedInStep_);
  EXPECT_FALSE(haltedAfterStep_);
  EXPECT_GT(c->sweepCount(), sweepsBefore);
  EXPECT_NE(session_.stepThread, std::this_thread::get_id());
  EXPECT_EQ(bridge()->stepsRun(), 1u);
}

// The player's own frame driver carries out what other threads stored and
// resumes the halts waiting for them: a connection request with answer 1
// (key 1), a shown message with answer 0 (key 2).
TEST_F(HaltBridgeTest, TheFrameDriverResumesTheHaltsOfStoredRequests) {
  load(12);
  std::atomic<int> stage{0};
  bool connected = false;
  bool messageAnswer = true;
  std::thread requester([&] {
    connected = bridge()->halt(1);
    stage = 1;
    messageAnswer = bridge()->halt(2);
    stage = 2;
  });
  awaitCondition([&] { return bridge()->halting(); });
  player_->requestDebuggerConnection();
  while (stage.load() < 2) {
    tick(100, 100);
    std::this_thread::yield();
    if (stage.load() == 1 && bridge()->halting()) player_->postDebuggerMessage("first", "second", true);
  }
  requester.join();
  EXPECT_TRUE(connected);
  EXPECT_FALSE(messageAnswer);
  EXPECT_FALSE(player_->halted());
}

class PlainHaltBridgeTest : public HaltBridgeTest {
 protected:
  void SetUp() override {
    debuggerPlayer_ = false;
    HaltBridgeTest::SetUp();
  }
};

// Without its thread (a player that is no debugger's) a halted player's own
// thread runs the steps posted to it; with nobody halted a step from another
// thread cannot run and a resume only clears the flag.
TEST_F(PlainHaltBridgeTest, TheHaltedThreadRunsStepsWhenNoBridgeThreadRuns) {
  ASSERT_FALSE(bridge()->threadRunning());
  bool ranElsewhere = true;
  std::thread other([&] { ranElsewhere = bridge()->requestStep(false); });
  other.join();
  EXPECT_FALSE(ranElsewhere);
  player_->setHalted(true);
  bridge()->resume(1, 3);
  EXPECT_FALSE(player_->halted());

  std::thread debugger([&] {
    awaitCondition([&] { return bridge()->halting(); });
    EXPECT_TRUE(bridge()->requestStep(false));
    bridge()->resumePlainly();
  });
  bool kept = false;
  EXPECT_TRUE(haltHoldingAnObject(0, &kept));
  debugger.join();
  EXPECT_TRUE(kept);
  EXPECT_EQ(bridge()->stepsRun(), 1u);
  EXPECT_EQ(session_.stepThread, std::this_thread::get_id());
}

// A player that is ending (a terminated worker's) ends the halt it is in
// and every later one at once.
TEST_F(HaltBridgeTest, EndingTheHaltsReleasesTheHaltInProgressAndEveryLaterOne) {
  std::atomic<int> result{-1};
  std::thread halted([&] { result = bridge()->halt(0) ? 1 : 0; });
  awaitCondition([&] { return bridge()->halting(); });
  bridge()->endHalts();
  halted.join();
  EXPECT_EQ(result.load(), 0);
  bool kept = false;
  EXPECT_FALSE(haltHoldingAnObject(2, &kept));
  EXPECT_FALSE(player_->halted());
}

// Deleting a bridge ends its thread, and a halt in progress returns false,
// before the bridge's memory goes (ASan and TSan watch the order).
TEST_F(PlainHaltBridgeTest, DeletingABridgeEndsItsThreadAndItsHalts) {
  for (bool withThread : {true, false}) {
    auto* b = new HaltBridge(player_);
    if (withThread) {
      b->startThread();
      awaitCondition([&] { return b->bridgePolls() > 0; });
    }
    std::atomic<int> result{-1};
    std::thread halted([&] { result = b->halt(4) ? 1 : 0; });
    awaitCondition([&] { return b->halting(); });
    delete b;
    halted.join();
    EXPECT_EQ(result.load(), 0) << withThread;
    player_->setHalted(false);
  }
}

}  // namespace
}  // namespace tq
