// The "Data feeder" thread of a stream: it runs a round of feeding when
// the player thread asks for one, and the asking thread waits for that
// round, so a run on the virtual clock stays reproducible.
//
// Every wait, on either side, also ends on the stop: a stop wakes the
// thread, lets a round in progress finish, and always joins it, so no
// round runs over what its owner frees next. Starting and stopping are
// serialised; a stop asked from inside a round only ends the thread (its
// owner's next stop or the destructor joins it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace tq::stream {

class StreamFeeder {
 public:
  explicit StreamFeeder(std::function<void()> round) : round_(std::move(round)) {}
  ~StreamFeeder() { stop(); }
  StreamFeeder(const StreamFeeder&) = delete;
  StreamFeeder& operator=(const StreamFeeder&) = delete;

  // Starts the thread when it is not running, asks for a round and waits
  // until it ran (or the feeder was stopped meanwhile). False when the
  // round did not run.
  bool runRound();
  // Stops and joins the thread; nothing runs until the next round asked.
  void stop();
  bool running() const;
  uint64_t roundsRun() const;

 private:
  void main();

  const std::function<void()> round_;
  // Held by start and stop (never by the thread).
  std::mutex control_;
  std::thread thread_;
  // The running thread's id, for a stop asked from inside a round.
  std::atomic<std::thread::id> self_{};
  mutable std::mutex mutex_;
  std::condition_variable wake_, done_;
  bool running_ = false;
  uint64_t asked_ = 0, done_rounds_ = 0, ran_ = 0;
};

}  // namespace tq::stream
