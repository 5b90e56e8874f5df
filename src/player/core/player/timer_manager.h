// The player's timers: every timer that fires on the player's thread (the
// script-2 intervals and timeouts and the script API's timers derive from
// PlayerTimer). The frame step fires the due ones once per processed frame
// (`fireTimers`) and, between frames, those faster than the frame rate
// (`fireFastTimers`).
//
// Timers are collected objects of the player's heap. The manager's table is
// a collected bucket array held by a root, each chain linked through the
// timers' own members, so the table is what keeps a timer alive; a purge
// after a firing pass frees the cleared ones, telling each (`dropped`)
// first, so nothing keeps naming a freed timer. Ids are consecutive and
// never reused.
//
// Time: the player clock wraps at 2^31 ms; the manager reads it through
// wrap-aware differences into a 64-bit count, so timers keep their due times
// across the wrap.
#pragma once

#include <cstdint>
#include <memory>

#include "gc/collector/gc_bases.h"
#include "gc/collector/gc_object.h"

namespace tq {

class Collector;
class PlayerTelemetryOutlet;
class PlayerTimer;

// What the timers need of their player.
class TimerHost {
 public:
  // The player clock (wraps at 2^31 ms).
  virtual int32_t timerClockMs() = 0;
  // The root timeline's frame period in ms (0 without a root movie).
  virtual double timerFramePeriodMs() = 0;
  // The time the next frame is due, on the player clock's range.
  virtual double timerNextFrameMs() = 0;
  virtual int timerMovieVersion() = 0;
  // Intervals below one 60 Hz slot count as a slot and fast timers align to
  // the slots; off unless the player sets it.
  virtual bool timerClamp() { return false; }
  // Whether code of `current` may reach something made in `context`.
  virtual bool timerContextAccess(const void* current, const void* context) { return true; }
  virtual void setInTimerDispatch(bool on) {}
  // After a pass: the player's abort test.
  virtual void timerPassDone() {}
  // A freed timer's deferred firings (a debugger halt) are dropped.
  virtual void cancelDeferredTimer(PlayerTimer* timer) {}
  // The profiler that times each firing (".player.timer"); none: nobody.
  virtual PlayerTelemetryOutlet* timerTelemetry() { return nullptr; }

 protected:
  ~TimerHost() = default;
};

class TimerManager;

class PlayerTimer : public GCFinalizedObject {
 public:
  static constexpr double kSlotMs = 16.666666666666668;

  // `owner` is only compared (removeTimersOfOwner), never followed; it is
  // stored flipped so the collector's scan does not keep it alive.
  PlayerTimer(double intervalMs, bool repeat, const void* owner, const void* securityContext);
  ~PlayerTimer() override = default;

  // Runs the timer's work.
  virtual void fire() = 0;
  // May clear the timer when its target is gone.
  virtual void checkTarget() {}
  // After a deferred firing: schedules the next due time.
  virtual void restart();
  // The owner's timers are being removed.
  virtual void ownerRemoved(const void* owner) {}
  // The table let the timer go without its maker asking (a clear by id,
  // the clear of all, its owner's removal) and again just before the purge
  // frees it: whoever still names the timer must let go. No script runs.
  virtual void dropped() {}

  int32_t id() const { return id_; }
  double interval() const { return interval_; }
  bool repeat() const { return repeat_; }
  bool cleared() const { return cleared_; }
  void clear() { cleared_ = true; }
  const void* owner() const { return reinterpret_cast<const void*>(owner_ ^ kFlip); }
  const void* securityContext() const { return securityContext_; }
  double baseTime() const { return baseTime_; }
  TimerManager* manager() const { return manager_; }
  double effectiveInterval() const;
  bool fast() const;
  double nextDueTime() const;
  bool alignedToNextFrame() const { return alignedToNextFrame_; }

 private:
  friend class TimerManager;
  static constexpr uintptr_t kFlip = uintptr_t(1) << 63;
  void reschedule();

  double interval_;
  TimerManager* manager_ = nullptr;
  uintptr_t owner_;
  double baseTime_ = 0;
  bool cleared_ = false;
  bool repeat_;
  bool scheduled_ = false;
  bool alignedToNextFrame_ = false;
  const void* securityContext_;
  int32_t creationTick_ = 0;
  int32_t id_ = 0;
  uint32_t slotPattern_ = 0;  // bit i: the timer falls into 60 Hz slot i
  double alignedDue_ = 0;
  GCMember<PlayerTimer> next_;  // the bucket chain
};

class TimerManager {
 public:
  static constexpr uint32_t kInitialBuckets = 127;

  TimerManager(Collector* collector, TimerHost* host);
  ~TimerManager();
  TimerManager(const TimerManager&) = delete;
  TimerManager& operator=(const TimerManager&) = delete;

  // The new id, or 0 when the id is taken (nothing is added). The timer is
  // scheduled from now.
  int32_t addTimer(PlayerTimer* timer);
  PlayerTimer* find(int32_t id) const;
  void fireTimers();
  void fireFastTimers();
  bool isClearRefused(const void* currentContext, int32_t id) const;
  bool clearTimer(int32_t id);
  void removeTimersOfOwner(const void* owner);
  void clearAll();

  // The clock as the timers see it: ms since an arbitrary start, never
  // wrapping.
  int64_t now();
  // The next frame time on the same scale.
  double nextFrameTime();
  TimerHost* host() const { return host_; }
  Collector* collector() const { return collector_; }
  uint32_t size() const { return count_; }
  uint32_t bucketCount() const { return bucketCount_; }
  int32_t fastCount() const { return fastCount_; }
  int32_t tick() const { return tick_; }
  bool busy() const { return busy_; }
  // The id the next timer gets (restoring a saved manager; tests).
  double nextId() const { return nextId_; }
  void setNextId(double id) { nextId_ = id; }
  // Teardown after an out-of-memory abort: the table stays with the dying
  // heap.
  void abandon();

 private:
  PlayerTimer** buckets() const { return static_cast<PlayerTimer**>(table_->get()); }
  void setBucket(uint32_t b, PlayerTimer* t);
  void fireOne(PlayerTimer* t, int mode);
  void purge();
  void grow();
  int32_t countFast();
  template <typename Fn>
  void forEach(Fn&& fn) const;
  // A due timer's firing, timed for the profiler (".player.timer").
  void rescheduleAndFire(PlayerTimer* t);

  Collector* collector_;
  TimerHost* host_;
  std::unique_ptr<GCRoot<void>> table_;
  uint32_t bucketCount_ = 0;
  uint32_t count_ = 0;
  double nextId_ = 1.0;
  int32_t fastCount_ = 0;
  double fastCountPeriod_ = 0;
  bool inDispatch_ = false;
  bool busy_ = false;
  int32_t tick_ = 0;
  // The unwrapped clock.
  bool clockStarted_ = false;
  int32_t lastRaw_ = 0;
  int64_t unwrapped_ = 0;
};

}  // namespace tq
