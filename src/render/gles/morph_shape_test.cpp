/*
 * Drives the sink as a reader would, takes the recorder and checks the meshes it builds at chosen
 * ratios. The cases cover point placement, reuse of a mesh, styles that follow the ratio, the long
 * form of style commands, and coordinates at the 32-bit limits. One helper records the common
 * square, and another reduces a mesh to its distinct edge ends so that points can be looked up
 * whatever the edge order.
 */
#include "render/gles/morph_shape.h"

#include <gtest/gtest.h>

#include <limits>

namespace tq::gles {
namespace {

// A square whose corners move: start (0,0)-(1000,1000), end (500,0)-(2500,3000),
// its right side a curve.
std::unique_ptr<MorphShapeRecorder> movingSquare(ShapeMeshBuilder& b, int32_t fillIndex = 1, int32_t fills = 1) {
  // fills sizes the style array and fillIndex picks the slot the path uses, so a test can ask for
  // a high index; no style is set here.
  MorphEdgeSink sink(b);
  sink.begin(fills, 1);
  sink.fillStyle1(fillIndex);
  sink.lineStyle(1);
  sink.moveTo({0, 0}, {500, 0});
  sink.lineTo({1000, 0}, {2500, 0});
  sink.curveTo({1300, 500}, {1000, 1000}, {3000, 1500}, {2500, 3000});
  sink.lineTo({0, 1000}, {500, 3000});
  sink.lineTo({0, 0}, {500, 0});
  return sink.take();
}

std::vector<MeshPoint> corners(const ShapeMesh& m) {
  std::vector<MeshPoint> out;
  for (const MeshEdge& e : m.edges()) {
    out.push_back({e.x0, e.y0});
    out.push_back({e.x1, e.y1});
  }
  // Sorting brings equal points together, which unique needs because it drops only neighbours.
  std::sort(out.begin(), out.end(), [](MeshPoint a, MeshPoint b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TEST(MorphShape, RatiosPlaceEveryPointBetweenItsEnds) {
  ShapeMeshBuilder b;
  auto r = movingSquare(b);
  r->setFillStyle(1, std::make_shared<ArgbColor>(0xff0000ff));
  const ShapeMesh* start = r->meshAtRatio(0.0f);
  ASSERT_TRUE(start);
  // Copied out now, since asking for the next ratio frees the mesh behind start.
  const auto at0 = corners(*start);
  for (MeshPoint p : {MeshPoint{0, 0}, MeshPoint{1000, 0}, MeshPoint{1000, 1000}, MeshPoint{0, 1000}})
    EXPECT_NE(std::find(at0.begin(), at0.end(), p), at0.end()) << p.x << "," << p.y;
  const auto at1 = corners(*r->meshAtRatio(1.0f));
  for (MeshPoint p : {MeshPoint{500, 0}, MeshPoint{2500, 0}, MeshPoint{2500, 3000}, MeshPoint{500, 3000}})
    EXPECT_NE(std::find(at1.begin(), at1.end(), p), at1.end()) << p.x << "," << p.y;
  // A third of the way: start + trunc(r x (end - start)).
  const float third = 1.0f / 3;
  const auto atThird = corners(*r->meshAtRatio(third));
  // 1500 and 2000 are the distances the (1000,1000) corner travels; the steps are 500 and 666, so
  // it lands on (1500,1666).
  const MeshPoint expect{int32_t(std::trunc(third * 1500.0f)) + 1000, int32_t(std::trunc(third * 2000.0f)) + 1000};
  EXPECT_NE(std::find(atThird.begin(), atThird.end(), expect), atThird.end());
  ASSERT_TRUE(r->meshAtRatio(third)->regions().size() == 1);
  EXPECT_TRUE(r->meshAtRatio(third)->regions()[0]->evenOdd());
}

TEST(MorphShape, TheSameRatioReusesItsMeshAndStylesFollowTheRatio) {
  ShapeMeshBuilder b;
  auto r = movingSquare(b);
  auto colour = std::make_shared<MorphArgbColor>();
  colour->setColors(0xff000000, 0xff0000fe);
  r->setFillStyle(1, colour);
  const ShapeMesh* half = r->meshAtRatio(0.5f);
  EXPECT_EQ(r->meshAtRatio(0.5f), half);
  r->meshAtRatio(0.25f);
  EXPECT_EQ(r->meshesBuilt(), 2);
  EXPECT_EQ(r->meshAtRatio(0.25f)->fillStyle(1), colour.get());  // shared, not copied
  EXPECT_EQ(colour->color(), 0xff000040u);                        // morphed to a quarter (63.5, rounded)
  MorphShapeList list(std::move(r));
  EXPECT_GT(list.size(), 0u);
  // 0x8000 is 32768 / 65536 = 0.5, but the mesh held is for 0.25, so a third one is built.
  EXPECT_TRUE(list.meshAtRatio(0x8000));
  EXPECT_EQ(list.recorder().meshesBuilt(), 3);
  EXPECT_EQ(colour.use_count(), 3);  // here, the recorder and its mesh
}

TEST(MorphShape, StyleIndicesPast255TakeTheFiveByteForm) {
  ShapeMeshBuilder b;
  auto r = movingSquare(b, 300, 300);
  r->setFillStyle(300, std::make_shared<ArgbColor>(0xff00ff00));
  // Fill and line choices, then five path steps.
  EXPECT_EQ(r->commands().size(), 5u + 2u + 5u);
  // kFill1 is 4, and the wide form adds 3.
  EXPECT_EQ(r->commands()[0], 7);
  const ShapeMesh* m = r->meshAtRatio(0.5f);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->regions().size(), 1u);
  EXPECT_EQ(m->regions()[0]->styleIndex(), 300);
  EXPECT_TRUE(m->fillStyle(300));
}

TEST(MorphShape, ExtremeCoordinatesAndRatiosStayInRange) {
  ShapeMeshBuilder b;
  MorphEdgeSink sink(b);
  sink.begin(1, 0);
  const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  sink.fillStyle1(1);
  sink.moveTo({lo, lo}, {hi, hi});
  sink.lineTo({hi, lo}, {lo, hi});
  sink.lineTo({lo, hi}, {hi, lo});
  sink.lineTo({lo, lo}, {hi, hi});
  auto r = sink.take();
  ASSERT_TRUE(r);
  // At 0.5 a coordinate going from lo to hi lands on 0; at 2 it would pass hi and is held there,
  // and at -1 it stays at lo. NaN is drawn as ratio 0.
  for (float ratio : {0.0f, 0.5f, 1.0f, 2.0f, -1.0f, std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN()}) {
    const ShapeMesh* m = r->meshAtRatio(ratio);
    ASSERT_TRUE(m) << ratio;
    for (const MeshEdge& e : m->edges()) EXPECT_TRUE(e.x0 < e.x1 || (e.x0 == e.x1 && e.y0 <= e.y1));
  }
  EXPECT_FALSE(sink.take());  // taken once
}

}  // namespace
}  // namespace tq::gles
