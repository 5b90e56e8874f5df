// The shared mutex and condition states on real threads: recursion and
// tryLock, hand-over in arrival order, notifications that reach exactly the
// waiters they are meant for, timeouts on the steady clock, waits ended by
// an isolate's interruption, and many hand-overs between two threads.
#include "vm/builtins/concurrent/shared_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "vm/exec/workers/test_support.h"

namespace tq::testing {
namespace {

using namespace std::chrono_literals;
using WaitEnd = ConditionState::WaitEnd;

// Runs f on a thread of its own and answers its result.
template <class F>
auto onThread(F&& f) {
  return std::async(std::launch::async, std::forward<F>(f)).get();
}

// Ends the process instead of hanging the suite when a wait is lost.
void within(std::future<void>& done, std::chrono::seconds limit, const char* what) {
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << what;
    std::fflush(stdout);
    std::_Exit(1);
  }
  done.get();
}

class ConcurrentStateTest : public ::testing::Test {
 protected:
  void SetUp() override { group_ = new TestAggregate(); }
  void TearDown() override {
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

TEST_F(ConcurrentStateTest, RecursionAndOwnership) {
  SharedRef<MutexState> m(new MutexState());
  ASSERT_TRUE(m->lock(nullptr));
  ASSERT_TRUE(m->lock(nullptr));
  EXPECT_EQ(m->recursionCount(), 2);
  // Another thread neither unlocks nor takes it.
  EXPECT_FALSE(onThread([&] { return m->unlock(); }));
  EXPECT_FALSE(onThread([&] { return m->tryLock(); }));
  // The owner's tryLock only counts.
  EXPECT_TRUE(m->tryLock());
  EXPECT_EQ(m->recursionCount(), 3);
  EXPECT_TRUE(m->unlock());
  EXPECT_TRUE(m->unlock());
  EXPECT_TRUE(m->unlock());
  EXPECT_FALSE(m->ownedByCaller());
  EXPECT_FALSE(m->unlock());  // a third unlock of two locks
  // Free again: another thread takes it at once, and gives it back.
  EXPECT_TRUE(onThread([&] { return m->tryLock() && m->unlock(); }));
}

TEST_F(ConcurrentStateTest, TryLockFailsForTheOwnerWhileAnotherWaits) {
  SharedRef<MutexState> m(new MutexState());
  ASSERT_TRUE(m->lock(nullptr));
  std::thread waiter([&] {
    ASSERT_TRUE(m->lock(nullptr));
    EXPECT_EQ(m->recursionCount(), 1);
    m->unlock();
  });
  waitUntil([&] { return m->hasWaiters(); });
  EXPECT_FALSE(m->tryLock());
  EXPECT_EQ(m->recursionCount(), 1);
  EXPECT_TRUE(m->unlock());
  waiter.join();
  EXPECT_TRUE(m->tryLock());
  m->unlock();
}

// Threads queued for the mutex get it in the order they arrived.
TEST_F(ConcurrentStateTest, OwnershipPassesInArrivalOrder) {
  SharedRef<MutexState> m(new MutexState());
  ASSERT_TRUE(m->lock(nullptr));
  std::vector<int> order;  // written by the owner only
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      ASSERT_TRUE(m->lock(nullptr));
      order.push_back(k);
      m->unlock();
    });
    // The next thread starts only once this one waits.
    waitUntil([&, k] { return m->waiterCount() == k + 1; });
  }
  m->unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(ConcurrentStateTest, WaitGivesTheMutexUpAndTakesItsCountBack) {
  SharedRef<MutexState> m(new MutexState());
  SharedRef<ConditionState> c(new ConditionState(m.get()));
  ASSERT_TRUE(m->lock(nullptr));
  ASSERT_TRUE(m->lock(nullptr));
  // wait(0): times out at once, after another thread could have taken the
  // mutex.
  EXPECT_EQ(c->wait(nullptr, 0), WaitEnd::kTimedOut);
  EXPECT_TRUE(m->ownedByCaller());
  EXPECT_EQ(m->recursionCount(), 2);
  // While waiting the mutex is free for the notifier.
  std::thread notifier([&] {
    waitUntil([&] { return c->waiterCount() == 1; });
    ASSERT_TRUE(m->lock(nullptr));
    EXPECT_TRUE(c->notifyOne());
    m->unlock();
  });
  EXPECT_EQ(c->wait(nullptr, -1), WaitEnd::kNotified);
  EXPECT_EQ(m->recursionCount(), 2);
  notifier.join();
  // A short timeout passes on the steady clock.
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(c->wait(nullptr, 20), WaitEnd::kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);
  // Notifying takes owning the mutex.
  EXPECT_FALSE(onThread([&] { return c->notifyOne(); }));
  EXPECT_FALSE(onThread([&] { return c->notifyAll(); }));
  m->unlock();
  m->unlock();
}

// One notification ends exactly one wait, the oldest; the rest wait on
// through the broadcast that carried it. notifyAll ends every wait.
TEST_F(ConcurrentStateTest, NotificationsReachWaitersInArrivalOrder) {
  SharedRef<MutexState> m(new MutexState());
  SharedRef<ConditionState> c(new ConditionState(m.get()));
  std::vector<int> woken;  // under the mutex
  std::vector<std::thread> threads;
  for (int k = 0; k < 3; ++k) {
    threads.emplace_back([&, k] {
      ASSERT_TRUE(m->lock(nullptr));
      EXPECT_EQ(c->wait(nullptr, -1), WaitEnd::kNotified);
      woken.push_back(k);
      m->unlock();
    });
    waitUntil([&, k] { return c->waiterCount() == k + 1; });
  }
  auto wokenCount = [&] {
    m->lock(nullptr);
    size_t n = woken.size();
    m->unlock();
    return n;
  };
  m->lock(nullptr);
  EXPECT_TRUE(c->notifyOne());
  m->unlock();
  waitUntil([&] { return wokenCount() == 1; });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(wokenCount(), 1u);
  EXPECT_EQ(c->waiterCount(), 2);
  m->lock(nullptr);
  EXPECT_TRUE(c->notifyAll());
  m->unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(woken[0], 0);
  EXPECT_EQ(woken.size(), 3u);
}

// A worker terminated while it waits for the mutex or a condition leaves
// without the mutex; a single notification it held goes to the next waiter.
TEST_F(ConcurrentStateTest, AnInterruptedWaiterLeavesWithoutTheMutex) {
  SharedRef<MutexState> m(new MutexState());
  SharedRef<ConditionState> c(new ConditionState(m.get()));
  Isolate* killed = isolate();
  ASSERT_TRUE(m->lock(nullptr));
  auto lockResult = std::async(std::launch::async, [&] {
    bool got = m->lock(killed);
    return std::make_pair(got, m->ownedByCaller());
  });
  waitUntil([&] { return m->hasWaiters(); });
  killed->interrupt();
  killed->wakeWaits();
  auto [got, owns] = lockResult.get();
  EXPECT_FALSE(got);
  EXPECT_FALSE(owns);
  EXPECT_TRUE(m->ownedByCaller());
  m->unlock();
  // A second waiter behind a terminated condition waiter gets the
  // notification the first was given: terminated while still waiting for
  // the condition, or once woken, while it waits to take the mutex back.
  for (bool whileRetaking : {false, true}) {
    SCOPED_TRACE(whileRetaking ? "while retaking the mutex" : "while waiting");
    Isolate* victim = isolate();
    std::promise<void> victimWaits;
    auto first = std::async(std::launch::async, [&] {
      m->lock(victim);
      victimWaits.set_value();
      WaitEnd e = c->wait(victim, -1);
      return std::make_pair(e, m->ownedByCaller());
    });
    victimWaits.get_future().wait();
    waitUntil([&] { return c->waiterCount() == 1; });
    auto second = std::async(std::launch::async, [&] {
      m->lock(nullptr);
      WaitEnd e = c->wait(nullptr, -1);
      m->unlock();
      return e;
    });
    waitUntil([&] { return c->waiterCount() == 2; });
    // The notification goes to the victim while the mutex is held, so it
    // cannot return before it is terminated.
    m->lock(nullptr);
    EXPECT_TRUE(c->notifyOne());
    if (whileRetaking) waitUntil([&] { return m->hasWaiters(); });
    victim->interrupt();
    victim->wakeWaits();
    auto [end, victimOwns] = first.get();
    EXPECT_EQ(end, WaitEnd::kInterrupted);
    EXPECT_FALSE(victimOwns);
    m->unlock();
    std::future<void> done =
        std::async(std::launch::async, [&] { EXPECT_EQ(second.get(), WaitEnd::kNotified); });
    within(done, std::chrono::seconds(60), "the notification held by the terminated waiter was lost");
  }
}

// Two threads hand a turn back and forth 10^5 times through one mutex and
// one condition; a lost wake-up would hang both.
TEST_F(ConcurrentStateTest, HandOffsBetweenTwoThreads) {
  constexpr int kRounds = 100000;
  SharedRef<MutexState> m(new MutexState());
  SharedRef<ConditionState> c(new ConditionState(m.get()));
  int turn = 0;  // under the mutex: whose move it is
  int moves = 0;
  auto player = [&](int me) {
    for (int k = 0; k < kRounds / 2; ++k) {
      ASSERT_TRUE(m->lock(nullptr));
      while (turn != me) c->wait(nullptr, -1);
      ++moves;
      turn = 1 - me;
      c->notifyOne();
      ASSERT_TRUE(m->unlock());
    }
  };
  std::future<void> done = std::async(std::launch::async, [&] {
    std::thread a(player, 0), b(player, 1);
    a.join();
    b.join();
  });
  within(done, std::chrono::seconds(120), "a hand-over was lost");
  EXPECT_EQ(moves, kRounds);
  EXPECT_FALSE(m->ownedByCaller());
  EXPECT_EQ(c->waiterCount(), 0);
}

}  // namespace
}  // namespace tq::testing
