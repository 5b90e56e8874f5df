// The tests' precompiled library in a core: typed entries installed on the
// first call, every parameter and return kind through a typed call (and the
// debugger wrapper), defaults, argument counts, pending members, natives,
// catching, classes and literals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "gc/heap/enter_frame.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/blockwriter/block_writer.h"
#include "vm/core/model/finddef_table.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/printer/text_printer.h"
#include "vm/exec/loader/block_loader.h"
#include "pctest/tq/pc/Defaults.h"
#include "pctest/tq/pc/Dial.h"
#include "pctest/tq/pc/GadgetPlus.h"
#include "vm/exec/pcrt/pc_world.h"

namespace tq {
namespace {

using pctest::tq_pc::Dial;
using pctest::tq_pc::Gadget;
using pctest::tq_pc::Kinds;
using pctest::tq_pc::Point;
namespace klink = pctest::tq_pc::link;
namespace bw = tq::blockwriter;
using namespace pctest::lit;

// Offsets in the @layout struct (instances are made by the generic creator,
// so they are read by offset, not through the struct type).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr size_t kPointX = offsetof(pctest::PointObject, x);
constexpr size_t kPointY = offsetof(pctest::PointObject, y);
#pragma GCC diagnostic pop

double pointField(const ScriptObject* o, size_t offset) {
  double d;
  std::memcpy(&d, reinterpret_cast<const char*>(o) + offset, sizeof d);
  return d;
}

class PrecompiledTest : public ::testing::TestWithParam<bool>, public testing::PcWorld {
 protected:
  void SetUp() override {
    load(GetParam());
    runEntry();
  }
  void TearDown() override {
    c()->collect(true, false);
    EXPECT_EQ(c()->verifierFailures(), 0u);
    unload();
  }

  // A new Kinds made by script construction (atoms in, the invokers behind).
  ScriptObject* newKinds(pc::Frame& f) { return f.construct<Kinds>().p; }
  MethodEnv* methodOf(ScriptObject* o, pc::LinkCell& cell) {
    return o->vtable()->methodEnv(pc::cellValue(cell));
  }
  template <class F>
  std::pair<int32_t, std::string> raisedIn(F&& f) {
    return raised(std::forward<F>(f));
  }
};

// Runs with and without a debugger: the installed entry is the method's
// invoker, or the one debugger wrapper around it.
INSTANTIATE_TEST_SUITE_P(Debugger, PrecompiledTest, ::testing::Bool());

TEST_P(PrecompiledTest, FirstCallInstallsTheInvoker) {
  pc::Frame f(mainEnv());
  ScriptObject* k = newKinds(f);
  MethodEnv* env = methodOf(k, klink::tq_pc_Kinds[klink::tq_pc_Kinds_at::L_echoInt]);
  MethodInfo* m = env->method();
  // The constructor ran; echoInt has not been called yet.
  EXPECT_EQ(env->typedEntry(), &exec::ExecutionManager::firstCallStub);
  uint64_t a[2] = {pc::toBits(k), pc::toBits(int32_t(-9))};
  EXPECT_EQ(pc::fromBits<int32_t>(env->callTyped(1, a)), -9);
  TypedEntry expected = GetParam() ? &exec::ExecutionManager::debuggerWrapper
                                   : testing::pctestRecord().functions[m->id()];
  EXPECT_EQ(env->typedEntry(), expected);
  EXPECT_EQ(m->thunk(), testing::pctestRecord().functions[m->id()]);
}

// One row per parameter and return kind: the value goes into the typed
// buffer, through the invoker into the body and back out unchanged.
TEST_P(PrecompiledTest, EveryKindThroughATypedCall) {
  pc::Frame f(mainEnv());
  ScriptObject* k = newKinds(f);
  ScriptObject* other = newKinds(f);
  String* text = name("text");
  Namespace* ns = top()->publicNamespace();
  pc::Value boxed = f.number(0.5);
  struct Row {
    const char* what;
    uint32_t cell;
    uint64_t in;
  } rows[] = {
      {"int", klink::tq_pc_Kinds_at::L_echoInt, pc::toBits(int32_t(-7))},
      {"uint", klink::tq_pc_Kinds_at::L_echoUint, pc::toBits(uint32_t(0xFFFFFFFEu))},
      {"Number", klink::tq_pc_Kinds_at::L_echoNumber, pc::toBits(-1.25)},
      {"float", klink::tq_pc_Kinds_at::L_echoFloat, pc::toBits(2.5f)},
      {"Boolean", klink::tq_pc_Kinds_at::L_echoBoolean, pc::toBits(true)},
      {"String", klink::tq_pc_Kinds_at::L_echoString, pc::toBits(text)},
      {"null String", klink::tq_pc_Kinds_at::L_echoString, 0},
      {"Namespace", klink::tq_pc_Kinds_at::L_echoNamespace, pc::toBits(ns)},
      {"object", klink::tq_pc_Kinds_at::L_echoKinds, pc::toBits(other)},
      {"null object", klink::tq_pc_Kinds_at::L_echoKinds, 0},
      {"Object", klink::tq_pc_Kinds_at::L_echoObject, boxed.word()},
      {"untyped undefined", klink::tq_pc_Kinds_at::L_echoAny, pc::kUndefinedBits},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    uint64_t a[2] = {pc::toBits(k), r.in};
    EXPECT_EQ(methodOf(k, klink::tq_pc_Kinds[r.cell])->callTyped(1, a), r.in);
  }
  // void answers undefined.
  uint64_t a[1] = {pc::toBits(k)};
  EXPECT_EQ(methodOf(k, klink::tq_pc_Kinds[klink::tq_pc_Kinds_at::L_nothing])->callTyped(0, a), pc::kUndefinedBits);
  // The generated typed operations encode the same way.
  NN<Kinds> typed(k);
  EXPECT_EQ(typed.echoFloat(-0.75f), -0.75f);
  EXPECT_EQ(typed.echoKinds(pc::handleOf<Kinds>(other)).p, other);
  EXPECT_EQ(typed.viaTyped(pc::handleOf<Kinds>(other), 41), 42);
}

// Values arriving as atoms are converted by the parameter's type before the
// invoker sees them: ToInt32 for int, null for an undefined String, 1034 for
// an object of another class.
TEST_P(PrecompiledTest, AtomArgumentsAreConvertedByTheSignature) {
  pc::Frame f(mainEnv());
  ScriptObject* k = newKinds(f);
  auto callByName = [&](const char* method, Atom arg) {
    Atom argv[2] = {k->toAtom(), arg};
    return top()->callProperty(k->toAtom(), pub(method), 1, argv);
  };
  EXPECT_EQ(callByName("echoInt", num(3.7)), atomFromInt32(3));
  EXPECT_EQ(callByName("echoInt", num(-4294967295.0)), atomFromInt32(1));
  EXPECT_EQ(atomToNumber(callByName("echoUint", atomFromInt32(-1))), 4294967295.0);
  EXPECT_EQ(callByName("echoString", kUndefinedAtom), kNullStringAtom);
  EXPECT_EQ(text(callByName("echoString", atomFromInt32(12))), "12");
  EXPECT_EQ(callByName("echoBoolean", str("")), kFalseAtom);
  EXPECT_EQ(callByName("echoObject", kUndefinedAtom), kNullObjectAtom);
  EXPECT_EQ(callByName("echoAny", kUndefinedAtom), kUndefinedAtom);
  ScriptObject* point = f.construct<Point>().p;
  EXPECT_EQ(raisedIn([&] { callByName("echoKinds", point->toAtom()); }),
            std::make_pair(1034, std::string("TypeError")));
  // A long argument list goes through the collector's scanned temporaries.
  Atom many[700];
  many[0] = k->toAtom();
  for (int i = 1; i < 700; ++i) many[i] = atomFromInt32(i);
  EXPECT_EQ(top()->callProperty(k->toAtom(), pub("count"), 699, many), atomFromInt32(1 + 8));
}

// Missing optional arguments take the declared defaults, converted to the
// parameter's type (Number = undefined gives NaN); natives' thunks too.
TEST_P(PrecompiledTest, DefaultsFillMissingArguments) {
  pc::Frame f(mainEnv());
  NN<Kinds> k(newKinds(f));
  MethodEnv* env = methodOf(k.p, klink::tq_pc_Kinds[klink::tq_pc_Kinds_at::L_defaults]);
  uint64_t a[3] = {pc::toBits(k.p), pc::toBits(int32_t(1)), pc::toBits(name("s"))};
  EXPECT_EQ(utf8Text(pc::fromBits<String*>(env->callTyped(0, a))), "7dflt");
  EXPECT_EQ(k.i(), 7);
  EXPECT_TRUE(std::isnan(k.n()));
  EXPECT_TRUE(k.b());
  EXPECT_EQ(utf8Text(pc::fromBits<String*>(env->callTyped(2, a))), "1s");
  EXPECT_EQ(k.i(), 1);
  // Untyped and Object defaults are value words: a string, a number past
  // the int range; an untyped slot's declared string.
  MethodEnv* untyped = methodOf(k.p, klink::tq_pc_Kinds[klink::tq_pc_Kinds_at::L_untyped]);
  EXPECT_EQ(utf8Text(pc::fromBits<String*>(untyped->callTyped(0, a))), "text3000000000");
  EXPECT_EQ(utf8Text(f.toString(k.tag())), "t");

  // The native resize(w, h = 10, scale = 1).
  NN<Gadget> g(f.construct<Gadget>(int32_t(3)).p);
  auto* native = static_cast<pctest::GadgetObject*>(g.p);
  EXPECT_EQ(native->get_size(), 3) << "the constructor's typed call reached the native setter";
  EXPECT_EQ(utf8Text(g.label()), "g");
  MethodEnv* resize = methodOf(g.p, klink::tq_pc_Gadget[klink::tq_pc_Gadget_at::L_resize]);
  uint64_t r[2] = {pc::toBits(g.p), pc::toBits(int32_t(4))};
  EXPECT_TRUE(pc::fromBits<bool>(resize->callTyped(1, r)));
  EXPECT_EQ(native->get_size(), 40);
  EXPECT_EQ(native->lastScale(), 1.0);
  EXPECT_EQ(g.size(), 40);
}

// Every default literal kind on every parameter type, as the invoker
// fills it for a call with no arguments: null and undefined give 0, false,
// a null String, Namespace or object (NaN for Number), value words keep
// what they are.
TEST_P(PrecompiledTest, EveryDefaultKindOnEveryType) {
  using pctest::tq_pc::Defaults;
  pc::Frame f(mainEnv());
  ScriptObject* d = f.construct<Defaults>().p;
  struct Row {
    uint32_t cell;
    const char* expected;
  } rows[] = {
      {klink::tq_pc_Defaults_at::L_ints, "0,7,-3,16"},
      {klink::tq_pc_Defaults_at::L_uints, "0,4000000000,0"},
      {klink::tq_pc_Defaults_at::L_numbers, "NaN,NaN,-Infinity,2.5,0,1000,Infinity,neg"},
      {klink::tq_pc_Defaults_at::L_booleans, "false,true,false"},
      {klink::tq_pc_Defaults_at::L_strings, "null,null,s,"},
      {klink::tq_pc_Defaults_at::L_namespaces, "null,null"},
      {klink::tq_pc_Defaults_at::L_classes, "null,null"},
      {klink::tq_pc_Defaults_at::L_interfaces, "null,null"},
      {klink::tq_pc_Defaults_at::L_anys, "null,undefined,true,s,5,NaN,-Infinity,2.5,false"},
      {klink::tq_pc_Defaults_at::L_objects, "null,null,false,o,3000000000"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expected);
    uint64_t a[1] = {pc::toBits(d)};
    EXPECT_EQ(utf8Text(pc::fromBits<String*>(methodOf(d, klink::tq_pc_Defaults[r.cell])->callTyped(0, a))), r.expected);
  }
}

// ArgumentError 1063 comes before the body runs, for methods, closures and
// native thunks alike; rest and `uses arguments` take any extra count.
TEST_P(PrecompiledTest, ArgumentCountsAreCheckedBeforeTheBody) {
  pc::Frame f(mainEnv());
  NN<Kinds> k(newKinds(f));
  uint64_t a[4] = {pc::toBits(k.p), 1, 2, 3};
  MethodEnv* nothing = methodOf(k.p, klink::tq_pc_Kinds[klink::tq_pc_Kinds_at::L_nothing]);
  EXPECT_EQ(raisedIn([&] { nothing->callTyped(1, a); }), std::make_pair(1063, std::string("ArgumentError")));
  EXPECT_EQ(k.i(), 3) << "the body did not run";
  std::string message = raisedMessage([&] { nothing->callTyped(1, a); });
  EXPECT_NE(message.find("nothing"), std::string::npos) << message;
  EXPECT_NE(message.find("Expected 0, got 1"), std::string::npos) << message;

  // Too many for a method with optional parameters: the required count is
  // the one the message names, as on the late-bound path.
  MethodEnv* defaults = methodOf(k.p, klink::tq_pc_Kinds[klink::tq_pc_Kinds_at::L_defaults]);
  uint64_t six[6] = {pc::toBits(k.p), 1, 0, 0, 0, 0};
  message = raisedMessage([&] { defaults->callTyped(5, six); });
  EXPECT_NE(message.find("Expected 0, got 5"), std::string::npos) << message;

  MethodEnv* echo = methodOf(k.p, klink::tq_pc_Kinds[klink::tq_pc_Kinds_at::L_echoInt]);
  EXPECT_EQ(raisedIn([&] { echo->callTyped(0, a); }).first, 1063);

  // count(first, ...rest): one or more.
  MethodEnv* count = methodOf(k.p, klink::tq_pc_Kinds[klink::tq_pc_Kinds_at::L_count]);
  EXPECT_EQ(raisedIn([&] { count->callTyped(0, a); }).first, 1063);
  uint64_t c[4] = {pc::toBits(k.p), pc::toBits(int32_t(10)), atomFromInt32(1), atomFromInt32(2)};
  EXPECT_EQ(pc::fromBits<int32_t>(count->callTyped(3, c)), 12);

  // `uses arguments`: any count past the required one, all in the array.
  ScriptObject* main = f.construct<pctest::tq_pc::Main>().p;
  Atom args[6] = {main->toAtom(), str("a"), kTrueAtom, kNullObjectAtom, atomFromInt32(4), str("e")};
  EXPECT_EQ(top()->callProperty(main->toAtom(), pub("run"), 5, args), atomFromInt32(5));
  EXPECT_EQ(top()->callProperty(main->toAtom(), pub("run"), 1, args), atomFromInt32(1));
  // A long list: the arguments array is gathered on the scanned temporaries.
  Atom many[700];
  many[0] = main->toAtom();
  for (int i = 1; i < 700; ++i) many[i] = atomFromInt32(i);
  uintptr_t tempTop = scannedTemporaryTop(this->c());
  EXPECT_EQ(top()->callProperty(main->toAtom(), pub("run"), 699, many), atomFromInt32(699));
  EXPECT_EQ(scannedTemporaryTop(this->c()), tempTop);
  EXPECT_EQ(raisedIn([&] { top()->callProperty(main->toAtom(), pub("run"), 0, args); }).first, 1063);

  // The prototype closure takes no arguments.
  ScriptObject* proto = f.classOf<Kinds>().p->asClassClosure()->prototype();
  Atom describe = top()->getPublicProperty(proto->toAtom(), "describe");
  ASSERT_TRUE(atomIsObject(describe));
  auto* fn = static_cast<ScriptObject*>(atomPointer(describe));
  Atom none[1] = {k.p->toAtom()};
  EXPECT_EQ(text(fn->call(0, none)), "described");
  Atom one[2] = {k.p->toAtom(), atomFromInt32(1)};
  EXPECT_EQ(raisedIn([&] { fn->call(1, one); }).first, 1063);

  // A native thunk checks before its handler.
  NN<Gadget> g(f.construct<Gadget>(int32_t(5)).p);
  MethodEnv* resize = methodOf(g.p, klink::tq_pc_Gadget[klink::tq_pc_Gadget_at::L_resize]);
  uint64_t r[5] = {pc::toBits(g.p), 1, 1, 0, 0};
  EXPECT_EQ(raisedIn([&] { resize->callTyped(0, r); }).first, 1063);
  EXPECT_EQ(raisedIn([&] { resize->callTyped(4, r); }).first, 1063);
  EXPECT_EQ(g.size(), 5);
}

// A typed call of a native goes past its thunk while the receiver's table
// holds that thunk, in the frame the thunk makes. A method not called yet,
// a precompiled override and the debugger's wrapper take the table's
// entry; a throw inside the native shows it innermost and leaves the frames
// as they were, caught or not.
TEST_P(PrecompiledTest, TypedCallsOfNativesKeepOverridesFramesAndThrows) {
  using pctest::tq_pc::GadgetPlus;
  pc::Frame f(mainEnv());
  NN<Gadget> g(f.construct<Gadget>(int32_t(3)).p);
  MethodEnv* setter = methodOf(g.p, klink::tq_pc_Gadget[klink::tq_pc_Gadget_at::L_set_size]);
  MethodEnv* getter = methodOf(g.p, klink::tq_pc_Gadget[klink::tq_pc_Gadget_at::L_size]);
  EXPECT_EQ(getter->typedEntry(), &exec::ExecutionManager::firstCallStub);
  EXPECT_EQ(g.size(), 3);
  // The constructor's and this first call installed the entries.
  EXPECT_EQ(setter->typedEntry() == setter->method()->thunk(), !GetParam());
  EXPECT_EQ(getter->typedEntry() == getter->method()->thunk(), !GetParam());
  g.set_size(9);
  EXPECT_EQ(g.size(), 9);
  EXPECT_EQ(static_cast<pctest::GadgetObject*>(g.p)->get_size(), 9);

  // The override doubles through the native's own setter, from its
  // constructor's call (default 2) and from a call through the base's handle.
  NN<Gadget> plus(f.construct<GadgetPlus>().p);
  EXPECT_EQ(plus.size(), 4);
  plus.set_size(5);
  EXPECT_EQ(plus.size(), 10);
  g.set_size(6);
  EXPECT_EQ(g.size(), 6) << "a plain Gadget keeps the native";

  CallFrameLink* frames = f.core()->callFrames();
  bool thrown = false;
  try {
    g.set_size(-1);
  } catch (const ScriptException& e) {
    thrown = true;
    StackTrace* trace = e.exception->stackTrace();
    ASSERT_NE(trace, nullptr);
    ASSERT_GT(trace->count(), 0);
    EXPECT_EQ(trace->at(0).method, setter->method()) << "the native's frame is innermost";
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(f.core()->callFrames(), frames);
  EXPECT_EQ(raisedIn([&] { plus.set_size(-3); }), std::make_pair(1125, std::string("RangeError")));
  EXPECT_EQ(f.core()->callFrames(), frames);
  int32_t caught = f.tryCatch(
      [&] {
        g.set_size(-2);
        return 0;
      },
      pc::onAny([&](pc::Value) { return 1; }));
  EXPECT_EQ(caught, 1);
  EXPECT_EQ(f.core()->callFrames(), frames);
  EXPECT_EQ(g.size(), 6);
  EXPECT_EQ(plus.size(), 10);
}

// The core's cache of a record's class traits answers the pool's own
// traits, again after a collection; a class or record the core lacks is null.
TEST_P(PrecompiledTest, ClassTraitsComeFromTheCoresCache) {
  pc::Frame f(mainEnv());
  ScriptCore* core = f.core();
  ASSERT_EQ(libraryPool(core, testing::pctestRecord()), pool_);
  const uint32_t n = uint32_t(pool_->instanceTraits.size());
  ASSERT_GT(n, 2u);
  for (int round = 0; round < 2; ++round) {
    for (uint32_t i = 0; i < n; ++i)
      EXPECT_EQ(libraryInstanceTraits(core, testing::pctestRecord(), i), pool_->instanceTraits[i]);
    c()->collect(true, false);
  }
  EXPECT_EQ(libraryInstanceTraits(core, testing::pctestRecord(), n), nullptr);
  pc::AotAbcInfo other{};
  EXPECT_EQ(libraryInstanceTraits(core, other, 0), nullptr);
}

TEST_P(PrecompiledTest, PendingMembersRaiseNotImplemented) {
  pc::Frame f(mainEnv());
  NN<Kinds> k(newKinds(f));
  MethodEnv* later = methodOf(k.p, klink::tq_pc_Kinds[klink::tq_pc_Kinds_at::L_later]);
  uint64_t a[2] = {pc::toBits(k.p), 0};
  EXPECT_EQ(raisedIn([&] { later->callTyped(1, a); }), std::make_pair(1001, std::string("Error")));
  EXPECT_NE(raisedMessage([&] { later->callTyped(1, a); }).find("later"), std::string::npos);

  // A pending native (its thunk is generated) and a native of a pending
  // native class raise the same error; each stub writes its name to the
  // core's console once, however often it is reached.
  StringOutputBuffer console;
  TextOutputStream* before = f.core()->console().outputStream();
  f.core()->console().setOutputStream(&console);
  NN<Gadget> g(f.construct<Gadget>(int32_t(5)).p);
  MethodEnv* fold = methodOf(g.p, klink::tq_pc_Gadget[klink::tq_pc_Gadget_at::L_fold]);
  uint64_t b[2] = {pc::toBits(g.p), 0};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(raisedIn([&] { fold->callTyped(1, b); }), std::make_pair(1001, std::string("Error")));
  NN<Dial> d(f.construct<Dial>().p);
  MethodEnv* spin = methodOf(d.p, klink::tq_pc_Dial[klink::tq_pc_Dial_at::L_spin]);
  uint64_t c[1] = {pc::toBits(d.p)};
  EXPECT_EQ(raisedIn([&] { spin->callTyped(0, c); }).first, 1001);
  EXPECT_EQ(raisedIn([&] { spin->callTyped(0, c); }).first, 1001);
  f.core()->console().setOutputStream(before);
  EXPECT_EQ(std::string(console.data() ? console.data() : ""),
            "not implemented yet: tq.pc::Gadget/fold\nnot implemented yet: tq.pc::Dial/spin\n");
}

// Generated initializers: slot defaults, class and script slots, the entry
// script's tail finding the other script's class, the native class's static.
TEST_P(PrecompiledTest, InitializersAndClassSlots) {
  pc::Frame f(mainEnv());
  auto cls = f.classOf<Kinds>();
  EXPECT_EQ(utf8Text(cls.NAME()), "kinds");
  EXPECT_EQ(cls.made(), 200) << "the entry script's tail ran with VERSION 2";
  EXPECT_EQ(cls.early(), -1) << "the class was not stored yet while its initializer ran";
  NN<Kinds> k(f.construct<Kinds>(int32_t(4)).p);
  EXPECT_EQ(cls.made(), 201);
  EXPECT_EQ(k.i(), 3) << "declared default";
  EXPECT_EQ(k.u(), 4u);
  EXPECT_TRUE(std::isnan(k.n())) << "Number slots start NaN";
  EXPECT_TRUE(k.a().isUndefined()) << "untyped slots start undefined";
  EXPECT_TRUE(k.o().isNull());
  EXPECT_TRUE(std::isnan(k.fl()));
  EXPECT_EQ(k.size(), 0);
  k.set_size(12);
  EXPECT_EQ(k.size(), 12);
  EXPECT_EQ(raisedIn([&] { k.set_size(-1); }), std::make_pair(2008, std::string("ArgumentError")));
  EXPECT_EQ(k.size(), 12) << "the old value is kept";
  EXPECT_EQ(k.area(), 7.5);

  NN<Point> p(f.construct<Point>(1.5, -2.0).p);
  EXPECT_EQ(p.x(), 1.5);
  EXPECT_EQ(p.y(), -2.0);
  // Native code reads the same fields at its struct's offsets.
  EXPECT_EQ(pointField(p.p, kPointX), 1.5);
  EXPECT_EQ(pointField(p.p, kPointY), -2.0);

  // The static native receives its rest arguments as value words.
  NN<Gadget::Class> gadgets = f.classOf<Gadget>();
  EXPECT_EQ(gadgets.made(), 0);
  MethodEnv* made = methodOf(gadgets.p, klink::tq_pc_Gadget[klink::tq_pc_Gadget_at::LS_made]);
  uint64_t a[3] = {pc::toBits(gadgets.p), atomFromInt32(1), kUndefinedAtom};
  EXPECT_EQ(pc::fromBits<int32_t>(made->callTyped(2, a)), 2);
}

// A slot typed by a builtin class the library does not declare holds an
// object pointer, as the VM reads and traces it: both sides see the same
// object, and it survives a collection held by the slot alone.
TEST_P(PrecompiledTest, BuiltinClassSlotHoldsWhatTheVMReads) {
  pc::Frame f(mainEnv());
  NN<pctest::tq_pc::Main> m(f.construct<pctest::tq_pc::Main>().p);
  EXPECT_EQ(top()->getPublicProperty(m.p->toAtom(), "list"), kNullObjectAtom);
  EXPECT_TRUE(f.toValue(m.list()).isNull());
  Atom made = f.construct<builtin::Array>().p->toAtom();
  m.set_list(f.deref<builtin::Array>(pc::Value::fromWord(made)));
  made = 0;
  for (int i = 0; i < 2; ++i) c()->collect(true, false);
  EXPECT_EQ(c()->verifierFailures(), 0u);
  Atom list = top()->getPublicProperty(m.p->toAtom(), "list");
  ASSERT_TRUE(atomIsObject(list));
  EXPECT_EQ(f.toValue(m.list()).word(), list);
  // The VM's store is read back the same way.
  Atom other = f.construct<builtin::Array>().p->toAtom();
  top()->setPublicProperty(m.p->toAtom(), "list", other);
  EXPECT_EQ(f.toValue(m.list()).word(), other);
}

// tryCatch: the first handler that accepts the value runs, after the try
// frame restored the core's state; a value no handler accepts, an
// uncatchable exception and anything that is not a script exception pass
// through.
TEST_P(PrecompiledTest, CatchingRunsTheFirstAcceptingHandler) {
  pc::Frame f(mainEnv());
  NN<Kinds> k(newKinds(f));
  EXPECT_EQ(utf8Text(k.guarded(pc::Value::ofObject(k.p))), "object");
  EXPECT_EQ(utf8Text(k.guarded(pc::Value::null())), "type error");
  EXPECT_EQ(utf8Text(k.guarded(pc::Value::of(name("thrown")))), "other");

  CallFrameLink* frames = core()->callFrames();
  TryFrame* tries = core()->tryFrames();
  int ran = 0;
  // Not accepted: rethrown, state as before the try.
  EXPECT_EQ(raisedIn([&] {
              f.tryCatch([&] { f.raise<builtin::RangeError>(1002); },
                         pc::on<builtin::TypeError>([&](NN<builtin::TypeError>) { ++ran; }));
            }).first,
            1002);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(core()->callFrames(), frames);
  EXPECT_EQ(core()->tryFrames(), tries);
  // Uncatchable: no handler runs.
  Exception* e = Exception::create(core(), str("stop"));
  e->setFlags(Exception::kNotCatchableByScript);
  bool passed = false;
  try {
    f.tryCatch([&] { throwException(core(), e); }, pc::onAny([&](pc::Value) { ++ran; }));
  } catch (const ScriptException& x) {
    passed = x.exception == e;
  }
  EXPECT_TRUE(passed);
  EXPECT_EQ(ran, 0);
  // An out-of-memory abort is no script exception: it passes through.
  EXPECT_THROW(f.tryCatch([&] { throw OutOfMemoryAbort(); }, pc::onAny([&](pc::Value) { ++ran; })),
               OutOfMemoryAbort);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(core()->tryFrames(), tries);
  // tryFinally runs its tail on both paths.
  int tails = 0;
  EXPECT_EQ(f.tryFinally([&] { return 5; }, [&] { ++tails; }), 5);
  EXPECT_EQ(raisedIn([&] { f.tryFinally([&] { f.throwNullReference(); }, [&] { ++tails; }); }).first, 1009);
  EXPECT_EQ(tails, 2);
  // but not for an uncatchable exception, which no script handler sees.
  passed = false;
  try {
    f.tryFinally([&] { throwException(core(), e); }, [&] { ++tails; });
  } catch (const ScriptException& x) {
    passed = x.exception == e;
  }
  EXPECT_TRUE(passed);
  EXPECT_EQ(tails, 2);
  EXPECT_EQ(core()->callFrames(), frames);
  EXPECT_EQ(core()->tryFrames(), tries);
  // A tail that throws after the body completed runs once and its error
  // goes out: the try frame was already left, nothing is caught again.
  EXPECT_EQ(raisedIn([&] {
              f.tryFinally([&] { return 5; }, [&] {
                ++tails;
                f.throwNullReference();
              });
            }).first,
            1009);
  EXPECT_EQ(tails, 3);
  EXPECT_EQ(core()->callFrames(), frames);
  EXPECT_EQ(core()->tryFrames(), tries);
}

// What a body writer reaches typed: calls that leave trailing optional
// arguments to their declared defaults or pass rest values, handlers that
// only throw (no declared return type), a caught error's number, message
// and name, and f.set with a literal.
TEST_P(PrecompiledTest, TypedCallsDefaultsRestAndThrowingHandlers) {
  using pctest::tq_pc::Defaults;
  pc::Frame f(mainEnv());
  NN<Defaults> d(f.construct<Defaults>().p);
  EXPECT_EQ(utf8Text(d.strings()), "null,null,s,");
  EXPECT_EQ(utf8Text(d.strings(name("a"))), "a,null,s,");
  EXPECT_EQ(utf8Text(d.ints(1, 2)), "1,2,-3,16");
  NN<Kinds> k(newKinds(f));
  EXPECT_EQ(k.count(1), 1);
  EXPECT_EQ(k.count(1, {pc::Value::of(2), pc::Value::undefined(), pc::Value::of(3)}), 3);
  // Past the stack buffer the rest values go through scanned temporaries.
  pc::TempValues many(f, 600);
  for (uint32_t i = 0; i < many.size(); ++i) many[i] = pc::Value::of(int32_t(i));
  EXPECT_EQ(k.count(10, many), 10 + 8);

  // A handler that only throws takes the type the others answer.
  auto caught = [&](pc::Value thrown) {
    return f.tryCatch(
        [&] { return f.throwValue(thrown); },
        pc::on<builtin::TypeError>([&](NN<builtin::TypeError> e) { return f.toString(e.errorID()); }),
        pc::onAny([&](pc::Value v) { return f.throwValue(v); }));
  };
  String* typeError = f.tryCatch([&] { return f.toString(f.deref(pc::Value::null()).object() ? 1 : 0); },
                                 pc::on<builtin::TypeError>([&](NN<builtin::TypeError> e) {
                                   EXPECT_EQ(e.errorID(), 1009);
                                   EXPECT_NE(utf8Text(f.toString(e.message())).find("1009"), std::string::npos);
                                   return caught(e);
                                 }));
  EXPECT_EQ(utf8Text(typeError), "1009");
  bool rethrown = false;
  try {
    caught(pc::Value::of(int32_t(5)));
  } catch (const ScriptException& x) {
    rethrown = x.exception->value() == pc::Value::of(int32_t(5)).word();
  }
  EXPECT_TRUE(rethrown);

  // f.set takes what f.call takes (a dynamic object; literals of the bodies).
  pc::Value o = f.construct<builtin::Array>();
  f.set(o, "name"_n, "x"_s);
  EXPECT_EQ(utf8Text(f.toString(f.get(o, "name"_n))), "x");
  f.set(o, "name"_n, int32_t(7));
  EXPECT_EQ(utf8Text(f.toString(f.get(o, "name"_n))), "7");
}

// Late-bound access by name literal, conversions named after their
// operations, deref of null and undefined.
TEST_P(PrecompiledTest, LateBoundAccessAndConversions) {
  pc::Frame f(mainEnv());
  NN<Kinds> k(newKinds(f));
  EXPECT_EQ(raisedIn([&] { f.deref(pc::Value::null()); }).first, 1009);
  EXPECT_EQ(raisedIn([&] { f.deref(pc::Value::undefined()); }).first, 1010);
  EXPECT_EQ(raisedIn([&] { f.deref(pc::handleOf<Kinds>(nullptr)); }).first, 1009);
  EXPECT_EQ(raisedIn([&] { f.coerce<Kinds>(pc::Value::ofObject(f.construct<Point>().p)); }).first, 1034);
  EXPECT_TRUE(f.coerce<Kinds>(pc::Value::null()).isNull());
  EXPECT_TRUE(f.coerce<Kinds>(pc::Value::undefined()).isNull());
  // An object of the class, or one below it, passes as the same object.
  EXPECT_EQ(f.coerce<Kinds>(pc::Value(k)).p, k.p);
  EXPECT_EQ(f.coerce<builtin::Object>(pc::Value(k)).p, k.p);
  NN<builtin::Array> array = f.construct<builtin::Array>();
  EXPECT_EQ(f.coerce<builtin::Object>(pc::Value(array)).p, array.p);
  EXPECT_EQ(raisedIn([&] { f.coerce<builtin::Array>(pc::Value(k)); }).first, 1034);
  EXPECT_TRUE(f.is<Kinds>(k));
  EXPECT_FALSE(f.is<Point>(k));
  EXPECT_TRUE(f.as<Point>(k).isNull());
  EXPECT_EQ(f.toInt32(f.number(4294967297.5)), 1);
  EXPECT_EQ(utf8Text(f.toString(f.add(pc::Value::of(int32_t(1)), pc::Value::of(name("2"))))), "12");
  EXPECT_EQ(f.toNumber(f.add(pc::Value::of(int32_t(1)), f.number(0.5))), 1.5);
  EXPECT_TRUE(f.equals(pc::Value::of(int32_t(1)), pc::Value::of(name("1"))));
  EXPECT_FALSE(f.strictEquals(pc::Value::of(int32_t(1)), pc::Value::of(name("1"))));
  EXPECT_EQ(f.coerceString(pc::Value::undefined()), nullptr);
  EXPECT_EQ(utf8Text(f.toString(pc::Value::null())), "null");
  EXPECT_EQ(raisedIn([&] { f.call(pc::Value::undefined(), pc::NameLit{&testing::pctestRecord(), 1}); }).first, 1010);
  // Access by a computed key: the key's text names the property, an index
  // key reads the same property as its text.
  ScriptObject* o = ScriptObject::create(top()->objectClass()->instanceVTable(), nullptr);
  top()->setPublicProperty(o->toAtom(), "x", atomFromInt32(1));
  top()->setPublicProperty(o->toAtom(), "2", atomFromInt32(2));
  top()->setPublicProperty(o->toAtom(), "2.5", atomFromInt32(3));
  top()->setPublicProperty(o->toAtom(), "-1", atomFromInt32(4));
  struct KeyRow {
    const char* what;
    pc::Value key;
    Atom expected;
  } keys[] = {
      {"string", pc::Value::of(name("x")), atomFromInt32(1)},
      {"index", pc::Value::of(int32_t(2)), atomFromInt32(2)},
      {"index as text", pc::Value::of(name("2")), atomFromInt32(2)},
      {"whole double", pc::Value::fromWord(num(2.0)), atomFromInt32(2)},
      {"fraction", f.number(2.5), atomFromInt32(3)},
      {"negative", pc::Value::of(int32_t(-1)), atomFromInt32(4)},
      {"absent", pc::Value::of(name("y")), kUndefinedAtom},
  };
  for (const KeyRow& r : keys) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(f.getByValue(pc::Value::ofObject(o), r.key).word(), r.expected);
  }
  EXPECT_EQ(f.getIndex(pc::Value::ofObject(o), 2).word(), atomFromInt32(2));
  // The store by a computed key writes what the read by that key reads.
  for (const KeyRow& r : keys) {
    SCOPED_TRACE(r.what);
    f.setByValue(pc::Value::ofObject(o), r.key, pc::Value::of(int32_t(40)));
    EXPECT_EQ(f.getByValue(pc::Value::ofObject(o), r.key).word(), atomFromInt32(40));
  }
  EXPECT_EQ(f.getIndex(pc::Value::ofObject(o), 2).word(), atomFromInt32(40));
  EXPECT_EQ(raisedIn([&] { f.setByValue(pc::Value::null(), pc::Value::of(name("x")), pc::Value::null()); }).first, 1009);
  // The indexed store writes what getIndex reads; an array literal holds its
  // values in order, and the store at its length appends.
  f.setIndex(pc::Value::ofObject(o), 7, pc::Value::of(int32_t(9)));
  EXPECT_EQ(f.getIndex(pc::Value::ofObject(o), 7).word(), atomFromInt32(9));
  pc::Value list = f.newArray(int32_t(1), f.number(2.5), pc::Value::null());
  NN<builtin::Array> a(list.object());
  EXPECT_EQ(atomToInt32(a.at(0).word()), 1);
  EXPECT_EQ(f.toNumber(a.at(1)), 2.5);
  EXPECT_TRUE(a.at(2).isNull());
  EXPECT_TRUE(a.at(3).isUndefined());
  f.setIndex(list, 3, pc::Value::of(int32_t(4)));
  EXPECT_EQ(atomToInt32(a.at(3).word()), 4);
  EXPECT_TRUE(NN<builtin::Array>(f.newArray().object()).at(0).isUndefined());
  EXPECT_EQ(raisedIn([&] { f.setIndex(pc::Value::null(), 0, pc::Value::of(int32_t(0))); }).first, 1009);
  EXPECT_EQ(raisedIn([&] { f.getByValue(pc::Value::null(), pc::Value::of(int32_t(0))); }).first, 1009);
  EXPECT_EQ(raisedIn([&] { f.getIndex(pc::Value::undefined(), 0); }).first, 1010);
  // A library error: the class's instance with the message of its number.
  EXPECT_EQ(raisedIn([&] { f.throwError(f.classOf<builtin::ArgumentError>(), 2008, "size"_s); }),
            std::make_pair(2008, std::string("ArgumentError")));
  EXPECT_NE(raisedMessage([&] { f.throwError(f.classOf<builtin::ArgumentError>(), 2008, "size"_s); })
                .find("size"),
            std::string::npos);
}

// `delete o[k]` takes the run-time name path of `o[k]`: an object whose
// class keys its table by object (as a dictionary does) loses the entry
// of the object key itself, not of the key's text.
TEST_P(PrecompiledTest, DeleteByValueMatchesReadByValue) {
  bw::BlockWriter w;
  auto& p = w.pool();
  bw::ClassDesc keyed(p.publicName("Keyed"), w.addMethod(bw::MethodDesc()), w.addMethod(bw::MethodDesc()));
  keyed.extends(p.publicName("Object"));
  w.addClass(keyed);
  w.addScript(bw::ScriptDesc(w.addMethod(bw::MethodDesc())));
  ConstantPool* pool = read(w.finish());
  GCRoot<AbcEnv> abcEnv(c(), AbcEnv::create(pool, domainEnv_->get()));
  ScopeChain* b = top()->builtinScope();
  GCRoot<ScopeChain> scope(c(), ScopeChain::create(b->vtable(), abcEnv.get(), b->shape(), b, top()->publicNamespace()));
  Traits* t = pool->instanceTraits[0];
  t->setFlags(tflags::kTableByPointer);
  testing::RcRoot<ClassClosure> cls(c(), top()->newClass(t, top()->objectClass(), scope.get()));

  pc::Frame f(mainEnv());
  Atom argv[1] = {kNullObjectAtom};
  pc::Value table = pc::Value::fromWord(cls.get()->construct(0, argv));
  pc::Value key = pc::Value::ofObject(f.construct<Point>().p);
  table.object()->setAtomProperty(key.word(), pc::Value::of(int32_t(7)).word());
  ASSERT_EQ(f.getByValue(table, key).word(), atomFromInt32(7));
  EXPECT_TRUE(f.hasProperty(table, key));
  // (Point has no toString here: converting the key would raise 1069.)
  bool deleted = false;
  EXPECT_EQ(raisedMessage([&] { deleted = f.deleteProperty(table, key); }), "");
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(table.object()->hasAtomProperty(key.word()));
  EXPECT_EQ(f.getByValue(table, key).word(), kUndefinedAtom);
}

}  // namespace
}  // namespace tq
