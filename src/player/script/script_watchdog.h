// The script timeout watchdog: a thread that wakes every period and, once
// the armed deadline has passed on the watchdog's clock, asks the script
// core to interrupt the running script (reason 1). The clock is the real
// monotonic one, not the player's: a player on a virtual clock (which only
// moves between frames) must still see a script that never returns run out
// of time. The deadline lives in a block
// the core and the thread own jointly, so a thread that outlives the core
// (held at its suspend point, or late to wake) touches nothing freed: the
// core clears its link in the block under the block's lock before it goes.
//
// Deadlines are clock readings (milliseconds wrapping at 2^31) and are
// compared only as wrap-aware differences.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tq {

class CallStackCore;
class ScriptSampler;

struct WatchdogDeadline {
  // When the outermost guard armed the deadline, by the steady clock (the
  // reports give the wall time a script ran beside its limit).
  std::chrono::steady_clock::time_point wallStart{};
  int32_t deadline = 0;
  int32_t suspendStart = 0;
  bool armed = false;
  bool suspended = false;
  bool graceUsed = false;
};

// The one deadline test: armed, not suspended, and `now` later than the
// deadline on the wrapping clock.
bool watchdogDeadlinePassed(const WatchdogDeadline& d, int32_t now);

// What the core and the watchdog thread share.
struct WatchdogBlock {
  std::recursive_mutex lock;
  WatchdogDeadline times;
  // Cleared (under `lock`) when the core goes; the thread then only ends.
  CallStackCore* core = nullptr;
  // The watchdog's clock (watchdogRealClock unless a test gives its own);
  // must be callable from any thread.
  std::function<int32_t()> clock;
  // A debugger option turns the watchdog off.
  std::atomic<bool> disabled{false};
  // The core's sampler (set under `lock`): no timeout while it samples.
  const ScriptSampler* sampler = nullptr;
  // Interrupts the thread requested (for tests and diagnostics).
  std::atomic<int32_t> requests{0};

  // Thread control: the stop request, the wake signal and the suspend
  // point (held while the application is in the background).
  std::mutex controlLock;
  std::condition_variable control;
  bool stop = false;
  bool held = false;
  // Counts the armings of a deadline that a sleeping thread must wake to
  // time (see ScriptWatchdog::noticeArmed).
  std::atomic<uint32_t> armings{0};
  // When the thread next wakes on its own, on `clock` (published under
  // `lock` before each sleep; `timed` once there is one): a deadline armed
  // at or after it needs no wake, the thread times it then.
  std::atomic<int32_t> wakeAt{0};
  std::atomic<bool> timed{false};
  int32_t wakes = 0;    // completed wake-ups, for tests
  bool parked = false;  // waiting at the suspend point
};

// Real monotonic milliseconds wrapping at 2^31, whatever clock source the
// process installed (a virtual clock does not hold script time still).
int32_t watchdogRealClock();

// One wake of the thread: the deadline test and the interrupt request.
// Answers whether it requested an interrupt.
bool watchdogCheck(WatchdogBlock& block);

class ScriptWatchdog {
 public:
  // A deadline was armed in `block` (its lock held): its thread wakes to
  // time it, unless it wakes before the deadline anyway. Scripts arm one
  // for every run, thousands a second in a fast headless run, and a wake
  // for each was a thread switch for each.
  static void noticeArmed(WatchdogBlock& block);
  // Starts the thread over `block`, waking every `periodMs`, and sooner
  // when an armed deadline comes first (so a script is interrupted at its
  // deadline, not up to a period after it).
  ScriptWatchdog(std::shared_ptr<WatchdogBlock> block, int32_t periodMs);
  // Releases a hold, asks the thread to stop and waits for it.
  ~ScriptWatchdog();
  ScriptWatchdog(const ScriptWatchdog&) = delete;
  ScriptWatchdog& operator=(const ScriptWatchdog&) = delete;

  // The background hold: the thread blocks at its suspend point until
  // released.
  void hold(bool on);
  bool running() const { return thread_.joinable(); }

 private:
  static void body(std::shared_ptr<WatchdogBlock> block, int32_t periodMs);
  std::shared_ptr<WatchdogBlock> block_;
  std::thread thread_;
};

}  // namespace tq
