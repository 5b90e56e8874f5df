/*
 * Exercises hold counting, registration and abort release using small frames that make themselves
 * current. The fixture raises the heap flag for each test, since without it enter() locks but
 * counts nothing. Where the state of the mutex matters, a second thread probes it or waits on it.
 */
#include "platform/sync/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace tq {
namespace {

// A frame that makes itself current, as the memory manager's EnterFrame does.
struct TestFrame : AbortFrame {
  // The base constructor has already saved the old current frame as previous(), which the
  // destructor puts back; frames must therefore end in reverse order of creation.
  TestFrame() { setCurrent(this); }
  ~TestFrame() { setCurrent(previous()); }
};

class CriticalSectionTest : public ::testing::Test {
 protected:
  void SetUp() override { setHeapManagerExists(true); }
  void TearDown() override { setHeapManagerExists(false); }

  // Tries the mutex from a new thread, because a recursive mutex would let the holding thread lock
  // it again and hide the hold.
  static bool freeForOthers(PlatformCriticalSection& s) {
    bool got = false;
    std::thread([&] {
      got = pthread_mutex_trylock(s.nativeHandle()) == 0;
      if (got) pthread_mutex_unlock(s.nativeHandle());
    }).join();
    return got;
  }
};

TEST_F(CriticalSectionTest, RecursiveHoldsCountedAndLinkedOnce) {
  PlainCriticalSection s;
  TestFrame frame;
  for (int i = 0; i < 3; ++i) s.enter();
  EXPECT_EQ(s.holdCount(), 3u);
  EXPECT_EQ(frame.registrations(), &s);
  EXPECT_EQ(s.nextRegistration(), nullptr);
  EXPECT_FALSE(freeForOthers(s));
  for (int i = 0; i < 3; ++i) s.leave();
  EXPECT_EQ(s.holdCount(), 0u);
  EXPECT_EQ(frame.registrations(), nullptr);
  EXPECT_TRUE(freeForOthers(s));
}

// Covers both reasons for not counting: first the heap flag is set but no frame exists, then a
// frame exists but the flag is clear. The mutex itself is still locked and unlocked each time.
TEST_F(CriticalSectionTest, HoldsWithoutFrameOrHeapAreNotCounted) {
  PlainCriticalSection s;
  s.enter();
  EXPECT_EQ(s.holdCount(), 0u);
  s.leave();
  setHeapManagerExists(false);
  TestFrame frame;
  s.enter();
  EXPECT_EQ(s.holdCount(), 0u);
  EXPECT_EQ(frame.registrations(), nullptr);
  s.leave();
  EXPECT_TRUE(freeForOthers(s));
}

TEST_F(CriticalSectionTest, AbortReleasesEveryHoldAndWakesWaiter) {
  TMutex m;
  std::atomic<bool> waiterIn{false};
  std::thread waiter;
  {
    TestFrame frame;
    m.enter();
    m.enter();
    // The current frame is thread-local, so this thread has none and its own hold stays uncounted;
    // it blocks until both holds of the main thread are gone.
    waiter = std::thread([&] {
      m.enter();
      waiterIn = true;
      m.leave();
    });
    // Two counted holds mean two unlocks; one alone would leave the recursive mutex locked and the
    // join below would hang.
    frame.abortUnwind();
    EXPECT_EQ(m.section()->holdCount(), 0u);
    EXPECT_EQ(frame.registrations(), nullptr);
    EXPECT_EQ(m.section()->abortFrame(), nullptr);
  }
  waiter.join();
  EXPECT_TRUE(waiterIn);
}

TEST_F(CriticalSectionTest, LastLeaveInNestedFrameUnlinksFromOuter) {
  PlainCriticalSection s;
  TestFrame outer;
  s.enter();
  {
    TestFrame inner;
    // The count drops from 1 to 0 while inner is current, so the section must be unlinked through
    // the frame it remembers, not through current().
    s.leave();
    EXPECT_EQ(inner.registrations(), nullptr);
  }
  EXPECT_EQ(outer.registrations(), nullptr);
  EXPECT_EQ(s.abortFrame(), nullptr);
}

TEST_F(CriticalSectionTest, DestroyWhileHeldElsewhereLeavesSectionInert) {
  PlatformCriticalSection s;
  ASSERT_EQ(s.init(), 0);
  std::atomic<int> stage{0};
  std::thread holder([&] {
    s.lock();
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
    // The section let go of its mutex; the holder still cleans it up.
    pthread_mutex_unlock(s.nativeHandle());
    pthread_mutex_destroy(s.nativeHandle());
  });
  while (stage.load() != 1) std::this_thread::yield();
  // The other thread still holds the mutex, so the try-lock fails and its error is returned, yet
  // the section is marked uninitialised.
  EXPECT_EQ(s.destroy(), EBUSY);
  EXPECT_FALSE(s.initialised());
  s.lock();  // no-ops now: would block otherwise
  s.unlock();
  stage = 2;
  holder.join();
}

TEST_F(CriticalSectionTest, DestroyedWhileCountedLeavesNoLink) {
  TestFrame frame;
  PlatformCriticalSection other;  // registered first, stays in the list
  other.init();
  other.enter();
  {
    PlatformCriticalSection s;
    s.init();
    s.enter();
    s.enter();
    EXPECT_EQ(frame.registrations(), &s);
    // Raw unlocks free the mutex but leave the count at 2 and the link in place, so it is the
    // section's destructor that must take it out of the frame.
    s.unlock();
    s.unlock();
    s.destroy();
  }
  EXPECT_EQ(frame.registrations(), &other);
  EXPECT_EQ(other.nextRegistration(), nullptr);
  other.leave();
  other.destroy();
}

TEST_F(CriticalSectionTest, UnwindNewestFirstAndEachOnce) {
  struct Probe : AbortUnwindObject {
    std::vector<int>* log;
    int id;
    bool removeSelf;
    Probe(std::vector<int>* l, int i, bool r) : log(l), id(i), removeSelf(r) {}
    void unwind() override {
      log->push_back(id);
      if (removeSelf) abortFrame()->removeAbortUnwindObject(this);
    }
  };
  std::vector<int> log;
  // Only b leaves its removal to the frame, which makes abortUnwind() step past it in the middle
  // of the list.
  Probe a(&log, 1, true), b(&log, 2, false), c(&log, 3, true);
  TestFrame frame;
  frame.addAbortUnwindObject(&a);
  frame.addAbortUnwindObject(&b);
  frame.addAbortUnwindObject(&c);
  // Had this moved b to the front, the log would start with 2 instead of 3.
  frame.addAbortUnwindObject(&b);  // already registered: ignored
  frame.removeAbortUnwindObject(nullptr);
  frame.abortUnwind();
  EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(b.abortFrame(), nullptr);
}

TEST_F(CriticalSectionTest, WaitConditionTimesOutOrWakes) {
  PlainCriticalSection s;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  s.enter();
  EXPECT_FALSE(waitCondition(&cond, &s, 5));
  bool flag = false;
  std::thread t([&] {
    s.enter();
    // Written under the section, which this thread can enter only once the main thread's wait has
    // released the mutex. The main loop rechecks the flag, so a spurious wake-up does no harm.
    flag = true;
    signalCondition(&cond);
    s.leave();
  });
  while (!flag) waitCondition(&cond, &s, 0xFFFFFFFFu);
  s.leave();
  t.join();
  pthread_cond_destroy(&cond);
}

}  // namespace
}  // namespace tq
