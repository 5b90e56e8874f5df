/*
 * Turns locale names into canonical language tags and builds the user's preference list from them,
 * next to some small system queries. LocaleId::parse splits a tag, fixes its letter case and then
 * settles the script from language and region; the format methods decide which of those parts to
 * print. languagesFromLocaleSettings passes environment values through that pair and drops
 * repeats. systemLanguages keeps the finished list in a process-wide cache guarded by a mutex, and
 * the reset function takes the same mutex. The tick, noise-byte and volume-name functions do not
 * use the language state.
 */
#include "platform/text/languages.h"

#include <dirent.h>
#include <sys/statvfs.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/text/cstring_helpers.h"
#include "platform/text/numeric_helpers.h"
#include "platform/time/clock.h"

namespace tq {

LocaleId::LocaleId(const char* text) {
  if (text)
    parse(text);
  else
    clear();
}

// The language becomes the empty literal, so its text is not null, while null text in script or
// region marks that part as absent. parse relies on this difference.
void LocaleId::clear() {
  language.assign("", 0);
  script.clear();
  region.clear();
}

// The match is exact and lower case, the form parse leaves in language. "pa" and "mn" are not
// listed, so format omits the scripts that parse assigns to them.
bool isMultiScriptLanguage(const char* language) {
  static const char* const kMulti[] = {"az", "bs", "ha", "iu", "sr", "tg", "uz"};
  if (!language) return false;
  for (const char* m : kMulti)
    if (std::strcmp(language, m) == 0) return true;
  return false;
}

// Null text counts as an empty run. The cast matters because isalnum is undefined for negative
// char values other than EOF.
size_t alnumRunLength(const char* text) {
  size_t n = 0;
  while (text && text[n] && std::isalnum(uint8_t(text[n]))) ++n;
  return n;
}

bool LocaleId::parse(const char* text) {
  clear();
  if (!text) return false;
  // The state is the last part accepted: 0 none, 1 language, 2 script, 3 region. A run's length
  // picks the next part, so "zh-Hant-TW" with runs of 2, 4 and 2 fills all three, and "en-US" goes
  // from 1 straight to 3. In "en-US-x" the final run arrives in state 3 and the tag is rejected.
  int state = 0;
  const char* p = text;
  while (true) {
    size_t n = alnumRunLength(p);
    if (n == 0) break;
    GlintString* field = nullptr;
    if (state == 0 && (n == 2 || n == 3)) {
      field = &language;
      state = 1;
    } else if (state == 1 && n == 4) {
      field = &script;
      state = 2;
    } else if ((state == 1 || state == 2) && (n == 2 || n == 3)) {
      field = &region;
      state = 3;
    } else {
      clear();
      return false;
    }
    field->assign(p, int32_t(n));
    p += n;
    if (!*p) break;
    // Whichever byte ended the run is skipped, so '-' and '_' work alike. A trailing separator
    // leads to an empty run, which ends the loop without an error.
    ++p;  // the separator
  }
  if (language.length() == 0) {
    clear();
    return false;
  }
  language.toLowerAscii();
  if (script.text()) {
    script.toLowerAscii();
    // A stored script is four characters long, so the string owns a buffer here and the write
    // cannot touch the shared empty literal.
    const_cast<char*>(script.text())[0] = char(asciiToUpper(uint8_t(script.text()[0])));
  }
  region.toUpperAscii();

  auto lang = [&](const char* l) { return language.equalsCString(l); };
  auto reg = [&](const char* r) { return region.text() && region.equalsCString(r); };
  bool hasScript = script.text() && script.length() > 0;
  // These defaults fill in a script the tag did not give; an explicit one stays, as in "sr-Latn".
  if (!hasScript && (lang("az") || lang("bs") || lang("sr") || lang("tg") || lang("uz")))
    script.assign("Cyrl", -1);
  else if (!hasScript && lang("iu"))
    script.assign("Cans", -1);
  hasScript = script.text() && script.length() > 0;
  // For "ha", regions GH and NE force Latn even over a given script; elsewhere Latn is just the
  // default.
  if (lang("ha") && (reg("GH") || reg("NE") || !hasScript)) script.assign("Latn", -1);
  // A known region overrides the given script, so "zh-Hans-TW" ends as Hant. With another region,
  // an explicit script wins and the region is dropped: "zh-Latn-US" becomes "zh-Latn". Without a
  // script the result is Hans.
  if (lang("zh")) {
    if (reg("CN") || reg("SG"))
      script.assign("Hans", -1);
    else if (reg("TW") || reg("HK") || reg("MO"))
      script.assign("Hant", -1);
    else if (region.text() && hasScript)
      region.clear();
    else if (!hasScript)
      script.assign("Hans", -1);
  }
  if (lang("mn")) {
    if (reg("CN")) script.assign("Mong", -1);
    if (reg("SG")) script.assign("Cyrl", -1);
  }
  if (lang("pa")) {
    if (reg("PK")) script.assign("Arab", -1);
    if (reg("IN")) script.assign("Guru", -1);
  }
  return true;
}

GlintString LocaleId::format(char separator) const {
  GlintString out(language.text() ? language.text() : "");
  // For "zh" a region already implies the script, so "zh-TW" prints unchanged while plain "zh"
  // prints as "zh-Hans".
  bool zhWithoutRegion = language.equalsCString("zh") && region.length() == 0;
  if (script.length() > 0 && (isMultiScriptLanguage(language.text()) || zhWithoutRegion)) {
    out.appendChar(separator);
    out.append(script.text());
  }
  if (region.length() > 0) {
    out.appendChar(separator);
    out.append(region.text());
  }
  return out;
}

GlintString LocaleId::formatLanguageAndScript(char separator) const {
  GlintString out(language.text() ? language.text() : "");
  // No region is printed here, so "zh" shows its script even when a region is set: "zh-TW" gives
  // "zh_Hant" with '_'.
  if (script.length() > 0 &&
      (isMultiScriptLanguage(language.text()) || language.equalsCString("zh"))) {
    out.appendChar(separator);
    out.append(script.text());
  }
  return out;
}

namespace {
std::mutex gLanguagesLock;
GlintString* gLanguagesCache = nullptr;

// "de_DE.UTF-8@euro" -> "de_DE"; "C" and "POSIX" name no language.
void appendLocaleName(GlintString& list, const char* name, size_t n) {
  size_t cut = 0;
  while (cut < n && name[cut] != '.' && name[cut] != '@') ++cut;
  GlintString raw;
  raw.assign(name, int32_t(cut));
  if (!raw.text() || raw.equalsCString("C") || raw.equalsCString("POSIX")) return;
  LocaleId id;
  if (!id.parse(raw.text())) return;
  GlintString tag = id.format('-');
  // Skip a tag already in the list.
  GlintString probe(";");
  probe.append(list.text());
  probe.appendChar(';');
  GlintString needle(";");
  needle.append(tag.text());
  needle.appendChar(';');
  // The semicolons on both ends make this a whole-tag match: ";de;" is not found in ";de-DE;", so
  // "de" can follow "de-DE".
  if (findSubstring(probe.text(), needle.text())) return;
  if (list.length() > 0) list.appendChar(';');
  list.append(tag.text());
}

}  // namespace

GlintString languagesFromLocaleSettings(const char* language, const char* lcAll,
                                        const char* lcMessages, const char* lang) {
  GlintString list("");
  if (language) {
    for (const char* p = language; *p;) {
      const char* end = std::strchr(p, ':');
      size_t n = end ? size_t(end - p) : std::strlen(p);
      if (n) appendLocaleName(list, p, n);
      p += n;
      // Stepping over the colon is what moves the loop past empty entries, as in "a::b".
      if (*p == ':') ++p;
    }
  }
  for (const char* value : {lcAll, lcMessages, lang}) {
    if (value && *value) {
      appendLocaleName(list, value, std::strlen(value));
      // The first non-empty variable ends the search even if it adds nothing: LC_ALL set to
      // "POSIX" hides LANG.
      break;
    }
  }
  if (list.length() == 0) list.assign("en", -1);
  return list;
}

namespace {
GlintString readLanguages() {
  return languagesFromLocaleSettings(std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                                     std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}
}  // namespace

GlintString systemLanguages() {
  std::lock_guard<std::mutex> hold(gLanguagesLock);
  if (!gLanguagesCache) gLanguagesCache = new GlintString(readLanguages());
  // The copy is made before the lock is released, so a reset on another thread cannot delete the
  // string while it is being read.
  return *gLanguagesCache;
}

void resetSystemLanguagesCache() {
  std::lock_guard<std::mutex> hold(gLanguagesLock);
  delete gLanguagesCache;
  gLanguagesCache = nullptr;
}

uint32_t tickCount60() {
  // Nanoseconds scaled by sixty per second, split into words so the product
  // keeps its precision for large readings.
  static const double kLow = 6e-8;
  static const double kHigh = 4294967296.0 * 6e-8;
  uint64_t ns = monotonicMicroseconds() * 1000;
  // A reading of 1.5e9 ns is below 2^32 and gives 1.5e9 * 6e-8 = 90 ticks. Above that, the high
  // word is scaled by 2^32 * 6e-8 and the low word is added.
  double ticks = ns < (uint64_t(1) << 32)
                     ? double(ns) * kLow
                     : std::fma(double(ns >> 32), kHigh, double(ns & 0xFFFFFFFFu) * kLow);
  // Going through 64 bits makes the count wrap; converting a double beyond the uint32_t range
  // directly is undefined.
  return uint32_t(uint64_t(ticks));
}

int fillPseudoRandomBytes(void* buffer, size_t n) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t t = uint32_t(monotonicMicroseconds());
  uint32_t words[2];
  int known = 1;
  struct statvfs fs;
  if (statvfs("/", &fs) == 0) {
    // The two masks are complementary, so each word mixes half the free-space bits with the
    // opposite half of the clock bits. If statvfs fails, words[1] stays unset and known remains 1
    // to keep it from being read.
    uint32_t d = uint32_t(uint64_t(fs.f_bsize) * fs.f_bfree);
    words[0] = uint32_t(integerNoise(int32_t((d & 0xF0F0F0F0u) | (t & 0x0F0F0F0Fu))));
    words[1] = uint32_t(integerNoise(int32_t((d & 0x0F0F0F0Fu) | (t & 0xF0F0F0F0u))));
    known = 2;
  } else {
    words[0] = uint32_t(integerNoise(int32_t(t)));
  }
  uint32_t word = words[0];
  int index = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && i % 4 == 0) {
      ++index;
      // Past the known words, the next one is derived from the previous. For 13 bytes with both
      // known, bytes 8 to 11 and byte 12 come from derived words.
      word = index < known ? words[index] : uint32_t(integerNoise(int32_t(word * 25173u + 13849u)));
    }
    out[i] = uint8_t(word >> (8 * (i % 4)));
  }
  return 1;
}

bool textStartsWithVolumeName(const char* text, const char* volumesDirectory) {
  if (!text) return false;
  DIR* dir = opendir(volumesDirectory);
  if (!dir) return false;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    // This is a plain prefix test: no separator has to follow the volume name.
    if (stripPrefixNoCase(text, e->d_name)) {
      found = true;
      // Leaving by break, not return, lets closedir run.
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace tq
