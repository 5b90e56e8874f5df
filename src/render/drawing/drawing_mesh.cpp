/*
 * Turns one triangle set of a drawing list into a GPU mesh by one of two routes. Without maps, the
 * set's shared vertices go through the matrix once each and the builder receives the indices and
 * the culling. With maps, forEachTriangle drops culled triangles first and the rest are unrolled
 * to three vertices each. keptTriangleCount makes the same walk, so it tells a caller how many
 * maps to supply.
 */
#include "render/drawing/drawing_mesh.h"

#include <limits>
#include <vector>

#include "render/drawing/drawing_path_buffer.h"

namespace tq {
namespace {

// The sign of the matrix's determinant: negative when it mirrors.
bool mirrors(const MATRIX& m) {
  // The products are taken in double because two 32-bit fields multiplied as integers could
  // overflow.
  if (m.isFloat()) return double(MATRIX::f(m.a)) * MATRIX::f(m.d) - double(MATRIX::f(m.b)) * MATRIX::f(m.c) < 0;
  return double(m.a) * m.d - double(m.b) * m.c < 0;
}

}  // namespace

std::unique_ptr<gles::TriangleMesh> createTriangleMesh(const DrawingList& list, uint32_t set, const MATRIX& matrix,
                                                       const gles::MeshFillRecord* fill,
                                                       const gles::MeshTexelMap* maps) {
  const DrawingPathBuffer* p = list.paths();
  if (!p || set >= list.triangleSetCount() || !fill) return nullptr;
  const DrawingTriangles& t = list.triangles(set);
  const uint32_t vertices = (t.vertexEnd - t.vertexStart) / 2;
  if (vertices == 0 || vertices > uint32_t(std::numeric_limits<int32_t>::max())) return nullptr;
  const uint32_t uvCount = t.textureEnd - t.textureStart;
  // Four vertices take 8 values (u, v) or 12 (u, v, t); a count such as 5 gives 0 and no texture
  // coordinates are set.
  const int components = uvCount == vertices * 2 ? 2 : uvCount == vertices * 3 ? 3 : 0;
  if (maps) {
    // The triangles the replay draws, in its order, a vertex per corner:
    // each corner's u and v come from its triangle's map, t as given.
    const float* uvt = components == 3 ? p->textureData().data() + t.textureStart : nullptr;
    std::vector<float> positions, ts;
    // Culling is decided on v in list twips, before the matrix applies, so a mirroring matrix
    // cannot change which triangles are kept.
    forEachTriangle(list, t, [&](const uint32_t* k, const SPOINT* v) {
      for (int j = 0; j < 3; ++j) {
        const SPOINT q = matrix.transformPoint(v[j]);
        positions.push_back(float(q.x));
        positions.push_back(float(q.y));
        // Zeros hold the u and v places that the maps supply; for vertex 2, t is element 3 * 2 + 2
        // = 8.
        if (uvt) ts.insert(ts.end(), {0.0f, 0.0f, uvt[3 * size_t(k[j]) + 2]});
      }
    });
    const size_t corners = positions.size() / 2;
    if (corners == 0 || corners > size_t(std::numeric_limits<int32_t>::max())) return nullptr;
    gles::TriangleMeshInput in;
    in.setPositions(positions.data(), int32_t(corners));
    if (uvt) in.setTextureCoordinates(ts.data(), 3);
    // The count comes from this walk, not from the caller, so maps must hold at least
    // keptTriangleCount entries.
    in.setTexelMaps(maps, int32_t(corners / 3));
    in.setFill(fill);
    return gles::TriangleMesh::build(in);
  }
  const float* data = p->data().data() + t.vertexStart;
  std::vector<float> positions(size_t(vertices) * 2);
  for (uint32_t i = 0; i < vertices; ++i) {
    const SPOINT q = matrix.transformPoint(SPOINT{floatTwips(data[2 * i]), floatTwips(data[2 * i + 1])});
    positions[2 * size_t(i)] = float(q.x);
    positions[2 * size_t(i) + 1] = float(q.y);
  }
  // Indices above the int32 range read as negative: they end the set too.
  std::vector<int32_t> indices;
  if (t.indexed) {
    const uint32_t* k = p->commands().data() + t.indexStart;
    indices.resize(t.indexEnd - t.indexStart);
    for (size_t j = 0; j < indices.size(); ++j)
      indices[j] = k[j] > uint32_t(std::numeric_limits<int32_t>::max()) ? -1 : int32_t(k[j]);
  }
  gles::TriangleMeshInput in;
  in.setPositions(positions.data(), int32_t(vertices));
  if (t.indexed) in.setIndices(indices.data(), int32_t(indices.size()));
  if (components) in.setTextureCoordinates(p->textureData().data() + t.textureStart, components);
  // The sign flips when the matrix mirrors: -1 stays -1 under a plain matrix, but under a mirror
  // true != true is false and gives 1.
  in.setCulling(t.culling == 0 ? 0 : (t.culling < 0) != mirrors(matrix) ? -1 : 1);
  in.setFill(fill);
  return gles::TriangleMesh::build(in);
}

uint32_t keptTriangleCount(const DrawingList& list, uint32_t set) {
  if (!list.paths() || set >= list.triangleSetCount()) return 0;
  uint32_t kept = 0;
  forEachTriangle(list, list.triangles(set), [&](const uint32_t*, const SPOINT*) { ++kept; });
  return kept;
}

}  // namespace tq
