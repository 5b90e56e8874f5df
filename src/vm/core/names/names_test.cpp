#include <gtest/gtest.h>

#include <vector>

#include "vm/core/names/multiname.h"
#include "vm/core/names/name_table.h"
#include "vm/core/names/namespace.h"
#include "vm/core/names/string_text.h"
#include "vm/core/strings/string_test_support.h"
#include "gc/collector/test_support.h"

namespace tq {
namespace {

using testing::StringTest;

class NamesTest : public StringTest {
 protected:
  void SetUp() override {
    StringTest::SetUp();
    empty_ = latin1("");
    u_ = latin1("u");
  }
  Namespace* ns(String* uri, int32_t version, Namespace::Kind kind = Namespace::kNamespace) {
    return Namespace::create(c(), kUndefinedAtom, uri, kind, version);
  }
  String* empty_;
  String* u_;
};

TEST_F(NamesTest, NamespaceIdentityAndKinds) {
  Namespace* a = ns(u_, 5);
  Namespace* b = ns(u_, 5);
  Namespace* later = ns(u_, 6);
  EXPECT_TRUE(a->equals(b));
  EXPECT_FALSE(a->equals(later));
  EXPECT_EQ(a->uriWord(), later->uriWord());
  // Private namespaces carry the null string word as prefix: equal only to themselves.
  Namespace* p1 = Namespace::create(c(), kNullStringAtom, u_, Namespace::kPrivate, 0);
  Namespace* p2 = Namespace::create(c(), kNullStringAtom, u_, Namespace::kPrivate, 0);
  EXPECT_TRUE(p1->equals(p1));
  EXPECT_FALSE(p1->equals(p2));
  EXPECT_NE(p1->uriWord(), a->uriWord());

  EXPECT_TRUE(ns(empty_, 0)->isPublic());
  EXPECT_FALSE(ns(empty_, 0, Namespace::kProtected)->isPublic());
  EXPECT_FALSE(a->isPublic());
  EXPECT_EQ(a->toAtom() & 7, kAtomNamespace);
  EXPECT_EQ(a->valueAt(1), u_->toAtom());
  EXPECT_EQ(a->valueAt(2), kUndefinedAtom);
  EXPECT_EQ(Namespace::nextNameIndex(0), 1);
  EXPECT_EQ(Namespace::nextNameIndex(2), 0);

  Namespace::Kind k;
  EXPECT_TRUE(Namespace::kindFromBytecode(0x16, &k));
  EXPECT_EQ(k, Namespace::kNamespace);
  EXPECT_TRUE(Namespace::kindFromBytecode(0x1A, &k));
  EXPECT_EQ(k, Namespace::kStaticProtected);
  EXPECT_FALSE(Namespace::kindFromBytecode(0x07, &k));
}

TEST_F(NamesTest, NamespaceHoldsItsUriCounted) {
  String* uri = latin1("counted");
  uint32_t before = uri->refCount();
  Namespace* n = ns(uri, 0);
  EXPECT_EQ(uri->refCount(), before + 1);
  NamespaceSet* set = NamespaceSet::createSingle(c(), n);
  EXPECT_EQ(n->refCount(), 1u);
  EXPECT_FALSE(set->containsPublic());
  EXPECT_TRUE(NamespaceSet::createSingle(c(), ns(empty_, 0))->containsPublic());
  gcDelete(set);
  EXPECT_EQ(n->refCount(), 0u);
  gcDelete(n);
  EXPECT_EQ(uri->refCount(), before);
}

TEST_F(NamesTest, MultinameMatching) {
  String* x = latin1("x");
  String* y = latin1("y");
  Namespace* v1 = ns(u_, 1);
  Namespace* v9 = ns(u_, 9);  // same URI word, other version: still matches
  Namespace* prot = ns(u_, 1, Namespace::kProtected);
  Multiname q(v1, x);
  NamespaceSet* set = NamespaceSet::createSingle(c(), v9);

  EXPECT_TRUE(Multiname(v9, x).matches(&q));
  EXPECT_TRUE(Multiname(set, x).matches(&q));
  EXPECT_FALSE(Multiname(prot, x).matches(&q));
  EXPECT_FALSE(Multiname(v1, y).matches(&q));
  EXPECT_FALSE(Multiname(v1, x, true).matches(&q));  // attribute flags differ
  Multiname anyName;                                 // any name, not qualified
  EXPECT_TRUE(anyName.matches(&q));
  EXPECT_TRUE(anyName.matches(nullptr));
  Multiname anyNs(static_cast<Namespace*>(nullptr), x);
  anyNs.setFlags(0);
  EXPECT_TRUE(anyNs.matches(&q));
  EXPECT_FALSE(anyNs.matches(nullptr));
}

struct MultinameHolder : GCFinalizedObject {
  ManagedMultiname m;
};

TEST_F(NamesTest, ManagedMultinameCountsNameAndSingleNamespace) {
  String* x = latin1("x");
  Namespace* n = ns(u_, 0);
  NamespaceSet* set = NamespaceSet::createSingle(c(), n);
  auto* h = new (c()) MultinameHolder();
  uint32_t nameCount = x->refCount();
  uint32_t nsCount = n->refCount();
  h->m.assign(Multiname(n, x));
  EXPECT_EQ(x->refCount(), nameCount + 1);
  EXPECT_EQ(n->refCount(), nsCount + 1);
  h->m.assign(Multiname(set, x));  // a set is not counted: the namespace is released
  EXPECT_EQ(n->refCount(), nsCount);
  EXPECT_EQ(h->m.nsSet(), set);
  h->m.assign(Multiname(n, x));
  EXPECT_EQ(n->refCount(), nsCount + 1);
  h->m.clear();
  EXPECT_EQ(x->refCount(), nameCount);
  EXPECT_EQ(n->refCount(), nsCount);
  EXPECT_EQ(h->m.name(), nullptr);
  EXPECT_EQ(h->m.flags(), 0u);
}

TEST_F(NamesTest, TableVisibilityFollowsApiVersions) {
  NameTable* t = NameTable::create(c(), 8);
  String* x = latin1("xname");
  Namespace* prot = ns(u_, 0, Namespace::kProtected);
  t->put(x, ns(u_, 10), 7);
  t->put(x, prot, 9);
  EXPECT_EQ(t->get(x, ns(u_, 10)), 7u);
  EXPECT_EQ(t->get(x, ns(u_, 12)), 7u);
  EXPECT_EQ(t->get(x, ns(u_, 9)), 0u);
  // Kinds other than 0 are found only through the very namespace object.
  EXPECT_EQ(t->get(x, prot), 9u);
  EXPECT_EQ(t->get(x, ns(u_, 0, Namespace::kProtected)), 0u);
  // A store under an older version widens the entry's visibility.
  t->put(x, ns(u_, 4), 8);
  EXPECT_EQ(t->get(x, ns(u_, 9)), 8u);

  Namespace* found = nullptr;
  EXPECT_NE(t->getName(x, &found), 0u);
  EXPECT_NE(found, nullptr);
  EXPECT_EQ(t->getName(latin1("xname"), &found), 0u);  // names compare by identity
}

// Small sets are tried namespace by namespace, large ones through their
// index; both must give the same answers, API versions and kinds included.
TEST_F(NamesTest, SetLookupDetectsAmbiguity) {
  NameTable* t = NameTable::create(c(), 8);
  String* x = latin1("x");
  String* y = latin1("y");
  String* v = latin1("v");
  String* w = latin1("w");
  Namespace* a = ns(latin1("a"), 0);
  Namespace* b = ns(latin1("b"), 0);
  Namespace* other = ns(latin1("c"), 0);
  Namespace* prot = ns(u_, 0, Namespace::kProtected);
  t->put(x, a, 1);
  t->put(x, b, 2);
  t->put(y, a, 5);
  t->put(y, b, 5);
  t->put(y, other, 6);  // outside the set: does not count
  t->put(v, ns(u_, 10), 3);
  t->put(w, prot, 4);
  for (int padding : {0, NameTable::kIndexedSetSize}) {
    SCOPED_TRACE(padding);
    auto makeSet = [&](std::vector<Namespace*> list) {
      for (int i = 0; i < padding; ++i) list.insert(list.begin() + 1, ns(latin1("pad"), 0));
      NamespaceSet* set = NamespaceSet::create(c(), int32_t(list.size()));
      for (size_t i = 0; i < list.size(); ++i) set->set(int32_t(i), list[i]);
      return set;
    };
    NamespaceSet* set = makeSet({a, b});
    Namespace* found = a;
    EXPECT_EQ(t->getMulti(Multiname(set, x), &found), NameTable::kAmbiguous);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(t->getMulti(Multiname(set, y), &found), 5u);
    EXPECT_TRUE(found == a || found == b);
    EXPECT_EQ(t->getMulti(Multiname(set, latin1("z")), &found), 0u);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(t->getMulti(Multiname(b, x), &found), 2u);
    EXPECT_EQ(found, b);
    // Versioned: seen from version 10 on; kind 1: only through `prot`.
    EXPECT_EQ(t->getMulti(Multiname(makeSet({a, ns(u_, 9)}), v)), 0u);
    EXPECT_EQ(t->getMulti(Multiname(makeSet({ns(u_, 9), ns(u_, 12)}), v)), 3u);
    EXPECT_EQ(t->getMulti(Multiname(makeSet({a, ns(u_, 0, Namespace::kProtected)}), w)), 0u);
    EXPECT_EQ(t->getMulti(Multiname(makeSet({a, prot}), w)), 4u);
  }
}

// One name bound in many namespaces: each lookup meets only its own URI's
// entries, and a set lookup answers by the set's order, small sets and
// indexed ones alike.
TEST_F(NamesTest, OneNameInManyNamespaces) {
  NameTable* t = NameTable::create(c(), 8);
  String* x = latin1("x");
  String* same = latin1("same");
  const int kCount = 3000;
  std::vector<Namespace*> spaces;
  for (int i = 0; i < kCount; ++i) {
    spaces.push_back(ns(latin1(("p" + std::to_string(i)).c_str()), 0));
    t->put(x, spaces.back(), uintptr_t(i + 1));
    t->put(same, spaces.back(), 77);
  }
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(t->get(x, spaces[size_t(i)]), uintptr_t(i + 1)) << i;
  // Each store and lookup meets the entries of its own URI only, not every
  // entry of the name: a few probes each, not thousands.
  EXPECT_LT(t->probes(), uint64_t(kCount) * 3 * 8);
  EXPECT_TRUE(t->hasMultipleNamespacesAt(t->next(0)));
  uint32_t budget = 10;
  int seen = 0;
  EXPECT_FALSE(t->forEachNamespaceOf(x, &budget, [&](const Namespace*) { ++seen; }));
  EXPECT_EQ(seen, 10);
  for (int padding : {0, NameTable::kIndexedSetSize}) {
    SCOPED_TRACE(padding);
    auto makeSet = [&](std::vector<Namespace*> list) {
      for (int i = 0; i < padding; ++i) list.insert(list.begin(), ns(latin1("pad"), 0));
      NamespaceSet* set = NamespaceSet::create(c(), int32_t(list.size()));
      for (size_t i = 0; i < list.size(); ++i) set->set(int32_t(i), list[i]);
      return set;
    };
    Namespace* found = nullptr;
    EXPECT_EQ(t->getMulti(Multiname(makeSet({spaces[5], spaces[3]}), x), &found), NameTable::kAmbiguous);
    EXPECT_EQ(found, nullptr);
    // The same value everywhere: the first namespace of the set that binds it.
    EXPECT_EQ(t->getMulti(Multiname(makeSet({ns(latin1("none"), 0), spaces[9], spaces[2]}), same), &found), 77u);
    EXPECT_EQ(found, spaces[9]);
    EXPECT_EQ(t->getMulti(Multiname(makeSet({ns(latin1("none"), 0), spaces[4]}), x), &found), 5u);
    EXPECT_EQ(found, spaces[4]);
  }
  // Versions of one URI still share visibility.
  t->put(x, ns(u_, 10), 1000);
  EXPECT_EQ(t->get(x, ns(u_, 12)), 1000u);
  EXPECT_EQ(t->get(x, ns(u_, 9)), 0u);
  EXPECT_EQ(t->size(), 2 * kCount + 1);
}

// Names made one after another sit at a size class's fixed stride, so the
// low bits of their addresses take few values: the name heads must still
// spread, or every store and growth walks a cluster as long as the table.
TEST_F(NamesTest, ConsecutiveNamesSpreadInTheNameHeads) {
  NameTable* t = NameTable::create(c(), 8);
  Namespace* pub = ns(empty_, 0);
  const int kCount = 20000;
  // In root memory: the names must outlive the loop whatever the table does.
  testing::RootedAtoms names;
  names.reserve(kCount);
  auto name = [&](size_t i) { return reinterpret_cast<String*>(names[i]); };
  for (int i = 0; i < kCount; ++i) {
    names.push_back(uintptr_t(latin1(("C" + std::to_string(i)).c_str())));
    t->put(name(size_t(i)), pub, uintptr_t(i + 1));
  }
  for (int i = 0; i < kCount; ++i) {
    uint32_t budget = 2;
    int seen = 0;
    ASSERT_TRUE(t->forEachNamespaceOf(name(size_t(i)), &budget, [&](const Namespace*) { ++seen; }));
    ASSERT_EQ(seen, 1) << i;
  }
  // Stores, growth and the lookups above: a few heads each, not hundreds.
  // The count depends on where the names were allocated: mixed addresses
  // give about 5-8 per name, clustered heads (the address itself) over 40.
  EXPECT_LT(t->headProbes(), uint64_t(kCount) * 20);
}

TEST_F(NamesTest, TableGrowsAtEightyPercentAndKeepsEntries) {
  NameTable* t = NameTable::create(c(), 16);
  Namespace* pub = ns(empty_, 0);
  String* names[40];
  for (int i = 0; i < 40; ++i) names[i] = latin1(("n" + std::to_string(i)).c_str());
  for (int i = 0; i < 12; ++i) t->put(names[i], pub, uintptr_t(i + 1));
  EXPECT_EQ(t->capacity(), 16);  // the put that found 11 live entries did not grow
  t->put(names[12], pub, 13);    // finds 12: 12 * 5 + 5 >= 64
  EXPECT_EQ(t->capacity(), 32);
  for (int i = 13; i < 40; ++i) t->put(names[i], pub, uintptr_t(i + 1));
  EXPECT_EQ(t->size(), 40);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(t->get(names[i], pub), uintptr_t(i + 1)) << i;
  int seen = 0;
  for (int32_t p = t->next(0); p; p = t->next(p)) {
    EXPECT_EQ(t->namespaceAt(p), pub);
    ++seen;
  }
  EXPECT_EQ(seen, 40);
  EXPECT_EQ(names[0]->refCount(), 1u);  // moved with its count, not re-counted
}

TEST_F(NamesTest, PointerTableStoresCollectedValues) {
  struct Thing : GCFinalizedObject {
    int v = 3;
  };
  auto* t = PointerNameTable<Thing>::create(c(), 1);
  EXPECT_EQ(t->capacity(), 2);
  auto* thing = new (c()) Thing();
  t->put(u_, ns(empty_, 0), thing);
  EXPECT_EQ(t->get(u_, ns(empty_, 0)), thing);
}

// Latin-1 text appends as UTF-8 after what the output holds: ASCII runs
// whole, higher bytes as two-byte sequences, wherever they stand.
TEST_F(NamesTest, Latin1TextAppendsAsUtf8) {
  struct Case {
    const char* latin1;
    const char* utf8;
  } cases[] = {
      {"", ""}, {"abc", "abc"}, {"\xE9", "\xC3\xA9"}, {"caf\xE9", "caf\xC3\xA9"},
      {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"}, {"a\x80\xFFz", "a\xC2\x80\xC3\xBFz"},
  };
  for (const Case& k : cases) {
    std::string out = ">";
    appendStringUtf8(out, latin1(k.latin1));
    EXPECT_EQ(out, std::string(">") + k.utf8) << k.latin1;
  }
  std::string out;
  appendStringUtf8(out, nullptr);
  EXPECT_EQ(out, "null");
}

}  // namespace
}  // namespace tq
