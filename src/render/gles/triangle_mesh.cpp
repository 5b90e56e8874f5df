#include "render/gles/triangle_mesh.h"

#include <algorithm>
#include <cmath>

#include "platform/containers/native_memory.h"

namespace tq::gles {
namespace {

float meshCoordinate(float v, float ifNaN) {
  if (std::isnan(v)) return ifNaN;
  return std::clamp(v, -kMaxMeshCoordinate, kMaxMeshCoordinate);
}

// Arrays whose byte size leaves 32 bits take the too-large road.
void checkArrayBytes(uint64_t count, uint64_t elementBytes) {
  if (count > 0xfffffffeull || count * elementBytes > 0xffffffffull) nativeAbortTooLarge();
}

MeshVertex vertexAt(const TriangleMeshInput& in, int32_t i) {
  MeshVertex out{meshCoordinate(in.positions()[2 * size_t(i)], 0.0f),
                 meshCoordinate(in.positions()[2 * size_t(i) + 1], 0.0f), 0.0f, 0.0f, 1.0f};
  if (const float* uv = in.uvs()) {
    const size_t stride = in.uvt() ? 3 : 2;
    out.u = meshCoordinate(uv[stride * size_t(i)], 0.0f);
    out.v = meshCoordinate(uv[stride * size_t(i) + 1], 0.0f);
    if (in.uvt()) out.t = meshCoordinate(uv[stride * size_t(i) + 2], 1.0f);
  }
  return out;
}

// The usable prefix of the index list: up to the first bad index, whole
// triangles only.
int32_t goodIndexCount(const TriangleMeshInput& in) {
  const int32_t n = in.vertexCount();
  int32_t good = 0;
  while (good < in.indexCount() && in.indices()[good] >= 0 && in.indices()[good] < n) ++good;
  return good - good % 3;
}

// A corner t at or below 0 puts the corner at or behind the eye, where
// dividing by t means nothing (t 0 at every corner divides 0 by 0): such a
// triangle is drawn without perspective, t 1 at all three corners, as the
// software painter draws every triangle.
bool flatTriangle(const MeshVertex* a, const MeshVertex* b, const MeshVertex* c) {
  return !(a->t > 0.0f) || !(b->t > 0.0f) || !(c->t > 0.0f);
}

void flatten(MeshVertex* a, MeshVertex* b, MeshVertex* c) { a->t = b->t = c->t = 1.0f; }

}  // namespace

std::unique_ptr<TriangleMesh> TriangleMesh::build(TriangleMeshInput& in) {
  const MeshFillRecord* fill = in.fill();
  const int32_t n = in.vertexCount();
  if (n <= 0 || !in.positions() || !fill) return nullptr;
  auto mesh = std::make_unique<TriangleMesh>();
  const MeshTexelMap* maps = in.texelMaps();
  int32_t m = in.indices() ? goodIndexCount(in) : 0;
  // Corners read through their own triangle's map: the list ends with the
  // maps, and shared corners take a vertex each.
  int32_t plain = n;
  if (maps) {
    const int64_t mapped = 3 * int64_t(in.texelMapCount());
    m = int32_t(std::min<int64_t>(m, mapped));
    plain = int32_t(std::min<int64_t>(n - n % 3, mapped));
  }
  // A shared corner keeps its t for the triangles that may divide by it:
  // an indexed mesh with a triangle to flatten takes one vertex per index.
  bool expand = n >= kMaxIndexedVertices || maps;
  if (in.indices() && in.uvs() && in.uvt() && !expand) {
    for (int32_t k = 0; k + 2 < m && !expand; k += 3) {
      const MeshVertex a = vertexAt(in, in.indices()[k]), b = vertexAt(in, in.indices()[k + 1]),
                       c = vertexAt(in, in.indices()[k + 2]);
      expand = flatTriangle(&a, &b, &c);
    }
  }
  if (expand && in.indices()) {
    checkArrayBytes(uint64_t(m), sizeof(MeshVertex));
    mesh->vertices_.reserve(size_t(m));
    for (int32_t k = 0; k < m; ++k) mesh->vertices_.push_back(vertexAt(in, in.indices()[k]));
  } else {
    checkArrayBytes(uint64_t(n), sizeof(MeshVertex));
    if (in.indices()) {
      mesh->indices_.reserve(size_t(m));
      for (int32_t k = 0; k < m; ++k) mesh->indices_.push_back(uint16_t(in.indices()[k]));
    }
    mesh->vertices_.reserve(size_t(plain));
    for (int32_t i = 0; i < plain; ++i) mesh->vertices_.push_back(vertexAt(in, i));
  }
  if (maps) {
    std::vector<MeshVertex>& v = mesh->vertices_;
    for (size_t k = 0; k < v.size(); ++k) {
      const MeshTexelMap& t = maps[k / 3];
      const double x = v[k].x, y = v[k].y;
      v[k].u = meshCoordinate(float(t.a * x + t.c * y + t.tx), 0.0f);
      v[k].v = meshCoordinate(float(t.b * x + t.d * y + t.ty), 0.0f);
    }
  }
  // Records drawn as a plain list run in whole triangles (an indexed mesh
  // stays indexed only when none needs flattening).
  mesh->indexed_ = !mesh->indices_.empty() || (in.indices() && !expand);
  if (in.uvs() && in.uvt() && !mesh->indexed_) {
    std::vector<MeshVertex>& v = mesh->vertices_;
    for (size_t k = 0; k + 2 < v.size(); k += 3)
      if (flatTriangle(&v[k], &v[k + 1], &v[k + 2])) flatten(&v[k], &v[k + 1], &v[k + 2]);
  }
  BitmapFillStyle& f = mesh->fill_;
  f.bitmap = fill->bitmap;
  f.repeat = fill->repeat;
  f.smoothed = fill->smoothed;
  f.setTranslucent(fill->translucent);
  f.opaqueTexels = fill->opaqueTexels;
  if (in.uvs() || maps) {
    static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    f.uvFill = true;
    f.setMatrix4x4(kIdentity);
  } else {
    f.uvFill = false;
    f.setMatrix(fill->matrix);
  }
  mesh->culling_ = in.culling();
  in.clear();
  return mesh;
}

void TriangleMesh::draw(MeshDrawTarget& target) const {
  // An index list whose first index was bad keeps no triangle: drawn
  // without indices its records would read as a plain list.
  if (vertices_.empty() || (indexed_ && indices_.empty()) || !target.prepareMeshFill(fill_)) return;
  target.drawUVTTriangles(vertices_.data(), int32_t(vertices_.size()), indices_.empty() ? nullptr : indices_.data(),
                          int32_t(indices_.size()), culling_);
}

}  // namespace tq::gles
