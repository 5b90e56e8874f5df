#include "text/fields/restrict_set.h"

#include <gtest/gtest.h>

#include <string>

namespace tq::text {
namespace {

RestrictSet built(const std::u16string& pattern, int version = 10, bool hasRestrict = true) {
  RestrictSet set;
  set.build(pattern.data(), pattern.size(), hasRestrict, version);
  return set;
}

TEST(RestrictSet, PatternsAllowWhatTheyName) {
  const struct {
    std::u16string pattern;
    std::u16string allowed;
    std::u16string refused;
  } rows[] = {
      {u"A-Z", u"AZa", u"1-"},
      {u"0-9", u"0159", u"a "},
      {u"^0-9", u"a \u00E9", u"05"},
      {u"a-z^q", u"apzP", u"qQ1"},  // Q: its lower case is excluded
      // A reversed range adds nothing; its first unit was already added on its
      // own before the hyphen was read.
      {u"z-a", u"zZ", u"amy"},
      {u"\\-", u"-", u"a\\"},
      {u"\\^a", u"^a", u"b"},
      {u"-c", std::u16string(1, u'\0') + u"!cD", u"\u00E9"},  // a leading hyphen: a range from 0
      {u"\uFFF0-\uFFFF", u"\uFFF0\uFFFF", u"\uFFEF"},
  };
  for (const auto& row : rows) {
    RestrictSet set = built(row.pattern);
    for (char16_t c : row.allowed) EXPECT_TRUE(set.allows(c)) << int(c);
    for (char16_t c : row.refused) EXPECT_FALSE(set.allows(c)) << int(c);
  }
}

TEST(RestrictSet, LettersEnterInTheAllowedCase) {
  RestrictSet set = built(u"A-Z");
  EXPECT_EQ(set.enteredForm(u'a'), u'A');
  EXPECT_EQ(set.enteredForm(u'B'), u'B');
  EXPECT_EQ(set.enteredForm(u'1'), u'1');
}

TEST(RestrictSet, WholeTextsByVersion) {
  const std::u16string digits = u"12\r\n3";
  const std::u16string letters = u"ab";
  const struct {
    std::u16string pattern;
    bool hasRestrict;
    int version;
    bool digitsPass;
    bool lettersPass;
  } rows[] = {
      // An empty pattern set by script: nothing but CR and LF from 9 on.
      {u"", true, 9, false, false},
      {u"", true, 12, false, false},
      {u"", true, 8, true, true},
      {u"", true, 5, true, true},
      {u"0-9", true, 9, true, false},
      {u"0-9", true, 7, true, false},
      {u"0-9", false, 9, true, true},
      {u"0-9", false, 7, true, true},
  };
  for (const auto& row : rows) {
    RestrictSet set = built(row.pattern, row.version, row.hasRestrict);
    EXPECT_EQ(set.textPasses(digits.data(), 5), row.digitsPass) << row.version;
    EXPECT_EQ(set.textPasses(letters.data(), 2), row.lettersPass) << row.version;
    EXPECT_TRUE(set.textPasses(u"\r\n", 2));
    EXPECT_TRUE(set.textPasses(letters.data(), 0));
  }
}

}  // namespace
}  // namespace tq::text
