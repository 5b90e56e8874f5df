// The method environment's creation paths (object literals, activation and
// catch scopes) and its property operations (initialization of constants,
// delete, namespace interning).
#include <functional>
#include <string>
#include <vector>

#include "vm/core/errors/call_stack.h"
#include "vm/core/model/builtin_seams.h"
#include "vm/core/model/model_fixture.h"
#include "vm/core/objects/diagnostics_hooks.h"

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
  // A name given twice keeps its first pair's value: the pairs are set from
  // the top of the stack down, so the first pair is set last.
  Atom twice[6] = {str("a"), atomFromInt32(1), str("b"), atomFromInt32(2), str("a"),
                   atomFromInt32(3)};
  ScriptObject* d = env->newObject(3, &twice[5]);
  EXPECT_EQ(d->getAtomProperty(str("a")), atomFromInt32(1));
  EXPECT_EQ(d->getAtomProperty(str("b")), atomFromInt32(2));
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

// The builtin library's QName class and object codec as far as these tests
// need them: QName objects are instances of the builtin QName class whose
// parts are kept here by address; the codec records what it was given.
struct FakeLibrary {
  struct QName {
    uintptr_t object;
    Atom uri;
    std::string local;  // "*": any name
    bool attribute;
  };
  static inline std::vector<QName> qnames;
  static inline Toplevel* toplevel = nullptr;
  static inline std::vector<std::string> calls;

  static ScriptObject* newQName(Toplevel* t, Atom uri, const std::string& local, bool attribute) {
    Atom argv[1] = {kNullObjectAtom};
    auto* o = static_cast<ScriptObject*>(
        atomPointer(t->builtinClass(builtin_classes::kQName)->construct(0, argv)));
    qnames.push_back({reinterpret_cast<uintptr_t>(o), uri, local, attribute});
    return o;
  }
  static bool parts(ScriptObject* o, Atom* uri, String** local, bool* attribute) {
    for (const QName& q : qnames) {
      if (q.object != reinterpret_cast<uintptr_t>(o)) continue;
      *uri = q.uri;
      *local = q.local == "*" ? nullptr : toplevel->core()->internStringUTF8(q.local.c_str());
      *attribute = q.attribute;
      return true;
    }
    return false;
  }
  static ScriptObject* make(Toplevel* t, Atom name, bool attribute) {
    calls.push_back("make " + utf8Text(static_cast<String*>(atomPointer(name))) +
                    (attribute ? " @" : ""));
    return newQName(t, kNullStringAtom, utf8Text(static_cast<String*>(atomPointer(name))), attribute);
  }
  static Atom read(Toplevel* t, ScriptObject* input) {
    calls.push_back(t == toplevel && input ? "read" : "read?");
    return atomFromInt32(7);
  }
  static void write(Toplevel* t, ScriptObject* output, Atom value) {
    calls.push_back(t == toplevel && output ? "write " + std::to_string(atomToInt32(value)) : "write?");
  }

  // Installed for the lifetime of the scope.
  class Installed {
   public:
    explicit Installed(Toplevel* t) : saved_(copy(builtinSeams())) {
      qnames.clear();
      calls.clear();
      toplevel = t;
      BuiltinSeams& s = builtinSeams();
      s.qnameParts.store(parts);
      s.makeQName.store(make);
      s.readObject.store(read);
      s.writeObject.store(write);
    }
    ~Installed() {
      BuiltinSeams& s = builtinSeams();
      s.qnameParts.store(saved_.qnameParts);
      s.makeQName.store(saved_.makeQName);
      s.readObject.store(saved_.readObject);
      s.writeObject.store(saved_.writeObject);
      qnames.clear();
    }

   private:
    struct Saved {
      decltype(&FakeLibrary::parts) qnameParts;
      decltype(&FakeLibrary::make) makeQName;
      decltype(&FakeLibrary::read) readObject;
      decltype(&FakeLibrary::write) writeObject;
    };
    static Saved copy(BuiltinSeams& s) {
      return {s.qnameParts.load(), s.makeQName.load(), s.readObject.load(), s.writeObject.load()};
    }
    Saved saved_;
  };
};

// QName values name their own namespace (any namespace without a URI),
// local name and attribute mark; toAttributeName keeps an attribute QName
// and makes one from any other name.
TEST_F(CreationTest, QNamesAsXMLNamesAndAttributeNames) {
  FakeLibrary::Installed library(top());
  testing::RcRoot<ScriptObject> plain(c(), FakeLibrary::newQName(top(), str("urn:a"), "x", false));
  testing::RcRoot<ScriptObject> anyAttr(c(), FakeLibrary::newQName(top(), kNullStringAtom, "*", true));
  Multiname m;
  top()->toXMLName(plain->toAtom(), &m);
  ASSERT_NE(m.getNamespace(), nullptr);
  EXPECT_EQ(utf8Text(m.getNamespace()->uri()), "urn:a");
  EXPECT_EQ(utf8Text(m.name()), "x");
  EXPECT_FALSE(m.isAttribute());
  top()->toXMLName(anyAttr->toAtom(), &m);
  EXPECT_TRUE(m.isAnyNamespace());
  EXPECT_TRUE(m.isAnyName());
  EXPECT_TRUE(m.isAttribute());

  EXPECT_EQ(top()->toAttributeName(anyAttr->toAtom()), anyAttr->toAtom());
  EXPECT_TRUE(FakeLibrary::calls.empty());
  Atom made = top()->toAttributeName(str("id"));
  EXPECT_NE(made, str("id"));
  top()->toAttributeName(top()->publicNamespace()->toAtom());
  EXPECT_EQ(FakeLibrary::calls, (std::vector<std::string>{"make id @", "make  @"}));
  for (Atom bad : {kNullObjectAtom, kUndefinedAtom, atomFromInt32(1), kTrueAtom, num(2.5)})
    EXPECT_EQ(error([&] { top()->toAttributeName(bad); }), 1010);
}

TEST_F(CreationTest, AttributeNameWithoutTheQNameClassEndsTheProcess) {
  EXPECT_DEATH(top()->toAttributeName(str("id")), "QName class is not linked");
}

// A name with a namespace set also looks in the default XML namespace of the
// running code, unless a namespace of that URI and kind is there already; a
// qualified name is left as it is.
TEST_F(CreationTest, XMLMultinamesAddTheDefaultNamespace) {
  Namespace* pub = top()->publicNamespace();
  Namespace* x = core()->internNamespace(core()->newNamespaceForUri(name("urn:x"), Namespace::kNamespace));
  Multiname m;
  EXPECT_EQ(error([&] { top()->toXMLMultiname(Multiname(NamespaceSet::createSingle(c(), pub), name("a")), &m); }),
            1082);
  CallFrameScope frame(core(), 0);
  frame.link().setDefaultXmlNamespace(
      core()->newNamespaceForUri(core()->newStringUTF8("urn:x"), Namespace::kNamespace));
  EXPECT_EQ(utf8Text(top()->defaultXMLNamespace()->uri()), "urn:x");

  Multiname qualified(pub, name("@b"));
  top()->toXMLMultiname(qualified, &m);
  EXPECT_EQ(m.getNamespace(), pub);
  EXPECT_EQ(utf8Text(m.name()), "@b");
  EXPECT_FALSE(m.isAttribute());

  struct Case {
    Namespace* in;
    const char* name;
    int32_t namespaces;  // after the conversion
    const char* local;   // null: any name
    bool attribute;
  } cases[] = {
      {pub, "a", 2, "a", false}, {x, "a", 1, "a", false},  {pub, "*", 2, nullptr, false},
      {pub, "@b", 2, "b", true}, {pub, "@*", 2, nullptr, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    NamespaceSet* set = NamespaceSet::createSingle(c(), k.in);
    top()->toXMLMultiname(Multiname(set, name(k.name)), &m);
    ASSERT_TRUE(m.isNamespaceSet());
    ASSERT_EQ(m.namespaceCount(), k.namespaces);
    EXPECT_EQ(m.getNamespace(0), k.in);
    if (k.namespaces == 1) {
      EXPECT_EQ(m.nsSet(), set);
    }
    if (k.namespaces == 2) {
      EXPECT_EQ(utf8Text(m.getNamespace(1)->uri()), "urn:x");
      EXPECT_EQ(m.nsSet()->containsPublic(), k.in == pub);
    }
    EXPECT_EQ(m.isAttribute(), k.attribute);
    if (k.local) {
      EXPECT_EQ(utf8Text(m.name()), k.local);
    } else {
      EXPECT_TRUE(m.isAnyName());
    }
  }
}

// Descendants and filters: XML values only; others name their type. An
// XML value's public names are its children even where XML has a method.
TEST_F(CreationTest, DescendantsFiltersAndXMLChildNames) {
  MethodEnv* env = plainEnv_->get();
  Atom argv[1] = {kNullObjectAtom};
  testing::RcRoot<ScriptObject> xml(c(), static_cast<ScriptObject*>(atomPointer(
                                             top()->builtinClassNamed("XML")->construct(0, argv))));
  testing::RcRoot<ScriptObject> list(c(), static_cast<ScriptObject*>(atomPointer(
                                              top()->builtinClassNamed("XMLList")->construct(0, argv))));
  env->checkFilter(xml->toAtom());
  env->checkFilter(list->toAtom());
  const struct {
    Atom value;
    const char* type;
  } cases[] = {{make(0)->toAtom(), "K"},
               {atomFromInt32(1), "Number"},
               {str("s"), "String"},
               {kNullObjectAtom, "null"},
               {kUndefinedAtom, "void"}};
  for (const auto& k : cases) {
    EXPECT_EQ(raisedMessage([&] { env->checkFilter(k.value); }),
              std::string("Error #1123: Filter operator not supported on type ") + k.type + ".");
    EXPECT_EQ(raisedMessage([&] { env->getDescendants(k.value, pub("a")); }),
              std::string("Error #1016: Descendants operator (..) not supported on type ") + k.type + ".");
  }

  // "children" is a method of XML: a plain object's read would give a
  // closure and its write 1037; an XML value asks its own properties.
  Multiname children = pub("children");
  EXPECT_EQ(error([&] { top()->getProperty(xml->toAtom(), children, xml->vtable()); }), 1069);
  EXPECT_EQ(error([&] { top()->setProperty(xml->toAtom(), children, kTrueAtom, xml->vtable()); }),
            1056);
  // XML keeps no dynamic table of its own.
  EXPECT_EQ(xml->traits()->dynamicTableOffset(), 0u);
}

// Messages name the internal Vector classes as script code writes them.
TEST_F(CreationTest, MessagesNameVectorClassesByDisplayName) {
  Traits** builtins = core()->builtinTraits();
  EXPECT_EQ(raisedMessage([&] { top()->coerce(str("x"), builtins[builtin_types::kVectorInt]); }),
            "Error #1034: Type Coercion failed: cannot convert x to Vector.<int>.");
  EXPECT_EQ(raisedMessage([&] { top()->coerce(str("x"), builtins[builtin_types::kVectorObject]); }),
            "Error #1034: Type Coercion failed: cannot convert x to Vector.<*>.");
}

// readObject and writeObject: object encoding 3 and up go to the codec.
TEST_F(CreationTest, SerialisationChecksTheEncoding) {
  ScriptObject* stream = make(1);
  for (uint32_t encoding : {0u, 1u, 2u}) {
    EXPECT_EQ(raisedMessage([&] { top()->readObject(encoding, stream); }),
              "Error #1508: The value specified for argument objectEncoding is invalid.");
    EXPECT_EQ(raised([&] { top()->writeObject(encoding, stream, kTrueAtom); }).second,
              "ArgumentError");
  }
  EXPECT_DEATH(top()->readObject(3, stream), "object codec is not linked");
  FakeLibrary::Installed library(top());
  EXPECT_EQ(top()->readObject(3, stream), atomFromInt32(7));
  top()->writeObject(3, stream, atomFromInt32(5));
  EXPECT_EQ(FakeLibrary::calls, (std::vector<std::string>{"read", "write 5"}));
}

// Making a class and an activation object runs under a labelled frame when
// the core has a sampler (the hook answers a label), and under none without.
TEST_F(CreationTest, SamplerSeesClassAndActivationCreation) {
  static std::vector<std::string> asked;
  static std::vector<std::string> seen;
  asked.clear();
  seen.clear();
  auto previous = diagnosticsHooks().pseudoFrameName.exchange(
      [](ScriptCore* core, const char* label) -> String* {
        asked.push_back(label);
        return core->internStringUTF8(label);
      });
  // The class initializer looks at the top of the call stack.
  on(pool_, pool_->classTraits[1]->init(), [](MethodEnv* env, int32_t, Atom*) {
    auto* top = static_cast<CallStackEntry*>(env->core()->debugCallStack());
    seen.push_back(top && top->label() ? utf8Text(top->label()) : "-");
    return kUndefinedAtom;
  });
  MethodEnv* env = plainEnv_->get();
  env->newClass(pool_->instanceTraits[1], top()->objectClass(), scope_->get(), nullptr, 0);
  EXPECT_NE(actEnv_->get()->newActivation(), nullptr);
  EXPECT_EQ(core()->debugCallStack(), nullptr);
  diagnosticsHooks().pseudoFrameName.store(nullptr);
  env->newClass(pool_->instanceTraits[1], top()->objectClass(), scope_->get(), nullptr, 0);
  diagnosticsHooks().pseudoFrameName.store(previous);
  EXPECT_EQ(asked, (std::vector<std::string>{"[newclass]", "[activation-object]"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"[newclass]", "-"}));
}

// A base whose record restricts subclassing to its own block: a subclass
// from the same block constructs, one from another block gets the creator
// that raises ArgumentError 2012 with its name (construction and the
// checked no-argument path alike); a class of the other block extending the
// allowed subclass is not restricted.
TEST_F(CreationTest, RestrictedBaseRefusesSubclassesOfOtherBlocks) {
  auto block = [](std::vector<std::pair<const char*, const char*>> classes) {
    bw::BlockWriter w;
    auto& p = w.pool();
    for (auto [name, base] : classes) {
      bw::ClassDesc d(p.publicName(name), w.addMethod({}), w.addMethod({}));
      d.extends(p.publicName(base));
      w.addClass(d);
    }
    w.addScript(bw::ScriptDesc(w.addMethod({})));
    return w.finish();
  };
  static const NativeClassRecord restricted{.classNumber = 0, .restrictedSubclassing = 1};
  AbcLoadContext ctx;
  ctx.nativeClasses = {&restricted, nullptr};
  ConstantPool* own = readBlock(env_.get(), block({{"RBase", "Object"}, {"RNear", "RBase"}}), &raiser_, &ctx);
  ConstantPool* other = read(block({{"RFar", "RBase"}, {"RFarther", "RNear"}}));
  EXPECT_TRUE(own->instanceTraits[0]->hasFlag(tflags::kRestrictedSubclassing));
  EXPECT_FALSE(own->instanceTraits[1]->hasFlag(tflags::kRestrictedSubclassing));

  testing::RcRoot<ClassClosure> base(c(), top()->newClass(own->instanceTraits[0], top()->objectClass(), scope_->get()));
  testing::RcRoot<ClassClosure> near(c(), top()->newClass(own->instanceTraits[1], base.get(), scope_->get()));
  testing::RcRoot<ClassClosure> far(c(), top()->newClass(other->instanceTraits[0], base.get(), scope_->get()));
  testing::RcRoot<ClassClosure> farther(c(), top()->newClass(other->instanceTraits[1], near.get(), scope_->get()));
  Atom argv[1] = {kNullObjectAtom};
  EXPECT_TRUE(atomIsObject(base->construct(0, argv)));
  EXPECT_TRUE(atomIsObject(near->construct(0, argv)));
  EXPECT_NE(farther->constructNoArgsChecked(), nullptr);
  EXPECT_EQ(raised([&] { far->construct(0, argv); }), std::make_pair(2012, std::string("ArgumentError")));
  EXPECT_EQ(raisedMessage([&] { far->constructNoArgsChecked(); }), "Error #2012: RFar class cannot be instantiated.");
}

}  // namespace
}  // namespace tq
