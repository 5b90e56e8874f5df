/*
 * Runs a callback on a worker thread for callers that block until it finishes. Each request takes
 * a number from `asked_`, and `done_rounds_` tells how far requests are answered. `mutex_` guards
 * the counters and the flag; where both locks are held, `control_` is taken first.
 */
#include "media/stream/stream_feeder.h"

#include <pthread.h>

namespace tq::stream {

void StreamFeeder::main() {
  self_.store(std::this_thread::get_id());
  std::unique_lock<std::mutex> l(mutex_);
  while (running_) {
    wake_.wait(l, [this] { return !running_ || asked_ > done_rounds_; });
    if (!running_) break;
    // Read before the round, so a request made during it gets a later one; requests 1 and 2
    // already waiting share one.
    const uint64_t asked = asked_;
    l.unlock();
    round_();
    l.lock();
    done_rounds_ = asked;
    ++ran_;
    done_.notify_all();
  }
  // Whoever still waits for a round is let go.
  done_rounds_ = asked_;
  done_.notify_all();
  self_.store(std::thread::id());
}

bool StreamFeeder::runRound() {
  {
    std::lock_guard<std::mutex> c(control_);
    bool start;
    {
      std::lock_guard<std::mutex> l(mutex_);
      start = !running_;
    }
    if (start) {
      // A thread that ended on a stop from inside its round is joined
      // before another starts.
      if (thread_.joinable()) thread_.join();
      {
        std::lock_guard<std::mutex> l(mutex_);
        // Set before the thread exists, or `main` could find it false and leave at once.
        running_ = true;
      }
      thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "Data feeder");
        main();
      });
    }
  }
  std::unique_lock<std::mutex> l(mutex_);
  const uint64_t round = ++asked_;
  const uint64_t ranBefore = ran_;
  wake_.notify_one();
  done_.wait(l, [&] { return done_rounds_ >= round; });
  // A stop advances `done_rounds_` but not `ran_`.
  return ran_ > ranBefore;
}

void StreamFeeder::stop() {
  if (self_.load() == std::this_thread::get_id()) {
    std::lock_guard<std::mutex> l(mutex_);
    running_ = false;
    wake_.notify_all();
    return;
  }
  std::lock_guard<std::mutex> c(control_);
  {
    std::lock_guard<std::mutex> l(mutex_);
    running_ = false;
    wake_.notify_all();
  }
  // Joined without `mutex_`, which the thread needs to finish.
  if (thread_.joinable()) thread_.join();
}

bool StreamFeeder::running() const {
  std::lock_guard<std::mutex> l(mutex_);
  return running_;
}

uint64_t StreamFeeder::roundsRun() const {
  std::lock_guard<std::mutex> l(mutex_);
  return ran_;
}

}  // namespace tq::stream
