/*
 * Rebuilds 8 x 8 blocks of samples: it inverse transforms coefficients, forms predictions by
 * copying or by bilinear or bicubic filtering, and smooths edges inside a 12 x 12 area. The
 * transform picks AVX2 or scalar code at run time, while prediction and the row edge filter pick
 * SSE2 or scalar code when compiled. Vector and scalar paths round, wrap and clamp at the same
 * points, so a change to one needs the same change in the other. A prediction has to be in the
 * destination before a residual is added to it, because the Add functions read and overwrite the
 * same samples.
 */
#include "media/codecs/vp6_reconstruction.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tq {
namespace {

// cos(k * pi / 16) scaled by 65536.
constexpr int32_t kC1 = 64277, kC2 = 60547, kC3 = 54491, kC4 = 46341, kC5 = 36410, kC6 = 25080, kC7 = 12785;

// The product's high half; wraps like a 32-bit multiply for hostile values.
inline int32_t mulHigh(int32_t c, int32_t x) { return int32_t(uint32_t(c) * uint32_t(x)) >> 16; }

// One 1-D inverse transform of eight values; `bias` enters the two even
// sums that every output takes one of.
inline void inverse8(const int32_t i[8], int32_t bias, int32_t o[8]) {
  // The odd inputs are handled in pairs, 1 with 7 and 3 with 5. Each product is shifted down on
  // its own before the sum, so merging two products into one shift would change the rounding.
  const int32_t a = mulHigh(kC1, i[1]) + mulHigh(kC7, i[7]);
  const int32_t b = mulHigh(kC7, i[1]) - mulHigh(kC1, i[7]);
  const int32_t c = mulHigh(kC3, i[3]) + mulHigh(kC5, i[5]);
  const int32_t d = mulHigh(kC3, i[5]) - mulHigh(kC5, i[3]);
  const int32_t ad = mulHigh(kC4, a - c), bd = mulHigh(kC4, b - d);
  const int32_t cd = a + c, dd = b + d;
  // The sum of two inputs can pass 46340, above which the product with kC4 no longer fits 32 bits.
  // 32767 + 32767 does so, and the wrapped result is the one the vector code reproduces.
  const int32_t e = mulHigh(kC4, i[0] + i[4]) + bias, f = mulHigh(kC4, i[0] - i[4]) + bias;
  const int32_t g = mulHigh(kC2, i[2]) + mulHigh(kC6, i[6]);
  const int32_t h = mulHigh(kC6, i[2]) - mulHigh(kC2, i[6]);
  const int32_t ed = e - g, gd = e + g, add = f + ad, bdd = bd - h, fd = f - ad, hd = bd + h;
  // Outputs come in pairs, the sum and the difference of the same two terms. The pairs are 0/7,
  // 1/2, 3/4 and 5/6, so the indices are not mirrored throughout.
  o[0] = gd + cd;
  o[7] = gd - cd;
  o[1] = add + hd;
  o[2] = add - hd;
  o[3] = ed + dd;
  o[4] = ed - dd;
  o[5] = fd + bdd;
  o[6] = fd - bdd;
}

// Rows first, kept to 16 bits; then columns with rounding, shifted by 4.
void transformScalar(const int16_t in[64], int32_t out[64]) {
  int16_t mid[64];
  int32_t v[8], r[8];
  for (int y = 0; y < 8; ++y) {
    for (int k = 0; k < 8; ++k) v[k] = in[y * 8 + k];
    inverse8(v, 0, r);
    // An output adds up to seven products of 16-bit size, so it can exceed 16 bits. The cast keeps
    // the low half, turning 40000 into -25536, and the second pass depends on that value.
    for (int k = 0; k < 8; ++k) mid[y * 8 + k] = int16_t(r[k]);
  }
  for (int x = 0; x < 8; ++x) {
    for (int k = 0; k < 8; ++k) v[k] = mid[k * 8 + x];
    // The bias of 8 is half of the divisor 16, so the shift below rounds to nearest: 23 gives 31
    // >> 4 = 1 and 24 gives 32 >> 4 = 2.
    inverse8(v, 8, r);
    // Seven 16-bit products shifted by 4 stay within 14336 in magnitude, so adding 128 or a sample
    // afterwards cannot overflow.
    for (int k = 0; k < 8; ++k) out[k * 8 + x] = r[k] >> 4;
  }
}

#if defined(__x86_64__)
// The same arithmetic eight transforms at a time in 32-bit lanes: the low
// half of each lane's product is the wrapped 32-bit product, so every result
// equals the scalar one.
#define TQ_AVX2 __attribute__((target("avx2")))

TQ_AVX2 inline __m256i mulHighV(int32_t c, __m256i x) {
  return _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(c), x), 16);
}

// The last stages of the 8-point transform, from the odd part's products
// (a, b, c, d) and the even part's sums (e, f, g, h).
TQ_AVX2 inline void butterflyV(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e, __m256i f, __m256i g,
                               __m256i h, __m256i o[8]) {
  // Must stay in step with the end of inverse8; both the full and the four-input transform finish
  // here.
  const __m256i ad = mulHighV(kC4, _mm256_sub_epi32(a, c)), bd = mulHighV(kC4, _mm256_sub_epi32(b, d));
  const __m256i cd = _mm256_add_epi32(a, c), dd = _mm256_add_epi32(b, d);
  const __m256i ed = _mm256_sub_epi32(e, g), gd = _mm256_add_epi32(e, g);
  const __m256i add = _mm256_add_epi32(f, ad), bdd = _mm256_sub_epi32(bd, h);
  const __m256i fd = _mm256_sub_epi32(f, ad), hd = _mm256_add_epi32(bd, h);
  o[0] = _mm256_add_epi32(gd, cd);
  o[7] = _mm256_sub_epi32(gd, cd);
  o[1] = _mm256_add_epi32(add, hd);
  o[2] = _mm256_sub_epi32(add, hd);
  o[3] = _mm256_add_epi32(ed, dd);
  o[4] = _mm256_sub_epi32(ed, dd);
  o[5] = _mm256_add_epi32(fd, bdd);
  o[6] = _mm256_sub_epi32(fd, bdd);
}

// Lane n of every register belongs to transform n, so i[k] holds input k of eight separate
// transforms. Callers must transpose row-ordered data first.
TQ_AVX2 inline void inverse8V(const __m256i i[8], __m256i bias, __m256i o[8]) {
  const __m256i a = _mm256_add_epi32(mulHighV(kC1, i[1]), mulHighV(kC7, i[7]));
  const __m256i b = _mm256_sub_epi32(mulHighV(kC7, i[1]), mulHighV(kC1, i[7]));
  const __m256i c = _mm256_add_epi32(mulHighV(kC3, i[3]), mulHighV(kC5, i[5]));
  const __m256i d = _mm256_sub_epi32(mulHighV(kC3, i[5]), mulHighV(kC5, i[3]));
  const __m256i e = _mm256_add_epi32(mulHighV(kC4, _mm256_add_epi32(i[0], i[4])), bias);
  const __m256i f = _mm256_add_epi32(mulHighV(kC4, _mm256_sub_epi32(i[0], i[4])), bias);
  const __m256i g = _mm256_add_epi32(mulHighV(kC2, i[2]), mulHighV(kC6, i[6]));
  const __m256i h = _mm256_sub_epi32(mulHighV(kC6, i[2]), mulHighV(kC2, i[6]));
  butterflyV(a, b, c, d, e, f, g, h, o);
}

TQ_AVX2 inline void transpose8(__m256i m[8]) {
  // Works in three stages, each reading one array and writing another, as a result needs inputs
  // that an update in place would already have replaced. First 32-bit elements of neighbouring
  // rows are interleaved, then 64-bit pairs, then 128-bit halves are joined.
  __m256i t[8], u[8];
  _Pragma("GCC unroll 8")
  for (int k = 0; k < 8; k += 2) {
    t[k] = _mm256_unpacklo_epi32(m[k], m[k + 1]);
    t[k + 1] = _mm256_unpackhi_epi32(m[k], m[k + 1]);
  }
  _Pragma("GCC unroll 8")
  for (int k = 0; k < 8; k += 4) {
    // The unpack instructions work inside each 128-bit half. After this stage u[0] therefore holds
    // element 0 of rows 0 to 3 in its low half and element 4 of the same rows in its high half.
    u[k] = _mm256_unpacklo_epi64(t[k], t[k + 2]);
    u[k + 1] = _mm256_unpackhi_epi64(t[k], t[k + 2]);
    u[k + 2] = _mm256_unpacklo_epi64(t[k + 1], t[k + 3]);
    u[k + 3] = _mm256_unpackhi_epi64(t[k + 1], t[k + 3]);
  }
  _Pragma("GCC unroll 8")
  for (int k = 0; k < 4; ++k) {
    // 0x20 joins the two low halves and 0x31 the two high ones, so u[0] and u[4] give columns 0
    // and 4.
    m[k] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x20);
    m[k + 4] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x31);
  }
}

// inverse8V when inputs 4 to 7 are zero (the products of zero drop out).
TQ_AVX2 inline void inverse4V(const __m256i i[8], __m256i bias, __m256i o[8]) {
  const __m256i a = mulHighV(kC1, i[1]);
  const __m256i b = mulHighV(kC7, i[1]);
  const __m256i c = mulHighV(kC3, i[3]);
  // The product is negated after its shift, as in inverse8V. Negating the constant would round
  // differently: for an input of 1, 36410 >> 16 is 0 but -36410 >> 16 is -1.
  const __m256i d = _mm256_sub_epi32(_mm256_setzero_si256(), mulHighV(kC5, i[3]));
  const __m256i e = _mm256_add_epi32(mulHighV(kC4, i[0]), bias);
  // The two even sums differ only in the sign of input 4, which is zero here.
  const __m256i f = e;
  const __m256i g = mulHighV(kC2, i[2]);
  const __m256i h = mulHighV(kC6, i[2]);
  butterflyV(a, b, c, d, e, f, g, h, o);
}

// Whether only the top-left 4 x 4 coefficients can be non-zero.
inline bool onlyTopLeft(const int16_t in[64]) {
  // Gathers every coefficient outside the corner with OR, so a single non-zero one leaves a bit
  // set. The copies through memcpy avoid any alignment demand on the input.
  uint64_t rest = 0;
  _Pragma("GCC unroll 8")
  for (int y = 0; y < 4; ++y) {
    uint64_t right;
    // Eight bytes are the four coefficients in columns 4 to 7 of this row.
    std::memcpy(&right, in + y * 8 + 4, 8);
    rest |= right;
  }
  _Pragma("GCC unroll 8")
  for (int y = 4; y < 8; ++y) {
    uint64_t row[2];
    std::memcpy(row, in + y * 8, 16);
    rest |= row[0] | row[1];
  }
  return rest == 0;
}

// rows[k]: row k of the residual.
TQ_AVX2 inline void transformRowsAvx2(const int16_t in[64], __m256i rows[8]) {
  // The short path gives the same result as the full one and only skips products of zero.
  if (onlyTopLeft(in)) {
    // Rows 4 to 7 of the input and so of the intermediate are zero, and so
    // are columns 4 to 7 of the input.
    __m256i m[8], o[8];
    _Pragma("GCC unroll 8")
    for (int y = 0; y < 8; ++y)
      m[y] = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + y * 8)));
    // Columns 4 to 7 of the input become m[4] to m[7], the registers inverse4V ignores.
    transpose8(m);
    inverse4V(m, _mm256_setzero_si256(), o);
    _Pragma("GCC unroll 8")
    for (__m256i& v : o) v = _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);
    // Rows 4 to 7 of the intermediate land in o[4] to o[7]. They are zero because the first pass
    // has a bias of 0, so the second pass may use inverse4V too.
    transpose8(o);
    inverse4V(o, _mm256_set1_epi32(8), rows);
    _Pragma("GCC unroll 8")
    for (int k = 0; k < 8; ++k) rows[k] = _mm256_srai_epi32(rows[k], 4);
    return;
  }
  __m256i m[8], o[8];
  _Pragma("GCC unroll 8")
  for (int y = 0; y < 8; ++y)
    m[y] = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + y * 8)));
  transpose8(m);  // m[k]: coefficient k of every row
  inverse8V(m, _mm256_setzero_si256(), o);
  _Pragma("GCC unroll 8")
  for (__m256i& v : o) v = _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);  // kept to 16 bits
  transpose8(o);  // o[k]: row k of the intermediate
  // The lanes now run over the columns, so the output registers are already whole rows and need no
  // third transpose.
  inverse8V(o, _mm256_set1_epi32(8), rows);
  _Pragma("GCC unroll 8")
  for (int k = 0; k < 8; ++k) rows[k] = _mm256_srai_epi32(rows[k], 4);
}

TQ_AVX2 void transformAvx2(const int16_t in[64], int32_t out[64]) {
  __m256i rows[8];
  transformRowsAvx2(in, rows);
  _Pragma("GCC unroll 8")
  for (int k = 0; k < 8; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k * 8), rows[k]);
}

// Saturating to 16 and then 8 bits clamps a 32-bit value to 0..255.
TQ_AVX2 inline void storeClamped(__m256i v, uint8_t* dst) {
  // The two halves are taken apart and packed as 128-bit values, since the 256-bit pack works
  // within each half and would leave the samples out of order. As an example, 70000 becomes 32767
  // and then 255, and -5 becomes 0.
  const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(w, w));
}

TQ_AVX2 void transformPutAvx2(const int16_t in[64], uint8_t* dst, ptrdiff_t stride) {
  __m256i rows[8];
  transformRowsAvx2(in, rows);
  // The residual is centred on zero; without a prediction, 128 moves it to the middle of the
  // sample range.
  const __m256i offset = _mm256_set1_epi32(128);
  _Pragma("GCC unroll 8")
  for (int k = 0; k < 8; ++k, dst += stride) storeClamped(_mm256_add_epi32(rows[k], offset), dst);
}

TQ_AVX2 void transformAddAvx2(const int16_t in[64], uint8_t* dst, ptrdiff_t stride) {
  __m256i rows[8];
  transformRowsAvx2(in, rows);
  _Pragma("GCC unroll 8")
  for (int k = 0; k < 8; ++k, dst += stride) {
    // Widens the eight prediction samples without sign, so 200 stays 200 and is not read as -56.
    const __m256i p = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)));
    storeClamped(_mm256_add_epi32(rows[k], p), dst);
  }
}

// The processor is asked once, on the first call, and the answer is kept; C++ makes that
// initialisation thread-safe. Functions marked TQ_AVX2 may run only after this returns true, as
// other processors would stop on an illegal instruction.
bool haveAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

void transform(const int16_t in[64], int32_t out[64]) {
  if (haveAvx2())
    transformAvx2(in, out);
  else
    transformScalar(in, out);
}
#undef TQ_AVX2
#else
void transform(const int16_t in[64], int32_t out[64]) { transformScalar(in, out); }
#endif

inline uint8_t clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Bicubic tap sets by selector, at a quarter, a half and three quarters of
// a sample (luma vectors are in quarter samples, so no other fraction
// occurs). Selector 16, the one of streams before version 8, repeats 0.
const int16_t kBicubic[17][3][4] = {
  {{-4, 109, 24, -1}, {-4, 68, 68, -4}, {-1, 24, 109, -4}},  // 0
  {{-5, 110, 25, -2}, {-5, 69, 69, -5}, {-2, 25, 110, -5}},  // 1
  {{-6, 110, 26, -2}, {-6, 70, 70, -6}, {-2, 26, 110, -6}},  // 2
  {{-7, 110, 27, -2}, {-6, 70, 70, -6}, {-2, 27, 110, -7}},  // 3
  {{-8, 111, 28, -3}, {-7, 71, 71, -7}, {-3, 28, 111, -8}},  // 4
  {{-9, 111, 29, -3}, {-8, 72, 72, -8}, {-3, 29, 111, -9}},  // 5
  {{-10, 111, 30, -3}, {-9, 73, 73, -9}, {-3, 30, 111, -10}},  // 6
  {{-11, 112, 31, -4}, {-10, 74, 74, -10}, {-4, 31, 112, -11}},  // 7
  {{-12, 112, 32, -4}, {-10, 74, 74, -10}, {-4, 32, 112, -12}},  // 8
  {{-13, 112, 33, -4}, {-11, 75, 75, -11}, {-4, 33, 112, -13}},  // 9
  {{-14, 113, 34, -5}, {-12, 76, 76, -12}, {-5, 34, 112, -13}},  // 10
  {{-14, 113, 34, -5}, {-13, 77, 77, -13}, {-5, 34, 113, -14}},  // 11
  {{-15, 113, 35, -5}, {-14, 78, 78, -14}, {-5, 35, 113, -15}},  // 12
  {{-16, 113, 36, -5}, {-14, 78, 78, -14}, {-5, 36, 113, -16}},  // 13
  {{-17, 114, 37, -6}, {-15, 79, 79, -15}, {-6, 37, 114, -17}},  // 14
  {{-18, 114, 38, -6}, {-16, 80, 80, -16}, {-6, 38, 114, -18}},  // 15
  {{-4, 109, 24, -1}, {-4, 68, 68, -4}, {-1, 24, 109, -4}},  // 16
};
// Puts the full weight of 128 on the sample itself: (128 * s + 64) >> 7 is s again. The bicubic
// sets also sum to 128, so a flat area keeps its level.
const int16_t kWhole[4] = {0, 128, 0, 0};

// Loop filter strength by quantiser.
const uint8_t kLoopLimit[64] = {14, 14, 13, 13, 12, 12, 10, 10, 10, 10, 8, 8, 8, 8, 8, 8,
                                8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8, 8, 8, 8, 8, 8,
                                8,  8,  8,  8,  7,  7,  7,  7,  7,  7,  6, 6, 6, 6, 6, 6,
                                5,  5,  5,  5,  4,  4,  4,  4,  4,  4,  4, 3, 3, 3, 3, 2};

// The bounded correction: itself below the limit, falling back to zero at
// twice the limit.
inline int bound(int v, int limit) {
  // max(0, min(|v|, 2 limit - |v|)) with v's sign is the three cases
  // without a branch on the samples.
  const int m = v < 0 ? -v : v;
  // With a limit of 8, a value of 5 stays 5, 12 becomes 16 - 12 = 4, and 16 or more becomes 0.
  // Large steps, which are likely real picture edges, are thus left alone.
  const int r = std::max(0, std::min(m, 2 * limit - m));
  return v < 0 ? -r : r;
}

// One edge position: p1 p0 | q0 q1 at `step` apart.
inline void filterEdge(uint8_t* q0, ptrdiff_t step, int limit) {
  // All four samples are read before either is written. The position needs two samples before the
  // edge and two from it onwards.
  const int p1 = q0[-2 * step], p0 = q0[-step], q = q0[0], q1 = q0[step];
  // For 100 100 | 108 108 and a limit of 8 the sum is -8 + 24 + 4 = 20, so v is 2 and the edge
  // becomes 102 | 106. p1 and q1 only steer the correction and are not changed.
  const int v = bound((p1 - q1 + 3 * (q - p0) + 4) >> 3, limit);
  q0[-step] = clamp255(p0 + v);
  q0[0] = clamp255(q - v);
}

#if defined(__SSE2__)
// Twelve samples of a row, in the low twelve bytes.
inline __m128i loadTwelve(const uint8_t* p) {
  // Loads eight and then four bytes, so nothing past the twelfth sample is read; the top four
  // bytes of the register are zero.
  int32_t tail;
  std::memcpy(&tail, p + 8, 4);
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(tail));
}

inline void storeTwelve(uint8_t* p, __m128i v) {
  // Writes twelve bytes and no more, leaving the samples right of the area untouched.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
  std::memcpy(p + 8, &tail, 4);
}

// filterEdge in 16-bit lanes: the bounded correction is
// sign(v) * max(0, min(|v|, 2 limit - |v|)), which is bound()'s three cases.
inline void filterLanes(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i limit2, __m128i* np0,
                        __m128i* nq0) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i d = _mm_sub_epi16(q0, p0);
  // Stays well inside 16 bits: the largest magnitude is 255 + 3 * 255 + 4 = 1024.
  const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(p1, q1), _mm_add_epi16(d, _mm_add_epi16(d, d))),
                                    _mm_set1_epi16(4));
  const __m128i v = _mm_srai_epi16(sum, 3);
  // The absolute value is taken as the larger of v and -v, since SSE2 has no instruction for it.
  const __m128i m = _mm_max_epi16(v, _mm_sub_epi16(zero, v));
  const __m128i r = _mm_max_epi16(zero, _mm_min_epi16(m, _mm_sub_epi16(limit2, m)));
  const __m128i sign = _mm_srai_epi16(v, 15);
  // `sign` is 0 or -1 in each lane. XOR with -1 followed by subtracting -1 negates r, while 0
  // leaves it as it is.
  const __m128i c = _mm_sub_epi16(_mm_xor_si128(r, sign), sign);
  *np0 = _mm_add_epi16(p0, c);
  *nq0 = _mm_sub_epi16(q0, c);
}

// The edge between rows y - 1 and y, across all twelve columns.
inline void filterRowEdge(uint8_t* area, ptrdiff_t stride, int y, int limit) {
  uint8_t* q0p = area + y * stride;
  const __m128i zero = _mm_setzero_si128(), limit2 = _mm_set1_epi16(int16_t(2 * limit));
  // Rows y - 2 to y + 1 are loaded before anything is stored, and only the middle two are written
  // back.
  const __m128i rp1 = loadTwelve(q0p - 2 * stride), rp0 = loadTwelve(q0p - stride);
  const __m128i rq0 = loadTwelve(q0p), rq1 = loadTwelve(q0p + stride);
  __m128i lp0, lq0, hp0, hq0;
  filterLanes(_mm_unpacklo_epi8(rp1, zero), _mm_unpacklo_epi8(rp0, zero), _mm_unpacklo_epi8(rq0, zero),
              _mm_unpacklo_epi8(rq1, zero), limit2, &lp0, &lq0);
  // The upper half carries columns 8 to 11 in its first four lanes; the other four come from the
  // zero bytes and are dropped by storeTwelve.
  filterLanes(_mm_unpackhi_epi8(rp1, zero), _mm_unpackhi_epi8(rp0, zero), _mm_unpackhi_epi8(rq0, zero),
              _mm_unpackhi_epi8(rq1, zero), limit2, &hp0, &hq0);
  storeTwelve(q0p - stride, _mm_packus_epi16(lp0, hp0));
  storeTwelve(q0p, _mm_packus_epi16(lq0, hq0));
}
#endif

}  // namespace

// Skips the processor check, so its result can be compared with that of vp6InverseTransformFast on
// the same coefficients.
void vp6InverseTransformScalar(const int16_t coefficients[64], int32_t residual[64]) {
  transformScalar(coefficients, residual);
}

void vp6InverseTransformFast(const int16_t coefficients[64], int32_t residual[64]) {
  transform(coefficients, residual);
}

void vp6InverseTransform(const int16_t coefficients[64], int16_t residual[64]) {
  int32_t out[64];
  transform(coefficients, out);
  for (int i = 0; i < 64; ++i) residual[i] = int16_t(std::clamp(out[i], -32768, 32767));
}

void vp6InverseTransformPut(const int16_t coefficients[64], uint8_t* dst, ptrdiff_t stride) {
#if defined(__x86_64__)
  if (haveAvx2()) return transformPutAvx2(coefficients, dst, stride);
#endif
  // Reached when AVX2 is not available; the samples are then offset and clamped one by one to the
  // same values.
  int32_t out[64];
  transform(coefficients, out);
  for (int y = 0; y < 8; ++y, dst += stride)
    for (int x = 0; x < 8; ++x) dst[x] = clamp255(out[y * 8 + x] + 128);
}

// `dst` must already hold the prediction, and the sum is clamped once, after the residual has been
// added at full precision.
void vp6InverseTransformAdd(const int16_t coefficients[64], uint8_t* dst, ptrdiff_t stride) {
#if defined(__x86_64__)
  if (haveAvx2()) return transformAddAvx2(coefficients, dst, stride);
#endif
  int32_t out[64];
  transform(coefficients, out);
  for (int y = 0; y < 8; ++y, dst += stride)
    for (int x = 0; x < 8; ++x) dst[x] = clamp255(dst[x] + out[y * 8 + x]);
}

// Both passes of a DC-only block: only the even sums carry it.
inline int32_t dcResidual(int16_t dc) { return (mulHigh(kC4, mulHigh(kC4, dc)) + 8) >> 4; }

// Equals vp6InverseTransformPut for a block whose only non-zero coefficient is the first. A dc of
// 100 gives 70 after the first pass and 49 after the second, then (49 + 8) >> 4 = 3, so the block
// is filled with 131.
void vp6FillDc(int16_t dc, uint8_t* dst, ptrdiff_t stride) {
  const uint8_t v = clamp255(dcResidual(dc) + 128);
  for (int y = 0; y < 8; ++y, dst += stride) std::memset(dst, v, 8);
}

// The residual is the same for the whole block, but the clamp depends on each predicted sample and
// so stays inside the loop.
void vp6AddDc(int16_t dc, uint8_t* dst, ptrdiff_t stride) {
  const int32_t r = dcResidual(dc);
  for (int y = 0; y < 8; ++y, dst += stride)
    for (int x = 0; x < 8; ++x) dst[x] = clamp255(dst[x] + r);
}

void vp6PredictCopy(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride) {
  // Copies whole rows with memcpy, so a source row must not overlap its destination row.
  for (int y = 0; y < 8; ++y, src += srcStride, dst += dstStride) std::memcpy(dst, src, 8);
}

#if defined(__SSE2__)
// Eight samples widened to 16 bits, and eight results narrowed with the
// same clamp as the scalar code (saturation to 16 and then to 8 bits).
inline __m128i load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline void store8(uint8_t* p, __m128i v16) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v16, v16));
}

// ((8 - f) a + f b + 4) >> 3 for eight samples; every term fits 16 bits.
inline __m128i bilinear8(__m128i a, __m128i b, __m128i wa, __m128i wb) {
  // wa and wb sum to 8, so no total exceeds 8 * 255 + 4 = 2044 and the unsigned shift is enough.
  const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, wa), _mm_mullo_epi16(b, wb)), _mm_set1_epi16(4));
  return _mm_srli_epi16(sum, 3);
}

// The four-tap sum in 32 bits (pairs multiplied and added), rounded,
// shifted and clamped like the scalar code.
inline __m128i bicubic8(__m128i a, __m128i b, __m128i c, __m128i d, __m128i t01, __m128i t23) {
  const __m128i round = _mm_set1_epi32(64);
  // The sum needs 32 bits: with middle taps of 80 and 80 it can reach 160 * 255 = 40800, past the
  // signed 16-bit range.
  __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), t01), _mm_madd_epi16(_mm_unpacklo_epi16(c, d), t23));
  __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), t01), _mm_madd_epi16(_mm_unpackhi_epi16(c, d), t23));
  lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 7);
  hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 7);
  const __m128i w = _mm_packs_epi32(lo, hi);
  // Returns the clamped samples widened to 16 bits again, ready to be stored or fed to a second
  // pass.
  return _mm_unpacklo_epi8(_mm_packus_epi16(w, w), _mm_setzero_si128());
}

inline __m128i tapPair(int16_t first, int16_t second) {
  // The first tap goes in the low half, matching the order in which the samples are interleaved.
  // The 16-bit casts stop a negative first tap from spilling into the second: -4 and 109 give
  // 0x006DFFFC.
  return _mm_set1_epi32(int32_t(uint32_t(uint16_t(second)) << 16 | uint16_t(first)));
}
#endif

void vp6PredictBilinear(const uint8_t* src, ptrdiff_t srcStride, int fx, int fy, uint8_t* dst,
                        ptrdiff_t dstStride) {
  // fx and fy are in eighths of a sample. With both zero, no sample outside the 8 x 8 source block
  // is read.
  if (!fx && !fy) return vp6PredictCopy(src, srcStride, dst, dstStride);
#if defined(__SSE2__)
  // With one fraction zero a single pass gives what two would, since (8 * m + 4) >> 3 is m, and it
  // reads one extra column or row instead of both. Samples 10 and 20 at 3 eighths give (50 + 60 +
  // 4) >> 3 = 14.
  if (!fy || !fx) {
    const ptrdiff_t step = fx ? 1 : srcStride;
    const int f = fx ? fx : fy;
    const __m128i wa = _mm_set1_epi16(int16_t(8 - f)), wb = _mm_set1_epi16(int16_t(f));
    for (int y = 0; y < 8; ++y, src += srcStride, dst += dstStride)
      store8(dst, bilinear8(load8(src), load8(src + step), wa, wb));
    return;
  }
  const __m128i hx = _mm_set1_epi16(int16_t(8 - fx)), gx = _mm_set1_epi16(int16_t(fx));
  const __m128i hy = _mm_set1_epi16(int16_t(8 - fy)), gy = _mm_set1_epi16(int16_t(fy));
  // Each source row is filtered horizontally once and kept for the next output row, so nine rows
  // are filtered for eight results. The horizontal pass must come first, as its rounding to whole
  // samples affects the outcome.
  __m128i above = bilinear8(load8(src), load8(src + 1), hx, gx);
  for (int y = 0; y < 8; ++y, dst += dstStride) {
    src += srcStride;
    const __m128i below = bilinear8(load8(src), load8(src + 1), hx, gx);
    store8(dst, bilinear8(above, below, hy, gy));
    above = below;
  }
#else
  if (!fy || !fx) {
    const ptrdiff_t step = fx ? 1 : srcStride;
    const int f = fx ? fx : fy;
    for (int y = 0; y < 8; ++y, src += srcStride, dst += dstStride)
      for (int x = 0; x < 8; ++x) dst[x] = uint8_t(((8 - f) * src[x] + f * src[x + step] + 4) >> 3);
    return;
  }
  // Nine rows, because the last output row also blends in the row below the block.
  uint8_t mid[9][8];
  for (int y = 0; y < 9; ++y, src += srcStride)
    for (int x = 0; x < 8; ++x) mid[y][x] = uint8_t(((8 - fx) * src[x] + fx * src[x + 1] + 4) >> 3);
  for (int y = 0; y < 8; ++y, dst += dstStride)
    for (int x = 0; x < 8; ++x) dst[x] = uint8_t(((8 - fy) * mid[y][x] + fy * mid[y + 1][x] + 4) >> 3);
#endif
}

const int16_t* vp6BicubicTaps(int selector, int fraction) {
  // Turns eighths into quarters and drops an odd remainder: 2, 4 and 6 give sets 0, 1 and 2, while
  // 1 falls back to the whole-sample taps and 3 uses the quarter set. The selector is clamped to
  // the table's range.
  const int quarter = (fraction & 7) >> 1;
  return quarter ? kBicubic[std::clamp(selector, 0, 16)][quarter - 1] : kWhole;
}

// Along a filtered direction this reads one sample before the block and two after it, so the
// source must be valid that far out.
void vp6PredictBicubic(const uint8_t* src, ptrdiff_t srcStride, int fx, int fy, int selector, uint8_t* dst,
                       ptrdiff_t dstStride) {
  if (!fx && !fy) return vp6PredictCopy(src, srcStride, dst, dstStride);
#if defined(__SSE2__)
  auto row = [](const uint8_t* s, ptrdiff_t step, __m128i t01, __m128i t23) {
    return bicubic8(load8(s - step), load8(s), load8(s + step), load8(s + 2 * step), t01, t23);
  };
  // One pass is enough here; `step` chooses whether the four taps run along the row or down the
  // column.
  if (!fy || !fx) {
    const ptrdiff_t step = fx ? 1 : srcStride;
    const int16_t* t = vp6BicubicTaps(selector, fx ? fx : fy);
    const __m128i t01 = tapPair(t[0], t[1]), t23 = tapPair(t[2], t[3]);
    for (int y = 0; y < 8; ++y, src += srcStride, dst += dstStride) {
      const __m128i v = row(src, step, t01, t23);
      store8(dst, v);
    }
    return;
  }
  const int16_t* th = vp6BicubicTaps(selector, fx);
  const int16_t* tv = vp6BicubicTaps(selector, fy);
  const __m128i h01 = tapPair(th[0], th[1]), h23 = tapPair(th[2], th[3]);
  const __m128i v01 = tapPair(tv[0], tv[1]), v23 = tapPair(tv[2], tv[3]);
  // Eleven rows: one above the block, its eight, and two below, which the vertical taps of the
  // first and last output rows need.
  __m128i mid[11];
  src -= srcStride;
  for (int y = 0; y < 11; ++y, src += srcStride) mid[y] = row(src, 1, h01, h23);
  // mid[y + 1] is the row of the output itself, as mid starts one row above the block. The
  // intermediate is already rounded and clamped to 0..255, which a single combined sum would not
  // reproduce.
  for (int y = 0; y < 8; ++y, dst += dstStride) store8(dst, bicubic8(mid[y], mid[y + 1], mid[y + 2], mid[y + 3], v01, v23));
#else
  auto tap4 = [](const uint8_t* s, ptrdiff_t step, const int16_t* t) {
    // Negative outer taps can push the sum below 0 or above 255, so the clamp is needed after each
    // pass.
    return clamp255((t[0] * s[-step] + t[1] * s[0] + t[2] * s[step] + t[3] * s[2 * step] + 64) >> 7);
  };
  if (!fy || !fx) {
    const ptrdiff_t step = fx ? 1 : srcStride;
    const int16_t* t = vp6BicubicTaps(selector, fx ? fx : fy);
    for (int y = 0; y < 8; ++y, src += srcStride, dst += dstStride)
      for (int x = 0; x < 8; ++x) dst[x] = tap4(src + x, step, t);
    return;
  }
  const int16_t* th = vp6BicubicTaps(selector, fx);
  const int16_t* tv = vp6BicubicTaps(selector, fy);
  uint8_t mid[11][8];
  src -= srcStride;
  for (int y = 0; y < 11; ++y, src += srcStride)
    for (int x = 0; x < 8; ++x) mid[y][x] = tap4(src + x, 1, th);
  // A step of 8 moves one row in the packed intermediate, so the taps cover rows y to y + 3.
  for (int y = 0; y < 8; ++y, dst += dstStride)
    for (int x = 0; x < 8; ++x) dst[x] = tap4(&mid[y + 1][x], 8, tv);
#endif
}

// Uses every second sample of every second row, 16 in all. The result is the variance, 16 *
// squares - sum * sum over 16 * 16, rounded down: eight samples of 0 and eight of 10 give (12800 -
// 6400) >> 8 = 25, and a flat block gives 0.
int vp6BlockVariance(const uint8_t* src, ptrdiff_t stride) {
  int sum = 0, squares = 0;
  for (int y = 0; y < 8; y += 2, src += 2 * stride)
    for (int x = 0; x < 8; x += 2) {
      sum += src[x];
      squares += src[x] * src[x];
    }
  return (16 * squares - sum * sum) >> 8;
}

// The mask keeps the index inside the table; a value of 64 wraps round to entry 0.
int vp6LoopFilterLimit(int quantiser) { return kLoopLimit[quantiser & 63]; }

void vp6LoopFilterArea(uint8_t* area, ptrdiff_t stride, int x, int y, int limit) {
  // The filter touches x - 2 to x + 1, so an edge fits in the twelve columns only for x from 2 to
  // 10; other values mean no filtering in this direction.
  if (x > 1 && x < 11)
    for (int r = 0; r < 12; ++r) filterEdge(area + r * stride + x, 1, limit);
  // Runs second and reads samples the first edge may have changed, so swapping the two steps would
  // alter the result where the edges cross.
  if (y > 1 && y < 11) {
#if defined(__SSE2__)
    filterRowEdge(area, stride, y, limit);
#else
    for (int c = 0; c < 12; ++c) filterEdge(area + y * stride + c, stride, limit);
#endif
  }
}

}  // namespace tq
