// Unicode character properties for the text layout engine: per-code-point
// lookups over generated range tables (the 7.0 repertoire; later characters
// take the defaults of unassigned code points), canonical composition, case
// mapping, UTF-16 decoding and the locale entries that name a run's OpenType
// language system. Every function is pure and allocation free.
//
// The numbers each lookup returns are the engine's own numberings (general
// category (group * 8) + member, the line break classes OP 0 .. CJ 39, the
// bidi classes AL 0 .. RLI 22, ...); unicode_values.h names them.
#pragma once

#include <cstdint>

namespace tq::text {

// Properties (0 for code points outside 0..0x10FFFF unless said otherwise).
int generalCategory(int32_t code);
bool isNonSpacingMark(int32_t code);
int graphemeClass(int32_t code);
int scriptCode(int32_t code);
int lineBreakClass(int32_t code);
int wordBreakClass(int32_t code);
int bidiClass(int32_t code);
int32_t bidiMirror(int32_t code);  // the mirror, or the code itself
int bracketId(int32_t code);       // 2k opening / 2k+1 closing of pair k, 0 none
int eastAsianWidth(int32_t code);
int joiningType(int32_t code);
bool isWhiteSpace(int32_t code);
bool isDefaultIgnorable(int32_t code);   // ignorable kind 1 only
bool isVariationSelector(int32_t code);  // ignorable kind 3
int verticalOrientation(int32_t code);   // 0 R, 1 U, 2 Tr, 5 Tu (1 and 5 upright)

// Range tables of 32-bit entries: bits 0-20 the first code point, the upper
// bits the value; a range runs to the next entry's first code point. The
// search narrows to the window of the code (below 128, 128-255, above) and
// bisects. Answers the whole entry, or 0 when no range holds the code.
uint32_t findRangeEntry(const uint32_t* entries, int lowWindowEnd, int latinWindowEnd, int count,
                        int32_t code);
// Bisects entries sorted by the signed value (entry & mask).
uint32_t findMaskedEntry(const uint32_t* entries, int count, uint32_t mask, int32_t key,
                         uint32_t notFound);

// The canonical composite of a sequence of BMP code points, or -1.
int32_t composeSequence(const int32_t* codes, int n);

// Case mapping flags.
enum CaseFlags : uint32_t {
  kCaseTurkic = 1,         // I <-> dotless i, dotted I <-> i
  kCaseCapitalSharpS = 2,  // sharp s upper-cases to U+1E9E
  kCaseKeepIotaSubscript = 4,
};
// Write 1 to 3 code points to out; answer how many.
int toUpperCase(int32_t code, uint32_t flags, int32_t* out);
int toLowerCase(int32_t code, uint32_t flags, int32_t* out);

// Decodes the code point at position (advanced past it). -1 at the end, -2
// for an unpaired surrogate (the position moves past it and the low
// surrogates that follow it).
int32_t decodeUtf16(const uint16_t* units, int32_t* position, int32_t count);

// A locale: language (NUL-padded, lower case), region (NUL-padded, upper
// case), flags (bit 1 Turkic casing) and the OpenType language system tag.
struct LocaleEntry {
  char language[4];
  char region[3];
  uint8_t flags;
  uint32_t openTypeTag;
};
constexpr uint8_t kLocaleTurkicCasing = 2;

const LocaleEntry* localeEntries();  // entry 0 is the default ("dflt")
int localeEntryCount();
const LocaleEntry* parseLocaleTag(const char* text, int length);
const LocaleEntry* findLocaleEntry(const char* language, int languageLength, const char* region,
                                   int regionLength);
const LocaleEntry* parentLocaleEntry(const LocaleEntry* entry);
uint32_t openTypeLanguageTag(const LocaleEntry* entry);
bool usesTurkicCasing(const LocaleEntry* entry);
inline const char* localeLanguage(const LocaleEntry* entry) {
  return reinterpret_cast<const char*>(entry);
}

}  // namespace tq::text
