#pragma once
// The date and time formatter core: a date and a time style or a checked
// pattern, formatting of a time value in local time (the runtime's zone) or
// UTC, month and weekday names and the locale's first weekday, over the
// stand-in's date formatter (ICU). Every platform formatter is given its
// zone explicitly.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ios/locale/locale_services.h"

namespace tq::ios {

enum DateTimeStyle : int32_t {
  kDateStyleCustom = 0,
  kDateStyleLong = 1,
  kDateStyleShort = 2,
  kDateStyleNone = 3,
  kDateStyleMedium = 4,
};

// -1 for an unknown name.
int32_t dateTimeStyleFromName(std::string_view name);
// Null outside 0..4.
const char* dateTimeStyleName(int32_t style);

struct DateTimeFormatCore {
  static constexpr size_t kPatternCapacity = 256;
  LocalePair locales;
  int32_t dateStyle = kDateStyleLong;
  int32_t timeStyle = kDateStyleLong;
  std::u16string pattern;
  std::u16string checkedPattern;
  // The platform formatter of the current styles and pattern, made on first
  // use and dropped when they change (a core is used from one thread), and
  // the zone it was last given.
  mutable standin::Ref<standin::Object> formatter;
  mutable int formatterZone = 0;  // 0 none, 1 UTC, 2 local
};

// Both styles 1..4 (6 otherwise: no custom core without a pattern).
std::unique_ptr<DateTimeFormatCore> createDateTimeFormatCore(const LocaleRecord* request, int32_t dateStyle,
                                                             int32_t timeStyle, LocaleStatus* status);
void setDateTimeStyles(DateTimeFormatCore* core, int32_t dateStyle, int32_t timeStyle, LocaleStatus* status);
// Checks, cuts and stores the pattern; the date style becomes custom.
void setDateTimePattern(DateTimeFormatCore* core, std::u16string_view pattern, LocaleStatus* status);
std::u16string getDateTimePattern(const DateTimeFormatCore* core, LocaleStatus* status);
// unixMs: the Date's time value; seconds are the last field kept. Years
// outside 1601..30827 give 6 and "".
std::u16string formatDateTime(const DateTimeFormatCore* core, double unixMs, bool utc, LocaleStatus* status);

enum DateNameKind : int {
  kMonthNames = 1,
  kStandaloneMonthNames = 2,
  kShortMonthNames = 3,
  kWeekdayNames = 4,
  kShortWeekdayNames = 5,
  kVeryShortStandaloneWeekdayNames = 6,
};
// 0 for a combination that is not allowed.
int monthNameKind(std::string_view nameStyle, std::string_view context);
int weekdayNameKind(std::string_view nameStyle, std::string_view context);
std::vector<std::u16string> getDateNames(const DateTimeFormatCore* core, int kind, LocaleStatus* status);
// 0 Sunday .. 6 Saturday; -1 with 11 without a calendar.
int32_t getFirstWeekday(const DateTimeFormatCore* core, LocaleStatus* status);

}  // namespace tq::ios
