// vmtest in a core: its block comes in as a movie's 24-byte stub naming the
// registered record, its entry script runs, and Main.run's event log must
// equal the golden below, written from what each member is meant to do.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>

#include "bodies/Catcher.bodies.h"
#include "gc/heap/enter_frame.h"
#include "vm/core/errors/exception.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/errors/try_frame.h"
#include "vm/exec/support/aot_support.h"
#include "vm/exec/vmtest/vmtest_world.h"
#include "vmtest/tq/vmtest/Catcher.h"
#include "vmtest/tq/vmtest/Counter.h"
#include "vmtest/tq/vmtest/Shape.h"

namespace tq {
namespace {

// What Main.run must log, line by line.
constexpr const char* kGolden =
    // Shape's static state, read before any Shape exists; the lookup runs
    // Shape's script first.
    "made=0\n"
    "kind=shape\n"
    // Constructor defaults, declared slot defaults, the NaN prologue, the
    // accessor pair (a null label refused with 2008, the old one kept).
    "shape.id=7\n"
    "shape.title=shape\n"
    "shape.scale=NaN\n"
    "shape.label=plain\n"
    "shape.label=renamed\n"
    "shape.nullLabel=2008\n"
    "shape.label=renamed\n"
    // Square(3): the base constructor with (4, "square"), overrides called
    // through a Shape handle, a super call, an overridden getter.
    "square.id=4\n"
    "square.area=9\n"
    "square.describe=>shape/square\n"
    "square.label=square 3\n"
    "made=2\n"
    // A function the class initializer put on Shape's prototype.
    "proto.call=all shape\n"
    // Interface calls find each class's own implementation.
    "iface.shape.area=7\n"
    "iface.square.area=9\n"
    "iface.shape.label=renamed\n"
    "iface.square.label=square 3\n"
    // Two closures over one activation; a second activation is separate.
    "counter.inc=11\n"
    "counter.inc=16\n"
    "counter.peek=16\n"
    "counter.other=1\n"
    "counter.peek=16\n"
    // Argument counts of a closure and of methods.
    "counter.tooMany=1063\n"
    // A named function expression: its scope's slot starts undefined, the
    // function calls itself by its own name (5! = 120), and the name is not
    // visible outside the function.
    "counter.factSlot=undefined\n"
    "counter.fact=120\n"
    "counter.factOutside=1065\n"
    "method.tooFew=1063\n"
    "method.tooMany=1063\n"
    // Catching: TypeError from null (the caught error converted to text by
    // Error.prototype.toString), a non-match passed on, a throwing handler,
    // a catch in a loop (1 + 3 + 5), a loop of a negative count (no step,
    // as `i < n` would give).
    "catch.null=TypeError: Error #1009: Cannot access a property or method of a null object reference.\n"
    "catch.nonNull=7\n"
    "catch.rethrown=outer boom\n"
    "catch.nested=2\n"
    "catch.loop=9\n"
    "catch.loopNone=0\n"
    "catch.count=5\n"
    // Late-bound access on a sealed class.
    "late.get=7\n"
    "late.set=8\n"
    "late.call=9\n"
    "late.in=true\n"
    "late.notIn=false\n"
    "late.delete=false\n"
    "late.missing=1069\n"
    // Every default kind (a Number default of undefined is NaN); given
    // values coerced to the parameter types (3.7 to int is 3, -1 to uint
    // wraps); a typed call; rest and arguments arrays; nine int and nine
    // Number parameters, typed and late-bound (1.9 to int is 1, "9.25" to
    // Number is 9.25 in the ninth slot); counts.
    "args.defaults=-3,4000000000,0.5,true,dflt,null,undefined,NaN,-Infinity,false,NaN,1e+300\n"
    "args.given=3,4294967295,2,true,dflt,null,undefined,NaN,-Infinity,false,NaN,1e+300\n"
    "args.typed=1,2,3.5,false,null,null,true,0,Infinity,true,0,2.5\n"
    "args.typedDefaults=7,4000000000,0.5,true,dflt,null,undefined,NaN,-Infinity,false,NaN,1e+300\n"
    "args.typedRest=1:2,three\n"
    "args.rest=1:2,three\n"
    "args.restNone=5:\n"
    "args.all=1,2,3 callee\n"
    "args.ints=123456789\n"
    "args.intsLate=987654321\n"
    "args.numbers=123456789.25\n"
    "args.numbersLate=73456789.25\n"
    "args.tooFew=1063\n"
    "args.tooMany=1063\n"
    // Flaky's initializer throws on its first run only.
    "flaky.first=flaky failed\n"
    "flaky.second=flaky\n"
    "flaky.runs=2\n"
    // The companion library's native Dial. Constructed with (3, "knob") and
    // with its defaults (0, "dial"). read(base, steps = 2, scale = 0.5,
    // unit = "deg", round = false) is base + steps * scale, rounded half up
    // when asked, then the unit: typed with every argument (1 + 2.5, rounded),
    // by name with one to five (4.9 to int is 4, 1 to Boolean is true) and
    // with a null unit. The turns accessor, typed and by name (12.7 to int
    // is 12); follow() reads another dial's turns, -1 for null; the static
    // span(from, to = 10) is to - from. Counts and a Shape where a Dial is
    // due are refused before the native runs (the turns stay 12).
    "native.turns=3\n"
    "native.label=knob\n"
    "native.plainTurns=0\n"
    "native.plainLabel=dial\n"
    "native.read=4%\n"
    "native.readLate=5deg\n"
    "native.readSteps=5.5deg\n"
    "native.readUnit=4.75rad\n"
    "native.readAll=5rad\n"
    "native.nullUnit=5null\n"
    "native.turns=9\n"
    "native.turnsLate=9\n"
    "native.turnsSet=12\n"
    "native.follow=0\n"
    "native.followLate=12\n"
    "native.followNull=-1\n"
    "native.span=2.5\n"
    "native.spanLate=6\n"
    "native.tooFew=1063\n"
    "native.tooMany=1063\n"
    "native.wrongType=1034\n"
    "native.turnsKept=12\n"
    // vmtest's own method with a parameter of the companion's class and an
    // optional Array: the turns plus the array's length (two elements); a
    // Shape is neither.
    "native.turnsOf=12\n"
    "native.turnsOfArray=14\n"
    "native.turnsOfLate=0\n"
    "native.turnsOfShape=1034\n"
    "native.turnsOfNoArray=1034\n"
    // dialTotal(base, more = null, ...extra) through vmtest's imports
    // header: base + more's turns (12) + the count of extra.
    "imports.base=2\n"
    "imports.dial=14\n"
    "imports.rest=16\n"
    // At API version 81: builtin definitions resolve, a later one does not.
    "lookup.Array=true\n"
    "lookup.bugzilla=1065\n";

class VmtestTest : public ::testing::Test {
 protected:
  void TearDown() override {
    heap_.c()->collect(true, false);
    EXPECT_EQ(heap_.c()->verifierFailures(), 0u);
  }
  testing::ThreadHeap heap_;
  testing::VmtestWorld world_{heap_.c()};
};

TEST_F(VmtestTest, LogMatchesTheGolden) {
  // The main player's core: bound to the group's primordial isolate.
  EXPECT_NE(world_.core()->isolateId(), -1);
  EXPECT_EQ(world_.runMain(), kGolden);
  // A second run in the same core: the classes and link cells stay, the
  // static counter goes on.
  std::string again = world_.runMain();
  EXPECT_EQ(again.substr(0, again.find('\n')), "made=2");
  // The class initializer's prototype function is there but not enumerable:
  // a for-in over a Shape sees nothing of it.
  pc::Frame f(world_.mainEnv());
  ScriptObject* proto = f.classOf<vmtest::tq_vmtest::Shape>().p->asClassClosure()->prototype();
  EXPECT_TRUE(atomIsObject(world_.top()->getPublicProperty(proto->toAtom(), "describeAll")));
  EXPECT_EQ(proto->nextNameIndex(0), 0);
}

// Recursion through precompiled frames meets the stack check of every
// frame: past the core's limit it is Error 1023, caught like any error, and
// the core goes on running at the depth it came back to.
TEST_F(VmtestTest, DeepRecursionIsAStackOverflowError) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
  void* low = nullptr;
  size_t size = 0;
  ASSERT_EQ(pthread_attr_getstack(&attr, &low, &size), 0);
  pthread_attr_destroy(&attr);
  // The player's margin above the lowest usable address, made generous for
  // sanitizer builds' larger frames.
  world_.core()->setStackLimit(reinterpret_cast<uintptr_t>(low) + 256 * 1024);

  pc::Frame f(world_.mainEnv());
  NN<vmtest::tq_vmtest::Counter> counter = f.construct<vmtest::tq_vmtest::Counter>();
  pc::Value fact = counter.factorial();
  CallFrameLink* frames = world_.core()->callFrames();
  int32_t error = 0;
  std::string message;
  try {
    f.callValue(fact, pc::Value::null(), int32_t(10000000));
  } catch (const ScriptException& e) {
    error = atomToInt32(world_.top()->getPublicProperty(e.exception->value(), "errorID"));
    message = utf8Text(world_.core()->atomToString(world_.top()->getPublicProperty(e.exception->value(), "message")));
  }
  EXPECT_EQ(error, 1023);
  EXPECT_EQ(message, "Error #1023: Stack overflow occurred.");
  EXPECT_EQ(world_.core()->callFrames(), frames);
  EXPECT_EQ(f.toNumber(f.callValue(fact, pc::Value::null(), int32_t(5))), 120.0);
  world_.core()->setStackLimit(0);
}

// What the host function vmtest's Catcher calls throws.
enum class HostThrow { kScriptValue, kUncatchable, kOutOfMemory };
thread_local HostThrow hostThrow = HostThrow::kScriptValue;

Atom throwingHost(MethodEnv* env, int32_t, Atom*) {
  ScriptCore* core = env->core();
  Atom value = core->internStringUTF8("from the host")->toAtom();
  switch (hostThrow) {
    case HostThrow::kScriptValue: {
      // Scanned temporaries left behind by the thrower: the catch that
      // takes the value must pop them.
      void* record[2];
      core->callStackCollector()->pushScannedTemp(64, record);
      throwAtom(core, value);
    }
    case HostThrow::kUncatchable: {
      Exception* e = Exception::create(core, value);
      e->setFlags(Exception::kNotCatchableByScript);
      throwException(core, e);
    }
    case HostThrow::kOutOfMemory:
      throw OutOfMemoryAbort();
  }
  return kUndefinedAtom;
}

// A body's try around a call into the host: a script value is caught; an
// uncatchable exception and an out-of-memory abort pass its handler by,
// and the core's call and try frames are as they were before the call.
TEST_F(VmtestTest, WhatACatchLetsThrough) {
  world_.hostStandIn(vmtest::impl::kFn_Catcher_hook_host, &throwingHost);
  pc::Frame f(world_.mainEnv());
  NN<vmtest::tq_vmtest::Catcher> catcher = f.construct<vmtest::tq_vmtest::Catcher>();
  pc::Value host = catcher.hook();
  ScriptCore* core = world_.core();
  CallFrameLink* frames = core->callFrames();
  TryFrame* tries = core->tryFrames();
  const void* debugStack = core->debugCallStack();
  uintptr_t temps = scannedTemporaryTop(core->callStackCollector());

  hostThrow = HostThrow::kScriptValue;
  EXPECT_EQ(utf8Text(catcher.guard(host)), "caught");
  EXPECT_EQ(catcher.caught(), 1);
  EXPECT_EQ(core->callFrames(), frames);
  EXPECT_EQ(core->tryFrames(), tries);
  EXPECT_EQ(core->debugCallStack(), debugStack);
  EXPECT_EQ(scannedTemporaryTop(core->callStackCollector()), temps);

  hostThrow = HostThrow::kUncatchable;
  bool uncatchable = false;
  try {
    catcher.guard(host);
  } catch (const ScriptException& x) {
    uncatchable = (x.exception->flags() & Exception::kNotCatchableByScript) != 0;
  }
  EXPECT_TRUE(uncatchable);
  EXPECT_EQ(catcher.caught(), 1);
  EXPECT_EQ(core->callFrames(), frames);
  EXPECT_EQ(core->tryFrames(), tries);

  hostThrow = HostThrow::kOutOfMemory;
  EXPECT_THROW(catcher.guard(host), OutOfMemoryAbort);
  EXPECT_EQ(catcher.caught(), 1);
  EXPECT_EQ(core->callFrames(), frames);
  EXPECT_EQ(core->tryFrames(), tries);
}

// A literal reads its own library's pool in this core whatever frame runs
// it: a helper of one library called with another library's frame must not
// read the frame's pool at the same index.
TEST_F(VmtestTest, LiteralReadsItsOwnLibraryWhateverTheFrame) {
  const pc::AotAbcInfo& builtin = builtin_library::record();
  const pc::AotAbcInfo& own = vmtest::gen::kRecord;
  ConstantPool* builtinPool = libraryPool(world_.core(), builtin);
  ConstantPool* ownPool = libraryPool(world_.core(), own);
  ASSERT_NE(builtinPool, nullptr);
  ASSERT_EQ(ownPool, world_.pool());
  // An index whose text differs between the two pools, so a wrong pool shows.
  uint32_t index = 1;
  while (index < ownPool->stringCount() && index < builtinPool->stringCount() &&
         ownPool->internedString(index) == builtinPool->internedString(index))
    ++index;
  ASSERT_LT(index, ownPool->stringCount());
  ASSERT_LT(index, builtinPool->stringCount());

  pc::Frame ownFrame(world_.mainEnv());
  ScriptEnv* builtinScript = world_.top()->scriptEnv(world_.top()->builtinEnv(), 0);
  pc::Frame builtinFrame(builtinScript);
  for (pc::Frame* f : {&ownFrame, &builtinFrame}) {
    EXPECT_EQ(f->str(pc::StrLit{&builtin, index}), builtinPool->internedString(index));
    EXPECT_EQ(f->str(pc::StrLit{&own, index}), ownPool->internedString(index));
  }
  // The support layer's entry answers the same, from either library's pool.
  EXPECT_EQ(aotGetPoolForCore(ownPool, &builtin), builtinPool);
  EXPECT_EQ(aotGetPoolForCore(builtinPool, &own), ownPool);
  EXPECT_EQ(aotGetPoolForCore(ownPool, &own), ownPool);
}

// Two cores on two threads run vmtest at once: each reads the block into a
// pool of its own, both fill the same process-wide link cells.
TEST(VmtestThreads, TwoCoresAtOnce) {
  if (!processHeap()) heapInit(HeapConfig());
  std::atomic<int> arrived{0};
  auto meet = [&](int n) {
    arrived.fetch_add(1);
    while (arrived.load() < n) std::this_thread::yield();
  };
  std::string logs[2];
  const ConstantPool* pools[2] = {};
  const ConstantPool* recorded[2] = {};
  auto run = [&](int i) {
    testing::ThreadHeap heap;
    testing::VmtestWorld world(heap.c());
    pools[i] = world.pool();
    recorded[i] = libraryPool(world.core(), vmtest::gen::kRecord);
    meet(2);  // both loaded before either runs
    logs[i] = world.runMain();
    meet(4);  // both cores alive until both ran
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_EQ(logs[0], kGolden);
  EXPECT_EQ(logs[1], kGolden);
  EXPECT_NE(pools[0], pools[1]);
  EXPECT_EQ(recorded[0], pools[0]);
  EXPECT_EQ(recorded[1], pools[1]);
}

}  // namespace
}  // namespace tq
