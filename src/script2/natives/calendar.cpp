#include "script2/natives/calendar.h"

#include <cmath>
#include <cstdio>

#include "platform/numeric/double_to_int.h"
#include "script2/objects/runtime.h"

namespace tq::script2 {

namespace {

constexpr uint16_t kMonthStart[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

double truncateToInteger(double x) { return std::isnan(x) ? x : std::trunc(x); }

// Day of the year and the month-start row of t (t has calendar fields).
int32_t dayInYear(double t, int32_t year) {
  return int32_t(std::floor(t / kMsPerDay) - dayFromYear(year));
}

double positiveModulo(double x, double m) {
  double r = std::fmod(x, m);
  return r < 0 ? r + m : r;
}

}  // namespace

bool isLeapYear(int32_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

double dayFromYear(double y) {
  return 365.0 * (y - 1970) + std::floor((y - 1969) / 4) - std::floor((y - 1901) / 100) +
         std::floor((y - 1601) / 400);
}

bool hasCalendarFields(double t) { return std::isfinite(t) && std::fabs(t) <= kMaxTimeValue; }

double yearFromTime(double t) {
  if (!hasCalendarFields(t)) return std::nan("");
  double day = std::floor(t / kMsPerDay);
  double y = std::floor(day / 365.2425) + 1970;
  while (dayFromYear(y) > day) --y;
  while (dayFromYear(y + 1) <= day) ++y;
  return y;
}

double monthFromTime(double t) {
  if (!hasCalendarFields(t)) return std::nan("");
  int32_t y = int32_t(yearFromTime(t));
  int32_t d = dayInYear(t, y);
  const uint16_t* row = kMonthStart[isLeapYear(y) ? 1 : 0];
  for (int i = 0; i <= 10; ++i)
    if (d < row[i + 1]) return i;
  return 11;
}

double dateFromTime(double t) {
  if (!hasCalendarFields(t)) return std::nan("");
  int32_t y = int32_t(yearFromTime(t));
  int32_t d = dayInYear(t, y);
  int m = int(monthFromTime(t));
  return d - kMonthStart[isLeapYear(y) ? 1 : 0][m] + 1;
}

double weekDay(double t) {
  if (!hasCalendarFields(t)) return std::nan("");
  return positiveModulo(std::floor(t / kMsPerDay) + 4, 7);
}

double hourFromTime(double t) {
  if (!hasCalendarFields(t)) return std::nan("");
  return positiveModulo(std::floor((t + 0.5) / 3600000.0), 24);
}

double minuteFromTime(double t) {
  if (!hasCalendarFields(t)) return std::nan("");
  return positiveModulo(std::floor(t / 60000.0), 60);
}

double secondFromTime(double t) {
  if (!hasCalendarFields(t)) return std::nan("");
  return positiveModulo(std::floor(t / 1000.0), 60);
}

double msFromTime(double t) {
  if (!hasCalendarFields(t)) return std::nan("");
  double r = std::trunc(std::fmod(t, 1000.0));
  return r < 0 ? r + 1000 : r;
}

double localTimeFromUtc(Script2Host& host, double t) {
  if (std::isnan(t)) return t;
  double zone, daylight;
  host.localTimeOffsets(t, &zone, &daylight);
  return zone + t + daylight;
}

double utcFromLocalTime(Script2Host& host, double t) {
  if (std::isnan(t)) return t;
  double zone, daylight;
  host.localTimeOffsets(t, &zone, &daylight);
  double t1 = t - zone;
  double zone1, daylight1;
  host.localTimeOffsets(t1, &zone1, &daylight1);
  return t1 - daylight1;
}

double timezoneOffsetMinutes(Script2Host& host, double t) {
  return (t - localTimeFromUtc(host, t)) / 60000.0;
}

double makeTime(double h, double m, double s, double ms) {
  h = truncateToInteger(h);
  m = truncateToInteger(m);
  s = truncateToInteger(s);
  ms = truncateToInteger(ms);
  double r = h * 3600000.0 + m * 60000.0;
  r = r + s * 1000.0;
  return r + ms;
}

double makeDay(double year, double month, double date) {
  year = truncateToInteger(year);
  month = truncateToInteger(month);
  date = truncateToInteger(date);
  if (!std::isfinite(year) || !std::isfinite(month) || !std::isfinite(date)) return std::nan("");
  double mn = std::fmod(month, 12);
  if (mn < 0) mn += 12;
  int index = int(std::floor(mn));
  // The year in 64 bits and then bounded: a year far beyond any time value
  // gives a day far beyond it too, which timeClip turns into NaN.
  double ymDouble = year + std::floor(month / 12);
  if (std::fabs(ymDouble) > 1e9) return std::nan("");
  int32_t ym = int32_t(ymDouble);
  return dayFromYear(ym) + kMonthStart[isLeapYear(ym) ? 1 : 0][index] + date - 1;
}

double makeDateFromParts(const double* c) {
  double year = c[0];
  if (year < 100) year += 1900;
  return makeDay(year, c[1], c[2]) * kMsPerDay + makeTime(c[3], c[4], c[5], c[6]);
}

double timeClip(double x) {
  if (!std::isfinite(x) || std::fabs(x) > kMaxTimeValue) return std::nan("");
  return std::trunc(x) + 0.0;
}

double readDateClock(Script2Host& host) {
  double now = host.dateClockMs();
  if (host.timerJitter() == 0) return now;
  return std::floor(now + 0.5);
}

void formatDateText(Script2Host& host, std::string& out, int layout, double t) {
  if (!hasCalendarFields(t)) {
    out += "Invalid Date";
    return;
  }
  double local = localTimeFromUtc(host, t);
  if (!hasCalendarFields(local) || monthFromTime(local) > 11 || weekDay(local) > 6) {
    out += "Invalid Date";
    return;
  }
  char buffer[96];
  auto i = [](double x) { return int(x); };  // fields here lie well inside int
  switch (layout) {
    case 0:
      std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d-%02d-%02d-%02d", i(yearFromTime(t)),
                    i(monthFromTime(t)) + 1, i(dateFromTime(t)), i(hourFromTime(t)),
                    i(minuteFromTime(t)), i(secondFromTime(t)));
      break;
    case 1:
      std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d", i(yearFromTime(t)),
                    i(monthFromTime(t)) + 1, i(dateFromTime(t)));
      break;
    case 2:
      std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", i(hourFromTime(t)),
                    i(minuteFromTime(t)), i(secondFromTime(t)));
      break;
    case 3: {
      static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
      static const char kDays[] = "SunMonTueWedThuFriSat";
      double minutes = std::trunc((local - t) / 60000.0);
      int offset = int(std::fabs(minutes));
      std::snprintf(buffer, sizeof buffer, "%.3s %.3s %d %02d:%02d:%02d GMT%c%02d%02d %d",
                    kDays + 3 * i(weekDay(local)), kMonths + 3 * i(monthFromTime(local)),
                    i(dateFromTime(local)), i(hourFromTime(local)), i(minuteFromTime(local)),
                    i(secondFromTime(local)), minutes < 0 ? '-' : '+', offset / 60, offset % 60,
                    i(yearFromTime(local)));
      break;
    }
    default:
      return;
  }
  out += buffer;
}

}  // namespace tq::script2
