// The halted-player bridge: a thread that must wait for another thread's
// decision about a player halts it and waits, while other threads get work
// done on the player (a "step") or tell it to go on (a "resume").
//
// Each halt carries a key the resume must match: 0 is the remote debugger's
// halt, 1 waits for a debugger connection request and 2 for the answer to a
// stored message, both carried out by the frame driver on the player's
// thread (CorePlayer::serveHaltRequests).
//
// Every wait (the halted thread's, a step's or a resume's poster, the
// destructor's) happens with the waiting thread's stack parked as a root of
// the player's collector (Collector::runWithStackAsRoot) when that thread is
// inside it, so the bridge thread can enter the same heap, run script and
// collect while the halted thread's frames stay alive.
//
// Unlike a single shared list where either taker may swallow the other's
// message, each message here is taken only by the thread it is for: a step
// by the bridge thread (or, when no bridge thread runs, by the halted thread
// itself), a resume by the halted thread while a halt is in progress. Every
// poster waits for its own message to be handled, not for any signal, so a
// step request returns only after its step ran and a resume is never lost.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace tq {

class CorePlayer;

// What a debugger session lends the bridge (the remote debugger fills it;
// tests use a fake one).
class HaltSession {
 public:
  virtual ~HaltSession() = default;
  // The session's link to its debugger is up.
  virtual bool connected() const = 0;
  // The empty halt message a debugger halt (key 0) sends when it ends, and
  // when it starts on a bridge without its thread.
  virtual void sendHaltMessage() {}
  // Before a step's deferred work: flush the session's pending work and
  // clear its pending command, unless the session holds them.
  virtual void prepareStep() {}
  // A halt without the bridge thread: the platform's debugger-halt work once
  // at the start, then one round of incoming messages per millisecond until
  // the halt ends (the session resumes it) or the link goes down.
  virtual void enterHalt() {}
  virtual void pump() {}
};

class HaltBridge {
 public:
  static constexpr int32_t kStep = 1026;    // first: the cache-clearing flag
  static constexpr int32_t kResume = 1027;  // first: the answer, second: the key
  static constexpr int32_t kEnd = 1028;
  // An idle bridge thread (and a halted thread) looks at the list at least
  // this often; a post wakes it at once.
  static constexpr int kPollMs = 2;

  explicit HaltBridge(CorePlayer* player);
  // Ends the bridge thread (it leaves its loop before the bridge is freed).
  ~HaltBridge();
  HaltBridge(const HaltBridge&) = delete;
  HaltBridge& operator=(const HaltBridge&) = delete;

  void startThread();
  bool threadRunning() const { return running_.load(std::memory_order_acquire); }
  // The calling thread is the bridge thread (only while threaded).
  bool isBridgeThread() const;
  // While false every request acts on the player directly (the debugger's
  // own work on the player clears it and sets it back).
  bool threaded() const { return threaded_.load(std::memory_order_acquire); }
  void setThreaded(bool on) { threaded_.store(on, std::memory_order_release); }
  // Set while a step runs.
  bool busy() const { return busy_.load(std::memory_order_acquire); }
  // A halt is in progress (on any thread).
  bool halting() const;
  void setSession(HaltSession* session) { session_.store(session, std::memory_order_release); }

  // Any thread: runs a player step (the script-2 lookup caches cleared with
  // `clearCaches`, the session prepared, the deferred work run, the halt
  // flag cleared) on the bridge thread, or on the halted thread when no
  // bridge thread runs, or at once when the caller is the player's thread.
  // Returns after the step ran; false when nobody could run it.
  bool requestStep(bool clearCaches);
  // Any thread: ends a halt of `key` with `answer` (a halt of another key
  // drops it and goes on). With nobody halted it only clears the flag.
  void resume(int32_t answer, int32_t key);
  void resumePlainly() { resume(1, 0); }
  // Halts the player on the calling thread until a resume of `key`; the
  // resume's answer is nonzero. False when the bridge is ending.
  bool halt(int32_t key);
  // Any thread, for a player that is ending (a terminated worker's): every
  // halt in progress and every later one returns false at once.
  void endHalts();

  // Counters for tests and diagnostics.
  uint64_t bridgePolls() const { return polls_.load(std::memory_order_relaxed); }
  uint64_t stepsRun() const { return steps_.load(std::memory_order_relaxed); }
  uint64_t resumesDropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  struct Message {
    int32_t code;
    int32_t first;
    int32_t second;
    bool done = false;     // the poster may go
    bool handled = false;  // taken by the thread it was for (not dropped at an end)
  };
  enum class Taker { kBridge, kHalted };

  // Posts a message and waits, inside a blocking region, until it is
  // handled.
  // Answers whether the message was handled (not released unserved).
  bool postAndWait(int32_t code, int32_t first, int32_t second);
  // Under lock_: the first message `taker` may take (null: none).
  Message* takeLocked(Taker taker, bool haltedMayStep);
  void finishLocked(Message* m);
  void bridgeLoop();
  // The step on the calling thread (the bridge thread, or the player's own).
  void runStep(bool clearCaches);
  // Runs fn with the calling thread's stack parked as a root of the
  // player's collector when the thread is inside it.
  template <typename Fn>
  void blockingRegion(Fn&& fn);

  CorePlayer* player_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Message*> list_;
  std::atomic<bool> threaded_{true};
  std::atomic<bool> busy_{false};
  std::atomic<bool> running_{false};
  std::atomic<HaltSession*> session_{nullptr};
  int32_t haltDepth_ = 0;  // under lock_
  bool ending_ = false;    // under lock_: an end message was handled
  bool haltsEnded_ = false;  // under lock_
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
  std::atomic<uint64_t> polls_{0};
  std::atomic<uint64_t> steps_{0};
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace tq
