#include "stage/render/display_geometry.h"

#include "stage/render/stage_test_support.h"

namespace tq {
namespace {

using testing::StageTest;

TEST_F(StageTest, ConcatenatedMatrixIsTheSameAtEveryFactor) {
  for (int shift : {0, 1, 2}) {
    SCOPED_TRACE(shift);
    makeStage(40, 40, shift);
    CoreDisplayObject* parent = node("p");
    list().addChild(stage_->rootObject(), parent);
    MATRIX pm;
    pm.setScaleFixed(0x20000, 0x20000);
    pm.tx = 100;
    parent->setMatrix(pm);
    CoreDisplayObject* kid = place(1, rectDef(1, 0, 0, 200, 200, 0xff0000ff), 40, 0, 0, parent);
    MATRIX m = concatenatedMatrix(kid, false);
    EXPECT_NEAR(m.getA(), 2.0, 1e-4);
    EXPECT_NEAR(m.getD(), 2.0, 1e-4);
    EXPECT_EQ(m.tx, 180);  // twips: 100 + 2 x 40
    SRECT px = pixelBounds(kid);
    EXPECT_EQ(px, (SRECT{9, 29, 0, 20}));
    SRECT local = boundsIn(parent, false);  // the child under the parent's matrix
    EXPECT_EQ(local, (SRECT{180, 580, 0, 400}));
    list().removeAllChildren(stage_->rootObject());
  }
}

TEST_F(StageTest, EmptyPixelBoundsAndConcatenatedColour) {
  makeStage(20, 20, 2);
  CoreDisplayObject* empty = node("e");
  list().addChild(stage_->rootObject(), empty);
  EXPECT_EQ(pixelBounds(empty), (SRECT{0, 0, 0, 0}));
  CoreDisplayObject* kid = node("k");
  list().addChild(empty, kid);
  ColorTransformRecord half;
  half.alphaMultiplier = 128;
  half.classify();
  empty->setColorTransform(half);
  kid->setColorTransform(half);
  EXPECT_EQ(concatenatedColorTransform(kid).alphaMultiplier, 64);
  EXPECT_EQ(concatenatedColorTransform(stage_->rootObject()).kind, ColorTransformRecord::kIdentity);
}

// A scroll window's origin shifts what lies below it the other way; an
// origin at the ends of the 32-bit range shifts it as far as the range
// goes (-2^31 has no 32-bit negation).
TEST_F(StageTest, ScrollOriginsShiftTheContentTheOtherWay) {
  makeStage(20, 20, 0);
  CoreDisplayObject* n = node("s");
  list().addChild(stage_->rootObject(), n);
  struct Case {
    int32_t x, y, tx, ty;
  };
  for (const Case& k : {Case{100, -40, -100, 40}, Case{INT32_MIN, INT32_MAX, INT32_MAX, -INT32_MAX},
                        Case{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}}) {
    n->setScrollRect(true, k.x, k.y, 200, 200);
    const MATRIX m = scrolledMatrix(n, MATRIX{});
    EXPECT_EQ(m.tx, k.tx) << k.x;
    EXPECT_EQ(m.ty, k.ty) << k.y;
  }
  list().removeAllChildren(stage_->rootObject());
}

// getRect leaves the strokes out from version 8; version 7 keeps them.
TEST_F(StageTest, GetRectFollowsTheVersion) {
  makeStage(20, 20, 2);
  for (int version : {7, 8}) {
    DisplayCharacterDef d;
    d.id = uint16_t(50 + version);
    d.version = version;
    d.bounds = {-10, 210, -10, 110};
    d.edgeBounds = {0, 200, 0, 100};
    PlaceRecord rec;
    rec.depth = version;
    rec.character = &dict_.add(std::move(d));
    CoreDisplayObject* n = list().placeObject(stage_->rootObject(), rec);
    EXPECT_EQ(boundsIn(n, false, true), version >= 8 ? (SRECT{0, 200, 0, 100}) : (SRECT{-10, 210, -10, 110}));
    EXPECT_EQ(boundsIn(n, false, false), (SRECT{-10, 210, -10, 110}));  // getBounds keeps them
  }
}

// A morph's box lies between its start and end shapes' as its ratio says
// (65535 is the end shape), strokes left out from its edge boxes.
TEST_F(StageTest, AMorphsBoundsFollowItsRatio) {
  makeStage(20, 20, 2);
  DisplayCharacterDef d;
  d.id = 60;
  d.kind = DisplayCharacterDef::kMorphShape;
  d.tagCode = 84;
  d.bounds = {-10, 410, -10, 110};
  d.edgeBounds = {0, 400, 0, 100};
  d.endBounds = {-10, 810, -10, 210};
  d.endEdgeBounds = {0, 800, 0, 200};
  PlaceRecord rec;
  rec.depth = 1;
  rec.character = &dict_.add(std::move(d));
  CoreDisplayObject* n = list().placeObject(stage_->rootObject(), rec);
  struct Case {
    uint16_t ratio;
    SRECT bounds, rect;
  };
  for (const Case& k : {Case{0, {-10, 410, -10, 110}, {0, 400, 0, 100}},
                        Case{32768, {-10, 610, -10, 160}, {0, 600, 0, 150}},
                        Case{65535, {-10, 810, -10, 210}, {0, 800, 0, 200}}}) {
    n->setRatio(k.ratio);
    EXPECT_EQ(boundsIn(n, false), k.bounds) << k.ratio;
    EXPECT_EQ(boundsIn(n, false, true), k.rect) << k.ratio;
  }
  list().removeAllChildren(stage_->rootObject());
}

}  // namespace
}  // namespace tq
