/*
 * Exercises the process-wide globals object, the exclusive section that depends on it, the
 * player's release lists and the player helper through their public calls. Initialising a globals
 * object makes it current and tearing it down ends that, so the first two tests both tear down
 * before they return. The section test runs a second thread and steps it with an atomic stage
 * counter, which fixes the order of holding and waiting.
 */
#include "platform/globals/globals_platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tq {
namespace {

TEST(GlobalsPlatform, InitialiseWithoutBundleReadsNothingAndReadiesSections) {
  int owner = 0;
  GlobalsPlatform platform(&owner);
  EXPECT_TRUE(platform.keyACreated());
  EXPECT_EQ(pthread_getspecific(platform.keyA()), nullptr);
  EXPECT_EQ(platform.cacheSize(0), 32);
  EXPECT_EQ(platform.cacheSize(1), 1);
  int reads = 0;
  platform.initialise([&](FileSystem&, PathString&) { ++reads; });
  EXPECT_EQ(reads, 0);
  EXPECT_TRUE(platform.sectionA().initialised());
  EXPECT_TRUE(platform.sectionB().initialised());
  EXPECT_EQ(GlobalsPlatform::current(), &platform);
  EXPECT_EQ(GlobalsPlatform::current()->owner(), &owner);
  // The same object is initialised again, now with a folder set, so the reader runs once and reads
  // goes from 0 to 1.
  platform.setBundleFolder("/nonexistent-bundle");
  platform.initialise([&](FileSystem&, PathString& folder) {
    ++reads;
    EXPECT_STREQ(folder.utf8(), "/nonexistent-bundle");
  });
  EXPECT_EQ(reads, 1);
  platform.tearDown();
  EXPECT_EQ(GlobalsPlatform::current(), nullptr);
  EXPECT_FALSE(platform.sectionA().initialised());
}

TEST(ExclusiveSection, TryOnlyGivesUpAndBlockingWaitsForTheHolder) {
  GlobalsPlatform platform(nullptr);
  platform.initialise(nullptr);
  ExclusiveSectionGuard stray;
  releaseExclusiveSection(stray);  // not held: nothing happens
  std::atomic<int> stage{0};
  std::atomic<bool> otherHeld{false};
  ExclusiveSectionGuard mine;
  acquireExclusiveSection(mine, false);
  ASSERT_TRUE(mine.held);
  std::thread other([&] {
    ExclusiveSectionGuard guard;
    acquireExclusiveSection(guard, true);
    EXPECT_FALSE(guard.held);
    stage = 1;
    acquireExclusiveSection(guard, false);  // blocks until released
    otherHeld = true;
    // Stage becomes 2 just before the main thread releases, so reading 2 here shows that the
    // blocking acquire returned after that release.
    EXPECT_EQ(stage.load(), 2);
    releaseExclusiveSection(guard);
  });
  while (stage.load() != 1) std::this_thread::yield();
  // Gives the other thread time to enter its blocking acquire; one that failed to wait would have
  // set otherHeld by the check below.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(otherHeld.load());
  stage = 2;
  releaseExclusiveSection(mine);
  other.join();
  EXPECT_TRUE(otherHeld.load());
  {
    ExclusiveSectionScope scope(true);
    EXPECT_TRUE(scope.held());
  }
  platform.tearDown();
  ExclusiveSectionScope none;  // no current globals: nothing to hold
  EXPECT_FALSE(none.held());
}

TEST(PlayerReleaseLists, DrainReleasesObjectsThenTexts) {
  // Static because a local class cannot use the automatic variables of the function around it.
  static int released;
  released = 0;  // a repeated run starts from nothing
  struct Counted : ReleasableObject {
    void releaseObject() override {
      ++released;
      delete this;
    }
  };
  PlayerReleaseLists lists(nullptr);
  lists.addObject(new Counted);
  lists.addObject(new Counted);
  lists.addTexts("a", "b");
  lists.drain();
  EXPECT_EQ(released, 2);
  // The objects deleted themselves in the first drain, so the lists must have forgotten them.
  lists.drain();
  EXPECT_EQ(released, 2);
}

TEST(PlayerPlatformHelper, ServiceThreadIdAndThread) {
  int serviced = 0;
  auto* helper = new PlayerPlatformHelper([&] { ++serviced; });
  helper->periodicService();
  EXPECT_EQ(serviced, 1);
  EXPECT_TRUE(pthread_equal(helper->currentThreadId(), pthread_self()));
  static std::atomic<int> ran;
  ran = 0;
  ASSERT_TRUE(helper->startThread([](void*) { ran = 1; }, nullptr));
  EXPECT_TRUE(helper->thread().requestStopAndWait(2000));
  EXPECT_EQ(ran.load(), 1);
  helper->release();
}

}  // namespace
}  // namespace tq
