#include "sound/natives/pcm_import.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace tq::sound {

namespace {

std::atomic<bool> gVersion21Called{false};

constexpr int kTaps = 32;

double besselI0(double x) {
  double sum = 1;
  double term = 1;
  for (int k = 1; k < 500; ++k) {
    term = term * x / 2 / k;
    double sq = term * term;
    sum += sq;
    if (!(sq > 1e-21 * sum)) break;
  }
  return sum;
}

class PcmSampleReader {
 public:
  PcmSampleReader(const uint8_t* p, const uint8_t* end, bool bigEndian) : p_(p), end_(end), big_(bigEndian) {}
  float readFloat() {
    uint32_t v = read(4);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  int16_t readShort() { return static_cast<int16_t>(read(2)); }

 private:
  uint32_t read(int n) {
    uint32_t v = 0;
    if (end_ - p_ < n) {  // checked before converting; never read past the array
      p_ = end_;
      return 0;
    }
    for (int i = 0; i < n; ++i) v |= uint32_t(p_[big_ ? i : n - 1 - i]) << (8 * (n - 1 - i));
    p_ += n;
    return v;
  }
  const uint8_t* p_;
  const uint8_t* end_;
  bool big_;
};

int16_t clampSample(float v) {
  float r = std::nearbyint(v);  // ties to even in the default rounding mode
  if (!(r >= -32768.0f)) return r != r ? 0 : -32768;
  if (r > 32767.0f) return 32767;
  return static_cast<int16_t>(r);
}

}  // namespace

uint64_t pcmImportInputBytes(uint32_t samples, PcmSampleFormat format, bool stereo) {
  uint64_t bytes = uint64_t(samples) * (format == PcmSampleFormat::kFloat ? 4 : 2);
  return stereo ? bytes * 2 : bytes;
}

PcmImportCheck checkPcmImport(const PcmImportArgs& a) {
  PcmImportCheck c;
  if (!(a.sampleRate > 1) || a.sampleRate > 96000) {
    c.error = 2084;
    return c;
  }
  if (a.rootVersion >= 21) gVersion21Called.store(true);
  const double converted = a.samples * 44100.0 / a.sampleRate;
  const double limit = gVersion21Called.load() ? 317520000.0 : double(0x1FFFFFFF);
  if (std::floor(converted) * 4 >= limit) {
    if (a.rootVersion >= 21)
      c.error = 3767;
    else
      c.skip = true;
    return c;
  }
  c.inputBytes = pcmImportInputBytes(a.samples, a.format, a.stereo);
  if (a.samples == 0 || c.inputBytes > a.bytesAvailable) {
    c.error = 2084;
    return c;
  }
  c.frames = static_cast<int64_t>(std::floor(converted));
  return c;
}

int pcmImportPhases(double sampleRate) {
  long rate = std::lround(sampleRate);
  if (rate == 44100) return 1;
  if (rate == 11025 || rate == 22050 || rate == 88200) return 4;
  return 64;
}

std::vector<float> buildPcmImportTable(double sampleRate) {
  const int phases = pcmImportPhases(sampleRate);
  std::vector<float> table(size_t(phases + 1) * kTaps);
  const double c = std::min(1.0, 44100 / sampleRate);
  for (int k = 0; k < phases; ++k) {
    const double p = double(k) / phases;
    float* row = &table[size_t(k) * kTaps];
    float sum = 0;
    for (int i = 0; i < kTaps; ++i) {
      const double t = i - 15 - p;
      const double arg = c * t * 3.14159265;
      const double sinc = std::fabs(arg) < 1.8e-8 ? 1.0 : std::sin(arg) / arg;
      const double u = t / 16;
      const double window = besselI0(16 * std::sqrt(std::max(0.0, 1 - u * u)));
      row[i] = static_cast<float>(sinc * window);
      sum += row[i];
    }
    for (int i = 0; i < kTaps; ++i) row[i] /= sum;
  }
  std::memcpy(&table[size_t(phases) * kTaps], &table[0], kTaps * sizeof(float));
  return table;
}

void convertPcmImport(const uint8_t* in, const PcmImportArgs& a, int16_t* out, int64_t frames) {
  const uint64_t inputBytes = pcmImportInputBytes(a.samples, a.format, a.stereo);
  PcmSampleReader reader(in, in + inputBytes, a.bigEndian);
  const bool useTable = a.sampleRate != 44100 && std::lround(a.sampleRate) != 44100;
  std::vector<float> table;
  int phases = 1;
  if (useTable) {
    table = buildPcmImportTable(a.sampleRate);
    phases = pcmImportPhases(a.sampleRate);
  }
  // Each frame is stored twice (slot and slot + 32), so the 32 frames from
  // the oldest on lie in one run: no index wraps inside the filter loop.
  float histL[2 * kTaps] = {};
  float histR[2 * kTaps] = {};
  uint64_t n = 0;
  double acc = 0;
  const bool isFloat = a.format == PcmSampleFormat::kFloat;
  for (int64_t f = 0; f < frames; ++f) {
    if (n < a.samples) {
      while (acc >= 0 && n < a.samples) {
        float l, r;
        if (isFloat) {
          l = reader.readFloat() * 32767;
          r = a.stereo ? reader.readFloat() * 32767 : l;
        } else {
          l = reader.readShort();
          r = a.stereo ? reader.readShort() : l;
        }
        const size_t slot = n % kTaps;
        histL[slot] = histL[slot + kTaps] = l;
        histR[slot] = histR[slot + kTaps] = r;
        ++n;
        acc -= 44100;
      }
    }
    if (acc < 0) {
      float l, r;
      if (useTable) {
        long row = std::lround(phases * (acc + 44100) / 44100);
        row = std::clamp<long>(row, 0, phases);
        const float* taps = &table[size_t(row) * kTaps];
        const float* hl = &histL[n % kTaps];
        const float* hr = &histR[n % kTaps];
        l = r = 0;
        for (int i = 0; i < kTaps; ++i) {
          l += hl[i] * taps[i];
          r += hr[i] * taps[i];
        }
      } else {
        l = histL[n % kTaps];
        r = histR[n % kTaps];
      }
      out[2 * f] = clampSample(l);
      out[2 * f + 1] = clampSample(r);
      acc += a.sampleRate;
    } else {
      out[2 * f] = out[2 * f + 1] = 0;
    }
  }
}

void resetPcmImportLimitForTesting() { gVersion21Called.store(false); }

}  // namespace tq::sound
