/*
 * Tests the message table and placeholder filling first, then the try frames, the chain of calls,
 * stack traces, stack limits and interrupts of a CallStackCore. The core tests run on
 * TestCallCore, whose hooks count calls or throw plain C++ types, so a delivered interrupt and a
 * stack overflow can be told apart in a catch. Method environments are FakeEnv objects passed by
 * address, and the query lambdas installed in SetUp read them back. Toplevels and most methods are
 * bare addresses, to be compared or passed on but not dereferenced.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "gc/heap/enter_frame.h"
#include "platform/port/port.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/error_messages.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/names/namespace.h"
#include "vm/core/strings/string_test_support.h"

namespace tq {
namespace {

using testing::StringTest;

// Appends unit by unit, so a NUL inside the string is kept and the result can be longer than
// strlen would tell. A null String gives the empty text; units above 255 would be cut to their low
// byte.
std::string text(const String* s) {
  std::string out;
  for (int32_t i = 0; s && i < s->length(); ++i) out += char(s->charCodeAt(i));
  return out;
}

// --- message table -------------------------------------------------------------------

TEST(ErrorMessages, TableIsSortedAndComplete) {
  // Strictly less, so a duplicate number fails as well as a misplaced one; the binary search
  // relies on both.
  for (int32_t i = 1; i < kErrorMessageCount; ++i)
    EXPECT_LT(kErrorMessageNumbers[i - 1].number, kErrorMessageNumbers[i].number);
  // Goes through the lookup rather than the text array, so each number must also be reachable by
  // the search.
  for (int32_t i = 0; i < kErrorMessageCount; ++i) {
    const char* t = errorMessageText(kErrorMessageNumbers[i].number);
    ASSERT_NE(t, nullptr);
    EXPECT_GT(std::string(t).size(), 3u);
  }
  EXPECT_STREQ(errorMessageText(1000), "The system is out of memory.");
  EXPECT_STREQ(errorMessageText(3807),
               "Worker.start has been disabled by the user. "
               "See the runtime's documentation of error 3807.");
  // The ways a search can miss: 1036 falls in the gap between 1035 and 1037, 999 lies before the
  // first entry and 4000 after the last.
  EXPECT_EQ(errorMessageText(1036), nullptr);
  EXPECT_EQ(errorMessageText(999), nullptr);
  EXPECT_EQ(errorMessageText(4000), nullptr);
}

// The third case loses "%x" as a whole and also the "%" at the end, so "100%x done %" becomes "100
// done " with its trailing space. The last shows that placeholders pick arguments by number, not
// by position in the text.
TEST(ErrorMessages, PlaceholdersAreFilled) {
  struct Case {
    const char *message, *a, *b, *c, *expected;
  } cases[] = {
      {"Argument count mismatch on %1. Expected %2, got %3.", "f()", "2", "3",
       "Argument count mismatch on f(). Expected 2, got 3."},
      {"Argument count mismatch on %1. Expected %2, got %3.", "f()", "2", nullptr,
       "Argument count mismatch on f(). Expected 2, got ."},
      {"100%x done %", "a", nullptr, nullptr, "100 done "},
      {"%2%1", "a", "b", nullptr, "ba"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(formatErrorMessageText(k.message, k.a, k.b, k.c), k.expected) << k.message;
}

TEST_F(StringTest, ErrorMessageStrings) {
  EXPECT_EQ(text(getErrorMessage(core(), 1009, false)), "Error #1009");
  EXPECT_EQ(text(getErrorMessage(core(), 1009, true)),
            "Error #1009: Cannot access a property or method of a null object reference.");
  // A number without a text stays the bare line even with the debugger flag set: no ": " is left
  // dangling.
  EXPECT_EQ(text(getErrorMessage(core(), 1036, true)), "Error #1036");
  String* m = latin1("Argument count mismatch on %1. Expected %2, got %3.");
  EXPECT_EQ(text(formatErrorMessage(core(), m, latin1("f"), latin1("1"), latin1("2"))),
            "Argument count mismatch on f. Expected 1, got 2.");
  EXPECT_EQ(text(formatErrorMessage(core(), nullptr, nullptr, nullptr, nullptr)), "");
  // An argument is written whole, even past a NUL unit it contains.
  const char16_t withNul[] = {u'a', 0, u'b'};
  EXPECT_EQ(text(formatErrorMessage(core(), latin1("[%1]"), String::createUTF16(core(), withNul, 3),
                                    nullptr, nullptr)),
            std::string("[a\0b]", 5));
  // Up to nine arguments; a placeholder past the count, or of a null
  // argument, writes nothing.
  const String* nine[9] = {latin1("1"), latin1("2"), latin1("3"), latin1("4"), nullptr,
                           latin1("6"), latin1("7"), latin1("8"), latin1("9")};
  EXPECT_EQ(text(formatErrorMessage(core(), latin1("%1%2%3%4%5%6%7%8%9"), nine, 9)), "12346789");
  // The array still holds texts for %4 and %9, but a count of 3 hides them, which leaves "(3,,)".
  EXPECT_EQ(text(formatErrorMessage(core(), latin1("(%3,%4,%9)"), nine, 3)), "(3,,)");
  EXPECT_EQ(text(formatMultiname(core(), nullptr)), "");
}

// --- the core fixture ------------------------------------------------------------------

struct FakeEnv {
  MethodInfo* method = nullptr;
  bool builtinCode = false;
  bool builtinMethod = false;
  int32_t apiVersion = 0;
  void* hostContext = nullptr;
};
// Undoes the cast of envWord; only valid for environments that began as a FakeEnv.
const FakeEnv* fake(const MethodEnv* env) {
  return reinterpret_cast<const FakeEnv*>(env);
}
// The address of a FakeEnv is even because the struct holds pointers, so the lowest bit of the
// word stays clear. That is what sets it apart from a host context, which hostWord marks with a 1
// in that bit.
uintptr_t envWord(FakeEnv& e) {
  return reinterpret_cast<uintptr_t>(&e);
}
uintptr_t hostWord(void** context) {
  return reinterpret_cast<uintptr_t>(context) | 1;
}

// Only an address to recognize: the hooks ignore it and the tests compare it, so nothing may read
// through it.
Toplevel* const kToplevel = reinterpret_cast<Toplevel*>(uintptr_t(0x1000));

// Names of the fake methods 0x10, 0x20, 0x30 (indexed by address >> 4).
String* gMethodNames[4];

// Thrown by the interrupt hook with the delivered reason, so that a test can catch it and compare.
struct Interrupted {
  int32_t reason;
};
// A type of its own, so EXPECT_THROW on it fails when an interrupt arrives instead.
struct Overflowed {};

// The core under test. Hooks record what they were told in public fields, and the fields below
// them set what the hooks answer.
class TestCallCore final : public CallStackCore {
 public:
  // The root covers the whole object, so collected pointers held in its fields, such as publics,
  // are seen by the collector.
  explicit TestCallCore(Collector* c) : CallStackCore(c), root_(c, this, sizeof(TestCallCore)) {}
  void setStackBaseForOutermostTry() override { ++outermostTries; }
  void afterCatch(int32_t action) override { lastCatchAction = action; }
  int32_t defaultApiVersion() override { return 17; }
  void interrupt(Toplevel*, int32_t reason) override { throw Interrupted{reason}; }
  void stackOverflow(Toplevel*) override { throw Overflowed{}; }
  // Can ask for a second interrupt while the first, a safepoint request, is being served, as
  // another thread might at that moment.
  bool runSafepointTask() override {
    ++safepoints;
    if (raiseDuringSafepoint) requestInterrupt(raiseDuringSafepoint);
    return true;
  }
  // A compatibility set is simply a pointer to its 32 bits here; a null set has none of them.
  uint32_t compatibilityBitsOf(const void* set) const override {
    return set ? *static_cast<const uint32_t*>(set) : 0;
  }
  // Hands out the address of the field, so tests can change the bits later and can also recognize
  // the set by its address.
  const void* builtinCompatibilitySet() const override { return &builtinBits; }
  bool debuggerStackCatches(Exception*) override { return debuggerCatches; }
  NamespaceSet* publicNamespacesForCallStack() const override { return publics; }

  int outermostTries = 0;
  int32_t lastCatchAction = -1;
  int safepoints = 0;
  int32_t raiseDuringSafepoint = 0;
  uint32_t builtinBits = 0x3FFFFF;
  bool debuggerCatches = false;
  NamespaceSet* publics = nullptr;

 private:
  // Declared last and so destroyed first: the root is gone before the fields it covers.
  CollectorRoot root_;
};

class CallStackTest : public StringTest {
 protected:
  // Every test gets the queries anew, which also undoes the replacements another test made. The
  // base runs first because the core is built on its collector.
  void SetUp() override {
    StringTest::SetUp();
    CallStackMethodQueries q;
    q.methodOf = [](const MethodEnv* e) { return fake(e)->method; };
    q.isBuiltinCode = [](const MethodEnv* e) { return fake(e)->builtinCode; };
    q.hostContextOf = [](const MethodEnv* e) { return fake(e)->hostContext; };
    q.apiVersionOf = [](const MethodEnv* e) { return fake(e)->apiVersion; };
    // Word 0 of a host context holds its API version as a number stored in a pointer, not an
    // address.
    q.apiVersionOfHostContext = [](const void* ctx) {
      return int32_t(reinterpret_cast<uintptr_t>(static_cast<void* const*>(ctx)[0]));
    };
    q.isBuiltinMethod = [](const MethodEnv* e) { return fake(e)->builtinMethod; };
    q.toplevelOf = [](const MethodEnv*) { return kToplevel; };
    q.methodName = [](const MethodInfo* m) {
      return gMethodNames[reinterpret_cast<uintptr_t>(m) >> 4];
    };
    setCallStackMethodQueries(q);
    cc_ = std::make_unique<TestCallCore>(c());
  }
  void TearDown() override {
    // The core and its root must go before the base fixture that supplied the collector.
    cc_.reset();
    StringTest::TearDown();
  }
  TestCallCore* cc() { return cc_.get(); }
  std::unique_ptr<TestCallCore> cc_;
};

// --- try frames ------------------------------------------------------------------------

TEST_F(CallStackTest, CatchRestoresExactlyTheSavedState) {
  int debugNode = 0;
  FakeEnv outerEnv;
  CallFrameScope outer(cc(), envWord(outerEnv));
  cc()->setDebugCallStack(&debugNode);
  void* record[2];
  c()->pushScannedTemp(64, record);  // a temporary that outlives the try

  TryFrame frame;
  frame.beginTry(cc());
  // Taken after beginTry, so these are the values the catch has to bring back; the outer call and
  // the first temporary are part of them.
  CallFrameLink* savedLinks = cc()->callFrames();
  uintptr_t savedTop = scannedTemporaryTop(c());
  EXPECT_EQ(cc()->tryFrames(), &frame);
  bool caught = false;
  try {
    // What the throwing code leaves behind without unwinding it itself.
    static CallFrameLink inner;
    // The link is static because the chain still points at it after the throw has left this block,
    // until beginCatch puts the saved head back.
    inner.previous = cc()->callFrames();
    cc()->setCallFrames(&inner);
    int otherNode = 0;
    cc()->setDebugCallStack(&otherNode);
    void* r2[2];
    c()->pushScannedTemp(4000, r2);  // a new segment
    c()->pushScannedTemp(16, r2);
    throwAtom(cc(), latin1("thrown")->toAtom());
  } catch (const ScriptException& ex) {
    // Has to come first in the catch: until then the chain of calls, the debugger's stack and the
    // temporaries are still those of the code that threw.
    frame.beginCatch();
    caught = true;
    EXPECT_EQ(cc()->callFrames(), savedLinks);
    // The frame is already unlinked while the handler runs, so a throw from the handler would go
    // to the next frame outward.
    EXPECT_EQ(cc()->tryFrames(), nullptr);
    EXPECT_EQ(cc()->debugCallStack(), &debugNode);
    EXPECT_EQ(scannedTemporaryTop(c()), savedTop);
    // No action was set on this frame, so this is also the default one.
    EXPECT_EQ(cc()->lastCatchAction, TryFrame::kCatchIfHandled);
    EXPECT_EQ(cc()->currentException(), ex.exception);
    EXPECT_EQ(text(static_cast<String*>(atomPointer(ex.exception->value()))), "thrown");
    frame.endTry();
  }
  EXPECT_TRUE(caught);
  EXPECT_FALSE(frame.active());
  // The temporary made before the try survived the catch and is still ours to release.
  c()->popScannedTemp(reinterpret_cast<uintptr_t>(record[1]));
}

// Leaving a try normally puts back the call-frame chain the guarded code
// left behind, as a catch does.
TEST_F(CallStackTest, NormalExitRestoresTheCallFrameChain) {
  FakeEnv outerEnv;
  CallFrameScope outer(cc(), envWord(outerEnv));
  CallFrameLink* before = cc()->callFrames();
  TryFrame frame;
  frame.beginTry(cc());
  CallFrameLink inner;
  // Links a call on top and leaves it there, like guarded code that returns without taking its own
  // call off.
  inner.previous = before;
  cc()->setCallFrames(&inner);
  frame.endTry();
  EXPECT_EQ(cc()->callFrames(), before);
  EXPECT_EQ(cc()->tryFrames(), nullptr);
  EXPECT_FALSE(frame.active());

  // The same through the wrapper, whose handler must not run when the body ends normally.
  runTryCatch(
      cc(), [&] { cc()->setCallFrames(&inner); }, [](Exception*) { FAIL(); });
  EXPECT_EQ(cc()->callFrames(), before);
}

// The outer try and the two nested in it make one call of the host hook. The separate try
// afterwards has no frame around it, so it counts as outermost again and makes two.
TEST_F(CallStackTest, OnlyTheOutermostTryCallsTheHost) {
  int innerRuns = 0;
  runTryCatch(
      cc(),
      [&] {
        runTryCatch(
            cc(), [&] { ++innerRuns; }, [](Exception*) {});
        runTryCatch(
            cc(), [&] { ++innerRuns; }, [](Exception*) {});
      },
      [](Exception*) {});
  EXPECT_EQ(innerRuns, 2);
  EXPECT_EQ(cc()->outermostTries, 1);
  runTryCatch(
      cc(), [] {}, [](Exception*) {});
  EXPECT_EQ(cc()->outermostTries, 2);
  EXPECT_EQ(cc()->tryFrames(), nullptr);
}

// One exception passes two handlers. The inner one runs with the call made in the outer body still
// on the chain; the outer one finds the chain empty, because its try began before that call.
TEST_F(CallStackTest, NestedCatchAndRethrow) {
  Exception* innerSaw = nullptr;
  Exception* outerSaw = nullptr;
  FakeEnv env;
  runTryCatch(
      cc(),
      [&] {
        CallFrameScope call(cc(), envWord(env));
        runTryCatch(
            cc(), [&] { throwAtom(cc(), atomFromInt32(42)); },
            [&](Exception* e) {
              innerSaw = e;
              EXPECT_EQ(cc()->callFrames(), &call.link());
              EXPECT_EQ(cc()->lastCatchAction, TryFrame::kCatchAll);
              // Thrown from within the inner handler, whose own frame no longer takes part, so it
              // reaches the outer handler and not this one again.
              throwException(cc(), e);  // not ours: pass it on
            },
            TryFrame::kCatchAll);
        ADD_FAILURE() << "the rethrow did not leave the outer body";
      },
      [&](Exception* e) {
        outerSaw = e;
        EXPECT_EQ(cc()->callFrames(), nullptr);
      });
  ASSERT_NE(innerSaw, nullptr);
  // The same object arrives at both handlers; rethrowing makes no new Exception and so keeps the
  // value and the trace.
  EXPECT_EQ(innerSaw, outerSaw);
  EXPECT_EQ(outerSaw->value(), atomFromInt32(42));
  EXPECT_EQ(cc()->tryFrames(), nullptr);
}

// OutOfMemoryAbort is not a ScriptException, so even kCatchAll does not hand it to the handler.
// The try frame and the call must still be gone once it has passed through.
TEST_F(CallStackTest, OutOfMemoryAbortPassesThroughACatchAll) {
  bool handled = false;
  bool reachedOuter = false;
  FakeEnv env;
  try {
    runTryCatch(
        cc(),
        [&] {
          CallFrameScope call(cc(), envWord(env));
          throw OutOfMemoryAbort{};
        },
        [&](Exception*) { handled = true; }, TryFrame::kCatchAll);
  } catch (const OutOfMemoryAbort&) {
    reachedOuter = true;
  }
  EXPECT_FALSE(handled);
  EXPECT_TRUE(reachedOuter);
  EXPECT_EQ(cc()->tryFrames(), nullptr);
  EXPECT_EQ(cc()->callFrames(), nullptr);
}

// The walk starts at the inner frame. kPassOutward moves on to the outer one, which catches;
// kCatchNone ends the walk at once, so the outer kCatchAll is not looked at. kCatchIfHandled
// leaves the answer to the debugger's stack, and on a no the walk goes on and runs out of frames.
TEST_F(CallStackTest, DebuggerWalkFollowsCatchActions) {
  Exception* e = Exception::create(cc(), atomFromInt32(1));
  struct Case {
    int32_t inner, outer;
    bool debuggerCatches, expected;
  } cases[] = {
      {TryFrame::kPassOutward, TryFrame::kCatchAllHost, false, true},
      {TryFrame::kCatchNone, TryFrame::kCatchAll, false, false},
      {TryFrame::kCatchIfHandled, TryFrame::kPassOutward, false, false},
      {TryFrame::kCatchIfHandled, TryFrame::kPassOutward, true, true},
  };
  for (const Case& k : cases) {
    cc()->debuggerCatches = k.debuggerCatches;
    TryFrame outer, inner;
    outer.beginTry(cc());
    outer.setCatchAction(k.outer);
    inner.beginTry(cc());
    inner.setCatchAction(k.inner);
    EXPECT_EQ(isExceptionCaught(cc(), e), k.expected) << k.inner << " " << k.outer;
    // Frames form a stack, so the inner one ends before the outer.
    inner.endTry();
    outer.endTry();
  }
  EXPECT_FALSE(isExceptionCaught(cc(), e));  // no frames: not caught
}

// --- the chain of calls ------------------------------------------------------------------

TEST_F(CallStackTest, ApiVersionAndContextFromTheInnermostCaller) {
  // With no calls at all the core's own defaults answer: version 17 and the builtin compatibility
  // set, but no context.
  EXPECT_EQ(cc()->currentApiVersion(), 17);
  EXPECT_EQ(cc()->currentCodeContext(), nullptr);
  EXPECT_EQ(cc()->currentCompatibility(), &cc()->builtinBits);
  EXPECT_EQ(cc()->currentPublicNamespace(), nullptr);
  // The index of a namespace is its API version, so 20 entries cover the versions 17 and 9 looked
  // up here.
  cc()->publics = NamespaceSet::create(c(), 20);
  for (int32_t i = 0; i < 20; ++i)
    cc()->publics->set(i, Namespace::create(c(), kUndefinedAtom, latin1(""), kNamespacePublic, i));
  EXPECT_EQ(cc()->currentPublicNamespace()->apiVersion(), 17);

  uint32_t hostBits = 0;
  // Word 0 gives the context's API version, 5, and word 1 points at its compatibility bits.
  void* context[2] = {reinterpret_cast<void*>(uintptr_t(5)), &hostBits};
  FakeEnv script{nullptr, false, false, 9, context};
  // Its version 30 differs from all others here, so an answer of 30 would show that builtin code
  // was not skipped.
  FakeEnv builtin{nullptr, true, true, 30, nullptr};
  CallFrameScope host(cc(), hostWord(context));
  EXPECT_EQ(cc()->currentApiVersion(), 5);
  EXPECT_EQ(cc()->currentCompatibility(), &hostBits);
  CallFrameScope s(cc(), envWord(script));
  // The script's own version wins over the 5 of the context it runs in.
  EXPECT_EQ(cc()->currentApiVersion(), 9);
  EXPECT_EQ(cc()->currentPublicNamespace(), cc()->publics->at(9));
  EXPECT_EQ(cc()->currentCodeContext(), context);
  CallFrameScope b(cc(), envWord(builtin));  // builtin library code is skipped
  EXPECT_EQ(cc()->currentApiVersion(), 9);
  CallFrameScope none(cc(), 0);  // neither: skipped
  EXPECT_EQ(cc()->currentApiVersion(), 9);
}

// Three nested calls, the middle one without a position. The trace must list them innermost first
// and must not lend the middle call the line or file of a neighbour.
TEST_F(CallStackTest, StackTracesFollowCompatibilityAndPositions) {
  auto* m1 = reinterpret_cast<MethodInfo*>(uintptr_t(0x10));
  auto* m2 = reinterpret_cast<MethodInfo*>(uintptr_t(0x20));
  auto* m3 = reinterpret_cast<MethodInfo*>(uintptr_t(0x30));
  FakeEnv e1{m1}, e2{m2}, e3{m3};
  cc()->initPositionRecords();
  CallFrameScope a(cc(), envWord(e1));
  cc()->setSourceFile(latin1("outer.as"));
  cc()->setSourceLine(10);
  CallFrameScope b(cc(), envWord(e2));  // reports no position
  CallFrameScope d(cc(), envWord(e3));
  cc()->setSourceFile(latin1("inner.as"));
  cc()->setSourceLine(30);

  Exception* e = Exception::create(cc(), latin1("oops")->toAtom());
  StackTrace* t = e->stackTrace();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->count(), 3);
  EXPECT_EQ(t->at(0).method, m3);
  EXPECT_EQ(t->at(0).line, 30);
  EXPECT_EQ(text(t->at(0).file), "inner.as");
  EXPECT_EQ(t->at(1).method, m2);
  EXPECT_EQ(t->at(1).line, 0);
  EXPECT_EQ(t->at(1).file, nullptr);
  EXPECT_EQ(t->at(2).method, m1);
  EXPECT_EQ(t->at(2).line, 10);  // found past the call without a record
  EXPECT_EQ(text(t->at(2).file), "outer.as");

  String* names[3] = {latin1("one"), latin1("two"), latin1("three")};
  // Entries 1 to 3 match the method addresses 0x10 to 0x30 shifted right by 4; entry 0 stays
  // unused.
  std::copy(names, names + 3, gMethodNames + 1);
  std::string printed;
  cc()->printCallStackMethods(printed);
  EXPECT_EQ(printed, "three\ntwo\none\n");
  // Keeps the local array in use until the printing is done, so the names stay reachable through
  // the stack.
  gcKeepAlive(names);
  MethodInfo* methods[2];
  // Returns the full depth, 3, although only two methods fit; the two innermost are the ones
  // stored.
  EXPECT_EQ(cc()->collectStackMethods(methods, 2), 3);
  EXPECT_EQ(methods[0], m3);
  EXPECT_EQ(methods[1], m2);
  EXPECT_FALSE(cc()->noScriptOnStack());

  // The captured trace depends on this bit of the builtin set: the exception is still made, only
  // its trace is null.
  cc()->builtinBits = 0x7FFFF;  // bit 19 clear (the base set of level 8)
  EXPECT_EQ(Exception::create(cc(), atomFromInt32(1))->stackTrace(), nullptr);
}

// --- stack limits and interrupts ---------------------------------------------------------

TEST_F(CallStackTest, InterruptsForceTheStackCheckAndAreDeliveredOnce) {
  uintptr_t limit = 4096;  // far below the stack
  cc()->setStackLimit(limit);
  cc()->checkStack(kToplevel);  // no interrupt, no overflow

  cc()->requestInterrupt(kScriptTimeout);
  // A limit set while a reason is pending is remembered but not yet in effect, or it would switch
  // off the forced check.
  cc()->setStackLimit(8192);  // pending: the forced limit stays
  EXPECT_NE(cc()->effectiveStackLimit(), 8192u);
  try {
    cc()->checkStack(kToplevel);
    ADD_FAILURE() << "the stack check missed the interrupt";
  } catch (const Interrupted& i) {
    EXPECT_EQ(i.reason, kScriptTimeout);
  }
  // Delivery also ends the forcing, and the limit set meanwhile, 8192, takes effect. The check
  // after it must stay quiet, since the reason has been used up.
  EXPECT_EQ(cc()->effectiveStackLimit(), 8192u);
  cc()->checkStack(kToplevel);

  // A real overflow still reports as one.
  cc()->setStackLimit(~uintptr_t(0) - 16);
  EXPECT_THROW(cc()->checkStack(kToplevel), Overflowed);
  cc()->setStackLimit(limit);
  cc()->checkStack(nullptr);  // no Toplevel: nothing to throw through
}

// Uses about 512 bytes of stack per level until the stack check throws (the
// bound is far past any thread's stack).
int recurseUntilOverflow(CallStackCore* core, int depth) {
  // Volatile, and read again after the recursive call, so the compiler can neither drop the array
  // nor turn the recursion into a loop.
  volatile char frame[512];
  frame[0] = char(depth);
  core->checkStack(kToplevel);
  // 2^22 levels of 512 bytes are 2 GiB; getting here means the check failed to stop the recursion.
  if (depth > (1 << 22)) return 0;
  return recurseUntilOverflow(core, depth + 1) + frame[0];
}

// A core starts with a limit inside the stack of the thread that made it,
// reserve above its lowest address. Run on a thread whose stack lies below,
// its checks take that thread's bounds instead of reporting an overflow, and
// deep recursion there still ends in the overflow hook.
TEST_F(CallStackTest, StackLimitComesFromTheThreadsStack) {
  // The bounds of the thread that made the core; high of 0 would mean the platform gave none.
  ThreadStackBounds mine = threadStackBounds();
  ASSERT_NE(mine.high, 0u);
  EXPECT_GT(cc()->stackLimit(), mine.low);
  EXPECT_LE(cc()->stackLimit(), mine.low + CallStackCore::kThreadStackReserve);
  EXPECT_THROW(recurseUntilOverflow(cc(), 0), Overflowed);
  // The reserve is capped at a quarter of the stack, so a small stack keeps room to run: one of 1
  // MiB gives up at most 256 KiB.
  EXPECT_EQ(cc()->stackLimit(),
            mine.low + std::min(CallStackCore::kThreadStackReserve, (mine.high - mine.low) / 4));

  bool below = false, spurious = false, overflowed = false;
  ThreadStackBounds other;
  std::thread t([&] {
    other = threadStackBounds();
    // Stacks grow downward, so only a stack below ours looks overflowed against our limit. One
    // above would pass the check without new bounds being taken and prove nothing.
    below = other.high <= mine.low;
    if (!below) return;
    try {
      // The first check on the new thread, with hardly any stack used, must adopt its bounds and
      // not throw.
      cc()->checkStack(kToplevel);
    } catch (const Overflowed&) {
      spurious = true;
    }
    try {
      recurseUntilOverflow(cc(), 0);
    } catch (const Overflowed&) {
      overflowed = true;
    }
  });
  t.join();
  if (!below) GTEST_SKIP() << "the new thread's stack is not below the main one";
  EXPECT_FALSE(spurious);
  EXPECT_TRUE(overflowed);
  // The core now keeps the limit of the thread that last ran on it, not that of its maker.
  EXPECT_GT(cc()->stackLimit(), other.low);
  EXPECT_LT(cc()->stackLimit(), other.high);
}

// A toplevel still being made cannot make the error an interrupt throws:
// its checks (stack and poll) keep the reason, and the first check in a
// toplevel that can raise delivers it, once.
TEST_F(CallStackTest, AToplevelStillBeingMadeKeepsTheInterruptForOneThatCanRaise) {
  static Toplevel* const kUnready = reinterpret_cast<Toplevel*>(uintptr_t(0x2000));
  // Starts from the installed queries, so only the two replaced below differ from the fixture's.
  CallStackMethodQueries q = callStackMethodQueries();
  q.canRaiseIn = [](const Toplevel* t) { return t != kUnready; };
  // In this test builtinCode decides which toplevel an environment belongs to.
  q.toplevelOf = [](const MethodEnv* e) { return fake(e)->builtinCode ? kUnready : kToplevel; };
  setCallStackMethodQueries(q);
  FakeEnv inUnready{nullptr, true, false};
  FakeEnv script;
  cc()->setStackLimit(4096);
  for (int32_t reason : {kWorkerTermination, kScriptTimeout}) {
    cc()->requestInterrupt(reason);
    // Each of these three checks could deliver the reason or lose it; afterwards it must still be
    // there as the deferred one.
    cc()->checkStack(kUnready);
    cc()->pollInterrupt(reinterpret_cast<MethodEnv*>(&inUnready));
    cc()->checkStack(kUnready);
    EXPECT_EQ(cc()->deferredInterruptReason(), reason);
    try {
      cc()->checkStack(kToplevel);
      ADD_FAILURE() << "the kept reason " << reason << " was not delivered";
    } catch (const Interrupted& i) {
      EXPECT_EQ(i.reason, reason);
    }
    cc()->checkStack(kToplevel);  // delivered once
    cc()->pollInterrupt(reinterpret_cast<MethodEnv*>(&script));
  }
  // After both rounds no forcing is left over, neither from the pending nor from the deferred
  // reason.
  EXPECT_EQ(cc()->effectiveStackLimit(), 4096u);
}

TEST_F(CallStackTest, InterruptFromAnotherThreadStopsALoopThatOnlyChecksTheStack) {
  cc()->setStackLimit(4096);
  // Holds the request back until the loop runs, so the reason arrives between checks and not
  // before the first one.
  std::atomic<bool> looping{false};
  std::thread watchdog([&] {
    while (!looping.load()) std::this_thread::yield();
    cc()->requestInterrupt(kWorkerTermination);
  });
  int32_t delivered = 0;
  // A lost request ends the test after two minutes with delivered still 0, instead of hanging it.
  // The clock is read only every 65536 rounds, so the loop is nearly all stack checks.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  try {
    for (uint64_t i = 0;; ++i) {
      looping.store(true);
      cc()->checkStack(kToplevel);
      if ((i & 0xFFFF) == 0 && std::chrono::steady_clock::now() > deadline) break;
    }
  } catch (const Interrupted& i) {
    delivered = i.reason;
  }
  watchdog.join();
  EXPECT_EQ(delivered, kWorkerTermination);
}

// While a reason is pending the effective limit must stay forced, even when
// the script thread changes its limit at the moment another thread asks.
TEST_F(CallStackTest, InterruptRequestRacingALimitChangeIsNotLost) {
  constexpr uintptr_t kForced = ~uintptr_t(0);
  // The race has a narrow window, so it is tried many times, each round starting with nothing
  // pending.
  for (int round = 0; round < 200; ++round) {
    cc()->cancelInterrupt();
    cc()->setStackLimit(4096);
    std::atomic<bool> done{false};
    std::thread requester([&] {
      cc()->requestInterrupt(kScriptTimeout);
      done.store(true);
    });
    // Limits run from 4096 to 4096 + 16 * 63 = 5104, so none can be mistaken for the forced value.
    for (uintptr_t i = 0; !done.load(); ++i) cc()->setStackLimit(4096 + 16 * (i & 63));
    requester.join();
    ASSERT_EQ(cc()->interruptReason(), kScriptTimeout);
    ASSERT_EQ(cc()->effectiveStackLimit(), kForced) << "request lost in round " << round;
  }
  cc()->cancelInterrupt();
  EXPECT_NE(cc()->effectiveStackLimit(), kForced);
}

// A reason polled in builtin code moves from pending to deferred, and the next poll in script code
// throws it. Polling the script once more shows it was cleared on delivery.
TEST_F(CallStackTest, BuiltinCodeDefersAndSafepointsDeferNewReasons) {
  FakeEnv builtin{nullptr, true, true};
  FakeEnv script;
  cc()->requestInterrupt(kScriptTimeout);
  cc()->pollInterrupt(reinterpret_cast<MethodEnv*>(&builtin));  // goes on
  EXPECT_EQ(cc()->interruptReason(), 0);
  EXPECT_EQ(cc()->deferredInterruptReason(), kScriptTimeout);
  EXPECT_THROW(cc()->pollInterrupt(reinterpret_cast<MethodEnv*>(&script)), Interrupted);
  EXPECT_EQ(cc()->deferredInterruptReason(), 0);
  cc()->pollInterrupt(reinterpret_cast<MethodEnv*>(&script));  // nothing left

  // The safepoint itself does not throw, but the termination asked for during it must come out of
  // the same poll.
  cc()->raiseDuringSafepoint = kWorkerTermination;
  cc()->requestInterrupt(kSafepointRequest);
  try {
    cc()->pollInterrupt(reinterpret_cast<MethodEnv*>(&script));
    ADD_FAILURE() << "the reason raised during the safepoint was lost";
  } catch (const Interrupted& i) {
    EXPECT_EQ(i.reason, kWorkerTermination);
  }
  EXPECT_EQ(cc()->safepoints, 1);
  EXPECT_EQ(cc()->interruptReason(), 0);
  cc()->requestInterrupt(kScriptTimeout);
  // After the withdrawal the poll below must pass without throwing.
  cc()->cancelInterrupt();
  cc()->pollInterrupt(reinterpret_cast<MethodEnv*>(&script));
}

// Withdrawing one reason leaves any other, pending or deferred; the plain
// withdrawal never takes a safepoint request with it (its requester waits
// for the park).
TEST_F(CallStackTest, WithdrawingAReasonLeavesTheOthers) {
  constexpr uintptr_t kForced = ~uintptr_t(0);
  cc()->requestInterrupt(kWorkerTermination);
  // False says that nothing was withdrawn: the pending reason is another one, and the check stays
  // forced.
  EXPECT_FALSE(cc()->cancelInterrupt(kScriptTimeout));
  EXPECT_EQ(cc()->interruptReason(), kWorkerTermination);
  EXPECT_EQ(cc()->effectiveStackLimit(), kForced);
  EXPECT_TRUE(cc()->cancelInterrupt(kWorkerTermination));
  EXPECT_EQ(cc()->interruptReason(), 0);
  EXPECT_NE(cc()->effectiveStackLimit(), kForced);

  FakeEnv builtin{nullptr, true, true};
  cc()->requestInterrupt(kScriptTimeout);
  // Moves the reason to the deferred place, where withdrawing by reason has to find it as well.
  cc()->pollInterrupt(reinterpret_cast<MethodEnv*>(&builtin));
  ASSERT_EQ(cc()->deferredInterruptReason(), kScriptTimeout);
  EXPECT_FALSE(cc()->cancelInterrupt(kWorkerTermination));
  EXPECT_EQ(cc()->deferredInterruptReason(), kScriptTimeout);
  EXPECT_TRUE(cc()->cancelInterrupt(kScriptTimeout));
  EXPECT_EQ(cc()->deferredInterruptReason(), 0);

  EXPECT_EQ(cc()->requestSafepoint(), 0);
  // Neither the plain form nor the one naming the safepoint takes the request back; only
  // clearSafepointRequest does.
  cc()->cancelInterrupt();
  EXPECT_FALSE(cc()->cancelInterrupt(kSafepointRequest));
  EXPECT_EQ(cc()->interruptReason(), kSafepointRequest);
  EXPECT_EQ(cc()->effectiveStackLimit(), kForced);
  cc()->clearSafepointRequest();
  EXPECT_EQ(cc()->interruptReason(), 0);
}

// The thread's current Toplevel: null until set, per thread, and what the
// pattern engine's stack check delivers an interrupt with.
TEST_F(CallStackTest, CurrentToplevelIsPerThreadAndFeedsThePatternStackCheck) {
  EXPECT_EQ(currentToplevel(), nullptr);
  cc()->requestInterrupt(kScriptTimeout);
  checkRegExpStack();  // no Toplevel: nothing to check with
  setRegExpStackEnv(cc(), kToplevel);
  EXPECT_EQ(currentToplevel(), kToplevel);
  // Runs while this thread has a toplevel set, so null over there shows that the value is not
  // shared.
  std::thread([] { EXPECT_EQ(currentToplevel(), nullptr); }).join();
  try {
    checkRegExpStack();
    ADD_FAILURE() << "the pending interrupt was not delivered";
  } catch (const Interrupted& i) {
    EXPECT_EQ(i.reason, kScriptTimeout);
  }
  // With the toplevel cleared the check goes quiet again, and the new reason stays pending until
  // it is withdrawn below.
  setRegExpStackEnv(cc(), nullptr);
  EXPECT_EQ(currentToplevel(), nullptr);
  cc()->requestInterrupt(kScriptTimeout);
  checkRegExpStack();
  cc()->cancelInterrupt();
}

// The guard puts the saved node back only when an exception unwinds through it. The abort ends in
// runInEnterFrame, which turns it into kAborted; the second block leaves normally and keeps the
// deeper node.
TEST_F(CallStackTest, UnwindGuardRepairsTheDebuggerStack) {
  int node = 0, deeper = 0;
  cc()->setDebugCallStack(&node);
  EntryResult r = runInEnterFrame([&] {
    CallStackUnwindGuard guard(cc());
    cc()->setDebugCallStack(&deeper);
    throw OutOfMemoryAbort{};
  });
  EXPECT_EQ(r, EntryResult::kAborted);
  EXPECT_EQ(cc()->debugCallStack(), &node);
  {
    CallStackUnwindGuard guard(cc());
    cc()->setDebugCallStack(&deeper);  // a normal exit repairs nothing
  }
  EXPECT_EQ(cc()->debugCallStack(), &deeper);
}

}  // namespace
}  // namespace tq
