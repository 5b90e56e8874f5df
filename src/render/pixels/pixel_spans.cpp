#include "render/pixels/pixel_spans.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>

#include "surface/image/premultiply.h"

namespace tq {

namespace {

// Each pixel's alpha in all four of its 16-bit lanes (two pixels per vector).
inline __m128i alphaLanes(__m128i px16) {
  __m128i a = _mm_shufflelo_epi16(px16, 0xff);
  return _mm_shufflehi_epi16(a, 0xff);
}

// The alpha lanes of two pixels (16-bit lanes 3 and 7).
inline __m128i alphaMask16() { return _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0); }

}  // namespace

void premultiplyRow(uint32_t* words, size_t count) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), keep = alphaMask16();
  size_t i = 0;
  // (a + 1) * c is at most 256 * 255: exact in 16-bit lanes.
  for (; i + 4 <= count; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
    __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    __m128i plo = _mm_srli_epi16(_mm_mullo_epi16(lo, _mm_add_epi16(alphaLanes(lo), one)), 8);
    __m128i phi = _mm_srli_epi16(_mm_mullo_epi16(hi, _mm_add_epi16(alphaLanes(hi), one)), 8);
    plo = _mm_or_si128(_mm_andnot_si128(keep, plo), _mm_and_si128(keep, lo));
    phi = _mm_or_si128(_mm_andnot_si128(keep, phi), _mm_and_si128(keep, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i), _mm_packus_epi16(plo, phi));
  }
  for (; i < count; ++i) {
    uint32_t w = words[i], a = w >> 24;
    words[i] = (w & 0xff000000u) | premultiplySpan((w >> 16) & 255, a) << 16 |
               premultiplySpan((w >> 8) & 255, a) << 8 | premultiplySpan(w & 255, a);
  }
}

void premultiplyRoundedRow(uint32_t* words, size_t count) {
  const __m128i zero = _mm_setzero_si128(), r127 = _mm_set1_epi16(127), r128 = _mm_set1_epi16(128);
  const __m128i opaque = _mm_set1_epi32(int32_t(0xff000000u));
  size_t i = 0;
  // d = c * a <= 65025, (d + 127) >> 8 <= 254 and d + that + 128 <= 65407:
  // every step of the rounded product fits 16 unsigned bits. The alpha lane
  // multiplies 255 by a, which rounds back to a.
  for (; i + 4 <= count; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
    __m128i o = _mm_or_si128(v, opaque);
    __m128i lo = _mm_unpacklo_epi8(o, zero), hi = _mm_unpackhi_epi8(o, zero);
    __m128i alo = alphaLanes(_mm_unpacklo_epi8(v, zero)), ahi = alphaLanes(_mm_unpackhi_epi8(v, zero));
    __m128i dlo = _mm_mullo_epi16(lo, alo), dhi = _mm_mullo_epi16(hi, ahi);
    dlo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(dlo, _mm_srli_epi16(_mm_add_epi16(dlo, r127), 8)), r128), 8);
    dhi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(dhi, _mm_srli_epi16(_mm_add_epi16(dhi, r127), 8)), r128), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i), _mm_packus_epi16(dlo, dhi));
  }
  for (; i < count; ++i) words[i] = multiplyColorChannels(0xff000000u | words[i], words[i] >> 24);
}

void unpremultiplyRow(uint32_t* words, size_t count) {
  const __m128i zero = _mm_setzero_si128(), r127 = _mm_set1_epi32(127);
  size_t i = 0;
  // c * recip[a] needs up to 24 bits: the 16-bit high and low products
  // interleave into 32-bit lanes; the clamp at 255 is the saturating pack.
  for (; i + 2 <= count; i += 2) {
    uint32_t w0 = words[i], w1 = words[i + 1];
    // Opaque pairs (the common case) stay as they are.
    if ((w0 & w1) >= 0xff000000u) continue;
    uint32_t r0 = kReciprocalTable[w0 >> 24], r1 = kReciprocalTable[w1 >> 24];
    __m128i px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(words + i)), zero);
    __m128i rc = _mm_set_epi16(0, int16_t(r1), int16_t(r1), int16_t(r1), 0, int16_t(r0), int16_t(r0),
                               int16_t(r0));
    __m128i plo = _mm_mullo_epi16(px, rc), phi = _mm_mulhi_epu16(px, rc);
    __m128i p0 = _mm_srli_epi32(_mm_add_epi32(_mm_unpacklo_epi16(plo, phi), r127), 8);
    __m128i p1 = _mm_srli_epi32(_mm_add_epi32(_mm_unpackhi_epi16(plo, phi), r127), 8);
    // The lanes reach 65025 at most: clamped to 255 in 32 bits, then packed.
    const __m128i cap = _mm_set1_epi32(255);
    auto minEpi32 = [](__m128i a, __m128i b) {
      __m128i lt = _mm_cmplt_epi32(a, b);
      return _mm_or_si128(_mm_and_si128(lt, a), _mm_andnot_si128(lt, b));
    };
    p0 = minEpi32(p0, cap);
    p1 = minEpi32(p1, cap);
    __m128i out = _mm_packus_epi16(_mm_packs_epi32(p0, p1), zero);
    uint32_t o0 = uint32_t(_mm_cvtsi128_si32(out)) & 0x00ffffffu;
    uint32_t o1 = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(out, 4))) & 0x00ffffffu;
    words[i] = (w0 & 0xff000000u) | o0;
    words[i + 1] = (w1 & 0xff000000u) | o1;
  }
  for (; i < count; ++i) words[i] = unpremultiplyColor(words[i]);
}

// ---- sampling ----

namespace {

struct Weights {
  uint32_t w00, w10, w01, w11;
  Weights(int32_t u, int32_t v) {
    uint32_t fx = (uint32_t(u) >> 8) & 255, fy = (uint32_t(v) >> 8) & 255;
    w00 = ((256 - fx) * (256 - fy)) >> 8;
    w10 = (fx * (256 - fy)) >> 8;
    w01 = ((256 - fx) * fy) >> 8;
    w11 = 256 - w00 - w10 - w01;
  }
};

inline uint64_t spread(uint32_t w) {
  return uint64_t(w & 0xff) | uint64_t(w & 0xff00) << 8 | uint64_t(w & 0xff0000) << 16 |
         uint64_t(w & 0xff000000) << 24;
}

struct Taps {
  uint32_t p00, p10, p01, p11;
};

inline Taps tapsAt(const SampleImage& img, int32_t u, int32_t v) {
  int32_t x = u >> 16, y = v >> 16;
  int32_t xr = x + 1 >= img.width ? 0 : x + 1, yb = y + 1 >= img.height ? 0 : y + 1;
  const uint32_t* r0 = img.bits + int64_t(y) * img.stride;
  const uint32_t* r1 = img.bits + int64_t(yb) * img.stride;
  return {r0[x], r0[xr], r1[x], r1[xr]};
}

// Two pixels' weighted sums in one vector: every lane's sum stays below
// 2^16 (weights sum to 256), so 16-bit products and additions are exact.
inline __m128i mixTwo(const Taps& a, const Weights& wa, const Taps& b, const Weights& wb) {
  const __m128i zero = _mm_setzero_si128();
  __m128i ta = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, int32_t(a.p10), int32_t(a.p00)), zero);
  __m128i ba = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, int32_t(a.p11), int32_t(a.p01)), zero);
  __m128i tb = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, int32_t(b.p10), int32_t(b.p00)), zero);
  __m128i bb = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, int32_t(b.p11), int32_t(b.p01)), zero);
  auto wpair = [](uint32_t l, uint32_t r) {
    return _mm_unpacklo_epi64(_mm_set1_epi16(int16_t(l)), _mm_set1_epi16(int16_t(r)));
  };
  __m128i sa = _mm_add_epi16(_mm_mullo_epi16(ta, wpair(wa.w00, wa.w10)), _mm_mullo_epi16(ba, wpair(wa.w01, wa.w11)));
  __m128i sb = _mm_add_epi16(_mm_mullo_epi16(tb, wpair(wb.w00, wb.w10)), _mm_mullo_epi16(bb, wpair(wb.w01, wb.w11)));
  return _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(sa, sb), _mm_unpackhi_epi64(sa, sb)), 8);
}

// Two pixels from their tap pairs, loaded as 64-bit pairs of one row each.
inline __m128i mixLoaded(__m128i topA, __m128i botA, const Weights& wa, __m128i topB, __m128i botB,
                         const Weights& wb) {
  const __m128i zero = _mm_setzero_si128();
  __m128i wA = _mm_set_epi16(int16_t(wa.w11), int16_t(wa.w11), int16_t(wa.w11), int16_t(wa.w11),
                             int16_t(wa.w01), int16_t(wa.w01), int16_t(wa.w01), int16_t(wa.w01));
  __m128i tA = _mm_set_epi16(int16_t(wa.w10), int16_t(wa.w10), int16_t(wa.w10), int16_t(wa.w10),
                             int16_t(wa.w00), int16_t(wa.w00), int16_t(wa.w00), int16_t(wa.w00));
  __m128i wB = _mm_set_epi16(int16_t(wb.w11), int16_t(wb.w11), int16_t(wb.w11), int16_t(wb.w11),
                             int16_t(wb.w01), int16_t(wb.w01), int16_t(wb.w01), int16_t(wb.w01));
  __m128i tB = _mm_set_epi16(int16_t(wb.w10), int16_t(wb.w10), int16_t(wb.w10), int16_t(wb.w10),
                             int16_t(wb.w00), int16_t(wb.w00), int16_t(wb.w00), int16_t(wb.w00));
  __m128i sa = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(topA, zero), tA),
                             _mm_mullo_epi16(_mm_unpacklo_epi8(botA, zero), wA));
  __m128i sb = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(topB, zero), tB),
                             _mm_mullo_epi16(_mm_unpacklo_epi8(botB, zero), wB));
  return _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(sa, sb), _mm_unpackhi_epi64(sa, sb)), 8);
}

inline __m128i pairAt(const uint32_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// The weights of four positions at once, exactly those of Weights:
// with P = fx * fy, w00 = 256 - fx - fy + floor(P / 256), w10 = fx -
// ceil(P / 256), w01 = fy - ceil(P / 256) and w11 the rest of 256 (the
// products' multiples of 256 divide out exactly). Laid out for mixTaps: the
// top taps' pair (w00 | w10 << 16) and the bottom taps' (w01 | w11 << 16)
// of position k in 32-bit lane k.
struct WeightLanes {
  __m128i top, bottom;
  WeightLanes(__m128i u, __m128i v) {
    const __m128i byte = _mm_set1_epi32(255), low = _mm_set1_epi16(255), one = _mm_set1_epi16(1),
                  full = _mm_set1_epi16(256);
    __m128i fx32 = _mm_and_si128(_mm_srli_epi32(u, 8), byte), fy32 = _mm_and_si128(_mm_srli_epi32(v, 8), byte);
    __m128i fx = _mm_packs_epi32(fx32, fx32), fy = _mm_packs_epi32(fy32, fy32);
    __m128i floorP = _mm_mulhi_epu16(_mm_slli_epi16(fx, 8), fy);
    __m128i exact = _mm_cmpeq_epi16(_mm_and_si128(_mm_mullo_epi16(fx, fy), low), _mm_setzero_si128());
    __m128i ceilP = _mm_add_epi16(_mm_add_epi16(floorP, one), exact);
    __m128i w00 = _mm_add_epi16(_mm_sub_epi16(_mm_sub_epi16(full, fx), fy), floorP);
    __m128i w10 = _mm_sub_epi16(fx, ceilP), w01 = _mm_sub_epi16(fy, ceilP);
    __m128i w11 = _mm_sub_epi16(_mm_sub_epi16(_mm_sub_epi16(full, w00), w10), w01);
    top = _mm_unpacklo_epi16(w00, w10);
    bottom = _mm_unpacklo_epi16(w01, w11);
  }
};

// One position's four lane sums (blue, green, red, alpha as 32-bit lanes,
// each below 2^16) from its tap pairs, loaded as 64-bit pairs of one row
// each, and its weight pairs broadcast to every lane. The two taps of a row
// are interleaved channel by channel, so one multiply-add per row forms
// c0 * w0 + c1 * w1 in each channel's lane: the sum of the per-pixel form.
inline __m128i mixTaps(__m128i top, __m128i bottom, __m128i wTop, __m128i wBottom) {
  const __m128i zero = _mm_setzero_si128();
  // p00 p01 p10 p11, then p00/p10 and p01/p11 byte by byte.
  __m128i words = _mm_unpacklo_epi32(top, bottom);
  __m128i bytes = _mm_unpacklo_epi8(words, _mm_srli_si128(words, 8));
  return _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), wTop),
                       _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), wBottom));
}

// Two positions' sums as the 16-bit lanes of two expanded pixels.
inline __m128i packSums(__m128i a, __m128i b) {
  return _mm_packs_epi32(_mm_srli_epi32(a, 8), _mm_srli_epi32(b, 8));
}

// The 256-bit forms, taken when the processor has them (same integer
// arithmetic, twice the lanes).
#define TQ_AVX2 __attribute__((target("avx2")))

std::atomic<bool>& avx2Wanted() {
  static std::atomic<bool> wanted{true};
  return wanted;
}

bool useAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has && avx2Wanted().load(std::memory_order_relaxed);
}

// The table path of bilinearRowInside: table[f] holds (w00 x4, w10 x4, w01
// x4, w11 x4) of column fraction f. One position's four taps widen into one
// register (top pair low, bottom pair high) and take one multiply by its
// table entry; four positions' products then fold into four pixels.
TQ_AVX2 inline __m256i weightedTaps(const uint8_t* entries, const uint32_t* r0, const uint32_t* r1, int64_t& u,
                                     int32_t du) {
  // Every position read lies in [0, 2^31): a 64-bit one needs no sign
  // extension for its column, and the table offset comes straight from the
  // fraction's bits.
  const int64_t x = u >> 16;
  const __m256i w = _mm256_load_si256(reinterpret_cast<const __m256i*>(entries + ((u >> 3) & 0x1fe0)));
  u += du;
  __m128i taps =
      _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(pairAt(r0 + x)), reinterpret_cast<const double*>(r1 + x)));
  return _mm256_mullo_epi16(_mm256_cvtepu8_epi16(taps), w);
}

// Four positions' products as the lanes of their four pixels.
TQ_AVX2 inline __m256i foldFour(__m256i a, __m256i b, __m256i c, __m256i d) {
  __m256i ab = _mm256_add_epi16(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
  __m256i cd = _mm256_add_epi16(_mm256_unpacklo_epi64(c, d), _mm256_unpackhi_epi64(c, d));
  return _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_permute2x128_si256(ab, cd, 0x20), _mm256_permute2x128_si256(ab, cd, 0x31)), 8);
}

// The next four positions' samples as the lanes of their four pixels.
TQ_AVX2 inline __m256i fourSamples(const uint8_t* entries, const uint32_t* r0, const uint32_t* r1, int64_t& u,
                                   int32_t du) {
  __m256i a = weightedTaps(entries, r0, r1, u, du), b = weightedTaps(entries, r0, r1, u, du);
  __m256i c = weightedTaps(entries, r0, r1, u, du), d = weightedTaps(entries, r0, r1, u, du);
  return foldFour(a, b, c, d);
}

TQ_AVX2 int32_t bilinearTableRowAvx2(const __m128i (*table)[2], const uint32_t* r0, const uint32_t* r1,
                                     int32_t& position, int32_t du, int32_t n, ExpandedPixel* out) {
  const auto* entries = reinterpret_cast<const uint8_t*>(table);
  int32_t i = 0;
  int64_t u = position;
  for (; i + 4 <= n; i += 4)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), fourSamples(entries, r0, r1, u, du));
  // The next position, modulo 2^32 as the callers step.
  position = int32_t(uint32_t(uint64_t(u)));
  return i;
}

// The four integer weights of each of eight positions from their 16-bit
// fractions, as 64-bit elements (w00 w10 w01 w11): lo holds positions
// (0, 1 | 4, 5), hi (2, 3 | 6, 7). Same products as the scalar weights.
TQ_AVX2 inline void bilinearWeightsAvx2(__m256i fx, __m256i fy, __m256i& lo, __m256i& hi) {
  const __m256i low = _mm256_set1_epi16(255), one = _mm256_set1_epi16(1), full = _mm256_set1_epi16(256);
  __m256i floorP = _mm256_mulhi_epu16(_mm256_slli_epi16(fx, 8), fy);
  __m256i exact = _mm256_cmpeq_epi16(_mm256_and_si256(_mm256_mullo_epi16(fx, fy), low), _mm256_setzero_si256());
  __m256i ceilP = _mm256_add_epi16(_mm256_add_epi16(floorP, one), exact);
  __m256i w00 = _mm256_add_epi16(_mm256_sub_epi16(_mm256_sub_epi16(full, fx), fy), floorP);
  __m256i w10 = _mm256_sub_epi16(fx, ceilP), w01 = _mm256_sub_epi16(fy, ceilP);
  __m256i w11 = _mm256_sub_epi16(_mm256_sub_epi16(_mm256_sub_epi16(full, w00), w10), w01);
  __m256i top = _mm256_unpacklo_epi16(w00, w10), bottom = _mm256_unpacklo_epi16(w01, w11);
  lo = _mm256_unpacklo_epi32(top, bottom);
  hi = _mm256_unpackhi_epi32(top, bottom);
}

// The table of bilinearTableRowAvx2 for vertical fraction word v: the
// arithmetic of WeightLanes on eight column fractions at once, each
// position's four weights then spread into its entry.
TQ_AVX2 void buildWeightTableAvx2(__m128i (*table)[2], int32_t v) {
  // Entry k: the weights (w00 w10 w01 w11) broadcast, w00 and w10 four
  // times each in the low half, w01 and w11 in the high one.
  const __m256i spreadWeights =
      _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 4, 5, 4, 5, 4, 5, 4, 5, 6, 7, 6, 7, 6, 7, 6, 7);
  const __m256i fy = _mm256_set1_epi16(int16_t((uint32_t(v) >> 8) & 255));
  // Fractions f..f+3 in the low lane's words 0-3, f+4..f+7 in the high's.
  __m256i fx = _mm256_setr_epi16(0, 1, 2, 3, 0, 0, 0, 0, 4, 5, 6, 7, 0, 0, 0, 0);
  const __m256i step = _mm256_set1_epi16(8);
  for (int f = 0; f < 256; f += 8) {
    __m256i lo, hi;
    bilinearWeightsAvx2(fx, fy, lo, hi);
    auto* out = reinterpret_cast<__m256i*>(table[f]);
    _mm256_store_si256(out + 0, _mm256_shuffle_epi8(_mm256_permute4x64_epi64(lo, 0x00), spreadWeights));
    _mm256_store_si256(out + 1, _mm256_shuffle_epi8(_mm256_permute4x64_epi64(lo, 0x55), spreadWeights));
    _mm256_store_si256(out + 2, _mm256_shuffle_epi8(_mm256_permute4x64_epi64(hi, 0x00), spreadWeights));
    _mm256_store_si256(out + 3, _mm256_shuffle_epi8(_mm256_permute4x64_epi64(hi, 0x55), spreadWeights));
    _mm256_store_si256(out + 4, _mm256_shuffle_epi8(_mm256_permute4x64_epi64(lo, 0xaa), spreadWeights));
    _mm256_store_si256(out + 5, _mm256_shuffle_epi8(_mm256_permute4x64_epi64(lo, 0xff), spreadWeights));
    _mm256_store_si256(out + 6, _mm256_shuffle_epi8(_mm256_permute4x64_epi64(hi, 0xaa), spreadWeights));
    _mm256_store_si256(out + 7, _mm256_shuffle_epi8(_mm256_permute4x64_epi64(hi, 0xff), spreadWeights));
    fx = _mm256_add_epi16(fx, step);
  }
}

// One position's taps times its weights (spread into their lanes): the top
// pair in the low lanes, the bottom pair in the high ones.
TQ_AVX2 inline __m256i tapProduct(const uint32_t* p, int64_t stride, __m256i w, __m256i spreadWeights) {
  __m128i taps =
      _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(pairAt(p)), reinterpret_cast<const double*>(p + stride)));
  return _mm256_mullo_epi16(_mm256_cvtepu8_epi16(taps), _mm256_shuffle_epi8(w, spreadWeights));
}

// Four positions' products summed into their four pixels.
TQ_AVX2 inline void sumFour(__m256i a, __m256i b, __m256i c, __m256i d, ExpandedPixel* o) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), foldFour(a, b, c, d));
}

// The general path of bilinearRowInside, eight positions at a time: their
// weights as in buildWeightTableAvx2 (with each position's own vertical
// fraction), then each position's taps multiplied as in the table path.
// Where every row offset of the image fits 31 bits (smallOffsets) the
// eight tap addresses come from the position lanes too.
TQ_AVX2 int32_t bilinearRowAvx2(const uint32_t* bits, int64_t stride, bool smallOffsets, int32_t& uPos,
                                int32_t& vPos, int32_t du, int32_t dv, int32_t n, ExpandedPixel* out) {
  const __m256i byte = _mm256_set1_epi32(255);
  const __m256i spreadWeights =
      _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 4, 5, 4, 5, 4, 5, 4, 5, 6, 7, 6, 7, 6, 7, 6, 7);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i uv = _mm256_add_epi32(_mm256_set1_epi32(uPos), _mm256_mullo_epi32(_mm256_set1_epi32(du), lanes));
  __m256i vv = _mm256_add_epi32(_mm256_set1_epi32(vPos), _mm256_mullo_epi32(_mm256_set1_epi32(dv), lanes));
  const __m256i u8 = _mm256_set1_epi32(int32_t(uint32_t(du) * 8u)), v8 = _mm256_set1_epi32(int32_t(uint32_t(dv) * 8u));
  const __m256i rowStride = _mm256_set1_epi32(int32_t(stride));
  uint32_t u = uint32_t(uPos), v = uint32_t(vPos);
  alignas(32) int64_t offsets[8];
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (smallOffsets) {
      __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(vv, 16), rowStride), _mm256_srai_epi32(uv, 16));
      _mm256_store_si256(reinterpret_cast<__m256i*>(offsets), _mm256_cvtepi32_epi64(_mm256_castsi256_si128(at)));
      _mm256_store_si256(reinterpret_cast<__m256i*>(offsets + 4), _mm256_cvtepi32_epi64(_mm256_extracti128_si256(at, 1)));
      u += 8u * uint32_t(du);
      v += 8u * uint32_t(dv);
    } else {
      for (int k = 0; k < 8; ++k) {
        offsets[k] = int64_t(int32_t(v) >> 16) * stride + (int32_t(u) >> 16);
        u += uint32_t(du);
        v += uint32_t(dv);
      }
    }
    __m256i fx32 = _mm256_and_si256(_mm256_srli_epi32(uv, 8), byte), fy32 = _mm256_and_si256(_mm256_srli_epi32(vv, 8), byte);
    __m256i fx = _mm256_packs_epi32(fx32, fx32), fy = _mm256_packs_epi32(fy32, fy32);
    __m256i lo, hi;
    bilinearWeightsAvx2(fx, fy, lo, hi);
    uv = _mm256_add_epi32(uv, u8);
    vv = _mm256_add_epi32(vv, v8);
    const __m256i& sw = spreadWeights;
    sumFour(tapProduct(bits + offsets[0], stride, _mm256_permute4x64_epi64(lo, 0x00), sw),
            tapProduct(bits + offsets[1], stride, _mm256_permute4x64_epi64(lo, 0x55), sw),
            tapProduct(bits + offsets[2], stride, _mm256_permute4x64_epi64(hi, 0x00), sw),
            tapProduct(bits + offsets[3], stride, _mm256_permute4x64_epi64(hi, 0x55), sw), out + i);
    sumFour(tapProduct(bits + offsets[4], stride, _mm256_permute4x64_epi64(lo, 0xaa), sw),
            tapProduct(bits + offsets[5], stride, _mm256_permute4x64_epi64(lo, 0xff), sw),
            tapProduct(bits + offsets[6], stride, _mm256_permute4x64_epi64(hi, 0xaa), sw),
            tapProduct(bits + offsets[7], stride, _mm256_permute4x64_epi64(hi, 0xff), sw), out + i + 4);
  }
  uPos = int32_t(u);
  vPos = int32_t(v);
  return i;
}

TQ_AVX2 int32_t lanesToWordsAvx2(uint32_t* out, const ExpandedPixel* in, int32_t n, uint32_t orMask) {
  const __m256i low = _mm256_set1_epi16(0xff), force = _mm256_set1_epi32(int32_t(orMask));
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i a = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), low);
    __m256i b = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 4)), low);
    // The pack works within each half: pixels 0 1 4 5 | 2 3 6 7.
    __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xd8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_or_si256(words, force));
  }
  return i;
}

TQ_AVX2 int32_t wordsToLanesAvx2(ExpandedPixel* out, const uint32_t* in, int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 4)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 4), b);
  }
  return i;
}

// s + ((256 - sA) x d >> 8) per lane, kept to 8 bits, as overLanePair.
TQ_AVX2 inline __m256i overFour(__m256i s, __m256i d) {
  const __m256i full = _mm256_set1_epi16(256), low = _mm256_set1_epi16(0xff);
  __m256i k = _mm256_sub_epi16(full, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xff), 0xff));
  return _mm256_and_si256(_mm256_add_epi16(s, _mm256_srli_epi16(_mm256_mullo_epi16(d, k), 8)), low);
}

TQ_AVX2 int32_t sourceOverAvx2(const ExpandedPixel* src, ExpandedPixel* dst, int32_t n) {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    auto* d = reinterpret_cast<__m256i*>(dst + i);
    const auto* s = reinterpret_cast<const __m256i*>(src + i);
    __m256i r0 = overFour(_mm256_loadu_si256(s), _mm256_loadu_si256(d));
    __m256i r1 = overFour(_mm256_loadu_si256(s + 1), _mm256_loadu_si256(d + 1));
    _mm256_storeu_si256(d, r0);
    _mm256_storeu_si256(d + 1, r1);
  }
  return i;
}

// Eight pixels' lanes (each below 256) as their words; the pack works
// within each half, giving pixels 0 1 4 5 | 2 3 6 7.
TQ_AVX2 inline __m256i packEight(__m256i lo, __m256i hi) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xd8);
}

// bilinearTableRowAvx2's samples put over the words at dst, eight at a
// time: each group's sums pack to words as lanesToWordsAvx2 packs them; a
// group that is all opaque replaces its words (source-over of an opaque
// pixel gives the pixel whatever lies below), any other goes over them as
// overFour does. Its reads of the rows come before its writes of the group.
TQ_AVX2 int32_t bilinearTableRowOverAvx2(const __m128i (*table)[2], const uint32_t* r0, const uint32_t* r1,
                                         int32_t position, int32_t du, int32_t n, uint32_t* dst) {
  const __m256i colour = _mm256_set1_epi32(0x00ffffff), ones = _mm256_set1_epi32(-1);
  const auto* entries = reinterpret_cast<const uint8_t*>(table);
  int32_t i = 0;
  int64_t u = position;
  for (; i + 8 <= n; i += 8) {
    const __m256i lo = fourSamples(entries, r0, r1, u, du);
    const __m256i hi = fourSamples(entries, r0, r1, u, du);
    __m256i words = packEight(lo, hi);
    auto* out = reinterpret_cast<__m256i*>(dst + i);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_or_si256(words, colour), ones)) != -1) {
      const __m256i under = _mm256_loadu_si256(out);
      words = packEight(overFour(lo, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(under))),
                        overFour(hi, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(under, 1))));
    }
    _mm256_storeu_si256(out, words);
  }
  return i;
}

// min(S + D, 255) per lane, eight pixels a step.
TQ_AVX2 int32_t addLanesAvx2(const ExpandedPixel* src, ExpandedPixel* dst, int32_t n) {
  const __m256i top = _mm256_set1_epi16(255);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    auto* d = reinterpret_cast<__m256i*>(dst + i);
    const auto* s = reinterpret_cast<const __m256i*>(src + i);
    const __m256i r0 = _mm256_min_epu16(_mm256_add_epi16(_mm256_loadu_si256(s), _mm256_loadu_si256(d)), top);
    const __m256i r1 = _mm256_min_epu16(_mm256_add_epi16(_mm256_loadu_si256(s + 1), _mm256_loadu_si256(d + 1)), top);
    _mm256_storeu_si256(d, r0);
    _mm256_storeu_si256(d + 1, r1);
  }
  return i;
}

// Each byte of a plus its byte of b, saturated, into dst, sixteen words a
// step (dst may be a).
TQ_AVX2 int32_t addWordsAvx2(uint32_t* dst, const uint32_t* a, const uint32_t* b, int32_t n) {
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const auto* x = reinterpret_cast<const __m256i*>(a + i);
    const auto* y = reinterpret_cast<const __m256i*>(b + i);
    const __m256i r0 = _mm256_adds_epu8(_mm256_loadu_si256(x), _mm256_loadu_si256(y));
    const __m256i r1 = _mm256_adds_epu8(_mm256_loadu_si256(x + 1), _mm256_loadu_si256(y + 1));
    auto* d = reinterpret_cast<__m256i*>(dst + i);
    _mm256_storeu_si256(d, r0);
    _mm256_storeu_si256(d + 1, r1);
  }
  return i;
}

// over put over under into dst as the lanes' source-over leaves it, per
// channel (o + ((u x (256 - oA)) >> 8)) & 255, eight words a step; with
// clearLeaves a word of over with alpha 0 counts as zero.
TQ_AVX2 int32_t overWordsAvx2(uint32_t* dst, const uint32_t* under, const uint32_t* over, int32_t n,
                              bool clearLeaves) {
  const __m256i zero = _mm256_setzero_si256(), alpha = _mm256_set1_epi32(int32_t(0xff000000u));
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(over + i));
    const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(under + i));
    if (clearLeaves) o = _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_and_si256(o, alpha), zero), o);
    const __m256i r = _mm256_packus_epi16(overFour(_mm256_unpacklo_epi8(o, zero), _mm256_unpacklo_epi8(u, zero)),
                                          overFour(_mm256_unpackhi_epi8(o, zero), _mm256_unpackhi_epi8(u, zero)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), r);
  }
  return i;
}

TQ_AVX2 int32_t orWordsAvx2(uint32_t* dst, const uint32_t* src, int32_t n, uint32_t orMask) {
  const __m256i mask = _mm256_set1_epi32(int32_t(orMask));
  int32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const auto* s = reinterpret_cast<const __m256i*>(src + i);
    auto* d = reinterpret_cast<__m256i*>(dst + i);
    const __m256i v0 = _mm256_loadu_si256(s), v1 = _mm256_loadu_si256(s + 1);
    const __m256i v2 = _mm256_loadu_si256(s + 2), v3 = _mm256_loadu_si256(s + 3);
    _mm256_storeu_si256(d, _mm256_or_si256(v0, mask));
    _mm256_storeu_si256(d + 1, _mm256_or_si256(v1, mask));
    _mm256_storeu_si256(d + 2, _mm256_or_si256(v2, mask));
    _mm256_storeu_si256(d + 3, _mm256_or_si256(v3, mask));
  }
  return i;
}

// Eight words a step of blendRowApart's arithmetic: each channel
// (s + ((t * (256 - sa)) >> 8)) & 255 in 16-bit lanes (t * 256 at most
// 65280), a transparent source leaving the target. Groups wholly
// transparent are skipped, wholly opaque ones stored as they are: the
// arithmetic gives the same there, and a cached image is mostly both.
TQ_AVX2 inline __m256i wordsOverFour(__m256i s16, __m256i t16) {
  const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s16, 0xff), 0xff);
  const __m256i part =
      _mm256_srli_epi16(_mm256_mullo_epi16(t16, _mm256_sub_epi16(_mm256_set1_epi16(256), a)), 8);
  return _mm256_and_si256(_mm256_add_epi16(s16, part), _mm256_set1_epi16(0x00ff));
}

TQ_AVX2 int32_t blendWordsOverAvx2(const uint32_t* src, uint32_t* dst, int32_t n) {
  const __m256i alpha = _mm256_set1_epi32(int32_t(0xff000000u)), zero = _mm256_setzero_si256();
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i sa = _mm256_and_si256(s, alpha);
    if (_mm256_testz_si256(s, alpha)) continue;
    auto* d = reinterpret_cast<__m256i*>(dst + i);
    const __m256i opaque = _mm256_cmpeq_epi32(sa, alpha);
    if (_mm256_movemask_epi8(opaque) == -1) {
      _mm256_storeu_si256(d, s);
      continue;
    }
    const __m256i t = _mm256_loadu_si256(d);
    const __m256i clear = _mm256_cmpeq_epi32(sa, zero);
    // Each word wholly opaque or wholly clear (an image's edges on whole
    // pixels): the opaque ones replace theirs, as the sums would.
    if (_mm256_movemask_epi8(_mm256_or_si256(opaque, clear)) == -1) {
      _mm256_storeu_si256(d, _mm256_blendv_epi8(t, s, opaque));
      continue;
    }
    const __m256i o = _mm256_packus_epi16(
        wordsOverFour(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(t, zero)),
        wordsOverFour(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(t, zero)));
    _mm256_storeu_si256(d, _mm256_blendv_epi8(o, t, clear));
  }
  return i;
}

#undef TQ_AVX2

}  // namespace

ExpandedPixel bilinearPixel(const SampleImage& img, int32_t u, int32_t v) {
  Taps t = tapsAt(img, u, v);
  Weights w(u, v);
  uint64_t sum = spread(t.p00) * w.w00 + spread(t.p10) * w.w10 + spread(t.p01) * w.w01 + spread(t.p11) * w.w11;
  return std::bit_cast<ExpandedPixel>((sum >> 8) & 0x00ff00ff00ff00ffull);
}

namespace {

// The last few row pairs' weight tables, each kept for the next run on the
// same vertical fraction: a scaled row comes in several pieces, and a scale
// by a simple ratio visits a few fractions in turn (0.75 three, 2 two), so
// each row would otherwise build its table anew (a build costs about a
// hundred pixels). The oldest is replaced.
struct RowTable {
  alignas(32) __m128i entries[256][2];
  int32_t key = -1;
};
struct RowTables {
  RowTable slot[4];
  uint32_t next = 0;
};

// The weight table of a run of n positions from vertical position v, or
// null where the run takes the general path: runs that leave their row
// pair, and short ones whose table is not kept.
//
// Along one source row pair only the column moves, and the weights depend
// on the column's fraction alone. Each fraction's weights are laid out once
// as 16-bit lanes beside the taps they multiply: (w00 x4, w10 x4) for the
// top pair, (w01 x4, w11 x4) for the bottom one. Every lane's sum of
// products stays below 2^16, so 16-bit arithmetic is exact.
using WeightEntry = __m128i[2];

WeightEntry* rowWeightTable(int32_t v, int32_t dv, int32_t n, bool wide) {
  if (dv != 0 || n < 8) return nullptr;
  thread_local RowTables tables;
  const int32_t key = int32_t((uint32_t(v) >> 8) & 255) | (wide ? 256 : 0);
  RowTable* found = nullptr;
  for (RowTable& t : tables.slot)
    if (t.key == key) found = &t;
  if (!found && n < 128) return nullptr;
  if (found) return found->entries;
  RowTable& cached = tables.slot[tables.next++ & 3];
  __m128i (*table)[2] = cached.entries;
  cached.key = key;
  if (wide) {
    buildWeightTableAvx2(table, v);
    return table;
  }
  __m128i fxs = _mm_set_epi32(0x300, 0x200, 0x100, 0);
  const __m128i fy = _mm_set1_epi32(v), step = _mm_set1_epi32(0x400);
  auto lay = [](__m128i pair) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(pair, 0x00), 0x55); };
  for (int f = 0; f < 256; f += 4) {
    WeightLanes w(fxs, fy);
    table[f][0] = lay(_mm_shuffle_epi32(w.top, 0x00));
    table[f][1] = lay(_mm_shuffle_epi32(w.bottom, 0x00));
    table[f + 1][0] = lay(_mm_shuffle_epi32(w.top, 0x55));
    table[f + 1][1] = lay(_mm_shuffle_epi32(w.bottom, 0x55));
    table[f + 2][0] = lay(_mm_shuffle_epi32(w.top, 0xaa));
    table[f + 2][1] = lay(_mm_shuffle_epi32(w.bottom, 0xaa));
    table[f + 3][0] = lay(_mm_shuffle_epi32(w.top, 0xff));
    table[f + 3][1] = lay(_mm_shuffle_epi32(w.bottom, 0xff));
    fxs = _mm_add_epi32(fxs, step);
  }
  return table;
}

}  // namespace

// Every position of the n lies where its right and lower taps are inside
// the image: the pairs load straight from the rows.
void bilinearRowInside(const SampleImage& img, int32_t u, int32_t v, int32_t du, int32_t dv, int32_t n,
                    ExpandedPixel* out) {
  // Positions step modulo 2^32: the one after the last sample may pass
  // 2^31, and is never read.
  auto advance = [](int32_t p, int32_t d) { return int32_t(uint32_t(p) + uint32_t(d)); };
  const uint32_t* bits = img.bits;
  const int64_t stride = img.stride;
  int32_t i = 0;
  const bool wide = useAvx2();
  if (WeightEntry* table = rowWeightTable(v, dv, n, wide)) {
    const uint32_t* r0 = bits + int64_t(v >> 16) * stride;
    const uint32_t* r1 = r0 + stride;
    const __m128i zero = _mm_setzero_si128();
    // Both taps of each row of one position, weighted (left taps' lanes
    // low, right taps' high).
    auto one = [&]() {
      const int32_t x = u >> 16;
      const __m128i* w = table[(uint32_t(u) >> 8) & 255];
      u = advance(u, du);
      return _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(pairAt(r0 + x), zero), w[0]),
                           _mm_mullo_epi16(_mm_unpacklo_epi8(pairAt(r1 + x), zero), w[1]));
    };
    auto two = [](__m128i a, __m128i b) {
      return _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b)), 8);
    };
    if (wide) i = bilinearTableRowAvx2(table, r0, r1, u, du, n, out);
    for (; i + 4 <= n; i += 4) {
      __m128i s0 = one(), s1 = one(), s2 = one(), s3 = one();
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), two(s0, s1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 2), two(s2, s3));
    }
    for (; i + 2 <= n; i += 2) {
      __m128i s0 = one(), s1 = one();
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), two(s0, s1));
    }
    if (i < n) out[i] = bilinearPixel(img, u, v);
    return;
  }
  if (useAvx2()) {
    // Every tap lies inside, so a row offset is below (h + 1) x |stride|.
    const bool smallOffsets = (int64_t(img.height) + 1) * (std::abs(stride) + 1) <= INT32_MAX;
    i = bilinearRowAvx2(bits, stride, smallOffsets, u, v, du, dv, n, out);
  }
  // Four at a time, the weights of all four computed in vector lanes (the
  // positions all lie inside, so the lanes' stepping never wraps).
  const __m128i u4 = _mm_set1_epi32(int32_t(uint32_t(du) * 4u)), v4 = _mm_set1_epi32(int32_t(uint32_t(dv) * 4u));
  __m128i uv = _mm_set_epi32(int32_t(uint32_t(u) + 3u * uint32_t(du)), int32_t(uint32_t(u) + 2u * uint32_t(du)),
                             int32_t(uint32_t(u) + uint32_t(du)), u);
  __m128i vv = _mm_set_epi32(int32_t(uint32_t(v) + 3u * uint32_t(dv)), int32_t(uint32_t(v) + 2u * uint32_t(dv)),
                             int32_t(uint32_t(v) + uint32_t(dv)), v);
  for (; i + 4 <= n; i += 4) {
    WeightLanes w(uv, vv);
    auto one = [&](__m128i wTop, __m128i wBottom) {
      const uint32_t* p = bits + int64_t(v >> 16) * stride + (u >> 16);
      u = advance(u, du);
      v = advance(v, dv);
      return mixTaps(pairAt(p), pairAt(p + stride), wTop, wBottom);
    };
    __m128i sum[4];
    sum[0] = one(_mm_shuffle_epi32(w.top, 0x00), _mm_shuffle_epi32(w.bottom, 0x00));
    sum[1] = one(_mm_shuffle_epi32(w.top, 0x55), _mm_shuffle_epi32(w.bottom, 0x55));
    sum[2] = one(_mm_shuffle_epi32(w.top, 0xaa), _mm_shuffle_epi32(w.bottom, 0xaa));
    sum[3] = one(_mm_shuffle_epi32(w.top, 0xff), _mm_shuffle_epi32(w.bottom, 0xff));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packSums(sum[0], sum[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 2), packSums(sum[2], sum[3]));
    uv = _mm_add_epi32(uv, u4);
    vv = _mm_add_epi32(vv, v4);
  }
  for (; i + 2 <= n; i += 2) {
    int32_t u1 = advance(u, du), v1 = advance(v, dv);
    const uint32_t* a = bits + int64_t(v >> 16) * stride + (u >> 16);
    const uint32_t* b = bits + int64_t(v1 >> 16) * stride + (u1 >> 16);
    __m128i two = mixLoaded(pairAt(a), pairAt(a + stride), Weights(u, v), pairAt(b), pairAt(b + stride),
                            Weights(u1, v1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), two);
    u = advance(u1, du);
    v = advance(v1, dv);
  }
  if (i < n) out[i] = bilinearPixel(img, u, v);
}

namespace {

// Any positions: taps past the right or bottom edge wrap.
void bilinearWrapping(const SampleImage& img, int32_t u, int32_t v, int32_t du, int32_t dv, int32_t n,
                      ExpandedPixel* out) {
  int32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    int32_t u1 = int32_t(uint32_t(u) + uint32_t(du)), v1 = int32_t(uint32_t(v) + uint32_t(dv));
    __m128i two = mixTwo(tapsAt(img, u, v), Weights(u, v), tapsAt(img, u1, v1), Weights(u1, v1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), two);
    u = int32_t(uint32_t(u1) + uint32_t(du));
    v = int32_t(uint32_t(v1) + uint32_t(dv));
  }
  if (i < n) out[i] = bilinearPixel(img, u, v);
}

}  // namespace

void bilinearRow(const SampleImage& img, int32_t u, int32_t v, int32_t du, int32_t dv, int32_t count,
                 ExpandedPixel* out) {
  // The positions whose taps all lie inside form one stretch of the row (the
  // positions lie on a line); when it holds either end, it takes the inside
  // form and the rest (the wrap at the right or bottom edge) the other.
  auto inside = [&](int64_t i) {
    int64_t uu = int64_t(u) + int64_t(du) * i, vv = int64_t(v) + int64_t(dv) * i;
    return uu >= 0 && vv >= 0 && (uu >> 16) + 1 < img.width && (vv >> 16) + 1 < img.height;
  };
  auto at = [](int32_t p, int32_t d, int32_t i) { return int32_t(uint32_t(p) + uint32_t(d) * uint32_t(i)); };
  if (count >= 4 && inside(0)) {
    // The last inside position: inside(lo) holds, inside(hi) does not.
    int32_t lo = 0, hi = count;
    if (inside(count - 1)) lo = count - 1;
    while (hi - lo > 1) {
      int32_t mid = lo + (hi - lo) / 2;
      (inside(mid) ? lo : hi) = mid;
    }
    bilinearRowInside(img, u, v, du, dv, lo + 1, out);
    bilinearWrapping(img, at(u, du, lo + 1), at(v, dv, lo + 1), du, dv, count - lo - 1, out + lo + 1);
    return;
  }
  if (count >= 4 && inside(count - 1)) {
    // The first inside position: inside(hi) holds, inside(lo) does not.
    int32_t lo = 0, hi = count - 1;
    while (hi - lo > 1) {
      int32_t mid = lo + (hi - lo) / 2;
      (inside(mid) ? hi : lo) = mid;
    }
    bilinearWrapping(img, u, v, du, dv, hi, out);
    bilinearRowInside(img, at(u, du, hi), at(v, dv, hi), du, dv, count - hi, out + hi);
    return;
  }
  bilinearWrapping(img, u, v, du, dv, count, out);
}

ExpandedPixel nearestPixel(const SampleImage& img, int32_t u, int32_t v) {
  int32_t x = std::clamp(u >> 16, 0, img.width - 1), y = std::clamp(v >> 16, 0, img.height - 1);
  return ExpandedPixel::fromArgb(img.bits[int64_t(y) * img.stride + x]);
}

void nearestRow(const SampleImage& img, int32_t u, int32_t v, int32_t du, int32_t dv, int32_t count,
                ExpandedPixel* out) {
  const __m128i zero = _mm_setzero_si128();
  int32_t i = 0;
  if (dv == 0) {
    // Along one source row: only the column moves.
    const uint32_t* row = img.bits + int64_t(std::clamp(v >> 16, 0, img.height - 1)) * img.stride;
    const int64_t last = int64_t(u) + int64_t(du) * (count - 1);
    if (u >= 0 && last >= 0 && (u >> 16) < img.width && (last >> 16) < img.width) {
      // Both ends inside, so every column between: no clamping.
      // Eight at a time, the columns from one running position (the pairs
      // of words joined before widening).
      const uint32_t d = uint32_t(du);
      uint32_t uu = uint32_t(u);
      auto word = [&](uint32_t k) { return _mm_cvtsi32_si128(int32_t(row[int32_t(uu + k * d) >> 16])); };
      for (; i + 8 <= count; i += 8) {
        __m128i a = _mm_unpacklo_epi64(_mm_unpacklo_epi32(word(0), word(1)), _mm_unpacklo_epi32(word(2), word(3)));
        __m128i b = _mm_unpacklo_epi64(_mm_unpacklo_epi32(word(4), word(5)), _mm_unpacklo_epi32(word(6), word(7)));
        uu += 8 * d;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(a, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 2), _mm_unpackhi_epi8(a, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpacklo_epi8(b, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 6), _mm_unpackhi_epi8(b, zero));
      }
      for (; i + 4 <= count; i += 4) {
        __m128i a = _mm_unpacklo_epi64(_mm_unpacklo_epi32(word(0), word(1)), _mm_unpacklo_epi32(word(2), word(3)));
        uu += 4 * d;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(a, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 2), _mm_unpackhi_epi8(a, zero));
      }
      u = int32_t(uu);
    }
    for (; i + 2 <= count; i += 2) {
      int32_t x0 = std::clamp(u >> 16, 0, img.width - 1);
      u = int32_t(uint32_t(u) + uint32_t(du));
      int32_t x1 = std::clamp(u >> 16, 0, img.width - 1);
      u = int32_t(uint32_t(u) + uint32_t(du));
      __m128i pair = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(row[x0])), _mm_cvtsi32_si128(int32_t(row[x1])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(pair, zero));
    }
  }
  for (; i < count; ++i) {
    out[i] = nearestPixel(img, u, v);
    u = int32_t(uint32_t(u) + uint32_t(du));
    v = int32_t(uint32_t(v) + uint32_t(dv));
  }
}

void nearestWordsInside(const SampleImage& img, int32_t u, int32_t v, int32_t du, int32_t dv, int32_t count,
                        uint32_t* out, uint32_t orMask) {
  // Positions step modulo 2^32 (the one after the last may pass 2^31).
  uint32_t uu = uint32_t(u), vv = uint32_t(v);
  const uint32_t d = uint32_t(du);
  int32_t i = 0;
  if (dv == 0) {
    const uint32_t* row = img.bits + int64_t(v >> 16) * img.stride;
    for (; i + 4 <= count; i += 4) {
      uint32_t a = row[int32_t(uu) >> 16], b = row[int32_t(uu + d) >> 16];
      uint32_t c = row[int32_t(uu + 2 * d) >> 16], e = row[int32_t(uu + 3 * d) >> 16];
      uu += 4 * d;
      out[i] = a | orMask;
      out[i + 1] = b | orMask;
      out[i + 2] = c | orMask;
      out[i + 3] = e | orMask;
    }
    for (; i < count; ++i, uu += d) out[i] = row[int32_t(uu) >> 16] | orMask;
    return;
  }
  for (; i < count; ++i, uu += d, vv += uint32_t(dv))
    out[i] = img.bits[int64_t(int32_t(vv) >> 16) * img.stride + (int32_t(uu) >> 16)] | orMask;
}

int32_t lanesToWordsWide(uint32_t* out, const ExpandedPixel* in, int32_t n, uint32_t orMask) {
  return useAvx2() ? lanesToWordsAvx2(out, in, n, orMask) : 0;
}

int32_t wordsToLanesWide(ExpandedPixel* out, const uint32_t* in, int32_t n) {
  return useAvx2() ? wordsToLanesAvx2(out, in, n) : 0;
}

int32_t sourceOverWide(const ExpandedPixel* src, ExpandedPixel* dst, int32_t n) {
  return useAvx2() ? sourceOverAvx2(src, dst, n) : 0;
}

int32_t bilinearRowInsideOverWide(const SampleImage& img, int32_t u, int32_t v, int32_t du, int32_t dv, int32_t n,
                                  uint32_t* dst) {
  if (!useAvx2()) return 0;
  const WeightEntry* table = rowWeightTable(v, dv, n, true);
  if (!table) return 0;
  const uint32_t* r0 = img.bits + int64_t(v >> 16) * img.stride;
  return bilinearTableRowOverAvx2(table, r0, r0 + img.stride, u, du, n, dst);
}

int32_t addLanesWide(const ExpandedPixel* src, ExpandedPixel* dst, int32_t n) {
  return useAvx2() ? addLanesAvx2(src, dst, n) : 0;
}

int32_t addWordsWide(uint32_t* dst, const uint32_t* a, const uint32_t* b, int32_t n) {
  return useAvx2() ? addWordsAvx2(dst, a, b, n) : 0;
}

int32_t overWordsWide(uint32_t* dst, const uint32_t* under, const uint32_t* over, int32_t n, bool clearLeaves) {
  return useAvx2() ? overWordsAvx2(dst, under, over, n, clearLeaves) : 0;
}

int32_t orWordsWide(uint32_t* dst, const uint32_t* src, int32_t n, uint32_t orMask) {
  return useAvx2() ? orWordsAvx2(dst, src, n, orMask) : 0;
}

void orWordsInPlace(uint32_t* p, int32_t n, uint32_t orMask) {
  // The wide form loads each group before storing it, so it may write over
  // what it reads.
  int32_t i = useAvx2() ? orWordsAvx2(p, p, n, orMask) : 0;
  const __m128i mask = _mm_set1_epi32(int32_t(orMask));
  for (; i + 4 <= n; i += 4) {
    auto* q = reinterpret_cast<__m128i*>(p + i);
    _mm_storeu_si128(q, _mm_or_si128(_mm_loadu_si128(q), mask));
  }
  for (; i < n; ++i) p[i] |= orMask;
}

int32_t blendWordsOverWide(const uint32_t* src, uint32_t* dst, int32_t n) {
  return useAvx2() ? blendWordsOverAvx2(src, dst, n) : 0;
}

void setPixelSpansWide(bool wide) { avx2Wanted().store(wide, std::memory_order_relaxed); }

}  // namespace tq
