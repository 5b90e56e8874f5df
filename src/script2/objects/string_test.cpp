#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script2/numbers/number_text.h"
#include "script2/objects/convert.h"
#include "script2/objects/test_host.h"
#include "vm/core/strings/string.h"

namespace tq::script2 {
namespace {

using testing::Script2Test;

std::u16string units(Script2String* s) {
  return std::u16string(s->chars(), s->length());
}

class Script2StringTest : public Script2Test {
 protected:
  Script2String* make(const char16_t* t, bool legacy = false) {
    return Script2String::make(rt(), t, 0xFFFFFFFF, legacy);
  }
};

TEST_F(Script2StringTest, LegacyStringsEqualUnicodeOnlyForAscii) {
  EXPECT_EQ(make(u"abc", true)->compare(make(u"abc")), 0);
  EXPECT_NE(make(u"caf\u00e9", true)->compare(make(u"caf\u00e9")), 0);
  EXPECT_EQ(make(u"caf\u00e9", true)->compare(make(u"caf\u00e9", true)), 0);
  EXPECT_NE(make(u"abc")->compare(make(u"abd")), 0);
  EXPECT_NE(make(u"ab")->compare(make(u"abc")), 0);
  EXPECT_EQ(rt().emptyString()->compare(make(u"")), 0);
  EXPECT_NE(make(u"a")->compare(nullptr), 0);
}

TEST_F(Script2StringTest, CharCodeAt) {
  EXPECT_EQ(make(u"abc", true)->charCodeAt(5), 0.0);
  EXPECT_TRUE(std::isnan(make(u"abc")->charCodeAt(5)));
  EXPECT_TRUE(std::isnan(make(u"abc", true)->charCodeAt(-1)));
  EXPECT_TRUE(std::isnan(make(u"abc")->charCodeAt(-1)));
  EXPECT_EQ(make(u"abc")->charCodeAt(1), double('b'));
}

TEST_F(Script2StringTest, AppendAndRopes) {
  Script2String* ab = make(u"ab");
  Script2String* h = ab;
  Script2String::append(rt(), h, rt().emptyString());
  EXPECT_EQ(h, ab);
  Script2String* cd = make(u"cd");
  Script2String* e = rt().emptyString();
  Script2String::append(rt(), e, cd);
  EXPECT_EQ(e, cd);
  // A chain of appends onto a flat string stays flat, in order.
  for (char16_t ch = u'e'; ch <= u'z'; ++ch) {
    char16_t one[2] = {ch, 0};
    Script2String::append(rt(), h, make(one));
  }
  EXPECT_EQ(h->length(), 26u - 2u);  // "ab" + e..z
  EXPECT_EQ(units(h), u"abefghijklmnopqrstuvwxyz");
  EXPECT_TRUE(h->isFlat());
  EXPECT_EQ(h->compare(make(u"abefghijklmnopqrstuvwxyz")), 0);
}

// A flat string that owns its block's tail extends in place; the strings
// before it keep their text (read by length: number parsing, interning,
// conversion), and one that no longer owns the tail copies.
TEST_F(Script2StringTest, InPlaceAppendKeepsOlderStrings) {
  Script2String* a = make(u"12");
  Script2String* b = a;
  Script2String::append(rt(), b, make(u"34"));  // a has no room: b copies
  ASSERT_TRUE(b->isFlat());
  EXPECT_NE(b->chars(), a->chars());
  EXPECT_GT(b->capacity(), b->length());
  Script2String* c5 = b;
  Script2String::append(rt(), c5, make(u"5"));  // b owns the tail: in place
  EXPECT_EQ(c5->chars(), b->chars());
  EXPECT_FALSE(b->ownsTail());
  Script2String* d = b;
  Script2String::append(rt(), d, make(u"9"));  // b no longer owns it: copy
  EXPECT_NE(d->chars(), b->chars());
  Script2String* twice = c5;
  Script2String::append(rt(), twice, c5);  // a string appended to itself
  Script2String* rope = Script2String::makeRope(rt(), make(u"6"), make(u"7"));
  Script2String* withRope = twice;
  Script2String::append(rt(), withRope, rope);
  EXPECT_EQ(withRope->chars(), twice->chars());
  c()->collect(true, true);

  EXPECT_EQ(units(a), u"12");
  EXPECT_EQ(units(b), u"1234");
  EXPECT_EQ(units(c5), u"12345");
  EXPECT_EQ(units(d), u"12349");
  EXPECT_EQ(units(twice), u"1234512345");
  EXPECT_EQ(units(withRope), u"123451234567");
  int32_t parsed = 0;
  EXPECT_TRUE(parseIntWithRadixUtf16(b->chars(), b->length(), &parsed, 10, true));
  EXPECT_EQ(parsed, 1234);
  EXPECT_EQ(script2ToNumber(rt(), Script2Value::fromStringObject(b)), 1234.0);
  Script2String* name = rt().names().internString(b);
  ASSERT_TRUE(name->hasIndexValue());
  EXPECT_EQ(name->indexValue(), 1234);
  char* utf8 = b->toUtf8();
  EXPECT_STREQ(utf8, "1234");
  std::free(utf8);
  EXPECT_EQ(b->compare(make(u"1234")), 0);
  EXPECT_NE(b->compare(c5), 0);
}

// The one-byte form searches use: only for long all-ASCII strings, from
// the second ask (or at once when the UTF-8 form exists), equal to the
// string's own units for ropes, shared slices and in-place appends.
TEST_F(Script2StringTest, AsciiFormOfLongStrings) {
  const uint32_t n = Script2String::kAsciiFormMinimum;
  std::u16string ascii(n, u'x');
  for (uint32_t i = 0; i < n; ++i) ascii[i] = char16_t(u'!' + i % 90);
  std::u16string wide = ascii;
  wide[n - 1] = u'\x00e9';
  auto expectForm = [&](Script2String* s, bool made, const char* what) {
    const char* form = s->asciiUnits();
    ASSERT_EQ(form != nullptr, made) << what;
    if (form) {
      EXPECT_EQ(std::strlen(form), s->length()) << what;
      EXPECT_EQ(std::u16string(form, form + s->length()), units(s)) << what;
    }
  };
  Script2String* shortText = make(ascii.substr(0, n - 1).c_str());
  expectForm(shortText, false, "short, first ask");
  expectForm(shortText, false, "short, second ask");
  Script2String* plain = make(ascii.c_str());
  expectForm(plain, false, "first ask");
  expectForm(plain, true, "second ask");
  char* utf8 = plain->toUtf8();  // the same bytes serve both
  EXPECT_EQ(std::strlen(utf8), n);
  std::free(utf8);
  Script2String* accented = make(wide.c_str());
  expectForm(accented, false, "accented, first ask");
  expectForm(accented, false, "accented, second ask");
  Script2String* converted = make(ascii.c_str());
  std::free(converted->toUtf8());
  expectForm(converted, true, "UTF-8 form made first");
  Script2String* convertedWide = make(wide.c_str());
  std::free(convertedWide->toUtf8());
  expectForm(convertedWide, false, "accented UTF-8 form made first");
  Script2String* rope = Script2String::makeRope(rt(), make(ascii.c_str()), make(u"tail"));
  expectForm(rope, false, "rope, first ask");
  expectForm(rope, true, "rope, second ask");
  Script2String* slice = plain->substring(rt(), 7, n);  // shares plain's block
  ASSERT_TRUE(slice->sharesUnits());
  expectForm(slice, false, "slice below the minimum, first ask");
  expectForm(slice, false, "slice below the minimum, second ask");
  Script2String* bigSlice = Script2String::makeSubstring(rt(), rope, 3, n);
  ASSERT_TRUE(bigSlice->sharesUnits());
  expectForm(bigSlice, false, "slice from an offset, first ask");
  expectForm(bigSlice, true, "slice from an offset, second ask");
  // In place: longer shares the block of grown, each form its own length.
  Script2String* grown = make(ascii.c_str());
  Script2String::append(rt(), grown, make(u"!"));
  Script2String* longer = grown;
  Script2String::append(rt(), longer, make(u"?"));
  ASSERT_EQ(longer->chars(), grown->chars());
  for (Script2String* s : {grown, longer}) s->asciiUnits();
  c()->collect(true, true);
  expectForm(grown, true, "grown");
  expectForm(longer, true, "longer");
}

// Prepends, appends and a piece shared by two ropes, across a collection:
// every rope flattens in order, the shared piece unchanged.
TEST_F(Script2StringTest, PrependedAndSharedRopePieces) {
  Script2String* mid = make(u"mid");
  Script2String* a = mid;
  std::u16string want = u"mid";
  for (int i = 0; i < 300; ++i) {
    char16_t one[2] = {char16_t(u'a' + i % 26), 0};
    if (i % 3 == 0) {
      a = Script2String::makeRope(rt(), make(one), a);  // prepend
      want = one + want;
    } else {
      Script2String::append(rt(), a, make(one));
      want += one;
    }
  }
  Script2String* b = Script2String::makeRope(rt(), a, a);
  c()->collect(true, true);
  EXPECT_EQ(units(b), want + want);
  EXPECT_EQ(units(a), want);
  EXPECT_EQ(units(mid), u"mid");
  char* utf8 = b->toUtf8();
  EXPECT_EQ(std::strlen(utf8), want.size() * 2);
  std::free(utf8);
}

TEST_F(Script2StringTest, SubstringAndRegions) {
  Script2String* hello = make(u"hello");
  EXPECT_EQ(units(hello->substring(rt(), 1, -1)), u"ello");
  EXPECT_EQ(hello->substring(rt(), 2, 2), rt().emptyString());
  EXPECT_EQ(hello->substring(rt(), 5, 7), rt().emptyString());
  EXPECT_EQ(hello->substring(rt(), 3, 1), rt().emptyString());
  // An end beyond the string is clamped instead of read past.
  EXPECT_EQ(units(hello->substring(rt(), 2, 900)), u"llo");
  EXPECT_TRUE(hello->regionMatches(rt(), 1, 3, make(u"el")));
  EXPECT_FALSE(hello->regionMatches(rt(), 1, 3, make(u"ex")));
  EXPECT_TRUE(hello->regionMatches(rt(), 9, -1, rt().emptyString()));
  EXPECT_FALSE(hello->regionMatches(rt(), 9, -1, make(u"o")));
  EXPECT_TRUE(make(u"hello", true)->regionMatches(rt(), 1, 3, make(u"el")));
}

TEST_F(Script2StringTest, ConstructionReadsAtMostCount) {
  // The source has no terminator within the count: nothing past it is read.
  char16_t buffer[3] = {u'x', u'y', u'z'};
  Script2String* s = Script2String::make(rt(), buffer, 2, false);
  EXPECT_EQ(units(s), u"xy");
  EXPECT_EQ(Script2String::make(rt(), nullptr, 5, false)->length(), 0u);
  EXPECT_EQ(units(Script2String::make(rt(), u"ab\0cd", 5, false)), u"ab");
}

// Substrings at every start and end around the eight-unit blocks their
// copy scans by.
TEST_F(Script2StringTest, SubstringsAcrossBlockEdges) {
  const std::u16string text = u"abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  Script2String* s = Script2String::make(rt(), text.c_str(), uint32_t(text.size()), false);
  for (int64_t from = 0; from < 40; ++from)
    for (int64_t to = from + 1; to <= 40; ++to)
      ASSERT_EQ(units(s->substring(rt(), from, to)), text.substr(size_t(from), size_t(to - from)))
          << from << " " << to;
}

// Long substrings share their source's block from an offset when they
// cover at least half of it; shorter ones, and any below 64 units, copy.
// Appends never write into a shared block, and a shared string keeps its
// block alive on its own.
TEST_F(Script2StringTest, SubstringsShareLargeBlocks) {
  std::u16string text;
  for (int i = 0; i < 300; ++i) text += char16_t(u'a' + i % 26);
  Script2String* source = Script2String::make(rt(), text.c_str(), 300, false);
  struct Case {
    Script2String* of;
    int64_t from, to;
    bool shares;
  } cases[] = {{source, 10, 290, true},  {source, 0, 300, true},  {source, 149, 300, true},
               {source, 0, 149, false},  {source, 100, 200, false}, {source, 0, 63, false}};
  for (const Case& k : cases) {
    Script2String* sub = k.of->substring(rt(), k.from, k.to);
    EXPECT_EQ(sub->sharesUnits(), k.shares) << k.from << " " << k.to;
    EXPECT_EQ(units(sub), text.substr(size_t(k.from), size_t(k.to - k.from)));
    if (k.shares) {
      EXPECT_EQ(sub->chars(), source->chars() + k.from);
    }
  }
  // A slice of a slice counts against the block, not its source.
  Script2String* shared = source->substring(rt(), 10, 290);
  Script2String* inner = shared->substring(rt(), 5, 200);  // 195 of 301: shares
  EXPECT_TRUE(inner->sharesUnits());
  EXPECT_EQ(units(inner), text.substr(15, 195));
  EXPECT_FALSE(shared->substring(rt(), 0, 140)->sharesUnits());  // 140 of 301
  // Readers go by length: compare, intern, UTF-8, case, charCodeAt.
  Script2String* copy = Script2String::make(rt(), text.c_str() + 15, 195, false);
  EXPECT_EQ(inner->compare(copy), 0);
  EXPECT_EQ(rt().names().internString(inner), rt().names().internString(copy));
  char* utf8 = inner->toUtf8();
  EXPECT_EQ(std::strlen(utf8), 195u);
  std::free(utf8);
  EXPECT_EQ(units(inner->toUpperCase(rt())).size(), 195u);
  EXPECT_EQ(inner->charCodeAt(194), double(text[15 + 194]));
  // Appending to a shared string copies; the block is unchanged.
  Script2String* grown = shared;
  Script2String::append(rt(), grown, make(u"XYZ"));
  EXPECT_EQ(units(grown), text.substr(10, 280) + u"XYZ");
  EXPECT_EQ(units(source), text);
  EXPECT_EQ(units(inner), text.substr(15, 195));
  // A string with room extends in place past its length; the slices of its
  // block keep their text.
  Script2String* roomy = make(u"0123456789");
  Script2String::append(rt(), roomy, source);  // 310 units in a block of 620
  Script2String::append(rt(), roomy, source);  // 610, in place
  ASSERT_TRUE(roomy->ownsTail());
  Script2String* head = roomy->substring(rt(), 0, 610);
  ASSERT_TRUE(head->sharesUnits());
  Script2String* longer = roomy;
  Script2String::append(rt(), longer, make(u"!!"));  // in place again
  EXPECT_EQ(longer->chars(), head->chars());
  EXPECT_EQ(units(head), u"0123456789" + text + text);
  EXPECT_EQ(units(longer), u"0123456789" + text + text + u"!!");
}

TEST_F(Script2StringTest, ASharedSubstringKeepsItsBlock) {
  GCRoot<Script2String> kept(c());
  std::u16string text(5000, u'q');
  text[4000] = u'!';
  tq::testing::inFreshFrame([&] {
    Script2String* source = Script2String::make(rt(), text.c_str(), 5000, false);
    kept = source->substring(rt(), 1000, 5000);
  });
  tq::testing::wipeStack();
  c()->collect(false, true);
  c()->collect(false, true);
  ASSERT_TRUE(kept->sharesUnits());
  EXPECT_EQ(units(kept.get()), text.substr(1000));
  EXPECT_EQ(kept->chars()[3000], u'!');
}

TEST_F(Script2StringTest, CaseMappingAndEncodings) {
  EXPECT_EQ(units(make(u"abc")->toUpperCase(rt())), u"ABC");
  EXPECT_EQ(rt().emptyString()->toUpperCase(rt()), rt().emptyString());
  EXPECT_EQ(units(make(u"AbC\u00c9x")->toLowerCase(rt())), u"abc\u00e9x");
  EXPECT_TRUE(make(u"ab", true)->toUpperCase(rt())->legacy());

  EXPECT_TRUE(Script2String::fromUtf8(rt(), "A", 5)->legacy());
  EXPECT_FALSE(Script2String::fromUtf8(rt(), "A", 6)->legacy());
  EXPECT_EQ(Script2String::fromUtf8(rt(), "", 7), rt().emptyString());
  EXPECT_EQ(units(Script2String::fromUtf8(rt(), "caf\xc3\xa9", 7)), u"caf\u00e9");
  std::string big(1000, 'q');
  EXPECT_EQ(Script2String::fromUtf8(rt(), big.c_str(), 7)->length(), 1000u);

  char* t = make(u"caf\u00e9")->toUtf8();
  EXPECT_STREQ(t, "caf\xc3\xa9");
  std::free(t);
  t = make(u"a\u00e9\u4e2d", true)->toCodePageOrUtf8();
  EXPECT_STREQ(t, "a\xe9\x4e\x2d");
  std::free(t);
  EXPECT_EQ(rt().emptyString()->toUtf8(), nullptr);
}

// A piece widened from the one-byte form is the string substring makes:
// units, NUL, length, legacy flag and its behaviour when appended to,
// either side of the inline bound, at both ends, and with no form made.
TEST_F(Script2StringTest, AsciiPiecesAgreeWithSubstrings) {
  const uint32_t n = Script2String::kAsciiFormMinimum;
  std::u16string text(n, u'x');
  for (uint32_t i = 0; i < n; ++i) text[i] = char16_t(u' ' + i % 95);
  for (bool legacy : {false, true}) {
    for (bool formMade : {true, false}) {
      Script2String* s = Script2String::make(rt(), text.data(), n, legacy);
      if (formMade) {
        s->asciiUnits();
        ASSERT_NE(s->asciiUnits(), nullptr);
      }
      const uint32_t pieces[][2] = {{0, 1},  {5, 31},     {7, 32},     {9, 33},     {0, 64},
                                    {3, 65}, {n - 32, 32}, {n - 1, 1}, {n - 2, 5}, {n, 1},
                                    {4, 0}};
      for (const auto& p : pieces) {
        SCOPED_TRACE(std::to_string(p[0]) + "+" + std::to_string(p[1]) + (legacy ? " legacy" : "") +
                     (formMade ? "" : " no form"));
        Script2String* want = s->substring(rt(), p[0], int64_t(p[0]) + p[1]);
        Script2String* got = s->asciiSubstring(rt(), p[0], p[1]);
        c()->collect(true, true);
        EXPECT_EQ(units(got), units(want));
        EXPECT_EQ(got->chars()[got->length()], 0);
        EXPECT_EQ(got->legacy(), want->legacy());
        EXPECT_EQ(got->compare(want), 0);
        Script2String* grown = got;
        Script2String::append(rt(), grown, make(u"!"));
        EXPECT_EQ(units(grown), units(want) + u"!");
        EXPECT_EQ(units(got), units(want));  // the piece itself unchanged
      }
    }
  }
}

// Short strings keep their units inside the string, longer ones in a block
// of their own; lengths either side of that bound must behave alike.
TEST_F(Script2StringTest, ShortAndLongStringsAgreeOnEveryOperation) {
  struct Case {
    const char16_t* piece;  // repeated to each length below
    bool legacy;
  };
  const Case cases[] = {{u"aB", false}, {u"\u00c9x\u4e2d", false}, {u"q\u00e9", true}};
  for (const Case& k : cases) {
    for (uint32_t n : {1u, 2u, 31u, 32u, 33u, 34u, 64u, 65u}) {
      std::u16string ref;
      while (ref.size() < n) ref += k.piece;
      ref.resize(n);
      SCOPED_TRACE(std::to_string(n) + (k.legacy ? " legacy" : ""));
      Script2String* s = Script2String::make(rt(), ref.data(), n, k.legacy);
      // An equal text made through a rope, so it never shares s's form.
      Script2String* twin = Script2String::makeRope(
          rt(), Script2String::make(rt(), ref.data(), 1, k.legacy),
          Script2String::make(rt(), ref.data() + 1, n - 1, k.legacy));
      c()->collect(true, true);
      EXPECT_EQ(units(s), ref);
      EXPECT_EQ(s->chars()[n], 0);
      EXPECT_EQ(s->legacy(), k.legacy);
      EXPECT_EQ(s->charCodeAt(n - 1), double(ref[n - 1]));
      EXPECT_EQ(s->compare(twin), 0);
      EXPECT_EQ(s->compareWithUtf16(ref.data(), n, k.legacy), 0);
      EXPECT_NE(s->compareWithUtf16(ref.data(), n - 1, k.legacy), 0);
      EXPECT_TRUE(s->regionMatches(rt(), 0, -1, twin));
      EXPECT_EQ(units(s->substring(rt(), 1, n)), ref.substr(1));

      Script2String* twinFlat = twin;
      twinFlat->flatten();
      char* a = s->toCodePageOrUtf8();
      char* b = twinFlat->toCodePageOrUtf8();
      EXPECT_STREQ(a, b);
      std::free(a);
      std::free(b);

      std::u16string upper, lower;
      for (char16_t u : ref) {
        upper += char16_t(unicodeToUpper(u));
        lower += char16_t(unicodeToLower(u));
      }
      EXPECT_EQ(units(s->toUpperCase(rt())), upper);
      EXPECT_EQ(units(s->toLowerCase(rt())), lower);
      EXPECT_EQ(units(s), ref);  // the case maps copy

      // Appends on either side, then again onto the grown result; s keeps
      // its own text.
      Script2String* h = s;
      Script2String::append(rt(), h, twin);
      Script2String* grown = h;
      Script2String::append(rt(), h, s);
      EXPECT_EQ(units(grown), ref + ref);
      EXPECT_EQ(units(h), ref + ref + ref);
      Script2String* front = Script2String::make(rt(), u"<", 1, k.legacy);
      Script2String::append(rt(), front, s);
      EXPECT_EQ(units(front), u"<" + ref);
      EXPECT_EQ(units(s), ref);

      // Interning answers one name for both forms; the name keeps its text.
      Script2NameTable& names = rt().names();
      Script2String* name = names.internString(s);
      EXPECT_EQ(names.internString(twinFlat), name);
      if (!k.legacy) {
        EXPECT_EQ(names.internChars(ref.data(), n), name);
      }
      c()->collect(true, true);
      EXPECT_EQ(units(name), ref);
      EXPECT_EQ(units(name->lowerTwin()), k.legacy ? ref : lower);
    }
  }
}

TEST_F(Script2StringTest, FromVirtualMachineStrings) {
  const char16_t wide[] = u"\u00e9t\u00e9";
  String* vm = String::createDynamic(c(), wide, 3, 1, false, 0);
  Script2String* s = Script2String::fromScriptString(rt(), vm);
  EXPECT_EQ(units(s), u"\u00e9t\u00e9");
  EXPECT_FALSE(s->legacy());
  EXPECT_EQ(Script2String::fromScriptString(rt(), nullptr), rt().emptyString());
  EXPECT_EQ(rt().names().internScriptString(vm), rt().names().internChars(wide, 3));
  EXPECT_EQ(rt().names().internScriptString(nullptr), rt().emptyName());
}

TEST_F(Script2StringTest, LowerTwins) {
  Script2String* upper = rt().intern("Length");
  Script2String* lower = rt().intern("length");
  EXPECT_EQ(upper->lowerTwin(), lower);
  EXPECT_EQ(lower->lowerTwin(), lower);
  // Movies below version 6 intern without case, but twins stay exact.
  host().version = 5;
  Script2String* mixed = rt().intern("MiXeD");
  EXPECT_EQ(units(mixed->lowerTwin()), u"mixed");
  EXPECT_EQ(mixed->lowerTwin()->lowerTwin(), mixed->lowerTwin());
}

// --- the member-name table ---------------------------------------------------------

TEST_F(Script2StringTest, InterningAnswersOneStringPerText) {
  Script2NameTable& names = rt().names();
  int32_t used = names.used();
  Script2String* a = names.internChars(u"alpha", 5);
  EXPECT_EQ(names.internChars(u"alpha", 5), a);
  EXPECT_EQ(names.internString(make(u"alpha")), a);
  EXPECT_EQ(names.newMovieString("alpha"), a);
  EXPECT_EQ(names.used(), used + 1);
  EXPECT_EQ(names.internChars(u"", 0), rt().emptyName());
  EXPECT_EQ(names.newMovieString(nullptr), rt().emptyName());
  EXPECT_EQ(names.used(), used + 1);
  EXPECT_EQ(Script2NameTable::hash(u"ab", 2), ('a' << 4) ^ 'b');
}

TEST_F(Script2StringTest, IndexAndNumberNames) {
  Script2NameTable& names = rt().names();
  Script2String* five = names.indexName(5);
  EXPECT_EQ(names.indexName(5), five);
  EXPECT_EQ(units(five), u"5");
  EXPECT_TRUE(five->hasIndexValue());
  EXPECT_EQ(five->indexValue(), 5);
  uint32_t cache = names.indexCacheLength();
  EXPECT_EQ(units(names.indexName(1000000)), u"1000000");
  EXPECT_EQ(names.indexCacheLength(), cache);
  EXPECT_EQ(units(names.indexName(-3)), u"-3");
  EXPECT_EQ(units(names.indexName(INT32_MIN)), u"-2147483648");
  // One step past the cache grows it by a quarter.
  names.indexName(int32_t(cache));
  EXPECT_EQ(names.indexCacheLength(), cache * 5 / 4);
  EXPECT_EQ(units(names.numberName(0.5)), u"0.5");
  EXPECT_EQ(names.numberName(0.5), names.internChars(u"0.5", 3));
  // Only canonical decimal names spell an index.
  EXPECT_FALSE(rt().intern("05")->hasIndexValue());
  EXPECT_FALSE(rt().intern("2147483648")->hasIndexValue());
  EXPECT_TRUE(rt().intern("2147483647")->hasIndexValue());
  // An index name made first is the interned name of its text, with its own
  // index value and itself as lower twin, as one interned from text is.
  for (int32_t n : {0, 9, 10, 4321, 999999, 1000000, INT32_MAX}) {
    Script2String* made = names.indexName(n);
    std::string text = std::to_string(n);
    EXPECT_EQ(rt().intern(text.c_str()), made) << n;
    EXPECT_EQ(made->lowerTwin(), made) << n;
    EXPECT_EQ(made->indexValue(), n) << n;
  }
}

TEST_F(Script2StringTest, UnreachableNamesLeaveDeletedSlotsForReuse) {
  Script2NameTable& names = rt().names();
  tq::testing::inFreshFrame([&] {
    for (int i = 0; i < 50; ++i) {
      std::string t = "transient" + std::to_string(i);
      rt().intern(t.c_str());
    }
  });
  tq::testing::wipeStack();
  int32_t used = names.used();
  c()->collect(false, true);
  EXPECT_LE(names.used(), used - 50);
  int32_t deleted = names.deleted();
  EXPECT_GE(deleted, 50);
  // Re-interning takes a deleted slot (or an empty one before it).
  Script2String* again = rt().intern("transient7");
  EXPECT_EQ(units(again), u"transient7");
  EXPECT_LE(names.deleted(), deleted);
  EXPECT_EQ(rt().intern("length"), rt().nameLength());  // constants survive
}

TEST_F(Script2StringTest, TableGrowsAndKeepsEveryName) {
  Script2Value keep = newObject(4);
  Script2Object* k = keep.object();
  for (int i = 0; i < 3000; ++i) {
    std::string t = "n" + std::to_string(i);
    k->setMember(name(t.c_str()), num(i));
  }
  EXPECT_GT(rt().names().capacity(), 1024u);
  c()->collect(true, true);
  for (int i = 0; i < 3000; i += 7) {
    std::string t = "n" + std::to_string(i);
    ASSERT_EQ(script2ToInt32(rt(), get(k, t.c_str())), i) << t;
  }
}

}  // namespace
}  // namespace tq::script2
