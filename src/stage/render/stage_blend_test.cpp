// Placed objects drawn with blend modes: the update walk groups their
// shapes and the rasterizer blends each group once onto what lies below.
#include <gtest/gtest.h>

#include <vector>

#include "render/raster/blend.h"
#include "stage/render/stage_test_support.h"

namespace tq {
namespace {

using testing::StageTest;

class StageBlendTest : public StageTest {
 protected:
  const DisplayCharacterDef* container(uint16_t id) {
    DisplayCharacterDef d;
    d.id = id;
    d.kind = DisplayCharacterDef::kSprite;
    d.version = 10;
    return &dict_.add(std::move(d));
  }
  static ExpandedPixel lanes(uint32_t argb) { return ExpandedPixel::fromArgb(argb); }
};

TEST_F(StageBlendTest, EachModeBlendsThePlacedObjectOnce) {
  makeStage(40, 10, 0);
  const DisplayCharacterDef* under = rectDef(1, 0, 0, 400, 200, 0x2040c0ff);   // left half
  const DisplayCharacterDef* over = rectDef(2, 200, 0, 600, 200, 0xc08030ff);  // x 10..30
  for (int mode = 0; mode <= 14; ++mode) {
    list().removeAllChildren(stage_->rootObject());
    place(1, under);
    CoreDisplayObject* o = place(2, over);
    o->setBlendMode(uint8_t(mode));
    stage_->invalidateAll();
    stage_->renderFrame();
    const ExpandedPixel src = lanes(0xffc08030);
    const uint32_t onBlue = blendPixel(src, lanes(0xff2040c0), uint8_t(mode), nullptr).toArgb();
    const uint32_t onWhite = blendPixel(src, lanes(0xffffffff), uint8_t(mode), nullptr).toArgb();
    if (mode == LayerBlend::kAlpha || mode == LayerBlend::kErase) {
      // The stage keeps no alpha: such groups paint nothing.
      EXPECT_EQ(pixel(15, 5), 0xff2040c0u) << mode;
      EXPECT_EQ(pixel(25, 5), 0xffffffffu) << mode;
    } else {
      EXPECT_EQ(pixel(15, 5), onBlue) << mode;
      EXPECT_EQ(pixel(25, 5), onWhite) << mode;
    }
    EXPECT_EQ(pixel(5, 5), 0xff2040c0u) << mode;
  }
  // With a transparent stage, erase clears what it covers.
  list().removeAllChildren(stage_->rootObject());
  stage_->transparentBackground = true;
  place(1, under);
  place(2, over)->setBlendMode(LayerBlend::kErase);
  stage_->invalidateAll();
  stage_->renderFrame();
  EXPECT_EQ(pixel(15, 5), 0u);
  EXPECT_EQ(pixel(5, 5), 0xff2040c0u);
}

TEST_F(StageBlendTest, LayerAppliesTheAlphaToTheComposite) {
  makeStage(20, 20, 0);
  uint32_t redAlone = 0;
  for (uint8_t mode : {LayerBlend::kPass, LayerBlend::kLayer}) {
    list().removeAllChildren(stage_->rootObject());
    CoreDisplayObject* s = place(1, container(10));
    place(1, rectDef(11, 0, 0, 200, 200, 0xff0000ff), 0, 0, 0, s);    // red, 0..10 px
    place(2, rectDef(12, 100, 100, 400, 300, 0x0000ffff), 0, 0, 0, s);  // blue, 5..20
    ColorTransformRecord half;
    half.alphaMultiplier = 128;
    half.classify();
    s->setColorTransform(half);
    s->setBlendMode(mode);
    stage_->invalidateAll();
    stage_->renderFrame();
    // (15, 12) shows the blue shape alone, (2, 2) the red alone.
    if (mode == LayerBlend::kLayer) {
      EXPECT_EQ(pixel(7, 7), pixel(15, 12));  // the upper shape only, at half alpha
      EXPECT_EQ(pixel(2, 2), redAlone);
    } else {
      EXPECT_NE(pixel(7, 7), pixel(15, 12));  // each shape at half alpha over the other
      redAlone = pixel(2, 2);
    }
    EXPECT_NE(pixel(15, 12), 0xffffffffu);
  }
}

TEST_F(StageBlendTest, CachedObjectsBlendTheirImage) {
  // A sprite of two overlapping rectangles in multiply and in difference,
  // cached and drawn directly: the same pixels (the image blends as the
  // group of its shapes does), over a backdrop of two colours.
  for (uint8_t mode : {LayerBlend::kMultiply, LayerBlend::kDifference, LayerBlend::kLayer}) {
    std::vector<uint8_t> pictures[2];
    for (int cached = 0; cached < 2; ++cached) {
      makeStage(40, 20, 0);
      place(1, rectDef(1, 0, 0, 400, 400, 0x3070d0ff));
      place(2, rectDef(2, 400, 0, 800, 400, 0xe0c020ff));
      CoreDisplayObject* s = place(3, container(10), 100, 60);
      place(1, rectDef(11, 0, 0, 300, 200, 0xd02020ff), 0, 0, 0, s);
      place(2, rectDef(12, 200, 100, 600, 260, 0x20a040ff), 0, 0, 0, s);
      s->setBlendMode(mode);
      s->setCacheAsBitmap(cached == 1);
      stage_->renderFrame();
      EXPECT_EQ(stage_->cacheComposites(), uint64_t(cached));
      pictures[cached] = bytes();
      list().removeAllChildren(stage_->rootObject());
    }
    EXPECT_EQ(pictures[0], pictures[1]) << int(mode);
  }
}

TEST_F(StageBlendTest, NestedGroupsPastTheStackDepth) {
  // Thirty nested containers in multiply, difference and screen around one
  // square: the frame ends and levels past 24 blend within the innermost.
  makeStage(16, 16, 2);
  CoreDisplayObject* n = stage_->rootObject();
  for (int i = 0; i < 30; ++i) {
    n = place(1, container(uint16_t(20 + i)), 0, 0, 0, n);
    n->setBlendMode(i % 3 == 0 ? LayerBlend::kMultiply : i % 3 == 1 ? LayerBlend::kDifference : LayerBlend::kScreen);
  }
  place(1, rectDef(99, 0, 0, 160, 160, 0x204080ff), 0, 0, 0, n);
  stage_->renderFrame();
  const uint32_t first = pixel(3, 3);
  EXPECT_NE(first, 0xffffffffu);
  EXPECT_EQ(pixel(12, 12), 0xffffffffu);
  stage_->invalidateAll();
  stage_->renderFrame();
  EXPECT_EQ(pixel(3, 3), first);
}

}  // namespace
}  // namespace tq
