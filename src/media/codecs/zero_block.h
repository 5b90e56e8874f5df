// Clearing one 8 x 8 block of 16-bit coefficients. A plain memset of 128
// bytes becomes a string store whose start-up costs more than the block
// decoding around it; eight vector stores do not.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tq {

inline void zeroBlock64(int16_t* block) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  auto* p = reinterpret_cast<__m128i*>(block);
  _mm_storeu_si128(p, zero), _mm_storeu_si128(p + 1, zero), _mm_storeu_si128(p + 2, zero);
  _mm_storeu_si128(p + 3, zero), _mm_storeu_si128(p + 4, zero), _mm_storeu_si128(p + 5, zero);
  _mm_storeu_si128(p + 6, zero), _mm_storeu_si128(p + 7, zero);
#else
  std::memset(block, 0, 64 * sizeof(int16_t));
#endif
}

}  // namespace tq
