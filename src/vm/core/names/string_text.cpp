#include "vm/core/names/string_text.h"

#include "vm/core/strings/string.h"

namespace tq {

namespace {

void appendCodePoint(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

void appendStringUtf8(std::string& out, const String* s) {
  if (!s) {
    out += "null";
    return;
  }
  int32_t n = s->length();
  if (s->is8Bit()) {
    const uint8_t* p = s->chars8();
    for (int32_t i = 0; i < n; ++i) appendCodePoint(out, p[i]);
  } else {
    const char16_t* p = s->chars16();
    for (int32_t i = 0; i < n; ++i) appendCodePoint(out, codePointAt(p, i, n));
  }
  stringKeepAlive(s);
}

}  // namespace tq
