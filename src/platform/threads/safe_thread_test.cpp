#include "platform/threads/safe_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/sync/abort_unwind.h"
#include "platform/threads/platform_log.h"
#include "platform/threads/test_support.h"
#include "platform/time/clock.h"

namespace tq {
namespace {

using tq::testing::eventually;
using Clock = std::chrono::steady_clock;

TEST(TEvent, SignalsCollapseAndAutoReset) {
  TEvent e;
  e.signal();
  e.signal();
  EXPECT_EQ(e.wait(0xFFFFFFFFu), 0);
  EXPECT_EQ(e.wait(20), 1);  // the second signal collapsed into the first
  e.signal();
  e.reset();
  EXPECT_EQ(e.wait(0), 1);
}

TEST(TEvent, TimedWaitsAndCrossThreadSignal) {
  TEvent e;
  const auto start = Clock::now();
  EXPECT_EQ(e.wait(100), 1);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(95));

  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e.signal();
  });
  EXPECT_EQ(e.wait(0xFFFFFFFFu), 0);
  signaller.join();
  std::thread second([&] { e.signal(); });
  EXPECT_EQ(e.wait(10000), 0);
  second.join();
}

struct Body {
  std::atomic<bool> obeyStop{true};
  std::atomic<bool> release{false};
  std::atomic<bool> ended{false};
  std::atomic<int> loops{0};
  TSafeThread* thread = nullptr;

  static void entry(void* p) {
    auto* b = static_cast<Body*>(p);
    while (!b->release.load()) {
      if (b->obeyStop.load() && b->thread->isStopRequested()) break;
      b->loops.fetch_add(1);
      b->thread->suspendPoint();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    b->ended.store(true);
  }
};

class RecordingRegistry : public ThreadRegistry {
 public:
  void addThread(ThreadControl* t) override { added.push_back(t); }
  void removeThread(ThreadControl* t) override { removed.fetch_add(1), last = t; }
  std::vector<ThreadControl*> added;
  std::atomic<int> removed{0};
  std::atomic<ThreadControl*> last{nullptr};
};

TEST(TSafeThread, StopProtocolAndReuse) {
  TSafeThread t(97);
  EXPECT_TRUE(t.requestStopAndWait(2000));  // never started: at once
  Body body;
  body.thread = &t;
  RecordingRegistry registry;
  ASSERT_TRUE(t.start(&Body::entry, &body, kThreadPriorityNormal, "worker thread", &registry));
  EXPECT_TRUE(t.isRunning());
  EXPECT_FALSE(t.start(&Body::entry, &body, kThreadPriorityNormal, "again", nullptr));
  ASSERT_EQ(registry.added.size(), 1u);
  EXPECT_TRUE(t.requestStopAndWait(10000));
  EXPECT_FALSE(t.isRunning());
  EXPECT_FALSE(t.isStopRequested());  // cleared when the body finished
  EXPECT_EQ(registry.removed.load(), 1);
  // The object can start a new body once the last one finished.
  body.ended = false;
  ASSERT_TRUE(t.start(&Body::entry, &body, kThreadPriorityNormal, nullptr, nullptr));
  EXPECT_TRUE(t.requestStopAndWait(10000));
  EXPECT_TRUE(body.ended.load());
}

TEST(TSafeThread, NamesAreBounded) {
  std::string longName(300, 'n');
  TSafeThread t(0);
  Body body;
  body.thread = &t;
  ASSERT_TRUE(t.start(&Body::entry, &body, 0, longName.c_str(), nullptr));
  EXPECT_EQ(std::string(t.name()), std::string(127, 'n'));
  EXPECT_TRUE(t.requestStopAndWait(10000));
}

// The wait is for real work on another thread, so its time-out is real
// time on any installed clock. A virtual clock that jumps forward on every
// sleep of the waiting thread (as the headless player's does) must neither
// cut the wait short for a body that takes a while to end nor be moved by
// it; a body that ignores the request still makes the wait give up.
TEST(TSafeThread, StopAndWaitMeasuresRealTimeOnAJumpingClock) {
  VirtualClock clock;
  clock.setAdvanceOnSleep(true);
  setClockSource(&clock);
  {
    // Ends 60 ms (real) after the request: a wait measured on the clock
    // gave up after 1000 "ms" of 20 ms jumps, a few real milliseconds.
    TSafeThread t(97);
    std::atomic<bool> stopSeen{false};
    struct Slow {
      TSafeThread* thread;
      std::atomic<bool>* stopSeen;
    } slow{&t, &stopSeen};
    ASSERT_TRUE(t.start(
        [](void* p) {
          auto* s = static_cast<Slow*>(p);
          while (!s->thread->isStopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          std::this_thread::sleep_for(std::chrono::milliseconds(60));
          s->stopSeen->store(true);
        },
        &slow, 0, "slow to end", nullptr));
    const uint64_t clockBefore = clock.monotonicMicroseconds();
    EXPECT_TRUE(t.requestStopAndWait(1000));
    EXPECT_TRUE(stopSeen.load());
    EXPECT_EQ(clock.monotonicMicroseconds(), clockBefore);
  }
  {
    TSafeThread t(97);
    Body body;
    body.thread = &t;
    body.obeyStop = false;
    ASSERT_TRUE(t.start(&Body::entry, &body, 0, "stubborn", nullptr));
    const auto before = Clock::now();
    EXPECT_FALSE(t.requestStopAndWait(150));
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(150));
    EXPECT_TRUE(t.isRunning());
    body.release = true;
    EXPECT_TRUE(t.requestStopAndWait(0x7FFFFFFF));
  }
  setClockSource(nullptr);
}

// The object goes away after its 2000 ms wait while the body still runs, and
// its owner then frees the registry. The thread's last steps (registry
// removal, flags) must touch neither the object nor the freed registry.
TEST(TSafeThread, DestroyedWhileBodyRunsIsSafe) {
  VirtualClock clock;
  clock.setAdvanceOnSleep(true);
  setClockSource(&clock);
  auto registry = std::make_unique<RecordingRegistry>();
  Body body;
  ThreadControl* control = nullptr;
  {
    auto t = std::make_unique<TSafeThread>(97);
    body.thread = t.get();
    body.obeyStop = false;
    // The body itself never touches the object, only the test's flag.
    ASSERT_TRUE(t->start(
        [](void* p) {
          auto* b = static_cast<Body*>(p);
          while (!b->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          b->ended.store(true);
        },
        &body, 0, "outlives", registry.get()));
    control = t->control();
  }
  // Given up on: the thread left the registry with the object.
  EXPECT_EQ(registry->removed.load(), 1);
  EXPECT_EQ(registry->last.load(), control);
  registry.reset();
  body.release = true;
  EXPECT_TRUE(eventually([&] { return body.ended.load(); }));
  // The thread's own end follows the body's; give it time to run (under
  // ASan a late call into the freed registry is reported).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  setClockSource(nullptr);
}

// Counts the threads that reached a suspend point while marked: the log line
// is written under the suspend mutex right before the wait.
std::atomic<int> gParkedLines{0};
void countParkedLines(int, const char* text) {
  if (std::strncmp(text, "Thread Suspended:", 17) == 0) gParkedLines.fetch_add(1);
}

TEST(TSafeThread, SuspendAndResume) {
  gParkedLines = 0;
  setPlatformLogHook(&countParkedLines);
  TSafeThread t(97);
  Body body;
  body.thread = &t;
  ASSERT_TRUE(t.start(&Body::entry, &body, 0, "suspendable", nullptr));
  ASSERT_TRUE(eventually([&] { return body.loops.load() > 0; }));
  t.markForSuspending();
  // Wait for the body to be inside the suspend point itself. (A counter
  // bumped before the call can be passed by a body preempted right after
  // it, and a still counter can be a body merely starved of processor time.)
  ASSERT_TRUE(eventually([&] { return gParkedLines.load() == 1; }));
  const int settled = body.loops.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(body.loops.load(), settled);
  t.resume();
  EXPECT_TRUE(eventually([&] { return body.loops.load() > settled; }));
  EXPECT_TRUE(t.requestStopAndWait(10000));

  // A resume before the suspend point is reached lets it pass.
  t.markForSuspending();
  t.resume();
  t.suspendPoint();
  EXPECT_EQ(gParkedLines.load(), 1);

  // A stop asked for while the body is parked ends it without a resume;
  // the next start parks again.
  for (int round = 0; round < 2; ++round) {
    body.loops = 0;
    ASSERT_TRUE(t.start(&Body::entry, &body, 0, "suspendable", nullptr));
    ASSERT_TRUE(eventually([&] { return body.loops.load() > 0; }));
    t.markForSuspending();
    ASSERT_TRUE(eventually([&] { return gParkedLines.load() == 2 + round; }));
    EXPECT_FALSE(t.control()->suspensionReleased());
    EXPECT_TRUE(t.requestStopAndWait(10000));
    EXPECT_FALSE(t.isRunning());
    EXPECT_TRUE(t.control()->isSuspendMarked());
  }
  t.resume();
  setPlatformLogHook(nullptr);
}

// The body guard is the collector's seam (this test program has no
// collector): taken only while the heap exists, read when a body starts, and
// a guard that refuses the body still ends the thread cleanly.
std::atomic<int> gGuardCalls{0};
std::atomic<bool> gGuardRuns{true};
void recordingGuard(ThreadEntry entry, void* data) {
  gGuardCalls.fetch_add(1);
  if (gGuardRuns.load()) entry(data);
}

TEST(TSafeThread, BodyGuardOnlyWhileTheHeapExists) {
  std::atomic<int> ran{0};
  auto body = [](void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); };
  struct Case {
    bool guard;
    bool heap;
    bool guardRuns;
    int guardCalls;
    int ran;
  } cases[] = {
      {false, false, true, 0, 1},  // nothing installed: the body as it is
      {false, true, true, 0, 1},   // a heap but no collector guard
      {true, false, true, 0, 1},   // guard installed, no heap yet
      {true, true, true, 1, 1},    // the guarded way
      {true, true, false, 1, 0},   // refused (the heap is aborting)
  };
  for (const Case& c : cases) {
    gGuardCalls = 0;
    gGuardRuns = c.guardRuns;
    ran = 0;
    installThreadBodyGuard(c.guard ? recordingGuard : nullptr);
    setHeapManagerExists(c.heap);
    TSafeThread t(0);
    ASSERT_TRUE(t.start(body, &ran, 0, "guarded", nullptr));
    EXPECT_TRUE(t.requestStopAndWait(10000));
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(gGuardCalls.load(), c.guardCalls) << c.guard << c.heap;
    EXPECT_EQ(ran.load(), c.ran) << c.guard << c.heap << c.guardRuns;
  }
  setHeapManagerExists(false);
  installThreadBodyGuard(nullptr);
}

TEST(SystemQueries, ProcessorCountAndCpuTime) {
  for (long v : {-1L, 0L, 1L}) EXPECT_EQ(processorCountFromSystemValue(v), 1u);
  EXPECT_EQ(processorCountFromSystemValue(4), 4u);
  EXPECT_GE(getProcessorCount(), 1u);
  EXPECT_GE(getProcessCpuTime(), 0.0);
}

}  // namespace
}  // namespace tq
