// Proxy dispatch on the object model's test world, whose builtin library has
// Proxy at its real number with the nine handlers in the proxy namespace. A
// test block subclasses it: each handler a subclass overrides logs its call
// and arguments; the base's handlers log "default".
#include "vm/builtins/proxy/proxy_object.h"

#include <functional>
#include <string>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/builtin_seams.h"
#include "vm/core/model/model_fixture.h"
#include "gc/collector/test_support.h"

using tq::testing::RootedAtoms;

namespace tq::testing {
namespace {

const NativeClassRecord kProxyRecord{
    .classNumber = int32_t(ProxyClass::kClassNumber),
    .creator = &ProxyClass::createClass,
    .classSize = uint16_t(sizeof(ProxyClass)),
    .instanceSize = uint16_t(sizeof(ProxyObject)),
    .instanceSlotsOffset = uint16_t(sizeof(ProxyObject)),
    .classSlotsOffset = uint16_t(sizeof(ProxyClass)),
};

// A stand-in QName: a plain object whose "local" and "attr" properties
// carry what the seam was given.
struct FakeQNames {
  static ScriptObject* make(Toplevel* t, Atom name, bool attribute) {
    ClassClosure* o = t->objectClass();
    ScriptObject* q = ScriptObject::create(o->instanceVTable(), o->prototype());
    t->setPublicProperty(q->toAtom(), "local", name);
    t->setPublicProperty(q->toAtom(), "attr", attribute ? kTrueAtom : kFalseAtom);
    return q;
  }
  static bool parts(ScriptObject* o, Atom* uri, String** local, bool* attribute) {
    Toplevel* t = o->toplevel();
    Atom a = t->getPublicProperty(o->toAtom(), "attr");
    if (atomIsUndefined(a)) return false;
    *uri = kNullStringAtom;
    *local = nullptr;
    *attribute = a == kTrueAtom;
    return true;
  }
  FakeQNames() : saved{builtinSeams().makeQName.load(), builtinSeams().qnameParts.load()} {
    builtinSeams().makeQName.store(&make);
    builtinSeams().qnameParts.store(&parts);
  }
  ~FakeQNames() {
    builtinSeams().makeQName.store(saved.first);
    builtinSeams().qnameParts.store(saved.second);
  }
  std::pair<decltype(&make), decltype(&parts)> saved;
};

class ProxyTest : public BlockModelTest {
 protected:
  static constexpr const char* kHandlers[] = {"getProperty",    "setProperty",   "hasProperty",
                                              "deleteProperty", "callProperty",  "getDescendants",
                                              "nextNameIndex",  "nextName",      "nextValue"};

  void SetUp() override {
    nativeClassRecords = {{ProxyClass::kClassNumber, &kProxyRecord}};
    BlockModelTest::SetUp();
    self_ = this;
    log_.clear();
    answer_ = kUndefinedAtom;
    // "Full" overrides every handler; "Reader" only getProperty.
    bw::BlockWriter w;
    auto& p = w.pool();
    uint32_t proxyName = p.qname(p.ns(bw::NamespaceKind::Package, "glint.utils"), "Proxy");
    uint32_t ns = p.ns(bw::NamespaceKind::Namespace, kProxyNamespaceUri);
    for (const char* name : {"Full", "Reader"}) {
      bw::ClassDesc d(p.publicName(name), w.addMethod(bw::MethodDesc()), w.addMethod(bw::MethodDesc()));
      d.extends(proxyName);
      for (uint32_t h = 0; h < 9; ++h) {
        if (std::string(name) == "Reader" && h != ProxyClass::kGetProperty) continue;
        uint32_t m = w.addMethod(bw::MethodDesc());
        overrides_.push_back({m, h});
        bw::Trait t = bw::Trait::method(p.qname(ns, kHandlers[h]), m);
        t.attrs = bw::trait_attrs::kOverride;
        d.instanceTrait(t);
      }
      w.addClass(d);
    }
    w.addScript(bw::ScriptDesc(w.addMethod(bw::MethodDesc())));
    readTestBlock(w.finish());
    for (auto [m, h] : overrides_) on(pool_, pool_->methods[m], kEntries[h]);
    // The base's handlers, as the class object found them (subclasses
    // share the environments they do not override).
    auto* base = static_cast<ProxyClass*>(top()->builtinClass(ProxyClass::kClassNumber));
    for (uint32_t h = 0; h < 9; ++h) {
      Binding b = base->binding(ProxyClass::Handler(h));
      ASSERT_EQ(bindingKind(b), BindingKind::Method) << kHandlers[h];
      base->instanceVTable()->methodEnv(bindingIndex(b))->setImpl(&defaultEntry);
    }
  }
  void TearDown() override {
    self_ = nullptr;
    BlockModelTest::TearDown();
  }

  ProxyObject* proxy(const char* cls) {
    ClassClosure* base = top()->builtinClass(ProxyClass::kClassNumber);
    for (uint32_t i = 0; i < pool_->classCount(); ++i) {
      Traits* t = pool_->instanceTraits[i];
      if (utf8Text(t->name()) != cls) continue;
      auto& held = classes_[i];
      if (!held) {
        held = std::make_unique<RcRoot<ClassClosure>>(c());
        *held = top()->newClass(t, base, scope_->get());
      }
      Atom argv[1] = {kNullObjectAtom};
      return static_cast<ProxyObject*>(atomPointer(held->get()->construct(0, argv)));
    }
    return nullptr;
  }

  // One log line: the handler, then each argument as "s:text" for a
  // String, "i:n" for an int, "q:local" for a QName stand-in.
  std::string describe(Atom a) {
    if (atomIsString(a)) return "s:" + text(a);
    if (atomIsInteger(a)) return "i:" + text(a);
    if (atomIsObject(a) && atomPointer(a)) {
      Atom local = top()->getPublicProperty(a, "local");
      Atom attr = top()->getPublicProperty(a, "attr");
      return "q:" + text(local) + (attr == kTrueAtom ? "@" : "");
    }
    return text(a);
  }
  template <uint32_t H>
  static Atom entry(MethodEnv*, int32_t argc, Atom* argv) {
    std::string line = kHandlers[H];
    for (int32_t k = 1; k <= argc; ++k) line += " " + self_->describe(argv[k]);
    self_->log_.push_back(line);
    if (H == ProxyClass::kNextNameIndex) {
      int32_t i = atomToInt32(argv[1]);
      return atomFromInt32(i < 2 ? i + 1 : 0);
    }
    if (H == ProxyClass::kGetProperty || H == ProxyClass::kNextName) return argv[1];
    return self_->answer_;
  }
  static Atom defaultEntry(MethodEnv*, int32_t, Atom*) {
    self_->log_.push_back("default");
    return kUndefinedAtom;
  }
  static constexpr MethodImpl kEntries[9] = {&entry<0>, &entry<1>, &entry<2>, &entry<3>, &entry<4>,
                                            &entry<5>, &entry<6>, &entry<7>, &entry<8>};

  static ProxyTest* self_;
  std::vector<std::string> log_;
  Atom answer_ = kUndefinedAtom;
  std::vector<std::pair<uint32_t, uint32_t>> overrides_;
};
ProxyTest* ProxyTest::self_ = nullptr;

// Name and index operations reach the receiver's handlers with the name, or
// the index as its decimal String; only false refuses a has or delete.
TEST_F(ProxyTest, OperationsCallTheReceiversHandlers) {
  ProxyObject* p = proxy("Full");
  struct Row {
    const char* what;
    std::function<std::string()> op;
    const char* log;
    const char* result;
  };
  Atom x = str("x");
  const Row rows[] = {
      {"get", [&] { return text(p->getAtomProperty(x)); }, "getProperty s:x", "x"},
      {"get index", [&] { return describe(p->getUintProperty(3)); }, "getProperty s:3", "s:3"},
      {"set", [&] { p->setAtomProperty(x, atomFromInt32(5)); return std::string(); }, "setProperty s:x i:5", ""},
      {"set index", [&] { p->setUintProperty(7, x); return std::string(); }, "setProperty s:7 s:x", ""},
      {"has (undefined)", [&] { return std::to_string(p->hasAtomProperty(x)); }, "hasProperty s:x", "1"},
      {"delete index (undefined)", [&] { return std::to_string(p->delUintProperty(0)); }, "deleteProperty s:0", "1"},
      {"has index (undefined)", [&] { return std::to_string(p->hasUintProperty(12)); }, "hasProperty s:12", "1"},
      {"next name", [&] { return text(p->nextName(2)); }, "nextName i:2", "2"},
      {"next value", [&] { return text(p->nextValue(1)); }, "nextValue i:1", "undefined"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    log_.clear();
    EXPECT_EQ(r.op(), r.result);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], r.log);
  }
  // The boolean false refuses; other false-like values do not.
  for (auto [answer, expected] : {std::pair{kFalseAtom, false}, {atomFromInt32(0), true}, {kNullObjectAtom, true}}) {
    answer_ = answer;
    EXPECT_EQ(p->deleteAtomProperty(x), expected);
    EXPECT_EQ(p->hasAtomProperty(x), expected);
    EXPECT_EQ(p->delUintProperty(1), expected);
  }
}

// A subclass that overrides only getProperty answers reads itself; every
// other operation reaches the Proxy's own handler.
TEST_F(ProxyTest, HandlersNotOverriddenAreTheBaseClasses) {
  ProxyObject* p = proxy("Reader");
  EXPECT_EQ(text(p->getAtomProperty(str("a"))), "a");
  p->setAtomProperty(str("a"), kTrueAtom);
  p->hasUintProperty(1);
  p->nextNameIndex(0);
  EXPECT_EQ(log_, (std::vector<std::string>{"getProperty s:a", "default", "default", "default"}));
}

// Enumeration asks nextNameIndex with the integer 0 first and ends at 0.
TEST_F(ProxyTest, EnumerationStartsAtZeroAndEndsAtZero) {
  ProxyObject* p = proxy("Full");
  std::vector<std::string> names;
  for (int32_t k = p->nextNameIndex(0); k; k = p->nextNameIndex(k)) names.push_back(describe(p->nextName(k)));
  EXPECT_EQ(names, (std::vector<std::string>{"i:1", "i:2"}));
  EXPECT_EQ(log_.front(), "nextNameIndex i:0");
  EXPECT_EQ(log_.back(), "nextNameIndex i:2");
}

// Multiname operations hand the handler a QName of the name (any name for
// "*", the attribute mark kept); calls pass the call's arguments after it,
// in any count, the long vector in the collector's temporaries.
TEST_F(ProxyTest, MultinameOperationsPassAQName) {
  FakeQNames qnames;
  ProxyObject* p = proxy("Full");
  Multiname plain = pub("m");
  Multiname attribute(top()->publicNamespace(), name("id"), true);
  Multiname any(top()->publicNamespace(), nullptr);
  p->getMultinameProperty(plain);
  p->setMultinameProperty(attribute, atomFromInt32(1));
  EXPECT_TRUE(p->deleteMultinameProperty(plain));
  answer_ = kFalseAtom;
  EXPECT_FALSE(p->hasMultinameProperty(any));
  p->getDescendants(plain);
  EXPECT_EQ(log_, (std::vector<std::string>{"getProperty q:m", "setProperty q:id@ i:1", "deleteProperty q:m",
                                            "hasProperty q:*", "getDescendants q:m"}));
  EXPECT_TRUE(p->isAttribute(pc::Value::fromWord(qnames.make(top(), str("id"), true)->toAtom())));
  EXPECT_FALSE(p->isAttribute(pc::Value::fromWord(qnames.make(top(), str("id"), false)->toAtom())));
  EXPECT_FALSE(p->isAttribute(pc::Value::fromWord(str("@id"))));

  for (int32_t argc : {0, 2, 600}) {
    SCOPED_TRACE(argc);
    log_.clear();
    RootedAtoms argv(size_t(argc) + 1, atomFromInt32(4));
    argv[0] = p->toAtom();
    if (argc) argv[size_t(argc)] = str("last");
    uintptr_t top = scannedTemporaryTop(c());
    answer_ = atomFromInt32(argc);
    EXPECT_EQ(p->callProperty(plain, argc, argv.data()), atomFromInt32(argc));
    EXPECT_EQ(scannedTemporaryTop(c()), top);
    ASSERT_EQ(log_.size(), 1u);
    std::string expected = "callProperty q:m";
    for (int32_t k = 1; k <= argc; ++k) expected += k == argc ? " s:last" : " i:4";
    EXPECT_EQ(log_[0], expected);
  }
}

}  // namespace
}  // namespace tq::testing
