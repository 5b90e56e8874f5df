/*
 * Checks the character functions against fixed expectations and, for the range and mirror tables,
 * against slower searches over the same data. Properties, composition and case mapping are tested
 * by rows of input and expected result run through one loop, so a new case is usually a new row.
 * Decoding and locales are tested by short sequences in which a step builds on the one before. The
 * tests can run in any order, although the arrays filled by one lookup stay filled for the rest of
 * the process.
 */
#include "text/unicode/unicode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "text/unicode/unicode_tables.h"
#include "text/unicode/unicode_values.h"

namespace tq::text {
namespace {

TEST(UnicodeProperties, TableOfValues) {
  // U+20BE answers 11 just as the unassigned U+0378 does, which pins the tables to their
  // repertoire: generating them from newer data would fail that row. Codes outside the Unicode
  // range are expected to give 0 rather than the unassigned category.
  struct Row {
    const char* what;
    int (*lookup)(int32_t);
    int32_t code;
    int expected;
  } rows[] = {
      {"gc unassigned", generalCategory, 0x0378, 11},
      {"gc assigned after 7.0", generalCategory, 0x20BE, 11},
      {"gc A", generalCategory, 'A', kGcLu},
      {"gc a", generalCategory, 'a', kGcLl},
      {"gc nbsp", generalCategory, 0xA0, kGcZs},
      {"gc combining grave", generalCategory, 0x0300, kGcMn},
      {"gc out of range", generalCategory, 0x110000, 0},
      {"gc negative", generalCategory, -5, 0},
      {"script combining", scriptCode, 0x0300, 254},
      {"script unassigned in Greek block", scriptCode, 0x0378, 20},
      {"script plane 3", scriptCode, 0x30000, 24},
      {"script Arabic", scriptCode, 0x0628, 1},
      {"script Devanagari", scriptCode, 0x0915, 14},
      {"script digit", scriptCode, '1', 254},
      {"lb LV", lineBreakClass, 0xAC00, kLbH2},
      {"lb LVT", lineBreakClass, 0xAC01, kLbH3},
      {"lb space", lineBreakClass, ' ', kLbSP},
      {"lb soft hyphen", lineBreakClass, 0xAD, kLbBA},
      {"lb unassigned CJK ext", lineBreakClass, 0x2A6DF + 0x21, kLbID},
      {"lb Thai", lineBreakClass, 0x0E01, kLbSA},
      {"gb LV", graphemeClass, 0xAC00, kGbLV},
      {"gb LVT", graphemeClass, 0xAC01, kGbLVT},
      {"gb Devanagari virama", graphemeClass, 0x094D, kGbVirama},
      {"gb Devanagari ka", graphemeClass, 0x0915, kGbConsonant},
      {"gb spacing virama", graphemeClass, 0x1B44, kGbSpacingVirama},
      {"gb ZWJ is extend", graphemeClass, 0x200D, kGbExtend},
      {"gb Arabic number sign is control", graphemeClass, 0x0600, kGbControl},
      {"gb CR", graphemeClass, 13, kGbCR},
      {"wb letter", wordBreakClass, 'x', kWbALetter},
      {"wb apostrophe", wordBreakClass, '\'', kWbSingleQuote},
      {"wb space (later WSegSpace)", wordBreakClass, ' ', kWbOther},
      {"wb Hebrew", wordBreakClass, 0x05D0, kWbHebrewLetter},
      {"bc L", bidiClass, 'a', kBcL},
      {"bc R", bidiClass, 0x05D0, kBcR},
      {"bc AL", bidiClass, 0x0628, kBcAL},
      {"bc unassigned Hebrew block", bidiClass, 0x05FF, kBcR},
      {"bc RLI", bidiClass, 0x2067, kBcRLI},
      {"bc PDI", bidiClass, 0x2069, kBcPDI},
      {"ea wide", eastAsianWidth, 0x4E00, 5},
      {"ea narrow", eastAsianWidth, 'a', 3},
      {"ea ambiguous", eastAsianWidth, 0xA1, 0},
      {"jt dual", joiningType, 0x0628, kJtD},
      {"jt right", joiningType, 0x0627, kJtR},
      {"jt transparent", joiningType, 0x064B, kJtT},
      {"jt none", joiningType, 'a', kJtU},
      {"bracket (", bracketId, '(', 2},
      {"bracket )", bracketId, ')', 3},
      {"bracket 2329", bracketId, 0x2329, 24},
      {"bracket 3008", bracketId, 0x3008, 24},
      {"bracket 232A", bracketId, 0x232A, 25},
      {"bracket none", bracketId, 'a', 0},
  };
  // The row's label is printed on a mismatch, and EXPECT lets the remaining rows run.
  for (const Row& r : rows) EXPECT_EQ(r.lookup(r.code), r.expected) << r.what;
  // The yes-or-no lookups return bool and don't fit the rows' function pointer type, so they are
  // called directly.
  EXPECT_TRUE(isWhiteSpace(' '));
  EXPECT_TRUE(isWhiteSpace(0x3000));
  EXPECT_FALSE(isWhiteSpace('a'));
  EXPECT_TRUE(isDefaultIgnorable(0x200B));
  EXPECT_TRUE(isDefaultIgnorable(0xAD));
  // U+FE00 is of ignorable kind 3, and this function accepts kind 1 alone; the next line finds it
  // as a variation selector.
  EXPECT_FALSE(isDefaultIgnorable(0xFE00));
  EXPECT_TRUE(isVariationSelector(0xFE00));
  EXPECT_TRUE(isVariationSelector(0xE0100));
  EXPECT_TRUE(isNonSpacingMark(0x0301));
  EXPECT_EQ(bidiMirror('('), ')');
  EXPECT_EQ(bidiMirror('a'), 'a');
  EXPECT_EQ(bidiMirror(0x2039), 0x203A);
}

// Every table: entries sorted, windows as stated, the closing 0x110000 entry.
TEST(UnicodeProperties, RangeTablesAreWellFormed) {
  namespace ud = unicode_data;
  const ud::RangeTable* tables[] = {&ud::kGeneralCategory, &ud::kGraphemeClass, &ud::kScript,
                                    &ud::kLineWordBreak,   &ud::kBidiClass,     &ud::kEastAsianWidth,
                                    &ud::kJoiningType,     &ud::kFlags};
  for (const ud::RangeTable* t : tables) {
    // An assertion, because the checks below index the first and last entries and would read
    // outside an empty table.
    ASSERT_GT(t->count, 2);
    // Starting at 0 leaves no code before the first range.
    EXPECT_EQ(t->entries[0] & 0x1FFFFF, 0u);
    EXPECT_EQ(t->entries[t->count - 1] & 0x1FFFFF, 0x110000u);
    for (int i = 1; i < t->count; ++i) {
      // Strictly ascending: two entries with one start would leave an empty range, and the
      // bisection relies on the order.
      ASSERT_LT(t->entries[i - 1] & 0x1FFFFF, t->entries[i] & 0x1FFFFF);
    }
    // The window search finds the same entry as a linear scan.
    for (int32_t code : {0, 65, 127, 128, 200, 255, 256, 0x2000, 0xFFFF, 0x10FFFF}) {
      // The codes tried sit on both sides of 128 and 256, where the search changes windows, and at
      // both ends of the Unicode range. The scan keeps the last entry that starts at or before the
      // code.
      uint32_t linear = 0;
      // Stops before the closing entry, which marks an end and holds no range.
      for (int i = 0; i + 1 < t->count; ++i) {
        if (static_cast<int32_t>(t->entries[i] & 0x1FFFFF) <= code) linear = t->entries[i];
      }
      // Compares whole entries, so the start of the range has to agree as well as its value.
      EXPECT_EQ(findRangeEntry(t->entries, t->lowWindowEnd, t->latinWindowEnd, t->count, code),
                linear)
          << code;
    }
  }
  // The property functions answer from a direct table below U+3000: every
  // code there (and a few beyond, and out of range) agrees with the search.
  auto searched = [](const ud::RangeTable& t, int32_t code) {
    return int(findRangeEntry(t.entries, t.lowWindowEnd, t.latinWindowEnd, t.count, code) >> 21);
  };
  // Walking upwards exercises both paths: the first code of an unfilled page is answered by the
  // search and the 255 after it from the array. The bounds add negative codes and sixteen codes
  // from U+3000 on, where the array no longer applies. ASSERT stops at the first mismatch instead
  // of printing thousands.
  for (int32_t code = -2; code < 0x3010; ++code) {
    ASSERT_EQ(generalCategory(code), searched(ud::kGeneralCategory, code)) << code;
    ASSERT_EQ(graphemeClass(code), searched(ud::kGraphemeClass, code)) << code;
    ASSERT_EQ(scriptCode(code), searched(ud::kScript, code)) << code;
    // The table packs the word break class above bit 5, so the mask is needed to compare the line
    // class alone.
    ASSERT_EQ(lineBreakClass(code), searched(ud::kLineWordBreak, code) & 0x3F) << code;
    ASSERT_EQ(bidiClass(code), searched(ud::kBidiClass, code)) << code;
    ASSERT_EQ(eastAsianWidth(code), searched(ud::kEastAsianWidth, code)) << code;
    ASSERT_EQ(joiningType(code), searched(ud::kJoiningType, code)) << code;
    ASSERT_EQ(isWhiteSpace(code), (searched(ud::kFlags, code) & 1) != 0) << code;
    ASSERT_EQ(verticalOrientation(code), searched(ud::kVerticalOrientation, code)) << code;
    // Mirrors answer from a bit per code there; the table decides.
    int32_t mirror = code;
    // A plain scan, so the expected mirror doesn't depend on the table being sorted, as the
    // bisection in bidiMirror does.
    for (int k = 0; k < ud::kMirrorCount; ++k) {
      if (static_cast<int32_t>(ud::kMirrors[k].code) == code) mirror = static_cast<int32_t>(ud::kMirrors[k].mirror);
    }
    ASSERT_EQ(bidiMirror(code), mirror) << code;
  }
  // The low 16 bits, 1, 5 and 9, are the keys and the bits above are payload. Key 5 is hit by the
  // first probe; key 6 falls between 5 and 9, so the caller's 77 comes back.
  const uint32_t sorted[] = {0x10001, 0x20005, 0x30009};
  EXPECT_EQ(findMaskedEntry(sorted, 3, 0xFFFF, 5, 77), 0x20005u);
  EXPECT_EQ(findMaskedEntry(sorted, 3, 0xFFFF, 6, 77), 77u);
}

TEST(UnicodeComposition, Sequences) {
  // The two failing rows take different ways out: a single code is turned away by the length
  // check, while A with B goes through the table and the Hangul rules before giving -1.
  struct Row {
    std::vector<int32_t> codes;
    int32_t expected;
  } rows[] = {
      {{'A', 0x0300}, 0x00C0},
      {{0x05D0, 0x05B7}, 0xFB2E},            // a composition exclusion is still composed
      {{0x1100, 0x1161}, 0xAC00},            // Hangul L + V
      {{0x1100, 0x1161, 0x11A8}, 0xAC01},    // L + V + T
      {{0xAC00, 0x11A8}, 0xAC01},            // LV + T
      {{'A'}, -1},
      {{'A', 'B'}, -1},
      {{0x03B1, 0x0313, 0x0300, 0x0345}, 0x1F82},  // full decomposition, four codes
      {{0x1F00, 0x0300}, 0x1F02},                  // one level
  };
  for (const Row& r : rows) {
    // The message shows just the first code of the sequence, in hex.
    EXPECT_EQ(composeSequence(r.codes.data(), static_cast<int>(r.codes.size())), r.expected)
        << std::hex << r.codes[0];
  }
}

TEST(UnicodeCase, Mappings) {
  // The flags are sums of CaseFlags: 4 keeps the iota subscript, 5 adds Turkic casing to it and 6
  // adds the capital sharp s. Several codes appear twice with different flags, so that the flag
  // alone explains the change in result.
  struct Row {
    bool upper;
    int32_t code;
    uint32_t flags;
    std::vector<int32_t> expected;
  } rows[] = {
      {true, 0xDF, 4, {'S', 'S'}},
      {true, 0xDF, 6, {0x1E9E}},
      {false, 'I', 5, {0x0131}},
      {false, 'I', 4, {'i'}},
      {true, 'i', 1, {0x0130}},
      {false, 0x0130, 1, {'i'}},
      {false, 0x0130, 0, {'i', 0x0307}},
      {true, 'a', 0, {'A'}},
      {false, 'A', 0, {'a'}},
      {true, '1', 0, {'1'}},
      {true, 0x01C6, 0, {0x01C4}},  // dz with caron
      {false, 0x01C5, 0, {0x01C6}},
      {true, 0xFB03, 0, {'F', 'F', 'I'}},
      {true, 0x1F80, 0, {0x1F08, 0x0399}},
      {true, 0x1F80, 4, {0x1F88}},  // iota subscript kept
      {true, 0x0345, 4, {0x0345}},
      {true, 0x0345, 0, {0x0399}},
  };
  for (const Row& r : rows) {
    // Three is the longest mapping, reached by U+FB03, which becomes F, F, I.
    int32_t out[3] = {0, 0, 0};
    int n = r.upper ? toUpperCase(r.code, r.flags, out) : toLowerCase(r.code, r.flags, out);
    // Building the vector from the returned count checks the length along with the contents.
    EXPECT_EQ(std::vector<int32_t>(out, out + n), r.expected) << std::hex << r.code;
  }
}

TEST(UnicodeUtf16, DecodesAndSkipsBadSurrogates) {
  // The units are laid out by case: 0 and 1 a pair, 2 a lone low surrogate, 3 a letter, 4 and 5 a
  // pair, 6 a lone low one, 7 a high one with nothing after it. The calls below share p and have
  // to stay in this order.
  const uint16_t text[] = {0xD800, 0xDC00, 0xDC00, 0x0041, 0xD800, 0xDC01, 0xDC02, 0xD801};
  int32_t p = 0;
  EXPECT_EQ(decodeUtf16(text, &p, 8), 0x10000);
  EXPECT_EQ(p, 2);
  // The letter at index 3 ends the skipping, so the error costs one unit here.
  EXPECT_EQ(decodeUtf16(text, &p, 8), -2);
  EXPECT_EQ(p, 3);
  EXPECT_EQ(decodeUtf16(text, &p, 8), 0x41);
  EXPECT_EQ(decodeUtf16(text, &p, 8), 0x10001);
  EXPECT_EQ(decodeUtf16(text, &p, 8), -2);  // lone low, then runs of lows skipped
  EXPECT_EQ(p, 7);
  EXPECT_EQ(decodeUtf16(text, &p, 8), -2);  // high at the end
  EXPECT_EQ(p, 8);
  EXPECT_EQ(decodeUtf16(text, &p, 8), -1);
}

TEST(UnicodeLocales, ParseFindAndParent) {
  auto tagOf = [](const char* s) {
    const LocaleEntry* e = parseLocaleTag(s, static_cast<int>(std::strlen(s)));
    uint32_t t = openTypeLanguageTag(e);
    std::string out;
    // Unpacks the highest byte first: 0x5A485420 reads "ZHT ", with the space that pads
    // three-letter tags.
    for (int i = 3; i >= 0; --i) out += static_cast<char>((t >> (8 * i)) & 0xFF);
    return out;
  };
  EXPECT_EQ(tagOf("zh_Hant_TW"), "ZHT ");
  EXPECT_EQ(tagOf("zh-TW"), "ZHT ");
  // A script and no region after it, so the plain zh entry answers.
  EXPECT_EQ(tagOf("zh-Hans"), "ZHS ");
  // SG has no entry of its own and falls back on plain zh.
  EXPECT_EQ(tagOf("zh-SG"), "ZHS ");
  EXPECT_EQ(tagOf("en-GB"), "ENG ");
  EXPECT_EQ(tagOf("xx"), "dflt");
  // A language of length 0 equals none of the entries compared, so the default is left.
  EXPECT_EQ(tagOf(""), "dflt");
  EXPECT_EQ(tagOf("EN"), "dflt");  // case-sensitive
  EXPECT_EQ(openTypeLanguageTag(nullptr), 0x64666C74u);
  // There is no regional entry for tr, so the flag comes from the plain one.
  EXPECT_TRUE(usesTurkicCasing(parseLocaleTag("tr-TR", 5)));
  EXPECT_TRUE(usesTurkicCasing(parseLocaleTag("az", 2)));
  EXPECT_FALSE(usesTurkicCasing(parseLocaleTag("en", 2)));
  EXPECT_FALSE(usesTurkicCasing(nullptr));

  // Follows the whole parent chain: zh-TW, zh, the default entry, then null.
  const LocaleEntry* tw = parseLocaleTag("zh-TW", 5);
  const LocaleEntry* zh = parentLocaleEntry(tw);
  ASSERT_NE(zh, nullptr);
  EXPECT_STREQ(localeLanguage(zh), "zh");
  EXPECT_EQ(zh->region[0], 0);
  // Compares addresses, not contents, because parentLocaleEntry itself recognises the default
  // entry by its address.
  EXPECT_EQ(parentLocaleEntry(zh), &localeEntries()[0]);
  EXPECT_EQ(parentLocaleEntry(&localeEntries()[0]), nullptr);
  EXPECT_EQ(parentLocaleEntry(nullptr), nullptr);
  EXPECT_EQ(localeEntryCount(), 144);
}

}  // namespace
}  // namespace tq::text
