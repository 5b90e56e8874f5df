#include "gc/lists/list_guard.h"

#include <gtest/gtest.h>

#include <set>

namespace tq {
namespace {

TEST(RandomPool, FilledOnceFromTheSystemSource) {
  initRandomPool();
  const uint32_t first = guardCookie(0);
  initRandomPool();  // a second call changes nothing
  EXPECT_EQ(guardCookie(0), first);
  EXPECT_EQ(listCookie(), first);
  EXPECT_EQ(guardCookie(1024), first);  // indexes wrap at the block's 1024 words
  // 4096 random bytes: a block of repeated or zero words would show here.
  std::set<uint32_t> words;
  for (uint32_t i = 0; i < 1024; ++i) words.insert(guardCookie(i));
  EXPECT_GT(words.size(), 1000u);
}

// Predictable cookies would defeat the guards: no clock-seeded fallback.
TEST(RandomPoolDeathTest, FailingSourceStopsTheProcess) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(fillRandomPool([](void*, size_t) { return false; }), "system random source failed");
}

}  // namespace
}  // namespace tq
