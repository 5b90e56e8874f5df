/*
 * Tests the Foundation classes against the main run loop, using a virtual clock unless real
 * threads must wake a sleeping loop. Most cases schedule work, run the main loop up to a deadline
 * and then check what ran and when. The clock, the main loop and the default notification center
 * are shared by the whole process, so each test has to leave nothing behind in them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "standin/foundation/foundation.h"

namespace tq::standin::foundation {
namespace {

class FoundationTest : public ::testing::Test {
 protected:
  void SetUp() override { host::hostClock().reset(host::ClockMode::Virtual); }
  void TearDown() override { host::hostClock().reset(host::ClockMode::Virtual); }
};

TEST_F(FoundationTest, CrossThreadPerformsWakeASleepingLoopInOrder) {
  // The poster thread sleeps in real time, so the loop must wait on the real clock too.
  host::hostClock().reset(host::ClockMode::Real);
  std::vector<int> order;
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (int i = 0; i < 3; ++i) performOnMainThread([&order, i] { order.push_back(i); }, false);
    // Queued behind the three performs, so the stop takes effect after them. Returning within 5 s
    // of a 10 s deadline shows that the loop was woken and did not time out.
    performOnMainThread([] { CFRunLoop::main()->stop(); }, false);
  });
  auto start = std::chrono::steady_clock::now();
  NSRunLoop::mainRunLoop()->runUntilDate(hostNow() + 10);
  auto waited = std::chrono::steady_clock::now() - start;
  poster.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST_F(FoundationTest, StopFromAnotherThread) {
  host::hostClock().reset(host::ClockMode::Real);
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CFRunLoopStop(CFRunLoopGetMain());
  });
  EXPECT_EQ(CFRunLoop::main()->runUntil(host::hostClock().nowMicros() + 10'000'000), kCFRunLoopRunStopped);
  stopper.join();
}

TEST_F(FoundationTest, WorkerThreadServesPerformsAndStops) {
  std::atomic<int> ran{0};
  Ref<NSThread> worker = NSThread::detachNewThread(nullptr, "worker");
  // Waiting for completion keeps the reference captures valid and makes the count of 2 certain
  // when it is checked.
  performOnThread(worker.get(), [&] {
    EXPECT_EQ(NSThread::currentThread(), worker.get());
    ++ran;
  }, true);
  performOnThread(worker.get(), [&] { ++ran; }, true);
  EXPECT_EQ(ran.load(), 2);
  worker->cancelAndJoin();
}

TEST_F(FoundationTest, BusyTokenHoldsTheVirtualClockUntilTheWorkerPosts) {
  std::vector<std::string> log;
  std::mutex m;
  Ref<NSThread> worker = NSThread::detachNewThread(nullptr, "busy");
  NSTimer::scheduledTimerWithTimeInterval(0.1, false, [&](NSTimer*) {
    log.push_back("timer@" + std::to_string(host::hostClock().nowMicros()));
  });
  // The busy token passed with the perform holds virtual time at 0 while the worker sleeps 30 real
  // milliseconds. Without it the clock could jump to the timer at 100000 µs before the result was
  // posted.
  worker->runLoop()->perform(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // real work takes real time
        performOnMainThread([&] { log.push_back("result@" + std::to_string(host::hostClock().nowMicros())); }, false);
      },
      host::hostClock().busy());
  NSRunLoop::mainRunLoop()->runUntilDate(0.2);
  EXPECT_EQ(log, (std::vector<std::string>{"result@0", "timer@100000"}));
  // Virtual time ends exactly on the 0.2 s deadline, not at the last event.
  EXPECT_EQ(host::hostClock().nowMicros(), 200'000);
  worker->cancelAndJoin();
}

TEST_F(FoundationTest, RepeatingTimerRetainsItsTargetUntilInvalidated) {
  // Any counted object serves as the target; this timer is never scheduled.
  Ref<NSObject> target = make<CFRunLoopTimer>(0, 0, nullptr);
  int fires = 0;
  Ref<NSTimer> timer = NSTimer::scheduledTimerWithTimeInterval(1.0 / 60, true, [target, &fires](NSTimer* t) {
    if (++fires == 3) t->invalidate();
  });
  // One reference is the local variable, the other the copy captured by the callback. Invalidating
  // on the third fire drops the callback, which brings the count back to 1.
  EXPECT_EQ(target->retainCount(), 2);
  NSRunLoop::mainRunLoop()->runUntilDate(1);
  EXPECT_EQ(fires, 3);
  EXPECT_FALSE(timer->isValid());
  EXPECT_EQ(target->retainCount(), 1);
}

TEST_F(FoundationTest, PerformAfterDelayFiresAtItsTime) {
  // Starts at a value no fire could record, so a timer that never ran fails the check.
  double at = -1;
  performAfterDelay(0.25, [&] { at = hostNow(); });
  NSRunLoop::mainRunLoop()->runUntilDate(1);
  EXPECT_DOUBLE_EQ(at, 0.25);
}

TEST_F(FoundationTest, NotificationsMatchNameAndObject) {
  auto& center = NSNotificationCenter::defaultCenter();
  Ref<NSObject> a = make<CFRunLoopTimer>(0, 0, nullptr), b = make<CFRunLoopTimer>(0, 0, nullptr);
  std::vector<std::string> got;
  auto t1 = center.addObserver("Rotate", a.get(), [&](const NSNotification& n) { got.push_back("a:" + n.name); });
  auto t2 = center.addObserver("", nullptr, [&](const NSNotification& n) { got.push_back("any:" + n.name); });
  // Posting from b reaches just the catch-all observer; posting from a reaches both, in
  // registration order.
  center.postNotificationName("Rotate", b.get());
  center.postNotificationName("Rotate", a.get());
  // The center outlives this test and the blocks refer to its locals, so both must be removed.
  center.removeObserver(t1);
  center.removeObserver(t2);
  center.postNotificationName("Rotate", a.get());
  EXPECT_EQ(got, (std::vector<std::string>{"any:Rotate", "a:Rotate", "any:Rotate"}));
}

TEST_F(FoundationTest, AutoreleasePoolReleasesOnClose) {
  Ref<NSObject> o = make<CFRunLoopTimer>(0, 0, nullptr);
  {
    NSAutoreleasePool outer;
    {
      NSAutoreleasePool inner;
      NSAutoreleasePool::autorelease(o);
      EXPECT_EQ(o->retainCount(), 2);
    }
    // Closing the inner pool released the object although the outer one is still open: it is not
    // passed outwards.
    EXPECT_EQ(o->retainCount(), 1);
  }
}

TEST(VersionCompare, NumericSearch) {
  // "3.01" equals "3.1" because leading zeros are dropped in each run of digits, and "a2" precedes
  // "a10" because 2 is less than 10.
  struct Case {
    const char* a;
    const char* b;
    NSComparisonResult r;
  } cases[] = {
      {"16.0", "3.1", NSOrderedDescending}, {"3.1", "3.1", NSOrderedSame},  {"10", "9", NSOrderedDescending},
      {"9.3", "10.0", NSOrderedAscending},  {"3.01", "3.1", NSOrderedSame}, {"3.1", "3.1.1", NSOrderedAscending},
      {"a2", "a10", NSOrderedAscending},    {"", "", NSOrderedSame},
  };
  for (const Case& c : cases) EXPECT_EQ(compareNumeric(c.a, c.b), c.r) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace tq::standin::foundation
