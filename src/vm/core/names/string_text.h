// UTF-8 text of a String for diagnostic output (messages, traces, dumps).
//
// For text composed outside the text printer (which writes names the same
// way, TextPrinter::writeName). Unpaired surrogates are written as U+FFFD so
// the output is always valid UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace tq {

class String;

// The code point at units[i] of a text of n UTF-16 units: a surrogate pair
// is read as one (i is left on its second unit), a lone surrogate as U+FFFD.
inline uint32_t codePointAt(const char16_t* units, int32_t& i, int32_t n) {
  uint32_t u = units[i];
  if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 &&
      units[i + 1] <= 0xDFFF) {
    ++i;
    return 0x10000 + ((u - 0xD800) << 10) + (units[i] - 0xDC00);
  }
  return u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u;
}

// Appends s as UTF-8; a null string appends "null".
void appendStringUtf8(std::string& out, const String* s);

}  // namespace tq
