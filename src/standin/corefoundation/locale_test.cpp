/*
 * Runs the CF-style locale calls against ICU's own locale data, so the expected values follow
 * ICU's collation and casing rules. The comparison tests go through cmp(), which builds the
 * strings and the locale and reduces the call to its sign, while the others call the API directly.
 * The current-locale identifier is process-wide state, so the test that overrides it also resets
 * it.
 */
#include "standin/corefoundation/locale.h"

#include <gtest/gtest.h>

namespace tq::standin {
namespace {

int cmp(std::u16string_view a, std::u16string_view b, uint64_t flags, const char* locale = "en_US") {
  Ref<CFString> x = CFStringCreateWithCharacters(a.data(), static_cast<long>(a.size()));
  Ref<CFString> y = CFStringCreateWithCharacters(b.data(), static_cast<long>(b.size()));
  Ref<CFLocale> loc = CFLocaleCreate(locale);
  // Adds the localized flag itself, because without it the named locale would be passed over for
  // the root collation.
  return CFStringCompareWithOptionsAndLocale(x.get(), 0, CFStringGetLength(x.get()), y.get(),
                                             flags | kCFCompareLocalized, loc.get());
}

// Each combination of the three flags against one pair per dimension: case
// ("a"/"A"), diacritic ("a"/"á") and width ("a"/full-width "a").
TEST(CFLocaleCompare, FlagCombinationsMapToStrengthAndCaseLevel) {
  // Traced for the diacritic flag alone: primary strength ignores both the accent and the width,
  // while the added case level still separates "a" from "A", hence false, true, true.
  struct Row {
    uint64_t flags;
    bool caseEqual, diacriticEqual, widthEqual;
  } rows[] = {
      {0, false, false, false},
      {kCFCompareCaseInsensitive, true, false, true},
      {kCFCompareDiacriticInsensitive, false, true, true},
      {kCFCompareWidthInsensitive, false, false, true},
      {kCFCompareCaseInsensitive | kCFCompareDiacriticInsensitive, true, true, true},
      {kCFCompareCaseInsensitive | kCFCompareWidthInsensitive, true, false, true},
      {kCFCompareDiacriticInsensitive | kCFCompareWidthInsensitive, false, true, true},
      {kCFCompareCaseInsensitive | kCFCompareDiacriticInsensitive | kCFCompareWidthInsensitive, true, true, true},
  };
  for (const Row& r : rows) {
    // The three expectations are shared by the rows, so a failure needs the flag value to show its
    // row.
    SCOPED_TRACE(r.flags);
    EXPECT_EQ(cmp(u"a", u"A", r.flags) == 0, r.caseEqual);
    EXPECT_EQ(cmp(u"a", u"\u00E1", r.flags) == 0, r.diacriticEqual);
    EXPECT_EQ(cmp(u"a", u"\uFF41", r.flags) == 0, r.widthEqual);
  }
}

TEST(CFLocaleCompare, NumericLocaleAndRange) {
  // Compared as text, "9" sorts after the "1" of "10"; by value, 9 comes before 10.
  EXPECT_EQ(cmp(u"file9", u"file10", 0), 1);
  EXPECT_EQ(cmp(u"file9", u"file10", kCFCompareNumerically), -1);
  // Swedish sorts "ö" after "z"; German beside "o".
  EXPECT_EQ(cmp(u"\u00F6", u"z", 0, "sv_SE"), 1);
  EXPECT_EQ(cmp(u"\u00F6", u"z", 0, "de_DE"), -1);
  Ref<CFString> a = CFStringCreateWithCharacters(u"xab", 3);
  Ref<CFString> b = CFStringCreateWithCharacters(u"ab", 2);
  // Start 1 and length 2 select "ab" out of "xab", so equality proves that the "x" was skipped.
  EXPECT_EQ(CFStringCompareWithOptionsAndLocale(a.get(), 1, 2, b.get(), kCFCompareLocalized, nullptr), 0);
}

TEST(CFLocaleCase, TurkishAndIndependentCasing) {
  Ref<CFString> s = CFStringCreateWithCharacters(u"i\u0131", 2);
  Ref<CFString> t = CFStringCreateMutableCopy(s.get());
  Ref<CFLocale> tr = CFLocaleCreate("tr_TR");
  CFStringUppercase(t.get(), tr.get());
  // Turkish pairs "i" with dotted U+0130 and dotless U+0131 with "I"; the independent rules below
  // turn both into "I".
  EXPECT_EQ(t->text(), u"\u0130I");
  Ref<CFString> u = CFStringCreateMutableCopy(s.get());
  CFStringUppercase(u.get(), nullptr);
  EXPECT_EQ(u->text(), u"II");
  Ref<CFString> g = CFStringCreateWithCharacters(u"stra\u00DFe", 6);
  CFStringUppercase(g.get(), nullptr);
  // The sharp s becomes two letters, so the string grows from 6 units to 7.
  EXPECT_EQ(g->text(), u"STRASSE");
}

TEST(CFLocaleCurrent, OverrideAndAvailable) {
  CFLocaleSetCurrentIdentifier("fr_FR");
  EXPECT_EQ(CFLocaleCopyCurrent()->identifier(), "fr_FR");
  CFLocaleSetCurrentIdentifier(nullptr);
  // The preferred language depends on the machine, so the test asks just for a non-empty
  // identifier.
  EXPECT_FALSE(CFLocaleCopyCurrent()->identifier().empty());
  const auto& ids = CFLocaleCopyAvailableLocaleIdentifiers();
  EXPECT_GT(ids.size(), 100u);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "de_DE"), ids.end());
}

TEST(CFLocaleCalendar, KnownIdentifiersOnly) {
  EXPECT_TRUE(CFCalendarCreateWithIdentifier("buddhist"));
  EXPECT_TRUE(CFCalendarCreateWithIdentifier("islamic-civil"));
  EXPECT_FALSE(CFCalendarCreateWithIdentifier("thai-buddhist"));
  EXPECT_FALSE(CFCalendarCreateWithIdentifier(""));
}

}  // namespace
}  // namespace tq::standin
