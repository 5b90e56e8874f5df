/*
 * Checks the restrict filter against a reference that gives the expected answer for each of the
 * 65,536 code units. The table of grammar edges and the seeded random strings both go through that
 * full comparison, so a wrong unit outside a case's own samples still fails. The other tests cover
 * case folding, direct changes to the bits and a very long restrict string.
 */
#include "ios/text_input/restrict_map.h"
#include "ios/text_input/test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tq::ios {
namespace {

void expectSameAsReference(const std::u16string& s, bool enabled, const std::string& label) {
  RestrictMap map(s, enabled);
  std::vector<bool> want = testing_support::naiveAccepted(s, enabled);
  int shown = 0;
  // The counter is wider than char16_t, which would wrap to 0 after 0xFFFF and never end the loop.
  for (uint32_t c = 0; c < 65536; ++c) {
    // shown goes up only on a mismatch, so one bad string reports at most three units instead of
    // thousands.
    if (map.isCharAvailable(char16_t(c)) != want[c] && shown++ < 3)
      ADD_FAILURE() << label << ": U+" << std::hex << c << " map " << !want[c] << " reference " << want[c];
  }
}

struct Case {
  const char* label;
  std::u16string restrict;
  bool enabled;
  std::u16string accepted;  // each unit must pass
  std::u16string refused;   // each unit must fail
};

TEST(RestrictMap, GrammarEdgesAgainstTheReference) {
  // Strings with a unit 0 inside are built with an explicit length, since a plain literal would
  // end at that unit. In "a-^z" the caret turns accepting off while the range is pending, so a to
  // z is cleared in a map that had nothing set.
  const std::vector<Case> cases = {
      {"null restricts nothing", u"", false, u"a0^\\-\uFFFF", u""},
      {"empty refuses everything", u"", true, u"", u"a0 \uFFFF"},
      {"digits", u"0-9", true, u"0459", u"a/:"},
      {"all but digits", u"^0-9", true, u"a/:\uFFFF", u"05"},
      {"toggle inside", u"a-z^q", true, u"apz", u"qA"},
      {"escaped caret", u"\\^", true, u"^", u"\\a"},
      {"escaped backslash", u"\\\\", true, u"\\", u"^a"},
      {"escaped minus", u"\\-", true, u"-", u"a"},
      {"reversed range adds nothing", u"z-a", true, u"z", u"amy"},
      {"leading minus ranges from zero", u"-5", true, std::u16string(u"\0 05", 4), u"6a"},
      {"trailing minus", u"a-", true, u"a", u"b-"},
      {"range resets its start", u"a-c-e", true, std::u16string(u"\0abcde", 6), u"f"},
      {"caret inside a pending range rejects it", u"a-^z", true, u"", u"amz^"},
      {"lone caret accepts everything", u"^", true, u"a^\uFFFF", u""},
      {"range to the top of the code space", u"\uFFF0-\uFFFF", true, u"\uFFF0\uFFFF", u"a"},
      {"stops at the first unit zero", std::u16string(u"a\0b", 3), true, u"a", u"b"},
      {"trailing backslash", u"a\\", true, u"a", u"\\"},
      {"whole space then holes", u"\u0001-\uFFFF^m", true, u"al\uFFFF", u"m"},
  };
  for (const Case& c : cases) {
    RestrictMap map(c.restrict, c.enabled);
    for (char16_t u : c.accepted) EXPECT_TRUE(map.isCharAvailable(u)) << c.label << " U+" << std::hex << int(u);
    for (char16_t u : c.refused) EXPECT_FALSE(map.isCharAvailable(u)) << c.label << " U+" << std::hex << int(u);
    expectSameAsReference(c.restrict, c.enabled, c.label);
  }
}

TEST(RestrictMap, IgnoreCaseAsksTheOtherAsciiCase) {
  RestrictMap upper(u"A-Z", true);
  EXPECT_FALSE(upper.isCharAvailable(u'a'));
  // 'a' (0x61) has no bit of its own; 0x61 - 32 is 0x41, 'A', which has.
  EXPECT_TRUE(upper.isCharAvailable(u'a', true));
  EXPECT_TRUE(upper.isCharAvailable(u'Q', true));
  EXPECT_FALSE(upper.isCharAvailable(u'1', true));
  RestrictMap lower(u"a-c", true);
  EXPECT_TRUE(lower.isCharAvailable(u'B', true));
  EXPECT_FALSE(lower.isCharAvailable(u'D', true));
  // Only ASCII letters fold: U+00E0 does not answer for U+00C0.
  RestrictMap accented(u"\u00E0", true);
  EXPECT_FALSE(accented.isCharAvailable(u'\u00C0', true));
}

// The steps share one map, so each expectation depends on the changes before it.
TEST(RestrictMap, BitsAndSwitches) {
  RestrictMap map(u"a", true);
  EXPECT_EQ(map.mapSize(), 8192u);
  map.setCode(u'b', true);
  EXPECT_TRUE(map.isCharAvailable(u'b'));
  map.setCode(u'a', false);
  EXPECT_FALSE(map.isCharAvailable(u'a'));
  map.setAll(true);
  EXPECT_TRUE(map.acceptsAll(u"any\uFFFFthing"));
  map.setAll(false);
  EXPECT_FALSE(map.acceptsAll(u"x"));
  EXPECT_TRUE(map.acceptsAll(u""));
  // All bits are clear by now, so only the disabled state can let "x" through.
  map.setEnabled(false);
  EXPECT_TRUE(map.acceptsAll(u"x"));
  // A map over an empty string has no bits to set: it stays refusing.
  RestrictMap empty(u"", true);
  empty.setCode(u'a', true);
  empty.setAll(true);
  EXPECT_FALSE(empty.hasBits());
  EXPECT_FALSE(empty.isCharAvailable(u'a'));
}

TEST(RestrictMap, SeededStringsOfTheGrammarsOwnUnitsMatchTheReference) {
  // Strings dense in "-", "^" and "\" find orderings no table lists.
  std::mt19937 rng(108);
  // The closing 0 is a unit to draw, not a terminator: it exercises the cut at the first unit 0.
  const char16_t alphabet[] = {u'-', u'^', u'\\', u'a', u'k', u'z', u'0', u'9', u'\uFFFF', u'\u0100', 0};
  for (int round = 0; round < 300; ++round) {
    std::u16string s;
    // Lengths run from 0 to 8; length 0 gives an enabled map that refuses everything.
    int n = int(rng() % 9);
    for (int i = 0; i < n; ++i) s += alphabet[rng() % (sizeof alphabet / sizeof alphabet[0])];
    expectSameAsReference(s, true, "seed round " + std::to_string(round));
    if (HasFailure()) break;
  }
}

TEST(RestrictMap, HugeRestrictStringsBuildInOnePass) {
  // 10^5 units of ranges each covering the whole space: built byte-wise.
  std::u16string s;
  for (int i = 0; i < 33333; ++i) s += u"\u0001-\uFFFF";
  RestrictMap map(s, true);
  // Each range starts at 1, so units 1 to 7 of the first byte are set singly and bit 0 stays
  // clear.
  EXPECT_FALSE(map.isCharAvailable(0));
  EXPECT_TRUE(map.isCharAvailable(1));
  EXPECT_TRUE(map.isCharAvailable(0xFFFF));
}

}  // namespace
}  // namespace tq::ios
