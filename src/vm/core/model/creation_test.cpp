// The method environment's creation paths (object literals, activation and
// catch scopes) and its property operations (initialization of constants,
// delete, namespace interning).
#include <functional>

#include "vm/core/model/model_fixture.h"

namespace tq {
namespace {

namespace bw = tq::blockwriter;

// K (sealed): const c:int, var v:int. D (dynamic). Functions: act needs an
// activation with slot x; plain needs none.
struct CreationBlock {
  bw::Bytes bytes;
  uint32_t act = 0, plain = 0;
  CreationBlock() {
    bw::BlockWriter w;
    auto& p = w.pool();
    bw::ClassDesc k(p.publicName("K"), w.addMethod({}), w.addMethod({}));
    k.extends(p.publicName("Object")).withFlags(bw::instance_flags::kSealed);
    k.instanceTrait(bw::Trait::constant(p.publicName("c"), 1, p.publicName("int")));
    k.instanceTrait(bw::Trait::slot(p.publicName("v"), 2, p.publicName("int")));
    w.addClass(k);
    bw::ClassDesc d(p.publicName("D"), w.addMethod({}), w.addMethod({}));
    d.extends(p.publicName("Object"));
    w.addClass(d);
    act = w.addMethod(bw::MethodDesc().withFlags(0x02));
    w.addBody(bw::BodyDesc(act, {0x47}).trait(bw::Trait::slot(p.publicName("x"), 1)));
    plain = w.addMethod({});
    w.addBody(bw::BodyDesc(plain, {0x47}));
    w.addScript(bw::ScriptDesc(w.addMethod({})));
    bytes = w.finish();
  }
};

class CreationTest : public testing::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    pool_ = read(block_.bytes);
    abc_ = std::make_unique<GCRoot<AbcEnv>>(c(), AbcEnv::create(pool_, domainEnv_->get()));
    ScopeChain* b = top()->builtinScope();
    scope_ = std::make_unique<GCRoot<ScopeChain>>(
        c(), ScopeChain::create(b->vtable(), abc_->get(), b->shape(), b, top()->publicNamespace()));
    for (int i = 0; i < 2; ++i)
      classes_[i] = std::make_unique<testing::RcRoot<ClassClosure>>(
          c(), top()->newClass(pool_->instanceTraits[uint32_t(i)], top()->objectClass(), scope_->get()));
    actEnv_ = std::make_unique<GCRoot<FunctionEnv>>(
        c(), FunctionEnv::create(pool_->methods[block_.act], scope_->get()));
    plainEnv_ = std::make_unique<GCRoot<FunctionEnv>>(
        c(), FunctionEnv::create(pool_->methods[block_.plain], scope_->get()));
  }
  void TearDown() override {
    plainEnv_.reset();
    actEnv_.reset();
    for (auto& r : classes_) r.reset();
    scope_.reset();
    abc_.reset();
    ModelTest::TearDown();
  }
  ScriptObject* make(int i) {
    Atom argv[1] = {kNullObjectAtom};
    return static_cast<ScriptObject*>(atomPointer(classes_[i]->get()->construct(0, argv)));
  }
  int32_t error(const std::function<void()>& f) { return raised(f).first; }

  CreationBlock block_;
  ConstantPool* pool_ = nullptr;
  std::unique_ptr<GCRoot<AbcEnv>> abc_;
  std::unique_ptr<GCRoot<ScopeChain>> scope_;
  std::unique_ptr<testing::RcRoot<ClassClosure>> classes_[2];
  std::unique_ptr<GCRoot<FunctionEnv>> actEnv_, plainEnv_;
};

// Pairs come off the stack from the top down; names must be Strings.
TEST_F(CreationTest, NewObjectTakesNameValuePairs) {
  MethodEnv* env = plainEnv_->get();
  Atom stack[4] = {str("a"), atomFromInt32(1), str("b"), str("two")};
  ScriptObject* o = env->newObject(2, &stack[3]);
  EXPECT_EQ(o->delegate(), top()->objectClass()->prototype());
  EXPECT_EQ(o->getAtomProperty(str("a")), atomFromInt32(1));
  EXPECT_EQ(text(o->getAtomProperty(str("b"))), "two");
  EXPECT_EQ(env->newObject(0, &stack[3])->getAtomProperty(str("a")), kUndefinedAtom);
  for (Atom bad : {atomFromInt32(3), kNullStringAtom, kNullObjectAtom}) {
    Atom pair[2] = {bad, atomFromInt32(1)};
    EXPECT_EQ(error([&] { env->newObject(1, &pair[1]); }), 1009);
  }
}

// An activation object: the method's activation type, no delegate, its
// slots writable, Object's methods answered; one table per environment. A
// method that needs none gets none.
TEST_F(CreationTest, ActivationAndCatchScopes) {
  MethodEnv* env = actEnv_->get();
  ScriptObject* a = env->newActivation();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->traits(), pool_->methods[block_.act]->activationTraits());
  EXPECT_EQ(a->delegate(), nullptr);
  top()->setPublicProperty(a->toAtom(), "x", atomFromInt32(7));
  EXPECT_EQ(top()->getPublicProperty(a->toAtom(), "x"), atomFromInt32(7));
  ScriptObject* again = env->newActivation(/*runInit=*/true);
  EXPECT_EQ(again->vtable(), a->vtable());
  DispatchTable* objectTable = top()->objectClass()->instanceVTable();
  EXPECT_GE(a->vtable()->methodCount(), objectTable->methodCount());
  for (uint32_t i = 0; i < objectTable->methodCount(); ++i)
    EXPECT_EQ(a->vtable()->methodEnv(i), objectTable->methodEnv(i));
  EXPECT_EQ(plainEnv_->get()->newActivation(), nullptr);

  ScriptObject* plainCatch = env->newCatch(top()->objectClass()->instanceTraits());
  EXPECT_EQ(plainCatch->delegate(), top()->objectClass()->prototype());
  Traits* ct = Traits::makeCatchScopeType(top()->raiser(), pool_, 0, top()->publicNamespace(), name("e"));
  ScriptObject* scope = env->newCatch(ct);
  EXPECT_EQ(scope->traits(), ct);
  EXPECT_EQ(scope->delegate(), nullptr);
  top()->setPublicProperty(scope->toAtom(), "e", str("thrown"));
  EXPECT_EQ(text(top()->getPublicProperty(scope->toAtom(), "e")), "thrown");
  c()->collect(true, false);
  EXPECT_EQ(env->newActivation()->vtable(), a->vtable());
}

// A constant is written only by its type's initializer; other slots by
// anyone.
TEST_F(CreationTest, InitPropertyGuardsConstants) {
  ScriptObject* k = make(0);
  DispatchTable* itable = k->vtable();
  MethodEnv* init = itable->init();
  ASSERT_NE(init, nullptr);
  init->initProperty(k->toAtom(), pub("c"), atomFromInt32(5), itable);
  EXPECT_EQ(top()->getPublicProperty(k->toAtom(), "c"), atomFromInt32(5));
  EXPECT_EQ(error([&] { plainEnv_->get()->initProperty(k->toAtom(), pub("c"), atomFromInt32(6), itable); }),
            1074);
  EXPECT_EQ(top()->getPublicProperty(k->toAtom(), "c"), atomFromInt32(5));
  plainEnv_->get()->initProperty(k->toAtom(), pub("v"), atomFromInt32(9), itable);
  EXPECT_EQ(top()->getPublicProperty(k->toAtom(), "v"), atomFromInt32(9));
}

// A function closes over the caller's scope plus the scope-stack values;
// the block's environment keeps the first environment made for the method.
TEST_F(CreationTest, NewFunctionAndNewClass) {
  MethodEnv* env = plainEnv_->get();
  ScriptObject* k = make(0);
  Atom values[2] = {k->toAtom(), make(1)->toAtom()};
  MethodInfo* m = pool_->methods[block_.act];
  ASSERT_EQ(abc_->get()->methodEnv(uint32_t(m->id())), nullptr);
  FunctionObject* f = env->newFunction(m, values, 2);
  testing::RcRoot<FunctionObject> held(c(), f);
  MethodEnv* fenv = f->getMethodEnv();
  EXPECT_EQ(static_cast<FunctionEnv*>(fenv)->owner(), f);
  EXPECT_EQ(fenv->method(), m);
  EXPECT_EQ(f->delegate(), top()->functionClass()->prototype());
  ScopeChain* chain = fenv->scope();
  int32_t outer = env->scope()->size();
  ASSERT_EQ(chain->size(), outer + 2);
  EXPECT_EQ(chain->getScope(outer), values[0]);
  EXPECT_EQ(chain->getScope(outer + 1), values[1]);
  EXPECT_EQ(chain->shape()->levelTraits(outer), k->traits());
  EXPECT_EQ(abc_->get()->methodEnv(uint32_t(m->id())), fenv);
  FunctionObject* second = env->newFunction(m, nullptr, 0);
  EXPECT_NE(second, f);
  EXPECT_EQ(abc_->get()->methodEnv(uint32_t(m->id())), fenv) << "the first stays registered";
  // Constructing with a function makes a plain Object.
  EXPECT_EQ(top()->functionClass()->instanceVTable()->instanceTable(),
            top()->objectClass()->instanceVTable());

  Traits* kt = pool_->instanceTraits[0];
  ClassClosure* cls = env->newClass(kt, top()->objectClass(), scope_->get(), nullptr, 0);
  EXPECT_EQ(cls->instanceTraits(), kt);
  EXPECT_EQ(error([&] { env->newClass(kt, classes_[1]->get(), scope_->get(), nullptr, 0); }), 1108);
}

TEST_F(CreationTest, XMLNamesOfValues) {
  struct Case {
    Atom value;
    const char* name;  // null: any name
    bool attribute;
  } cases[] = {
      {str("item"), "item", false},        {str("@id"), "id", true},
      {str("*"), nullptr, false},          {str("@*"), nullptr, true},
      {str(""), "", false},                {atomFromInt32(12), "12", false},
      {num(1.5), "1.5", false},            {kTrueAtom, "true", false},
      {top()->publicNamespace()->toAtom(), "", false},
  };
  for (const Case& k : cases) {
    Multiname m;
    top()->toXMLName(k.value, &m);
    SCOPED_TRACE(k.name ? k.name : "*");
    EXPECT_EQ(m.isAttribute(), k.attribute);
    EXPECT_EQ(m.getNamespace(), top()->publicNamespace());
    if (k.name) {
      ASSERT_NE(m.name(), nullptr);
      EXPECT_EQ(utf8Text(m.name()), k.name);
      EXPECT_TRUE(m.name()->isInterned());
    } else {
      EXPECT_TRUE(m.isAnyName());
    }
  }
  for (Atom bad : {kNullObjectAtom, kUndefinedAtom}) {
    Multiname m;
    EXPECT_EQ(error([&] { top()->toXMLName(bad, &m); }), 1010);
  }
}

TEST_F(CreationTest, DeleteAndInternNamespace) {
  MethodEnv* env = plainEnv_->get();
  ScriptObject* d = make(1);
  d->setAtomProperty(str("p"), atomFromInt32(1));
  ScriptObject* k = make(0);
  struct Case {
    Atom value;
    const char* name;
    int32_t error;
    Atom result;
  } cases[] = {
      {kNullObjectAtom, "p", 1009, 0},     {kUndefinedAtom, "p", 1010, 0},
      {atomFromInt32(3), "p", 1120, 0},    {str("s"), "length", 1120, 0},
      {k->toAtom(), "v", 0, kFalseAtom},   {d->toAtom(), "p", 0, kTrueAtom},
      {d->toAtom(), "absent", 0, kTrueAtom},
  };
  for (const Case& c : cases) {
    Atom r = 0;
    EXPECT_EQ(error([&] { r = env->deleteProperty(c.value, pub(c.name)); }), c.error) << c.name;
    if (!c.error) {
      EXPECT_EQ(r, c.result) << c.name;
    }
  }
  EXPECT_EQ(d->getAtomProperty(str("p")), kUndefinedAtom);

  Namespace* ns = top()->publicNamespace();
  EXPECT_EQ(env->internNamespace(ns->toAtom()), core()->internNamespace(ns));
  EXPECT_EQ(error([&] { env->internNamespace(str("ns")); }), 1080);
}

}  // namespace
}  // namespace tq
