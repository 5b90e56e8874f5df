#pragma once
// The display link: ticks in step with the display refreshes of the host
// clock. Refresh k is at floor(k x 10^6 / 60) microseconds. A link fires on
// the refreshes whose index is a multiple of its interval (1 for 60 per
// second, 2 for 30: from `preferredFramesPerSecond` or `frameInterval`). A
// late wake fires once, for the latest refresh passed, and the missed ones
// are dropped. The link retains what its callback holds (its target) until
// invalidated. Main thread.

#include <functional>

#include "standin/corefoundation/run_loop.h"

namespace tq::standin::quartzcore {

inline constexpr int kRefreshesPerSecond = 60;

// Time of refresh k in host-clock microseconds.
int64_t refreshTime(int64_t k);
// The latest refresh at or before `t`.
int64_t refreshIndexAt(int64_t t);

class CADisplayLink : public RunLoopSource {
 public:
  using Callback = std::function<void(CADisplayLink*)>;
  static Ref<CADisplayLink> displayLinkWithTarget(Callback callback);

  void addToRunLoop(CFRunLoop* loop);
  void removeFromRunLoop(CFRunLoop* loop);
  void invalidate();

  // Seconds on the host clock: the refresh this tick is for, the next one
  // it will fire for, and one refresh.
  double timestamp() const { return timestamp_ / 1e6; }
  double targetTimestamp() const { return target_ / 1e6; }
  double duration() const { return 1.0 / kRefreshesPerSecond; }

  // 0 means the display's rate. Rates that do not divide 60 round to the
  // nearest interval.
  void setPreferredFramesPerSecond(int fps);
  int preferredFramesPerSecond() const { return preferred_; }
  void setFrameInterval(int interval);
  int frameInterval() const { return interval_; }
  void setPaused(bool paused);
  bool isPaused() const { return paused_; }
  uint64_t ticks() const { return ticks_; }

  int64_t nextFireMicros() const override;
  void fire(int64_t now) override;
  bool valid() const override { return valid_; }

 private:
  explicit CADisplayLink(Callback callback);
  void schedule(int64_t now);

  Callback callback_;
  int interval_ = 1;
  int preferred_ = 0;
  bool paused_ = false;
  bool valid_ = true;
  bool added_ = false;
  int64_t nextIndex_ = 0;
  int64_t timestamp_ = 0;
  int64_t target_ = 0;
  uint64_t ticks_ = 0;
};

}  // namespace tq::standin::quartzcore
