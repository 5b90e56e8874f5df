#include "media/stream/stream_feeder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tq::stream {
namespace {

// A gate a round can be held at until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool reached = false, open = false;
  void pass() {
    std::unique_lock<std::mutex> l(m);
    reached = true;
    cv.notify_all();
    cv.wait(l, [this] { return open; });
  }
  void waitReached() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [this] { return reached; });
  }
  void release() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
};

TEST(StreamFeederTest, AStopWhileTheFeederWaitsForARoundJoinsIt) {
  // What the rounds use is freed right after the stop: a thread left
  // running over it is a use after free under the sanitizers.
  auto fed = std::make_unique<std::vector<int>>();
  std::vector<int>* state = fed.get();
  StreamFeeder feeder([&state] { state->push_back(1); });
  EXPECT_FALSE(feeder.running());
  feeder.stop();  // never started
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(feeder.runRound());
  EXPECT_TRUE(feeder.running());
  feeder.stop();
  EXPECT_FALSE(feeder.running());
  EXPECT_EQ(fed->size(), 3u);
  fed.reset();
  state = nullptr;
  // A round after the stop starts a thread of its own.
  std::vector<int> again;
  state = &again;
  EXPECT_TRUE(feeder.runRound());
  EXPECT_EQ(again.size(), 1u);
  feeder.stop();
  EXPECT_EQ(feeder.roundsRun(), 4u);
}

TEST(StreamFeederTest, AStopDuringARoundWaitsForItAndTheAskerIsLetGo) {
  Gate gate;
  std::atomic<int> order{0};
  std::atomic<int> roundEnded{0}, stopReturned{0};
  StreamFeeder feeder([&] {
    gate.pass();
    roundEnded = ++order;
  });
  std::atomic<bool> ran{false};
  std::thread player([&] { ran = feeder.runRound(); });
  gate.waitReached();
  std::thread stopper([&] {
    feeder.stop();
    stopReturned = ++order;
  });
  // The round is held: the stop cannot have come back.
  EXPECT_EQ(stopReturned.load(), 0);
  gate.release();
  stopper.join();
  player.join();
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(roundEnded.load(), 1);
  EXPECT_EQ(stopReturned.load(), 2);
  EXPECT_FALSE(feeder.running());
}

TEST(StreamFeederTest, AStopFromInsideARoundEndsTheThread) {
  StreamFeeder* self = nullptr;
  int rounds = 0;
  StreamFeeder feeder([&] {
    ++rounds;
    self->stop();
  });
  self = &feeder;
  EXPECT_TRUE(feeder.runRound());
  EXPECT_FALSE(feeder.running());
  // The ended thread is joined before the next one starts.
  EXPECT_TRUE(feeder.runRound());
  EXPECT_EQ(rounds, 2);
}

}  // namespace
}  // namespace tq::stream
