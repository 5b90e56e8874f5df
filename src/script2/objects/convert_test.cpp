/*
 * Checks how script values turn into text, names, booleans, numbers, objects and primitives. The
 * host's `version` and its optional script context select the rules, so the tests set them just
 * before a conversion and compare the result. Later lines in a test inherit the last setting,
 * which makes the order of statements matter. Two host records serve as evidence beside the
 * results: `calls` shows whether script functions ran, and `warnings` holds the messages for
 * refused parameters. Object cases install script functions as `toString` or `valueOf` members and
 * look at what the conversion makes of their answers.
 */
#include <cmath>
#include <string>

#include "script2/objects/test_host.h"

namespace tq::script2 {
namespace {

using testing::Script2Test;

class Script2ConvertTest : public Script2Test {
 protected:
  // Most callbacks passed here capture by reference, the fixture or a local value, so the function
  // must not be called after the test body that made it has ended.
  Script2Value fn(testing::TestFunction f) { return host().makeFunction(std::move(f)); }
};

TEST_F(Script2ConvertTest, TextByKindAndVersion) {
  host().version = 7;
  EXPECT_EQ(text(Script2Value()), "undefined");
  host().hasContext = true;
  host().context.version = 4;  // the context does not decide undefined
  host().context.oldSyntax = true;
  host().version = 6;
  EXPECT_EQ(text(Script2Value()), "");
  // Booleans do look at the context: version 4 with old syntax gives "1" and "0". Without a
  // context the text is "true", although the movie version is still 6.
  EXPECT_EQ(text(Script2Value::fromBoolean(true)), "1");
  EXPECT_EQ(text(Script2Value::fromBoolean(false)), "0");
  host().hasContext = false;
  EXPECT_EQ(text(Script2Value::fromBoolean(true)), "true");
  EXPECT_EQ(text(Script2Value::null()), "null");
  EXPECT_EQ(text(num(-12)), "-12");
  EXPECT_EQ(text(num(1e21)), "1e+21");
  // The sum is 0.30000000000000004 as a double; the text keeps fewer than 17 significant digits,
  // so the rounding error disappears.
  EXPECT_EQ(text(num(0.1 + 0.2)), "0.3");
  EXPECT_EQ(text(num(INT32_MIN)), "-2147483648");
  EXPECT_EQ(text(str("caf\xc3\xa9")), "caf\xc3\xa9");
  // The last argument is a movie version, as in `setStringMemberByName`. A lone 0xE9 byte is not
  // valid UTF-8, yet at version 5 it comes back as the same single byte.
  EXPECT_EQ(text(Script2Value::fromCString(rt(), "caf\xe9", 5)), "caf\xe9");
  // A reference to a clip that was removed has no text.
  Script2Object* clip = Script2Object::createClip(rt(), reinterpret_cast<Script2Timeline*>(8));
  Script2Value ref = Script2Value::fromObject(rt(), clip);
  ASSERT_EQ(ref.kind(), kKindClip);
  clip->teardown();
  EXPECT_EQ(text(ref), "");
  // The reference outlives the clip's teardown, so code that holds a clip value has to expect null
  // from `toObject`.
  EXPECT_EQ(toObject(rt(), ref), nullptr);
}

TEST_F(Script2ConvertTest, ObjectsConvertThroughToString) {
  Script2Value o = newObject();
  EXPECT_EQ(text(o), "[type Object]");
  // The 42 is not converted to "42": an answer that is not a string is discarded and the object's
  // default text is used.
  o.object()->setMember(name("toString"),
                        fn([&](Script2Object*, Script2Value*, uint32_t) { return num(42); }));
  EXPECT_EQ(text(o), "[type Object]");  // a non-string result
  Script2Value named = newObject();
  named.object()->setMember(
      name("toString"), fn([&](Script2Object*, Script2Value*, uint32_t) { return str("named"); }));
  EXPECT_EQ(text(named), "named");
  // Through the prototype chain too.
  Script2Value child = newObject();
  // `setProto` is a member store under the runtime's prototype name, and the look-up of `toString`
  // follows that link when the child has no such member itself.
  child.object()->setProto(named);
  EXPECT_EQ(text(child), "named");
  Script2Value f = fn([](Script2Object*, Script2Value*, uint32_t) { return Script2Value(); });
  EXPECT_EQ(text(f), "[type Function]");
  // A String wrapper reads its string without a call.
  Script2Object* wrapper = toObject(rt(), str("wrapped"));
  ASSERT_NE(wrapper, nullptr);
  // Counted after the wrapper exists, so that only the text conversion below is measured.
  int calls = host().calls;
  EXPECT_EQ(text(Script2Value::fromObject(rt(), wrapper)), "wrapped");
  EXPECT_EQ(host().calls, calls);
}

// valueToName is also the text of a value as a name: other tags go through
// the generic text (toCString) and then the name table; undefined by
// version, null by its name.
TEST_F(Script2ConvertTest, ValueNamesTakeTheGenericTextOfObjects) {
  Script2Value named = newObject();
  named.object()->setMember(
      name("toString"), fn([&](Script2Object*, Script2Value*, uint32_t) { return str("named"); }));
  // Names are compared as pointers, so a result passes only if it came from the name table; a
  // separate string with equal text would not match.
  EXPECT_EQ(valueToName(rt(), named), rt().intern("named"));
  EXPECT_EQ(valueToName(rt(), newObject()), rt().intern("[type Object]"));
  EXPECT_EQ(valueToName(rt(), Script2Value::null()), rt().intern("null"));
  host().version = 7;
  EXPECT_EQ(valueToName(rt(), Script2Value()), rt().intern("undefined"));
  host().version = 6;
  // `setMemberSlow` refuses a name of length 0, so at version 6 a store named by an undefined
  // value makes no member.
  EXPECT_EQ(valueToName(rt(), Script2Value()), rt().emptyName());
}

// At version 7 a string is true when it is not empty, so "0" is true. At version 6 it is first
// read as a number: "0" gives 0 and "abc" gives NaN, both false, and " 3 " is false because a
// trailing space spoils the number while a leading one does not.
TEST_F(Script2ConvertTest, BooleansByVersion) {
  struct Case {
    const char* text;
    int version;
    bool value;
  } cases[] = {{"0", 7, true}, {"0", 6, false}, {"abc", 6, false}, {"abc", 7, true},
               {"", 7, false}, {"12", 6, true}, {" 3", 6, true}, {" 3 ", 6, false}};
  for (const Case& k : cases) {
    host().version = k.version;
    EXPECT_EQ(toBoolean(rt(), Script2Value::fromCString(rt(), k.text, 7)), k.value)
        << k.text << " v" << k.version;
  }
  // The loop's last case leaves the host at version 6, which these checks run under.
  EXPECT_FALSE(toBoolean(rt(), num(std::nan(""))));
  EXPECT_TRUE(toBoolean(rt(), num(-0.5)));
  EXPECT_FALSE(toBoolean(rt(), Script2Value::null()));
  EXPECT_TRUE(toBoolean(rt(), newObject()));
}

TEST_F(Script2ConvertTest, ObjectsAndParameters) {
  Script2Object* five = toObject(rt(), num(5));
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->kind(), 4);
  EXPECT_EQ(toObject(rt(), Script2Value()), nullptr);
  EXPECT_EQ(toObject(rt(), Script2Value::null()), nullptr);
  // The same 5 that `toObject` wraps is refused as a parameter: null and one warning.
  EXPECT_EQ(toObjectParameter(rt(), num(5)), nullptr);
  EXPECT_EQ(host().warnings.size(), 1u);
  EXPECT_EQ(host().warnings[0],
            "Parameters of primitive types are no longer coerced into the required type - "
            "Object.\n");
  Script2Object* wrapper = toObject(rt(), str("s"));
  char* t = toStringParameter(rt(), Script2Value::fromObject(rt(), wrapper));
  EXPECT_STREQ(t, "s");
  // The caller owns the returned buffer and frees it with `std::free`, also when the text is empty
  // after a refusal.
  std::free(t);
  // A String wrapper is accepted as a string, so the count has not moved.
  EXPECT_EQ(host().warnings.size(), 1u);
  t = toStringParameter(rt(), newObject());
  EXPECT_STREQ(t, "");
  std::free(t);
  EXPECT_EQ(host().warnings.back(),
            "Parameters of type Object are no longer coerced into the required type - String.\n");
}

TEST_F(Script2ConvertTest, NumbersAndNames) {
  // No script context: the version-6 text rules, strict, NaN default.
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"12", 12},        {" 1.5e1", 15},   {" 1.5e1 ", NAN}, {"", NAN},
               {"0x10", 16},      {"12abc", NAN},   {"-.5", -0.5},    {"1.2.3", NAN},
               {"1..2", NAN},     {"5.", 5},        {"1.5e2.5", NAN}, {"017", 15},
               {"0xFFFFFFFF", -1}};
  for (const Case& k : cases) {
    double d = script2ToNumber(rt(), str(k.text));
    // NaN is unequal to itself, so it needs its own check.
    if (std::isnan(k.value))
      EXPECT_TRUE(std::isnan(d)) << k.text;
    else
      EXPECT_EQ(d, k.value) << k.text;
  }
  host().version = 6;
  EXPECT_EQ(script2ToNumber(rt(), Script2Value()), 0.0);
  host().version = 7;
  EXPECT_TRUE(std::isnan(script2ToNumber(rt(), Script2Value())));
  // The integer is taken modulo 2^32 and read as signed: 2^32 + 7 gives 7, and 2^31 becomes 2^31 -
  // 2^32 = -2^31. A double as large as 1e300 is a multiple of 2^32, hence 0.
  EXPECT_EQ(script2ToInt32(rt(), num(4294967296.0 + 7)), 7);
  EXPECT_EQ(script2ToInt32(rt(), num(-1e300)), 0);
  EXPECT_EQ(script2ToInt32(rt(), num(2147483648.0)), INT32_MIN);
  // The strict form refuses objects other than Number wrappers with a
  // warning and 0; a wrapper gives its double without a call.
  EXPECT_EQ(script2ToNumberStrict(rt(), newObject()), 0.0);
  EXPECT_EQ(host().warnings.back(),
            "Parameters of type Object are no longer coerced into the required primitive type - "
            "number.\n");
  Script2Value wrapped = Script2Value::fromObject(rt(), toObject(rt(), num(2.5)));
  int calls = host().calls;
  EXPECT_EQ(script2ToNumberStrict(rt(), wrapped), 2.5);
  EXPECT_EQ(host().calls, calls);
  EXPECT_EQ(script2ToInt32Strict(rt(), num(3)), 3);

  // A whole number takes the index name that `setElement` and `getElement` use, so member 12 and
  // element 12 are the same; 0.5 goes through its text.
  EXPECT_EQ(toNameString(rt(), num(12)).string(), rt().names().indexName(12));
  EXPECT_EQ(toNameString(rt(), num(0.5)).string(), rt().intern("0.5"));
  EXPECT_EQ(toNameString(rt(), str("abc")).string(), rt().intern("abc"));
  EXPECT_EQ(toNameString(rt(), Script2Value::fromBoolean(true)).string(), rt().intern("true"));
  host().version = 6;
  EXPECT_EQ(toNameString(rt(), Script2Value()).string(), rt().emptyName());
  Script2Value slot = newObject();
  // The slot itself is overwritten: it held an object and now holds a name.
  stringifyObjectInPlace(rt(), slot);
  EXPECT_EQ(slot.kind(), kKindName);
  Script2Value n = newObject();
  script2ConvertObjectToNumber(rt(), n);  // no valueOf: undefined, 0 below 7
  EXPECT_EQ(n.kind(), kKindInt);
  EXPECT_EQ(n.doubleValue(), 0.0);
}

// toNumberSlow by script context x movie version x kind x flags.
TEST_F(Script2ConvertTest, NumberBySlowRule) {
  enum Ctx { kNone, kV4Old, kV5, kV6 };
  // With context 6, "0x1F" is hexadecimal only from the very first character, and "017" is octal,
  // 1 * 8 + 7 = 15, while the 9 makes "019" decimal. Context 5 reads "017" as 17 and rejects
  // "0x1F". Context 4 with old syntax accepts a leading number, so "12abc" gives 12.
  struct Case {
    Ctx ctx;
    int movie;
    const char* text;  // null: the value below
    int kind;          // 0 undefined, 1 null, 2 true, 3 false, 4 text
    // With 1, undefined, null and unreadable text give NaN where the old rules would give 0;
    // booleans keep their value.
    uint32_t flags;
    double value;
  } cases[] = {
      {kNone, 6, nullptr, 0, 0, 0},       {kNone, 7, nullptr, 0, 0, NAN},
      {kNone, 6, nullptr, 0, 1, NAN},     {kNone, 7, nullptr, 1, 1, NAN},
      {kNone, 6, nullptr, 1, 0, 0},       {kV4Old, 7, nullptr, 0, 0, 0},
      {kV4Old, 7, nullptr, 0, 1, NAN},    {kNone, 7, nullptr, 2, 0, 1},
      {kNone, 7, nullptr, 3, 1, 0},       {kV6, 7, "0x1F", 4, 0, 31},
      {kV6, 7, " 0x1F", 4, 0, NAN},       {kV6, 7, "-0x1F", 4, 0, NAN},
      {kV6, 7, "017", 4, 0, 15},          {kV6, 7, "019", 4, 0, 19},
      {kV6, 7, "0", 4, 0, 0},             {kV6, 7, "12abc", 4, 0, NAN},
      {kV4Old, 7, "12abc", 4, 0, 12},     {kV4Old, 7, "abc", 4, 0, 0},
      {kV4Old, 7, "abc", 4, 1, NAN},      {kV5, 7, "0x1F", 4, 0, NAN},
      {kV5, 7, "017", 4, 0, 17},          {kV5, 7, "12abc", 4, 0, NAN},
      {kV6, 7, "0x", 4, 0, NAN},          {kV6, 7, "0xG", 4, 0, NAN},
      {kV6, 7, "1e400", 4, 0, INFINITY},  {kV6, 7, "-1e-400", 4, 0, -0.0},
  };
  for (const Case& k : cases) {
    host().hasContext = k.ctx != kNone;
    // A `kNone` row also gets 6 here, but `hasContext` is false and its result follows the movie
    // version: undefined is 0 at 6 and NaN at 7.
    host().context.version = k.ctx == kV4Old ? 4 : k.ctx == kV5 ? 5 : 6;
    host().context.oldSyntax = k.ctx == kV4Old;
    host().version = k.movie;
    Script2Value v = k.kind == 0   ? Script2Value()
                     : k.kind == 1 ? Script2Value::null()
                     : k.kind == 2 ? Script2Value::fromBoolean(true)
                     : k.kind == 3 ? Script2Value::fromBoolean(false)
                                   : str(k.text);
    double d = toNumberSlow(rt(), v, k.flags);
    std::string label = std::string(k.text ? k.text : "-") + " kind " + std::to_string(k.kind) +
                        " ctx " + std::to_string(k.ctx) + " v" + std::to_string(k.movie) +
                        " flags " + std::to_string(k.flags);
    if (std::isnan(k.value))
      EXPECT_TRUE(std::isnan(d)) << label;
    else
      EXPECT_EQ(d, k.value) << label;
  }
}

TEST_F(Script2ConvertTest, ObjectsConvertThroughValueOf) {
  Script2Value o = newObject();
  EXPECT_TRUE(std::isnan(script2ToNumber(rt(), o)));  // no valueOf: undefined, NaN
  o.object()->setMember(name("valueOf"),
                        fn([&](Script2Object*, Script2Value*, uint32_t) { return str("0x20"); }));
  // The string answered by `valueOf` is converted in turn: 2 * 16 = 32.
  EXPECT_EQ(script2ToNumber(rt(), o), 32.0);
  // A valueOf that answers an object gives the default.
  Script2Value self = newObject();
  self.object()->setMember(name("valueOf"),
                           fn([&](Script2Object*, Script2Value*, uint32_t) { return self; }));
  EXPECT_TRUE(std::isnan(script2ToNumber(rt(), self)));
  // The hints: a date's default is toString, everything else valueOf.
  Script2Value date = newObject(4, kObjectDate);
  date.object()->setMember(name("valueOf"),
                           fn([&](Script2Object*, Script2Value*, uint32_t) { return num(5); }));
  date.object()->setMember(name("toString"),
                           fn([&](Script2Object*, Script2Value*, uint32_t) { return str("d"); }));
  Script2Value out;
  EXPECT_TRUE(toPrimitive(rt(), date, &out, kHintDefault));
  EXPECT_EQ(out.kind(), kKindString);
  EXPECT_TRUE(toPrimitive(rt(), date, &out, kHintNumber));
  EXPECT_EQ(out.doubleValue(), 5.0);
  // Only the kind changes, the members stay, and the default hint now picks `valueOf` over
  // `toString`.
  date.object()->setKind(kObjectPlain);
  EXPECT_TRUE(toPrimitive(rt(), date, &out, kHintDefault));
  EXPECT_EQ(out.doubleValue(), 5.0);
}

TEST_F(Script2ConvertTest, RecursingValueOfEndsWithTheAbortFlag) {
  Script2Value o = newObject();
  // The callback converts the object it belongs to, so the calls nest until the runtime sets its
  // abort flag. Once one level answers NaN, adding 1 keeps it NaN all the way out.
  o.object()->setMember(name("valueOf"), fn([&](Script2Object*, Script2Value*, uint32_t) {
                          return num(script2ToNumber(rt(), o) + 1);
                        }));
  double d = script2ToNumber(rt(), o);
  EXPECT_TRUE(rt().abortFlag);
  EXPECT_TRUE(std::isnan(d));
  // Aborted calls must still take their arguments off. `setMemberSlow` drops only down to the
  // length it found, so leftovers would stay on the stack.
  EXPECT_EQ(rt().argumentStack().length(), 0u);
}

// The fraction is cut toward zero, then the value wraps modulo 2^32: 4294967297.9 gives 1, and
// -4294967297 gives -1, which is 4294967295 unsigned. NaN and the infinities give 0. A plain C++
// cast is undefined for such out-of-range values.
TEST_F(Script2ConvertTest, Uint32) {
  struct Case {
    double x;
    uint32_t value;
  } cases[] = {{-1, 4294967295u}, {4294967296.5, 0}, {NAN, 0},  {INFINITY, 0},
               {-INFINITY, 0},    {-0.5, 0},         {1e300, 0}, {4294967297.9, 1},
               {-4294967297.0, 4294967295u}};
  for (const Case& k : cases) EXPECT_EQ(toUint32(k.x), k.value) << k.x;
}

// Either source is enough: context 8 with movie 7 qualifies, and so does movie 9 with context 6,
// so an older context does not switch the rules off.
TEST_F(Script2ConvertTest, Version8RulesComeFromContextOrLevelZero) {
  host().version = 7;
  EXPECT_FALSE(rt().usesVersion8Rules());
  host().hasContext = true;
  host().context.version = 8;
  EXPECT_TRUE(rt().usesVersion8Rules());
  host().context.version = 6;
  host().version = 9;
  EXPECT_TRUE(rt().usesVersion8Rules());
}

}  // namespace
}  // namespace tq::script2
