#include "vm/core/model/runtime_helpers.h"

#include <cmath>
#include <functional>

#include "vm/core/model/model_fixture.h"
#include "vm/core/pool/type_env.h"

namespace tq {
namespace {

namespace bw = tq::blockwriter;

// One class with a binding of each kind the call and construct paths tell
// apart: Holder (dynamic) with untyped slots v and w, method m, getter g,
// setter-only st; a script defining it.
struct HelperBlock {
  bw::Bytes bytes;
  uint32_t m = 0, g = 0, st = 0;

  HelperBlock() {
    bw::BlockWriter w;
    auto& p = w.pool();
    auto method = [&] { return w.addMethod(bw::MethodDesc()); };
    bw::ClassDesc holder(p.publicName("Holder"), method(), method());
    holder.extends(p.publicName("Object"));
    holder.instanceTrait(bw::Trait::slot(p.publicName("v"), 1, bw::kNone));
    holder.instanceTrait(bw::Trait::slot(p.publicName("w"), 2, bw::kNone));
    m = method();
    g = method();
    st = method();
    holder.instanceTrait(bw::Trait::method(p.publicName("m"), m));
    holder.instanceTrait(bw::Trait::getter(p.publicName("g"), g));
    holder.instanceTrait(bw::Trait::setter(p.publicName("st"), st));
    w.addClass(holder);
    // The world has no void type yet: a stand-in carries its number.
    bw::ClassDesc voidType(p.publicName("VoidStandIn"), method(), method());
    voidType.extends(p.publicName("Object"));
    w.addClass(voidType);
    w.addScript(bw::ScriptDesc(method()));
    bytes = w.finish();
  }
};

Atom gGetterResult = kUndefinedAtom;

class RuntimeHelpersTest : public testing::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    pool_ = read(block_.bytes);
    on(pool_, pool_->methods[block_.g], [](MethodEnv*, int32_t, Atom*) { return gGetterResult; });
    pool_->instanceTraits[1]->setBuiltinTypeNumber(builtin_types::kVoid);
    abc_ = std::make_unique<GCRoot<AbcEnv>>(c(), AbcEnv::create(pool_, domainEnv_->get()));
    ScopeChain* b = top()->builtinScope();
    scope_ = std::make_unique<GCRoot<ScopeChain>>(
        c(), ScopeChain::create(b->vtable(), abc_->get(), b->shape(), b, top()->publicNamespace()));
    holderClass_ = std::make_unique<testing::RcRoot<ClassClosure>>(
        c(), top()->newClass(pool_->instanceTraits[0], top()->objectClass(), scope_->get()));
  }
  void TearDown() override {
    kept_.clear();
    holderClass_.reset();
    scope_.reset();
    abc_.reset();
    ModelTest::TearDown();
  }
  // Counted objects the test holds stay counted: the stack alone does not
  // keep them from being reaped.
  template <class T>
  T* keep(T* o) {
    kept_.push_back(std::make_unique<testing::RcRoot<ScriptObject>>(c(), o));
    return o;
  }
  ScriptObject* holder() {
    Atom argv[1] = {kNullObjectAtom};
    return keep(static_cast<ScriptObject*>(atomPointer((*holderClass_)->construct(0, argv))));
  }
  ScriptObject* plain() {
    return keep(ScriptObject::create(top()->objectClass()->instanceVTable(),
                                     top()->objectClass()->prototype()));
  }
  Atom boxedFloat(float f) { return atomBoxFloat(c(), f); }
  int32_t error(const std::function<void()>& f) { return raised(f).first; }
  MethodEnv* env() { return top()->objectClass()->instanceVTable()->init(); }

  HelperBlock block_;
  ConstantPool* pool_ = nullptr;
  std::unique_ptr<GCRoot<AbcEnv>> abc_;
  std::unique_ptr<GCRoot<ScopeChain>> scope_;
  std::unique_ptr<testing::RcRoot<ClassClosure>> holderClass_;
  std::vector<std::unique_ptr<testing::RcRoot<ScriptObject>>> kept_;
};

// The three additions: interpreted code keeps a safe-integer sum as an
// integer word where precompiled code gives a double; strings concatenate;
// floats stay floats only where the version knows them.
TEST_F(RuntimeHelpersTest, AdditionVariants) {
  using AddFn = Atom (*)(ScriptCore*, Atom, Atom);
  const Atom big = atomFromInt32(1 << 30);
  const Atom safeMax = atomFromInt64(int64_t(1) << 52);
  enum Expect { kIntWord, kDouble, kFloat, kText };
  struct Row {
    const char* what;
    AddFn add;
    Atom l, r;
    Expect kind;
    double number;
    const char* text;
  } rows[] = {
      {"int sum 2^31, interpreted", addWithFloat, big, big, kIntWord, 2147483648.0, nullptr},
      {"int sum 2^31, precompiled", aotAdd, big, big, kDouble, 2147483648.0, nullptr},
      {"int sum 2^53, interpreted", addWithFloat, safeMax, safeMax, kDouble, 9007199254740992.0, nullptr},
      {"int sum 7, precompiled", aotAdd, atomFromInt32(3), atomFromInt32(4), kIntWord, 7, nullptr},
      {"1 + a", addWithFloat, atomFromInt32(1), str("a"), kText, 0, "1a"},
      {"1 + a, old", addWithoutFloat, atomFromInt32(1), str("a"), kText, 0, "1a"},
      {"a + 1, precompiled", aotAdd, str("a"), atomFromInt32(1), kText, 0, "a1"},
      {"1 + a, precompiled", aotAdd, atomFromInt32(1), str("a"), kText, 0, "1a"},
      {"null + a", addWithFloat, kNullObjectAtom, str("a"), kText, 0, "nulla"},
      {"floats", addWithFloat, boxedFloat(1.5f), boxedFloat(2.25f), kFloat, 3.75, nullptr},
      {"floats, old", addWithoutFloat, boxedFloat(1.5f), boxedFloat(2.25f), kDouble, 3.75, nullptr},
      {"floats, precompiled", aotAdd, boxedFloat(1.5f), boxedFloat(2.25f), kFloat, 3.75, nullptr},
      {"float + int", addWithFloat, boxedFloat(1.5f), atomFromInt32(1), kDouble, 2.5, nullptr},
      {"true + 1", aotAdd, kTrueAtom, atomFromInt32(1), kIntWord, 2, nullptr},
      {"1.5 + 2", aotAdd, num(1.5), atomFromInt32(2), kDouble, 3.5, nullptr},
      {"undefined + 1", addWithFloat, kUndefinedAtom, atomFromInt32(1), kDouble, NAN, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Atom v = r.add(core(), r.l, r.r);
    switch (r.kind) {
      case kIntWord:
        ASSERT_TRUE(atomIsInteger(v));
        EXPECT_EQ(double(atomGetInt(v)), r.number);
        break;
      case kDouble:
        ASSERT_TRUE(atomIsDouble(v));
        if (std::isnan(r.number))
          EXPECT_TRUE(std::isnan(atomDoubleValue(v)));
        else
          EXPECT_EQ(atomDoubleValue(v), r.number);
        break;
      case kFloat:
        ASSERT_TRUE(atomIsFloat(v));
        EXPECT_EQ(double(atomFloatValue(v)), r.number);
        break;
      case kText:
        ASSERT_TRUE(atomIsString(v));
        EXPECT_EQ(text(v), r.text);
        break;
    }
  }
  Atom right = str("xy");
  EXPECT_EQ(aotAdd(core(), str(""), right), right) << "an empty left string gives the right one";
}

TEST_F(RuntimeHelpersTest, NegateNumeric) {
  Atom zero = negateNumeric(core(), atomFromInt32(0));
  ASSERT_TRUE(atomIsDouble(zero));
  EXPECT_TRUE(std::signbit(atomDoubleValue(zero))) << "0 negates to -0";
  Atom edge = negateNumeric(core(), atomFromInt64(-(int64_t(1) << 53)));
  ASSERT_TRUE(atomIsDouble(edge));
  EXPECT_EQ(atomDoubleValue(edge), 9007199254740992.0);
  EXPECT_EQ(negateNumeric(core(), atomFromInt32(5)), atomFromInt32(-5));
  EXPECT_EQ(negateNumeric(core(), atomFromInt64(int64_t(1) << 40)), atomFromInt64(-(int64_t(1) << 40)));
  Atom f = negateNumeric(core(), boxedFloat(1.5f));
  ASSERT_TRUE(atomIsFloat(f));
  EXPECT_EQ(atomFloatValue(f), -1.5f);
  EXPECT_EQ(negateNumeric(core(), str("3")), atomFromInt32(-3));
}

// Toplevel::coerce by target type, and the check-only class and namespace
// coercions of precompiled code (objects only: a string is no String
// object there).
TEST_F(RuntimeHelpersTest, Coercions) {
  Traits* holderTraits = pool_->instanceTraits[0];
  Traits* voidTraits = pool_->instanceTraits[1];
  Traits* intTraits = top()->builtinClass(builtin_classes::kInt)->instanceTraits();
  Traits* uintTraits = top()->builtinClass(builtin_classes::kUint)->instanceTraits();
  Traits* numberTraits = top()->builtinClass(builtin_classes::kNumber)->instanceTraits();
  Traits* stringTraits = top()->builtinClass(builtin_classes::kString)->instanceTraits();
  EXPECT_EQ(top()->coerce(kUndefinedAtom, holderTraits), kNullObjectAtom);
  EXPECT_EQ(top()->coerce(kUndefinedAtom, voidTraits), kUndefinedAtom);
  EXPECT_EQ(top()->coerce(kNullObjectAtom, voidTraits), kUndefinedAtom);
  EXPECT_EQ(top()->coerce(atomFromInt64((int64_t(1) << 32) + 5), intTraits), atomFromInt32(5));
  EXPECT_EQ(top()->coerce(atomFromInt32(-1), uintTraits), atomFromUint32(0xFFFFFFFFu));
  Atom d = num(2.5);
  EXPECT_EQ(top()->coerce(d, numberTraits), d) << "a double stays the same word";
  EXPECT_EQ(error([&] { top()->coerce(plain()->toAtom(), holderTraits); }), 1034);

  ScriptObject* h = holder();
  Namespace* ns = top()->publicNamespace();
  struct Row {
    Atom v;
    const Traits* type;  // null: the namespace check
    int32_t error;
  } rows[] = {
      {kNullObjectAtom, holderTraits, 0}, {kUndefinedAtom, holderTraits, 0},
      {h->toAtom(), holderTraits, 0},     {plain()->toAtom(), holderTraits, 1034},
      {str("s"), stringTraits, 1034},     {atomFromInt32(1), holderTraits, 1034},
      {ns->toAtom(), nullptr, 0},         {kUndefinedAtom, nullptr, 0},
      {str("ns"), nullptr, 1034},         {h->toAtom(), nullptr, 1034},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(&r - rows);
    EXPECT_EQ(error([&] {
                if (r.type)
                  aotCoerceToClass(env(), r.v, r.type);
                else
                  aotCoerceToNamespace(env(), r.v);
              }),
              r.error);
  }
  std::string message = raisedMessage([&] { throwCoercionError(env(), str("s"), holderTraits); });
  EXPECT_EQ(message, "Error #1034: Type Coercion failed: cannot convert s to Holder.");
}

// The dispatch table of each kind of value; null and undefined raise.
TEST_F(RuntimeHelpersTest, DispatchTablesOfValues) {
  auto itable = [&](uint32_t cls) { return top()->builtinClass(cls)->instanceVTable(); };
  ScriptObject* h = holder();
  struct Row {
    Atom v;
    DispatchTable* table;
    int32_t error;
  } rows[] = {
      {h->toAtom(), h->vtable(), 0},
      {str("s"), itable(builtin_classes::kString), 0},
      {top()->publicNamespace()->toAtom(), itable(builtin_classes::kNamespace), 0},
      {boxedFloat(1), itable(builtin_classes::kFloat), 0},
      {kTrueAtom, itable(builtin_classes::kBoolean), 0},
      {atomFromInt32(3), itable(builtin_classes::kNumber), 0},
      {num(0.5), itable(builtin_classes::kNumber), 0},
      {kNullObjectAtom, nullptr, 1009},
      {kNullStringAtom, nullptr, 1009},
      {0, nullptr, 1009},
      {kUndefinedAtom, nullptr, 1010},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(&r - rows);
    DispatchTable* got = nullptr;
    EXPECT_EQ(error([&] { got = aotToDispatchTable(env(), r.v); }), r.error);
    EXPECT_EQ(got, r.table);
  }
}

// Calls and construction by binding kind, with the errors each kind gives.
TEST_F(RuntimeHelpersTest, CallAndConstructByBinding) {
  ScriptObject* h = holder();
  Atom r = h->toAtom();
  h->setSlotAtom(0, atomFromInt32(7));  // v
  DispatchTable* vt = h->vtable();
  auto call = [&](const char* name) {
    Multiname m = pub(name);
    Atom argv[1] = {r};
    top()->callPropertyByBinding(r, m, 0, argv, vt, top()->getBindingForCall(vt->traits(), m));
  };
  auto construct = [&](const char* name) {
    Atom argv[1] = {r};
    return top()->constructPropertyByBinding(pub(name), 0, argv, vt);
  };
  EXPECT_EQ(error([&] { call("st"); }), 1077);
  EXPECT_EQ(raisedMessage([&] { call("v"); }), "Error #1006: value is not a function.");
  gGetterResult = atomFromInt32(1);
  EXPECT_EQ(raisedMessage([&] { call("g"); }), "Error #1006: value is not a function.");
  EXPECT_EQ(error([&] { construct("m"); }), 1064);
  EXPECT_EQ(error([&] { construct("st"); }), 1077);
  EXPECT_EQ(error([&] { construct("g"); }), 1007) << "a getter giving no object";
  // A slot holding no class or function: older content constructs what is
  // there (nothing here), newer content is told it is no constructor.
  bool lenient = core()->currentCompatibilityBits() & 0x2;
  EXPECT_EQ(error([&] { construct("v"); }), lenient ? 1007 : 1115);
  EXPECT_EQ(error([&] { construct("absent"); }), 1007);
  // A class held in a slot, by a getter, or as a dynamic property constructs.
  Atom cls = top()->objectClass()->toAtom();
  h->setSlotAtom(1, cls);  // w
  gGetterResult = cls;
  top()->setPublicProperty(r, "dyn", cls);
  for (const char* name : {"w", "g", "dyn"}) {
    SCOPED_TRACE(name);
    Atom made = construct(name);
    ASSERT_TRUE(atomIsObject(made));
    EXPECT_EQ(static_cast<ScriptObject*>(atomPointer(made))->traits(),
              top()->objectClass()->instanceTraits());
  }
  // A primitive's method comes from its prototype; a missing one is no
  // function.
  Atom n = atomFromInt32(1);
  Atom argv[1] = {n};
  DispatchTable* nt = top()->toDispatchTable(n);
  EXPECT_EQ(raisedMessage([&] {
              top()->callPropertyByBinding(n, pub("absent"), 0, argv, nt, 0);
            }),
            "Error #1006: value is not a function.");
}

// Type application, the not-a-function raisers and the domain-memory range
// error.
TEST_F(RuntimeHelpersTest, Raisers) {
  Atom none[1] = {0};
  EXPECT_EQ(error([&] { applyTypeArguments(top(), atomFromInt32(1), 1, none); }), 1127);
  EXPECT_EQ(error([&] { applyTypeArguments(env(), plain()->toAtom(), 1, none); }), 1127);
  EXPECT_EQ(raisedMessage([&] { throwNotAFunction(top()); }), "Error #1006: value is not a function.");
  EXPECT_EQ(error([&] { throwNotAFunction(env()); }), 1006);
  EXPECT_EQ(raised([&] { throwDomainMemoryRangeError(env()); }),
            std::make_pair(1506, std::string("RangeError")));
}

// Which code defined an object: a function answers its block's host
// context, other objects the context of their class's block; the jitter
// entries call through (with the delay switched on too).
TEST_F(RuntimeHelpersTest, DefiningContextsAndJitterCalls) {
  int marker = 0;
  abc_->get()->setCodeContext(&marker);
  ScriptObject* h = holder();
  MethodEnv* menv = h->vtable()->methodEnv(bindingIndex(top()->getBinding(h->traits(), pub("m"))));
  FunctionEnv* fenv = FunctionEnv::create(menv->method(), menv->scope());
  FunctionObject* f =
      keep(FunctionObject::create(top()->functionClass()->instanceVTable(), fenv, nullptr));
  EXPECT_TRUE(ScriptObject::isFunction(f));
  EXPECT_FALSE(ScriptObject::isFunction(h));
  EXPECT_FALSE(ScriptObject::isFunction(nullptr));
  EXPECT_EQ(ScriptObject::functionDefiningContext(f), &marker);
  EXPECT_EQ(ScriptObject::functionDefiningContext(h), nullptr);
  EXPECT_EQ(ScriptObject::definingContext(h), &marker);
  EXPECT_EQ(ScriptObject::definingContext(f), nullptr);
  EXPECT_EQ(ScriptObject::definingContext(nullptr), nullptr);

  static int calls;
  calls = 0;
  on(pool_, menv->method(), [](MethodEnv*, int32_t argc, Atom*) {
    ++calls;
    return atomFromInt32(argc);
  });
  // The environment took its entry when made: a new function for the new one.
  FunctionObject* counted = keep(FunctionObject::create(
      top()->functionClass()->instanceVTable(), FunctionEnv::create(menv->method(), menv->scope()),
      nullptr));
  for (int32_t jitter : {0, 50}) {
    core()->config().eventJitterMicros = jitter;
    Atom argv[3] = {kNullObjectAtom, atomFromInt32(1), atomFromInt32(2)};
    EXPECT_EQ(counted->callWithEventJitter(2, argv), atomFromInt32(2));
    EXPECT_EQ(counted->callNoArgsWithEventJitter(), atomFromInt32(0));
    EXPECT_EQ(top()->callValueWithEventJitter(counted->toAtom(), 2, argv), atomFromInt32(2));
    EXPECT_EQ(error([&] { top()->callValueWithEventJitter(atomFromInt32(1), 0, argv); }), 1006);
  }
  EXPECT_EQ(calls, 6);
}

// A thrown value as the telemetry report names it: an object by its class
// (its own string conversion would run script code), anything else by its
// string.
TEST_F(RuntimeHelpersTest, ThrownValueTextNamesTheClass) {
  std::string out;
  core()->appendThrownValueText(holder()->toAtom(), out);
  EXPECT_EQ(out, "Holder");
  out.clear();
  core()->appendThrownValueText(num(1.5), out);
  EXPECT_EQ(out, "1.5");
}

// Loads and stores of domain memory: little-endian, unaligned, the 32-bit
// load signed and the narrow ones unsigned.
TEST_F(RuntimeHelpersTest, DomainMemoryPrimitives) {
  namespace dm = domain_memory;
  uint8_t mem[16] = {};
  dm::store32(mem + 1, -2);
  EXPECT_EQ(dm::load32(mem + 1), -2);
  EXPECT_EQ(mem[1], 0xFE);
  EXPECT_EQ(dm::load16(mem + 1), 0xFFFEu);
  EXPECT_EQ(dm::load8(mem + 4), 0xFFu);
  dm::store16(mem + 5, 0x12345);
  EXPECT_EQ(dm::load16(mem + 5), 0x2345u);
  dm::store8(mem + 7, 0x1FF);
  EXPECT_EQ(dm::load8(mem + 7), 0xFFu);
  dm::storeFloat32(mem + 9, 0.1);
  EXPECT_EQ(dm::loadFloat32(mem + 9), double(0.1f));
  dm::storeFloat64(mem + 3, -2.5);
  EXPECT_EQ(dm::loadFloat64(mem + 3), -2.5);
}

}  // namespace
}  // namespace tq
