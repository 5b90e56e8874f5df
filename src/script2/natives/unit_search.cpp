#include "script2/natives/unit_search.h"

#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tq::script2 {

namespace {

bool sameUnits(const char16_t* a, const char16_t* b, int64_t count) {
  return count <= 0 || std::memcmp(a, b, size_t(count) * sizeof(char16_t)) == 0;
}

#if defined(__x86_64__)
#define TQ_AVX2 __attribute__((target("avx2")))

// The whole-text scan where the processor has AVX2: 64 candidate positions
// per step (four 16-unit vectors), their first and last units compared and
// the masks tested together, so a step without a candidate costs one
// branch. Answers the match or -1, with *next the first position left for
// the caller's narrower loops.
TQ_AVX2 int64_t scanAvx2(const char16_t* text, int64_t last, const char16_t* needle,
                         int64_t count, int64_t i, int64_t* next) {
  const __m256i wantFirst = _mm256_set1_epi16(short(needle[0]));
  const __m256i wantFinal = _mm256_set1_epi16(short(needle[count - 1]));
  const char16_t* tail = text + count - 1;
#define TQ_CANDIDATES(at)                                                                       \
  _mm256_and_si256(                                                                             \
      _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + (at))),     \
                         wantFirst),                                                            \
      _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail + (at))),     \
                         wantFinal))
  for (; i + 63 <= last; i += 64) {
    __m256i m0 = TQ_CANDIDATES(i), m1 = TQ_CANDIDATES(i + 16);
    __m256i m2 = TQ_CANDIDATES(i + 32), m3 = TQ_CANDIDATES(i + 48);
    __m256i any = _mm256_or_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m2, m3));
    if (_mm256_testz_si256(any, any)) continue;
    // Two bits per unit, the vectors' positions in order.
    const __m256i parts[2][2] = {{m0, m1}, {m2, m3}};
    for (int half = 0; half < 2; ++half) {
      uint64_t mask = uint64_t(uint32_t(_mm256_movemask_epi8(parts[half][0]))) |
                      (uint64_t(uint32_t(_mm256_movemask_epi8(parts[half][1]))) << 32);
      while (mask) {
        int64_t at = i + 32 * half + (__builtin_ctzll(mask) >> 1);
        if (sameUnits(text + at + 1, needle + 1, count - 2)) {
          _mm256_zeroupper();
          return at;
        }
        mask &= mask - 1;
        mask &= mask - 1;
      }
    }
  }
#undef TQ_CANDIDATES
  _mm256_zeroupper();
  *next = i;
  return -1;
}

// The byte form of scanAvx2: 64 candidate positions per step in two
// 32-byte vectors, a candidate matching the needle's first, second and last
// bytes (three bytes make false candidates rare enough that their checks
// and mispredicted branches cost little against the scan).
TQ_AVX2 int64_t scanBytesAvx2(const char* text, int64_t last, const char* needle, int64_t count,
                              int64_t i, int64_t* next) {
  const int64_t second = count >= 3 ? 1 : 0;
  const __m256i wantFirst = _mm256_set1_epi8(needle[0]);
  const __m256i wantSecond = _mm256_set1_epi8(needle[second]);
  const __m256i wantFinal = _mm256_set1_epi8(needle[count - 1]);
  const char* middle = text + second;
  const char* tail = text + count - 1;
#define TQ_LOAD(p) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
#define TQ_BYTE_CANDIDATES(at)                                                              \
  _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(TQ_LOAD(text + (at)), wantFirst),      \
                                    _mm256_cmpeq_epi8(TQ_LOAD(middle + (at)), wantSecond)), \
                   _mm256_cmpeq_epi8(TQ_LOAD(tail + (at)), wantFinal))
  int64_t found = -1;
  for (; i + 63 <= last; i += 64) {
    __m256i m0 = TQ_BYTE_CANDIDATES(i), m1 = TQ_BYTE_CANDIDATES(i + 32);
    __m256i any = _mm256_or_si256(m0, m1);
    if (__builtin_expect(_mm256_testz_si256(any, any), 1)) continue;
    uint64_t mask = uint64_t(uint32_t(_mm256_movemask_epi8(m0))) |
                    (uint64_t(uint32_t(_mm256_movemask_epi8(m1))) << 32);
    for (; mask; mask &= mask - 1) {
      int64_t at = i + __builtin_ctzll(mask);
      if (std::memcmp(text + at, needle, size_t(count)) == 0) {
        found = at;
        break;
      }
    }
    if (found >= 0) break;
  }
#undef TQ_BYTE_CANDIDATES
#undef TQ_LOAD
  _mm256_zeroupper();
  *next = i;
  return found;
}

bool hasAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

}  // namespace

int64_t findUnits(const char16_t* text, int64_t length, const char16_t* needle, int64_t count,
                  int64_t from) {
  if (from < 0) from = 0;
  int64_t last = length - count;  // the last position a match can start at
  int64_t i = from;
  if (count < 1 || i > last) return -1;
  const char16_t first = needle[0], final = needle[count - 1];
#if defined(__x86_64__)
  if (last - i >= 63 && hasAvx2()) {
    int64_t at = scanAvx2(text, last, needle, count, i, &i);
    if (at >= 0) return at;
  }
#endif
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

int64_t findUnitsInBytes(const char* text, int64_t length, const char16_t* needle, int64_t count,
                         int64_t from) {
  if (from < 0) from = 0;
  int64_t last = length - count;
  int64_t i = from;
  if (count < 1 || i > last) return -1;
  // The needle as bytes; a unit above 127 cannot be in the text.
  char small[64];
  std::unique_ptr<char[]> large;
  char* bytes = small;
  if (count > int64_t(sizeof small)) {
    large.reset(new char[size_t(count)]);
    bytes = large.get();
  }
  for (int64_t k = 0; k < count; ++k) {
    if (needle[k] > 127) return -1;
    bytes[k] = char(needle[k]);
  }
#if defined(__x86_64__)
  if (last - i >= 63 && hasAvx2()) {
    int64_t at = scanBytesAvx2(text, last, bytes, count, i, &i);
    if (at >= 0) return at;
  }
#endif
  const char first = bytes[0], final = bytes[count - 1];
#if defined(__SSE2__)
  const __m128i wantFirst = _mm_set1_epi8(first);
  const __m128i wantFinal = _mm_set1_epi8(final);
  for (; i + 15 <= last; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + count - 1));
    unsigned mask = unsigned(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, wantFirst), _mm_cmpeq_epi8(b, wantFinal))));
    while (mask) {
      int64_t at = i + __builtin_ctz(mask);
      if (count <= 2 || std::memcmp(text + at + 1, bytes + 1, size_t(count - 2)) == 0) return at;
      mask &= mask - 1;
    }
  }
#endif
  for (; i <= last; ++i)
    if (text[i] == first && text[i + count - 1] == final &&
        (count <= 2 || std::memcmp(text + i + 1, bytes + 1, size_t(count - 2)) == 0))
      return i;
  return -1;
}

}  // namespace tq::script2
