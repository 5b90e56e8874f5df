#include "vm/exec/workers/fair_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "vm/core/model/model_world.h"
#include "vm/exec/workers/test_support.h"

namespace tq::testing {
namespace {

class WaitTest : public ::testing::Test {
 protected:
  void SetUp() override { group_ = new TestAggregate(); }
  void TearDown() override {
    // No thread runs these isolates: the test ends them.
    for (auto& i : made_) group_->isolateFinished(i.get());
    made_.clear();
    group_->shutdown();
    group_->awaitIsolates();
    group_.reset();
  }
  Isolate* isolate() {
    made_.emplace_back(group_->newIsolate(nullptr));
    return made_.back().get();
  }
  SharedRef<Aggregate> group_;
  std::vector<SharedRef<Isolate>> made_;
};

// A waiter that counts its returns and loops on a predicate, as channels
// and conditions do.
struct Waiter {
  Waiter(FairMonitor* m, Isolate* i, bool* f) : monitor(m), isolate(i), flag(f) {}
  FairMonitor* monitor;
  Isolate* isolate;
  bool* flag;  // under the monitor's mutex
  std::atomic<int32_t> returns{0};
  std::atomic<int32_t> last{-1};
  std::thread thread;
  void start() {
    thread = std::thread([this] {
      WaitRecord record(monitor, isolate);
      WaitRecord::Result r;
      do {
        r = record.wait(-1);
        returns.fetch_add(1);
      } while (r == WaitRecord::kNotified && !*flag);
      last.store(r);
    });
  }
};

TEST_F(WaitTest, NotifyWakesTheWaiterAndSpuriousWakeupsDoNot) {
  FairMonitor monitor;
  bool flag = false;
  Waiter w{&monitor, isolate(), &flag};
  w.start();
  waitUntil([&] { return monitor.hasWaiters(); });
  {
    // A wake-up without a notification (as the system may deliver one).
    WaitNotifyMonitor::Lock lock = monitor.lock();
    static_cast<WaitNotifyMonitor&>(monitor).notifyAll();
  }
  {
    WaitNotifyMonitor::Lock lock = monitor.lock();
    flag = true;
  }
  monitor.notifyOne();
  w.thread.join();
  EXPECT_EQ(w.last.load(), WaitRecord::kNotified);
  EXPECT_EQ(w.returns.load(), 1);
  EXPECT_FALSE(monitor.hasWaiters());
}

TEST_F(WaitTest, TimeoutsAndInterruptsBeforeTheWait) {
  FairMonitor monitor;
  Isolate* self = isolate();
  {
    WaitRecord record(&monitor, self);
    EXPECT_EQ(record.wait(0), WaitRecord::kTimedOut);
    EXPECT_TRUE(record.timedOut());
    EXPECT_EQ(record.wait(2), WaitRecord::kTimedOut);
    EXPECT_EQ(self->currentWaitMonitor(), &monitor);
    // Waking the waits from the waiting thread itself, between two waits:
    // nobody is inside the wait, so no mark is left to hold back notifyOne.
    self->wakeWaits();
    EXPECT_EQ(monitor.pendingWakeups(), 0);
    monitor.notifyOne();
  }
  EXPECT_EQ(self->currentWaitMonitor(), nullptr);
  self->interrupt();
  WaitRecord record(&monitor, self);
  EXPECT_EQ(record.wait(-1), WaitRecord::kInterrupted);
  EXPECT_TRUE(record.interrupted());
}

// Interrupting one isolate wakes its wait only; the other waiter consumes
// the mark, waits on, and ends on the next ordinary notification.
TEST_F(WaitTest, InterruptingOneIsolateLeavesTheOtherWaiting) {
  FairMonitor monitor;
  bool flag = false;
  Isolate* a = isolate();
  Isolate* b = isolate();
  Waiter wa{&monitor, a, &flag}, wb{&monitor, b, &flag};
  wa.start();
  wb.start();
  waitUntil([&] { return a->currentWaitMonitor() && b->currentWaitMonitor(); });
  waitUntil([&] {
    WaitNotifyMonitor::Lock lock = monitor.lock();
    return monitor.hasWaiters() && a->currentWaitMonitor() && b->currentWaitMonitor();
  });
  a->interrupt();
  a->wakeWaits();
  wa.thread.join();
  EXPECT_EQ(wa.last.load(), WaitRecord::kInterrupted);
  EXPECT_EQ(wa.returns.load(), 1);
  // The notification waits until b has consumed its mark.
  {
    WaitNotifyMonitor::Lock lock = monitor.lock();
    flag = true;
  }
  monitor.notifyAll();
  wb.thread.join();
  EXPECT_EQ(wb.last.load(), WaitRecord::kNotified);
  EXPECT_EQ(wb.returns.load(), 1);
  EXPECT_EQ(monitor.pendingWakeups(), 0);
}

// A channel's send and receive notify under their own record, that is with
// the mutex held twice; marks pending from another isolate's interruption
// must not make them wait for waiters that need that very mutex.
TEST_F(WaitTest, NotifyUnderTheNotifiersOwnRecordWhileMarksArePending) {
  FairMonitor monitor;
  bool flag = false;
  Isolate* waiting = isolate();
  Isolate* sending = isolate();
  Waiter w{&monitor, waiting, &flag};
  w.start();
  waitUntil([&] {
    WaitNotifyMonitor::Lock lock = monitor.lock();
    return monitor.hasWaiters();
  });
  std::promise<void> sent;
  std::thread sender([&] {
    WaitRecord record(&monitor, sending);
    monitor.interruptAll();  // as another isolate's termination would
    EXPECT_EQ(monitor.pendingWakeups(), 1);
    flag = true;
    monitor.notifyOne();
    monitor.notifyAll();
    sent.set_value();
  });
  // Without an end the two threads hold each other for good: stop here
  // rather than hang the suite.
  if (sent.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the notifier waits for marks only the waiter can consume";
    std::fflush(stdout);
    std::_Exit(1);
  }
  sender.join();
  w.thread.join();
  EXPECT_EQ(w.last.load(), WaitRecord::kNotified);
  EXPECT_EQ(monitor.pendingWakeups(), 0);
}

class TerminationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.setUp();
    group_ = new TestAggregate();
    worker_ = group_->newIsolate(nullptr);
    group_->bindCore(world_.core(), worker_);
    group_->setIsolateState(worker_, kWorkerStartCode);
    workerToplevelCreated(world_.core());
  }
  void TearDown() override {
    group_->isolateFinished(worker_);
    group_->unbindCore(worker_);
    world_.core()->cancelInterrupt();
    group_->shutdown();
    group_->awaitIsolates();
    group_.reset();
    world_.tearDown();
  }
  // The error's number, whether script may catch it, and its message.
  struct Raised {
    int32_t number = 0;
    uint32_t flags = 0;
    std::string message;
  };
  template <class F>
  Raised raise(F&& f) {
    Raised r;
    try {
      f();
    } catch (const ScriptException& e) {
      Toplevel* t = world_.top();
      r.number = atomToInt32(t->getPublicProperty(e.exception->value(), "errorID"));
      r.message = world_.text(t->getPublicProperty(e.exception->value(), "message"));
      r.flags = e.exception->flags();
    }
    return r;
  }

  ModelWorld world_;
  SharedRef<Aggregate> group_;
  Isolate* worker_ = nullptr;
};

// A worker terminated while it waits wakes interrupted and unwinds with the
// uncatchable 1513.
TEST_F(TerminationTest, TerminatedInAWaitUnwindsWith1513) {
  ASSERT_EQ(worker_->state(), kWorkerToplevelReady);
  FairMonitor monitor;
  std::thread other([&] {
    waitUntil([&] { return monitor.hasWaiters(); });
    EXPECT_TRUE(group_->isolateRequestExit(worker_->id(), nullptr));
  });
  Raised r = raise([&] {
    WaitRecord record(&monitor, worker_);
    EXPECT_EQ(record.wait(-1), WaitRecord::kInterrupted);
    group_->handleInterruptedWait(world_.top());
  });
  other.join();
  EXPECT_EQ(r.number, 1513);
  EXPECT_EQ(r.message, "Error #1513: Worker has terminated.\"");
  EXPECT_EQ(r.flags & (Exception::kNotCatchableByScript | Exception::kNotReported),
            Exception::kNotCatchableByScript | Exception::kNotReported);
  EXPECT_EQ(world_.core()->interruptReason(), kWorkerTermination);
}

TEST_F(TerminationTest, TerminatingItselfUnwindsAtOnce) {
  Raised r = raise([&] { group_->isolateRequestExit(worker_->id(), world_.top()); });
  EXPECT_EQ(r.number, 1513);
  EXPECT_EQ(worker_->state(), kWorkerExitRequested);
}

// A script timeout ends the wait too, also one the builtin code that blocks
// took and deferred on its way in; the timeout, not 1513, is delivered.
TEST_F(TerminationTest, ScriptTimeoutInAWaitIsDeliveredAsTheTimeout) {
  for (bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "deferred" : "in the word");
    FairMonitor monitor;
    ScriptCore* core = world_.core();
    core->requestInterrupt(kScriptTimeout);
    if (deferred) core->takeInterrupt(world_.top(), false);
    Raised r = raise([&] {
      WaitRecord record(&monitor, worker_);
      // Bounded only so that a missed timeout fails instead of hanging.
      EXPECT_EQ(record.wait(5000), WaitRecord::kInterrupted);
      group_->handleInterruptedWait(world_.top());
    });
    EXPECT_EQ(r.number, 0);  // the test core's timeout hook throws nothing
    EXPECT_EQ(core->interruptReason(), kNoInterrupt);
    EXPECT_EQ(core->deferredInterruptReason(), kNoInterrupt);
    EXPECT_FALSE(worker_->interrupted());
  }
}

}  // namespace
}  // namespace tq::testing
