#include "net/rtmfp/support/timer_list.h"

namespace tq::rtmfp {

bool TimerList::timerLess(const void* a, const void* b) {
  const auto* x = static_cast<const Timer*>(a);
  const auto* y = static_cast<const Timer*>(b);
  if (isEarlier(x->dueTime_, y->dueTime_)) return true;
  if (isEarlier(y->dueTime_, x->dueTime_)) return false;
  return x->sequence_ < y->sequence_;
}

TimerList::TimerList()
    : timers_(&timerLess, &identityEqual, false, &RefObject::retainHook, &RefObject::releaseHook) {}

TimerList::~TimerList() {
  while (Timer* t = firstTimer()) {
    t->queue_ = nullptr;
    t->inList_ = false;
    timers_.removeFirst();
  }
}

bool TimerList::addTimer(Timer* timer) {
  if (!timer) return false;
  timer->sequence_ = nextSequence_++;
  if (!timers_.add(timer)) return false;
  timer->queue_ = this;
  timer->inList_ = true;
  changed();
  return true;
}

bool TimerList::removeTimer(Timer* timer) {
  if (!timer) return false;
  retain(timer);
  const bool removed = timers_.remove(timer);
  if (removed) {
    timer->inList_ = false;
    if (timer->queue_ == this) timer->queue_ = nullptr;
  }
  if (removed) changed();
  release(timer);
  return removed;
}

bool TimerList::removeFirstTimer() {
  Timer* t = firstTimer();
  bool removed = false;
  if (t) {
    retain(t);
    // The timer keeps its queue while it fires (its action may reschedule it).
    removed = timers_.removeFirst();
    t->inList_ = false;
    changed();
    release(t);
  } else {
    changed();
  }
  return removed;
}

bool TimerList::schedule(Timer* timer, int32_t delay) {
  if (!timer || (timer->queue_ && timer->queue_ != this)) return false;
  const bool hadQueue = timer->queue_ != nullptr;
  if (!timer->setDueTime(uint64_t(uint32_t(now()) + uint32_t(delay)))) return false;
  if (!hadQueue) return addTimer(timer);
  return true;
}

bool TimerList::scheduleRepeating(Timer* timer, int32_t delay, int32_t period) {
  if (!timer || period < 0 || timer->isCancelled()) return false;
  timer->period_ = period;
  return schedule(timer, delay);
}

int TimerList::fireDue() {
  const uint64_t time = now();
  int fired = 0;
  while (Timer* t = firstTimer()) {
    if (isEarlier(time, t->dueTime_)) break;
    retain(t);
    removeFirstTimer();
    t->fire(time);
    // A one-shot timer (or one its action took off) leaves the queue.
    if (!t->inList_ && t->queue_ == this) t->queue_ = nullptr;
    release(t);
    ++fired;
  }
  return fired;
}

int32_t TimerList::timeUntilNext(int32_t limit) {
  Timer* t = firstTimer();
  if (!t) return limit;
  const int32_t left = int32_t(uint32_t(t->dueTime_) - uint32_t(now()));
  if (left <= 0) return 0;
  return left < limit ? left : limit;
}

bool TimerList::nextDueTime(uint64_t* out) const {
  Timer* t = firstTimer();
  if (!t) return false;
  if (out) *out = t->dueTime_;
  return true;
}

bool Timer::setDueTime(uint64_t time) {
  if (flags_ & kCancelled) return false;
  if (!queue_) {
    dueTime_ = time;
    return true;
  }
  TimerList* q = queue_;
  retain(this);
  q->removeTimer(this);
  dueTime_ = time;
  const bool added = q->addTimer(this);
  flags_ |= kRescheduled;
  release(this);
  return added;
}

bool Timer::rescheduleAfter(int32_t delay) {
  if (!queue_) return false;
  return queue_->schedule(this, delay);
}

void Timer::cancel() {
  flags_ |= kCancelled;
  if (queue_) queue_->removeTimer(this);
}

bool Timer::fire(uint64_t now) {
  if ((flags_ & kCancelled) || isEarlier(now, dueTime_)) return false;
  flags_ &= uint8_t(~kRescheduled);
  retain(this);
  onFire(now);
  if (period_ >= 1 && !(flags_ & (kCancelled | kRescheduled))) {
    if (!isEarlier(now, dueTime_)) {
      const uint32_t behind = uint32_t(now) - uint32_t(dueTime_);
      const uint32_t steps = behind / uint32_t(period_) + 1;
      dueTime_ = uint64_t(uint32_t(dueTime_) + steps * uint32_t(period_));
    }
    if (queue_ && !inList_) {
      TimerList* q = queue_;
      queue_ = nullptr;
      if (q->addTimer(this)) queue_ = q;
    }
  }
  release(this);
  return true;
}

}  // namespace tq::rtmfp

namespace tq::rtmfp {

CallbackTimer::CallbackTimer(Callback callback, RefObject* context, bool holdsContext)
    : callback_(callback), context_(context), holdsContext_(holdsContext && context) {
  if (holdsContext_) retain(context_);
}

CallbackTimer::~CallbackTimer() {
  if (holdsContext_) release(context_);
}

void CallbackTimer::onFire(uint64_t now) {
  if (callback_) callback_(this, now, context_);
}

}  // namespace tq::rtmfp
