#include "surface/window/device_font_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace tq {
namespace {

DeviceFontCache::Font font(const std::string& tag) { return std::make_shared<const std::string>(tag); }
std::string tagOf(const DeviceFontCache::Font& f) { return f ? *static_cast<const std::string*>(f.get()) : "<none>"; }

// A hit wants the name as written, the size and the style: each differing
// key misses.
TEST(DeviceFontCache, MatchesNameSizeAndStyleExactly) {
  DeviceFontCache cache;
  cache.add(font("arial"), "Arial", 12, 0);
  EXPECT_EQ(tagOf(cache.find("Arial", 12, 0)), "arial");
  struct Miss {
    const char* name;
    float size;
    int32_t style;
  };
  for (const Miss& m : {Miss{"arial", 12, 0}, Miss{"Arial ", 12, 0}, Miss{"Arial", 12.5f, 0}, Miss{"Arial", 12, 2},
                        Miss{"Arial", 12, 1}, Miss{"", 12, 0}}) {
    SCOPED_TRACE(std::string(m.name) + " " + std::to_string(m.size) + " " + std::to_string(m.style));
    EXPECT_EQ(cache.find(m.name, m.size, m.style), nullptr);
  }
  EXPECT_EQ(cache.size(), 1u);
}

// Four entries, the most recently used first: a fifth drops the least
// recently used, and a hit saves an entry from being that one.
TEST(DeviceFontCache, AHitMovesToTheFrontAndAFullCacheDropsTheLeastRecent) {
  DeviceFontCache cache;
  for (const char* n : {"a", "b", "c", "d"}) cache.add(font(n), n, 10, 0);
  EXPECT_EQ(cache.size(), 4u);
  // "a" is the oldest; using it leaves "b" the least recent.
  EXPECT_EQ(tagOf(cache.find("a", 10, 0)), "a");
  cache.add(font("e"), "e", 10, 0);
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_EQ(cache.find("b", 10, 0), nullptr);
  for (const char* n : {"a", "c", "d", "e"}) EXPECT_EQ(tagOf(cache.find(n, 10, 0)), n);
  // That loop used them in this order: "a" is the least recent again.
  cache.add(font("f"), "f", 10, 0);
  EXPECT_EQ(cache.find("a", 10, 0), nullptr);
  EXPECT_EQ(tagOf(cache.find("c", 10, 0)), "c");
}

// The cache holds its fonts while they are in it, and lets them go when
// they leave.
TEST(DeviceFontCache, EntriesHoldTheirFontsUntilTheyLeave) {
  DeviceFontCache cache;
  std::weak_ptr<const void> first;
  {
    DeviceFontCache::Font f = font("first");
    first = f;
    cache.add(f, "first", 9, 0);
  }
  EXPECT_FALSE(first.expired());
  for (const char* n : {"b", "c", "d", "e"}) cache.add(font(n), n, 9, 0);
  EXPECT_TRUE(first.expired());
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.find("e", 9, 0), nullptr);
}

// The renderer's instance sits on the entry of that font object, size and
// style; another size or style of the same font has none, and the instance
// goes with its entry.
TEST(DeviceFontCache, AnInstanceIsAttachedToItsFontSizeAndStyle) {
  DeviceFontCache cache;
  DeviceFontCache::Font f = font("f");
  int instance = 0;
  cache.add(f, "F", 14, 1);
  EXPECT_EQ(cache.instanceFor(f.get(), 14, 1), nullptr);
  cache.attachInstance(&instance, f.get(), 14, 1);
  EXPECT_EQ(cache.instanceFor(f.get(), 14, 1), &instance);
  EXPECT_EQ(cache.instanceFor(f.get(), 14, 0), nullptr);
  EXPECT_EQ(cache.instanceFor(f.get(), 15, 1), nullptr);
  // Attaching where no entry matches changes nothing.
  int other = 0;
  cache.attachInstance(&other, f.get(), 16, 1);
  EXPECT_EQ(cache.instanceFor(f.get(), 16, 1), nullptr);
  // A hit keeps the instance with the moved entry.
  cache.add(font("g"), "G", 14, 1);
  ASSERT_EQ(cache.find("F", 14, 1), f);
  EXPECT_EQ(cache.instanceFor(f.get(), 14, 1), &instance);
  for (const char* n : {"h", "i", "j", "k"}) cache.add(font(n), n, 14, 1);
  EXPECT_EQ(cache.instanceFor(f.get(), 14, 1), nullptr);
}

// The current cache is the innermost entered player's, per thread: nested
// entries give the outer one back, another thread sees its own.
TEST(DeviceFontCache, TheCurrentCacheIsTheInnermostEntrysOfItsThread) {
  DeviceFontCache outer, inner;
  EXPECT_EQ(DeviceFontCache::current(), nullptr);
  {
    DeviceFontCache::CurrentScope a(&outer);
    EXPECT_EQ(DeviceFontCache::current(), &outer);
    {
      DeviceFontCache::CurrentScope b(&inner);
      EXPECT_EQ(DeviceFontCache::current(), &inner);
      DeviceFontCache* seen = &outer;
      std::thread([&] { seen = DeviceFontCache::current(); }).join();
      EXPECT_EQ(seen, nullptr);
    }
    EXPECT_EQ(DeviceFontCache::current(), &outer);
    {
      // A player without a cache hides the outer one.
      DeviceFontCache::CurrentScope none(nullptr);
      EXPECT_EQ(DeviceFontCache::current(), nullptr);
    }
  }
  EXPECT_EQ(DeviceFontCache::current(), nullptr);
}

}  // namespace
}  // namespace tq
