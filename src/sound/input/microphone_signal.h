#pragma once
// The capture's signal steps, per buffer on the microphone's consumer
// thread: the gain (with the echo factor), the activity level, and the
// packets' time stamps.

#include <cstdint>

namespace tq {

// The microphone's gain, 0 to 100 (50 is unity, 100 ten times): the factor
// is 10^(gain / 50 - 1), 0 for a gain below 0.001. A gain that is not a
// number counts as 0.
struct MicrophoneGain {
  double gain = 0;
  float factor = 0;
};
MicrophoneGain microphoneGain(double requested);

// Scales `count` samples by echoFactor x gainFactor in place (truncated
// toward zero, saturated to 16 bits) and answers the mean absolute sample
// after scaling (0 for no samples).
double applyMicrophoneGain(int16_t* samples, int32_t count, float echoFactor, float gainFactor);

// The time stamps of a run of buffers: a buffer's time is the later of the
// clock and where the samples since the run's start put it, so a burst of
// buffers read together keeps their spacing, and a late clock starts a new
// run.
class MicrophonePacketClock {
 public:
  // The time of a buffer of `frames` frames pulled at `nowMs`, for a codec
  // of `codecRate` samples a second.
  int32_t stamp(int32_t nowMs, int32_t frames, int32_t codecRate);
  // Silence ends the run.
  void clearBase() { base_ = 0; }
  int32_t packetTime() const { return packetTime_; }

 private:
  int32_t packetTime_ = 0;
  int32_t base_ = 0;  // 0: no run
  int64_t samplesSinceBase_ = 0;
};

}  // namespace tq
