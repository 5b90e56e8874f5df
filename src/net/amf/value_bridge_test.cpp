// The value bridge between the script-2 model and the virtual machine's
// values, both styles over cyclic and shared graphs, dates and wrappers. A
// script-2 runtime shares the object model test world's collector.
#include <cmath>
#include <memory>

#include "net/amf/identity_map.h"
#include "net/amf/value_bridge.h"
#include "script2/objects/test_host.h"
#include "vm/builtins/array/test_support.h"
#include "vm/core/model/method_env.h"
#include "vm/core/traits/traits.h"

namespace tq::amf {
namespace {

using namespace tq::script2;
namespace bw = tq::blockwriter;

class BridgeTest : public ::testing::Test, public tq::testing::ArrayWorld {
 protected:
  // The array world comes first because the runtime is built on its collector. The host gets its
  // pointer back to the runtime only once the runtime exists. The hooks can be a local because
  // installing copies them.
  void SetUp() override {
    setUpArrays();
    host_ = std::make_unique<script2::testing::TestHost>();
    runtime_ = std::make_unique<Script2Runtime>(c(), host_.get());
    host_->rt = runtime_.get();
    ScriptBridgeHooks hooks;
    hooks.makeScriptDate = &makeDate;
    hooks.script2DateTime = &dateTime;
    setScriptBridgeHooks(&hooks);
  }
  // Undoes SetUp in reverse. The hooks are process-wide, so they are cleared to keep them from
  // leaking into other tests; the runtime goes before the host it was given, and the collection
  // runs while the collector still exists.
  void TearDown() override {
    setScriptBridgeHooks(nullptr);
    runtime_.reset();
    host_.reset();
    c()->collect(true, false);
    tearDownArrays();
  }

  // A stand-in Date: a plain object remembering its time.
  static Atom makeDate(Toplevel* top, double time) {
    ClassClosure* oc = top->objectClass();
    ScriptObject* d = ScriptObject::create(oc->instanceVTable(), oc->prototype());
    // Kept as an ordinary property so that a test can read back, through prop, exactly the time
    // the bridge passed in.
    d->setAtomProperty(top->core()->internStringUTF8("time")->toAtom(),
                       atomFromDouble(top->core()->collector(), time));
    return d->toAtom();
  }
  // Reports false when the object has no "time" member, which sends the bridge to its current-time
  // fallback.
  static bool dateTime(Script2Object* d, double* t) {
    Script2Member* m = d->findMemberByCString("time");
    if (!m) return false;
    *t = script2ToNumber(*d->runtime(), Script2Value::fromWord(m->value.word()));
    return true;
  }

  Script2Runtime& rt() { return *runtime_; }
  Script2Value s2name(const char* n) { return Script2Value::fromName(rt().intern(n)); }
  ScriptObject* newScriptObject() {
    ClassClosure* oc = top()->objectClass();
    return ScriptObject::create(oc->instanceVTable(), oc->prototype());
  }
  // Null for an atom that is not an object. prop dereferences the result unchecked, so its
  // argument has to be an object.
  static ScriptObject* obj(Atom a) {
    return atomIsObject(a) ? static_cast<ScriptObject*>(atomPointer(a)) : nullptr;
  }
  Atom prop(Atom o, const char* n) { return obj(o)->getAtomProperty(str(n)); }
  // An absent member and one holding undefined look the same here; a test that must tell them
  // apart calls findMemberCurrent itself.
  Script2Value member(const Script2Value& o, const char* n) {
    Script2Member* m = o.object()->findMemberCurrent(s2name(n));
    return m ? Script2Value::fromWord(m->value.word()) : Script2Value();
  }

  // Declared before runtime_, so that implicit destruction would also release the runtime first.
  std::unique_ptr<script2::testing::TestHost> host_;
  std::unique_ptr<Script2Runtime> runtime_;
};

// Values are compared by their text because the round trip does not keep the exact atom: the
// integer 5 returns by way of a double, and the null string returns as the null object.
TEST_F(BridgeTest, PrimitivesBothWays) {
  struct Case {
    Atom script3;
    const char* text;
  } cases[] = {{i(5), "5"}, {num(2.5), "2.5"}, {str("héllo"), "héllo"},
               {kTrueAtom, "true"}, {kNullObjectAtom, "null"}, {kNullStringAtom, "null"}};
  for (const Case& k : cases) {
    Script2Value v = convertScriptValueToCore(rt(), k.script3, nullptr);
    char* t = toCString(rt(), v);
    EXPECT_STREQ(t, k.text);
    std::free(t);
    Atom back = convertScript2ValueToScript3(top(), v);
    EXPECT_EQ(text(back), k.text);
  }
  EXPECT_TRUE(convertScriptValueToCore(rt(), kUndefinedAtom, nullptr).isUndefined());
  // Objects are outside what the primitive converter handles, so even an empty one gives
  // undefined.
  EXPECT_EQ(convertScript2PrimitiveToScript3(core(), Script2Value::newObject(rt())), kUndefinedAtom);
}

// Checks identity, not just content: one source object reached by two names must give one copy,
// and a property leading back to the root must give the root's copy.
TEST_F(BridgeTest, ByCopyKeepsSharedAndCyclicGraphs) {
  ScriptObject* o = newScriptObject();
  ScriptObject* outer = newScriptObject();
  outer->setAtomProperty(str("a"), o->toAtom());
  outer->setAtomProperty(str("b"), o->toAtom());
  outer->setAtomProperty(str("me"), outer->toAtom());
  ArrayObject* list = arr({i(1), i(2)});
  outer->setAtomProperty(str("list"), list->toAtom());
  // Passing a map is what selects the copying style; null would wrap the outer object instead.
  ObjectIdentityMap map(16);
  Script2Value v = convertScriptValueToCore(rt(), outer->toAtom(), &map);
  ASSERT_TRUE(v.object());
  EXPECT_EQ(member(v, "a").object(), member(v, "b").object());
  // Needed beside the equality above, which two missing members would also satisfy.
  EXPECT_NE(member(v, "a").object(), nullptr);
  EXPECT_EQ(member(v, "me").object(), v.object());
  // A script-3 Array becomes a plain object with members "0", "1".
  Script2Value l = member(v, "list");
  ASSERT_TRUE(l.object());
  EXPECT_EQ(l.object()->kind(), kObjectPlain);
  EXPECT_EQ(script2ToInt32(rt(), member(l, "1")), 2);
}

// The same guarantees in the other direction, plus the members that are left out on the way.
TEST_F(BridgeTest, ToScript3KeepsSharedAndCyclicGraphs) {
  Script2Value a = Script2Value::newArray(rt());
  a.object()->push(a);  // an array holding itself
  a.object()->push(Script2Value::fromInt(rt(), 7));
  Atom back = convertScript2ValueToScript3(top(), a);
  ASSERT_TRUE(obj(back) && obj(back)->toArrayObject());
  // The atoms themselves are compared: element 0 has to be the very array being built, which works
  // only if it was in the map before its elements were converted.
  EXPECT_EQ(obj(back)->getUintProperty(0), back);
  EXPECT_EQ(text(obj(back)->getUintProperty(1)), "7");

  Script2Value shared = Script2Value::newObject(rt());
  Script2Value o = Script2Value::newObject(rt());
  o.object()->setMember(s2name("x"), shared);
  o.object()->setMember(s2name("y"), shared);
  o.object()->setMember(s2name("self"), o);
  // Holds the same object as x and y, so its absence from the result can only come from the
  // attribute.
  o.object()->setMember(s2name("hidden"), shared, kAttrDontEnum);
  o.object()->setMember(s2name("fn"), host_->makeFunction([](auto, auto, auto) {
    return Script2Value();
  }));
  Atom r = convertScript2ValueToScript3(top(), o);
  EXPECT_EQ(prop(r, "x"), prop(r, "y"));
  EXPECT_TRUE(atomIsObject(prop(r, "x")));
  EXPECT_EQ(prop(r, "self"), r);
  EXPECT_FALSE(obj(r)->hasAtomProperty(str("hidden")));
  EXPECT_FALSE(obj(r)->hasAtomProperty(str("fn")));
}

// Without a map the object is not copied, so its property k plays no part; the wrapper only
// carries the atom.
TEST_F(BridgeTest, ByReferenceWrapsAndTheWrapperUnwraps) {
  ScriptObject* o = newScriptObject();
  o->setAtomProperty(str("k"), i(1));
  Script2Value w = convertScriptValueToCore(rt(), o->toAtom(), nullptr);
  ASSERT_TRUE(w.object());
  EXPECT_EQ(w.object()->kind(), kObjectScript3Wrapper);
  EXPECT_EQ(w.object()->extras()->as3Peer, o->toAtom());
  // The same wrapper twice in a script-2 array: one script-3 object, twice.
  Script2Value list = Script2Value::newArray(rt());
  // The first element unwraps and records the peer in the map; the second is answered from the
  // map. Both routes must give the original atom.
  list.object()->push(w);
  list.object()->push(w);
  Atom back = convertScript2ValueToScript3(top(), list);
  EXPECT_EQ(obj(back)->getUintProperty(0), o->toAtom());
  EXPECT_EQ(obj(back)->getUintProperty(1), o->toAtom());
}

// Covers the rounding and range rules directly, then the date path of the conversion with a value
// inside the range and one outside it.
TEST_F(BridgeTest, Dates) {
  EXPECT_EQ(toScriptDateValue(1.9), 1.0);
  EXPECT_EQ(toScriptDateValue(-1.9), -1.0);
  EXPECT_FALSE(std::signbit(toScriptDateValue(-0.0)));
  EXPECT_FALSE(std::signbit(toScriptDateValue(-0.5)));
  // Doubles still represent every whole number of this size, so adding 1 really does step past the
  // limit.
  EXPECT_TRUE(std::isnan(toScriptDateValue(8.64e15 + 1)));
  EXPECT_EQ(toScriptDateValue(8.64e15), 8.64e15);
  EXPECT_TRUE(std::isnan(toScriptDateValue(INFINITY)));
  // 1e12 passes through unchanged, while 1e16 exceeds 8.64e15 and must reach the date hook as NaN.
  for (double t : {1e12, 1e16}) {
    Script2Value d = Script2Value::fromObject(rt(), Script2Object::create(rt(), 4, 8));
    // Hidden from enumeration, yet still found, because the hook looks the member up by name.
    d.object()->setMemberByName("time", Script2Value::fromNumber(rt(), t), kAttrDontEnum);
    Atom back = convertScript2ValueToScript3(top(), d);
    double got = atomToNumber(prop(back, "time"));
    if (t > 8.64e15)
      EXPECT_TRUE(std::isnan(got));
    else
      EXPECT_EQ(got, t);
  }
  // A date without a time value takes the current time.
  Script2Value now = Script2Value::fromObject(rt(), Script2Object::create(rt(), 4, 8));
  // A lower bound in milliseconds shows that the clock was read: neither zero nor NaN would pass.
  EXPECT_GT(atomToNumber(prop(convertScript2ValueToScript3(top(), now), "time")), 1.6e12);
}

TEST_F(BridgeTest, DeepGraphsAreCutAtTheNestingBound) {
  Script2Value root = Script2Value::newObject(rt());
  Script2Value cur = root;
  // Builds 1101 objects in a chain, the root included, to go past the bound of 1024.
  for (int k = 0; k < 1100; ++k) {
    Script2Value next = Script2Value::newObject(rt());
    cur.object()->setMember(s2name("n"), next);
    cur = next;
  }
  Atom r = convertScript2ValueToScript3(top(), root);
  int depth = 0;
  // Objects at depths 0 to 1023 are created and the next one becomes undefined, which ends the
  // walk with a count of 1024.
  for (Atom a = r; atomIsObject(a); a = prop(a, "n")) ++depth;
  EXPECT_EQ(depth, 1024);
}

// A class with public variables, a constant and a private variable, over a
// base class with a public variable of its own; instances are dynamic.
TEST_F(BridgeTest, ObjectWithSlotsCopiesPublicVariablesThenDynamicProperties) {
  bw::BlockWriter w;
  auto& p = w.pool();
  auto method = [&] { return w.addMethod(bw::MethodDesc()); };
  bw::ClassDesc base(p.publicName("BaseOpts"), method(), method());
  base.extends(p.publicName("Object"));
  base.instanceTrait(bw::Trait::slot(p.publicName("len"), 1, p.publicName("Number")));
  w.addClass(base);
  bw::ClassDesc opts(p.publicName("Opts"), method(), method());
  opts.extends(p.publicName("BaseOpts"));
  opts.instanceTrait(bw::Trait::slot(p.publicName("start"), 0));
  opts.instanceTrait(bw::Trait::slot(p.publicName("name"), 0, p.publicName("String")));
  opts.instanceTrait(bw::Trait::constant(p.publicName("k"), 0, p.publicName("int")));
  opts.instanceTrait(bw::Trait::slot(p.qname(p.ns(bw::NamespaceKind::Private, "p"), "secret"), 0));
  w.addClass(opts);
  w.addScript(bw::ScriptDesc(method()));
  ConstantPool* pool = read(w.finish());
  // The roots keep the environment and scope chain reachable for the collector while the classes
  // and the instance are made.
  GCRoot<AbcEnv> env(c(), AbcEnv::create(pool, domainEnv_->get()));
  ScopeChain* b = top()->builtinScope();
  GCRoot<ScopeChain> scope(
      c(), ScopeChain::create(b->vtable(), env.get(), b->shape(), b, top()->publicNamespace()));
  tq::testing::RcRoot<ClassClosure> baseClass(c()), optsClass(c());
  // The base is created first because the derived class takes it as an argument. The
  // instanceTraits indices follow the order of the addClass calls: 0 is BaseOpts, 1 is Opts.
  baseClass = top()->newClass(pool->instanceTraits[0], top()->objectClass(), scope.get());
  optsClass = top()->newClass(pool->instanceTraits[1], baseClass.get(), scope.get());
  Atom argv[1] = {kNullObjectAtom};
  // The count of 0 leaves out argv[0], so the constructor runs without arguments.
  auto* o = static_cast<ScriptObject*>(atomPointer(optsClass->construct(0, argv)));

  std::vector<std::string> names;
  {
    TraitsBindingIterator it(o->traits());
    String* n;
    uint32_t binding;
    Namespace* ns;
    while (it.next(&n, &binding, &ns)) names.push_back(utf8Text(n));
  }
  auto position = [&](const char* n) {
    // A name that is not found gives names.size(), one past the last valid position.
    return std::find(names.begin(), names.end(), n) - names.begin();
  };
  EXPECT_LT(position("start"), position("len"));  // own bindings before the base's
  // Proves that len was found at all; together with the comparison above, that start was found
  // too.
  EXPECT_LT(position("len"), int64_t(names.size()));

  // These three fill declared variables, one of them inherited, whereas the setAtomProperty calls
  // below create dynamic properties. The copy has to pick up both sorts.
  top()->setPublicProperty(o->toAtom(), "start", num(2.5));
  top()->setPublicProperty(o->toAtom(), "name", str("clip"));
  top()->setPublicProperty(o->toAtom(), "len", i(7));
  ScriptObject* shared = newScriptObject();
  o->setAtomProperty(str("extra"), shared->toAtom());
  o->setAtomProperty(str("again"), shared->toAtom());
  // Leads back to the object itself, to test that the root is in the map before its properties are
  // copied.
  o->setAtomProperty(str("loop"), o->toAtom());

  Script2Value v = convertObjectWithSlots(rt(), o->toAtom());
  ASSERT_TRUE(v.object());
  EXPECT_EQ(script2ToNumber(rt(), member(v, "start")), 2.5);
  char* t = toCString(rt(), member(v, "name"));
  EXPECT_STREQ(t, "clip");
  std::free(t);
  EXPECT_EQ(script2ToInt32(rt(), member(v, "len")), 7);
  // Looked up directly, since member would return undefined for a copied member holding undefined
  // as well as for a missing one.
  EXPECT_EQ(v.object()->findMemberCurrent(s2name("k")), nullptr);       // a constant
  EXPECT_EQ(v.object()->findMemberCurrent(s2name("secret")), nullptr);  // not public
  EXPECT_EQ(member(v, "loop").object(), v.object());
  EXPECT_EQ(member(v, "extra").object(), member(v, "again").object());
  EXPECT_TRUE(convertObjectWithSlots(rt(), kNullObjectAtom).unwrapped() == kWordNull);
  // An integer is neither null nor an object, so it takes the undefined branch.
  EXPECT_TRUE(convertObjectWithSlots(rt(), i(3)).isUndefined());
}

}  // namespace
}  // namespace tq::amf
