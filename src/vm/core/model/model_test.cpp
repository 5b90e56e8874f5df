#include <functional>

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
  uint32_t scriptInit = 0;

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
    scriptInit = method();
    w.addScript(bw::ScriptDesc(scriptInit).trait(bw::Trait::slot(p.publicName("answer"), 1)));
    bytes = w.finish();
  }
};

class ObjectModelTest : public testing::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    pool_ = read(block_.bytes);
    env_ = std::make_unique<GCRoot<AbcEnv>>(c(), AbcEnv::create(pool_, domainEnv_->get()));
    ScopeChain* b = top()->builtinScope();
    scope_ = std::make_unique<GCRoot<ScopeChain>>(
        c(), ScopeChain::create(b->vtable(), env_->get(), b->shape(), b, top()->publicNamespace()));
  }
  void TearDown() override {
    for (auto& r : classes_) r.reset();
    scope_.reset();
    env_.reset();
    ModelTest::TearDown();
  }
  void on(uint32_t method, MethodImpl f) { ModelTest::on(pool_, pool_->methods[method], f); }
  ClassClosure* cls(const char* n) {
    for (uint32_t i = 0; i < pool_->classCount(); ++i) {
      Traits* t = pool_->instanceTraits[i];
      if (utf8Text(t->name()) != n) continue;
      if (!classes_[i]) {
        classes_[i] = std::make_unique<GCRoot<ClassClosure>>(c());
        ClassClosure* base = nullptr;
        Traits* bt = t->base();
        if (bt->pool() == pool_)
          base = cls(utf8Text(bt->name()).c_str());
        else
          base = top()->objectClass();
        *classes_[i] = top()->newClass(t, base, scope_->get());
      }
      return classes_[i]->get();
    }
    return nullptr;
  }
  ScriptObject* make(const char* n) {
    Atom argv[1] = {kNullObjectAtom};
    return static_cast<ScriptObject*>(atomPointer(cls(n)->construct(0, argv)));
  }
  Atom get(Atom o, const char* n) { return top()->getPublicProperty(o, n); }
  void set(Atom o, const char* n, Atom v) { top()->setPublicProperty(o, n, v); }
  int32_t error(const std::function<void()>& f) { return raised(f).first; }

  TestBlock block_;
  ConstantPool* pool_ = nullptr;
  std::unique_ptr<GCRoot<AbcEnv>> env_;
  std::unique_ptr<GCRoot<ScopeChain>> scope_;
  std::unique_ptr<GCRoot<ClassClosure>> classes_[8];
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
  for (int round = 0; round < 3; ++round) {
    if (round == 1) core()->internUint32(5);
    if (round == 2) c()->collect(true, false);
    EXPECT_EQ(error([&] { sealed->getUintProperty(5); }), 1069) << round;
    EXPECT_EQ(error([&] { sealed->getAtomProperty(str("5")); }), 1069) << round;
    EXPECT_EQ(error([&] { sealed->getUintProperty(300000000); }), 1069) << round;
  }
  proto->setUintProperty(5, str("five"));
  EXPECT_EQ(text(sealed->getUintProperty(5)), "five");
  EXPECT_EQ(text(sealed->getAtomProperty(str("5"))), "five");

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

}  // namespace
}  // namespace tq
