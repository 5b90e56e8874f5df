// The capture's signal steps (microphone_signal.h).
#include "sound/input/microphone_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/numeric/double_to_int.h"

namespace tq {

MicrophoneGain microphoneGain(double g) {
  MicrophoneGain result;
  // Written so a value that is not a number fails it too: NaN counts as 0.
  if (!(g >= 0.001)) return result;
  result.gain = std::min(g, 100.0);
  result.factor = float(std::pow(10.0, result.gain / 50.0 - 1.0));
  return result;
}

double applyMicrophoneGain(int16_t* samples, int32_t count, float echoFactor, float gainFactor) {
  if (count <= 0) return 0;
  int64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    // Saturating: a factor far past 16 bits keeps the sign, NaN gives 0.
    const int32_t s = std::clamp(numeric::saturatingDoubleToInt32(double(float(samples[i]) * echoFactor * gainFactor)), -32768, 32767);
    samples[i] = int16_t(s);
    sum += std::abs(s);
  }
  return double(sum) / count;
}

int32_t MicrophonePacketClock::stamp(int32_t nowMs, int32_t frames, int32_t codecRate) {
  packetTime_ = std::max(packetTime_, nowMs);
  if (base_ != 0) {
    // In 64 bits: 32-bit samples x 1000 wrapped after 2^31 / 1000 samples
    // (48.7 s at 44.1 kHz), and the stamps fell back to the clock.
    const int64_t expected = int64_t(base_) + samplesSinceBase_ * 1000 / std::max(codecRate, 1);
    if (expected > packetTime_) {
      packetTime_ = int32_t(std::min<int64_t>(expected, INT32_MAX));
    } else {
      base_ = packetTime_;
      samplesSinceBase_ = 0;
    }
  } else {
    base_ = packetTime_;
    samplesSinceBase_ = 0;
  }
  samplesSinceBase_ += frames;
  return packetTime_;
}

}  // namespace tq
