// The VM-string form of ParsedUrl::parse (kept apart so the text functions
// need nothing of the VM).
#include <cstring>

#include "netbase/url/parsed_url.h"
#include "vm/core/strings/utf8.h"

namespace tq {

void ParsedUrl::parse(const String* text) {
  Utf8Temp utf8(text);
  if (std::strlen(utf8.c_str()) != size_t(utf8.length())) {
    clear();
    return;
  }
  parse(utf8.c_str(), nullptr, false);
}

}  // namespace tq
