/*
 * Checks the map's growth, its shared empty table and its tombstones at exact counts, then
 * compares a long random run with std::map. The exact cases depend on the three-quarters load
 * limit and on the hash, so a change to either moves their numbers.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "net/amf/identity_map.h"

namespace tq::amf {
namespace {

TEST(ObjectIdentityMap, RehashesToThirtyTwoAtTheThirteenthInsertion) {
  ObjectIdentityMap m(16);
  for (uintptr_t i = 1; i <= 12; ++i) m.insert(i * 16, i);
  EXPECT_EQ(m.capacity(), 16u);
  m.insert(13 * 16, 13);
  EXPECT_EQ(m.capacity(), 32u);
  EXPECT_EQ(m.count(), 13u);
  for (uintptr_t i = 1; i <= 13; ++i) EXPECT_EQ(m.lookup(i * 16), i);
  m.insert(5 * 16, 55);  // a present key gets the new value
  EXPECT_EQ(m.lookup(5 * 16), 55u);
  EXPECT_EQ(m.count(), 13u);
}

TEST(ObjectIdentityMap, EmptyMapAllocatesOnFirstInsertion) {
  ObjectIdentityMap m(0);
  EXPECT_EQ(m.capacity(), 4u);
  EXPECT_EQ(m.count(), 4u);
  EXPECT_EQ(m.lookup(0x1000), 0u);
  m.insert(0x1000, 7);
  EXPECT_EQ(m.count(), 1u);
  EXPECT_EQ(m.lookup(0x1000), 7u);
  // A second map on the shared table would see the key if the first insertion had written there.
  ObjectIdentityMap other(0);  // the shared table was never written
  EXPECT_EQ(other.lookup(0x1000), 0u);
}

TEST(ObjectIdentityMap, TombstonesAreReusedAndDroppedByRehash) {
  // Key i * 8 hashes to slot i here, so nothing collides, and 40 used entries stay below the limit
  // of 48.
  ObjectIdentityMap m(64);
  for (uintptr_t i = 1; i <= 40; ++i) m.insert(i * 8, i);
  for (uintptr_t i = 1; i <= 30; ++i) EXPECT_TRUE(m.remove(i * 8));
  EXPECT_EQ(m.deleted(), 30u);
  m.insert(3 * 8, 33);  // reuses a tombstone on its path
  EXPECT_EQ(m.deleted(), 29u);
  EXPECT_EQ(m.count(), 40u);
  m.rehash();  // 11 live in 64: shrinks to 32, tombstones gone
  EXPECT_EQ(m.capacity(), 32u);
  EXPECT_EQ(m.deleted(), 0u);
  EXPECT_EQ(m.count(), 11u);
  EXPECT_EQ(m.lookup(3 * 8), 33u);
  for (uintptr_t i = 31; i <= 40; ++i) EXPECT_EQ(m.lookup(i * 8), i);
}

TEST(ObjectIdentityMap, MatchesAMapModel) {
  std::mt19937 rng(7);
  ObjectIdentityMap m(16);
  std::map<uintptr_t, uintptr_t> model;
  for (int i = 0; i < 20000; ++i) {
    // Multiples of 16 from 16 up avoid the reserved keys 0 and 1.
    uintptr_t key = (rng() % 4000 + 1) * 16;
    if (rng() % 4 == 0) {
      bool present = model.erase(key) > 0;
      EXPECT_EQ(m.remove(key), present);
    } else {
      // Stored values start at 1, as lookup answers 0 for an absent key.
      m.insert(key, uintptr_t(i) + 1);
      model[key] = uintptr_t(i) + 1;
    }
  }
  for (uintptr_t k = 16; k <= 4000 * 16; k += 16) {
    auto it = model.find(k);
    EXPECT_EQ(m.lookup(k), it == model.end() ? 0u : it->second) << k;
  }
}

}  // namespace
}  // namespace tq::amf
