/*
 * Checks the path from usage code to key record: a table runs each usage through the US layout and
 * then the key builder, and single calls below it cover characters that the layout never produces.
 */
#include "ios/stage_input/hid_keys.h"

#include <gtest/gtest.h>

namespace tq::ios {
namespace {

TEST(HidKeysTest, UsagesToKeyRecords) {
  struct Case {
    int32_t usage;
    bool shift;
    int32_t code;
    bool named;
    int32_t keyCode;
  };
  const Case cases[] = {
      {40, false, GlintKey::kEnter, true, 13}, {158, false, GlintKey::kEnter, true, 13},
      {41, false, GlintKey::kEscape, true, 27}, {43, false, GlintKey::kTab, true, 9},
      {58, false, 41, true, 112},              {69, false, 52, true, 123},
      {104, false, 53, true, 124},             {79, false, GlintKey::kRight, true, 39},
      {80, false, GlintKey::kLeft, true, 37},  {81, false, GlintKey::kDown, true, 40},
      {82, false, GlintKey::kUp, true, 38},    {229, false, GlintKey::kShift, true, 16},
      {227, false, GlintKey::kCommand, true, 15},
      {4, false, 'a', false, 65},              {4, true, 'A', false, 65},
      {32, true, '#', false, 51},              {39, false, '0', false, 48},
      {56, true, '?', false, 191},             {93, false, '5', false, 101},  // keypad 5
      {85, false, '*', false, 106},            {200, false, 0, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t flags = c.shift ? uint32_t(kModifierShift) : 0u;
    // This call has to come first, as it may add the numeric-pad bit to the flags. That bit is why
    // usage 93 expects key code 101 for its 5.
    const std::string chars = usCharacters(c.usage, c.shift, &flags);
    GlintKey k = keyForHid(c.usage, chars, flags);
    EXPECT_EQ(k.code, c.code) << c.usage;
    EXPECT_EQ(k.isNamedKey, c.named) << c.usage;
    EXPECT_EQ(k.keyCode(), c.keyCode) << c.usage;
    EXPECT_EQ(k.shift, c.shift) << c.usage;
    EXPECT_TRUE(k.isDown);
  }
  // Platform characters beyond ASCII: the pound sign on the 3 key only.
  EXPECT_EQ(keyForHid(32, "\xC2\xA3", kModifierShift).code, 163);
  // A valid two-byte character on a key other than 32 has no code. The next two give 0 as well:
  // "ab" starts below 0xC0, and an empty string has nothing to read.
  EXPECT_EQ(keyForHid(8, "\xC3\xA9", 0).code, 0);
  EXPECT_EQ(keyForHid(8, "ab", 0).code, 0);
  EXPECT_EQ(keyForHid(8, "", 0).code, 0);
  GlintKey m = keyForHid(4, "a", kModifierControl | kModifierAlternate | kModifierCommand | kModifierNumericPad);
  EXPECT_TRUE(m.control && m.alternate && m.command && m.numpad && !m.shift);
}

}  // namespace
}  // namespace tq::ios
