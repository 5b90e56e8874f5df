// Loops over lane buffers in SSE2 (the x86-64 baseline): packed words to
// lanes and back, and source-over, two pixels per register. Each gives the
// bytes of the per-pixel scalar form (ExpandedPixel::fromArgb, toArgb,
// overPixel) for lanes of 0..255: the products stay below 2^16, so 16-bit
// lanes hold them whole.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "surface/image/expanded_pixel.h"
#include "render/pixels/pixel_spans.h"
#include "render/raster/fill_source.h"

namespace tq {

// Room for N lane pixels that is not zeroed when made: an array of
// ExpandedPixel zeroes every member (2 KB for a chunk of 256) each time.
template <int N>
struct LaneScratch {
  alignas(16) unsigned char bytes[N * sizeof(ExpandedPixel)];
  ExpandedPixel* data() { return reinterpret_cast<ExpandedPixel*>(bytes); }
};

inline __m128i loadLanePair(const ExpandedPixel* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void storeLanePair(ExpandedPixel* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline void wordsToLanes(ExpandedPixel* out, const uint32_t* in, int32_t n) {
  const __m128i zero = _mm_setzero_si128();
  int32_t i = n >= 16 ? wordsToLanesWide(out, in, n) : 0;
  for (; i + 4 <= n; i += 4) {
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    storeLanePair(out + i, _mm_unpacklo_epi8(w, zero));
    storeLanePair(out + i + 2, _mm_unpackhi_epi8(w, zero));
  }
  for (; i < n; ++i) out[i] = ExpandedPixel::fromArgb(in[i]);
}

// Lanes above 255 keep their low 8 bits, as toArgb does; orMask is or-ed
// into every word (0xff000000 forces opacity).
inline void lanesToWords(uint32_t* out, const ExpandedPixel* in, int32_t n, uint32_t orMask = 0) {
  const __m128i low = _mm_set1_epi16(0xff);
  const __m128i force = _mm_set1_epi32(int32_t(orMask));
  int32_t i = n >= 16 ? lanesToWordsWide(out, in, n, orMask) : 0;
  for (; i + 4 <= n; i += 4) {
    __m128i a = _mm_and_si128(loadLanePair(in + i), low);
    __m128i b = _mm_and_si128(loadLanePair(in + i + 2), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_packus_epi16(a, b), force));
  }
  for (; i < n; ++i) out[i] = in[i].toArgb() | orMask;
}

// s + ((256 - sA) x d >> 8) per lane, kept to 8 bits; alpha256 holds 256
// minus each pixel's alpha in all four of its lanes.
inline __m128i overLanePair(__m128i s, __m128i d, __m128i alpha256) {
  __m128i r = _mm_add_epi16(s, _mm_srli_epi16(_mm_mullo_epi16(d, alpha256), 8));
  return _mm_and_si128(r, _mm_set1_epi16(0xff));
}

inline __m128i inverseAlphaOf(__m128i s) {
  __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xff), 0xff);
  return _mm_sub_epi16(_mm_set1_epi16(256), a);
}

// dst = src over dst; the odd last pixel in scalar.
inline void sourceOverLanes(const ExpandedPixel* src, ExpandedPixel* dst, int32_t n) {
  int32_t i = n >= 16 ? sourceOverWide(src, dst, n) : 0;
  for (; i + 2 <= n; i += 2) {
    __m128i s = loadLanePair(src + i);
    storeLanePair(dst + i, overLanePair(s, loadLanePair(dst + i), inverseAlphaOf(s)));
  }
  for (; i < n; ++i) dst[i] = overPixel(src[i], dst[i]);
}

// dst = c over dst for one colour.
inline void colourOverLanes(ExpandedPixel c, ExpandedPixel* dst, int32_t n) {
  __m128i s = _mm_set_epi16(int16_t(c.alpha), int16_t(c.red), int16_t(c.green), int16_t(c.blue),
                            int16_t(c.alpha), int16_t(c.red), int16_t(c.green), int16_t(c.blue));
  __m128i k = inverseAlphaOf(s);
  int32_t i = 0;
  for (; i + 2 <= n; i += 2) storeLanePair(dst + i, overLanePair(s, loadLanePair(dst + i), k));
  for (; i < n; ++i) dst[i] = overPixel(c, dst[i]);
}

}  // namespace tq
