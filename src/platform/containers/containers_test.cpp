/*
 * Checks the pointer array and the chained hash table through their return values, counts and
 * capacities. The array tests pin the exact growth series and the answers at and beyond the count.
 * The table tests pin replacement, doubling, removal, the two ways of visiting entries and a table
 * without buckets. Each test builds its own container, so they share no state.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/containers/chained_hash_table.h"
#include "platform/containers/pointer_array.h"

namespace tq {
namespace {

// Turns an integer into a pointer value to store and compare; nothing here dereferences it.
void* P(uintptr_t v) {
  return reinterpret_cast<void*>(v);
}

TEST(PointerArray, GrowsThroughItsCapacitySeries) {
  PointerArray a;
  EXPECT_EQ(a.capacity(), 24);
  std::vector<int32_t> seen;
  // Starts at 1 so that no stored item is null, which is what at() answers out of range.
  for (uintptr_t i = 1; i <= 300; ++i) {
    a.append(P(i));
    if (seen.empty() || seen.back() != a.capacity()) seen.push_back(a.capacity());
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{24, 48, 88, 160, 288, 512}));
  for (uintptr_t i = 0; i < 300; ++i) ASSERT_EQ(a.at(int32_t(i)), P(i + 1));
}

TEST(PointerArray, BoundsAreRefusedWithoutChange) {
  PointerArray a;
  EXPECT_TRUE(a.insert(0, P(2)));
  EXPECT_TRUE(a.insert(0, P(1)));
  EXPECT_TRUE(a.insert(2, P(3)));   // at the count: appends
  EXPECT_FALSE(a.insert(4, P(9)));  // beyond the count
  EXPECT_FALSE(a.insert(-1, P(9)));
  EXPECT_EQ(a.count(), 3);
  EXPECT_EQ(a.removeAt(3), nullptr);
  EXPECT_EQ(a.set(3, P(9)), nullptr);
  EXPECT_EQ(a.at(-1), nullptr);
  EXPECT_EQ(a.count(), 3);
  EXPECT_EQ(a.indexOf(P(3)), 2);
  // The items are 1, 2, 3 here; this makes them 1, 7, 3, and the removal below shifts 7 down to
  // position 0.
  EXPECT_EQ(a.set(1, P(7)), P(2));
  EXPECT_EQ(a.removeAt(0), P(1));
  EXPECT_EQ(a.at(0), P(7));
  EXPECT_EQ(a.indexOf(P(1)), -1);
}

TEST(ChainedHashTable, ReplacesDoublesAtHalfLoadAndKeepsEverything) {
  ChainedHashTable t(8);
  EXPECT_TRUE(t.insert(1, 10));
  EXPECT_TRUE(t.insert(1, 11));
  EXPECT_EQ(t.count(), 1);
  ChainedHashTable::Word v = 0;
  EXPECT_TRUE(t.lookup(1, &v));
  EXPECT_EQ(v, 11u);
  t.insert(2, 20);
  t.insert(3, 30);
  EXPECT_EQ(t.bucketCount(), 8);
  t.insert(4, 40);  // fourth distinct key reaches half of 8
  EXPECT_EQ(t.bucketCount(), 16);

  // These 1995 keys start at 4885, so none meets keys 1 to 4 and the count becomes 1999.
  for (ChainedHashTable::Word k = 5; k < 2000; ++k) t.insert(k * 977, k);
  EXPECT_GT(t.bucketCount(), 2 * t.count());  // load stays below one half
  for (ChainedHashTable::Word k = 5; k < 2000; ++k) {
    ASSERT_TRUE(t.lookup(k * 977, &v));
    ASSERT_EQ(v, k);
  }
  EXPECT_TRUE(t.remove(977 * 5));
  EXPECT_FALSE(t.remove(977 * 5));
  EXPECT_FALSE(t.lookup(977 * 5, &v));

  std::map<ChainedHashTable::Word, ChainedHashTable::Word> all;
  t.forEachEntry([](ChainedHashTable::Word k, ChainedHashTable::Word val,
                    void* u) { (*static_cast<decltype(all)*>(u))[k] = val; },
                 &all);
  EXPECT_EQ(int32_t(all.size()), t.count());
  int visits = 0;
  // The callback returns false on its third visit, which must end the walk with the counter at 3.
  t.forEachWhile([](ChainedHashTable::Word, ChainedHashTable::Word,
                    void* u) { return ++*static_cast<int*>(u) < 3; },
                 &visits);
  EXPECT_EQ(visits, 3);
  t.removeAll();
  EXPECT_EQ(t.count(), 0);
  EXPECT_FALSE(t.lookup(1, &v));
}

TEST(ChainedHashTable, NoBucketsRefusesInsertion) {
  ChainedHashTable t(0);
  EXPECT_FALSE(t.insert(1, 1));
  EXPECT_FALSE(t.lookup(1, nullptr));
}

}  // namespace
}  // namespace tq
