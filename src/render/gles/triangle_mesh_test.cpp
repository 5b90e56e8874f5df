/*
 * Checks how TriangleMesh turns borrowed arrays into vertex and index records, and what it then
 * hands to its draw target. The tests fill a TriangleMeshInput, build a mesh and read its
 * accessors or draw it into a RecordingMeshTarget, which copies what it receives. A successful
 * build clears the input, so an input is filled anew for every mesh. No GL context is needed, as
 * the recording target takes the renderer's place. The table tests give each row a text that is
 * printed when a check fails.
 */
#include "render/gles/triangle_mesh.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace tq::gles {
namespace {

// Records what a mesh asks of its renderer.
class RecordingMeshTarget : public MeshDrawTarget {
 public:
  // Set to false to play a renderer that turns the fill down; the mesh must then stop after
  // prepareMeshFill.
  bool acceptFill = true;
  int prepares = 0, draws = 0;
  std::vector<MeshVertex> vertices;
  std::vector<uint16_t> indices;
  int32_t culling = 0;
  bool prepareMeshFill(const BitmapFillStyle&) override {
    ++prepares;
    return acceptFill;
  }
  void drawUVTTriangles(const MeshVertex* v, int32_t n, const uint16_t* i, int32_t m, int32_t cull) override {
    ++draws;
    // Copied so that checks can run after the call. A mesh without indices passes m as 0, which
    // leaves `indices` empty; the tests read that as a plain triangle list.
    vertices.assign(v, v + n);
    indices.assign(i, i + m);
    culling = cull;
  }
};

// Gives vertex i the position (i % 256, i / 256), so a position tells which vertex a record was
// taken from: vertex 65534 sits at (254, 255). Both parts are small whole numbers, which floats
// hold exactly, so they can be compared with EXPECT_EQ.
std::vector<float> square(int32_t vertices) {
  std::vector<float> xy(size_t(vertices) * 2);
  for (int32_t i = 0; i < vertices; ++i) {
    xy[2 * size_t(i)] = float(i % 256);
    xy[2 * size_t(i) + 1] = float(i / 256);
  }
  return xy;
}

// The limits under test are the index range and the switch away from 16-bit indices. With a bad
// fifth index four are good, and the cut to whole triangles leaves three. In the last row 65535 is
// itself out of range, not being below the vertex count, so five good indices again shrink to one
// triangle of three records.
TEST(TriangleMesh, IndexListsAsATable) {
  struct Case {
    const char* what;
    int32_t vertices;
    std::vector<int32_t> indices;
    size_t records;                  // vertex records built
    std::vector<uint16_t> kept;      // index array kept
  } cases[] = {
      {"plain indices", 4, {0, 1, 2, 2, 1, 3}, 4, {0, 1, 2, 2, 1, 3}},
      {"bad fifth index cuts to one triangle", 4, {0, 1, 2, 3, 9}, 4, {0, 1, 2}},
      {"a negative index ends the list", 4, {0, 1, 2, -1, 1, 3}, 4, {0, 1, 2}},
      {"a bad first index keeps none", 4, {7, 1, 2}, 4, {}},
      {"no indices", 5, {}, 5, {}},
      {"65,534 vertices still index", 65534, {0, 65533, 1}, 65534, {0, 65533, 1}},
      {"65,535 vertices expand", 65535, {0, 1, 65534}, 3, {}},
      {"expanded lists stop at a bad index", 65535, {0, 1, 2, 3, 4, 65535, 5}, 3, {}},
  };
  for (const Case& c : cases) {
    auto xy = square(c.vertices);
    MeshFillRecord fill;
    TriangleMeshInput in;
    in.setPositions(xy.data(), c.vertices);
    // An empty list passes count 0, which the input stores as no indices; that row tests a plain
    // list, whose five vertices all stay although they make no whole number of triangles.
    in.setIndices(c.indices.data(), int32_t(c.indices.size()));
    in.setFill(&fill);
    auto mesh = TriangleMesh::build(in);
    ASSERT_TRUE(mesh) << c.what;
    EXPECT_EQ(mesh->vertices().size(), c.records) << c.what;
    EXPECT_EQ(mesh->indices(), c.kept) << c.what;
    EXPECT_EQ(in.positions(), nullptr) << c.what;  // the input is cleared
    // From this count on the records are one per index; below it they are the source vertices, so
    // record k need not belong to index k.
    if (c.vertices >= kMaxIndexedVertices) {
      // One record per index, in index order.
      for (size_t k = 0; k < c.records; ++k) {
        const int32_t at = c.indices[k];
        EXPECT_EQ(mesh->vertices()[k].x, float(at % 256)) << c.what;
        EXPECT_EQ(mesh->vertices()[k].y, float(at / 256)) << c.what;
      }
    }
  }
}

// Each step leaves one part missing, so a null result has only that cause: first the fill, then
// the positions, then a vertex count of 0 or below.
TEST(TriangleMesh, MissingPartsBuildNothing) {
  const float xy[6] = {0, 0, 1, 0, 0, 1};
  MeshFillRecord fill;
  TriangleMeshInput in;
  in.setPositions(xy, 3);
  EXPECT_FALSE(TriangleMesh::build(in));  // no fill
  in.setFill(&fill);
  in.setPositions(nullptr, 3);
  EXPECT_FALSE(TriangleMesh::build(in));
  in.setPositions(xy, 0);
  EXPECT_FALSE(TriangleMesh::build(in));
  in.setPositions(xy, -4);
  EXPECT_FALSE(TriangleMesh::build(in));
  EXPECT_EQ(in.fill(), &fill);  // a failed build leaves the input
}

TEST(TriangleMesh, TextureCoordinatesFillAndHostileValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Vertex 0 has a NaN and a value that is too large, vertex 1 a negative infinity. In uvt, vertex
  // 1 is NaN in all three components and vertex 2 has a huge u, which exercises both replacement
  // values (0 for u, 1 for t) and the clamp.
  const float xy[8] = {nan, 1e30f, -inf, 5, 0, 0, 3, 4};
  const float uvt[12] = {0.5f, 0.25f, 2, nan, nan, nan, 1e30f, 0, 1, 0, 0, 1};
  const int32_t indices[6] = {0, 1, 2, 2, 1, 3};
  MeshFillRecord fill;
  fill.repeat = 1;
  fill.smoothed = true;
  fill.translucent = true;
  fill.matrix = {2, 0, 0, 2, 10, 20};

  // Without coordinates: t is 1, u and v 0, the fill keeps the 2D matrix.
  TriangleMeshInput plain;
  plain.setPositions(xy, 4);
  plain.setIndices(indices, 6);
  plain.setTextureCoordinates(uvt, 1);  // too few components: none
  plain.setCulling(-1);
  plain.setFill(&fill);
  auto flat = TriangleMesh::build(plain);
  ASSERT_TRUE(flat);
  for (const MeshVertex& v : flat->vertices()) {
    EXPECT_EQ(v.t, 1.0f);
    EXPECT_EQ(v.u, 0.0f);
  }
  // NaN and huge positions are clamped before anything reaches GL.
  EXPECT_EQ(flat->vertices()[0].x, 0.0f);
  EXPECT_EQ(flat->vertices()[0].y, kMaxMeshCoordinate);
  EXPECT_EQ(flat->vertices()[1].x, -kMaxMeshCoordinate);
  EXPECT_FALSE(flat->fill().uvFill);
  EXPECT_EQ(flat->fill().matrixForm(), BitmapFillStyle::k2D);
  EXPECT_EQ(flat->fill().matrix(), fill.matrix);
  EXPECT_EQ(flat->fill().repeat, 1);
  EXPECT_TRUE(flat->fill().smoothed);
  EXPECT_TRUE(flat->fill().translucent());
  EXPECT_EQ(flat->culling(), -1);
  EXPECT_EQ(flat->byteSize(), 4u * 20 + 6u * 2);  // 92

  // Three components: u, v, t kept (clamped), the fill maps them as they are.
  TriangleMeshInput textured;
  textured.setPositions(xy, 4);
  textured.setTextureCoordinates(uvt, 3);
  textured.setFill(&fill);
  auto mesh = TriangleMesh::build(textured);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->vertices()[0].u, 0.5f);
  EXPECT_EQ(mesh->vertices()[0].t, 2.0f);
  EXPECT_EQ(mesh->vertices()[1].u, 0.0f);
  EXPECT_EQ(mesh->vertices()[1].t, 1.0f);
  EXPECT_EQ(mesh->vertices()[2].u, kMaxMeshCoordinate);
  EXPECT_TRUE(mesh->fill().uvFill);
  EXPECT_EQ(mesh->fill().matrixForm(), BitmapFillStyle::k4x4);
  // The places read here are those of an identity, though the fill's own matrix scales by 2 and
  // moves by (10, 20): given coordinates are already image fractions, and the 2D mapping must not
  // be applied on top.
  EXPECT_EQ(mesh->fill().matrix4x4()[0], 1.0f);
  EXPECT_EQ(mesh->fill().matrix4x4()[5], 1.0f);
  EXPECT_EQ(mesh->fill().matrix4x4()[1], 0.0f);

  // Two components: t is 1.
  TriangleMeshInput uvOnly;
  const float uv[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  uvOnly.setPositions(xy, 4);
  uvOnly.setTextureCoordinates(uv, 2);
  uvOnly.setFill(&fill);
  auto two = TriangleMesh::build(uvOnly);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->vertices()[3].u, 1.0f);
  EXPECT_EQ(two->vertices()[3].v, 1.0f);
  EXPECT_EQ(two->vertices()[3].t, 1.0f);
}

// Perspective only where every corner of a triangle lies before the eye
// (t above 0); the others are flattened to t 1, and a corner shared with a
// triangle that keeps its t is given one record per index.
TEST(TriangleMesh, TrianglesWithACornerAtOrBehindTheEyeLoseTheirPerspective) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float xy[12] = {0, 0, 10, 0, 0, 10, 10, 10, 20, 0, 20, 10};
  // A row without indices draws its six vertices as two triangles, so the first three t values are
  // flattened together or not at all. In the last row vertex 2 belongs to both triangles: the
  // first keeps t 2 there, while the second has vertex 3 at t 0 and needs t 1. One record cannot
  // hold both, so the indices go and six records are drawn.
  struct Case {
    const char* what;
    std::vector<float> t;          // per vertex
    std::vector<int32_t> indices;  // none: a plain list
    std::vector<float> drawn;      // t of each record drawn
    size_t indicesKept;
  } cases[] = {
      {"t 0 at every corner", {0, 0, 0, 0.5f, 1, 2}, {}, {1, 1, 1, 0.5f, 1, 2}, 0},
      {"one corner behind the eye", {0.25f, -1, 1, 4, 4, 4}, {}, {1, 1, 1, 4, 4, 4}, 0},
      {"minus infinity", {1, 1, -inf, 1, 1, 1}, {}, {1, 1, 1, 1, 1, 1}, 0},
      {"NaN reads as 1, nothing flattened", {nan, 0.5f, 2, 1, 1, 1}, {}, {1, 0.5f, 2, 1, 1, 1}, 0},
      {"indexed, all before the eye", {0.5f, 1, 2, 4, 1, 1}, {0, 1, 2, 2, 1, 3}, {0.5f, 1, 2, 4, 1, 1}, 6},
      {"indexed, a shared corner", {0.5f, 1, 2, 0, 1, 1}, {0, 1, 2, 2, 1, 3}, {0.5f, 1, 2, 1, 1, 1}, 0},
  };
  for (const Case& c : cases) {
    std::vector<float> uvt;
    // u carries the vertex number as i / 8, exact in a float, so an expanded record can be traced
    // to its source vertex below.
    for (size_t i = 0; i < c.t.size(); ++i) uvt.insert(uvt.end(), {float(i) / 8, 0.5f, c.t[i]});
    MeshFillRecord fill;
    TriangleMeshInput in;
    in.setPositions(xy, 6);
    in.setIndices(c.indices.data(), int32_t(c.indices.size()));
    in.setTextureCoordinates(uvt.data(), 3);
    in.setFill(&fill);
    auto mesh = TriangleMesh::build(in);
    ASSERT_TRUE(mesh) << c.what;
    RecordingMeshTarget target;
    mesh->draw(target);
    ASSERT_EQ(target.draws, 1) << c.what;
    EXPECT_EQ(target.indices.size(), c.indicesKept) << c.what;
    std::vector<float> drawn;
    if (target.indices.empty()) {
      for (const MeshVertex& v : target.vertices) drawn.push_back(v.t);
      if (!c.indices.empty()) {
        // One record per index, each at its vertex's place.
        ASSERT_EQ(target.vertices.size(), c.indices.size()) << c.what;
        for (size_t k = 0; k < c.indices.size(); ++k)
          EXPECT_EQ(target.vertices[k].u, float(c.indices[k]) / 8) << c.what;
      }
    } else {
      // With the indices kept there is one record per vertex, so this list follows vertex order
      // and includes vertices 4 and 5, which no index names.
      for (size_t i = 0; i < target.vertices.size(); ++i) drawn.push_back(target.vertices[i].t);
    }
    EXPECT_EQ(drawn, c.drawn) << c.what;
  }
}

// Index 7 is not below the 4 vertices, so the list ends before its first triangle. The build still
// succeeds, and the mesh has to remember that it was indexed, since an empty index array alone
// looks like a plain list.
TEST(TriangleMesh, AnIndexListWithoutAGoodTriangleDrawsNothing) {
  const float xy[8] = {0, 0, 10, 0, 0, 10, 10, 10};
  const int32_t indices[3] = {7, 1, 2};
  MeshFillRecord fill;
  TriangleMeshInput in;
  in.setPositions(xy, 4);
  in.setIndices(indices, 3);
  in.setFill(&fill);
  auto mesh = TriangleMesh::build(in);
  ASSERT_TRUE(mesh);
  RecordingMeshTarget target;
  mesh->draw(target);
  EXPECT_EQ(target.draws, 0);  // (was: vertices 0, 1, 2 drawn as a plain list)
}

// Corners read through their triangle's own map: a vertex per corner in
// drawing order (through the indices when there are any), u and v from the
// map at the corner, t kept; the list ends with the maps, and a map giving
// NaN or a huge value is held as texture values are.
TEST(TriangleMesh, TexelMapsGiveEachCornerItsTrianglesUV) {
  const float xy[8] = {0, 0, 10, 0, 0, 10, 10, 10};
  // u and v are 9 throughout, which no finite map gives at these corners, so a coordinate not
  // replaced by its map would show. Each t is above 0, so no triangle is flattened.
  const float uvt[12] = {9, 9, 1, 9, 9, 2, 9, 9, 0.5f, 9, 9, 4};
  const int32_t indices[9] = {0, 1, 2, 2, 1, 3, 3, 1, 0};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const MeshTexelMap maps[3] = {{0.1, 0, 0, 0.1, 0, 0}, {0.05, 0.01, -0.02, 0.05, 0.25, 0.5}, {nan, 0, 0, 1e40, 0, 0}};
  struct Case {
    const char* what;
    const int32_t* indices;
    int32_t indexCount;
    const float* uvt;
    int32_t mapCount;
    std::vector<int32_t> corners;  // the source vertex of each record
  } cases[] = {
      {"indexed: shared corners take a vertex each", indices, 6, uvt, 2, {0, 1, 2, 2, 1, 3}},
      {"indexed, the list ends with the maps", indices, 9, uvt, 2, {0, 1, 2, 2, 1, 3}},
      {"plain list, whole triangles", nullptr, 0, nullptr, 3, {0, 1, 2}},
      {"hostile map values held", indices + 6, 3, uvt, 3, {3, 1, 0}},
  };
  for (const Case& c : cases) {
    MeshFillRecord fill;
    TriangleMeshInput in;
    in.setPositions(xy, 4);
    in.setIndices(c.indices, c.indexCount);
    if (c.uvt) in.setTextureCoordinates(c.uvt, 3);
    const MeshTexelMap* first = c.indices == indices + 6 ? maps + 2 : maps;
    in.setTexelMaps(first, c.mapCount);
    in.setFill(&fill);
    auto mesh = TriangleMesh::build(in);
    ASSERT_TRUE(mesh) << c.what;
    EXPECT_TRUE(mesh->fill().uvFill) << c.what;
    EXPECT_TRUE(mesh->indices().empty()) << c.what;
    RecordingMeshTarget target;
    mesh->draw(target);
    ASSERT_EQ(target.vertices.size(), c.corners.size()) << c.what;
    for (size_t k = 0; k < c.corners.size(); ++k) {
      const MeshVertex& v = target.vertices[k];
      const int32_t at = c.corners[k];
      // Records come three to a triangle, so k / 3 picks the map. Vertex 2 at (0, 10) shows why
      // corners cannot be shared: through map 0 its u is 0, through map 1 it is -0.02 * 10 + 0.25
      // = 0.05.
      const MeshTexelMap& m = first[k / 3];
      EXPECT_EQ(v.x, xy[2 * at]) << c.what << " " << k;
      EXPECT_EQ(v.y, xy[2 * at + 1]) << c.what << " " << k;
      EXPECT_EQ(v.t, c.uvt ? c.uvt[3 * at + 2] : 1.0f) << c.what << " " << k;
      if (std::isnan(m.a)) {
        // With a NaN, u is NaN at every corner and becomes 0. v is 1e40 * y: clamped to the limit
        // at y 10, still 0 at y 0.
        EXPECT_EQ(v.u, 0.0f) << c.what;
        EXPECT_EQ(v.v, v.y > 0 ? kMaxMeshCoordinate : 0.0f) << c.what;
      } else {
        EXPECT_FLOAT_EQ(v.u, float(m.a * v.x + m.c * v.y + m.tx)) << c.what << " " << k;
        EXPECT_FLOAT_EQ(v.v, float(m.b * v.x + m.d * v.y + m.ty)) << c.what << " " << k;
      }
    }
  }
}

// One mesh serves both targets. The first refuses the fill and must see one prepare and no draw;
// the second gets four records for six indices, as vertices 1 and 2 stay shared when nothing
// forces an expansion.
TEST(TriangleMesh, DrawsThroughItsTargetOnlyWhenTheFillIsPrepared) {
  const float xy[8] = {0, 0, 10, 0, 0, 10, 10, 10};
  const int32_t indices[6] = {0, 1, 2, 2, 1, 3};
  MeshFillRecord fill;
  TriangleMeshInput in;
  in.setPositions(xy, 4);
  in.setIndices(indices, 6);
  in.setCulling(1);
  in.setFill(&fill);
  auto mesh = TriangleMesh::build(in);
  ASSERT_TRUE(mesh);
  RecordingMeshTarget refuses;
  refuses.acceptFill = false;
  mesh->draw(refuses);
  EXPECT_EQ(refuses.prepares, 1);
  EXPECT_EQ(refuses.draws, 0);
  RecordingMeshTarget target;
  mesh->draw(target);
  EXPECT_EQ(target.draws, 1);
  EXPECT_EQ(target.vertices.size(), 4u);
  EXPECT_EQ(target.indices, (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
  EXPECT_EQ(target.culling, 1);
}

}  // namespace
}  // namespace tq::gles
