// Textured triangle lists of the drawing API on the GPU: the caller fills a
// TriangleMeshInput from the object's drawing data (borrowed arrays) and
// builds one TriangleMesh render object, which draws itself through a
// MeshDrawTarget.
//
// Content makes these arrays, so the build is defensive: indices below 0 or
// not below the vertex count end the list there (cut to whole triangles);
// with 65,535 vertices or more, which 16-bit indices cannot reach, the
// triangles are expanded to one vertex per index; positions and texture
// coordinates that are NaN become 0 (t: 1) and huge ones are clamped to
// +-kMaxMeshCoordinate, so GL never sees a value it would rasterise into
// garbage or overflow on. A triangle with a corner t at or below 0 (at or
// behind the eye: t 0 everywhere would divide 0 by 0) is drawn without
// perspective, t 1 at its three corners, as the software painter draws it. Sizes whose arrays do not fit 32-bit byte counts
// end in the too-large report, as every other native array.
//
// The GL renderer is the MeshDrawTarget. Script triangles reach it through
// the stencil shape drawer, which makes each run of the drawing code's
// bitmap triangle fills (one fill per triangle, in paint order) the input
// of one mesh.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/gles/fill_styles.h"

namespace tq::gles {

inline constexpr float kMaxMeshCoordinate = 8388608.0f;  // 2^23: integers still exact
inline constexpr int32_t kMaxIndexedVertices = 0xffff;

// Where one triangle reads its texels: a target position (x, y) to (u, v),
// fractions of the image, (a x + c y + tx, b x + d y + ty). The stencil
// shape drawer makes these from each triangle fill's own mapping, moved to
// the point the rasterizer samples, so GL sampling at pixel centres takes
// the rasterizer's texel.
struct MeshTexelMap {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

// The bitmap fill of the drawing data, as the mesh copies it.
struct MeshFillRecord {
  TextureSource* bitmap = nullptr;
  int32_t repeat = 0;
  bool smoothed = false;
  bool translucent = false;
  bool opaqueTexels = false;  // an image without alpha
  FloatMatrix matrix;
};

class TriangleMeshInput {
 public:
  void setPositions(const float* xy, int32_t vertexCount) {
    positions_ = xy;
    vertexCount_ = vertexCount;
  }
  // A count of 0 or less stores no indices.
  void setIndices(const int32_t* indices, int32_t count) {
    indices_ = count > 0 ? indices : nullptr;
    indexCount_ = count > 0 ? count : 0;
  }
  // Components 3: u, v, t; 2: u, v; fewer stores none.
  void setTextureCoordinates(const float* coords, int32_t components) {
    uvs_ = components >= 2 ? coords : nullptr;
    uvt_ = components >= 3;
  }
  // One map per triangle in drawing order (through the indices when there
  // are any): each corner's u and v come from its triangle's map (t, when
  // given, is kept), so corners shared by triangles take a vertex each; the
  // list ends after `count` triangles. A count of 0 or less stores none.
  void setTexelMaps(const MeshTexelMap* maps, int32_t count) {
    maps_ = count > 0 ? maps : nullptr;
    mapCount_ = count > 0 ? count : 0;
  }
  void setCulling(int32_t culling) { culling_ = culling; }
  void setFill(const MeshFillRecord* fill) { fill_ = fill; }
  void clear() { *this = TriangleMeshInput(); }

  const float* positions() const { return positions_; }
  int32_t vertexCount() const { return vertexCount_; }
  const int32_t* indices() const { return indices_; }
  int32_t indexCount() const { return indexCount_; }
  const float* uvs() const { return uvs_; }
  bool uvt() const { return uvt_; }
  const MeshTexelMap* texelMaps() const { return maps_; }
  int32_t texelMapCount() const { return mapCount_; }
  int32_t culling() const { return culling_; }
  const MeshFillRecord* fill() const { return fill_; }

 private:
  const float* positions_ = nullptr;
  int32_t vertexCount_ = 0;
  const float* uvs_ = nullptr;
  bool uvt_ = false;
  const int32_t* indices_ = nullptr;
  int32_t indexCount_ = 0;
  const MeshTexelMap* maps_ = nullptr;
  int32_t mapCount_ = 0;
  int32_t culling_ = 0;
  const MeshFillRecord* fill_ = nullptr;
};

// 20 bytes: position, then texture coordinates with their perspective t.
struct MeshVertex {
  float x, y, u, v, t;
};
static_assert(sizeof(MeshVertex) == 20);

// What a mesh draws through (the GL renderer).
class MeshDrawTarget {
 public:
  virtual ~MeshDrawTarget() = default;
  // Makes the fill current; false when nothing must be drawn.
  virtual bool prepareMeshFill(const BitmapFillStyle& fill) = 0;
  // Positions as attribute 0 and (u, v, t) as attribute 2, stride 20; culling
  // > 0 culls back faces, < 0 front faces; no indices: a triangle list of the
  // vertices in order.
  virtual void drawUVTTriangles(const MeshVertex* vertices, int32_t vertexCount, const uint16_t* indices,
                                int32_t indexCount, int32_t culling) = 0;
};

class TriangleMesh {
 public:
  // Null when there are no vertices, positions or fill. A built mesh clears
  // the input (the arrays stay the caller's).
  static std::unique_ptr<TriangleMesh> build(TriangleMeshInput& input);

  // Nothing when the fill cannot be prepared.
  void draw(MeshDrawTarget& target) const;
  bool hasFill() const { return true; }
  bool isEmpty() const { return vertices_.empty(); }
  uint64_t byteSize() const { return uint64_t(vertices_.size()) * 20 + uint64_t(indices_.size()) * 2; }

  const BitmapFillStyle& fill() const { return fill_; }
  int32_t culling() const { return culling_; }
  const std::vector<MeshVertex>& vertices() const { return vertices_; }
  const std::vector<uint16_t>& indices() const { return indices_; }

 private:
  BitmapFillStyle fill_;
  int32_t culling_ = 0;
  bool indexed_ = false;  // drawn through indices_ (none kept: nothing)
  std::vector<MeshVertex> vertices_;
  std::vector<uint16_t> indices_;
};

}  // namespace tq::gles
