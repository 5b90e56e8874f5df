/*
 * Checks the paint styles through their public setters and getters, with expected values worked
 * out by hand. Tables cover clamping and rounding, and the remaining cases call setters in
 * sequence to see which state each one refreshes or drops. Comparisons of floats are exact, which
 * works because the chosen inputs give results a float represents without error. The morph tests
 * apply a ratio and then read back the colours, matrices and widths it produced.
 */
#include "render/gles/fill_styles.h"

#include <gtest/gtest.h>

#include <bit>

namespace tq::gles {
namespace {

TEST(FillStyles, HeadersAndSettersAsATable) {
  // Alpha 0xfe is the highest value that still counts as translucent, so the pair brackets the
  // threshold.
  ArgbColor opaque(0xff102030), nearly(0xfe102030);
  EXPECT_EQ(ArgbColor().color(), 0xff000000u);
  EXPECT_EQ(opaque.kind(), FillStyleKind::Solid);
  EXPECT_FALSE(opaque.translucent());
  EXPECT_TRUE(nearly.translucent());

  GradientFillStyle g;
  EXPECT_EQ(g.kind(), FillStyleKind::Gradient);
  // Both limits are hit from outside, 0.5 passes through untouched, and the last row's bit pattern
  // is a NaN, which must come out as 0.
  struct FocalCase {
    float in, out;
  } focals[] = {{1.0f, 0.9765625f}, {-1.0f, -0.9765625f}, {0.5f, 0.5f}, {1e30f, 0.9765625f},
                {std::bit_cast<float>(0x7fc00000u), 0.0f}};
  for (const FocalCase& c : focals) {
    g.setFocal(c.in);
    EXPECT_EQ(g.record().focal, c.out) << c.in;
  }

  StrokeStyle s;
  EXPECT_EQ(s.miterLimit(), 4.0f);
  // Values below 256 are raised to 1.0 in 8.8, so 100 and 0 give the same limit as 256, while 768
  // / 256 is 3.
  struct MiterCase {
    uint32_t fixed;
    float limit;
  } miters[] = {{100, 1.0f}, {0, 1.0f}, {256, 1.0f}, {768, 3.0f}, {0xffff, 0xffff / 256.0f}};
  for (const MiterCase& c : miters) {
    s.setMiterLimit(c.fixed);
    EXPECT_EQ(s.miterLimit(), c.limit) << c.fixed;
  }
  s.setWidth(40);
  EXPECT_EQ(s.width(), 40.0f);
}

TEST(FillStyles, StopsKeepSixteenAndTheKeyFollowsColoursTypeAndInterpolationOnly) {
  uint32_t colors[20];
  uint8_t ratios[20];
  for (int i = 0; i < 20; ++i) {
    // The largest multiple, 19 x 0x010203, stays within 24 bits, so every alpha remains 0xff and
    // the opaque check below holds.
    colors[i] = 0xff000000u | uint32_t(i * 0x010203);
    ratios[i] = uint8_t(i * 12);
  }
  GradientFillStyle g;
  g.setStops(20, colors, ratios);
  EXPECT_EQ(g.record().count, 16);
  EXPECT_EQ(g.record().colors[15], colors[15]);
  EXPECT_FALSE(g.translucent());

  // The key by hand: k = (type << 4) ^ (interpolation << 6) ^ count, each
  // colour rotated right by its index, then the fold.
  uint32_t k = 16;
  // Only the sixteen kept colours enter, and type and interpolation are still 0, so the count is
  // the sole seed.
  for (int i = 0; i < 16; ++i) k ^= std::rotr(colors[i], i);
  k = k ^ (k >> 16) ^ ((k >> 8) & 0xff) ^ (k >> 24);
  EXPECT_EQ(g.record().rampKey, k);

  const uint32_t before = g.record().rampKey;
  uint8_t otherRatios[20] = {};
  g.setStops(20, colors, otherRatios);  // ratios are not keyed
  EXPECT_EQ(g.record().rampKey, before);
  g.setSpread(2);  // nor the spread
  EXPECT_EQ(g.record().rampKey, before);
  g.setInterpolation(1);
  // Interpolation 1 flips bit 6 of k. The fold only brings higher bits down, so the flip cannot
  // cancel and the keys are certain to differ.
  EXPECT_NE(g.record().rampKey, before);
  // Put back to 0 so that the next difference comes from the type alone, which flips bit 5.
  g.setInterpolation(0);
  g.setType(2);
  EXPECT_NE(g.record().rampKey, before);

  // Stop 3 is the fourth stop, so a count of 4 includes it and a count of 3 leaves it out.
  colors[3] = 0x80ffffff;
  g.setStops(4, colors, ratios);
  EXPECT_TRUE(g.translucent());
  g.setStops(3, colors, ratios);  // the translucent stop is no longer kept
  EXPECT_FALSE(g.translucent());
  // A negative count is clamped to 0 rather than used as a loop bound.
  g.setStops(-5, colors, ratios);
  EXPECT_EQ(g.record().count, 0);
}

TEST(FillStyles, GradientMatrixFromFixedPointByType) {
  const FixedMatrix m{0x10000, 0x2000, -0x4000, 0x8000, 100, -50};
  GradientFillStyle linear, radial;
  // Comes before setMatrix, which picks its scale from the type at the time of the call. The other
  // style keeps the default type 0, linear.
  radial.setType(1);
  linear.setMatrix(m);
  radial.setMatrix(m);
  // The entries are halved. The translation becomes 100 - 12288 = -12188 and -50 - 10240 = -10290.
  EXPECT_EQ(linear.matrix(), (FloatMatrix{32768, 4096, -8192, 16384, 100.0f - ((0x10000 - 0x4000) >> 2),
                                          -50.0f - ((0x2000 + 0x8000) >> 2)}));
  // The entries are quartered and the translation is kept as given.
  EXPECT_EQ(radial.matrix(), (FloatMatrix{16384, 2048, -4096, 8192, 100, -50}));
  // Extreme entries neither wrap nor overflow.
  linear.setMatrix({INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN});
  EXPECT_EQ(linear.matrix().a, float(double(INT32_MIN) / 2));
  // Here a + c is -1, and -1 >> 2 is still -1, so tx becomes INT32_MAX + 1. In 32 bits that would
  // wrap to a negative number.
  EXPECT_GT(linear.matrix().tx, 0.0f);
}

TEST(FillStyles, BitmapMatrixSettersSelectTheirFormAndDropTheCachedTextureMatrix) {
  BitmapFillStyle b;
  EXPECT_EQ(b.kind(), FillStyleKind::Bitmap);
  const float m16[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 5, 6, 0, 1};
  b.cacheTextureMatrix(m16);
  EXPECT_TRUE(b.textureMatrixCached());
  // Caching fills the 4 x 4 slot without changing the form the caller selected.
  EXPECT_EQ(b.matrixForm(), BitmapFillStyle::k2D);
  b.setMatrix(FixedMatrix{0x20000, 0, 0, 0x8000, 7, 9});
  EXPECT_FALSE(b.textureMatrixCached());
  EXPECT_EQ(b.matrix(), (FloatMatrix{2, 0, 0, 0.5f, 7, 9}));
  // The cache is filled again before each setter; otherwise the flag would already be false and
  // the check would prove nothing.
  b.cacheTextureMatrix(m16);
  b.setMatrix4x4(m16);
  EXPECT_EQ(b.matrixForm(), BitmapFillStyle::k4x4);
  EXPECT_FALSE(b.textureMatrixCached());
  b.cacheTextureMatrix(m16);
  b.setMatrix(FloatMatrix{1, 0, 0, 1, 0, 0});
  EXPECT_EQ(b.matrixForm(), BitmapFillStyle::k2D);
  EXPECT_FALSE(b.textureMatrixCached());
}

TEST(FillStyles, MorphVariantsInterpolateInSixteenDotSixteen) {
  // start + ((r16 (end - start) + 0x8000) >> 16) with r16 = trunc(ratio 65536).
  struct Case {
    int64_t start, end;
    float ratio;
    int64_t value;
  } cases[] = {{0, 255, 0.5f, 128},       {255, 0, 0.5f, 128}, {0, 100, 0.0f, 0},
               {0, 100, 1.0f, 100},       {0, 100, 2.0f, 100}, {0, 100, -1.0f, 0},
               {10, 20, 0.25f, 13},       {-0x7fffffff, 0x7fffffff, 1.0f, 0x7fffffff}};
  // The row 10 to 20 at 0.25 moves by 2.5, rounded up to 3. The last row's difference times
  // 0x10000 takes about 48 bits, so it fails if the product is formed in 32.
  for (const Case& c : cases) EXPECT_EQ(morphValue(c.start, c.end, morphRatio16(c.ratio)), c.value) << c.ratio;

  MorphArgbColor color;
  color.setColors(0x00000000, 0xfffe0280);
  color.setMorphRatio(0.5f);
  // By channel: 0xff halves to 127.5 and rounds to 0x80, 0xfe gives 0x7f, 0x02 gives 0x01 and 0x80
  // gives 0x40.
  EXPECT_EQ(color.color(), 0x807f0140u);
  EXPECT_TRUE(color.translucent());
  color.setMorphRatio(1.0f);
  EXPECT_EQ(color.color(), 0xfffe0280u);
  EXPECT_FALSE(color.translucent());

  MorphBitmapFillStyle bitmap;
  bitmap.setMatrices({0x10000, 0, 0, 0x10000, 0, 0}, {0x30000, 0, 0, 0x10000, 200, -200});
  // The contents do not matter here; the call only raises the cached flag so that the morph can be
  // seen to clear it.
  bitmap.cacheTextureMatrix({});
  bitmap.setMorphRatio(0.5f);
  EXPECT_EQ(bitmap.matrix(), (FloatMatrix{2, 0, 0, 1, 100, -100}));
  EXPECT_FALSE(bitmap.textureMatrixCached());

  auto stroke = std::make_unique<MorphStrokeStyle>();
  auto paint = std::make_unique<MorphArgbColor>();
  paint->setColors(0xff000000, 0xff0000fe);
  // Taken before the move, since the stroke then owns the paint. The pointer stays valid as long
  // as the stroke keeps that paint.
  MorphArgbColor* paintSeen = paint.get();
  stroke->setPaint(std::move(paint));
  stroke->setWidths(20, 60);
  stroke->setMorphRatio(0.25f);
  EXPECT_EQ(stroke->width(), 30.0f);
  // The stroke passed the ratio on: 0xfe x 0.25 is 63.5, rounded up to 0x40.
  EXPECT_EQ(paintSeen->color(), 0xff000040u);
}

TEST(FillStyles, MorphGradientAppliesARatioOnceAndRekeys) {
  const uint32_t startColors[2] = {0xff000000, 0x00ffffff}, endColors[2] = {0xffff0000, 0xff00ff00};
  const uint8_t startRatios[2] = {0, 100}, endRatios[2] = {100, 255};
  MorphGradientFillStyle g;
  g.setMorphStops(2, startColors, startRatios, endColors, endRatios);
  g.setMatrices({0x10000, 0, 0, 0x10000, 0, 0}, {0x30000, 0, 0, 0x10000, 400, 0});
  g.setMorphRatio(0.5f);
  EXPECT_EQ(g.applications(), 1);
  EXPECT_EQ(g.record().count, 2);
  EXPECT_EQ(g.record().colors[0], 0xff800000u);
  // Alpha rises from 0 to 0x80 while red and blue fall from 0xff to 0x80; green is 0xff at both
  // ends.
  EXPECT_EQ(g.record().colors[1], 0x8080ff80u);
  EXPECT_EQ(g.record().ratios[0], 50);
  // 100 + 155 / 2 is 177.5, rounded up to 178.
  EXPECT_EQ(g.record().ratios[1], 178);
  EXPECT_TRUE(g.translucent());
  EXPECT_EQ(g.record().rampKey, gradientRampKey(g.record()));
  EXPECT_EQ(g.matrix().a, 65536.0f);  // (0x20000 << 7) / 256

  g.setMorphRatio(0.5f);  // the same ratio: nothing recomputed
  EXPECT_EQ(g.applications(), 1);
  // Interpolation restarts from the stored ends, not from the current record, so ratio 1 gives the
  // end colours exactly, both with alpha 0xff.
  g.setMorphRatio(1.0f);
  EXPECT_EQ(g.applications(), 2);
  EXPECT_FALSE(g.translucent());
  EXPECT_EQ(g.record().colors[1], 0xff00ff00u);

  // Twenty morph stops keep sixteen.
  uint32_t many[20] = {};
  uint8_t manyRatios[20] = {};
  g.setMorphStops(20, many, manyRatios, many, manyRatios);
  // The new stops reach the record only when a ratio is applied; before this call it still holds
  // two.
  g.setMorphRatio(0.0f);
  EXPECT_EQ(g.record().count, 16);
}

}  // namespace
}  // namespace tq::gles
