#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "vm/core/model/model_fixture.h"

namespace tq {
namespace {

namespace bw = tq::blockwriter;

// A block of test classes with every kind of binding:
//   Base (sealed): slots i:int u:uint b:Boolean n:Number s:String o:Object
//     any:* self:Base, const k, method m, getter g, setter st, getter and
//     setter gs, method valueOf and toString;
//   Sub extends Base overriding nothing; Over extends Base overriding m;
//   Dyn (dynamic).
// The script defines "answer" (a slot) and runs the entry set for it.
struct TestBlock {
  bw::Bytes bytes;
  uint32_t m = 0, g = 0, st = 0, gsGet = 0, gsSet = 0, valueOf = 0, toStr = 0, overM = 0;
  uint32_t scriptInit = 0, fn = 0;

  TestBlock() {
    bw::BlockWriter w;
    auto& p = w.pool();
    auto method = [&] { return w.addMethod(bw::MethodDesc()); };
    auto type = [&](const char* n) { return p.publicName(n); };
    bw::ClassDesc base(p.publicName("Base"), method(), method());
    base.extends(p.publicName("Object")).withFlags(bw::instance_flags::kSealed);
    uint32_t slot = 1;
    for (auto [n, t] : std::initializer_list<std::pair<const char*, const char*>>{
             {"i", "int"}, {"u", "uint"}, {"b", "Boolean"}, {"n", "Number"}, {"s", "String"},
             {"o", "Object"}, {"any", nullptr}, {"self", "Base"}})
      base.instanceTrait(bw::Trait::slot(p.publicName(n), slot++, t ? type(t) : bw::kNone));
    base.instanceTrait(bw::Trait::constant(p.publicName("k"), slot++, type("int")));
    m = method();
    g = method();
    st = method();
    gsGet = method();
    gsSet = method();
    valueOf = method();
    toStr = method();
    base.instanceTrait(bw::Trait::method(p.publicName("m"), m));
    base.instanceTrait(bw::Trait::getter(p.publicName("g"), g));
    base.instanceTrait(bw::Trait::setter(p.publicName("st"), st));
    base.instanceTrait(bw::Trait::getter(p.publicName("gs"), gsGet));
    base.instanceTrait(bw::Trait::setter(p.publicName("gs"), gsSet));
    base.instanceTrait(bw::Trait::method(p.publicName("valueOf"), valueOf));
    base.instanceTrait(bw::Trait::method(p.publicName("toString"), toStr));
    w.addClass(base);
    bw::ClassDesc sub(p.publicName("Sub"), method(), method());
    sub.extends(p.publicName("Base"));
    w.addClass(sub);
    bw::ClassDesc over(p.publicName("Over"), method(), method());
    over.extends(p.publicName("Base"));
    overM = method();
    bw::Trait overrideM = bw::Trait::method(p.publicName("m"), overM);
    overrideM.attrs = bw::trait_attrs::kOverride;
    over.instanceTrait(overrideM);
    w.addClass(over);
    bw::ClassDesc dyn(p.publicName("Dyn"), method(), method());
    dyn.extends(p.publicName("Object"));
    w.addClass(dyn);
    fn = method();  // a function: no trait declares it
    scriptInit = method();
    w.addScript(bw::ScriptDesc(scriptInit).trait(bw::Trait::slot(p.publicName("answer"), 1)));
    bytes = w.finish();
  }
};

class ObjectModelTest : public testing::BlockModelTest {
 protected:
  void SetUp() override {
    BlockModelTest::SetUp();
    readTestBlock(block_.bytes);
  }
  void on(uint32_t method, MethodImpl f) { ModelTest::on(pool_, pool_->methods[method], f); }
  Atom get(Atom o, const char* n) { return top()->getPublicProperty(o, n); }
  void set(Atom o, const char* n, Atom v) { top()->setPublicProperty(o, n, v); }
  int32_t error(const std::function<void()>& f) { return raised(f).first; }

  TestBlock block_;
};

TEST_F(ObjectModelTest, BootstrapMakesObjectClassAndFunction) {
  ClassClosure* object = top()->objectClass();
  EXPECT_EQ(object->prototype()->delegate(), nullptr);
  EXPECT_EQ(top()->classClass()->prototype()->delegate(), object->prototype());
  EXPECT_EQ(object->delegate(), top()->classClass()->prototype());
  EXPECT_EQ(top()->builtinGlobal()->delegate(), object->prototype());
  EXPECT_EQ(text(object->toObjectString()->toAtom()), "[class Object]");
  EXPECT_EQ(text(cls("Base")->toObjectString()->toAtom()), "[class Base]");
}

// The core's printer writes an object as its class name, "@" and its address.
TEST_F(ObjectModelTest, PrinterWritesObjectsByClassAndAddress) {
  ScriptObject* base = make("Base");
  TextPrinter out(core());
  out.writeAtom(base->toAtom());
  char expected[64];
  std::snprintf(expected, sizeof expected, "Base@%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(base)));
  EXPECT_EQ(out.text(), expected);
}

// Dynamic and sealed objects answer reads, writes, deletes and index reads
// alike by name and by index; a sealed object's index read never depends on
// whether the index's name happens to be interned.
TEST_F(ObjectModelTest, DynamicAndSealedPropertyAccess) {
  ScriptObject* dyn = make("Dyn");
  ScriptObject* sealed = make("Base");
  Atom d = dyn->toAtom(), s = sealed->toAtom();

  dyn->setAtomProperty(str("7"), str("seven"));
  EXPECT_EQ(text(dyn->getUintProperty(7)), "seven");
  dyn->setAtomProperty(str("07"), str("oh-seven"));
  dyn->setAtomProperty(str("268435456"), str("big"));
  EXPECT_EQ(text(dyn->getUintProperty(7)), "seven");
  EXPECT_EQ(text(dyn->getAtomProperty(str("07"))), "oh-seven");
  EXPECT_EQ(text(dyn->getUintProperty(268435456)), "big");
  EXPECT_EQ(get(d, "absent"), kUndefinedAtom);
  EXPECT_TRUE(dyn->deleteAtomProperty(str("absent")));

  String* found = nullptr;
  ASSERT_FALSE(core()->findInternedUint32(4294967295u, found));
  EXPECT_EQ(dyn->getUintProperty(4294967295u), kUndefinedAtom);
  EXPECT_FALSE(dyn->hasUintProperty(4294967295u));
  EXPECT_FALSE(core()->findInternedUint32(4294967295u, found));

  EXPECT_EQ(error([&] { get(s, "absent"); }), 1069);
  EXPECT_EQ(error([&] { set(s, "absent", str("x")); }), 1056);
  EXPECT_FALSE(sealed->deleteAtomProperty(str("absent")));
  // A prototype's property is read through a sealed object, never written.
  ScriptObject* proto = cls("Base")->prototype();
  proto->setAtomProperty(str("shared"), str("from prototype"));
  EXPECT_EQ(text(get(s, "shared")), "from prototype");
  EXPECT_EQ(error([&] { set(s, "shared", str("x")); }), 1056);

  // Index reads of a sealed object, before and after the name is interned
  // and after a collection drops unreferenced interned names.
  ASSERT_FALSE(core()->findInternedUint32(12345, found));
  for (int round = 0; round < 3; ++round) {
    if (round == 1) core()->internUint32(12345);
    if (round == 2) c()->collect(true, false);
    EXPECT_EQ(error([&] { sealed->getUintProperty(12345); }), 1069) << round;
    EXPECT_EQ(error([&] { sealed->getUintProperty(300000000); }), 1069) << round;
  }
  EXPECT_EQ(error([&] { sealed->getAtomProperty(str("12345")); }), 1069);
  proto->setUintProperty(12345, str("inherited"));
  EXPECT_EQ(text(sealed->getUintProperty(12345)), "inherited");
  EXPECT_EQ(text(sealed->getAtomProperty(str("12345"))), "inherited");

  // Attribute and non-public names on a dynamic object.
  Multiname attr(top()->publicNamespace(), name("x"), true);
  Multiname priv(core()->internNamespace(core()->newNamespaceForUri(name("p"), Namespace::kNamespace)),
                 name("x"));
  for (const Multiname* m : {&attr, &priv}) {
    EXPECT_EQ(error([&] { dyn->getMultinameProperty(*m); }), 1069);
    EXPECT_EQ(error([&] { dyn->setMultinameProperty(*m, str("v")); }), 1056);
    EXPECT_FALSE(dyn->hasMultinameProperty(*m));
    EXPECT_FALSE(dyn->deleteMultinameProperty(*m));
  }
}

TEST_F(ObjectModelTest, SlotWritesCoerceByKind) {
  on(block_.toStr, [](MethodEnv*, int32_t, Atom* argv) {
    return static_cast<ScriptObject*>(atomPointer(argv[0]))->toObjectString()->toAtom();
  });
  ScriptObject* o = make("Base");
  Atom a = o->toAtom();
  struct Case {
    const char* slot;
    Atom value;
    const char* expected;
  } cases[] = {
      {"i", num(-3.7), "-3"},         {"u", num(-1), "4294967295"}, {"b", str("x"), "true"},
      {"n", str("2.5"), "2.5"},       {"s", num(12), "12"},         {"s", kNullObjectAtom, "null"},
      {"o", kUndefinedAtom, "null"},  {"any", kUndefinedAtom, "undefined"},
      {"self", a, "[object Base]"},   {"self", kUndefinedAtom, "null"},
  };
  for (const Case& k : cases) {
    set(a, k.slot, k.value);
    EXPECT_EQ(text(get(a, k.slot)), k.expected) << k.slot;
  }
  EXPECT_EQ(error([&] { set(a, "self", make("Dyn")->toAtom()); }), 1034);
  EXPECT_EQ(error([&] { set(a, "k", num(1)); }), 1074);
}

TEST_F(ObjectModelTest, PrimitiveConversionFallsBackAndFails) {
  static Atom valueOfResult;
  on(block_.valueOf, [](MethodEnv*, int32_t, Atom*) { return valueOfResult; });
  on(block_.toStr, [](MethodEnv*, int32_t, Atom* argv) { return argv[0]; });
  ScriptObject* o = make("Base");
  valueOfResult = atomFromInt32(42);
  EXPECT_EQ(o->defaultValue(), atomFromInt32(42));
  valueOfResult = o->toAtom();
  EXPECT_EQ(error([&] { o->defaultValue(); }), 1050);
  EXPECT_EQ(error([&] { o->toStringValue(); }), 1050);
}

TEST_F(ObjectModelTest, ClassObjectsConvertAndConstruct) {
  ClassClosure* base = cls("Base");
  for (int32_t argc : {0, 2}) {
    Atom argv[3] = {kNullObjectAtom, kNullObjectAtom, kNullObjectAtom};
    std::string msg = raisedMessage([&] { base->call(argc, argv); });
    EXPECT_NE(msg.find("got " + std::to_string(argc)), std::string::npos) << msg;
    EXPECT_EQ(error([&] { base->call(argc, argv); }), 1112);
  }
  Atom argv[2] = {kNullObjectAtom, make("Sub")->toAtom()};
  EXPECT_EQ(base->call(1, argv), argv[1]);
  argv[1] = make("Dyn")->toAtom();
  EXPECT_EQ(error([&] { base->call(1, argv); }), 1034);
  ScriptObject* sub = make("Sub");
  EXPECT_EQ(sub->delegate(), cls("Sub")->prototype());
  EXPECT_EQ(cls("Sub")->prototype()->delegate(), base->prototype());
  // A cleared prototype gives later instances Object's prototype.
  cls("Dyn")->setPrototype(nullptr);
  EXPECT_EQ(make("Dyn")->delegate(), top()->objectClass()->prototype());
}


// Reading a method gives its closure bound to the receiver: the same object
// while it lives. A weakened closure holds neither method nor receiver; once
// either is gone it is not alive, and a call whose method environment died
// answers undefined instead of running nothing.
TEST_F(ObjectModelTest, MethodClosuresAreCachedAndWeakened) {
  on(block_.m, [](MethodEnv*, int32_t, Atom* argv) { return argv[0]; });
  testing::RcRoot<ScriptObject> receiver(c(), make("Base"));
  Atom first = get(receiver->toAtom(), "m");
  EXPECT_EQ(get(receiver->toAtom(), "m"), first);
  auto* mc = static_cast<MethodClosure*>(atomPointer(first));
  EXPECT_TRUE(mc->equals(static_cast<MethodClosure*>(atomPointer(get(receiver->toAtom(), "m")))));
  Atom argv[1] = {kUndefinedAtom};
  EXPECT_EQ(mc->call(0, argv), receiver->toAtom());
  EXPECT_EQ(error([&] { mc->construct(0, argv); }), 1064);

  // Receiver dies: not alive; the call runs with the null object.
  testing::RcRoot<MethodClosure> weakOfDead(c(), MethodClosure::create(mc->getMethodEnv(), make("Base")->toAtom())->weakened());
  // A method environment no table holds dies with its closures.
  MethodEnv* tableEnv = mc->getMethodEnv();
  testing::RcRoot<MethodClosure> weakOfLoose(
      c(), MethodClosure::create(MethodEnv::create(tableEnv->method(), tableEnv->scope()),
                                 receiver->toAtom())->weakened());
  mc = nullptr;
  first = 0;
  // Two prunes let the fresh strong closures go from the recent list.
  top()->pruneRecentClosures();
  top()->pruneRecentClosures();
  // Twice: objects made while a mark was under way survive its cycle.
  c()->collect(false, false);
  c()->collect(false, false);
  EXPECT_FALSE(weakOfDead->isAlive());
  argv[0] = kUndefinedAtom;
  EXPECT_EQ(weakOfDead->call(0, argv), kNullObjectAtom);
  EXPECT_FALSE(weakOfLoose->isAlive());
  EXPECT_EQ(weakOfLoose->getMethodEnv(), nullptr);
  EXPECT_EQ(weakOfLoose->call(0, argv), kUndefinedAtom);
}

// A closure read and dropped stays cached until two prunes have passed
// without a use.
TEST_F(ObjectModelTest, RecentClosuresLiveUntilPruned) {
  testing::RcRoot<ScriptObject> receiver(c(), make("Base"));
  MethodEnv* env = receiver->vtable()->methodEnv(
      bindingIndex(top()->getBinding(receiver->traits(), pub("m"))));
  GCRoot<GCWeakRef> ref(c(), gcGetWeakRef(MethodClosure::create(env, receiver->toAtom())));
  c()->collect(false, false);
  c()->collect(false, false);
  ASSERT_NE(ref->get(), nullptr);
  EXPECT_EQ(MethodClosure::create(env, receiver->toAtom()), ref->get());
  top()->pruneRecentClosures();  // used since: kept, mark cleared
  c()->collect(false, false);
  c()->collect(false, false);
  EXPECT_NE(ref->get(), nullptr);
  top()->pruneRecentClosures();  // not used since: leaves
  c()->collect(false, false);
  c()->collect(false, false);
  EXPECT_EQ(ref->get(), nullptr);
  EXPECT_EQ(top()->recentClosures()->count(), 0u);
}

// Super access by the kind of the base type's binding.
TEST_F(ObjectModelTest, SuperAccessByBindingKind) {
  static Atom lastSet;
  on(block_.m, [](MethodEnv*, int32_t, Atom*) { return atomFromInt32(1); });
  on(block_.g, [](MethodEnv*, int32_t, Atom*) { return atomFromInt32(2); });
  on(block_.gsGet, [](MethodEnv*, int32_t, Atom*) { return atomFromInt32(3); });
  MethodImpl setter = [](MethodEnv*, int32_t, Atom* argv) {
    lastSet = argv[1];
    return kUndefinedAtom;
  };
  on(block_.st, setter);
  on(block_.gsSet, setter);
  ScriptObject* o = make("Sub");
  Atom r = o->toAtom();
  MethodEnv* env = cls("Sub")->instanceVTable()->init();
  ASSERT_NE(env, nullptr);
  enum : int32_t { kValue = -1, kCalled = -2 };
  struct Case {
    const char* name;
    int32_t get, set, call;  // an error number, or kValue / kCalled
  } cases[] = {
      {"m", kValue, 1037, kCalled},     {"i", kValue, kCalled, 1006},
      {"k", kValue, 1074, 1006},        {"g", kValue, 1074, 1006},
      {"st", 1077, kCalled, 1077},      {"gs", kValue, kCalled, 1006},
      {"absent", 1069, 1056, 1070},
  };
  for (const Case& k : cases) {
    Multiname m = pub(k.name);
    Atom got = 0;
    int32_t e = error([&] { got = env->getSuper(r, m); });
    EXPECT_EQ(e ? e : kValue, k.get) << k.name;
    lastSet = 0;
    e = error([&] { env->setSuper(r, m, atomFromInt32(9)); });
    EXPECT_EQ(e ? e : kCalled, k.set) << k.name;
    Atom argv[1] = {kUndefinedAtom};
    e = error([&] { env->callSuper(r, m, 0, argv); });
    EXPECT_EQ(e ? e : kCalled, k.call) << k.name;
  }
  EXPECT_EQ(env->getSuper(r, pub("g")), atomFromInt32(2));
  EXPECT_EQ(env->getSuper(r, pub("gs")), atomFromInt32(3));
  env->setSuper(r, pub("i"), atomFromInt32(9));
  EXPECT_EQ(get(r, "i"), atomFromInt32(9));
  env->setSuper(r, pub("gs"), atomFromInt32(5));
  EXPECT_EQ(lastSet, atomFromInt32(5));
  Atom argv[1] = {kUndefinedAtom};
  EXPECT_EQ(env->callSuper(r, pub("m"), 0, argv), atomFromInt32(1));
}

// The toplevel's property access by binding kind, on an object and on a
// primitive value (which has no bindings of its own here: its prototype
// answers reads, writes fail).
TEST_F(ObjectModelTest, ToplevelAccessByBindingKind) {
  static int calls;
  on(block_.m, [](MethodEnv*, int32_t, Atom* argv) {
    ++calls;
    return argv[0];
  });
  on(block_.g, [](MethodEnv*, int32_t, Atom*) { return atomFromInt32(2); });
  on(block_.gsGet, [](MethodEnv*, int32_t, Atom*) { return atomFromInt32(3); });
  MethodImpl setter = [](MethodEnv*, int32_t, Atom*) {
    ++calls;
    return kUndefinedAtom;
  };
  on(block_.st, setter);
  on(block_.gsSet, setter);
  testing::RcRoot<ScriptObject> o(c(), make("Base"));
  Atom r = o->toAtom();
  DispatchTable* vt = o->vtable();
  enum : int32_t { kDone = -1 };
  struct Case {
    const char* name;
    int32_t get, set, call;  // an error number, or kDone
  } cases[] = {
      {"m", kDone, 1037, kDone},  {"i", kDone, kDone, 1006}, {"k", kDone, 1074, 1006},
      {"g", kDone, 1074, 1006},   {"st", 1077, kDone, 1077}, {"gs", kDone, kDone, 1006},
      {"absent", 1069, 1056, 1069},
  };
  for (const Case& k : cases) {
    Multiname m = pub(k.name);
    int32_t e = error([&] { top()->getProperty(r, m, vt); });
    EXPECT_EQ(e ? e : kDone, k.get) << k.name;
    e = error([&] { top()->setProperty(r, m, atomFromInt32(9), vt); });
    EXPECT_EQ(e ? e : kDone, k.set) << k.name;
    Atom argv[1] = {kUndefinedAtom};
    e = error([&] { top()->callProperty(r, m, 0, argv); });
    EXPECT_EQ(e ? e : kDone, k.call) << k.name;
  }
  calls = 0;
  Atom closure = top()->getProperty(r, pub("m"), vt);
  EXPECT_EQ(top()->getProperty(r, pub("m"), vt), closure);
  Atom argv[1] = {kUndefinedAtom};
  EXPECT_EQ(top()->callProperty(r, pub("m"), 0, argv), r);
  EXPECT_EQ(top()->getProperty(r, pub("g"), vt), atomFromInt32(2));
  EXPECT_EQ(top()->getProperty(r, pub("gs"), vt), atomFromInt32(3));
  top()->setProperty(r, pub("st"), kTrueAtom, vt);
  top()->setProperty(r, pub("gs"), kTrueAtom, vt);
  EXPECT_EQ(calls, 3);
  top()->setProperty(r, pub("i"), num(7.9), vt);
  EXPECT_EQ(top()->getProperty(r, pub("i"), vt), atomFromInt32(7));
  EXPECT_TRUE(top()->hasProperty(r, pub("st"), vt));
  EXPECT_FALSE(top()->hasProperty(r, pub("absent"), vt));

  Atom s = str("abc");
  DispatchTable* svt = top()->vtableOf(s);
  top()->builtinClass(builtin_classes::kString)->prototype()->setAtomProperty(str("p"), kTrueAtom);
  EXPECT_EQ(top()->getProperty(s, pub("p"), svt), kTrueAtom);
  EXPECT_TRUE(top()->hasProperty(s, pub("p"), svt));
  EXPECT_EQ(error([&] { top()->getProperty(s, pub("absent"), svt); }), 1069);
  EXPECT_EQ(error([&] { top()->setProperty(s, pub("p"), kTrueAtom, svt); }), 1056);
  EXPECT_EQ(error([&] { top()->callProperty(s, pub("p"), 0, argv); }), 1006);
}

// A script's global is made on first reference. An initializer that throws
// leaves the script uninitialized and runs again next time; one that refers
// to its own definitions sees the unfinished global, reported as such, so a
// definition cache never keeps a global whose initializer did not complete.
TEST_F(ObjectModelTest, ScriptInitializersRunOnFirstReference) {
  static int runs;
  static bool sawUnfinished;
  runs = 0;
  sawUnfinished = false;
  on(block_.scriptInit, [](MethodEnv* env, int32_t, Atom* argv) {
    ++runs;
    bool completed = true;
    ScriptObject* g = env->finddef(Multiname(env->toplevel()->publicNamespace(),
                                             env->core()->internStringUTF8("answer")),
                                   &completed);
    sawUnfinished = !completed && g->toAtom() == argv[0];
    if (runs == 1) env->toplevel()->throwRangeError(1002);
    return kUndefinedAtom;
  });
  ScriptEnv* senv = top()->scriptEnv(env_->get(), 0);
  bool completed = true;
  EXPECT_EQ(error([&] { senv->finddef(pub("answer"), &completed); }), 1002);
  EXPECT_FALSE(senv->initialized());
  EXPECT_EQ(senv->global(), nullptr);
  ScriptObject* g = senv->finddef(pub("answer"), &completed);
  EXPECT_TRUE(completed);
  EXPECT_TRUE(sawUnfinished);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(senv->finddef(pub("answer")), g);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(g->delegate(), top()->objectClass()->prototype());
  EXPECT_EQ(error([&] { senv->finddef(pub("nowhere")); }), 1065);

  // The scope-chain search: a with-scope first, then the global.
  Atom global = g->toAtom();
  ScriptObject* with = make("Dyn");
  with->setAtomProperty(str("w"), atomFromInt32(1));
  Atom stack[2] = {global, with->toAtom()};
  EXPECT_EQ(senv->findProperty(stack, 2, pub("w"), true, 1), with->toAtom());
  EXPECT_EQ(senv->findProperty(stack, 2, pub("answer"), true, 1), global);
  EXPECT_EQ(senv->findProperty(stack, 2, pub("nothing"), false, 1), global);
  EXPECT_EQ(error([&] { senv->findProperty(stack, 2, pub("nothing"), true, 1); }), 1065);
}

TEST_F(ObjectModelTest, ResolutionSharesWhatSubclassesDoNotOverride) {
  static std::map<std::string, int> hookRuns;
  hookRuns.clear();
  setTraitsResolvedHook([](void*, Traits* t) { ++hookRuns[Traits::print(t)]; });
  ModelTest::env_->core()->config().verbose |= kVerboseTraits;
  make("Sub");
  make("Sub");
  make("Over");
  setTraitsResolvedHook(nullptr);
  EXPECT_EQ(hookRuns["Base"], 1);
  EXPECT_EQ(hookRuns["Sub"], 1);
  EXPECT_EQ(hookRuns["Over"], 1);

  DispatchTable* base = cls("Base")->instanceVTable();
  DispatchTable* sub = cls("Sub")->instanceVTable();
  DispatchTable* over = cls("Over")->instanceVTable();
  uint32_t m = bindingIndex(top()->getBinding(base->traits(), pub("m")));
  for (uint32_t i = 0; i < base->methodCount(); ++i) {
    EXPECT_EQ(sub->methodEnv(i), base->methodEnv(i)) << i;
    if (i != m) {
      EXPECT_EQ(over->methodEnv(i), base->methodEnv(i)) << i;
    }
  }
  EXPECT_NE(over->methodEnv(m), nullptr);
  EXPECT_NE(over->methodEnv(m), base->methodEnv(m));
  // A getter declared without its setter leaves the setter's id empty.
  uint32_t g = bindingIndex(top()->getBinding(base->traits(), pub("g")));
  EXPECT_NE(base->methodEnv(g), nullptr);
  EXPECT_EQ(base->methodEnv(g + 1), nullptr);
  EXPECT_NE(consoleText().find("WARNING: empty disp_id " + std::to_string(g + 1)),
            std::string::npos);

  // The memory report counts each table's entries, and only the methods a
  // table does not share with its base (Over's m: no parameters).
  EXPECT_EQ(sub->memorySize(), 136 + 8 * size_t(sub->methodCount()));
  EXPECT_EQ(over->memorySize(), 136 + 8 * size_t(over->methodCount()) + 112);
  DispatchTable* overClass = cls("Over")->vtable();
  EXPECT_EQ(overClass->memorySize(),
            136 + 8 * size_t(overClass->methodCount()) + over->memorySize());

  // Resolving again changes nothing and tells the engine nothing.
  int told = exec_.tablesResolved;
  MethodEnv* before = over->methodEnv(m);
  over->resolveMethodEnvs(over->init()->scope());
  EXPECT_EQ(over->methodEnv(m), before);
  EXPECT_EQ(exec_.tablesResolved, told);
}

// Dispatch tables share their entries with their base's table. A chain deep
// enough for several tree levels (C1..C60, five methods each, so the last
// table has over 300 entries), with overrides of early and recent methods,
// getters without setters (empty ids), and two siblings off the middle
// overriding the same methods differently: every table, instance and class
// side, must answer what a flat per-class table filled by the old rule did.
// An override written into a node its base shares would change the base's
// answer (and its sibling's).
class DispatchTableChainTest : public testing::BlockModelTest {};

TEST_F(DispatchTableChainTest, DeepChainTablesAnswerWhatFlatTablesDid) {
  constexpr int kDepth = 60, kOwn = 5;
  bw::BlockWriter w;
  auto& p = w.pool();
  auto method = [&] { return w.addMethod(bw::MethodDesc()); };
  auto name = [&](int cls, int k) {
    return p.publicName(("m" + std::to_string(cls) + "_" + std::to_string(k)).c_str());
  };
  auto overriding = [&](uint32_t n) {
    bw::Trait t = bw::Trait::method(n, method());
    t.attrs = bw::trait_attrs::kOverride;
    return t;
  };
  auto addClass = [&](const std::string& cname, const std::string& base, int cls) {
    bw::ClassDesc d(p.publicName(cname.c_str()), method(), method());
    d.extends(p.publicName(base.c_str()));
    for (int k = 0; k < kOwn; ++k)
      d.instanceTrait(k == 4 ? bw::Trait::getter(name(cls, k), method())
                             : bw::Trait::method(name(cls, k), method()));
    // Overrides: the first class's methods from every tenth class, the
    // previous class's from every seventh.
    if (cls % 10 == 0) d.instanceTrait(overriding(name(1, cls / 10 % 4)));
    if (cls % 7 == 0 && cls > 1) d.instanceTrait(overriding(name(cls - 1, 2)));
    w.addClass(d);
  };
  for (int i = 1; i <= kDepth; ++i) {
    addClass("C" + std::to_string(i), i == 1 ? "Object" : "C" + std::to_string(i - 1), i);
  }
  for (const char* sib : {"SibA", "SibB"}) {
    bw::ClassDesc d(p.publicName(sib), method(), method());
    d.extends(p.publicName("C30"));
    d.instanceTrait(overriding(name(2, 0)));
    d.instanceTrait(overriding(name(29, 1)));
    w.addClass(d);
  }
  w.addScript(bw::ScriptDesc(method()));
  readTestBlock(w.finish());

  // Make them out of chain order: the siblings first, then the deepest.
  std::vector<std::string> names = {"SibA", "SibB", "C" + std::to_string(kDepth)};
  for (int i = 1; i <= kDepth; ++i) names.push_back("C" + std::to_string(i));
  for (const std::string& n : names) ASSERT_NE(cls(n), nullptr) << n;

  auto check = [&](DispatchTable* t, const std::string& what) {
    TraitsBindings* tb = t->traits()->fetchBindings();
    DispatchTable* b = t->base();
    TraitsBindings* bb = t->traits()->base() ? t->traits()->base()->fetchBindings() : nullptr;
    ASSERT_GE(t->methodCount(), tb->totalDispatchIds) << what;
    for (uint32_t i = 0; i < t->methodCount() + 2; ++i) {
      MethodInfo* m = i < tb->methods.size() && i < tb->totalDispatchIds ? tb->methods[i] : nullptr;
      MethodEnv* e = t->methodEnv(i);
      if (!m) {
        EXPECT_EQ(e, nullptr) << what << " id " << i;
        continue;
      }
      ASSERT_NE(e, nullptr) << what << " id " << i;
      EXPECT_EQ(e->method(), m) << what << " id " << i;
      if (b && bb && i < bb->methods.size() && bb->methods[i] == m)
        EXPECT_EQ(e, b->methodEnv(i)) << what << " id " << i;
      else
        EXPECT_EQ(e->vtable(), t) << what << " id " << i;
    }
  };
  for (const std::string& n : names) {
    check(cls(n)->instanceVTable(), n);
    check(cls(n)->vtable(), n + "$");
  }
  DispatchTable* last = cls("C" + std::to_string(kDepth))->instanceVTable();
  EXPECT_GT(last->methodCount(), 256u);
  DispatchTable* a = cls("SibA")->instanceVTable();
  DispatchTable* b = cls("SibB")->instanceVTable();
  uint32_t id = bindingIndex(top()->getBinding(a->traits(), pub("m2_0")));
  EXPECT_NE(a->methodEnv(id), b->methodEnv(id));
  EXPECT_NE(a->methodEnv(id), cls("C30")->instanceVTable()->methodEnv(id));

  // A resolved table is sealed: a later write copies, and the tables made
  // from it keep their entries.
  DispatchTable* mid = cls("C30")->instanceVTable();
  DispatchTable* below = cls("C31")->instanceVTable();
  uint32_t early = bindingIndex(top()->getBinding(mid->traits(), pub("m3_1")));
  MethodEnv* kept = below->methodEnv(early);
  ASSERT_EQ(kept, mid->methodEnv(early));
  mid->setMethodEnv(early, a->methodEnv(id));
  EXPECT_EQ(mid->methodEnv(early), a->methodEnv(id));
  EXPECT_EQ(below->methodEnv(early), kept);
  EXPECT_EQ(last->methodEnv(early), kept);
}

TEST_F(ObjectModelTest, FramesStackOnTheDebuggerCallStackAndCountCalls) {
  MethodEnv* outer = cls("Dyn")->instanceVTable()->init();
  MethodEnv* inner = cls("Base")->instanceVTable()->init();
  EXPECT_EQ(inner->invocationCount(), 0u);
  {
    CallStackEntry a;
    outer->enterFrame(a);
    EXPECT_EQ(core()->debugCallStack(), &a);
    EXPECT_EQ(a.depth(), 1);
    EXPECT_EQ(a.line(), 0);
    a.setLine(12);
    {
      CallStackEntry b;
      inner->enterFrame(b, &b, str("x"), 0);
      EXPECT_EQ(b.previous(), &a);
      EXPECT_EQ(b.depth(), 2);
      EXPECT_EQ(b.method(), inner->method());
      // A labelled pseudo-frame stacks too; without a label it is not linked.
      {
        CallStackEntry named(core(), name("[newclass]"));
        EXPECT_EQ(named.depth(), 3);
        CallStackEntry unnamed(core(), nullptr);
        EXPECT_FALSE(unnamed.linked());
        EXPECT_EQ(unnamed.depth(), 0);
      }
      EXPECT_EQ(core()->debugCallStack(), &b);
      inner->exitFrame(b);
      // The caller resumes: its line is no longer current.
      EXPECT_EQ(a.line(), -1);
      EXPECT_EQ(core()->debugCallStack(), &a);
    }
    // A frame left by a throw is popped by its entry's destructor.
    try {
      CallStackEntry c;
      inner->enterFrame(c);
      throw 1;
    } catch (int) {
    }
    EXPECT_EQ(core()->debugCallStack(), &a);
    outer->exitFrame(a);
  }
  EXPECT_EQ(core()->debugCallStack(), nullptr);
  EXPECT_EQ(inner->invocationCount(), 2u);
  EXPECT_EQ(outer->invocationCount(), 1u);
}

// The prototype lookup cache answers what the walk answers after every
// change the key-set epoch watches: a key gained or lost anywhere on the
// chain (shadowing, unshadowing, a cached miss turning into a hit), a
// delegate replaced, by name and by index; a value changed in place needs
// no invalidation. Each step reads twice (a fill, then a hit).
TEST_F(ObjectModelTest, PrototypeLookupCacheFollowsKeysAndDelegates) {
  testing::RcRoot<ScriptObject> start(c(), make("Dyn")), near(c(), make("Dyn")),
      mid(c(), make("Dyn")), holder(c(), make("Dyn")), other(c(), make("Dyn"));
  start->setDelegate(near.get());
  near->setDelegate(mid.get());
  mid->setDelegate(holder.get());
  ScriptObject* dynProto = cls("Dyn")->prototype();
  holder->setAtomProperty(str("k"), str("holder"));
  other->setAtomProperty(str("k"), str("other"));
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* byName;   // start's "k" (null: undefined)
    const char* byIndex;  // start's index 5 (null: undefined)
  };
  const Step steps[] = {
      {"first read", [] {}, "holder", nullptr},
      {"value replaced", [&] { holder->setAtomProperty(str("k"), str("holder2")); }, "holder2",
       nullptr},
      {"shadowed in the middle", [&] { mid->setAtomProperty(str("k"), str("mid")); }, "mid",
       nullptr},
      {"shadow deleted", [&] { mid->deleteAtomProperty(str("k")); }, "holder2", nullptr},
      {"index gained", [&] { holder->setUintProperty(5, str("five")); }, "holder2", "five"},
      {"index shadowed", [&] { near->setUintProperty(5, str("near five")); }, "holder2",
       "near five"},
      {"index deleted", [&] { near->delUintProperty(5); }, "holder2", "five"},
      {"delegate replaced", [&] { near->setDelegate(other.get()); }, "other", nullptr},
      {"key deleted at the end", [&] { other->deleteAtomProperty(str("k")); }, nullptr,
       nullptr},
      {"cached miss then gained", [&] { dynProto->setAtomProperty(str("k"), str("proto")); },
       "proto", nullptr},
      {"start's own key", [&] { start->setAtomProperty(str("k"), str("own")); }, "own",
       nullptr},
  };
  for (const Step& step : steps) {
    step.change();
    for (int read = 0; read < 2; ++read) {
      Atom byName = start->getAtomProperty(str("k"));
      Atom byIndex = start->getUintProperty(5);
      if (step.byName)
        EXPECT_EQ(text(byName), step.byName) << step.what << " " << read;
      else
        EXPECT_EQ(byName, kUndefinedAtom) << step.what << " " << read;
      if (step.byIndex)
        EXPECT_EQ(text(byIndex), step.byIndex) << step.what << " " << read;
      else
        EXPECT_EQ(byIndex, kUndefinedAtom) << step.what << " " << read;
    }
  }
  dynProto->deleteAtomProperty(str("k"));
}

// Prototypes that served cached answers die and their memory is reused by
// the next round's: every round reads its own value (a death moves the
// key-set epoch, so no answer outlives the objects it names).
TEST_F(ObjectModelTest, PrototypeLookupCacheForgetsDeadObjects) {
  auto round = [this](int i) {
    testing::RcRoot<ScriptObject> child(c(), make("Dyn")), proto(c(), make("Dyn"));
    child->setDelegate(proto.get());
    proto->setAtomProperty(str("k"), atomFromInt32(i));
    if (i % 2) proto->setUintProperty(1, atomFromInt32(i));
    Atom a = child->getAtomProperty(str("k"));
    Atom b = child->getAtomProperty(str("k"));
    Atom n = child->getUintProperty(1);
    EXPECT_EQ(a, atomFromInt32(i)) << i;
    EXPECT_EQ(b, atomFromInt32(i)) << i;
    EXPECT_EQ(n, i % 2 ? atomFromInt32(i) : kUndefinedAtom) << i;
  };
  const uint64_t before = ScriptObject::keySetEpoch();
  for (int i = 0; i < 40; ++i) {
    round(i);
    c()->collect(true, true);
  }
  EXPECT_GT(ScriptObject::keySetEpoch(), before);
}

TEST_F(ObjectModelTest, IndexAccessAndEnumerationOnAnyValue) {
  MethodEnv* env = cls("Dyn")->instanceVTable()->init();
  ScriptObject* dyn = make("Dyn");
  Atom d = dyn->toAtom();
  env->setPropertyByIndex(d, 3000000000.0, str("big"));
  env->setPropertyByIndex(d, 1.5, str("half"));
  env->setPropertyByIndex(d, 2, str("two"));
  EXPECT_EQ(text(env->getPropertyByIndex(d, 3000000000.0)), "big");
  EXPECT_EQ(text(dyn->getAtomProperty(str("3000000000"))), "big");
  EXPECT_EQ(text(dyn->getAtomProperty(str("1.5"))), "half");
  EXPECT_EQ(text(env->getPropertyByIndex(d, 2)), "two");
  ScriptObject* stringProto = top()->builtinClass(builtin_classes::kString)->prototype();
  stringProto->setUintProperty(0, str("from prototype"));
  EXPECT_EQ(text(env->getPropertyByIndex(str("abc"), 0)), "from prototype");
  EXPECT_EQ(error([&] { env->getPropertyByIndex(str("abc"), 7); }), 1069);
  EXPECT_EQ(error([&] { env->setPropertyByIndex(str("abc"), 0, str("x")); }), 1056);

  // Enumeration walks the object, then its delegates.
  ScriptObject* child = make("Dyn");
  child->setDelegate(dyn);
  child->setAtomProperty(str("own"), atomFromInt32(1));
  std::vector<std::string> names;
  Atom object = child->toAtom();
  int32_t index = 0;
  while (env->hasnext2(&object, &index)) names.push_back(text(env->nextname(object, index)));
  EXPECT_EQ(object, kNullObjectAtom);
  // The object's own names come before its delegate's; within one table the
  // order follows the hash of the name atoms, which are addresses.
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], "own");
  std::sort(names.begin() + 1, names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"own", "1.5", "2", "3000000000"}));
  EXPECT_EQ(env->hasnext(kUndefinedAtom, 0), 0);
  EXPECT_EQ(error([&] { env->nextname(kNullObjectAtom, 1); }), 1009);
  // A string value enumerates its prototype's properties.
  object = str("s");
  index = 0;
  EXPECT_TRUE(env->hasnext2(&object, &index));
  EXPECT_EQ(object, str("s"));
  EXPECT_EQ(text(env->nextvalue(object, index)), "from prototype");
}

// Vector.<Base> made twice in one domain: one class type, found in the
// domain the second time; the tables are the generic's with the type
// retargeted.
TEST_F(ObjectModelTest, VectorTypesAreMadeOncePerDomain) {
  ClassClosure* vector = top()->builtinClassNamed("Vector");
  ASSERT_NE(vector, nullptr);
  Traits* base = cls("Base")->instanceTraits();
  DispatchTable* first = DispatchTable::newParameterizedClass(vector, base, name("Vector.<Base>"));
  DispatchTable* second = DispatchTable::newParameterizedClass(vector, base, name("Vector.<Base>"));
  EXPECT_EQ(first->traits(), second->traits());
  EXPECT_EQ(first->instanceTable()->traits(), second->instanceTable()->traits());
  EXPECT_EQ(first->instanceTable()->traits()->typeParameter(), base);
  EXPECT_EQ(text(first->traits()->name()->toAtom()), "Vector.<Base>$");
  ClassClosure* vo = top()->builtinClassNamed("Vector$object");
  EXPECT_EQ(first->instanceTable()->base(), vo->instanceVTable());
  EXPECT_EQ(first->init(), vo->vtable()->init());
  EXPECT_TRUE(first->isResolved());
  EXPECT_TRUE(first->instanceTable()->isResolved());
}

TEST_F(ObjectModelTest, TypesPrototypesInstanceofAndIn) {
  ClassClosure* string = top()->builtinClass(builtin_classes::kString);
  string->prototype()->setAtomProperty(str("shout"), str("LOUD"));
  EXPECT_EQ(text(get(str("abc"), "shout")), "LOUD");
  EXPECT_EQ(error([&] { get(str("abc"), "whisper"); }), 1069);
  EXPECT_EQ(error([&] { set(str("abc"), "shout", str("x")); }), 1056);
  EXPECT_EQ(top()->toTraits(atomFromInt32(3)), builtins_->instanceTraits[builtin_classes::kNumber]);
  EXPECT_EQ(error([&] { top()->toTraits(kUndefinedAtom); }), 1010);
  EXPECT_EQ(error([&] { top()->toTraits(kNullObjectAtom); }), 1009);

  Atom base = cls("Base")->toAtom();
  EXPECT_EQ(top()->instanceOf(make("Sub")->toAtom(), base), kTrueAtom);
  EXPECT_EQ(top()->instanceOf(cls("Base")->prototype()->toAtom(), base), kFalseAtom);
  EXPECT_EQ(top()->instanceOf(make("Dyn")->toAtom(), base), kFalseAtom);
  EXPECT_EQ(top()->instanceOf(kNullObjectAtom, base), kFalseAtom);
  EXPECT_EQ(error([&] { top()->instanceOf(kUndefinedAtom, base); }), 1010);
  EXPECT_EQ(error([&] { top()->instanceOf(make("Dyn")->toAtom(), make("Dyn")->toAtom()); }), 1040);

  // An int name asks the object's own indexed properties; a string name
  // walks the delegates.
  ScriptObject* dyn = make("Dyn");
  cls("Dyn")->prototype()->setUintProperty(5, str("inherited"));
  EXPECT_FALSE(top()->in(atomFromInt32(5), dyn->toAtom()));
  EXPECT_TRUE(top()->in(str("5"), dyn->toAtom()));
  EXPECT_TRUE(top()->in(str("m"), make("Base")->toAtom()));
  EXPECT_FALSE(top()->in(str("nothing"), dyn->toAtom()));
}

// Each raiser throws an instance of its builtin class with the message of
// the number; the reader's errors arrive as the toplevel's script errors.
TEST_F(ObjectModelTest, ClassInstanceTraitsOfRunTimeClassValues) {
  EXPECT_EQ(top()->classInstanceTraits(cls("Base")->toAtom()), cls("Base")->instanceTraits());
  const struct {
    Atom value;
    int32_t error;
  } cases[] = {{make("Dyn")->toAtom(), 1041},
               {kUndefinedAtom, 1010},
               {kNullObjectAtom, 1009},
               {str("Base"), 1009},
               {atomFromInt32(3), 1009}};
  for (const auto& c : cases)
    EXPECT_EQ(error([&] { top()->classInstanceTraits(c.value); }), c.error) << c.error;
}

TEST_F(ObjectModelTest, RaisersThrowTheirClassesWithTheirTexts) {
  Toplevel* t = top();
  struct Case {
    std::function<void()> raise;
    const char* cls;
    int32_t id;
    const char* text;
  } cases[] = {
      {[&] { t->throwTypeError(1034, {t->text("1"), t->text("Foo")}); }, "TypeError", 1034,
       "Error #1034: Type Coercion failed: cannot convert 1 to Foo."},
      {[&] { t->throwArgumentError(1063, {t->text("f"), t->text("1"), t->text("2")}); },
       "ArgumentError", 1063, "Error #1063: Argument count mismatch on f. Expected 1, got 2."},
      {[&] { t->throwRangeError(1002); }, "RangeError", 1002, "Error #1002"},
      {[&] { t->throwReferenceErrorForName(1065, pub("v")); }, "ReferenceError", 1065,
       "Error #1065: Variable v is not defined."},
      {[&] { t->throwVerifyError(1107); }, "VerifyError", 1107,
       "Error #1107: The ABC data is corrupt, attempt to read out of bounds."},
      {[&] { t->throwIOError(2038); }, "glint.errors::IOError", 2038, "Error #2038"},
      {[&] { t->throwMemoryError(1000); }, "glint.errors::MemoryError", 1000, "Error #1000"},
      {[&] { t->throwEOFError(2030); }, "glint.errors::EOFError", 2030, "Error #2030"},
      {[&] { t->throwIllegalOperationError(2037); }, "glint.errors::IllegalOperationError", 2037,
       "Error #2037"},
      {[&] { t->raiser()->raise(ErrorClass::ReferenceError, 1008, {"x"}); }, "ReferenceError", 1008,
       "Error #1008: x is ambiguous; Found more than one matching binding."},
  };
  for (const Case& k : cases) {
    auto [id, cls] = raised(k.raise);
    EXPECT_EQ(id, k.id);
    EXPECT_EQ(cls, k.cls);
    EXPECT_EQ(raisedMessage(k.raise).rfind(k.text, 0), 0u) << raisedMessage(k.raise);
  }
  bw::Bytes cut = TestBlock().bytes;
  cut.resize(cut.size() - 1);
  auto [id, cls] = raised([&] { readBlock(ModelTest::env_.get(), cut, t->raiser()); });
  EXPECT_EQ(id, 1107);
  EXPECT_EQ(cls, "VerifyError");
}

// A function called with a null receiver runs on the global of its scope;
// constructing one answers what it returns when that is an object or null,
// else the new instance.
TEST_F(ObjectModelTest, FunctionsCoerceTheirReceiverAndConstruct) {
  static Atom result;
  on(block_.fn, [](MethodEnv*, int32_t, Atom* argv) { return result == 0 ? argv[0] : result; });
  ScopeChain* scope = top()->builtinScope();
  FunctionEnv* env = FunctionEnv::create(pool_->methods[block_.fn], scope);
  ClassClosure* function = top()->functionClass();
  testing::RcRoot<FunctionObject> f(
      c(), FunctionObject::create(function->instanceVTable(), env, function->prototype()));
  EXPECT_EQ(env->owner(), f.get());
  EXPECT_EQ(f->delegate(), function->prototype());
  Atom argv[2] = {kNullObjectAtom, kUndefinedAtom};
  result = 0;
  EXPECT_EQ(f->call(0, argv), top()->builtinGlobal()->toAtom());
  EXPECT_EQ(text(f->toObjectString()->toAtom()),
            "[object Function-" + std::to_string(block_.fn) + "]");

  ScriptObject* made = make("Dyn");
  struct Case {
    Atom returns;
    bool givesInstance;
  } cases[] = {{atomFromInt32(3), true}, {made->toAtom(), false}, {kNullObjectAtom, false}};
  for (const Case& k : cases) {
    result = k.returns;
    Atom r = f->construct(0, argv);
    if (k.givesInstance) {
      ASSERT_TRUE(atomIsObject(r));
      EXPECT_EQ(static_cast<ScriptObject*>(atomPointer(r))->delegate(), f->prototype());
    } else {
      EXPECT_EQ(r, k.returns);
    }
  }
  // The prototype's constructor is the function, and not enumerable.
  ScriptObject* proto = f->prototype();
  EXPECT_EQ(proto->getAtomProperty(str("constructor")), f->toAtom());
  EXPECT_FALSE(proto->getAtomPropertyIsEnumerable(str("constructor")));
}

TEST_F(ObjectModelTest, ClassAliasesAndWrappers) {
  Toplevel* t = top();
  ClassClosure* base = cls("Base");
  ClassClosure* sub = cls("Sub");
  EXPECT_EQ(error([&] { t->registerClassAlias(name(""), base); }), 2085);
  EXPECT_NE(raisedMessage([&] { t->registerClassAlias(name("a"), nullptr); }).find("classObject"),
            std::string::npos);
  EXPECT_EQ(error([&] { t->getClassByAlias(name("nothing")); }), 1014);

  t->registerClassAlias(core()->newStringUTF8("thing"), base);
  EXPECT_EQ(t->getClassByAlias(name("thing")), base);
  EXPECT_EQ(text(t->getAliasForTraits(base->instanceTraits())->toAtom()), "thing");
  // A second class under the name replaces the first, and the first loses
  // its name.
  t->registerClassAlias(name("thing"), sub);
  EXPECT_EQ(t->getClassByAlias(name("thing")), sub);
  EXPECT_EQ(text(t->getAliasForTraits(base->instanceTraits())->toAtom()), "");
  EXPECT_EQ(t->findClassByAliasName(name("unknown")), t->objectClass());

  // Registered by an unrelated toplevel (its own domain environment): not
  // seen here.
  GCRoot<DomainEnv> otherEnv(c(), DomainEnv::create(c(), env_->get()->domainEnv()->domain(), nullptr));
  GCRoot<Toplevel> other(c(), Toplevel::create(builtins_, otherEnv.get()));
  other->registerClassAlias(name("elsewhere"), base);
  EXPECT_EQ(other->getClassByAlias(name("elsewhere")), base);
  EXPECT_EQ(error([&] { t->getClassByAlias(name("elsewhere")); }), 1014);

  // Wrappers: the first registered wins while it lives.
  int native = 0;
  ScriptObject* w1 = make("Dyn");
  EXPECT_EQ(t->getOrAddSharedObjectWrapper(&native, w1), w1->toAtom());
  EXPECT_EQ(t->getOrAddSharedObjectWrapper(&native, make("Dyn")), w1->toAtom());
  EXPECT_EQ(t->findSharedObjectWrapper(&native), w1->toAtom());
  EXPECT_EQ(t->findNumberedWrapper(7), kNullObjectAtom);
  EXPECT_EQ(t->getOrAddNumberedWrapper(7, w1), w1->toAtom());
  EXPECT_EQ(t->findNumberedWrapper(7), w1->toAtom());
}

// The compatibility query reads the running code's flag set: the host
// context's when one is active, else the builtin set (every bit).
TEST_F(ObjectModelTest, CompatibilityQueriesReadTheRunningCodesFlags) {
  for (int32_t n : {504525, 574600, 661330}) EXPECT_TRUE(top()->bugzilla(n)) << n;
  EXPECT_FALSE(top()->bugzilla(12345));
  const struct {
    int32_t level;
    bool bit3, bit12, bit17;
  } cases[] = {{0, false, false, false},
               {3, true, false, false},
               {4, true, true, false},
               {8, true, true, true}};
  for (const auto& k : cases) {
    GCRoot<CompatibilityFlags> flags(c(), CompatibilityFlags::create(c(), k.level));
    void* context[2] = {domainEnv_->get(), flags.get()};
    CallFrameScope frame(core(), reinterpret_cast<uintptr_t>(context) | CallFrameLink::kHostContextBit);
    EXPECT_EQ(top()->bugzilla(504525), k.bit3) << k.level;
    EXPECT_EQ(top()->bugzilla(574600), k.bit12) << k.level;
    EXPECT_EQ(top()->bugzilla(661330), k.bit17) << k.level;
    EXPECT_FALSE(top()->bugzilla(0));
  }
}

// A method bound over the scope of a type other than its declarer: the
// line naming both goes to the core's console, then VerifyError 1107.
TEST_F(ObjectModelTest, DeclarerMismatchReportsOnTheConsole) {
  MethodInfo* errorInit = builtins_->instanceTraits[builtin_classes::kError]->init();
  ASSERT_NE(errorInit->declarer(), nullptr);
  auto [id, cls] = raised([&] { MethodEnv::create(errorInit, top()->builtinScope()); });
  EXPECT_EQ(id, 1107);
  EXPECT_EQ(cls, "VerifyError");
  EXPECT_NE(consoleText().find("ERROR "), std::string::npos) << consoleText();
  EXPECT_NE(consoleText().find("Error"), std::string::npos) << consoleText();
}

TEST_F(ObjectModelTest, ScopesArrayListsInnermostFirst) {
  MethodInfo* fn = pool_->methods[block_.fn];
  ScopeChain* outer = scope_->get();
  ScopeShape* empty = ScopeShape::create(c(), outer->shape()->traits(), 0, 0);
  ScopeChain* none =
      ScopeChain::create(outer->vtable(), outer->abcEnv(), empty, nullptr, top()->publicNamespace());
  EXPECT_EQ(FunctionEnv::create(fn, none)->scopesArray(), kNullObjectAtom);

  Atom inner = make("Dyn")->toAtom();
  Traits* innerTraits = static_cast<ScriptObject*>(atomPointer(inner))->traits();
  ScopeShape* two =
      ScopeShape::extend(c(), outer->shape(), outer->shape()->traits(), &innerTraits, nullptr, 1, nullptr);
  ScopeChain* s =
      ScopeChain::create(outer->vtable(), outer->abcEnv(), two, outer, top()->publicNamespace());
  s->setScope(two->size() - 1, inner);
  Atom array = FunctionEnv::create(fn, s)->scopesArray();
  ASSERT_TRUE(atomIsObject(array));
  auto* a = static_cast<ScriptObject*>(atomPointer(array));
  EXPECT_EQ(a->getUintProperty(0), inner);
  for (int32_t i = 1; i < two->size(); ++i) {
    EXPECT_EQ(a->getUintProperty(uint32_t(i)), s->getScope(two->size() - 1 - i)) << i;
  }
  EXPECT_EQ(a->traits(), top()->builtinClass(builtin_classes::kArray)->instanceTraits());
}

TEST_F(ObjectModelTest, VerifyFailureSwitchEndsTheProcess) {
  core()->config().verifyFailureExits = 1;
  EXPECT_EXIT(top()->throwVerifyError(1107), ::testing::ExitedWithCode(1),
              "VERIFY FAILED: Error #1107: The ABC data is corrupt");
}

}  // namespace
}  // namespace tq
