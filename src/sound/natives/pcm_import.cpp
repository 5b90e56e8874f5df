#include "sound/natives/pcm_import.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

void convertPcmImportScalar(const uint8_t* in, const PcmImportArgs& a, int16_t* out, int64_t frames) {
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

namespace {

// The filtered path in blocks: a scalar pass reads the input and records,
// for each output frame, where its 32-frame window starts and which table
// row it uses, exactly as the scalar loop decides them; then eight frames
// at a time are filtered, one frame per lane. Each lane sums its own taps
// from 0 to 31 in single precision, a rounded product then a rounded add
// (no fused multiply-add), so every output is the scalar loop's bit for bit.
constexpr int kBlock = 512;
constexpr int kLanes = 8;

class PcmBlockReader {
 public:
  PcmBlockReader(const uint8_t* p, const PcmImportArgs& a)
      : p_(p), isFloat_(a.format == PcmSampleFormat::kFloat), stereo_(a.stereo), big_(a.bigEndian) {}
  void next(float& l, float& r) {
    if (isFloat_) {
      l = readFloat() * 32767;
      r = stereo_ ? readFloat() * 32767 : l;
    } else {
      l = readShort();
      r = stereo_ ? readShort() : l;
    }
  }

 private:
  // The caller reads no more than `samples` frames, which the byte check
  // has already found in the array.
  float readFloat() {
    uint32_t v;
    std::memcpy(&v, p_, 4);
    p_ += 4;
    if (big_) v = __builtin_bswap32(v);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  int16_t readShort() {
    uint16_t v;
    std::memcpy(&v, p_, 2);
    p_ += 2;
    if (big_) v = __builtin_bswap16(v);
    return static_cast<int16_t>(v);
  }
  const uint8_t* p_;
  bool isFloat_, stereo_, big_;
};

float filterLane(const float* x, const float* taps) {
  float s = 0;
  for (int i = 0; i < kTaps; ++i) s += x[i] * taps[i];
  return s;
}

// Where a block's frames go: 16-bit pairs, or for tests the unrounded
// float sums (left, right pairs) instead.
struct BlockOut {
  int16_t* frames = nullptr;
  float* sums = nullptr;
  BlockOut at(int64_t frame) const {
    return {frames ? frames + 2 * frame : nullptr, sums ? sums + 2 * frame : nullptr};
  }
};

void filterBlockScalar(const float* xl, const float* xr, const float* table, const int32_t* start,
                       const int32_t* row, int from, int count, BlockOut out) {
  for (int g = from; g < count; ++g) {
    const float l = filterLane(xl + start[g], table + row[g] * kTaps);
    const float r = filterLane(xr + start[g], table + row[g] * kTaps);
    if (out.sums) {
      out.sums[2 * g] = l;
      out.sums[2 * g + 1] = r;
    } else {
      out.frames[2 * g] = clampSample(l);
      out.frames[2 * g + 1] = clampSample(r);
    }
  }
}

#if defined(__x86_64__)
// The 32 tap vectors of eight frames' rows, kept while the same slot's next
// group uses the same rows (at 11025, 22050 and 88200 Hz the rows repeat
// group after group).
struct TapSet {
  // Read before `valid` is: zeroed so that first compare reads no
  // indeterminate bytes (its answer is ignored while `valid` is false).
  alignas(32) int32_t rows[kLanes] = {};
  __m256 taps[kTaps];
  bool valid = false;
};

__attribute__((target("avx2"))) const __m256* tapsFor(TapSet& t, const float* table, const float* byTap,
                                                      const int32_t* row) {
  const __m256i rows = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
  const __m256i have = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.rows));
  if (t.valid && _mm256_movemask_epi8(_mm256_cmpeq_epi32(have, rows)) == -1) return t.taps;
  _mm256_store_si256(reinterpret_cast<__m256i*>(t.rows), rows);
  t.valid = true;
  const __m256i rowAt = _mm256_slli_epi32(rows, 5);  // row * 32
  for (int i = 0; i < kTaps; ++i)
    t.taps[i] = byTap ? _mm256_permutevar8x32_ps(_mm256_loadu_ps(byTap + i * kLanes), rows)
                      : _mm256_i32gather_ps(table + i, rowAt, 4);
  return t.taps;
}

// Eight frames' sums rounded and clamped as clampSample does, stored as
// left, right pairs.
__attribute__((target("avx2"))) inline __m256i clampToInt(__m256 v) {
  const __m256 n = _mm256_round_ps(v, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
  // max takes its second operand for NaN, which the ordered mask then zeroes.
  __m256 c = _mm256_min_ps(_mm256_max_ps(n, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f));
  c = _mm256_and_ps(c, _mm256_cmp_ps(n, n, _CMP_ORD_Q));
  return _mm256_cvtps_epi32(c);
}

__attribute__((target("avx2"))) void storeGroup(BlockOut out, int g, __m256 l, __m256 r) {
  if (out.sums) {
    alignas(32) float sl[kLanes], sr[kLanes];
    _mm256_store_ps(sl, l);
    _mm256_store_ps(sr, r);
    for (int k = 0; k < kLanes; ++k) {
      out.sums[2 * (g + k)] = sl[k];
      out.sums[2 * (g + k) + 1] = sr[k];
    }
    return;
  }
  const __m256i pair = _mm256_or_si256(_mm256_and_si256(clampToInt(l), _mm256_set1_epi32(0xFFFF)),
                                       _mm256_slli_epi32(clampToInt(r), 16));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.frames + 2 * g), pair);
}

// Frames [0, count) of a block: `start` indexes the window's oldest frame
// in `xl`/`xr`, `row` the table row. `xl` and `xr` hold 8 readable floats
// past the last window. Two groups of eight are summed side by side so that
// four chains of adds are in flight.
__attribute__((target("avx2"))) void filterBlockAvx2(const float* xl, const float* xr, const float* table,
                                                     const float* byTap, const int32_t* start,
                                                     const int32_t* row, int count, BlockOut out) {
  TapSet sets[2];
  int g = 0;
  for (; g + 2 * kLanes <= count; g += 2 * kLanes) {
    const __m256* ta = tapsFor(sets[0], table, byTap, row + g);
    const __m256* tb = tapsFor(sets[1], table, byTap, row + g + kLanes);
    const int32_t sa = start[g], sb = start[g + kLanes];
    const bool near = start[g + kLanes - 1] - sa < kLanes && start[g + 2 * kLanes - 1] - sb < kLanes;
    const __m256i da = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(start + g)),
                                        _mm256_set1_epi32(sa));
    const __m256i db = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(start + g + kLanes)),
                                        _mm256_set1_epi32(sb));
    __m256 la = _mm256_setzero_ps(), ra = _mm256_setzero_ps();
    __m256 lb = _mm256_setzero_ps(), rb = _mm256_setzero_ps();
    if (near) {
      for (int i = 0; i < kTaps; ++i) {
        la = _mm256_add_ps(la, _mm256_mul_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(xl + sa + i), da), ta[i]));
        ra = _mm256_add_ps(ra, _mm256_mul_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(xr + sa + i), da), ta[i]));
        lb = _mm256_add_ps(lb, _mm256_mul_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(xl + sb + i), db), tb[i]));
        rb = _mm256_add_ps(rb, _mm256_mul_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(xr + sb + i), db), tb[i]));
      }
    } else {
      for (int i = 0; i < kTaps; ++i) {
        const __m256i ia = _mm256_add_epi32(da, _mm256_set1_epi32(i));
        const __m256i ib = _mm256_add_epi32(db, _mm256_set1_epi32(i));
        la = _mm256_add_ps(la, _mm256_mul_ps(_mm256_i32gather_ps(xl + sa, ia, 4), ta[i]));
        ra = _mm256_add_ps(ra, _mm256_mul_ps(_mm256_i32gather_ps(xr + sa, ia, 4), ta[i]));
        lb = _mm256_add_ps(lb, _mm256_mul_ps(_mm256_i32gather_ps(xl + sb, ib, 4), tb[i]));
        rb = _mm256_add_ps(rb, _mm256_mul_ps(_mm256_i32gather_ps(xr + sb, ib, 4), tb[i]));
      }
    }
    storeGroup(out, g, la, ra);
    storeGroup(out, g + kLanes, lb, rb);
  }
  filterBlockScalar(xl, xr, table, start, row, g, count, out);
}

bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

void filterBlock(const float* xl, const float* xr, const float* table, const float* byTap, const int32_t* start,
                 const int32_t* row, int count, BlockOut out, bool vectors) {
#if defined(__x86_64__)
  if (vectors && haveAvx2()) return filterBlockAvx2(xl, xr, table, byTap, start, row, count, out);
#endif
  (void)byTap;
  (void)vectors;
  filterBlockScalar(xl, xr, table, start, row, 0, count, out);
}

// std::lround for a finite value well inside the range of long, without
// the library call: halves round away from zero.
long roundHalfAway(double x) {
  long t = static_cast<long>(x);  // toward zero
  const double frac = x - double(t);  // exact: |x| is far below 2^52
  if (frac >= 0.5) ++t;
  else if (frac <= -0.5) --t;
  return t;
}

void convertFiltered(const uint8_t* in, const PcmImportArgs& a, BlockOut out, int64_t frames, bool vectors) {
  const std::vector<float> table = buildPcmImportTable(a.sampleRate);
  const int phases = pcmImportPhases(a.sampleRate);
  std::vector<float> byTap;
  if (phases + 1 <= kLanes) {
    byTap.assign(size_t(kTaps) * kLanes, 0.0f);
    for (int i = 0; i < kTaps; ++i)
      for (int k = 0; k <= phases; ++k) byTap[size_t(i) * kLanes + k] = table[size_t(k) * kTaps + i];
  }
  PcmBlockReader reader(in, a);
  // Frame m of xl/xr is input frame base + m - 32; the 32 before the first
  // input frame are silent, as the scalar loop's history starts.
  const double rate = a.sampleRate;
  const bool wholeRate = rate == std::floor(rate);
  const int64_t irate = int64_t(rate);
  const size_t most = size_t(std::ceil(kBlock * std::max(1.0, rate / 44100))) + 2;
  std::vector<float> xl(kTaps + most + kTaps + kLanes, 0.0f), xr(xl.size(), 0.0f);
  size_t filled = kTaps;  // frames held in xl/xr
  uint64_t base = 0;      // input frame of xl[32]
  int32_t start[kBlock], row[kBlock];
  uint64_t n = 0;
  double acc = 0;
  for (int64_t f0 = 0; f0 < frames; f0 += kBlock) {
    // Keep only the window of the next output: frames n - 32 .. n - 1.
    const size_t keep = size_t(n - base);
    std::memmove(xl.data(), xl.data() + keep, (filled - keep) * sizeof(float));
    std::memmove(xr.data(), xr.data() + keep, (filled - keep) * sizeof(float));
    filled -= keep;
    base = n;
    const int count = int(std::min<int64_t>(kBlock, frames - f0));
    int live = 0;
    if (wholeRate) {
      // A whole rate keeps every step of the double accumulator an exact
      // integer, so integers take the same steps; the row's quotient is
      // rounded half up from the exact fraction, which its double never
      // rounds across (it is a half exactly or at least 1/88200 from one).
      int64_t iacc = int64_t(acc);
      for (; live < count; ++live) {
        while (iacc >= 0 && n < a.samples) {
          reader.next(xl[filled], xr[filled]);
          ++filled;
          ++n;
          iacc -= 44100;
        }
        if (iacc >= 0) break;  // the input ran out: the rest is silent
        row[live] = int32_t(std::min<int64_t>((2 * phases * (iacc + 44100) + 44100) / 88200, phases));
        start[live] = int32_t(n - base);
        iacc += irate;
      }
      acc = double(iacc);
    } else {
      for (; live < count; ++live) {
        while (acc >= 0 && n < a.samples) {
          reader.next(xl[filled], xr[filled]);
          ++filled;
          ++n;
          acc -= 44100;
        }
        if (!(acc < 0)) break;  // the input ran out: the rest is silent
        const long rw = roundHalfAway(phases * (acc + 44100) / 44100);
        row[live] = int32_t(std::clamp<long>(rw, 0, phases));
        start[live] = int32_t(n - base);
        acc += rate;
      }
    }
    std::fill(xl.begin() + long(filled), xl.begin() + long(filled) + kLanes, 0.0f);
    std::fill(xr.begin() + long(filled), xr.begin() + long(filled) + kLanes, 0.0f);
    const BlockOut o = out.at(f0);
    filterBlock(xl.data(), xr.data(), table.data(), byTap.empty() ? nullptr : byTap.data(), start, row, live, o,
                vectors);
    if (o.frames) std::fill(o.frames + 2 * live, o.frames + 2 * count, int16_t(0));
    if (o.sums) std::fill(o.sums + 2 * live, o.sums + 2 * count, 0.0f);
  }
}

}  // namespace

void convertPcmImport(const uint8_t* in, const PcmImportArgs& a, int16_t* out, int64_t frames) {
  const bool useTable = a.sampleRate != 44100 && std::lround(a.sampleRate) != 44100;
  if (!useTable) return convertPcmImportScalar(in, a, out, frames);
  convertFiltered(in, a, {out, nullptr}, frames, true);
}

void pcmImportSumsForTesting(const uint8_t* in, const PcmImportArgs& a, float* sums, int64_t frames, bool vectors) {
  convertFiltered(in, a, {nullptr, sums}, frames, vectors);
}

void resetPcmImportLimitForTesting() { gVersion21Called.store(false); }

}  // namespace tq::sound
