// Helpers on NUL-terminated byte strings. Case-insensitive helpers fold ASCII
// letters only; bytes 0x80 to 0xFF never fold. New allocations come from
// nativeAlloc and are released by the caller with nativeFree.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

// XOR a byte with its entry to fold it: 0x20 at 'A'..'Z' (lower table) or at
// 'a'..'z' (upper table), 0 elsewhere.
extern const uint8_t asciiLowerTable[256];
extern const uint8_t asciiUpperTable[256];

inline uint8_t asciiToLower(uint8_t c) {
  return c ^ asciiLowerTable[c];
}
inline uint8_t asciiToUpper(uint8_t c) {
  return c ^ asciiUpperTable[c];
}

bool equalsNoCase(const char* a, const char* b);
int compareNoCase(const char* a, const char* b);
int compareNoCaseN(const char* a, const char* b, size_t n);
// Bit 0 of flags: exact comparison; clear: ASCII-case-insensitive.
bool equalsWithCaseFlag(const char* a, const char* b, uint32_t flags);

// The position just after the prefix when text begins with it, else null.
const char* stripPrefixNoCase(const char* text, const char* prefix);
const char* stripPrefixNoCaseAfterSpace(const char* text, const char* prefix);
const char* stripPrefix(const char* text, const char* prefix);
const char16_t* stripPrefixNoCaseUtf16(const char16_t* text, const char* prefix);
const char16_t* stripPrefixUtf16(const char16_t* text, const char* prefix);

const char* skipWhitespace(const char* text);
// Skips one '/' and then one more if present.
const char* skipLeadingSlashes(const char* text);

const char* findChar(const char* text, char c);
int32_t indexOfChar(const char* text, char c);
const char* findLastChar(const char* text, char c);
// The text itself for a null or empty needle.
const char* findSubstring(const char* text, const char* needle);
const char* findSubstringNoCase(const char* text, const char* needle);

// Optional '-', then decimal digits up to the first non-digit; wraps at 32
// bits; 0 for null.
int32_t parseDecimalInt(const char* text);
int32_t parseDecimalIntN(const char* text, size_t n);
int32_t parseDecimalIntUtf16(const char16_t* text);

char* duplicateCString(const char* text);
char* duplicateBytesAsCString(const void* bytes, size_t n);
char* concatNew(const char* a, const char* b);

char hexDigitUpper(uint32_t value);
int hexDigitValue(uint8_t c);
bool isHexDigit(uint8_t c);
// 0 when high is not a hex digit, 1 when low is not, else writes the byte
// and returns 2.
int decodeHexPair(uint8_t high, uint8_t low, uint8_t* out);

// FNV-like case-folding hash of the string tables: h = folded byte XOR
// (h rotated left by 4).
uint32_t stringHashNoCase(const char* text);

}  // namespace tq
