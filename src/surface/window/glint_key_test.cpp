#include "surface/window/glint_key.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

TEST(GlintKeyTest, ScriptKeyCodesAndCharCodes) {
  struct Case {
    int32_t code;
    bool named, numpad;
    int32_t keyCode, charCode;
  };
  const Case cases[] = {
      {GlintKey::kLeft, true, false, 37, 0},     {GlintKey::kUp, true, false, 38, 0},
      {GlintKey::kDelete, true, false, 46, 127}, {GlintKey::kEnter, true, false, 13, 13},
      {GlintKey::kTab, true, false, 9, 9},       {GlintKey::kEscape, true, false, 27, 27},
      {41, true, false, 112, 0},                 {55, true, false, 126, 0},
      {59, true, false, 16777216, 0},            {90, true, false, 16777247, 0},
      {GlintKey::kShift, true, false, 16, 0},    {105, true, false, 14, 0},
      {'a', false, false, 65, 'a'},              {'A', false, false, 65, 'A'},
      {'5', false, true, 101, '5'},              {'5', false, false, 53, '5'},
      {'*', false, true, 106, '*'},              {'/', false, true, 111, '/'},
      {'a', false, true, 0, 'a'},                {'!', false, false, 49, '!'},
      {')', false, false, 48, ')'},              {'~', false, false, 192, '~'},
      {'"', false, false, 222, '"'},             {' ', false, false, 32, ' '},
      {200, false, false, 200, 200},
  };
  for (const Case& c : cases) {
    GlintKey k(c.code, c.named, false, false, false, false, c.numpad, false, true, 0, false);
    EXPECT_EQ(k.keyCode(), c.keyCode) << c.code << (c.named ? " named" : "");
    EXPECT_EQ(k.charCode(), c.charCode) << c.code;
  }
  // A named key without a script code is not cached; one with is.
  GlintKey none(99, true, false, false, false, false, false, false, true, 0, false);
  EXPECT_EQ(none.keyCode(), -1);
  EXPECT_EQ(none.cachedKeyCode, -1);
  GlintKey enter(GlintKey::kEnter, true, false, false, false, false, false, false, true, 0, false);
  enter.keyCode();
  enter.code = GlintKey::kTab;
  EXPECT_EQ(enter.keyCode(), 13);
}

}  // namespace
}  // namespace tq
