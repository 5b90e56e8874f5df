#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/player_state_listener.h"
#include "player/core/player/player_test_support.h"
#include "surface/window/player_window_host.h"
#include "movie_writer.h"

namespace tq {
namespace {

using testing::PlayerTest;

class Target final : public AsyncMessageTarget {
 public:
  using AsyncMessageTarget::AsyncMessageTarget;
};

// A message that records its run, optionally takes time or does more.
class Message final : public NetworkASyncMessageImpl {
 public:
  Message(std::vector<int>* log, int id, std::function<void()> work = nullptr)
      : log_(log), id_(id), work_(std::move(work)) {}
  void run(AsyncMessageTarget*) override {
    if (log_) log_->push_back(id_);
    if (work_) work_();
  }

 private:
  std::vector<int>* log_;
  int id_;
  std::function<void()> work_;
};

class QueueTest : public PlayerTest {
 protected:
  void TearDown() override {
    for (Target* t : targets_) t->close();  // the player's sweep frees them
    PlayerTest::TearDown();
  }
  Target* target() {
    targets_.push_back(new Target(player_));
    return targets_.back();
  }
  std::vector<Target*> targets_;
  std::vector<int> ran_;
};

TEST_F(QueueTest, MessagesRunWhileTheyStartWithinTheBudget) {
  struct Case {
    int32_t budget;
    size_t ran;
  };
  // Each message takes 2 ms: starts at 0, 2, 4, 6 ...
  for (Case c : {Case{5, 3}, {0, 1}, {6, 4}}) {
    ran_.clear();
    Target* t = target();
    for (int i = 0; i < 6; ++i)
      t->postMessage(new Message(&ran_, i, [this] { clock_->advanceMilliseconds(2); }));
    int requests = headless().serviceRequests();
    player_->serviceAsyncMessages(c.budget);
    EXPECT_EQ(ran_.size(), c.ran) << c.budget;
    EXPECT_EQ(headless().serviceRequests(), requests + 1);  // asked again for the rest
    player_->serviceAsyncMessages(1000);
    EXPECT_EQ(ran_, (std::vector<int>{0, 1, 2, 3, 4, 5}));  // in posting order
  }
}

TEST_F(QueueTest, OneServiceRequestPerEmptyToNonEmpty) {
  Target* t = target();
  int before = headless().serviceRequests();
  for (int i = 0; i < 3; ++i) t->postMessage(new Message(&ran_, i));
  EXPECT_EQ(headless().serviceRequests(), before + 1);
  player_->serviceAsyncMessages(1000);
  t->postMessage(new Message(&ran_, 3));
  EXPECT_EQ(headless().serviceRequests(), before + 2);
  EXPECT_EQ(headless().lastServiceBudget(), 3600000);  // nothing plays yet
}

TEST_F(QueueTest, ClosedTargetDropsItsMessageAndLiveOnesStillRun) {
  Target* closing = target();
  Target* live = target();
  int before = headless().serviceRequests();
  // The first message's target closes between stamping and queueing: the
  // queue still asks for service, so the live message behind it runs.
  auto* first = new Message(&ran_, 1);
  first->targetId = int64_t(closing->id());
  closing->close();
  player_->enqueueMessage(first);
  live->postMessage(new Message(&ran_, 2));
  EXPECT_EQ(headless().serviceRequests(), before + 1);
  player_->serviceAsyncMessages(1000);
  EXPECT_EQ(ran_, std::vector<int>{2});
}

TEST_F(QueueTest, NestedPassDoesNothingAndTheOuterContinues) {
  Target* t = target();
  t->postMessage(new Message(&ran_, 1, [this] { player_->processAsyncMessages(1000); }));
  t->postMessage(new Message(&ran_, 2));
  player_->serviceAsyncMessages(1000);
  EXPECT_EQ(ran_, (std::vector<int>{1, 2}));
}


// A run that closes and frees its own target: the pass must look the target
// up again (ASan sees a stale one), so later messages for it are dropped.
TEST_F(QueueTest, TargetFreedByARunDropsItsLaterMessages) {
  Target* t = new Target(player_);
  Target* other = target();
  t->postMessage(new Message(&ran_, 1, [this, t] {
    t->close();
    globals_->messageTargets()->sweep(player_);
  }));
  t->postMessage(new Message(&ran_, 2));
  other->postMessage(new Message(&ran_, 3));
  player_->serviceAsyncMessages(1000);
  EXPECT_EQ(ran_, (std::vector<int>{1, 3}));
}

// Posts made by a run come after what was queued; a pass ended by its
// budget keeps its leftovers in front of later posts.
TEST_F(QueueTest, OrderAcrossPostsDuringAPassAndBudgetLeftovers) {
  Target* t = target();
  t->postMessage(new Message(&ran_, 1, [&] {
    t->postMessage(new Message(&ran_, 4));
    clock_->advanceMilliseconds(10);
  }));
  t->postMessage(new Message(&ran_, 2));
  t->postMessage(new Message(&ran_, 3));
  player_->serviceAsyncMessages(5);
  EXPECT_EQ(ran_, std::vector<int>{1});
  t->postMessage(new Message(&ran_, 5));
  player_->serviceAsyncMessages(1000);
  EXPECT_EQ(ran_, (std::vector<int>{1, 2, 3, 4, 5}));
}
TEST_F(QueueTest, ServiceRequestDuringAFrameStepIsIgnored) {
  load(24 << 8);
  Target* t = target();
  t->postMessage(new Message(&ran_, 1, [this] { player_->serviceAsyncMessages(1000); }));
  t->postMessage(new Message(&ran_, 2));
  clock_->advanceMilliseconds(50);
  player_->DoPlay(true);  // the step services the queue itself
  EXPECT_EQ(ran_, (std::vector<int>{1, 2}));
}

TEST_F(QueueTest, FourPostingThreads) {
  constexpr int kPerThread = 2000;
  Target* t = target();
  std::atomic<int> done{0};
  std::vector<std::vector<int>> perThread(4);
  std::vector<int> all;
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (int i = 0; i < kPerThread; ++i) t->postMessage(new Message(&all, k * kPerThread + i));
      done.fetch_add(1);
    });
  }
  while (done.load() < 4) player_->serviceAsyncMessages(5);
  for (auto& th : threads) th.join();
  player_->serviceAsyncMessages(100000);
  ASSERT_EQ(all.size(), size_t(4 * kPerThread));
  for (int v : all) perThread[size_t(v / kPerThread)].push_back(v % kPerThread);
  for (auto& seq : perThread) {
    ASSERT_EQ(seq.size(), size_t(kPerThread));
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seq[size_t(i)], i);  // each thread's order kept
  }
}

// A shutdown asked for inside a message run deletes the player only once
// every scope of the outer entry has closed.
TEST_F(QueueTest, ShutdownInsideAMessageRunDeletesAfterTheOutermostEntry) {
  Target* t = target();
  t->postMessage(new Message(&ran_, 1, [this] {
    player_->shutdownInsideVm();
    EXPECT_TRUE(CorePlayer::isAlive(serial_));  // still open under us
    EXPECT_GE(player_->openEntries(), 1);
    player_->shutdownInsideVm();  // asked twice: still one shutdown
  }));
  t->postMessage(new Message(&ran_, 2));
  player_->serviceAsyncMessages(1000);
  EXPECT_EQ(ran_, std::vector<int>{1});  // the pass stopped; 2 was not run
  EXPECT_FALSE(CorePlayer::isAlive(serial_));
  targets_.clear();  // closed and freed with the player
  player_ = nullptr;
}

TEST_F(PlayerTest, NestedEntriesAndBlockedPlayers) {
  int inner = 0;
  playerEntry(player_, kCallbackEntry, [&] {
    EXPECT_EQ(player_->openEntries(), 1);
    playerEntry(player_, kCallbackEntry, [&] {
      ++inner;
      EXPECT_EQ(player_->openEntries(), 2);
      EXPECT_NE(EnterFrame::current(), nullptr);
    });
  });
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(player_->openEntries(), 0);

  // A closed-for-entry player is shut down by the next callback, once.
  player_->setClosedForEntry();
  EntryResult r = playerEntry(player_, kCallbackEntry, [&] { ++inner; });
  EXPECT_EQ(r, EntryResult::kRefused);
  EXPECT_EQ(inner, 1);
  EXPECT_FALSE(CorePlayer::isAlive(serial_));
  player_ = nullptr;
}

// Shared JPEG tables come from the factory the image layer installs (the
// timeline's own tests cover a host without one); the player's root
// timeline is the root movie the debugger and telemetry tags ask for.
TEST_F(PlayerTest, JpegTablesComeFromTheInstalledFactory) {
  static int made;
  made = 0;
  struct Tables final : MovieJpegTables {
    bool parse(TagStream&) override { return true; }
  };
  player_->setJpegTablesFactory(+[](CorePlayer&) -> std::unique_ptr<MovieJpegTables> {
    ++made;
    return std::make_unique<Tables>();
  });
  moviewriter::MovieWriter w(10);
  w.frameHeader(0, 11000, 0, 8000, 24 << 8, 1).tag(8, moviewriter::TagBody().u8(1)).showFrame().end();
  std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);
  ASSERT_EQ(player_->loadRootMovie(movie.data(), movie.size()), 0);
  tick(100, 60);
  EXPECT_EQ(made, 1);
  ASSERT_NE(player_->rootTimeline(), nullptr);
  EXPECT_NE(player_->rootTimeline()->jpegTables(), nullptr);
  EXPECT_EQ(player_->rootMovie(), player_->rootTimeline());
  player_->setJpegTablesFactory(nullptr);
}

TEST_F(PlayerTest, CloseTwiceDoesNothingTheSecondTime) {
  load(24 << 8);
  player_->close();
  EXPECT_TRUE(player_->closed());
  EXPECT_EQ(player_->timelines().liveCount(), 0u);
  player_->close();
  EXPECT_EQ(player_->getRootMovieVersion(), 0);
}

TEST_F(PlayerTest, WorkerPlayerHasItsParentAsRoot) {
  CorePlayer* worker = createPlayer(globals_.get(), nullptr, player_, platform_.get());
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(worker->rootPlayer(), player_);
  EXPECT_EQ(player_->rootPlayer(), player_);
  EXPECT_NE(worker->collector(), player_->collector());
  EXPECT_NE(worker->serial(), player_->serial());
  delete worker;
}

TEST_F(PlayerTest, PlayerFillsTheWindowHostLinks) {
  ASSERT_NE(player_->windowHost(), nullptr);
  EXPECT_EQ(player_->windowHost()->player(), player_);
  PixelLockOwner* owner = player_;
  owner->pixelLock().lock();  // the lock pixel buffers of the player take
  owner->pixelLock().unlock();
}

// A stage's 3D device request: it waits without the window host, only the
// render-mode kinds 0, 2 and 4 reach the maker, and the maker's answer is
// the platform's.
TEST_F(PlayerTest, TheStagesDeviceRequestGoesThroughThePlatform) {
  struct Maker final : Device3DMaker {
    bool answer = true;
    std::vector<int32_t> asked;
    bool makeDevice3D(int32_t kind, int32_t profile) override {
      asked.push_back(kind * 10 + profile);
      return answer;
    }
  } maker;
  bool retry = false;
  EXPECT_FALSE(platform_->createDevice3D(nullptr, 0, 1, &retry, maker));
  EXPECT_TRUE(retry);
  PlayerWindowHost* host = player_->windowHost();
  for (int32_t kind : {1, 3, 5, -1}) {
    EXPECT_FALSE(platform_->createDevice3D(host, kind, 1, &retry, maker)) << kind;
    EXPECT_FALSE(retry);
  }
  EXPECT_TRUE(maker.asked.empty());
  for (int32_t kind : {0, 2, 4}) EXPECT_TRUE(platform_->createDevice3D(host, kind, 2, &retry, maker)) << kind;
  maker.answer = false;
  EXPECT_FALSE(platform_->createDevice3D(host, 2, 3, &retry, maker));
  EXPECT_FALSE(retry);
  EXPECT_EQ(maker.asked, (std::vector<int32_t>{2, 22, 42, 23}));
}

TEST(ApplicationIds, Table) {
  std::string ok212(212, 'a'), bad213(213, 'a');
  struct Case {
    const char* id;
    bool valid;
  };
  for (Case c : {Case{ok212.c_str(), true}, {bad213.c_str(), false}, {"", false},
                 {"a_b", false}, {"com.example-app.1", true}, {nullptr, false}})
    EXPECT_EQ(isValidApplicationId(c.id), c.valid) << (c.id ? c.id : "null");
}

// --- pause, background and visibility ------------------------------------

TEST_F(PlayerTest, StateBitsInEveryOrder) {
  using L = PlayerStateListener;
  struct Case {
    std::vector<int> events;
    bool paused;
    bool throttled;
  };
  const Case cases[] = {
      {{L::kBackground, L::kOffscreen, L::kForeground}, false, true},
      {{L::kForcedPause, L::kBackground, L::kForcedResume}, true, false},
      {{L::kForcedPause, L::kBackground, L::kForcedResume, L::kForeground}, false, false},
      {{L::kOffscreen}, false, true},
      {{L::kOffscreen, L::kOnscreen}, false, false},
      {{L::kPauseEvent, L::kOffscreen, L::kOnscreen}, true, false},  // stays paused
      {{L::kBackground, L::kForcedPause, L::kForeground}, true, false},
      {{L::kPauseEvent, L::kResumeEvent}, false, false},
      {{L::kForcedPause, L::kResumeEvent}, true, false},
  };
  for (const Case& c : cases) {
    TearDown();
    makePlayer();
    for (int e : c.events) player_->handlePlayerEvent(e);
    EXPECT_EQ(player_->isPaused(), c.paused) << ::testing::PrintToString(c.events);
    EXPECT_EQ(player_->throttled(), c.throttled) << ::testing::PrintToString(c.events);
  }
}

// Every player tells the globals' listener, added once by its constructor;
// added again it hears each event twice. Removal takes the first
// occurrence only and keeps the others' order; a listener not there
// changes nothing, storage included; an emptied list is back on minimal
// storage (when its collector is the thread's) and takes additions again.
TEST_F(PlayerTest, LifecycleListenersAreToldInOrderAndRemovedFirstOccurrenceFirst) {
  using L = PlayerStateListener;
  L& globalsListener = L::forGlobals(*globals_);
  PlainPointerList& own = player_->lifecycleListeners();
  ASSERT_EQ(own.length(), 1u);
  EXPECT_EQ(own.getPointer(0), &globalsListener);
  const int before = globalsListener.activityReports();
  player_->handlePlayerEvent(L::kForcedPause);
  const int once = globalsListener.activityReports() - before;
  ASSERT_GT(once, 0);
  player_->addLifecycleListener(&globalsListener);
  player_->handlePlayerEvent(L::kForcedPause);
  EXPECT_EQ(globalsListener.activityReports() - before - once, 2 * once);
  removeLifecycleListener(own, &globalsListener);
  EXPECT_EQ(own.length(), 1u);

  int a = 0, b = 0, c = 0, never = 0;
  struct Case {
    std::vector<const void*> listeners;
    uint32_t capacity;
    const void* removed;
    std::vector<const void*> left;
    bool sameStorage;
  };
  const Case cases[] = {
      {{}, 4, &a, {}, true},
      {{&a, &b}, 4, &never, {&a, &b}, true},
      {{&a, &b, &a}, 4, &a, {&b, &a}, true},
      {{&a, &b, &c}, 4, &b, {&a, &c}, true},
      {{&a}, 16, &a, {}, false},  // back to minimal storage
      {{&a}, 16, &never, {&a}, true},
  };
  CollectorEnterScope scope(player_->collector());
  for (const Case& k : cases) {
    PlainPointerList list(player_->collector(), k.capacity);
    for (const void* p : k.listeners) list.addPointer(p);
    const void* storage = list.block();
    removeLifecycleListener(list, k.removed);
    std::vector<const void*> left;
    for (uint32_t i = 0; i < list.length(); ++i) left.push_back(list.getPointer(i));
    EXPECT_EQ(left, k.left) << k.listeners.size();
    EXPECT_EQ(list.block() == storage, k.sameStorage) << k.listeners.size();
    if (!k.sameStorage) {
      EXPECT_EQ(list.capacity(), 4u);
      list.addPointer(&c);
      EXPECT_EQ(list.length(), 1u);
      EXPECT_EQ(list.getPointer(0), &c);
    }
  }
}

TEST_F(PlayerTest, GpuFailureRunsTheHandlerOncePerPlayer) {
  int calls = 0;
  player_->setGpuFailureHandler([&] { ++calls; });
  EXPECT_FALSE(player_->gpuFailed());
  player_->reportGpuFailure();
  player_->reportGpuFailure();
  EXPECT_TRUE(player_->gpuFailed());
  EXPECT_EQ(calls, 1);
  TearDown();
  makePlayer();  // a new player hears of its own failure
  EXPECT_FALSE(player_->gpuFailed());
  ::testing::internal::CaptureStderr();
  player_->reportGpuFailure();
  player_->reportGpuFailure();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "player: the GPU failed; frames continue without it\n");
}

TEST_F(PlayerTest, PauseAndResumeOnceEach) {
  using L = PlayerStateListener;
  player_->handlePlayerEvent(L::kForcedPause);
  player_->handlePlayerEvent(L::kForcedPause);  // repeats only the activity report
  EXPECT_EQ(player_->videoStops(), 1);
  EXPECT_EQ(player_->displayReleases(), 1);
  player_->handlePlayerEvent(L::kForcedResume);
  player_->handlePlayerEvent(L::kForcedResume);
  EXPECT_EQ(player_->videoRestarts(), 1);
  EXPECT_FALSE(player_->isPaused());
}

TEST_F(PlayerTest, OffscreenWithActivityKeepsRunning) {
  using L = PlayerStateListener;
  player_->setActivityCounts(0, 1);
  player_->handlePlayerEvent(L::kOffscreen);
  EXPECT_FALSE(player_->throttled());
  EXPECT_FALSE(player_->isPaused());
  EXPECT_EQ(player_->videoStops(), 1);
}

TEST_F(PlayerTest, PausedPlayerAdvancesNoFrames) {
  load(24 << 8);
  tick(200, 60);
  int32_t counted = player_->framesCounted();
  player_->handlePlayerEvent(PlayerStateListener::kBackground);
  tick(500, 60);
  EXPECT_EQ(player_->framesCounted(), counted);
  player_->handlePlayerEvent(PlayerStateListener::kForeground);
  tick(500, 60);
  EXPECT_NEAR(player_->framesCounted() - counted, 12, 1);
}

}  // namespace
}  // namespace tq
