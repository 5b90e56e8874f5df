/*
 * Checks colour transforms with hand-worked values and by comparing the two ways of applying them.
 * The record helper builds classified transforms, which go through the packed-colour formula, the
 * lane formula and concat. Sweeps over multipliers and offsets then hold each table entry against
 * the formula's result. The last tests cover which mode build picks and what apply does to pixels
 * in each mode.
 */
#include "render/pixels/color_transform.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

// Takes multiplier and offset pairs in the order alpha, red, green, blue; green and blue default
// to no change. classify runs here, so a test that wants a stale kind must set it afterwards.
ColorTransformRecord record(int16_t am, int16_t ao, int16_t rm, int16_t ro, int16_t gm = 256,
                            int16_t go = 0, int16_t bm = 256, int16_t bo = 0) {
  ColorTransformRecord r;
  r.alphaMultiplier = am, r.alphaOffset = ao, r.redMultiplier = rm, r.redOffset = ro;
  r.greenMultiplier = gm, r.greenOffset = go, r.blueMultiplier = bm, r.blueOffset = bo;
  r.classify();
  return r;
}

TEST(ColorTransform, ClassifyFollowsMultipliersAndOffsets) {
  struct Case {
    ColorTransformRecord r;
    int32_t kind;
  } cases[] = {
      {record(256, 0, 256, 0), 0},
      {record(256, 0, 255, 0), 1},
      {record(256, 0, 256, 0, 256, 0, 256, -1), 2},
      {record(256, 0, 255, 0, 256, 0, 256, -1), 3},
      {record(-256, 0, 256, 0), 1},
  };
  // The -256 case counts as a multiplier because classify tests only for being different from 256,
  // not for size or sign.
  for (const auto& c : cases) EXPECT_EQ(c.r.kind, c.kind);
}

TEST(ColorTransform, StraightColourChannels) {
  // 255 * 128 >> 8 is 127, or 0x7F. The next two push red past each end: 0 + 300 sticks at 255,
  // and 192 * -256 >> 8 = -192 sticks at 0.
  EXPECT_EQ(applyColorTransform(record(128, 0, 256, 0), 0xFF804020u), 0x7F804020u);
  EXPECT_EQ(applyColorTransform(record(256, 0, 256, 300), 0xFF004020u), 0xFFFF4020u);
  EXPECT_EQ(applyColorTransform(record(256, 0, -256, 0), 0xFFC04020u), 0xFF004020u);
  // Kind 0 is the identity whatever the fields say.
  ColorTransformRecord stale = record(256, 0, 0, 0);
  // The red multiplier of 0 would clear red if the fields were used.
  stale.kind = 0;
  EXPECT_EQ(applyColorTransform(stale, 0x12345678u), 0x12345678u);
}

TEST(ColorTransform, LargeMultipliersAndOffsetsSaturateInsteadOfWrapping) {
  // 255 * 32767 >> 8 = 32639; with an offset of 200 the sum leaves 16 bits.
  EXPECT_EQ(applyColorTransform(record(256, 0, 32767, 200), 0xFFFF0000u) & 0x00FF0000u,
            0x00FF0000u);
  // 255 * -32768 >> 8 is -32640; the offset takes it further below 0, where a 16-bit sum would
  // wrap to a positive value.
  EXPECT_EQ(applyColorTransform(record(256, 0, -32768, -200), 0xFFFF0000u) & 0x00FF0000u, 0u);
  // Lanes are listed blue, green, red, alpha.
  ExpandedPixel p{0, 0, 255, 255};
  applyColorTransformToLanes(record(256, 0, 32767, 200), &p, 1);
  EXPECT_EQ(p.red, 255);
  // An offset-only transform adds without multiplying.
  ExpandedPixel q{10, 20, 30, 40};
  applyColorTransformToLanes(record(256, 0, 256, 250, 256, -30, 256, 5), &q, 1);
  // Blue 10 + 5, green 20 - 30 held at 0, red 30 + 250 held at 255, alpha untouched.
  EXPECT_EQ(q, (ExpandedPixel{15, 0, 255, 40}));
}

TEST(ColorTransform, ConcatAppliesInnerFirstAndClampsProducts) {
  ColorTransformRecord outer = record(256, 0, 128, 10);
  outer.concat(record(256, 0, 512, 20));
  // 128 * 512 >> 8 is 256 and the offset is 10 + (128 * 20 >> 8) = 20. With the multiplier back at
  // 256, only the offset bit is left in kind.
  EXPECT_EQ(outer.redMultiplier, 256);
  EXPECT_EQ(outer.redOffset, 20);
  EXPECT_EQ(outer.kind, ColorTransformRecord::kOffsets);

  // Two x16 transforms: 4096 * 4096 >> 8 does not fit 16 bits.
  ColorTransformRecord big = record(4096, 0, 4096, 0);
  big.concat(record(4096, 0, 4096, 30000));
  EXPECT_EQ(big.redMultiplier, INT16_MAX);
  // 4096 * 30000 >> 8 is 480000, so the offset clamps as well as the multiplier.
  EXPECT_EQ(big.redOffset, INT16_MAX);
  EXPECT_EQ(big.alphaMultiplier, INT16_MAX);

  ColorTransformRecord identity;
  ColorTransformRecord inner = record(100, 1, 2, 3);
  identity.concat(inner);
  EXPECT_EQ(identity.redOffset, 3);
  EXPECT_EQ(identity.kind, inner.kind);
}

TEST(ColorLookupTable, FillEqualsTheChannelFormula) {
  uint8_t table[256];
  // The uneven steps give products with remainders of both signs, so rounding is compared too: m
  // -25, o 22, i 1 is 22 - 1 = 21 by formula and 5607 >> 8 = 21 in the table.
  for (int m = -1024; m <= 1024; m += 37) {
    for (int o = -300; o <= 300; o += 23) {
      ColorTransformRecord r = record(256, 0, int16_t(m), int16_t(o));
      ColorLookupTable::fill(table, int16_t(m), int16_t(o));
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t red = (applyColorTransform(r, 0xFF000000u | (i << 16)) >> 16) & 0xFF;
        ASSERT_EQ(table[i], red) << "m " << m << " o " << o << " i " << i;
      }
    }
  }
}

TEST(ColorLookupTable, SolidsAgreeWithTablesAtExtremeValues) {
  const int16_t values[] = {INT16_MIN, -5000, -256, 0, 255, 256, 5000, INT16_MAX};
  uint8_t table[256];
  // A multiplier of 256 reaches the add-only path, and with offset 0 the path that leaves pixels
  // alone; the table must match those as well.
  for (int16_t m : values) {
    for (int16_t o : values) {
      ColorLookupTable::fill(table, m, o);
      // The index is 16 bits wide so that it can initialise a lane in braces without narrowing.
      for (uint16_t i = 0; i < 256; ++i) {
        ExpandedPixel p{0, 0, i, 255};
        applyColorTransformToLanes(record(256, 0, m, o), &p, 1);
        ASSERT_EQ(table[i], p.red) << m << " " << o << " " << i;
      }
    }
  }
}

TEST(ColorLookupTable, BuildChoosesModeByVersionAndAlpha) {
  struct Case {
    const char* name;
    ColorTransformRecord r;
    int version;
    bool sourceAlpha;
    int mode;  // -1: no table
  } cases[] = {
      {"identity", record(256, 0, 256, 0), 7, true, -1},
      {"alpha scale 1.0 v7",
       [] {
         // Kind is forced on while the fields stay identity, so build gets past its kind test and
         // reaches the check for a scale of exactly 1.0.
         auto r = record(256, 0, 256, 0);
         r.kind = 1;
         return r;
       }(),
       7, true, -1},
      {"alpha scale 1.0 v6",
       [] {
         auto r = record(256, 0, 256, 0);
         r.kind = 1;
         return r;
       }(),
       6, false, 0},
      {"alpha scale v7", record(128, 0, 256, 0), 7, false, 3},
      {"alpha scale v6", record(128, 0, 256, 0), 6, false, 1},
      {"colour only, opaque source", record(256, 0, 200, 0), 7, false, 0},
      {"colour only, source alpha", record(256, 0, 200, 0), 7, true, 1},
      {"alpha offset below 0", record(256, -10, 256, 0), 6, false, 1},
  };
  for (const auto& c : cases) {
    auto t = ColorLookupTable::build(c.version, c.r, c.sourceAlpha);
    if (c.mode < 0) {
      EXPECT_EQ(t, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(t->mode, c.mode) << c.name;
    // Holds in mode 3 as well, where the alpha multiplier is the one value stored.
    EXPECT_EQ(t->values[ColorLookupTable::kAlphaMul], c.r.alphaMultiplier) << c.name;
  }
}

TEST(ColorLookupTable, ApplyModes) {
  // Mode 0: direct lookups; alpha 0 stays 0 even with an alpha offset.
  auto direct = ColorLookupTable::build(7, record(256, 100, 128, 0), false);
  ASSERT_EQ(direct->mode, ColorLookupTable::kDirect);
  ExpandedPixel px[2] = {{10, 20, 200, 255}, {0, 0, 0, 0}};
  ColorLookupTable::apply(*direct, px, 2);
  // Red is 200 * 128 >> 8 = 100, and alpha 255 + 100 sticks at 255.
  EXPECT_EQ(px[0], (ExpandedPixel{10, 20, 100, 255}));
  EXPECT_EQ(px[1], (ExpandedPixel{}));

  // Unpremultiplying mode: identity colours, alpha halved.
  auto halve = ColorLookupTable::build(6, record(128, 0, 256, 0), false);
  ASSERT_EQ(halve->mode, ColorLookupTable::kUnpremultiply);
  // The third pixel has alpha 255 and so takes the branch that skips the reciprocal.
  ExpandedPixel p[3] = {{64, 64, 64, 128}, {0, 0, 0, 0}, {90, 0, 255, 255}};
  ColorLookupTable::apply(*halve, p, 3);
  // Alpha 128 maps to 64, and the colour keeps its ratio to alpha, 64 of 128 becoming 32 of 64.
  EXPECT_EQ(p[0], (ExpandedPixel{32, 32, 32, 64}));
  EXPECT_EQ(p[1], (ExpandedPixel{}));
  EXPECT_EQ(p[2], (ExpandedPixel{45, 0, 127, 127}));
  // Alpha that maps to 0 clears the whole pixel.
  auto clear = ColorLookupTable::build(6, record(0, 0, 256, 0), false);
  // The colours start nonzero, so the test sees whether they are cleared along with alpha.
  ExpandedPixel gone{5, 6, 7, 200};
  ColorLookupTable::apply(*clear, &gone, 1);
  EXPECT_EQ(gone, ExpandedPixel{});

  // Mode 3: every lane scaled by the alpha multiplier.
  auto scale = ColorLookupTable::build(7, record(192, 0, 256, 0), false);
  ASSERT_EQ(scale->mode, ColorLookupTable::kAlphaScale);
  ExpandedPixel s[2] = {{255, 128, 1, 255}, {0, 0, 0, 0}};
  ColorLookupTable::apply(*scale, s, 2);
  // 255 * 192 >> 8 = 191, 128 * 192 >> 8 = 96, and 1 * 192 >> 8 rounds down to 0. Differing
  // neighbours would also show bits leaking between lanes.
  EXPECT_EQ(s[0], (ExpandedPixel{191, 96, 0, 191}));
  EXPECT_EQ(s[1], ExpandedPixel{});
}

}  // namespace
}  // namespace tq
