#include "vm/exec/safepoint/safepoint_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "vm/core/errors/call_stack.h"
#include "vm/exec/safepoint/safepoint_lock.h"

namespace tq {
namespace {

// The interrupt machinery alone; remembers the reasons it was given.
class PollingCore final : public CallStackCore {
 public:
  PollingCore() : CallStackCore(nullptr) {}
  void interrupt(Toplevel*, int32_t reason) override { delivered.fetch_add(reason); }
  // What a script thread does at each back edge.
  void poll() {
    if (interruptReason() || deferredInterruptReason()) takeInterrupt(nullptr, true);
  }
  std::atomic<int32_t> delivered{0};
};

template <class F>
class FnTask final : public SafepointTask {
 public:
  explicit FnTask(F f) : f_(f) {}
  void run() override { f_(); }

 private:
  F f_;
};
template <class F>
FnTask<F> task(F f) {
  return FnTask<F>(f);
}

void waitFor(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::yield();
}

// A script thread: registers with the monitor, then polls until told to
// stop. Counts its turns so the test can see it run on.
class ScriptThread {
 public:
  ScriptThread(SafepointMonitor* monitor, int32_t id) : monitor_(monitor), id_(id) {}
  ~ScriptThread() { stop(); }
  template <class Body>
  void start(Body body) {
    thread_ = std::thread([this, body] {
      SafepointScope scope(monitor_, &core, id_);
      record.store(&scope.record());
      registered.store(true);
      body(*this);
      // The record stays until the test has looked at it for the last time.
      waitFor(mayLeave);
    });
    waitFor(registered);
  }
  void pollUntilStopped() {
    while (!stopping.load()) {
      core.poll();
      turns.fetch_add(1);
    }
  }
  void stop() {
    stopping.store(true);
    mayLeave.store(true);
    if (thread_.joinable()) thread_.join();
  }

  PollingCore core;
  std::atomic<SafepointRecord*> record{nullptr};
  std::atomic<bool> registered{false}, stopping{false}, mayLeave{false};
  std::atomic<int64_t> turns{0};

 private:
  SafepointMonitor* monitor_;
  int32_t id_;
  std::thread thread_;
};

TEST(ProcessorCountTest, OneOrLessOrAFailedQueryGivesOne) {
  struct Case {
    ProcessorCountQuery query;
    int32_t count;
  } cases[] = {
      {[]() -> long { return 1; }, 1},
      {[]() -> long { return 0; }, 1},
      {[]() -> long { return -1; }, 1},  // sysconf failed
      {[]() -> long { return 6; }, 6},
      {[]() -> long { return 1L << 40; }, INT32_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(processorCountFrom(c.query), c.count);
    EXPECT_EQ(SafepointMonitor(c.query).processorCount(), c.count);
  }
  EXPECT_GE(SafepointMonitor().processorCount(), 1);
}

// The request takes the word only from 0, forces the stack check's slow
// path, and is withdrawn without touching another reason.
TEST(SafepointRequestTest, RequestOnlyOverNoReasonAndForcesTheLimit) {
  PollingCore core;
  core.setStackLimit(0x1000);
  EXPECT_EQ(core.requestSafepoint(), kNoInterrupt);
  EXPECT_EQ(core.interruptReason(), kSafepointRequest);
  EXPECT_EQ(core.effectiveStackLimit(), ~uintptr_t(0));
  EXPECT_EQ(core.requestSafepoint(), kSafepointRequest);  // still stands
  core.clearSafepointRequest();
  EXPECT_EQ(core.interruptReason(), kNoInterrupt);
  EXPECT_EQ(core.effectiveStackLimit(), 0x1000u);

  core.requestInterrupt(kWorkerTermination);
  EXPECT_EQ(core.requestSafepoint(), kWorkerTermination);
  core.clearSafepointRequest();
  EXPECT_EQ(core.interruptReason(), kWorkerTermination);
  core.poll();
  EXPECT_EQ(core.delivered.load(), kWorkerTermination);
  EXPECT_EQ(core.effectiveStackLimit(), 0x1000u);
}

// A reason raised from another thread while the script thread takes the
// previous one never overwrites a request made in between: the requester
// would wait for a thread that was never asked to stop.
TEST(SafepointRequestTest, ARaisedReasonNeverReplacesARequest) {
  PollingCore core;
  std::atomic<bool> stop{false};
  // The watchdog raises the timeout over and over; the script thread takes
  // it each time it sees it (and only then: it never takes a request).
  std::thread watchdog([&] {
    while (!stop.load(std::memory_order_relaxed)) core.requestInterrupt(kScriptTimeout);
  });
  std::thread script([&] {
    while (!stop.load(std::memory_order_relaxed))
      if (core.interruptReason() == kScriptTimeout) core.takeInterrupt(nullptr, true);
  });
  int64_t replaced = 0;
  for (int i = 0; i < 300000 && !replaced; ++i) {
    if (core.requestSafepoint() != kNoInterrupt) continue;
    if (core.interruptReason() != kSafepointRequest) ++replaced;
    core.clearSafepointRequest();
  }
  stop.store(true);
  watchdog.join();
  script.join();
  EXPECT_EQ(replaced, 0);
}

TEST(SafepointMonitorTest, FreshMonitorAndDestructionWithLinkedRecords) {
  PollingCore core;
  auto monitor = std::make_unique<SafepointMonitor>();
  EXPECT_EQ(monitor->recordCount(), 0);
  EXPECT_FALSE(monitor->taskRunning());
  {
    SafepointRecord record(monitor->sync(), &core, 1);
    monitor->registerThread(&record);
    EXPECT_EQ(monitor->recordCount(), 1);
    // The records belong to their threads: the monitor goes first and
    // leaves the record as it was.
    monitor.reset();
    EXPECT_EQ(record.state(), SafepointRecord::kRunning);
    EXPECT_NE(record.listOwner, nullptr);
  }
  EXPECT_EQ(SafepointRecord::current(), nullptr);
}

TEST(SafepointMonitorTest, NestedRecordsOnOneThread) {
  SafepointMonitor monitor;
  PollingCore core;
  {
    SafepointScope outer(&monitor, &core, 1);
    EXPECT_EQ(outer.record().state(), SafepointRecord::kRunning);
    {
      SafepointScope inner(&monitor, &core, 1);
      EXPECT_EQ(SafepointRecord::current(), &inner.record());
      EXPECT_EQ(outer.record().state(), SafepointRecord::kStopped);
      EXPECT_EQ(monitor.recordCount(), 2);
    }
    EXPECT_EQ(SafepointRecord::current(), &outer.record());
    EXPECT_EQ(outer.record().state(), SafepointRecord::kRunning);
    EXPECT_EQ(monitor.recordCount(), 1);
  }
  EXPECT_EQ(monitor.recordCount(), 0);
  EXPECT_EQ(SafepointRecord::current(), nullptr);
}

TEST(SafepointMonitorTest, RunTaskAlone) {
  SafepointMonitor monitor;
  int ran = 0;
  auto t = task([&] {
    EXPECT_TRUE(monitor.taskRunning());
    ++ran;
  });
  monitor.runTask(t);  // a caller that takes no part
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(monitor.taskRunning());

  // A registered caller is safe while its task runs, its own pending
  // request is withdrawn, and it runs on afterwards.
  PollingCore core;
  SafepointScope scope(&monitor, &core, 1);
  core.requestSafepoint();
  auto t2 = task([&] {
    EXPECT_EQ(scope.record().state(), SafepointRecord::kStopped);
    EXPECT_EQ(core.interruptReason(), kNoInterrupt);
    ++ran;
  });
  monitor.runTask(t2);
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(scope.record().state(), SafepointRecord::kRunning);
  EXPECT_EQ(core.interruptReason(), kNoInterrupt);
  EXPECT_EQ(core.delivered.load(), 0);
}

// The second thread parks at its next interrupt poll; the task runs while it
// is parked, and it runs on afterwards with the request withdrawn.
TEST(SafepointMonitorTest, RunTaskParksAScriptThreadAtItsNextPoll) {
  SafepointMonitor monitor;
  ScriptThread script(&monitor, 2);
  script.start([](ScriptThread& s) { s.pollUntilStopped(); });
  for (int round = 0; round < 3; ++round) {
    int64_t turnsInTask = -1;
    auto t = task([&] {
      EXPECT_EQ(script.record.load()->state(), SafepointRecord::kStopped);
      turnsInTask = script.turns.load();
      EXPECT_EQ(script.turns.load(), turnsInTask);  // it stays parked
    });
    monitor.runTask(t);
    ASSERT_GE(turnsInTask, 0);
    while (script.turns.load() <= turnsInTask + 1) std::this_thread::yield();
  }
  EXPECT_EQ(script.core.delivered.load(), 0);
  script.stop();
  EXPECT_EQ(script.core.interruptReason(), kNoInterrupt);
}

// Two requesters in turn: the second one's request is not lost to the first
// one's clean-up (the parked thread withdraws a request under the mutex).
TEST(SafepointMonitorTest, RequestersInTurnEachStopTheScriptThread) {
  SafepointMonitor monitor;
  ScriptThread script(&monitor, 2);
  script.start([](ScriptThread& s) { s.pollUntilStopped(); });
  std::atomic<int32_t> ran{0};
  auto requester = [&] {
    for (int i = 0; i < 200; ++i) {
      auto t = task([&] {
        EXPECT_EQ(script.record.load()->state(), SafepointRecord::kStopped);
        ran.fetch_add(1);
      });
      monitor.runTask(t);
    }
  };
  std::thread a(requester), b(requester);
  a.join();
  b.join();
  EXPECT_EQ(ran.load(), 400);
}

// A pending timeout on the target core makes the requester back off; the
// script thread handles the timeout, then parks for the task.
TEST(SafepointMonitorTest, RequestRetriesWhileAnotherReasonIsPending) {
  SafepointMonitor monitor;
  ScriptThread script(&monitor, 2);
  std::atomic<bool> go{false};
  script.core.requestInterrupt(kScriptTimeout);
  script.start([&](ScriptThread& s) {
    waitFor(go);
    s.pollUntilStopped();
  });
  std::atomic<bool> done{false};
  std::thread requester([&] {
    auto t = task([&] { EXPECT_EQ(script.record.load()->state(), SafepointRecord::kStopped); });
    monitor.runTask(t);
    done.store(true);
  });
  // Whether the requester met the timeout or not, both must finish.
  std::this_thread::yield();
  go.store(true);
  requester.join();
  EXPECT_TRUE(done.load());
  script.stop();
  EXPECT_EQ(script.core.delivered.load(), kScriptTimeout);
}

// A script thread blocked on a busy lock or in a condition wait is safe: the
// task runs without it, and it runs on after the task.
TEST(SafepointMonitorTest, BlockedThreadsDoNotHoldUpATask) {
  SafepointMonitor monitor;
  std::mutex busy;
  std::unique_lock<std::mutex> held(busy);
  std::atomic<bool> gotLock{false};
  ScriptThread locker(&monitor, 2);
  locker.start([&](ScriptThread&) {
    lockSafepointAware(busy);
    gotLock.store(true);
    busy.unlock();
  });

  std::mutex m;
  std::condition_variable cv;
  bool signalled = false;
  std::atomic<bool> woke{false};
  ScriptThread waiter(&monitor, 3);
  waiter.start([&](ScriptThread&) {
    std::unique_lock<std::mutex> lock(m);
    while (!signalled) waitSafepointAware(cv, lock);
    woke.store(true);
  });

  auto t = task([&] {
    EXPECT_EQ(locker.record.load()->state(), SafepointRecord::kStopped);
    EXPECT_FALSE(gotLock.load());
  });
  monitor.runTask(t);
  held.unlock();
  {
    std::lock_guard<std::mutex> lock(m);
    signalled = true;
  }
  cv.notify_all();
  locker.stop();
  waiter.stop();
  EXPECT_TRUE(gotLock.load());
  EXPECT_TRUE(woke.load());
}

}  // namespace
}  // namespace tq
