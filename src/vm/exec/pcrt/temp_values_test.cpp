// pc::TempValues in bodies of the tests' library: values held only there
// survive full collections (freed memory poisoned, the heap verifier on),
// a buffer gathers a call's arguments, and exceptions that unwind through
// TempValues leave the collector's scanned temporaries as they were. Also
// the declared defaults of a body's activation variables.
#include <gtest/gtest.h>

#include <cmath>

#include "gc/heap/enter_frame.h"
#include "pctest/tq/pc/Temps.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/exec/pcrt/pc_world.h"

namespace tq {
namespace {

using pctest::tq_pc::Kinds;
using pctest::tq_pc::Temps;

class TempValuesTest : public ::testing::Test, public testing::PcWorld {
 protected:
  void SetUp() override {
    load();
    runEntry();
    c()->setPoisonFrees(true);
  }
  void TearDown() override {
    c()->collect(true, false);
    EXPECT_EQ(c()->verifierFailures(), 0u);
    unload();
  }
  uintptr_t scannedTop() { return scannedTemporaryTop(c()); }
};

// On the stack (up to 500 values) and on the scanned temporaries above:
// every value starts undefined (also where an earlier buffer left objects),
// and new objects held by nothing else come back intact.
TEST_F(TempValuesTest, ValuesHeldOnlyThereSurviveFullCollections) {
  pc::Frame f(mainEnv());
  NN<Temps::Class> temps = f.classOf<Temps>();
  uintptr_t top = scannedTop();
  for (int32_t n : {0, 10, 10, 500, 501, 2000, 2000}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(temps.hold(n), n);
    EXPECT_EQ(scannedTop(), top) << "the buffer was released";
  }
}

// The buffer's data is a call's argument array: the receiver, then the
// arguments (past 500 values on the scanned temporaries, under the
// invoker's own buffer for the typed call).
TEST_F(TempValuesTest, GathersTheArgumentsOfACallByName) {
  pc::Frame f(mainEnv());
  NN<Temps::Class> temps = f.classOf<Temps>();
  Kinds k = f.construct<Kinds>();
  uintptr_t top = scannedTop();
  // count(first, ...rest): first plus the defined values among rest[0..7].
  EXPECT_EQ(temps.gather(k, 1), 100);
  EXPECT_EQ(temps.gather(k, 9), 108);
  EXPECT_EQ(temps.gather(k, 700), 108);
  EXPECT_EQ(raised([&] { temps.gather(k, 0); }).first, 1063);
  EXPECT_EQ(scannedTop(), top);
}

// A tryCatch in a body that already holds TempValues (on the stack and on
// the scanned temporaries) catches what a call holding two more throws: in
// the handler the scanned-temporary top is where it was when the try
// began, and the values held before it are intact after a collection.
TEST_F(TempValuesTest, CatchRestoresTheScannedTemporariesExactly) {
  pc::Frame f(mainEnv());
  NN<Temps::Class> temps = f.classOf<Temps>();
  uintptr_t top = scannedTop();
  const struct {
    int32_t held, inner;
  } rows[] = {{10, 10}, {10, 2000}, {600, 2000}, {2000, 600}, {600, 140}};
  for (auto r : rows) {
    SCOPED_TRACE(::testing::Message() << r.held << " held, " << r.inner << " inner");
    EXPECT_TRUE(temps.catchHolding(r.held, r.inner));
    EXPECT_EQ(scannedTop(), top);
  }
  // Uncaught, the throw passes the test's own frame: the core's try frames
  // are not involved, only the destructors.
  bool thrown = false;
  try {
    temps.throwHolding(2000);
  } catch (const ScriptException& x) {
    thrown = f.is<pctest::tq_pc::Point>(pc::Value::fromWord(x.exception->value()));
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(scannedTop(), top);
}

// An out-of-memory abort passes every tryCatch, and no try frame restores
// anything on its way: the TempValues' destructors alone release their
// blocks.
TEST_F(TempValuesTest, AnAbortUnwindingThroughTempValuesReleasesThem) {
  pc::Frame f(mainEnv());
  uintptr_t top = scannedTop();
  pc::TempValues outer(f, 800);
  uintptr_t held = scannedTop();
  EXPECT_NE(held, top);
  int handled = 0;
  EXPECT_THROW(f.tryCatch(
                   [&] {
                     pc::TempValues a(f, 1000), b(f, 3000);
                     a[999] = b[2999] = f.number(0.5);
                     throw OutOfMemoryAbort();
                   },
                   pc::onAny([&](pc::Value) { ++handled; })),
               OutOfMemoryAbort);
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(scannedTop(), held);
  EXPECT_TRUE(outer[799].isUndefined());
}

// A declared default of an activation variable is what the new activation
// holds; a variable without one has its type's default.
using ActivationTest = TempValuesTest;
TEST_F(ActivationTest, VariablesStartAtTheirDeclaredDefaults) {
  pc::Frame f(mainEnv());
  pc::Value act = f.classOf<Temps>().activation();
  ASSERT_TRUE(act.isObject());
  const struct {
    const char* name;
    const char* text;
  } rows[] = {{"n", "5"},       {"u", "4000000000"}, {"d", "2.5"},   {"b", "true"},
              {"s", "five"},    {"any", "x"},        {"plain", "0"}, {"nan", "NaN"}};
  for (auto r : rows) EXPECT_EQ(text(top()->getPublicProperty(act.word(), r.name)), r.text) << r.name;
  pc::Value alone = f.classOf<Temps>().intActivation();
  ASSERT_TRUE(alone.isObject());
  EXPECT_EQ(top()->getPublicProperty(alone.word(), "n"), atomFromInt32(5));
}

}  // namespace
}  // namespace tq
