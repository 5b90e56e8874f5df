#include <gtest/gtest.h>

#include <vector>

#include "gc/collector/test_support.h"
#include "vm/core/strings/string_test_support.h"
#include "vm/core/tables/atom_hashtable.h"
#include "vm/core/tables/atom_table_object.h"

using tq::testing::RootedAtoms;

namespace tq {
namespace {

using testing::StringTest;

class TablesTest : public StringTest {
 protected:
  Atom str(const char* s) { return latin1(s)->toAtom(); }
};

TEST_F(TablesTest, GrowthAndTombstones) {
  AtomTableObject* o = AtomTableObject::create(c(), 2);
  AtomHashtable& t = o->table();
  EXPECT_EQ(t.capacityWords(), 2);
  t.put(atomFromInt32(1), kTrueAtom);  // 5 * 1 + 5 >= 4: grows at once
  EXPECT_EQ(t.capacityWords(), 4);
  EXPECT_EQ(t.get(atomFromInt32(1)), kTrueAtom);

  AtomTableObject* big = AtomTableObject::create(c(), 64);
  AtomHashtable& b = big->table();
  for (int i = 0; i < 20; ++i) b.put(atomFromInt32(i), atomFromInt32(i * 10));
  EXPECT_EQ(b.capacityWords(), 64);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(b.remove(atomFromInt32(i)), atomFromInt32(i * 10));
  EXPECT_EQ(b.size(), 20);  // tombstones still count
  EXPECT_TRUE(b.hasDeleted());
  EXPECT_EQ(b.remove(atomFromInt32(3)), kUndefinedAtom);
  EXPECT_FALSE(b.contains(atomFromInt32(3)));
  // Five more keys reach the threshold (5 * 25 + 5 >= 128): the rehash keeps
  // the capacity and drops the tombstones.
  for (int i = 100; i < 105; ++i) b.put(atomFromInt32(i), kTrueAtom);
  EXPECT_EQ(b.capacityWords(), 64);
  EXPECT_EQ(b.size(), 15);
  EXPECT_FALSE(b.hasDeleted());
  for (int i = 10; i < 20; ++i) EXPECT_EQ(b.get(atomFromInt32(i)), atomFromInt32(i * 10));
  EXPECT_EQ(b.get(atomFromInt32(0)), kUndefinedAtom);
}

TEST_F(TablesTest, ManyKeysSurviveChurn) {
  AtomTableObject* o = AtomTableObject::create(c(), 4);
  AtomHashtable& t = o->table();
  RootedAtoms keys;
  for (int i = 0; i < 300; ++i) keys.push_back(str(("k" + std::to_string(i)).c_str()));
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 300; ++i) t.put(keys[i], atomFromInt32(i + round));
    for (int i = 0; i < 300; i += 2) t.remove(keys[i]);
    for (int i = 0; i < 300; ++i)
      ASSERT_EQ(t.get(keys[i]), i % 2 ? atomFromInt32(i + round) : kUndefinedAtom) << i;
  }
  EXPECT_EQ(keys[1] & 7, kAtomString);
  EXPECT_EQ(static_cast<String*>(atomPointer(keys[1]))->refCount(), 1u);  // one table reference
}

TEST_F(TablesTest, EnumerationGivesIntegersFirstAndHonoursMarks) {
  AtomTableObject* o = AtomTableObject::create(c(), 16, true);
  AtomHashtable& t = o->table();
  Atom a = str("alpha"), b = str("beta");
  t.put(a, atomFromInt32(1));
  t.put(atomFromInt32(5), atomFromInt32(2));
  t.put(b, atomFromInt32(3));
  t.put(atomFromInt32(2), atomFromInt32(4));
  RootedAtoms order;
  for (int32_t i = t.nextIndex(0); i; i = t.nextIndex(i)) order.push_back(t.keyAt(i));
  ASSERT_EQ(order.size(), 4u);
  EXPECT_TRUE(atomIsInteger(order[0]) && atomIsInteger(order[1]));
  EXPECT_TRUE(atomIsString(order[2]) && atomIsString(order[3]));
  EXPECT_EQ(t.keyAt(5), kNullStringAtom);
  EXPECT_EQ(t.valueAt(5), kUndefinedAtom);
  EXPECT_EQ(t.nextIndex(4), 0);

  t.setEnumerable(b, false);
  t.setEnumerable(atomFromInt32(5), false);
  EXPECT_TRUE(t.contains(b));
  // Hidden from enumeration, still found by a read.
  EXPECT_NE(t.get(b), kUndefinedAtom);
  EXPECT_FALSE(t.isEnumerable(b));
  EXPECT_TRUE(t.isEnumerable(a));
  order.clear();
  for (int32_t i = t.nextIndex(0); i; i = t.nextIndex(i)) order.push_back(t.keyAt(i));
  EXPECT_EQ(order, (RootedAtoms{atomFromInt32(2), a}));
  // Random access by index works without the cursor (counting).
  EXPECT_EQ(t.keyAt(2), a);
  EXPECT_EQ(t.keyAt(1), atomFromInt32(2));
  // Growing in the middle of an enumeration keeps the numbering by count.
  int32_t first = t.nextIndex(0);
  for (int i = 100; i < 140; ++i) t.put(atomFromInt32(i), kTrueAtom);
  EXPECT_EQ(t.keyAt(first), t.keyAt(1));
  EXPECT_TRUE(atomIsInteger(t.keyAt(first)));
  for (int i = 100; i < 140; ++i) t.remove(atomFromInt32(i));
  EXPECT_EQ(t.remove(b), atomFromInt32(3));
  t.removeAt(1);
  EXPECT_FALSE(t.contains(atomFromInt32(2)));
}

// Enumeration follows insertion order in each phase, never the keys'
// addresses: keys made in one order and put in another come out as put; a
// key deleted and put again comes last; growth, a same-size purge of
// tombstones and the cursor's copy of the block keep the order.
TEST_F(TablesTest, EnumerationFollowsInsertionOrder) {
  RootedAtoms made;
  for (int i = 0; i < 40; ++i) made.push_back(str(("m" + std::to_string(i)).c_str()));
  AtomTableObject* o = AtomTableObject::create(c(), 2, true);
  AtomHashtable& t = o->table();
  RootedAtoms ints, strings;
  auto keysOf = [&] {
    RootedAtoms out;
    for (int32_t i = t.nextIndex(0); i; i = t.nextIndex(i)) out.push_back(t.keyAt(i));
    return out;
  };
  auto want = [&] {
    RootedAtoms all = ints;
    all.insert(all.end(), strings.begin(), strings.end());
    return all;
  };
  auto putKey = [&](Atom k) {
    t.put(k, kTrueAtom);
    (atomIsInteger(k) ? ints : strings).push_back(k);
  };
  for (int i = 0; i < 40; ++i) {
    putKey(made[(i * 17) % 40]);  // a permutation of the making order
    if (i % 5 == 0) putKey(atomFromInt32(1000 - 37 * i));
  }
  EXPECT_EQ(keysOf(), want());
  // Deleted and put again: last of its phase.
  Atom moved = strings[3];
  t.remove(moved);
  strings.erase(strings.begin() + 3);
  putKey(moved);
  Atom movedInt = ints[1];
  t.remove(movedInt);
  ints.erase(ints.begin() + 1);
  putKey(movedInt);
  EXPECT_EQ(keysOf(), want());
  // Tombstones until a same-size rehash drops them; a hidden key keeps its
  // place.
  int32_t words = t.capacityWords();
  for (int i = 0; i < 20; ++i) t.remove(strings[size_t(i)]);
  strings.erase(strings.begin(), strings.begin() + 20);
  t.setEnumerable(strings[0], false);
  Atom hidden = strings[0];
  strings.erase(strings.begin());
  while (t.hasDeleted()) putKey(atomFromInt32(int32_t(5000 + ints.size())));
  EXPECT_EQ(t.capacityWords(), words);
  EXPECT_EQ(keysOf(), want());
  t.setEnumerable(hidden, true);
  strings.insert(strings.begin(), hidden);
  EXPECT_EQ(keysOf(), want());
  // Random access by index counts in the same order.
  RootedAtoms all = want();
  for (int32_t i = int32_t(all.size()); i >= 1; --i) EXPECT_EQ(t.keyAt(i), all[size_t(i - 1)]) << i;
  EXPECT_EQ(t.keyAt(int32_t(all.size()) + 1), kNullStringAtom);
}

// A marked integer key has tag 7 in its word, which elsewhere means a boxed
// double: the slot trace must not take its payload for a pointer.
TEST_F(TablesTest, MarkedIntegerKeysSurviveCollection) {
  GCRoot<AtomTableObject> o(c(), AtomTableObject::create(c(), 8, true));
  AtomHashtable& t = o->table();
  Atom s = str("visible");
  for (int i = 1; i <= 6; ++i) t.put(atomFromInt32(i * 1000), atomFromInt32(i));
  t.put(s, atomBoxDouble(c(), 0.5));
  for (int i = 1; i <= 6; ++i) t.setEnumerable(atomFromInt32(i * 1000), false);
  c()->collect();
  c()->collect();
  for (int i = 1; i <= 6; ++i) {
    EXPECT_TRUE(t.contains(atomFromInt32(i * 1000)));
    EXPECT_FALSE(t.isEnumerable(atomFromInt32(i * 1000)));
  }
  EXPECT_EQ(atomDoubleValue(t.get(s)), 0.5);
  EXPECT_EQ(t.keyAt(t.nextIndex(0)), s);
}

// Made in a frame that is gone before the collection, so no stack word keeps
// the key alive.
__attribute__((noinline)) void putFreshKey(StringCore* core, AtomTableObject* table, Atom value) {
  String* s = String::createLatin1(core, "short-lived key");
  table->put(s->toAtom(), value);
}
__attribute__((noinline)) void putFreshValue(StringCore* core, AtomTableObject* table, Atom key) {
  String* s = String::createLatin1(core, "short-lived value");
  table->put(key, s->toAtom());
}

TEST_F(TablesTest, WeakEntriesDropAfterCollection) {
  GCRoot<AtomTableObject> weakKeys(c(), WeakKeyAtomTableObject::create(c(), 8));
  GCRoot<AtomTableObject> weakValues(c(), WeakValueAtomTableObject::create(c(), 8));
  String* kept = latin1("kept");
  weakKeys->put(kept->toAtom(), atomFromInt32(1));
  putFreshKey(core(), weakKeys, atomFromInt32(2));
  weakValues->put(atomFromInt32(1), kept->toAtom());
  putFreshValue(core(), weakValues, atomFromInt32(2));
  EXPECT_TRUE(weakKeys->holdsKeysWeakly());
  EXPECT_TRUE(weakValues->holdsValuesWeakly());
  EXPECT_EQ(weakKeys->table().size(), 2);
  EXPECT_EQ(weakValues->get(atomFromInt32(1)), kept->toAtom());

  testing::wipeStack();
  c()->collect();
  c()->zct().reap(true);

  RootedAtoms keys;
  for (int32_t i = weakKeys->nextIndex(0); i; i = weakKeys->nextIndex(i))
    keys.push_back(weakKeys->keyAt(i));
  EXPECT_EQ(keys, RootedAtoms{kept->toAtom()});
  EXPECT_EQ(weakKeys->get(kept->toAtom()), atomFromInt32(1));
  EXPECT_EQ(weakValues->get(atomFromInt32(2)), kUndefinedAtom);
  EXPECT_FALSE(weakValues->contains(atomFromInt32(2)));  // the dead entry was removed
  EXPECT_EQ(weakValues->get(atomFromInt32(1)), kept->toAtom());
  gcKeepAlive(kept);
}

TEST_F(TablesTest, WeakValuesKeepTheirKindWhenRead) {
  GCRoot<AtomTableObject> t(c(), WeakValueAtomTableObject::create(c(), 8));
  Atom d = atomBoxDouble(c(), 2.5);
  t->put(atomFromInt32(1), d);
  t->put(atomFromInt32(2), atomFromInt32(7));
  EXPECT_EQ(t->get(atomFromInt32(1)), d);
  EXPECT_EQ(atomDoubleValue(t->get(atomFromInt32(1))), 2.5);
  EXPECT_EQ(t->get(atomFromInt32(2)), atomFromInt32(7));
  EXPECT_EQ(t->valueAt(t->nextIndex(0)), d);
  gcKeepAlive(atomPointer(d));
}

}  // namespace
}  // namespace tq
