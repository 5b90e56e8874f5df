// String, RegExp and the global text functions of the declared builtin
// library, called as script calls them (public names, prototype functions
// for primitive receivers) on a core that loaded the library.
#include <sys/mman.h>

#include <functional>

#include "vm/library/builtin/string_regexp_test_support.h"
#include "gc/collector/test_support.h"

using tq::testing::RootedAtoms;

namespace tq {
namespace {

const double kNaN = std::nan("");

// --- String positions -----------------------------------------------------------------------

TEST_F(StringRegExpTest, PositionMethodsConvertThenClamp) {
  const struct {
    const char* method;
    const char* receiver;
    std::vector<double> args;
    const char* search;  // first argument when set
    const char* want;
  } rows[] = {
      {"indexOf", "abcab", {-5}, "a", "0"},
      {"indexOf", "abcab", {2}, "a", "3"},
      {"indexOf", "abc", {99}, "", "3"},
      {"indexOf", "abc", {kNaN}, "a", "0"},
      {"lastIndexOf", "abcab", {-5}, "a", "-1"},
      {"lastIndexOf", "abcab", {-0.5}, "a", "0"},
      {"lastIndexOf", "abcab", {kNaN}, "a", "3"},
      {"lastIndexOf", "abcab", {2}, "a", "0"},
      {"charAt", "abc", {-0.5}, nullptr, "a"},
      {"charAt", "abc", {-1}, nullptr, ""},
      {"charAt", "abc", {3}, nullptr, ""},
      {"charAt", "abc", {kNaN}, nullptr, "a"},
      {"charCodeAt", "abc", {-0.5}, nullptr, "97"},
      {"charCodeAt", "abc", {-1}, nullptr, "NaN"},
      {"charCodeAt", "abc", {3}, nullptr, "NaN"},
      {"substr", "abcde", {-3}, nullptr, "cde"},
      {"substr", "abcde", {1, -1}, nullptr, ""},
      {"substr", "abcde", {1, 2}, nullptr, "bc"},
      {"substr", "abcde", {kNaN, 2}, nullptr, "ab"},
      {"substring", "abcde", {5, 2}, nullptr, "cde"},
      {"substring", "abcde", {2, 5}, nullptr, "cde"},
      {"substring", "abcde", {-INFINITY, INFINITY}, nullptr, "abcde"},
      {"slice", "abcde", {-2}, nullptr, "de"},
      {"slice", "abcde", {3, 1}, nullptr, ""},
      {"slice", "abcde", {1, -1}, nullptr, "bcd"},
      {"slice", "abcde", {kNaN, 2}, nullptr, "ab"},
  };
  for (const auto& row : rows) {
    RootedAtoms args;
    if (row.search) args.push_back(str(row.search));
    for (double d : row.args) args.push_back(num(d));
    Atom fn = top()->getPublicProperty(str(row.receiver), row.method);
    Atom argv[4] = {str(row.receiver)};
    for (size_t i = 0; i < args.size(); ++i) argv[i + 1] = args[i];
    Atom r = static_cast<ScriptObject*>(atomPointer(fn))->call(int32_t(args.size()), argv);
    EXPECT_EQ(text(r), row.want) << row.method << "(" << row.receiver << ")";
  }
}

// The int forms clamp the int as given; _substr works in 64 bits.
TEST_F(StringRegExpTest, IntFormsAndLargeCounts) {
  String* s = core_->newStringLatin1("abcde");
  EXPECT_EQ(utf8Text(stringSubstrIntNative(s, 2, 2147483647)), "cde");
  EXPECT_EQ(utf8Text(stringSubstrIntNative(s, 1073741824, 1073741824)), "");
  EXPECT_EQ(utf8Text(stringSubstrIntNative(s, 1, 2147483646)), "bcde");
  EXPECT_EQ(utf8Text(stringSubstrIntNative(s, -2, -1)), "");
  EXPECT_EQ(utf8Text(stringSubstringIntNative(s, 4, 1)), "bcd");
  EXPECT_EQ(utf8Text(stringSliceIntNative(s, -3, -1)), "cd");
  EXPECT_EQ(stringLastIndexOfIntNative(s, core_->newStringLatin1("a"), -1), -1);
  EXPECT_EQ(stringIndexOfIntNative(s, core_->newStringLatin1(""), 99), 5);
}

TEST_F(StringRegExpTest, PrototypeFunctionsConvertTheReceiver) {
  Atom proto = stringClass()->prototype()->toAtom();
  auto protoFn = [&](const char* name) { return top()->getPublicProperty(proto, name); };
  EXPECT_EQ(text(call(protoFn("charAt"), atomFromInt32(12345), {atomFromInt32(1)})), "2");
  EXPECT_EQ(text(call(protoFn("concat"), kTrueAtom, {atomFromInt32(1)})), "true1");
  EXPECT_EQ(text(method(str("ab"), "concat", {kNullObjectAtom, kUndefinedAtom})), "abnullundefined");
  EXPECT_EQ(text(method(str("aBc"), "toUpperCase", {})), "ABC");
  EXPECT_EQ(text(method(str("aBc"), "toLocaleLowerCase", {})), "abc");
  EXPECT_EQ(text(method(str("abc"), "startsWith", {str("ab")})), "true");
  EXPECT_EQ(text(method(str("abc"), "startsWith", {str("abcd")})), "false");
  EXPECT_EQ(text(method(str("abcbc"), "endsWith", {str("bc")})), "true");
  EXPECT_EQ(text(method(str("abc"), "endsWith", {kNullObjectAtom})), "false");
  EXPECT_EQ(top()->getPublicProperty(proto, "toLowerCase"), top()->getPublicProperty(proto, "toLocaleLowerCase"));
  EXPECT_EQ(top()->getPublicProperty(proto, "toUpperCase"), top()->getPublicProperty(proto, "toLocaleUpperCase"));
  // toString and valueOf: the prototype gives "", another receiver 1004.
  EXPECT_EQ(text(method(proto, "toString", {})), "");
  EXPECT_EQ(text(method(proto, "valueOf", {})), "");
  Atom toString = top()->getPublicProperty(proto, "toString");
  Atom valueOf = top()->getPublicProperty(proto, "valueOf");
  EXPECT_EQ(raised([&] { call(toString, atomFromInt32(5), {}); }), "TypeError 1004");
  EXPECT_EQ(raised([&] { call(valueOf, atomFromInt32(5), {}); }), "TypeError 1004");
  EXPECT_EQ(text(call(toString, str("x"), {})), "x");
}

TEST_F(StringRegExpTest, PrototypeEnumeratesNothingFromCharCodeStaysEnumerable) {
  ScriptObject* proto = stringClass()->prototype();
  EXPECT_EQ(proto->nextNameIndex(0), 0);
  ScriptObject* c = stringClass();
  bool found = false;
  for (int32_t i = c->nextNameIndex(0); i > 0; i = c->nextNameIndex(i))
    found |= text(c->nextName(i)) == "fromCharCode";
  EXPECT_TRUE(found);
}

TEST_F(StringRegExpTest, FromCharCode) {
  Atom c = stringClass()->toAtom();
  EXPECT_EQ(units(method(c, "fromCharCode", {atomFromInt32(-1)})), u"\u00FF");
  EXPECT_EQ(text(method(c, "fromCharCode", {atomFromInt32(65)})), "A");
  EXPECT_EQ(units(method(c, "fromCharCode", {atomFromInt32(0x1F600)})), u"\U0001F600");
  EXPECT_EQ(text(method(c, "fromCharCode", {})), "");
  EXPECT_EQ(text(method(c, "fromCharCode", {atomFromInt32(97), num(98.9), str("99")})), "abc");
  EXPECT_EQ(units(method(c, "fromCharCode", {atomFromInt32(0x263A)})), u"\u263A");
  // The class object's own function, not a closure of its K3 method: it
  // answers the same whatever receiver it is called with.
  Atom fn = top()->getPublicProperty(c, "fromCharCode");
  EXPECT_EQ(static_cast<ScriptObject*>(atomPointer(fn))->asMethodClosure(), nullptr);
  EXPECT_EQ(text(call(fn, kUndefinedAtom, {atomFromInt32(65), atomFromInt32(66)})), "AB");
  EXPECT_EQ(text(call(fn, str("x"), {atomFromInt32(67)})), "C");
}

// Null and undefined: compared as their text with compatibility flag 13
// (the builtin set a test call runs under has it), else 1 for the empty
// receiver and 0 for any other.
TEST_F(StringRegExpTest, LocaleCompare) {
  if (core_->currentCompatibilityBits() & kCompatLocaleCompareNullText) {
    EXPECT_EQ(text(method(str(""), "localeCompare", {kUndefinedAtom})), "-1");
    EXPECT_EQ(text(method(str("undefined"), "localeCompare", {kUndefinedAtom})), "0");
    EXPECT_EQ(text(method(str("nulm"), "localeCompare", {kNullObjectAtom})), "1");
  } else {
    EXPECT_EQ(text(method(str(""), "localeCompare", {kUndefinedAtom})), "1");
    EXPECT_EQ(text(method(str("a"), "localeCompare", {kUndefinedAtom})), "0");
    EXPECT_EQ(text(method(str("a"), "localeCompare", {kNullObjectAtom})), "0");
  }
  EXPECT_LT(atomToNumber(method(str("a"), "localeCompare", {str("b")})), 0);
  EXPECT_GT(atomToNumber(method(str("b"), "localeCompare", {str("a")})), 0);
  EXPECT_LT(atomToNumber(method(str("ab"), "localeCompare", {str("abc")})), 0);
  EXPECT_EQ(text(method(str("12"), "localeCompare", {atomFromInt32(12)})), "0");
}

// The builtins under the oldest compatibility set, where flags 13 and 15
// are clear.
class StringOldCompatibilityTest : public StringRegExpTest {
 protected:
  int32_t compatibilityLevel() const override { return 1; }
};

// Flag 13 clear: null and undefined are no text; the empty receiver
// answers 1, any other 0, whatever its text.
TEST_F(StringOldCompatibilityTest, LocaleCompareWithTheFlagClear) {
  ASSERT_EQ(core_->currentCompatibilityBits() & (kCompatLocaleCompareNullText | kCompatDecodeFourByteUtf8), 0u);
  const struct {
    const char* receiver;
    Atom other;
    const char* want;
  } rows[] = {
      {"", kUndefinedAtom, "1"},      {"", kNullObjectAtom, "1"},      {"a", kUndefinedAtom, "0"},
      {"undefined", kUndefinedAtom, "0"}, {"nulm", kNullObjectAtom, "0"}, {"zzz", kNullObjectAtom, "0"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(text(method(str(row.receiver), "localeCompare", {row.other})), row.want) << row.receiver;
  // Other values compare as before.
  EXPECT_LT(atomToNumber(method(str("a"), "localeCompare", {str("b")})), 0);
  EXPECT_EQ(text(method(str("12"), "localeCompare", {atomFromInt32(12)})), "0");
}

// Flag 15 clear: a four-byte sequence does not decode.
TEST_F(StringOldCompatibilityTest, FourByteSequencesNeedTheFlag) {
  for (const char* fn : {"decodeURI", "decodeURIComponent"})
    EXPECT_EQ(raised([&] { global(fn, {str("%F0%9F%98%80")}); }), "URIError 1052") << fn;
  EXPECT_EQ(units(global("decodeURIComponent", {str("%C3%A9%E2%98%BA")})), u"\u00E9\u263A");
  EXPECT_EQ(text(global("encodeURIComponent", {str16(u"\U0001F600")})), "%F0%9F%98%80");
}

TEST_F(StringRegExpTest, FourByteSequencesDecodeWithTheFlag) {
  ASSERT_NE(core_->currentCompatibilityBits() & kCompatDecodeFourByteUtf8, 0u);
  EXPECT_EQ(units(global("decodeURI", {str("%F0%9F%98%80")})), u"\U0001F600");
}

// --- String patterns: replace and split ----------------------------------------------------

TEST_F(StringRegExpTest, ReplaceWithAStringPattern) {
  // "$" sequences have no meaning: the replacement goes in literally, once.
  EXPECT_EQ(text(method(str("a.b.c"), "replace", {str("."), str("$&$1")})), "a$&$1b.c");
  EXPECT_EQ(text(method(str("abc"), "replace", {str("x"), str("y")})), "abc");
  EXPECT_EQ(text(method(str("a1a"), "replace", {atomFromInt32(1), kNullObjectAtom})), "anulla");
}

TEST_F(StringRegExpTest, SplitByString) {
  const struct {
    const char* s;
    Atom delim;
    double limit;  // NaN: none given
    const char* want;
    int count;
  } rows[] = {
      {"a,b,", 0, kNaN, "a|b|", 3},
      {"abc", 1, 2, "a|b", 2},
      {"", 0, kNaN, "", 1},
      {"a,b", 0, 0, "", 0},
      {"a,b,c", 0, 2, "a|b", 2},
      {"a,b,c", 0, 2147483648.0, "", 0},   // signed comparison: no piece
      {"abc", 1, 2147483648.0, "a|b|c", 3},  // empty delimiter: unsigned
      {",", 0, kNaN, "|", 2},
  };
  for (const auto& row : rows) {
    Atom d = row.delim == 1 ? str("") : str(",");
    Atom r = std::isnan(row.limit) ? method(str(row.s), "split", {d})
                                   : method(str(row.s), "split", {d, num(row.limit)});
    EXPECT_EQ(joined(r), row.want) << row.s;
    EXPECT_EQ(atomToNumber(top()->getPublicProperty(r, "length")), row.count) << row.s;
  }
  // An explicit null limit is no limit.
  EXPECT_EQ(joined(method(str("a,b,c"), "split", {str(","), kNullObjectAtom})), "a|b|c");
  // Wide text or a wide delimiter takes the general search; two narrow ones
  // the narrow one: the same pieces either way.
  EXPECT_EQ(joined(method(str("\xCE\xB1,\xCE\xB2,"), "split", {str(",")})), "\xCE\xB1|\xCE\xB2|");
  EXPECT_EQ(joined(method(str("a\xCE\xB1" "b\xCE\xB1"), "split", {str("\xCE\xB1")})), "a|b|");
  EXPECT_EQ(joined(method(str("a,b"), "split", {str("\xCE\xB1")})), "a,b");
  EXPECT_EQ(joined(method(str("ab,,cd,,"), "split", {str(",,"), num(2)})), "ab|cd");
  // More pieces than one stored run, by a two-unit delimiter, with and
  // without a limit that ends inside a later run.
  std::string many, all, first70;
  for (int i = 0; i < 150; ++i) {
    many += std::to_string(i) + "::";
    all += std::to_string(i) + "|";
    if (i < 70) first70 += (i ? "|" : "") + std::to_string(i);
  }
  for (double limit : {kNaN, 70.0, 151.0, 1000.0}) {
    Atom r = std::isnan(limit) ? method(str(many.c_str()), "split", {str("::")})
                               : method(str(many.c_str()), "split", {str("::"), num(limit)});
    EXPECT_EQ(joined(r), limit == 70.0 ? first70 : all) << limit;
    EXPECT_EQ(atomToNumber(top()->getPublicProperty(r, "length")), limit == 70.0 ? 70 : 151) << limit;
  }
}

// --- global functions ------------------------------------------------------------------------

TEST_F(StringRegExpTest, UriCodersBothWays) {
  const struct {
    const char16_t* plain;
    const char* component;  // encodeURIComponent
    const char* uri;        // encodeURI
  } rows[] = {
      {u"a b/c", "a%20b%2Fc", "a%20b/c"},
      {u"\u00E9\u263A", "%C3%A9%E2%98%BA", "%C3%A9%E2%98%BA"},
      {u"\U0001F600", "%F0%9F%98%80", "%F0%9F%98%80"},
      {u";/?:@&=+$,#", "%3B%2F%3F%3A%40%26%3D%2B%24%2C%23", ";/?:@&=+$,#"},
      {u"-_.!~*'()", "-_.!~*'()", "-_.!~*'()"},
      {u"", "", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(text(global("encodeURIComponent", {str16(row.plain)})), row.component);
    EXPECT_EQ(text(global("encodeURI", {str16(row.plain)})), row.uri);
    // Back, except the four-byte form, which needs compatibility flag 15.
    if (std::u16string_view(row.plain) == u"\U0001F600") continue;
    EXPECT_EQ(units(global("decodeURIComponent", {str(row.component)})), row.plain);
    EXPECT_EQ(units(global("decodeURI", {str(row.uri)})), row.plain);
  }
  EXPECT_EQ(text(global("decodeURI", {str("%2F%41")})), "%2FA");
  EXPECT_EQ(text(global("decodeURIComponent", {str("%2F%41%2f")})), "/A/");
  for (const char* bad : {"%E0%A4", "%C0%80", "%", "%4", "%zz", "%80", "%F8%80%80%80%80"})
    EXPECT_EQ(raised([&] { global("decodeURIComponent", {str(bad)}); }), "URIError 1052") << bad;
  EXPECT_EQ(raised([&] { global("encodeURIComponent", {str16(u"a\xD800")}); }), "URIError 1052");
  EXPECT_EQ(raised([&] { global("encodeURI", {str16(u"\xDC00z")}); }), "URIError 1052");
  // The four-byte form with the flag, and an encoded surrogate kept lone.
  EXPECT_EQ(decodeUri(u"%F0%9F%98%80", true, true), std::u16string(u"\U0001F600"));
  EXPECT_FALSE(decodeUri(u"%F0%9F%98%80", true, false));
  EXPECT_FALSE(decodeUri(u"%F4%90%80%80", true, true));  // above 0x10FFFF
  EXPECT_EQ(decodeUri(u"%ED%A0%80", true, false), std::u16string(1, char16_t(0xD800)));
  EXPECT_EQ(text(global("encodeURI", {kNullObjectAtom})), "null");
}

TEST_F(StringRegExpTest, EscapeAndUnescape) {
  const struct {
    const char16_t* plain;
    const char* escaped;
  } rows[] = {
      {u"\u00E9", "%E9"},
      {u"\u263A", "%u263A"},
      {u"aZ09@*_+-./", "aZ09@*_+-./"},
      {u" !~", "%20%21%7E"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(text(global("escape", {str16(row.plain)})), row.escaped);
    EXPECT_EQ(units(global("unescape", {str(row.escaped)})), row.plain);
  }
  const struct {
    const char* in;
    const char16_t* out;
  } lenient[] = {{"%zz", u"%zz"}, {"%", u"%"}, {"a%4", u"a%4"}, {"%u26", u"%u26"}, {"%u263a!", u"\u263A!"},
                 {"%U263A", u"%U263A"}};
  for (const auto& row : lenient) EXPECT_EQ(units(global("unescape", {str(row.in)})), row.out) << row.in;
}

TEST_F(StringRegExpTest, NumberAndNameFunctions) {
  EXPECT_EQ(text(global("parseInt", {str("  0x1F")})), "31");
  EXPECT_EQ(text(global("parseInt", {str("12px"), atomFromInt32(0)})), "12");
  EXPECT_EQ(text(global("parseInt", {str("z"), atomFromInt32(37)})), "NaN");
  EXPECT_EQ(text(global("parseInt", {str("-ff"), atomFromInt32(16)})), "-255");
  EXPECT_EQ(text(global("parseFloat", {str(" 3.5e1x")})), "35");
  EXPECT_EQ(text(global("parseFloat", {str("x")})), "NaN");
  EXPECT_EQ(text(global("isNaN", {str("x")})), "true");
  EXPECT_EQ(text(global("isFinite", {num(INFINITY)})), "false");
  EXPECT_EQ(text(global("isFinite", {str("2")})), "true");
  EXPECT_EQ(text(global("isXMLName", {str("a:b")})), "false");
  EXPECT_EQ(text(global("isXMLName", {str("1a")})), "false");
  EXPECT_EQ(text(global("isXMLName", {str("_ab1.c")})), "true");
  EXPECT_EQ(text(global("isXMLName", {kNullObjectAtom})), "false");
}

// --- RegExp --------------------------------------------------------------------------------

// The edge list of the native half, one row each: an operation on a fresh
// expression and its text.
TEST_F(StringRegExpTest, RegExpEdgeTable) {
  // The source /ab+c/gi with no flags: global, case-insensitive, source whole.
  Atom a = regexp("/ab+c/gi");
  EXPECT_EQ(text(top()->getPublicProperty(a, "source")), "/ab+c/gi");
  EXPECT_EQ(text(top()->getPublicProperty(a, "global")), "true");
  EXPECT_EQ(text(top()->getPublicProperty(a, "ignoreCase")), "true");
  EXPECT_EQ(text(top()->getPublicProperty(a, "multiline")), "false");

  // exec of a global expression with lastIndex beyond: null, lastIndex 0.
  Atom g = regexp("b", "g");
  top()->setPublicProperty(g, "lastIndex", atomFromInt32(9));
  EXPECT_EQ(method(g, "exec", {str("abc")}), kNullObjectAtom);
  EXPECT_EQ(text(top()->getPublicProperty(g, "lastIndex")), "0");

  // A global match of an empty match at the start: [] and lastIndex 1.
  Atom e = regexp("^", "g");
  EXPECT_EQ(joined(method(str("abc"), "match", {e})), "");
  EXPECT_EQ(text(top()->getPublicProperty(e, "lastIndex")), "1");

  const struct {
    const char* subject;
    const char* source;
    const char* flags;
    const char* replacement;
    const char* want;
  } replaces[] = {
      {"abc", "", "g", "-", "-a-b-c-"},
      {"abc", "x*", "g", "-", "-a-b-c-"},
      {"abcdefghijk", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "", "$10", "jk"},
      {"abk", "(a)(b)", "", "$10", "a0k"},
      {"ab", "(a)", "", "$0|$00|$$|$&|$`|$'|$9|$x", "$0|a|$|a||b|$9|$xb"},
      {"aaa", "a", "", "b", "baa"},
      {"aXbX", "x", "gi", "[$&]", "a[X]b[X]"},
      {"a.b", "(z)?\\.", "", "[$1]", "a[]b"},
      {"\u00e9t\u00e9", "t", "", "$'$`", "\u00e9\u00e9\u00e9\u00e9"},
  };
  for (const auto& row : replaces)
    EXPECT_EQ(text(method(str(row.subject), "replace", {regexp(row.source, row.flags), str(row.replacement)})),
              row.want)
        << row.source << " on " << row.subject;

  const struct {
    const char* subject;
    const char* source;
    double limit;
    const char* want;
  } splits[] = {
      {"abc", "", kNaN, "a|b|c"},
      {"abc", "x*", kNaN, "abc"},
      {"a1b2c", "\\d", kNaN, "a|b|c"},
      {"a1b2c", "(\\d)", kNaN, "a|1|b|2|c"},
      {"a1b2c", "(\\d)", 2, "a|1"},
      {"a1b2c", "\\d", 1, "a"},
      {"a,b,", ",", kNaN, "a|b|"},
      {"", "a", kNaN, ""},
      {"\u00e9\u00e9", "", kNaN, "\u00e9|\u00e9"},
  };
  for (const auto& row : splits) {
    Atom r = std::isnan(row.limit) ? method(str(row.subject), "split", {regexp(row.source)})
                                   : method(str(row.subject), "split", {regexp(row.source), num(row.limit)});
    EXPECT_EQ(joined(r), row.want) << row.source << " on " << row.subject;
  }
}

// Positions count the characters of the UTF-8 copy: one per BMP unit, one
// per surrogate pair (so one less than the String index after such a pair).
TEST_F(StringRegExpTest, PositionsCountUtf8Characters) {
  EXPECT_EQ(text(method(str("\u00e9aX"), "search", {regexp("X")})), "2");
  EXPECT_EQ(text(method(str("\U0001F600X"), "search", {regexp("X")})), "1");
  Atom m = method(regexp("X"), "exec", {str("\u00e9\u00e9X")});
  EXPECT_EQ(text(top()->getPublicProperty(m, "index")), "2");
  EXPECT_EQ(text(top()->getPublicProperty(m, "input")), "\u00e9\u00e9X");
  Atom g = regexp("\u00e9", "g");
  method(g, "exec", {str("a\u00e9\u00e9")});
  EXPECT_EQ(text(top()->getPublicProperty(g, "lastIndex")), "2");
  // lastIndex 3 on a two-character subject is beyond it: null, not a
  // search from the end.
  Atom h = regexp("$", "g");
  top()->setPublicProperty(h, "lastIndex", atomFromInt32(3));
  EXPECT_EQ(method(h, "exec", {str("\u00e9\u00e9")}), kNullObjectAtom);
  top()->setPublicProperty(h, "lastIndex", atomFromInt32(2));
  EXPECT_NE(method(h, "exec", {str("\u00e9\u00e9")}), kNullObjectAtom);
  // A lone surrogate reaches the engine as U+FFFD.
  EXPECT_EQ(text(method(str16(u"a\xD800" "b"), "search", {regexp("\uFFFDb")})), "1");
}

TEST_F(StringRegExpTest, ExecArraysAndNamedGroups) {
  Atom m = method(regexp("(a)(x)?(b)"), "exec", {str("zab")});
  EXPECT_EQ(text(top()->getPublicProperty(m, "length")), "4");
  auto* arr = static_cast<ScriptObject*>(atomPointer(m));
  EXPECT_EQ(text(arr->getUintProperty(0)), "ab");
  EXPECT_EQ(arr->getUintProperty(2), kUndefinedAtom);
  EXPECT_EQ(text(top()->getPublicProperty(m, "index")), "1");
  Atom n = method(regexp("(?P<year>\\d+)-(?P<tag>x)?"), "exec", {str("on 2024-")});
  EXPECT_EQ(text(top()->getPublicProperty(n, "year")), "2024");
  EXPECT_EQ(text(top()->getPublicProperty(n, "tag")), "");
  // A named group numbered above 48 makes the result null.
  std::string many;
  for (int i = 0; i < 48; ++i) many += "(a)";
  many += "(?P<late>a)";
  EXPECT_EQ(method(regexp(many.c_str()), "exec", {str(std::string(49, 'a').c_str())}), kNullObjectAtom);
  // A NUL inside a capture is a character.
  Atom z = method(regexp("a(.)b"), "exec", {str16(std::u16string(u"a\0b", 3))});
  EXPECT_EQ(units(static_cast<ScriptObject*>(atomPointer(z))->getUintProperty(1)), std::u16string(1, u'\0'));
}

TEST_F(StringRegExpTest, ClassCallsConstructionAndErrors) {
  Atom a = regexp("x", "g");
  Atom argv[3] = {kUndefinedAtom, a, kUndefinedAtom};
  EXPECT_EQ(regExpClass()->call(1, argv), a);
  EXPECT_EQ(regExpClass()->call(2, argv), a);
  Atom copy = regExpClass()->construct(1, argv);
  EXPECT_NE(copy, a);
  EXPECT_EQ(text(top()->getPublicProperty(copy, "global")), "true");
  EXPECT_EQ(re(copy)->pattern(), re(a)->pattern());
  argv[2] = str("i");
  EXPECT_EQ(raised([&] { regExpClass()->construct(2, argv); }), "TypeError 1100");
  EXPECT_EQ(raised([&] { regExpClass()->call(2, argv); }), "TypeError 1100");
  Atom none[1] = {kUndefinedAtom};
  EXPECT_EQ(text(top()->getPublicProperty(regExpClass()->construct(0, none), "source")), "");
  // Calling an expression runs exec.
  Atom called = re(regexp("b+"))->call(1, std::array<Atom, 2>{kUndefinedAtom, str("abbc")}.data());
  EXPECT_EQ(text(static_cast<ScriptObject*>(atomPointer(called))->getUintProperty(0)), "bb");
  // A null replacement function: 1006.
  EXPECT_EQ(raised([&] { re(a)->replaceWithFunction(core_->newStringLatin1("x"), nullptr); }), "TypeError 1006");
  // toString prints the flags in a fixed order; the prototype prints (?:).
  EXPECT_EQ(text(method(regexp("a/b", "xsmig"), "toString", {})), "/a/b/gimsx");
  Atom proto = regExpClass()->prototype()->toAtom();
  EXPECT_EQ(text(method(proto, "toString", {})), "/(?:)/");
  EXPECT_EQ(proto ? regExpClass()->prototype()->nextNameIndex(0) : -1, 0);
  Atom protoTest = top()->getPublicProperty(proto, "test");
  EXPECT_EQ(raised([&] { call(protoTest, str("x"), {str("x")}); }), "TypeError 1034");
  // The prototype's test converts null to the text "null"; no argument is "".
  EXPECT_EQ(text(call(protoTest, regexp("^null$"), {kNullObjectAtom})), "true");
  EXPECT_EQ(text(call(protoTest, regexp("^$"), {})), "true");
}

// A pattern the engine rejects raises nothing and never matches.
TEST_F(StringRegExpTest, RejectedPatternNeverMatches) {
  for (const char* bad : {"(", "a{2,1}", "[z-a]", "\\"}) {
    Atom r = regexp(bad, "g");
    EXPECT_EQ(method(r, "exec", {str("(a")}), kNullObjectAtom) << bad;
    EXPECT_EQ(text(method(str("(a"), "search", {r})), "-1") << bad;
    EXPECT_EQ(text(method(str("(a"), "replace", {r, str("x")})), "(a") << bad;
    EXPECT_EQ(joined(method(str("(a"), "split", {r})), "(a") << bad;
    EXPECT_EQ(joined(method(str("(a"), "match", {r})), "") << bad;
  }
}

TEST_F(StringRegExpTest, ReplaceWithFunctionArguments) {
  std::vector<std::string> seen;
  // A script function is out of reach here: an object whose call records
  // its arguments stands in (the operation only calls it).
  struct Recorder final : ScriptObject {
    Recorder(DispatchTable* t, ScriptObject* d, std::vector<std::string>* s, ScriptCore* k)
        : ScriptObject(t, d), seen(s), core_(k) {}
    Atom call(int32_t argc, Atom* argv) override {
      std::string line;
      for (int32_t i = 1; i <= argc; ++i) line += (i > 1 ? "," : "") + utf8Text(core_->atomToString(argv[i]));
      seen->push_back(line);
      return core_->newStringLatin1("<>")->toAtom();
    }
    std::vector<std::string>* seen;
    ScriptCore* core_;
  };
  // Any table whose instances are at least this large will do.
  DispatchTable* t = regExpClass()->instanceVTable();
  static_assert(sizeof(Recorder) <= sizeof(RegExpObject));
  auto* fn = ::new (ScriptObject::allocate(t, sizeof(Recorder)))
      Recorder(t, top()->objectClass()->prototype(), &seen, core_.get());
  String* s = core_->newStringUTF8("\u00e9ab-ab");
  EXPECT_EQ(utf8Text(re(regexp("a(x)?(b)", "g"))->replaceWithFunction(s, fn)), "\u00e9<>-<>");
  EXPECT_EQ(seen, (std::vector<std::string>{"ab,,b,1,\u00e9ab-ab", "ab,,b,4,\u00e9ab-ab"}));
  seen.clear();
  // Every empty match but the one at the very end.
  EXPECT_EQ(utf8Text(re(regexp("", "g"))->replaceWithFunction(core_->newStringLatin1("abc"), fn)), "<>a<>b<>c");
  EXPECT_EQ(seen.size(), 3u);
  seen.clear();
  EXPECT_EQ(utf8Text(re(regexp("b"))->replaceWithFunction(core_->newStringLatin1("abcb"), fn)), "a<>cb");
  // A String pattern with a script function (called with an undefined
  // receiver, which the call path makes the global object): once.
  Atom concat = top()->getPublicProperty(stringClass()->prototype()->toAtom(), "concat");
  EXPECT_EQ(text(method(str("xaya"), "replace", {str("a"), concat})), "x[object global]a1xayaya");
}

// Decision: the cache keys by the very String objects and a hit restores
// the flags with the compiled pattern.
TEST_F(StringRegExpTest, CacheHitRestoresFlags) {
  Atom source = str("(?P<n>a)"), flags = str("gi");
  Atom argv[3] = {kUndefinedAtom, source, flags};
  Atom first = regExpClass()->construct(2, argv);
  Atom second = regExpClass()->construct(2, argv);
  EXPECT_EQ(re(first)->pattern(), re(second)->pattern());
  EXPECT_GT(re(first)->bytesUsed(), re(first)->pattern()->codeSize());
  EXPECT_EQ(text(top()->getPublicProperty(second, "global")), "true");
  EXPECT_EQ(text(top()->getPublicProperty(second, "ignoreCase")), "true");
  EXPECT_TRUE(re(second)->hasNamedGroups());
  EXPECT_EQ(text(top()->getPublicProperty(method(second, "exec", {str("A")}), "n")), "A");
  // No flags argument is a key too: the flags read from the source return.
  Atom slashed = str("/b/g");
  Atom one[2] = {kUndefinedAtom, slashed};
  Atom third = regExpClass()->construct(1, one);
  Atom fourth = regExpClass()->construct(1, one);
  EXPECT_EQ(re(third)->pattern(), re(fourth)->pattern());
  EXPECT_EQ(text(top()->getPublicProperty(fourth, "global")), "true");
}

// The compile guard stops the engine with the stack low; 1023 is raised
// once the engine returned, the cache entry stays empty and the next
// compile (with room again) works.
TEST_F(StringRegExpTest, StackGuardRaisesStackOverflowAfterTheEngineReturns) {
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "(";
  deep += "a";
  for (int i = 0; i < 200; ++i) deep += ")";
  Atom source = str(deep.c_str()), flags = str("");
  ClassClosure* c = regExpClass();  // made before the stack is short
  uintptr_t saved = core_->stackLimit();
  char here;
  Atom thrown = kUndefinedAtom;
  try {
    struct Restore {
      ScriptCore* core;
      uintptr_t limit;
      ~Restore() { core->setStackLimit(limit); }
    } restore{core_.get(), saved};
    core_->setStackLimit(reinterpret_cast<uintptr_t>(&here) - 1024);
    Atom argv[3] = {kUndefinedAtom, source, flags};
    c->construct(2, argv);
  } catch (const ScriptException& x) {
    thrown = x.exception->value();
  }
  std::string got = text(top()->getPublicProperty(thrown, "errorID"));
  EXPECT_EQ(got, "1023");
  EXPECT_FALSE(core_->regExpCache().contains(core_->atomToString(source), core_->atomToString(flags)));
  Atom argv[3] = {kUndefinedAtom, source, flags};
  Atom ok = regExpClass()->construct(2, argv);
  EXPECT_NE(method(ok, "exec", {str("a")}), kNullObjectAtom);
  EXPECT_TRUE(core_->regExpCache().contains(core_->atomToString(source), core_->atomToString(flags)));
}

// A failed allocation during a match is "no match", never an abort.
TEST_F(StringRegExpTest, AllocationFailureDuringMatchIsNoMatch) {
  Atom r = regexp("(a+)+b");
  regex::failMatchAllocationsAfterForTesting(0);
  Atom got = method(r, "exec", {str("aab")});
  regex::failMatchAllocationsAfterForTesting(-1);
  EXPECT_EQ(got, kNullObjectAtom);
  EXPECT_NE(method(r, "exec", {str("aab")}), kNullObjectAtom);
}

// The engine giving up at its match limit is an Error naming the pattern,
// catchable, from every operation that matches; a "no match" there would be
// a wrong answer (replace would return the subject, match an empty list).
TEST_F(StringRegExpTest, MatchLimitRaisesNamingThePattern) {
  Atom subject = str((std::string(5000, 'a') + "!").c_str());
  const char* source = "(\\w+\\s?)*$";
  struct Case {
    const char* name;
    std::function<Atom(Atom)> op;
  };
  const Case cases[] = {
      {"exec", [&](Atom r) { return method(r, "exec", {subject}); }},
      {"test", [&](Atom r) { return method(r, "test", {subject}); }},
      {"match", [&](Atom r) { return method(subject, "match", {r}); }},
      {"search", [&](Atom r) { return method(subject, "search", {r}); }},
      {"replace with a String", [&](Atom r) { return method(subject, "replace", {r, str("-")}); }},
      {"replace with a function", [&](Atom r) { return method(subject, "replace", {r, top()->getPublicProperty(str(""), "concat")}); }},
      {"split", [&](Atom r) { return method(subject, "split", {r}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Atom r = regexp(source, "g");
    EXPECT_EQ(raised([&] { c.op(r); }), "Error 1099");
  }
  try {
    method(subject, "replace", {regexp(source, "g"), str("-")});
    ADD_FAILURE() << "nothing raised";
  } catch (const ScriptException& x) {
    EXPECT_EQ(text(top()->getPublicProperty(x.exception->value(), "message")),
              "Error #1099: The regular expression (\\w+\\s?)*$ gave up at the matching engine's limits.");
  }
  // Within the limits the same pattern answers.
  EXPECT_EQ(text(method(str("ab cd!"), "replace", {regexp(source, "g"), str("-")})), "ab cd!-");
}

// Results past the longest string there is raise a catchable RangeError
// before anything is allocated, where the collector's too-large abort once
// ended the process. The long operand is a static string over untouched
// (unbacked) pages: 2^30 8-bit units, a 16-bit unit or a copy of it more
// passes the limit.
TEST_F(StringRegExpTest, ResultsPastTheLongestStringRaise) {
  const size_t n = size_t(1) << 30;
  void* pages = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  Atom big = String::createLatin1(core_.get(), static_cast<const char*>(pages), int32_t(n), 0, true)->toAtom();
  Atom wide = str16(u"\u0100");
  ClassClosure* arrays = top()->builtinClass(builtin_classes::kArray);
  auto array = [&](std::initializer_list<Atom> xs) {
    Atom argv[4] = {kNullObjectAtom};
    int32_t argc = 0;
    for (Atom x : xs) argv[++argc] = x;
    return arrays->construct(argc, argv);
  };
  struct Case {
    const char* what;
    std::function<Atom()> op;
  };
  const Case cases[] = {
      {"concat with itself", [&] { return method(big, "concat", {big}); }},
      {"concat of a 16-bit unit", [&] { return method(big, "concat", {wide}); }},
      {"join", [&] { return method(array({big, big}), "join", {str("")}); }},
      {"join's separator", [&] { return method(array({big, str("")}), "join", {wide}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(raised([&] { c.op(); }), "RangeError 1133");
  }
  // Below the limit the same operations work.
  EXPECT_EQ(text(method(str("ab"), "concat", {wide})), "ab\u0100");
  // The pages stay mapped: the collector may still hold the static string.
}

TEST(RegexMatcherTest, CompilesAndMatchesWithoutACore) {
  RegexMatcher m;
  ASSERT_TRUE(m.compile("(\\w+)@(\\w+)", regex::kCaseless));
  regex::MatchState state;
  std::string_view subject = "mail: Ann@Host!";
  ASSERT_EQ(m.match(subject, 0, state), 3);
  std::string group;
  EXPECT_EQ(m.copyCapture(subject, state, 2, group), 4);
  EXPECT_EQ(group, "Host");
  EXPECT_LT(m.match(subject, 11, state), 0);
  EXPECT_LT(m.match(subject, 99, state), 0);
  EXPECT_FALSE(m.compile("(", 0));
  EXPECT_LT(m.match(subject, 0, state), 0);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// Replace callbacks that allocate and force collections (heap verifier on)
// while expressions, cache entries, subjects and the partial output are live.
TEST_F(StringRegExpTest, ReplaceCallbacksSurviveCollections) {
  Collector* c = heap_->c();
  c->setVerifyHeap(true);
  struct Collecting final : ScriptObject {
    Collecting(DispatchTable* t, ScriptObject* d, Toplevel* top) : ScriptObject(t, d), top_(top) {}
    Atom call(int32_t argc, Atom* argv) override {
      ScriptCore* k = top_->core();
      // Garbage, a new expression (its own cache entry) and a collection.
      for (int i = 0; i < 20; ++i) k->newStringUTF8("\u00e9garbage \u4e2d", -1);
      RegExpObject* other = RegExpObject::create(top_, k->newStringLatin1("[a-z]+"), k->newStringLatin1("g"));
      Collector::collectorOf(this)->collect();
      Atom found = other->execText(k->newStringLatin1("xy"));
      String* piece = k->atomToString(static_cast<ScriptObject*>(atomPointer(found))->getUintProperty(0));
      return k->concatStrings(k->atomToString(argv[1]), piece)->toAtom();
    }
    Toplevel* top_;
  };
  DispatchTable* t = regExpClass()->instanceVTable();
  static_assert(sizeof(Collecting) <= sizeof(RegExpObject));
  auto* fn = ::new (ScriptObject::allocate(t, sizeof(Collecting)))
      Collecting(t, top()->objectClass()->prototype(), top());
  GCRootRC<ScriptObject> keep(c, fn);
  for (int round = 0; round < 5; ++round) {
    String* subject = core_->newStringUTF8("\u00e9a1 b22 \u4e2dc333");
    RegExpObject* r = re(regexp("(\\d)(\\d*)", "g"));
    String* out = r->replaceWithFunction(subject, fn);
    EXPECT_EQ(utf8Text(out), "\u00e9a1xy b22xy \u4e2dc333xy");
    Atom m = method(r->toAtom(), "exec", {subject->toAtom()});
    EXPECT_EQ(text(static_cast<ScriptObject*>(atomPointer(m))->getUintProperty(0)), "1");
    EXPECT_EQ(utf8Text(stringReplace(top(), subject, pc::Value::ofObject(r), pc::Value::of(core_->newStringLatin1("<$2>")))),
              "\u00e9a<> b<2> \u4e2dc<33>");
  }
  c->collect();
  EXPECT_EQ(c->verifierFailures(), 0u);
}

// A global match and a split by an expression read the match data directly;
// here they are held against the same operations written with exec (which
// builds the full result each time) over ASCII, Latin-1, BMP and 16-bit
// ASCII subjects, empty matches, captures, limits and the flags.
TEST_F(StringRegExpTest, MatchAndSplitAgreeWithExec) {
  auto shown = [&](Atom a) { return a == kUndefinedAtom ? std::string("<u>") : text(a); };
  auto subjectOf = [&](const char* utf8, bool wide) {
    String* s = core_->newStringUTF8(utf8);
    if (!wide) return s;
    std::u16string u = units(s->toAtom());
    return String::createUTF16(core_.get(), u.data(), int32_t(u.size()), 1);
  };
  auto lastIndex = [&](Atom r) { return int32_t(atomToNumber(top()->getPublicProperty(r, "lastIndex"))); };
  // match with g, as a loop of exec from lastIndex 0.
  auto matchByExec = [&](String* s, const char* source, const char* flags, int32_t& last) {
    Atom g = regexp(source, flags);
    std::vector<std::string> out;
    int32_t before = 0;
    while (true) {
      before = lastIndex(g);
      Atom m = method(g, "exec", {s->toAtom()});
      if (m == kNullObjectAtom) {
        before = 0;
        break;
      }
      if (lastIndex(g) == before) break;
      out.push_back(shown(static_cast<ScriptObject*>(atomPointer(m))->getUintProperty(0)));
    }
    last = before == 0 ? 1 : before;
    return out;
  };
  // split, with each match found by exec of a global copy from the position.
  auto splitByExec = [&](String* s, const char* source, const char* flags, uint32_t limit) {
    std::string g = std::string(flags) + "g";
    Atom re = regexp(source, g.c_str());
    bool emptySource = !*source;
    std::vector<std::string> out;
    int32_t len = s->length(), pos = 0;
    auto done = [&] { return out.size() >= limit; };
    while (true) {
      top()->setPublicProperty(re, "lastIndex", atomFromInt32(pos));
      Atom m = method(re, "exec", {s->toAtom()});
      if (m == kNullObjectAtom) break;
      auto* arr = static_cast<ScriptObject*>(atomPointer(m));
      int32_t ms = int32_t(atomToNumber(top()->getPublicProperty(m, "index")));
      int32_t me = ms + core_->atomToString(arr->getUintProperty(0))->length();
      int32_t from = pos, to;
      if (ms == me) {
        if (!emptySource) break;
        if (pos >= len) {
          pos = len + 1;
          break;
        }
        to = pos = pos + 1;
      } else {
        to = ms;
        pos = me;
      }
      if (pos > len) break;
      out.push_back(text(s->substring(core_.get(), from, to)->toAtom()));
      if (done()) break;
      uint32_t n = uint32_t(atomToNumber(top()->getPublicProperty(m, "length")));
      for (uint32_t i = 1; i < n && !done(); ++i) out.push_back(shown(arr->getUintProperty(i)));
      if (done()) break;
    }
    if (!done() && pos <= len) out.push_back(text(s->substring(core_.get(), pos, len)->toAtom()));
    return out;
  };
  auto elements = [&](Atom array) {
    uint32_t n = uint32_t(atomToNumber(top()->getPublicProperty(array, "length")));
    std::vector<std::string> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(shown(static_cast<ScriptObject*>(atomPointer(array))->getUintProperty(i)));
    return out;
  };
  std::string late;  // a named group above 48: no match at all
  for (int i = 0; i < 48; ++i) late += "(,)?";
  late += "(?P<late>,)";
  const char* subjects[] = {"ab, cd,,ef\tgh ,\nij", "\u00e9t\u00e9, caf\u00e9,,na\u00efve", "\u4e2d,\u6587 ab,\u00e9,",
                            "AbC\nabc\nABC", "", ","};
  const struct {
    const char* source;
    const char* flags;
    uint32_t limit;
  } rows[] = {
      {"\\w+", "", 0xFFFFFFFFu}, {",", "", 0xFFFFFFFFu},  {",", "", 2},      {"(,)(x)?", "", 0xFFFFFFFFu},
      {"(,)(x)?", "", 3},        {"", "", 0xFFFFFFFFu},   {"", "", 2},       {"x*", "", 0xFFFFFFFFu},
      {",?", "", 0xFFFFFFFFu},   {"^abc", "im", 0xFFFFFFFFu}, {"c.a", "is", 0xFFFFFFFFu},
      {"[^,\\s]+", "", 0xFFFFFFFFu}, {"(?P<w>\\w)\\w*", "", 0xFFFFFFFFu}, {late.c_str(), "", 0xFFFFFFFFu},
      {"$", "m", 0xFFFFFFFFu},
  };
  for (const char* subject : subjects) {
    for (bool wide : {false, true}) {
      for (const auto& row : rows) {
        String* s = subjectOf(subject, wide);
        std::string g = std::string(row.flags) + "g";
        int32_t wantLast = 0;
        std::vector<std::string> want = matchByExec(s, row.source, g.c_str(), wantLast);
        Atom re = regexp(row.source, g.c_str());
        EXPECT_EQ(elements(method(s->toAtom(), "match", {re})), want)
            << "match /" << row.source << "/" << g << " on " << subject << (wide ? " (16-bit)" : "");
        EXPECT_EQ(lastIndex(re), wantLast) << "lastIndex after /" << row.source << "/" << g << " on " << subject;
        if (!*subject) continue;  // an empty subject never reaches the expression
        Atom by = regexp(row.source, row.flags);
        Atom got = row.limit == 0xFFFFFFFFu ? method(s->toAtom(), "split", {by})
                                            : method(s->toAtom(), "split", {by, num(row.limit)});
        EXPECT_EQ(elements(got),
                  splitByExec(s, row.source, row.flags, row.limit))
            << "split /" << row.source << "/" << row.flags << " on " << subject << (wide ? " (16-bit)" : "");
      }
    }
  }
}

}  // namespace
}  // namespace tq
