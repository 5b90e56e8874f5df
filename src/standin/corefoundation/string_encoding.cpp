#include "standin/corefoundation/string_encoding.h"

#include "platform/text/code_pages.h"

namespace tq::standin {

// The mapping is the platform floor's, so the runtime and the stand-in agree
// on one table.
static_assert(kCFStringEncodingMacRoman == kLegacyEncodingRoman);
static_assert(kCFStringEncodingMacJapanese == kLegacyEncodingJapanese);
static_assert(kCFStringEncodingMacChineseTrad == kLegacyEncodingTraditionalChinese);
static_assert(kCFStringEncodingMacKorean == kLegacyEncodingKorean);
static_assert(kCFStringEncodingMacChineseSimp == kLegacyEncodingSimplifiedChinese);

CFStringEncoding encodingForCodeset(const char* codeset) {
  return legacyEncodingForCodeset(codeset);
}

CFStringEncoding CFStringGetSystemEncoding() { return systemLegacyEncoding(); }

}  // namespace tq::standin
