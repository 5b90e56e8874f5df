// The media element base: which body a class's thread runs and its name,
// stopping without waiting out the time-out, destruction of an element
// never started, and items handed to the thread under the lock (the
// threads run under TSan in the thread-sanitizer build).
#include "player/script/media/media_element.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace tq {
namespace {

std::atomic<int> sourceRuns{0};
char seenName[16] = {};
std::atomic<bool> nameSeen{false};

void recordingBody(MediaElementCore* e) {
  sourceRuns.fetch_add(1);
  pthread_getname_np(pthread_self(), seenName, sizeof seenName);
  nameSeen.store(true);
  while (!e->stopRequested()) e->waitForWake(0xFFFFFFFFu);
}

void awaitTrue(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::yield();
}

TEST(MediaElement, TheThreadRunsTheBodyRegisteredForItsClass) {
  MediaThreadRegistry registry;
  registry.add("FileSource", &recordingBody);
  registry.add("FileSource", &MediaElementCore::defaultBody);  // the first wins
  EXPECT_EQ(registry.find("FileSource"), &recordingBody);
  EXPECT_EQ(registry.find("NullSink"), &MediaElementCore::defaultBody);
  EXPECT_EQ(registry.find("filesource"), &MediaElementCore::defaultBody);

  sourceRuns.store(0);
  MediaElementCore source;
  ASSERT_TRUE(source.startThread("FileSource", &registry));
  EXPECT_FALSE(source.startThread("FileSource", &registry));  // already running
  awaitTrue(nameSeen);
  EXPECT_STREQ(seenName, "FileSource");
  EXPECT_STREQ(source.threadName(), "FileSource");
  EXPECT_TRUE(source.stop());
  EXPECT_EQ(sourceRuns.load(), 1);
  EXPECT_FALSE(source.threadRunning());

  // A class that registered nothing: the default body, named after it.
  MediaElementCore sink;
  ASSERT_TRUE(sink.startThread("NullSink", &registry));
  EXPECT_STREQ(sink.threadName(), "NullSink");
  sink.wake(1u << 3);
  EXPECT_TRUE(sink.stop());
  EXPECT_FALSE(sink.threadRunning());
}

void exitAtOnce(MediaElementCore*) {}

TEST(MediaElement, StopAndDestructionDoNotWaitOutTheTimeOut) {
  MediaThreadRegistry registry;
  registry.add("Quick", &exitAtOnce);
  {
    MediaElementCore quick;
    ASSERT_TRUE(quick.startThread("Quick", &registry));
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(quick.stop());
    // Far below the 2000 ms time-out even on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  }
  // Never started: nothing to wait for; a running default body stops when
  // the element goes.
  { MediaElementCore idle; }
  {
    MediaElementCore running;
    ASSERT_TRUE(running.startThread("Element", nullptr));
  }
}

// A body that waits twice a pass, the second time for longer than the
// stop's time-out: the stop's signal is taken by the first wait, so only
// a wait that itself sees the stop flag lets the body end in time.
void twoWaitBody(MediaElementCore* e) {
  while (!e->stopRequested()) {
    e->waitForWake(0xFFFFFFFFu);
    e->takeWakeReasons();
    e->waitForWake(5000);
  }
}

std::atomic<bool> lateBodyDone{false};
// A body that is late by more than the time-out whatever it is told.
void lateBody(MediaElementCore* e) {
  while (!e->stopRequested()) e->waitForWake(0xFFFFFFFFu);
  TSafeThread::sleep(MediaElementCore::kStopWaitMs + 300);
  lateBodyDone.store(true);
}

TEST(MediaElement, EveryWaitSeesTheStopAndStoppingAlwaysJoins) {
  MediaThreadRegistry registry;
  registry.add("TwoWaits", &twoWaitBody);
  registry.add("Late", &lateBody);
  {
    MediaElementCore e;
    ASSERT_TRUE(e.startThread("TwoWaits", &registry));
    EXPECT_TRUE(e.stop());
    EXPECT_FALSE(e.threadRunning());
    // A wait after the stop returns at once, saying so.
    EXPECT_EQ(e.waitForWake(0xFFFFFFFFu), MediaElementCore::kWaitStopped);
  }
  lateBodyDone.store(false);
  MediaElementCore late;
  ASSERT_TRUE(late.startThread("Late", &registry));
  // Late, so not in time; but the body has ended when stop returns (its
  // thread was never cut off while it ran on the element).
  EXPECT_FALSE(late.stop());
  EXPECT_TRUE(lateBodyDone.load());
  EXPECT_FALSE(late.threadRunning());
}

std::atomic<uint32_t> drained{0};
std::atomic<uint32_t> pendingWakes{0};

void drainingBody(MediaElementCore* e) {
  for (;;) {
    // Read before draining: every item handed over before the stop request
    // is then in the list drained below.
    bool stopping = e->stopRequested();
    uint32_t reasons = e->takeWakeReasons();
    if (reasons & MediaElementCore::kWakePending) pendingWakes.fetch_add(1);
    for (void* item : e->takePending()) drained.fetch_add(uint32_t(reinterpret_cast<uintptr_t>(item)));
    if (stopping) return;
    e->waitForWake(0xFFFFFFFFu);
  }
}

TEST(MediaElement, ItemsReachTheThreadUnderTheLock) {
  MediaThreadRegistry registry;
  registry.add("Drain", &drainingBody);
  drained.store(0);
  pendingWakes.store(0);
  MediaElementCore e;
  EXPECT_EQ(e.pendingCapacity(), 0u);
  ASSERT_TRUE(e.startThread("Drain", &registry));
  uint32_t expected = 0;
  for (uint32_t i = 1; i <= 1000; ++i) {
    e.appendPending(reinterpret_cast<void*>(uintptr_t(i)));
    expected += i;
  }
  EXPECT_TRUE(e.stop());
  // The last items handed over before the stop are drained on the way out.
  EXPECT_EQ(drained.load(), expected);
  EXPECT_GE(pendingWakes.load(), 1u);
  uint32_t capacity = e.pendingCapacity();
  EXPECT_EQ(capacity % MediaElementCore::kPendingGrowth, 0u);
  EXPECT_GE(capacity, MediaElementCore::kPendingGrowth);
  e.setState(3);
  EXPECT_EQ(e.state(), 3);
}

}  // namespace
}  // namespace tq
