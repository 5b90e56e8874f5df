#include "standin/corefoundation/string_encoding.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

namespace tq::standin {

CFStringEncoding encodingForCodeset(const char* codeset) {
  if (!codeset) return kCFStringEncodingMacRoman;
  struct Entry {
    const char* name;
    CFStringEncoding encoding;
  };
  static constexpr Entry kEntries[] = {
      {"SHIFT_JIS", kCFStringEncodingMacJapanese},     {"SJIS", kCFStringEncodingMacJapanese},
      {"EUC-JP", kCFStringEncodingMacJapanese},        {"BIG5", kCFStringEncodingMacChineseTrad},
      {"BIG5-HKSCS", kCFStringEncodingMacChineseTrad}, {"EUC-KR", kCFStringEncodingMacKorean},
      {"GB2312", kCFStringEncodingMacChineseSimp},     {"GBK", kCFStringEncodingMacChineseSimp},
      {"GB18030", kCFStringEncodingMacChineseSimp},
  };
  for (const Entry& e : kEntries)
    if (strcasecmp(codeset, e.name) == 0) return e.encoding;
  return kCFStringEncodingMacRoman;
}

CFStringEncoding CFStringGetSystemEncoding() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", locale_t(0));
  if (!loc) return kCFStringEncodingMacRoman;
  CFStringEncoding e = encodingForCodeset(nl_langinfo_l(CODESET, loc));
  freelocale(loc);
  return e;
}

}  // namespace tq::standin
