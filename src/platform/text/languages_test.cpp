/*
 * Checks tag parsing and formatting, the language list built from locale settings, and the small
 * platform queries. The list is tested in two ways: through the real environment, where a fixture
 * saves and restores the variables and empties the process-wide cache, and through a function that
 * takes the values as arguments and needs no such care. The tick test installs a local clock and
 * removes it again within each pass of its loop.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/languages.h"
#include "platform/text/test_support.h"
#include "platform/time/clock.h"

namespace tq {
namespace {

TEST(LocaleId, AcceptsAndRejectsTags) {
  // "es-419" passes because a region may be three digits as well as letters.
  for (const char* ok : {"en", "en-US", "en_US", "zh-Hant-TW", "sr-Latn", "es-419"})
    EXPECT_TRUE(LocaleId().parse(ok)) << ok;
  // These fail for different reasons: a first run of seven or one characters, no text at all, or a
  // further run after the region. "en-US-x" fails after language and region were stored, so it
  // shows that a late failure wipes them.
  for (const char* bad : {"english", "en-US-x", "e", "", "1234567"}) {
    LocaleId id;
    EXPECT_FALSE(id.parse(bad)) << bad;
    EXPECT_TRUE(id.language.isEmptyLiteral());
    EXPECT_TRUE(id.script.isCleared());
    EXPECT_TRUE(id.region.isCleared());
  }
  EXPECT_FALSE(LocaleId().parse(nullptr));
}

TEST(LocaleId, CanonicalFormsAndScriptRules) {
  struct Case {
    const char* tag;
    const char* formatted;
    const char* script;
  } cases[] = {
      {"zh", "zh-Hans", "Hans"},
      {"zh-TW", "zh-TW", "Hant"},
      {"zh-Latn-US", "zh-Latn", "Latn"},
      {"sr", "sr-Cyrl", "Cyrl"},
      {"sr-Latn-RS", "sr-Latn-RS", "Latn"},
      {"ha-NG", "ha-Latn-NG", "Latn"},
      {"pa-PK", "pa-PK", "Arab"},
      {"EN-gb", "en-GB", ""},
      {"iu", "iu-Cans", "Cans"},
      {"mn-CN", "mn-CN", "Mong"},
      {"uz-lATN", "uz-Latn", "Latn"},
      {"de_DE", "de-DE", ""},
  };
  // The script column is the stored value, which the formatted tag may leave out: "zh-TW" holds
  // Hant but prints no script. An empty column stands for a cleared script, whose text is null.
  for (const Case& c : cases) {
    LocaleId id(c.tag);
    EXPECT_EQ(str(id.format('-')), c.formatted) << c.tag;
    EXPECT_EQ(id.script.text() ? std::string(id.script.text()) : "", c.script) << c.tag;
  }
  EXPECT_EQ(str(LocaleId("zh-TW").formatLanguageAndScript('_')), "zh_Hant");
  EXPECT_EQ(alnumRunLength("ab1-x"), 3u);
  EXPECT_EQ(alnumRunLength(nullptr), 0u);
}

// Runs with a given environment and restores the old one.
class SystemLanguages : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) {
      const char* old = std::getenv(v);
      // The value is copied because later environment changes may invalidate getenv's pointer.
      // nullopt keeps an unset variable apart from one set to an empty text, so TearDown can
      // restore either.
      saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(v);
    }
    // A list cached by earlier code would otherwise hide the variables set by the test.
    resetSystemLanguagesCache();
  }
  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i])
        setenv(kVars[i], saved_[i]->c_str(), 1);
      else
        unsetenv(kVars[i]);
    }
    // The list built from test values must not outlive them.
    resetSystemLanguagesCache();
  }
  static constexpr const char* kVars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

// LC_MESSAGES stays unset throughout, since SetUp removed it and no case sets it. The last case
// has an empty entry and a malformed tag, and both are skipped. In the case before it, LANG
// repeats de_DE and adds nothing.
TEST_F(SystemLanguages, ReadsTheLocaleVariablesInOrder) {
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lang;
    const char* want;
  } cases[] = {
      {nullptr, nullptr, nullptr, "en"},
      {nullptr, nullptr, "de_DE.UTF-8", "de-DE"},
      {nullptr, nullptr, "C.UTF-8", "en"},
      {nullptr, "fr_CA.UTF-8@euro", "de_DE.UTF-8", "fr-CA"},
      {"en_GB:de_DE", nullptr, "de_DE.UTF-8", "en-GB;de-DE"},
      {"sr:zh_TW::bogus-tag-x", nullptr, nullptr, "sr-Cyrl;zh-TW"},
  };
  for (const Case& c : cases) {
    auto set = [](const char* name, const char* value) {
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    };
    set("LANGUAGE", c.language);
    set("LC_ALL", c.lcAll);
    set("LANG", c.lang);
    // Without this, later cases would get the first case's "en" back.
    resetSystemLanguagesCache();
    EXPECT_EQ(str(systemLanguages()), c.want);
  }
  // The list is cached until reset.
  setenv("LANG", "ja_JP.UTF-8", 1);
  // LC_ALL was left unset by the last case, so with LANGUAGE gone the new LANG value decides, but
  // not until the cache is reset.
  unsetenv("LANGUAGE");
  EXPECT_EQ(str(systemLanguages()), "sr-Cyrl;zh-TW");
  resetSystemLanguagesCache();
  EXPECT_EQ(str(systemLanguages()), "ja-JP");
}

// The same rules on given values: an empty variable counts as unset, the
// first set one of LC_ALL, LC_MESSAGES and LANG follows LANGUAGE's entries,
// and a tag already listed is not repeated.
TEST(LocaleSettings, ListFromGivenValues) {
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* want;
  } cases[] = {
      {nullptr, "", "it_IT.UTF-8", "pt_BR", "it-IT"},
      {"de_DE:de", nullptr, nullptr, "de_DE.UTF-8", "de-DE;de"},
      {":::", "POSIX", nullptr, nullptr, "en"},
      {"zh_CN:", nullptr, nullptr, "english", "zh-CN"},
  };
  // "POSIX" and "english" yield no tag. The first leaves an empty list and so gives the "en"
  // fallback; the second follows an accepted entry, so no fallback is added.
  for (const Case& c : cases)
    EXPECT_EQ(str(languagesFromLocaleSettings(c.language, c.lcAll, c.lcMessages, c.lang)), c.want)
        << (c.language ? c.language : "-");
}

TEST(PlatformQueries, PseudoRandomBytesAndTicks) {
  // The zeroed buffer reveals stray writes: length 0 must leave byte 0 alone, and 13 bytes, which
  // end inside a four-byte word, must leave byte 13 alone.
  uint8_t buffer[16] = {};
  EXPECT_EQ(fillPseudoRandomBytes(buffer, 0), 1);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(fillPseudoRandomBytes(buffer, 13), 1);
  EXPECT_EQ(buffer[13], 0);
  // Sixtieths of a second of the monotonic clock, also for large readings
  // (kept off exact tick boundaries, where the scaling may land a hair low).
  for (uint64_t start : {uint64_t(1000100), uint64_t(1) << 42}) {
    // The two starts take different paths in tickCount60: 1000100 microseconds is below 2^32
    // nanoseconds, and 2^42 microseconds is far above. The first gives 60.006 ticks, cut to 60,
    // and 1.5 seconds more adds 90.
    VirtualClock clock(start);
    setClockSource(&clock);
    const uint32_t a = tickCount60();
    EXPECT_EQ(a, uint32_t(start * 60 / 1000000)) << start;
    clock.advanceMilliseconds(1500);
    EXPECT_EQ(tickCount60() - a, 90u) << start;
    setClockSource(nullptr);
  }
  // A directory that cannot be opened counts as having no volumes.
  EXPECT_FALSE(textStartsWithVolumeName("x", "/nonexistent-volumes/"));
}

}  // namespace
}  // namespace tq
