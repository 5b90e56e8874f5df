#include "stage/list/transform_properties.h"

#include <gtest/gtest.h>

#include <cmath>

#include "stage/list/test_support.h"

namespace tq {
namespace {

using TransformPropertiesTest = testing::DisplayListTest;

MATRIX floatMatrix(float a, float b, float c, float d) {
  MATRIX m;
  m.setIdentity(MatrixForm::kFloat);
  m.a = MATRIX::bits(a), m.b = MATRIX::bits(b), m.c = MATRIX::bits(c), m.d = MATRIX::bits(d);
  return m;
}

// The decomposition cases of a matrix set from script.
TEST_F(TransformPropertiesTest, SetMatrixDecomposes) {
  struct Case {
    const char* name;
    float a, b, c, d;
    int version;
    double xScale, yScale, rotation;
  };
  const Case cases[] = {
      {"x scale only", 2, 0, 0, 1, 9, 200, 100, 0},
      {"y scale only", 1, 0, 0, 3, 9, 100, 300, 0},
      {"mirrored", -1, 0, 0, 1, 9, -100, 100, 0},  // b = c = 0, d = 1: a x 100
      {"mirrored y", 2, 0, 0, -2, 9, 200, -200, 0},
      {"rotated 90", 0, 1, -1, 0, 9, 100, 100, 90},
      {"rotated, determinant negative", 0, 1, 1, 0, 9, 100, -100, 90},
      {"older movie keeps the cache", 2, 0, 0, 1, 8, 100, 100, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CoreDisplayObject* n = node("n");
    MATRIX m = floatMatrix(k.a, k.b, k.c, k.d);
    m.tx = 40;
    setNodeMatrix(*n, m, k.version);
    EXPECT_EQ(n->matrix(), m);
    EXPECT_NEAR(n->xScale, k.xScale, 1e-9);
    EXPECT_NEAR(n->yScale, k.yScale, 1e-9);
    EXPECT_NEAR(n->rotation, k.rotation, 1e-9);
  }
}

TEST_F(TransformPropertiesTest, SettersRebuildTheMatrix) {
  for (bool floatRules : {false, true}) {
    SCOPED_TRACE(floatRules ? "float rules" : "fixed rules");
    CoreDisplayObject* n = node("n");
    MATRIX m;
    m.setIdentity(MatrixForm::kFixed);
    m.tx = 100;
    m.ty = -20;
    n->setMatrix(m);
    EXPECT_EQ(decomposeTransform(*n, floatRules), 0.0);
    setTransformProperty(*n, kPropXScale, 200, floatRules);
    setTransformProperty(*n, kPropRotation, 90, floatRules);
    const MATRIX& r = n->matrix();
    EXPECT_EQ(r.isFloat(), floatRules);
    EXPECT_NEAR(r.getA(), 0, 1e-4);
    EXPECT_NEAR(r.getB(), 2, 1e-4);
    EXPECT_NEAR(r.getC(), -1, 1e-4);
    EXPECT_NEAR(r.getD(), 0, 1e-4);
    EXPECT_EQ(r.tx, 100);  // the translation stays
    EXPECT_EQ(r.ty, -20);
    // A negative y scale survives the rebuild; decomposing reads it back as
    // a length (positive) with the axis turned.
    setTransformProperty(*n, kPropYScale, -50, floatRules);
    EXPECT_NEAR(n->matrix().getC(), 0.5, 1e-4);
    EXPECT_NEAR(decomposeTransform(*n, floatRules), 90, 1e-3);
    EXPECT_NEAR(n->yScale, 50, 1e-2);
    // NaN counts as 0: the object collapses.
    setTransformProperty(*n, kPropXScale, std::nan(""), floatRules);
    EXPECT_EQ(n->matrix().getA(), 0);
    EXPECT_EQ(n->matrix().getB(), 0);
  }
  // A skew survives a scale change: the axis angles keep their difference.
  CoreDisplayObject* s = node("s");
  MATRIX sk;
  sk.setIdentity(MatrixForm::kFixed);
  sk.c = 0x8000;  // y axis leans
  s->setMatrix(sk);
  decomposeTransform(*s, false);
  setTransformProperty(*s, kPropXScale, 300, false);
  EXPECT_NEAR(s->matrix().getA(), 3, 1e-4);
  EXPECT_NEAR(s->matrix().getC(), 0.5, 1e-3);
}

// A rotation the matrix already has is stored without a rebuild. Whatever
// changed the matrix or the cache in between, the setter's matrix is the
// full rebuild's, bit for bit (a witness node rebuilds from the same
// matrix and cache).
TEST_F(TransformPropertiesTest, ARepeatedRotationGivesTheFullRebuildsMatrix) {
  CoreDisplayObject* n = node("n");
  auto rotate = [&](double degrees, bool floatRules = true) {
    CoreDisplayObject* w = node("witness");
    w->setMatrix(n->matrix());
    w->rotation = n->rotation, w->xScale = n->xScale, w->yScale = n->yScale;
    w->xAxisAngle = n->xAxisAngle, w->yAxisAngle = n->yAxisAngle;
    ASSERT_FALSE(w->matrixFromCache);
    setTransformProperty(*w, kPropRotation, degrees, floatRules);
    setTransformProperty(*n, kPropRotation, degrees, floatRules);
    EXPECT_EQ(n->matrix(), w->matrix());
    EXPECT_EQ(n->rotation, degrees);
  };
  n->setMatrix(floatMatrix(1, 0, 0, 1));
  decomposeTransform(*n, true);
  rotate(30);
  const MATRIX turned = n->matrix();
  {
    SCOPED_TRACE("again, and within the same 16.16 degrees, after a move");
    n->setTranslation(0, 400);
    rotate(30);
    rotate(30.000001);
  }
  {
    SCOPED_TRACE("after a matrix setter");
    n->setMatrix(floatMatrix(2, 0, 0, 2));
    rotate(30.000001);
    EXPECT_EQ(n->matrix().a, turned.a);
  }
  {
    SCOPED_TRACE("after the cache was read again from the same matrix");
    for (double degrees = 1; degrees < 90; ++degrees) {
      rotate(degrees);
      setNodeMatrix(*n, n->matrix(), 9);  // its columns' lengths and angle: off in the last bits
      rotate(degrees);
    }
  }
  {
    SCOPED_TRACE("after a fixed-rules rebuild");
    rotate(45, false);
    rotate(45);
    EXPECT_TRUE(n->matrix().isFloat());
  }
  {
    SCOPED_TRACE("after a scale and a skew");
    setTransformProperty(*n, kPropXScale, 150, true);
    rotate(45);
    n->setMatrix(floatMatrix(1, 0, 0.5f, 1));
    decomposeTransform(*n, true);
    rotate(0);
    rotate(45);
    rotate(45);
  }
}

// Width and height through a shape-like bounds measure: 50 x 20 pixels
// unscaled, mapped by the node's matrix.
SRECT measured(CoreDisplayObject& n, void* context) {
  const SRECT* local = static_cast<const SRECT*>(context);
  if (local->isEmpty()) return *local;
  return n.matrix().transformRect(*local);
}

TEST_F(TransformPropertiesTest, WidthAndHeightGoThroughTheScales) {
  SRECT shape;
  shape.xmin = 0, shape.ymin = 0, shape.xmax = 1000, shape.ymax = 400;
  CoreDisplayObject* n = node("n");
  n->setMatrix(MATRIX{});
  decomposeTransform(*n, true);
  setTransformProperty(*n, kPropWidth, 100, true, measured, &shape);
  EXPECT_NEAR(n->xScale, 200, 1e-9);
  EXPECT_NEAR(n->yScale, 100, 1e-9);
  setTransformProperty(*n, kPropHeight, 10, true, measured, &shape);
  EXPECT_NEAR(n->xScale, 200, 1e-9);
  EXPECT_NEAR(n->yScale, 50, 1e-9);
  setTransformProperty(*n, kPropWidth, 0, true, measured, &shape);
  EXPECT_EQ(n->xScale, 0.0);
  // An object with no extent gets scale 0 too.
  SRECT empty;
  CoreDisplayObject* e = node("e");
  setTransformProperty(*e, kPropWidth, 30, true, measured, &empty);
  EXPECT_EQ(e->xScale, 0.0);
}

}  // namespace
}  // namespace tq
