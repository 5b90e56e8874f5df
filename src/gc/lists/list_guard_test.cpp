#include "gc/lists/list_guard.h"

#include <cstring>

#include <gtest/gtest.h>

#include <set>

#include "gc/lists/guarded.h"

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

// A guarded value is its value and value ^ cookie, widened to 64 bits
// (signed values sign-extended); the empty state reads 0 with the cookie as
// its copy. A copy made with another cookie, or a value changed without its
// copy, ends the process at the next read even when the value looks sane.
TEST(GuardedDeathTest, ACopyThatDoesNotMatchEndsTheProcess) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  struct Raw {
    int32_t value;
    uint64_t copy;
  };
  static_assert(sizeof(Guarded<int32_t>) == sizeof(Raw));
  Guarded<int32_t> width;
  Raw raw;
  std::memcpy(&raw, &width, sizeof raw);
  EXPECT_EQ(raw.copy, guardCookie64());
  EXPECT_EQ(width.get(), 0);
  width.set(-2);
  std::memcpy(&raw, &width, sizeof raw);
  EXPECT_EQ(raw.copy, uint64_t(int64_t(-2)) ^ guardCookie64());
  EXPECT_EQ(width.get(), -2);
  Guarded<int32_t> forged(640);
  std::memcpy(&raw, &forged, sizeof raw);
  raw.copy = 640 ^ (guardCookie64() + 1);  // another cookie
  std::memcpy(static_cast<void*>(&forged), &raw, sizeof raw);
  EXPECT_DEATH(forged.get(), "");
  Guarded<int32_t> changed(640);
  std::memcpy(&raw, &changed, sizeof raw);
  raw.value = 320;  // plausible, but not what the copy says
  std::memcpy(static_cast<void*>(&changed), &raw, sizeof raw);
  EXPECT_DEATH(changed.get(), "");
}

}  // namespace
}  // namespace tq
