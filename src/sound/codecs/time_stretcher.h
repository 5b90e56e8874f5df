#pragma once
// Playing audio slightly faster without raising its pitch: whole pitch
// periods, found by correlation, are removed and the seams cross-faded
// (AudioTimeStretcher); or every n-th frame is dropped (FrameDropper).
// Both work in place on signed 16-bit samples.
//
// The speed comes as a hint h: 0 or 1 normal speed, otherwise h / (h - 1).

#include <cstdint>
#include <memory>
#include <vector>

namespace tq {

class AudioTimeScaler {
 public:
  virtual ~AudioTimeScaler() = default;
  // Frames produced; when they would not fit in capacityBytes, the frames it
  // would produce (the samples are then untouched).
  virtual int32_t process(int16_t* samples, int32_t frames, int32_t hint, int32_t capacityBytes,
                          uint32_t format) = 0;
  virtual int32_t pendingInput(int16_t* dest, int32_t maximum) = 0;
};

// One channel's overlap-add core.
class TimeStretchCore {
 public:
  void configure(int32_t rate, double speed);
  void setSpeed(double speed);
  // Consumes count input samples into output (capacity in samples); on
  // success capacity becomes the samples produced and index the splice
  // point the first segment used; when the output would not fit, capacity
  // becomes what is needed and nothing is consumed.
  bool processBlock(const int16_t* input, int32_t count, int16_t* output, int32_t* capacity, int32_t* index);
  int32_t processSegment(const int16_t* input, int16_t* output, int32_t hint);
  int32_t pendingCount() const { return pendingCount_; }
  // Input taken into the segment store beyond the output made from it.
  int32_t overlapCount() const { return overlap_; }
  const int16_t* pending() const { return pending_.data(); }
  int32_t outputSegment() const { return outputSegment_; }
  int32_t inputSegment() const { return inputSegment_; }

  static int32_t baseSegmentLength(int32_t rate);

 private:
  void resizePending();

  int32_t rate_ = 0;
  int32_t outputSegment_ = 0;
  int32_t inputSegment_ = 0;
  int32_t overlap_ = 0;
  double store_[6000] = {};
  std::vector<int16_t> pending_;
  double speed_ = 1;
  int32_t pendingCount_ = 0;
  uint32_t base_ = 0;
};

class AudioTimeStretcher : public AudioTimeScaler {
 public:
  int32_t process(int16_t* samples, int32_t frames, int32_t hint, int32_t capacityBytes, uint32_t format) override;
  int32_t pendingInput(int16_t* dest, int32_t maximum) override;
  // Input frames taken and not yet given out: those waiting for a whole
  // segment, and those kept in the segment store past the output made so
  // far (the next segment's cross-fade starts from them).
  int32_t heldFrames() const;
  // Input frames consumed for each output frame made at the current speed
  // (a segment's input over its output; 1 while it passes sound through).
  double inputPerOutput() const;

  // The rate a format word's sound has for stretching (codecs 4 and 11 are
  // 16 kHz, 5, 7 and 8 are 8 kHz).
  static int32_t stretchRate(uint32_t format);

 private:
  std::unique_ptr<TimeStretchCore> first_;
  std::unique_ptr<TimeStretchCore> second_;
  int64_t rate_ = 0;
  int16_t mid_[4096] = {};
  int16_t midOut_[4096] = {};
  int16_t sideOut_[4096] = {};
  double speed_ = 1;
};

class FrameDropper : public AudioTimeScaler {
 public:
  int32_t process(int16_t* samples, int32_t frames, int32_t hint, int32_t capacityBytes, uint32_t format) override;
  int32_t pendingInput(int16_t* dest, int32_t maximum) override { return 0; }
};

}  // namespace tq
