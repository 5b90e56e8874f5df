#include <cmath>
#include <string>

#include "script2/objects/test_host.h"

namespace tq::script2 {
namespace {

using testing::Script2Test;

class Script2ConvertTest : public Script2Test {
 protected:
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
  EXPECT_EQ(text(Script2Value::fromBoolean(true)), "1");
  EXPECT_EQ(text(Script2Value::fromBoolean(false)), "0");
  host().hasContext = false;
  EXPECT_EQ(text(Script2Value::fromBoolean(true)), "true");
  EXPECT_EQ(text(Script2Value::null()), "null");
  EXPECT_EQ(text(num(-12)), "-12");
  EXPECT_EQ(text(num(1e21)), "1e+21");
  EXPECT_EQ(text(num(0.1 + 0.2)), "0.3");
  EXPECT_EQ(text(num(INT32_MIN)), "-2147483648");
  EXPECT_EQ(text(str("caf\xc3\xa9")), "caf\xc3\xa9");
  EXPECT_EQ(text(Script2Value::fromCString(rt(), "caf\xe9", 5)), "caf\xe9");
  // A reference to a clip that was removed has no text.
  Script2Object* clip = Script2Object::createClip(rt(), reinterpret_cast<Script2Timeline*>(8));
  Script2Value ref = Script2Value::fromObject(rt(), clip);
  ASSERT_EQ(ref.kind(), kKindClip);
  clip->teardown();
  EXPECT_EQ(text(ref), "");
  EXPECT_EQ(toObject(rt(), ref), nullptr);
}

TEST_F(Script2ConvertTest, ObjectsConvertThroughToString) {
  Script2Value o = newObject();
  EXPECT_EQ(text(o), "[type Object]");
  o.object()->setMember(name("toString"),
                        fn([&](Script2Object*, Script2Value*, uint32_t) { return num(42); }));
  EXPECT_EQ(text(o), "[type Object]");  // a non-string result
  Script2Value named = newObject();
  named.object()->setMember(
      name("toString"), fn([&](Script2Object*, Script2Value*, uint32_t) { return str("named"); }));
  EXPECT_EQ(text(named), "named");
  // Through the prototype chain too.
  Script2Value child = newObject();
  child.object()->setProto(named);
  EXPECT_EQ(text(child), "named");
  Script2Value f = fn([](Script2Object*, Script2Value*, uint32_t) { return Script2Value(); });
  EXPECT_EQ(text(f), "[type Function]");
  // A String wrapper reads its string without a call.
  Script2Object* wrapper = toObject(rt(), str("wrapped"));
  ASSERT_NE(wrapper, nullptr);
  int calls = host().calls;
  EXPECT_EQ(text(Script2Value::fromObject(rt(), wrapper)), "wrapped");
  EXPECT_EQ(host().calls, calls);
}

TEST_F(Script2ConvertTest, BooleansByVersion) {
  struct Case {
    const char* text;
    int version;
    bool value;
  } cases[] = {{"0", 7, true}, {"0", 6, false}, {"abc", 6, false}, {"abc", 7, true},
               {"", 7, false}, {"12", 6, true}, {" 3 ", 6, true}};
  for (const Case& k : cases) {
    host().version = k.version;
    EXPECT_EQ(toBoolean(rt(), Script2Value::fromCString(rt(), k.text, 7)), k.value)
        << k.text << " v" << k.version;
  }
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
  EXPECT_EQ(toObjectParameter(rt(), num(5)), nullptr);
  EXPECT_EQ(host().warnings.size(), 1u);
  EXPECT_EQ(host().warnings[0],
            "Parameters of primitive types are no longer coerced into the required type - "
            "Object.\n");
  Script2Object* wrapper = toObject(rt(), str("s"));
  char* t = toStringParameter(rt(), Script2Value::fromObject(rt(), wrapper));
  EXPECT_STREQ(t, "s");
  std::free(t);
  EXPECT_EQ(host().warnings.size(), 1u);
  t = toStringParameter(rt(), newObject());
  EXPECT_STREQ(t, "");
  std::free(t);
  EXPECT_EQ(host().warnings.back(),
            "Parameters of type Object are no longer coerced into the required type - String.\n");
}

TEST_F(Script2ConvertTest, NumbersAndNames) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"12", 12}, {" 1.5e1 ", 15}, {"", 0}, {"0x10", NAN}, {"12abc", NAN}, {"-.5", -0.5},
               {"1.2.3", NAN}, {"1..2", NAN}, {"5.", 5}, {"1.5e2.5", NAN}};
  for (const Case& k : cases) {
    double d = script2ToNumber(rt(), str(k.text));
    if (std::isnan(k.value))
      EXPECT_TRUE(std::isnan(d)) << k.text;
    else
      EXPECT_EQ(d, k.value) << k.text;
  }
  host().version = 6;
  EXPECT_EQ(script2ToNumber(rt(), Script2Value()), 0.0);
  host().version = 7;
  EXPECT_TRUE(std::isnan(script2ToNumber(rt(), Script2Value())));
  EXPECT_EQ(script2ToInt32(rt(), num(4294967296.0 + 7)), 7);
  EXPECT_EQ(script2ToInt32(rt(), num(-1e300)), 0);
  EXPECT_EQ(script2ToInt32(rt(), num(2147483648.0)), INT32_MIN);
  EXPECT_TRUE(std::isnan(script2ToNumberStrict(rt(), newObject())));
  EXPECT_EQ(script2ToInt32Strict(rt(), num(3)), 3);

  EXPECT_EQ(toNameString(rt(), num(12)).string(), rt().names().indexName(12));
  EXPECT_EQ(toNameString(rt(), num(0.5)).string(), rt().intern("0.5"));
  EXPECT_EQ(toNameString(rt(), str("abc")).string(), rt().intern("abc"));
  EXPECT_EQ(toNameString(rt(), Script2Value::fromBoolean(true)).string(), rt().intern("true"));
  host().version = 6;
  EXPECT_EQ(toNameString(rt(), Script2Value()).string(), rt().emptyName());
  Script2Value slot = newObject();
  stringifyObjectInPlace(rt(), slot);
  EXPECT_EQ(slot.kind(), kKindName);
  Script2Value n = newObject();
  script2ConvertObjectToNumber(rt(), n);
  EXPECT_EQ(n.kind(), kKindDouble);
}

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
