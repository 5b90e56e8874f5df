#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/background_pool.h"
#include "platform/threads/background_worker.h"
#include "platform/threads/test_support.h"
#include "platform/time/clock.h"

namespace tq {
namespace {

using tq::testing::eventually;
using tq::testing::FakePlayer;

// ------------------------------------------------------------ job pool

TEST(BackgroundThreadPool, SizesFollowTheProcessorCount) {
  struct Case {
    unsigned processors;
    int threads;
    int acquiredDefault;  // acquireIdleThreads(15, array, false)
    int acquiredAll;      // acquireIdleThreads(15, array, true)
  } cases[] = {{1, 0, 0, 0}, {4, 4, 3, 4}, {32, 16, 15, 15}};
  for (const Case& c : cases) {
    BackgroundThreadPool pool(c.processors);
    EXPECT_EQ(pool.disabled(), c.threads == 0) << c.processors;
    int existing = 0;
    for (int i = 0; i < BackgroundThreadPool::kMaxThreads; ++i)
      existing += pool.thread(i) != nullptr;
    EXPECT_EQ(existing, c.threads) << c.processors;
    // Counting reserves nothing.
    EXPECT_EQ(pool.acquireIdleThreads(15, nullptr, false), c.acquiredDefault);
    EXPECT_EQ(pool.acquireIdleThreads(15, nullptr, true), c.acquiredAll);
    BackgroundThread* got[16] = {};
    EXPECT_EQ(pool.acquireIdleThreads(15, got, false), c.acquiredDefault) << c.processors;
    EXPECT_EQ(pool.acquireIdleThreads(15, nullptr, true), c.threads - c.acquiredDefault);
    for (int i = 0; i < c.acquiredDefault; ++i) {
      got[i]->post(kJobNone, nullptr);
      EXPECT_TRUE(got[i]->waitDone());
      EXPECT_TRUE(got[i]->available());
    }
    EXPECT_EQ(pool.acquireIdleThreads(0, got, true), 0);
  }
}

TEST(BackgroundThreadPool, JobsRunOnAcquiredThreads) {
  static std::atomic<int> sum;
  sum = 0;
  setBackgroundJobFunction(kJobBlockCompression,
                           [](void* record) { sum.fetch_add(*static_cast<int*>(record)); });
  BackgroundThreadPool pool(4);
  BackgroundThread* got[15] = {};
  const int n = pool.acquireIdleThreads(15, got, false);
  ASSERT_EQ(n, 3);
  int values[3] = {1, 10, 100};
  for (int i = 0; i < n; ++i) got[i]->post(kJobBlockCompression, &values[i]);
  for (int i = 0; i < n; ++i) EXPECT_TRUE(got[i]->waitDone());
  EXPECT_EQ(sum.load(), 111);
  // An unknown kind only reports done.
  ASSERT_EQ(pool.acquireIdleThreads(1, got, false), 1);
  got[0]->post(77, nullptr);
  EXPECT_TRUE(got[0]->waitDone());
  setBackgroundJobFunction(kJobBlockCompression, nullptr);
}

// A pool goes only after every body has returned: one thread still in a job
// longer than the wait for the quit signals, the others idle.
TEST(BackgroundThreadPool, GoingAwayWaitsForAJobStillRunning) {
  static std::atomic<bool> started, finished;
  started = finished = false;
  setBackgroundJobFunction(kJobBlockCompression, [](void*) {
    started.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    finished.store(true);
  });
  {
    BackgroundThreadPool pool(4);
    BackgroundThread* got[1] = {};
    ASSERT_EQ(pool.acquireIdleThreads(1, got, false), 1);
    got[0]->post(kJobBlockCompression, nullptr);
    ASSERT_TRUE(eventually([&] { return started.load(); }));
  }
  EXPECT_TRUE(finished.load());
  setBackgroundJobFunction(kJobBlockCompression, nullptr);
}

TEST(BackgroundThreadPool, ConcurrentAcquirersNeverShareAThread) {
  BackgroundThreadPool pool(32);
  for (int round = 0; round < 50; ++round) {
    BackgroundThread* a[16] = {};
    BackgroundThread* b[16] = {};
    int na = 0, nb = 0;
    std::thread ta([&] { na = pool.acquireIdleThreads(8, a, true); });
    std::thread tb([&] { nb = pool.acquireIdleThreads(16, b, true); });
    ta.join();
    tb.join();
    EXPECT_EQ(na + nb, 16);
    std::set<BackgroundThread*> seen(a, a + na);
    for (int i = 0; i < nb; ++i) EXPECT_TRUE(seen.insert(b[i]).second);
    for (int i = 0; i < na; ++i) a[i]->post(kJobNone, nullptr), a[i]->waitDone();
    for (int i = 0; i < nb; ++i) b[i]->post(kJobNone, nullptr), b[i]->waitDone();
  }
}

// ------------------------------------------------------------ message targets

class TestTarget : public AsyncMessageTarget {
 public:
  TestTarget(MessageTargetOwner* owner, std::atomic<int>* deleted = nullptr)
      : AsyncMessageTarget(owner), deleted_(deleted) {}
  ~TestTarget() override {
    if (deleted_) deleted_->fetch_add(1);
  }
  void setBusy(bool busy) { setFinished(!busy); }
  void stopWork() override { ++stopCalls; }
  void waitForWork(int32_t remaining, int32_t total) override { ++waitCalls; }
  void onClose() override { ++closeCalls; }
  int stopCalls = 0, waitCalls = 0, closeCalls = 0;

 private:
  std::atomic<int>* deleted_;
};

struct CountingMessage : NetworkASyncMessageImpl {
  CountingMessage(std::vector<std::string>* log, std::string name) : log(log), name(name) {}
  ~CountingMessage() override { log->push_back("free " + name); }
  void run(AsyncMessageTarget*) override { log->push_back("run " + name); }
  std::vector<std::string>* log;
  std::string name;
};

TEST(AsyncMessageTarget, IdsLookupsAndDelivery) {
  AsyncMessageTargetList list;
  FakePlayer p1(list), p2(list);
  auto* a = new TestTarget(&p1);
  auto* b = new TestTarget(&p2);
  auto* c = new TestTarget(&p1);
  EXPECT_EQ(a->id(), 1u);
  EXPECT_EQ(b->id(), 2u);
  EXPECT_EQ(c->id(), 3u);
  EXPECT_EQ(findAsyncMessageTarget(list, 2), b);

  std::vector<std::string> log;
  a->postMessage(new CountingMessage(&log, "a1"));
  b->postMessage(new CountingMessage(&log, "b1"), &p1);  // to another player's queue
  c->postMessage(new CountingMessage(&log, "c1"));
  c->close();  // closed after posting: dropped at delivery
  EXPECT_EQ(c->closeCalls, 1);
  EXPECT_EQ(list.find(3), nullptr);
  EXPECT_EQ(findClosedAsyncMessageTarget(list, 3), c);
  EXPECT_EQ(list.findClosed(1), nullptr);
  c->postMessage(new CountingMessage(&log, "c2"));  // freed at once
  EXPECT_EQ(log, (std::vector<std::string>{"free c2"}));
  p1.deliverQueuedMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"free c2", "run a1", "free a1", "run b1", "free b1",
                                           "free c1"}));
  EXPECT_TRUE(p2.queue.empty());
  list.closeAll();
  list.sweep(nullptr);
  EXPECT_EQ(list.size(), 0u);
}

// A chain is queued as the same messages one by one would be: in order,
// behind what is queued, each run once; it asks for service once (the
// owner's default path enqueues each); a closed target frees it whole.
TEST(AsyncMessageTarget, AChainIsQueuedInOrderOrFreedWhole) {
  struct Counting final : MessageTargetOwner {
    explicit Counting(AsyncMessageTargetList& l) : list(l) {}
    AsyncMessageTargetList& asyncTargetList() override { return list; }
    void enqueueMessage(NetworkASyncMessageImpl* m) override {
      ++singles;
      if (queue.push(m)) ++serviceRequests;
    }
    void deliverQueuedMessages() override { queue.deliver(list); }
    bool isStopping() const override { return false; }
    AsyncMessageTargetList& list;
    AsyncMessageQueue queue;
    int singles = 0, serviceRequests = 0;
  };
  auto chain = [](std::vector<std::string>* log, const std::vector<std::string>& names) {
    NetworkASyncMessageImpl* first = nullptr;
    NetworkASyncMessageImpl* last = nullptr;
    for (const std::string& n : names) {
      auto* m = new CountingMessage(log, n);
      m->nextMessage = reinterpret_cast<NetworkASyncMessageImpl*>(0x1);  // stale: the post links afresh
      if (last) last->nextMessage = m;
      else first = m;
      last = m;
    }
    return std::make_pair(first, last);
  };
  AsyncMessageTargetList list;
  std::vector<std::string> log;
  {
    // The default path: one enqueueMessage each, in order.
    Counting owner(list);
    auto* t = new TestTarget(&owner);
    t->postMessage(new CountingMessage(&log, "m0"));
    auto [first, last] = chain(&log, {"m1", "m2", "m3"});
    t->postMessages(first, last);
    EXPECT_EQ(owner.singles, 4);
    owner.deliverQueuedMessages();
    EXPECT_EQ(log, (std::vector<std::string>{"run m0", "free m0", "run m1", "free m1", "run m2", "free m2",
                                             "run m3", "free m3"}));
    log.clear();
    // A closed target frees the chain at once, nothing is queued.
    t->close();
    auto [f2, l2] = chain(&log, {"c1", "c2"});
    t->postMessages(f2, l2);
    EXPECT_EQ(log, (std::vector<std::string>{"free c1", "free c2"}));
    EXPECT_TRUE(owner.queue.empty());
    log.clear();
  }
  {
    // An owner that takes the chain whole: one push, behind what is queued.
    FakePlayer player(list);
    auto* t = new TestTarget(&player);
    t->postMessage(new CountingMessage(&log, "a"));
    auto [first, last] = chain(&log, {"b", "c"});
    t->postMessages(first, last);
    t->postMessage(new CountingMessage(&log, "d"));
    EXPECT_EQ(player.chainsEnqueued, 1);
    player.deliverQueuedMessages();
    EXPECT_EQ(log, (std::vector<std::string>{"run a", "free a", "run b", "free b", "run c", "free c", "run d",
                                             "free d"}));
    // On an empty queue the chain's push reports it was empty, once.
    AsyncMessageQueue q;
    auto [f3, l3] = chain(&log, {"e", "f"});
    EXPECT_TRUE(q.push(f3, l3));
    auto [f4, l4] = chain(&log, {"g"});
    EXPECT_FALSE(q.push(f4, l4));
    log.clear();
    q.deliver(list);  // the target ids are 0: no target, each freed
    EXPECT_EQ(log, (std::vector<std::string>{"free e", "free f", "free g"}));
  }
  list.closeAll();
  list.sweep(nullptr);
}

// A run that unwinds (an abort ends the player's code in a handler) frees
// its own message; the messages behind it stay queued and are served or
// freed later, by delivery, a pass or the queue's end.
TEST(AsyncMessageTarget, AMessageWhoseRunUnwindsIsFreedAndTheRestStayQueued) {
  struct Abort {};
  struct AbortingMessage : CountingMessage {
    using CountingMessage::CountingMessage;
    void run(AsyncMessageTarget* t) override {
      CountingMessage::run(t);
      throw Abort{};
    }
  };
  struct Host : MessagePassHost {
    int32_t passClock() override { return 0; }
    bool runPassMessage(NetworkASyncMessageImpl* m, AsyncMessageTarget* t) override {
      m->run(t);
      return true;
    }
    void requestPassService() override {}
  } host;
  for (const bool pass : {false, true}) {
    SCOPED_TRACE(pass ? "budgeted pass" : "delivery");
    AsyncMessageTargetList list;
    std::vector<std::string> log;
    {
      FakePlayer player(list);
      auto* target = new TestTarget(&player);
      target->postMessage(new CountingMessage(&log, "m1"));
      target->postMessage(new AbortingMessage(&log, "m2"));
      target->postMessage(new CountingMessage(&log, "m3"));
      if (pass)
        EXPECT_THROW(player.queue.servicePass(list, &player, 1000, host), Abort);
      else
        EXPECT_THROW(player.deliverQueuedMessages(), Abort);
      EXPECT_EQ(log, (std::vector<std::string>{"run m1", "free m1", "run m2", "free m2"}));
      EXPECT_FALSE(player.queue.empty());
      EXPECT_FALSE(player.queue.servicing());
      player.deliverQueuedMessages();
      EXPECT_EQ(log.back(), "free m3");
      EXPECT_TRUE(player.queue.empty());
      list.closeAll();
      list.sweep(nullptr);
    }
  }
}

TEST(AsyncMessageTarget, BusyTargetsSurviveSweeps) {
  AsyncMessageTargetList list;
  FakePlayer player(list), other(list);
  std::atomic<int> deleted{0};
  auto* busy = new TestTarget(&player, &deleted);
  auto* idle = new TestTarget(&player, &deleted);
  auto* foreign = new TestTarget(&other, &deleted);
  busy->setBusy(true);
  busy->close();
  idle->close();
  foreign->close();
  list.sweep(&player);  // the other player's target stays
  EXPECT_EQ(deleted.load(), 1);
  EXPECT_EQ(list.size(), 2u);
  busy->setBusy(false);
  list.sweep(nullptr);
  EXPECT_EQ(deleted.load(), 3);
}

TEST(AsyncMessageTarget, ShutdownClosesFinishedTargets) {
  AsyncMessageTargetList list;
  FakePlayer player(list);
  std::atomic<int> deleted{0};
  auto* t = new TestTarget(&player, &deleted);
  std::vector<std::string> log;
  t->postMessage(new CountingMessage(&log, "m"));
  shutdownAsyncMessageTargets(list, &player);
  EXPECT_EQ(log, (std::vector<std::string>{"run m", "free m"}));  // delivered before closing
  EXPECT_EQ(deleted.load(), 1);
}

// A message delivered at shutdown may start work again (a followed redirect
// begins its stream's next exchange): the shutdown then stops it and waits
// for it, as for work that was running already, rather than closing the
// target and leaving it busy (never released).
TEST(AsyncMessageTarget, ShutdownWaitsForWorkADeliveredMessageStarts) {
  AsyncMessageTargetList list;
  FakePlayer player(list);
  std::atomic<int> deleted{0};
  // The counts outlive the target, which the shutdown releases.
  int stops = 0, waits = 0;
  struct Restarting : TestTarget {
    Restarting(MessageTargetOwner* owner, std::atomic<int>* deleted, int* stops, int* waits)
        : TestTarget(owner, deleted), stops(stops), waits(waits) {}
    ~Restarting() override {
      *stops = stopCalls;
      *waits = waitCalls;
    }
    void waitForWork(int32_t remaining, int32_t total) override {
      TestTarget::waitForWork(remaining, total);
      setBusy(false);  // the restarted exchange ends once stopped
    }
    int *stops, *waits;
  };
  auto* t = new Restarting(&player, &deleted, &stops, &waits);
  struct Restart : NetworkASyncMessageImpl {
    void run(AsyncMessageTarget* target) override { static_cast<TestTarget*>(target)->setBusy(true); }
  };
  t->postMessage(new Restart);
  shutdownAsyncMessageTargets(list, &player);
  EXPECT_EQ(deleted.load(), 1);
  EXPECT_EQ(stops, 1);
  EXPECT_GE(waits, 1);
}

// A target whose work never ends holds the shutdown for 60 s of player clock,
// then loses its owner and stays until its work ends; also when the clock
// wraps at 2^31 during the wait.
TEST(AsyncMessageTarget, ShutdownWaitsAtMostSixtySeconds) {
  VirtualClock clock;
  clock.setAdvanceOnSleep(true);
  setClockSource(&clock);
  const uint32_t now = uint32_t(getTimerMilliseconds());
  clock.advanceMilliseconds((0x80000000u - 10000u - now) & 0x7FFFFFFFu);
  ASSERT_EQ(getTimerMilliseconds(), 0x7FFFFFFF - 9999);  // wraps 10 s into the wait
  AsyncMessageTargetList list;
  FakePlayer player(list);
  std::atomic<int> deleted{0};
  auto* stuck = new TestTarget(&player, &deleted);
  stuck->setBusy(true);
  const uint64_t before = clock.monotonicMicroseconds();
  shutdownAsyncMessageTargets(list, &player);
  const uint64_t waitedMs = (clock.monotonicMicroseconds() - before) / 1000;
  EXPECT_GE(waitedMs, 60000u);
  EXPECT_LE(waitedMs, 60100u);
  EXPECT_EQ(stuck->stopCalls, 1);
  EXPECT_GT(stuck->waitCalls, 100);
  EXPECT_TRUE(stuck->closed());
  EXPECT_EQ(stuck->owner(), nullptr);
  EXPECT_EQ(deleted.load(), 0);
  stuck->setBusy(false);
  list.sweep(&player);  // no owner any more: any sweep releases it
  EXPECT_EQ(deleted.load(), 1);
  setClockSource(nullptr);
}

// A closing player waits for the work of its closed targets and releases
// them: no sweep of its own comes later. Each target waits by its own
// waitForWork within what is left of the bound (real time: a virtual player
// clock stands still meanwhile); one whose work outlasts the bound stays for
// a later sweep. Open targets and another player's are not waited for.
TEST(AsyncMessageTarget, AClosingPlayerWaitsForItsClosedTargetsWork) {
  AsyncMessageTargetList list;
  FakePlayer player(list), other(list);
  std::atomic<int> deleted{0};
  // Waits as a stopped stream does: its thread ends meanwhile, or the wait
  // takes all the time it is given. The counts outlive the target.
  struct Ending : TestTarget {
    Ending(MessageTargetOwner* owner, std::atomic<int>* deleted, bool ends,
           std::vector<int32_t>* waits)
        : TestTarget(owner, deleted), ends(ends), waits(waits) {}
    void waitForWork(int32_t remaining, int32_t total) override {
      waits->push_back(remaining);
      if (ends)
        setBusy(false);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(remaining));
    }
    bool ends;
    std::vector<int32_t>* waits;
  };
  std::vector<int32_t> endingWaits, openWaits, foreignWaits, stuckWaits;
  auto* ending = new Ending(&player, &deleted, true, &endingWaits);
  auto* open = new Ending(&player, &deleted, true, &openWaits);
  auto* foreign = new Ending(&other, &deleted, true, &foreignWaits);
  for (Ending* t : {ending, open, foreign}) t->setBusy(true);
  ending->close();
  foreign->close();
  list.awaitClosedTargets(&player, 1000);
  EXPECT_EQ(deleted.load(), 1);  // the ending one
  ASSERT_EQ(endingWaits.size(), 1u);
  EXPECT_GT(endingWaits[0], 0);
  EXPECT_LE(endingWaits[0], 1000);
  EXPECT_TRUE(openWaits.empty());
  EXPECT_TRUE(foreignWaits.empty());
  EXPECT_EQ(list.size(), 2u);

  auto* stuck = new Ending(&player, &deleted, false, &stuckWaits);
  stuck->setBusy(true);
  stuck->close();
  const auto before = std::chrono::steady_clock::now();
  list.awaitClosedTargets(&player, 30);
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, std::chrono::milliseconds(20));
  EXPECT_LT(waited, std::chrono::seconds(5));
  ASSERT_EQ(stuckWaits.size(), 1u);
  EXPECT_LE(stuckWaits[0], 30);
  EXPECT_EQ(deleted.load(), 1);
  stuck->setBusy(false);  // its thread ends after all
  list.sweep(&player);
  EXPECT_EQ(deleted.load(), 2);
  open->close();
  foreign->setBusy(false);
  open->setBusy(false);
  list.sweep(nullptr);
  EXPECT_EQ(deleted.load(), 4);
}

// A closed target whose thread ends after the close's own sweep and before
// the closing player looks for work to wait for is freed by that look too:
// with nothing to wait for it used to return without sweeping, and the
// target (a network stream whose cancelled exchange had just ended) stayed
// in the list for good.
TEST(AsyncMessageTarget, AClosedTargetThatFinishedBeforeTheWaitIsFreedByIt) {
  AsyncMessageTargetList list;
  FakePlayer player(list), other(list);
  std::atomic<int> deleted{0};
  auto* mine = new TestTarget(&player, &deleted);
  auto* foreign = new TestTarget(&other, &deleted);
  for (TestTarget* t : {mine, foreign}) {
    t->setBusy(true);
    t->close();
  }
  list.sweep(&player);  // the close's sweep: still working
  EXPECT_EQ(deleted.load(), 0);
  mine->setBusy(false);  // its thread ends now
  foreign->setBusy(false);
  list.awaitClosedTargets(&player, 1000);
  EXPECT_EQ(deleted.load(), 1);  // the player's own
  EXPECT_EQ(list.size(), 1u);
  list.sweep(nullptr);
  EXPECT_EQ(deleted.load(), 2);
}

struct FakeConsumer : StreamConsumer {
  explicit FakeConsumer(const void* movie, bool keep = false) : movie_(movie), keep_(keep) {}
  void stop() override { ++stops; }
  bool keptAlive() const override { return keep_; }
  const void* movie() const override { return movie_; }
  int stops = 0;
  const void* movie_;
  bool keep_;
};

struct FakeStream : TargetStream {
  explicit FakeStream(StreamConsumer* c) : c(c) {}
  void stop(bool notify) override { ++stops; }
  StreamConsumer* consumer() const override { return c; }
  StreamConsumer* c;
  int stops = 0;
};

class StreamTarget : public AsyncMessageTarget, public TargetCompanion {
 public:
  StreamTarget(MessageTargetOwner* owner, TargetStream* stream)
      : AsyncMessageTarget(owner), stream_(stream) {}
  TargetStream* stream() const override { return stream_; }
  TargetCompanion* companion() const override { return const_cast<StreamTarget*>(this); }
  void detachFromMovie(bool, bool) override { ++detaches; }
  int detaches = 0;

 private:
  TargetStream* stream_;
};

TEST(AsyncMessageTarget, StreamsAndMoviesOfTargets) {
  AsyncMessageTargetList list;
  FakePlayer player(list);
  int movieA = 0, movieB = 0;
  FakeConsumer onA(&movieA), keptOnB(&movieB, true);
  FakeStream streamA(&onA), streamB(&keptOnB);
  auto* a = new StreamTarget(&player, &streamA);
  auto* b = new StreamTarget(&player, &streamB);
  auto* tagged = new StreamTarget(&player, nullptr);
  tagged->setMovie(&movieA);

  detachAsyncMessageTargetsFromMovie(list, &movieA, false);
  EXPECT_EQ(onA.stops, 1);
  EXPECT_EQ(tagged->detaches, 0);  // tags count only when asked
  detachAsyncMessageTargetsFromMovie(list, &movieA, true);
  EXPECT_EQ(onA.stops, 2);
  EXPECT_EQ(tagged->detaches, 1);
  EXPECT_EQ(keptOnB.stops, 0);

  stopStreamsOfPlayer(list, &player);  // a kept-alive consumer is left alone
  EXPECT_EQ(onA.stops, 3);
  EXPECT_EQ(keptOnB.stops, 0);

  player.stopping = true;
  sweepAsyncMessageTargets(list, &player);  // open targets of a stopping player
  EXPECT_EQ(streamA.stops, 1);
  EXPECT_EQ(streamB.stops, 1);
  closeAllAsyncMessageTargets(list);
  EXPECT_TRUE(a->closed() && b->closed() && tagged->closed());
}

// ------------------------------------------------------------ background worker

struct Job : BackgroundJob {
  Job(std::vector<std::string>* log, std::mutex* mu, std::string name)
      : log(log), mu(mu), name(std::move(name)) {}
  void note(const std::string& what) {
    std::lock_guard<std::mutex> lock(*mu);
    log->push_back(what + " " + name);
  }
  void run(BackgroundJobContext&) override {
    note("run");
    while (block && !cancelled.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void complete(MessageTargetOwner*) override { note("complete"); }
  void cancel() override {
    cancelled = true;
    note("cancel");
  }
  void release() override {
    note("release");
    delete this;
  }
  std::vector<std::string>* log;
  std::mutex* mu;
  std::string name;
  bool block = false;
  std::atomic<bool> cancelled{false};
};

struct WorkerFixture : ::testing::Test {
  AsyncMessageTargetList list;
  FakePlayer player{list};
  std::vector<std::string> log;
  std::mutex mu;
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> lock(mu);
    return log;
  }
  size_t logSize() { return snapshot().size(); }
};

TEST_F(WorkerFixture, JobsRunInOrderAndCompleteOnTheMainThread) {
  auto* w = new BackgroundWorker(&player);
  ASSERT_TRUE(w->start());
  EXPECT_FALSE(w->releasable());
  for (const char* n : {"1", "2", "3"}) w->enqueue(new Job(&log, &mu, n));
  ASSERT_TRUE(eventually([&] { return logSize() == 3; }));
  EXPECT_EQ(snapshot(), (std::vector<std::string>{"run 1", "run 2", "run 3"}));
  ASSERT_TRUE(eventually([&] {
    player.deliverQueuedMessages();
    return logSize() == 9;
  }));
  EXPECT_EQ(snapshot(),
            (std::vector<std::string>{"run 1", "run 2", "run 3", "complete 1", "release 1",
                                      "complete 2", "release 2", "complete 3", "release 3"}));
  w->closeWhenIdle();
  ASSERT_TRUE(eventually([&] { return w->releasable(); }));
  list.sweep(&player);
  EXPECT_EQ(list.size(), 0u);
}

TEST_F(WorkerFixture, ASecondStartKeepsARunningWorkerAlive) {
  auto* w = new BackgroundWorker(&player);
  ASSERT_TRUE(w->start());
  EXPECT_FALSE(w->start());
  w->close();
  // Its thread still runs: no sweep may free it yet.
  EXPECT_FALSE(w->releasable());
  list.sweep(&player);
  EXPECT_EQ(list.size(), 1u);
  w->shutdown();
  ASSERT_TRUE(eventually([&] { return w->releasable(); }));
  list.sweep(&player);
  EXPECT_EQ(list.size(), 0u);
}

TEST_F(WorkerFixture, IdleWorkerClosesAfterItsCheck) {
  auto* w = new BackgroundWorker(&player);
  w->setWaitTimeoutMs(20);
  ASSERT_TRUE(w->start());
  // Work appended before the idle check runs keeps the worker alive.
  ASSERT_TRUE(eventually([&] { return !player.queue.empty(); }));
  auto* job = new Job(&log, &mu, "late");
  job->block = true;
  w->enqueue(job);
  ASSERT_TRUE(eventually([&] { return logSize() == 1; }));
  player.deliverQueuedMessages();
  EXPECT_FALSE(w->closed());
  job->cancelled = true;  // let it finish
  // A finished job whose completion has not run keeps the worker from
  // reporting idle.
  ASSERT_TRUE(eventually([&] { return !player.queue.empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  player.deliverQueuedMessages();
  EXPECT_FALSE(w->closed());
  EXPECT_EQ(snapshot().back(), "release late");
  // Now idle: the next check closes it.
  ASSERT_TRUE(eventually([&] {
    player.deliverQueuedMessages();
    return w->closed();
  }));
  EXPECT_EQ(player.workerClosedCalls, 1);
  ASSERT_TRUE(eventually([&] { return w->releasable(); }));
  list.sweep(&player);
  EXPECT_EQ(list.size(), 0u);
}

TEST_F(WorkerFixture, ShutdownCancelsRunningAndPendingJobs) {
  auto* w = new BackgroundWorker(&player);
  ASSERT_TRUE(w->start());
  auto* running = new Job(&log, &mu, "running");
  running->block = true;
  w->enqueue(running);
  ASSERT_TRUE(eventually([&] { return logSize() == 1; }));
  w->enqueue(new Job(&log, &mu, "p1"));
  w->enqueue(new Job(&log, &mu, "p2"));
  w->shutdown();
  ASSERT_TRUE(eventually([&] { return w->finished(); }));
  const auto l = snapshot();
  ASSERT_GE(l.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 6),
            (std::vector<std::string>{"run running", "cancel running", "cancel p1", "release p1",
                                      "cancel p2", "release p2"}));
  w->close();
  player.deliverQueuedMessages();  // the cancelled job's completion is dropped
  EXPECT_EQ(snapshot().back(), "release running");
  list.sweep(&player);
  EXPECT_EQ(list.size(), 0u);
}

// A closing player waits for its closed workers and frees them: a worker
// shut down while a job still ran (the file services' at exit), or one only
// closed with the player's other targets, whose thread would idle on. Once
// not waited for, it was left in the list and lost with it.
TEST_F(WorkerFixture, AClosingPlayerWaitsForItsClosedWorkersAndFreesThem) {
  struct Slow : BackgroundJob {
    void run(BackgroundJobContext&) override { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }
    void complete(MessageTargetOwner*) override {}
    void release() override { delete this; }
  };
  for (bool shutDown : {true, false}) {
    SCOPED_TRACE(shutDown);
    auto* w = new BackgroundWorker(&player);
    ASSERT_TRUE(w->start());
    if (shutDown) {
      w->enqueue(new Slow);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the job under way
      w->closeWhenIdle();
    } else {
      w->close();
    }
    EXPECT_FALSE(w->releasable());
    const auto before = std::chrono::steady_clock::now();
    list.awaitClosedTargets(&player, 5000);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    EXPECT_EQ(list.size(), 0u);
    player.deliverQueuedMessages();
  }
}

TEST_F(WorkerFixture, DestroyingARunningWorkerWaitsForItsThread) {
  auto* w = new BackgroundWorker(&player);
  ASSERT_TRUE(w->start());
  w->enqueue(new Job(&log, &mu, "x"));
  delete w;  // stops the loop and waits; the queue still holds a completion
  EXPECT_EQ(list.size(), 0u);
  player.deliverQueuedMessages();  // target gone: message dropped, job released
  EXPECT_EQ(snapshot().back(), "release x");
}

}  // namespace
}  // namespace tq
