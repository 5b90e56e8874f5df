// Base versions through the typed view f.super_<B>(self): the table is the
// running method's class's base, whatever the receiver's own class
// overrides further down, and the call by name agrees with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gc/heap/enter_frame.h"
#include "pctest/tq/pc/Tier1.h"
#include "pctest/tq/pc/Tier2.h"
#include "pctest/tq/pc/Tier3.h"
#include "pctest/tq/pc/Tier3Plain.h"
#include "pctest/tq/pc/Tier4.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/class_closure.h"
#include "vm/exec/invoke/native_invoker.h"
#include "vm/exec/pcrt/pc_world.h"

namespace tq {
namespace {

using pctest::tq_pc::Tier1;
using pctest::tq_pc::Tier2;
using pctest::tq_pc::Tier3;
using pctest::tq_pc::Tier3Plain;
using pctest::tq_pc::Tier4;

class SuperViewTest : public ::testing::Test, public testing::PcWorld {
 protected:
  void SetUp() override {
    load();
    runEntry();
  }
  void TearDown() override {
    c()->collect(true, false);
    EXPECT_EQ(c()->verifierFailures(), 0u);
    unload();
  }
};

// Tier3 overrides name() two levels below Tier1: Tier2's body asks for
// Tier1's version with a Tier3 receiver, so a call through the receiver's
// own table would come back to Tier3 (and recurse for ever).
TEST_F(SuperViewTest, ReachesTheDeclaringClasssBaseWhateverTheReceiverOverrides) {
  pc::Frame f(mainEnv());
  NN<Tier3> t3(f.construct<Tier3>().p);
  NN<Tier2> two(f.construct<Tier2>().p);
  NN<Tier3Plain> plain(f.construct<Tier3Plain>().p);
  struct Row {
    const char* what;
    String* got;
    const char* want;
  };
  const Row rows[] = {
      {"Tier3.name: each level wraps its base's", t3.name(), "three<two<one>>"},
      {"Tier2.name on a Tier2", two.name(), "two<one>"},
      {"Tier2.baseName on a Tier3", t3.baseName(), "one"},
      {"the same by name", t3.baseNameByName(), "one"},
      {"by name on a class that does not override", plain.baseNameByName(), "one"},
      // Typed arguments pass through the view: Tier2 adds one to times.
      {"Tier2.greet inherited by Tier3", t3.greet(name("a"), 1), "2:a*2"},
      // Tier3Plain overrides nothing: Tier2's name runs with its receiver,
      // and the view of Tier2 reaches Tier2's own versions.
      {"Tier3Plain.name is Tier2's", plain.name(), "two<one>"},
      {"Tier3Plain.baseName", plain.baseName(), "one"},
      {"Tier3Plain.viaBase", plain.viaBase(), "two<one>|2:x*2"},
      // The getter's base version: the constructors passed the tags up.
      {"Tier3.tag", t3.tag(), "[three]"},
      {"Tier3Plain.tag: Tier2's default", plain.tag(), "[two]"},
  };
  for (const Row& r : rows) EXPECT_EQ(utf8Text(r.got), r.want) << r.what;
  // Tier2 does not override level(): its table holds Tier1's.
  EXPECT_EQ(t3.level(), 3);
  EXPECT_EQ(two.level(), 1);
  // The setter's base version stores what Tier2's setter made of the value.
  t3.set_tag(name("x"));
  EXPECT_EQ(utf8Text(t3.tag()), "[x!]");
  NN<Tier1> asBase = t3;
  EXPECT_EQ(utf8Text(asBase.tag()), "[x!]") << "dispatch still picks the receiver's override";
}

// Constructor calls from typed arguments: those the signature takes as
// they are go straight to the typed entry; others make nothing (the caller
// then goes through script values), and a super call whose base declares
// another type converts as script would.
TEST_F(SuperViewTest, TypedConstructorArgumentsAndTheirFallBack) {
  pc::Frame f(mainEnv());
  auto* tier1 = static_cast<ClassClosure*>(f.classOf<Tier1>().p);
  using exec::TypedArgument;
  using exec::TypedKind;
  const TypedArgument x{TypedKind::kString, typed::fromPointer(name("x"))};
  const TypedArgument three{TypedKind::kInt, typed::fromInt32(3)};
  struct Row {
    const char* what;
    std::vector<TypedArgument> args;
    const char* tag;  // null: nothing made
  };
  const Row rows[] = {
      {"a String as declared", {x}, "x"},
      {"none: the declared default", {}, "one"},
      {"an int for the String", {three}, nullptr},
      {"more than declared", {x, x}, nullptr},
  };
  for (const Row& r : rows) {
    ScriptObject* made = exec::constructTyped(tier1, int32_t(r.args.size()), r.args.data());
    if (!r.tag) {
      EXPECT_EQ(made, nullptr) << r.what;
      continue;
    }
    ASSERT_NE(made, nullptr) << r.what;
    EXPECT_EQ(utf8Text(NN<Tier1>(made).tag()), r.tag) << r.what;
  }
  EXPECT_EQ(utf8Text(NN<Tier4>(f.construct<Tier4>(3).p).tag()), "3");
  EXPECT_EQ(utf8Text(NN<Tier4>(f.construct<Tier4>().p).tag()), "7");
  // Typed all the way: Tier3's tag reaches Tier1 through Tier2's body.
  EXPECT_EQ(utf8Text(NN<Tier3>(f.construct<Tier3>(name("q")).p).tag()), "[q]");
}

TEST_F(SuperViewTest, NullSelfAndASelfOfAnotherClass) {
  pc::Frame f(mainEnv());
  EXPECT_EQ(raised([&] { f.super_<Tier1>(Tier2{}).name(); }), std::make_pair(1009, std::string("TypeError")));
  // The base constructor shares the walk: a null self is 1009, not a read
  // through null.
  EXPECT_EQ(raised([&] { f.superConstruct<Tier1>(Tier2{}); }), std::make_pair(1009, std::string("TypeError")));
  // The running method here is the entry script's initializer: a Tier2 is
  // no instance of its class, so there is no base table to take.
  ScriptObject* t2 = f.construct<Tier2>().p;
  EXPECT_EQ(raised([&] { f.superTable(t2); }), std::make_pair(1034, std::string("TypeError")));
}

// A view of Tier2 (Tier3's base, so it compiles) asked for in a body of
// Tier2, whose base is Tier1: Tier2's dispatch ids do not index Tier1's
// table (baseName is past its end), so the call must never be made.
TEST_F(SuperViewTest, AViewOfAnotherBaseThanTheRunningClasssIsAnInternalError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  pc::Frame f(mainEnv());
  NN<Tier2> two(f.construct<Tier2>().p);
  NN<Tier3> three(f.construct<Tier3>().p);
  EXPECT_DEATH(two.peerBaseName(three), "f.super_<tq.pc::Tier2> in a body of tq.pc::Tier2, whose base is tq.pc::Tier1");
}

}  // namespace
}  // namespace tq
