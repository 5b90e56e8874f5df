#include "net/rtmfp/support/timer_list.h"

#include <cstring>

#include "net/rtmfp/support/small_block_allocator.h"

namespace tq::rtmfp {

TimerList::TimerList() = default;

TimerList::~TimerList() {
  for (uint32_t i = 0; i < count_; ++i) {
    Timer* t = heap_[i].timer;
    t->queue_ = nullptr;
    t->inList_ = false;
    release(t);
  }
  SmallBlockAllocator::free(heap_);
}

void TimerList::place(uint32_t index, const Entry& entry) {
  heap_[index] = entry;
  entry.timer->heapIndex_ = index;
}

void TimerList::siftUp(uint32_t index, Entry entry) {
  while (index > 0) {
    const uint32_t parent = (index - 1) / kArity;
    if (!before(entry, heap_[parent])) break;
    place(index, heap_[parent]);
    index = parent;
  }
  place(index, entry);
}

void TimerList::siftDown(uint32_t index, Entry entry) {
  for (;;) {
    const uint64_t firstChild = uint64_t(index) * kArity + 1;
    if (firstChild >= count_) break;
    uint32_t child = uint32_t(firstChild);
    const uint32_t lastChild = uint32_t(firstChild + kArity < count_ ? firstChild + kArity : count_);
    for (uint32_t c = child + 1; c < lastChild; ++c) {
      if (before(heap_[c], heap_[child])) child = c;
    }
    if (!before(heap_[child], entry)) break;
    place(index, heap_[child]);
    index = child;
  }
  place(index, entry);
}

Timer* TimerList::takeAt(uint32_t index) {
  Timer* t = heap_[index].timer;
  const Entry last = heap_[--count_];
  if (index < count_) {
    if (index > 0 && before(last, heap_[(index - 1) / kArity]))
      siftUp(index, last);
    else
      siftDown(index, last);
  }
  t->inList_ = false;
  return t;
}

bool TimerList::addTimer(Timer* timer) {
  if (!timer) return false;
  if (timer->inList_) return false;
  if (count_ == capacity_) {
    const uint64_t grown = capacity_ < 16 ? 16 : uint64_t(capacity_) * 2;
    if (grown > (uint64_t(1) << 30)) return false;
    auto* bigger = static_cast<Entry*>(SmallBlockAllocator::allocate(size_t(grown) * sizeof(Entry)));
    if (!bigger) return false;
    if (count_) std::memcpy(bigger, heap_, count_ * sizeof(Entry));
    SmallBlockAllocator::free(heap_);
    heap_ = bigger;
    capacity_ = uint32_t(grown);
  }
  timer->sequence_ = nextSequence_++;
  retain(timer);
  timer->queue_ = this;
  timer->inList_ = true;
  siftUp(count_++, Entry{uint32_t(timer->dueTime_), timer->sequence_, timer});
  changed();
  return true;
}

bool TimerList::removeTimer(Timer* timer) {
  if (!timer || !timer->inList_ || timer->queue_ != this || timer->heapIndex_ >= count_ ||
      heap_[timer->heapIndex_].timer != timer)
    return false;
  retain(timer);
  removeAt(timer->heapIndex_);
  timer->queue_ = nullptr;
  changed();
  release(timer);
  return true;
}

bool TimerList::removeFirstTimer() {
  bool removed = false;
  if (count_) {
    // The timer keeps its queue while it fires (its action may reschedule it).
    removeAt(0);
    removed = true;
  }
  changed();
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
    // The list's reference becomes this loop's for the firing.
    takeAt(0);
    changed();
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
