// The value classes' native class objects, bound at their real numbers in
// the object model's test world: calling and constructing with 0-2
// arguments, Math's refusals and its per-toplevel generator.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "vm/builtins/core/core_classes.h"
#include "vm/core/model/model_world.h"

namespace tq {
namespace {

class CoreClassesWorld : public testing::ModelWorld {
 public:
  // The records are filled in before setUp() runs, so that the toplevel it builds binds the six
  // class numbers to the native classes under test; mathClassOf then finds a real MathClass.
  void setUpCoreClasses() {
    nativeClassRecords = {{BooleanClass::kClassNumber, &kBooleanNativeClassRecord},
                          {NumberClass::kClassNumber, &kNumberNativeClassRecord},
                          {IntClass::kClassNumber, &kIntNativeClassRecord},
                          {UIntClass::kClassNumber, &kUIntNativeClassRecord},
                          {FloatClass::kClassNumber, &kFloatNativeClassRecord},
                          {MathClass::kClassNumber, &kMathNativeClassRecord}};
    setUp();
  }
};

class CoreClassesTest : public ::testing::Test, public CoreClassesWorld {
 protected:
  void SetUp() override { setUpCoreClasses(); }
  void TearDown() override { tearDown(); }
};

TEST_F(CoreClassesTest, CallAndConstructTable) {
  const Atom none = kUndefinedAtom;
  // In column a the raw values 0 and 1 are markers, not atoms: the loop replaces 0 with the string
  // "3" and 1 with the number 1.1. Column b is passed on unchanged. Two results show conversion at
  // work: uint of -1 wraps to 2^32 - 1, and float of 1.1 prints the nearest single-precision value
  // widened back to a double.
  const struct {
    uint32_t cls;
    int32_t argc;
    Atom a, b;
    const char* text;  // or the error "#id"
  } rows[] = {
      {BooleanClass::kClassNumber, 0, none, none, "false"},
      {BooleanClass::kClassNumber, 1, atomFromInt32(1), none, "true"},
      {BooleanClass::kClassNumber, 2, atomFromInt32(0), atomFromInt32(1), "false"},
      {NumberClass::kClassNumber, 0, none, none, "0"},
      {NumberClass::kClassNumber, 1, 0, none, "3"},  // a: the string "3"
      {NumberClass::kClassNumber, 2, 0, atomFromInt32(4), "3"},
      {NumberClass::kClassNumber, 1, none, none, "NaN"},
      {IntClass::kClassNumber, 0, none, none, "0"},
      {IntClass::kClassNumber, 1, 0, none, "3"},
      {IntClass::kClassNumber, 2, atomFromInt32(-7), atomFromInt32(1), "-7"},
      {UIntClass::kClassNumber, 0, none, none, "0"},
      {UIntClass::kClassNumber, 1, atomFromInt32(-1), none, "4294967295"},
      {UIntClass::kClassNumber, 2, atomFromInt32(5), none, "5"},
      {FloatClass::kClassNumber, 0, none, none, "0"},
      {FloatClass::kClassNumber, 1, 1, none, "1.100000023841858"},  // a: 1.1
      {FloatClass::kClassNumber, 1, none, none, "NaN"},
      {FloatClass::kClassNumber, 2, atomFromInt32(1), atomFromInt32(2), "#1063"},
      {MathClass::kClassNumber, 0, none, none, "#"},  // 1075 called, 1076 constructed
      {MathClass::kClassNumber, 1, atomFromInt32(1), none, "#"},
      {MathClass::kClassNumber, 2, atomFromInt32(1), atomFromInt32(2), "#"},
  };
  for (const auto& row : rows) {
    ClassClosure* cls = top()->builtinClass(row.cls);
    ASSERT_NE(cls, nullptr);
    // Each row runs both ways with the same expected text, since calling these classes is
    // constructing; only Math's "#" rows expect a different error for each.
    for (bool construct : {false, true}) {
      // Slot 0 is the receiver and argc does not count it, so the arguments start at argv[1]. The
      // array has room for two arguments whatever the row's argc is.
      Atom argv[3] = {kNullObjectAtom, row.a == 0 ? str("3") : row.a == 1 ? num(1.1) : row.a, row.b};
      std::string expected = row.text;
      if (expected == "#") expected = construct ? "#1076" : "#1075";
      std::string got;
      auto [id, kind] = raised([&] {
        Atom r = construct ? cls->construct(row.argc, argv) : cls->call(row.argc, argv);
        got = text(r);
      });
      // An error leaves got empty, and its id, which is 0 when nothing was raised, becomes the
      // text to compare.
      if (id) got = "#" + std::to_string(id);
      EXPECT_EQ(got, expected) << utf8Text(cls->toObjectString()) << (construct ? " new" : " call")
                               << " argc " << row.argc;
    }
  }
  // The value kinds: int and uint words, a boxed float.
  Atom argv[2] = {kNullObjectAtom, atomFromInt32(-1)};
  EXPECT_TRUE(atomIsInteger(top()->builtinClass(IntClass::kClassNumber)->call(1, argv)));
  EXPECT_TRUE(atomIsFloat(top()->builtinClass(FloatClass::kClassNumber)->call(1, argv)));
  EXPECT_EQ(top()->builtinClass(BooleanClass::kClassNumber)->call(1, argv), kTrueAtom);
}

TEST_F(CoreClassesTest, ValueClassesHaveTheirOwnPrototypes) {
  for (uint32_t n : {BooleanClass::kClassNumber, NumberClass::kClassNumber, IntClass::kClassNumber,
                     UIntClass::kClassNumber, FloatClass::kClassNumber, MathClass::kClassNumber}) {
    ClassClosure* cls = top()->builtinClass(n);
    ASSERT_NE(cls->prototype(), nullptr) << n;
    EXPECT_NE(cls->prototype(), top()->objectClass()->prototype()) << n;
    // The chain is exactly one step long: int's prototype does not inherit from Number's, so a
    // property set on one is not seen through the other.
    EXPECT_EQ(cls->prototype()->delegate(), top()->objectClass()->prototype()) << n;
  }
  ASSERT_NE(mathClassOf(top()), nullptr);
}

// A native handed a class whose construction gives no object.
TEST_F(CoreClassesTest, ConstructNoArgsCheckedWantsAnObject) {
  // Constructing int without arguments gives the primitive 0, not an object, which makes it a
  // fitting class for the refusal. The call is made twice, once for the id and class and once for
  // the message, which must name the class.
  ClassClosure* intClass = top()->builtinClass(IntClass::kClassNumber);
  auto [id, cls] = raised([&] { intClass->constructNoArgsChecked(); });
  EXPECT_EQ(id, 2012);
  EXPECT_EQ(cls, "ArgumentError");
  EXPECT_NE(raisedMessage([&] { intClass->constructNoArgsChecked(); }).find("int"), std::string::npos);
  EXPECT_NE(top()->objectClass()->constructNoArgsChecked(), nullptr);
}

TEST_F(CoreClassesTest, MathNativesReadTheCallingCodesFlags) {
  MathClass* math = mathClassOf(top());
  // This is the largest double below 0.5. Adding 0.5 to it gives exactly 1 in double arithmetic,
  // so a rounding done as floor(x + 0.5) would answer 1 here.
  EXPECT_EQ(math->round(0.49999999999999994), 0);
  EXPECT_EQ(math->min(1, 2, 0, nullptr), 1);
  // The two zeros compare equal, so the sign tells which one was answered: -0, the first, when the
  // compatibility bit is set, otherwise the second. The check holds under either setting.
  EXPECT_TRUE(std::signbit(math->_min(-0.0, 0.0)) ==
              bool(core()->currentCompatibilityBits() & kCompatMinMaxKeepsFirstZero));
}

// Each toplevel draws from its own generator: two worlds on two threads,
// seeded alike, draw the same sequence without sharing anything.
TEST(CoreClassesThreads, EachToplevelHasItsOwnGenerator) {
  std::vector<double> draws[2];
  auto run = [](std::vector<double>* out) {
    // The world is built, used and torn down inside the thread, and each thread fills only its own
    // vector; the vectors are read after both joins.
    CoreClassesWorld world;
    world.setUpCoreClasses();
    MathClass* math = mathClassOf(world.top());
    math->seedWith(20261218);
    for (int i = 0; i < 2000; ++i) out->push_back(math->random());
    world.tearDown();
  };
  // The process heap is made once, before any thread: worlds share it, and
  // making it is not safe to race.
  if (!processHeap()) heapInit(HeapConfig());
  std::thread a(run, &draws[0]), b(run, &draws[1]);
  a.join();
  b.join();
  ASSERT_EQ(draws[0].size(), 2000u);
  // Exact equality is meant. With one generator shared by both threads, the draws would be split
  // between the vectors and the sequences would differ.
  EXPECT_EQ(draws[0], draws[1]);
}

}  // namespace
}  // namespace tq
