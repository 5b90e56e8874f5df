/*
 * Converts text between UTF-8, UTF-16 and, through the code page functions, single-byte encodings,
 * and supplies comparison, case and buffer helpers for UTF-16. The converters work on counted
 * buffers and return 0 when the output does not fit. The allocating functions wrap them: they size
 * a block, convert into it, terminate it and hand it to the caller, who frees it. Case mapping
 * handles ASCII directly and asks the C library for the rest. Utf16Buffer collects units in a
 * zero-filled block that grows by doubling.
 */
#include "platform/text/utf.h"

#include <locale.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cwctype>

#include "platform/containers/native_memory.h"
#include "platform/text/code_pages.h"

namespace tq {

namespace {
constexpr uint32_t kUtf8Offsets[7] = {0, 0, 0x3080, 0xE2080, 0x3C82080, 0xFA082080, 0x82082080};
constexpr uint8_t kFirstByteMark[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};

char* newEmptyText() {
  char* t = static_cast<char*>(nativeAlloc(1));
  t[0] = 0;
  return t;
}

template <typename T>
T* allocUnits(uint64_t n) {
  if (n * sizeof(T) > uint64_t(INT32_MAX)) nativeAbortTooLarge();
  return static_cast<T*>(nativeAlloc(size_t(n) * sizeof(T)));
}
}  // namespace

int utf8SequenceLength(uint8_t lead) {
  // Stray continuation bytes (0x80 to 0xBF) count as one-byte sequences and so pass through as the
  // unit of the same value.
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  return 6;
}

// With a null out it only counts the units needed. If out is too small, out[0] becomes 0 and the
// result is 0, the same as for empty input. No terminator is added after complete input.
size_t convertUtf8ToUtf16(const uint8_t* in, size_t count, char16_t* out, size_t capacity) {
  if (!in || count == 0) return 0;
  size_t i = 0, written = 0;
  auto fail = [&]() -> size_t {
    if (out && capacity > 0) out[0] = 0;
    return 0;
  };
  while (i < count) {
    int n = utf8SequenceLength(in[i]);
    if (count - i < size_t(n)) {
      // Cut off by the end of the input: a 0 unit ends the text, when there
      // is room left for it.
      if (!out) return 0;
      if (capacity >= 2 && written < capacity) {
        // The return value counts this 0 unit: two letters and a lone 0xE2 with a capacity of 3
        // return 3.
        out[written] = 0;
        return written + 1;
      }
      return fail();
    }
    uint32_t value = 0;
    for (int k = 0; k < n; ++k) value = (value << 6) + in[i + k];
    // Removes the marker bits of all bytes at once: 0xC3 0xA9 adds up to 0x3169, and minus 0x3080
    // that is 0xE9. Tail bytes are not checked; 0xC0 0x41 wraps below zero and ends up as 0xFFFD.
    value -= kUtf8Offsets[n];
    i += size_t(n);
    if (value <= 0xFFFF) {
      if (value >= 0xD800 && value <= 0xDFFF) value = 0xFFFD;
      if (out) {
        if (written + 1 > capacity) return fail();
        out[written] = char16_t(value);
      }
      written += 1;
    } else if (value <= 0x10FFFF) {
      if (out) {
        if (written + 2 > capacity) return fail();
        // U+1F600 gives 0xD83D here and 0xDE00 below. The low ten bits need no subtraction because
        // 0x10000 has none of them set.
        out[written] = char16_t(0xD800 + ((value - 0x10000) >> 10));
        out[written + 1] = char16_t(0xDC00 + (value & 0x3FF));
      }
      written += 2;
    } else {
      if (out) {
        if (written + 1 > capacity) return fail();
        out[written] = 0xFFFD;
      }
      written += 1;
    }
  }
  return written;
}

namespace {
// The code point of in[0] (and in[1] when it completes a pair), with the
// number of units consumed.
uint32_t decodeUnit(char16_t unit, bool hasNext, char16_t next, int* consumed) {
  *consumed = 1;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    if (hasNext && next >= 0xDC00 && next <= 0xDFFF) {
      *consumed = 2;
      return 0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(next) - 0xDC00);
    }
    // A high surrogate without its partner ends here; a lone low surrogate takes the return below
    // and keeps its value.
    return 0xFFFD;
  }
  return unit;
}

int utf8Length(uint32_t cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

void writeUtf8(uint32_t cp, int n, uint8_t* out) {
  // Fills from the last byte, as each step takes the low six bits: U+20AC gives 0xAC, 0x82 and
  // then 0xE2.
  for (int k = n - 1; k > 0; --k) {
    out[k] = uint8_t(0x80 | (cp & 0x3F));
    cp >>= 6;
  }
  out[0] = uint8_t(cp | kFirstByteMark[n]);
}
}  // namespace

size_t convertUtf16ToUtf8(const char16_t* in, size_t count, uint8_t* out, size_t capacity) {
  if (!in || count == 0) return 0;
  if (!out) {
    size_t estimate = 0;
    // This is an upper bound: a surrogate pair counts as 3 + 3 bytes but is written as 4.
    for (size_t i = 0; i < count; ++i) estimate += in[i] < 0x80 ? 1 : in[i] >= 0x800 ? 3 : 2;
    return estimate;
  }
  size_t written = 0;
  for (size_t i = 0; i < count;) {
    int consumed;
    uint32_t cp = decodeUnit(in[i], i + 1 < count, i + 1 < count ? in[i + 1] : 0, &consumed);
    int n = utf8Length(cp);
    if (written + size_t(n) > capacity) {
      if (capacity > 0) out[0] = 0;
      return 0;
    }
    writeUtf8(cp, n, out + written);
    written += size_t(n);
    i += size_t(consumed);
  }
  return written;
}

std::string utf8OfUtf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    // Unlike decodeUnit, this loop also replaces a lone low surrogate.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;
    appendUtf8CodePoint(out, c);
  }
  return out;
}

int encodeUtf8CodePoint(char16_t unit, char16_t next, uint8_t* out, const uint8_t* outEnd) {
  int consumed;
  // A next of 0 stands for no next unit. A result of 4 tells the caller that next was used up as
  // well.
  uint32_t cp = decodeUnit(unit, next != 0, next, &consumed);
  int n = utf8Length(cp);
  if (!out || outEnd - out < n) return 0;
  writeUtf8(cp, n, out);
  return n;
}

char16_t* newUtf16FromUtf8(const char* text) {
  size_t length = text ? std::strlen(text) : 0;
  char16_t* units = allocUnits<char16_t>(uint64_t(length) + 1);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  size_t i = 0;
  for (; i < length && bytes[i] < 0xC0; ++i) units[i] = bytes[i];
  size_t total = i;
  if (i < length) {
    total += convertUtf8ToUtf16(bytes + i, length - i, units + i, length - i);
    // Happens only when text is a single byte of 0xC0 or more: one unit of room is too little for
    // the ending 0, and no plain prefix precedes it.
    if (total == 0) {
      nativeFree(units);
      return nullptr;
    }
    // Replaces a block with much slack: 300 bytes of three-byte sequences become 100 units, so 200
    // would stay unused.
    if (length - total > 128) {
      char16_t* exact = allocUnits<char16_t>(uint64_t(total) + 1);
      std::memcpy(exact, units, total * sizeof(char16_t));
      nativeFree(units);
      units = exact;
    }
  }
  units[total] = 0;
  return units;
}

char* newUtf8FromUtf16(const char16_t* text, bool swap) {
  if (!text || !text[0]) return newEmptyText();
  // Measuring before the swap works because a 0 unit is 0 in either byte order.
  size_t n = utf16Length(text);
  const char16_t* source = text;
  char16_t* swapped = nullptr;
  if (swap) {
    swapped = allocUnits<char16_t>(uint64_t(n) + 1);
    for (size_t i = 0; i <= n; ++i) swapped[i] = char16_t((text[i] >> 8) | (text[i] << 8));
    source = swapped;
  }
  size_t estimate = convertUtf16ToUtf8(source, n, nullptr, 0);
  if (estimate >= size_t(INT32_MAX)) nativeAbortTooLarge();
  auto* out = static_cast<uint8_t*>(nativeAlloc(estimate + 1, true));
  size_t written = convertUtf16ToUtf8(source, n, out, estimate);
  nativeFree(swapped);
  if (written == 0) {
    nativeFree(out);
    return nullptr;
  }
  out[written] = 0;
  return reinterpret_cast<char*>(out);
}

int detectTextEncodingBom(const uint8_t* b) {
  // The tests run left to right and stop at a 0 byte, so a NUL-terminated text is not read past
  // its end, even by the b[2] test below.
  if (!b || !b[0] || !b[1]) return kEncodingNative;
  if (b[0] == 0xFE && b[1] == 0xFF) return kEncodingUtf16BigEndian;
  if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return kEncodingUtf8;
  if (b[0] == 0xFF && b[1] == 0xFE) return kEncodingUtf16LittleEndian;
  return kEncodingNative;
}

char* convertTextToUtf8(const void* text, int encoding, bool tableFlag) {
  if (text) {
    const auto* units = static_cast<const char16_t*>(text);
    const auto* bytes = static_cast<const char*>(text);
    // Null text, empty text and unknown encodings all reach newEmptyText, so the caller has a
    // block to free in those cases too. In the UTF cases a leading byte order mark is kept and
    // converted like other characters.
    switch (encoding) {
      case kEncodingUtf16LittleEndian:
        if (units[0]) return newUtf8FromUtf16(units, false);
        break;
      case kEncodingUtf16BigEndian:
        if (units[0]) return newUtf8FromUtf16(units, true);
        break;
      case kEncodingUtf8:
        if (bytes[0]) {
          size_t n = std::strlen(bytes);
          char* copy = static_cast<char*>(nativeAlloc(n + 1));
          std::memcpy(copy, bytes, n + 1);
          return copy;
        }
        break;
      case kEncodingWindows1252Table:
      case kEncodingMacRoman:
      case kEncodingWindows1252:
      case kEncodingNative:
        if (bytes[0]) return codePageTextToUtf8(bytes, encoding, tableFlag);
        break;
      default:
        break;
    }
  }
  return newEmptyText();
}

bool isUtf16CodePage(int codePage) {
  return codePage == 1200 || codePage == 1201;
}

char16_t* copyUtf16WithByteOrder(const char16_t* text, int codePage) {
  size_t n = text ? utf16Length(text) : 0;
  char16_t* out = allocUnits<char16_t>(uint64_t(n) + 1);
  // Code page 1201 swaps the bytes, so 0x0041 is stored as 0x4100; other values copy each unit
  // unchanged.
  for (size_t i = 0; i < n; ++i)
    out[i] = codePage == 1201 ? char16_t((text[i] >> 8) | (text[i] << 8)) : text[i];
  out[n] = 0;
  return out;
}

size_t utf16Length(const char16_t* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

char16_t* utf16Copy(char16_t* destination, const char16_t* text) {
  size_t i = 0;
  // Copies the terminator too, so destination needs utf16Length(text) + 1 units.
  do {
    destination[i] = text[i];
  } while (text[i++]);
  return destination;
}

int utf16Compare(const char16_t* a, const char16_t* b) {
  // The order is by unit value, so a surrogate pair sorts before U+E000 to U+FFFF.
  for (;; ++a, ++b)
    if (*a != *b || !*a) return int(*a) - int(*b);
}

int utf16CompareN(const char16_t* a, const char16_t* b, size_t n) {
  for (; n; --n, ++a, ++b)
    if (*a != *b || !*a) return int(*a) - int(*b);
  return 0;
}

int utf16CompareNoCaseN(const char16_t* a, const char16_t* b, size_t n) {
  for (; n; --n, ++a, ++b) {
    char16_t x = unicodeToLower(*a), y = unicodeToLower(*b);
    if (x != y || !x) return int(x) - int(y);
  }
  return 0;
}

namespace {
// Unicode simple case mapping through the C library's UTF-8 locale (built
// into the C library, independent of the user's locale). The VM's own case
// tables take over for collected strings; this serves native UTF-16 text.
locale_t unicodeLocale() {
  // Created once, on first use, and kept; if that fails, both case mappings leave non-ASCII units
  // unchanged.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  return loc;
}
}  // namespace

char16_t unicodeToLower(char16_t u) {
  if (u < 0x80) return (u >= 'A' && u <= 'Z') ? char16_t(u + 32) : u;
  if (u >= 0xD800 && u <= 0xDFFF) return u;
  locale_t loc = unicodeLocale();
  if (!loc) return u;
  wint_t r = towlower_l(wint_t(u), loc);
  return r <= 0xFFFF ? char16_t(r) : u;
}

char16_t unicodeToUpper(char16_t u) {
  if (u < 0x80) return (u >= 'a' && u <= 'z') ? char16_t(u - 32) : u;
  if (u >= 0xD800 && u <= 0xDFFF) return u;
  locale_t loc = unicodeLocale();
  if (!loc) return u;
  wint_t r = towupper_l(wint_t(u), loc);
  return r <= 0xFFFF ? char16_t(r) : u;
}

void utf16ToUpperInPlace(char16_t* text) {
  for (; *text; ++text) *text = unicodeToUpper(*text);
}

void utf16ToLowerInPlace(char16_t* text) {
  for (; *text; ++text) *text = unicodeToLower(*text);
}

bool isAsciiText(const char* text) {
  if (!text) return true;
  for (; *text; ++text)
    if (uint8_t(*text) >= 0x80) return false;
  return true;
}

bool script2StringStartsWith(const char16_t* units, size_t length, const char* text) {
  for (size_t i = 0; i < length && text && text[i]; ++i)
    if (units[i] != char16_t(uint8_t(text[i]))) return false;
  return true;
}

// The result counts from start, not from the first unit: looking for c in abcd with start 1 gives
// 1.
int32_t script2StringIndexOf(const char16_t* units, size_t length, char16_t unit, size_t start) {
  for (size_t i = start; i < length; ++i) {
    if (units[i] != unit) continue;
    // A match on the last unit counts as none: nothing follows it.
    return i + 1 == length ? -1 : int32_t(i - start);
  }
  return -1;
}

void Utf16Buffer::init(uint32_t initialCapacity) {
  // reserve copies count units and frees the old block, so these fields must be cleared first. A
  // block already held is not freed here, so call this only on a buffer that holds none.
  units = nullptr;
  capacity = 0;
  count = 0;
  reserve(initialCapacity ? initialCapacity : 1);
}

void Utf16Buffer::reserve(uint64_t newCapacity) {
  if (newCapacity > uint64_t(INT32_MAX)) nativeAbortTooLarge();
  auto* fresh = allocUnits<char16_t>(newCapacity);
  std::memset(fresh, 0, size_t(newCapacity) * sizeof(char16_t));
  // newCapacity must be at least count, or this copy would run past the new block.
  if (count) std::memcpy(fresh, units, count * sizeof(char16_t));
  nativeFree(units);
  units = fresh;
  capacity = uint32_t(newCapacity);
}

void Utf16Buffer::pushUnit(char16_t unit) {
  // A buffer that was released (or never initialised) has no units at all:
  // doubling nothing would leave no room for this one.
  if (uint64_t(count) + 1 >= capacity) reserve(std::max<uint64_t>(uint64_t(capacity) * 2, 2));
  units[count++] = unit;
}

void Utf16Buffer::appendUnits(const char16_t* more, uint32_t n) {
  // more must not point into this buffer, because reserve frees the old block before the copy.
  // With capacity 4, count 3 and n = 10, the new capacity is 18.
  if (uint64_t(count) + n >= capacity) reserve(uint64_t(capacity) * 2 + n);
  if (n) std::memcpy(units + count, more, size_t(n) * sizeof(char16_t));
  count += n;
}

void Utf16Buffer::release() {
  nativeFree(units);
  units = nullptr;
  capacity = count = 0;
}

}  // namespace tq
