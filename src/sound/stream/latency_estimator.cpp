#include "sound/stream/latency_estimator.h"

#include <algorithm>
#include <limits>

namespace tq {

namespace {
constexpr double kNoPacket = std::numeric_limits<double>::infinity();
// Oldest completed window first.
constexpr int32_t kWeights[LatencyEstimator::kWindows - 1] = {1,  2,  3,   5,   8,   13,  21, 34,
                                                             55, 89, 144, 233, 377, 610, 987};
constexpr double kWeightSum = 2582;
}  // namespace

void LatencyEstimator::clearWindow(int i) { windows_[i] = {kNoPacket, 0, 0}; }

void LatencyEstimator::reset() {
  current_ = 0;
  accumulatedMs_ = 0;
  for (int i = 0; i < kWindows; ++i) clearWindow(i);
  minimumAtReset_ = minimum_;
}

void LatencyEstimator::addPacket(uint32_t timeStamp, int32_t ms, uint32_t nowMs) {
  // Unsigned difference, lifted so that any wrap stays positive.
  const double d = double(uint32_t(nowMs - timeStamp)) + 4294967295.0;
  Window& w = windows_[current_];
  if (w.first == kNoPacket) {
    w.first = w.latest = d;
  } else {
    w.latest = std::max(w.latest, d);
    // A spread no clock gives: the window measures afresh.
    if (w.latest - w.first + w.carried > 2147483647.0) {
      accumulatedMs_ = 0;
      clearWindow(current_);
    }
  }
  accumulatedMs_ += ms;
  if (accumulatedMs_ > windowMs_) {
    current_ = (current_ + 1) % kWindows;
    accumulatedMs_ = 0;
    clearWindow(current_);
  }
}

void LatencyEstimator::restartWindow() {
  accumulatedMs_ = 0;
  clearWindow(current_);
}

void LatencyEstimator::pause() {
  // A window with no packet yet carries minus infinity: it counts as the
  // minimum until it is used again.
  Window& w = windows_[current_];
  w.carried += w.latest - w.first;
  w.latest = 0;
  w.first = kNoPacket;
}

int32_t LatencyEstimator::estimate() const {
  double sum = 0;
  for (int i = 1; i < kWindows; ++i) {
    const Window& w = windows_[(current_ + i) % kWindows];
    double value = minimum_;
    if (w.first != kNoPacket) value = std::max(double(minimum_), w.latest - w.first + w.carried);
    sum += kWeights[i - 1] * value;
  }
  const double mean = std::min(std::max(sum / kWeightSum, double(minimum_)), double(maximum_));
  return int32_t(mean);
}

}  // namespace tq
