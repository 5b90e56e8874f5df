/*
 * Computes 256 display values for the left channel and then 256 for the right, from 16-bit samples
 * scaled to between -1 and 1. In plain mode they are samples picked through spectrumIndex; in FFT
 * mode the zero-padded channel is transformed and the same index picks from its points.
 */
#include "sound/natives/mixer_spectrum.h"

#include <cmath>
#include <memory>

namespace tq::sound {

namespace {

constexpr int kFftPoints = 2048;

struct SpectrumPoint {
  float re;
  float im;
};

// In place; twiddles by the recurrence w <- w + w * (-2 sin^2(theta/2) + i sin theta),
// in double, with a positive exponent sign.
void transformInPlace(SpectrumPoint* x) {
  // j counts in bit-reversed order, so 1 pairs with 1024; swapping only when i < j keeps a pair
  // from being swapped back.
  for (int i = 1, j = 0; i < kFftPoints; ++i) {
    int bit = kFftPoints >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (int len = 2; len <= kFftPoints; len <<= 1) {
    const double theta = 2 * M_PI / len;
    const double s = std::sin(theta / 2);
    const double stepRe = -2 * s * s;
    const double stepIm = std::sin(theta);
    const int half = len / 2;
    double wRe = 1, wIm = 0;
    for (int k = 0; k < half; ++k) {
      for (int i = k; i < kFftPoints; i += len) {
        SpectrumPoint& a = x[i];
        SpectrumPoint& b = x[i + half];
        double tRe = wRe * b.re - wIm * b.im;
        double tIm = wRe * b.im + wIm * b.re;
        // b is written first because both results need the old a.
        b.re = static_cast<float>(a.re - tRe);
        b.im = static_cast<float>(a.im - tIm);
        a.re = static_cast<float>(a.re + tRe);
        a.im = static_cast<float>(a.im + tIm);
      }
      double nRe = wRe + (wRe * stepRe - wIm * stepIm);
      double nIm = wIm + (wRe * stepIm + wIm * stepRe);
      wRe = nRe;
      wIm = nIm;
    }
  }
}

}  // namespace

// For j = 255, stretch 0 gives 510, 1 and 2 give 255, and 3 gives 127. Nothing is clamped, so a
// negative stretch reaches further: -1 gives 765.
int32_t spectrumIndex(int32_t j, int32_t stretch) {
  if (stretch <= 1) return j * (2 - stretch);
  if (stretch == 2) return j;
  return j / (stretch - 1);
}

void computeSpectrumValues(const int16_t* left, const int16_t* right, bool fftMode, int32_t stretch,
                           float out[kSpectrumValues]) {
  float samples[2][kSpectrumCaptureFrames];
  for (int i = 0; i < kSpectrumCaptureFrames; ++i) {
    samples[0][i] = left[i] * (1.0f / 32768);
    samples[1][i] = right[i] * (1.0f / 32768);
  }
  std::unique_ptr<SpectrumPoint[]> points;
  if (fftMode) points.reset(new SpectrumPoint[kFftPoints]);
  for (int ch = 0; ch < 2; ++ch) {
    float* dst = out + ch * 256;
    if (!fftMode) {
      for (int j = 0; j < 256; ++j) dst[j] = samples[ch][spectrumIndex(j, stretch)];
      continue;
    }
    for (int i = 0; i < kFftPoints; ++i) points[i] = {i < kSpectrumCaptureFrames ? samples[ch][i] : 0.0f, 0.0f};
    transformInPlace(points.get());
    for (int j = 0; j < 256; ++j) {
      // Only the real part counts, with its sign dropped. Magnitudes up to 1, including 0 with its
      // logarithm of minus infinity, become 0; 100 gives 0.25 x 4.605 = 1.151.
      float r = points[spectrumIndex(j, stretch)].re;
      double v = std::log(std::fabs(static_cast<double>(r)));
      dst[j] = v > 0 ? static_cast<float>(0.25 * v) : 0.0f;
    }
  }
}

}  // namespace tq::sound
