/*
 * Converts between UTF-8 and the VM's 8-bit and 16-bit strings. The bulk converters share one
 * pattern: a call with a null output measures, and a second call with the same input fills a
 * buffer of that size. String::createUTF8 likewise decodes twice, first to count units and pick a
 * width, then to write them, and both passes must apply the same rules or the string would be
 * mis-sized. The temporaries copy a string into collector memory that their destructors free,
 * while empty ones point at a shared literal.
 */
#include "vm/core/strings/utf8.h"

#include <cstring>

#include "gc/heap/page_heap.h"

namespace tq {

namespace {

const uint8_t kEmptyLiteral[1] = {0};
const char16_t kEmptyLiteral16[1] = {0};

inline bool isContinuation(uint8_t c) {
  return (c & 0xC0) == 0x80;
}

// One sequence under the string decoding rules: its length in bytes (and
// value), or 0 when the byte at p does not start an accepted sequence.
inline int32_t decodeSequence(const uint8_t* p, int32_t available, uint32_t& v, bool strict) {
  // Reads p[0] unchecked, so available must be at least 1. A refused overlong form leaves its
  // value in v, which callers must not use.
  uint8_t b = p[0];
  if (b < 0x80) {
    v = b;
    return 1;
  }
  if (b < 0xC0) return 0;
  if (b < 0xE0) {
    if (available < 2 || !isContinuation(p[1])) return 0;
    v = (uint32_t(b & 0x1F) << 6) | (p[1] & 0x3F);
    return v >= 0x80 ? 2 : 0;
  }
  if (b < 0xF0) {
    if (available < 3 || !isContinuation(p[1]) || !isContinuation(p[2])) return 0;
    v = (uint32_t(b & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return v >= 0x800 ? 3 : 0;
  }
  // Outside strict mode the lead keeps just its low three bits: F8 90 80 80 has 0x10 << 12, which
  // is 0x10000, and passes the range test below.
  if (strict && b >= 0xF8) return 0;
  if (available < 4 || !isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3]))
    return 0;
  v = (uint32_t(b & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) | (uint32_t(p[2] & 0x3F) << 6) |
      (p[3] & 0x3F);
  return v >= 0x10000 ? 4 : 0;
}

// How many leading bytes are below 0x80, eight at a time: names and most
// texts are plain ASCII, and a decoded file holds tens of thousands.
inline int32_t asciiPrefix(const uint8_t* p, int32_t length) {
  int32_t i = 0;
  for (; length - i >= 8; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    // Byte order does not matter here, as the byte loop finds the exact place. With nine ASCII
    // bytes and then 0x80, one word passes and the result is 9.
    if (w & 0x8080808080808080ull) break;
  }
  while (i < length && p[i] < 0x80) ++i;
  return i;
}

// Sequence length by lead byte for the indexed temporary.
inline int32_t sequenceLength(uint8_t lead) {
  static const uint8_t kLengths[64] = {
      2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
      2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
      3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6,
  };
  return lead < 0x80 ? 1 : kLengths[lead & 0x3F];
}

Collector* collectorFor(const String* s) {
  return Collector::collectorOf(s);
}

}  // namespace

int32_t utf16ToUtf8(const char16_t* units, int32_t count, uint8_t* out, int32_t capacity) {
  int64_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t u = units[i];
    uint32_t cp = u;
    int32_t size;
    if (u < 0x80) {
      size = 1;
    } else if (u < 0x800) {
      size = 2;
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
               units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((u - 0xD800) << 10) + (uint32_t(units[i + 1]) - 0xDC00);
      size = 4;
      ++i;
    } else {
      if (u >= 0xD800 && u <= 0xDFFF) cp = 0xFFFD;  // lone surrogate
      size = 3;
    }
    if (out) {
      // Checked for the whole sequence before writing, so a sequence is not cut at the end of the
      // buffer, though earlier ones stay written when -1 is returned.
      if (n + size > capacity) return -1;
      utf8EncodeCodePoint(cp, out + n);
    }
    n += size;
    if (n >= 0x80000000LL) gcAbortTooLarge();
  }
  return int32_t(n);
}

int32_t utf8ToUtf16(const uint8_t* bytes, int32_t count, char16_t* out, int32_t capacity,
                    bool strict) {
  int64_t n = 0;
  for (int32_t i = 0; i < count;) {
    uint32_t v;
    int32_t len = decodeSequence(bytes + i, count - i, v, strict);
    if (len == 0) {
      if (strict) return -1;
      // v may hold a refused value, so it is replaced by the byte itself; taking one byte lets the
      // next one be tried as a lead.
      v = bytes[i];
      len = 1;
    }
    int32_t units = len == 4 ? 2 : 1;
    if (out) {
      if (n + units > capacity) return -1;
      if (units == 2) {
        uint32_t w = v - 0x10000;
        // The mask is what wraps values above 0x10FFFF: F7 BF BF BF is 0x1FFFFF, w >> 10 is 0x7BF,
        // and the mask leaves 0x3BF, giving DBBF.
        out[n] = char16_t(0xD800 + ((w >> 10) & 0x3FF));
        out[n + 1] = char16_t(0xDC00 + (w & 0x3FF));
      } else {
        out[n] = char16_t(v);
      }
    }
    n += units;
    i += len;
  }
  return int32_t(n);
}

int32_t utf8DecodeOne(const uint8_t* bytes, int32_t available, uint32_t& value, bool allowLong) {
  if (available < 1) return 0;
  uint8_t b = bytes[0];
  if (b < 0x80) {
    value = b;
    return 1;
  }
  int32_t len;
  uint32_t v;
  if (b < 0xC0) return 0;
  if (b < 0xE0) {
    len = 2;
    v = b & 0x1F;
  } else if (b < 0xF0) {
    len = 3;
    v = b & 0x0F;
  } else {
    if (!allowLong) return 0;
    if (b < 0xF8) {
      len = 4;
      v = b & 0x07;
    } else if (b < 0xFC) {
      len = 5;
      v = b & 0x03;
    } else if (b < 0xFE) {
      len = 6;
      v = b & 0x01;
    } else {
      return 0;
    }
  }
  if (available < len) return 0;
  for (int32_t i = 1; i < len; ++i) {
    if (!isContinuation(bytes[i])) return 0;
    // Six bits join per byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
    v = (v << 6) | (bytes[i] & 0x3F);
  }
  value = v;
  return len;
}

int32_t utf8EncodeCodePoint(uint32_t v, uint8_t* out) {
  if (v & 0x80000000u) return 0;
  int32_t len;
  uint8_t lead;
  if (v < 0x80) {
    out[0] = uint8_t(v);
    return 1;
  } else if (v < 0x800) {
    len = 2;
    lead = 0xC0;
  } else if (v < 0x10000) {
    len = 3;
    lead = 0xE0;
  } else if (v < 0x200000) {
    len = 4;
    lead = 0xF0;
  } else if (v <= 0x3FFFFFF) {
    len = 5;
    lead = 0xF8;
  } else {
    len = 6;
    lead = 0xFC;
  }
  // Filling from the end leaves the lead's bits in v: 0x20AC writes AC, then 82, and the remaining
  // 2 makes the lead E2.
  for (int32_t i = len - 1; i > 0; --i) {
    out[i] = uint8_t(0x80 | (v & 0x3F));
    v >>= 6;
  }
  out[0] = uint8_t(lead | v);
  return len;
}

// --- String from UTF-8 -------------------------------------------------------

String* String::createUTF8(StringCore* core, const uint8_t* bytes, int32_t length, int32_t width,
                           bool isStatic, bool strict) {
  if (!bytes) {
    bytes = kEmptyLiteral;
    length = 0;
    isStatic = true;
  } else if (length < 0) {
    length = int32_t(checkedStrlen(reinterpret_cast<const char*>(bytes)));
  }
  const int32_t prefix = asciiPrefix(bytes, length);
  int32_t ascii = prefix, narrow = prefix, wide = 0, four = 0;
  for (int32_t i = prefix; i < length;) {
    uint32_t v;
    int32_t len = decodeSequence(bytes + i, length - i, v, strict);
    if (len == 0) {
      if (strict) return nullptr;
      // A malformed byte counts as narrow but not as ascii, so the string is not flagged ASCII:
      // "a", 0x80, "z" ends with ascii 2 and narrow 3.
      ++narrow;
      ++i;
      continue;
    }
    if (len == 1) {
      ++ascii;
      ++narrow;
    } else if (len == 2) {
      // 0xFF itself counts as wide, so C3 BF makes a 16-bit string, or fails when 8 bits are asked
      // for.
      if (v <= 0xFE)
        ++narrow;
      else
        ++wide;
    } else if (len == 3) {
      ++wide;
    } else {
      ++four;
    }
    i += len;
  }
  Collector* c = core->collector();
  if (width == 1 || (width < 0 && (wide || four))) {
    int64_t units = int64_t(narrow) + wide + 2 * int64_t(four);
    if (units >= 0x80000000LL) gcAbortTooLarge();
    String* s = createDynamic(c, nullptr, int32_t(units), 1, false, 0);
    int32_t n =
        utf8ToUtf16(bytes, length, const_cast<char16_t*>(s->chars16()), int32_t(units), strict);
    if (n < 0) return nullptr;
    return s;
  }
  // Shared strings come after the 16-bit branch, so a width of 1 gets a new string even for empty
  // or one-byte text.
  if (length == 0 && core->emptyString()) return core->emptyString();
  if (length == 1) {
    if (String* one = core->charString(bytes[0])) return one;
  }
  if (wide || four) return nullptr;  // 8 bits required
  bool allAscii = ascii == length;
  // A static string points at the caller's bytes, which must outlive it; that works for pure
  // ASCII, where the bytes equal the units.
  if (allAscii && isStatic)
    return make(c, reinterpret_cast<uintptr_t>(bytes), 0, length,
                (kStatic << kKindShift) | kAsciiFlag);
  String* s = createDynamic(c, nullptr, narrow, 0, allAscii, 0);
  uint8_t* out = const_cast<uint8_t*>(s->chars8());
  std::memcpy(out, bytes, size_t(prefix));
  int32_t n = prefix;
  for (int32_t i = prefix; i < length;) {
    uint32_t v;
    int32_t len = decodeSequence(bytes + i, length - i, v, strict);
    // Wide and four-byte forms have returned above, so a length other than 2 is ASCII or a
    // malformed byte, and both are copied as they are.
    if (len == 2) {
      out[n++] = uint8_t(v);
      i += 2;
    } else {
      out[n++] = bytes[i++];
    }
  }
  return s;
}

// --- temporaries -----------------------------------------------------------

Utf8Temp::Utf8Temp(const String* s) : data_(const_cast<uint8_t*>(kEmptyLiteral)), length_(0) {
  if (!s || s->isEmpty()) return;
  Collector* c = collectorFor(s);
  int32_t n = s->length();
  if (!s->is8Bit()) {
    int32_t bytes = utf16ToUtf8(s->chars16(), n, nullptr, 0);
    data_ = static_cast<uint8_t*>(c->alloc(size_t(bytes) + 1, 0));
    utf16ToUtf8(s->chars16(), n, data_, bytes);
    length_ = bytes;
  } else {
    const uint8_t* p = s->chars8();
    int64_t high = 0;
    if (!s->isAscii()) {
      // Each byte from 0x80 up takes two in UTF-8: caf plus 0xE9 is 4 + 1 = 5 bytes.
      for (int32_t i = 0; i < n; ++i) high += p[i] >> 7;
      if (high == 0) const_cast<String*>(s)->setAsciiCached();
    }
    if (int64_t(n) + high >= 0x7FFFFFFFLL) gcAbortTooLarge();
    length_ = int32_t(n + high);
    data_ = static_cast<uint8_t*>(c->alloc(size_t(length_) + 1, 0));
    p = s->chars8();
    if (high == 0) {
      std::memcpy(data_, p, size_t(n));
    } else {
      uint8_t* o = data_;
      for (int32_t i = 0; i < n; ++i) {
        uint8_t b = p[i];
        if (b < 0x80) {
          *o++ = b;
        } else {
          *o++ = uint8_t(0xC0 | (b >> 6));
          *o++ = uint8_t(0x80 | (b & 0x3F));
        }
      }
    }
  }
  data_[length_] = 0;
  stringKeepAlive(s);
}

Utf8Temp::~Utf8Temp() {
  if (data_ && data_ != kEmptyLiteral) Collector::free(data_);
}

// Equal counts mean pure ASCII, since any other unit costs at least two bytes; the mappings can
// then return their argument unchanged.
Utf8IndexedTemp::Utf8IndexedTemp(const String* s)
    : Utf8Temp(s), oneToOne_(length_ == (s ? s->length() : 0)) {}

int32_t Utf8IndexedTemp::toByteOffset(int32_t index) {
  if (index <= 0 || index >= length_ || oneToOne_) return index;
  // Sequence lengths are read from lead bytes, so the walk only goes forward; an earlier index
  // starts over from 0.
  if (index < cursorIndex_) cursorIndex_ = cursorOffset_ = 0;
  while (cursorIndex_ < index && cursorOffset_ < length_) {
    cursorOffset_ += sequenceLength(data_[cursorOffset_]);
    ++cursorIndex_;
  }
  if (cursorOffset_ > length_) cursorOffset_ = length_;
  return cursorOffset_;
}

int32_t Utf8IndexedTemp::toCharIndex(int32_t offset) {
  if (offset <= 0 || oneToOne_) return offset;
  if (offset < cursorOffset_) cursorIndex_ = cursorOffset_ = 0;
  int32_t pos = cursorOffset_, count = cursorIndex_;
  // An offset inside a sequence counts that sequence too: with lengths 2, 1, 4, 1, offset 5 stops
  // at 7 and gives 3.
  while (pos < offset && pos < length_) {
    pos += sequenceLength(data_[pos]);
    ++count;
  }
  // The cursor stays on a sequence boundary even for an offset inside one.
  cursorIndex_ = count;
  cursorOffset_ = pos;
  return count;
}

Utf16Temp::Utf16Temp(const String* s) : data_(const_cast<char16_t*>(kEmptyLiteral16)), length_(0) {
  if (!s || s->isEmpty()) return;
  int32_t n = s->length();
  if (n >= 0x7FFFFFFF) gcAbortTooLarge();
  data_ = static_cast<char16_t*>(collectorFor(s)->alloc((size_t(n) + 1) * 2, 0));
  if (s->is8Bit()) {
    const uint8_t* p = s->chars8();
    for (int32_t i = 0; i < n; ++i) data_[i] = p[i];
  } else {
    std::memcpy(data_, s->chars16(), size_t(n) * 2);
  }
  data_[n] = 0;
  length_ = n;
  stringKeepAlive(s);
}

Utf16Temp::~Utf16Temp() {
  if (data_ && data_ != kEmptyLiteral16) Collector::free(data_);
}

}  // namespace tq
