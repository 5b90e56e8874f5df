#include "script2/natives/unit_search.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tq::script2 {

namespace {

bool sameUnits(const char16_t* a, const char16_t* b, int64_t count) {
  return count <= 0 || std::memcmp(a, b, size_t(count) * sizeof(char16_t)) == 0;
}

}  // namespace

int64_t findUnits(const char16_t* text, int64_t length, const char16_t* needle, int64_t count,
                  int64_t from) {
  if (from < 0) from = 0;
  int64_t last = length - count;  // the last position a match can start at
  int64_t i = from;
  if (count < 1 || i > last) return -1;
  const char16_t first = needle[0], final = needle[count - 1];
#if defined(__SSE2__)
  // Eight candidate positions at a time: a position is checked in full only
  // when both its first and its last unit match the needle's.
  const __m128i wantFirst = _mm_set1_epi16(short(first));
  const __m128i wantFinal = _mm_set1_epi16(short(final));
  for (; i + 7 <= last; i += 8) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + count - 1));
    unsigned mask = unsigned(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi16(a, wantFirst), _mm_cmpeq_epi16(b, wantFinal))));
    while (mask) {
      int64_t at = i + (__builtin_ctz(mask) >> 1);
      if (sameUnits(text + at + 1, needle + 1, count - 2)) return at;
      mask &= mask - 1;
      mask &= mask - 1;  // each unit sets two bits
    }
  }
#endif
  for (; i <= last; ++i)
    if (text[i] == first && text[i + count - 1] == final &&
        sameUnits(text + i + 1, needle + 1, count - 2))
      return i;
  return -1;
}

}  // namespace tq::script2
