// UTF-8 / UTF-16 converters with fixed rules for invalid input, byte-order
// marks, text-encoding numbers and UTF-16 helpers.
//
// The converters never fail on bad input: invalid sequences become U+FFFD,
// stray continuation bytes become U+0080..U+00BF, a cut-off final sequence
// ends the text. An output that is too small is emptied (first unit or byte
// 0) and gives 0. New texts come from nativeAlloc (release with nativeFree).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tq {

// Text encoding numbers.
enum TextEncoding : int {
  kEncodingUtf8 = 0,
  kEncodingUtf16BigEndian = 1,
  kEncodingUtf16LittleEndian = 2,
  kEncodingWindows1252Table = 3,
  kEncodingMacRoman = 4,
  kEncodingWindows1252 = 5,
  kEncodingNative = 6,
};

// The UTF-8 bytes of one code point (below 0x110000) written at out, which
// has room for four: how many (1 to 4). A surrogate given here gets its own
// three bytes; what a lone one becomes is the caller's choice.
inline int writeUtf8CodePoint(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = char(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = char(0xC0 | (cp >> 6));
    out[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = char(0xE0 | (cp >> 12));
    out[1] = char(0x80 | ((cp >> 6) & 0x3F));
    out[2] = char(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (cp >> 18));
  out[1] = char(0x80 | ((cp >> 12) & 0x3F));
  out[2] = char(0x80 | ((cp >> 6) & 0x3F));
  out[3] = char(0x80 | (cp & 0x3F));
  return 4;
}
inline void appendUtf8CodePoint(std::string& out, uint32_t cp) {
  char bytes[4];
  out.append(bytes, size_t(writeUtf8CodePoint(cp, bytes)));
}

// The UTF-8 of UTF-16 units: a surrogate pair as its code point, a lone
// surrogate (either half) as U+FFFD, so any units give valid UTF-8.
std::string utf8OfUtf16(std::u16string_view units);

// Sequence length by lead byte: 1 for 0x00..0xBF, 2, 3, 4, 5, 6 above.
int utf8SequenceLength(uint8_t lead);

// Units written (no terminator). A null output counts units instead (0 when
// the input ends inside a sequence).
size_t convertUtf8ToUtf16(const uint8_t* in, size_t count, char16_t* out, size_t capacity);
// Bytes written (no terminator). A null output gives an upper estimate.
size_t convertUtf16ToUtf8(const char16_t* in, size_t count, uint8_t* out, size_t capacity);
// One unit (and the next one, for a surrogate pair): bytes written, 0 when
// they do not fit; 4 means the pair was consumed.
int encodeUtf8CodePoint(char16_t unit, char16_t next, uint8_t* out, const uint8_t* outEnd);

// New NUL-terminated UTF-16 text; null when a non-empty input gives no units.
char16_t* newUtf16FromUtf8(const char* text);
// New NUL-terminated UTF-8 text (swap: the input is big-endian); an empty text
// for a null or empty input; null when the conversion gives no bytes.
char* newUtf8FromUtf16(const char16_t* text, bool swap);

// 0 for EF BB BF, 1 for FE FF, 2 for FF FE, 6 otherwise.
int detectTextEncodingBom(const uint8_t* bytes);
// New UTF-8 text of a text in one of the encodings (the text after any
// byte-order mark); an empty text for null, empty or unknown encodings.
char* convertTextToUtf8(const void* text, int encoding, bool tableFlag);

char16_t* copyUtf16WithByteOrder(const char16_t* text, int codePage);
bool isUtf16CodePage(int codePage);

size_t utf16Length(const char16_t* text);
char16_t* utf16Copy(char16_t* destination, const char16_t* text);
int utf16Compare(const char16_t* a, const char16_t* b);
int utf16CompareN(const char16_t* a, const char16_t* b, size_t n);
int utf16CompareNoCaseN(const char16_t* a, const char16_t* b, size_t n);
void utf16ToUpperInPlace(char16_t* text);
void utf16ToLowerInPlace(char16_t* text);
// Simple (one unit to one unit) Unicode case mapping of a UTF-16 unit.
char16_t unicodeToLower(char16_t unit);
char16_t unicodeToUpper(char16_t unit);
bool isAsciiText(const char* text);

// Script-2 strings seen as flattened units (the script-2 runtime flattens its
// string and passes the units and their count).
// Compares the units with the bytes one by one: false at the first
// difference, true when either ends first.
bool script2StringStartsWith(const char16_t* units, size_t length, const char* text);
// Offset, counted from start, of the first unit at or after start; -1 when
// there is none or when it is the last unit of the string.
int32_t script2StringIndexOf(const char16_t* units, size_t length, char16_t unit, size_t start);

// Growable array of UTF-16 units.
struct Utf16Buffer {
  char16_t* units = nullptr;
  uint32_t capacity = 0;
  uint32_t count = 0;

  void init(uint32_t initialCapacity);  // at least 1
  void reserve(uint64_t newCapacity);
  void pushUnit(char16_t unit);
  void appendUnits(const char16_t* more, uint32_t n);
  void release();
};

}  // namespace tq
