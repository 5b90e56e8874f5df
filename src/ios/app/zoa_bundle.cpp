/*
 * Finds resource files under one folder, falling back through language folders, and looks up
 * translated strings in tables read from those files. A string lookup uses the same path search to
 * pick its file, turns marked UTF-16 into UTF-8, parses it and keeps the table in the object for
 * later lookups. The mutex guards that cache alone; path searches take no lock and go to disk on
 * each call.
 */
#include "ios/app/zoa_bundle.h"

#include <sys/stat.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/text/languages.h"
#include "platform/text/utf.h"
#include "standin/foundation/bundle.h"
#include "standin/foundation/property_list.h"

namespace tq::ios {

namespace {

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file that cannot be opened gives empty text. The size is tested before each append, so the
// text can pass kMaxPropertyListBytes by up to one 65536-byte buffer.
std::string readSmallFile(const std::string& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return text;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() <= standin::foundation::kMaxPropertyListBytes)
    text.append(buffer, got);
  std::fclose(f);
  return text;
}

}  // namespace

std::string utf16MarkedText(const std::string& bytes) {
  if (bytes.size() < 2) return bytes;
  const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
  const bool little = b0 == 0xFF && b1 == 0xFE, big = b0 == 0xFE && b1 == 0xFF;
  if (!little && !big) return bytes;
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // Starts past the two mark bytes; the `i + 1` test drops an odd last byte. For FF FE 41 00, i =
  // 2 gives lo 0x41 and hi 0, the unit 0x0041.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(bytes[little ? i : i + 1]);
    const auto hi = static_cast<unsigned char>(bytes[little ? i + 1 : i]);
    units.push_back(char16_t(hi << 8 | lo));
  }
  // The call without a buffer measures the UTF-8 length; the next one fills a string of that size.
  std::string out(convertUtf16ToUtf8(units.data(), units.size(), nullptr, 0), '\0');
  out.resize(convertUtf16ToUtf8(units.data(), units.size(), reinterpret_cast<uint8_t*>(out.data()), out.size()));
  return out;
}

std::string ZOA_ZOABundle::defaultBundlePath() {
  standin::foundation::NSBundle* main = standin::foundation::NSBundle::mainBundle();
  return (main ? main->bundlePath() : std::string(".")) + "/Versions/1.0";
}

// Each call builds a new object whose string cache starts empty.
ZOA_ZOABundle ZOA_ZOABundle::zoabundle() { return ZOA_ZOABundle(defaultBundlePath() + "/Resources"); }

std::string ZOA_ZOABundle::pathForResource(const std::string& name, const std::string& type) const {
  return pathForLocalizedResource(type.empty() ? name : name + "." + type);
}

std::string ZOA_ZOABundle::pathForLocalizedResource(const std::string& relativePath, const std::string& languages) const {
  const std::string direct = resourcePath_ + "/" + relativePath;
  if (isFile(direct)) return direct;
  std::string_view rest = languages;
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    std::string language(rest.substr(0, end));
    // From "de-DE;en", end is 5, language is "de-DE" and "en" is left. That has no ';', so rest
    // then becomes empty and ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (language.empty()) continue;
    for (char& c : language)
      if (c == '-') c = '_';
    const std::string path = resourcePath_ + "/" + language + ".lproj/" + relativePath;
    if (isFile(path)) return path;
  }
  const std::string english = resourcePath_ + "/en.lproj/" + relativePath;
  return isFile(english) ? english : std::string();
}

std::string ZOA_ZOABundle::pathForLocalizedResource(const std::string& relativePath) const {
  const GlintString languages = systemLanguages();
  return pathForLocalizedResource(relativePath, languages.text() ? languages.text() : "en");
}

std::string ZOA_ZOABundle::localizedStringForKey(const std::string& key, const std::string& value,
                                                 const std::string& table) const {
  const std::string file = (table.empty() ? std::string("Localizable") : table) + ".strings";
  // Held through the read and the parse, so two threads asking for the same new table load it
  // once.
  std::lock_guard lock(mutex_);
  auto it = tables_.find(file);
  if (it == tables_.end()) {
    std::map<std::string, std::string> entries;
    if (const std::string path = pathForLocalizedResource(file); !path.empty()) {
      standin::foundation::StringsResult r = standin::foundation::parseStringsFile(utf16MarkedText(readSmallFile(path)));
      if (r.ok) entries = std::move(r.table);
      else std::fprintf(stderr, "%s: %s\n", path.c_str(), r.error.c_str());
    }
    // A missing or unparsable file is stored as well, as an empty table, so this object does not
    // try it again.
    it = tables_.emplace(file, std::move(entries)).first;
  }
  if (auto found = it->second.find(key); found != it->second.end()) return found->second;
  return value.empty() ? key : value;
}

bool ZOA_ZOABundle::loadNibNamed(const std::string& name) const {
  (void)pathForResource(name, "nib");
  return false;
}

}  // namespace tq::ios
