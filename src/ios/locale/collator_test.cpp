/*
 * Checks that option bits, platform flags and statuses stay in step, then that comparisons follow
 * them and the locale. Collators come from one helper; the tests either go through the setters or
 * write the bits and rebuild the flags themselves.
 */
#include "ios/locale/collator.h"

#include <gtest/gtest.h>

namespace tq::ios {
namespace {

// The request record is a local of this helper, and the collator is used after it has gone out of
// scope.
std::unique_ptr<CollatorRecord> collator(const char* name, LocaleStatus* s) {
  LocaleRecordPtr req = createLocaleRecord(name, s);
  return createCollatorCore(req.get(), s);
}

TEST(Collator, ModesOptionsAndStatus) {
  LocaleStatus s = 0;
  auto c = collator("i-default", &s);
  ASSERT_TRUE(c);
  applyCollatorMode(c.get(), kCollatorMatching, &s);
  EXPECT_EQ(s, 0);
  // 31 is 1 + 2 + 4 + 8 + 16. Only three of these five bits have a platform flag, hence three
  // flags beside the localized one below.
  EXPECT_EQ(c->attributes, 31u);
  EXPECT_EQ(c->compareOptions, standin::kCFCompareLocalized | standin::kCFCompareCaseInsensitive |
                                   standin::kCFCompareDiacriticInsensitive | standin::kCFCompareWidthInsensitive);
  // Set first so that the switch to sorting is seen to clear bit 32 as well as the matching bits.
  setCollatorOption(c.get(), kCollatorNumericComparison, true, &s);
  EXPECT_EQ(s, 0);
  applyCollatorMode(c.get(), kCollatorSorting, &s);
  EXPECT_EQ(c->attributes, 0u);
  EXPECT_EQ(c->compareOptions, standin::kCFCompareLocalized);
  setCollatorOption(c.get(), kCollatorIgnoreSymbols, true, &s);
  EXPECT_EQ(s, kLocaleUnsupported);
  // The unsupported status is a warning: the bit is kept while the platform flags stay the same.
  EXPECT_TRUE(getCollatorOption(c.get(), kCollatorIgnoreSymbols));
  EXPECT_EQ(c->compareOptions, standin::kCFCompareLocalized);
  setCollatorOption(c.get(), 64, true, &s);
  EXPECT_EQ(s, kLocaleIllegalArgument);
  // The refused 64 leaves the 2 from ignoreSymbols in place.
  EXPECT_EQ(c->attributes, 2u);
  applyCollatorMode(c.get(), 2, &s);
  EXPECT_EQ(s, kLocaleIllegalArgument);
}

TEST(Collator, CompareEdges) {
  LocaleStatus s = 0;
  auto c = collator("en-US", &s);
  // By characters "file9" follows "file10" because 9 sorts after 1; by number 9 comes before 10,
  // so the sign flips.
  struct Row {
    std::u16string a, b;
    uint32_t options;
    int expected;
  } rows[] = {
      {u"", u"", 0, 0},
      {u"", u"a", 0, -1},
      {u"a", u"", 0, 1},
      {u"file9", u"file10", 0, 1},
      {u"file9", u"file10", kCollatorNumericComparison, -1},
      {u"a", u"A", 0, -1},
      {u"a", u"A", kCollatorIgnoreCase, 0},
      {u"e", u"\u00E9", kCollatorIgnoreDiacritics, 0},
      // Zero units inside a string compare like any other unit.
      {std::u16string(u"a\0b", 3), std::u16string(u"a\0c", 3), 0, -1},
      {std::u16string(u"a\0b", 3), u"a", 0, 1},
  };
  for (const Row& r : rows) {
    c->attributes = r.options;
    // The bits were written directly, so the flags must be rebuilt or the row would run with the
    // previous row's options.
    CollatorRecord::applyOptions(c.get());
    EXPECT_EQ(compareStrings(c.get(), r.a.data(), static_cast<int64_t>(r.a.size()), r.b.data(),
                             static_cast<int64_t>(r.b.size()), &s),
              r.expected)
        << static_cast<int>(&r - rows);
    EXPECT_EQ(s, 0);
  }
  // Measuring up to the zero unit and an explicit count of 2 give the same text.
  EXPECT_EQ(CollatorRecord::compare(c.get(), u"ab", -1, u"ab", 2, &s), 0);
  // Without a status the answer is 0 even though the texts differ.
  EXPECT_EQ(CollatorRecord::compare(c.get(), u"a", 1, u"b", 1, nullptr), 0);
  EXPECT_EQ(CollatorRecord::compare(nullptr, u"a", 1, u"b", 1, &s), 0);
  EXPECT_EQ(s, kLocaleIllegalArgument);
  EXPECT_EQ(CollatorRecord::compare(c.get(), nullptr, 1, u"b", 1, &s), 0);
  EXPECT_EQ(s, kLocaleIllegalArgument);
}

TEST(Collator, LocaleDecidesOrder) {
  LocaleStatus s = 0;
  auto sv = collator("sv-SE", &s);
  auto de = collator("de-DE", &s);
  // Swedish places this letter after z, German beside o, so the same pair gives opposite signs.
  EXPECT_EQ(compareStrings(sv.get(), u"\u00F6", 1, u"z", 1, &s), 1);
  EXPECT_EQ(compareStrings(de.get(), u"\u00F6", 1, u"z", 1, &s), -1);
  // The current locale under "collation" compares with no platform locale.
  standin::CFLocaleSetCurrentIdentifier("sv_SE");
  auto cur = collator(nullptr, &s);
  EXPECT_FALSE(cur->locales.actual->platform);
  EXPECT_EQ(compareStrings(cur.get(), u"\u00F6", 1, u"z", 1, &s), 1);
  // The current identifier is shared state; it is put back so later tests do not inherit Swedish.
  standin::CFLocaleSetCurrentIdentifier(nullptr);
}

}  // namespace
}  // namespace tq::ios
