#include "surface/image/premultiply.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

TEST(Premultiply, MultiplyColorChannelsRoundsExactlyForEveryPair) {
  for (uint32_t f = 0; f < 256; ++f) {
    for (uint32_t x = 0; x < 256; ++x) {
      // Round half up of x * f / 255; x * f / 255 is never exactly .5.
      uint32_t exact = (2 * x * f + 255) / 510;
      uint32_t word = (x << 24) | (x << 16) | (x << 8) | x;
      uint32_t expected = f == 255 ? word : (exact << 24) | (exact << 16) | (exact << 8) | exact;
      ASSERT_EQ(multiplyColorChannels(word, f), expected) << x << " " << f;
    }
  }
  EXPECT_EQ(multiplyColorChannels(0x80FF8040u, 128), 0x40804020u);
  EXPECT_EQ(multiplyColorChannels(0x80FF8040u, 0x1FF), 0x80FF8040u);
  EXPECT_EQ(multiplyColorChannels(0x80FF8040u, 0x100), 0u);
}

TEST(Premultiply, UnpremultiplyUsesTheTruncatedReciprocalAndClamps) {
  struct Case {
    uint32_t in, out;
  } cases[] = {
      {0x80404040u, 0x807F7F7Fu},  // 64 * 510 + 127 >> 8 = 127, not 128
      {0x80808080u, 0x80FFFFFFu},
      {0x01010101u, 0x01FFFFFFu},
      {0x00FFFFFFu, 0x00000000u},  // alpha 0: reciprocal 0
      {0xFF123456u, 0xFF123456u},
      {0u, 0u},
      // Colour above alpha is outside the contract: each channel stops at 255
      // instead of carrying into the channel above it.
      {0x10FF0120u, 0x10FF10FFu},
      {0x01FFFFFFu, 0x01FFFFFFu},
  };
  for (const auto& c : cases) EXPECT_EQ(unpremultiplyColor(c.in), c.out) << std::hex << c.in;
}

TEST(Premultiply, TheSpanRuleAndTheExactRuleDifferOnPurpose) {
  struct Case {
    uint32_t c, a, span, exact;
  } cases[] = {
      // Agreeing pairs.
      {255, 128, 128, 128},
      {128, 128, 64, 64},
      {200, 100, 78, 78},
      {255, 255, 255, 255},
      // Pairs where the span rule lands one below.
      {1, 128, 0, 1},
      {17, 29, 1, 2},
      {17, 203, 13, 14},
      {34, 29, 3, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(premultiplySpan(c.c, c.a), c.span) << c.c << " " << c.a;
    EXPECT_EQ(multiplyColorChannels(0xFF000000u | c.c, c.a) & 0xFF, c.exact) << c.c << " " << c.a;
  }
  int differ = 0;
  for (uint32_t a = 0; a < 256; ++a) {
    for (uint32_t c = 0; c < 256; ++c) {
      differ += premultiplySpan(c, a) != (multiplyColorChannels(0xFF000000u | c, a) & 0xFF);
    }
  }
  // About 29 % of all pairs.
  EXPECT_GT(differ, 65536 * 27 / 100);
  EXPECT_LT(differ, 65536 * 31 / 100);
}

TEST(Premultiply, ReciprocalTable) {
  EXPECT_EQ(kReciprocalTable[0], 0u);
  EXPECT_EQ(kReciprocalTable[1], 65280u);
  EXPECT_EQ(kReciprocalTable[128], 510u);
  EXPECT_EQ(kReciprocalTable[255], 256u);
}

}  // namespace
}  // namespace tq
