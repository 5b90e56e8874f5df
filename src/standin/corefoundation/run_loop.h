#pragma once
// Per-thread run loops on the host clock.
//
// A run loop belongs to its thread: sources, timers and observers are added
// and run there. From any thread one may perform a function on it, stop it
// and wake it. There is one mode.
//
// Order at one instant (one turn): the queued performs in FIFO order, then
// the due scenario events, then the due timers and display links by fire
// time, then by creation order; this repeats until nothing is due. A source
// added during a turn is first considered on the next turn (so a delay of 0
// runs on the next turn, never inside the one that asked for it).
//
// Time: the loop reads the host clock. The main thread's loop is the one
// that moves virtual time: when it is idle and no busy token is held, the
// clock jumps to its next deadline. Other loops wait for the clock.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "standin/corefoundation/object.h"
#include "standin/host/host_clock.h"

namespace tq::standin {

class CFRunLoop;

// Something a run loop fires at a time: a timer, a display link, the
// scenario player. Owned by counts; a loop retains what it schedules.
class RunLoopSource : public Object {
 public:
  // Lower fires first at the same instant: scenario events 1, timers and
  // display links 2.
  enum Priority { kScenario = 1, kTimer = 2 };

  explicit RunLoopSource(int priority);
  int priority() const { return priority_; }
  uint64_t sequence() const { return sequence_; }
  // The next fire time in host-clock microseconds, or host::kNoDeadline.
  virtual int64_t nextFireMicros() const = 0;
  // Fires (the loop calls it when nextFireMicros() <= now).
  virtual void fire(int64_t now) = 0;
  // False once invalidated: the loop drops it.
  virtual bool valid() const = 0;

 private:
  int priority_;
  uint64_t sequence_;
  friend class CFRunLoop;
  uint64_t turnAdded_ = 0;
};

using CFRunLoopActivity = uint32_t;
inline constexpr CFRunLoopActivity kCFRunLoopEntry = 1u << 0;
inline constexpr CFRunLoopActivity kCFRunLoopBeforeTimers = 1u << 1;
inline constexpr CFRunLoopActivity kCFRunLoopBeforeSources = 1u << 2;
inline constexpr CFRunLoopActivity kCFRunLoopBeforeWaiting = 1u << 5;
inline constexpr CFRunLoopActivity kCFRunLoopAfterWaiting = 1u << 6;
inline constexpr CFRunLoopActivity kCFRunLoopExit = 1u << 7;
inline constexpr CFRunLoopActivity kCFRunLoopAllActivities = 0x0FFFFFFFu;

enum CFRunLoopRunResult {
  kCFRunLoopRunFinished = 1,  // nothing could ever happen again
  kCFRunLoopRunStopped = 2,
  kCFRunLoopRunTimedOut = 3,
  kCFRunLoopRunHandledSource = 4,
};

class CFRunLoop : public Object {
 public:
  // The calling thread's loop (made on first use).
  static CFRunLoop* current();
  // The main thread's loop (the process's first thread).
  static CFRunLoop* main();
  static bool isMainThread();

  // Any thread. Queues `fn` to run on this loop's next turn and wakes it.
  // A busy token given along is released once `fn` has run, so results it
  // posts to the main loop arrive before virtual time moves on.
  void perform(std::function<void()> fn, host::BusyToken token = {});

  // Loop thread.
  void addSource(Ref<RunLoopSource> source);
  void removeSource(RunLoopSource* source);
  using ObserverId = uint64_t;
  ObserverId addObserver(CFRunLoopActivity activities, bool repeats,
                         std::function<void(CFRunLoopActivity)> callback);
  void removeObserver(ObserverId id);

  // Loop thread. Runs turns until `deadline` (host-clock microseconds), a
  // stop, or - with `returnAfterSourceHandled` - the first turn that did
  // something. Answers why it returned.
  CFRunLoopRunResult runUntil(int64_t deadline, bool returnAfterSourceHandled = false);
  // Runs until stopped or finished.
  void run();

  // Any thread.
  void stop();
  void wakeUp();
  bool isWaiting() const;

  size_t pendingPerforms() const;

 private:
  CFRunLoop() = default;
  friend class RunLoopRegistry;
  // One turn at the current instant; answers whether anything ran.
  bool runDue(int64_t now);
  int64_t nextDeadline() const;
  void notifyObservers(CFRunLoopActivity activity);

  struct Perform {
    std::function<void()> fn;
    host::BusyToken token;
  };
  struct Observer {
    ObserverId id;
    CFRunLoopActivity activities;
    bool repeats;
    std::function<void(CFRunLoopActivity)> callback;
  };

  mutable std::mutex mutex_;  // guards performs_, stop_, wake_, waiting_
  std::deque<Perform> performs_;
  bool stop_ = false;
  bool wake_ = false;
  bool waiting_ = false;

  std::vector<Ref<RunLoopSource>> sources_;  // loop thread
  std::vector<Observer> observers_;           // loop thread
  ObserverId nextObserverId_ = 1;
  uint64_t turn_ = 1;
  bool inTurn_ = false;
  int depth_ = 0;
};

// CF-style entry points.
CFRunLoop* CFRunLoopGetCurrent();
CFRunLoop* CFRunLoopGetMain();
void CFRunLoopRun();
// Runs for `seconds` of host-clock time.
CFRunLoopRunResult CFRunLoopRunInMode(double seconds, bool returnAfterSourceHandled);
void CFRunLoopStop(CFRunLoop* loop);
void CFRunLoopWakeUp(CFRunLoop* loop);
void CFRunLoopPerformBlock(CFRunLoop* loop, std::function<void()> block);

// A timer: fires at a time, then every `interval` seconds when repeating.
// A late repeating timer fires once and keeps its phase.
class CFRunLoopTimer : public RunLoopSource {
 public:
  CFRunLoopTimer(int64_t fireMicros, int64_t intervalMicros, std::function<void(CFRunLoopTimer*)> callback);
  int64_t nextFireMicros() const override { return valid_ ? fire_ : host::kNoDeadline; }
  void fire(int64_t now) override;
  bool valid() const override { return valid_; }
  // Drops the callback (and what it holds) at once.
  void invalidate();
  int64_t intervalMicros() const { return interval_; }
  void setNextFireMicros(int64_t t) { fire_ = t; }

 private:
  int64_t fire_;
  int64_t interval_;  // 0: fires once
  bool valid_ = true;
  std::function<void(CFRunLoopTimer*)> callback_;
};

}  // namespace tq::standin
