#include "stage/render/projection_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <map>
#include <memory>
#include <numbers>
#include <vector>

#include "render/raster/raster_test_host.h"
#include "stage/render/default_perspective.h"
#include "stage/render/stage_test_support.h"
#include "render/raster/render_surface.h"

namespace tq {
namespace {

SRECT rectOf(int32_t xmin, int32_t ymin, int32_t xmax, int32_t ymax) {
  SRECT r;
  r.xmin = xmin, r.ymin = ymin, r.xmax = xmax, r.ymax = ymax;
  return r;
}

TEST(ProjectionRecordTest, DefaultsAndFrames) {
  ProjectionRecord def;
  EXPECT_NEAR(def.fieldOfView * 180 / std::numbers::pi, 55.0, 1e-12);
  EXPECT_NEAR(def.focalLength / def.factor, 480.25, 0.01);
  EXPECT_EQ(def.halfWidth, 1000);
  EXPECT_EQ(def.scaledCentreX, 1000.0f);
  // A camera-space point on the axis lands on the scaled centre.
  Float4 p = Matrix4::projectPoint(def.projection, {0, 0, 3000, 1});
  EXPECT_FLOAT_EQ(p.x, 1000.0f);
  EXPECT_FLOAT_EQ(p.y, 1000.0f);
  // One focal length away, one unit of x moves one internal unit.
  Float4 q = Matrix4::projectPoint(def.projection, {100, 0, def.focalLength, 1});
  EXPECT_NEAR(q.x, 1100.0f, 0.01f);

  ProjectionRecord stage;
  stage.initForRect(nullptr, 2, rectOf(0, 0, 12800, 9600), 55.0);
  EXPECT_EQ(stage.halfWidth, 640);
  EXPECT_EQ(stage.halfHeight, 480);
  EXPECT_EQ(stage.centreX, 320.0f);
  EXPECT_EQ(stage.centreY, 240.0f);
  EXPECT_EQ(stage.scaledCentreX, 640.0f);
  EXPECT_FALSE(stage.computed);

  // A copy keeps the frame and the matrices.
  ProjectionRecord copy;
  copy.initFrom(&stage, nullptr);
  EXPECT_EQ(copy.halfWidth, 640);
  EXPECT_EQ(copy.factor, 2.0f);
  EXPECT_EQ(copy.projection, stage.projection);
  // A computed record ignores new inputs until cleared.
  def.compute(20000, 20000, 4, nullptr);
  EXPECT_EQ(def.halfWidth, 1000);
  // Huge frames and factors saturate instead of wrapping.
  ProjectionRecord huge;
  huge.computed = false;
  huge.compute(INT32_MAX, INT32_MAX, 64, nullptr);
  EXPECT_GT(huge.halfWidth, 0);
}

class Transform3DRecordTest : public ::testing::Test {
 protected:
  ProjectionRecord pr;  // the default: factor 4, focal ~1921 internal units
  Transform3DRecord t;
};

TEST_F(Transform3DRecordTest, BehindTheNearPlaneGivesZeros) {
  Matrix4::translation(t.toCamera, true, 0, 0, -500);
  SRECT out;
  EXPECT_TRUE(t.projectRect(&pr, rectOf(0, 0, 2000, 2000), out, true));
  EXPECT_EQ(out, rectOf(0, 0, 0, 0));
  EXPECT_EQ(t.count, 0);
  // No projection, or an empty rectangle: nothing to draw.
  EXPECT_FALSE(t.projectRect(nullptr, rectOf(0, 0, 20, 20), out, false));
  EXPECT_TRUE(out.isEmpty());
  EXPECT_FALSE(t.projectRect(&pr, SRECT{}, out, false));
}

TEST_F(Transform3DRecordTest, BoundsAlignToTheFactorAndStayInTheGuardBox) {
  Matrix4::translation(t.toCamera, true, 13, 7, pr.focalLength);
  SRECT out;
  ASSERT_TRUE(t.projectRect(&pr, rectOf(0, 0, 1001, 503), out, true));
  EXPECT_EQ(t.count, 4);
  for (int32_t v : {out.xmin, out.xmax, out.ymin, out.ymax}) EXPECT_EQ(v % 4, 0) << v;
  EXPECT_LE(out.xmin, 1013);
  EXPECT_GE(out.xmax, 2014);

  // Just beyond the near plane a big rectangle projects far past the guard
  // box: it is clipped there, so the bounds end at the guard before the
  // alignment.
  Matrix4::translation(t.toCamera, true, -400000, -400000, pr.focalLength / 20 + 1);
  ASSERT_TRUE(t.projectRect(&pr, rectOf(0, 0, 800000, 800000), out, true));
  EXPECT_EQ(out, rectOf(-16384, -16384, 16384, 16384));
  for (int i = 0; i < t.count; ++i) {
    EXPECT_LE(std::fabs(t.polygon[i].x), Transform3DRecord::kGuard + 0.5f);
    EXPECT_LE(std::fabs(t.polygon[i].y), Transform3DRecord::kGuard + 0.5f);
  }
}

TEST_F(Transform3DRecordTest, NearPlaneCutsATiltedRectangle) {
  // Rotated about X so the far edge is behind the eye.
  Matrix4::axisRotation(t.toCamera, 0, true, 1.2);
  Matrix4::translation(t.toCamera, false, 0, 0, 300);
  SRECT out;
  ASSERT_TRUE(t.projectRect(&pr, rectOf(-1000, -1000, 1000, 1000), out, true));
  ASSERT_GE(t.count, 3);
  for (int i = 0; i < t.count; ++i) EXPECT_GE(t.polygon[i].z, pr.focalLength / 20 - 0.01f);
  EXPECT_LE(pr.minZ, pr.maxZ);
  t.offsetPolygon(4, -8);
  Transform3DRecord again;
  again.toCamera = t.toCamera;
  SRECT out2;
  again.projectRect(&pr, rectOf(-1000, -1000, 1000, 1000), out2, true);
  EXPECT_EQ(t.polygon[0].x, again.polygon[0].x + 4);
  EXPECT_EQ(t.polygon[0].y, again.polygon[0].y - 8);
}

TEST_F(Transform3DRecordTest, TextureMappingHitsTheImageCorners) {
  Matrix4::axisRotation(t.toCamera, 1, true, 0.5);
  Matrix4::translation(t.toCamera, false, 100, 50, 4000);
  const SRECT rect = rectOf(0, 0, 2000, 1000);
  for (bool gpu : {false, true}) {
    SCOPED_TRACE(gpu ? "gpu" : "software");
    SRECT out;
    ASSERT_TRUE(t.projectRect(&pr, rect, out, true, 101, 51, gpu));
    double g = gpu ? 1.0 : 100.0 * 65536, h = gpu ? 1.0 : 50.0 * 65536;
    EXPECT_EQ(t.uMask, int32_t(g) - 1);
    // The polygon runs (xmin, ymax), (xmax, ymax), (xmax, ymin), (xmin, ymin).
    const double expectU[4] = {0, g, g, 0}, expectV[4] = {h, h, 0, 0};
    for (int i = 0; i < 4; ++i) {
      // The software mapping reads pixels, the GPU one internal units.
      double x = t.polygon[i].x / (gpu ? 1.0 : pr.factor), y = t.polygon[i].y / (gpu ? 1.0 : pr.factor);
      double w = t.wRow[0] * x + t.wRow[1] * y + t.wRow[2];
      double u = (t.uRow[0] * x + t.uRow[1] * y + t.uRow[2]) / w;
      double v = (t.vRow[0] * x + t.vRow[1] * y + t.vRow[2]) / w;
      EXPECT_NEAR(u, expectU[i], g * 1e-3) << i;
      EXPECT_NEAR(v, expectV[i], h * 1e-3) << i;
    }
  }
  // Outside 2..32767 the software size term is 1.
  SRECT out;
  t.projectRect(&pr, rect, out, true, 1, 40000, false);
  EXPECT_EQ(t.uMask, 0);
  EXPECT_EQ(t.vMask, 0);
}

// Grows a rectangle by a fixed margin times the factor it is given.
class MarginFilter : public SurfaceFilter {
 public:
  explicit MarginFilter(bool answers) : answers_(answers) {}
  bool outputRect(SRECT& rect, const SRECT&, int32_t factor, double, double) const override {
    if (!answers_) return false;
    rect.xmin -= 3 * factor, rect.ymin -= 3 * factor, rect.xmax += 3 * factor, rect.ymax += 3 * factor;
    return true;
  }

 private:
  bool answers_;
};

TEST(Transform3DRecordFilterTest, AlignFilterBounds) {
  TestRasterHost host;
  RenderSurface surface(&host);
  surface.setObjectBounds(rectOf(5, 6, 13, 14));
  Transform3DRecord t(&surface);
  SRECT clip = rectOf(0, 0, 100, 100);
  EXPECT_TRUE(t.alignFilterBounds(clip, 4, 2.4));
  EXPECT_EQ(t.filterBounds, rectOf(4, 4, 16, 16));
  EXPECT_EQ(clip, rectOf(0, 0, 100, 100));

  surface.addFilter(std::make_unique<MarginFilter>(true));
  EXPECT_TRUE(t.alignFilterBounds(clip, 4, 2.4));
  EXPECT_EQ(t.filterBounds, rectOf(-8, -8, 28, 28));  // 3 x 4 around the snap
  EXPECT_EQ(clip, rectOf(-6, -6, 106, 106));          // 3 x 2 (2.4 rounded)

  surface.addFilter(std::make_unique<MarginFilter>(false));
  EXPECT_FALSE(t.alignFilterBounds(clip, 4, 1.0));
  surface.setObjectBounds(SRECT{});
  EXPECT_TRUE(t.alignFilterBounds(clip, 4, 1.0));
  EXPECT_EQ(t.filterBounds, rectOf(0, 0, 0, 0));

  t.cacheComponents({float(std::numbers::pi / 2), 0, 0, 0}, std::array<float, 3>{2, 3, 4}.data());
  EXPECT_NEAR(t.rotation[0], 90.0, 1e-5);
  EXPECT_EQ(t.scale[2], 4.0);
  EXPECT_TRUE(t.cachedValid);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// 3D records handed out by the test (the cached-surface update's role).
struct Records {
  std::map<const CoreDisplayObject*, std::unique_ptr<Transform3DRecord>> of;
  Transform3DRecord& add(const CoreDisplayObject* n) { return *(of[n] = std::make_unique<Transform3DRecord>()); }
  static Transform3DRecord* lookup(const CoreDisplayObject* n, void* self) {
    auto& m = static_cast<Records*>(self)->of;
    auto it = m.find(n);
    return it == m.end() ? nullptr : it->second.get();
  }
};

// Records made 3D by propagate3DSurfaces (the script side's role), in the
// order it made them.
struct Maker {
  Records rec;
  std::vector<const CoreDisplayObject*> made;
  static void make(CoreDisplayObject* n, void* self) {
    auto* m = static_cast<Maker*>(self);
    m->rec.add(n);
    m->made.push_back(n);
  }
  static Transform3DRecord* lookup(const CoreDisplayObject* n, void* self) {
    return Records::lookup(n, &static_cast<Maker*>(self)->rec);
  }
};

using Matrix3DToRootTest = testing::StageTest;

TEST_F(Matrix3DToRootTest, TwoDObjectsThreeDRunsAndRoots) {
  makeStage(40, 40, 2);  // factor 4: a twip is 0.2 raster units
  Records rec;
  CoreDisplayObject* root = stage_->rootObject();
  CoreDisplayObject* child = node("child");
  list().addChild(root, child);
  MATRIX cm;
  cm.setScaleFixed(0x20000, 0x20000);
  cm.tx = 100;
  child->setMatrix(cm);
  Matrix4 out;
  // A root that is not a 3D surface has none; a 2D object below it has its
  // 2D matrix to the stage.
  EXPECT_FALSE(matrix3DToRoot(root, out, Records::lookup, &rec, 4));
  ASSERT_TRUE(matrix3DToRoot(child, out, Records::lookup, &rec, 4));
  EXPECT_NEAR(out.m[0], 0.4f, 1e-6f);  // 2 x 4 / 20
  EXPECT_NEAR(out.m[12], 20.0f, 1e-4f);  // 100 twips
  EXPECT_EQ(out.m[10], 0.2f);
  EXPECT_EQ(nearest3DAncestor(child, Records::lookup, &rec), nullptr);

  // A 3D grandchild: its local matrix acts first, then the child's 2D one.
  CoreDisplayObject* grand = node("grand");
  list().addChild(child, grand);
  Matrix4::translation(rec.add(grand).local, true, 50, 0, 30);
  ASSERT_TRUE(matrix3DToRoot(grand, out, Records::lookup, &rec, 4));
  Float4 p = Matrix4::transformPoint(out, {0, 0, 0, 1});
  EXPECT_NEAR(p.x, (100 + 2 * 50) * 0.2f, 1e-4f);
  EXPECT_NEAR(p.z, 30 * 0.2f, 1e-4f);
  // A 3D object under it finds it as its nearest 3D ancestor.
  CoreDisplayObject* leaf = node("leaf");
  list().addChild(grand, leaf);
  EXPECT_EQ(nearest3DAncestor(leaf, Records::lookup, &rec), grand);

  // A 3D root: its local matrix, rows scaled by factor / 20; a 3D run up to
  // a 2D root has none.
  Matrix4::scaling(rec.add(root).local, true, 2, 2, 2);
  ASSERT_TRUE(matrix3DToRoot(root, out, Records::lookup, &rec, 4));
  EXPECT_NEAR(out.m[0], 0.4f, 1e-6f);
  rec.of.erase(root);
  rec.add(child);
  EXPECT_FALSE(matrix3DToRoot(grand, out, Records::lookup, &rec, 4));
  list().removeAllChildren(root);
}

// A chain of 100,000 3D surfaces: the walk follows the links, so no depth
// overflows the stack; each level moves one twip. (The chain is linked
// directly: the container operations' checks walk ancestors and subtrees,
// which at this depth would take minutes and test nothing here.)
TEST_F(Matrix3DToRootTest, DeepChainsWalkIteratively) {
  makeStage(40, 40, 0);  // factor 1: the view takes twips to pixels
  Records rec;
  CoreDisplayObject* leaf = node("", false);
  Matrix4::translation(rec.add(leaf).local, true, 1, 0, 0);
  CoreDisplayObject* top = leaf;
  for (int i = 1; i < 100000; ++i) {
    CoreDisplayObject* p = node("", false);
    p->linkAfter(nullptr, top);
    Matrix4::translation(rec.add(p).local, true, 1, 0, 0);
    top = p;
  }
  CoreDisplayObject* holder = node("holder");  // 2D, under the root
  holder->linkAfter(nullptr, top);
  list().addChild(stage_->rootObject(), holder);
  Matrix4 out;
  ASSERT_TRUE(matrix3DToRoot(leaf, out, Records::lookup, &rec, 20));
  EXPECT_EQ(out.m[12], 100000.0f / 20);  // 100,000 twips in pixels
  EXPECT_EQ(nearest3DAncestor(leaf, Records::lookup, &rec), leaf->parent());
  // The chain comes apart link by link (the collector frees it).
  for (CoreDisplayObject* p = holder; p->firstChild();) {
    CoreDisplayObject* c = p->firstChild();
    p->unlink(c);
    p = c;
  }
  list().removeAllChildren(stage_->rootObject());
}

// The chains between 3D surfaces: what lies between two 3D objects becomes
// 3D (each made once), and nothing above the outermost one or off the
// chains does.
TEST_F(Matrix3DToRootTest, ObjectsBetweenThreeDSurfacesBecomeThreeD) {
  makeStage(40, 40, 2);
  Maker maker;
  Records& rec = maker.rec;
  std::vector<const CoreDisplayObject*>& made = maker.made;
  const auto lookup = Maker::lookup;
  const auto make = Maker::make;
  CoreDisplayObject* root = stage_->rootObject();
  CoreDisplayObject* card = node("card");
  CoreDisplayObject* child = node("child");
  CoreDisplayObject* grand = node("grand");
  CoreDisplayObject* side = node("side");  // a 2D sibling of grand
  list().addChild(root, card);
  list().addChild(card, child);
  list().addChild(child, grand);
  list().addChild(child, side);
  rec.add(card);

  // A 3D grandchild of a 3D object: the child between becomes 3D; its
  // sibling and the root stay 2D.
  rec.add(grand);
  propagate3DSurfaces(grand, nearest3DAncestor(grand, lookup, &maker), lookup, make, &maker);
  EXPECT_EQ(made, (std::vector<const CoreDisplayObject*>{child}));
  EXPECT_EQ(Records::lookup(side, &rec), nullptr);
  EXPECT_EQ(Records::lookup(root, &rec), nullptr);

  // A subtree holding a 3D object, placed under a 3D object: the objects
  // down to the 3D one become 3D, the 2D leaf beside them does not.
  made.clear();
  CoreDisplayObject* holder = node("holder");
  CoreDisplayObject* mid = node("mid");
  CoreDisplayObject* deep = node("deep");
  CoreDisplayObject* leaf = node("leaf");
  list().addChild(holder, mid);
  list().addChild(mid, deep);
  list().addChild(holder, leaf);
  rec.add(deep);
  list().addChild(side, holder);
  propagate3DSurfaces(holder, nearest3DAncestor(holder, lookup, &maker), lookup, make, &maker);
  EXPECT_EQ(made, (std::vector<const CoreDisplayObject*>{mid, holder, side}));
  EXPECT_EQ(Records::lookup(leaf, &rec), nullptr);

  // Without a 3D object above, a 3D descendant makes nothing 3D.
  made.clear();
  CoreDisplayObject* free = node("free");
  CoreDisplayObject* inner = node("inner");
  CoreDisplayObject* bottom = node("bottom");
  list().addChild(root, free);
  list().addChild(free, inner);
  list().addChild(inner, bottom);
  rec.add(bottom);
  propagate3DSurfaces(free, nearest3DAncestor(free, lookup, &maker), lookup, make, &maker);
  propagate3DSurfaces(bottom, nearest3DAncestor(bottom, lookup, &maker), lookup, make, &maker);
  EXPECT_TRUE(made.empty());
  list().removeAllChildren(root);
}

// A 3D object at the foot of a 100,000-deep chain of 2D objects under a 3D
// one: both walks follow the links, and every object between becomes 3D.
TEST_F(Matrix3DToRootTest, DeepChainsBecomeThreeDIteratively) {
  makeStage(40, 40, 0);
  Maker maker;
  Records& rec = maker.rec;
  CoreDisplayObject* leaf = node("", false);
  rec.add(leaf);
  CoreDisplayObject* top = leaf;
  for (int i = 1; i < 100000; ++i) {
    CoreDisplayObject* p = node("", false);
    p->linkAfter(nullptr, top);
    top = p;
  }
  CoreDisplayObject* outer = node("outer");  // 3D, under the root
  outer->linkAfter(nullptr, top);
  rec.add(outer);
  list().addChild(stage_->rootObject(), outer);
  // From the chain's foot (upward), then again from its top (downward).
  propagate3DSurfaces(leaf, outer, Maker::lookup, Maker::make, &maker);
  EXPECT_EQ(maker.made.size(), 99999u);
  maker.made.clear();
  propagate3DSurfaces(leaf, outer, Maker::lookup, Maker::make, &maker);
  EXPECT_EQ(maker.made.size(), 0u);  // already whole
  for (CoreDisplayObject* p = leaf->parent(); p != outer; p = p->parent()) rec.of.erase(p);
  propagate3DSurfaces(top, outer, Maker::lookup, Maker::make, &maker);
  EXPECT_EQ(maker.made.size(), 99999u);
  for (CoreDisplayObject* p = outer; p->firstChild();) {
    CoreDisplayObject* c = p->firstChild();
    p->unlink(c);
    p = c;
  }
  list().removeAllChildren(stage_->rootObject());
}

// A movie's root object gets its own 55-degree perspective centred on the
// movie's frame at the stage's factor; its placement moves the projection
// with the node; an empty frame keeps the record it had.
TEST_F(Matrix3DToRootTest, DefaultPerspectiveOfAMoviesRoot) {
  makeStage(40, 40, 2);  // factor 4
  CoreDisplayObject* content = node("content");
  list().addChild(stage_->rootObject(), content);
  ProjectionRecord p;
  ASSERT_TRUE(defaultPerspective(content, rectOf(0, 0, 11000, 8000), p));  // 550 x 400 pixels
  EXPECT_NEAR(p.fieldOfView * 180 / std::numbers::pi, 55.0, 1e-12);
  EXPECT_EQ(p.factor, 4.0f);
  EXPECT_EQ(p.centreX, 275.0f);
  EXPECT_EQ(p.centreY, 200.0f);
  EXPECT_EQ(p.halfWidth, 1100);
  EXPECT_NEAR(p.focalLength / p.factor, 528.27, 0.01);  // 275 / tan(27.5 degrees)
  EXPECT_FALSE(p.computed);
  Float4 centre = Matrix4::projectPoint(p.projection, {0, 0, 3000, 1});

  MATRIX moved;
  moved.tx = 200;  // 10 pixels: 40 device units at factor 4
  content->setMatrix(moved);
  ProjectionRecord q;
  ASSERT_TRUE(defaultPerspective(content, rectOf(0, 0, 11000, 8000), q));
  Float4 shifted = Matrix4::projectPoint(q.projection, {0, 0, 3000, 1});
  EXPECT_NEAR(shifted.x - centre.x, 40.0f, 0.01f);
  EXPECT_NEAR(shifted.y, centre.y, 0.01f);

  ProjectionRecord kept = q;
  EXPECT_FALSE(defaultPerspective(content, rectOf(0, 0, 0, 8000), q));
  EXPECT_EQ(q.projection, kept.projection);
  EXPECT_FALSE(defaultPerspective(nullptr, rectOf(0, 0, 11000, 8000), q));
  list().removeAllChildren(stage_->rootObject());
}

}  // namespace
}  // namespace tq
