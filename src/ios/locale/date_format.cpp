/*
 * Formats instants and lists month and weekday names through a platform date formatter that the
 * core builds on first need and keeps. The setters check their input, change the styles or the
 * pattern and drop the formatter, so the next call that needs one builds it from the new state. A
 * note of the zone last given to the formatter is kept beside it and is reset whenever the
 * formatter is dropped or rebuilt. Formatting fills in both through a const core, so const calls
 * change it too.
 */
#include "ios/locale/date_format.h"

#include <cmath>

#include "platform/time/time_zone.h"
#include "standin/corefoundation/date_formatter.h"

namespace tq::ios {

namespace st = tq::standin;

namespace {

void setDateStatus(LocaleStatus* status, LocaleStatus code) {
  if (status) *status = code;
}

// A run of the letter up to limit is kept as it is; a longer run is shortened to cut. The two
// differ for E and M: five stay five, but six become four.
struct PatternLetter {
  char16_t letter;
  int limit, cut;
};
const PatternLetter kPatternLetters[] = {
    {u'E', 5, 4}, {u'y', 5, 5}, {u'M', 5, 4}, {u'd', 2, 2}, {u'G', 1, 1}, {u'H', 2, 2}, {u'h', 2, 2},
    {u'K', 2, 2}, {u'k', 2, 2}, {u'm', 2, 2}, {u's', 2, 2}, {u'a', 1, 1}, {u'z', 4, 4}, {u'Z', 4, 4},
    {u'v', 4, 4}, {u'Q', 4, 4}, {u'D', 3, 3}, {u'F', 1, 1}, {u'w', 2, 2}, {u'W', 1, 1}, {u'S', 5, 5},
};

// Null means either an unsupported letter or no letter at all; the pattern check tells them apart
// with isAsciiLetter.
const PatternLetter* patternLetter(char16_t c) {
  for (const PatternLetter& p : kPatternLetters)
    if (p.letter == c) return &p;
  return nullptr;
}

bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Style 0, custom, is left out: a core becomes custom only by being given a pattern.
bool validStyle(int32_t s) { return s >= 1 && s <= 4; }

st::CFDateFormatterStyle platformStyle(int32_t s) {
  switch (s) {
    case kDateStyleLong: return st::kCFDateFormatterLongStyle;
    case kDateStyleShort: return st::kCFDateFormatterShortStyle;
    case kDateStyleMedium: return st::kCFDateFormatterMediumStyle;
    // Both none and custom end here; for custom the pattern set afterwards supplies the format.
    default: return st::kCFDateFormatterNoStyle;
  }
}

st::Ref<st::CFDateFormatter> makeFreshFormatter(const DateTimeFormatCore* core, LocaleStatus* status) {
  const st::CFLocale* locale = core->locales.actual ? core->locales.actual->platform.get() : nullptr;
  st::Ref<st::CFDateFormatter> f =
      st::CFDateFormatterCreate(locale, platformStyle(core->dateStyle), platformStyle(core->timeStyle));
  if (!f) {
    setDateStatus(status, kLocalePlatformApiFailed);
    return nullptr;
  }
  // The pattern replaces the format derived from both styles, so the time style no longer shows in
  // the output.
  if (core->dateStyle == kDateStyleCustom) st::CFDateFormatterSetFormat(f.get(), core->checkedPattern);
  return f;
}

// The core's formatter: made once per styles and pattern.
st::Ref<st::CFDateFormatter> makeFormatter(const DateTimeFormatCore* core, LocaleStatus* status) {
  if (core->formatter) return st::Ref<st::CFDateFormatter>(static_cast<st::CFDateFormatter*>(core->formatter.get()));
  st::Ref<st::CFDateFormatter> f = makeFreshFormatter(core, status);
  // A failed creation stores null, so the next call tries again.
  core->formatter = f;
  // A new formatter has been given no zone yet; 0 makes the next UTC call set it.
  core->formatterZone = 0;
  return f;
}

void forgetFormatter(DateTimeFormatCore* core) {
  core->formatter = nullptr;
  core->formatterZone = 0;
}

const st::Ref<st::CFTimeZone>& utcZone() {
  // Built once on first use, with initialization that C++ guards between threads, and then shared
  // by the cores.
  static const st::Ref<st::CFTimeZone> zone = st::CFTimeZoneCreateWithName("UTC");
  return zone;
}

// The runtime's zone at the instant: by its name when ICU knows it (zone
// names print as the zone's), else at the runtime's offset of that instant.
st::Ref<st::CFTimeZone> localZone(double unixMs) {
  const ProcessZone& pz = processZone();
  if (!pz.name.empty())
    if (st::Ref<st::CFTimeZone> z = st::CFTimeZoneCreateWithName(pz.name.c_str())) return z;
  double standard = 0, daylight = 0;
  localTimeZoneOffsets(unixMs, &standard, &daylight);
  // The offsets are in milliseconds and the platform takes seconds: 3600000 standard plus 3600000
  // daylight gives 7200.
  return st::CFTimeZoneCreateWithTimeIntervalFromGMT(static_cast<int32_t>((standard + daylight) / 1000));
}

// Proleptic Gregorian year of a day count from 1970-01-01.
int64_t yearOfDays(int64_t z) {
  // Moves day 0 to 1 March of year 0, so a leap day falls at the end of its counted year. Day 0 of
  // 1970 becomes 719468: era 4, day 135080 of the era, year 369 in it, so y is 1969; day 306 of
  // that year gives mp 10, and the result is 1970.
  z += 719468;
  // Division truncates toward zero, so negative days are lowered first to round down: -1 gives era
  // -1, not 0.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  // Months count from March, so 10 and 11 are January and February of the next calendar year.
  return mp >= 10 ? y + 1 : y;
}

}  // namespace

int32_t dateTimeStyleFromName(std::string_view name) {
  if (name == "long") return kDateStyleLong;
  if (name == "medium") return kDateStyleMedium;
  if (name == "short") return kDateStyleShort;
  if (name == "custom") return kDateStyleCustom;
  if (name == "none") return kDateStyleNone;
  return -1;
}

const char* dateTimeStyleName(int32_t style) {
  // The index is the style's number, so the order of the names must match the style constants.
  static const char* const kNames[] = {"custom", "long", "short", "none", "medium"};
  return style >= 0 && style <= 4 ? kNames[style] : nullptr;
}

std::unique_ptr<DateTimeFormatCore> createDateTimeFormatCore(const LocaleRecord* request, int32_t dateStyle,
                                                             int32_t timeStyle, LocaleStatus* status) {
  setDateStatus(status, 0);
  if (!validStyle(dateStyle) || !validStyle(timeStyle)) {
    setDateStatus(status, kLocaleIllegalArgument);
    return nullptr;
  }
  auto core = std::make_unique<DateTimeFormatCore>();
  core->dateStyle = dateStyle;
  core->timeStyle = timeStyle;
  // On success the status is not touched again, so what the resolution reports reaches the caller.
  openLocalePair(&core->locales, request, "calendar", status);
  if (!core->locales.actual) {
    setDateStatus(status, kLocaleMemoryAllocation);
    return nullptr;
  }
  return core;
}

void setDateTimeStyles(DateTimeFormatCore* core, int32_t dateStyle, int32_t timeStyle, LocaleStatus* status) {
  setDateStatus(status, 0);
  // Everything is checked before the first change, so a refused call leaves the core and its
  // formatter as they were.
  if (!core || !validStyle(dateStyle) || !validStyle(timeStyle)) {
    setDateStatus(status, kLocaleIllegalArgument);
    return;
  }
  core->dateStyle = dateStyle;
  core->timeStyle = timeStyle;
  // Choosing styles also ends custom mode, so the old pattern is dropped with it.
  core->pattern.clear();
  core->checkedPattern.clear();
  forgetFormatter(core);
}

void setDateTimePattern(DateTimeFormatCore* core, std::u16string_view pattern, LocaleStatus* status) {
  setDateStatus(status, 0);
  if (!core) {
    setDateStatus(status, kLocaleIllegalArgument);
    return;
  }
  if (pattern.size() >= DateTimeFormatCore::kPatternCapacity) {
    setDateStatus(status, kLocalePatternSyntaxError);
    return;
  }
  // The first pass only checks, so an unsupported letter is refused before anything in the core
  // changes. Letters inside quotes are free, and a doubled quote flips the state twice and leaves
  // it as it was.
  bool quoted = false;
  for (char16_t c : pattern) {
    if (c == u'\'') {
      quoted = !quoted;
    } else if (!quoted && isAsciiLetter(c) && !patternLetter(c)) {
      setDateStatus(status, kLocalePatternSyntaxError);
      return;
    }
  }
  std::u16string out;
  quoted = false;
  for (size_t i = 0; i < pattern.size();) {
    char16_t c = pattern[i];
    if (c == u'\'') {
      quoted = !quoted;
      out += c;
      ++i;
      continue;
    }
    const PatternLetter* p = quoted ? nullptr : patternLetter(c);
    if (!p) {
      out += c;
      ++i;
      continue;
    }
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    size_t keep = run;
    // Overlong runs are shortened with a warning, not refused: six y become five, three H become
    // two.
    if (run > static_cast<size_t>(p->limit)) {
      keep = static_cast<size_t>(p->cut);
      setDateStatus(status, kLocaleUsingFallbackWarning);
    }
    out.append(keep, c);
    i += run;
  }
  if (quoted) {
    // The closing quote needs a unit of its own and the result must stay below the capacity, so an
    // unclosed pattern can have at most kPatternCapacity - 2 units here.
    if (out.size() >= DateTimeFormatCore::kPatternCapacity - 1) {
      core->pattern.clear();
      forgetFormatter(core);
      setDateStatus(status, kLocaleBufferOverflow);
      return;
    }
    out += u'\'';
    setDateStatus(status, kLocaleUsingFallbackWarning);
  }
  core->pattern = out;
  core->checkedPattern = out;
  // The date style alone marks the core as custom; the time style keeps its value.
  core->dateStyle = kDateStyleCustom;
  forgetFormatter(core);
}

std::u16string getDateTimePattern(const DateTimeFormatCore* core, LocaleStatus* status) {
  setDateStatus(status, 0);
  if (!core) {
    setDateStatus(status, kLocaleIllegalArgument);
    return {};
  }
  // Returns the stored text, with runs shortened and an open quote closed, which may differ from
  // what the caller passed. No formatter is needed for it.
  if (core->dateStyle == kDateStyleCustom) return core->pattern;
  st::Ref<st::CFDateFormatter> f = makeFormatter(core, status);
  return f ? st::CFDateFormatterGetFormat(f.get()) : std::u16string();
}

std::u16string formatDateTime(const DateTimeFormatCore* core, double unixMs, bool utc, LocaleStatus* status) {
  setDateStatus(status, 0);
  if (!core || !std::isfinite(unixMs)) {
    setDateStatus(status, kLocaleIllegalArgument);
    return {};
  }
  st::Ref<st::CFTimeZone> zone = utc ? utcZone() : localZone(unixMs);
  // Rounds down also before 1970: -1 ms belongs to second -1, not 0.
  double seconds = std::floor(unixMs / 1000);
  // The year limits apply to the date as it will be printed, so the zone's offset is added before
  // days are counted.
  double local = seconds + (utc ? 0 : st::CFTimeZoneGetSecondsFromGMT(zone.get(), unixMs));
  int64_t year = yearOfDays(static_cast<int64_t>(std::floor(local / 86400)));
  if (year < 1601 || year > 30827) {
    setDateStatus(status, kLocaleIllegalArgument);
    return {};
  }
  st::Ref<st::CFDateFormatter> f = makeFormatter(core, status);
  if (!f) return {};
  // UTC stays set once given; a local zone is given every time (its offset
  // may be the instant's).
  if (!utc || core->formatterZone != 1) st::CFDateFormatterSetTimeZone(f.get(), zone.get());
  // 1 stands for UTC and 2 for a local zone. A local call in between thus makes the next UTC call
  // set its zone again.
  core->formatterZone = utc ? 1 : 2;
  // Whole seconds are passed on, so 1500 ms is formatted as 1000 and fractional digits in a
  // pattern print as zeros.
  return st::CFDateFormatterCreateStringWithTime(f.get(), seconds * 1000);
}

int monthNameKind(std::string_view nameStyle, std::string_view context) {
  if (context != "format" && context != "standalone") return 0;
  // Only full month names depend on the context; both abbreviations share one list.
  if (nameStyle == "full") return context == "standalone" ? kStandaloneMonthNames : kMonthNames;
  if (nameStyle == "longAbbreviation" || nameStyle == "shortAbbreviation") return kShortMonthNames;
  return 0;
}

int weekdayNameKind(std::string_view nameStyle, std::string_view context) {
  // The context must be valid but does not influence which weekday list is chosen.
  if (context != "format" && context != "standalone") return 0;
  if (nameStyle == "full") return kWeekdayNames;
  if (nameStyle == "longAbbreviation") return kShortWeekdayNames;
  if (nameStyle == "shortAbbreviation") return kVeryShortStandaloneWeekdayNames;
  return 0;
}

std::vector<std::u16string> getDateNames(const DateTimeFormatCore* core, int kind, LocaleStatus* status) {
  setDateStatus(status, 0);
  std::vector<std::u16string> names;
  if (!core || kind < kMonthNames || kind > kVeryShortStandaloneWeekdayNames) {
    setDateStatus(status, kLocaleIllegalArgument);
    return names;
  }
  st::Ref<st::CFDateFormatter> f = makeFormatter(core, status);
  if (!f) return names;
  // The kinds are numbered one above the platform's name lists, so the two enumerations must keep
  // the same order.
  if (!st::CFDateFormatterCopyNames(f.get(), static_cast<st::CFDateFormatterNames>(kind - 1), &names))
    setDateStatus(status, kLocalePlatformApiFailed);
  return names;
}

int32_t getFirstWeekday(const DateTimeFormatCore* core, LocaleStatus* status) {
  setDateStatus(status, 0);
  // A null core is no error here: the platform is asked with a null locale.
  const st::CFLocale* locale = core && core->locales.actual ? core->locales.actual->platform.get() : nullptr;
  int first = st::CFCalendarGetFirstWeekdayOfLocale(locale);
  if (first == 0) {
    setDateStatus(status, kLocalePlatformApiFailed);
    return -1;
  }
  // The platform counts from 1 for Sunday and the result from 0, so Monday goes from 2 to 1. As 0
  // is a valid answer, failure is -1.
  return first - 1;
}

}  // namespace tq::ios
