// The support entries of precompiled code, called as a precompiled body
// calls them: with the body's call-frame link pushed on the core.
#include "vm/exec/support/aot_support.h"

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "vm/core/model/model_fixture.h"
#include "vm/exec/pc/record.h"

namespace tq {
namespace {

namespace bw = tq::blockwriter;

// C (dynamic): var s (a slot), method m, getter g. A function `body` stands
// for the running precompiled method; `kid` is a closure it makes.
struct SupportBlock {
  bw::Bytes bytes;
  // Except for `catchName`, which is a multiname index, these are method numbers: the tests use
  // them to index `pool_->methods` and pass them to the entries. They are known only once the
  // constructor has run.
  uint32_t m = 0, g = 0, body = 0, kid = 0, catchName = 0, act = 0, actInit = 0;
  SupportBlock() {
    bw::BlockWriter w;
    auto& p = w.pool();
    // Every call adds a further method with an empty descriptor and answers its number. What such
    // a method does when run is bound later with `ModelTest::on`.
    auto method = [&] { return w.addMethod(bw::MethodDesc()); };
    // C++ leaves the evaluation order of the two `method()` arguments open, so which of the two
    // methods gets the lower number must not matter to a test.
    bw::ClassDesc c(p.publicName("C"), method(), method());
    c.extends(p.publicName("Object"));
    c.instanceTrait(bw::Trait::slot(p.publicName("s"), 1));
    c.instanceTrait(bw::Trait::method(p.publicName("m"), m = method()));
    c.instanceTrait(bw::Trait::getter(p.publicName("g"), g = method()));
    w.addClass(c);
    body = method();
    kid = method();
    catchName = p.publicName("e");
    // `act` needs an activation with one slot; `actInit` is the number its
    // record's activation initializer takes.
    bw::MethodDesc withActivation;
    // The flag and the slot trait below go together: the flag makes `aotNewActivation` answer an
    // object instead of null, and the trait gives that object its `local` property.
    withActivation.flags = uint8_t(mflags::kNeedActivation);
    act = w.addMethod(withActivation);
    bw::BodyDesc actBody(act, {});
    actBody.traits.push_back(bw::Trait::slot(p.publicName("local"), 1));
    w.addBody(actBody);
    // Nothing in the block ties this method to `act`. The link is made at run time, by the table
    // of activation initializers in the test that needs it.
    actInit = method();
    w.addScript(bw::ScriptDesc(method()));
    bytes = w.finish();
  }
};

// Method and getter answer different numbers (7 and 5), so a result shows which of the two ran.
Atom answerSeven(MethodEnv*, int32_t, Atom*) { return atomFromInt32(7); }
Atom answerFive(MethodEnv*, int32_t, Atom*) { return atomFromInt32(5); }
// Answers its argument count, plus 100 when the receiver is the global
// object a function gets for a null receiver.
Atom answerArgs(MethodEnv* env, int32_t argc, Atom* argv) {
  // Here `argc` leaves the receiver out, while the call entries count it. `aotCallValue` with 3
  // values and a null receiver arrives as `argc` 2 with the global object in `argv[0]`, which
  // gives 2 + 100 = 102.
  return atomFromInt32(argc + (argv[0] == env->scope()->getScope(0) ? 100 : 0));
}

// Pushes one call-frame link for the method `body`, whose own code never runs; the entries find
// the toplevel and core through that link. `m`, `g` and `kid` are bound to native functions with
// recognizable answers, so a test can tell what an entry really called.
class AotSupportTest : public testing::BlockModelTest {
 protected:
  void SetUp() override {
    BlockModelTest::SetUp();
    // Has to come first: the lines below take their methods from the `pool_` this call sets up.
    readTestBlock(block_.bytes);
    ModelTest::on(pool_, pool_->methods[block_.m], answerSeven);
    ModelTest::on(pool_, pool_->methods[block_.g], answerFive);
    ModelTest::on(pool_, pool_->methods[block_.kid], answerArgs);
    // The link receives the environment only as an integer, so this root is what holds it while
    // the frame is pushed. It must therefore exist before the frame.
    body_ = std::make_unique<GCRoot<FunctionEnv>>(
        c(), FunctionEnv::create(pool_->methods[block_.body], scope_->get()));
    frame_ = std::make_unique<CallFrameScope>(core(), reinterpret_cast<uintptr_t>(bodyEnv()));
  }
  void TearDown() override {
    // The reverse of `SetUp`: the link is popped while its environment is still rooted, and both
    // go before the base fixture takes down the model they belong to.
    frame_.reset();
    body_.reset();
    BlockModelTest::TearDown();
  }
  CallFrameLink* link() { return &frame_->link(); }
  FunctionEnv* bodyEnv() { return body_->get(); }
  MethodEnv* env() { return bodyEnv(); }
  Atom make() { return BlockModelTest::make("C")->toAtom(); }
  // `construct` takes the argument count without the receiver: 0 goes with a one-element array.
  // The `aot` entries would be given 1 for the same values.
  Atom array() {
    Atom argv[1] = {kNullObjectAtom};
    return top()->builtinClass(builtin_classes::kArray)->construct(0, argv);
  }
  // Answers the number of the error `f` raises, or 0 when it raises none.
  int32_t error(const std::function<void()>& f) { return raised(f).first; }

  SupportBlock block_;
  // The running body's environment and its pushed link.
  std::unique_ptr<GCRoot<FunctionEnv>> body_;
  std::unique_ptr<CallFrameScope> frame_;
};

// Double-to-integer conversions are defined for every input: the "fast"
// ones give the modular result where the value does not fit.
TEST_F(AotSupportTest, IntegerConversionsAreDefinedForEveryValue) {
  const double inf = std::numeric_limits<double>::infinity();
  // The expected values come from cutting the fraction and reducing modulo 2^32. -3.7 becomes -3,
  // which read unsigned is 4294967293; -2147483649 + 4294967296 is 2147483647, so it wraps to
  // INT32_MAX. NaN and the infinities give 0.
  struct Case {
    double d;
    int32_t toInt;
    uint32_t toUint;
  } cases[] = {
      {0.0, 0, 0u},
      {-0.0, 0, 0u},
      {3.7, 3, 3u},
      {-3.7, -3, 4294967293u},
      {std::nan(""), 0, 0u},
      {inf, 0, 0u},
      {-inf, 0, 0u},
      {2147483648.0, INT32_MIN, 2147483648u},
      {4294967296.0 + 5, 5, 5u},
      {-2147483649.0, INT32_MAX, 2147483647u},
      {1e20, 1661992960, 1661992960u},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.d);
    EXPECT_EQ(aotDoubleToInt32(link(), k.d), k.toInt);
    EXPECT_EQ(aotDoubleToUintFast(link(), k.d), k.toUint);
    // Boxed directly rather than with `aotDoubleToAtom`, which answers an integer atom for a small
    // whole number, so that the atom entries get a double to convert.
    Atom boxed = atomBoxDouble(c(), k.d);
    EXPECT_EQ(aotAtomToIntFast(link(), boxed), k.toInt);
    EXPECT_EQ(aotAtomToUintFast(link(), boxed), k.toUint);
    EXPECT_EQ(aotToUint32(link(), boxed), k.toUint);
  }
  // Integer words hold 61 bits: a value past int32 wraps like ToInt32.
  Atom big = atomFromInt64((int64_t(1) << 40) + 9);
  // 2^40 is a multiple of 2^32, so only the 9 is left in the low 32 bits. The conversion to double
  // below keeps the whole value, which is under 2^53 and so exact.
  EXPECT_EQ(aotAtomToIntFast(link(), big), 9);
  EXPECT_EQ(aotAtomToUintFast(link(), atomFromInt64(-1)), 4294967295u);
  EXPECT_EQ(aotAtomToDoubleFast(link(), big), double((int64_t(1) << 40) + 9));
  for (Atom typedNull : {kNoValueAtom, kNullObjectAtom, kNullStringAtom, kNullNamespaceAtom})
    EXPECT_EQ(aotAtomToIntFast(link(), typedNull), 0);
  // The value is past int32 but fits an integer word, so the atom is an integer and not a boxed
  // double.
  EXPECT_EQ(aotUintToAtom(link(), 4294967295u), atomFromInt64(4294967295));
}

TEST_F(AotSupportTest, NumberBoxingAndBooleans) {
  EXPECT_EQ(aotDoubleToAtom(core(), 5.0), atomFromInt32(5));
  // An integer atom has no negative zero, so -0 must stay a double. An equality test would not
  // notice a lost sign because -0.0 == 0.0, hence the tag and sign bit checks.
  Atom negZero = aotDoubleToAtom(core(), -0.0);
  ASSERT_TRUE(atomIsDouble(negZero));
  EXPECT_TRUE(std::signbit(atomDoubleValue(negZero)));
  // A whole double just past int32 stays a double, although `aotUintToAtom` makes integer atoms in
  // that range. Code that looks at the tag must expect either form for such a number.
  EXPECT_TRUE(atomIsDouble(aotDoubleToAtom(core(), 2147483648.0)));
  EXPECT_EQ(aotDoubleToBoolean(link(), std::nan("")), 0);
  EXPECT_EQ(aotDoubleToBoolean(link(), -0.0), 0);
  EXPECT_EQ(aotDoubleToBoolean(link(), 0.1), 1);
  // The result takes the sign of the dividend, as with `fmod`: -7.5 = -3 * 2 - 1.5. A floored
  // modulo would give 0.5.
  EXPECT_EQ(aotDoubleModulo(link(), -7.5, 2.0), -1.5);
  EXPECT_EQ(aotToBoolean(link(), str("")), 0);
  EXPECT_EQ(aotIsTrue(link(), kTrueAtom), 1);
  // `aotIsTrue` asks whether the value is the atom `true`, not whether it is truthy: the number 1
  // answers 0. It cannot stand in for `aotToBoolean`.
  EXPECT_EQ(aotIsTrue(link(), atomFromInt32(1)), 0);
  EXPECT_EQ(aotCoerceToObject(link(), kUndefinedAtom), kNullObjectAtom);
  // Coercion and conversion part ways on undefined: coercing gives a null string, converting gives
  // the text "undefined".
  EXPECT_EQ(aotCoerceToString(link(), kUndefinedAtom), nullptr);
  EXPECT_EQ(text(aotConvertToString(link(), kUndefinedAtom)->toAtom()), "undefined");
  // A null `String*` is a legal operand and adds the text "null".
  EXPECT_EQ(text(aotConcatStrings(link(), nullptr, name("x"))->toAtom()), "nullx");
  EXPECT_EQ(aotStringEquals(link(), nullptr, nullptr), 1);
  // Null equals null but not the empty string, so a null pointer must not be treated as a string
  // of length 0. Two non-null strings are compared by content, as the next line shows with a newly
  // made "ab".
  EXPECT_EQ(aotStringEquals(link(), nullptr, name("")), 0);
  EXPECT_EQ(aotStringEquals(link(), core()->newStringUTF8("ab"), name("ab")), 1);
}

// a <= b and a >= b: an undefined comparison (NaN) gives false both ways.
TEST_F(AotSupportTest, ComparisonsTable) {
  Atom nan = num(std::nan(""));
  struct Case {
    Atom a, b;
    int32_t le, ge;
  } cases[] = {
      {atomFromInt32(1), atomFromInt32(2), 1, 0},
      {atomFromInt32(2), atomFromInt32(2), 1, 1},
      {num(2.5), atomFromInt32(2), 0, 1},
      {nan, atomFromInt32(1), 0, 0},
      {atomFromInt32(1), nan, 0, 0},
      {kUndefinedAtom, atomFromInt32(1), 0, 0},
      {str("a"), str("b"), 1, 0},
      {kNullObjectAtom, atomFromInt32(0), 1, 1},
  };
  // Because NaN and undefined answer 0 in both directions, `a >= b` cannot be computed as the
  // negation of `a < b`: for NaN and 1 that would answer 1. Null counts as 0 here, so against 0
  // both directions hold.
  for (const Case& k : cases) {
    SCOPED_TRACE(text(k.a) + " vs " + text(k.b));
    EXPECT_EQ(aotLessEquals(link(), k.a, k.b), k.le);
    EXPECT_EQ(aotGreaterEquals(link(), k.a, k.b), k.ge);
  }
  // Loose equality takes null and undefined as equal, strict equality does not; the string "1" is
  // loosely equal to the number 1 because it is converted first.
  EXPECT_EQ(aotEquals(link(), kNullObjectAtom, kUndefinedAtom), 1);
  EXPECT_EQ(aotStrictEquals(link(), kNullObjectAtom, kUndefinedAtom), 0);
  EXPECT_EQ(aotEquals(link(), str("1"), atomFromInt32(1)), 1);
}

// The edge cases of the late-bound entries, each with the error it raises
// (0 for none).
TEST_F(AotSupportTest, LateBoundEdgeCases) {
  // All cases share `o` and `a` and run in order, so what one case writes is still there for the
  // next. A case that depends on the value in slot `s` therefore writes it first.
  Atom o = make();
  Atom a = array();
  Multiname s = pub("s"), mm = pub("m"), g = pub("g"), dyn = pub("dyn");
  struct Case {
    const char* what;
    std::function<void()> run;
    // With 0 expected, the whole lambda has to run through. An error halfway would skip the
    // remaining checks inside it, but the comparison in the loop below then reports the error's
    // number.
    int32_t error;
  } cases[] = {
      {"int index -1 reads \"-1\"",
       [&] {
         top()->setPublicProperty(a, "-1", str("minus"));
         EXPECT_EQ(text(aotGetIntProperty(link(), -1, a)), "minus");
         EXPECT_EQ(text(aotGetIntPropertyFast(link(), -1, a)), "minus");
       },
       0},
      {"uint write on a string", [&] { aotSetUintProperty(link(), 0, str("abc"), atomFromInt32(1)); }, 1056},
      {"uint read on null", [&] { aotGetUintProperty(link(), 0, kNullObjectAtom); }, 1009},
      {"uint read on undefined", [&] { aotGetUintProperty(link(), 0, kUndefinedAtom); }, 1010},
      {"index write and reads",
       [&] {
         aotSetUintProperty(link(), 3, o, atomFromInt32(30));
         EXPECT_EQ(aotGetUintPropertyFast(link(), 3, o), atomFromInt32(30));
         EXPECT_EQ(aotGetNumberIndexProperty(link(), o, 3.0), atomFromInt32(30));
         // A fraction is no index, so the value is stored under the name "1.5"; the read by
         // run-time name two lines below finds the same property.
         aotSetNumberIndexProperty(link(), o, str("half"), 1.5);
         EXPECT_EQ(text(aotGetNumberIndexPropertyFast(link(), o, 1.5)), "half");
         EXPECT_EQ(text(aotGetPropertyRuntimeName(link(), &dyn, str("1.5"), o)), "half");
       },
       0},
      {"primitive read through its prototype", [&] { aotGetUintProperty(link(), 0, atomFromInt32(4)); }, 1069},
      {"call of the number 5", [&] { Atom v[1] = {kNullObjectAtom}; aotCallValue(link(), atomFromInt32(5), 1, v); }, 1006},
      {"construct of a number", [&] { Atom v[1] = {kNullObjectAtom}; aotConstruct(link(), atomFromInt32(5), 1, v); }, 1007},
      {"type application of a number", [&] { Atom v[1] = {atomFromInt32(5)}; aotApplyType(link(), 1, v); }, 1127},
      {"call by name on null", [&] { Atom v[1] = {kNullObjectAtom}; aotCallPropertyLate(link(), &mm, 1, v); }, 1009},
      {"call of a slot holding 5",
       [&] {
         // The name is found and its value cannot be called, so the error is 1006 and not the 1069
         // of a missing property.
         aotSetPropertyLate(link(), &s, o, atomFromInt32(5));
         Atom v[1] = {o};
         aotCallPropertyLate(link(), &s, 1, v);
       },
       1006},
      {"method, getter and slot by name",
       [&] {
         Atom v[1] = {o};
         EXPECT_EQ(aotCallPropertyLate(link(), &mm, 1, v), atomFromInt32(7));
         EXPECT_EQ(aotGetPropertyLate(link(), &g, o), atomFromInt32(5));
         aotSetPropertyLate(link(), &s, o, str("x"));
         EXPECT_EQ(text(aotGetPropertyLate(link(), &s, o)), "x");
       },
       0},
      {"write to a getter", [&] { aotSetPropertyLate(link(), &g, o, atomFromInt32(1)); }, 1074},
      {"run-time namespace that is no namespace",
       [&] { aotGetPropertyRuntimeNs(link(), &dyn, atomFromInt32(1), o); },
       1080},
      {"a function in a slot: the lexical call passes no receiver",
       [&] {
         FunctionObject* f = aotNewFunction(env(), block_.kid, nullptr, -1, 0, nullptr);
         aotSetPropertyLate(link(), &s, o, f->toAtom());
         Atom v[1] = {o};
         // 100 is no arguments plus the mark for the global object: the function got a null
         // receiver although `v[0]` is `o`. The call by property below passes `o` on and gets 0.
         EXPECT_EQ(aotCallPropLex(link(), &s, 1, v), atomFromInt32(100));
         // The entries take `values` as a non-const array, so the receiver is set again before the
         // array is reused.
         v[0] = o;
         EXPECT_EQ(aotCallPropertyLate(link(), &s, 1, v), atomFromInt32(0));
       },
       0},
      {"call by name of a number's missing method: the prototype has no function there",
       [&] { Atom v[1] = {atomFromInt32(5)}; aotCallPropertyLate(link(), &dyn, 1, v); },
       1006},
      {"call by name of a method on a number's prototype",
       [&] {
         FunctionObject* f = aotNewFunction(env(), block_.kid, nullptr, -1, 0, nullptr);
         ScriptObject* proto = top()->builtinClass(builtin_classes::kNumber)->prototype();
         top()->setPublicProperty(proto->toAtom(), "viaProto", f->toAtom());
         Multiname viaProto = pub("viaProto");
         // Two values are the receiver 5 and one argument. The answer 1 shows that the argument
         // was counted and that the receiver was not replaced by the global object, which would
         // give 101.
         Atom v[2] = {atomFromInt32(5), atomFromInt32(1)};
         EXPECT_EQ(aotCallPropertyLate(link(), &viaProto, 2, v), atomFromInt32(1));
       },
       0},
      {"namespace check of a number", [&] { aotCheckNamespace(link(), atomFromInt32(1)); }, 1034},
      {"descendants of a number", [&] { aotGetDescendants(link(), &dyn, atomFromInt32(1)); }, 1016},
      {"delete: a fixed property stays, a dynamic one goes",
       [&] {
         top()->setPublicProperty(o, "gone", atomFromInt32(1));
         // The template gives only the namespace: its own name `dyn` is replaced by the name
         // passed next to it. Deleting a fixed property answers 0 and raises nothing.
         EXPECT_EQ(aotDeleteProperty(link(), &dyn, str("s"), o), 0);
         EXPECT_EQ(aotDeleteProperty(link(), &dyn, str("gone"), o), 1);
         EXPECT_EQ(aotIn(link(), str("gone"), o), 0);
         EXPECT_EQ(aotIn(link(), str("s"), o), 1);
       },
       0},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(error(k.run), k.error);
  }
  // The not-a-function error names "value" for a value and for a slot.
  EXPECT_NE(raisedMessage([&] {
              Atom v[1] = {kNullObjectAtom};
              aotCallValue(link(), atomFromInt32(5), 1, v);
            }).find("value is not a function"),
            std::string::npos);
  EXPECT_NE(raisedMessage([&] {
              // The write is needed: the table above leaves a function in slot `s`, and calling
              // that would succeed.
              aotSetPropertyLate(link(), &s, o, atomFromInt32(5));
              Atom v[1] = {o};
              aotCallPropertyLate(link(), &s, 1, v);
            }).find("value is not a function"),
            std::string::npos);
}

// for-in steps: an index below 1 touches nothing.
TEST_F(AotSupportTest, EnumerationStepsBelowOneTouchNothing) {
  EXPECT_EQ(aotNextName(link(), kUndefinedAtom, 0), kNullStringAtom);
  EXPECT_EQ(aotNextValue(link(), kUndefinedAtom, 0), kUndefinedAtom);
  // With index 1 the same undefined object raises 1010, so the answers for index 0 come from the
  // index test alone, before the object is looked at.
  EXPECT_EQ(error([&] { aotNextName(link(), kUndefinedAtom, 1); }), 1010);
  // The count is in atoms, not pairs: one name and one value make 2. The temporary array lives
  // until the end of the full expression, so its `data()` is valid during the call.
  Atom o = aotNewObject(link(), 2, std::array<Atom, 2>{str("k"), atomFromInt32(1)}.data())->toAtom();
  EXPECT_EQ(text(aotNextName(link(), o, 1)), "k");
  EXPECT_EQ(aotNextValue(link(), o, 1), atomFromInt32(1));
}

// Of two equal names in an object literal the first pair's value stays.
TEST_F(AotSupportTest, NewObjectKeepsTheFirstOfEqualNames) {
  // Three name and value pairs in literal order. `a` comes first with 1 and last with 3, and 1 has
  // to be the value that stays.
  Atom pairs[6] = {str("a"), atomFromInt32(1), str("b"), atomFromInt32(2), str("a"), atomFromInt32(3)};
  Atom o = aotNewObject(link(), 6, pairs)->toAtom();
  EXPECT_EQ(top()->getPublicProperty(o, "a"), atomFromInt32(1));
  EXPECT_EQ(top()->getPublicProperty(o, "b"), atomFromInt32(2));
  Atom bad[2] = {atomFromInt32(1), atomFromInt32(2)};
  // The name 1 is a number atom and is not converted to "1"; the entry raises 1009 instead.
  EXPECT_EQ(error([&] { aotNewObject(link(), 2, bad); }), 1009);
}

// Arrays of values, the rest array and the arguments object with its
// hidden callee.
TEST_F(AotSupportTest, ArraysAndArguments) {
  Atom values[3] = {make(), atomFromInt32(10), str("y")};
  Atom arr = aotNewArray(link(), 3, values)->toAtom();
  EXPECT_EQ(aotGetUintProperty(link(), 2, arr), values[2]);
  // The rest entry gets a pointer to the first rest value and their count, so the caller has to
  // step over the receiver, here with `values + 1`.
  Atom rest = aotCreateRestArray(env(), values + 1, 2)->toAtom();
  EXPECT_EQ(aotGetUintProperty(link(), 0, rest), atomFromInt32(10));

  // A method of a class: callee is a closure bound to the receiver.
  MethodEnv* m = static_cast<ScriptObject*>(atomPointer(values[0]))->vtable()->methodEnv(
      bindingIndex(top()->getBinding(cls("C")->instanceTraits(), pub("m"))));
  // Unlike the rest array, this entry gets the array from its receiver on, with a count that
  // leaves the receiver out: 2 means `values[1]` and `values[2]`, which become elements 0 and 1.
  Atom args = aotCreateArguments(m, values, 2)->toAtom();
  EXPECT_EQ(aotGetUintProperty(link(), 0, args), atomFromInt32(10));
  EXPECT_EQ(aotGetUintProperty(link(), 1, args), values[2]);
  Atom callee = top()->getPublicProperty(args, "callee");
  // The atom must be known to hold an object before its pointer is cast below, so this check ends
  // the test instead of letting it go on.
  ASSERT_TRUE(atomIsObject(callee));
  MethodClosure* mc = static_cast<ScriptObject*>(atomPointer(callee))->asMethodClosure();
  ASSERT_NE(mc, nullptr);
  EXPECT_EQ(mc->getReceiver(), values[0]);
  // `callee` can be read by name but must not be enumerable, or a for-in over the arguments would
  // meet it besides the elements.
  EXPECT_FALSE(static_cast<ScriptObject*>(atomPointer(args))->getAtomPropertyIsEnumerable(
      core()->constant(kStrCallee)->toAtom()));
}

// A closure made by the support layer runs its method with the caller's
// receiver and arguments; the catch scope of a handler with a variable has
// one slot of that name.
TEST_F(AotSupportTest, ClosuresActivationsAndCatchScopes) {
  FunctionObject* f = aotNewFunction(env(), block_.kid, nullptr, -1, 0, nullptr);
  Atom v[3] = {kNullObjectAtom, atomFromInt32(1), atomFromInt32(2)};
  EXPECT_EQ(aotCallValue(link(), f->toAtom(), 3, v), atomFromInt32(102));
  // The closure's environment is the one the block environment lists under the method's number,
  // not a second one private to the closure.
  EXPECT_EQ(env()->abcEnv()->methodEnv(block_.kid), f->functionEnv());
  EXPECT_EQ(aotNewActivation(env()), nullptr);  // the body needs none

  // Without a handler entry there is no catch variable, and the scope gets the plain traits of
  // Object.
  EXPECT_EQ(aotNewCatchTraits(env(), nullptr), top()->objectClass()->instanceTraits());
  AotHandlerEntry h;
  // Must not be 0, which stands for a handler without a catch variable.
  h.nameIndex = int32_t(block_.catchName);
  Traits* t = aotNewCatchTraits(env(), &h);
  EXPECT_EQ(t->kind(), TraitsKind::Catch);
  ScriptObject* scope = aotNewCatch(link(), t);
  Multiname e = pub("e");
  aotSetPropertyLate(link(), &e, scope->toAtom(), atomFromInt32(4));
  EXPECT_EQ(top()->getPublicProperty(scope->toAtom(), "e"), atomFromInt32(4));
}

// The activation initializer a record gives (its precompiled function is
// not run by this world's execution stand-in, which runs what `on` binds to
// the method number instead): stores 42 in the activation's slot.
uint64_t unusedInitializer(MethodEnv*, int32_t, uint64_t*) { return 0; }
// The receiver in `argv[0]` is the new activation object itself, so the initializer can fill its
// slots before the method's code sees it.
Atom storeFortyTwo(MethodEnv* env, int32_t, Atom* argv) {
  env->toplevel()->setPublicProperty(argv[0], "local", atomFromInt32(42));
  return kUndefinedAtom;
}

// A method whose record gives its activation an initializer: the activation
// made for it (directly, or for a closure made of it) has run that
// initializer, whose environment is the block's for the entry's number.
TEST_F(AotSupportTest, ActivationsRunTheRecordsInitializer) {
  // Table and record are static so that the pointer given to the pool stays valid even when a
  // failed ASSERT leaves the test early. Static storage also keeps old values when the test is
  // repeated in one process, hence the refill below.
  static pc::ActivationInit inits[32];
  for (auto& e : inits) e = {-1, 0, nullptr};
  ASSERT_LT(block_.act, 32u);
  // The table is indexed by method number, and only the row of `act` names an initializer.
  // `SupportBlock` adds nine methods, so 32 rows cover them all.
  inits[block_.act] = {int32_t(block_.actInit), 0, unusedInitializer};
  static pc::AotAbcInfo record;
  record.methodCount = uint32_t(pool_->methods.size());
  record.activationInits = inits;
  // This is how the entries get from a pool to its record. It has to be set before the first
  // closure or activation of `act` is made, because the initializer is attached then.
  pool_->hookContext = &record;
  ModelTest::on(pool_, pool_->methods[block_.act], answerSeven);
  ModelTest::on(pool_, pool_->methods[block_.actInit], storeFortyTwo);

  // Making a closure of the method gives its activation traits the
  // initializer, before any activation exists.
  EXPECT_NE(aotNewFunction(env(), block_.act, nullptr, -1, 0, nullptr), nullptr);
  ASSERT_NE(pool_->methods[block_.act]->activationTraits(), nullptr);
  MethodInfo* attached = pool_->methods[block_.act]->activationTraits()->init();
  ASSERT_NE(attached, nullptr);
  EXPECT_EQ(attached->id(), int32_t(block_.actInit));
  // Rooted because it is used across several calls that create objects.
  GCRoot<FunctionEnv> actEnv(c(), FunctionEnv::create(pool_->methods[block_.act], scope_->get()));
  ScriptObject* a = aotNewActivation(actEnv.get());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(top()->getPublicProperty(a->toAtom(), "local"), atomFromInt32(42));
  MethodEnv* init = a->vtable()->init();
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->method()->id(), int32_t(block_.actInit));
  // The initializer's environment is shared: the activation's vtable and the block environment's
  // list hold the same one, and the second activation below must not replace it.
  EXPECT_EQ(env()->abcEnv()->methodEnv(block_.actInit), init);
  // A second activation runs it again; the slot stays the first's.
  ScriptObject* b = aotNewActivation(actEnv.get());
  EXPECT_EQ(top()->getPublicProperty(b->toAtom(), "local"), atomFromInt32(42));
  EXPECT_EQ(env()->abcEnv()->methodEnv(block_.actInit), init);
  // A method without an activation gets none.
  EXPECT_EQ(aotNewActivation(env()), nullptr);
  pool_->hookContext = nullptr;
}

// Classes made by the support layer: the base must be the class of the
// type's base.
TEST_F(AotSupportTest, NewClassChecksItsBase) {
  Atom object = top()->objectClass()->toAtom();
  // Class 0 is `C`, which extends Object, so the Object class is the one base that fits.
  ClassClosure* k = aotNewClass(env(), 0, nullptr, object, -1, 0, nullptr);
  EXPECT_EQ(k->instanceTraits(), pool_->instanceTraits[0]);
  // A real class that is not the declared base raises 1108, while a null base raises 1009.
  EXPECT_EQ(error([&] { aotNewClass(env(), 0, nullptr, cls("C")->toAtom(), -1, 0, nullptr); }), 1108);
  EXPECT_EQ(error([&] { aotNewClass(env(), 0, nullptr, kNullObjectAtom, -1, 0, nullptr); }), 1009);
}

// The code context comes from the innermost script frame's block.
TEST_F(AotSupportTest, CodeContextOfTheInnermostLink) {
  // Serves only as a distinct address: the context is an opaque pointer that the test compares and
  // does not read through.
  int marker = 0;
  env_->get()->setCodeContext(&marker);
  EXPECT_EQ(codeContextOfInnermostLink(core()), &marker);
}

TEST_F(AotSupportTest, ErrorsAndThrow) {
  EXPECT_EQ(error([&] { aotThrowNullReference(env()); }), 1009);
  EXPECT_EQ(error([&] { aotThrowNullOrUndefined(env(), kUndefinedAtom); }), 1010);
  EXPECT_EQ(error([&] { aotThrowNullOrUndefined(env(), kNullObjectAtom); }), 1009);
  // This entry answers the error object as a value instead of raising it; undefined picks number
  // 1010, as in the throwing entry above.
  Atom e = aotMakeNullReferenceError(link(), kUndefinedAtom);
  EXPECT_EQ(top()->getPublicProperty(e, "errorID"), atomFromInt32(1010));
  EXPECT_NE(text(top()->getPublicProperty(e, "message")).find("1010"), std::string::npos);
  try {
    aotThrow(link(), atomFromInt32(42));
    FAIL();
  } catch (const ScriptException& x) {
    // Any value can be thrown, not just an error object, and the exception carries the atom
    // unchanged.
    EXPECT_EQ(x.exception->value(), atomFromInt32(42));
  }
}

TEST_F(AotSupportTest, PoolsAndStrings) {
  // Index 0 is accepted and gives a string of length 0. For index 1 the entry has to answer the
  // pool's own interned string, so the next line compares pointers.
  EXPECT_EQ(aotGetStringConstant(pool_, 0)->length(), 0);
  EXPECT_EQ(aotGetStringConstant(pool_, 1), pool_->internedString(1));
  pc::AotAbcInfo record;
  EXPECT_EQ(aotGetPoolForCore(pool_, &record), nullptr);  // never loaded by this core
}

// Base (sealed): var v, const k, method m, getter-only g, setter-only w.
// Sub (sealed) extends Base with its own method sm, the running method of
// the super cases.
struct SealedBlock {
  bw::Bytes bytes;
  uint32_t m = 0, g = 0, w = 0, sm = 0;
  SealedBlock() {
    bw::BlockWriter wr;
    auto& p = wr.pool();
    auto method = [&] { return wr.addMethod(bw::MethodDesc()); };
    bw::ClassDesc base(p.publicName("Base"), method(), method());
    // Sealed, unlike `C` above: a write to a missing name has to raise 1056 here, where a dynamic
    // object would get a new property.
    base.extends(p.publicName("Object")).withFlags(bw::instance_flags::kSealed);
    base.instanceTrait(bw::Trait::slot(p.publicName("v"), 1));
    base.instanceTrait(bw::Trait::constant(p.publicName("k"), 2));
    base.instanceTrait(bw::Trait::method(p.publicName("m"), m = method()));
    base.instanceTrait(bw::Trait::getter(p.publicName("g"), g = method()));
    base.instanceTrait(bw::Trait::setter(p.publicName("w"), w = method()));
    wr.addClass(base);
    bw::ClassDesc sub(p.publicName("Sub"), method(), method());
    sub.extends(p.publicName("Base")).withFlags(bw::instance_flags::kSealed);
    // `sm` exists in Sub and not in Base, so an ordinary lookup finds it and a super lookup must
    // fail.
    sub.instanceTrait(bw::Trait::method(p.publicName("sm"), sm = method()));
    wr.addClass(sub);
    wr.addScript(bw::ScriptDesc(method()));
    bytes = wr.finish();
  }
};

// Pushes no frame in `SetUp`: super access depends on the running method, so the test pushes the
// frame of a Sub method itself.
class AotSealedTest : public testing::BlockModelTest {
 protected:
  void SetUp() override {
    BlockModelTest::SetUp();
    readTestBlock(block_.bytes);
    ModelTest::on(pool_, pool_->methods[block_.m], answerSeven);
    ModelTest::on(pool_, pool_->methods[block_.g], answerFive);
    // The setter needs some function bound, but no case runs it: each use of `w` reads or calls it
    // and fails before that.
    ModelTest::on(pool_, pool_->methods[block_.w], answerFive);
  }
  SealedBlock block_;
};

// Late-bound and super access on a sealed object: each error with the
// name and the class its message names (super access names the base).
TEST_F(AotSealedTest, SealedAndSuperAccessErrors) {
  ScriptObject* sub = make("Sub");
  Atom o = sub->toAtom();
  // The entries for super start from the class of the running method. With `sm` of Sub on the
  // frame the lookup begins at Base, though the object is a Sub, and so the super messages name
  // Base.
  MethodEnv* running = sub->vtable()->methodEnv(bindingIndex(top()->getBinding(sub->traits(), pub("sm"))));
  CallFrameScope frame(core(), reinterpret_cast<uintptr_t>(running));
  CallFrameLink* link = &frame.link();
  Multiname v = pub("v"), k = pub("k"), m = pub("m"), g = pub("g"), w = pub("w"), nope = pub("nope"),
            sm = pub("sm");
  // Only the receiver, which the call entries count: they are given 1 for a call without
  // arguments.
  Atom self[1] = {o};
  struct Case {
    const char* what;
    std::function<void()> run;
    int32_t error;
    const char* message;
  } cases[] = {
      {"read of a missing name", [&] { aotGetPropertyLate(link, &nope, o); }, 1069,
       "Property nope not found on Sub and there is no default value."},
      {"write of a missing name", [&] { aotSetPropertyLate(link, &nope, o, 0); }, 1056,
       "Cannot create property nope on Sub."},
      {"index write", [&] { aotSetUintProperty(link, 3, o, 0); }, 1056, "Cannot create property 3 on Sub."},
      {"index read", [&] { aotGetIntProperty(link, -1, o); }, 1069, "Property -1 not found on Sub"},
      {"fraction write", [&] { aotSetNumberIndexProperty(link, o, 0, 1.5); }, 1056,
       "Cannot create property 1.5 on Sub."},
      {"write of a getter", [&] { aotSetPropertyLate(link, &g, o, 0); }, 1074,
       "Illegal write to read-only property g on Sub."},
      {"write of a const", [&] { aotSetPropertyLate(link, &k, o, 0); }, 1074,
       "Illegal write to read-only property k on Sub."},
      {"initialization of a const outside the initializer", [&] { aotInitProperty(link, &k, o, 0); }, 1074,
       "read-only property k on Sub"},
      {"read of a setter", [&] { aotGetPropertyLate(link, &w, o); }, 1077,
       "Illegal read of write-only property w on Sub."},
      {"write of a method", [&] { aotSetPropertyLate(link, &m, o, 0); }, 1037,
       "Cannot assign to a method m on Sub."},
      {"call of a missing name", [&] { aotCallPropertyLate(link, &nope, 1, self); }, 1069,
       "Property nope not found on Sub"},
      {"call of a setter", [&] { aotCallPropertyLate(link, &w, 1, self); }, 1077, "write-only property w on Sub"},
      {"call of a slot", [&] { aotCallPropertyLate(link, &v, 1, self); }, 1006, "value is not a function."},
      {"super read of a name the base lacks", [&] { aotGetSuper(link, &sm, o); }, 1069,
       "Property sm not found on Base"},
      {"super read of a setter", [&] { aotGetSuper(link, &w, o); }, 1077, "write-only property w on Base."},
      {"super write of a name the base lacks", [&] { aotSetSuper(link, &nope, o, 0); }, 1056,
       "Cannot create property nope on Base."},
      {"super write of a method", [&] { aotSetSuper(link, &m, o, 0); }, 1037, "Cannot assign to a method m on Base."},
      {"super write of a getter", [&] { aotSetSuper(link, &g, o, 0); }, 1074, "read-only property g on Base."},
      {"super write of a const", [&] { aotSetSuper(link, &k, o, 0); }, 1074, "read-only property k on Base."},
      {"super call of a name the base lacks", [&] { aotCallSuper(link, &sm, 1, self); }, 1070,
       "Method sm not found on Base"},
      {"super call of a slot", [&] { aotCallSuper(link, &v, 1, self); }, 1006, "value is not a function."},
      {"super call of a setter", [&] { aotCallSuper(link, &w, 1, self); }, 1077, "write-only property w on Base."},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs here and again for its message, so it must raise the same error both times
    // and leave the object as it was. A case that changed state before raising would not fit this
    // table.
    EXPECT_EQ(raised(c.run).first, c.error);
    EXPECT_NE(raisedMessage(c.run).find(c.message), std::string::npos) << raisedMessage(c.run);
  }
  // What the base has: a method, a getter's result, a slot written and read.
  EXPECT_EQ(aotCallSuper(link, &m, 1, self), atomFromInt32(7));
  EXPECT_EQ(aotGetSuper(link, &g, o), atomFromInt32(5));
  aotSetSuper(link, &v, o, atomFromInt32(4));
  // Super access uses the object's own inherited slot, not a copy kept for the base: the ordinary
  // read below finds the same 4.
  EXPECT_EQ(aotGetSuper(link, &v, o), atomFromInt32(4));
  EXPECT_EQ(aotGetPropertyLate(link, &v, o), atomFromInt32(4));
  EXPECT_EQ(aotDeleteProperty(link, &nope, str("v"), o), 0);
  // A sealed object has no dynamic properties to enumerate, so the first step already answers the
  // null string, without an error.
  EXPECT_EQ(aotNextName(link, o, 1), kNullStringAtom);
}

}  // namespace
}  // namespace tq
