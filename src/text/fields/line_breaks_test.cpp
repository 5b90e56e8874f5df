#include <gtest/gtest.h>

#include "text/fields/double_byte.h"
#include "text/fields/line_breaks.h"
#include "text/fields/test_support.h"
#include "text/fields/wide_buffer.h"

namespace tq::text {
namespace {

// Sets the system code page for one test and puts the real one back.
class CodePageScope {
 public:
  explicit CodePageScope(int cp) { setSystemCodePageForTest(&cp); }
  ~CodePageScope() { setSystemCodePageForTest(nullptr); }
};

TEST(LineBreakSets, PackedSetsReadAsWritten) {
  struct Row {
    const uint8_t* set;
    uint16_t code;
    bool member;
  } rows[] = {
      {kLegacyOpenSet, 0x0024, true},   {kLegacyOpenSet, 0x8165, true},   {kLegacyOpenSet, 0x8192, true},
      {kLegacyOpenSet, 0x0065, false},  {kLegacyOpenSet, 0x8124, false},  {kLegacyOpenSet, 0x8166, false},
      {kLegacyCloseSet, 0x00A3, true},  {kLegacyCloseSet, 0x00B0, true},  {kLegacyCloseSet, 0x00B1, false},
      {kLegacyCloseSet, 0x8141, true},  {kLegacyCloseSet, 0x814B, true},  {kLegacyCloseSet, 0x814C, false},
      {kLegacyCloseSet, 0x818E, true},  {kLegacyCloseSet, 0x81F1, true},  {kLegacyCloseSet, 0x829F, true},
      {kLegacyCloseSet, 0x8396, true},  {kLegacyCloseSet, 0x8397, false}, {kLegacyPrefixSet, 0x81E7, true},
      {kLegacyPrefixSet, 0x8160, true}, {kLegacyPrefixSet, 0x0060, false}, {kLegacyPostfixSet, 0x87B5, true},
      {kLegacyPostfixSet, 0x87BC, false}, {kLegacyPostfixSet, 0x87C1, true}, {kLegacyPostfixSet, 0x8193, true},
  };
  for (const Row& r : rows) EXPECT_EQ(charSetContains(r.set, r.code), r.member) << std::hex << r.code;
  const uint8_t written[] = {0x24, 0x28, 0x5B, 0x5C, 0x7B, 0xA2, 0x01, 0x81, 0x65, 0x67, 0x69, 0x6B,
                             0x6D, 0x6F, 0x71, 0x73, 0x75, 0x77, 0x79, 0x8F, 0x90, 0x92, 0x00};
  EXPECT_EQ(0, std::memcmp(written, kLegacyOpenSet, sizeof written));
}

TEST(LineBreakRules, PairRules) {
  struct Row {
    char16_t prev, next;
    bool legacy, between, v8;
  } rows[] = {
      // a-b: legacy only after the hyphen; the older rule also before it.
      {u'a', u'-', false, true, false},
      {u'-', u'b', true, true, true},
      {u'a', u' ', false, true, true},
      {u' ', u'b', true, true, true},
      {u'a', u'b', false, false, false},
      {0x4E00, 0x4E8C, false, true, true},  // two ideographs
      {0x4E00, 0x3001, false, false, false},  // before 、
      {0x300C, 0x4E00, false, false, false},  // after 「
      {u'5', 0xFF05, false, false, false},    // 5 ％
      {0xFF04, u'5', false, false, false},    // ＄ 5
      {u'a', 0x4E00, false, true, true},      // Latin then ideograph
      {0xD83D, 0xDE00, false, true, false},   // a surrogate pair
      // Never inside a cluster: before a mark, inside a conjunct.
      {0x0E27, 0x0E31, false, false, false},  // Thai wo waen, mai han-akat
      {0x0E14, 0x0E35, false, false, false},  // Thai do dek, sara ii
      {0x0E35, 0x0E48, false, false, false},  // sara ii, mai ek
      {0x0E31, 0x0E2A, false, true, true},    // after the cluster
      {0x0938, 0x094D, false, false, false},  // Devanagari sa, virama
      {0x094D, 0x0924, false, false, false},  // virama, ta: one conjunct
      {0x0924, 0x0947, false, false, false},  // ta, vowel sign e (Mc-like)
      {0x0633, 0x0651, false, false, false},  // Arabic seen, shadda
      {u' ', 0x0301, true, false, false},     // a mark after a space stays with it
  };
  for (const Row& r : rows) {
    EXPECT_EQ(canBreakLegacy(r.prev, r.next, false), r.legacy) << std::hex << int(r.prev) << " " << int(r.next);
    EXPECT_EQ(canBreakBetween(r.prev, r.next, kLanguageLatin), r.between) << std::hex << int(r.prev) << " " << int(r.next);
    EXPECT_EQ(canBreakBetweenV8(r.prev, r.next, kLanguageLatin), r.v8) << std::hex << int(r.prev) << " " << int(r.next);
  }
  // Language 0 is the legacy rule whatever the characters.
  EXPECT_FALSE(canBreakBetween(0x4E00, 0x4E8C, kLanguageNone));
  EXPECT_FALSE(canBreakBetweenV8(u'a', u' ', kLanguageNone));
}

TEST(LineBreakRules, LegacyDoubleByteRulesOnlyUnderADoubleByteCodePage) {
  // 0x8175 (an opening bracket) followed by a kanji code.
  {
    CodePageScope roman(10000);
    EXPECT_FALSE(isDoubleByteSystemEncoding());
    EXPECT_FALSE(canBreakLegacy(0x889F, 0x88A0, true));  // only space and hyphen break
    EXPECT_FALSE(isLeadByte(0x82));
  }
  {
    CodePageScope japanese(10001);
    EXPECT_TRUE(isDoubleByteSystemEncoding());
    EXPECT_TRUE(isLeadByte(0x82));
    EXPECT_TRUE(canBreakLegacy(0x889F, 0x88A0, true));
    EXPECT_FALSE(canBreakLegacy(0x8175, 0x88A0, true));  // after an opener
    EXPECT_FALSE(canBreakLegacy(0x88A0, 0x8141, true));  // before a closer
    EXPECT_FALSE(canBreakLegacy(0x818F, u'5', true));    // prefix before a digit
    EXPECT_FALSE(canBreakLegacy(u'5', 0x8193, true));    // digit before a postfix
    EXPECT_FALSE(canBreakLegacy(0x889F, 0x88A0, false)); // not double-byte text
  }
}

using testing::putParagraphs;
using testing::RichEditTest;

TEST_F(RichEditTest, BreakAfterByVersion) {
  putParagraphs(edit, u"a-b c\x4E00\x300C\x4E00");
  struct Row {
    uint32_t version;
    int64_t index;
    bool breaks;
  } rows[] = {
      {5, 0, false}, {5, 1, true}, {5, 3, true},   {5, 7, false},   // legacy: only after space or hyphen
      {6, 0, true},  {6, 1, true}, {9, 4, true},   {9, 5, true},    {9, 6, false},  // 「 opens
      {10, 0, false}, {10, 1, true}, {10, 4, false}, {10, 5, true},   // the next character is ignored
      {10, 7, false}, {12, 8, false},                                  // the last cell has no next cell
  };
  for (const Row& r : rows) {
    host.version = r.version;
    edit->setHost(&host);
    EXPECT_EQ(edit->canBreakAfter(r.index), r.breaks) << r.version << " " << r.index;
  }
  host.version = 10;
  edit->setHost(&host);
  EXPECT_TRUE(edit->isWordBreakAt(1));
  EXPECT_TRUE(edit->isWordBreakAt(3));
  EXPECT_FALSE(edit->isWordBreakAt(0));
  EXPECT_FALSE(edit->canBreakAfter(-1));
}

TEST(WideText, DoubleByteConversions) {
  CodePageScope japanese(932);
  const uint8_t bytes[] = {0x41, 0x82, 0xA0, 0x82};
  char16_t* w = doubleByteToWide(bytes, 0, 3);
  EXPECT_EQ(std::u16string(w), (std::u16string{0x41, 0x82A0}));
  std::free(w);
  w = doubleByteToWide(bytes, 0, 4);  // a lone lead byte at the end is dropped
  EXPECT_EQ(std::u16string(w), (std::u16string{0x41, 0x82A0}));
  std::free(w);
  const char16_t units[] = {0x41, 0x82A0, 0};
  uint8_t* b = wideToDoubleByte(units, 0, 2);
  EXPECT_EQ(0, std::memcmp(b, "\x41\x82\xA0", 4));
  std::free(b);
  EXPECT_EQ(wideLength(units), 2);
}

TEST(WideText, Utf8KeepsWhatIsWellFormed) {
  struct Row {
    std::string in;
    std::u16string out;
  } rows[] = {
      {"", u""},
      {"ab", u"ab"},
      {"a\xC3\xA9z", u"a\u00E9z"},
      {"a\xF0\x9F\x98\x80", u"a\xD83D\xDE00"},
      {"a\xE2\x82", u"a\uFFFD"},          // a cut last sequence
      {"a\xFFz", u"a\uFFFDz"},            // one bad byte
      {"a\xC0\xAFz", u"a\uFFFDz"},        // overlong
      {"\xED\xA0\x80x", u"\uFFFDx"},      // an encoded surrogate
  };
  for (const Row& r : rows) {
    WideBuffer w;
    w.appendUtf8(r.in.data(), r.in.size());
    EXPECT_EQ(std::u16string(w.data(), size_t(w.length())), r.out) << r.in;
  }
  WideBuffer w;
  w.appendUtf8("h\xC3\xA9", 3);
  char* u8 = w.toUtf8();
  EXPECT_STREQ(u8, "h\xC3\xA9");
  std::free(u8);
}

}  // namespace
}  // namespace tq::text
