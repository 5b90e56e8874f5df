#include "stage/list/character_render_cache.h"

#include <gtest/gtest.h>

#include "stage/list/character_def.h"

namespace tq {
namespace {

struct Counted final : CharacterRenderObject {
  Counted(uint32_t bytes, int* alive) : bytes_(bytes), alive_(alive) { ++*alive_; }
  ~Counted() override { --*alive_; }
  uint32_t byteSize() const override { return bytes_; }
  uint32_t bytes_;
  int* alive_;
};

// Lookups make no table; the renderer's cache evicts the least recently
// used entry (a lookup counts as a use), and the evicted key then misses.
TEST(CharacterRenderObjects, EntriesLeaveTheirCharacterWhenTheCacheEvictsThem) {
  int alive = 0;
  gles::RenderCache cache(250);
  DisplayCharacterDef shape, font;
  EXPECT_EQ(shape.renderObjects.find(0), nullptr);
  EXPECT_EQ(shape.renderObjects.size(), 0u);
  ASSERT_TRUE(shape.renderObjects.cache(cache, 0, std::make_unique<Counted>(100, &alive)));
  ASSERT_TRUE(font.renderObjects.cache(cache, 7, std::make_unique<Counted>(100, &alive)));
  ASSERT_NE(shape.renderObjects.find(0), nullptr);  // now the most recent
  EXPECT_EQ(cache.total(), 200u);
  ASSERT_TRUE(font.renderObjects.cache(cache, 8, std::make_unique<Counted>(100, &alive)));
  EXPECT_EQ(font.renderObjects.find(7), nullptr);
  EXPECT_NE(font.renderObjects.find(8), nullptr);
  EXPECT_NE(shape.renderObjects.find(0), nullptr);
  EXPECT_EQ(alive, 2);
  EXPECT_EQ(cache.total(), 200u);
  // A key cached again replaces its object.
  ASSERT_TRUE(shape.renderObjects.cache(cache, 0, std::make_unique<Counted>(50, &alive)));
  EXPECT_EQ(alive, 2);
  EXPECT_EQ(static_cast<Counted*>(shape.renderObjects.find(0))->byteSize(), 50u);
  EXPECT_EQ(cache.total(), 150u);
  EXPECT_FALSE(shape.renderObjects.cache(cache, 1, nullptr));
}

// A character that goes (or is copied, or drops its objects) takes its
// entries out of the renderer's cache without a callback into it; a cache
// that goes first empties the characters' tables.
TEST(CharacterRenderObjects, ACharacterOrACacheGoingTakesItsEntriesAlong) {
  int alive = 0;
  gles::RenderCache cache(1000);
  {
    DisplayCharacterDef shape;
    shape.renderObjects.cache(cache, 0, std::make_unique<Counted>(100, &alive));
    shape.renderObjects.cache(cache, 1, std::make_unique<Counted>(100, &alive));
    const DisplayCharacterDef copy = shape;
    EXPECT_EQ(copy.renderObjects.size(), 0u);
    EXPECT_EQ(shape.renderObjects.size(), 2u);
  }
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(cache.total(), 0u);
  EXPECT_EQ(cache.newest(), nullptr);
  DisplayCharacterDef kept;
  {
    gles::RenderCache gone(1000);
    kept.renderObjects.cache(gone, 3, std::make_unique<Counted>(100, &alive));
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(kept.renderObjects.find(3), nullptr);
  kept.renderObjects.cache(cache, 4, std::make_unique<Counted>(10, &alive));
  kept.renderObjects.drop();
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(cache.total(), 0u);
}

}  // namespace
}  // namespace tq
