// The index and run-time-name entries over real Array instances: which
// keys are elements (and move the length) and which are plain names.
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "vm/builtins/array/test_support.h"
#include "vm/exec/support/aot_support.h"

namespace tq {
namespace {

Atom nothing(MethodEnv*, int32_t, Atom*) { return kUndefinedAtom; }

// The entries called as a body would call them: under the call-frame link
// of a running function.
class AotArrayTest : public testing::ArrayTest {
 protected:
  void SetUp() override {
    ArrayTest::SetUp();
    body_ = std::make_unique<testing::RcRoot<FunctionObject>>(c(), function(nothing));
    frame_ = std::make_unique<CallFrameScope>(core(), reinterpret_cast<uintptr_t>(body_->get()->functionEnv()));
  }
  void TearDown() override {
    frame_.reset();
    body_.reset();
    ArrayTest::TearDown();
  }
  CallFrameLink* link() { return &frame_->link(); }

  std::unique_ptr<testing::RcRoot<FunctionObject>> body_;
  std::unique_ptr<CallFrameScope> frame_;
};

// Each write through one entry with the key it stores under, read back
// through the plain named lookup, and the length after it (from [a, b]).
TEST_F(AotArrayTest, IndexEntriesSeparateElementsFromNames) {
  const double inf = std::numeric_limits<double>::infinity();
  Multiname any(top()->publicNamespace(), name(""));
  struct Case {
    const char* what;
    std::function<void(Atom array, Atom value)> write;
    const char* key;
    uint32_t length;
  } cases[] = {
      {"int -1", [&](Atom a, Atom v) { aotSetIntProperty(link(), -1, a, v); }, "-1", 2},
      {"int fast INT32_MIN", [&](Atom a, Atom v) { aotSetIntPropertyFast(link(), INT32_MIN, a, v); }, "-2147483648", 2},
      {"int 5", [&](Atom a, Atom v) { aotSetIntProperty(link(), 5, a, v); }, "5", 6},
      {"uint 2^32-1 (no index)", [&](Atom a, Atom v) { aotSetUintProperty(link(), 4294967295u, a, v); }, "4294967295", 2},
      {"uint 2^32-2 (the last index)", [&](Atom a, Atom v) { aotSetUintPropertyFast(link(), 4294967294u, a, v); }, "4294967294", 4294967295u},
      {"double -0", [&](Atom a, Atom v) { aotSetNumberIndexProperty(link(), a, v, -0.0); }, "0", 2},
      {"double 1.5", [&](Atom a, Atom v) { aotSetNumberIndexProperty(link(), a, v, 1.5); }, "1.5", 2},
      {"double NaN", [&](Atom a, Atom v) { aotSetNumberIndexProperty(link(), a, v, std::nan("")); }, "NaN", 2},
      {"double -Infinity", [&](Atom a, Atom v) { aotSetNumberIndexProperty(link(), a, v, -inf); }, "-Infinity", 2},
      {"double 2^32", [&](Atom a, Atom v) { aotSetNumberIndexProperty(link(), a, v, 4294967296.0); }, "4294967296", 2},
      {"double 1e21", [&](Atom a, Atom v) { aotSetNumberIndexProperty(link(), a, v, 1e21); }, "1e+21", 2},
      {"run-time name int 3", [&](Atom a, Atom v) { aotSetPropertyRuntimeName(link(), &any, i(3), a, v); }, "3", 4},
      {"run-time name \"7\"", [&](Atom a, Atom v) { aotSetPropertyRuntimeName(link(), &any, str("7"), a, v); }, "7", 8},
      {"run-time name \"07\" (no index)", [&](Atom a, Atom v) { aotSetPropertyRuntimeName(link(), &any, str("07"), a, v); }, "07", 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ArrayObject* a = arr({str("a"), str("b")});
    Atom marker = str("written");
    k.write(a->toAtom(), marker);
    EXPECT_EQ(a->getAtomProperty(str(k.key)), marker);
    EXPECT_EQ(a->getLength(), k.length);
  }

  // Reads by the same keys find what the writes stored.
  ArrayObject* a = arr({str("a"), str("b")});
  Atom av = a->toAtom();
  a->setAtomProperty(str("-1"), str("minus"));
  a->setAtomProperty(str("1.5"), str("half"));
  a->setAtomProperty(str("4294967295"), str("top"));
  EXPECT_EQ(text(aotGetIntProperty(link(), -1, av)), "minus");
  EXPECT_EQ(text(aotGetIntPropertyFast(link(), -1, av)), "minus");
  EXPECT_EQ(text(aotGetNumberIndexProperty(link(), av, 1.5)), "half");
  EXPECT_EQ(text(aotGetNumberIndexPropertyFast(link(), av, -0.0)), "a");
  EXPECT_EQ(text(aotGetUintProperty(link(), 4294967295u, av)), "top");
  EXPECT_EQ(text(aotGetPropertyRuntimeName(link(), &any, num(1.0), av)), "b");
  EXPECT_EQ(aotGetNumberIndexProperty(link(), av, std::nan("")), kUndefinedAtom);
  EXPECT_EQ(aotDeleteProperty(link(), &any, i(1), av), 1);
  EXPECT_EQ(aotIn(link(), i(1), av), 0);
  EXPECT_EQ(a->getLength(), 2u);
}

// Arrays made by the entries hold exactly their values.
TEST_F(AotArrayTest, MadeArraysHoldTheirValues) {
  Atom values[3] = {i(1), kUndefinedAtom, str("x")};
  ScriptObject* made = aotNewArray(link(), 3, values);
  EXPECT_EQ(elements(made), "1,u,x");
  EXPECT_EQ(elements(aotCreateRestArray(body_->get()->functionEnv(), values + 1, 2)), "u,x");
  EXPECT_EQ(elements(aotNewArray(link(), 0, values)), "");
}

// A for-in that deletes each name it is given, run through the entries: the
// deletes move the array to sparse halfway, and still every element and the
// named property come exactly once.
TEST_F(AotArrayTest, ForInDeletingEachNameVisitsEverything) {
  Multiname any(top()->publicNamespace(), name(""));
  ArrayObject* a = arrays()->newArray();
  for (int32_t k = 0; k < 40; ++k) a->setUintProperty(uint32_t(k), i(k * 10));
  a->setAtomProperty(str("name"), str("named"));
  MethodEnv* env = body_->get()->functionEnv();
  std::map<std::string, int> seen;
  Atom object = a->toAtom();
  int32_t cursor = 0;
  while (env->hasnext2(&object, &cursor)) {
    Atom key = aotNextName(link(), object, cursor);
    Atom value = aotNextValue(link(), object, cursor);
    std::string k = text(key);
    ++seen[k];
    EXPECT_EQ(text(value), k == "name" ? "named" : std::to_string(std::stoi(k) * 10));
    EXPECT_EQ(aotDeleteProperty(link(), &any, key, a->toAtom()), 1);
    ASSERT_LT(seen.size(), 50u);
  }
  EXPECT_TRUE(a->isSparse());
  EXPECT_EQ(seen.size(), 41u);
  for (auto& [k, n] : seen) EXPECT_EQ(n, 1) << k;
}

}  // namespace
}  // namespace tq
