/*
 * Pins down the UTF-8 conversions by literal bytes and units, running each decoding row through
 * both String::createUTF8 and the bare converter so the two cannot drift apart. Further tests
 * compare pointers to prove that shared and static strings are reused, read back the temporaries
 * and their position mapping, and check the platform strings built from script strings. The tests
 * use the StringTest fixture, whose core provides the shared empty and one-character strings that
 * are compared by address.
 */
#include "vm/core/strings/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gc/fixed/system_malloc.h"
#include "vm/core/strings/string_platform.h"
#include "vm/core/strings/string_test_support.h"

namespace tq {
namespace {

using testing::StringTest;

// Each row: input bytes, and the expected units for lenient and strict
// decoding (nullptr-like empty marker "!" = rejected), plus the width.
struct Utf8Case {
  const char* name;
  std::string bytes;
  std::u16string lenient;
  // When false, strict decoding must accept the row and give the same units as lenient.
  bool strictRejects;
  bool wide;  // lenient result is 16-bit
};

// In the rows with an F8 lead, 90 as second byte gives 0x10000 and a surrogate pair, while 88
// gives 0x8000, too small, so four single units result. Texts holding a NUL pass an explicit size,
// or the literal would end there.
const Utf8Case kUtf8Cases[] = {
    {"latin1 e-acute", "\xC3\xA9", u"\u00E9", false, false},
    {"U+00FF goes wide", "\xC3\xBF", u"\u00FF", false, true},
    {"euro", "\xE2\x82\xAC", u"\u20AC", false, true},
    {"4-byte", "\xF0\x9F\x98\x80", u"\U0001F600", false, true},
    {"overlong 2-byte", std::string("\xC0\x80", 2), u"\u00C0\u0080", true, false},
    {"overlong 3-byte", "\xE0\x80\x80", u"\u00E0\u0080\u0080", true, false},
    {"encoded surrogate", "\xED\xA0\x80", u"\xD800", false, true},
    {"5-byte lead read as 4", "\xF8\x90\x80\x80", u"\xD800\xDC00", true, true},
    {"5-byte lead below 0x10000", "\xF8\x88\x80\x80", u"\u00F8\u0088\u0080\u0080", true, false},
    {"truncated 3-byte", "ab\xE2\x82", u"ab\u00E2\u0082", true, false},
    {"truncated 4-byte", "\xF0\x9F\x98", u"\u00F0\u009F\u0098", true, false},
    {"stray continuation", "a\x80z", u"a\u0080z", true, false},
    {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3), false, false},
    {"wrapping 4-byte", "\xF7\xBF\xBF\xBF", u"\xDBBF\xDFFF", false, true},
    // Runs of ASCII are taken a word at a time: what follows them still decodes.
    {"ASCII word then latin1", "abcdefgh\xC3\xA9", u"abcdefgh\u00E9", false, false},
    {"ASCII run, stray byte in the second word", "abcdefghi\x80", u"abcdefghi\u0080", true, false},
    {"ASCII run then euro", "abcdefghij\xE2\x82\xAC", u"abcdefghij\u20AC", false, true},
    {"two ASCII words with a NUL", std::string("abcdefg\0ijklmnop", 16), std::u16string(u"abcdefg\0ijklmnop", 16),
     false, false},
};

TEST_F(StringTest, Utf8DecodingTable) {
  for (const Utf8Case& k : kUtf8Cases) {
    String* s = utf8(k.bytes);
    ASSERT_NE(s, nullptr) << k.name;
    EXPECT_EQ(units(s), k.lenient) << k.name;
    EXPECT_EQ(!s->is8Bit(), k.wide) << k.name;
    String* strict = utf8(k.bytes, -1, true);
    EXPECT_EQ(strict == nullptr, k.strictRejects) << k.name;
    if (strict) {
      EXPECT_EQ(units(strict), k.lenient) << k.name;
    }

    // The bare converter agrees with the String maker.
    auto* b = reinterpret_cast<const uint8_t*>(k.bytes.data());
    int32_t n = int32_t(k.bytes.size());
    // The longest row yields exactly 16 units; a longer one would make got -1 and break the string
    // built from it.
    std::vector<char16_t> out(16);
    int32_t got = utf8ToUtf16(b, n, out.data(), 16, false);
    EXPECT_EQ(std::u16string(out.data(), size_t(got)), k.lenient) << k.name;
    EXPECT_EQ(utf8ToUtf16(b, n, nullptr, 0, false), got) << k.name;
    EXPECT_EQ(utf8ToUtf16(b, n, out.data(), 16, true) < 0, k.strictRejects) << k.name;
    if (got > 0) {
      // One unit short must fail, also where the last two units are a surrogate pair.
      EXPECT_EQ(utf8ToUtf16(b, n, out.data(), got - 1, false), -1) << k.name;
    }
  }
}

TEST_F(StringTest, Utf8WidthRequestsAndSharedStrings) {
  EXPECT_EQ(utf8("\xE2\x82\xAC", 0), nullptr) << "8 bits required";
  // U+00FF is treated as wide, so an 8-bit request fails although the value fits a byte.
  EXPECT_EQ(utf8("\xC3\xBF", 0), nullptr);
  String* forced = utf8("ab", 1);
  EXPECT_FALSE(forced->is8Bit());
  EXPECT_EQ(units(forced), u"ab");
  // These compare addresses: the core's own strings must come back, not equal copies.
  EXPECT_EQ(utf8(""), core()->emptyString());
  EXPECT_EQ(utf8("q"), core()->charString('q'));
  String* ascii = utf8("plain");
  EXPECT_TRUE(ascii->isAscii());
  EXPECT_FALSE(utf8("caf\xC3\xA9")->isAscii());
  // Long enough for the word loop: 27 bytes are three words and three single bytes. The next text
  // passes one word and stops at byte 12 in the byte loop.
  EXPECT_TRUE(utf8("a plain name of some length")->isAscii());
  EXPECT_FALSE(utf8("a plain name\xC3\xA9")->isAscii());

  static const char kLiteral[] = "static text";
  String* st = String::createUTF8(core(), reinterpret_cast<const uint8_t*>(kLiteral), -1, -1, true);
  EXPECT_TRUE(st->isStatic());
  EXPECT_TRUE(st->isAscii());
  EXPECT_EQ(st->chars8(), reinterpret_cast<const uint8_t*>(kLiteral));
  // The two bytes of the last character become one unit, so the string needs storage of its own.
  String* notStatic =
      String::createUTF8(core(), reinterpret_cast<const uint8_t*>("caf\xC3\xA9"), -1, -1, true);
  EXPECT_FALSE(notStatic->isStatic()) << "only pure ASCII may point at the caller's bytes";
}

TEST_F(StringTest, Utf16ToUtf8) {
  // A lone high surrogate must not swallow what follows: D800 0041 gives EF BF BD and then 41.
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"\xD800\x0041", "\xEF\xBF\xBD\x41"},     {u"\xDC00", "\xEF\xBF\xBD"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},     {u"x\xD800", "x\xEF\xBF\xBD"},
      {u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
  };
  for (const Case& k : cases) {
    int32_t n = int32_t(k.in.size());
    uint8_t buf[16];
    int32_t need = utf16ToUtf8(k.in.data(), n, nullptr, 0);
    ASSERT_EQ(need, int32_t(k.out.size()));
    EXPECT_EQ(utf16ToUtf8(k.in.data(), n, buf, need - 1), -1);
    ASSERT_EQ(utf16ToUtf8(k.in.data(), n, buf, 16), need);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(need)), k.out);
  }
}

TEST_F(StringTest, DecodeOneAndEncode) {
  uint32_t v = 0;
  // The single-sequence decoder takes overlong forms and long leads.
  EXPECT_EQ(utf8DecodeOne(reinterpret_cast<const uint8_t*>("\xC0\x80"), 2, v, false), 2);
  EXPECT_EQ(v, 0u);
  // Even a well-formed four-byte sequence is refused without allowLong.
  EXPECT_EQ(utf8DecodeOne(reinterpret_cast<const uint8_t*>("\xF0\x9F\x98\x80"), 4, v, false), 0);
  EXPECT_EQ(utf8DecodeOne(reinterpret_cast<const uint8_t*>("\xF0\x9F\x98\x80"), 4, v, true), 4);
  EXPECT_EQ(v, 0x1F600u);
  EXPECT_EQ(utf8DecodeOne(reinterpret_cast<const uint8_t*>("\xE2\x82"), 2, v, true), 0);
  EXPECT_EQ(utf8DecodeOne(reinterpret_cast<const uint8_t*>("\x80"), 1, v, true), 0);

  // Mostly the largest values of two to six bytes, where the length changes, plus a surrogate,
  // which neither side refuses.
  for (uint32_t cp :
       {0x41u, 0x7FFu, 0xD800u, 0xFFFFu, 0x10FFFFu, 0x1FFFFFu, 0x3FFFFFFu, 0x7FFFFFFFu}) {
    uint8_t buf[8];
    int32_t n = utf8EncodeCodePoint(cp, buf);
    ASSERT_GT(n, 0);
    uint32_t back = 0;
    EXPECT_EQ(utf8DecodeOne(buf, n, back, true), n) << std::hex << cp;
    EXPECT_EQ(back, cp);
  }
  uint8_t buf[8];
  EXPECT_EQ(utf8EncodeCodePoint(0x80000000u, buf), 0);
}

TEST_F(StringTest, Temporaries) {
  {
    Utf8Temp empty(core()->emptyString());
    EXPECT_EQ(empty.length(), 0);
    EXPECT_STREQ(empty.c_str(), "");
    Utf8Temp none(nullptr);
    EXPECT_EQ(none.data(), empty.data()) << "both point at the shared literal";
  }
  String* latin = String::createLatin1(core(), "caf\xE9");
  Utf8Temp t(latin);
  EXPECT_STREQ(t.c_str(), "caf\xC3\xA9");
  EXPECT_EQ(t.length(), 5);

  String* ascii8 = String::createLatin1(core(), "abc");
  // createLatin1 leaves the ASCII flag unset here, so the flag found after the temporary can have
  // come from its scan alone.
  EXPECT_FALSE(ascii8->isAscii());
  { Utf8Temp scan(ascii8); }
  EXPECT_TRUE(ascii8->isAscii()) << "the high-byte scan is cached";

  Utf8Temp wide(utf16(u"\u20AC\xD800"));
  EXPECT_STREQ(wide.c_str(), "\xE2\x82\xAC\xEF\xBF\xBD");

  Utf16Temp two(latin1("hi"));
  EXPECT_EQ(two.length(), 2);
  EXPECT_EQ(two.data()[2], 0);
  EXPECT_EQ(std::u16string(two.data()), u"hi");
}

TEST_F(StringTest, IndexedTempMapsPositions) {
  Utf8IndexedTemp t(utf16(u"\u00E9x\U0001F600y"));  // bytes: 2, 1, 4, 1
  EXPECT_FALSE(t.oneToOne());
  EXPECT_EQ(t.toByteOffset(1), 2);
  // Position 3 is y: the emoji is one sequence, hence one position, though two UTF-16 units, and 2
  // + 1 + 4 = 7.
  EXPECT_EQ(t.toByteOffset(3), 7);
  EXPECT_EQ(t.toByteOffset(2), 3) << "going back restarts the walk";
  // The cursor stands at offset 3 after the previous call, so offset 2 also restarts.
  EXPECT_EQ(t.toCharIndex(2), 1);
  EXPECT_EQ(t.toCharIndex(7), 3);
  EXPECT_EQ(t.toCharIndex(3), 2);
  EXPECT_EQ(t.toByteOffset(0), 0);

  Utf8IndexedTemp a(latin1("plain"));
  EXPECT_TRUE(a.oneToOne());
  EXPECT_EQ(a.toByteOffset(3), 3);
  EXPECT_EQ(a.toCharIndex(4), 4);
}

TEST_F(StringTest, PlatformStringsTakeUtf8) {
  GlintString g = glintStringFromScriptString(String::createLatin1(core(), "caf\xE9"));
  EXPECT_STREQ(g.text(), "caf\xC3\xA9");
  // A null string clears the text instead of keeping the old one.
  assignScriptString(g, nullptr);
  EXPECT_STREQ(g.text(), "");
  PathString p("x");
  EXPECT_TRUE(assignScriptString(p, utf16(u"/tmp/\u20AC")));
  EXPECT_STREQ(p.utf8(), "/tmp/\xE2\x82\xAC");
  // A NUL would cut the path where the system reads it ("/x/secret" for the
  // text below): such a path is refused, as an escaped NUL in a file URL is.
  EXPECT_FALSE(assignScriptString(p, utf16(std::u16string(u"/x/secret\0.txt", 15))));
  // A refused assignment also drops the earlier path, so the old file cannot be used by mistake.
  EXPECT_EQ(p.utf8(), nullptr);
  EXPECT_FALSE(assignScriptString(p, utf16(std::u16string(u"\0", 1))));
  EXPECT_EQ(p.utf8(), nullptr);
  char* c = scriptStringToCString(utf16(u"a\u00E9"));
  EXPECT_STREQ(c, "a\xC3\xA9");
  // The caller owns the returned copy and frees it with systemFree.
  systemFree(c);
  EXPECT_EQ(scriptStringToCString(nullptr), nullptr);
}

}  // namespace
}  // namespace tq
