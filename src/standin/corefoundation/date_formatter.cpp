/*
 * Wraps ICU time zones, date formatters and calendars in objects handed out through Ref, with the
 * ICU types kept inside the Impl structs. The create functions return null when ICU gives nothing
 * usable, so the later calls check just their arguments and then use the wrapped zone or format
 * directly. A formatter starts in GMT; its pattern and zone are then changed in place, and
 * formatting uses whatever was set last. There is no lock here, so a formatter must not be changed
 * while another thread uses it.
 */
#include "standin/corefoundation/date_formatter.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace tq::standin {

struct CFTimeZone::Impl {
  std::unique_ptr<icu::TimeZone> zone;
};

CFTimeZone::CFTimeZone(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Impl to delete
// it.
CFTimeZone::~CFTimeZone() = default;

Ref<CFTimeZone> CFTimeZoneCreateWithName(const char* name) {
  if (!name || !*name) return nullptr;
  std::unique_ptr<icu::TimeZone> z(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
  // For a name it does not know, ICU returns its unknown zone and not null, so the comparison is
  // what detects a bad name. Custom IDs such as GMT+05:30 are accepted.
  if (!z || *z == icu::TimeZone::getUnknown()) return nullptr;
  auto impl = std::make_unique<CFTimeZone::Impl>();
  impl->zone = std::move(z);
  return make<CFTimeZone>(std::move(impl));
}

Ref<CFTimeZone> CFTimeZoneCreateWithTimeIntervalFromGMT(int32_t seconds) {
  auto impl = std::make_unique<CFTimeZone::Impl>();
  // ICU wants milliseconds: 19800 seconds becomes 19800000. The product must fit 32 bits, so
  // seconds has to stay within about 2147483 either way. The zone has no daylight saving, and its
  // ID is GMT whatever the offset.
  impl->zone = std::make_unique<icu::SimpleTimeZone>(seconds * 1000, icu::UnicodeString(u"GMT"));
  return make<CFTimeZone>(std::move(impl));
}

int32_t CFTimeZoneGetSecondsFromGMT(const CFTimeZone* zone, double unixMs) {
  if (!zone) return 0;
  int32_t raw = 0, dst = 0;
  UErrorCode err = U_ZERO_ERROR;
  // The false says that unixMs is UTC and not local time. New York in July gives raw -18000000 and
  // dst 3600000, so the result is -14400. A null zone or a failure gives 0, the same as GMT
  // itself.
  zone->impl().zone->getOffset(unixMs, false, raw, dst, err);
  return U_FAILURE(err) ? 0 : (raw + dst) / 1000;
}

struct CFDateFormatter::Impl {
  std::unique_ptr<icu::SimpleDateFormat> format;
  icu::Locale locale;
};

CFDateFormatter::CFDateFormatter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CFDateFormatter::~CFDateFormatter() = default;

namespace {

icu::DateFormat::EStyle icuStyle(CFDateFormatterStyle s) {
  switch (s) {
    case kCFDateFormatterShortStyle: return icu::DateFormat::kShort;
    case kCFDateFormatterMediumStyle: return icu::DateFormat::kMedium;
    case kCFDateFormatterLongStyle: return icu::DateFormat::kLong;
    case kCFDateFormatterFullStyle: return icu::DateFormat::kFull;
    // No style maps to kNone, which leaves the date or the time half out of the format.
    default: return icu::DateFormat::kNone;
  }
}

std::u16string dateText(const icu::UnicodeString& s) { return std::u16string(s.getBuffer(), static_cast<size_t>(s.length())); }

}  // namespace

Ref<CFDateFormatter> CFDateFormatterCreate(const CFLocale* locale, CFDateFormatterStyle dateStyle,
                                           CFDateFormatterStyle timeStyle) {
  // Keeps the current locale alive while the raw pointer is used.
  Ref<CFLocale> current;
  if (!locale) {
    current = CFLocaleCopyCurrent();
    locale = current.get();
  }
  auto impl = std::make_unique<CFDateFormatter::Impl>();
  impl->locale = icu::Locale(locale->identifier().c_str());
  UErrorCode err = U_ZERO_ERROR;
  if (dateStyle == kCFDateFormatterNoStyle && timeStyle == kCFDateFormatterNoStyle) {
    impl->format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(), impl->locale, err);
  } else {
    std::unique_ptr<icu::DateFormat> df(
        icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle), impl->locale));
    auto* sdf = dynamic_cast<icu::SimpleDateFormat*>(df.get());
    // Patterns and symbols need a SimpleDateFormat, so any other kind is refused. The test comes
    // before release, so df still frees the object on this path; a null df ends here too.
    if (!sdf) return nullptr;
    df.release();
    impl->format.reset(sdf);
  }
  if (U_FAILURE(err) || !impl->format) return nullptr;
  // No formatter follows ICU's process default zone: UTC until told.
  impl->format->adoptTimeZone(icu::TimeZone::getGMT()->clone());
  return make<CFDateFormatter>(std::move(impl));
}

std::u16string CFDateFormatterGetFormat(const CFDateFormatter* f) {
  if (!f) return {};
  icu::UnicodeString p;
  f->impl().format->toPattern(p);
  return dateText(p);
}

void CFDateFormatterSetFormat(CFDateFormatter* f, const std::u16string& pattern) {
  if (!f) return;
  // Replaces the whole pattern, including one that came from styles; the zone and the locale's
  // names stay as they were.
  f->impl().format->applyPattern(icu::UnicodeString(pattern.data(), static_cast<int32_t>(pattern.size())));
}

void CFDateFormatterSetTimeZone(CFDateFormatter* f, const CFTimeZone* zone) {
  if (!f || !zone) return;
  // ICU copies the zone here, so the formatter does not depend on the CFTimeZone staying alive. A
  // null zone leaves the previous one in force.
  f->impl().format->setTimeZone(*zone->impl().zone);
}

std::u16string CFDateFormatterCreateStringWithTime(const CFDateFormatter* f, double unixMs) {
  if (!f) return {};
  icu::UnicodeString out;
  f->impl().format->format(static_cast<UDate>(unixMs), out);
  return dateText(out);
}

// Copies the names out because the array belongs to the formatter's symbols. On false, out is left
// untouched.
bool CFDateFormatterCopyNames(const CFDateFormatter* f, CFDateFormatterNames kind, std::vector<std::u16string>* out) {
  if (!f || !out) return false;
  const icu::DateFormatSymbols* syms = f->impl().format->getDateFormatSymbols();
  if (!syms) return false;
  using S = icu::DateFormatSymbols;
  // ICU sets the count. It need not be 12 for months, as the Hebrew calendar has more; for
  // weekdays it is 8, of which 7 are copied, Sunday first.
  int32_t n = 0;
  const icu::UnicodeString* names = nullptr;
  bool weekdays = false;
  switch (kind) {
    case CFDateFormatterNames::MonthSymbols: names = syms->getMonths(n, S::FORMAT, S::WIDE); break;
    case CFDateFormatterNames::StandaloneMonthSymbols: names = syms->getMonths(n, S::STANDALONE, S::WIDE); break;
    case CFDateFormatterNames::ShortMonthSymbols: names = syms->getMonths(n, S::FORMAT, S::ABBREVIATED); break;
    case CFDateFormatterNames::WeekdaySymbols: names = syms->getWeekdays(n, S::FORMAT, S::WIDE), weekdays = true; break;
    case CFDateFormatterNames::ShortWeekdaySymbols:
      names = syms->getWeekdays(n, S::FORMAT, S::ABBREVIATED), weekdays = true;
      break;
    case CFDateFormatterNames::VeryShortStandaloneWeekdaySymbols:
      names = syms->getWeekdays(n, S::STANDALONE, S::NARROW), weekdays = true;
      break;
  }
  if (!names) return false;
  out->clear();
  // ICU's weekday arrays start with an empty entry (Sunday is 1).
  for (int32_t i = weekdays ? 1 : 0; i < n; ++i) out->push_back(dateText(names[i]));
  return true;
}

int CFCalendarGetFirstWeekdayOfLocale(const CFLocale* locale) {
  Ref<CFLocale> current;
  if (!locale) {
    current = CFLocaleCopyCurrent();
    locale = current.get();
  }
  UErrorCode err = U_ZERO_ERROR;
  // The zone does not affect the first weekday; passing GMT avoids ICU's default zone. The result
  // is 1 for en_US and 2 for de_DE.
  std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(),
                                                                   icu::Locale(locale->identifier().c_str()), err));
  if (U_FAILURE(err) || !cal) return 0;
  return static_cast<int>(cal->getFirstDayOfWeek(err));
}

}  // namespace tq::standin
