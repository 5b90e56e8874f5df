// The video output element: buffers offered in order until the output
// refuses one, nothing moved without an output (this platform's case), the
// output finished and released before the element's thread stops, once;
// and a processing pass on another thread beside a release (TSan).
#include "player/script/media/video_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace tq {
namespace {

class TestQueue final : public MediaBufferQueue {
 public:
  explicit TestQueue(std::initializer_list<intptr_t> items) : items_(items) {}
  bool empty() const override { return items_.empty(); }
  void* front() const override { return reinterpret_cast<void*>(items_.front()); }
  void popFront() override { items_.pop_front(); }
  size_t size() const { return items_.size(); }

 private:
  std::deque<intptr_t> items_;
};

// Takes `room` buffers, then refuses; records what it took and when it
// was finished.
class TestOutput final : public PlatformVideoOutput {
 public:
  TestOutput(std::vector<intptr_t>* taken, std::string* log, int room) : taken_(taken), log_(log), room_(room) {}
  ~TestOutput() override { *log_ += "deleted;"; }
  bool offer(void* buffer) override {
    if (room_ == 0) return false;
    --room_;
    taken_->push_back(reinterpret_cast<intptr_t>(buffer));
    return true;
  }
  void finishAndRelease() override { *log_ += "finished;"; }

 private:
  std::vector<intptr_t>* taken_;
  std::string* log_;
  int room_;
};

TEST(VideoOutput, BuffersGoInOrderUntilTheFirstRefusal) {
  std::vector<intptr_t> taken;
  std::string log;
  VideoOutputElement v;
  TestQueue queue{8, 16, 24, 32};
  // No platform output (this platform's case): nothing leaves the queue.
  EXPECT_EQ(v.processInput(queue), 0u);
  EXPECT_EQ(queue.size(), 4u);

  v.setPlatformOutput(std::make_unique<TestOutput>(&taken, &log, 2));
  EXPECT_EQ(v.processInput(queue), 2u);
  EXPECT_EQ(taken, (std::vector<intptr_t>{8, 16}));
  EXPECT_EQ(queue.size(), 2u);  // the refused buffer stays first
  EXPECT_EQ(v.processInput(queue), 0u);

  TestQueue empty{};
  EXPECT_EQ(v.processInput(empty), 0u);

  // initVideo clears the output without finishing anything.
  v.clearPlatformOutput();
  EXPECT_FALSE(v.hasPlatformOutput());
  EXPECT_EQ(log, "deleted;");
}

TEST(VideoOutput, ReleaseFinishesTheOutputThenStopsTheThreadOnce) {
  std::vector<intptr_t> taken;
  std::string log;
  {
    VideoOutputElement v;
    v.setPlatformOutput(std::make_unique<TestOutput>(&taken, &log, 1));
    ASSERT_TRUE(v.element().startThread("VideoOutput", nullptr));
    v.release();
    EXPECT_TRUE(v.released());
    EXPECT_EQ(log, "finished;deleted;");
    EXPECT_FALSE(v.element().threadRunning());
    EXPECT_FALSE(v.hasPlatformOutput());
    v.release();  // once
    EXPECT_EQ(log, "finished;deleted;");
  }
  EXPECT_EQ(log, "finished;deleted;");  // the destructor releases nothing twice

  // An element destroyed without a release releases itself; one whose
  // thread never started does not wait.
  log.clear();
  auto start = std::chrono::steady_clock::now();
  {
    VideoOutputElement v;
    v.setPlatformOutput(std::make_unique<TestOutput>(&taken, &log, 1));
  }
  EXPECT_EQ(log, "finished;deleted;");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

// A pass on another thread (the element's) while the player's thread
// replaces and releases the output: the lock keeps them apart.
TEST(VideoOutput, ProcessingBesideAReleaseOnAnotherThread) {
  std::vector<intptr_t> taken;
  std::string log;
  VideoOutputElement v;
  v.setPlatformOutput(std::make_unique<TestOutput>(&taken, &log, 1 << 20));
  std::atomic<bool> go{false};
  std::thread worker([&] {
    while (!go.load()) std::this_thread::yield();
    for (int round = 0; round < 200; ++round) {
      TestQueue queue{1, 2, 3};
      v.processInput(queue);
    }
  });
  go.store(true);
  for (int round = 0; round < 50; ++round)
    v.setPlatformOutput(std::make_unique<TestOutput>(&taken, &log, 1 << 20));
  worker.join();
  v.release();
  EXPECT_FALSE(v.hasPlatformOutput());
}

}  // namespace
}  // namespace tq
