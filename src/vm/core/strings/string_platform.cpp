/*
 * Turns Strings into platform text through a Utf8Temp that lives only for the call.
 */
#include "vm/core/strings/string_platform.h"

#include <cstring>

#include "platform/text/cstring_helpers.h"
#include "vm/core/strings/utf8.h"

namespace tq {

void assignScriptString(GlintString& target, const String* s) {
  if (!s || s->isEmpty()) {
    target.assign("", -1);
    return;
  }
  Utf8Temp text(s);
  target.assign(text.c_str(), -1);
}

GlintString glintStringFromScriptString(const String* s) {
  GlintString g;
  assignScriptString(g, s);
  return g;
}

bool assignScriptString(PathString& target, const String* s) {
  Utf8Temp text(s);
  // Searches the full byte length, so "a", NUL, "b" is caught as three bytes; a reader of c_str()
  // would stop after "a".
  if (std::memchr(text.data(), 0, size_t(text.length())) != nullptr) {
    target.setEmpty();
    target.clear();
    return false;
  }
  target.setUtf8(text.c_str());
  return true;
}

char* scriptStringToCString(const String* s) {
  if (!s) return nullptr;
  Utf8Temp text(s);
  return duplicateBytesAsCString(text.data(), size_t(text.length()));
}

}  // namespace tq
