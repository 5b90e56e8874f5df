#pragma once
// How late a stream's audio arrives: per window of 10 s of media, how much
// later than the first packet the latest one came relative to its time
// stamp; the estimate is a Fibonacci-weighted mean of the 15 completed
// windows (the newest weighs most), between 120 and 3000 ms. The stream
// audio player buffers to it and drops sound queued beyond the maximum.
// Not thread-safe: its owner's state lock guards it.
#include <cstdint>

namespace tq {

class LatencyEstimator {
 public:
  static constexpr int kWindows = 16;

  LatencyEstimator() { reset(); }

  void reset();
  // A packet stamped `timeStamp` (ms) holding `ms` of media, arriving at
  // `nowMs` (the timer's milliseconds).
  void addPacket(uint32_t timeStamp, int32_t ms, uint32_t nowMs);
  // The current window starts again, empty.
  void restartWindow();
  // The stream paused: the lateness measured so far in the current window
  // is carried, and the next packet starts a new measurement.
  void pause();
  // 120 to 3000 ms.
  int32_t estimate() const;
  int32_t maximum() const { return maximum_; }
  int32_t minimum() const { return minimum_; }

  struct Window {
    double first;  // +infinity: no packet yet
    double latest;
    double carried;
  };
  const Window& window(int i) const { return windows_[i]; }
  int32_t currentWindow() const { return current_; }

 private:
  void clearWindow(int i);

  int32_t current_ = 0;
  int32_t accumulatedMs_ = 0;
  int32_t windowMs_ = 10000;
  int32_t minimumAtReset_ = 120;
  int32_t minimum_ = 120;
  int32_t maximum_ = 3000;
  Window windows_[kWindows] = {};
};

}  // namespace tq
