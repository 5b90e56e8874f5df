/*
 * Provides locale objects over ICU and the string comparison, case mapping and calendar lookup
 * that go with them. A comparison asks its locale for the collator matching the option flags; the
 * locale builds it once under its own lock and keeps it. A null locale means the shared current
 * locale in comparisons but the root locale in case mapping. The current locale is made on first
 * request, from an override or the system's first language, and is dropped when the override
 * changes.
 */
#include "standin/corefoundation/locale.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucal.h>
#include <unicode/uenum.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>

#include "platform/text/languages.h"

namespace tq::standin {

struct CFLocale::Impl {
  icu::Locale locale;
  // Collators are made on first use of a flag set and live with the
  // locale; ICU's compare on a shared collator is safe from any thread.
  std::mutex mutex;
  // Searched in order by the whole options value. The unique_ptr keeps each collator at a fixed
  // address when the vector grows, so pointers already handed out stay valid as long as the locale
  // lives.
  std::vector<std::pair<uint64_t, std::unique_ptr<icu::Collator>>> collators;

  const icu::Collator* collatorFor(uint64_t options) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& [key, c] : collators)
      if (key == options) return c.get();
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(
        icu::Collator::createInstance((options & kCFCompareLocalized) ? locale : icu::Locale::getRoot(), err));
    // A failure is not stored, so the next call with these options tries again.
    if (U_FAILURE(err) || !c) return nullptr;
    UColAttributeValue strength = UCOL_TERTIARY;
    if (options & (kCFCompareWidthInsensitive | kCFCompareCaseInsensitive)) strength = UCOL_SECONDARY;
    // Comes last so that it overrides the line above. Ignoring diacritics alone gives primary
    // strength with the case level on: a equals á but differs from A. Ignoring case alone gives
    // secondary strength with the case level off: a equals A but differs from á.
    if (options & kCFCompareDiacriticInsensitive) strength = UCOL_PRIMARY;
    c->setAttribute(UCOL_STRENGTH, strength, err);
    // Tertiary strength tells case apart by itself; below it the case level
    // keeps case unless it is ignored.
    bool caseLevel = !(options & kCFCompareCaseInsensitive) && strength != UCOL_TERTIARY;
    c->setAttribute(UCOL_CASE_LEVEL, caseLevel ? UCOL_ON : UCOL_OFF, err);
    // With numeric collation item2 sorts before item10; without it, after.
    c->setAttribute(UCOL_NUMERIC_COLLATION, (options & kCFCompareNumerically) ? UCOL_ON : UCOL_OFF, err);
    if (U_FAILURE(err)) return nullptr;
    collators.emplace_back(options, std::move(c));
    return collators.back().second.get();
  }
};

// impl_ is built from identifier_, so identifier_ must be declared first in the class.
CFLocale::CFLocale(std::string identifier)
    : identifier_(std::move(identifier)), impl_(new Impl{icu::Locale(identifier_.c_str()), {}, {}}) {}

CFLocale::~CFLocale() = default;

Ref<CFLocale> CFLocaleCreate(const char* identifier) {
  if (!identifier) return nullptr;
  // The identifier is not checked against ICU's list, so an object comes back for an unknown name
  // too.
  return make<CFLocale>(identifier);
}

Ref<CFLocale> CFLocaleCreateCopy(const CFLocale* locale) {
  if (!locale) return nullptr;
  // The copy shares just the identifier and starts with no collators of its own.
  return make<CFLocale>(locale->identifier());
}

namespace {

// Guards the three variables below.
std::mutex currentMutex;
std::string currentOverride;
// Kept apart from the string so that an empty identifier still counts as an override.
bool haveOverride = false;
Ref<CFLocale> currentCached;

std::string preferredLanguageIdentifier() {
  GlintString langs = systemLanguages();
  std::string s(langs.text() ? langs.text() : "");
  // Keeps the first language and uses ICU's separator: fr-CA;en-US becomes fr_CA. An empty list
  // gives en.
  if (auto semi = s.find(';'); semi != std::string::npos) s.resize(semi);
  for (char& c : s)
    if (c == '-') c = '_';
  return s.empty() ? std::string("en") : s;
}

// One locale object for a null locale argument: its collators are kept.
Ref<CFLocale> currentLocale() {
  std::lock_guard<std::mutex> lock(currentMutex);
  if (!currentCached) currentCached = make<CFLocale>(haveOverride ? currentOverride : preferredLanguageIdentifier());
  // Returns a Ref, so a caller's locale survives if the override is changed meanwhile.
  return currentCached;
}

}  // namespace

Ref<CFLocale> CFLocaleCopyCurrent() { return currentLocale(); }

void CFLocaleSetCurrentIdentifier(const char* identifier) {
  std::lock_guard<std::mutex> lock(currentMutex);
  haveOverride = identifier != nullptr;
  currentOverride = identifier ? identifier : "";
  // Without this the old locale would go on being served. Null returns to the system language,
  // which is read afresh on the next request.
  currentCached = nullptr;
}

const std::vector<std::string>& CFLocaleCopyAvailableLocaleIdentifiers() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    int32_t n = 0;
    const icu::Locale* all = icu::Locale::getAvailableLocales(n);
    out.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) out.emplace_back(all[i].getName());
    return out;
  }();
  return ids;
}

Ref<CFCalendar> CFCalendarCreateWithIdentifier(const char* identifier) {
  if (!identifier || !*identifier) return nullptr;
  static const std::vector<std::string> known = [] {
    std::vector<std::string> out;
    UErrorCode err = U_ZERO_ERROR;
    // The false asks for all calendars ICU knows, not just those commonly used in a locale. The
    // match below is exact, so gregorian is found and Gregorian is not.
    UEnumeration* e = ucal_getKeywordValuesForLocale("calendar", "", false, &err);
    if (U_FAILURE(err)) return out;
    while (const char* v = uenum_next(e, nullptr, &err)) {
      if (U_FAILURE(err)) break;
      out.emplace_back(v);
    }
    uenum_close(e);
    return out;
  }();
  for (const std::string& k : known)
    if (k == identifier) return make<CFCalendar>(identifier);
  return nullptr;
}

Ref<CFString> CFStringCreateWithCharacters(const char16_t* chars, long count) {
  // Negative counts must go before the cast to size_t, which would make them huge. Null with count
  // 0 is allowed and gives an empty string.
  if (count < 0 || (!chars && count > 0)) return nullptr;
  return make<CFString>(std::u16string(chars ? chars : u"", static_cast<size_t>(count)));
}

// Counts UTF-16 units, so a character outside the basic plane counts as 2.
long CFStringGetLength(const CFString* s) { return s ? static_cast<long>(s->text().size()) : 0; }

Ref<CFString> CFStringCreateMutableCopy(const CFString* s) {
  if (!s) return nullptr;
  return make<CFString>(s->text());
}

CFComparisonResult CFStringCompareCharactersWithOptionsAndLocale(const char16_t* a, long aLength, const char16_t* b,
                                                                 long bLength, uint64_t options,
                                                                 const CFLocale* locale) {
  // ICU takes 32-bit lengths and reads -1 as null-terminated, so both extremes are stopped here.
  // Bad input and ICU failures all return equal, which a caller cannot tell from a real match.
  if ((!a && aLength > 0) || (!b && bLength > 0) || aLength < 0 || bLength < 0 || aLength > INT32_MAX ||
      bLength > INT32_MAX)
    return kCFCompareEqualTo;
  // Holds the locale, and with it the collator, until the comparison is done, even if the current
  // locale is replaced meanwhile.
  Ref<CFLocale> current;
  if (!locale) {
    current = currentLocale();
    locale = current.get();
  }
  const icu::Collator* c = locale->impl().collatorFor(options);
  if (!c) return kCFCompareEqualTo;
  UErrorCode err = U_ZERO_ERROR;
  UCollationResult r = c->compare(a, static_cast<int32_t>(aLength), b, static_cast<int32_t>(bLength), err);
  if (U_FAILURE(err)) return kCFCompareEqualTo;
  return r == UCOL_LESS ? kCFCompareLessThan : r == UCOL_GREATER ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

CFComparisonResult CFStringCompareWithOptionsAndLocale(const CFString* a, long start, long length,
                                                       const CFString* b, uint64_t options,
                                                       const CFLocale* locale) {
  if (!a || !b) return kCFCompareEqualTo;
  const std::u16string& at = a->text();
  if (start < 0) start = 0;
  // The range applies to a alone; b is compared whole. For abcdef, start 4 and length 10 give ef,
  // while start 9 is cut to 6 and leaves an empty piece. Limiting from first keeps the subtraction
  // below from wrapping.
  size_t from = std::min(static_cast<size_t>(start), at.size());
  size_t count = length < 0 ? 0 : std::min(static_cast<size_t>(length), at.size() - from);
  return CFStringCompareCharactersWithOptionsAndLocale(at.data() + from, static_cast<long>(count), b->text().data(),
                                                       static_cast<long>(b->text().size()), options, locale);
}

namespace {

void caseMap(CFString* s, const CFLocale* locale, bool upper) {
  if (!s) return;
  std::u16string& t = s->mutableText();
  icu::UnicodeString u(t.data(), static_cast<int32_t>(t.size()));
  // The root locale makes the result independent of the user's language: i becomes I, whereas a
  // Turkish locale gives İ.
  const icu::Locale& loc = locale ? locale->impl().locale : icu::Locale::getRoot();
  if (upper)
    u.toUpper(loc);
  else
    u.toLower(loc);
  // The length can change, as ß becomes SS in upper case, so the whole text is replaced.
  t.assign(u.getBuffer(), static_cast<size_t>(u.length()));
}

}  // namespace

void CFStringUppercase(CFString* s, const CFLocale* locale) { caseMap(s, locale, true); }
void CFStringLowercase(CFString* s, const CFLocale* locale) { caseMap(s, locale, false); }

bool CFCharacterIsDecimalZero(char32_t c) {
  // True for the zero of any script's decimal digits, such as U+0030 and U+0660, but not for
  // superscript zero, which is not a decimal digit. The range test comes first because UChar32 is
  // signed.
  return c < 0x110000 && u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER &&
         u_charDigitValue(static_cast<UChar32>(c)) == 0;
}

}  // namespace tq::standin
