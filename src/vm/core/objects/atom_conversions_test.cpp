#include "vm/core/objects/atom_conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vm/core/objects/core_test_support.h"

namespace tq {
namespace {

using testing::CoreTest;

// An object whose default value is a fixed primitive; counts the calls.
class ValueObject final : public ScriptObjectBase {
 public:
  ValueObject(Atom value, String* text) : value_(value), text_(text) {}
  Atom defaultValue() override {
    ++calls;
    return value_;
  }
  String* toStringValue() override { return text_; }
  bool gcTrace(Collector* c, size_t) override {
    c->markAtom(value_);
    c->markPointer(text_);
    return false;
  }
  int calls = 0;

 private:
  Atom value_;
  String* text_;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST_F(CoreTest, EqualityTable) {
  Atom obj = (new (c()) ValueObject(atomFromInt32(7), core()->newStringLatin1("7")))->toAtom();
  Atom fl = atomBoxFloat(c(), 1.0f);
  struct Case {
    const char* what;
    Atom a, b;
    Atom equals, strict;
  } cases[] = {
      {"null == undefined", kNullObjectAtom, kUndefinedAtom, kTrueAtom, kFalseAtom},
      {"null object === null string", kNullObjectAtom, kNullStringAtom, kTrueAtom, kTrueAtom},
      {"true == 1", kTrueAtom, atomFromInt32(1), kTrueAtom, kFalseAtom},
      {"'1' == true", str("1"), kTrueAtom, kTrueAtom, kFalseAtom},
      {"'' == 0", str(""), atomFromInt32(0), kTrueAtom, kFalseAtom},
      {"NaN == NaN", num(kNaN), num(kNaN), kFalseAtom, kFalseAtom},
      {"float 1 == int 1", fl, atomFromInt32(1), kTrueAtom, kFalseAtom},
      {"float 1 == float 1", fl, atomBoxFloat(c(), 1.0f), kTrueAtom, kTrueAtom},
      {"float vs undefined", fl, kUndefinedAtom, kFalseAtom, kFalseAtom},
      {"int 2 == double 2.0 box", atomFromInt32(2), atomBoxDouble(c(), 2.0), kTrueAtom, kTrueAtom},
      {"-0 == 0", num(-0.0), atomFromInt32(0), kTrueAtom, kTrueAtom},
      {"'abc' == 'abc' (two strings)", str("abc"),
       core()->newStringUTF16(u"abc", 3, false)->toAtom(), kTrueAtom, kTrueAtom},
      {"'1e3' == 1000", str("1e3"), atomFromInt32(1000), kTrueAtom, kFalseAtom},
      {"object == 7 (valueOf)", obj, atomFromInt32(7), kTrueAtom, kFalseAtom},
      {"'7' == object", str("7"), obj, kTrueAtom, kFalseAtom},
      {"object == object", obj, obj, kTrueAtom, kTrueAtom},
      {"namespace == its uri string", core()->publicNamespace()->toAtom(), str(""), kFalseAtom,
       kFalseAtom},
      {"undefined == undefined", kUndefinedAtom, kUndefinedAtom, kTrueAtom, kTrueAtom},
      {"false == null", kFalseAtom, kNullObjectAtom, kFalseAtom, kFalseAtom},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(atomEquals(core(), k.a, k.b), k.equals) << k.what;
    EXPECT_EQ(atomEquals(core(), k.b, k.a), k.equals) << k.what << " (swapped)";
    EXPECT_EQ(atomStrictEquals(k.a, k.b), k.strict) << k.what;
  }

  auto* watched = new (c()) ValueObject(atomFromInt32(0), core()->emptyString());
  EXPECT_EQ(atomEquals(core(), watched->toAtom(), kNullObjectAtom), kFalseAtom);
  EXPECT_EQ(atomEquals(core(), kUndefinedAtom, watched->toAtom()), kFalseAtom);
  EXPECT_EQ(watched->calls, 0) << "null and undefined never call valueOf";
}

TEST_F(CoreTest, LessThanTable) {
  struct Case {
    const char* what;
    Atom a, b, result;
  } cases[] = {
      {"'a' < 'b'", str("a"), str("b"), kTrueAtom},
      {"'b' < 'a'", str("b"), str("a"), kFalseAtom},
      {"'ab' < 'a'", str("ab"), str("a"), kFalseAtom},
      {"'a' < 'ab'", str("a"), str("ab"), kTrueAtom},
      {"'a' < 'a'", str("a"), str("a"), kFalseAtom},
      {"undefined < 1", kUndefinedAtom, atomFromInt32(1), kUndefinedAtom},
      {"2 < '10'", atomFromInt32(2), str("10"), kTrueAtom},
      {"-1 < 0", atomFromInt32(-1), atomFromInt32(0), kTrueAtom},
      {"1 < NaN", atomFromInt32(1), num(kNaN), kUndefinedAtom},
      {"null < 1", kNullObjectAtom, atomFromInt32(1), kTrueAtom},
      {"1.5 < 2", num(1.5), atomFromInt32(2), kTrueAtom},
      {"'\\u20AC' < 'z'", core()->newStringUTF16(u"\u20AC", 1)->toAtom(), str("z"), kFalseAtom},
  };
  for (const Case& k : cases) EXPECT_EQ(atomLessThan(k.a, k.b), k.result) << k.what;
}

TEST_F(CoreTest, ToBooleanNumberAndInt32) {
  struct Case {
    const char* what;
    Atom a;
    bool boolean;
    double number;
  } cases[] = {
      {"int -1", atomFromInt32(-1), true, -1},
      {"int 0", atomFromInt32(0), false, 0},
      {"'0'", str("0"), true, 0},
      {"''", str(""), false, 0},
      {"' 12 '", str(" 12 "), true, 12},
      {"null", kNullStringAtom, false, 0},
      {"undefined", kUndefinedAtom, false, kNaN},
      {"true", kTrueAtom, true, 1},
      {"false", kFalseAtom, false, 0},
      {"-0", num(-0.0), false, -0.0},
      {"NaN", num(kNaN), false, kNaN},
      {"float 0", atomBoxFloat(c(), 0.0f), false, 0},
      {"float 2.5", atomBoxFloat(c(), 2.5f), true, 2.5},
      {"namespace", core()->publicNamespace()->toAtom(), true, 0},
      {"2^40 int", atomFromInt64(int64_t(1) << 40), true, 1099511627776.0},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(atomToBoolean(k.a), k.boolean) << k.what;
    EXPECT_EQ(atomBooleanOf(k.a), atomFromBool(k.boolean)) << k.what;
    double n = atomToNumber(k.a);
    if (std::isnan(k.number))
      EXPECT_TRUE(std::isnan(n)) << k.what;
    else
      EXPECT_EQ(n, k.number) << k.what;
  }
  EXPECT_EQ(atomToInt32(num(4294967296.5)), 0);
  EXPECT_EQ(atomToInt32(num(-2147483649.0)), 2147483647);
  EXPECT_EQ(atomToInt32(num(kNaN)), 0);
  EXPECT_EQ(atomToInt32(atomFromUint32(4294967295u)), -1);
  EXPECT_EQ(atomToInt32(str("0x10")), 16);
  EXPECT_TRUE(std::isnan(atomToFloat(kUndefinedAtom)));
  EXPECT_EQ(atomToFloat(str("0.5")), 0.5f);
}

TEST_F(CoreTest, ToStringAndTypeOf) {
  ScriptCore* k = core();
  struct Case {
    Atom a;
    const char* text;
    const char* type;
  } cases[] = {
      {kNullObjectAtom, "null", "object"},
      {kUndefinedAtom, "undefined", "undefined"},
      {kTrueAtom, "true", "boolean"},
      {atomFromInt32(-12), "-12", "number"},
      {atomFromInt64(int64_t(1) << 40), "1099511627776", "number"},
      {num(0.1), "0.1", "number"},
      {num(-0.0), "0", "number"},
      {num(kNaN), "NaN", "number"},
      {atomBoxFloat(c(), 0.5f), "0.5", "float"},
      {str("s"), "s", "string"},
      {k->publicNamespace()->toAtom(), "", "object"},
  };
  for (const Case& x : cases) {
    EXPECT_TRUE(k->atomToString(x.a)->equalsLatin1(x.text)) << x.text;
    EXPECT_EQ(k->atomTypeOf(x.a), k->internStringLatin1(x.type)) << x.text;
    String* interned = k->atomToInternedString(x.a);
    EXPECT_TRUE(interned->isInterned()) << x.text;
    EXPECT_TRUE(interned->equalsLatin1(x.text)) << x.text;
  }
  EXPECT_EQ(k->atomToStringOrNull(kUndefinedAtom), nullptr);
  EXPECT_EQ(k->atomToStringOrNull(kNullObjectAtom), nullptr);
  EXPECT_EQ(k->atomToString(kFalseAtom), k->constant(kStrFalse));
}

TEST_F(CoreTest, NumberAtomsAndIncrements) {
  ScriptCore* k = core();
  EXPECT_EQ(k->atomToNumberAtom(kUndefinedAtom), k->nanAtom());
  EXPECT_EQ(k->atomToNumberAtom(kTrueAtom), atomFromInt32(1));
  EXPECT_EQ(k->atomToNumberAtom(kNullObjectAtom), atomFromInt32(0));
  EXPECT_EQ(k->atomToNumberAtom(str("42")), atomFromInt32(42));
  Atom fl = atomBoxFloat(c(), 2.0f);
  EXPECT_EQ(k->atomToNumberAtom(fl), atomFromInt32(2));
  EXPECT_EQ(k->atomToNumericAtom(fl), fl);

  Atom top = atomFromInt64((int64_t(1) << 53) - 2);
  Atom next = k->atomIncrement(top, 1);
  EXPECT_TRUE(atomIsInteger(next));
  Atom over = k->atomIncrement(next, 1);
  EXPECT_TRUE(atomIsDouble(over)) << "2^53 leaves the integer word";
  EXPECT_EQ(atomDoubleValue(over), 9007199254740992.0);
  EXPECT_EQ(k->atomIncrement(atomFromInt32(INT32_MAX), 1), atomFromInt64(int64_t(INT32_MAX) + 1));
  EXPECT_EQ(atomDoubleValue(k->atomIncrement(num(0.5), 1)), 1.5);
  EXPECT_EQ(k->atomIncrementInt(atomFromInt32(INT32_MAX), 1), atomFromInt32(INT32_MIN));
  EXPECT_EQ(k->atomIncrementInt(num(1e12), 0), atomFromInt32(INT32_MAX));
  EXPECT_EQ(k->atomIncrementInt(str("5"), -1), atomFromInt32(4));
}

TEST_F(CoreTest, TypeTests) {
  // Traits are opaque here: the hooks give each fake Traits its builtin type.
  static Traits* const kInt = reinterpret_cast<Traits*>(uintptr_t(0x1000 + 8));
  static Traits* const kUint = reinterpret_cast<Traits*>(uintptr_t(0x1000 + 18));
  static Traits* const kNumber = reinterpret_cast<Traits*>(uintptr_t(0x1000 + 13));
  static Traits* const kFloat = reinterpret_cast<Traits*>(uintptr_t(0x1000 + 6));
  static Traits* const kObject = reinterpret_cast<Traits*>(uintptr_t(0x1000 + 14));
  static Traits* const kString = reinterpret_cast<Traits*>(uintptr_t(0x1000 + 17));
  ObjectModelHooks saved = objectModelHooks();
  objectModelHooks().builtinType = [](const Traits* t) {
    return uint8_t(reinterpret_cast<uintptr_t>(t) - 0x1000);
  };
  struct Case {
    const char* what;
    Atom a;
    Traits* t;
    bool is;
  } cases[] = {
      {"-0 is int", num(-0.0), kInt, true},
      {"-0 is uint", num(-0.0), kUint, true},
      {"4294967295 is uint", atomFromUint32(4294967295u), kUint, true},
      {"4294967295 is not int", atomFromUint32(4294967295u), kInt, false},
      {"2^31 double is uint", num(2147483648.0), kUint, true},
      {"2^31 double is not int", num(2147483648.0), kInt, false},
      {"NaN is not int", num(kNaN), kInt, false},
      {"-1 is not uint", atomFromInt32(-1), kUint, false},
      {"int is Number", atomFromInt32(3), kNumber, true},
      {"float is float", atomBoxFloat(c(), 1.0f), kFloat, true},
      {"float is Object", atomBoxFloat(c(), 1.0f), kObject, true},
      {"float is not Number", atomBoxFloat(c(), 1.0f), kNumber, false},
      {"string is String", str("x"), kString, true},
      {"null is not String", kNullStringAtom, kString, false},
      {"undefined is not Object", kUndefinedAtom, kObject, false},
      {"anything is *", kUndefinedAtom, nullptr, true},
  };
  for (const Case& k : cases) EXPECT_EQ(atomIsType(k.a, k.t), k.is) << k.what;
  objectModelHooks() = saved;
}

}  // namespace
}  // namespace tq
