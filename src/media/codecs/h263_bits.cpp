#include "media/codecs/h263_bits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/codecs/h263_tables.h"

namespace tq::h263 {
namespace {

// A direct lookup over the longest code's length.
struct Lookup {
  int maxBits = 0;
  std::vector<int16_t> value;
  std::vector<uint8_t> length;

  template <size_t N>
  explicit Lookup(const Code (&codes)[N]) {
    for (const Code& c : codes) maxBits = std::max<int>(maxBits, int(std::strlen(c.bits)));
    value.assign(size_t(1) << maxBits, -2);
    length.assign(size_t(1) << maxBits, 0);
    for (const Code& c : codes) {
      const int n = int(std::strlen(c.bits));
      uint32_t prefix = 0;
      for (int i = 0; i < n; ++i) prefix = prefix << 1 | uint32_t(c.bits[i] == '1');
      const uint32_t first = prefix << (maxBits - n), count = 1u << (maxBits - n);
      for (uint32_t k = 0; k < count; ++k) {
        value[first + k] = c.value;
        length[first + k] = uint8_t(n);
      }
    }
  }
  int decode(BitReader& br) const {
    const uint32_t bits = br.peek(maxBits);
    const int v = value[bits];
    if (v == -2) {
      // Zero bits read past the end are no code: the data ended.
      if (br.bitsLeft() < maxBits) br.skip(maxBits);
      return -2;
    }
    br.skip(length[bits]);
    return v;
  }
};

struct Tables {
  Lookup intraMcbpc{kIntraMcbpc};
  Lookup interMcbpc{kInterMcbpc};
  Lookup cbpy{kCbpy};
  Lookup mvd{kMvd};
  Lookup tcoef{kTcoef};
  VlcTable tcoefView{tcoef.maxBits, tcoef.value.data(), tcoef.length.data()};
  double basis[8][8];  // basis[x][u] = C(u)/2 cos((2x+1)u pi/16)
  Tables() {
    for (int x = 0; x < 8; ++x)
      for (int u = 0; u < 8; ++u) {
        basis[x][u] = (u == 0 ? std::sqrt(0.5) : 1.0) / 2.0 * std::cos((2 * x + 1) * u * M_PI / 16.0);
      }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

int16_t roundToShort(double v) { return int16_t(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v)))); }

}  // namespace

void ensureTables() { tables(); }
const VlcTable& tcoefTable() { return tables().tcoefView; }
int decodeIntraMcbpc(BitReader& br) { return tables().intraMcbpc.decode(br); }
int decodeInterMcbpc(BitReader& br) { return tables().interMcbpc.decode(br); }
int decodeCbpy(BitReader& br) { return tables().cbpy.decode(br); }
int decodeMvd(BitReader& br) { return tables().mvd.decode(br); }
int decodeTcoef(BitReader& br) { return tables().tcoef.decode(br); }

void referenceInverseDct(const int16_t in[64], int16_t out[64]) {
  const auto& b = tables().basis;
  double tmp[8][8];
  for (int v = 0; v < 8; ++v)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int u = 0; u < 8; ++u) s += b[x][u] * in[v * 8 + u];
      tmp[v][x] = s;
    }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v) s += b[y][v] * tmp[v][x];
      out[y * 8 + x] = roundToShort(s);
    }
}

namespace {

// sqrt(2) cos(k pi / 16) in 14 fractional bits. One pass of eight inputs
// with these constants gives the transform times 2 sqrt(2) * 2^14; rows keep
// three fractional bits (shift 11) and are saturated to 16 bits, columns
// drop the rest with the 1/8 of the two passes (shift 20). Arithmetic is unsigned so that hostile
// coefficients wrap instead of overflowing; coefficients of real pictures
// stay far inside 32 bits.
constexpr uint32_t kW1 = 22725, kW2 = 21407, kW3 = 19266, kW4 = 16384, kW5 = 12873,
                   kW6 = 8867, kW7 = 4520;

// One eight-point pass over x[0], x[step], ..., results in y[0..7] before
// the shift.
template <typename T>
inline void idctPass(const T* x, int step, uint32_t y[8]) {
  const uint32_t x0 = uint32_t(int32_t(x[0])), x1 = uint32_t(int32_t(x[step])),
                 x2 = uint32_t(int32_t(x[2 * step])), x3 = uint32_t(int32_t(x[3 * step])),
                 x4 = uint32_t(int32_t(x[4 * step])), x5 = uint32_t(int32_t(x[5 * step])),
                 x6 = uint32_t(int32_t(x[6 * step])), x7 = uint32_t(int32_t(x[7 * step]));
  const uint32_t a0 = kW4 * (x0 + x4), a1 = kW4 * (x0 - x4);
  const uint32_t a2 = kW6 * x2 - kW2 * x6, a3 = kW2 * x2 + kW6 * x6;
  const uint32_t e0 = a0 + a3, e3 = a0 - a3, e1 = a1 + a2, e2 = a1 - a2;
  const uint32_t o0 = kW1 * x1 + kW3 * x3 + kW5 * x5 + kW7 * x7;
  const uint32_t o1 = kW3 * x1 - kW7 * x3 - kW1 * x5 - kW5 * x7;
  const uint32_t o2 = kW5 * x1 - kW1 * x3 + kW7 * x5 + kW3 * x7;
  const uint32_t o3 = kW7 * x1 - kW5 * x3 + kW3 * x5 - kW1 * x7;
  y[0] = e0 + o0, y[7] = e0 - o0;
  y[1] = e1 + o1, y[6] = e1 - o1;
  y[2] = e2 + o2, y[5] = e2 - o2;
  y[3] = e3 + o3, y[4] = e3 - o3;
}

inline int32_t shiftRound(uint32_t v, int shift) {
  return int32_t(v + (1u << (shift - 1))) >> shift;
}

inline int16_t saturate16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

}  // namespace

void inverseDctPortable(const int16_t in[64], int16_t out[64]) {
  int16_t rows[64];
  uint32_t y[8];
  for (int r = 0; r < 8; ++r) {
    const int16_t* x = in + r * 8;
    int16_t* d = rows + r * 8;
    if ((x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7]) == 0) {
      // The pass with only x[0] set gives kW4 x[0] everywhere.
      const int16_t v = saturate16(shiftRound(kW4 * uint32_t(int32_t(x[0])), 11));
      for (int k = 0; k < 8; ++k) d[k] = v;
      continue;
    }
    idctPass(x, 1, y);
    for (int k = 0; k < 8; ++k) d[k] = saturate16(shiftRound(y[k], 11));
  }
  for (int c = 0; c < 8; ++c) {
    idctPass(rows + c, 8, y);
    for (int k = 0; k < 8; ++k) out[k * 8 + c] = saturate16(shiftRound(y[k], 20));
  }
}

#if defined(__SSE2__)
namespace {

inline void transpose8x8(__m128i r[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4), r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5), r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6), r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7), r[7] = _mm_unpackhi_epi64(b3, b7);
}


// The eight-point pass on eight lanes at once: x[u] holds input u of each
// lane. pmaddwd forms each pair of 16-bit products exactly in 32 bits; the
// sums wrap as the portable pass's unsigned ones do. Results are rounded,
// shifted and saturated to 16 bits.
alignas(16) constexpr int16_t kPairs[12][8] = {
#define TQ_PAIR(a, b) {int16_t(a), int16_t(b), int16_t(a), int16_t(b), int16_t(a), int16_t(b), int16_t(a), int16_t(b)}
    TQ_PAIR(kW4, kW4),   TQ_PAIR(kW4, -int(kW4)), TQ_PAIR(kW6, -int(kW2)), TQ_PAIR(kW2, kW6),
    TQ_PAIR(kW1, kW3),   TQ_PAIR(kW5, kW7),       TQ_PAIR(kW3, -int(kW7)), TQ_PAIR(-int(kW1), -int(kW5)),
    TQ_PAIR(kW5, -int(kW1)), TQ_PAIR(kW7, kW3),   TQ_PAIR(kW7, -int(kW5)), TQ_PAIR(kW3, -int(kW1)),
#undef TQ_PAIR
};

inline __m128i pairConstant(int i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kPairs[i])); }

// Half a pass (four lanes) from the interleaved input pairs.
template <int Shift>
inline void idctHalf(__m128i p04, __m128i p26, __m128i p13, __m128i p57, __m128i y[8]) {
  const __m128i round = _mm_set1_epi32(1 << (Shift - 1));
  const __m128i a0 = _mm_add_epi32(_mm_madd_epi16(p04, pairConstant(0)), round);
  const __m128i a1 = _mm_add_epi32(_mm_madd_epi16(p04, pairConstant(1)), round);
  const __m128i a2 = _mm_madd_epi16(p26, pairConstant(2)), a3 = _mm_madd_epi16(p26, pairConstant(3));
  const __m128i e0 = _mm_add_epi32(a0, a3), e1 = _mm_add_epi32(a1, a2);
  const __m128i e2 = _mm_sub_epi32(a1, a2), e3 = _mm_sub_epi32(a0, a3);
  const __m128i o0 = _mm_add_epi32(_mm_madd_epi16(p13, pairConstant(4)), _mm_madd_epi16(p57, pairConstant(5)));
  const __m128i o1 = _mm_add_epi32(_mm_madd_epi16(p13, pairConstant(6)), _mm_madd_epi16(p57, pairConstant(7)));
  const __m128i o2 = _mm_add_epi32(_mm_madd_epi16(p13, pairConstant(8)), _mm_madd_epi16(p57, pairConstant(9)));
  const __m128i o3 = _mm_add_epi32(_mm_madd_epi16(p13, pairConstant(10)), _mm_madd_epi16(p57, pairConstant(11)));
  y[0] = _mm_srai_epi32(_mm_add_epi32(e0, o0), Shift), y[7] = _mm_srai_epi32(_mm_sub_epi32(e0, o0), Shift);
  y[1] = _mm_srai_epi32(_mm_add_epi32(e1, o1), Shift), y[6] = _mm_srai_epi32(_mm_sub_epi32(e1, o1), Shift);
  y[2] = _mm_srai_epi32(_mm_add_epi32(e2, o2), Shift), y[5] = _mm_srai_epi32(_mm_sub_epi32(e2, o2), Shift);
  y[3] = _mm_srai_epi32(_mm_add_epi32(e3, o3), Shift), y[4] = _mm_srai_epi32(_mm_sub_epi32(e3, o3), Shift);
}

// The eight-point pass on eight lanes at once: x[u] holds input u of each
// lane. pmaddwd forms each pair of 16-bit products exactly in 32 bits; the
// sums wrap as the portable pass's unsigned ones do. Results are rounded,
// shifted and saturated to 16 bits.
template <int Shift>
inline void idctPassLanes(const __m128i x[8], __m128i y[8]) {
  __m128i lo[8], hi[8];
  idctHalf<Shift>(_mm_unpacklo_epi16(x[0], x[4]), _mm_unpacklo_epi16(x[2], x[6]),
                  _mm_unpacklo_epi16(x[1], x[3]), _mm_unpacklo_epi16(x[5], x[7]), lo);
  idctHalf<Shift>(_mm_unpackhi_epi16(x[0], x[4]), _mm_unpackhi_epi16(x[2], x[6]),
                  _mm_unpackhi_epi16(x[1], x[3]), _mm_unpackhi_epi16(x[5], x[7]), hi);
  y[0] = _mm_packs_epi32(lo[0], hi[0]), y[1] = _mm_packs_epi32(lo[1], hi[1]);
  y[2] = _mm_packs_epi32(lo[2], hi[2]), y[3] = _mm_packs_epi32(lo[3], hi[3]);
  y[4] = _mm_packs_epi32(lo[4], hi[4]), y[5] = _mm_packs_epi32(lo[5], hi[5]);
  y[6] = _mm_packs_epi32(lo[6], hi[6]), y[7] = _mm_packs_epi32(lo[7], hi[7]);
}

}  // namespace
#endif

void inverseDct(const int16_t in[64], int16_t out[64]) {
#if defined(__SSE2__)
  __m128i r[8], t[8];
  const auto* src = reinterpret_cast<const __m128i*>(in);
  r[0] = _mm_loadu_si128(src), r[1] = _mm_loadu_si128(src + 1), r[2] = _mm_loadu_si128(src + 2);
  r[3] = _mm_loadu_si128(src + 3), r[4] = _mm_loadu_si128(src + 4), r[5] = _mm_loadu_si128(src + 5);
  r[6] = _mm_loadu_si128(src + 6), r[7] = _mm_loadu_si128(src + 7);
  // Rows first: with the block transposed, lane k is row k.
  transpose8x8(r);
  idctPassLanes<11>(r, t);
  // t[x] holds column x of the rows' results; transposed back, lane x is
  // column x again and the pass runs down the columns.
  transpose8x8(t);
  idctPassLanes<20>(t, r);
  auto* dst = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(dst, r[0]), _mm_storeu_si128(dst + 1, r[1]), _mm_storeu_si128(dst + 2, r[2]);
  _mm_storeu_si128(dst + 3, r[3]), _mm_storeu_si128(dst + 4, r[4]), _mm_storeu_si128(dst + 5, r[5]);
  _mm_storeu_si128(dst + 6, r[6]), _mm_storeu_si128(dst + 7, r[7]);
#else
  inverseDctPortable(in, out);
#endif
}

void forwardDct(const int16_t in[64], int16_t out[64]) {
  const auto& b = tables().basis;
  double tmp[8][8];
  for (int y = 0; y < 8; ++y)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int x = 0; x < 8; ++x) s += b[x][u] * in[y * 8 + x];
      tmp[y][u] = s;
    }
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int y = 0; y < 8; ++y) s += b[y][v] * tmp[y][u];
      out[v * 8 + u] = roundToShort(s);
    }
}

#if defined(__SSE2__)
namespace {

// The four half-pixel cases over 8 or 16 bytes a row (SSE2 is part of every
// x86-64 processor): pavgb is (a + b + 1) >> 1, the centre case adds the
// four samples in 16 bits.
template <int W>
inline __m128i loadRow(const uint8_t* p) {
  if constexpr (W == 16) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  }
}

template <int W>
inline void storeRow(uint8_t* p, __m128i v) {
  if constexpr (W == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  }
}

template <int W>
void predictRows(const uint8_t* s, int stride, int hx, int hy, int h, uint8_t* dst, int dstStride) {
  if (!hx && !hy) {
    for (int r = 0; r < h; ++r, s += stride, dst += dstStride) storeRow<W>(dst, loadRow<W>(s));
  } else if (!hy) {
    for (int r = 0; r < h; ++r, s += stride, dst += dstStride) {
      storeRow<W>(dst, _mm_avg_epu8(loadRow<W>(s), loadRow<W>(s + 1)));
    }
  } else if (!hx) {
    for (int r = 0; r < h; ++r, s += stride, dst += dstStride) {
      storeRow<W>(dst, _mm_avg_epu8(loadRow<W>(s), loadRow<W>(s + stride)));
    }
  } else {
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    auto pairSums = [&](const uint8_t* p, __m128i* lo, __m128i* hi) {
      const __m128i a = loadRow<W>(p), b = loadRow<W>(p + 1);
      *lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
      *hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    };
    __m128i lo0, hi0;
    pairSums(s, &lo0, &hi0);
    for (int r = 0; r < h; ++r, s += stride, dst += dstStride) {
      __m128i lo1, hi1;
      pairSums(s + stride, &lo1, &hi1);
      const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo0, lo1), two), 2);
      const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi0, hi1), two), 2);
      storeRow<W>(dst, _mm_packus_epi16(lo, hi));
      lo0 = lo1, hi0 = hi1;
    }
  }
}

}  // namespace
#endif

void predictHalfPixel(const uint8_t* ref, int stride, int mvx, int mvy, int w, int h, uint8_t* dst,
                      int dstStride) {
  const uint8_t* s = ref + (mvy >> 1) * stride + (mvx >> 1);
  const int hx = mvx & 1, hy = mvy & 1;
#if defined(__SSE2__)
  if (w == 16) return predictRows<16>(s, stride, hx, hy, h, dst, dstStride);
  if (w == 8) return predictRows<8>(s, stride, hx, hy, h, dst, dstStride);
#endif
  for (int r = 0; r < h; ++r, s += stride, dst += dstStride) {
    for (int c = 0; c < w; ++c) {
      if (!hx && !hy) {
        dst[c] = s[c];
      } else if (hx && !hy) {
        dst[c] = uint8_t((s[c] + s[c + 1] + 1) >> 1);
      } else if (!hx) {
        dst[c] = uint8_t((s[c] + s[c + stride] + 1) >> 1);
      } else {
        dst[c] = uint8_t((s[c] + s[c + 1] + s[c + stride] + s[c + stride + 1] + 2) >> 2);
      }
    }
  }
}

}  // namespace tq::h263
