#pragma once
// Locale objects of the core services over ICU: locales by identifier, the
// current locale, the available identifiers, locale-aware comparison of
// UTF-16 strings with the published compare flags, and locale casing.
//
// The current locale is the runtime's first preferred language
// (platform/text/languages.h), never the process's C locale; tests set it
// with CFLocaleSetCurrentIdentifier. Nothing here changes ICU's process-wide
// default locale.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "standin/corefoundation/object.h"

namespace tq::standin {

enum CFComparisonResult : int { kCFCompareLessThan = -1, kCFCompareEqualTo = 0, kCFCompareGreaterThan = 1 };

// The compare flags as published.
enum : uint64_t {
  kCFCompareCaseInsensitive = 0x1,
  kCFCompareLocalized = 0x20,
  kCFCompareNumerically = 0x40,
  kCFCompareDiacriticInsensitive = 0x80,
  kCFCompareWidthInsensitive = 0x100,
};

class CFLocale : public Object {
 public:
  explicit CFLocale(std::string identifier);
  ~CFLocale() override;
  const std::string& identifier() const { return identifier_; }
  // ICU's objects for this locale (the locale, collators made once per
  // distinct flag set and kept with it); see locale.cpp.
  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::string identifier_;
  std::unique_ptr<Impl> impl_;
};

// Create rule: each answers a new count (null for a null identifier).
Ref<CFLocale> CFLocaleCreate(const char* identifier);
Ref<CFLocale> CFLocaleCreateCopy(const CFLocale* locale);
Ref<CFLocale> CFLocaleCopyCurrent();
// Overrides the current locale's identifier for the process (null goes back
// to the preferred language). Thread-safe.
void CFLocaleSetCurrentIdentifier(const char* identifier);
// ICU's available locales as identifiers with "_" ("en_US"), read once.
const std::vector<std::string>& CFLocaleCopyAvailableLocaleIdentifiers();

// A calendar by its identifier ("gregorian", "buddhist", "islamic-civil").
class CFCalendar : public Object {
 public:
  explicit CFCalendar(std::string identifier) : identifier_(std::move(identifier)) {}
  const std::string& identifier() const { return identifier_; }

 private:
  std::string identifier_;
};

// Null when ICU has no calendar of that identifier.
Ref<CFCalendar> CFCalendarCreateWithIdentifier(const char* identifier);

// An immutable or mutable string of UTF-16 units.
class CFString : public Object {
 public:
  explicit CFString(std::u16string text) : text_(std::move(text)) {}
  const std::u16string& text() const { return text_; }
  std::u16string& mutableText() { return text_; }

 private:
  std::u16string text_;
};

Ref<CFString> CFStringCreateWithCharacters(const char16_t* chars, long count);
long CFStringGetLength(const CFString* s);
Ref<CFString> CFStringCreateMutableCopy(const CFString* s);

// Compares the range [start, start + length) of a with the whole of b. A null
// locale is the current locale; without kCFCompareLocalized the comparison
// uses the root collation. Flags: diacritics ignored compares at primary
// strength, width ignored at most at secondary, case ignored drops the case
// level (and, since ICU has no case-blind tertiary level, width with it);
// case not ignored is kept by the case level below tertiary strength (at
// tertiary strength case counts already). Numerically sorts digit runs by
// value.
CFComparisonResult CFStringCompareWithOptionsAndLocale(const CFString* a, long start, long length,
                                                       const CFString* b, uint64_t options,
                                                       const CFLocale* locale);

// The same comparison over two character ranges, without making strings.
CFComparisonResult CFStringCompareCharactersWithOptionsAndLocale(const char16_t* a, long aLength, const char16_t* b,
                                                                 long bLength, uint64_t options,
                                                                 const CFLocale* locale);

// Full Unicode casing under the locale's rules; a null locale uses the
// locale-independent rules.
void CFStringUppercase(CFString* s, const CFLocale* locale);
void CFStringLowercase(CFString* s, const CFLocale* locale);

}  // namespace tq::standin

namespace tq::standin {
// True when the code point is the zero of a decimal digit set.
bool CFCharacterIsDecimalZero(char32_t c);
}  // namespace tq::standin
