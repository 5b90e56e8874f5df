// Mixing one block: each channel's frames in its own format, converted to
// the output format, shaped by envelope and transform, summed with
// saturation. Integer arithmetic throughout, in place in scratch buffers.

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "sound/codecs/time_stretcher.h"
#include "sound/mixer/sound_mixer.h"

namespace tq {

namespace {

// A null `out` or a count of zero or less writes nothing, so the paths below can call this for a
// channel without a block or for a block that is already full.
void fillSilence(uint8_t* out, int32_t frames, uint32_t format) {
  if (out && frames > 0) std::memset(out, soundSilenceByte(format), size_t(frames) * size_t(soundBytesPerFrame(format)));
}

// Builds the sample low byte first whatever the host's byte order; wr16 stores it the same way and
// keeps the low 16 bits without clamping.
inline int16_t rd16(const uint8_t* p) { return int16_t(uint16_t(p[0] | (p[1] << 8))); }
inline void wr16(uint8_t* p, int32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(uint32_t(v) >> 8);
}

}  // namespace

namespace {

// Copying the bytes allows an odd address. The value is taken in the host's own byte order, unlike
// rd16.
inline int16_t load16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void store16(uint8_t* p, int32_t v) {
  const int16_t w = int16_t(v);
  std::memcpy(p, &w, 2);
}

// The most frames the one-pass mono doubling copies (a block of 44.1 kHz
// frames is 1,024; longer ones take the general steps).
constexpr int32_t kMonoDoublingFrames = 2048;

#if defined(__x86_64__)
// Lets a function use 256-bit instructions even when the rest of the file is built without them,
// so such a function may be called only after haveAvx2() has answered true.
#define TQ_AVX2 __attribute__((target("avx2")))

// The wide paths below in 256 bits where the processor has them: every
// instruction works within its 128-bit half exactly as the SSE2 form does
// on its 128 bits, so the halves come out in order and the samples are the
// same; only the count of instructions halves.
bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

// The mono doubling of convertWide, sixteen input samples a step; returns
// how many it did (a multiple of 16).
TQ_AVX2 inline __m256i widenLo256(__m256i v) { return _mm256_srai_epi32(_mm256_unpacklo_epi16(v, v), 16); }
// Unpacking a vector with itself puts a sample in both halves of a 32-bit lane, and the arithmetic
// shift leaves it sign-extended: 0xFFFE becomes 0xFFFEFFFE, then -2.
TQ_AVX2 inline __m256i widenHi256(__m256i v) { return _mm256_srai_epi32(_mm256_unpackhi_epi16(v, v), 16); }
// (a + b) / 2 in 32 bits, rounded toward zero as C divides.
TQ_AVX2 inline __m256i half256(__m256i a, __m256i b) {
  const __m256i sum = _mm256_add_epi32(a, b);
  // Adding the sign bit first corrects the shift for negative sums: -3 becomes -2 and then -1,
  // where shifting -3 directly would give -2.
  return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_srli_epi32(sum, 31)), 1);
}

// `in` holds the previous block's last sample at index 0, so input sample m is in[m + 1] and n + 1
// samples must be readable. An input sample becomes four output samples, 8 bytes, which is why `s`
// advances by 8 * m. Up to 15 samples are left for the caller's narrower loops.
TQ_AVX2 int32_t monoDoublingAvx2(uint8_t* s, const int16_t* in, int32_t n) {
  int32_t m = 0;
  for (; m + 16 <= n; m += 16) {
    const __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + m));
    const __m256i cur = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + m + 1));
    const __m256i mid =
        _mm256_packs_epi32(half256(widenLo256(prev), widenLo256(cur)), half256(widenHi256(prev), widenHi256(cur)));
    const __m256i midLo = _mm256_unpacklo_epi16(mid, mid), midHi = _mm256_unpackhi_epi16(mid, mid);
    const __m256i curLo = _mm256_unpacklo_epi16(cur, cur), curHi = _mm256_unpackhi_epi16(cur, cur);
    // Per half: the four 128-bit results of the SSE2 step for its eight
    // input samples; the low halves hold samples m..m+7, the high ones
    // m+8..m+15.
    const __m256i a = _mm256_unpacklo_epi32(midLo, curLo), b = _mm256_unpackhi_epi32(midLo, curLo);
    const __m256i c = _mm256_unpacklo_epi32(midHi, curHi), d = _mm256_unpackhi_epi32(midHi, curHi);
    __m256i* out = reinterpret_cast<__m256i*>(s + 8 * m);
    // 0x20 joins the low halves of its operands and 0x31 the high halves. The first two stores
    // therefore cover samples m to m + 7 and the last two m + 8 to m + 15; storing a, b, c and d
    // directly would interleave the two groups.
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(c, d, 0x20));
    _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(a, b, 0x31));
    _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(c, d, 0x31));
  }
  return m;
}

// sumClamped16 sixteen samples a step; returns how many it did.
TQ_AVX2 int32_t sumClamped16Avx2(int16_t* dst, uint8_t* const* blocks, int32_t k, int32_t count) {
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int32_t b = 0; b < k; ++b) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks[b] + 2 * i));
      lo = _mm256_add_epi32(lo, widenLo256(v));
      hi = _mm256_add_epi32(hi, widenHi256(v));
    }
    // Unpacking and packing both work within the 128-bit halves, so their reorderings cancel and
    // the sixteen sums land in order without a permute.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_packs_epi32(lo, hi));
  }
  return i;
}
#undef TQ_AVX2
#endif

// 16-bit samples in, 16-bit out, the rate only raised: the general path's
// steps (each doubling from the last frame down, the new frame between two
// the mean of its neighbours; then mono spread to both sides) on samples
// instead of byte runs. Little-endian hosts only: the samples are stored in
// that order.
void convertWide(uint8_t* s, int32_t n, int32_t doublings, bool stereo, bool toStereo, const uint8_t* previous) {
  const int32_t channels = stereo ? 2 : 1;
  if (!stereo && toStereo && doublings == 1 && n <= kMonoDoublingFrames) {
    // Both steps in one pass over a copy of the input: output frames 2m and
    // 2m + 1 are the mean of samples m - 1 and m, then sample m, each on
    // both sides.
    int16_t in[kMonoDoublingFrames + 1];
    // The first output frame is the mean of this sample and the block's first one, which carries
    // the interpolation smoothly across the block boundary.
    in[0] = load16(previous);
    // The output is four times as long as the input and is written over it from the front: the
    // step for sample 0 already fills bytes 0 to 7, where samples 1 to 3 stood. Hence the copy.
    std::memcpy(in + 1, s, size_t(n) * 2);
    int32_t m = 0;
#if defined(__x86_64__)
    if (haveAvx2()) m = monoDoublingAvx2(s, in, n);
#endif
#if defined(__SSE2__)
    for (; m + 8 <= n; m += 8) {
      const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + m));
      const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + m + 1));
      // (prev + cur) / 2 in 32 bits, rounded toward zero as C divides.
      auto half = [](__m128i a, __m128i b) {
        const __m128i sum = _mm_add_epi32(a, b);
        return _mm_srai_epi32(_mm_add_epi32(sum, _mm_srli_epi32(sum, 31)), 1);
      };
      auto widenLo = [](__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); };
      auto widenHi = [](__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); };
      const __m128i mid =
          _mm_packs_epi32(half(widenLo(prev), widenLo(cur)), half(widenHi(prev), widenHi(cur)));
      const __m128i midLo = _mm_unpacklo_epi16(mid, mid), midHi = _mm_unpackhi_epi16(mid, mid);
      const __m128i curLo = _mm_unpacklo_epi16(cur, cur), curHi = _mm_unpackhi_epi16(cur, cur);
      __m128i* out = reinterpret_cast<__m128i*>(s + 8 * m);
      _mm_storeu_si128(out, _mm_unpacklo_epi32(midLo, curLo));
      _mm_storeu_si128(out + 1, _mm_unpackhi_epi32(midLo, curLo));
      _mm_storeu_si128(out + 2, _mm_unpacklo_epi32(midHi, curHi));
      _mm_storeu_si128(out + 3, _mm_unpackhi_epi32(midHi, curHi));
    }
#endif
    // Takes what the wide steps left over, or the whole block without them. A previous sample of
    // 100 and a current one of 200 give 150, 150, 200, 200.
    for (; m < n; ++m) {
      const int32_t prev = in[m], cur = in[m + 1];
      const int32_t mid = (prev + cur) / 2;
      store16(s + 8 * m, mid);
      store16(s + 8 * m + 2, mid);
      store16(s + 8 * m + 4, cur);
      store16(s + 8 * m + 6, cur);
    }
    return;
  }
  // Going down from the last frame works in place because frame m is written to 2m and 2m + 1,
  // clear of the lower frames still to be read. `before` is the same frame in each round: with 0
  // before a single mono sample of 100, one doubling gives 50, 100 and a second gives 25, 50, 75,
  // 100.
  for (; doublings > 0; --doublings, n *= 2) {
    for (int32_t c = 0; c < channels; ++c) {
      const int32_t before = load16(previous + 2 * c);
      for (int32_t m = n - 1; m >= 0; --m) {
        const int32_t cur = load16(s + 2 * (m * channels + c));
        const int32_t prev = m > 0 ? load16(s + 2 * ((m - 1) * channels + c)) : before;
        store16(s + 2 * ((2 * m + 1) * channels + c), cur);
        store16(s + 2 * (2 * m * channels + c), (prev + cur) / 2);
      }
    }
  }
  if (!stereo && toStereo) {
    // From the end again, since the copies of sample k go to 2k and 2k + 1 and would overwrite
    // later samples if done from the front.
    for (int32_t k = n - 1; k >= 0; --k) {
      const int16_t v = load16(s + 2 * k);
      store16(s + 4 * k, v);
      store16(s + 4 * k + 2, v);
    }
  }
}

// dst[i] = the sum of the k blocks' samples i, clamped to 16 bits once at
// the end (a channel is never clipped on its own). With SSE2 eight samples
// at a time: widened to 32 bits, added, and packed back with saturation,
// which is that clamp.
void sumClamped16(int16_t* dst, uint8_t* const* blocks, int32_t k, int32_t count) {
  int32_t i = 0;
#if defined(__x86_64__)
  // Each stage resumes at the index the one before it reached, so the scalar loop at the end
  // finishes the remainder or, without vector support, does it all.
  if (haveAvx2()) i = sumClamped16Avx2(dst, blocks, k, count);
#endif
#if defined(__SSE2__)
  for (; i + 8 <= count; i += 8) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (int32_t b = 0; b < k; ++b) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[b] + 2 * i));
      lo = _mm_add_epi32(lo, _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
      hi = _mm_add_epi32(hi, _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(lo, hi));
  }
#endif
  for (; i < count; ++i) {
    int32_t sum = 0;
    for (int32_t b = 0; b < k; ++b) sum += load16(blocks[b] + 2 * i);
    // Clamping once matters when channels cancel: 30000 + 10000 - 20000 gives 20000, while
    // clamping after each addition would give 32767 - 20000 = 12767.
    dst[i] = int16_t(std::clamp(sum, -32768, 32767));
  }
}

}  // namespace

// Converts `frames` frames in place and leaves the block in format `to`. The general steps run in
// a fixed order: rate, then sample width, then channels. `s` needs room for the largest stage, not
// just the result: raising the rate of a 16-bit block before narrowing it to 8 bits takes twice
// the final size. `previous` is the last frame of the block before, still in format `from`; it is
// read when the rate is raised. A rate shift counts halvings from 44.1 kHz, so going from shift 2
// to 0 doubles twice.
void convertBlock(uint8_t* s, int32_t frames, uint32_t from, uint32_t to, const uint8_t* previous) {
  const bool stereo = soundIsStereo(from);
  const bool wide = soundIs16Bit(from);
  if (std::endian::native == std::endian::little && wide && soundIs16Bit(to) &&
      soundRateShift(from) >= soundRateShift(to) && (stereo == soundIsStereo(to) || !stereo)) {
    convertWide(s, frames, soundRateShift(from) - soundRateShift(to), stereo, soundIsStereo(to), previous);
    return;
  }
  const int32_t channels = stereo ? 2 : 1;
  const int32_t bpf = soundBytesPerFrame(from);
  int32_t i = soundRateShift(from), r = soundRateShift(to);
  int32_t n = frames;
  // 16-bit means round toward zero and 8-bit ones round down. The samples are combined per
  // channel, so left and right do not mix here.
  auto avg = [&](const uint8_t* a, const uint8_t* b, uint8_t* out) {
    for (int32_t c = 0; c < channels; ++c) {
      if (wide) wr16(out + 2 * c, (rd16(a + 2 * c) + rd16(b + 2 * c)) / 2);
      else out[c] = uint8_t((a[c] + b[c]) >> 1);
    }
  };
  // Stereo pairs are averaged, while mono keeps the first frame of a pair: 10, 20, 30, 40 becomes
  // 10, 30. Front to back works in place because frame m is read from 2m and later. An odd last
  // frame is dropped.
  while (i < r) {  // halve
    for (int32_t m = 0; m < n / 2; ++m) {
      if (stereo) {
        uint8_t tmp[4];
        avg(s + 2 * m * bpf, s + (2 * m + 1) * bpf, tmp);
        std::memcpy(s + m * bpf, tmp, size_t(bpf));
      } else {
        std::memmove(s + m * bpf, s + 2 * m * bpf, size_t(bpf));
      }
    }
    n /= 2;
    ++i;
  }
  while (i > r) {  // double, from the last frame down
    for (int32_t m = n - 1; m >= 0; --m) {
      // Both neighbours are copied out before anything is written, because at m = 0 the mean goes
      // to the very place the current frame came from.
      uint8_t cur[4], prev[4], mid[4];
      std::memcpy(cur, s + m * bpf, size_t(bpf));
      std::memcpy(prev, m > 0 ? s + (m - 1) * bpf : previous, size_t(bpf));
      avg(prev, cur, mid);
      std::memcpy(s + (2 * m + 1) * bpf, cur, size_t(bpf));
      std::memcpy(s + 2 * m * bpf, mid, size_t(bpf));
    }
    n *= 2;
    --i;
  }
  int32_t samples = n * channels;
  if (!wide && soundIs16Bit(to)) {
    // 8-bit samples are unsigned around 128. The shift moves one into the high byte and flipping
    // the top bit recentres it: 0x80 becomes 0 and 0xFF becomes 0x7F00. The loop runs from the end
    // because a sample grows to two bytes.
    for (int32_t k = samples - 1; k >= 0; --k) wr16(s + 2 * k, int32_t((uint32_t(s[k]) << 8) ^ 0x8000));
  } else if (wide && !soundIs16Bit(to)) {
    // Keeps the high byte and flips its top bit, so a 16-bit 0 becomes 0x80. The low byte is
    // dropped without rounding. Reading at 2k + 1 stays ahead of writing at k.
    for (int32_t k = 0; k < samples; ++k) s[k] = uint8_t(s[2 * k + 1] ^ 0x80);
  }
  const bool wideNow = soundIs16Bit(to);
  const int32_t bytes = wideNow ? 2 : 1;
  if (!stereo && soundIsStereo(to)) {
    // Mono grows to two sides, so the loop runs from the end; the right copy is made first and the
    // source of frame 0 is still in place for the left.
    for (int32_t k = n - 1; k >= 0; --k) {
      std::memmove(s + (2 * k + 1) * bytes, s + k * bytes, size_t(bytes));
      std::memmove(s + 2 * k * bytes, s + k * bytes, size_t(bytes));
    }
  } else if (stereo && !soundIsStereo(to)) {
    for (int32_t k = 0; k < n; ++k) {
      if (wideNow) wr16(s + 2 * k, (rd16(s + 4 * k) + rd16(s + 4 * k + 2)) / 2);
      else s[k] = uint8_t((s[2 * k] + s[2 * k + 1]) >> 1);
    }
  }
}

// `level` is fixed point with 32768 << 15 as unity, and `slope` is added to it after each sample.
// A level of 16384 << 15 gives factor 16384, which takes 1000 to 500. `stride` 2 scales one side
// of an interleaved stereo block. Results are stored without a clamp: factors from 0 to 32768
// cannot take a sample out of 16 bits, but larger ones could wrap.
void scaleSamples16(int16_t* samples, int32_t count, int32_t stride, int32_t level, int32_t slope) {
  if (slope == 0) {
    if (level == (32768 << 15)) return;
    if (level == 0) {
      for (int32_t i = 0; i < count; ++i) samples[i * stride] = 0;
      return;
    }
    const int32_t factor = level >> 15;
    for (int32_t i = 0; i < count; ++i) samples[i * stride] = int16_t((samples[i * stride] * factor) >> 15);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    samples[i * stride] = int16_t((samples[i * stride] * (level >> 15)) >> 15);
    level += slope;
  }
}

void scaleSamples8(uint8_t* samples, int32_t count, int32_t stride, int32_t level, int32_t slope) {
  // Adding 0x7FFF80 turns the unsigned sample into 0x800000 plus its distance from 128. The large
  // term, and its wrap at 32 bits, leaves the low eight bits of the shifted product alone, so just
  // the scaled distance remains; the final flip puts 128 back. At half level 192 has distance 64,
  // scaled to 32, giving 160.
  auto scale = [](uint8_t s, int32_t lvl) {
    return uint8_t((((uint32_t(s) + 0x7FFF80u) * uint32_t(lvl >> 15)) >> 15) ^ 0x80);
  };
  if (slope == 0) {
    if (level == (32768 << 15)) return;
    for (int32_t i = 0; i < count; ++i) samples[i * stride] = level == 0 ? uint8_t(0x80) : scale(samples[i * stride], level);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    samples[i * stride] = scale(samples[i * stride], level);
    level += slope;
  }
}

// Cuts the block into segments with one starting level and slope per side, ending a segment where
// the next envelope point lies. `position`, `frames44` and the points count 44.1 kHz frames,
// whatever the format's rate; `r` shifts them to the block's own frames. Before the first point
// and from the last one on, the level is flat.
void applyEnvelope(uint32_t format, uint8_t* samples, int32_t frames44, int32_t position,
                   const SoundEnvelope& envelope) {
  if (envelope.count <= 0) return;
  const int32_t r = soundRateShift(format);
  const bool stereo = soundIsStereo(format);
  const bool wide = soundIs16Bit(format);
  const int32_t bpf = soundBytesPerFrame(format);
  int32_t frames = frames44 >> r;
  // Read as unsigned and then held in 64 bits, so a position past 2^31 still lies after the
  // earlier points instead of turning negative.
  int64_t current = uint32_t(position);
  const int32_t count = std::min(envelope.count, 8);
  const EnvelopePoint* p = envelope.points;
  while (frames > 0) {
    int32_t i = 0;
    while (i < count && int64_t(p[i].position) <= current) ++i;
    int32_t levels[2], slopes[2] = {0, 0};
    int32_t segment = frames;
    if (i == 0 || i == count) {
      const EnvelopePoint& q = p[i == 0 ? 0 : count - 1];
      levels[0] = int32_t(q.left) << 15;
      levels[1] = int32_t(q.right) << 15;
    } else {
      int64_t length = int64_t(p[i].position - p[i - 1].position) >> r;
      // Two points closer than one frame at a low rate would give a length of 0 and a division by
      // zero below.
      if (length < 1) length = 1;
      const int32_t from[2] = {p[i - 1].left, p[i - 1].right};
      const int32_t to[2] = {p[i].left, p[i].right};
      int64_t offset = (current >> r) - (int64_t(p[i - 1].position) >> r);
      for (int side = 0; side < 2; ++side) {
        // Rising from 0 at position 0 to 32768 at position 11025, at 44.1 kHz, gives a slope of
        // 1073741824 / 11025 = 97391. At offset 5512 the level is 536819192, a factor of 16382,
        // close to half.
        slopes[side] = int32_t((int64_t(to[side] - from[side]) << 15) / length);
        levels[side] = int32_t(int64_t(slopes[side]) * offset + (int64_t(from[side]) << 15));
      }
      // At least one frame is taken, or the loop would stand still when the next point is less
      // than one frame away: at shift 2, a point 3 positions ahead gives 3 >> 2 = 0.
      segment = int32_t(std::min<int64_t>(frames, std::max<int64_t>((int64_t(p[i].position) - current) >> r, 1)));
    }
    if (stereo) {
      for (int side = 0; side < 2; ++side) {
        if (wide) scaleSamples16(reinterpret_cast<int16_t*>(samples) + side, segment, 2, levels[side], slopes[side]);
        else scaleSamples8(samples + side, segment, 2, levels[side], slopes[side]);
      }
    } else {
      // A mono block has one level to follow, so it takes the mean of the left and right lines.
      int32_t level = int32_t((int64_t(levels[0]) + levels[1]) / 2);
      int32_t slope = int32_t((int64_t(slopes[0]) + slopes[1]) / 2);
      if (wide) scaleSamples16(reinterpret_cast<int16_t*>(samples), segment, 1, level, slope);
      else scaleSamples8(samples, segment, 1, level, slope);
    }
    samples += segment * bpf;
    frames -= segment;
    current += int64_t(segment) << r;
  }
}

// Volume and the four side factors are percentages. Mono uses the volume alone and divides by 100;
// stereo multiplies two percentages and divides by 10000. An 8-bit block is left as it is.
void applyTransform(int16_t* samples, int32_t frames, uint32_t format, const SoundTransformRecord& t) {
  if (!soundIs16Bit(format) || t.isIdentity()) return;
  if (!soundIsStereo(format)) {
    for (int32_t i = 0; i < frames; ++i) {
      int64_t product = int64_t(t.volume) * samples[i];
      int64_t v = product / 100;
      // A quotient outside 16 bits saturates toward the sign of its product: a volume of 200 takes
      // 20000 to 40000, stored as 32767.
      samples[i] = v < -32768 || v > 32767 ? int16_t(product < -99 ? -32768 : 32767) : int16_t(v);
    }
    return;
  }
  // volume * (a * l + b * r) is (volume * a) * l + (volume * b) * r; with
  // small enough factors every product and sum fits 32 bits.
  const int64_t ll = int64_t(t.volume) * t.leftToLeft, rl = int64_t(t.volume) * t.rightToLeft;
  const int64_t lr = int64_t(t.volume) * t.leftToRight, rr = int64_t(t.volume) * t.rightToRight;
  // The bound is exact enough for 32 bits: 32768 x 65535 is 2147450880, just below 2^31. A plain
  // volume of 100 with 100 on its own side gives 10000 and takes the short path.
  auto small = [](int64_t a, int64_t b) { return (a < 0 ? -a : a) + (b < 0 ? -b : b) <= 65535; };
  if (small(ll, rl) && small(lr, rr)) {
    const int32_t fll = int32_t(ll), frl = int32_t(rl), flr = int32_t(lr), frr = int32_t(rr);
    for (int32_t i = 0; i < frames; ++i) {
      const int32_t l = samples[2 * i], r = samples[2 * i + 1];
      samples[2 * i] = int16_t(std::clamp((fll * l + frl * r) / 10000, -32768, 32767));
      samples[2 * i + 1] = int16_t(std::clamp((flr * l + frr * r) / 10000, -32768, 32767));
    }
    return;
  }
  for (int32_t i = 0; i < frames; ++i) {
    // In 128 bits: any 32-bit factors (a transform from outside) fit.
    const __int128 l = samples[2 * i], r = samples[2 * i + 1];
    const __int128 pl = __int128(t.volume) * (__int128(t.leftToLeft) * l + __int128(t.rightToLeft) * r);
    const __int128 pr = __int128(t.volume) * (__int128(t.leftToRight) * l + __int128(t.rightToRight) * r);
    const __int128 vl = pl / 10000, vr = pr / 10000;
    samples[2 * i] = vl < -32768 || vl > 32767 ? int16_t(pl < -9999 ? -32768 : 32767) : int16_t(vl);
    samples[2 * i + 1] = vr < -32768 || vr > 32767 ? int16_t(pr < -9999 ? -32768 : 32767) : int16_t(vr);
  }
}

// The channel's own transform has priority, then its timeline's, read from the provider when there
// is one and from the player otherwise; with neither, the player's global transform stands alone.
// It is worked out again for each block, so a change is heard from the next mixed block on.
SoundTransformRecord SoundMixer::transformOf(MixerChannel* c) {
  SoundTransformRecord global = c->player ? c->player->globalSoundTransform() : SoundTransformRecord{};
  SoundTransformRecord result;
  if (c->transform) {
    // The global transform acts first, then the channel's.
    combineTransforms(&result, global, *c->transform);
  } else if (c->timeline && c->player) {
    SoundTransformRecord walked = transformProvider_ ? transformProvider_->timelineTransform(c->timeline)
                                                     : c->player->timelineSoundTransform(c->timeline);
    combineTransforms(&result, walked, global);
  } else {
    result = global;
  }
  // A button's sound: the buttons' shared transform acts on it before the
  // rest.
  if (c->buttonSound && c->player) combineTransforms(&result, c->player->buttonSoundTransform(), result);
  return result;
}

// A looping event sound keeps the frames of its first pass when the whole
// pass fits its share of the budget: later passes copy them instead of
// decoding the sound again. Only a pass decoded whole, in order and into a
// block is kept (a decoder that gave fewer frames than asked, or frames
// skipped without a block, leave every pass to the decoder as before).
void SoundMixer::beginPass(MixerChannel* c, int32_t bytesPerFrame) {
  const int64_t bytes = int64_t(c->end - c->position) * bytesPerFrame;
  // One pass may take a quarter of the limit at most, and the total of all channels must stay
  // within it. With a limit of 4000 bytes, a pass of 1200 is refused even when nothing else is
  // kept.
  const bool fits = bytes > 0 && bytes <= passCacheLimit_ / 4 && passCacheBytes_ + bytes <= passCacheLimit_;
  if (!fits || !c->decoder->isBuiltIn()) {
    c->passState = MixerChannel::kPassNotKept;
    return;
  }
  // The whole pass is charged before a frame is recorded, so two channels recording at once cannot
  // together exceed the limit. dropPass gives the same amount back through passBudget.
  passCacheBytes_ += bytes;
  c->passBudget = bytes;
  c->passFrames.clear();
  c->passFrames.reserve(size_t(bytes));
  c->passState = MixerChannel::kPassRecording;
}

void SoundMixer::dropPass(MixerChannel* c) {
  passCacheBytes_ -= c->passBudget;
  c->passBudget = 0;
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity although
  // the budget no longer counts it.
  std::vector<uint8_t>().swap(c->passFrames);
  c->passState = MixerChannel::kPassNotKept;
}

// Fills `w` frames for an event sound, or with a null `out` moves the sound on without keeping its
// frames. Position and end count frames at the sound's own rate, while the in point and the
// tracker count 44.1 kHz frames, hence the shifts in both directions.
void SoundMixer::eventPath(MixerChannel* c, uint8_t* out, int32_t w) {
  SoundData* sound = c->sound;
  const uint32_t f = sound->format;
  const int32_t shift = soundRateShift(f);
  const int32_t bpf = soundBytesPerFrame(f);
  const int32_t passStart = c->inPoint >> shift;
  uint8_t* start = out;
  const int32_t total = w;
  // Recording has to begin at the first frame of a pass, since the copy loop below finds a frame
  // by its distance from passStart.
  if (c->passState == MixerChannel::kPassWanted && c->position == passStart) beginPass(c, bpf);
  while (w > 0) {
    int32_t take = std::min(w, c->end - c->position);
    if (take < 0) {
      fillSilence(out, w, f);
      break;
    }
    if (take == 0) {
      // The count includes the pass that just ended: starting from 2, the first end reads 2 and
      // goes round again, the second reads 1 and stops the channel.
      int32_t before = c->loopsLeft--;
      if (before < 2) {
        if (c->source && c->source->completionRequested()) c->complete = true;
        fillSilence(out, w, f);
        c->stopped = true;
        break;
      }
      if (c->passState == MixerChannel::kPassRecording) {
        // A recording of any other length has a gap, and replaying it would read wrong or missing
        // frames.
        if (c->passFrames.size() == size_t(c->end - passStart) * size_t(bpf)) c->passState = MixerChannel::kPassKept;
        else dropPass(c);
      }
      c->position = passStart;
      // A kept pass leaves the decoder out. Otherwise it is reopened at the start of the data, and
      // the frames before the in point are decoded into nothing to reach the position.
      if (c->passState != MixerChannel::kPassKept) {
        c->decoder->open(sound, true, false);
        c->decoder->decode(nullptr, c->position);
      }
      continue;
    }
    if (c->passState == MixerChannel::kPassKept) {
      if (out) std::memcpy(out, c->passFrames.data() + size_t(c->position - passStart) * size_t(bpf), size_t(take) * size_t(bpf));
    } else {
      const int32_t decoded = std::clamp(c->decoder->decode(out, take), 0, take);
      // Frames a decoder did not give (damaged or short data) are silence,
      // never what the scratch buffer held; the sound keeps its declared
      // length.
      if (out && decoded < take) fillSilence(out + size_t(decoded) * size_t(bpf), take - decoded, f);
      if (c->passState == MixerChannel::kPassRecording) {
        // What is recorded must end exactly where this run begins. The test also drops the pass
        // when a channel had no block for a while, because those frames were not captured.
        if (out && decoded == take && c->passFrames.size() == size_t(c->position - passStart) * size_t(bpf))
          c->passFrames.insert(c->passFrames.end(), out, out + size_t(take) * size_t(bpf));
        else
          dropPass(c);
      }
    }
    if (out) out += take * bpf;
    c->position += take;
    if (c->positionTracker) *c->positionTracker = c->position << shift;
    w -= take;
  }
  // Muting comes last, so position, loops and completion go on as if the sound were heard, and a
  // recorded pass holds the real frames, not the silence.
  if (start && c->player && c->player->soundMuted()) fillSilence(start, total, f);
}

// Fills `w` frames for a sound whose data may still be arriving. Running out while dataComplete is
// false marks the sound starved and pads with silence; running out afterwards means the end of a
// pass, which loops or stops.
void SoundMixer::scriptPath(MixerChannel* c, uint8_t* out, int32_t w, int32_t index) {
  SoundData* sound = c->sound;
  const uint32_t f = sound->format;
  const int32_t shift = soundRateShift(f);
  const int32_t bpf = soundBytesPerFrame(f);
  c->perBufferSamples[index] = 0;
  while (w > 0) {
    int32_t take = std::min(w, c->end - c->position);
    if (take < 0) {
      fillSilence(out, w, f);
      break;
    }
    int32_t decoded = 0;
    // While a sound is starved and incomplete the decoder is left alone: `decoded` stays 0 and the
    // block is padded below.
    if (take > 0 && !(sound->dataStarved && !sound->dataComplete)) {
      decoded = c->decoder->decode(out, take);
      if (decoded == 0 && (c->decoder->status() == 3 || c->decoder->status() == 4)) {
        fillSilence(out, w, f);
        break;
      }
    }
    c->perBufferSamples[index] += decoded << shift;
    if (take > 0 && decoded >= take) {
      if (out) out += take * bpf;
      c->position += take;
      w -= take;
      continue;
    }
    if (!sound->dataComplete) {
      sound->dataStarved = true;
      if (take == 0) {
        fillSilence(out, w, f);
        break;
      }
      if (out) fillSilence(out + decoded * bpf, take - decoded, f);
      if (out) out += take * bpf;
      // The output moves by `take` but the sound by `decoded`. With 512 frames wanted and 300
      // given, 212 are heard as silence and the sound later goes on from frame 300, so nothing is
      // skipped.
      c->position += decoded;
      w -= take;
      continue;
    }
    // The frames the decoder gave before it ran out are heard; silence or
    // the next loop follows them.
    if (decoded > 0 && decoded < take) {
      if (out) out += decoded * bpf;
      c->position += decoded;
      w -= decoded;
    }
    int32_t before = c->loopsLeft--;
    if (before < 2) {
      fillSilence(out, w, f);
      // A generated sound whose source has not ended keeps its channel: this block ends in
      // silence, but the channel is not stopped and is asked again for the next one.
      bool generatorRunning =
          soundCodecId(f) == kCodecScript && c->source && !c->source->scriptSoundEnded();
      if (!generatorRunning) {
        c->complete = true;
        c->stopped = true;
      }
      break;
    }
    // From version 10 on the counts of played samples start over with each loop; for lower
    // versions they run on across loops.
    if (c->movieVersion >= 10) {
      std::memset(c->perBufferSamples, 0, sizeof c->perBufferSamples);
      c->samplesPlayed = 0;
      c->lastBufferSamples = 0;
    }
    c->position = c->inPoint >> shift;
    c->decoder->open(sound, true, false);
    c->decoder->decode(nullptr, c->position);
  }
}

// Hands out, in order, frames left in stretchBuffer by stretchStreamBlock. stretchRead is an
// offset in bytes and stretchedFramesLeft a count of frames, so both must move together. A
// capacity below one frame gives 0.
int32_t MixerChannel::drainStretched(uint8_t* dest, int32_t capacityBytes) {
  const int32_t bpf = soundBytesPerFrame(sound->format);
  int32_t n = std::min(stretchedFramesLeft, capacityBytes / bpf);
  if (n <= 0) return 0;
  std::memcpy(dest, stretchBuffer + stretchRead, size_t(n * bpf));
  stretchRead += n * bpf;
  stretchedFramesLeft -= n;
  return n;
}

int32_t MixerChannel::stretchStreamBlock(uint8_t* block, int32_t capacityBytes, int32_t frames, int32_t hint) {
  if (frames < 1) return 0;
  // The stretcher works on 16-bit samples: 8-bit sound plays at its pace.
  if (!timeStretcher || !soundIs16Bit(sound->format)) return frames;
  const int32_t bpf = soundBytesPerFrame(sound->format);
  int32_t produced = timeStretcher->process(reinterpret_cast<int16_t*>(block), frames, hint, capacityBytes,
                                            sound->format);
  // A result that fits the block is the answer. A larger one sends the input through stretchBuffer
  // instead, with that buffer's size as the capacity; the block gets what fits and drainStretched
  // supplies the rest later. With room for 100 frames and 150 made, 100 go out now and 50 wait.
  if (produced * bpf <= capacityBytes) return produced;
  int32_t inputBytes = std::min(frames * bpf, int32_t(sizeof stretchBuffer));
  std::memcpy(stretchBuffer, block, size_t(inputBytes));
  int32_t made = timeStretcher->process(reinterpret_cast<int16_t*>(stretchBuffer), inputBytes / bpf, hint,
                                        int32_t(sizeof stretchBuffer), sound->format);
  stretchedFramesLeft = std::clamp(made, 0, int32_t(sizeof stretchBuffer) / bpf);
  stretchRead = 0;
  int32_t give = std::min(capacityBytes / bpf, stretchedFramesLeft);
  std::memcpy(block, stretchBuffer, size_t(give * bpf));
  stretchRead = give * bpf;
  stretchedFramesLeft -= give;
  return give;
}

void SoundMixer::streamPath(MixerChannel* c, uint8_t* out, int32_t w, int32_t index) {
  SoundData* sound = c->sound;
  const int32_t F44 = blockFrames44_;
  uint8_t* start = out;
  c->perBufferSamples[index] = 0;
  // Decoded frames the time stretcher holds are not heard with this
  // buffer: it counts what it carries, the stretcher's hold before less
  // the hold after (the stream time heard then follows the sound as
  // played, faster while catching up).
  const int32_t heldBefore = c->stretchHeldFrames();
  // Limits how many blocks are fetched without a frame coming out of them. A successful fetch
  // takes one off and progress sets the budget to 32, so a run of empty blocks ends the loop
  // instead of holding the mixer.
  int32_t budget = sound->streamBlockSamples != 0 ? sound->seekSamples / sound->streamBlockSamples + 8
                                                  : sound->seekSamples + 1;
  // Formats may change between fetched blocks; these follow the sound.
  auto format = [&] { return sound->format; };
  while (w > 0) {
    const int32_t bpf = soundBytesPerFrame(format());
    const int32_t shift = soundRateShift(format());
    int32_t got = out ? c->drainStretched(out, w * bpf) : 0;
    if (out) out += got * bpf;
    w -= got;
    if (w == 0) break;
    int32_t take = std::min(w, c->blockFramesLeft);
    if (take >= 1) {
      int32_t decoded, produced;
      if (!c->silentBlock && c->decoder) {
        decoded = c->decoder->decode(out, take);
        int32_t hint = c->source ? c->source->catchUpHint() : 0;
        produced = out ? c->stretchStreamBlock(out, w * bpf, decoded, hint) : decoded;
        if (decoded == 0) {
          if (c->noData) break;
          if (budget == 0) {
            fillSilence(out, std::min(w, c->blockFramesLeft), format());
            break;
          }
        }
        if (sound->streamBlockSamples == 0 && decoded > 0 && decoded < take && !c->noData) c->decoder->refresh(sound);
      } else {
        produced = decoded = take;
        fillSilence(out, take, format());
      }
      // Frames made while the last fetch failed are not counted, so the stream's time does not run
      // ahead on silence that stands in for missing data.
      if (!c->noData) c->perBufferSamples[index] += decoded << shift;
      if (out) out += produced * bpf;
      w -= produced;
      // The output advances by the frames produced, the fetched block by the frames decoded; the
      // two differ when the stretcher changes the pace.
      c->blockFramesLeft -= decoded;
      if (decoded >= 1) {
        budget = 32;
        continue;
      }
    }
    bool ok = c->source && c->source->fetch(*c);
    c->noData = !ok;
    if (ok) {
      c->starved = 0;
      --budget;
    }
    if (c->blockFramesLeft < 1) {
      if (c->usePendingSkip) {
        c->usePendingSkip = false;
        // A negative pendingSkip is a gap to be played as silence: -441 makes a silent block of
        // 441 frames. It is cleared once used so that the gap is not played twice.
        if (c->pendingSkip < 0) {
          c->blockFramesLeft = -c->pendingSkip;
          c->pendingSkip = 0;
        }
      } else {
        // With no frames after the fetch, a silent block of the sound's sampleCount takes the
        // place of data; a count of 0 would make no progress, so the loop ends.
        c->blockFramesLeft = int32_t(sound->sampleCount);
        if (c->blockFramesLeft == 0) break;
      }
      c->silentBlock = true;
    } else {
      c->silentBlock = false;
      if (c->positionTracker) *c->positionTracker += int32_t(sound->sampleCount) << shift;
    }
    if (budget < 0) break;
  }
  const uint32_t f = sound->format;
  if (c->timeStretcher) {
    // If 1000 frames were decoded at 44.1 kHz and the stretcher's hold grew from 0 to 200, this
    // buffer counts 800. The other 200 count when the hold shrinks.
    const int32_t counted = c->perBufferSamples[index] + ((heldBefore - c->stretchHeldFrames()) << soundRateShift(f));
    c->perBufferSamples[index] = std::max(counted, 0);
  }
  if (out) fillSilence(out, w, f);
  const int32_t n = F44 >> soundRateShift(f);
  if (start && c->player && c->player->soundMuted()) fillSilence(start, n, f);
  if (c->fadeIn) {
    c->fadeIn = false;
    SoundEnvelope fade;
    fade.count = 2;
    fade.points[0] = EnvelopePoint{0, 0, 0};
    // The rise covers 11025 frames, a quarter of a second, or the block if that is shorter. It has
    // to finish within the block because fadeIn is already cleared: a block of 1024 frames rises
    // over its whole length.
    fade.points[1] = EnvelopePoint{uint32_t(std::min(F44, 11025)), 32768, 32768};
    if (start) applyEnvelope(f, start, F44, 0, fade);
  }
  // Tested after the block is filled, so what was decoded for this last block is still mixed.
  if (c->source && c->source->streamStopRequested()) {
    c->stopped = true;
    c->complete = true;
  }
}

// Mixes one block of the channels into buffers_[index]. A channel's frames pass through a scratch
// block of their own: its path fills it, then come conversion, envelope, transform and peaks, and
// at the end the blocks are summed. Channels beyond kMaxChannels get a null block: their path
// still runs and their envelope clock still moves, so they keep time without being heard.
void SoundMixer::mixSoundChannels(int32_t index) {
  const uint32_t O = outputFormat_;
  const int32_t F44 = blockFrames44_;
  bool idle = true;
  int32_t k = 0;
  const void* tags[kMaxChannels] = {};
  uint8_t* used[kMaxChannels] = {};
  scratchUsed_ = 0;
  for (MixerChannel* c = channels_; c; c = c->next) {
    // A channel waiting to start is not mixed, but it keeps the mixer from counting as idle.
    if (c->startPending || c->startHeld) {
      idle = false;
      continue;
    }
    if (c->stopped || (c->player && c->player->soundPaused()) || !c->sound || !c->decoder) continue;
    // The block stays idle only while the channels reaching this line are starved streams; one
    // playing sound sets idleBlocks_ back to 0.
    idle = idle && c->isStream() && c->starved;
    uint8_t* S = nullptr;
    if (k < kMaxChannels) {
      if (captureOn_) tags[k] = c->tag;
      S = takeScratchBuffer();
      used[k++] = S;
    }
    const uint32_t f = c->sound->format;
    const int32_t N = F44 >> soundRateShift(f);
    if (c->isStream()) streamPath(c, S, N, index);
    else if (c->isScriptSound()) scriptPath(c, S, N, index);
    else eventPath(c, S, N);
    // Read again after the path has run, because a stream's format may change with a fetched
    // block. The conversion must use the format the frames are now in.
    const uint32_t fNow = c->sound->format;
    if (S) {
      const int32_t bpf = soundBytesPerFrame(fNow);
      const int32_t frames = F44 >> soundRateShift(fNow);
      uint8_t last[4] = {};
      // The last frame is saved in its own format before conversion overwrites it; it becomes the
      // `previous` of the channel's next block.
      if (frames > 0) std::memcpy(last, S + (frames - 1) * bpf, size_t(bpf));
      if (!c->previousFrameSaved) {
        // The first block has no predecessor, so its first frame stands in for one. The mean at
        // the start is then that frame itself, without a ramp from silence.
        std::memcpy(c->previousFrame, S, size_t(bpf));
        c->previousFrameSaved = true;
      }
      if (F44 != 0 && (fNow & 0xF) != (O & 0xF)) convertBlock(S, frames, fNow, O, c->previousFrame);
      std::memcpy(c->previousFrame, last, size_t(bpf));
      if (c->envelope.count > 0) {
        applyEnvelope(O, S, F44, c->envelopeClock, c->envelope);
        c->envelopeClock += F44;
      }
      applyTransform(reinterpret_cast<int16_t*>(S), F44 >> soundRateShift(O), O, transformOf(c));
      if (c->peaksOn && soundIs16Bit(O)) {
        const int16_t* samples = reinterpret_cast<const int16_t*>(S);
        const int32_t outFrames = F44 >> soundRateShift(O);
        int32_t lo[2] = {32767, 32767}, hi[2] = {-32768, -32768};
        const bool stereoOut = soundIsStereo(O);
        for (int32_t i = 0; i < outFrames * (stereoOut ? 2 : 1); ++i) {
          int side = stereoOut ? (i & 1) : 0;
          lo[side] = std::min<int32_t>(lo[side], samples[i]);
          hi[side] = std::max<int32_t>(hi[side], samples[i]);
        }
        // The peak is the span between the highest and lowest sample: a block from -100 to 300
        // reports 400. It is taken after the transform, so volume changes show in it.
        c->leftPeak = hi[0] - lo[0];
        c->rightPeak = stereoOut ? hi[1] - lo[1] : c->leftPeak;
      }
    } else if (c->envelope.count > 0) {
      c->envelopeClock += F44;
    }
  }
  if (idle) ++idleBlocks_;
  else idleBlocks_ = 0;

  uint8_t* B = buffers_[index].get();
  const int32_t count = blockFrames_ * soundChannels(O);
  if (soundIs16Bit(O)) {
    int16_t* dst = reinterpret_cast<int16_t*>(B);
    if (k == 0) {
      std::memset(B, 0, size_t(count) * 2);
      if (captureOn_) {
        std::memset(blockTags_, 0, sizeof blockTags_);
        std::memset(leftCapture_, 0, sizeof leftCapture_);
        std::memset(rightCapture_, 0, sizeof rightCapture_);
      }
      scratchUsed_ = 0;
      return;
    }
    const int16_t* first = reinterpret_cast<const int16_t*>(used[0]);
    if (k == 1) std::memcpy(dst, first, size_t(count) * 2);
    else sumClamped16(dst, used, k, count);
    if (captureOn_) {
      std::memcpy(blockTags_, tags, sizeof blockTags_);
      const bool stereoOut = soundIsStereo(O);
      // The capture has a fixed length: frames past the block are zeroed so that nothing old
      // remains, and a mono sample goes to both sides.
      for (int32_t i = 0; i < kCaptureFrames; ++i) {
        if (i < blockFrames_) {
          leftCapture_[i] = stereoOut ? dst[2 * i] : dst[i];
          rightCapture_[i] = stereoOut ? dst[2 * i + 1] : dst[i];
        } else {
          leftCapture_[i] = rightCapture_[i] = 0;
        }
      }
    }
  } else {
    if (k == 0) {
      std::memset(B, 0x80, size_t(count));
    } else if (k == 1) {
      std::memcpy(B, used[0], size_t(count));
    } else {
      // Worked in slices of 1024 samples, so the accumulator's use does not grow with the block
      // length.
      for (int32_t at = 0; at < count; at += 1024) {
        const int32_t n = std::min(1024, count - at);
        for (int32_t i = 0; i < n; ++i) accumulator_[i] = used[0][at + i];
        for (int32_t b = 1; b < k; ++b)
          for (int32_t i = 0; i < n; ++i) accumulator_[i] += used[b][at + i];
        // Each 8-bit block carries its own offset of 128, and the sum should keep one. Two blocks
        // with 128 (silence) and 160 add to 288, less 128 gives 160.
        for (int32_t i = 0; i < n; ++i) B[at + i] = uint8_t(std::clamp(accumulator_[i] - (k - 1) * 128, 0, 255));
      }
    }
  }
  scratchUsed_ = 0;
}

}  // namespace tq
