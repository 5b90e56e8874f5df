/*
 * Turns timed samples kept in fixed rings into rates per second. The two byte meters only store on
 * arrival and do the arithmetic when asked, scanning for the smallest and largest time because
 * ring order is not time order after a wrap. FpsMeter works out its rate as calls come: frame and
 * idle both feed note, and idle uses the bounds left by the last scan in frame.
 */
#include "media/stream/rate_meters.h"

#include <algorithm>

namespace tq::stream {

void StreamRateMeter::store(uint32_t time, uint64_t bytes, uint16_t kind) {
  samples_[count_ % kSamples] = {time, bytes, kind, true};
  ++count_;
}

void StreamRateMeter::addBytes(uint32_t now, uint64_t bytes) {
  total_ += bytes;
  store(now, bytes, 0);
}

// With count_ at 511, a zero-byte sample fills slot 511 and the pause goes to slot 0. The filler
// adds nothing to a byte sum.
void StreamRateMeter::addMarker(uint32_t now, Marker kind) {
  // A pause never takes the last slot: the ring keeps it next to its
  // resume.
  if (kind == kPause && count_ % kSamples == kSamples - 1) store(now, 0, 0);
  store(now, 0, kind);
}

double StreamRateMeter::recentBytesPerSecond(uint32_t now) const {
  double sum = 0;
  uint32_t smallest = UINT32_MAX, largest = 0;
  for (const Sample& s : samples_) {
    if (!s.used || s.kind != 0) continue;
    const int64_t age = int64_t(now) - int64_t(s.time);
    if (age >= 2000) continue;
    // A sample 1500 ms old counts half, so 1000 bytes add 500.
    sum += age <= 1000 ? double(s.bytes) : double(s.bytes) * (1.0 - double(age - 1000) / 1000.0);
    smallest = std::min(smallest, s.time);
    largest = std::max(largest, s.time);
  }
  if (!(sum > 0)) return 0;
  // The span is at least a second: a lone burst 300 ms ago is divided by 1000 ms, not 300.
  const int64_t start = int64_t(now) - int64_t(smallest) < 1000 ? int64_t(now) - 1000 : int64_t(smallest);
  const int64_t end = std::max<int64_t>(now, largest);
  return end == start ? sum : sum * 1000.0 / double(end - start);
}

double StreamRateMeter::activeBytesPerSecond(uint32_t now) const {
  double sum = 0;
  uint32_t smallest = UINT32_MAX, largest = 0;
  int64_t paused = 0, pausedAt = -1, resumedEarly = -1;
  // In ring order: once the ring wrapped, a resume can come before the
  // pause it ends.
  for (const Sample& s : samples_) {
    if (!s.used) continue;
    sum += double(s.bytes);
    smallest = std::min(smallest, s.time);
    largest = std::max(largest, s.time);
    if (s.kind == kPause) {
      if (resumedEarly >= 0) {
        // A resume at 5000 in slot 2 whose pause at 4000 sits in slot 509 adds 1000 ms of paused
        // time.
        paused += std::max<int64_t>(0, resumedEarly - int64_t(s.time));
        resumedEarly = -1;
      } else {
        pausedAt = s.time;
      }
    } else if (s.kind == kResume) {
      if (pausedAt >= 0) {
        paused += int64_t(s.time) - pausedAt;
        pausedAt = -1;
      } else {
        resumedEarly = s.time;
      }
    }
  }
  if (!(sum > 0)) return 0;
  const int64_t span = int64_t(largest) - int64_t(smallest);
  // No unpaused time is left to divide by, so the recent rate stands in.
  if (span == 0 || span == paused) return recentBytesPerSecond(now);
  return sum * 1000.0 / double(span - paused);
}

void DecodeRateMeter::addDecodedBytes(uint64_t bytes, uint32_t time) {
  if (first_ < 0) first_ = time;
  samples_[count_ % kSamples] = {time, bytes};
  ++count_;
}

double DecodeRateMeter::bytesPerSecond() const {
  double sum = 0;
  uint32_t smallest = UINT32_MAX, largest = 0;
  // Slots not yet filled hold time 0 and would drag smallest down, so they are left out.
  for (uint32_t i = 0; i < std::min(count_, kSamples); ++i) {
    sum += double(samples_[i].bytes);
    smallest = std::min(smallest, samples_[i].time);
    largest = std::max(largest, samples_[i].time);
  }
  if (!(sum > 0)) return 0;
  return sum * 1000.0 / double(largest == smallest ? 1000 : largest - smallest);
}

double DecodeRateMeter::samplesPerSecond() const {
  const uint32_t n = std::min(count_, kSamples);
  if (n == 0) return 0;
  uint32_t smallest = UINT32_MAX, largest = 0;
  for (uint32_t i = 0; i < n; ++i) {
    smallest = std::min(smallest, samples_[i].time);
    largest = std::max(largest, samples_[i].time);
  }
  const uint32_t span = largest - smallest;
  return span > 1000 ? double(n) * 1000.0 / double(span) : 0;
}

void FpsMeter::note(double rate) {
  current_ = rate;
  total_ += rate;
  ++averaged_;
}

void FpsMeter::frame(uint32_t now) {
  ++count_;
  ++counted_;
  // count_ was already raised, so the first frame lands in slot 1 and the sixteenth in slot 0,
  // completing the ring.
  times_[count_ % kTimes] = now;
  if (count_ <= kTimes - 1) return;
  smallest_ = UINT32_MAX;
  largest_ = 0;
  for (uint32_t t : times_) {
    smallest_ = std::min(smallest_, t);
    largest_ = std::max(largest_, t);
  }
  // (Sixteen frames in one millisecond say nothing of a rate.)
  if (largest_ > smallest_) note(15000.0 / double(largest_ - smallest_));
}

void FpsMeter::idle(uint32_t now) {
  if (count_ <= kTimes - 1) return;
  // Clearing count_ means sixteen new frames must arrive before another rate is worked out.
  if (now - largest_ > 4000) {
    current_ = 0;
    count_ = 0;
    return;
  }
  // The wait since the last frame counts as a sixteenth interval: frames spanning 600 ms gave 25,
  // and 200 ms later this gives 16000 / 800 = 20.
  if (now > smallest_) note(16000.0 / double(now - smallest_));
}

}  // namespace tq::stream
