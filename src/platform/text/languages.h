// The user's preferred languages as canonical language tags, and small
// platform queries that live beside them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/text/glint_string.h"

namespace tq {

// A language tag cut into its canonical parts: language (lower case), script
// (title case) and region (upper case).
class LocaleId {
 public:
  explicit LocaleId(const char* text = nullptr);

  // True when the text is a language tag of the accepted form; on failure the
  // language is empty and script and region cleared.
  bool parse(const char* text);
  void clear();
  GlintString format(char separator) const;
  GlintString formatLanguageAndScript(char separator) const;

  GlintString language;
  GlintString script;
  GlintString region;
};

bool isMultiScriptLanguage(const char* language);
size_t alnumRunLength(const char* text);

// The user's languages, most preferred first, separated by ';' ("en" when
// none can be read). Read from LANGUAGE (a ':' list), then the first of
// LC_ALL, LC_MESSAGES and LANG; "de_DE.UTF-8" gives "de-DE". Cached for the
// process until resetSystemLanguagesCache (called at player shutdown).
GlintString systemLanguages();
void resetSystemLanguagesCache();
// The list systemLanguages builds from the values of LANGUAGE, LC_ALL,
// LC_MESSAGES and LANG (each null when unset).
GlintString languagesFromLocaleSettings(const char* language, const char* lcAll,
                                        const char* lcMessages, const char* lang);

// Monotonic time in sixtieths of a second, truncated to 32 bits.
uint32_t tickCount60();
// Fills n bytes from a noise sequence seeded by the clock and the free space
// of the root file system; returns 1. Not for secrets.
int fillPseudoRandomBytes(void* buffer, size_t n);
// True when the text begins (ASCII case ignored) with the name of a mounted
// volume under the volumes directory (entries beginning with '.' ignored).
bool textStartsWithVolumeName(const char* text, const char* volumesDirectory = "/media/");

}  // namespace tq
