#include "text/antialias/table_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sync/critical_section.h"
#include "player/core/globals/core_globals.h"
#include "player/core/globals/frame_start_hook.h"
#include "text/antialias/test_support.h"

namespace tq::text {
namespace {

constexpr uint32_t kPlacementWordsForTest = 12;

TEST(AntiAliasingTableSet, OneSetForEveryPlayerMadeUnderTheLock) {
  CoreGlobals globals;
  globals.acquire();
  std::vector<AntiAliasingTableSet*> seen(4);
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] { seen[size_t(k)] = antiAliasingTables(globals, 8 + k); });
  }
  for (std::thread& t : threads) t.join();
  for (AntiAliasingTableSet* s : seen) EXPECT_EQ(s, seen[0]);
  AntiAliasingTableSet* set = seen[0];
  ASSERT_TRUE(set);
  EXPECT_EQ(set->defaultGridFit(), 999u);
  EXPECT_FALSE(set->builtInTables().empty());
  {
    MutexLocker hold(&globals.lock());
    EXPECT_EQ(set->existingBitmapCache(), nullptr);  // made on first use
    GlyphCache* bitmaps = set->bitmapCache();
    ASSERT_TRUE(bitmaps);
    EXPECT_EQ(bitmaps->maxBytes, 10480000u);
    EXPECT_EQ(bitmaps->keyWords, 12u);
    EXPECT_EQ(set->outlineCache()->maxBytes, 3145728u);
  }
  globals.release();
}

// The frame step of any player ages the shared caches by its time.
TEST(AntiAliasingTableSet, FramesAgeUnusedGlyphsAfterThirtySeconds) {
  CoreGlobals globals;
  globals.acquire();
  AntiAliasingTableSet* set = antiAliasingTables(globals, 10);
  const uint32_t key[12] = {1, 2, 3};
  {
    MutexLocker hold(&globals.lock());
    bool found;
    GlyphCachePoint at;
    findGlyph(set->bitmapCache(), key, true, 45000, &found, &at);
    TextGlyphBitmap* b = createGlyphBitmap(false, 4, 4, 12);
    ASSERT_EQ(insertGlyph(set->bitmapCache(), at, key, b, 45000), 0);
    b->useCount.fetch_add(1);
  }
  auto cached = [&] {
    MutexLocker hold(&globals.lock());
    bool found;
    findGlyph(set->bitmapCache(), key, false, 0, &found, nullptr);
    return found;
  };
  runFrameStartHook(&globals, 74999);
  EXPECT_TRUE(cached());
  EXPECT_EQ(set->now(), 74999u);
  runFrameStartHook(&globals, 75000);
  EXPECT_FALSE(cached());
  runFrameStartHook(&globals, 10);  // early frames age nothing (threshold 0)
  globals.release();
}

// Players on their own threads drawing through the one set: lookups and
// insertions under the globals lock, rendering outside it, images kept by
// their holds while drawn, frames aging the caches meanwhile. Run under the
// thread sanitizer too.
TEST(AntiAliasingTableSet, PlayersOnThreadsShareTheCaches) {
  CoreGlobals globals;
  globals.acquire();
  AntiAliasingTableSet* set = antiAliasingTables(globals, 10);
  {
    MutexLocker hold(&globals.lock());
    set->bitmapCache()->maxBytes = 4000;  // small: evictions while others draw
  }
  PathBuilder square;
  square.rect(1, 1, 7, 7);
  OutlinePtr outline = rawOutline(square);
  std::atomic<int64_t> inked{0};
  auto player = [&](uint32_t seed) {
    for (uint32_t k = 0; k < 400; ++k) {
      uint32_t key[12] = {};
      key[0] = (seed * 7 + k) % 23;
      TextGlyphBitmap* image = nullptr;
      {
        MutexLocker hold(&globals.lock());
        bool found;
        image = static_cast<TextGlyphBitmap*>(findGlyph(set->bitmapCache(), key, true, k, &found, nullptr));
        if (image) holdGlyphImage(image);
      }
      if (!image) {
        TextGlyphBitmap* made = createGlyphBitmap(false, 8, 8, kPlacementWordsForTest);
        renderGlyph(outline.get(), pixelParams(-0.5f, 0.5f), made);  // no lock held
        holdGlyphImage(made);  // this draw's hold
        MutexLocker hold(&globals.lock());
        bool found;
        GlyphCachePoint at;
        findGlyph(set->bitmapCache(), key, false, k, &found, &at);
        if (!found && insertGlyph(set->bitmapCache(), at, key, made, k) == 0) holdGlyphImage(made);
        image = made;
      }
      inked += image->pixels[4 * 8 + 4];  // drawn while held
      releaseGlyphImage(image);
      if (k % 50 == 0) runFrameStartHook(&globals, int64_t(k) * 1000);
    }
  };
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) threads.emplace_back(player, t);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(inked.load(), 4 * 400 * 255);
  {
    // Entries held by a draw at an insertion may have left the cache over
    // budget; with nothing held the next insertion brings it back.
    MutexLocker hold(&globals.lock());
    const uint32_t key[12] = {99};
    bool found;
    GlyphCachePoint at;
    findGlyph(set->bitmapCache(), key, false, 0, &found, &at);
    TextGlyphBitmap* last = createGlyphBitmap(false, 8, 8, kPlacementWordsForTest);
    ASSERT_EQ(insertGlyph(set->bitmapCache(), at, key, last, 1000), 0);
    holdGlyphImage(last);
    // The budget test counts the new item without its entry's bookkeeping
    // (48 + 4 x 12 bytes), which may go over by that much.
    EXPECT_LE(set->bitmapCache()->curBytes, 4000u + 96);
  }
  globals.release();
}

}  // namespace
}  // namespace tq::text
