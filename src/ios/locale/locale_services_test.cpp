/*
 * Checks the locale code from names to resolved locales, ranking, casing and the parser's
 * character helpers. Most tests feed a name to createLocaleRecord and read the outcome back
 * through getLocaleText, a LocalePair or a status. Tests that depend on the current locale run
 * under the LocaleServices fixture, which pins it before each test. A status variable is often
 * carried through several calls, so a check on it reads what the calls so far have left there, and
 * moving a call can change what the check proves.
 */
#include "ios/locale/locale_services.h"

#include <gtest/gtest.h>

#include <string>

namespace tq::ios {
namespace {

// Warnings are negative and errors positive, so a part that came with a warning still yields its
// text and only an error yields the marker. The result is copied into the string before buf goes
// out of scope.
std::string text(const LocaleRecord* r, int part) {
  char buf[256];
  LocaleStatus s = 0;
  getLocaleText(r, part, buf, sizeof buf, &s);
  return s > 0 ? "<error>" : buf;
}

// The current locale is the runtime's preferred language, pinned here.
class LocaleServices : public ::testing::Test {
 protected:
  // The platform identifier uses an underscore, while the records resolved from it are named
  // fr-FR; the expectations below rely on both spellings.
  void SetUp() override { standin::CFLocaleSetCurrentIdentifier("fr_FR"); }
  void TearDown() override { standin::CFLocaleSetCurrentIdentifier(nullptr); }
};

// Each row pairs a name with the text of its parts. An empty script or region next to a filled
// default shows that the part was not in the name: zh-hant has no region but gets TW as its
// default. The default script can also depend on the region, as az-IR gives Arab.
TEST(LocaleNames, PartsDefaultsAndRewriting) {
  struct Row {
    const char* in;
    const char* name;
    const char* language;
    const char* script;
    const char* defaultScript;
    const char* region;
    const char* defaultRegion;
    const char* variants;
  } rows[] = {
      {"en_us", "en-US", "en", "", "Latn", "US", "US", ""},
      {"zh-hant", "zh-Hant", "zh", "Hant", "Hant", "", "TW", ""},
      {"az-IR", "az-IR", "az", "", "Arab", "IR", "IR", ""},
      {"sr", "sr", "sr", "", "Cyrl", "", "RS", ""},
      {"es-419", "es-419", "es", "", "Latn", "419", "ES", ""},
      {"de-DE-posix-1abc", "de-DE-POSIX-1ABC", "de", "", "Latn", "DE", "DE", "POSIX-1ABC"},
      // A first token that is not 2-8 letters, or a token no rule takes
      // (one letter last, four digits), makes the whole name the language
      // (lower-cased); parts read before stay.
      {"1X", "1x", "1x", "", "", "", "", ""},
      {"en-US-x", "en-us-x", "en-us-x", "", "", "us", "us", ""},
      {"de-DE-1901", "de-de-1901", "de-de-1901", "", "", "de", "de", ""},
      {"@", "@", "@", "", "", "", "", ""},
      {"", "", "", "", "", "", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    // Starting at 1 proves that createLocaleRecord writes the status on success; with 0 here a
    // call that never touched it would pass too.
    LocaleStatus s = 1;
    LocaleRecordPtr rec = createLocaleRecord(r.in, &s);
    ASSERT_TRUE(rec);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(text(rec.get(), kLocaleWholeName), r.name);
    EXPECT_EQ(text(rec.get(), kLocaleLanguage), r.language);
    EXPECT_EQ(text(rec.get(), kLocaleScript), r.script);
    EXPECT_EQ(text(rec.get(), kLocaleDefaultScript), r.defaultScript);
    EXPECT_EQ(text(rec.get(), kLocaleRegion), r.region);
    EXPECT_EQ(text(rec.get(), kLocaleDefaultRegion), r.defaultRegion);
    EXPECT_EQ(text(rec.get(), kLocaleVariants), r.variants);
  }
  // The cast states which overload is meant, as names are also passed as string views. The
  // temporary record lives until the end of the full expression, so the raw pointer is valid while
  // text reads it.
  EXPECT_EQ(text(createLocaleRecord(static_cast<const char*>(nullptr), nullptr).get(), kLocaleWholeName), "i-default");
}

TEST(LocaleNames, KeywordsBuffersAndDirection) {
  LocaleRecordPtr r = createLocaleRecord("de@COLLATION=phonebook,Calendar=greg2orian", nullptr);
  LocaleStatus s = 0;
  // The keyword name is lower-cased and the comma becomes a semicolon, while the value keeps its
  // spelling.
  EXPECT_EQ(r->name, "de@collation=phonebook;calendar=greg2orian");
  EXPECT_EQ(getKeywordCount(r.get(), &s), 2u);
  char buf[64];
  getKeywordName(r.get(), 1, buf, sizeof buf, &s);
  EXPECT_STREQ(buf, "calendar");
  getKeywordValue(r.get(), "calendar", buf, sizeof buf, &s);
  EXPECT_STREQ(buf, "greg2orian");
  // Two keywords have indices 0 and 1, so 2 is the first one past the end.
  getKeywordName(r.get(), 2, buf, sizeof buf, &s);
  EXPECT_EQ(s, kLocaleIndexOutOfBounds);
  getKeywordValue(r.get(), "currency", buf, sizeof buf, &s);
  EXPECT_EQ(s, kLocaleIndexOutOfBounds);
  // Too small a buffer: 13 and an empty text; capacity 0 asks the length.
  EXPECT_EQ(getLocaleText(r.get(), kLocaleWholeName, buf, 4, &s), 0u);
  EXPECT_EQ(s, kLocaleBufferOverflow);
  EXPECT_STREQ(buf, "");
  // The length asked for with capacity 0 counts the closing zero, hence one more than the name's
  // size.
  EXPECT_EQ(getLocaleText(r.get(), kLocaleWholeName, nullptr, 0, &s), r->name.size() + 1);
  getLocaleText(r.get(), 7, buf, sizeof buf, &s);
  EXPECT_EQ(s, kLocaleIllegalArgument);
  // The name has no region, so DE comes from the default, and the negative status tells the caller
  // that it was filled in.
  getRegionOrDefault(r.get(), buf, sizeof buf, &s);
  EXPECT_STREQ(buf, "DE");
  EXPECT_EQ(s, kLocaleUsingFallbackWarning);
  // Neither ar-EG nor he names a script, yet both must give 2, so the direction cannot rest on an
  // explicit script subtag. In mn-Mong the script is named and gives 4.
  EXPECT_EQ(scriptDirection(createLocaleRecord("ar-EG", nullptr).get(), &s), 2);
  EXPECT_EQ(scriptDirection(createLocaleRecord("mn-Mong", nullptr).get(), &s), 4);
  EXPECT_EQ(scriptDirection(createLocaleRecord("he", nullptr).get(), &s), 2);
  EXPECT_EQ(scriptDirection(createLocaleRecord("en", nullptr).get(), &s), 1);
}

TEST(LocaleNames, HostileNamesStayBounded) {
  std::string keywords = "en@a=b";
  for (int i = 0; i < 10000; ++i) keywords += ";k=v";
  std::string bytes;
  // As 37 is odd, the low byte of i * 37 runs through all 256 values in every 256 steps, zero
  // included. That is why the name is later passed as a string view: a C string would end at the
  // first byte.
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 37));
  for (const std::string& name : {keywords, bytes, std::string("\xED\xA0\x80"), std::string(1 << 16, 'a')}) {
    LocaleStatus s = 0;
    LocaleRecordPtr r = createLocaleRecord(std::string_view(name), &s);
    ASSERT_TRUE(r);
    // Only the size is checked, since how such names are read is not the point here. One unit of
    // the capacity stays free for the closing zero.
    EXPECT_LE(r->name.size(), LocaleRecord::kNameCapacity - 1);
  }
}

TEST(LocaleStatusNames, TableAndMerge) {
  EXPECT_STREQ(localeStatusName(0), "noError");
  EXPECT_STREQ(localeStatusName(13), "bufferOverflowError");
  EXPECT_STREQ(localeStatusName(-127), "usingFallbackWarning");
  EXPECT_STREQ(localeStatusName(-126), "usingDefaultWarning");
  EXPECT_STREQ(localeStatusName(15), "errorCodeUnknown");
  EXPECT_STREQ(localeStatusName(-1), "errorCodeUnknown");
  // A status only moves to a more serious one: 0 does not clear the warning -127, -126 replaces
  // it, -127 cannot take -126 back, and the error 12 replaces both.
  LocaleStatus s = -127;
  mergeLocaleStatus(&s, 0);
  EXPECT_EQ(s, -127);
  mergeLocaleStatus(&s, -126);
  EXPECT_EQ(s, -126);
  mergeLocaleStatus(&s, -127);
  EXPECT_EQ(s, -126);
  mergeLocaleStatus(&s, 12);
  EXPECT_EQ(s, 12);
}

// The rows cover an exact match, a fallback within the language (de-XX to de-DE) and a language
// with no match, which gives the current locale. Calendar aliases are rewritten, and an unknown
// calendar is dropped without a warning.
TEST_F(LocaleServices, ResolutionTable) {
  struct Row {
    const char* request;
    const char* actual;
    LocaleStatus status;
  } rows[] = {
      {"i-default", "fr-FR", 0},
      {"", "fr-FR", 0},
      {"en-US", "en-US", 0},
      {"de_DE", "de-DE", 0},
      {"de-XX", "de-DE", kLocaleUsingFallbackWarning},
      {"xx-YY", "fr-FR", kLocaleUsingDefaultWarning},
      {"th-TH@calendar=thai-buddhist", "th-TH@calendar=buddhist", 0},
      {"ar-EG@calendar=civil-arabic;numbers=latn", "ar-EG@calendar=islamic-civil;numbers=latn", 0},
      {"en-US@calendar=nosuch", "en-US", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.request);
    LocaleStatus s = 0;
    LocaleRecordPtr req = createLocaleRecord(r.request, &s);
    LocalePair pair;
    openLocalePair(&pair, req.get(), "collation", &s);
    ASSERT_TRUE(pair.actual);
    EXPECT_EQ(pair.actual->name, r.actual);
    EXPECT_EQ(s, r.status);
    // The requested side keeps the name as asked, so a caller can compare it with the actual one:
    // de-XX here against de-DE there.
    EXPECT_EQ(pair.requested->name, req->name);
  }
}

// A name too long to keep must not pass for a request of the current
// locale without a word: it is an unmatched request.
TEST_F(LocaleServices, OverlongNameResolvesWithDefaultWarning) {
  // The prefix has 16 characters, so the name is 316 long. No en-US is salvaged from its start;
  // the result is the current locale.
  std::string name = "en-US@collation=" + std::string(300, 'a');
  LocaleStatus s = 0;
  LocaleRecordPtr req = createLocaleRecord(std::string_view(name), &s);
  LocalePair pair;
  openLocalePair(&pair, req.get(), "numberformat", &s);
  EXPECT_EQ(s, kLocaleUsingDefaultWarning);
  EXPECT_EQ(pair.actual->name, "fr-FR");
}

// A null request means the current locale. Both services resolve it, but the collation record
// carries no platform locale while the number format record does, so code that reads platform must
// know which service it came from.
TEST_F(LocaleServices, CurrentLocaleHasNoPlatformLocaleForCollation) {
  LocalePair a, b;
  LocaleStatus s = 0;
  openLocalePair(&a, nullptr, "collation", &s);
  openLocalePair(&b, nullptr, "numberformat", &s);
  EXPECT_FALSE(a.actual->platform);
  ASSERT_TRUE(b.actual->platform);
  EXPECT_EQ(b.actual->platform->identifier(), "fr_FR");
  // Choice 2 hands back the requested record, which for a null request is named i-default; 3 lies
  // outside the choices and gives null with an error.
  LocaleRecordPtr copy = pairLocale(&b, 2, &s);
  EXPECT_EQ(copy->name, "i-default");
  EXPECT_FALSE(pairLocale(&b, 3, &s));
  EXPECT_EQ(s, kLocaleIllegalArgument);
}

TEST_F(LocaleServices, EnumeratorAndRegistry) {
  LocaleStatus s = 0;
  auto e = openLocaleEnumerator("collation", &s);
  ASSERT_TRUE(e);
  size_t n = 0;
  bool sawGerman = false;
  // An entry is read only after next has returned true. Running off the end is reported through
  // the status too, which is why the code after the loop expects an out-of-bounds value.
  while (nextAvailableLocale(e.get(), &s)) {
    LocaleRecordPtr r = currentAvailableLocale(e.get(), &s);
    sawGerman |= r->name == "de-DE";
    ++n;
  }
  EXPECT_EQ(s, kLocaleIndexOutOfBounds);
  EXPECT_TRUE(sawGerman);
  EXPECT_GT(n, 100u);
  EXPECT_LE(n, registryCount());
  EXPECT_FALSE(registryAt(registryCount()));
}

TEST(LocaleRanking, ScoresAndPreferredOrder) {
  EXPECT_EQ(localeMatchScoreOfNames("en", "fr", nullptr), 0);
  EXPECT_EQ(localeMatchScoreOfNames(nullptr, nullptr, nullptr), 0xFE00);
  // The parts add up to 0xFD00, still below the 0xFE00 of two null names. The keyword case further
  // down adds up to 0xEF02.
  EXPECT_EQ(localeMatchScoreOfNames("en-US", "en-US", "collation"), 0xE100 + 0x1000 + 0x0400 + 0x0800);
  EXPECT_EQ(localeMatchScoreOfNames("en-GB", "en", "userinterface"), 0xC100 + 0x0400);
  EXPECT_EQ(localeMatchScoreOfNames("de@collation=phonebook", "de@collation=phonebook", "collation"),
            0xE100 + 0x0400 + 0x0800 + 0x0200 + 2);
  struct Row {
    std::vector<const char*> want, have, ranked;
    const char* keyword;
  } rows[] = {
      {{"fr-CA"}, {"en-US", "fr-FR", "fr-CA"}, {"fr-CA", "fr-FR"}, "userinterface"},
      {{"de", "en"}, {"en-GB", "de-AT", "ja", "de-DE"}, {"de-DE", "de-AT", "en-GB"}, "userinterface"},
      {{nullptr, "ja"}, {"ja-JP", nullptr, "en"}, {"ja-JP"}, "userinterface"},
      {{}, {"en"}, {}, "userinterface"},
  };
  for (Row& r : rows) {
    LocaleStatus s = 0;
    // The call reorders its second list in place, so it gets a copy. The matches come first, best
    // first, and the count tells how many there are; the list keeps its size. Null entries match
    // nothing here, although two null names score highest when compared directly.
    std::vector<const char*> have = r.have;
    size_t n = determinePreferredLocales(r.want, have, r.keyword, &s);
    ASSERT_EQ(n, r.ranked.size());
    for (size_t i = 0; i < n; ++i) EXPECT_STREQ(have[i], r.ranked[i]);
    EXPECT_EQ(have.size(), r.have.size());
  }
}

TEST(LocaleRanking, TenThousandNamesFinish) {
  std::vector<std::string> store;
  for (int i = 0; i < 10000; ++i) store.push_back(i % 2 ? "en-US" : "de-DE");
  std::vector<const char*> want, have;
  // Pointers are taken only once store is complete, because growing the vector would move the
  // strings and leave earlier pointers dangling. The lists form 10000 times 10000 pairs, which is
  // what makes the running time matter.
  for (auto& s : store) want.push_back(s.c_str()), have.push_back(s.c_str());
  LocaleStatus st = 0;
  EXPECT_EQ(determinePreferredLocales(want, have, "userinterface", &st), 10000u);
}

TEST_F(LocaleServices, CasingByLocaleAndWholeLength) {
  LocaleStatus s = 0;
  LocalePair tr, def;
  LocaleRecordPtr req = createLocaleRecord("tr-TR", &s);
  openLocalePair(&tr, req.get(), "numberformat", &s);
  openLocalePair(&def, nullptr, "collation", &s);
  char16_t buf[16];
  EXPECT_EQ(toUpperCaseLocale(&tr, buf, 16, u"i", 1, &s), 2u);
  EXPECT_EQ(std::u16string(buf), u"\u0130");
  toUpperCaseLocale(&def, buf, 16, u"i", 1, &s);
  EXPECT_EQ(std::u16string(buf), u"I");
  // The whole text by its length: a zero unit inside does not cut it.
  const char16_t withNul[] = {u'a', 0, u'b'};
  EXPECT_EQ(toUpperCaseLocale(&def, buf, 16, withNul, 3, &s), 4u);
  EXPECT_EQ(std::u16string(buf, 3), std::u16string(u"A\0B", 3));
  // SIZE_MAX means that the text ends at its zero. The sharp s becomes two letters, so 6 units
  // turn into 7, plus the closing zero.
  EXPECT_EQ(toUpperCaseLocale(&def, nullptr, 0, u"stra\u00DFe", SIZE_MAX, &s), 8u);
  // Three letters need four units with the closing zero, so capacity 3 fails. A null buffer is
  // accepted only together with capacity 0, as the next call shows.
  toUpperCaseLocale(&def, buf, 3, u"abc", 3, &s);
  EXPECT_EQ(s, kLocaleBufferOverflow);
  toUpperCaseLocale(&def, nullptr, 4, u"abc", 3, &s);
  EXPECT_EQ(s, kLocaleIllegalArgument);
  toUpperCaseLocale(&def, buf, SIZE_MAX, u"abc", 3, &s);
  EXPECT_EQ(s, kLocaleNumberOverflow);
  EXPECT_EQ(toLowerCaseLocale(&def, buf, 16, u"", 0, &s), 1u);
  // 16 M units: the length query, then the text.
  std::u16string big(size_t{1} << 24, u'a');
  size_t need = toUpperCaseLocale(&tr, nullptr, 0, big.data(), big.size(), &s);
  ASSERT_EQ(need, big.size() + 1);
  std::u16string out(need, 0);
  EXPECT_EQ(toUpperCaseLocale(&tr, out.data(), need, big.data(), big.size(), &s), need);
  // The first unit that is not A must be the closing zero, which proves that the whole text was
  // converted.
  EXPECT_EQ(out.find_first_not_of(u'A'), big.size());
}

TEST(LocaleText, ParserHelpers) {
  EXPECT_EQ(normalizeCharacter(0x0663), U'3');
  EXPECT_EQ(normalizeCharacter(0x0F2A), U'0' + 10);  // 16-wide ranges go on past '9'
  EXPECT_EQ(normalizeCharacter(0x104A9), U'9');
  EXPECT_EQ(normalizeCharacter(0xFF21), U'A');
  EXPECT_EQ(normalizeCharacter(0x2212), U'-');
  EXPECT_EQ(normalizeCharacter(0x202F), U' ');
  EXPECT_EQ(compareNormalized(u"\u0661\u0662", u"12"), 0);
  EXPECT_LT(compareNormalized(u"1", u"12"), 0);
  EXPECT_TRUE(isParserWhitespace(0x205F));
  EXPECT_FALSE(isParserWhitespace(0x200B));
  EXPECT_TRUE(isDirectionalMark(0x202B));
  EXPECT_FALSE(isValidCodePoint(0xD800));
  EXPECT_FALSE(isValidCodePoint(0xFFFE));
  EXPECT_FALSE(isValidCodePoint(0x110000));
  EXPECT_TRUE(isValidCodePoint(0x10FFFF));
  char16_t pair[2];
  LocaleStatus s = 0;
  encodeSurrogatePair(0x1F600, pair, &s);
  size_t units = 0;
  EXPECT_EQ(decodeCodePoint(std::u16string_view(pair, 2), 0, &units), 0x1F600u);
  EXPECT_EQ(units, 2u);
  encodeSurrogatePair(0x41, pair, &s);
  EXPECT_EQ(s, kLocaleIllegalArgument);
  // A high surrogate without its partner comes back as itself with a length of one unit, so a loop
  // over broken text still moves forward.
  EXPECT_EQ(decodeCodePoint(u"\xD800" u"a", 0, &units), 0xD800u);
  EXPECT_EQ(units, 1u);
  double v = 0;
  // With true as the last argument the whole text must be a number; with false a leading number
  // such as the 12 of 12x is enough. A sign or a point without digits fails either way.
  EXPECT_TRUE(parseDecimalText("-12.5", &v, true));
  EXPECT_EQ(v, -12.5);
  EXPECT_FALSE(parseDecimalText("12x", &v, true));
  EXPECT_TRUE(parseDecimalText("12x", &v, false));
  EXPECT_FALSE(parseDecimalText("-", &v, false));
  EXPECT_FALSE(parseDecimalText(".", &v, false));
}

}  // namespace
}  // namespace tq::ios
