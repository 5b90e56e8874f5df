#pragma once
// Timers and the timer list of a library instance.
//
// Times are milliseconds of the host's monotonic clock compared with 32-bit
// wrap-around: a is earlier than b when a - b, as a signed 32-bit number, is
// negative. The list is ordered by due time; timers due at the same time
// fire in the order they were queued (runs repeat exactly, whatever the
// addresses), and a timer cancelled by another timer's action does not fire.
// The list holds one reference per queued timer. The concrete list supplies
// `now` and may watch `changed` to move its wake-up.
//
// The list is a four-way heap indexed from each timer (first timer in constant
// time, insertion and removal in logarithmic time, entries contiguous); its
// array comes from the small-block allocator, so a full list answers false.

#include <cstdint>

#include "net/rtmfp/support/ref_object.h"

namespace tq::rtmfp {

class TimerList;

inline bool isEarlier(uint64_t a, uint64_t b) { return int32_t(uint32_t(a) - uint32_t(b)) < 0; }

class Timer : public RefObject {
 public:
  Timer() = default;
  ~Timer() override = default;

  virtual void onFire(uint64_t now) { (void)now; }

  bool setDueTime(uint64_t time);
  bool rescheduleAfter(int32_t delay);
  void cancel();
  bool fire(uint64_t now);

  uint64_t dueTime() const { return dueTime_; }
  int32_t period() const { return period_; }
  TimerList* queue() const { return queue_; }
  bool isCancelled() const { return flags_ & kCancelled; }

 private:
  friend class TimerList;
  static constexpr uint8_t kCancelled = 1;
  static constexpr uint8_t kRescheduled = 2;
  uint64_t dueTime_ = 0;
  uint64_t sequence_ = 0;  // insertion order among equal due times
  uint32_t heapIndex_ = 0;
  int32_t period_ = 0;
  TimerList* queue_ = nullptr;
  bool inList_ = false;
  uint8_t flags_ = 0;
};

class CallbackTimer : public Timer {
 public:
  using Callback = void (*)(CallbackTimer* timer, uint64_t now, RefObject* context);
  CallbackTimer(Callback callback, RefObject* context, bool holdsContext);
  ~CallbackTimer() override;
  void onFire(uint64_t now) override;
  RefObject* context() const { return context_; }

 private:
  Callback callback_;
  RefObject* context_;
  bool holdsContext_;
};

class TimerList : public RefObject {
 public:
  TimerList();
  ~TimerList() override;

  virtual uint64_t now() = 0;
  // After each successful add or remove and every removeFirstTimer.
  virtual void changed() {}

  bool addTimer(Timer* timer);
  bool removeTimer(Timer* timer);
  Timer* firstTimer() const { return count_ ? heap_[0].timer : nullptr; }
  bool removeFirstTimer();

  bool schedule(Timer* timer, int32_t delay);
  bool scheduleRepeating(Timer* timer, int32_t delay, int32_t period);
  int fireDue();
  // The limit when empty, 0 when the first timer is due, else the smaller of
  // the time left and the limit.
  int32_t timeUntilNext(int32_t limit);
  bool nextDueTime(uint64_t* out) const;
  int32_t count() const { return int32_t(count_); }

 private:
  // Four children per entry: half the levels of a binary heap, so half the
  // moves (each writes the moved timer's index) per removal.
  static constexpr uint32_t kArity = 4;
  struct Entry {
    uint32_t due;
    uint64_t sequence;
    Timer* timer;
  };
  static bool before(const Entry& a, const Entry& b) {
    const int32_t d = int32_t(a.due - b.due);
    return d < 0 || (d == 0 && a.sequence < b.sequence);
  }
  void place(uint32_t index, const Entry& entry);
  void siftUp(uint32_t index, Entry entry);
  void siftDown(uint32_t index, Entry entry);
  // Takes the entry out; the caller gets the list's reference.
  Timer* takeAt(uint32_t index);
  void removeAt(uint32_t index) { release(takeAt(index)); }
  Entry* heap_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  uint64_t nextSequence_ = 0;
};

// Two names for the one list: timers see their queue, owners their list.
using TimerQueue = TimerList;

}  // namespace tq::rtmfp
