/*
 * Turns a received message into UTF-16 units, by its byte-order mark or else by the code-page
 * switch; on false, `out` is left empty.
 */
#include "netbase/socket/xml_message_text.h"

#include "platform/containers/native_memory.h"
#include "platform/text/code_pages.h"
#include "platform/text/utf.h"

namespace tq {

bool xmlMessageUnits(const uint8_t* bytes, size_t length, bool useCodePage, std::u16string* out) {
  out->clear();
  if (length >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE))) {
    const bool bigEndian = bytes[0] == 0xFE;
    // The division drops an odd last byte: 5 bytes give (5 - 2) / 2 = 1 unit. The mark alone gives
    // 0 units and still returns true.
    out->resize((length - 2) / 2);
    for (size_t i = 0; i < out->size(); ++i) {
      const uint8_t a = bytes[2 + 2 * i], b = bytes[3 + 2 * i];
      (*out)[i] = static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    return true;
  }
  if (!useCodePage) return false;
  // The message holds no zero byte: its copy is one C text.
  const std::string text(reinterpret_cast<const char*>(bytes), length);
  size_t n = 0;
  char16_t* units = codePageBytesToUtf16(text.c_str(), &n, kEncodingNative, false);
  if (units) out->assign(units, n);
  nativeFree(units);
  return true;
}

}  // namespace tq
