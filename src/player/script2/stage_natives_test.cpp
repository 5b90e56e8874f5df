// The script-2 Stage through the native class table: scale mode and
// alignment by their texts, the menu switch told to the platform once per
// change, the full-screen source rectangle, the display state and the
// refusals of the setters.
#include "player/script2/stage_natives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "player/display/input/stage_screen.h"
#include "player/script2/clip_tree_fixture.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "stage/render/stage_root.h"

namespace tq {
namespace {

using script2::Script2Value;

class StageNativesTest : public testing::ContextClipTreeTest {
 protected:
  void SetUp() override {
    ContextClipTreeTest::SetUp();
    start(8);
  }
  Script2Value call(uint32_t method, std::initializer_list<Script2Value> args = {}) {
    Script2Value result;
    in([&] {
      Script2Value a[2];
      int count = 0;
      for (const Script2Value& v : args)
        if (count < 2) a[count++] = v;
      Script2Value fn;
      script2::makeNativeFunction(rt(), kScript2StageClass, method, false, &fn);
      result = script2::callNativeFunction(rt(), fn.object(), Script2Value(), a, count, false);
    });
    return result;
  }
  std::string text(uint32_t method) {
    const Script2Value v = call(method);
    if (v.isUndefined()) return "<undefined>";
    char* t = script2::toCString(rt(), v);
    std::string out = t ? t : "";
    std::free(t);
    return out;
  }
  Script2Value s(const char* t) { return Script2Value::fromCString(rt(), t, 8); }
  int menuCommands() {
    const auto log = headless().log();
    return int(std::count_if(log.begin(), log.end(),
                             [](const std::string& l) { return l.rfind("command FSCommand:showmenu", 0) == 0; }));
  }
};

TEST_F(StageNativesTest, ScaleModeAndAlignReadBackByTheirTexts) {
  struct Case {
    uint32_t set, get;
    const char* given;
    const char* read;
  };
  const Case cases[] = {
      {2, 1, "NOSCALE", "noScale"}, {2, 1, "exactfit", "exactFit"}, {2, 1, "whatever", "showAll"},
      {2, 1, "noBorder", "noBorder"}, {4, 3, "tl", "LT"},            {4, 3, "xyz", ""},
      {4, 3, "brBR", "RB"},          {4, 3, "LTRB", "LTRB"},
  };
  for (const Case& c : cases) {
    call(c.set, {s(c.given)});
    EXPECT_EQ(text(c.get), c.read) << c.given;
  }
  // The alignment is kept beside the mode and the other way round.
  const int32_t flags = stage_->screen().viewFlags();
  EXPECT_EQ(flags & 0xF, 1);
  EXPECT_EQ(flags & 0xF0, StageRoot::kAlignLeft | StageRoot::kAlignTop | StageRoot::kAlignRight |
                              StageRoot::kAlignBottom);
  // No argument: nothing.
  call(2);
  EXPECT_EQ(text(1), "noBorder");
}

TEST_F(StageNativesTest, TheMenuSwitchIsToldOncePerChange) {
  EXPECT_EQ(text(9), "true");
  call(10, {Script2Value::fromBoolean(false)});
  call(10, {Script2Value::fromBoolean(false)});
  EXPECT_EQ(text(9), "false");
  EXPECT_EQ(menuCommands(), 1);
  call(10, {Script2Value::fromNumber(rt(), 1)});
  EXPECT_EQ(text(9), "true");
  EXPECT_EQ(menuCommands(), 2);
}

TEST_F(StageNativesTest, TheFullScreenSourceRectangleAndDisplayState) {
  EXPECT_EQ(call(100).kind(), script2::kKindNull);
  Script2Value r = Script2Value::newObject(rt());
  for (auto [name, v] : {std::pair{"x", 10.0}, {"y", 20.0}, {"width", 300.0}, {"height", 200.0}})
    r.object()->setMemberByName(name, Script2Value::fromNumber(rt(), v));
  call(101, {r});
  const Script2Value got = call(100);
  ASSERT_TRUE(got.isObject());
  Script2Value x;
  ASSERT_TRUE(script2::getMemberByName(rt(), got.object(), "xMax", &x, 0, nullptr));
  EXPECT_EQ(script2::script2ToNumber(rt(), x), 310);
  // A width of -1 empties it.
  r.object()->setMemberByName("width", Script2Value::fromNumber(rt(), -1));
  call(101, {r});
  EXPECT_EQ(call(100).kind(), script2::kKindNull);
  // This player has no stage window (no host services): no display state
  // and no query; tq-play's stage program reads them through its window.
  EXPECT_EQ(text(11), "<undefined>");
  EXPECT_EQ(text(106), "false");
}

}  // namespace
}  // namespace tq
