#pragma once
// Locale services shared by the globalization classes: parsed locale names
// with their default script and region, the registry of the platform's
// locales, resolution of a requested locale for a service category
// ("collation", "numberformat", "calendar"), enumeration, ranking of
// preferred locales, locale casing and the text helpers of the number parser.
//
// Every operation takes a status word by address: cleared on entry, set on
// failure. Positive codes are errors, negative ones warnings.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "standin/corefoundation/locale.h"

namespace tq::ios {

using LocaleStatus = int32_t;

enum : LocaleStatus {
  kLocaleNoError = 0,
  kLocaleErrorCodeUnknown = 1,
  kLocaleUnexpectedToken = 2,
  kLocalePatternSyntaxError = 3,
  kLocaleParseError = 4,
  kLocaleInvalidAttrValue = 5,
  kLocaleIllegalArgument = 6,
  kLocaleNumberOverflow = 7,
  kLocaleInvalidCharFound = 8,
  kLocaleTruncatedCharFound = 9,
  kLocaleIndexOutOfBounds = 10,
  kLocalePlatformApiFailed = 11,
  kLocaleUnsupported = 12,
  kLocaleBufferOverflow = 13,
  kLocaleMemoryAllocation = 14,
  kLocaleUsingFallbackWarning = -127,
  kLocaleUsingDefaultWarning = -126,
};

// The script-visible name of a status ("noError", ...; "errorCodeUnknown"
// for codes outside the table).
const char* localeStatusName(LocaleStatus status);
// A new code 0 changes nothing; otherwise it replaces an old code that is 0
// or lower than it.
void mergeLocaleStatus(LocaleStatus* into, LocaleStatus code);
inline bool localeFailed(const LocaleStatus* status) { return !status || *status > 0; }

struct LocaleSpan {
  static constexpr uint32_t kAbsent = 0xFFFFFFFFu;
  uint32_t offset = kAbsent;
  uint32_t length = 0;
  bool present() const { return offset != kAbsent; }
};

// One parsed locale name. The name is rewritten by parsing ("_" to "-", ","
// to ";", parts in their canonical case); the spans index into it.
struct LocaleRecord {
  // Names longer than this (with a terminator) are not parsed: the record is
  // empty and marked overlong, and resolves as an unmatched request would.
  static constexpr size_t kNameCapacity = 200;
  std::string name;
  bool overlong = false;
  std::string defaultScript;
  std::string defaultRegion;
  LocaleSpan language, script, region, variants, keywords;
  standin::Ref<standin::CFLocale> platform;

  std::string_view part(const LocaleSpan& s) const {
    return s.present() ? std::string_view(name).substr(s.offset, s.length) : std::string_view();
  }
  std::string_view scriptOrDefault() const { return script.present() ? part(script) : defaultScript; }
  std::string_view regionOrDefault() const { return region.present() ? part(region) : defaultRegion; }
  // Keyword names and values in name order.
  std::vector<std::pair<std::string_view, std::string_view>> keywordList() const;
};

using LocaleRecordPtr = std::unique_ptr<LocaleRecord>;

// A null name parses "i-default". Any bytes and length are accepted.
LocaleRecordPtr createLocaleRecord(const char* name, LocaleStatus* status);
LocaleRecordPtr createLocaleRecord(std::string_view name, LocaleStatus* status);
// A null record copies "i-default"; the platform locale is duplicated.
LocaleRecordPtr copyLocaleRecord(const LocaleRecord* record, LocaleStatus* status);

enum LocaleTextPart : int {
  kLocaleWholeName = 0,
  kLocaleLanguage = 1,
  kLocaleScript = 2,
  kLocaleDefaultScript = 3,
  kLocaleRegion = 4,
  kLocaleDefaultRegion = 5,
  kLocaleVariants = 6,
};

// Writes the part with its terminator and returns that length (the length
// needed when capacity is 0); an absent part is the empty text. 6 for a null
// record or another part, 13 (and an empty buffer) when too small.
size_t getLocaleText(const LocaleRecord* record, int part, char* buffer, size_t capacity, LocaleStatus* status);
// The explicit part when present, else the default with -127.
size_t getScriptOrDefault(const LocaleRecord* record, char* buffer, size_t capacity, LocaleStatus* status);
size_t getRegionOrDefault(const LocaleRecord* record, char* buffer, size_t capacity, LocaleStatus* status);
size_t getKeywordCount(const LocaleRecord* record, LocaleStatus* status);
// 10 past the end, 13 when too small.
size_t getKeywordName(const LocaleRecord* record, size_t index, char* buffer, size_t capacity, LocaleStatus* status);
// 2 when the keyword has no value, 10 when absent.
size_t getKeywordValue(const LocaleRecord* record, const char* keyword, char* buffer, size_t capacity,
                       LocaleStatus* status);

// Character order of the record's script: 2 right to left, 4 top to bottom,
// 1 otherwise (and for unknown scripts).
int scriptDirection(const LocaleRecord* record, LocaleStatus* status);

// The requested and the resolved locale of a service.
struct LocalePair {
  LocaleRecordPtr actual;
  LocaleRecordPtr requested;
};

// Resolves the request (null: "i-default") for the category; never fails for
// lack of a match (current locale with -126, a near match with -127).
void openLocalePair(LocalePair* pair, const LocaleRecord* requested, const char* category, LocaleStatus* status);
void closeLocalePair(LocalePair* pair);
// which 0 or 1: a copy of the actual record; 2: of the requested; else 6.
LocaleRecordPtr pairLocale(const LocalePair* pair, int which, LocaleStatus* status);

// The current locale as a record (with its platform locale unless the
// category is "collation").
LocaleRecordPtr currentLocaleRecord(const char* category, LocaleStatus* status);

// The registry: read once per process under a lock.
void ensureLocaleRegistry(LocaleStatus* status);
size_t registryCount();
const LocaleRecord* registryAt(size_t index);
void releaseLocaleRegistry();

struct LocaleEnumerator {
  int64_t index = -1;
  const LocaleRecord* current = nullptr;
  std::string category;
};
std::unique_ptr<LocaleEnumerator> openLocaleEnumerator(const char* category, LocaleStatus* status);
// True while one more locale is found; 10 at the end. An entry that cannot
// be resolved for lack of memory is skipped with 14.
bool nextAvailableLocale(LocaleEnumerator* e, LocaleStatus* status);
LocaleRecordPtr currentAvailableLocale(const LocaleEnumerator* e, LocaleStatus* status);

int32_t localeMatchScore(const LocaleRecord* record, const LocaleRecord* candidate, const char* keyword);
int32_t localeMatchScoreOfNames(const char* name, const char* candidate, const char* keyword);
// Reorders `have` in place (ranked entries first) and returns their count.
// Null entries of either list are skipped (and stay in `have` unranked).
size_t determinePreferredLocales(const std::vector<const char*>& want, std::vector<const char*>& have,
                                 const char* keyword, LocaleStatus* status);

// Casing under the pair's actual platform locale. The source is taken by its
// length (all-ones: up to a zero unit); zero units inside are cased like any
// other. Returns the result length plus one (only that with capacity 0);
// 6 for a missing destination, 7 for an all-ones capacity, 13 too small.
size_t toUpperCaseLocale(const LocalePair* pair, char16_t* dest, size_t capacity, const char16_t* source,
                         size_t sourceLength, LocaleStatus* status);
size_t toLowerCaseLocale(const LocalePair* pair, char16_t* dest, size_t capacity, const char16_t* source,
                         size_t sourceLength, LocaleStatus* status);

// Text helpers of the number parser.
char32_t normalizeCharacter(char32_t c);
// Compares two UTF-16 texts code point by code point after normalizing;
// <0, 0, >0.
int compareNormalized(std::u16string_view a, std::u16string_view b);
bool isParserWhitespace(char32_t c);
bool isDirectionalMark(char32_t c);
// Below 0x110000, not 0xFFFE or 0xFFFF, not a surrogate.
bool isValidCodePoint(char32_t c);
// Writes the pair for a code point at or above 0x10000; 6 below it.
void encodeSurrogatePair(char32_t c, char16_t out[2], LocaleStatus* status);
// Decodes one code point at `at`; sets `units` to 1 or 2. A lone surrogate
// decodes as itself.
char32_t decodeCodePoint(std::u16string_view text, size_t at, size_t* units);
// Optional "-", digits, optionally "." and digits; strict: nothing after.
bool parseDecimalText(std::string_view text, double* result, bool strict);

}  // namespace tq::ios
