/*
 * Checks the calendar functions against a table of chosen instants and edge inputs, then against
 * slower reference calculations built inside the tests. The comparisons cover the first and last
 * millisecond of the days of eight centuries, then random times from generators with fixed seeds,
 * so that a failing value comes up again on the next run. The comparing lambdas use ASSERT, which
 * leaves only the lambda, so later times are still tried after a mismatch.
 */
#include "platform/time/calendar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace tq::calendar {
namespace {

TEST(Calendar, LeapYearsFieldsDaysAndClipping) {
  EXPECT_FALSE(isLeapYear(1900));
  EXPECT_TRUE(isLeapYear(2000));
  EXPECT_TRUE(isLeapYear(2004));
  EXPECT_FALSE(isLeapYear(2100));
  // Months count from 0, so 1 is February. makeDay answers in days, and the product is the time
  // value of that midnight.
  double leapDay = makeDay(2000, 1, 29) * kMsPerDay;
  EXPECT_EQ(dateFromTime(leapDay), 29);
  EXPECT_EQ(monthFromTime(leapDay), 1);
  EXPECT_EQ(weekDay(0), 4);
  // The member day is the weekday with Sunday as 0. The row for -1 is the last millisecond of
  // 1969, a Wednesday, so it shows that negative times floor instead of truncating.
  struct Fields {
    double t, year, month, date, day, hour, minute, second, ms;
  } fields[] = {
      {-1, 1969, 11, 31, 3, 23, 59, 59, 999},
      {0, 1970, 0, 1, 4, 0, 0, 0, 0},
      {951782400000.0, 2000, 1, 29, 2, 0, 0, 0, 0},
      {8.64e15, 275760, 8, 13, 6, 0, 0, 0, 0},
      {-8.64e15, -271821, 3, 20, 2, 0, 0, 0, 0},
  };
  for (const Fields& f : fields) {
    EXPECT_EQ(yearFromTime(f.t), f.year) << f.t;
    EXPECT_EQ(monthFromTime(f.t), f.month) << f.t;
    EXPECT_EQ(dateFromTime(f.t), f.date) << f.t;
    EXPECT_EQ(weekDay(f.t), f.day) << f.t;
    EXPECT_EQ(hourFromTime(f.t), f.hour) << f.t;
    EXPECT_EQ(minuteFromTime(f.t), f.minute) << f.t;
    EXPECT_EQ(secondFromTime(f.t), f.second) << f.t;
    EXPECT_EQ(msFromTime(f.t), f.ms) << f.t;
  }
  // A month outside 0..11 carries into the year, and the date is simply added: February 30 of
  // 2020, a leap year, is March 1.
  EXPECT_EQ(makeDay(2020, 12, 1), makeDay(2021, 0, 1));
  EXPECT_EQ(makeDay(2020, -1, 1), makeDay(2019, 11, 1));
  EXPECT_EQ(makeDay(2020, 1, 30), makeDay(2020, 2, 1));
  EXPECT_TRUE(std::isnan(makeDay(NAN, 0, 1)));
  EXPECT_TRUE(std::isnan(makeDay(2020, NAN, 1)));
  EXPECT_TRUE(std::isnan(makeDay(2020, 0, INFINITY)));
  // 1e300 is finite and passes the first check in makeDay; the bound on the year turns it into
  // NaN.
  EXPECT_TRUE(std::isnan(makeDay(1e300, 0, 1)));
  EXPECT_EQ(timeClip(8.64e15), 8.64e15);
  // The sum is below 2^53, so it is exact and really lies one past the limit.
  EXPECT_TRUE(std::isnan(timeClip(8.64e15 + 1)));
  EXPECT_TRUE(std::isnan(timeClip(INFINITY)));
  // Truncating -0.5 gives -0, which compares equal to 0, so only the sign bit shows that timeClip
  // turned it into +0.
  EXPECT_FALSE(std::signbit(timeClip(-0.5)));
  EXPECT_EQ(timeClip(1.9), 1);
  // The hour getter adds half a millisecond before it floors and the minute getter does not, so
  // 3599999.6 is already hour 1 but still minute 59.
  EXPECT_EQ(hourFromTime(3599999.6), 1);
  EXPECT_EQ(minuteFromTime(3599999.6), 59);
  for (double bad : {1e20, -1e20, double(INFINITY), double(NAN)})
    EXPECT_TRUE(std::isnan(yearFromTime(bad)) && std::isnan(monthFromTime(bad)) &&
                std::isnan(dateFromTime(bad)) && std::isnan(hourFromTime(bad)));
}

// The calendar fields against the plain search for the year (the rule the
// integer day arithmetic replaced), over whole eras and the extremes.
TEST(Calendar, FieldsMatchTheYearSearch) {
  // The mean year length only gives a first guess; the two loops then step until day lies between
  // the first day of y and that of y + 1.
  auto searchYear = [](double day) {
    double y = std::floor(day / 365.2425) + 1970;
    while (dayFromYear(y) > day) --y;
    while (dayFromYear(y + 1) <= day) ++y;
    return y;
  };
  static const uint16_t kStart[2][13] = {
      {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
      {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};
  auto check = [&](double t) {
    double day = std::floor(t / kMsPerDay);
    double y = searchYear(day);
    int inYear = int(day - dayFromYear(y));
    const uint16_t* row = kStart[isLeapYear(int32_t(y)) ? 1 : 0];
    // Day 59 (from 0) shows the row choice: in a common year it reaches row[2] = 59 and is March
    // 1, in a leap year row[2] is 60 and it stays February 29.
    int m = 0;
    while (m < 11 && inYear >= row[m + 1]) ++m;
    ASSERT_EQ(yearFromTime(t), y) << t;
    ASSERT_EQ(monthFromTime(t), m) << t;
    ASSERT_EQ(dateFromTime(t), inYear - row[m] + 1) << t;
  };
  // Every day of 1599..2401 (leap centuries, era edges, 1970 on both sides).
  for (double day = dayFromYear(1599); day < dayFromYear(2402); ++day) {
    check(day * kMsPerDay);
    check(day * kMsPerDay + kMsPerDay - 1);
  }
  std::mt19937_64 rng(50);
  std::uniform_real_distribution<double> any(-kMaxTimeValue, kMaxTimeValue);
  for (int i = 0; i < 100000; ++i) check(std::floor(any(rng)));
  for (double t : {kMaxTimeValue, -kMaxTimeValue, -1.0, 0.0, -kMsPerDay, -kMsPerDay - 1})
    check(t);
  // Unclipped values keep fractions: the day is floored, not truncated.
  for (double t : {-0.5, 0.25, -kMsPerDay + 0.5, -kMsPerDay - 0.5, kMsPerDay - 0.25,
                   -kMaxTimeValue + 0.5, kMaxTimeValue - 0.5, -1e-300})
    check(t);
  for (int i = 0; i < 20000; ++i) check(any(rng));
}

// The weekday, hour, minute and second in integers must answer what the
// floating modulo answers, to the sign of a zero: a negative time on an
// exact hour gives -0 there (fmod keeps the dividend's sign), which a
// script can tell from 0.
TEST(Calendar, TimeFieldsAsTheFloatingModulo) {
  auto floating = [](double x, double m) {
    // For a negative multiple of m, fmod gives -0, which is not below 0, so m is not added and the
    // sign survives.
    const double r = std::fmod(x, m);
    return r < 0 ? r + m : r;
  };
  auto check = [&](double t) {
    const double want[4] = {floating(std::floor(t / kMsPerDay) + 4, 7),
                            floating(std::floor((t + 0.5) / 3600000.0), 24),
                            floating(std::floor(t / 60000.0), 60), floating(std::floor(t / 1000.0), 60)};
    const double got[4] = {weekDay(t), hourFromTime(t), minuteFromTime(t), secondFromTime(t)};
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(got[k], want[k]) << t << " field " << k;
      // EXPECT and ASSERT equality treat -0 and 0 as equal, so the sign needs its own check.
      ASSERT_EQ(std::signbit(got[k]), std::signbit(want[k])) << t << " field " << k;
    }
  };
  for (double t : {0.0, -0.0, -1.0, 1.0, -0.5, 0.5, -kMsPerDay, -7 * kMsPerDay, -3600000.0, -60000.0,
                   -1000.0, -kMaxTimeValue, kMaxTimeValue, -kMaxTimeValue + 0.5, -1e-300})
    check(t);
  std::mt19937_64 rng(51);
  std::uniform_real_distribution<double> any(-kMaxTimeValue, kMaxTimeValue);
  for (int i = 0; i < 100000; ++i) {
    const double t = any(rng);
    check(t);
    check(std::floor(t));
    check(std::floor(t / 3600000.0) * 3600000.0);  // exact hours, negative ones give -0
  }
}

}  // namespace
}  // namespace tq::calendar
