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
    // Runs of ASCII go in whole: names and texts are mostly ASCII, and a
    // byte at a time made this the cost of encoding them.
    const uint8_t* p = s->chars8();
    int32_t i = 0;
    while (i < n) {
      int32_t run = i;
      while (run < n && p[run] < 0x80) ++run;
      out.append(reinterpret_cast<const char*>(p + i), size_t(run - i));
      if (run < n) appendCodePoint(out, p[run++]);
      i = run;
    }
  } else {
    const char16_t* p = s->chars16();
    for (int32_t i = 0; i < n; ++i) appendCodePoint(out, codePointAt(p, i, n));
  }
  stringKeepAlive(s);
}

}  // namespace tq
