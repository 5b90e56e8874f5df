/*
 * Checks the date and time formatter core against fixed texts, so a change in the platform's
 * locale data shows up here as a failure. A test builds its core through one helper and then works
 * on it in sequence, so later checks can depend on the styles or pattern that earlier ones left.
 * Expected texts are asked for in UTC, which keeps them independent of the machine's zone; the
 * local-time check only asks for a text that is not empty.
 */
#include "ios/locale/date_format.h"

#include <gtest/gtest.h>

#include <string>
#include <cmath>

namespace tq::ios {
namespace {

// The request record dies when this returns, so the core has to live from its own copy of it. The
// status is dropped: a failed creation shows only as a null core.
std::unique_ptr<DateTimeFormatCore> dateCore(const char* name, int32_t d = kDateStyleLong, int32_t t = kDateStyleLong) {
  LocaleStatus s = 0;
  LocaleRecordPtr req = createLocaleRecord(name, &s);
  return createDateTimeFormatCore(req.get(), d, t, &s);
}

const double kMarch5 = 1709647629123.0;  // 2024-03-05 14:07:09.123 UTC

TEST(DateFormat, StylesInUtc) {
  struct Row {
    const char* locale;
    int32_t date, time;
    const char16_t* text;
  } rows[] = {
      {"en-US", kDateStyleLong, kDateStyleLong, u"March 5, 2024 at 2:07:09\u202FPM UTC"},
      {"en-US", kDateStyleShort, kDateStyleShort, u"3/5/24, 2:07\u202FPM"},
      {"en-US", kDateStyleMedium, kDateStyleNone, u"Mar 5, 2024"},
      {"en-US", kDateStyleNone, kDateStyleMedium, u"2:07:09\u202FPM"},
      {"de-DE", kDateStyleShort, kDateStyleShort, u"05.03.24, 14:07"},
      {"ja-JP", kDateStyleMedium, kDateStyleMedium, u"2024/03/05 14:07:09"},
      {"en-US", kDateStyleNone, kDateStyleNone, u""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.locale);
    auto c = dateCore(r.locale, r.date, r.time);
    // Starts nonzero so that the check below proves success writes 0.
    LocaleStatus s = 1;
    EXPECT_EQ(formatDateTime(c.get(), kMarch5, true, &s), r.text);
    EXPECT_EQ(s, 0);
  }
}

TEST(DateFormat, StyleErrorsAndYearLimits) {
  LocaleStatus s = 0;
  LocaleRecordPtr req = createLocaleRecord("en-US", &s);
  EXPECT_FALSE(createDateTimeFormatCore(req.get(), kDateStyleCustom, kDateStyleLong, &s));
  EXPECT_EQ(s, kLocaleIllegalArgument);
  auto c = dateCore("en-US");
  setDateTimeStyles(c.get(), kDateStyleCustom, kDateStyleNone, &s);
  EXPECT_EQ(s, kLocaleIllegalArgument);
  // A refused call leaves the styles as they were; the custom style comes from setting a pattern,
  // not from here.
  EXPECT_EQ(c->dateStyle, kDateStyleLong);
  EXPECT_EQ(dateTimeStyleFromName("Long"), -1);
  EXPECT_STREQ(dateTimeStyleName(kDateStyleMedium), "medium");
  EXPECT_EQ(dateTimeStyleName(5), nullptr);
  // 1600-12-31 23:59:59 UTC and 1601-01-01 00:00:00 UTC.
  const double y1601 = -11644473600000.0;
  EXPECT_EQ(formatDateTime(c.get(), y1601 - 1000, true, &s), u"");
  EXPECT_EQ(s, kLocaleIllegalArgument);
  EXPECT_FALSE(formatDateTime(c.get(), y1601, true, &s).empty());
  EXPECT_EQ(s, 0);
  // The largest time value a JavaScript Date can hold, in the year 275760, far past the last year
  // 30827.
  formatDateTime(c.get(), 8.64e15, true, &s);
  EXPECT_EQ(s, kLocaleIllegalArgument);
  formatDateTime(c.get(), NAN, true, &s);
  EXPECT_EQ(s, kLocaleIllegalArgument);
  // Local time formats in the runtime's zone.
  EXPECT_FALSE(formatDateTime(c.get(), kMarch5, false, &s).empty());
  EXPECT_EQ(s, 0);
}

TEST(DateFormat, PatternsCheckedAndCut) {
  auto c = dateCore("en-US");
  LocaleStatus s = 0;
  setDateTimePattern(c.get(), u"d.M.yyyy", &s);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(c->dateStyle, kDateStyleCustom);
  EXPECT_EQ(getDateTimePattern(c.get(), &s), u"d.M.yyyy");
  EXPECT_EQ(formatDateTime(c.get(), kMarch5, true, &s), u"5.3.2024");
  struct Row {
    const char16_t* in;
    const char16_t* stored;
    LocaleStatus status;
  } rows[] = {
      {u"ddd MMMMMM", u"dd MMMM", kLocaleUsingFallbackWarning},
      {u"'at' HH", u"'at' HH", 0},
      {u"HH 'o''clock", u"HH 'o''clock'", kLocaleUsingFallbackWarning},
      {u"'xyz' SSSSSS", u"'xyz' SSSSS", kLocaleUsingFallbackWarning},
  };
  for (const Row& r : rows) {
    // Runs that are too long are cut (ddd to dd, SSSSSS to SSSSS) and an open quote is closed,
    // both with a warning. Inside quotes a doubled quote is a literal one and letters such as x
    // are plain text.
    setDateTimePattern(c.get(), r.in, &s);
    EXPECT_EQ(s, r.status);
    EXPECT_EQ(getDateTimePattern(c.get(), &s), r.stored);
  }
  // An unquoted x is refused, and the refused pattern must leave the last stored one in place.
  setDateTimePattern(c.get(), u"yyyy x", &s);
  EXPECT_EQ(s, kLocalePatternSyntaxError);
  EXPECT_EQ(c->pattern, u"'xyz' SSSSS");
  setDateTimePattern(c.get(), std::u16string(256, u'd'), &s);
  EXPECT_EQ(s, kLocalePatternSyntaxError);
  // 255 units of input: closing the quote would make 256, the full capacity, and that is reported
  // as overflow, whereas the 256 units of input above are a syntax error.
  setDateTimePattern(c.get(), u"'" + std::u16string(254, u'a'), &s);
  EXPECT_EQ(s, kLocaleBufferOverflow);
  setDateTimeStyles(c.get(), kDateStyleShort, kDateStyleNone, &s);
  EXPECT_EQ(getDateTimePattern(c.get(), &s), u"M/d/yy");
}

TEST(DateFormat, NamesAndFirstWeekday) {
  LocaleStatus s = 0;
  auto ru = dateCore("ru-RU");
  // Russian months take the genitive inside a date and the nominative alone, so entry 0 tells the
  // two lists apart by its last letter.
  auto months = getDateNames(ru.get(), monthNameKind("full", "format"), &s);
  ASSERT_EQ(months.size(), 12u);
  EXPECT_EQ(months[0], u"\u044F\u043D\u0432\u0430\u0440\u044F");  // genitive
  auto standalone = getDateNames(ru.get(), monthNameKind("full", "standalone"), &s);
  EXPECT_EQ(standalone[0], u"\u044F\u043D\u0432\u0430\u0440\u044C");
  auto en = dateCore("en-US");
  auto days = getDateNames(en.get(), weekdayNameKind("full", "standalone"), &s);
  ASSERT_EQ(days.size(), 7u);
  EXPECT_EQ(days[0], u"Sunday");
  EXPECT_EQ(getDateNames(en.get(), weekdayNameKind("shortAbbreviation", "format"), &s)[1], u"M");
  EXPECT_EQ(getDateNames(en.get(), monthNameKind("longAbbreviation", "format"), &s)[8], u"Sep");
  EXPECT_EQ(monthNameKind("full", "Format"), 0);
  EXPECT_EQ(weekdayNameKind("narrow", "format"), 0);
  EXPECT_EQ(getFirstWeekday(en.get(), &s), 0);
  EXPECT_EQ(getFirstWeekday(dateCore("de-DE").get(), &s), 1);
  EXPECT_EQ(getFirstWeekday(dateCore("ar-EG").get(), &s), 6);
}

}  // namespace
}  // namespace tq::ios
