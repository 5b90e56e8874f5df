#include "render/raster/coverage_mask.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tq {

namespace {

// Source-over of the colour at alpha x coverage (A of 255 x 255): each
// term is rounded once, from exact products, so the result is within one
// level of the real value.
inline uint32_t over(uint32_t d, uint32_t coverage, uint32_t argb) {
  const uint64_t A = uint64_t(argb >> 24) * coverage;
  if (A == 0) return d;
  const uint64_t keep = 65025 - A;
  auto term = [](uint64_t v) { return uint32_t((2 * v + 65025) / (2 * 65025)); };
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t v = term(((argb >> shift) & 255) * A) + term(((d >> shift) & 255) * keep);
    out |= std::min<uint32_t>(v, 255) << shift;
  }
  const uint32_t da = term(255 * A) + term((d >> 24) * keep);
  return out | std::min<uint32_t>(da, 255) << 24;
}

// x / 255 rounded to nearest, exact for 0 <= x <= 65535 (255 is odd: no
// ties).
inline uint32_t div255(uint32_t x) {
  const uint32_t t = x + 128;
  return (t + (t >> 8)) >> 8;
}

// over() for an opaque colour: A = 255 x coverage makes each of its terms
// round(channel x coverage / 255), so the same result comes from 32-bit
// products (checked against over() for every channel and coverage).
inline uint32_t overOpaque(uint32_t d, uint32_t coverage, uint32_t argb) {
  const uint32_t keep = 255 - coverage;
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t v = div255(((argb >> shift) & 255) * coverage) + div255(((d >> shift) & 255) * keep);
    out |= std::min<uint32_t>(v, 255) << shift;
  }
  return out | std::min<uint32_t>(coverage + div255((d >> 24) * keep), 255) << 24;
}

// count words set to one value, sixteen bytes a store where it can (a
// field's background is most of its pixels).
inline void setMaskWords(uint32_t* p, int64_t count, uint32_t value) {
  int64_t i = 0;
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi32(int32_t(value));
  for (; i + 8 <= count; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 4), v);
  }
  for (; i + 4 <= count; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
#endif
  for (; i < count; ++i) p[i] = value;
}

// The span composite, inlined into the mask's row loop as well: a glyph's
// rows are a few pixels each, and the colour's lanes and constants are set
// up once per mask instead of once per row.
__attribute__((always_inline)) inline void coverageSpan(uint32_t* dst, const uint8_t* coverage, int32_t count,
                                                        uint32_t argb) {
  if ((argb >> 24) == 255) {
    // overOpaque gives the colour itself at full coverage and the pixel
    // itself at none, so it runs over every pixel without a test; all its
    // sums stay in 16 bits.
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i source = _mm_unpacklo_epi8(_mm_set1_epi32(int32_t(argb)), zero);  // 2 pixels of 16-bit channels
    const __m128i c255 = _mm_set1_epi16(255), c128 = _mm_set1_epi16(128);
    auto div255x8 = [&](__m128i x) {
      const __m128i t = _mm_add_epi16(x, c128);
      return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    };
    // Four pixels under four coverage bytes.
    auto four = [&](__m128i d, uint32_t cov4) {
      // Each coverage byte spread over its pixel's four channels.
      __m128i c = _mm_cvtsi32_si128(int32_t(cov4));
      c = _mm_unpacklo_epi8(c, c);
      c = _mm_unpacklo_epi8(c, c);
      const __m128i cLo = _mm_unpacklo_epi8(c, zero), cHi = _mm_unpackhi_epi8(c, zero);
      const __m128i dLo = _mm_unpacklo_epi8(d, zero), dHi = _mm_unpackhi_epi8(d, zero);
      const __m128i lo = _mm_add_epi16(div255x8(_mm_mullo_epi16(source, cLo)),
                                       div255x8(_mm_mullo_epi16(dLo, _mm_sub_epi16(c255, cLo))));
      const __m128i hi = _mm_add_epi16(div255x8(_mm_mullo_epi16(source, cHi)),
                                       div255x8(_mm_mullo_epi16(dHi, _mm_sub_epi16(c255, cHi))));
      return _mm_packus_epi16(lo, hi);
    };
    for (; i + 4 <= count; i += 4) {
      uint32_t cov4;
      std::memcpy(&cov4, coverage + i, 4);
      if (cov4 == 0) continue;
      if (cov4 == 0xFFFFFFFFu) {
        dst[i] = dst[i + 1] = dst[i + 2] = dst[i + 3] = argb;
        continue;
      }
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), four(d, cov4));
    }
    // The last one to three pixels (most of a small glyph's rows end so)
    // as a group padded with no coverage; only the span's words are read
    // and written.
    if (const int32_t rest = count - i; rest > 0) {
      const uint8_t* c = coverage + i;
      uint32_t* p = dst + i;
      const uint32_t cov4 = rest == 1   ? c[0]
                            : rest == 2 ? uint32_t(c[0]) | uint32_t(c[1]) << 8
                                        : uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16;
      if (cov4 == 0) return;
      if (rest == 1) {
        p[0] = uint32_t(_mm_cvtsi128_si32(four(_mm_cvtsi32_si128(int32_t(p[0])), cov4)));
      } else if (rest == 2) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p),
                         four(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), cov4));
      } else {
        const __m128i d = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                             _mm_cvtsi32_si128(int32_t(p[2])));
        const __m128i r = four(d, cov4);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), r);
        p[2] = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(r, 8)));
      }
      return;
    }
#endif
    for (; i < count; ++i) {
      const uint32_t c = coverage[i];
      if (c == 255) dst[i] = argb;
      else if (c) dst[i] = overOpaque(dst[i], c, argb);
    }
    return;
  }
  for (int32_t i = 0; i < count; ++i)
    if (coverage[i]) dst[i] = over(dst[i], coverage[i], argb);
}

}  // namespace

void compositeCoverageSpan(uint32_t* dst, const uint8_t* coverage, int32_t count, uint32_t argb) {
  coverageSpan(dst, coverage, count, argb);
}

void compositeCoverageMask(CoverageCanvas& canvas, const CoverageMask& mask, int64_t x, int64_t y, uint32_t argb) {
  if (!canvas.pixels || !mask.bits || mask.width <= 0 || mask.height <= 0) return;
  const int64_t left = std::max<int64_t>(x, canvas.clipLeft);
  const int64_t right = std::min<int64_t>(x + mask.width, canvas.clipRight);
  const int64_t top = std::max<int64_t>(y, canvas.clipTop);
  const int64_t bottom = std::min<int64_t>(y + mask.height, canvas.clipBottom);
  if (left >= right || top >= bottom) return;
  for (int64_t row = top; row < bottom; ++row) {
    const uint8_t* src = mask.bits + (row - y) * mask.rowBytes + (left - x);
    coverageSpan(canvas.pixels + row * canvas.rowWords + left, src, int32_t(right - left), argb);
  }
}

void compositeCoverageRect(CoverageCanvas& canvas, int64_t left, int64_t top, int64_t right, int64_t bottom,
                           uint32_t argb) {
  if (!canvas.pixels) return;
  left = std::max<int64_t>(left, canvas.clipLeft);
  right = std::min<int64_t>(right, canvas.clipRight);
  top = std::max<int64_t>(top, canvas.clipTop);
  bottom = std::min<int64_t>(bottom, canvas.clipBottom);
  if (left >= right || top >= bottom) return;
  // An opaque colour replaces what lies below (over() gives it exactly).
  const bool opaque = (argb >> 24) == 255;
  for (int64_t row = top; row < bottom; ++row) {
    uint32_t* p = canvas.pixels + row * canvas.rowWords;
    if (opaque) {
      setMaskWords(p + left, right - left, argb);
      continue;
    }
    for (int64_t col = left; col < right; ++col) p[col] = over(p[col], 255, argb);
  }
}

}  // namespace tq
