#include "vm/builtins/bytearray/byte_array_codecs.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "vm/builtins/bytearray/byte_array.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"

namespace tq {

namespace {

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr uint8_t kInvalid = 0xFF, kPad = 0xFE;

struct Base64Table {
  uint8_t v[256];
  constexpr Base64Table() : v() {
    for (auto& e : v) e = kInvalid;
    for (int i = 0; i < 64; ++i) v[uint8_t(kBase64Digits[i])] = uint8_t(i);
    v[uint8_t('-')] = 62;
    v[uint8_t('_')] = 63;
    v[uint8_t('=')] = kPad;
  }
};
constexpr Base64Table kBase64Table;

int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two digits per 12 bits: one table load and a 16-bit store per half of
// a 3-byte group.
struct Base64PairTable {
  uint16_t v[4096];
  constexpr Base64PairTable() : v() {
    for (int i = 0; i < 4096; ++i)
      v[i] = uint16_t(uint8_t(kBase64Digits[i >> 6]) | uint16_t(uint8_t(kBase64Digits[i & 63])) << 8);
  }
};
constexpr Base64PairTable kBase64Pairs;

// Each digit's bits already in place for its position in a group (first
// digit bits 18-23, ...); kBad (never produced by a digit) marks anything
// else, "=" included, so one OR over a run of groups tells whether all were
// digits.
constexpr uint32_t kBad = 0x80000000u;
struct Base64ShiftTable {
  uint32_t v[4][256];
  constexpr Base64ShiftTable() : v() {
    for (int c = 0; c < 256; ++c) {
      const uint8_t d = kBase64Table.v[c];
      for (int k = 0; k < 4; ++k) v[k][c] = d < 64 ? uint32_t(d) << (18 - 6 * k) : kBad;
    }
  }
};
constexpr Base64ShiftTable kBase64Shift;

template <class C>
uint8_t digitOf(C c) {
  return uint32_t(c) < 256 ? kBase64Table.v[uint32_t(c)] : kInvalid;
}
template <class C>
uint32_t groupBits(const C* t) {
  auto at = [&](int k) { return uint32_t(t[k]) < 256 ? kBase64Shift.v[k][uint32_t(t[k])] : kBad; };
  return at(0) | at(1) | at(2) | at(3);
}

// Whole groups before the last group or the last partial one: these hold
// digits only.
size_t base64BodyGroups(size_t n) {
  if (n % 4 != 0) return n / 4;
  return n >= 4 ? n / 4 - 1 : 0;
}

#if defined(__x86_64__)
// Twelve bytes to sixteen digits per step with byte shuffles: the four
// 6-bit indices of each 3-byte group moved into bytes, then each index
// offset to its digit by its range (A-Z, a-z, 0-9, '+', '/'). Reads 16
// bytes per step, so it stops while 16 remain; answers how many bytes it
// encoded.
__attribute__((target("ssse3"))) size_t base64EncodeBlocks(const uint8_t* in, size_t count, char* out) {
  size_t i = 0;
  const __m128i shuffle = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  const __m128i shiftLut = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                         '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  for (; i + 16 <= count; i += 12, out += 16) {
    __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), shuffle);
    const __m128i hi = _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    const __m128i lo = _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    const __m128i indices = _mm_or_si128(hi, lo);
    __m128i range = _mm_subs_epu8(indices, _mm_set1_epi8(51));
    const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), indices);
    range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
    const __m128i digits = _mm_add_epi8(_mm_shuffle_epi8(shiftLut, range), indices);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits);
  }
  return i;
}

// Sixteen characters classified at once by their two nibbles: a character
// is refused when the bit of its high nibble's class is set in its low
// nibble's entry. Classes: 0x2_ ('+' B, '-' D, '/' F), 0x3_ (0-9), 0x4_
// and 0x6_ (1-F), 0x5_ (0-A and '_' F), 0x7_ (0-A), everything else.
constexpr uint8_t kLoClass(int l) {
  return uint8_t(0x20 | (l != 0xB && l != 0xD && l != 0xF ? 0x01 : 0) | (l > 9 ? 0x02 : 0) | (l == 0 ? 0x04 : 0) |
                 (l > 0xA && l != 0xF ? 0x08 : 0) | (l > 0xA ? 0x10 : 0));
}
__attribute__((target("ssse3"))) inline __m128i base64Refused(__m128i c, __m128i* hiNibbles) {
  const __m128i loLut =
      _mm_setr_epi8(kLoClass(0), kLoClass(1), kLoClass(2), kLoClass(3), kLoClass(4), kLoClass(5), kLoClass(6),
                    kLoClass(7), kLoClass(8), kLoClass(9), kLoClass(10), kLoClass(11), kLoClass(12), kLoClass(13),
                    kLoClass(14), kLoClass(15));
  const __m128i hiLut =
      _mm_setr_epi8(0x20, 0x20, 0x01, 0x02, 0x04, 0x08, 0x04, 0x10, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20);
  const __m128i nibble = _mm_set1_epi8(0x0f);
  *hiNibbles = _mm_and_si128(_mm_srli_epi32(c, 4), nibble);
  return _mm_and_si128(_mm_shuffle_epi8(loLut, _mm_and_si128(c, nibble)), _mm_shuffle_epi8(hiLut, *hiNibbles));
}

// Sixteen characters of a 16-bit text as bytes: a unit above 255 becomes
// 255 or 0 (saturation), both refused.
__attribute__((target("ssse3"))) inline __m128i base64Units(const char16_t* t) {
  return _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 8)));
}
__attribute__((target("ssse3"))) inline __m128i base64Units(const uint8_t* t) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
}

// Whether the first 4 * groups characters (groups a multiple of 4) are all
// digits.
template <class C>
__attribute__((target("ssse3"))) bool base64DigitsOnly(const C* t, size_t groups) {
  __m128i bad = _mm_setzero_si128();
  for (size_t g = 0; g < groups; g += 4, t += 16) {
    __m128i hi;
    bad = _mm_or_si128(bad, base64Refused(base64Units(t), &hi));
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) == 0xFFFF;
}

// Decodes whole runs of sixteen digits (already checked) to twelve bytes
// each, while at least six body groups remain, so the four bytes each
// step stores past its twelve land in bytes a later group writes. Answers
// the groups decoded.
template <class C>
__attribute__((target("ssse3"))) size_t base64DecodeBlocks(const C* t, size_t body, uint8_t* o) {
  // Each digit's value from its high nibble ('+' for 0x2_, '0'-'9',
  // 'A'-'Z', 'a'-'z'), then '-', '/' and '_' mended one by one.
  const __m128i roll = _mm_setr_epi8(0, 0, 62 - '+', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a', 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i pack = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  size_t g = 0;
  for (; g + 6 <= body; g += 4, t += 16, o += 12) {
    const __m128i c = base64Units(t);
    __m128i hi;
    base64Refused(c, &hi);
    __m128i v = _mm_add_epi8(c, _mm_shuffle_epi8(roll, hi));
    v = _mm_sub_epi8(v, _mm_and_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('-')), _mm_set1_epi8('-' - '+')));
    v = _mm_sub_epi8(v, _mm_and_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('/')), _mm_set1_epi8('/' - '+' - 1)));
    v = _mm_add_epi8(v, _mm_and_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('_')), _mm_set1_epi8(63 - ('_' - 'A'))));
    // Four 6-bit values to one 24-bit group per 32-bit lane, then the
    // three bytes of each lane in order.
    const __m128i pairs = _mm_maddubs_epi16(v, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(groups, pack));
  }
  return g;
}

bool hasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

}  // namespace

size_t base64EncodedLength(size_t count) { return (count + 2) / 3 * 4; }

void base64EncodeInto(const uint8_t* bytes, size_t count, char* o) {
  size_t i = 0;
#if defined(__x86_64__)
  if (hasSsse3()) {
    i = base64EncodeBlocks(bytes, count, o);
    o += i / 3 * 4;
  }
#endif
  for (; i + 3 <= count; i += 3) {
    const uint32_t w = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    const uint32_t four = uint32_t(kBase64Pairs.v[w >> 12]) | uint32_t(kBase64Pairs.v[w & 4095]) << 16;
    std::memcpy(o, &four, 4);
    o += 4;
  }
  if (size_t rest = count - i) {
    uint32_t w = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
    o[0] = kBase64Digits[w >> 18];
    o[1] = kBase64Digits[(w >> 12) & 63];
    o[2] = rest == 2 ? kBase64Digits[(w >> 6) & 63] : '=';
    o[3] = '=';
  }
}

std::string base64Encode(const uint8_t* bytes, size_t count) {
  std::string out(base64EncodedLength(count), '=');
  base64EncodeInto(bytes, count, out.data());
  return out;
}

template <class C>
bool base64DecodedSize(const C* text, size_t n, size_t* size) {
  if (n % 4 == 1) return false;
  const size_t body = base64BodyGroups(n);
  uint32_t bad = 0;
  size_t g = 0;
#if defined(__x86_64__)
  if (hasSsse3()) {
    g = body & ~size_t(3);
    if (!base64DigitsOnly(text, g)) return false;
  }
#endif
  for (; g < body; ++g) bad |= groupBits(text + 4 * g);
  if (bad & kBad) return false;
  // The rest: a last whole group, where "=" may stand in the third or
  // fourth place (counting as zero bits), or 2-3 digits without padding.
  size_t pads = 0;
  for (size_t k = body * 4; k < n; ++k) {
    const uint8_t v = digitOf(text[k]);
    if (v == kInvalid) return false;
    if (v == kPad) {
      if (n % 4 != 0 || k + 2 < n) return false;
      ++pads;
    }
  }
  *size = n / 4 * 3 - pads + (n % 4 == 2 ? 1 : n % 4 == 3 ? 2 : 0);
  return true;
}

template <class C>
void base64DecodeInto(const C* text, size_t n, uint8_t* o) {
  const size_t body = base64BodyGroups(n);
  // A body group is always followed by at least one more byte of output:
  // each stores four bytes, the fourth overwritten next.
  size_t g = 0;
#if defined(__x86_64__)
  if (hasSsse3()) {
    g = base64DecodeBlocks(text, body, o);
    o += 3 * g;
  }
#endif
  for (; g < body; ++g) {
    const uint32_t w = __builtin_bswap32(groupBits(text + 4 * g) << 8);
    std::memcpy(o, &w, 4);
    o += 3;
  }
  auto val = [&](size_t k) -> uint32_t {
    const uint8_t v = digitOf(text[k]);
    return v == kPad ? 0 : v;
  };
  const size_t k = body * 4;
  const size_t rest = n - k;
  if (rest == 4) {
    const uint32_t w = val(k) << 18 | val(k + 1) << 12 | val(k + 2) << 6 | val(k + 3);
    const size_t emit = 3 - (text[k + 2] == C('=')) - (text[k + 3] == C('='));
    if (emit >= 1) *o++ = uint8_t(w >> 16);
    if (emit >= 2) *o++ = uint8_t(w >> 8);
    if (emit >= 3) *o++ = uint8_t(w);
  } else if (rest >= 2) {
    const uint32_t w = val(k) << 18 | val(k + 1) << 12 | (rest == 3 ? val(k + 2) << 6 : 0);
    *o++ = uint8_t(w >> 16);
    if (rest == 3) *o++ = uint8_t(w >> 8);
  }
}

template bool base64DecodedSize(const uint8_t*, size_t, size_t*);
template bool base64DecodedSize(const char16_t*, size_t, size_t*);
template void base64DecodeInto(const uint8_t*, size_t, uint8_t*);
template void base64DecodeInto(const char16_t*, size_t, uint8_t*);

bool base64Decode(const uint8_t* text, size_t n, std::vector<uint8_t>& out) {
  size_t size = 0;
  if (!base64DecodedSize(text, n, &size)) return false;
  const size_t base = out.size();
  out.resize(base + size);
  if (size) base64DecodeInto(text, n, out.data() + base);
  return true;
}

std::string hexEncode(const uint8_t* bytes, size_t count) {
  std::string out(count * 2, '0');
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 15];
  }
  return out;
}

bool hexDecode(const uint8_t* text, size_t count, std::vector<uint8_t>& out) {
  if (count % 2) return false;
  const size_t base = out.size();
  out.resize(base + count / 2);
  for (size_t i = 0; i < count; i += 2) {
    int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      out.resize(base);
      return false;
    }
    out[base + i / 2] = uint8_t(hi << 4 | lo);
  }
  return true;
}

String* byteArrayToString(Toplevel* toplevel, const ByteArray& array) {
  ScriptCore* core = toplevel->core();
  const uint32_t len = array.length();
  const uint8_t* d = array.readableData();
  if (len >= 3 && d[0] == 0xFF && d[1] == 0xFE)
    return core->newStringUTF16Ordered(true, reinterpret_cast<const char16_t*>(d + 2), int32_t((len - 2) / 2));
  if (len >= 3 && d[0] == 0xFE && d[1] == 0xFF)
    return core->newStringUTF16Ordered(false, reinterpret_cast<const char16_t*>(d + 2), int32_t((len - 2) / 2));
  if (len >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF)
    return core->newStringUTF8(reinterpret_cast<const char*>(d + 3), int32_t(len - 3));
  if (len == 0) return core->newStringLatin1("", 0);
  return core->newStringUTF8(reinterpret_cast<const char*>(d), int32_t(len));
}

}  // namespace tq
