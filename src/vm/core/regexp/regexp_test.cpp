#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vm/core/regexp/compiled_pattern.h"
#include "vm/core/regexp/regexp_cache.h"
#include "vm/core/strings/string_test_support.h"

namespace tq {
namespace {

using testing::StringTest;

TEST(PatternCode, CompilesSearchesAndReportsErrors) {
  PatternCode::Error error;
  PatternCode code = PatternCode::compile("b+c", 0, &error);
  ASSERT_TRUE(code);
  EXPECT_EQ(error.code, 0);
  EXPECT_GT(code.size(), 0u);
  EXPECT_TRUE(code.search("abbbcd"));
  EXPECT_FALSE(code.search("acb"));

  PatternCode bad = PatternCode::compile("a(b", 0, &error);
  EXPECT_FALSE(bad);
  EXPECT_NE(error.code, 0);
  EXPECT_EQ(error.offset, 3u);
  EXPECT_FALSE(bad.search("ab"));

  // UTF-8 patterns match whole characters; invalid subjects just miss.
  PatternCode utf =
      PatternCode::compile("^\xC3\xA9.$", PatternCode::kUtf | PatternCode::kMatchInvalidUtf);
  ASSERT_TRUE(utf);
  EXPECT_TRUE(utf.search("\xC3\xA9\xE2\x82\xAC"));
  EXPECT_FALSE(utf.search("\xC3\xA9\xFF\xFF"));
}

// Every worker's core compiles and matches on its own thread; the PCRE2
// contexts they share are made once and only read.
TEST(PatternCode, ThreadsShareTheContexts) {
  std::atomic<int> matched{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&matched, t] {
      for (int i = 0; i < 200; ++i) {
        PatternCode code = PatternCode::compile("(\\d+)-" + std::to_string(t), 0);
        if (code && code.search("x" + std::to_string(i) + "-" + std::to_string(t))) ++matched;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(matched.load(), 800);
}

class RegExpCacheTest : public StringTest {
 protected:
  CompiledPattern* compile(const char* pattern) {
    return CompiledPattern::create(c(), PatternCode::compile(pattern, 0));
  }
  // A miss filled the way the RegExp class fills it.
  RegExpCache::Entry& use(RegExpCache& cache, String* pattern, String* flags,
                          bool* found = nullptr) {
    bool hit = false;
    RegExpCache::Entry& e = cache.lookup(pattern, flags, hit);
    if (!hit) cache.fill(e, pattern, flags, compile("x"));
    if (found) *found = hit;
    return e;
  }
};

TEST_F(RegExpCacheTest, HolderChargesExternalMemory) {
  uint64_t before = c()->externalBytes(0);
  CompiledPattern* p = compile("(a|b)*c");
  EXPECT_EQ(c()->externalBytes(0), before + p->codeSize());
  gcDelete(p);
  EXPECT_EQ(c()->externalBytes(0), before);
}

TEST_F(RegExpCacheTest, IdentityHitAndMiss) {
  RegExpCache cache;
  String* pattern = latin1("a+");
  String* flags = latin1("gi");
  bool found = true;
  RegExpCache::Entry& first = use(cache, pattern, flags, &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(pattern->refCount(), 1u);  // the entry counts all three
  EXPECT_EQ(first.compiled->refCount(), 1u);
  RegExpCache::Entry& again = use(cache, pattern, flags, &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(&again, &first);
  EXPECT_EQ(again.uses, 2u);
  EXPECT_TRUE(cache.contains(pattern, flags));

  // Equal text in another String object is another key.
  String* sameText = latin1("a+");
  use(cache, sameText, flags, &found);
  EXPECT_FALSE(found);
  EXPECT_FALSE(cache.contains(pattern, latin1("gi")));

  cache.reset();
  EXPECT_EQ(pattern->refCount(), 0u);
  EXPECT_EQ(flags->refCount(), 0u);
  EXPECT_FALSE(cache.contains(pattern, flags));
}

TEST_F(RegExpCacheTest, FiveSameFlagPatternsEvictTheLeastRecentlyUsed) {
  RegExpCache cache;
  String* flags = latin1("");
  String* p[5] = {latin1("p0"), latin1("p1"), latin1("p2"), latin1("p3"), latin1("p4")};
  for (int i = 0; i < 4; ++i) use(cache, p[i], flags);
  use(cache, p[0], flags);  // p1 is now the least recently used
  bool found = true;
  use(cache, p[4], flags, &found);
  EXPECT_FALSE(found);
  EXPECT_FALSE(cache.contains(p[1], flags));
  for (int i : {0, 2, 3, 4}) EXPECT_TRUE(cache.contains(p[i], flags)) << i;
  EXPECT_EQ(p[1]->refCount(), 0u);
}

TEST_F(RegExpCacheTest, SwitchesOffWhenItMostlyMisses) {
  RegExpCache cache;
  String* flags = latin1("");
  // The test reads the counter before the miss counts itself: 1001 misses
  // leave the cache on, the next one switches it off.
  for (int i = 0; i < 1001; ++i) use(cache, latin1(("p" + std::to_string(i)).c_str()), flags);
  EXPECT_FALSE(cache.isOff());
  use(cache, latin1("last"), flags);
  EXPECT_TRUE(cache.isOff());
  String* pattern = latin1("after");
  bool found = true;
  RegExpCache::Entry& e = cache.lookup(pattern, flags, found);
  EXPECT_FALSE(found);
  EXPECT_EQ(&e, &cache.entry(0));
  uint64_t lookups = cache.lookups();
  cache.fill(e, pattern, flags, compile("x"));  // off: nothing is stored
  EXPECT_EQ(pattern->refCount(), 0u);
  EXPECT_EQ(cache.lookups(), lookups);
  EXPECT_FALSE(cache.contains(pattern, flags));
  cache.reset();
  EXPECT_FALSE(cache.isOff());
}

TEST_F(RegExpCacheTest, ReusedEntriesKeepTheCacheOn) {
  RegExpCache cache;
  String* flags = latin1("");
  // Five patterns over four entries: every one is evicted, but each after a
  // re-use, so the evictions do not count against the cache.
  String* p[5] = {latin1("p0"), latin1("p1"), latin1("p2"), latin1("p3"), latin1("p4")};
  for (int i = 0; i < 3000; ++i) {
    use(cache, p[i % 5], flags);
    use(cache, p[i % 5], flags);
  }
  EXPECT_GT(cache.lookups(), 1000u);
  EXPECT_FALSE(cache.isOff());
}

}  // namespace
}  // namespace tq
