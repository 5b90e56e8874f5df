// String, RegExp and the global text functions of the declared builtin
// library, called as script calls them (public names, prototype functions
// for primitive receivers) on a core that loaded the library.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "vm/builtins/regexp/regex_matcher.h"
#include "vm/builtins/regexp/regexp_object.h"
#include "vm/builtins/string/string_natives.h"
#include "vm/builtins/string/uri_coding.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/regexp/regexp_cache.h"
#include "vm/core/strings/string.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"

namespace tq {
namespace {

class StringRegExpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    heap_ = std::make_unique<testing::ThreadHeap>();
    installRecordBuiltinLibraryLoader();
    core_ = std::make_unique<testing::WorkerTestCore>(heap_->c(), nullptr, &exec_);
    AbcLoadContext ctx = builtin_library::readContext();
    std::span<const uint8_t> block = builtin_library::block();
    ScriptCore::BuiltinLibrary library{block.data(), block.size(), &ctx};
    core_->initBuiltins(nullptr, &library);
    top_ = std::make_unique<GCRoot<Toplevel>>(heap_->c(), createBuiltinToplevel(core_.get(), nullptr));
  }
  void TearDown() override {
    top_.reset();
    core_.reset();
    heap_.reset();
  }

  Toplevel* top() { return top_->get(); }
  ClassClosure* cls(uint32_t number) { return top()->builtinClass(number); }
  ClassClosure* stringClass() { return cls(9); }
  ClassClosure* regExpClass() { return cls(RegExpObject::kClassNumber); }
  Atom str(const char* s) { return core_->newStringUTF8(s)->toAtom(); }
  Atom str16(std::u16string_view u) { return core_->newStringUTF16(u.data(), int32_t(u.size()))->toAtom(); }
  Atom num(double d) { return atomFromDouble(heap_->c(), d); }
  std::string text(Atom a) { return utf8Text(core_->atomToString(a)); }
  std::u16string units(Atom a) {
    String* s = core_->atomToString(a);
    std::u16string u;
    for (int32_t i = 0; i < s->length(); ++i) u += char16_t(s->charCodeAt(i));
    return u;
  }
  Atom call(Atom fn, Atom receiver, std::initializer_list<Atom> args) {
    Atom argv[16] = {receiver};
    int32_t argc = 0;
    for (Atom a : args) argv[++argc] = a;
    return static_cast<ScriptObject*>(atomPointer(fn))->call(argc, argv);
  }
  // receiver.name(args...) through the public name.
  Atom method(Atom receiver, const char* name, std::initializer_list<Atom> args) {
    return call(top()->getPublicProperty(receiver, name), receiver, args);
  }
  Atom global(const char* name, std::initializer_list<Atom> args) {
    Atom g = top()->getPublicProperty(top()->builtinGlobal()->toAtom(), name);
    return call(g, top()->builtinGlobal()->toAtom(), args);
  }
  Atom regexp(const char* source, const char* flags = nullptr) {
    Atom argv[3] = {kUndefinedAtom, str(source), flags ? str(flags) : kUndefinedAtom};
    return regExpClass()->construct(flags ? 2 : 1, argv);
  }
  RegExpObject* re(Atom a) { return static_cast<RegExpObject*>(atomPointer(a)); }
  // The elements of an array, joined by "|".
  std::string joined(Atom array) {
    uint32_t n = uint32_t(atomToNumber(top()->getPublicProperty(array, "length")));
    std::string out;
    auto* o = static_cast<ScriptObject*>(atomPointer(array));
    for (uint32_t i = 0; i < n; ++i) out += (i ? "|" : "") + text(o->getUintProperty(i));
    return out;
  }
  template <class F>
  std::string raised(F&& fn) {
    try {
      fn();
    } catch (const ScriptException& x) {
      Atom v = x.exception->value();
      return text(top()->getPublicProperty(v, "name")) + " " + text(top()->getPublicProperty(v, "errorID"));
    }
    return "(nothing raised)";
  }

  exec::ExecutionManager exec_;
  std::unique_ptr<testing::ThreadHeap> heap_;
  std::unique_ptr<testing::WorkerTestCore> core_;
  std::unique_ptr<GCRoot<Toplevel>> top_;
};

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
    std::vector<Atom> args;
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

}  // namespace
}  // namespace tq
