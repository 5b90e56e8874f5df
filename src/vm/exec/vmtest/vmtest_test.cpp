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
#include "vm/exec/vmtest/vmtest_golden.h"
#include "vm/exec/vmtest/vmtest_world.h"
#include "vmtest/tq/vmtest/Catcher.h"
#include "vmtest/tq/vmtest/Counter.h"
#include "vmtest/tq/vmtest/Shape.h"

namespace tq {
namespace {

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
  EXPECT_EQ(world_.runMain(), testing::kVmtestGolden);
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

// A precompiled movie class's class side builds on Class, as a builtin
// class's does: registered under an alias, it is found by it (the check
// there asks for a class object), and its `prototype` is Class's getter.
TEST_F(VmtestTest, AMovieClassIsAClassToItsAlias) {
  Toplevel* t = world_.top();
  pc::Frame f(world_.mainEnv());
  ClassClosure* shape = f.classOf<vmtest::tq_vmtest::Shape>().p->asClassClosure();
  ClassClosure* counter = f.classOf<vmtest::tq_vmtest::Counter>().p->asClassClosure();
  for (ClassClosure* cls : {shape, counter}) {
    EXPECT_EQ(cls->traits()->base(), t->classClass()->instanceTraits());
    String* alias = world_.core()->internStringLatin1(cls == shape ? "shape" : "counter");
    t->registerClassAlias(alias, cls);
    EXPECT_EQ(t->getClassByAlias(alias), cls);
    EXPECT_EQ(t->getPublicProperty(cls->toAtom(), "prototype"), cls->prototype()->toAtom());
  }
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
  EXPECT_EQ(logs[0], testing::kVmtestGolden);
  EXPECT_EQ(logs[1], testing::kVmtestGolden);
  EXPECT_NE(pools[0], pools[1]);
  EXPECT_EQ(recorded[0], pools[0]);
  EXPECT_EQ(recorded[1], pools[1]);
}

}  // namespace
}  // namespace tq
