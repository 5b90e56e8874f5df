// The debugger's lock waits: a thread that takes part in safepoints waits
// for a held lock (or the start signal) as a safe region, so a thread that
// stops the others sees it stopped at once; it cannot run on while that
// thread's task lasts. A free or recursively held lock is taken at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "diagnostics/debugger/debug_locks.h"

namespace tq {
namespace {

// Waits (yielding, at most a minute) for the record to say stopped.
bool becomesStopped(std::atomic<SafepointRecord*>& record) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    SafepointRecord* r = record.load();
    if (r && r->state() == SafepointRecord::kStopped) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(DebugLocks, AWaitForAHeldLockIsASafeRegion) {
  SafepointSync sync;
  std::mutex held;
  held.lock();
  std::atomic<SafepointRecord*> record{nullptr};
  std::atomic<bool> locked{false};
  std::atomic<int> stateInside{-1};
  std::thread waiter([&] {
    SafepointRecord r(&sync);
    record.store(&r);
    {
      SafeLock<std::mutex> g(held);
      locked.store(true);
      stateInside.store(r.state());
    }
    record.store(nullptr);
  });
  ASSERT_TRUE(becomesStopped(record));
  EXPECT_NE(record.load()->stackPosition(), 0u);
  EXPECT_FALSE(locked.load());
  {
    // A stopping thread's task: the waiter gets the lock but does not run
    // on until the task ends.
    std::lock_guard<std::mutex> task(sync.mutex);
    held.unlock();
    EXPECT_FALSE(locked.load());
  }
  waiter.join();
  EXPECT_TRUE(locked.load());
  EXPECT_EQ(stateInside.load(), SafepointRecord::kRunning);
}

TEST(DebugLocks, FreeRecursiveAndUnregisteredLocksAreTakenDirectly) {
  SafepointSync sync;
  SafepointRecord r(&sync);
  std::recursive_mutex recursive;
  {
    SafeLock<std::recursive_mutex> outer(recursive);
    SafeLock<std::recursive_mutex> inner(recursive);
    EXPECT_EQ(r.state(), SafepointRecord::kRunning);
  }
  // A thread without a record blocks as usual.
  std::mutex m;
  m.lock();
  std::atomic<bool> locked{false};
  std::thread plain([&] {
    SafeLock<std::mutex> g(m);
    locked.store(true);
  });
  m.unlock();
  plain.join();
  EXPECT_TRUE(locked.load());
}

TEST(DebugLocks, TheStartSignalsWaitIsASafeRegion) {
  SafepointSync sync;
  std::mutex lock;
  std::condition_variable signal;
  bool done = false;
  std::atomic<SafepointRecord*> record{nullptr};
  std::atomic<int> stateAfter{-1};
  std::thread waiter([&] {
    SafepointRecord r(&sync);
    std::unique_lock<std::mutex> g(lock);
    record.store(&r);
    waitSafely(signal, g, [&] { return done; });
    stateAfter.store(r.state());
    record.store(nullptr);
  });
  ASSERT_TRUE(becomesStopped(record));
  {
    std::lock_guard<std::mutex> g(lock);
    done = true;
  }
  signal.notify_all();
  waiter.join();
  EXPECT_EQ(stateAfter.load(), SafepointRecord::kRunning);
}

}  // namespace
}  // namespace tq
