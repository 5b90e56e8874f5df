#include "render/drawing/drawing_mesh.h"

#include <gtest/gtest.h>

#include <vector>

namespace tq {
namespace {

// What a mesh asks of its renderer.
class RecordingTarget : public gles::MeshDrawTarget {
 public:
  int draws = 0;
  std::vector<gles::MeshVertex> vertices;
  std::vector<uint16_t> indices;
  int32_t culling = 0;
  bool uvFill = false;
  bool prepareMeshFill(const gles::BitmapFillStyle& fill) override {
    uvFill = fill.uvFill;
    return true;
  }
  void drawUVTTriangles(const gles::MeshVertex* v, int32_t n, const uint16_t* i, int32_t m, int32_t cull) override {
    ++draws;
    vertices.assign(v, v + n);
    indices.assign(i, i + m);
    culling = cull;
  }
};

MATRIX scaleBy(double sx, double sy) {
  MATRIX m;
  m.setIdentity(MatrixForm::kFixed);
  m.a = int32_t(sx * 65536), m.d = int32_t(sy * 65536);
  m.tx = 8, m.ty = -4;
  return m;
}

// A quad of two triangles (one each way round when unindexed), its
// corners in pixels (twips in the list, device units 1/5 of a twip here).
TEST(DrawingMesh, ASetsOwnArraysBecomeItsMesh) {
  const double quad[8] = {0, 0, 10, 0, 10, 10, 0, 10};
  const double uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  const double uvt[12] = {0, 0, 1, 1, 0, 0.5, 1, 1, 0.5, 0, 1, 1};
  const double odd[5] = {0, 0, 1, 0, 1};
  const double indices[6] = {0, 1, 2, 0, 2, 3};
  const double badFourth[6] = {0, 1, 2, 4, 2, 3};
  const double turned[6] = {0, 1, 2, 0, 3, 2};  // the second triangle the other way round
  struct Case {
    const char* what;
    const double* indices;
    size_t indexCount;
    const double* uvt;
    size_t uvtCount;
    int culling;
    double sy;                   // the matrix's y scale (negative mirrors)
    std::vector<uint16_t> kept;  // indices drawn
    size_t records;
    int components;              // 0: no texture values (the fill's matrix maps)
    int32_t culled;              // the culling the target is told
    uint32_t keptByReplay;
  } cases[] = {
      {"indexed, u v", indices, 6, uv, 8, 0, 0.2, {0, 1, 2, 0, 2, 3}, 4, 2, 0, 2},
      {"indexed, u v t", indices, 6, uvt, 12, 0, 0.2, {0, 1, 2, 0, 2, 3}, 4, 3, 0, 2},
      {"a length neither 2 nor 3 a vertex is ignored", indices, 6, odd, 5, 0, 0.2, {0, 1, 2, 0, 2, 3}, 4, 0, 0, 2},
      {"an index past the vertices ends the set", badFourth, 6, uv, 8, 0, 0.2, {0, 1, 2}, 4, 2, 0, 1},
      {"culling kept as the list's", turned, 6, uv, 8, -1, 0.2, {0, 1, 2, 0, 3, 2}, 4, 2, -1, 1},
      {"culling turned by a mirroring matrix", turned, 6, uv, 8, -1, -0.2, {0, 1, 2, 0, 3, 2}, 4, 2, 1, 1},
      {"positive culling", turned, 6, uv, 8, 1, 0.2, {0, 1, 2, 0, 3, 2}, 4, 2, 1, 1},
      {"no indices: consecutive vertices", nullptr, 0, uv, 8, 0, 0.2, {}, 4, 2, 0, 1},
  };
  for (const Case& c : cases) {
    DrawingList list;
    ASSERT_TRUE(list.drawTriangles(quad, 8, c.indices, c.indexCount, c.indices != nullptr, c.uvt, c.uvtCount,
                                   c.culling));
    const MATRIX m = scaleBy(0.2, c.sy);
    gles::MeshFillRecord fill;
    auto mesh = createTriangleMesh(list, 0, m, &fill);
    ASSERT_TRUE(mesh) << c.what;
    RecordingTarget target;
    mesh->draw(target);
    ASSERT_EQ(target.draws, 1) << c.what;
    EXPECT_EQ(target.indices, c.kept) << c.what;
    ASSERT_EQ(target.vertices.size(), c.records) << c.what;
    EXPECT_EQ(target.culling, c.culled) << c.what;
    EXPECT_EQ(target.uvFill, c.components != 0) << c.what;
    EXPECT_EQ(keptTriangleCount(list, 0), c.keptByReplay) << c.what;
    // Each corner where the replay puts it: twips through the matrix.
    for (int i = 0; i < 4; ++i) {
      const SPOINT at = m.transformPoint(SPOINT{int32_t(quad[2 * i] * 20), int32_t(quad[2 * i + 1] * 20)});
      EXPECT_EQ(target.vertices[size_t(i)].x, float(at.x)) << c.what << " " << i;
      EXPECT_EQ(target.vertices[size_t(i)].y, float(at.y)) << c.what << " " << i;
      if (c.components) {
        EXPECT_EQ(target.vertices[size_t(i)].u, float(c.uvt[c.components * i])) << c.what;
        EXPECT_EQ(target.vertices[size_t(i)].v, float(c.uvt[c.components * i + 1])) << c.what;
        EXPECT_EQ(target.vertices[size_t(i)].t, c.components == 3 ? float(c.uvt[3 * i + 2]) : 1.0f) << c.what;
      }
    }
  }
}

// Given one map a drawn triangle, the mesh is the triangles the replay
// draws (culled ones left out, so the target culls none), a vertex per
// corner, u and v from the triangle's map, t as given.
TEST(DrawingMesh, WithMapsTheDrawnTrianglesReadTheirOwnMaps) {
  const double quad[8] = {0, 0, 10, 0, 10, 10, 0, 10};
  const double uvt[12] = {0, 0, 1, 1, 0, 0.5, 1, 1, 0.25, 0, 1, 2};
  const double turned[6] = {0, 1, 2, 0, 3, 2};
  const gles::MeshTexelMap maps[2] = {{0.01, 0, 0, 0.02, 0.5, 0.25}, {-0.03, 0.01, 0.02, 0.04, 1, 0}};
  struct Case {
    const char* what;
    int culling;
    std::vector<int> corners;  // the list vertex of each record
  } cases[] = {
      {"both triangles", 0, {0, 1, 2, 0, 3, 2}},
      {"the culled one left out", -1, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    DrawingList list;
    ASSERT_TRUE(list.drawTriangles(quad, 8, turned, 6, true, uvt, 12, c.culling));
    const MATRIX m = scaleBy(0.2, -0.2);
    gles::MeshFillRecord fill;
    ASSERT_EQ(keptTriangleCount(list, 0), c.corners.size() / 3) << c.what;
    auto mesh = createTriangleMesh(list, 0, m, &fill, maps);
    ASSERT_TRUE(mesh) << c.what;
    RecordingTarget target;
    mesh->draw(target);
    ASSERT_EQ(target.draws, 1) << c.what;
    EXPECT_TRUE(target.indices.empty()) << c.what;
    EXPECT_EQ(target.culling, 0) << c.what;
    EXPECT_TRUE(target.uvFill) << c.what;
    ASSERT_EQ(target.vertices.size(), c.corners.size()) << c.what;
    for (size_t k = 0; k < c.corners.size(); ++k) {
      const int i = c.corners[k];
      const SPOINT at = m.transformPoint(SPOINT{int32_t(quad[2 * i] * 20), int32_t(quad[2 * i + 1] * 20)});
      const gles::MeshVertex& v = target.vertices[k];
      const gles::MeshTexelMap& map = maps[k / 3];
      EXPECT_EQ(v.x, float(at.x)) << c.what << " " << k;
      EXPECT_EQ(v.y, float(at.y)) << c.what << " " << k;
      EXPECT_FLOAT_EQ(v.u, float(map.a * v.x + map.c * v.y + map.tx)) << c.what << " " << k;
      EXPECT_FLOAT_EQ(v.v, float(map.b * v.x + map.d * v.y + map.ty)) << c.what << " " << k;
      EXPECT_EQ(v.t, float(uvt[3 * i + 2])) << c.what << " " << k;
    }
  }
}

TEST(DrawingMesh, NothingWithoutASetVerticesOrAFill) {
  const double tri[6] = {0, 0, 10, 0, 0, 10};
  const double bad[3] = {5, 1, 2};
  gles::MeshFillRecord fill;
  const MATRIX m = scaleBy(1, 1);
  DrawingList empty;
  EXPECT_FALSE(createTriangleMesh(empty, 0, m, &fill));
  EXPECT_EQ(keptTriangleCount(empty, 0), 0u);
  DrawingList list;
  ASSERT_TRUE(list.drawTriangles(tri, 6, nullptr, 0, false, nullptr, 0, 0));
  EXPECT_FALSE(createTriangleMesh(list, 0, m, nullptr));
  EXPECT_FALSE(createTriangleMesh(list, 1, m, &fill));
  EXPECT_TRUE(createTriangleMesh(list, 0, m, &fill));
  // A bad first index keeps no triangle: the mesh draws nothing.
  ASSERT_TRUE(list.drawTriangles(tri, 6, bad, 3, true, nullptr, 0, 0));
  auto none = createTriangleMesh(list, 1, m, &fill);
  ASSERT_TRUE(none);
  RecordingTarget target;
  none->draw(target);
  EXPECT_EQ(target.draws, 0);
  EXPECT_EQ(keptTriangleCount(list, 1), 0u);
}

}  // namespace
}  // namespace tq
