#include <iconv.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/containers/native_memory.h"
#include "platform/text/code_pages.h"
#include "platform/text/path_string.h"
#include "platform/text/string_hash_table.h"
#include "platform/text/utf.h"

namespace tq {
namespace {

using Bytes = std::vector<uint8_t>;
using Units = std::u16string;

Units toUtf16(const Bytes& in, size_t capacity = 64) {
  std::vector<char16_t> out(capacity + 1, 0x7777);
  size_t n = convertUtf8ToUtf16(in.data(), in.size(), out.data(), capacity);
  EXPECT_EQ(out[capacity], 0x7777) << "wrote past the output";
  return Units(out.data(), n);
}

Bytes toUtf8(const Units& in, size_t capacity = 64) {
  Bytes out(capacity + 1, 0x77);
  size_t n = convertUtf16ToUtf8(in.data(), in.size(), out.data(), capacity);
  EXPECT_EQ(out[capacity], 0x77) << "wrote past the output";
  return Bytes(out.begin(), out.begin() + long(n));
}

// Takes ownership of a converter result.
std::string take(char* p) {
  std::string s = p ? p : "<null>";
  nativeFree(p);
  return s;
}

TEST(Utf8ToUtf16, DecodesByTheFixedRules) {
  struct Case {
    Bytes in;
    Units want;
  } cases[] = {
      {{'A', 0xC3, 0xA9}, u"A\u00E9"},
      {{0xED, 0xA0, 0x80}, u"\uFFFD"},                    // an encoded surrogate
      {{0xF4, 0x90, 0x80, 0x80}, u"\uFFFD"},              // beyond U+10FFFF
      {{0xF0, 0x9F, 0x98, 0x80}, u"\xD83D\xDE00"},        // a pair
      {{0xC1, 0x81}, u"A"},                               // overlong forms are not rejected
      {{0x80, 0xBF}, u"\u0080\u00BF"},                    // stray continuation bytes
      {{0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, u"\uFFFD"},  // six bytes: beyond Unicode
  };
  for (const Case& c : cases) EXPECT_EQ(toUtf16(c.in), c.want);
  EXPECT_EQ(toUtf16({0xC0, 0x80}), Units(1, u'\0'));
  // Counting mode.
  Bytes pair = {0xF0, 0x9F, 0x98, 0x80, 'x'};
  EXPECT_EQ(convertUtf8ToUtf16(pair.data(), pair.size(), nullptr, 0), 3u);
  EXPECT_EQ(convertUtf8ToUtf16(pair.data(), 3, nullptr, 0), 0u);
}

TEST(Utf8ToUtf16, TruncatedInputAtEveryPositionStaysInsideTheOutput) {
  const Bytes text = {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80};
  for (size_t cut = 1; cut <= text.size(); ++cut) {
    Bytes in(text.begin(), text.begin() + long(cut));
    size_t units = convertUtf8ToUtf16(in.data(), in.size(), nullptr, 0);
    for (size_t capacity = 0; capacity <= 6; ++capacity) {
      // toUtf16 checks the guard unit after the capacity.
      Units got = toUtf16(in, capacity);
      if (units > 0 && units <= capacity) {
        EXPECT_EQ(got.size(), units) << cut << "/" << capacity;
      }
      EXPECT_LE(got.size(), capacity);
    }
  }
  // A cut-off lead byte alone with capacity 1 gives 0 and an emptied output.
  Bytes lead = {0xC3};
  char16_t one[2] = {0x7777, 0x7777};
  EXPECT_EQ(convertUtf8ToUtf16(lead.data(), 1, one, 1), 0u);
  EXPECT_EQ(one[0], 0);
  EXPECT_EQ(one[1], 0x7777);
  // With room, the cut-off sequence ends the text with a 0 unit.
  Bytes cut = {'a', 0xE2, 0x82};
  EXPECT_EQ(toUtf16(cut, 4), Units(u"a\0", 2));
  EXPECT_EQ(toUtf16(cut, 1).size(), 0u);  // no room for the 0: emptied
}

TEST(Utf16ToUtf8, EncodesAndReplacesLoneSurrogates) {
  struct Case {
    Units in;
    Bytes want;
  } cases[] = {
      {u"\xD800", {0xEF, 0xBF, 0xBD}},
      {u"\xD800"
       u"A",
       {0xEF, 0xBF, 0xBD, 'A'}},
      {u"\xDC00", {0xED, 0xB0, 0x80}},
      {u"\xD83D\xDE00", {0xF0, 0x9F, 0x98, 0x80}},
      {u"A\u00E9\u20AC", {'A', 0xC3, 0xA9, 0xE2, 0x82, 0xAC}},
  };
  for (const Case& c : cases) EXPECT_EQ(toUtf8(c.in), c.want);
  Units text = u"A\u00E9\u20AC\xD83D\xDE00";
  EXPECT_EQ(convertUtf16ToUtf8(text.data(), text.size(), nullptr, 0), 1u + 2 + 3 + 6);
  // Too small an output is emptied, at every capacity short of the need.
  for (size_t capacity = 0; capacity < 10; ++capacity) EXPECT_TRUE(toUtf8(text, capacity).empty());
  EXPECT_EQ(toUtf8(text, 10).size(), 10u);
  uint8_t buf[4];
  EXPECT_EQ(encodeUtf8CodePoint(0xD83D, 0xDE00, buf, buf + 4), 4);
  EXPECT_EQ(encodeUtf8CodePoint(0x20AC, 0, buf, buf + 2), 0);
}

// The text form for consumers that need valid UTF-8: either half of a
// lone surrogate is U+FFFD (the converter above keeps a lone low half).
TEST(Utf16ToUtf8, TheValidFormReplacesEitherLoneHalf) {
  struct Case {
    Units in;
    std::string want;
  } cases[] = {
      {u"", ""},
      {u"\x7F\x80\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
      {u"a\xD800", "a\xEF\xBF\xBD"},
      {u"\xDC00" u"b", "\xEF\xBF\xBD" "b"},
      {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {u"\xD800\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8OfUtf16(c.in), c.want);
  // A surrogate given as a code point keeps its own three bytes.
  std::string lone;
  appendUtf8CodePoint(lone, 0xD800);
  EXPECT_EQ(lone, "\xED\xA0\x80");
}

TEST(NewTexts, CopiesAcrossEncodings) {
  char16_t* u = newUtf16FromUtf8("ab\xC3\xA9");
  EXPECT_EQ(Units(u), u"ab\u00E9");
  nativeFree(u);
  EXPECT_EQ(newUtf16FromUtf8("\xC3"), nullptr);
  u = newUtf16FromUtf8(nullptr);
  EXPECT_EQ(u[0], 0);
  nativeFree(u);
  // A long text of multi-byte characters is moved into an exact array.
  std::string many;
  for (int i = 0; i < 200; ++i) many += "\xE2\x82\xAC";
  u = newUtf16FromUtf8(many.c_str());
  EXPECT_EQ(utf16Length(u), 200u);
  nativeFree(u);

  EXPECT_EQ(take(newUtf8FromUtf16(u"\u00E9", false)), "\xC3\xA9");
  EXPECT_EQ(take(newUtf8FromUtf16(u"\x4100", true)), "A");
  EXPECT_EQ(take(newUtf8FromUtf16(nullptr, false)), "");
}

TEST(TextEncodings, ByteOrderMarksAndConversionToUtf8) {
  struct Bom {
    Bytes in;
    int want;
  } boms[] = {{{0xFE, 0xFF, 0}, 1}, {{0xFF, 0xFE, 0x41, 0}, 2}, {{0xEF, 0xBB, 0xBF, 0}, 0},
              {{0xEF, 0xBB, 0}, 6}, {{0, 0xFE, 0xFF}, 6},       {{'a', 0}, 6}};
  for (const Bom& b : boms) EXPECT_EQ(detectTextEncodingBom(b.in.data()), b.want);
  EXPECT_EQ(detectTextEncodingBom(nullptr), 6);

  const uint8_t bigEndianA[] = {0x00, 0x41, 0, 0};
  char16_t be[2];
  std::memcpy(be, bigEndianA, 4);
  EXPECT_EQ(take(convertTextToUtf8(be, 1, false)), "A");
  EXPECT_EQ(take(convertTextToUtf8(u"A\u00E9", 2, false)), "A\xC3\xA9");
  EXPECT_EQ(take(convertTextToUtf8("x", 9, false)), "");
  EXPECT_EQ(take(convertTextToUtf8("\x80\xE9", 3, false)), "\xE2\x82\xAC\xC3\xA9");
  EXPECT_EQ(take(convertTextToUtf8("\x8E", 4, false)), "\xC3\xA9");  // Mac Roman
  EXPECT_EQ(take(convertTextToUtf8(nullptr, 0, false)), "");
}

TEST(CodePages, SingleByteTableAndMacRomanPaths) {
  struct Case {
    const char* in;
    int encoding;
    bool table;
    std::string want;
  } cases[] = {
      {"\xE2\x82\xAC", 3, false, "\x80"},
      {"\xC3\xA9", 3, false, "\xE9"},
      {"a\xE4\xB8\xAD"
       "b",
       3, false, "a?b"},
      {"\xE2\x84\xA2", 6, true, "\x99"},
      {"\xC3", 3, false, "?"},  // cut off by the NUL: never read past it
      {"\xE2\x82", 3, false, "?"},
      {"\xC3\xA9", 4, false, "\x8E"},   // Mac Roman
      {"a\xE4\xB8\xAD", 6, false, ""},  // no Mac Roman form: empty
      {"", 3, false, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(take(utf8ToCodePageBytes(c.in, c.encoding, c.table)), c.want) << c.in;
  EXPECT_EQ(take(utf8ToNativeChars("plain", false)), "plain");

  EXPECT_EQ(take(codePageTextToUtf8("\x80", 3, false)), "\xE2\x82\xAC");
  EXPECT_EQ(take(codePageTextToUtf8("\x81", 3, false)), "\xC2\x81");
  EXPECT_EQ(take(codePageTextToUtf8("\xE9", 5, false)), "\xC3\xA9");
  EXPECT_EQ(take(codePageTextToUtf8("\xE9", 6, true)), "\xC3\xA9");
  EXPECT_EQ(take(codePageTextToUtf8("\xE9", 7, false)), "");
  // Every Windows-1252 byte of the table goes through UTF-8 and back.
  for (int b = 0x80; b <= 0xFF; ++b) {
    char one[2] = {char(b), 0};
    std::string utf8 = take(codePageTextToUtf8(one, 3, false));
    EXPECT_EQ(take(utf8ToCodePageBytes(utf8.c_str(), 3, false)), std::string(one)) << b;
  }
  char macText[] = "\x80\xE9\xFF";
  cp1252ToMacRomanInPlace(macText);
  EXPECT_EQ(std::string(macText), "\xDE\x8E\xD8");
  EXPECT_EQ(take(codePageTextToUtf8ForMovie("\xE9", 5, true)), "\xE9");
  EXPECT_EQ(take(codePageTextToUtf8ForMovie("\xE9", 6, true)), "\xC3\xA9");
}

TEST(CodePages, WindowsCodePagesThroughTheSystemConverter) {
  std::u16string text = u"A\u00E9\u4E2D";
  struct Case {
    int codePage;
    std::string want;
  } cases[] = {
      {1252, "A\xE9?"},     {28591, "A\xE9?"},
      {932, "A?\x92\x86"},  {65001, "A\xC3\xA9\xE4\xB8\xAD"},
      {37, "\xC1\x51\x6F"},  // EBCDIC: even the '?' is in the target encoding
      {99999, "A\x8E?"},     // unknown: Mac Roman
  };
  for (const Case& c : cases)
    EXPECT_EQ(take(utf16ToCodePage(text.c_str(), c.codePage)), c.want) << c.codePage;

  char16_t* back = codePageToUtf16("\x82\xA0", 932);
  EXPECT_EQ(Units(back), u"\u3042");
  nativeFree(back);
  // Bytes the code page cannot decode are replaced each on its own, never
  // read as UTF-8; the result is a text, never null. (The system's EUC-KR
  // reads a lone 0x80 as the C1 control.)
  struct Undecodable {
    const char* bytes;
    Units want;
  } undecodable[] = {{"\xC3", u"\uFFFD"}, {"\xC2\x80", u"\uFFFD\u0080"}};
  for (const Undecodable& u : undecodable) {
    char16_t* got = codePageToUtf16(u.bytes, 51949);  // EUC-KR
    ASSERT_NE(got, nullptr) << u.bytes;
    EXPECT_EQ(Units(got), u.want);
    nativeFree(got);
  }
  char16_t* swapped = codePageToUtf16(u"\x4100\xE900", 1201);
  EXPECT_EQ(Units(swapped), u"A\u00E9");
  nativeFree(swapped);
  char* le = utf16ToCodePage(u"A", 1200);
  EXPECT_EQ(reinterpret_cast<char16_t*>(le)[0], u'A');
  nativeFree(le);
}

// Every code page of the charset table reaches a converter of the system,
// except those the system has under no name at all.
TEST(CodePages, EveryTableCodePageTheSystemKnowsHasAConverter) {
  const std::set<int> absent = {20105, 52936, 20838, 720,   20000, 20002, 50931,
                                20924, 20833, 29001, 57002, 57003, 57004, 57005,
                                57006, 57007, 57008, 57009, 57010, 57011, 10001,
                                10002, 10003, 10004, 10005, 10006, 10008, 10081};
  StringHashTable* table = nullptr;
  buildCharsetTable(&table);
  std::set<int> pages;
  table->forEachWhile(
      [](ChainedHashTable::Word, ChainedHashTable::Word value, void* user) {
        static_cast<std::set<int>*>(user)->insert(int(value));
        return true;
      },
      &pages);
  deleteCharsetTable(&table);
  EXPECT_EQ(pages.size(), 126u);
  for (int cp : pages) {
    if (isUtf16CodePage(cp)) continue;
    const char* name = codePageConverterName(cp);
    if (absent.count(cp)) {
      EXPECT_EQ(name, nullptr) << cp;
      continue;
    }
    ASSERT_NE(name, nullptr) << cp;
    iconv_t to = iconv_open(name, "UTF-16LE"), from = iconv_open("UTF-16LE", name);
    EXPECT_NE(to, iconv_t(-1)) << cp << " " << name;
    EXPECT_NE(from, iconv_t(-1)) << cp << " " << name;
    if (to != iconv_t(-1)) iconv_close(to);
    if (from != iconv_t(-1)) iconv_close(from);
  }

  // The national variants put their letters where ASCII has brackets.
  struct Case {
    int codePage;
    const char* bytes;
    std::u16string text;
  } cases[] = {
      {20106, "[\\]{", u"\u00C4\u00D6\u00DC\u00E4"},
      {20107, "[\\]{", u"\u00C4\u00D6\u00C5\u00E4"},
      {20108, "[\\]{", u"\u00C6\u00D8\u00C5\u00E6"},
      {21025, "\xC1\xEC", u"A\u0416"},
      {50930, "\x0E\x45\x62\x45\x66\x0F", u"\u65E5\u672C"},
  };
  for (const Case& c : cases) {
    char16_t* units = codePageToUtf16(c.bytes, c.codePage);
    EXPECT_EQ(Units(units), c.text) << c.codePage;
    EXPECT_EQ(take(utf16ToCodePage(units, c.codePage)), c.bytes) << c.codePage;
    nativeFree(units);
  }
}

Units hexUnits(const std::string& hex) {
  Units out;
  for (size_t i = 0; i + 4 <= hex.size(); i += 4)
    out.push_back(char16_t(std::stoul(hex.substr(i, 4), nullptr, 16)));
  return out;
}

// Decoding agrees with Python's codecs (the table its script made) on every
// byte of the single-byte pages and every pair of the double-byte ones; an
// unassigned byte may differ but gives no ASCII and leaves its neighbours
// alone, and damaged UTF-8 and ASCII decode to U+FFFD, never to ASCII.
TEST(CodePages, DecodingMatchesPythonsCodecs) {
  std::ifstream cases(TQ_TEXT_FIXTURES "/code_page_cases.txt");
  ASSERT_TRUE(cases) << "testdata/code_page_cases.txt";
  int codePage = 0;
  std::string hex, want;
  size_t lines = 0;
  while (cases >> codePage >> hex >> want) {
    ++lines;
    std::string bytes;
    for (size_t i = 0; i + 2 <= hex.size(); i += 2)
      bytes.push_back(char(std::stoul(hex.substr(i, 2), nullptr, 16)));
    char16_t* got = codePageToUtf16(bytes.c_str(), codePage);
    Units text(got);
    nativeFree(got);
    if (want == "*") {
      size_t asciiIn = 0, asciiOut = 0;
      for (char b : bytes) asciiIn += uint8_t(b) < 0x80;
      for (char16_t u : text) asciiOut += u < 0x80;
      EXPECT_LE(asciiOut, asciiIn) << codePage << " " << hex;
      if (bytes.size() == 1) {
        EXPECT_EQ(text.size(), 1u) << codePage << " " << hex;
      }
    } else if (want[0] == '=') {
      EXPECT_EQ(text, hexUnits(want.substr(1))) << codePage << " " << hex;
    } else {
      EXPECT_EQ(text, hexUnits(want)) << codePage << " " << hex;
    }
  }
  EXPECT_GT(lines, 1000u);
  // The holes of Windows-1252 are the table's C1 controls.
  char16_t* holes = codePageToUtf16("\x80\x41\x81\x9D", 1252);
  EXPECT_EQ(Units(holes), u"\u20AC" u"A\u0081\u009D");
  nativeFree(holes);
}

TEST(CharsetTable, NamesToCodePagesAndBack) {
  StringHashTable* table = nullptr;
  EXPECT_EQ(charsetToCodePage(&table, "utf-8"), -1);
  buildCharsetTable(&table);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->count(), 458);
  struct Case {
    const char* name;
    int want;
  } cases[] = {{"utf-8", 65001},
               {"UTF-8", 65001},
               {"Shift_JIS", 932},
               {"SHIFT_JIS", 932},
               {"iso_646.irv:1991", 20127},
               {"x-mac-turkish", 10081},
               {"klingon", -1}};
  for (const Case& c : cases) EXPECT_EQ(charsetToCodePage(&table, c.name), c.want) << c.name;
  const char* name = codePageToCharset(&table, 932);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(charsetToCodePage(&table, name), 932);
  EXPECT_EQ(codePageToCharset(&table, 4), nullptr);
  EXPECT_GT(systemCodePage(&table), 0);
  deleteCharsetTable(&table);
  EXPECT_EQ(table, nullptr);
}

// The legacy script of a locale codeset (the number text's lead-byte rules
// and the stand-in's encoding query both read it).
TEST(CodePages, LegacyScriptOfTheLocaleCodeset) {
  struct Case {
    const char* codeset;
    LegacyScriptEncoding want;
  } cases[] = {{"SHIFT_JIS", kLegacyEncodingJapanese},
               {"sjis", kLegacyEncodingJapanese},
               {"EUC-JP", kLegacyEncodingJapanese},
               {"Big5-HKSCS", kLegacyEncodingTraditionalChinese},
               {"EUC-KR", kLegacyEncodingKorean},
               {"gb18030", kLegacyEncodingSimplifiedChinese},
               {"GBK", kLegacyEncodingSimplifiedChinese},
               {"UTF-8", kLegacyEncodingRoman},
               {"ANSI_X3.4-1968", kLegacyEncodingRoman},
               {"EUC", kLegacyEncodingRoman},  // a prefix names nothing
               {"", kLegacyEncodingRoman},
               {nullptr, kLegacyEncodingRoman}};
  for (const Case& c : cases)
    EXPECT_EQ(legacyEncodingForCodeset(c.codeset), c.want) << (c.codeset ? c.codeset : "null");
  const LegacyScriptEncoding system = systemLegacyEncoding();
  EXPECT_TRUE(system == kLegacyEncodingRoman || system == kLegacyEncodingJapanese ||
              system == kLegacyEncodingTraditionalChinese || system == kLegacyEncodingKorean ||
              system == kLegacyEncodingSimplifiedChinese);
}

TEST(StringHashTable, CaseFlagsAndKeyOwnership) {
  StringHashTable folded(8, 0);
  folded.insertText("utf-8", 1);
  ChainedHashTable::Word v = 0;
  EXPECT_TRUE(folded.lookupText("UTF-8", &v));
  StringHashTable exact(8, StringHashTable::kCaseSensitive);
  exact.insertText("utf-8", 1);
  EXPECT_FALSE(exact.lookupText("UTF-8", &v));
  CStringHashTable command(8);
  command.insertText("Play", 3);
  EXPECT_TRUE(command.lookupText("Play", &v));
  EXPECT_FALSE(command.lookupText("play", &v));

  // An owning table frees replaced and removed keys; re-inserting the very
  // key it holds keeps it alive (run under the address sanitizer to see it).
  StringHashTable owning(8, StringHashTable::kOwnsKeys);
  char* key = static_cast<char*>(nativeAlloc(4));
  std::strcpy(key, "abc");
  owning.insertText(key, 1);
  owning.insertText(key, 2);
  EXPECT_TRUE(owning.lookupText("ABC", &v));
  EXPECT_EQ(v, 2u);
  EXPECT_STREQ(key, "abc");
  char* other = static_cast<char*>(nativeAlloc(4));
  std::strcpy(other, "ABC");
  owning.insertText(other, 3);  // replaces and frees the first key
  EXPECT_TRUE(owning.removeText("abc"));
  EXPECT_EQ(owning.count(), 0);
}

TEST(PathString, FormsAreMadeOnDemandAndSettersResetThem) {
  PathString p("/a/\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(Units(p.utf16()), u"/a/\u00E9t\u00E9");
  EXPECT_STREQ(p.nativeChars(), "/a/\x8Et\x8E");
  p.setUtf8("x");
  EXPECT_EQ(Units(p.utf16()), u"x");

  PathString native;
  native.setUtf8("");
  PathString n2 = PathString::joined(native, native, false);  // native primary
  n2.setPrimaryText("caf\x8E");
  EXPECT_STREQ(n2.utf8(), "caf\xC3\xA9");
  EXPECT_STREQ(n2.utf8(), "caf\xC3\xA9");  // kept

  PathString cleared("x");
  cleared.clear();
  EXPECT_EQ(cleared.utf8(), nullptr);

  PathString s("");
  EXPECT_TRUE(s.isEmpty());
  EXPECT_TRUE(s.ensureTrailingChar('/'));
  EXPECT_STREQ(s.utf8(), "/");
  EXPECT_FALSE(s.ensureTrailingChar('/'));
  s.appendPathComponentUtf8("dir");
  s.appendPathComponentUtf8("f.txt");
  EXPECT_STREQ(s.utf8(), "/dir/f.txt");
  PathString root("/r");
  s.prepend(root);
  EXPECT_STREQ(s.utf8(), "/r/dir/f.txt");
  PathString copy = s;
  EXPECT_TRUE(copy.equals(s));
}

TEST(PathString, ParentPathSplitsTheLastComponent) {
  struct Case {
    const char* in;
    bool found;
    const char* parent;
    const char* name;
  } cases[] = {{"a/b/c", true, "a/b", "c"},
               {"nopath", false, "nopath", "nopath"},
               {"a/b/", true, "a/b", ""},
               {"/c", true, "", "c"}};
  for (const Case& c : cases) {
    PathString p(c.in), name;
    EXPECT_EQ(p.parentPath(&name), c.found) << c.in;
    EXPECT_STREQ(p.utf8(), c.parent) << c.in;
    EXPECT_STREQ(name.utf8(), c.name) << c.in;
  }
}

TEST(Utf16Helpers, CompareCaseAndBuffer) {
  EXPECT_LT(utf16Compare(u"ab", u"abc"), 0);
  EXPECT_EQ(utf16CompareN(u"abX", u"abY", 2), 0);
  EXPECT_EQ(utf16CompareNoCaseN(u"\u00C9T\u00C9", u"\u00E9t\u00E9", 3), 0);
  std::u16string s = u"stra\u00DFe \u0436";
  utf16ToUpperInPlace(s.data());
  EXPECT_EQ(s, u"STRA\u00DFE \u0416");  // one unit to one unit: sharp s stays
  EXPECT_TRUE(isAsciiText(nullptr));
  EXPECT_FALSE(isAsciiText("\xC3\xA9"));

  const std::u16string s5 = u"ab:c:";
  EXPECT_EQ(script2StringIndexOf(s5.data(), 5, u':', 0), 2);
  EXPECT_EQ(script2StringIndexOf(s5.data(), 5, u':', 3), -1);  // only the last unit matches
  EXPECT_EQ(script2StringIndexOf(u"abcd:", 5, u':', 0), -1);
  EXPECT_TRUE(script2StringStartsWith(s5.data(), 5, "ab:"));
  EXPECT_TRUE(script2StringStartsWith(s5.data(), 2, "ab:c"));  // the string ends first
  EXPECT_FALSE(script2StringStartsWith(s5.data(), 5, "aB"));

  Utf16Buffer b;
  b.init(1);
  for (char16_t c = 'a'; c <= 'z'; ++c) b.pushUnit(c);
  b.appendUnits(u"0123456789", 10);
  EXPECT_EQ(Units(b.units, b.count), u"abcdefghijklmnopqrstuvwxyz0123456789");
  EXPECT_GT(b.capacity, b.count);
  b.release();
}

// A released buffer has no units; the next unit must make room before it is
// stored, not land in an empty allocation.
TEST(Utf16Buffer, UnitsAfterReleaseGetRoom) {
  Utf16Buffer b;
  b.init(4);
  b.appendUnits(u"abc", 3);
  b.release();
  b.pushUnit(u'x');
  ASSERT_GT(b.capacity, b.count);
  b.pushUnit(u'y');
  b.appendUnits(u"z", 1);
  EXPECT_EQ(Units(b.units, b.count), u"xyz");
  EXPECT_GT(b.capacity, b.count);
  b.release();
}

}  // namespace
}  // namespace tq
