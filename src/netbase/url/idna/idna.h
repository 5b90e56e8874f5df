// Host names with characters outside ASCII turned into their ASCII form
// before a web view loads a URL: IDNA ToASCII with the STD3 ASCII rules and
// Punycode, over a token name-preparation step. Only 'A' is mapped (to 'a')
// and only Hangul syllables and U+00A0 are normalised; every other code
// point passes unchanged. So this is not full IDNA2003/2008: upper-case
// letters other than 'A' stay, and nothing is refused for being unassigned.
//
// Every limit is checked before a byte is written: the host at most 1024
// UTF-16 units, a label at most 128 units and 63 output bytes, the Punycode
// part at most 252 bytes, the output at most min(buffer size, 1024) bytes
// with its NUL.
#pragma once

#include <cstdint>

namespace tq::idna {

enum Result : int {
  kOk = 0,
  kBadArgument = 1,
  kTooLong = 3,            // a length limit, or Punycode overflow
  kFailed = 4,             // idnaToAscii only: see the detail record
  kProhibited = 201,       // U+0080..U+00A0 after preparation (reported)
  kEmptyCodePoint = 202,   // U+0000 in the input of normalisation
  kBidiPlacement = 203,    // U+05BE not both first and last
  kBidiUpperCase = 204,    // U+05BE with an upper-case ASCII letter
  kNoNormInput = 205,
  kNormOutput = 207,       // normalisation output empty or over its buffer
  kNoCaseInput = 208,
  kAboveUnicode = 209,
  kStd3Ascii = 300,        // ASCII other than a letter, digit or '-'
  kStd3Hyphen = 301,       // a label starting or ending with '-'
  kAcePrefix = 302,        // a label needing encoding that starts "xn--"
  kLabelLength = 303,      // a label of 0 or more than 63 bytes
  kSurrogate = 400,        // a lone or misplaced UTF-16 surrogate
};

struct Detail {
  int code = 0;
  uint64_t codePoint = 0;  // the code point of kProhibited
};

inline constexpr int32_t kMaxHostUnits = 1024;
inline constexpr int32_t kMaxOutput = 1024;
inline constexpr int32_t kMinBuffer = 256;
inline constexpr int32_t kMaxLabelUnits = 128;
inline constexpr int32_t kMaxCodePoints = 256;
inline constexpr int32_t kMaxPunycode = 252;

// The entry: *size is the buffer size in, the output length out (without
// its NUL). Bad arguments (null, empty, a buffer under 256 bytes) give 1, a
// host over 1024 units 3; a failed conversion gives 4 with the code in
// `detail`. The buffer is cleared first.
int idnaToAscii(const char16_t* text, int32_t count, char* out, int32_t* size, Detail* detail);
int hostToAscii(const char16_t* text, int32_t count, char* out, int32_t* size, uint64_t* reported = nullptr);
int labelToAscii(const char16_t* units, int32_t count, char* out, int32_t* size, uint64_t* reported = nullptr);
// Code points out: at most kMaxCodePoints entries.
int namePrep(const char16_t* units, int32_t count, uint64_t* out, int32_t* outCount, uint64_t* reported);
// RFC 3492 encoding: 0, 1 (output does not fit *size bytes) or 3 (delta
// overflow). *size becomes the bytes written (no NUL).
int punycodeEncode(int32_t count, const uint64_t* codePoints, int32_t* size, char* out);

}  // namespace tq::idna
