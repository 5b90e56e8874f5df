#include "platform/text/cstring_helpers.h"

#include <cctype>
#include <cstring>

#include "platform/containers/native_memory.h"

namespace tq {

namespace {
uint8_t lo(char c) {
  return asciiToLower(uint8_t(c));
}

char* allocText(size_t n) {
  if (n >= size_t(UINT32_MAX)) nativeAbortTooLarge();
  return static_cast<char*>(nativeAlloc(n + 1));
}
}  // namespace

// Folding tables filled at compile time.
const uint8_t asciiLowerTable[256] = {
#define R(b) (((b) >= 'A' && (b) <= 'Z') ? 0x20 : 0)
#define ROW(b) R(b), R(b + 1), R(b + 2), R(b + 3), R(b + 4), R(b + 5), R(b + 6), R(b + 7)
#define BLK(b) \
  ROW(b), ROW(b + 8), ROW(b + 16), ROW(b + 24), ROW(b + 32), ROW(b + 40), ROW(b + 48), ROW(b + 56)
    BLK(0), BLK(64), BLK(128), BLK(192)
#undef R
};
const uint8_t asciiUpperTable[256] = {
#define R(b) (((b) >= 'a' && (b) <= 'z') ? 0x20 : 0)
    BLK(0), BLK(64), BLK(128), BLK(192)
#undef R
#undef BLK
#undef ROW
};

bool equalsNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  return compareNoCase(a, b) == 0;
}

int compareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int d = int(lo(*a)) - int(lo(*b));
    if (d || !*a) return d;
  }
}

int compareNoCaseN(const char* a, const char* b, size_t n) {
  for (; n; --n, ++a, ++b) {
    int d = int(lo(*a)) - int(lo(*b));
    if (d || !*a) return d;
  }
  return 0;
}

bool equalsWithCaseFlag(const char* a, const char* b, uint32_t flags) {
  if (!a || !b) return false;
  return (flags & 1) ? std::strcmp(a, b) == 0 : compareNoCase(a, b) == 0;
}

const char* stripPrefixNoCase(const char* text, const char* prefix) {
  if (!text || !prefix) return nullptr;
  for (; *prefix; ++prefix, ++text)
    if (!*text || lo(*text) != lo(*prefix)) return nullptr;
  return text;
}

const char* stripPrefixNoCaseAfterSpace(const char* text, const char* prefix) {
  return stripPrefixNoCase(skipWhitespace(text), prefix);
}

const char* stripPrefix(const char* text, const char* prefix) {
  if (!text || !prefix) return nullptr;
  for (; *prefix; ++prefix, ++text)
    if (*text != *prefix) return nullptr;
  return text;
}

namespace {
// Folds a UTF-16 unit only when it is an ASCII letter.
char16_t foldUnit(char16_t u) {
  return u < 0x80 ? char16_t(asciiToLower(uint8_t(u))) : u;
}
}  // namespace

const char16_t* stripPrefixNoCaseUtf16(const char16_t* text, const char* prefix) {
  if (!text || !prefix) return nullptr;
  for (; *prefix; ++prefix, ++text)
    if (!*text || foldUnit(*text) != foldUnit(char16_t(uint8_t(*prefix)))) return nullptr;
  return text;
}

const char16_t* stripPrefixUtf16(const char16_t* text, const char* prefix) {
  if (!text || !prefix) return nullptr;
  for (; *prefix; ++prefix, ++text)
    if (*text != char16_t(uint8_t(*prefix))) return nullptr;
  return text;
}

const char* skipWhitespace(const char* text) {
  if (!text) return nullptr;
  while (*text && std::isspace(uint8_t(*text))) ++text;
  return text;
}

const char* skipLeadingSlashes(const char* text) {
  if (text && *text == '/') {
    ++text;
    if (*text == '/') ++text;
  }
  return text;
}

const char* findChar(const char* text, char c) {
  if (!text || !c) return nullptr;
  return std::strchr(text, c);
}

int32_t indexOfChar(const char* text, char c) {
  const char* p = findChar(text, c);
  return p ? int32_t(p - text) : -1;
}

const char* findLastChar(const char* text, char c) {
  if (!text || !c || !*text) return nullptr;
  return std::strrchr(text, c);
}

const char* findSubstring(const char* text, const char* needle) {
  if (!needle || !*needle) return text;
  if (!text) return nullptr;
  return std::strstr(text, needle);
}

const char* findSubstringNoCase(const char* text, const char* needle) {
  if (!needle || !*needle) return text;
  if (!text) return nullptr;
  size_t n = std::strlen(needle);
  for (; *text; ++text)
    if (compareNoCaseN(text, needle, n) == 0) return text;
  return nullptr;
}

namespace {
template <typename Unit>
int32_t parseInt(const Unit* text, size_t n) {
  if (!text || n == 0) return 0;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '-') {
    negative = true;
    ++i;
  }
  uint32_t v = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + uint32_t(text[i] - '0');
  return int32_t(negative ? 0u - v : v);
}
}  // namespace

int32_t parseDecimalInt(const char* text) {
  return parseInt(text, SIZE_MAX);
}
int32_t parseDecimalIntN(const char* text, size_t n) {
  return parseInt(text, n);
}
int32_t parseDecimalIntUtf16(const char16_t* text) {
  return parseInt(text, SIZE_MAX);
}

char* duplicateCString(const char* text) {
  if (!text) return nullptr;
  return duplicateBytesAsCString(text, std::strlen(text));
}

char* duplicateBytesAsCString(const void* bytes, size_t n) {
  if (!bytes) return nullptr;
  char* out = allocText(n);
  std::memcpy(out, bytes, n);
  out[n] = 0;
  return out;
}

char* concatNew(const char* a, const char* b) {
  if (!a || !b) return nullptr;
  size_t la = std::strlen(a), lb = std::strlen(b);
  if (la + lb < la) nativeAbortTooLarge();
  char* out = allocText(la + lb);
  std::memcpy(out, a, la);
  std::memcpy(out + la, b, lb + 1);
  return out;
}

char hexDigitUpper(uint32_t value) {
  return "0123456789ABCDEF"[value & 15];
}

int hexDigitValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool isHexDigit(uint8_t c) {
  return hexDigitValue(c) >= 0;
}

int decodeHexPair(uint8_t high, uint8_t low, uint8_t* out) {
  int h = hexDigitValue(high);
  if (h < 0) return 0;
  int l = hexDigitValue(low);
  if (l < 0) return 1;
  *out = uint8_t(h * 16 + l);
  return 2;
}

uint32_t stringHashNoCase(const char* text) {
  uint32_t h = 0;
  for (; text && *text; ++text) {
    uint8_t c = uint8_t(*text);
    h = uint32_t(c ^ asciiUpperTable[c]) ^ ((h << 4) | (h >> 28));
  }
  return h;
}

}  // namespace tq
