#include "vm/core/names/string_text.h"

#include "platform/text/utf.h"
#include "vm/core/strings/string.h"

namespace tq {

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
      if (run < n) appendUtf8CodePoint(out, p[run++]);
      i = run;
    }
  } else {
    const char16_t* p = s->chars16();
    for (int32_t i = 0; i < n; ++i) appendUtf8CodePoint(out, codePointAt(p, i, n));
  }
  stringKeepAlive(s);
}

}  // namespace tq
