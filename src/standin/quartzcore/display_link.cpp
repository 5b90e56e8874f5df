/*
 * Converts host-clock microseconds to refresh numbers and back, and keeps the number of each
 * link's next tick. Joining a loop, resuming, or changing the interval while joined recomputes
 * that number from the current time; fire() moves it on by one interval.
 */
#include "standin/quartzcore/display_link.h"

#include <algorithm>
#include <cmath>

namespace tq::standin::quartzcore {

int64_t refreshTime(int64_t k) { return k * 1'000'000 / kRefreshesPerSecond; }

// At t = 16666 this gives 1000019 / 1000000 = 1; a plain t * 60 / 1000000 would give 0, though
// refresh 1 is at 16666.
int64_t refreshIndexAt(int64_t t) {
  if (t < 0) return -1;
  // The largest k with floor(k x 10^6 / 60) <= t.
  return ((t + 1) * kRefreshesPerSecond - 1) / 1'000'000;
}

CADisplayLink::CADisplayLink(Callback callback) : RunLoopSource(kTimer), callback_(std::move(callback)) {}

Ref<CADisplayLink> CADisplayLink::displayLinkWithTarget(Callback callback) {
  return Ref<CADisplayLink>(new CADisplayLink(std::move(callback)));
}

void CADisplayLink::schedule(int64_t now) {
  int64_t k = refreshIndexAt(now) + 1;
  // Rounds up to the link's phase: refresh 3 with interval 2 becomes 4.
  nextIndex_ = (k + interval_ - 1) / interval_ * interval_;
}

void CADisplayLink::addToRunLoop(CFRunLoop* loop) {
  if (!loop || !valid_ || added_) return;
  added_ = true;
  schedule(host::hostClock().nowMicros());
  loop->addSource(Ref<RunLoopSource>(this));
}

void CADisplayLink::removeFromRunLoop(CFRunLoop* loop) {
  if (!loop || !added_) return;
  added_ = false;
  loop->removeSource(this);
}

void CADisplayLink::invalidate() {
  valid_ = false;
  callback_ = nullptr;  // releases the target
}

void CADisplayLink::setPreferredFramesPerSecond(int fps) {
  preferred_ = std::max(0, fps);
  // 24 a second gives 2.5, rounded to 3: 20 ticks a second.
  int interval = preferred_ == 0 || preferred_ >= kRefreshesPerSecond
                     ? 1
                     : static_cast<int>(std::lround(static_cast<double>(kRefreshesPerSecond) / preferred_));
  setFrameInterval(interval);
}

void CADisplayLink::setFrameInterval(int interval) {
  interval_ = std::clamp(interval, 1, kRefreshesPerSecond);
  if (added_) schedule(host::hostClock().nowMicros());
}

void CADisplayLink::setPaused(bool paused) {
  if (paused_ == paused) return;
  paused_ = paused;
  if (!paused_ && added_) schedule(host::hostClock().nowMicros());
}

int64_t CADisplayLink::nextFireMicros() const {
  if (!valid_ || paused_ || !added_) return host::kNoDeadline;
  return refreshTime(nextIndex_);
}

void CADisplayLink::fire(int64_t now) {
  if (!valid_ || paused_) return;
  // The callback may drop the last other reference.
  Ref<CADisplayLink> keep(this);
  // The latest refresh of this link's phase that has passed; missed ones
  // are dropped.
  int64_t k = refreshIndexAt(now) / interval_ * interval_;
  // An early call counts for the planned refresh, so none fires twice.
  k = std::max(k, nextIndex_);
  timestamp_ = refreshTime(k);
  target_ = refreshTime(k + interval_);
  // Set before the callback, whose own rescheduling must stand.
  nextIndex_ = k + interval_;
  ++ticks_;
  Callback callback = callback_;  // the callback may invalidate the link
  if (callback) callback(this);
}

}  // namespace tq::standin::quartzcore
