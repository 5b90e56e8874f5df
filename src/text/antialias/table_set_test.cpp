#include "text/antialias/table_set.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/sync/critical_section.h"
#include "player/core/globals/core_globals.h"
#include "player/core/globals/frame_start_hook.h"

namespace tq::text {
namespace {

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

}  // namespace
}  // namespace tq::text
