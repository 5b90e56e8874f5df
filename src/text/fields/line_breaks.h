// Whether a line break (or a word boundary) may fall between two adjacent
// 16-bit characters. These are compatibility rules that differ by movie
// version, kept exactly as fields have always applied them; they are not
// the Unicode line breaking algorithm of text/layout. Characters are UTF-16
// units, or for double-byte movies (lead << 8) | trail.
#pragma once

#include <cstdint>

namespace tq::text {

enum LanguageCode : int32_t {
  kLanguageNone = 0,
  kLanguageLatin = 1,
  kLanguageJapanese = 2,
  kLanguageKorean = 3,
  kLanguageSimplifiedChinese = 4,
  kLanguageTraditionalChinese = 5,
};

// 0000-04FF, 0530-05FF, 1E00-22FF.
bool isSimpleChar(char16_t c);

// The East Asian sets (exact membership).
bool inOpenSet(char16_t c);
bool inCloseSet(char16_t c);
bool inPrefixSet(char16_t c);
bool inPostfixSet(char16_t c);

// The packed double-byte sets: 0 ends, 1 h sets the high byte, 2 lo hi is
// a range of low bytes, any other byte is one code.
extern const uint8_t kLegacyOpenSet[];
extern const uint8_t kLegacyCloseSet[];
extern const uint8_t kLegacyPrefixSet[];
extern const uint8_t kLegacyPostfixSet[];
bool charSetContains(const uint8_t* set, uint16_t code);

// The older rule (and the rule for language 0). The double-byte sets apply
// only with doubleByte, a character at 0x80 or above and a double-byte
// system encoding.
bool canBreakLegacy(char16_t prev, char16_t next, bool doubleByte);
bool canBreakCjk(char16_t prev, char16_t next);
// Word wrap below version 8, and word boundaries. Neither rule below ever
// breaks inside a grapheme cluster (before a combining mark, inside a
// conjunct): the layout engine's cluster rule comes first.
bool canBreakBetween(char16_t prev, char16_t next, int32_t languageCode);
// Word wrap from version 8: never inside a surrogate pair, and a hyphen
// after the gap alone allows no break.
bool canBreakBetweenV8(char16_t prev, char16_t next, int32_t languageCode);

}  // namespace tq::text
