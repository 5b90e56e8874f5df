#include "text/antialias/glyph_cache.h"

#include <gtest/gtest.h>

#include <vector>

namespace tq::text {
namespace {

// A 10 x 10 grey bitmap with no extra words counts 132 bytes, its entry
// 48 + 4 keyWords more.
TextGlyphBitmap* bitmap(uint32_t side = 10) { return createGlyphBitmap(false, side, side, 0); }
constexpr uint32_t kEntry = 132 + 48 + 4;  // one key word

struct Cache {
  GlyphCache* c;
  explicit Cache(uint64_t bytes, uint32_t entries = 1000, uint32_t counted = 1)
      : c(createGlyphCache(bytes, entries, counted, 4, 1)) {}
  ~Cache() { destroyGlyphCache(c); }
  // Inserts under the key, adding the cache's reference as callers do.
  int32_t put(uint32_t key, TextGlyphBitmap* b, uint64_t now) {
    bool found;
    GlyphCachePoint at;
    findGlyph(c, &key, true, now, &found, &at);
    EXPECT_FALSE(found);
    const int32_t r = insertGlyph(c, at, &key, b, now);
    if (r == 0 && b) b->useCount.fetch_add(1);
    return r;
  }
  bool has(uint32_t key) {
    bool found;
    findGlyph(c, &key, false, 0, &found, nullptr);
    return found;
  }
};

TEST(GlyphCache, CreationRefusals) {
  struct Case {
    uint64_t bytes;
    uint32_t entries, counted, keyWords;
    bool made;
  } cases[] = {{100, 10, 0, 3, true}, {100, 10, 1, 12, true}, {0, 10, 1, 3, false},
               {100, 0, 1, 3, false}, {100, 10, 2, 3, false}, {100, 10, 0, 0, false}};
  for (const Case& k : cases) {
    GlyphCache* c = createGlyphCache(k.bytes, k.entries, k.counted, 13, k.keyWords);
    EXPECT_EQ(c != nullptr, k.made) << k.bytes << " " << k.entries << " " << k.counted << " " << k.keyWords;
    destroyGlyphCache(c);
  }
  destroyGlyphCache(nullptr);
}

TEST(GlyphCache, RefusedItemsStayTheCallers) {
  Cache cache(200);
  TextGlyphBitmap* big = bitmap(20);  // 432 bytes, above the budget
  EXPECT_EQ(cache.put(1, big, 0), 1);
  EXPECT_EQ(big->useCount.load(), 0u);
  EXPECT_EQ(cache.put(2, nullptr, 0), 1);
  EXPECT_EQ(cache.c->curEntries, 0u);
  releaseGlyphBitmap(big);
  uint32_t key = 3;
  EXPECT_EQ(insertGlyph(nullptr, GlyphCachePoint{}, &key, nullptr, 0), 1);
  bool found = true;
  EXPECT_EQ(findGlyph(nullptr, &key, true, 0, &found, nullptr), nullptr);
  EXPECT_FALSE(found);
}

TEST(GlyphCache, LeastRecentGoesFirstAndTouchRenews) {
  Cache cache(3 * kEntry);
  for (uint32_t k = 1; k <= 3; ++k) ASSERT_EQ(cache.put(k, bitmap(), k), 0);
  EXPECT_EQ(cache.c->curBytes, 3u * kEntry);
  // A lookup without touch changes nothing; a touching one makes 1 the newest.
  bool found;
  uint32_t key = 1;
  findGlyph(cache.c, &key, false, 9, &found, nullptr);
  EXPECT_EQ(cache.c->head->key[0], 1u);
  EXPECT_EQ(cache.c->hits, 0u);
  findGlyph(cache.c, &key, true, 9, &found, nullptr);
  EXPECT_EQ(cache.c->tail->key[0], 1u);
  EXPECT_EQ(cache.c->tail->stamp, 9u);
  EXPECT_EQ(cache.c->hits, 1u);
  ASSERT_EQ(cache.put(4, bitmap(), 10), 0);
  EXPECT_FALSE(cache.has(2));
  EXPECT_TRUE(cache.has(1));
  EXPECT_TRUE(cache.has(3));
  EXPECT_LE(cache.c->curBytes, cache.c->maxBytes);
}

// One glyph still on screen at the LRU head must not let the cache grow:
// eviction passes over it and the budget holds for the rest.
TEST(GlyphCache, PinnedHeadDoesNotStopEviction) {
  Cache cache(4 * kEntry);
  TextGlyphBitmap* onScreen = bitmap();
  ASSERT_EQ(cache.put(1, onScreen, 0), 0);
  onScreen->useCount.fetch_add(1);  // a draw record holds it
  for (uint32_t k = 2; k < 200; ++k) ASSERT_EQ(cache.put(k, bitmap(), k), 0);
  EXPECT_LE(cache.c->curBytes, cache.c->maxBytes);
  EXPECT_TRUE(cache.has(1));
  EXPECT_EQ(cache.c->head->key[0], 1u);
  // Everything held: the cache stays over budget until a later insertion or
  // aging can evict.
  onScreen->useCount.fetch_sub(1);
  std::vector<TextGlyphBitmap*> held;
  Cache full(2 * kEntry);
  for (uint32_t k = 1; k <= 3; ++k) {
    held.push_back(bitmap());
    held.back()->useCount.fetch_add(1);  // held before the cache's reference
    ASSERT_EQ(full.put(k, held.back(), k), 0);
  }
  EXPECT_EQ(full.c->curEntries, 3u);
  EXPECT_GT(full.c->curBytes, full.c->maxBytes);
  for (TextGlyphBitmap* b : held) b->useCount.fetch_sub(1);
  ASSERT_EQ(full.put(9, bitmap(), 9), 0);
  EXPECT_LE(full.c->curBytes, full.c->maxBytes);
}

TEST(GlyphCache, EntryBudgetEvictsOnce) {
  Cache cache(100000, 2);
  for (uint32_t k = 1; k <= 3; ++k) ASSERT_EQ(cache.put(k, bitmap(), k), 0);
  EXPECT_EQ(cache.c->curEntries, 2u);
  EXPECT_FALSE(cache.has(1));
}

TEST(GlyphCache, AgingDropsUnusedEntriesAndPassesHeldOnes) {
  Cache cache(100000);
  TextGlyphBitmap* held = bitmap();
  ASSERT_EQ(cache.put(1, held, 40000), 0);
  held->useCount.fetch_add(1);
  ASSERT_EQ(cache.put(2, bitmap(), 45000), 0);
  ASSERT_EQ(cache.put(3, bitmap(), 60000), 0);
  // Frames at 74,999 and 75,000 ms age with threshold now - 30,000.
  ageOut(cache.c, 74999 - 30000);
  EXPECT_TRUE(cache.has(2));
  ageOut(cache.c, 75000 - 30000);
  EXPECT_FALSE(cache.has(2));
  EXPECT_TRUE(cache.has(1));  // still drawn: kept, and aging went past it
  EXPECT_TRUE(cache.has(3));
  held->useCount.fetch_sub(1);
  ageOut(cache.c, 75000 - 30000);
  EXPECT_FALSE(cache.has(1));
}

TEST(GlyphCache, OwningCacheFreesOutlines) {
  GlyphCache* c = createGlyphCache(1000, 100, 0, 3, 3);
  TextGlyphOutline o;
  uint32_t key[3] = {7, 8, 9};
  for (uint32_t k = 0; k < 20; ++k) {
    key[1] = k;
    bool found;
    GlyphCachePoint at;
    findGlyph(c, key, true, k, &found, &at);
    ASSERT_EQ(insertGlyph(c, at, key, normalizeOutline(&o), k), 0);  // 80 bytes each
  }
  EXPECT_LE(c->curBytes, 1000u);
  EXPECT_EQ(c->curBytes, uint64_t(c->curEntries) * (80 + 48 + 12));
  destroyGlyphCache(c);  // frees what is left (the sanitizer build checks)
}

TEST(GlyphCache, KeysCollideOnlyWhenEqual) {
  GlyphCache* c = createGlyphCache(1 << 20, 100000, 0, 2, 3);  // four buckets: long chains
  TextGlyphOutline o;
  for (uint32_t k = 0; k < 500; ++k) {
    const uint32_t key[3] = {k, k * 7, 1};
    bool found;
    GlyphCachePoint at;
    ASSERT_EQ(findGlyph(c, key, true, 0, &found, &at), nullptr);
    ASSERT_EQ(insertGlyph(c, at, key, normalizeOutline(&o), 0), 0);
  }
  for (uint32_t k = 0; k < 500; ++k) {
    const uint32_t key[3] = {k, k * 7, 1};
    bool found;
    EXPECT_NE(findGlyph(c, key, false, 0, &found, nullptr), nullptr);
    const uint32_t other[3] = {k, k * 7, 2};
    EXPECT_EQ(findGlyph(c, other, false, 0, &found, nullptr), nullptr);
  }
  destroyGlyphCache(c);
}

}  // namespace
}  // namespace tq::text
