#include "vm/exec/workers/isolate_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tq {
namespace {

class CountingThread final : public IsolateThread {
 public:
  CountingThread() : IsolateThread(nullptr) {}
  std::atomic<int32_t> runs{0};
  std::atomic<bool> wasCurrent{false};

 protected:
  void body() override {
    wasCurrent.store(isCurrentThread());
    runs.fetch_add(1);
  }
};

TEST(IsolateThreadTest, StartsOnceJoinsAnyTimeAndNamesFromOneCounter) {
  CountingThread a, b;
  ASSERT_EQ(std::strncmp(a.name(), "Thread-", 7), 0);
  EXPECT_EQ(std::atoi(b.name() + 7), std::atoi(a.name() + 7) + 1);
  ASSERT_TRUE(a.start());
  EXPECT_FALSE(a.start());  // a second start makes no thread
  a.join();
  a.join();  // after the end: at once
  EXPECT_EQ(a.runs.load(), 1);
  EXPECT_TRUE(a.wasCurrent.load());
  EXPECT_FALSE(a.isCurrentThread());
  // b was never started: its destruction does not wait.
}

}  // namespace
}  // namespace tq
