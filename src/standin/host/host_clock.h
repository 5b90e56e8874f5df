#pragma once
// The host clock: the one time line of the stand-ins. Run loops, timers and
// display links read it, and the runtime's own clock source reads it too
// (ios/host_clock), so script timers and frames agree.
//
// Two modes:
// - Virtual (headless, the default): time moves only when the main run loop
//   is idle and no busy token is held; it then jumps to the main loop's next
//   deadline. A thread that was given work holds a busy token until it has
//   posted its result, so a scenario replays identically whatever the
//   threads' real speed.
//   A thread that must act at a clock time of its own (a capture device's
//   next picture) holds a stop there: virtual time moves up to the stop and
//   no further until the stop is let go (the thread takes a busy token,
//   then lets the stop go, then acts).
// - Real (with a window): time is the monotonic clock since the host
//   clock's start; idle loops sleep to their deadline.
//
// Times are microseconds since the clock's origin (0 at reset). Every method
// is safe from any thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

namespace tq::standin::host {

enum class ClockMode { Virtual, Real };

inline constexpr int64_t kNoDeadline = INT64_MAX;

class HostClock;

// Holds the virtual clock still while it lives. Movable, not copyable.
class BusyToken {
 public:
  BusyToken() = default;
  explicit BusyToken(HostClock& clock);
  BusyToken(BusyToken&& other) noexcept : clock_(other.clock_) { other.clock_ = nullptr; }
  BusyToken& operator=(BusyToken&& other) noexcept;
  BusyToken(const BusyToken&) = delete;
  BusyToken& operator=(const BusyToken&) = delete;
  ~BusyToken() { release(); }
  void release();
  bool held() const { return clock_ != nullptr; }

 private:
  friend class HostClock;
  HostClock* clock_ = nullptr;
};

class HostClock {
 public:
  HostClock() = default;
  HostClock(const HostClock&) = delete;
  HostClock& operator=(const HostClock&) = delete;

  // Starts the clock again at time 0 in the given mode. Only between runs.
  void reset(ClockMode mode);
  ClockMode mode() const;

  int64_t nowMicros() const;

  // Busy tokens (see above).
  BusyToken busy() { return BusyToken(*this); }
  int busyCount() const;

  // Stops (see above); nothing in real mode. Each stop added is removed
  // once, by its owner.
  void addStop(int64_t t);
  void removeStop(int64_t t);

  // Waits until `deadline` (clock time) or until `woken()` answers true.
  // `woken` is evaluated under the clock's lock; whoever makes it true must
  // call notify() afterwards. `mayAdvance` says whether this waiter moves
  // virtual time (only the main run loop does). Answers true when woken,
  // false when the deadline was reached. In virtual mode a waiter that may
  // not advance, or that finds a busy token held, waits for others to move
  // the clock; a waiter with no deadline that may advance and finds no busy
  // token answers false at once (nothing could ever happen).
  bool waitUntil(int64_t deadline, bool mayAdvance, const std::function<bool()>& woken);

  // The same for a thread that must act at `deadline` before time moves
  // on (a capture input handing over what the clock has passed): in
  // virtual mode the main run loop advances no further than the earliest
  // such deadline (a stop of the waiter's own while it waits), and the
  // waiter reaching it leaves holding `*token`, so
  // the clock stays until it lets go. A token held on entry (the last
  // turn's, or one taken by whoever started the waiter) is let go only once
  // the deadline is registered, so time cannot slip past it in between.
  // Answers as waitUntil (no token when woken).
  bool waitHolding(int64_t deadline, const std::function<bool()>& woken, BusyToken* token);

  // Wakes every waiter so it re-evaluates its predicate.
  void notify();

  // Virtual mode only: moves time forward to `t` (never back).
  void advanceTo(int64_t t);

 private:
  friend class BusyToken;
  void acquireBusy();
  void releaseBusy();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  ClockMode mode_ = ClockMode::Virtual;
  int64_t virtualNow_ = 0;
  int64_t realOrigin_ = 0;  // steady-clock microseconds at reset
  int busy_ = 0;
  std::multiset<int64_t> stops_;  // stops added, and holding waiters' deadlines
};

// The process's host clock.
HostClock& hostClock();

// Monotonic real microseconds (for real mode and benchmarks).
int64_t realMicros();

}  // namespace tq::standin::host
