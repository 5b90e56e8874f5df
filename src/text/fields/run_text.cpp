/*
 * Tests UTF-16 code units and copies a counted run out as bytes, UTF-8 or UTF-16, with no state
 * kept between calls.
 */
#include "text/fields/run_text.h"

#include "platform/text/utf.h"

namespace tq::text {

bool isSpaceChar(char16_t u) {
  return u == 0x20 || u == 0xA0 || (u >= 0x2000 && u <= 0x200B) || u == 0x202F || u == 0x205F || u == 0x3000 ||
         u == 0xFEFF;
}

bool isAsciiRun(const char16_t* units, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (units[i] >= 128) return false;
  return true;
}

std::string runText(const char16_t* units, int32_t count, uint32_t movieVersion) {
  std::string out;
  if (!units || count <= 0) return out;
  if (movieVersion < 6) {
    for (int32_t i = 0; i < count; ++i) {
      // The unit 0x263A gives bytes 26 3A, while 0x41 gives 41 alone.
      if (units[i] >= 256) out += char(units[i] >> 8);
      out += char(units[i] & 0xFF);
    }
    return out;
  }
  // The first call gets no buffer and serves only to size the string for the second.
  out.resize(convertUtf16ToUtf8(units, size_t(count), nullptr, 0));
  out.resize(convertUtf16ToUtf8(units, size_t(count), reinterpret_cast<uint8_t*>(out.data()), out.size()));
  return out;
}

std::u16string runUtf16(const char16_t* units, int32_t count) {
  return units && count > 0 ? std::u16string(units, size_t(count)) : std::u16string();
}

}  // namespace tq::text
