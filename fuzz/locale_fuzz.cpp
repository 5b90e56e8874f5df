// Language tags and the locale variables (LANGUAGE, LC_ALL, LC_MESSAGES,
// LANG) over arbitrary text. A parsed tag formats to a tag that parses to the
// same form again, and the language list is never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/text/languages.h"

namespace {

using namespace tq;

using tq::fuzz::check;

std::string textOf(const GlintString& g) {
  return g.text() ? g.text() : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  // Four values separated by 0x01 bytes; a value made of one 0x02 is unset.
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 1 && parts.size() < 4)
      parts.emplace_back();
    else if (data[i] != 0)
      parts.back().push_back(char(data[i]));
  }
  parts.resize(4);
  const char* values[4];
  for (int i = 0; i < 4; ++i) values[i] = parts[i] == "\x02" ? nullptr : parts[i].c_str();

  for (const std::string& p : parts) {
    LocaleId id;
    if (id.parse(p.c_str())) {
      check(id.language.length() >= 2);
      const std::string tag = textOf(id.format('-'));
      LocaleId again;
      check(again.parse(tag.c_str()));
      check(textOf(again.format('-')) == tag);
      check(textOf(again.formatLanguageAndScript('_')) == textOf(id.formatLanguageAndScript('_')));
    } else {
      check(id.language.length() == 0);
    }
  }

  const std::string list =
      textOf(languagesFromLocaleSettings(values[0], values[1], values[2], values[3]));
  check(!list.empty());
  // Every entry of the list is a tag that parses, and none comes twice.
  std::vector<std::string> seen;
  for (size_t at = 0; at <= list.size();) {
    size_t semi = list.find(';', at);
    if (semi == std::string::npos) semi = list.size();
    const std::string tag = list.substr(at, semi - at);
    LocaleId id;
    check(id.parse(tag.c_str()));
    for (const std::string& s : seen) check(s != tag);
    seen.push_back(tag);
    at = semi + 1;
  }
  return 0;
}
