// The declared builtin library loaded for real: a core reads its block as
// the core's builtin library, the toplevel runs its scripts, and script-side
// calls reach the precompiled bodies and the natives of vm/builtins/core.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <thread>

#include "vm/builtins/core/core_classes.h"
#include "vm/builtins/core/error_classes.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/names/namespace.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/support/aot_support.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"
#include "vm/library/builtin/builtin_test_core.h"

namespace tq {
namespace {

class BuiltinLibraryTest : public BuiltinLibraryCoreTest {
 protected:

  Atom str(const char* s) { return core_->internStringLatin1(s)->toAtom(); }
  std::string text(Atom a) { return utf8Text(core_->atomToString(a)); }
  // cls.name(args...) as script calls a static.
  Atom callStatic(uint32_t number, const char* name, std::initializer_list<Atom> args) {
    Atom fn = top()->getPublicProperty(cls(number)->toAtom(), name);
    Atom argv[12] = {cls(number)->toAtom()};
    int32_t argc = 0;
    for (Atom a : args) argv[++argc] = a;
    return static_cast<ScriptObject*>(atomPointer(fn))->call(argc, argv);
  }
  // receiver.name(args...) through the public name (a prototype function
  // for a primitive receiver).
  Atom callMethod(Atom receiver, const char* name, std::initializer_list<Atom> args) {
    Atom fn = top()->getPublicProperty(receiver, name);
    Atom argv[12] = {receiver};
    int32_t argc = 0;
    for (Atom a : args) argv[++argc] = a;
    return static_cast<ScriptObject*>(atomPointer(fn))->call(argc, argv);
  }
  Atom num(double d) { return atomFromDouble(heap_->c(), d); }
  Atom prototypeOf(uint32_t number) { return cls(number)->prototype()->toAtom(); }
  // The error a call raised: "#id Class: message".
  template <class F>
  std::string raised(F&& fn) {
    try {
      fn();
    } catch (const ScriptException& x) {
      Atom v = x.exception->value();
      return text(top()->getPublicProperty(v, "name")) + " " + text(top()->getPublicProperty(v, "errorID")) + " " +
             text(top()->getPublicProperty(v, "message"));
    }
    return "(nothing raised)";
  }

};

TEST_F(BuiltinLibraryTest, RecordBindsEveryClassAtItsNumber) {
  const pc::AotAbcInfo& r = builtin_library::record();
  ConstantPool* pool = top()->builtinEnv()->pool();
  EXPECT_EQ(pool->instanceTraits.size(), 60u);
  // A thunk exactly where the function table has no entry; an interface's
  // initializer (never bound to its type by the reader) is bound to nothing.
  std::set<int32_t> natives;
  for (const pc::NativeMethodRecord* n = r.nativeMethods; n->method != -1; ++n) natives.insert(n->method);
  size_t interfaces = 0, unbound = 0;
  for (uint32_t i = 0; i < pool->instanceTraits.size(); ++i) interfaces += pool->instanceTraits[i]->isInterface();
  for (uint32_t i = 0; i < pool->methods.size(); ++i) {
    if (natives.count(int32_t(i)) == 0 && r.functions[i] == nullptr) {
      // An interface's members have a declarer and no body anywhere.
      if (pool->methods[i]->isBound() && pool->methods[i]->declarer()->isInterface()) continue;
      ++unbound;
      EXPECT_FALSE(pool->methods[i]->isBound()) << "method " << i;
      continue;
    }
    EXPECT_NE(natives.count(int32_t(i)) == 1, r.functions[i] != nullptr) << "method " << i;
  }
  EXPECT_EQ(interfaces, 7u);
  EXPECT_EQ(unbound, interfaces);
  // Math 20, Number 20, float 22, Object 5, Class 1, Function 6, Namespace 2, MethodClosure 2, Array 25, Error 2,
  // String 23, RegExp 9, the global functions 12, the class alias functions 2, type description 3, the five
  // vector families 21 each, JSON 2, Date 40, TimeZone 7, Dictionary 1, Proxy, Mutex, Condition and the memory
  // intrinsics 14, ObjectEncoding 2, ByteArray 52, XML 49, XMLList 38, QName 2, ObjectInput 18,
  // ObjectOutput 15, DynamicPropertyOutput 1
  EXPECT_EQ(natives.size(), 500u);
  // 23 scripts: S0 (the alias functions) and S1 (nothing) included.
  EXPECT_EQ(pool->scriptTraits.size(), 23u);
  // The value classes' and Math's class objects are vm/builtins/core's.
  EXPECT_NE(dynamic_cast<NumberClass*>(cls(NumberClass::kClassNumber)), nullptr);
  EXPECT_NE(dynamic_cast<BooleanClass*>(cls(BooleanClass::kClassNumber)), nullptr);
  EXPECT_NE(mathClassOf(top()), nullptr);
}

TEST_F(BuiltinLibraryTest, ValueClassesCallIsConstruct) {
  const struct {
    uint32_t cls;
    Atom arg;
    const char* text;
  } rows[] = {
      {NumberClass::kClassNumber, 0, "3"},  // arg: the string "3"
      {IntClass::kClassNumber, 0, "3"},
      {UIntClass::kClassNumber, atomFromInt32(-1), "4294967295"},
      {BooleanClass::kClassNumber, atomFromInt32(0), "false"},
  };
  for (const auto& row : rows) {
    Atom argv[2] = {kUndefinedAtom, row.arg ? row.arg : str("3")};
    EXPECT_EQ(text(cls(row.cls)->call(1, argv)), row.text) << row.cls;
    EXPECT_EQ(text(cls(row.cls)->construct(1, argv)), row.text) << row.cls;
  }
  Atom none[1] = {kUndefinedAtom};
  EXPECT_EQ(text(cls(NumberClass::kClassNumber)->call(0, none)), "0");
  EXPECT_EQ(text(top()->getPublicProperty(cls(IntClass::kClassNumber)->toAtom(), "MAX_VALUE")), "2147483647");
}

// The classes whose call is construct, by the class type's flag: call and
// construct agree for 0-2 arguments ("3", "x"), errors included. Arrays are
// compared by length (this library's Array has no text of its own yet).
TEST_F(BuiltinLibraryTest, CallIsConstructTable) {
  const struct {
    uint32_t cls;
    const char* want[3];  // by argc
  } rows[] = {
      // Array: its constructor comes with the array work; until then only
      // the agreement of call and construct is checked with arguments.
      {10, {"length 0", nullptr, nullptr}},
      {BooleanClass::kClassNumber, {"false", "true", "true"}},
      {FloatClass::kClassNumber, {"0", "3", "ArgumentError 1063"}},
      {2, {"TypeError 1107", "TypeError 1107", "TypeError 1107"}},  // Function
      {IntClass::kClassNumber, {"0", "3", "3"}},
      {NumberClass::kClassNumber, {"0", "3", "3"}},
      {UIntClass::kClassNumber, {"0", "3", "3"}},
  };
  auto result = [&](uint32_t c, bool viaCall, int32_t argc) {
    Atom argv[3] = {kUndefinedAtom, str("3"), str("x")};
    std::string out;
    std::string err = raised([&] {
      Atom r = viaCall ? cls(c)->call(argc, argv) : cls(c)->construct(argc, argv);
      out = c == 10 ? "length " + text(top()->getPublicProperty(r, "length")) : text(r);
    });
    return err == "(nothing raised)" ? out : err.substr(0, err.find(' ', err.find(' ') + 1));
  };
  for (const auto& row : rows) {
    EXPECT_TRUE(cls(row.cls)->traits()->hasFlag(tflags::kCallConstructs)) << row.cls;
    for (int32_t argc = 0; argc < 3; ++argc) {
      std::string called = result(row.cls, true, argc);
      EXPECT_EQ(called, result(row.cls, false, argc)) << "class " << row.cls << ", argc " << argc;
      if (row.want[argc]) {
        EXPECT_EQ(called, row.want[argc]) << "class " << row.cls << ", argc " << argc;
      }
    }
  }
  // Object's call still converts (no flag).
  EXPECT_FALSE(cls(0)->traits()->hasFlag(tflags::kCallConstructs));
}

TEST_F(BuiltinLibraryTest, MathThroughTheThunks) {
  Atom m = cls(MathClass::kClassNumber)->toAtom();
  EXPECT_EQ(atomToNumber(top()->getPublicProperty(m, "PI")), 3.141592653589793);
  EXPECT_EQ(atomToNumber(top()->getPublicProperty(m, "SQRT1_2")), 0.7071067811865476);
  EXPECT_EQ(text(callStatic(18, "abs", {atomFromInt32(-2)})), "2");
  EXPECT_EQ(text(callStatic(18, "pow", {atomFromInt32(2), atomFromInt32(10)})), "1024");
  EXPECT_EQ(text(callStatic(18, "round", {atomFromDouble(heap_->c(), 0.49999999999999994)})), "0");
  // Defaults reach the natives: no argument is -Infinity for max, +Infinity
  // for min; rest values fold in.
  EXPECT_EQ(text(callStatic(18, "max", {})), "-Infinity");
  EXPECT_EQ(text(callStatic(18, "min", {})), "Infinity");
  EXPECT_EQ(text(callStatic(18, "max", {atomFromInt32(1), atomFromInt32(5), atomFromInt32(9), atomFromInt32(2)})),
            "9");
  EXPECT_EQ(text(callStatic(18, "min", {atomFromInt32(4), atomFromInt32(5), str("x")})), "NaN");
  mathClassOf(top())->seedWith(7);
  double r = atomToNumber(callStatic(18, "random", {}));
  EXPECT_TRUE(r >= 0 && r < 1);
  EXPECT_NE(raised([&] { callStatic(18, "abs", {}); }).find("ArgumentError 1063"), std::string::npos);
  Atom argv[1] = {m};
  EXPECT_NE(raised([&] { cls(18)->call(0, argv); }).find("TypeError 1075"), std::string::npos);
}

// The block's own numbering: every script's initializer where the layout
// puts it, the interfaces' members bound to nothing, the counts by kind.
TEST_F(BuiltinLibraryTest, MethodNumbersFollowTheLayout) {
  const pc::AotAbcInfo& r = builtin_library::record();
  ConstantPool* pool = top()->builtinEnv()->pool();
  ASSERT_EQ(pool->methods.size(), 1236u);
  const int32_t inits[23] = {598, 599, 622, 661, 671, 811, 827, 838, 1028, 1050, 1069, 1082,
                             1087, 1091, 1095, 1100, 1105, 1123, 1145, 1212, 1231, 1235, 595};
  ASSERT_EQ(pool->scriptTraits.size(), 23u);
  for (uint32_t i = 0; i < 23; ++i) EXPECT_EQ(pool->scriptTraits[i]->init()->id(), inits[i]) << "script " << i;
  std::set<int32_t> natives;
  for (const pc::NativeMethodRecord* n = r.nativeMethods; n->method != -1; ++n) natives.insert(n->method);
  std::set<int32_t> none;
  for (auto [from, to] : {std::pair{1030, 1049}, {1052, 1068}, {1089, 1090}, {1093, 1094}, {1097, 1099},
                          {1149, 1149}, {1151, 1151}})
    for (int32_t m = from; m <= to; ++m) none.insert(m);
  size_t precompiled = 0;
  for (int32_t i = 0; i < 1236; ++i) {
    bool bodyless = r.functions[i] == nullptr && natives.count(i) == 0;
    EXPECT_EQ(bodyless, none.count(i) == 1) << "method " << i;
    precompiled += r.functions[i] != nullptr;
  }
  EXPECT_EQ(precompiled, 690u);
  EXPECT_EQ(natives.size(), 500u);
  EXPECT_EQ(none.size(), 46u);
}

// Error.throwError's placeholder function (method 630), made as a closure
// over an Array of arguments, answers what the C++ filler inserts.
TEST_F(BuiltinLibraryTest, ThrowErrorReplacerThroughItsBinding) {
  auto obj = [](Atom a) { return static_cast<ScriptObject*>(atomPointer(a)); };
  Atom rest = top()->builtinClass(10)->construct(0, std::array<Atom, 1>{kUndefinedAtom}.data());
  const Atom args[] = {str("a"), kNullObjectAtom, atomFromInt32(3), kUndefinedAtom, str("e"), str("f"), str("g")};
  for (uint32_t i = 0; i < 7; ++i) obj(rest)->setUintProperty(i, args[i]);
  Atom shortRest = top()->builtinClass(10)->construct(0, std::array<Atom, 1>{kUndefinedAtom}.data());
  obj(shortRest)->setUintProperty(0, str("only"));
  ASSERT_NE(builtin_library::record().functions[630], nullptr);
  auto replacer = [&](Atom scope) {
    return aotNewFunction(cls(19)->vtable()->init(), 630, nullptr, -1, 1, &scope)->toAtom();
  };
  Atom full = replacer(rest);
  Atom one = replacer(shortRest);
  auto call = [&](Atom fn, Atom match) {
    Atom argv[4] = {kUndefinedAtom, match, atomFromInt32(0), str("subject")};
    return obj(fn)->call(3, argv);
  };
  struct Row {
    const char* match;
    bool shortList;
    const char* text;  // the result's String conversion
  } rows[] = {{"%1", false, "a"}, {"%2", false, "null"}, {"%3", false, "3"}, {"%4", false, "undefined"},
              {"%6", false, "f"}, {"%7", false, ""},     {"%0", false, ""},  {"%9", false, ""},
              {"%1", true, "only"}, {"%2", true, ""},    {"%", false, ""}};
  for (const Row& row : rows)
    EXPECT_EQ(text(call(row.shortList ? one : full, str(row.match))), row.text) << row.match;
  // The argument itself, not its text.
  EXPECT_EQ(call(full, str("%3")), atomFromInt32(3));
  EXPECT_EQ(raised([&] { call(full, kNullObjectAtom); }).substr(0, 14), "TypeError 1009");
  EXPECT_EQ(raised([&] { call(full, kUndefinedAtom); }).substr(0, 14), "TypeError 1010");
}

TEST_F(BuiltinLibraryTest, ErrorsAndThrowError) {
  Atom argv[3] = {kUndefinedAtom, str("bad"), atomFromInt32(5)};
  Atom e = cls(26)->construct(2, argv);  // TypeError
  EXPECT_EQ(text(top()->getPublicProperty(e, "errorID")), "5");
  EXPECT_EQ(text(e), "TypeError: bad");
  // throwError raises type(message, index). This core has the short
  // message texts (no debugger), which hold no placeholders; the filler
  // itself is vm/builtins/core's (error_text_test).
  EXPECT_EQ(raised([&] { callStatic(19, "throwError", {cls(22)->toAtom(), atomFromInt32(1034), str("a"), str("b")}); }),
            "RangeError 1034 Error #1034");
  EXPECT_EQ(raised([&] {
              callStatic(19, "throwError", {cls(19)->toAtom(), atomFromInt32(2008), str("1"), str("2"), str("3"),
                                            str("4"), str("5"), str("6"), str("7")});
            }),
            "Error 2008 Error #2008");
  // A type that is no class: TypeError 1034 (a coercion).
  EXPECT_EQ(raised([&] { callStatic(19, "throwError", {str("no class"), atomFromInt32(1034)}); }).substr(0, 14),
            "TypeError 1034");
}

// The prototype functions of the number classes and Boolean: a table of
// receiver, function, argument and the text or "#id" of the error.
TEST_F(BuiltinLibraryTest, NumberFamilyPrototypeFunctions) {
  const Atom none = kUndefinedAtom;
  const struct {
    uint32_t cls;  // whose prototype the function is read from
    Atom self;     // 0: the prototype itself
    const char* fn;
    Atom arg;      // kUndefinedAtom passes nothing, kNullObjectAtom null
    const char* expected;
  } rows[] = {
      {5, 0, "toString", none, "0"},
      {5, 0, "valueOf", none, "0"},
      {6, 0, "toString", none, "0"},
      {7, 0, "valueOf", none, "0"},
      {8, 0, "toString", none, "0"},
      {4, 0, "toString", none, "false"},
      {4, 0, "valueOf", none, "false"},
      {5, 1, "toString", atomFromInt32(2), "11111111"},  // self: 255
      {5, 1, "toString", atomFromInt32(1), "#1003"},
      {5, 2, "toString", atomFromInt32(1), "NaN"},  // self: NaN, tested before the radix
      {5, 3, "toFixed", atomFromInt32(21), "#1002"},  // self: 1.5
      {5, 3, "toPrecision", atomFromInt32(22), "#1002"},
      {5, 3, "toPrecision", atomFromInt32(21), "1.50000000000000000000"},
      {5, 3, "toPrecision", none, "#1002"},      // the default 0
      {5, 3, "toPrecision", kNullObjectAtom, "1.5"},   // loosely undefined: plain text
      {5, 3, "toExponential", atomFromInt32(2), "1.50"},  // "e+0" omitted
      {5, 4, "toFixed", atomFromInt32(2), "3.14"},  // self: the string "3.14159": converted
      {7, 3, "toString", none, "1.5"},              // uint's test is against Number
      {6, 3, "toString", none, "#1004"},
      {7, 3, "valueOf", none, "#1004"},
      {4, 5, "toString", none, "#1004"},  // self: 1
      {6, 5, "toString", atomFromInt32(16), "1"},
      {5, 6, "toString", none, "#1004"},  // self: a plain object
  };
  Atom selves[] = {0, num(255), num(std::nan("")), num(1.5), str("3.14159"), atomFromInt32(1),
                   cls(0)->prototype()->toAtom()};
  for (const auto& row : rows) {
    Atom self = row.self ? selves[row.self] : prototypeOf(row.cls);
    Atom fn = top()->getPublicProperty(prototypeOf(row.cls), row.fn);
    Atom argv[2] = {self, row.arg};
    int32_t argc = row.arg == none ? 0 : 1;
    std::string got;
    try {
      got = text(static_cast<ScriptObject*>(atomPointer(fn))->call(argc, argv));
    } catch (const ScriptException& x) {
      got = "#" + text(top()->getPublicProperty(x.exception->value(), "errorID"));
    }
    EXPECT_EQ(got, row.expected) << row.cls << "." << row.fn << " on " << row.self;
  }
}

TEST_F(BuiltinLibraryTest, NumberFamilyClassSide) {
  Atom number = cls(5)->toAtom(), fl = cls(8)->toAtom();
  // toString and toLocaleString are one function object.
  EXPECT_EQ(top()->getPublicProperty(prototypeOf(5), "toString"),
            top()->getPublicProperty(prototypeOf(5), "toLocaleString"));
  EXPECT_EQ(top()->getPublicProperty(prototypeOf(6), "toString"),
            top()->getPublicProperty(prototypeOf(6), "toLocaleString"));
  EXPECT_EQ(text(top()->getPublicProperty(number, "MIN_VALUE")), "5e-324");
  EXPECT_EQ(text(top()->getPublicProperty(cls(7)->toAtom(), "MAX_VALUE")), "4294967295");
  EXPECT_EQ(text(top()->getPublicProperty(cls(6)->toAtom(), "MIN_VALUE")), "-2147483648");
  EXPECT_EQ(atomToNumber(top()->getPublicProperty(fl, "MAX_VALUE")), double(std::numeric_limits<float>::max()));
  EXPECT_EQ(atomToNumber(top()->getPublicProperty(fl, "PI")), double(3.1415927f));
  EXPECT_EQ(text(callStatic(5, "round", {num(0.49999999999999994)})), "0");
  EXPECT_EQ(text(callStatic(5, "max", {})), "-Infinity");
  // float.max/min: no argument, signed zeros, a NaN ends the fold.
  EXPECT_EQ(text(callStatic(8, "max", {})), "-Infinity");
  EXPECT_FALSE(std::signbit(atomToNumber(callStatic(8, "max", {num(-0.0), num(0.0)}))));
  EXPECT_TRUE(std::signbit(atomToNumber(callStatic(8, "min", {num(0.0), num(-0.0)}))));
  EXPECT_EQ(text(callStatic(8, "max", {atomFromInt32(1), num(std::nan("")), str("x")})), "NaN");
  EXPECT_EQ(atomToNumber(callStatic(8, "reciprocal", {atomFromInt32(3)})), double(1.0f / 3.0f));
  // The prototype functions are not enumerable.
  for (uint32_t c : {4u, 5u, 6u, 7u, 8u}) {
    ScriptObject* proto = cls(c)->prototype();
    EXPECT_EQ(proto->nextNameIndex(0), 0) << c;
  }
}

// Calling an error class constructs it; argc 0-2; the name comes from the
// class's prototype; the glint.errors classes take Error's name.
TEST_F(BuiltinLibraryTest, ErrorClassesCallAndConstruct) {
  const struct {
    uint32_t cls;
    int32_t argc;
    const char* text;  // String(error)
    const char* id;
  } rows[] = {
      {19, 0, "Error", "0"},          {19, 1, "Error: bad", "0"},          {19, 2, "Error: bad", "7"},
      {26, 0, "TypeError", "0"},      {26, 2, "TypeError: bad", "7"},      {30, 1, "ArgumentError: bad", "0"},
      {29, 2, "UninitializedError: bad", "7"},
      {31, 2, "Error: bad", "7"},  // IOError: no name of its own
      {34, 1, "Error: bad", "0"},  // EOFError
  };
  for (const auto& row : rows) {
    for (bool call : {true, false}) {
      if (call && row.cls >= 31) continue;  // plain script classes: a call coerces
      Atom argv[3] = {kUndefinedAtom, str("bad"), atomFromInt32(7)};
      Atom e = call ? cls(row.cls)->call(row.argc, argv) : cls(row.cls)->construct(row.argc, argv);
      EXPECT_EQ(text(e), row.text) << row.cls << (call ? " called" : " constructed");
      EXPECT_EQ(text(top()->getPublicProperty(e, "errorID")), row.id) << row.cls;
    }
  }
  // A renamed prototype names the instances made afterwards.
  top()->setPublicProperty(prototypeOf(22), "name", str("Renamed"));
  Atom argv[2] = {kUndefinedAtom, str("m")};
  EXPECT_EQ(text(cls(22)->construct(1, argv)), "Renamed: m");
  // An undefined message reads "undefined"; a null one to IOError is null.
  Atom undef[2] = {kUndefinedAtom, kUndefinedAtom};
  EXPECT_EQ(text(cls(19)->construct(1, undef)), "Error: undefined");
  Atom nul[2] = {kUndefinedAtom, kNullObjectAtom};
  EXPECT_EQ(text(cls(31)->construct(1, nul)), "Error: null");
  // Error.prototype is an Error: name and message are its slots, a for-in
  // lists nothing, and its toString is not enumerable.
  ScriptObject* proto = cls(19)->prototype();
  EXPECT_EQ(text(top()->getPublicProperty(proto->toAtom(), "message")), "Error");
  EXPECT_EQ(proto->nextNameIndex(0), 0);
  EXPECT_EQ(text(top()->getPublicProperty(prototypeOf(26), "name")), "TypeError");
  // This core's code runs with compatibility bit 19 (all bits are on by
  // default): getStackTrace is the error's text, "\n", then the trace
  // captured when it was made (no script frames here).
  ASSERT_TRUE(core_->currentCompatibilityBits() & kCompatStackTraceWithoutDebugger);
  Atom e = cls(26)->construct(1, argv);
  EXPECT_EQ(text(callMethod(e, "getStackTrace", {})), "TypeError: m\n");
  EXPECT_EQ(text(top()->getPublicProperty(cls(19)->toAtom(), "length")), "1");
}

// Object.prototype's and Function.prototype's functions, Class and Function
// accessors, call and apply, method closures.
TEST_F(BuiltinLibraryTest, RootClasses) {
  Atom objectProto = prototypeOf(0), functionProto = prototypeOf(2);
  // One function under toString and toLocaleString; nothing enumerable.
  EXPECT_EQ(top()->getPublicProperty(objectProto, "toString"), top()->getPublicProperty(objectProto, "toLocaleString"));
  EXPECT_EQ(top()->getPublicProperty(functionProto, "toString"),
            top()->getPublicProperty(functionProto, "toLocaleString"));
  EXPECT_EQ(cls(0)->prototype()->nextNameIndex(0), 0);
  EXPECT_EQ(cls(2)->prototype()->nextNameIndex(0), 0);
  for (uint32_t c : {0u, 1u, 2u}) EXPECT_EQ(text(top()->getPublicProperty(cls(c)->toAtom(), "length")), "1") << c;

  Atom plain = cls(0)->construct(0, std::array<Atom, 1>{kUndefinedAtom}.data());
  top()->setPublicProperty(plain, "x", atomFromInt32(1));
  EXPECT_EQ(text(callMethod(plain, "toString", {})), "[object Object]");
  EXPECT_EQ(text(callMethod(plain, "hasOwnProperty", {str("x")})), "true");
  EXPECT_EQ(text(callMethod(plain, "hasOwnProperty", {str("y")})), "false");
  EXPECT_EQ(text(callMethod(plain, "propertyIsEnumerable", {str("x")})), "true");
  callMethod(plain, "setPropertyIsEnumerable", {str("x"), kFalseAtom});
  EXPECT_EQ(text(callMethod(plain, "propertyIsEnumerable", {str("x")})), "false");
  EXPECT_EQ(text(callMethod(objectProto, "isPrototypeOf", {plain})), "true");
  Atom valueOf = top()->getPublicProperty(objectProto, "valueOf");
  EXPECT_EQ(text(callMethod(atomFromInt32(5), "valueOf", {})), "5");
  // A string receiver reaches Object's K3 method through String's table,
  // whose traits bind length.
  EXPECT_EQ(text(callMethod(str("abc"), "hasOwnProperty", {str("length")})), "true");

  // Function.prototype: toString whatever the receiver; call and apply
  // through the receiver's K3::apply.
  Atom fnToString = top()->getPublicProperty(functionProto, "toString");
  Atom five[1] = {atomFromInt32(5)};
  EXPECT_EQ(text(static_cast<ScriptObject*>(atomPointer(fnToString))->call(0, five)), "function Function() {}");
  EXPECT_EQ(text(callMethod(valueOf, "call", {atomFromInt32(7)})), "7");
  EXPECT_EQ(text(callMethod(valueOf, "apply", {atomFromInt32(9)})), "9");
  Atom empty = cls(10)->construct(0, std::array<Atom, 1>{kUndefinedAtom}.data());
  EXPECT_EQ(text(callMethod(valueOf, "apply", {atomFromInt32(9), empty})), "9");
  // The array's elements are the arguments: two for a function of none.
  Atom two = cls(10)->construct(0, std::array<Atom, 1>{kUndefinedAtom}.data());
  callMethod(two, "push", {atomFromInt32(1), atomFromInt32(2)});
  EXPECT_EQ(raised([&] { callMethod(valueOf, "apply", {atomFromInt32(9), two}); }).substr(0, 18), "ArgumentError 1063");
  EXPECT_EQ(raised([&] { callMethod(valueOf, "apply", {atomFromInt32(9), plain}); }).substr(0, 14), "TypeError 1116");
  Atom fnCall = top()->getPublicProperty(functionProto, "call");
  Atom onPlain[2] = {plain, atomFromInt32(1)};
  EXPECT_EQ(raised([&] { static_cast<ScriptObject*>(atomPointer(fnCall))->call(1, onPlain); }).substr(0, 14),
            "TypeError 1034");
  // length is the declared parameter count.
  EXPECT_EQ(text(top()->getPublicProperty(valueOf, "length")), "0");
  EXPECT_EQ(text(top()->getPublicProperty(top()->getPublicProperty(objectProto, "isPrototypeOf"), "length")), "1");

  // Class/get prototype (on Object and Class too, whose class tables are
  // made before the getter's); Function/set prototype: null re-arms, a
  // number is refused; `new Class` raises 1115.
  EXPECT_EQ(top()->getPublicProperty(cls(5)->toAtom(), "prototype"), prototypeOf(5));
  EXPECT_EQ(top()->getPublicProperty(cls(0)->toAtom(), "prototype"), prototypeOf(0));
  EXPECT_EQ(top()->getPublicProperty(cls(1)->toAtom(), "prototype"), prototypeOf(1));
  Atom fn = top()->getPublicProperty(objectProto, "toString");
  top()->setPublicProperty(fn, "prototype", kNullObjectAtom);
  EXPECT_EQ(top()->getPublicProperty(fn, "prototype"), kUndefinedAtom);
  EXPECT_EQ(raised([&] { top()->setPublicProperty(fn, "prototype", atomFromInt32(3)); }).substr(0, 14),
            "TypeError 1049");
  Atom none[1] = {kUndefinedAtom};
  EXPECT_EQ(raised([&] { cls(1)->construct(0, none); }).substr(0, 14), "TypeError 1115");
  // Functions and namespaces are never made by the generic path.
  EXPECT_EQ(raised([&] { cls(2)->construct(0, none); }).substr(0, 14), "TypeError 1107");
  EXPECT_EQ(raised([&] { cls(3)->instanceVTable()->creator()(cls(3)); }).substr(0, 14), "TypeError 1107");

  // A method closure has no prototype and refuses one.
  Atom e = cls(19)->construct(0, none);
  Atom closure = top()->getPublicProperty(e, "getStackTrace");
  ASSERT_NE(static_cast<ScriptObject*>(atomPointer(closure))->asMethodClosure(), nullptr);
  EXPECT_EQ(top()->getPublicProperty(closure, "prototype"), kNullObjectAtom);
  EXPECT_EQ(raised([&] { top()->setPublicProperty(closure, "prototype", plain); }).substr(0, 19),
            "ReferenceError 1074");
  EXPECT_EQ(cls(17)->call(0, none), kNullObjectAtom);
  EXPECT_EQ(cls(17)->construct(0, none), kNullObjectAtom);
}

// Namespace's class object and members: construction by argument count,
// calling with a namespace, the getters, the K3 methods and the prototype
// functions with their receiver coercion.
TEST_F(BuiltinLibraryTest, NamespaceClassAndMembers) {
  ClassClosure* ns = cls(NamespaceClass::kClassNumber);
  auto describe = [&](Atom n) {
    return text(top()->getPublicProperty(n, "prefix")) + "|" + text(top()->getPublicProperty(n, "uri"));
  };
  const struct {
    int32_t argc;
    const char* a1;
    const char* a2;
    const char* want;
  } rows[] = {
      {0, nullptr, nullptr, "|"},
      {1, "tq:a", nullptr, "undefined|tq:a"},
      {1, "", nullptr, "|"},
      {2, "p", "tq:a", "p|tq:a"},
      {2, "", "tq:a", "|tq:a"},
      {2, "1bad", "tq:a", "undefined|tq:a"},  // no XML name: no prefix
      {2, "p", "", "TypeError 1098"},
      {3, "p", "tq:a", "ArgumentError 1063"},
  };
  for (const auto& row : rows) {
    Atom argv[4] = {ns->toAtom(), row.a1 ? str(row.a1) : kUndefinedAtom, row.a2 ? str(row.a2) : kUndefinedAtom,
                    str("x")};
    for (bool viaCall : {false, true}) {
      std::string got;
      std::string err = raised([&] { got = describe(viaCall ? ns->call(row.argc, argv) : ns->construct(row.argc, argv)); });
      if (err != "(nothing raised)") got = err.substr(0, err.find(' ', err.find(' ') + 1));
      EXPECT_EQ(got, row.want) << row.argc << " " << (row.a1 ? row.a1 : "-") << (viaCall ? " (call)" : "");
    }
  }
  Atom two[3] = {ns->toAtom(), str("p"), str("tq:a")};
  Atom made = ns->construct(2, two);
  ASSERT_TRUE(atomIsNamespace(made));
  Atom one[2] = {ns->toAtom(), made};
  EXPECT_EQ(ns->call(1, one), made) << "calling with a namespace answers it";
  EXPECT_EQ(text(callMethod(made, "toString", {})), "tq:a");
  EXPECT_EQ(text(callMethod(made, "valueOf", {})), "tq:a");
  EXPECT_EQ(text(top()->getPublicProperty(ns->toAtom(), "length")), "2");

  // The prototype functions: the prototype itself gives "", another object
  // fails the coercion (1034); they are not enumerable.
  Atom proto = prototypeOf(NamespaceClass::kClassNumber);
  Atom plain = cls(0)->construct(0, one);
  for (const char* name : {"toString", "valueOf"}) {
    auto* fn = static_cast<ScriptObject*>(atomPointer(top()->getPublicProperty(proto, name)));
    Atom onProto[1] = {proto}, onPlain[1] = {plain}, onNs[1] = {made};
    EXPECT_EQ(text(fn->call(0, onProto)), "") << name;
    EXPECT_EQ(text(fn->call(0, onNs)), "tq:a") << name;
    EXPECT_EQ(raised([&] { fn->call(0, onPlain); }).substr(0, 14), "TypeError 1034") << name;
    EXPECT_EQ(callMethod(proto, "propertyIsEnumerable", {str(name)}), kFalseAtom) << name;
  }
}

// String's class object: calling converts as construction does.
TEST_F(BuiltinLibraryTest, StringClassConverts) {
  ClassClosure* s = cls(StringClass::kClassNumber);
  EXPECT_NE(dynamic_cast<StringClass*>(s), nullptr);
  const struct {
    int32_t argc;
    Atom arg;
    const char* want;
  } rows[] = {
      {0, kUndefinedAtom, ""},
      {1, atomFromInt32(12), "12"},
      {1, kNullObjectAtom, "null"},
      {1, kUndefinedAtom, "undefined"},
      {2, kTrueAtom, "true"},  // later arguments are ignored
  };
  for (const auto& row : rows) {
    Atom argv[3] = {s->toAtom(), row.arg, atomFromInt32(7)};
    for (bool viaCall : {false, true}) {
      Atom r = viaCall ? s->call(row.argc, argv) : s->construct(row.argc, argv);
      ASSERT_TRUE(atomIsString(r)) << row.want;
      EXPECT_EQ(text(r), row.want) << (viaCall ? "call" : "construct");
    }
  }
  EXPECT_EQ(raised([&] { s->instanceVTable()->creator()(s); }).substr(0, 14), "TypeError 1107");
}

// Every class number has its class object; the entry script's classes are
// the ones their public names find on its global.
TEST_F(BuiltinLibraryTest, EveryClassLooksUp) {
  ConstantPool* pool = top()->builtinEnv()->pool();
  const char* names[] = {"Object", "Class", "Function", "Namespace", "Boolean", "Number", "int", "uint",
                         "float", "String", "Array"};
  for (const char* name : names) {
    Atom c = top()->getPublicProperty(top()->builtinGlobal()->toAtom(), name);
    ASSERT_TRUE(atomIsObject(c)) << name;
    EXPECT_NE(static_cast<ScriptObject*>(atomPointer(c))->asClassClosure(), nullptr) << name;
  }
  for (uint32_t i = 0; i < pool->classCount(); ++i) {
    ClassClosure* c = cls(i);
    ASSERT_NE(c, nullptr) << i;
    EXPECT_EQ(c->instanceTraits(), pool->instanceTraits[i]) << i;
  }
}

// bugzilla (API 742 only) answers the compatibility query of the running
// code: the core's own set here, every flag on; an unknown number is false.
TEST_F(BuiltinLibraryTest, BugzillaAnswersTheCompatibilityQuery) {
  Atom global = top()->builtinGlobal()->toAtom();
  Namespace* ns = core_->internNamespace(core_->newNamespace(core_->internStringLatin1(""), Namespace::kNamespace, 82));
  Multiname m(ns, core_->internStringLatin1("bugzilla"));
  for (auto [n, expected] : {std::pair{504525, kTrueAtom}, {661330, kTrueAtom}, {1, kFalseAtom}}) {
    Atom argv[2] = {global, atomFromInt32(n)};
    EXPECT_EQ(top()->callProperty(global, m, 1, argv), expected) << n;
  }
}

// Function/get declaration: the method's readable name, its declared
// parameter types ("*" when untyped) and its return type ("void" when none
// is declared).
TEST_F(BuiltinLibraryTest, FunctionDeclarationText) {
  Atom objectProto = prototypeOf(0);
  auto declaration = [&](Atom fn) { return text(top()->getPublicProperty(fn, "declaration")); };
  Atom isPrototypeOf = top()->getPublicProperty(objectProto, "isPrototypeOf");
  Atom setEnumerable = top()->getPublicProperty(objectProto, "setPropertyIsEnumerable");
  Atom valueOf = top()->getPublicProperty(objectProto, "valueOf");
  Atom atan2 = top()->getPublicProperty(cls(18)->toAtom(), "atan2");
  Atom e = cls(19)->construct(0, std::array<Atom, 1>{kUndefinedAtom}.data());
  Atom getStackTrace = top()->getPublicProperty(e, "getStackTrace");
  // The prototype functions are closures: their own names only.
  EXPECT_EQ(declaration(isPrototypeOf), "isPrototypeOf(*) : Boolean");
  EXPECT_EQ(declaration(setEnumerable), "setPropertyIsEnumerable(String, Boolean) : void");
  EXPECT_EQ(declaration(valueOf), "valueOf() : void");
  EXPECT_EQ(declaration(atan2), "Math$/atan2(Number, Number) : Number");
  EXPECT_EQ(declaration(getStackTrace), "Error/getStackTrace() : String");
}

// registerClassAlias and getClassByAlias (package glint.net, script S0)
// over the toplevel's alias table, with the table's errors; a class
// argument that is no class is refused before the table sees it.
TEST_F(BuiltinLibraryTest, ClassAliasFunctions) {
  Namespace* net = core_->internNamespace(core_->newNamespace(core_->internStringLatin1("glint.net"),
                                                              Namespace::kNamespace, 82));
  // The definitions are found by name as compiled code finds them, which
  // runs script S0 (its global object is not script S22's).
  Atom valueOf = top()->getPublicProperty(prototypeOf(0), "valueOf");
  MethodEnv* env = static_cast<FunctionObject*>(atomPointer(valueOf))->getMethodEnv();
  ScriptObject* s0 = env->finddef(Multiname(net, core_->internStringLatin1("registerClassAlias")));
  ASSERT_NE(s0, nullptr);
  EXPECT_NE(s0, top()->builtinGlobal());
  EXPECT_EQ(env->finddef(Multiname(net, core_->internStringLatin1("getClassByAlias"))), s0);
  Atom global = s0->toAtom();
  auto call = [&](const char* name, std::initializer_list<Atom> args) {
    Multiname m(net, core_->internStringLatin1(name));
    Atom argv[4] = {global};
    int32_t argc = 0;
    for (Atom a : args) argv[++argc] = a;
    return top()->callProperty(global, m, argc, argv);
  };
  Atom dateClass = cls(36)->toAtom();
  EXPECT_EQ(raised([&] { call("registerClassAlias", {str("when"), dateClass}); }), "(nothing raised)");
  EXPECT_EQ(call("getClassByAlias", {str("when")}), dateClass);
  EXPECT_EQ(top()->getAliasForTraits(cls(36)->instanceTraits())->toAtom(), str("when"));
  // Registering the name again moves it to the new class.
  call("registerClassAlias", {str("when"), cls(37)->toAtom()});
  EXPECT_EQ(call("getClassByAlias", {str("when")}), cls(37)->toAtom());
  EXPECT_EQ(raised([&] { call("getClassByAlias", {str("none such")}); }).substr(0, 19), "ReferenceError 1014");
  EXPECT_EQ(raised([&] { call("registerClassAlias", {str("x"), kNullObjectAtom}); }).substr(0, 14),
            "TypeError 2007");
  EXPECT_EQ(raised([&] { call("registerClassAlias", {kNullObjectAtom, dateClass}); }).substr(0, 14),
            "TypeError 2007");
  EXPECT_EQ(raised([&] { call("registerClassAlias", {str(""), dateClass}); }).substr(0, 18),
            "ArgumentError 2085");
  EXPECT_EQ(raised([&] { call("registerClassAlias", {str("x"), atomFromInt32(3)}); }).substr(0, 14),
            "TypeError 1034");
  EXPECT_EQ(raised([&] { call("registerClassAlias", {str("x"), prototypeOf(0)}); }).substr(0, 14),
            "TypeError 1034");
}

// Function.apply with a huge sparse Array: its length needs an argument
// buffer past the implementation's limit, which ends the process.
TEST_F(BuiltinLibraryTest, ApplyWithAHugeSparseArrayAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Atom valueOf = top()->getPublicProperty(prototypeOf(0), "valueOf");
  Atom huge = cls(10)->construct(0, std::array<Atom, 1>{kUndefinedAtom}.data());
  top()->setPublicProperty(huge, "length", num(4294967295.0));
  EXPECT_DEATH(callMethod(valueOf, "apply", {atomFromInt32(1), huge}), "Implementation limit exceeded");
}

// A thrown Error carries the trace it captured when it was made (the
// throw takes none of its own); any other thrown value gets one taken at
// the throw.
TEST_F(BuiltinLibraryTest, ThrownErrorCarriesItsOwnStackTrace) {
  ASSERT_TRUE(core_->currentCompatibilityBits() & kCompatStackTraceWithoutDebugger);
  Atom plain = cls(0)->construct(0, std::array<Atom, 1>{kUndefinedAtom}.data());
  Atom valueOf = top()->getPublicProperty(prototypeOf(0), "valueOf");
  for (bool made : {true, false}) {
    try {
      if (made) {
        Atom argv[2] = {kUndefinedAtom, str("m")};
        throwException(core_.get(), Exception::create(core_.get(), cls(26)->construct(1, argv)));
      }
      callMethod(valueOf, "apply", {atomFromInt32(9), plain});  // raises 1116 from a native
      FAIL() << "nothing raised";
    } catch (const ScriptException& x) {
      auto* e = dynamic_cast<ErrorObject*>(static_cast<ScriptObject*>(atomPointer(x.exception->value())));
      ASSERT_NE(e, nullptr);
      ASSERT_NE(e->stackTrace(), nullptr);
      EXPECT_EQ(x.exception->stackTrace(), e->stackTrace()) << made;
    }
  }
  Exception* other = Exception::create(core_.get(), atomFromInt32(3));
  EXPECT_NE(other->stackTrace(), nullptr);
}

// Two cores on two threads, each with its own toplevel over its own read of
// the block: Math draws from each toplevel's own generator.
TEST(BuiltinLibraryThreads, TwoCoresOnTwoThreads) {
  std::string results[2];
  installRecordBuiltinLibraryLoader();  // process-wide, before the threads
  auto run = [&](int k) {
    testing::ThreadHeap heap;
    exec::ExecutionManager exec;
    testing::WorkerTestCore core(heap.c(), nullptr, &exec);
    builtin_library::initBuiltinsOf(core);
    GCRoot<Toplevel> top(heap.c(), createBuiltinToplevel(&core, nullptr));
    mathClassOf(top.get())->seedWith(11);
    Atom m = top->builtinClass(18)->toAtom();
    for (int i = 0; i < 50; ++i) {
      Atom fn = top->getPublicProperty(m, "random");
      Atom argv[1] = {m};
      results[k] += utf8Text(core.atomToString(static_cast<ScriptObject*>(atomPointer(fn))->call(0, argv))) + ",";
      Atom e[2] = {kUndefinedAtom, core.internStringLatin1("x")->toAtom()};
      results[k] += utf8Text(core.atomToString(top->builtinClass(26)->construct(1, e)));
    }
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_EQ(results[0], results[1]);
  EXPECT_NE(results[0].find("TypeError: x"), std::string::npos);
}

// The value classes' prototypes hold their toString under toLocaleString too,
// so a string, boolean or namespace gives its own text rather than Object's
// "[object String]"; the numbers have always done so.
TEST_F(BuiltinLibraryTest, ValueClassesToLocaleStringIsTheirToString) {
  Atom nsArgs[3] = {cls(NamespaceClass::kClassNumber)->toAtom(), str("p"), str("tq:a")};
  Atom ns = cls(NamespaceClass::kClassNumber)->construct(2, nsArgs);
  Atom plain = cls(0)->construct(0, std::array<Atom, 1>{kUndefinedAtom}.data());
  const struct {
    Atom self;
    const char* want;
  } rows[] = {
      {str("a"), "a"},        {str(""), ""},           {kTrueAtom, "true"}, {kFalseAtom, "false"},
      {ns, "tq:a"},           {atomFromInt32(5), "5"}, {num(1.5), "1.5"},   {plain, "[object Object]"},
  };
  for (const auto& row : rows) EXPECT_EQ(text(callMethod(row.self, "toLocaleString", {})), row.want) << row.want;
  // One function under both names: the prototype itself and a wrong
  // receiver behave as toString does.
  const struct {
    uint32_t cls;
    const char* onPrototype;
    const char* wrongReceiverError;
  } classes[] = {{9, "", "TypeError 1004"}, {4, "false", "TypeError 1004"}, {3, "", "TypeError 1034"}};
  for (const auto& c : classes) {
    Atom proto = prototypeOf(c.cls);
    Atom fn = top()->getPublicProperty(proto, "toLocaleString");
    EXPECT_EQ(fn, top()->getPublicProperty(proto, "toString")) << c.cls;
    EXPECT_EQ(text(callMethod(proto, "toLocaleString", {})), c.onPrototype) << c.cls;
    Atom argv[1] = {plain};
    EXPECT_EQ(raised([&] { static_cast<ScriptObject*>(atomPointer(fn))->call(0, argv); }).substr(0, 14),
              c.wrongReceiverError)
        << c.cls;
    EXPECT_EQ(cls(c.cls)->prototype()->nextNameIndex(0), 0) << "nothing enumerable on " << c.cls;
  }
}

}  // namespace
}  // namespace tq
