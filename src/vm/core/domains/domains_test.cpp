#include <gtest/gtest.h>

#include "vm/core/domains/domain.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/core_test_support.h"

namespace tq {

// Reaches the guard record to show that a tampered copy ends the process.
struct DomainEnvTestAccess {
  static void tamperDefaultMemoryCopy(DomainEnv* e) { e->guard()->defaultMemory ^= 0x40; }
};

namespace {

// Stand-ins for types and script initializers: the domain layer only keeps
// and compares their addresses.
class Definition final : public GCTraceableObject {
 public:
  bool gcTrace(Collector*, size_t) override { return false; }
};

class DomainsTest : public testing::CoreTest {
 protected:
  Traits* newTraits() { return reinterpret_cast<Traits*>(new (c()) Definition()); }
  MethodInfo* newScript() { return reinterpret_cast<MethodInfo*>(new (c()) Definition()); }
  MethodEnv* newEnv() { return reinterpret_cast<MethodEnv*>(new (c()) Definition()); }
  String* name(const char* s) { return core()->internStringUTF8(s, int32_t(strlen(s))); }
  Namespace* ns(const char* uri) {
    return core()->internNamespace(core()->newNamespaceForUri(name(uri), Namespace::kNamespace));
  }
  NamespaceSet* set(std::initializer_list<Namespace*> list) {
    NamespaceSet* s = NamespaceSet::create(c(), int32_t(list.size()));
    int32_t i = 0;
    for (Namespace* n : list) s->set(i++, n);
    return s;
  }
};

TEST_F(DomainsTest, BaseDefinitionWinsAndCachesFillOnlyWhenAsked) {
  Domain* root = Domain::create(c(), nullptr);
  Domain* child = Domain::create(c(), root);
  ASSERT_EQ(child->baseCount(), 2u);
  EXPECT_EQ(child->bases(1), root);
  PoolDefinitions* rootPool = PoolDefinitions::create(c(), root);
  PoolDefinitions* childPool = PoolDefinitions::create(c(), child);
  Traits* inRoot = newTraits();
  Traits* inChild = newTraits();
  Namespace* pub = ns("");
  // The child defines first: the name is not in the chain yet.
  EXPECT_TRUE(defineClassInDomain(childPool, name("Foo"), pub, inChild));
  EXPECT_TRUE(defineClassInDomain(rootPool, name("Foo"), pub, inRoot));
  EXPECT_FALSE(defineClassInDomain(childPool, name("Foo"), pub, newTraits()));

  EXPECT_EQ(lookupClassInDomain(child, name("Foo"), pub, false), inRoot);
  EXPECT_EQ(lookupClassInPool(childPool, name("Foo"), pub, false), inRoot);
  for (Domain* d : {root, child}) EXPECT_EQ(d->traitsCache()->size(), 0);
  EXPECT_EQ(childPool->traitsCache()->size(), 0);

  EXPECT_EQ(lookupClassInDomain(child, name("Foo"), pub, true), inRoot);
  EXPECT_EQ(child->traitsCache()->get(name("Foo"), pub), inRoot);
  // Root-level hits go to the caches of the domain found in and the caller.
  EXPECT_EQ(root->traitsCache()->get(name("Foo"), pub), inRoot);
  EXPECT_EQ(lookupClassInDomain(child, name("Bar"), pub, true), nullptr);
}

TEST_F(DomainsTest, NamespaceSetFindsOneDefinitionOrIsAmbiguous) {
  Domain* d = Domain::create(c(), nullptr);
  PoolDefinitions* pool = PoolDefinitions::create(c(), d);
  Namespace* a = ns("a");
  Namespace* b = ns("b");
  Namespace* z = ns("z");
  Traits* t1 = newTraits();
  Traits* t2 = newTraits();
  defineClassInDomain(pool, name("Foo"), a, t1);
  defineClassInDomain(pool, name("Foo"), b, t2);
  defineClassInDomain(pool, name("Same"), a, t1);
  defineClassInPool(pool, name("Same"), b, t1);

  EXPECT_EQ(lookupClassByMultiname(pool, Multiname(set({a, b}), name("Foo"))), ambiguousTraits());
  EXPECT_EQ(lookupClassByMultiname(pool, Multiname(set({z, b}), name("Foo"))), t2);
  EXPECT_EQ(lookupClassByMultiname(pool, Multiname(set({a, b}), name("Same"))), t1);
  EXPECT_EQ(lookupClassByMultiname(pool, Multiname(a, name("Foo"))), t1);
  EXPECT_EQ(lookupClassByMultiname(pool, Multiname(set({}), name("Foo"))), nullptr);
  EXPECT_EQ(lookupClassByMultiname(pool, Multiname(a, name("Foo"), true)), nullptr);
  Namespace* found = nullptr;
  EXPECT_NE(lookupClassAnyNamespace(pool, name("Foo"), &found), nullptr);
  EXPECT_TRUE(found == a || found == b);
}

// A pool's script cache is filled under (name, namespace); it must be probed
// by the same pair, or once a::foo is cached b::foo answers a's script (the
// wrong global, the wrong initializer) and a set {a, b} hides its ambiguity.
TEST_F(DomainsTest, ScriptCacheAnswersOnlyTheNamespaceItWasFilledUnder) {
  Domain* d = Domain::create(c(), nullptr);
  PoolDefinitions* pool = PoolDefinitions::create(c(), d);
  Namespace* a = ns("a");
  Namespace* b = ns("b");
  MethodInfo* sa = newScript();
  MethodInfo* sb = newScript();
  MethodInfo* kept = newScript();
  EXPECT_TRUE(defineScript(pool, name("foo"), a, sa, false));
  EXPECT_TRUE(defineScript(pool, name("foo"), b, sb, false));
  EXPECT_TRUE(defineScript(pool, name("own"), b, kept, true));
  EXPECT_EQ(d->namedScripts()->get(name("own"), b), nullptr);

  EXPECT_EQ(lookupScriptInPool(pool, name("foo"), a, true), sa);
  EXPECT_EQ(lookupScriptInPool(pool, name("foo"), b, true), sb);
  EXPECT_EQ(lookupScriptInPool(pool, name("foo"), a, true), sa);
  EXPECT_EQ(lookupScriptInPoolByMultiname(pool, Multiname(set({a, b}), name("foo"))),
            ambiguousScript());
  EXPECT_EQ(lookupScriptInDomainByMultiname(d, Multiname(set({a, b}), name("foo"))),
            ambiguousScript());
  Namespace* matched = nullptr;
  Domain* where = nullptr;
  EXPECT_EQ(lookupScriptInPoolByMultiname(pool, Multiname(set({ns("x"), b}), name("foo")), &matched,
                                          &where),
            sb);
  EXPECT_EQ(matched, b);
  EXPECT_EQ(where, d);
  EXPECT_EQ(lookupScriptInPool(pool, name("own"), b, true, &where), kept);
  EXPECT_EQ(where, d);
  EXPECT_EQ(lookupScriptInPool(pool, name("own"), a, true), nullptr);
}

TEST_F(DomainsTest, ChildEnvironmentRemembersABaseScriptEnvironment) {
  Domain* root = Domain::create(c(), nullptr);
  Domain* child = Domain::create(c(), root);
  DomainEnv* rootEnv = DomainEnv::create(c(), root, nullptr);
  DomainEnv* childEnv = DomainEnv::create(c(), child, rootEnv);
  PoolDefinitions* rootPool = PoolDefinitions::create(c(), root);
  MethodInfo* script = newScript();
  MethodEnv* env = newEnv();
  defineScript(rootPool, name("g"), ns(""), script, false);
  rootEnv->registerScriptEnvironment(script, env);

  MethodInfo* found = nullptr;
  EXPECT_EQ(childEnv->lookupScriptEnvironmentByMultiname(Multiname(ns(""), name("g")), &found), env);
  EXPECT_EQ(found, script);
  // Remembered in the child: it answers even for a domain it does not know.
  EXPECT_EQ(childEnv->lookupScriptEnvironment(script, nullptr), env);
  EXPECT_EQ(rootEnv->lookupScriptEnvironment(newScript(), root), nullptr);
  EXPECT_EQ(childEnv->lookupScriptEnvironment(nullptr, root), nullptr);

  EXPECT_EQ(childEnv->findToplevel(), nullptr);
  Toplevel* top = reinterpret_cast<Toplevel*>(new (c()) Definition());
  rootEnv->setToplevel(top);
  EXPECT_EQ(childEnv->findToplevel(), top);
}

TEST_F(DomainsTest, GlobalMemoryFallsBackToTheDefaultBlock) {
  DomainEnv* e = DomainEnv::create(c(), Domain::create(c(), nullptr), nullptr);
  uint8_t* defaultBase = e->memoryBase();
  ASSERT_EQ(e->memorySize(), 1024u);
  EXPECT_EQ(defaultBase[0] | defaultBase[1023], 0);
  uint8_t big[4096] = {};
  e->globalMemoryMoved(big, sizeof big);
  EXPECT_EQ(e->memoryBase(), big);
  EXPECT_EQ(e->memorySize(), 4096u);
  e->globalMemoryMoved(big, 512);
  EXPECT_EQ(e->memoryBase(), defaultBase);
  EXPECT_EQ(e->memorySize(), 1024u);
  e->globalMemoryMoved(big, sizeof big);
  EXPECT_TRUE(e->installGlobalMemory(nullptr));
  EXPECT_EQ(e->memoryBase(), defaultBase);

  // No byte-array class installed: an object cannot provide the memory.
  RcObjectBase* obj = static_cast<RcObjectBase*>(atomPointer(str("not a byte array")));
  EXPECT_FALSE(e->installGlobalMemory(obj));
  EXPECT_EQ(e->memoryObject(), nullptr);
}

TEST_F(DomainsTest, ParameterizedTypesAreFoundByKeyAndIgnoreNulls) {
  Domain* d = Domain::create(c(), nullptr);
  Atom key = str("key");
  Atom type = str("type");
  d->storeParameterizedType(key, type);
  d->storeParameterizedType(0, type);
  d->storeParameterizedType(str("k2"), 0);
  EXPECT_EQ(d->findParameterizedType(key), type);
  EXPECT_EQ(d->findParameterizedType(0), 0u);
  EXPECT_EQ(d->findParameterizedType(str("other")), 0u);
}

TEST_F(DomainsTest, TamperedGuardEndsTheProcess) {
  DomainEnv* e = DomainEnv::create(c(), Domain::create(c(), nullptr), nullptr);
  DomainEnvTestAccess::tamperDefaultMemoryCopy(e);
  uint8_t big[2048] = {};
  EXPECT_DEATH(e->globalMemoryMoved(big, sizeof big), "");
}

}  // namespace
}  // namespace tq
