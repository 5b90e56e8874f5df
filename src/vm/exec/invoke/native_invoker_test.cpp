#include "vm/exec/invoke/native_invoker.h"

#include <cmath>

#include "vm/core/errors/try_frame.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/pool/type_env.h"
#include "vm/exec/manager/exec_test_support.h"
#include "gc/collector/test_support.h"

using tq::testing::RootedAtoms;

namespace tq {
namespace {

namespace bw = tq::blockwriter;

// What the C++ entries of the library saw on their last call.
struct Received {
  int calls = 0;
  int32_t argc = -1;
  uint64_t arg1 = 0;
  uint64_t last = 0;  // the last argument slot
};
Received received;

// Hands its first argument back: the result travels in the encoding of the
// declared return type, which the kind rows make equal to the parameter's.
uint64_t echo(MethodEnv*, int32_t argc, uint64_t* a) {
  ++received.calls;
  received.argc = argc;
  received.arg1 = argc >= 1 ? a[1] : 0;
  received.last = argc >= 1 ? a[argc] : 0;
  return argc >= 1 ? a[1] : 0;
}
uint64_t twice(MethodEnv*, int32_t, uint64_t* a) {
  ++received.calls;
  return typed::fromInt32(typed::toInt32(a[1]) * 2);
}

// The declared kinds of the rows, each a method echo(x:T):T (void: a
// stand-in type stamped with void's number, returned from an untyped
// parameter).
enum Kind { kUntyped, kObject, kVoid, kBoolean, kInt, kUint, kNumber, kFloat, kString, kNamespace,
            kClassType, kKindCount };
constexpr const char* kTypeNames[kKindCount] = {nullptr, "Object",  "VoidStandIn", "Boolean",
                                                "int",   "uint",    "Number",      "float",
                                                "String", "Namespace", "Error"};

struct Library {
  bw::Bytes block;
  uint32_t echoOf[kKindCount] = {};
  uint32_t optional = 0;   // (a:int, b:int = 5), native
  uint32_t rest = 0;       // (a:int, ...rest), native
  uint32_t twice = 0;      // (x:int):int, precompiled
  uint32_t voidClass = 0;  // class index of the stand-in
  std::vector<NativeMethodRecord> natives;
  std::vector<PrecompiledFn> functions;
};

const Library& library() {
  static const Library lib = [] {
    Library l;
    bw::BlockWriter w;
    auto& p = w.pool();
    uint32_t voidName = p.publicName("VoidStandIn");
    bw::ClassDesc voidClass(voidName, w.addMethod(bw::MethodDesc()), w.addMethod(bw::MethodDesc()));
    voidClass.extends(p.publicName("Object"));
    auto native = [&](bw::MethodDesc d, const char* name) {
      d.name = p.string(name);
      d.flags = uint8_t(d.flags | mflags::kNative);
      uint32_t id = w.addMethod(d);
      l.natives.push_back({int32_t(id), echo});
      return id;
    };
    for (int k = 0; k < kKindCount; ++k) {
      uint32_t t = kTypeNames[k] ? p.publicName(kTypeNames[k]) : bw::kNone;
      bw::MethodDesc d;
      d.params({k == kVoid ? bw::kNone : t}).returns(t);
      l.echoOf[k] = native(d, "echo");
    }
    uint32_t intName = p.publicName("int");
    bw::MethodDesc opt;
    opt.params({intName, intName});
    opt.optionalValues = {{p.intConstant(5), bw::ValueKind::Int}};
    l.optional = native(opt, "optional");
    bw::MethodDesc rest;
    rest.params({intName});
    rest.flags = uint8_t(mflags::kNeedRest);
    l.rest = native(rest, "rest");
    bw::MethodDesc tw;
    tw.params({intName}).returns(intName);
    tw.name = p.string("twice");
    l.twice = w.addMethod(tw);
    l.natives.push_back({-1, nullptr});
    w.addClass(voidClass);
    l.voidClass = 0;
    w.addScript(bw::ScriptDesc(w.addMethod(bw::MethodDesc())));
    l.block = w.finish();
    l.functions.assign(l.twice + 2, nullptr);
    l.functions[l.twice] = twice;
    return l;
  }();
  return lib;
}

class NativeInvokerTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    received = Received();
    const Library& l = library();
    setUpLibrary(l.block, l.functions.data(), uint32_t(l.functions.size()), l.natives.data());
    // The world has no void type yet: the stand-in carries its number.
    pool_->instanceTraits[l.voidClass]->setBuiltinTypeNumber(builtin_types::kVoid);
  }
  // A dynamic Object with "length" and elements 0..n-1: apply's source.
  ScriptObject* source(std::initializer_list<Atom> values) {
    ScriptObject* o = ScriptObject::create(top()->objectClass()->instanceVTable(),
                                           top()->objectClass()->prototype());
    uint32_t i = 0;
    for (Atom v : values) o->setUintProperty(i++, v);
    top()->setPublicProperty(o->toAtom(), "length", atomFromInt32(int32_t(i)));
    return o;
  }
  Atom errorObject() {
    Atom argv[3] = {kNullObjectAtom, str("m"), atomFromInt32(1)};
    return top()->builtinClass(builtin_classes::kError)->construct(2, argv);
  }
  Atom plainObject() {
    return ScriptObject::create(top()->objectClass()->instanceVTable(), nullptr)->toAtom();
  }
  // Sends every row through every value-word path; with `debugger`, the
  // installed typed entry must be the debugger's wrapper.
  void checkEveryKind(bool debugger) {
    Namespace* ns = top()->publicNamespace();
    Atom error = errorObject();
    String* twelve = core()->internStringUTF8("12");
    struct Row {
      Kind kind;
      Atom in;
      uint64_t bits;  // what the entry receives
      Atom out;       // 0: compare numerically with `number`
      double number;
    } rows[] = {
        {kUntyped, atomFromInt32(7), atomFromInt32(7), atomFromInt32(7), 0},
        {kObject, kUndefinedAtom, kNullObjectAtom, kNullObjectAtom, 0},
        {kObject, str("s"), str("s"), str("s"), 0},
        {kVoid, kUndefinedAtom, kUndefinedAtom, kUndefinedAtom, 0},
        {kBoolean, str(""), 0, kFalseAtom, 0},
        {kBoolean, num(2), 1, kTrueAtom, 0},
        {kInt, num(3.7), 3, atomFromInt32(3), 0},
        {kInt, num(-3.7), typed::fromInt32(-3), atomFromInt32(-3), 0},
        {kInt, num(4294967301.0), 5, atomFromInt32(5), 0},
        {kUint, atomFromInt32(-1), 0xFFFFFFFFu, atomFromUint32(0xFFFFFFFFu), 0},
        {kNumber, str("2.5"), typed::fromDouble(2.5), 0, 2.5},
        {kNumber, kUndefinedAtom, typed::fromDouble(NAN), 0, NAN},
        {kFloat, num(0.1), typed::fromFloat(0.1f), 0, double(0.1f)},
        {kString, kUndefinedAtom, 0, kNullStringAtom, 0},
        {kString, kNullObjectAtom, 0, kNullStringAtom, 0},
        {kString, atomFromInt32(12), typed::fromPointer(twelve), twelve->toAtom(), 0},
        {kNamespace, ns->toAtom(), typed::fromPointer(ns), ns->toAtom(), 0},
        {kNamespace, kUndefinedAtom, 0, kNullNamespaceAtom, 0},
        {kClassType, error, typed::fromPointer(atomPointer(error)), error, 0},
        {kClassType, kUndefinedAtom, 0, kNullObjectAtom, 0},
    };
    for (const Row& r : rows) {
      for (int path = 0; path < 3; ++path) {
        SCOPED_TRACE(::testing::Message() << "row " << (&r - rows) << " path " << path);
        MethodEnv* env = newEnv(library().echoOf[r.kind]);
        Atom result;
        if (path == 0) {
          Atom argv[2] = {kNullObjectAtom, r.in};
          result = env->invoke(1, argv);
        } else if (path == 1) {
          result = exec::callWithArgumentArray(env, kNullObjectAtom, 1, &r.in);
        } else {
          result = exec::callWithArgumentSource(env, kNullObjectAtom, source({r.in}));
        }
        EXPECT_EQ(env->typedEntry() == &exec::ExecutionManager::debuggerWrapper, debugger);
        // The string conversion makes a new String each time: compare text.
        if (r.kind == kString && r.bits) {
          EXPECT_EQ(utf8Text(typed::toPointer<String>(received.arg1)), "12");
          EXPECT_EQ(text(result), "12");
          continue;
        }
        if (std::isnan(r.number))
          EXPECT_TRUE(std::isnan(typed::toDouble(received.arg1)));
        else
          EXPECT_EQ(received.arg1, r.bits);
        if (r.out) {
          EXPECT_EQ(result, r.out);
        } else if (std::isnan(r.number)) {
          EXPECT_TRUE(std::isnan(atomToNumber(result)));
        } else {
          EXPECT_EQ(atomToNumber(result), r.number);
          EXPECT_EQ(r.kind == kFloat, atomIsFloat(result)) << "a float comes back boxed as a float";
        }
      }
    }
  }
};

// Every declared kind through the three value-word paths: the atom entry,
// Function's call (an argument array) and Function's apply (an indexed
// source). The entry sees the buffer encoding; the result comes back as a
// value word by the return type.
TEST_F(NativeInvokerTest, EveryKindThroughEveryValuePath) {
  checkEveryKind(false);
}

TEST_F(NativeInvokerTest, EveryKindThroughTheDebuggerWrapper) {
  static_cast<testing::ModelCore*>(core())->debuggerAttached = true;
  checkEveryKind(true);
}

// A value its declared class or namespace type refuses is TypeError 1034,
// raised before the entry runs.
TEST_F(NativeInvokerTest, RefusedValuesRaise1034BeforeTheEntryRuns) {
  struct Row {
    Kind kind;
    Atom in;
  } rows[] = {{kNamespace, str("ns")}, {kClassType, plainObject()}, {kClassType, atomFromInt32(1)},
              {kClassType, str("Error")}};
  for (const Row& r : rows) {
    SCOPED_TRACE(&r - rows);
    MethodEnv* env = newEnv(library().echoOf[r.kind]);
    Atom argv[2] = {kNullObjectAtom, r.in};
    EXPECT_EQ(raised([&] { env->invoke(1, argv); }), std::make_pair(1034, std::string("TypeError")));
    EXPECT_EQ(raised([&] { exec::callWithArgumentArray(env, kNullObjectAtom, 1, &r.in); }).first, 1034);
  }
  EXPECT_EQ(received.calls, 0);
}

// Argument counts are checked on every path before the entry runs: too few,
// too many for a method without rest, and through a function object (a
// closure's call); a missing optional argument reaches the entry as 0 with
// argc saying it is missing (the thunk puts the default in).
TEST_F(NativeInvokerTest, ArgumentCountsAreCheckedOnEveryPath) {
  MethodEnv* env = newEnv(library().optional);
  Atom one = atomFromInt32(1);
  Atom three[4] = {kNullObjectAtom, one, one, one};
  struct Case {
    const char* path;
    std::function<void()> call;
  } cases[] = {
      {"atom, none", [&] { Atom argv[1] = {kNullObjectAtom}; env->invoke(0, argv); }},
      {"atom, three", [&] { env->invoke(3, three); }},
      {"call, three", [&] { exec::callWithArgumentArray(env, kNullObjectAtom, 3, three + 1); }},
      {"call, none", [&] { exec::callWithArgumentArray(env, kNullObjectAtom, 0, nullptr); }},
      {"apply, empty", [&] { exec::callWithArgumentSource(env, kNullObjectAtom, source({})); }},
      {"apply, null", [&] { exec::callWithArgumentSource(env, kNullObjectAtom, nullptr); }},
      {"apply, three", [&] { exec::callWithArgumentSource(env, kNullObjectAtom, source({one, one, one})); }},
      {"closure, none", [&] {
         FunctionObject* f = FunctionObject::create(top()->functionClass()->instanceVTable(),
                                                    newEnv(library().optional), nullptr);
         Atom argv[1] = {kUndefinedAtom};
         f->call(0, argv);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    EXPECT_EQ(raised(k.call), std::make_pair(1063, std::string("ArgumentError")));
  }
  EXPECT_EQ(received.calls, 0) << "1063 is raised before the entry runs";
  std::string message = raisedMessage([&] { env->invoke(3, three); });
  EXPECT_NE(message.find("optional"), std::string::npos) << message;
  EXPECT_NE(message.find("Expected 1, got 3"), std::string::npos) << message;

  Atom argv[2] = {kNullObjectAtom, num(9.5)};
  env->invoke(1, argv);
  EXPECT_EQ(received.argc, 1);
  EXPECT_EQ(received.arg1, 9u);
}

// Extra arguments of a rest method follow as value words; past 4000 bytes
// the buffer comes from the collector's temporaries and is released after.
TEST_F(NativeInvokerTest, RestArgumentsTravelAsValueWordsInAnyBufferSize) {
  MethodEnv* env = newEnv(library().rest);
  for (int32_t argc : {3, 600}) {
    SCOPED_TRACE(argc);
    RootedAtoms argv(size_t(argc) + 1, atomFromInt32(4));
    argv[1] = num(2.9);
    argv[size_t(argc)] = str("last");
    uintptr_t top = scannedTemporaryTop(c());
    env->invoke(argc, argv.data());
    EXPECT_EQ(received.argc, argc);
    EXPECT_EQ(received.arg1, 2u) << "the declared argument is converted";
    EXPECT_EQ(received.last, str("last")) << "extras stay value words";
    EXPECT_EQ(scannedTemporaryTop(c()), top);
  }
}

// A precompiled method's atom entry goes through the same first call and
// conversions as a native one.
TEST_F(NativeInvokerTest, PrecompiledMethodsRunThroughTheAtomEntry) {
  MethodEnv* env = newEnv(library().twice);
  EXPECT_EQ(env->impl(), &exec::ExecutionManager::atomFirstCallStub);
  Atom argv[2] = {kNullObjectAtom, num(21.5)};
  EXPECT_EQ(env->invoke(1, argv), atomFromInt32(42));
  EXPECT_EQ(env->impl(), &exec::nativeAtomInvoker);
  EXPECT_EQ(env->typedEntry(), pool_->methods[library().twice]->typedEntry());
  EXPECT_EQ(env->invoke(1, argv), atomFromInt32(42));
  EXPECT_EQ(received.calls, 2);
}

// A collected object holding one call site's entry, as a listener does.
struct SiteHolder final : GCTraceableObject {
  exec::OneArgumentSite site;
  bool gcTrace(Collector* c, size_t) override {
    site.trace(c);
    return false;
  }
};

// The one-argument call site answers as the function's generic call: a
// class parameter takes its class (a fill), the class again (a hit) and a
// subclass (a refill), refuses another class after a hit with 1034 and
// calls nothing; an untyped parameter takes anything; other parameter
// lists and non-plain functions are left to the caller, uncalled.
TEST_F(NativeInvokerTest, AOneArgumentSiteCallsAsTheGenericCall) {
  GCRoot<SiteHolder> holder(c(), new (c(), kGCTracedObjectFlags) SiteHolder());
  auto function = [&](uint32_t method) {
    return FunctionObject::create(top()->functionClass()->instanceVTable(), newEnv(method), nullptr);
  };
  auto atSite = [&](FunctionObject* f, Atom arg) {
    return exec::callWithOneArgumentAtSite(f, arg, holder->site, c(), holder.get());
  };
  FunctionObject* errors = function(library().echoOf[kClassType]);  // echo(x:Error):Error
  Atom error = errorObject();
  Atom argv[3] = {kNullObjectAtom, str("m"), atomFromInt32(1)};
  Atom typeError = top()->builtinClass(builtin_classes::kTypeError)->construct(2, argv);
  Traits* errorTraits = static_cast<ScriptObject*>(atomPointer(error))->traits();
  Traits* typeErrorTraits = static_cast<ScriptObject*>(atomPointer(typeError))->traits();
  struct Step {
    const char* what;
    Atom arg;
    Traits* seenAfter;
    int calls;  // the count after it
  } steps[] = {
      {"fill", error, errorTraits, 1},
      {"hit", error, errorTraits, 2},
      {"subclass", typeError, typeErrorTraits, 3},
      {"refused after a hit", plainObject(), typeErrorTraits, 3},
      {"a primitive refused", atomFromInt32(1), typeErrorTraits, 3},
      {"null", kNullObjectAtom, typeErrorTraits, 4},
      {"back to the class", error, errorTraits, 5},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.calls == received.calls) {
      EXPECT_EQ(raised([&] { atSite(errors, step.arg); }).first, 1034);
    } else {
      EXPECT_TRUE(atSite(errors, step.arg));
      EXPECT_EQ(received.arg1, atomIsNull(step.arg) ? 0u : uint64_t(atomPointer(step.arg)));
    }
    EXPECT_EQ(received.calls, step.calls);
    EXPECT_EQ(holder->site.seen.get(), step.seenAfter);
  }
  // Untyped: the value word itself, any kind.
  holder->site = exec::OneArgumentSite();
  FunctionObject* untyped = function(library().echoOf[kUntyped]);
  for (Atom v : {str("s"), atomFromInt32(3), error}) {
    EXPECT_TRUE(atSite(untyped, v));
    EXPECT_EQ(received.arg1, uint64_t(v));
  }
  // Left to the caller, nothing called: an int parameter, two parameters
  // (one optional), a method closure.
  const int before = received.calls;
  for (uint32_t m : {library().echoOf[kInt], library().optional}) {
    holder->site = exec::OneArgumentSite();
    EXPECT_FALSE(atSite(function(m), atomFromInt32(1)));
  }
  EXPECT_EQ(received.calls, before);
}

// The entry's class is a traced reference: a class only the entry holds
// stays (the entry's pointer never dangles), and goes once a call of
// another class has replaced it.
TEST_F(NativeInvokerTest, AOneArgumentSiteKeepsItsClassAlive) {
  GCRoot<SiteHolder> holder(c(), new (c(), kGCTracedObjectFlags) SiteHolder());
  GCRoot<GCWeakRef> weak(c(), nullptr);
  testing::inFreshFrame([&] {
    Traits* t = Traits::makeCatchScopeType(top()->raiser(), pool_, 0, top()->publicNamespace(),
                                           core()->internStringLatin1("e"));
    holder->site.seen.set(c(), holder.get(), t);
    weak = gcGetWeakRef(t);
  });
  testing::wipeStack();
  c()->collect(false, false);
  c()->collect(false, false);
  ASSERT_NE(weak->get(), nullptr);
  EXPECT_EQ(static_cast<void*>(holder->site.seen.get()), weak->get());
  FunctionObject* errors =
      FunctionObject::create(top()->functionClass()->instanceVTable(), newEnv(library().echoOf[kClassType]), nullptr);
  EXPECT_TRUE(exec::callWithOneArgumentAtSite(errors, errorObject(), holder->site, c(), holder.get()));
  testing::wipeStack();
  c()->collect(false, false);
  c()->collect(false, false);
  EXPECT_EQ(weak->get(), nullptr);
}

// An argument count whose buffer would pass 32 bits of size ends the
// process through the collector's limit path, before anything is read.
TEST_F(NativeInvokerTest, ArgumentBufferBeyondThirtyTwoBitsEndsTheProcess) {
  MethodEnv* env = newEnv(library().rest);
  ScriptObject* huge = source({});
  top()->setPublicProperty(huge->toAtom(), "length", num(2147483648.0));
  EXPECT_DEATH(exec::callWithArgumentSource(env, kNullObjectAtom, huge), "Implementation limit exceeded");
}

// With no arguments, call and apply go to the atom entry with the receiver
// alone, whatever the method's kind.
TEST_F(NativeInvokerTest, NoArgumentsGoToTheAtomEntryWithTheReceiverAlone) {
  static int32_t argcSeen;
  static Atom receiverSeen;
  MethodEnv* env = newEnv(library().echoOf[kUntyped]);
  env->setImpl([](MethodEnv*, int32_t argc, Atom* argv) {
    argcSeen = argc;
    receiverSeen = argv[0];
    return kTrueAtom;
  });
  Atom self = str("self");
  for (int path = 0; path < 3; ++path) {
    SCOPED_TRACE(path);
    argcSeen = -1;
    receiverSeen = 0;
    Atom r = path == 0   ? exec::callWithArgumentSource(env, self, source({}))
             : path == 1 ? exec::callWithArgumentSource(env, self, nullptr)
                         : exec::callWithArgumentArray(env, self, 0, nullptr);
    EXPECT_EQ(r, kTrueAtom);
    EXPECT_EQ(argcSeen, 0);
    EXPECT_EQ(receiverSeen, self);
  }
  EXPECT_EQ(received.calls, 0) << "the typed entry is not called directly";
}

}  // namespace
}  // namespace tq
