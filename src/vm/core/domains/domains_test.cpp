#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vm/core/domains/domain.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/diagnostics_hooks.h"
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

// Large sets go from a name's entries to the set's positions instead of
// trying each namespace; every answer must stay that of trying each
// namespace in set order: the first namespace that finds something, an
// equal answer from a later one, a different answer (ambiguous), a
// versioned definition seen only from namespaces of that version or later,
// a private namespace matching only itself, definitions in a base domain,
// in a cache and in the pool's own table.
TEST_F(DomainsTest, LargeSetsAnswerAsEachNamespaceInSetOrder) {
  Domain* root = Domain::create(c(), nullptr);
  Domain* d = Domain::create(c(), root);
  PoolDefinitions* rootPool = PoolDefinitions::create(c(), root);
  PoolDefinitions* pool = PoolDefinitions::create(c(), d);
  std::vector<Namespace*> n;
  for (int i = 0; i < 12; ++i) n.push_back(ns(("n" + std::to_string(i)).c_str()));
  Namespace* v2 = Namespace::create(c(), kUndefinedAtom, name("v"), Namespace::kNamespace, 2);
  Namespace* v5 = Namespace::create(c(), kUndefinedAtom, name("v"), Namespace::kNamespace, 5);
  Namespace* v7 = Namespace::create(c(), kUndefinedAtom, name("v"), Namespace::kNamespace, 7);
  Namespace* p1 = Namespace::create(c(), kNullStringAtom, name("a"), Namespace::kPrivate, 0);
  Namespace* p2 = Namespace::create(c(), kNullStringAtom, name("a"), Namespace::kPrivate, 0);
  Traits* t1 = newTraits();
  Traits* t2 = newTraits();
  Traits* t3 = newTraits();
  Traits* t4 = newTraits();
  MethodInfo* s1 = newScript();
  MethodInfo* s2 = newScript();

  defineClassInDomain(pool, name("First"), n[3], t1);
  defineClassInDomain(rootPool, name("First"), n[8], t1);  // same class: not ambiguous
  defineClassInDomain(pool, name("Amb"), n[2], t1);
  defineClassInPool(pool, name("Amb"), n[9], t2);
  defineClassInDomain(pool, name("Ver"), v5, t3);
  defineClassInDomain(pool, name("Priv"), p1, t4);
  defineClassInDomain(rootPool, name("Cached"), n[6], t2);
  ASSERT_EQ(lookupClassInDomain(d, name("Cached"), n[6], true), t2);
  defineScript(pool, name("f"), n[4], s1, false);
  defineScript(pool, name("f"), n[10], s1, true);
  defineScript(pool, name("g"), n[1], s1, false);
  defineScript(rootPool, name("g"), n[11], s2, false);

  // Sets of twelve or more, so the indexed path is taken.
  std::vector<Namespace*> plain(n.begin(), n.end());
  std::vector<Namespace*> reversed(n.rbegin(), n.rend());
  std::vector<Namespace*> versions = {n[0], v2, n[1], n[1], n[5], p2, n[7], n[0], v7, p1, v5, n[3]};
  std::vector<Namespace*> tooEarly = {n[0], n[1], v2, n[5], n[7], p2, n[6], n[0], n[10], n[11], n[2], n[0]};
  std::vector<Namespace*> withNull = plain;
  withNull[0] = nullptr;
  struct Expect {
    const char* name;
    const std::vector<Namespace*>* set;
    Traits* type;  // through the domain (the pool's own table is not read)
  };
  const Expect cases[] = {
      {"First", &plain, t1},    {"First", &reversed, t1},   {"Amb", &plain, t1},
      {"Ver", &versions, t3},   {"Ver", &tooEarly, nullptr}, {"Priv", &versions, t4},
      {"Priv", &tooEarly, nullptr}, {"Cached", &plain, t2},  {"Missing", &plain, nullptr},
      {"First", &withNull, t1},
  };
  for (const Expect& e : cases) {
    NamespaceSet* s = NamespaceSet::create(c(), int32_t(e.set->size()));
    for (size_t i = 0; i < e.set->size(); ++i) s->set(int32_t(i), (*e.set)[i]);
    SCOPED_TRACE(std::string(e.name) + " in a set of " + std::to_string(e.set->size()));
    EXPECT_EQ(lookupClassInDomainBySet(d, name(e.name), s, false), e.type);

    // Every multiname path against trying each namespace in order.
    Traits* firstClass = nullptr;
    MethodInfo* firstScript = nullptr;
    Namespace* firstScriptNs = nullptr;
    bool classAmbiguous = false, scriptAmbiguous = false;
    for (Namespace* x : *e.set) {
      if (!x) continue;
      Traits* t = lookupClassInPool(pool, name(e.name), x, false);
      if (t && firstClass && t != firstClass) classAmbiguous = true;
      if (t && !firstClass) firstClass = t;
    }
    for (const char* script : {"f", "g"}) {
      firstScript = nullptr;
      firstScriptNs = nullptr;
      scriptAmbiguous = false;
      for (Namespace* x : *e.set) {
        if (!x) continue;
        MethodInfo* m = lookupScriptInPool(pool, name(script), x, false);
        if (m && firstScript && m != firstScript) scriptAmbiguous = true;
        if (m && !firstScript) {
          firstScript = m;
          firstScriptNs = x;
        }
      }
      Namespace* matched = nullptr;
      MethodInfo* got = lookupScriptInPoolByMultiname(pool, Multiname(s, name(script)), &matched);
      EXPECT_EQ(got, scriptAmbiguous ? ambiguousScript() : firstScript) << script;
      EXPECT_EQ(matched, scriptAmbiguous ? nullptr : firstScriptNs) << script;
    }
    EXPECT_EQ(lookupClassByMultiname(pool, Multiname(s, name(e.name))),
              classAmbiguous ? ambiguousTraits() : firstClass);
  }

  // Ambiguity through the pool's own table, and the scripts' answers pinned.
  NamespaceSet* all = NamespaceSet::create(c(), 12);
  for (int i = 0; i < 12; ++i) all->set(i, n[size_t(i)]);
  EXPECT_EQ(lookupClassByMultiname(pool, Multiname(all, name("Amb"))), ambiguousTraits());
  Namespace* matched = nullptr;
  EXPECT_EQ(lookupScriptInPoolByMultiname(pool, Multiname(all, name("f")), &matched), s1);
  EXPECT_EQ(matched, n[4]);
  EXPECT_EQ(lookupScriptInDomainByMultiname(d, Multiname(all, name("g"))), ambiguousScript());
  // A changed entry drops the index: the set answers for its new namespaces.
  all->set(2, v7);
  all->set(1, n[0]);
  EXPECT_EQ(lookupClassByMultiname(pool, Multiname(all, name("Ver"))), t3);
  EXPECT_EQ(lookupScriptInDomainByMultiname(d, Multiname(all, name("g"))), s2);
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

// Two toplevels over one library domain: an environment placed under the
// other toplevel's movie domain finds that movie's scripts there and the
// library's scripts in its own toplevel's library environment.
TEST_F(DomainsTest, AnEnvironmentOverAnotherKeepsItsOwnLibraryEnvironments) {
  Domain* library = Domain::create(c(), nullptr);
  Domain* movie = Domain::create(c(), library);
  DomainEnv* theirLibrary = DomainEnv::create(c(), library, nullptr);
  DomainEnv* ownLibrary = DomainEnv::create(c(), library, nullptr);
  DomainEnv* theirMovie = DomainEnv::create(c(), movie, theirLibrary);
  DomainEnv* child = DomainEnv::createOver(c(), Domain::create(c(), movie), theirMovie, ownLibrary);
  PoolDefinitions* libraryPool = PoolDefinitions::create(c(), library);
  PoolDefinitions* moviePool = PoolDefinitions::create(c(), movie);
  MethodInfo* sprite = newScript();
  MethodInfo* doc = newScript();
  defineScript(libraryPool, name("Sprite"), ns(""), sprite, false);
  defineScript(moviePool, name("Doc"), ns(""), doc, false);
  MethodEnv* theirSprite = newEnv();
  MethodEnv* ownSprite = newEnv();
  MethodEnv* theirDoc = newEnv();
  theirLibrary->registerScriptEnvironment(sprite, theirSprite);
  ownLibrary->registerScriptEnvironment(sprite, ownSprite);
  theirMovie->registerScriptEnvironment(doc, theirDoc);

  ASSERT_EQ(child->baseCount(), 3u);
  EXPECT_EQ(child->bases(1), theirMovie);
  EXPECT_EQ(child->bases(2), ownLibrary);
  EXPECT_EQ(child->lookupScriptEnvironmentByMultiname(Multiname(ns(""), name("Doc")), nullptr), theirDoc);
  EXPECT_EQ(child->lookupScriptEnvironmentByMultiname(Multiname(ns(""), name("Sprite")), nullptr), ownSprite);
  // The plain form keeps the other toplevel's.
  DomainEnv* plain = DomainEnv::create(c(), Domain::create(c(), movie), theirMovie);
  EXPECT_EQ(plain->lookupScriptEnvironmentByMultiname(Multiname(ns(""), name("Sprite")), nullptr), theirSprite);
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

// Every environment made on the core's collector is on the core's list,
// once; taking one out or losing the last reference drops it.
TEST_F(DomainsTest, CoreListsItsEnvironmentsWeakly) {
  Domain* d = Domain::create(c(), nullptr);
  GCRoot<DomainEnv> root(c(), DomainEnv::create(c(), d, nullptr));
  GCRoot<DomainEnv> child(c(), DomainEnv::create(c(), Domain::create(c(), d), root.get()));
  GCRoot<DomainEnv> loose(c(), DomainEnv::create(c(), d, nullptr));
  ASSERT_EQ(core()->domainEnvCount(), 3u);
  EXPECT_EQ(core()->domainEnvAt(0), root.get());
  EXPECT_EQ(core()->domainEnvAt(1), child.get());
  core()->registerDomainEnv(child.get());
  EXPECT_EQ(core()->domainEnvCount(), 3u);

  core()->unregisterDomainEnv(child.get());
  core()->unregisterDomainEnv(child.get());
  ASSERT_EQ(core()->domainEnvCount(), 2u);
  EXPECT_EQ(core()->domainEnvAt(1), loose.get());

  loose = nullptr;
  c()->collect(false, false);
  c()->collect(false, false);
  ASSERT_EQ(core()->domainEnvCount(), 1u);
  EXPECT_EQ(core()->domainEnvAt(0), root.get());
}

// The global memory's size goes to the host's telemetry in KB, only while
// telemetry is on.
TEST_F(DomainsTest, GlobalMemorySizeIsReportedToTelemetry) {
  static std::vector<std::pair<std::string, double>> reports;
  static int telemetryObject;
  reports.clear();
  auto previous = diagnosticsHooks().metric.exchange([](void* t, const char* name, double v) {
    EXPECT_EQ(t, &telemetryObject);
    reports.emplace_back(name, v);
  });
  DomainEnv* e = DomainEnv::create(c(), Domain::create(c(), nullptr), nullptr);
  uint8_t big[8192] = {};
  e->globalMemoryMoved(big, sizeof big);
  EXPECT_TRUE(reports.empty());
  core()->setTelemetryHook(&telemetryObject);
  e->globalMemoryMoved(big, sizeof big);
  e->globalMemoryMoved(big, 100);
  core()->setTelemetryHook(nullptr);
  e->globalMemoryMoved(big, sizeof big);
  diagnosticsHooks().metric.store(previous);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], std::make_pair(std::string(".mem.bytearray.crucible"), 8.0));
  EXPECT_EQ(reports[1].second, 1.0);
}

TEST_F(DomainsTest, TamperedGuardEndsTheProcess) {
  DomainEnv* e = DomainEnv::create(c(), Domain::create(c(), nullptr), nullptr);
  DomainEnvTestAccess::tamperDefaultMemoryCopy(e);
  uint8_t big[2048] = {};
  EXPECT_DEATH(e->globalMemoryMoved(big, sizeof big), "");
}

}  // namespace
}  // namespace tq
