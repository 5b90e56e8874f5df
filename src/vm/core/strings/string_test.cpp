/*
 * Checks String's sharing, widening, comparison, search, numeric views and number text against a
 * live collector and script core reached through c() and core(). Many tests look at how a result
 * is stored (dependent, static, inline, spare room) as well as at its text, because sharing shows
 * only there. Poisoning is a process-wide switch, so the tests that turn it on set it back to
 * false. The last test mixes random operations and compares every kept string with a plain model.
 */
#include "vm/core/strings/string.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "vm/core/strings/string_numbers.h"
#include "vm/core/strings/string_test_support.h"
#include "vm/core/values/number_to_text.h"

namespace tq {
namespace {

using testing::StringTest;

// These compare pointers, not text: a full range gives the string itself, an empty range the
// shared empty string, and a single unit the shared one-unit string.
TEST_F(StringTest, SubstringReturnsSharedObjectsAndDependents) {
  String* abc = latin1("abc");
  EXPECT_EQ(abc->substring(core(), 0, 3), abc);
  // An end before its start gives the empty string; the two are not swapped, which would give "b".
  EXPECT_EQ(abc->substring(core(), 2, 1), core()->emptyString());
  EXPECT_EQ(abc->substring(core(), 1, 2), core()->charString('b'));
  // Both ends are clamped, -5 to 0 and 99 to 3, which makes this the full range again.
  EXPECT_EQ(abc->substring(core(), -5, 99), abc);

  String* text = latin1("hello wide world");
  String* mid = text->substring(core(), 6, 10);
  ASSERT_TRUE(mid->isDependent());
  EXPECT_EQ(mid->getMaster(), text);
  EXPECT_TRUE(mid->equalsLatin1("wide"));
  // A substring of a dependent string takes over its master.
  String* inner = mid->substring(core(), 1, 3);
  // mid starts at unit 6 of text, so its units 1 to 3 are units 7 to 9 of text. Pointing straight
  // at text keeps the chain of masters one step long.
  EXPECT_EQ(inner->getMaster(), text);
  EXPECT_TRUE(inner->equalsLatin1("id"));
}

TEST_F(StringTest, AppendClaimsSpareRoomOnlyAtTheEndOfTheUsedRegion) {
  // The last argument asks for 20 units of room past the text, which the in-place appends below
  // use up bit by bit.
  String* s = String::createDynamic(c(), "abc", 3, 0, true, 20);
  String* x = latin1("xy");
  String* t = s->append(core(), x);
  ASSERT_TRUE(t->isDependent()) << "first append goes in place";
  EXPECT_EQ(t->getMaster(), s);
  EXPECT_TRUE(t->equalsLatin1("abcxy"));

  String* u = t->append(core(), x);
  EXPECT_TRUE(u->isDependent()) << "t ends the used region, so it appends in place again";
  EXPECT_EQ(u->getMaster(), s);
  EXPECT_TRUE(u->equalsLatin1("abcxyxy"));

  // s and t no longer end the used region: both copy and leave the others intact.
  String* s2 = s->append(core(), latin1("QQ"));
  EXPECT_FALSE(s2->isDependent());
  EXPECT_TRUE(s2->equalsLatin1("abcQQ"));
  String* t2 = t->append(core(), latin1("ZZ"));
  EXPECT_FALSE(t2->isDependent());
  EXPECT_TRUE(t2->equalsLatin1("abcxyZZ"));
  // s, t and u read the same buffer and differ in length alone. Had QQ been written right after
  // the text of s, t would now read "abcQQ".
  EXPECT_TRUE(s->equalsLatin1("abc"));
  EXPECT_TRUE(t->equalsLatin1("abcxy"));
  EXPECT_TRUE(u->equalsLatin1("abcxyxy"));
}

TEST_F(StringTest, ALargeBufferOnReusedPagesReadsZeroPastItsText) {
  // Large buffers may come from reused pages as they were left; everything
  // past the text (the spare room an append claims) must still read zero.
  const int32_t n = 3 << 20;
  // The same number of bytes as the String below needs, n of text and 100 spare, so that its
  // buffer can land on this freed block.
  void* junk = c()->alloc(size_t(n) + 100, kGCUninitialized);
  const size_t size = Collector::objectSize(junk);
  // Fills the block to its real size, so a byte left uncleared later reads as 0xEE and not as
  // zero.
  std::memset(junk, 0xEE, size);
  Collector::free(junk);
  std::string text(size_t(n), 'q');
  String* s = String::createDynamic(c(), text.data(), n, 0, true, 100);
  // On other pages the zero check below would prove nothing, so the test stops here if the block
  // was not reused.
  ASSERT_EQ(static_cast<const void*>(s->chars8()), junk) << "the pages were reused";
  ASSERT_EQ(Collector::objectSize(junk), size);
  EXPECT_EQ(std::memcmp(s->chars8(), text.data(), size_t(n)), 0);
  size_t nonZero = 0;
  // Runs to the end of the block, which may be larger than the n + 100 bytes asked for, since
  // later appends may claim that room too.
  for (size_t i = size_t(n); i < size; ++i) nonZero += s->chars8()[i] != 0;
  EXPECT_EQ(nonZero, 0u);
  String* t = s->append(core(), latin1("xy"));
  EXPECT_EQ(t->length(), n + 2);
  EXPECT_EQ(t->charCodeAt(n + 1), uint32_t(0x79));
}

TEST_F(StringTest, AppendWideningAndCapacity) {
  String* s = String::createDynamic(c(), "abc", 3, 0, true, 20);
  char16_t euro = 0x20AC;
  String* w = s->appendChars(core(), nullptr, &euro, 1, 1);
  EXPECT_FALSE(w->is8Bit());
  EXPECT_FALSE(w->isDependent()) << "a wider unit always copies";
  EXPECT_EQ(units(w), u"abc\u20AC");

  // 16-bit strings take 8-bit appends in place, widening them.
  String* w2 = w->append(core(), latin1("de"));
  // w was made by a copying append, which left spare room behind its text; the 8-bit units go
  // there as 16-bit ones.
  EXPECT_TRUE(w2->isDependent());
  EXPECT_EQ(units(w2), u"abc\u20ACde");

  // Static storage, because the static strings made from it point at these characters without
  // copying them.
  static const char kText[] = "0123456789012345678901234567890123456789";
  String* s30 = String::createLatin1(core(), kText, 30, 0, true);
  String* t31 = s30->append(core(), latin1("x"));
  // A static string has no spare room, so the append copies and shows how the new buffer is sized.
  // A result of 31 units gets room for 32 in total, while one of 40 units gets at least twice its
  // length, here 80 to 95.
  EXPECT_EQ(t31->length() + int32_t(t31->spare()), 32);
  String* s39 = String::createLatin1(core(), kText, 39, 0, true);
  String* t40 = s39->append(core(), latin1("x"));
  EXPECT_GE(t40->length() + int32_t(t40->spare()), 80);
  EXPECT_LT(t40->length() + int32_t(t40->spare()), 96);

  // Appending one ASCII unit to the empty string gives the shared string.
  EXPECT_EQ(core()->emptyString()->append(core(), latin1("q")), core()->charString('q'));
}

TEST_F(StringTest, SubstringOfAppendedNonAsciiTextIsNotAscii) {
  String* s = String::createDynamic(c(), "abc", 3, 0, true, 20);
  EXPECT_TRUE(s->isAscii());
  // The append lands in the spare room of s, so s keeps its ASCII flag while the buffer behind it
  // now holds 0xE9 bytes. A substring that took the flag from its master would be marked ASCII
  // wrongly.
  String* t = s->append(core(), String::createLatin1(core(), "\xE9\xE9"));
  String* sub = t->substring(core(), 2, 5);
  EXPECT_FALSE(sub->isAscii());
  EXPECT_EQ(units(sub), u"c\u00E9\u00E9");
}

TEST_F(StringTest, PoisoningCopiesInsteadOfSharing) {
  setStringPoisoning(true);
  // Room for 20 more units is asked for, so a copy made by the append below is due to poisoning
  // and not to a full buffer.
  String* s = String::createDynamic(c(), "abcdef", 6, 0, true, 20);
  EXPECT_EQ(s->kind(), String::kPoisoned);
  String* t = s->append(core(), latin1("gh"));
  EXPECT_FALSE(t->isDependent());
  String* sub = s->substring(core(), 1, 4);
  EXPECT_FALSE(sub->isDependent());
  EXPECT_TRUE(sub->equalsLatin1("bcd"));
  setStringPoisoning(false);
}

TEST_F(StringTest, CaseMapping) {
  String* yuml = String::createLatin1(core(), "\xFF");
  String* up = yuml->toUpperCase(core());
  // The capital of 0xFF is U+0178, which does not fit in 8 bits, so the result has to be a 16-bit
  // string.
  EXPECT_FALSE(up->is8Bit());
  EXPECT_EQ(units(up), u"\u0178");
  // 0xB5 and 0xDF have no one-unit capital within Latin-1 and stay as they are. With nothing to
  // change, the same object comes back and no copy is made.
  for (const char* same : {"\xB5", "\xDF", "ABC 123"}) {
    String* s = String::createLatin1(core(), same);
    EXPECT_EQ(s->toUpperCase(core()), s) << same;
  }
  String* dotted = utf16(u"\u0130X");
  EXPECT_EQ(units(dotted->toLowerCase(core())), u"ix");
  // 0xF7 is the division sign, in the middle of the lower-case letters 0xE0 to 0xFE. Taking 0x20
  // off that whole range would turn it into 0xD7.
  EXPECT_EQ(units(latin1("Hello \xE0\xF7")->toUpperCase(core())), u"HELLO \u00C0\u00F7");

  // Each row holds a unit with its upper and lower forms. 0x01C5 is a title-case letter that
  // differs from both of its forms, 0x212A has a lower form in ASCII although 'k' does not map
  // back to it, and 0xD800 is half of a surrogate pair and maps to itself.
  struct Case {
    char16_t in, upper, lower;
  } cases[] = {
      {0x03C2, 0x03A2, 0x03C2}, {0x1F41, 0x1F49, 0x1F41}, {0x1F49, 0x1F49, 0x1F41},
      {0x0101, 0x0100, 0x0101}, {0x0221, 0x0221, 0x0221}, {0x0483, 0x0483, 0x0483},
      {0x212A, 0x212A, 0x006B}, {0xFF41, 0xFF21, 0xFF41}, {0x24B6, 0x24B6, 0x24D0},
      {0x01C5, 0x01C4, 0x01C6}, {0xD800, 0xD800, 0xD800},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(unicodeToUpper(k.in), k.upper) << std::hex << uint32_t(k.in);
    EXPECT_EQ(unicodeToLower(k.in), k.lower) << std::hex << uint32_t(k.in);
  }
}

TEST_F(StringTest, CompareEqualsAndHashAcrossWidths) {
  String* abc = latin1("abc");
  // The sign tells where the argument sorts, the reverse of the usual a.compare(b): "abd" comes
  // after "abc", so the result is positive.
  EXPECT_GT(abc->compare(latin1("abd")), 0);
  EXPECT_EQ(abc->compare(latin1("ab")), -1);
  EXPECT_EQ(abc->compare(latin1("abcd")), 1);
  // Start 1 and length 3 select "abc" out of "xabcx".
  EXPECT_EQ(abc->compare(latin1("xabcx"), 1, 3), 0);
  EXPECT_EQ(abc->compare(latin1("xabcx"), 1, 0), 1) << "length 0 takes the rest";
  String* wide = utf16(u"abc");
  EXPECT_FALSE(wide->is8Bit());
  EXPECT_EQ(abc->compare(wide), 0);
  EXPECT_TRUE(abc->equals(wide));
  EXPECT_TRUE(wide->equalsLatin1("abc"));
  // Strings that are equal must hash alike whatever their width, or a hash table could hold the
  // same text twice.
  EXPECT_EQ(abc->hash(), wide->hash());
  // hashUInt must agree with the hash of the number's decimal text; 48 is the code of '0'.
  EXPECT_EQ(String::hashUInt(0), 48u);
  EXPECT_EQ(String::hashUInt(4096), latin1("4096")->hash());
  EXPECT_TRUE(stringEquals(nullptr, nullptr));
  EXPECT_FALSE(stringEquals(abc, nullptr));
  // Two distinct empty strings are equal under compare, not ordered.
  String* e1 = String::createDynamic(c(), nullptr, 0, 1, false, 0);
  String* e2 = String::createDynamic(c(), nullptr, 0, 0, false, 0);
  EXPECT_EQ(e1->compare(e2), 0);
  EXPECT_EQ(abc->compare(e2), -1);
}

TEST_F(StringTest, NumericViews) {
  // An index is the exact decimal text of a number up to 4294967294 (2^32 - 2), so "01" and
  // "4294967295" are refused. smallInt marks the values that also fit a small integer atom, which
  // ends at 268435455 (2^28 - 1).
  struct Case {
    const char* text;
    bool index;
    uint32_t value;
    bool smallInt;
  } cases[] = {
      {"0", true, 0, true},
      {"4294967294", true, 4294967294u, false},
      {"4294967295", false, 0, false},
      {"01", false, 0, false},
      {"", false, 0, false},
      {"12345678901", false, 0, false},
      {"268435455", true, 268435455, true},
      {"268435456", true, 268435456, false},
      {"12a", false, 0, false},
  };
  for (const Case& k : cases) {
    for (int pass = 0; pass < 2; ++pass) {  // second pass reads the caches
      String* s = String::createLatin1(core(), k.text, -1, 0, true);
      uint32_t v = 7;
      EXPECT_EQ(s->getIndex(v), k.index) << k.text;
      if (k.index) {
        EXPECT_EQ(v, k.value) << k.text;
      }
      Atom a = s->getIntAtom();
      // Atom 0 is the answer for text that is no small integer; the atom for the number 0 must
      // differ from it for the row "0" to mean anything.
      EXPECT_EQ(a, k.smallInt ? atomFromUint32(k.value) : Atom(0)) << k.text;
      if (k.index && !k.smallInt) {
        // Reached by 268435456 and 4294967294, which are indexes but too large for a small
        // integer; the refusal is remembered in the flags.
        EXPECT_TRUE(s->flags() & String::kNotSmallIntFlag);
      }
      // Asked again after getIntAtom, because both views keep their findings in the same flags
      // word and cached number, and neither may spoil the other's answer.
      EXPECT_EQ(s->getIndex(v), k.index) << k.text;
    }
  }
  // White space around the number is skipped and the 0x prefix is understood: 1 * 16 + 15 = 31.
  EXPECT_EQ(latin1(" 0x1F ")->toNumber(), 31.0);
  EXPECT_TRUE(std::isnan(latin1("z")->toNumber()));
  EXPECT_EQ(latin1("")->toNumber(), 0.0);
}

TEST_F(StringTest, Search) {
  String* s = latin1("abcabc");
  EXPECT_EQ(s->indexOf(latin1("ca")), 2);
  EXPECT_EQ(s->indexOf(latin1("abc"), 1), 3);
  // Empty text is found at the start position, clamped here from 99 to the length 6.
  EXPECT_EQ(s->indexOf(latin1(""), 99), 6);
  EXPECT_EQ(s->indexOf(nullptr), -1);
  EXPECT_EQ(s->indexOf(latin1("abcabcd")), -1);
  EXPECT_EQ(s->lastIndexOf(latin1(""), 3), 3);
  EXPECT_EQ(s->lastIndexOf(latin1("abc")), 3);
  // The start limits where a match may begin: the one at 3 lies past 2, so the search goes back to
  // 0.
  EXPECT_EQ(s->lastIndexOf(latin1("abc"), 2), 0);
  EXPECT_EQ(s->lastIndexOf(latin1("abc"), -1), -1);
  // An 8-bit text is searched for in a 16-bit string; the euro sign counts as one unit, which puts
  // "bc" at 4.
  EXPECT_EQ(utf16(u"xx\u20ACabc")->indexOf(latin1("bc")), 4);
  // Length -1 measures the C string, and the range -4 to 99 is clamped to 0 to 6.
  EXPECT_EQ(s->indexOfLatin1("bc", -1, -4, 99), 1);
  EXPECT_EQ(s->indexOfLatin1("bc", 2, 2, 6), 4);
  // The whole match must lie inside the range: "bc" at 1 begins before 2, and the one at 4 begins
  // where the range ends.
  EXPECT_EQ(s->indexOfLatin1("bc", 2, 2, 4), -1);
  EXPECT_EQ(s->indexOfLatin1("", 0, 2, 4), 2);
  EXPECT_EQ(s->indexOfCharCode('c', 3, 6), 5);
  EXPECT_EQ(s->indexOfCharCode('c', 3, 5), -1);
  EXPECT_TRUE(s->matchesLatin1("cab", 3, 2));
  // Five units from position 2 would end at 7, past the length 6, so this fails before the text
  // matters.
  EXPECT_FALSE(s->matchesLatin1("cabcx", 5, 2));
  EXPECT_FALSE(s->matchesLatin1("a", 1, 6));
  EXPECT_TRUE(s->matchesLatin1("", 0, 60));
  EXPECT_TRUE(s->matchesLatin1IgnoreCase("CAB", 3, 2));
  EXPECT_TRUE(latin1("  \t\r\n")->isWhitespace());
  EXPECT_FALSE(latin1(" x ")->isWhitespace());
}

TEST_F(StringTest, SubstrAndSlice) {
  String* s = latin1("abcdef");
  // The second number is a count for substr and an end for slice, and a negative start counts back
  // from the end. For {-3, -1} both begin at 6 - 3 = 3; slice ends at 6 - 1 = 5 and gives "de",
  // while substr takes the rest for a count of -1. For {4, 1} the slice would end before it
  // starts, so it is empty.
  struct Case {
    int32_t a, b;
    const char* substr;
    const char* slice;
  } cases[] = {
      {1, 3, "bcd", "bc"}, {-2, 5, "ef", "e"},          {-3, -1, "def", "de"},
      {4, 1, "e", ""},     {0, 99, "abcdef", "abcdef"}, {-99, 2, "ab", "ab"},
  };
  for (const Case& k : cases) {
    EXPECT_TRUE(s->substr(core(), k.a, k.b)->equalsLatin1(k.substr)) << k.a << "," << k.b;
    EXPECT_TRUE(s->slice(core(), k.a, k.b)->equalsLatin1(k.slice)) << k.a << "," << k.b;
  }
}

TEST_F(StringTest, Utf16Construction) {
  const char16_t lone[] = {u'a', 0xD800};
  // With automatic width and strict set, a high surrogate without its partner makes the result
  // null; the lenient call below keeps the unit as it is.
  EXPECT_EQ(String::createUTF16(core(), lone, 2, -1, false, true), nullptr);
  String* lenient = String::createUTF16(core(), lone, 2, -1, false, false);
  ASSERT_NE(lenient, nullptr);
  EXPECT_FALSE(lenient->is8Bit());
  EXPECT_EQ(units(lenient), std::u16string(lone, 2));
  // An explicit 16-bit width takes the units as given, so strict refuses nothing here.
  EXPECT_NE(String::createUTF16(core(), lone, 2, 1, false, true), nullptr);
  const char16_t lowFirst[] = {0xDC00, u'a'};
  EXPECT_NE(String::createUTF16(core(), lowFirst, 2, -1, false, true), nullptr);
  // Width 0 demands 8-bit storage, and 0x20AC does not fit, so the result is null and not a
  // cut-off character.
  EXPECT_EQ(String::createUTF16(core(), u"\u20AC", 1, 0), nullptr);

  String* narrow = String::createUTF16(core(), u"\u00FFab", 3);
  EXPECT_TRUE(narrow->is8Bit());
  EXPECT_FALSE(narrow->isAscii());
  EXPECT_TRUE(String::createUTF16(core(), u"ab", 2)->isAscii());
  EXPECT_EQ(String::createUTF16(core(), u"z", -1), core()->charString('z'));
  EXPECT_EQ(String::createLatin1(core(), nullptr), core()->emptyString());
}

TEST_F(StringTest, BufferManagement) {
  String* big = latin1("0123456789012345678901234567890123456789012345678901234567890123456789");
  String* shortSub = big->substring(core(), 5, 10);
  String* longSub = big->substring(core(), 5, 60);
  // Pruning gives a small dependent string its own copy, so five units no longer hold on to the
  // whole master. The 55-unit cut keeps sharing.
  shortSub->pruneDependent();
  longSub->pruneDependent();
  EXPECT_EQ(shortSub->kind(), String::kDynamic);
  EXPECT_TRUE(shortSub->equalsLatin1("56789"));
  EXPECT_TRUE(longSub->isDependent());

  static const char kPool[] = "name-in-a-block";
  String* st = String::createLatin1(core(), kPool, -1, 0, true);
  String* other = String::createLatin1(core(), "elsewhere", -1, 0, true);
  // A static string whose characters lie in the given range must copy them, so that the block can
  // go away afterwards. The other string points outside the range and is left static.
  st->detachFromRange(kPool, sizeof kPool);
  other->detachFromRange(kPool, sizeof kPool);
  EXPECT_EQ(st->kind(), String::kDynamic);
  EXPECT_TRUE(st->equalsLatin1(kPool));
  EXPECT_TRUE(other->isStatic());

  String* copy = utf16(u"\u20ACx")->cloneInto(core());
  EXPECT_EQ(units(copy), u"\u20ACx");
}

// Owned text up to kMaxInlineBytes sits at the end of the String itself (one
// allocation); longer text, and any text while poisoning, has a buffer of
// its own. Either way the units, the size report and in-place appends into
// the spare room agree.
TEST_F(StringTest, ShortTextLivesInsideItsString) {
  // The inline limit is counted in bytes, 128 units at width 0 but 64 at width 1, so the rows sit
  // on the limit and one unit above it for both widths.
  struct Case {
    int32_t units;
    int32_t width;
    bool poison;
    bool inlineChars;
  };
  const Case cases[] = {
      {2, 0, false, true},
      {String::kMaxInlineBytes, 0, false, true},
      {String::kMaxInlineBytes + 1, 0, false, false},
      {String::kMaxInlineBytes / 2, 1, false, true},
      {String::kMaxInlineBytes / 2 + 1, 1, false, false},
      {5, 0, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message()
                 << k.units << " units of width " << k.width << (k.poison ? ", poisoning" : ""));
    setStringPoisoning(k.poison);
    std::u16string model;
    for (int32_t i = 0; i < k.units; ++i)
      model += char16_t(k.width ? 0x3B1 + i % 20 : 'a' + i % 26);
    String* s = k.width ? utf16(model)
                        : String::createDynamic(c(), std::string(model.begin(), model.end()).data(),
                                                k.units, 0, true, 0);
    // Poisoning matters while s is made. It goes off before the appends, since with it on none of
    // them would go in place.
    setStringPoisoning(false);
    EXPECT_EQ(s->hasInlineChars(), k.inlineChars);
    EXPECT_EQ(units(s), model);
    const auto* first = reinterpret_cast<const char*>(s->chars8());
    const auto* self = reinterpret_cast<const char*>(s);
    bool inside = first >= self && first < self + Collector::objectSize(s);
    EXPECT_EQ(inside, k.inlineChars);
    // The two sizes are equal when there is no separate buffer to add to the report.
    EXPECT_EQ(s->bytesUsed() == Collector::objectSize(s), k.inlineChars);

    // Filling the spare room in place, one unit at a time, then one more.
    String* t = s;
    std::u16string m = model;
    // The room is read once, before the first append claims any of it. Each pass uses one unit,
    // and the result must still depend on s.
    for (uint32_t room = s->spare(); room > 0; --room) {
      t = t->append(core(), latin1("z"));
      m += u'z';
      ASSERT_EQ(t->getMaster(), s);
    }
    // The room is used up, so this append has to move to a buffer of its own and leave s and t as
    // they were.
    String* past = t->append(core(), latin1("z"));
    EXPECT_NE(past->getMaster(), s);
    EXPECT_EQ(units(t), m);
    EXPECT_EQ(units(past), m + u'z');
    EXPECT_EQ(units(s), model);
  }
}

TEST_F(StringTest, ShortAsciiTextMatchesTheGeneralMaker) {
  // Every length around the inline limit, each byte distinct from its
  // neighbours, so a copy that misplaces or drops one shows.
  const int32_t limit = int32_t(String::kMaxInlineBytes);
  std::string text;
  // Runs through '!' to 'z', so the text is ASCII throughout and holds no zero byte that could
  // pass for cleared memory.
  for (int32_t i = 0; i < limit + 3; ++i) text += char('!' + i % 90);
  for (bool poison : {false, true}) {
    setStringPoisoning(poison);
    for (int32_t n = 1; n <= limit + 2; ++n) {
      SCOPED_TRACE(::testing::Message() << n << " bytes" << (poison ? ", poisoning" : ""));
      String* a = String::createShortAscii(c(), text.data(), n);
      String* b = String::createDynamic(c(), text.data(), n, 0, true, 0);
      ASSERT_EQ(a->latin1View(), text.substr(0, size_t(n)));
      EXPECT_EQ(a->hasInlineChars(), b->hasInlineChars());
      EXPECT_EQ(a->hasInlineChars(), !poison && n <= limit);
      EXPECT_TRUE(a->isAscii());
      EXPECT_EQ(a->spare(), b->spare());
      // Equal object sizes show that the short path asks the collector for the same allocation as
      // the general one.
      EXPECT_EQ(Collector::objectSize(a), Collector::objectSize(b));
    }
  }
  setStringPoisoning(false);
}

// Number text laid out straight into the String: the same text and String
// as the buffer's text makes, and nothing written past the text (the rest
// of the item stays zero). Seeded values of every layout (-0.0000ddd to
// ddd...000, sixteen and seventeen digits at each point position), with
// and without poisoning.
TEST_F(StringTest, NumberTextInPlaceMatchesTheBufferText) {
  std::vector<double> xs = {1.2345678901234567,   12345678901234567e-1, 1234567890123456.7,
                            0.1234567890123456,   1.234567890123456e-6, 1.2345678901234567e-6,
                            9.999999999999998e-7, 123456789012345.67,   5e-324,
                            1.7976931348623157e308, 0.1,                 2147483648.5};
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    // Dropping 11 of 64 bits leaves 53, as many as a double holds exactly; scaled by 2^-53 they
    // give a value from 0 up to but not including 1.
    const double unit = double(random() >> 11) * 0x1p-53;
    // The exponent runs from -8 to 21, which moves the decimal point across all the digits and
    // past both ends of them.
    xs.push_back(unit * std::pow(10.0, int(random() % 30) - 8));
  }
  for (bool poison : {false, true}) {
    setStringPoisoning(poison);
    for (double x : xs) {
      for (double v : {x, -x}) {
        NumberTextBuffer buffer;
        const std::string_view text = shortestNumberText(buffer, v);
        String* a = doubleToString(core(), v);
        ASSERT_EQ(a->latin1View(), text) << v;
        String* b = String::createShortAscii(c(), text.data(), int32_t(text.size()));
        ASSERT_EQ(a->hasInlineChars(), b->hasInlineChars()) << v;
        EXPECT_EQ(a->spare(), b->spare()) << v;
        EXPECT_TRUE(a->isAscii());
        ASSERT_EQ(Collector::objectSize(a), Collector::objectSize(b)) << v;
        // Text in a separate buffer lies outside the object, so the scan up to the object's end
        // below applies to inline text alone.
        if (!a->hasInlineChars()) continue;
        const char* end = reinterpret_cast<const char*>(a) + Collector::objectSize(a);
        for (const char* p = text.size() + a->latin1View().data(); p < end; ++p)
          ASSERT_EQ(*p, 0) << v;
      }
    }
  }
  setStringPoisoning(false);
}

// Strings reachable only from the stack survive a full collection, and a
// dependent string keeps its master's buffer alive.
TEST_F(StringTest, SurvivesCollection) {
  String* s = String::createDynamic(c(), "abc", 3, 0, true, 20);
  String* t = s->append(core(), latin1("def"));
  // The long master has no variable of its own here, so sub is what has to keep it alive.
  String* sub = latin1("a long text to cut a piece from")->substring(core(), 7, 11);
  // From here t is what holds the master, whose buffer has the characters of t.
  s = nullptr;
  for (int i = 0; i < 3; ++i) c()->collect();
  EXPECT_TRUE(t->equalsLatin1("abcdef"));
  EXPECT_TRUE(sub->equalsLatin1("text"));
  // Keeps the pointers themselves in use up to this point, so that the stack scan can find them
  // during the collections above.
  gcKeepAlive(t);
  gcKeepAlive(sub);
}

// The shared empty and one-unit strings are handed out everywhere: a reap of
// the zero-count table must not destroy them.
TEST_F(StringTest, SharedStringsSurviveAReap) {
  c()->setPoisonFrees(true);
  c()->collect();
  c()->zct().reap(true);
  for (int i = 0; i < 200; ++i) latin1("filler text of some length");  // reuse freed memory
  EXPECT_TRUE(core()->charString('q')->equalsLatin1("q"));
  EXPECT_EQ(latin1("abc")->substring(core(), 1, 2), core()->charString('b'));
  EXPECT_TRUE(core()->emptyString()->isEmpty());
}

// Random appends (in place and copying, both widths), substrings and case
// changes against a plain model: every value made earlier keeps its text
// while later ones share and extend its buffer, across collections.
TEST_F(StringTest, SharingMatchesAPlainModel) {
  std::mt19937 rng(99);
  constexpr size_t kSlots = 64;
  // The vector's storage is on the ordinary heap, which a scan of the stack does not reach. Each
  // string is therefore also stored in this collector block, which is marked as holding pointers.
  auto* keep = static_cast<Atom*>(c()->alloc(kSlots * sizeof(Atom), kGCZero | kGCContainsPointers));
  std::vector<std::pair<String*, std::u16string>> pool;
  auto put = [&](String* s, std::u16string m) {
    // The pool grows to 64 entries and then replaces random ones, so old strings are dropped while
    // others still share their buffers. Slot i of keep and entry i of pool hold the same string.
    size_t i = pool.size() < kSlots ? pool.size() : rng() % kSlots;
    gcWriteBarrierAtom(c(), keep, &keep[i], s->toAtom());
    if (i == pool.size())
      pool.emplace_back(s, std::move(m));
    else
      pool[i] = {s, std::move(m)};
  };
  put(latin1("seed"), u"seed");
  for (int step = 0; step < 3000; ++step) {
    auto [s, m] = pool[rng() % pool.size()];
    switch (rng() % 6) {
      case 0:
      case 1: {
        auto [t, n] = pool[rng() % pool.size()];
        if (m.size() + n.size() > 2000) break;  // keep the texts short
        put(s->append(core(), t), m + n);
        break;
      }
      case 2: {
        // One unit in three lies above 0xFF and forces an 8-bit string to widen; the others are
        // ASCII letters passed as 16-bit data.
        char16_t u = rng() % 3 ? char16_t('a' + rng() % 26) : char16_t(0x100 + rng() % 50);
        put(s->appendChars(core(), nullptr, &u, 1, 1), m + u);
        break;
      }
      case 3: {
        // Any byte value may come up, so 8-bit strings also gain units that are not ASCII.
        uint8_t b = uint8_t(rng() % 256);
        put(s->appendChars(core(), nullptr, &b, 1, 0), m + char16_t(b));
        break;
      }
      case 4: {
        int32_t n = int32_t(m.size());
        // The + 1 lets both ends reach the length, so empty and full ranges come up, also for
        // empty strings.
        int32_t a = int32_t(rng() % (n + 1)), b = int32_t(rng() % (n + 1));
        // Put in order for the model's sake: b - a must not be negative when it becomes the count
        // for substr.
        if (a > b) std::swap(a, b);
        put(s->substring(core(), a, b), m.substr(size_t(a), size_t(b - a)));
        break;
      }
      default: {
        std::u16string up;
        // Mapping unit by unit keeps the length, which toUpperCase must match for 8-bit and 16-bit
        // strings alike.
        for (char16_t ch : m) up += char16_t(unicodeToUpper(ch));
        put(s->toUpperCase(core()), up);
      }
    }
    // Collecting this rarely lets chains of shared buffers build up between collections.
    if (step % 500 == 0) {
      c()->collect();
      c()->zct().reap(true);
    }
    // A text once made never changes, so a corruption is still there later.
    if (step % 20 == 19) {
      for (auto& [p, model] : pool) ASSERT_EQ(units(p), model) << step;
    }
  }
  releaseAtoms(keep, int32_t(kSlots));
}

}  // namespace
}  // namespace tq
