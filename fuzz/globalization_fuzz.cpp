// Locale names, date patterns and number texts through the locale services.
// The first byte picks the operation; the rest is the text. Every result is
// a listed status, text within its bounds, and parse indexes inside the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "ios/locale/collator.h"
#include "ios/locale/date_format.h"
#include "ios/locale/locale_services.h"
#include "ios/locale/numeric_format.h"

namespace {

using namespace tq::ios;
using tq::fuzz::check;

// Codes above 0 are failures, as the parse checks below rely on; the two warnings are let through
// by name as well.
bool listed(LocaleStatus s) {
  return (s >= 0 && s <= 14) || s == kLocaleUsingFallbackWarning || s == kLocaleUsingDefaultWarning;
}

// Joins bytes in pairs, low byte first, and drops an odd last byte: 41 00 42 gives just "A".
// Unpaired surrogates pass through unchanged.
std::u16string units(const uint8_t* data, size_t size) {
  std::u16string out;
  // Written as i + 1 < size because size - 1 would wrap round on empty input.
  for (size_t i = 0; i + 1 < size; i += 2) out += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  return out;
}

void fuzzName(std::string_view name) {
  LocaleStatus s = 0;
  LocaleRecordPtr r = createLocaleRecord(name, &s);
  check(r != nullptr && listed(s));
  check(r->name.size() < LocaleRecord::kNameCapacity);
  for (const LocaleSpan* span : {&r->language, &r->script, &r->region, &r->variants, &r->keywords})
    if (span->present()) check(span->offset + span->length <= r->name.size());
  char buf[256];
  for (int part = 0; part <= 7; ++part) {
    size_t n = getLocaleText(r.get(), part, buf, sizeof buf, &s);
    check(listed(s) && n <= sizeof buf);
  }
  size_t keys = getKeywordCount(r.get(), &s);
  // Runs one index past the last keyword on purpose, so an out-of-range request must also end in a
  // listed status.
  for (size_t i = 0; i <= keys && i < 64; ++i) {
    getKeywordName(r.get(), i, buf, sizeof buf, &s);
    check(listed(s));
  }
  LocalePair pair;
  openLocalePair(&pair, r.get(), "calendar", &s);
  // Both records are required whatever the status, since the next line reads through pair.actual.
  check(listed(s) && pair.actual && pair.requested);
  check(pair.actual->name.size() < LocaleRecord::kNameCapacity);
  // The list below takes C strings and a string_view need not end in a NUL, so the text is copied;
  // the copy has to outlive both vectors.
  std::string self(name.substr(0, 64));
  std::vector<const char*> want{self.c_str(), "en-US"}, have{"de-DE", self.c_str(), "en"};
  size_t ranked = determinePreferredLocales(want, have, "userinterface", &s);
  check(ranked <= have.size() && have.size() == 3);
}

void fuzzPattern(const std::u16string& pattern) {
  // Built on the first call and shared by later inputs, each of which sets its own pattern on it.
  static auto core = [] {
    LocaleStatus s = 0;
    LocaleRecordPtr r = createLocaleRecord("en-US", &s);
    return createDateTimeFormatCore(r.get(), kDateStyleLong, kDateStyleLong, &s);
  }();
  LocaleStatus s = 0;
  setDateTimePattern(core.get(), pattern, &s);
  check(listed(s));
  check(core->pattern.size() < DateTimeFormatCore::kPatternCapacity);
  std::u16string out = formatDateTime(core.get(), 1709647629000.0, true, &s);
  check(listed(s));
}

void fuzzParse(const std::u16string& text, int which) {
  static std::unique_ptr<NumericFormatCore> cores[2] = {
      [] {
        LocaleStatus s = 0;
        LocaleRecordPtr r = createLocaleRecord("de-DE", &s);
        return createNumericFormatCore(r.get(), kNumberFormatKind, &s);
      }(),
      [] {
        LocaleStatus s = 0;
        LocaleRecordPtr r = createLocaleRecord("fr-FR", &s);
        return createNumericFormatCore(r.get(), kCurrencyFormatKind, &s);
      }()};
  const NumericFormatCore* core = cores[which & 1].get();
  LocaleStatus s = 0;
  NumberScan r = parseNumberResult(core, text, &s);
  check(listed(s));
  // The range counts only when parsing did not fail. Testing start >= 0 and start <= end first
  // keeps the cast of end from turning a negative into a huge size.
  if (s <= 0) check(r.start >= 0 && r.start <= r.end && static_cast<size_t>(r.end) <= text.size());
  double v = parseNumber(core, text, &s);
  // NaN must come back exactly when the status is a failure, so neither can signal an error alone.
  check(listed(s) && (s > 0) == std::isnan(v));
  CurrencyParse c = parseCurrency(core, text, &s);
  check(listed(s) && c.currency.size() <= text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no operation byte, and size - 1 would wrap.
  if (size < 1 || size > 4096) return 0;
  const uint8_t* rest = data + 1;
  size_t n = size - 1;
  switch (data[0] % 4) {
    case 0: fuzzName(std::string_view(reinterpret_cast<const char*>(rest), n)); break;
    case 1: fuzzPattern(units(rest, n)); break;
    case 2: fuzzParse(units(rest, n), 0); break;
    default: fuzzParse(units(rest, n), 1); break;
  }
  return 0;
}
