/*
 * Schedules, fires and frees timers held in a hash table that chains them by id. addTimer files a
 * timer and sets its first due time; a pass walks the buckets, and fireOne decides whether a timer
 * is due, moves its due time on and runs it. Clearing only marks a timer: purge unlinks and frees
 * it later, since a pass may still stand on it. For the same reason inDispatch_ holds back growth
 * and purging while a pass runs, and busy_ makes a nested pass do nothing.
 */
#include "player/core/player/timer_manager.h"

#include <climits>
#include <cmath>

#include "gc/collector/collector.h"
#include "player/core/player/player_time.h"
#include "player/core/runtime/telemetry_span.h"

namespace tq {

// --- PlayerTimer ----------------------------------------------------------

PlayerTimer::PlayerTimer(double intervalMs, bool repeat, const void* owner,
                         const void* securityContext)
    : interval_(intervalMs),
      owner_(reinterpret_cast<uintptr_t>(owner) ^ kFlip),
      repeat_(repeat),
      securityContext_(securityContext) {}

double PlayerTimer::effectiveInterval() const {
  if (manager_ && manager_->host()->timerClamp() && interval_ < kSlotMs) return kSlotMs;
  return interval_;
}

bool PlayerTimer::fast() const {
  return manager_ && manager_->host()->timerFramePeriodMs() > effectiveInterval();
}

double PlayerTimer::nextDueTime() const {
  if (manager_ && manager_->host()->timerClamp())
    return fast() ? alignedDue_ : baseTime_ + effectiveInterval();
  return baseTime_ + interval_;
}

void PlayerTimer::restart() { reschedule(); }

void PlayerTimer::reschedule() {
  const double now = double(manager_->now());
  if (!scheduled_) {
    baseTime_ = now;
  } else {
    // The base moves to the old due time, not to now, so lateness does not add up: a 100 ms timer
    // due at 1100 but fired at 1250 is due again at 1200, that is in the next pass.
    baseTime_ = nextDueTime();
    const double e = effectiveInterval();
    if (now > baseTime_ + 2 * e || now < baseTime_ - 2 * e) {
      // Missed periods (a suspension): resume the phase from now instead of
      // catching up. A zero interval has no phase: it restarts now.
      if (e > 0) {
        // For a due time of 1100, now 2030 and an interval of 100, fmod gives -30, which becomes
        // 70; the base is then 2100 and the next firing 2200.
        double r = std::fmod(baseTime_ - now, e);
        if (r < 0) r += e;
        baseTime_ = now + r;
      } else {
        baseTime_ = now;
      }
    }
  }
  if (fast()) {
    // Slots are counted at 0.06 per ms, so a base of 1000 lies in slot 60, and slot 61 would be
    // due at 1016.67. The added 1 ms keeps a base on a slot edge from being rounded into the slot
    // before. With no pattern bit set the step is 33 slots.
    int64_t f = int64_t(std::floor((baseTime_ + 1) * 0.06));
    const double next = manager_->nextFrameTime();
    const int64_t g = int64_t(std::floor(next * 0.06));
    int i = 0;
    for (; i < 32; ++i) {
      if (slotPattern_ & (1u << ((uint64_t(i + f + 1)) & 31))) break;
    }
    f += i < 32 ? i + 1 : 33;
    alignedToNextFrame_ = g == f;
    alignedDue_ = alignedToNextFrame_ ? next : double(f) * kSlotMs;
  }
  scheduled_ = true;
}

// --- TimerManager ---------------------------------------------------------

TimerManager::TimerManager(Collector* collector, TimerHost* host)
    : collector_(collector), host_(host) {
  bucketCount_ = kInitialBuckets;
  table_ = std::make_unique<GCRoot<void>>(
      collector, collector->alloc(bucketCount_ * sizeof(void*), kGCZero | kGCContainsPointers));
}

TimerManager::~TimerManager() = default;

// Gives up the root without destroying it. No table is left afterwards, so nothing but destruction
// may follow.
void TimerManager::abandon() { (void)table_.release(); }

void TimerManager::setBucket(uint32_t b, PlayerTimer* t) {
  gcWriteBarrier(collector_, table_->get(), &buckets()[b], t);
}

// next_ is read before fn runs. A timer added by fn goes to the head of its bucket, so this walk
// meets it only if that bucket is still ahead.
template <typename Fn>
void TimerManager::forEach(Fn&& fn) const {
  for (uint32_t b = 0; b < bucketCount_; ++b) {
    PlayerTimer* t = buckets()[b];
    while (t) {
      PlayerTimer* next = t->next_;
      fn(t);
      t = next;
    }
  }
}

int64_t TimerManager::now() {
  const int32_t raw = host_->timerClockMs();
  if (!clockStarted_) {
    clockStarted_ = true;
    unwrapped_ = raw;
  } else {
    unwrapped_ += playerTimeDiff(raw, lastRaw_);
  }
  lastRaw_ = raw;
  return unwrapped_;
}

double TimerManager::nextFrameTime() {
  // This call must come first: it refreshes lastRaw_, the reading the frame time is measured from.
  const int64_t n = now();
  return double(n) + scheduleDiff(host_->timerNextFrameMs(), lastRaw_);
}

PlayerTimer* TimerManager::find(int32_t id) const {
  if (id <= 0) return nullptr;
  for (PlayerTimer* t = buckets()[uint32_t(id) % bucketCount_]; t; t = t->next_) {
    if (t->id_ == id) return t;
  }
  return nullptr;
}

int32_t TimerManager::addTimer(PlayerTimer* timer) {
  // Ids are never reused: once they run out no timer is added.
  if (!timer || !(nextId_ <= double(INT32_MAX))) return 0;
  const int32_t id = int32_t(nextId_);
  if (find(id)) return 0;
  nextId_ += 1.0;
  timer->manager_ = this;
  timer->id_ = id;
  timer->creationTick_ = tick_;
  // Which of the next 32 slots of 1/60 s the timer falls into.
  const double e = timer->effectiveInterval();
  // A running remainder spreads the interval over the slots: 40 ms sets bits 2, 4 and 7 first, as
  // each overshoot is carried into the next period.
  double b = e;
  uint32_t pattern = 0;
  for (int i = 0; i < 32; ++i) {
    b -= PlayerTimer::kSlotMs;
    if (b <= 0) {
      pattern |= 1u << i;
      b += e;
    }
  }
  timer->slotPattern_ = pattern;
  // A pass walks the chains as they stand: the table grows between passes.
  if (!inDispatch_ && count_ + 1 >= bucketCount_ / 2) grow();
  const uint32_t bucket = uint32_t(id) % bucketCount_;
  timer->next_.set(collector_, timer, buckets()[bucket]);
  setBucket(bucket, timer);
  ++count_;
  timer->reschedule();
  if (timer->fast()) {
    ++fastCount_;
    // Zero matches no period that has fast timers, so the next fast pass recounts.
    if (fastCountPeriod_ != host_->timerFramePeriodMs()) fastCountPeriod_ = 0;
  }
  return id;
}

void TimerManager::grow() {
  const uint32_t oldCount = bucketCount_;
  PlayerTimer** old = buckets();
  void* fresh = collector_->alloc(size_t(oldCount) * 2 * sizeof(void*), kGCZero | kGCContainsPointers);
  // The old array stays reachable from this frame while the chains move.
  GCRoot<void> keep(collector_, old);
  *table_ = fresh;
  bucketCount_ = oldCount * 2;
  // Each id is hashed again: from 127 to 254 buckets, id 130 moves from bucket 3 to bucket 130.
  for (uint32_t b = 0; b < oldCount; ++b) {
    PlayerTimer* t = old[b];
    while (t) {
      PlayerTimer* next = t->next_;
      const uint32_t nb = uint32_t(t->id_) % bucketCount_;
      t->next_.set(collector_, t, buckets()[nb]);
      setBucket(nb, t);
      t = next;
    }
  }
}

// Out of line: the pass that walks every bucket on every step keeps the
// code it had without the span.
[[gnu::noinline]] void TimerManager::rescheduleAndFire(PlayerTimer* t) {
  PlayerTelemetrySpan span(host_->timerTelemetry(), ".player.timer");
  // Rescheduling first keeps the next due time independent of how long the work takes.
  t->reschedule();
  t->fire();
}

void TimerManager::fireOne(PlayerTimer* t, int mode) {
  if (t->cleared_) return;
  if (mode == 1 && t->effectiveInterval() > host_->timerFramePeriodMs()) return;
  t->checkTarget();
  if (t->cleared_) return;
  const int64_t n = now();
  // The clock counts whole milliseconds, so a due time of 1016.67 counts as reached at 1016.
  if (double(n) < std::floor(t->nextDueTime())) return;
  if (t->creationTick_ == tick_) {
    // Made during this very pass: only old movies fire a zero interval at
    // once.
    if (host_->timerMovieVersion() > 12 || t->interval_ != 0) return;
  }
  rescheduleAndFire(t);
  // Marked only after the work, so a clear by id from inside it still succeeds.
  if (!t->repeat_) t->cleared_ = true;
}

void TimerManager::fireTimers() {
  if (busy_) return;
  ++tick_;
  const bool wasInDispatch = inDispatch_;
  inDispatch_ = busy_ = true;
  host_->setInTimerDispatch(true);
  struct PassEnd {
    TimerManager* m;
    bool was;
    ~PassEnd() {
      m->inDispatch_ = was;
      m->busy_ = false;
      m->host_->setInTimerDispatch(false);
    }
  };
  {
    PassEnd end{this, wasInDispatch};
    forEach([&](PlayerTimer* t) { fireOne(t, 0); });
  }
  // Runs after PassEnd has put the flags back: no walk is left that could hold a freed timer, and
  // growth put off by addTimer is made up here.
  purge();
  if (count_ >= bucketCount_ / 2) grow();
  host_->timerPassDone();
}

int32_t TimerManager::countFast() {
  int32_t n = 0;
  forEach([&](PlayerTimer* t) { n += !t->cleared_ && t->fast(); });
  return n;
}

void TimerManager::fireFastTimers() {
  if (busy_) return;
  const bool wasInDispatch = inDispatch_;
  inDispatch_ = busy_ = true;
  host_->setInTimerDispatch(true);
  {
    struct PassEnd {
      TimerManager* m;
      bool was;
      ~PassEnd() {
        m->inDispatch_ = was;
        m->busy_ = false;
        m->host_->setInTimerDispatch(false);
      }
    } end{this, wasInDispatch};
    const double period = host_->timerFramePeriodMs();
    if (period != fastCountPeriod_) {
      fastCountPeriod_ = period;
      fastCount_ = countFast();
    }
    if (fastCount_ > 0) {
      forEach([&](PlayerTimer* t) { fireOne(t, 1); });
      // Advanced after the pass, so timers made since the last step sit out one fast pass: a 20 ms
      // timer polled six times at 20 ms fires five times.
      ++tick_;
    }
  }
  host_->timerPassDone();
}

bool TimerManager::isClearRefused(const void* currentContext, int32_t id) const {
  PlayerTimer* t = find(id);
  if (!t || t->cleared_ || !t->securityContext_) return false;
  return !host_->timerContextAccess(currentContext, t->securityContext_);
}

bool TimerManager::clearTimer(int32_t id) {
  PlayerTimer* t = find(id);
  if (!t || t->cleared_) return false;
  t->cleared_ = true;
  t->dropped();
  return true;
}

void TimerManager::removeTimersOfOwner(const void* owner) {
  forEach([&](PlayerTimer* t) {
    if (t->owner() != owner) return;
    t->ownerRemoved(owner);
    t->cleared_ = true;
    t->dropped();
  });
  if (!inDispatch_) purge();
}

void TimerManager::clearAll() {
  // A timer that is firing now is freed by the purge after its pass.
  forEach([](PlayerTimer* t) {
    t->cleared_ = true;
    t->dropped();
  });
  fastCount_ = 0;
  if (!inDispatch_) purge();
}

void TimerManager::purge() {
  const double period = host_->timerFramePeriodMs();
  for (uint32_t b = 0; b < bucketCount_; ++b) {
    PlayerTimer* prev = nullptr;
    PlayerTimer* t = buckets()[b];
    while (t) {
      PlayerTimer* next = t->next_;
      if (!t->cleared_) {
        prev = t;
        t = next;
        continue;
      }
      // Deferred firings and whoever names the timer must let go before gcDelete, and fast() must
      // be read while the timer still exists.
      host_->cancelDeferredTimer(t);
      t->dropped();
      if (prev) prev->next_.set(collector_, prev, next);
      else setBucket(b, next);
      --count_;
      if (t->fast()) {
        if (fastCount_ > 0) --fastCount_;
        if (fastCountPeriod_ != period) fastCountPeriod_ = 0;
      }
      gcDelete(t);
      t = next;
    }
  }
}

}  // namespace tq
