#pragma once
// Date objects of the core services over ICU: time zones (by name, or at a
// fixed offset), date formatters by style or pattern with an explicit zone
// (ICU's process default zone is never used or changed), the name arrays
// and the calendar's first weekday of a locale.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "standin/corefoundation/locale.h"

namespace tq::standin {

class CFTimeZone : public Object {
 public:
  struct Impl;
  explicit CFTimeZone(std::unique_ptr<Impl> impl);
  ~CFTimeZone() override;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Null for a name ICU does not know.
Ref<CFTimeZone> CFTimeZoneCreateWithName(const char* name);
Ref<CFTimeZone> CFTimeZoneCreateWithTimeIntervalFromGMT(int32_t seconds);
int32_t CFTimeZoneGetSecondsFromGMT(const CFTimeZone* zone, double unixMs);

enum CFDateFormatterStyle : int {
  kCFDateFormatterNoStyle = 0,
  kCFDateFormatterShortStyle = 1,
  kCFDateFormatterMediumStyle = 2,
  kCFDateFormatterLongStyle = 3,
  kCFDateFormatterFullStyle = 4,
};

enum class CFDateFormatterNames : int {
  MonthSymbols,
  StandaloneMonthSymbols,
  ShortMonthSymbols,
  WeekdaySymbols,
  ShortWeekdaySymbols,
  VeryShortStandaloneWeekdaySymbols,
};

class CFDateFormatter : public Object {
 public:
  struct Impl;
  explicit CFDateFormatter(std::unique_ptr<Impl> impl);
  ~CFDateFormatter() override;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Null when ICU refuses. Both styles none give an empty format.
Ref<CFDateFormatter> CFDateFormatterCreate(const CFLocale* locale, CFDateFormatterStyle dateStyle,
                                           CFDateFormatterStyle timeStyle);
std::u16string CFDateFormatterGetFormat(const CFDateFormatter* f);
void CFDateFormatterSetFormat(CFDateFormatter* f, const std::u16string& pattern);
void CFDateFormatterSetTimeZone(CFDateFormatter* f, const CFTimeZone* zone);
// Formats the instant (milliseconds since 1970 UTC).
std::u16string CFDateFormatterCreateStringWithTime(const CFDateFormatter* f, double unixMs);
// False when the formatter has no such array.
bool CFDateFormatterCopyNames(const CFDateFormatter* f, CFDateFormatterNames kind, std::vector<std::u16string>* out);
// 1 Sunday .. 7 Saturday; 0 when there is no calendar.
int CFCalendarGetFirstWeekdayOfLocale(const CFLocale* locale);

}  // namespace tq::standin
