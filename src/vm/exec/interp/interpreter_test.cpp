#include "vm/exec/interp/interpreter.h"

#include <cmath>
#include <string>
#include <vector>

#include "vm/core/errors/try_frame.h"
#include "vm/blockwriter/code_assembler.h"
#include "vm/core/model/method_env.h"
#include "vm/exec/invoke/typed_entry.h"
#include "vm/exec/debug/sampler.h"
#include "vm/exec/manager/exec_test_support.h"
#include "gc/collector/test_support.h"

using tq::testing::RootedAtoms;

namespace tq {
namespace {

namespace bw = tq::blockwriter;
using Bytes = std::vector<uint8_t>;

// Opcodes the bodies below use.
enum : uint8_t {
  kThrow = 0x03, kJump = 0x10, kIfTrue = 0x11, kIfNlt = 0x0C, kLookupSwitch = 0x1B,
  kPushByte = 0x24, kPushString = 0x2C, kPop = 0x29, kAdd = 0xA0, kSubtract = 0xA1,
  kMultiply = 0xA2, kDivide = 0xA3, kModulo = 0xA4, kURShift = 0xA7, kAddI = 0xC5,
  kLessThan = 0xAD, kEquals = 0xAB, kReturnValue = 0x48, kReturnVoid = 0x47, kLabel = 0x09,
  kGetLocal0 = 0xD0, kGetLocal1 = 0xD1, kGetLocal2 = 0xD2, kSetLocal3 = 0xD7, kGetLocal3 = 0xD3,
  kIncLocalI = 0xC2, kNewArray = 0x56, kConvertI = 0x73, kNop = 0x02, kBitOr = 0xA9, kBitAnd = 0xA8,
};

Bytes s24(int32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Body {
  const char* name;
  Bytes code;
  int params = 2;
  uint32_t stack = 4, locals = 4;
  const char* paramType = nullptr;  // all parameters
  const char* returnType = nullptr;
  std::vector<bw::ExceptionDesc> handlers = {};
  PrecompiledFn fn = nullptr;  // a precompiled method instead
  uint8_t flags = 0;
};

// Precompiled halves of the mixed-call test: twice(int):int, and outer,
// which calls the bytecode method `middle` through its typed entry.
MethodEnv* middleEnv = nullptr;
uint64_t twice(MethodEnv*, int32_t, uint64_t* a) {
  return typed::fromInt32(typed::toInt32(a[1]) * 2);
}
uint64_t outer(MethodEnv*, int32_t, uint64_t* a) {
  uint64_t args[3] = {a[0], a[1], a[2]};
  return middleEnv->callTyped(2, args);
}

// Binary operators over (local1, local2).
Bytes binary(uint8_t op) { return {kGetLocal1, kGetLocal2, op, kReturnValue}; }

// switch (local1) { case 0: return 10; case 1: return 11; default: return 99 }
Bytes switchBody() {
  // 0 getlocal1, 1 convert_i, 2 lookupswitch default, count 1, case0, case1 (12 bytes)
  // 13: pushbyte 10 ret, 16: pushbyte 11 ret, 19: pushbyte 99 ret
  return cat({{kGetLocal1, kConvertI, kLookupSwitch}, s24(19 - 2), {0x01}, s24(13 - 2), s24(16 - 2),
              {kPushByte, 10, kReturnValue, kPushByte, 11, kReturnValue, kPushByte, 99, kReturnValue}});
}

// local3 = 0; do { local3 += 1 (int) } while (local3 < local1); return local3
Bytes countingLoop() {
  return cat({{kPushByte, 0, kSetLocal3, kLabel, kIncLocalI, 3, kGetLocal3, kGetLocal1, kLessThan, kIfTrue},
              s24(-10), {kGetLocal3, kReturnValue}});
}

// try { throw local1 } catch (e) { return e + "!" }: handler target 3.
Bytes throwCaught() { return {kGetLocal1, kThrow, kNop, kPushString, 1, kAdd, kReturnValue}; }

// Nested: the inner handler rethrows, the outer one answers.
//  0 getlocal1, 1 throw | inner handler 2: pop, pushbyte 7, throw | outer 7: pushbyte 1, add, ret
Bytes nestedCatch() {
  return {kGetLocal1, kThrow, kPop, kPushByte, 7, kThrow, kNop, kPushByte, 1, kAdd, kReturnValue};
}

// s = 0; for (i = 0; i < local1; i++) s = (s + i*3) | 0; return s — written
// with labels, not counted offsets.
Bytes integerLoop() {
  bw::CodeAssembler a;
  auto top = a.newLabel(), check = a.newLabel();
  a.op(kPushByte).u8(0).op(0xD6).op(kPushByte).u8(0).op(kSetLocal3);  // setlocal2, setlocal3
  a.branch(kJump, check);
  a.bind(top).op(kLabel);
  a.op(kGetLocal2).op(kGetLocal3).op(kPushByte).u8(3).op(kMultiply).op(kAdd);
  a.op(kPushByte).u8(0).op(0xA9).op(0xD6);  // bitor, setlocal2
  a.op(kIncLocalI, 3);
  a.bind(check).op(kGetLocal3).op(kGetLocal1).branch(0x15, top);  // iflt
  a.op(kGetLocal2).op(kReturnValue);
  return a.finish();
}

std::vector<Body> bodies() {
  return {
      {"add", binary(kAdd)},
      {"subtract", binary(kSubtract)},
      {"multiply", binary(kMultiply)},
      {"divide", binary(kDivide)},
      {"modulo", binary(kModulo)},
      {"urshift", binary(kURShift)},
      {"add_i", binary(kAddI)},
      {"lessthan", binary(kLessThan)},
      {"equals", binary(kEquals)},
      // ifnlt jumps when !(a < b): NaN takes it.
      {"ifnlt", cat({{kGetLocal1, kGetLocal2, kIfNlt}, s24(3), {kPushByte, 1, kReturnValue, kPushByte, 2,
                                                               kReturnValue}})},
      {"switch", switchBody(), 1},
      {"loop", countingLoop(), 1},
      // The counting loop with a handler at 15 (pop, return 42) over the
      // loop header alone, and one over the loop's body but not its header.
      {"loopHeaderCaught", cat({countingLoop(), {kPop, kPushByte, 42, kReturnValue}}), 1, 4, 4, nullptr, nullptr,
       {{3, 4, 15}}},
      {"loopBodyCaught", cat({countingLoop(), {kPop, kPushByte, 42, kReturnValue}}), 1, 4, 4, nullptr, nullptr,
       {{4, 13, 15}}},
      {"integerLoop", integerLoop(), 1},
      // Sequences the fast path runs as one step when the values are ints:
      // (a + b) | k, into local 3 or left on the stack; an int operator
      // into local 3 over a value below; a times k over a value below; each
      // followed by a throw caught by a handler over the throw alone.
      {"addOrZero", {kGetLocal1, kGetLocal2, kAdd, kPushByte, 0, kBitOr, kSetLocal3, kGetLocal3, kReturnValue}},
      {"addOrMinus16", {kGetLocal1, kGetLocal2, kAdd, kPushByte, 0xF0, kBitOr, kReturnValue}},
      {"andIntoLocal", {kPushByte, 100, kGetLocal1, kGetLocal2, kBitAnd, kSetLocal3, kGetLocal3, kAdd, kReturnValue}},
      {"timesThree", {kPushByte, 100, kGetLocal1, kPushByte, 3, kMultiply, kAdd, kReturnValue}, 1},
      {"timesMinusOne", {kGetLocal1, kPushByte, 0xFF, kMultiply, kReturnValue}, 1},
      {"addOrThrown", {kGetLocal1, kGetLocal2, kAdd, kPushByte, 0, kBitOr, kSetLocal3, kGetLocal3, kThrow,
                       kReturnValue}, 2, 4, 4, nullptr, nullptr, {{8, 9, 9}}},
      {"timesThrown", {kGetLocal1, kPushByte, 3, kMultiply, kThrow, kReturnValue}, 1, 4, 4, nullptr, nullptr,
       {{4, 5, 5}}},
      {"returnsInt", {kGetLocal1, kReturnValue}, 1, 4, 4, nullptr, "int"},
      {"returnsNumber", {kGetLocal1, kReturnValue}, 1, 4, 4, nullptr, "Number"},
      {"typedInt", {kGetLocal1, kGetLocal2, kAdd, kReturnValue}, 2, 4, 4, "int", "Number"},
      {"typedArray", {kGetLocal1, kReturnValue}, 1, 4, 4, "Array"},
      {"throwCaught", throwCaught(), 1, 4, 4, nullptr, nullptr, {{0, 2, 3}}},
      {"nestedCatch", nestedCatch(), 1, 4, 4, nullptr, nullptr, {{0, 2, 2}, {0, 7, 7}}},
      {"uncaught", {kGetLocal1, kThrow}, 1},
      // 600 locals: a frame above 4000 bytes.
      {"bigFrame", {kGetLocal1, kGetLocal2, kAdd, kReturnValue}, 2, 4, 600},
      {"newarray", {kGetLocal1, kGetLocal2, kNewArray, 2, kReturnValue}},
      {"twice", {}, 1, 4, 4, "int", "int", {}, twice},
      {"outer", {}, 2, 4, 4, nullptr, nullptr, {}, outer},
      // recurse(f) = f(f): no end but the stack check.
      {"recurse", {kGetLocal1, 0x20, kGetLocal1, 0x41, 1, kReturnValue}, 1},
      // middle(f, x) = f(x) + 1
      {"middle", {kGetLocal1, 0x20, kGetLocal2, 0x41, 1, kPushByte, 1, kAdd, kReturnValue}},
      // dxns "urn:x" (string 2), or dxnslate of local2, then the counting
      // loop over local1 (its backward branch lets a hook look).
      {"dxns", cat({{0x06, 2}, countingLoop()}), 2, 4, 4, nullptr, nullptr, {}, nullptr, 0x40},
      {"dxnslate", cat({{kGetLocal2, 0x07}, countingLoop()}), 2, 4, 4, nullptr, nullptr, {}, nullptr, 0x40},
  };
}

struct Row {
  const char* method;
  RootedAtoms args;
  const char* want;
};

class InterpreterTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    bw::BlockWriter w;
    auto& p = w.pool();
    p.string("!");      // string 1
    p.string("urn:x");  // string 2
    list_ = bodies();
    for (const Body& b : list_) {
      bw::MethodDesc d;
      d.name = p.string(b.name);
      d.flags = b.flags;
      for (int i = 0; i < b.params; ++i) d.paramTypes.push_back(b.paramType ? p.publicName(b.paramType) : bw::kNone);
      if (b.returnType) d.returnType = p.publicName(b.returnType);
      uint32_t m = w.addMethod(d);
      if (b.fn) continue;
      bw::BodyDesc body(m, b.code);
      body.limits(b.stack, b.locals, 0, 1);
      for (const auto& h : b.handlers) body.exception(h);
      w.addBody(body);
    }
    uint32_t init = w.addMethod(bw::MethodDesc());
    w.addBody(bw::BodyDesc(init, {kReturnVoid}));
    w.addScript(bw::ScriptDesc(init));
    block_ = w.finish();
    fns_.assign(list_.size() + 1, nullptr);
    for (size_t i = 0; i < list_.size(); ++i) fns_[i] = list_[i].fn;
    setUpLibrary(block_, fns_.data(), uint32_t(fns_.size()), nullptr);
  }
  MethodEnv* env(const char* name) {
    for (size_t i = 0; i < list_.size(); ++i)
      if (std::string(list_[i].name) == name) return newEnv(uint32_t(i));
    ADD_FAILURE() << name;
    return nullptr;
  }
  size_t indexOf(const char* name) {
    for (size_t i = 0; i < list_.size(); ++i)
      if (std::string(list_[i].name) == name) return i;
    return 0;
  }
  Atom call(const char* name, RootedAtoms args) {
    RootedAtoms argv{receiver_};
    argv.insert(argv.end(), args.begin(), args.end());
    return env(name)->invoke(int32_t(args.size()), argv.data());
  }
  std::string callText(const char* name, RootedAtoms args) { return text(call(name, args)); }
  // Operators, branches, switches, loops, coercions and handlers by kind.
  std::vector<Row> rows() {
    Atom nan = num(std::nan(""));
    return {
      {"add", {atomFromInt32(2), atomFromInt32(3)}, "5"},
      {"add", {atomFromInt32(0x7FFFFFFF), atomFromInt32(1)}, "2147483648"},
      {"add", {str("a"), atomFromInt32(1)}, "a1"},
      {"add", {num(0.5), atomFromInt32(1)}, "1.5"},
      {"subtract", {atomFromInt32(2), atomFromInt32(5)}, "-3"},
      {"subtract", {str("7"), atomFromInt32(5)}, "2"},
      {"multiply", {atomFromInt32(65536), atomFromInt32(65536)}, "4294967296"},
      {"divide", {atomFromInt32(1), atomFromInt32(0)}, "Infinity"},
      {"modulo", {atomFromInt32(-7), atomFromInt32(3)}, "-1"},
      {"urshift", {atomFromInt32(-1), atomFromInt32(0)}, "4294967295"},
      {"add_i", {atomFromInt32(0x7FFFFFFF), atomFromInt32(1)}, "-2147483648"},
      {"lessthan", {nan, atomFromInt32(1)}, "false"},
      {"lessthan", {str("a"), str("b")}, "true"},
      {"equals", {str("1"), atomFromInt32(1)}, "true"},
      {"ifnlt", {nan, atomFromInt32(1)}, "2"},
      {"ifnlt", {atomFromInt32(0), atomFromInt32(1)}, "1"},
      {"switch", {atomFromInt32(-1)}, "99"},
      {"switch", {atomFromInt32(0)}, "10"},
      {"switch", {atomFromInt32(1)}, "11"},
      {"switch", {atomFromInt32(2)}, "99"},
      {"loop", {atomFromInt32(5)}, "5"},
      {"integerLoop", {atomFromInt32(0)}, "0"},
      {"integerLoop", {atomFromInt32(1000)}, "1498500"},
      {"integerLoop", {atomFromInt32(40000)}, "-1895027296"},  // |0 wraps
      {"addOrZero", {atomFromInt32(2), atomFromInt32(3)}, "5"},
      {"addOrZero", {atomFromInt32(0x7FFFFFFF), atomFromInt32(1)}, "-2147483648"},
      {"addOrZero", {atomFromInt32(INT32_MIN), atomFromInt32(-1)}, "2147483647"},
      {"addOrZero", {num(1.5), atomFromInt32(1)}, "2"},
      {"addOrZero", {str("a"), atomFromInt32(1)}, "0"},
      {"addOrZero", {str("4"), atomFromInt32(1)}, "41"},
      {"addOrMinus16", {atomFromInt32(5), atomFromInt32(2)}, "-9"},
      {"addOrMinus16", {atomFromInt32(0x7FFFFFFF), atomFromInt32(0x7FFFFFFF)}, "-2"},
      {"andIntoLocal", {atomFromInt32(12), atomFromInt32(10)}, "108"},
      {"andIntoLocal", {str("12"), num(10.5)}, "108"},
      {"timesThree", {atomFromInt32(7)}, "121"},
      {"timesThree", {atomFromInt32(0x40000000)}, "3221225572"},
      {"timesThree", {atomFromInt32(-0x2AAAAAAB)}, "-2147483549"},
      {"timesThree", {num(2.5)}, "107.5"},
      {"timesThree", {str("4")}, "112"},
      {"timesMinusOne", {atomFromInt32(-7)}, "7"},
      {"timesMinusOne", {atomFromInt32(INT32_MIN)}, "2147483648"},
      {"addOrThrown", {atomFromInt32(2), atomFromInt32(3)}, "5"},
      {"timesThrown", {atomFromInt32(4)}, "12"},
      {"returnsInt", {str("3.7")}, "3"},
      {"returnsNumber", {str("2.5")}, "2.5"},
      {"typedInt", {num(1.9), str("2")}, "3"},
      {"throwCaught", {str("boom")}, "boom!"},
      {"nestedCatch", {str("x")}, "8"},
    };
  }

  Atom receiver_ = kUndefinedAtom;

  std::vector<Body> list_;
  Bytes block_;
  std::vector<PrecompiledFn> fns_;
};

TEST_F(InterpreterTest, OperatorsByKind) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.method);
    std::string got;
    std::string error = raisedMessage([&] { got = callText(r.method, r.args); });
    EXPECT_EQ(got, r.want) << error;
  }
  Atom array = call("newarray", {atomFromInt32(1), atomFromInt32(2)});
  ASSERT_TRUE(atomIsObject(array));
  EXPECT_EQ(text(newEnv(0)->getPropertyByIndex(array, 1)), "2");
  // An int word returned as Number is not boxed.
  EXPECT_TRUE(atomIsInteger(call("returnsNumber", {atomFromInt32(4)})));
  // Int products stay int words only when they are int values: a negative
  // zero and a product beyond 32 bits are Numbers.
  Atom negativeZero = call("multiply", {atomFromInt32(0), atomFromInt32(-5)});
  ASSERT_TRUE(atomIsDouble(negativeZero));
  EXPECT_TRUE(std::signbit(atomDoubleValue(negativeZero)));
  EXPECT_TRUE(atomIsInteger(call("multiply", {atomFromInt32(0), atomFromInt32(5)})));
  EXPECT_EQ(call("multiply", {atomFromInt32(-3), atomFromInt32(7)}), atomFromInt32(-21));
  EXPECT_TRUE(atomIsDouble(call("multiply", {atomFromInt32(-65536), atomFromInt32(65536)})));
  // The int path's edges: the zero factor second or first, the int32 bounds.
  Atom zeroSecond = call("multiply", {atomFromInt32(-5), atomFromInt32(0)});
  ASSERT_TRUE(atomIsDouble(zeroSecond));
  EXPECT_TRUE(std::signbit(atomDoubleValue(zeroSecond)));
  EXPECT_EQ(call("multiply", {atomFromInt32(-65536), atomFromInt32(32768)}), atomFromInt32(INT32_MIN));
  Atom pastMax = call("multiply", {atomFromInt32(INT32_MIN), atomFromInt32(-1)});
  ASSERT_TRUE(atomIsDouble(pastMax));
  EXPECT_EQ(atomDoubleValue(pastMax), 2147483648.0);
}

// Sequences the fast path joins (an int result stored straight into the
// local that takes it, (a + b) | k, a times k) answer the words their
// steps would: a negative zero and a product past int32 are Numbers.
TEST_F(InterpreterTest, JoinedStepsAnswerTheWordsOfTheirSteps) {
  Atom zero = call("timesMinusOne", {atomFromInt32(0)});
  ASSERT_TRUE(atomIsDouble(zero));
  EXPECT_TRUE(std::signbit(atomDoubleValue(zero)));
  EXPECT_TRUE(atomIsDouble(call("timesMinusOne", {atomFromInt32(INT32_MIN)})));
  EXPECT_EQ(call("timesMinusOne", {atomFromInt32(INT32_MAX)}), atomFromInt32(-INT32_MAX));
  EXPECT_EQ(call("addOrZero", {atomFromInt32(0x7FFFFFFF), atomFromInt32(1)}), atomFromInt32(INT32_MIN));
  EXPECT_EQ(call("andIntoLocal", {atomFromInt32(-1), atomFromInt32(-1)}), atomFromInt32(99));
  // With the step trace on, every instruction of a joined sequence is its
  // own traced step (the trace and the frame checks see each one).
  core_->config().verbose |= kVerboseInterp;
  EXPECT_EQ(callText("addOrZero", {atomFromInt32(2), atomFromInt32(3)}), "5");
  EXPECT_EQ(callText("timesThree", {atomFromInt32(7)}), "121");
  core_->config().verbose &= ~kVerboseInterp;
  std::string trace = consoleText();
  for (const char* step : {"\n  3:pushbyte 0", "\n  5:bitor", "\n  6:setlocal3", "\n  3:pushbyte 3", "\n  5:multiply"})
    EXPECT_NE(trace.find(step), std::string::npos) << step;
}

TEST_F(InterpreterTest, InvokersCheckCountAndTypes) {
  EXPECT_EQ(raised([&] { call("add", {atomFromInt32(1)}); }).first, 1063);
  EXPECT_EQ(raised([&] { call("typedArray", {atomFromInt32(1)}); }).first, 1034);
}

// Precompiled code calls through the typed entry: the adapter boxes the
// int arguments and answers the Number as a double.
TEST_F(InterpreterTest, TypedEntryAdapter) {
  MethodEnv* e = env("typedInt");
  uint64_t a[3] = {typed::fromPointer(nullptr), typed::fromInt32(40), typed::fromInt32(2)};
  EXPECT_EQ(typed::toDouble(e->callTyped(2, a)), 42.0);
  EXPECT_EQ(typed::toDouble(e->callTyped(2, a)), 42.0);
}

// precompiled -> bytecode -> precompiled, through typed and atom entries.
TEST_F(InterpreterTest, MixedCalls) {
  middleEnv = env("middle");
  Atom f = env("twice")->newFunction(pool_->methods[uint32_t(indexOf("twice"))], nullptr, 0)->toAtom();
  uint64_t a[3] = {kUndefinedAtom, f, atomFromInt32(20)};
  EXPECT_EQ(text(Atom(env("outer")->callTyped(2, a))), "41");
  EXPECT_EQ(callText("middle", {f, str("4")}), "9");
  middleEnv = nullptr;
}

TEST_F(InterpreterTest, UncaughtThrowLeavesTheCallChain) {
  CallFrameLink* before = core_->callFrames();
  Atom thrown = 0;
  try {
    call("uncaught", {str("gone")});
  } catch (const ScriptException& e) {
    thrown = e.exception->value();
  }
  EXPECT_EQ(text(thrown), "gone");
  EXPECT_EQ(core_->callFrames(), before);
}

// Unbounded recursion of interpreted frames on a core that set no limit of
// its own: the one taken from the thread's stack gives Error 1023, the call
// chain is unwound and the core runs on.
TEST_F(InterpreterTest, UnboundedRecursionIsAStackOverflowError) {
  Atom f = env("recurse")->newFunction(pool_->methods[uint32_t(indexOf("recurse"))], nullptr, 0)->toAtom();
  CallFrameLink* before = core_->callFrames();
  EXPECT_EQ(raised([&] { call("recurse", {f}); }).first, 1023);
  EXPECT_EQ(core_->callFrames(), before);
  EXPECT_EQ(callText("add", {atomFromInt32(2), atomFromInt32(3)}), "5");
}

TEST_F(InterpreterTest, LargeFrameRestoresTheTemporaryMark) {
  uintptr_t mark = scannedTemporaryTop(core_->callStackCollector());
  EXPECT_EQ(callText("bigFrame", {atomFromInt32(20), atomFromInt32(22)}), "42");
  EXPECT_EQ(scannedTemporaryTop(core_->callStackCollector()), mark);
  EXPECT_EQ(raised([&] { call("bigFrame", {atomFromInt32(1)}); }).first, 1063);
  EXPECT_EQ(scannedTemporaryTop(core_->callStackCollector()), mark);
}

// The host's timeout: Error 1502 through the toplevel.
void throwTimeout(Toplevel* t, int32_t) { t->throwError(builtin_classes::kError, 1502); }
// The interrupt arrives while the method runs, at its first backward branch.
void requestAtBranch(MethodEnv* env) { env->core()->requestInterrupt(kScriptTimeout); }

// Only a taken backward branch polls the interrupt word, and never in a
// builtin-library method.
TEST_F(InterpreterTest, InterruptAtBackwardBranchesOnly) {
  core_->interruptHandler = throwTimeout;
  exec::setBackwardBranchHook(requestAtBranch);
  EXPECT_EQ(callText("ifnlt", {atomFromInt32(0), atomFromInt32(1)}), "1");  // forward only
  EXPECT_EQ(callText("loop", {atomFromInt32(1)}), "1");                     // not taken
  EXPECT_EQ(raised([&] { call("loop", {atomFromInt32(3)}); }).first, 1502);
  pool_->methods[uint32_t(indexOf("loop"))]->setFlags(mflags::kBuiltinMethod);
  EXPECT_EQ(callText("loop", {atomFromInt32(3)}), "3");
  exec::setBackwardBranchHook(nullptr);
  core_->cancelInterrupt();
  core_->interruptHandler = nullptr;
}

// An interrupt raised at a backward branch is thrown from the loop header
// it jumps to: a handler over the header catches it, one over the body
// alone does not; a throw inside the body is still the body's.
TEST_F(InterpreterTest, AnInterruptAtABackEdgeIsTheLoopHeadersThrow) {
  core_->interruptHandler = throwTimeout;
  exec::setBackwardBranchHook(requestAtBranch);
  EXPECT_EQ(callText("loopHeaderCaught", {atomFromInt32(3)}), "42");
  core_->cancelInterrupt();
  EXPECT_EQ(raised([&] { call("loopBodyCaught", {atomFromInt32(3)}); }).first, 1502);
  core_->cancelInterrupt();
  exec::setBackwardBranchHook(nullptr);
  core_->interruptHandler = nullptr;
  EXPECT_EQ(callText("loopHeaderCaught", {atomFromInt32(3)}), "3");  // no interrupt: the loop's answer
  EXPECT_EQ(callText("throwCaught", {str("boom")}), "boom!");
}

// dxns and dxnslate set the running activation's default XML namespace, the
// one XML operations of that activation find; callers' frames keep theirs.
std::string namespaceSeen;
void recordDefaultNamespace(MethodEnv* env) { namespaceSeen = utf8Text(env->toplevel()->defaultXMLNamespace()->uri()); }

TEST_F(InterpreterTest, DefaultXmlNamespaceOfTheActivation) {
  exec::setBackwardBranchHook(recordDefaultNamespace);
  EXPECT_EQ(callText("dxns", {atomFromInt32(2), kUndefinedAtom}), "2");
  EXPECT_EQ(namespaceSeen, "urn:x");
  EXPECT_EQ(callText("dxnslate", {atomFromInt32(2), atomFromInt32(17)}), "2");
  EXPECT_EQ(namespaceSeen, "17");
  EXPECT_EQ(callText("dxnslate", {atomFromInt32(2), str("urn:y")}), "2");
  EXPECT_EQ(namespaceSeen, "urn:y");
  namespaceSeen = "not looked";
  EXPECT_EQ(callText("loop", {atomFromInt32(2)}), "2");  // sets none: the public namespace
  EXPECT_EQ(namespaceSeen, "");
  exec::setBackwardBranchHook(nullptr);
}

std::vector<std::pair<int32_t, int32_t>> frameReports;
void recordFrame(MethodInfo*, int32_t offset, int32_t index) { frameReports.emplace_back(offset, index); }

// The fuzz build's check: every block start of every row's run has the
// frame the verifier typed. A receiver given as undefined, where the
// verifier knows local 0 is not null, is reported at the entry.
TEST_F(InterpreterTest, RunTimeFramesFitTheVerifiersTypes) {
  frameReports.clear();
  exec::setFrameCheckHook(recordFrame);
  receiver_ = str("self");
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.method);
    std::string got;
    std::string error = raisedMessage([&] { got = callText(r.method, r.args); });
    EXPECT_EQ(got, r.want) << error;
  }
  EXPECT_EQ(frameReports.size(), 0u) << frameReports[0].first << " " << frameReports[0].second;
  receiver_ = kUndefinedAtom;
  frameReports.clear();
  call("add", {atomFromInt32(1), atomFromInt32(2)});
  exec::setFrameCheckHook(nullptr);
  EXPECT_EQ(frameReports, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}}));
}

TEST_F(InterpreterTest, ValuesAgainstStaticTypes) {
  Traits** bt = core_->builtinTraits();
  namespace b = builtin_types;
  Atom array = call("newarray", {atomFromInt32(1), atomFromInt32(2)});
  struct Case {
    Atom v;
    Traits* type;
    bool notNull;
    bool fits;
  } cases[] = {
      {atomFromInt32(-5), bt[b::kInt], false, true},
      {num(2147483648.0), bt[b::kInt], false, false},
      {num(1.5), bt[b::kInt], false, false},
      {atomFromInt32(-1), bt[b::kUint], false, false},
      {num(4294967295.0), bt[b::kUint], false, true},
      {num(0.5), bt[b::kNumber], false, true},
      {str("1"), bt[b::kNumber], false, false},
      {kTrueAtom, bt[b::kBoolean], false, true},
      {kNullStringAtom, bt[b::kString], false, true},
      {kNullStringAtom, bt[b::kString], true, false},
      {kUndefinedAtom, bt[b::kObject], false, false},
      {kNullObjectAtom, bt[b::kObject], false, true},
      {kUndefinedAtom, bt[b::kVoid], false, true},
      {array, bt[b::kArray], true, true},
      {array, bt[b::kFunction], false, false},
      {str("s"), bt[b::kArray], false, false},
      {kUndefinedAtom, nullptr, false, true},
      {kUndefinedAtom, nullptr, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(&c - cases) + " as " + (c.type ? Traits::print(c.type) : "*"));
    EXPECT_EQ(exec::valueFitsStaticType(c.v, c.type, false, c.notNull), c.fits);
  }
  EXPECT_TRUE(exec::valueFitsStaticType(kNullObjectAtom, nullptr, true, false));
  EXPECT_FALSE(exec::valueFitsStaticType(atomFromInt32(0), nullptr, true, false));
}

// The sampler attached to the core: backward branches, method entry and
// the collector's allocations take the due samples; freed objects leave
// deleted records and no address word behind.
uint64_t samplerNow = 1000000;
uint64_t samplerClock() { return samplerNow; }
ScriptSampler* branchSampler = nullptr;
void tickAtBranch(MethodEnv*) {
  samplerNow += 1000;
  branchSampler->markSampleDue();
}

std::vector<SampleRecord> sampleRecords(const ScriptSampler& s) {
  std::vector<SampleRecord> out;
  size_t at = 0;
  SampleRecord r;
  while (s.readSample(&at, &r)) out.push_back(r);
  return out;
}

// The stack samples alone (every counted object made while sampling adds
// a typed new-object record besides).
std::vector<SampleRecord> stackRecords(const ScriptSampler& s) {
  std::vector<SampleRecord> out;
  for (const SampleRecord& r : sampleRecords(s))
    if (r.type == SampleRecord::kStack) out.push_back(r);
  return out;
}

TEST_F(InterpreterTest, SamplerPointsInRunningCode) {
  ScriptSampler sampler(nullptr, mmapSampleBufferAllocator(), samplerClock);
  sampler.setTimerTicks(false);  // the test stands for every tick
  sampler.attachToCore(core_.get());
  sampler.startSampling();
  MethodInfo* loop = pool_->methods[uint32_t(indexOf("loop"))];
  // Nothing due: a run writes nothing.
  EXPECT_EQ(callText("loop", {atomFromInt32(4)}), "4");
  EXPECT_TRUE(stackRecords(sampler).empty());
  // Due at entry: the call-stack push takes it, inside the method (the
  // environment is made first: its allocation is a sampling point too, and
  // with no script on the stack it only clears the flag).
  MethodEnv* loopEnv = env("loop");
  Atom args[] = {receiver_, atomFromInt32(1)};
  samplerNow += 1000;
  sampler.markSampleDue();
  EXPECT_EQ(text(loopEnv->invoke(1, args)), "1");
  auto rs = stackRecords(sampler);
  ASSERT_EQ(rs.size(), 1u);
  ASSERT_EQ(rs[0].depth, 1u);
  EXPECT_EQ(rs[0].frame(0).methodOrOne, reinterpret_cast<uintptr_t>(loop));
  // One due tick per taken backward branch: one sample each, 1000 us apart.
  branchSampler = &sampler;
  exec::setBackwardBranchHook(tickAtBranch);
  EXPECT_EQ(callText("loop", {atomFromInt32(5)}), "5");
  exec::setBackwardBranchHook(nullptr);
  rs = stackRecords(sampler);
  ASSERT_EQ(rs.size(), 5u);  // 4 taken branches
  for (size_t i = 1; i < rs.size(); ++i) {
    EXPECT_EQ(rs[i].type, SampleRecord::kStack);
    EXPECT_EQ(rs[i].frame(0).methodOrOne, reinterpret_cast<uintptr_t>(loop));
    if (i > 1) {
      EXPECT_EQ(rs[i].time - rs[i - 1].time, 1000u);
    }
  }
  EXPECT_FALSE(core_->sampleRequested());

  // Allocation samples: only with internal allocations sampled.
  sampler.clearSamples();
  EXPECT_EQ(callText("add", {str("a"), atomFromInt32(1)}), "a1");
  for (const SampleRecord& r : sampleRecords(sampler)) EXPECT_NE(r.type, SampleRecord::kNewObject);
  sampler.setSampleInternalAllocs(true);
  EXPECT_EQ(callText("add", {str("b"), atomFromInt32(2)}), "b2");
  sampler.setSampleInternalAllocs(false);
  size_t newObjects = 0;
  for (const SampleRecord& r : sampleRecords(sampler)) {
    if (r.type != SampleRecord::kNewObject) continue;
    ++newObjects;
    EXPECT_NE(r.address, 0u);
    EXPECT_EQ(r.typeWord, 3u);
    EXPECT_GT(r.id, 0u);
  }
  EXPECT_GT(newObjects, 0u);
  // Nothing holds those objects: a collection frees them; each one left a
  // deleted record with its id, and no new-object record names it still.
  envs_.clear();
  c()->collect(false);
  c()->collect(false);
  size_t deleted = 0;
  for (const SampleRecord& r : sampleRecords(sampler)) {
    if (r.type == SampleRecord::kDeletedObject) ++deleted;
    if (r.type == SampleRecord::kNewObject) {
      EXPECT_EQ(r.address, 0u) << r.id;
    }
  }
  EXPECT_GT(deleted, 0u);
  sampler.stopSampling();
}

}  // namespace
}  // namespace tq
