#include "platform/time/calendar.h"

#include <cmath>
#include <limits>

#include "platform/numeric/double_to_int.h"

namespace tq::calendar {

namespace {

constexpr uint16_t kMonthStart[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

double truncateToInteger(double x) { return std::isnan(x) ? x : std::trunc(x); }

// A quiet NaN without asking the C library to parse "" each time.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct CivilDate {
  int64_t year;
  int month;  // 0..11
  int date;   // 1..31
};

// The proleptic Gregorian date of a day number (days since 1970-01-01) in
// unsigned 32-bit arithmetic: the day is shifted by whole 400-year eras so
// it counts from a March 1 far enough back to be positive, then split into
// centuries, years and days of a March-based year by multiplications and
// shifts (Neri and Schneider's Euclidean affine forms). Exact for every day
// a field getter sees (|day| <= 10^8); equal to the era-by-era division
// for all of them.
constexpr uint32_t kShiftEras = 700;
constexpr uint32_t kShiftDays = 719468 + 146097 * kShiftEras;  // 0000-03-01, 700 eras back
constexpr int64_t kShiftYears = 400 * int64_t(kShiftEras);

CivilDate civilFromDays(int64_t days) {
  uint32_t n = uint32_t(int32_t(days)) + kShiftDays;
  uint32_t n1 = 4 * n + 3;
  uint32_t century = n1 / 146097;
  uint32_t n2 = (n1 % 146097) | 3;  // 4 x the day of the century, plus 3
  uint64_t p2 = uint64_t(2939745) * n2;
  uint32_t yearOfCentury = uint32_t(p2 >> 32);
  uint32_t dayOfYear = uint32_t(p2) / 2939745 / 4;  // from March 1
  uint32_t n3 = 2141 * dayOfYear + 197913;
  uint32_t month = n3 >> 16;  // 3..14
  uint32_t date = (n3 & 0xFFFF) / 2141 + 1;
  bool january = dayOfYear >= 306;
  return {int64_t(100 * century + yearOfCentury) - kShiftYears + (january ? 1 : 0),
          int(january ? month - 13 : month - 1), int(date)};
}

// floor(t / ms per day) in integers: t's whole milliseconds (floored), then
// a floored division by a constant, which the compiler makes a multiply.
// Only for t with calendar fields (|t| <= 8.64e15, so both fit).
int64_t dayOfTime(double t) {
  int64_t ms = numeric::saturatingDoubleToInt64(t);  // toward zero; in range here
  if (double(ms) > t) --ms;
  constexpr int64_t kDay = 86400000;
  int64_t day = ms / kDay;
  return (ms % kDay < 0) ? day - 1 : day;
}

CivilDate civilFromTime(double t) { return civilFromDays(dayOfTime(t)); }

// fmod(x, m), plus m when negative, for a whole x below 2^53 in magnitude
// (the floored quotients of the field getters) and a whole m, in integers:
// the same result, a zero remainder included, which keeps x's sign as
// fmod's does.
double wholePositiveModulo(double x, int64_t m) {
  const int64_t r = int64_t(x) % m;
  if (r == 0) return std::copysign(0.0, x);
  return double(r < 0 ? r + m : r);
}

}  // namespace

bool isLeapYear(int32_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

double dayFromYear(double y) {
  return 365.0 * (y - 1970) + std::floor((y - 1969) / 4) - std::floor((y - 1901) / 100) +
         std::floor((y - 1601) / 400);
}


double yearFromTime(double t) {
  if (!hasCalendarFields(t)) return kNaN;
  return double(civilFromTime(t).year);
}

double monthFromTime(double t) {
  if (!hasCalendarFields(t)) return kNaN;
  return civilFromTime(t).month;
}

double dateFromTime(double t) {
  if (!hasCalendarFields(t)) return kNaN;
  return civilFromTime(t).date;
}

double weekDay(double t) {
  if (!hasCalendarFields(t)) return kNaN;
  return wholePositiveModulo(std::floor(t / kMsPerDay) + 4, 7);
}

double hourFromTime(double t) {
  if (!hasCalendarFields(t)) return kNaN;
  return wholePositiveModulo(std::floor((t + 0.5) / 3600000.0), 24);
}

double minuteFromTime(double t) {
  if (!hasCalendarFields(t)) return kNaN;
  return wholePositiveModulo(std::floor(t / 60000.0), 60);
}

double secondFromTime(double t) {
  if (!hasCalendarFields(t)) return kNaN;
  return wholePositiveModulo(std::floor(t / 1000.0), 60);
}

double msFromTime(double t) {
  if (!hasCalendarFields(t)) return kNaN;
  double r = std::trunc(std::fmod(t, 1000.0));
  return r < 0 ? r + 1000 : r;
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
  if (!std::isfinite(year) || !std::isfinite(month) || !std::isfinite(date)) return kNaN;
  double mn = std::fmod(month, 12);
  if (mn < 0) mn += 12;
  int index = int(std::floor(mn));
  // The year in 64 bits and then bounded: a year far beyond any time value
  // gives a day far beyond it too, which timeClip turns into NaN.
  double ymDouble = year + std::floor(month / 12);
  if (std::fabs(ymDouble) > 1e9) return kNaN;
  int32_t ym = int32_t(ymDouble);
  return dayFromYear(ym) + kMonthStart[isLeapYear(ym) ? 1 : 0][index] + date - 1;
}

double timeClip(double x) {
  if (!std::isfinite(x) || std::fabs(x) > kMaxTimeValue) return kNaN;
  return std::trunc(x) + 0.0;
}

}  // namespace tq::calendar
