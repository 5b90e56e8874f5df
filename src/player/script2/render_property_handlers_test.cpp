// The script-2 cacheAsBitmap and blendMode handlers over a writer-made
// movie's clip.
#include "player/script2/render_property_handlers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "stage/list/display_node.h"
#include "player/script2/clip_tree_fixture.h"

namespace tq {
namespace {

using script2::Script2Value;

class RenderPropertyHandlersTest : public testing::ClipTreeTest {
 protected:
  using Handler = void (*)(StageClipTree&, script2::Script2Node*, int, const Script2Value*, Script2Value*);
  void set(Handler h, const Script2Value& v) {
    in([&] {
      Script2Value ignored;
      h(*tree_, StageClipTree::opaque(clip()), 1, &v, &ignored);
    });
  }
  void setText(Handler h, const char* text) {
    in([&] { set(h, Script2Value::fromCString(rt(), text, 8)); });
  }
  // What a getter leaves in a result that starts out as "unset".
  std::string get(Handler h) {
    std::string s;
    in([&] {
      Script2Value out = Script2Value::fromCString(rt(), "unset", 8);
      h(*tree_, StageClipTree::opaque(clip()), 0, nullptr, &out);
      char* t = script2::toCString(rt(), out);
      s = t;
      std::free(t);
    });
    return s;
  }
};

TEST_F(RenderPropertyHandlersTest, BlendModesByNameAndNumber) {
  start(8);
  if (HasFatalFailure()) return;
  EXPECT_EQ(get(script2GetBlendMode), "normal");
  // Values are made inside the player's entry, as the runtime makes them.
  struct Case {
    const char* name;  // null: the number
    double number;
    const char* reads;
    int mode;
  };
  const Case cases[] = {
      {"multiply", 0, "multiply", 3},
      {"Multiply", 0, "multiply", 3},  // names match exactly: no change
      {nullptr, 14.7, "hardlight", 14},
      {nullptr, 16, "hardlight", 14},  // out of range: no change
      {"layer", 0, "layer", 2},
      {nullptr, 1, "normal", 1},
  };
  for (const Case& c : cases) {
    in([&] {
      Script2Value v = c.name ? Script2Value::fromCString(rt(), c.name, 8) : Script2Value::fromNumber(rt(), c.number);
      Script2Value ignored;
      script2SetBlendMode(*tree_, StageClipTree::opaque(clip()), 1, &v, &ignored);
    });
    EXPECT_EQ(get(script2GetBlendMode), c.reads) << (c.name ? c.name : "number");
    EXPECT_EQ(clip()->blendMode(), c.mode);
  }
  setText(script2SetBlendMode, "darken");
  set(script2SetBlendMode, Script2Value::undefined());  // undefined means normal
  EXPECT_EQ(get(script2GetBlendMode), "normal");
  // Mode 15 has no name; a mode outside 1..15 leaves the result alone; no
  // argument changes nothing.
  in([&] { clip()->setBlendMode(15); });
  EXPECT_EQ(get(script2GetBlendMode), "");
  in([&] { clip()->setBlendMode(0); });
  EXPECT_EQ(get(script2GetBlendMode), "unset");
  in([&] { script2SetBlendMode(*tree_, StageClipTree::opaque(clip()), 0, nullptr, nullptr); });
  EXPECT_EQ(clip()->blendMode(), 0);
  // A version-8 clip stays the timeline's.
  EXPECT_FALSE((clip()->flags() & CoreDisplayObject::kScriptOwned));
}

TEST_F(RenderPropertyHandlersTest, CacheAsBitmapConvertsItsArgumentAndCountsFilters) {
  start(9);
  if (HasFatalFailure()) return;
  EXPECT_EQ(get(script2GetCacheAsBitmap), "false");
  setText(script2SetCacheAsBitmap, "yes");
  EXPECT_EQ(get(script2GetCacheAsBitmap), "true");
  EXPECT_TRUE(clip()->cacheAsBitmap());
  // A version-9 clip is taken over by script.
  EXPECT_TRUE((clip()->flags() & CoreDisplayObject::kScriptOwned));
  set(script2SetCacheAsBitmap, Script2Value::fromNumber(rt(), 0));
  EXPECT_EQ(get(script2GetCacheAsBitmap), "false");
  in([&] { script2SetCacheAsBitmap(*tree_, StageClipTree::opaque(clip()), 0, nullptr, nullptr); });
  EXPECT_FALSE(clip()->cacheAsBitmap());
  // A cached clip composited under a new mode is marked as placed anew.
  set(script2SetCacheAsBitmap, Script2Value::fromBoolean(true));
  in([&] { clip()->clearFlags(CoreDisplayObject::kPlacementChanged); });
  setText(script2SetBlendMode, "screen");
  EXPECT_TRUE((clip()->flags() & CoreDisplayObject::kPlacementChanged));
}

}  // namespace
}  // namespace tq
