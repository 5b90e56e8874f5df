/*
 * Tests the sorted map at its edges, in its growth steps and against std::map as a reference. Most
 * maps start with capacity 0, so the first put also exercises growth from no arrays at all. The
 * last test expects the process to end, and so runs its statement as a death test.
 */
#include "platform/containers/sorted_int_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

namespace tq {
namespace {

TEST(SortedIntMap, PutReplacesAndTheLookupsAnswerAtTheEdges) {
  SortedIntMap m(0);
  // Empty: no floor, ceiling 0, out-of-range reads.
  EXPECT_EQ(m.floorIndex(5), -1);
  EXPECT_EQ(m.ceilingIndex(5), 0);
  EXPECT_EQ(m.keyAt(0), -1);
  EXPECT_EQ(m.valueAt(0), 0u);
  EXPECT_FALSE(m.contains(0));

  // 10 and 30 append, 20 shifts 30 up, and -5 shifts everything, leaving -5, 10, 20, 30 for the
  // position checks below.
  for (int32_t k : {10, 30, 20, -5}) EXPECT_EQ(m.put(k, uint64_t(k) * 100), 0u) << k;
  EXPECT_EQ(m.put(20, 7), 2000u);  // an existing key: the old value back
  EXPECT_EQ(m.count(), 4);
  const struct {
    int32_t key;
    int32_t floor, ceiling;
  } cases[] = {{-10, -1, 0}, {-5, 0, 0}, {0, 0, 1}, {10, 1, 1}, {15, 1, 2}, {20, 2, 2}, {31, 3, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(m.floorIndex(c.key), c.floor) << c.key;
    EXPECT_EQ(m.ceilingIndex(c.key), c.ceiling) << c.key;
  }
  EXPECT_EQ(m.keyAt(-1), -1);
  EXPECT_EQ(m.valueAt(m.count()), 0u);
  EXPECT_EQ(m.keyAt(0), -5);
  EXPECT_EQ(m.valueAt(2), 7u);
  EXPECT_TRUE(m.contains(30));
  EXPECT_FALSE(m.contains(31));
  m.clear();
  EXPECT_EQ(m.count(), 0);
  EXPECT_FALSE(m.contains(30));
}

TEST(SortedIntMap, GrowsByDoublingFromFourAndAgreesWithAnOrderedMap) {
  SortedIntMap m(0);
  EXPECT_EQ(m.capacity(), 0);
  m.put(1, 1);
  EXPECT_EQ(m.capacity(), 4);
  // The fifth key finds four slots full and doubles them to 8; the ninth, below, doubles them to
  // 16.
  for (int32_t k = 2; k <= 5; ++k) m.put(k, k);
  EXPECT_EQ(m.capacity(), 8);
  for (int32_t k = 6; k <= 9; ++k) m.put(k, k);
  EXPECT_EQ(m.capacity(), 16);
  EXPECT_EQ(SortedIntMap().capacity(), SortedIntMap::kDefaultCapacity);

  // Random keys in any order, extremes included, against std::map.
  SortedIntMap r(0);
  std::map<int32_t, uint64_t> peer;
  std::mt19937 gen(7);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX), small(-50, 50);
  for (int i = 0; i < 5000; ++i) {
    // Two of three keys come from only 101 values, so replacements are frequent; the rest span the
    // whole range.
    int32_t k = i % 3 ? small(gen) : any(gen);
    if (i == 10) k = INT32_MIN;
    if (i == 11) k = INT32_MAX;
    auto found = peer.find(k);
    uint64_t before = found == peer.end() ? 0 : found->second;
    // Values start at 1, so a returned 0 can only mean that the key was new.
    ASSERT_EQ(r.put(k, uint64_t(i) + 1), before) << k;
    peer[k] = uint64_t(i) + 1;
  }
  ASSERT_EQ(r.count(), int32_t(peer.size()));
  int32_t i = 0;
  for (const auto& [k, v] : peer) {
    ASSERT_EQ(r.keyAt(i), k);
    ASSERT_EQ(r.valueAt(i), v);
    ASSERT_EQ(r.floorIndex(k), i);
    ++i;
  }
}

TEST(SortedIntMapDeathTest, ACapacityOfTwoToTheTwentyNineValuesTakesTheTooLargeAbort) {
  // This style runs the death test in a freshly started copy of the program instead of a bare
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH({ SortedIntMap m(int32_t(1) << 29); }, "too-large");
}

}  // namespace
}  // namespace tq
