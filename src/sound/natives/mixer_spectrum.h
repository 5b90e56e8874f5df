#pragma once
// `computeSpectrum`'s arithmetic over the mixer's capture of the last mixed
// block (512 frames): 256 values of the left channel, then 256 of the
// right, either the samples themselves or the log magnitude of a 2048-point
// radix-2 transform, picked by the stretch factor's index rule.
//
// The security checks, the byte array and the "no mixer yet" rule belong to
// the native that calls this.

#include <cstdint>

namespace tq::sound {

constexpr int kSpectrumCaptureFrames = 512;
constexpr int kSpectrumValues = 512;

// Index of output j (0..255) for stretch factor s >= 0.
int32_t spectrumIndex(int32_t j, int32_t stretch);

// `stretch` must be 0 or more (a negative one is RangeError 2027 upstream).
void computeSpectrumValues(const int16_t* left, const int16_t* right, bool fftMode, int32_t stretch,
                           float out[kSpectrumValues]);

}  // namespace tq::sound
