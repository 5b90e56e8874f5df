// The GPU's shape meshes over raw bytes: a shape or morph record (style
// arrays and records) read by the GPU shape reader, each mesh flattened at
// a tolerance the input picks, its regions triangulated and its stroke
// sets indexed as hairlines and as thick lines; a morph shape's mesh is
// built at two ratios. Four control bytes come first; the rest is the
// definition's records. The fill sweep runs under a work bound the input
// picks (small ones refuse most meshes), under the vertex limit of a
// renderer with 16-bit or with 32-bit indices (the input picks).
//
// Rules: nothing reads outside the bytes (ASan); every index a mesh hands
// out names a vertex of its vertex array, which stays within the
// limit; a flattening that fails leaves
// the mesh disabled; the sweep stops within its bound, and a mesh it
// refused keeps no region's trapezoids (it is drawn whole elsewhere,
// never half filled) and readies nothing for a draw.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "render/gles/gpu_shape_reader.h"
#include "render/gles/morph_shape.h"
#include "render/gles/shape_mesh.h"

namespace {

using namespace tq::gles;

void checkIndices(const std::vector<MeshIndex>& indices, size_t vertices, size_t per,
                  int line = __builtin_LINE()) {
  tq::fuzz::check(indices.size() % per == 0, __FILE__, line);
  for (MeshIndex i : indices) tq::fuzz::check(i < vertices, __FILE__, line);
}

// wide32: the draw's vertex limit for a renderer that takes 32-bit indices.
void exercise(ShapeMesh& m, float tolerance, int64_t bound, bool wide32) {
  m.setVertexLimit(wide32 ? ShapeMesh::kMaxVertices32 : ShapeMesh::kMaxVertices);
  const size_t limit = size_t(m.vertexLimit());
  // A slab's steps are counted before it is cut: at most one slab past.
  tq::fuzz::check(m.sweepWork() <= bound + 3 * int64_t(m.edges().size()) + 1, __FILE__, __LINE__);
  if (m.disabled()) {
    for (const auto& region : m.regions()) tq::fuzz::check(!region || region->trapezoids().empty(), __FILE__, __LINE__);
    bool rebuilt = false;
    tq::fuzz::check(!m.prepareDraw(256, rebuilt) && !rebuilt, __FILE__, __LINE__);
    return;
  }
  if (!m.flatten(tolerance)) {
    tq::fuzz::check(m.disabled());
    return;
  }
  const size_t vertices = m.positions().size() / 2;
  tq::fuzz::check(vertices <= limit, __FILE__, __LINE__);
  for (const auto& region : m.regions()) {
    if (!region || !m.triangulate(*region)) continue;
    checkIndices(region->triangleIndices(), vertices, 3);
  }
  for (const auto& set : m.strokeSets()) {
    if (!set) continue;
    const StrokeStyle* style = m.lineStyle(set->lineIndex());
    if (!style) continue;
    // Each set's lists are of the flattening before until it is told.
    bool rebuilt = true;
    for (bool hairline : {true, false}) {
      if (!m.buildStrokeIndices(*set, *style, rebuilt, hairline, tolerance)) return;
      rebuilt = false;
      // Thick lines may add vertices (round caps and joins).
      const size_t now = m.positions().size() / 2;
      tq::fuzz::check(now <= limit, __FILE__, __LINE__);
      checkIndices(hairline ? set->hairlineIndices() : set->thickIndices(), now, hairline ? 2 : 3);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1 << 16)) return 0;
  static const float kTolerances[] = {0.25f, 4.0f, 100.0f, 1e4f};
  const bool morph = data[0] & 8, outline = data[0] & 16, lineStyle2 = data[0] & 4, wide32 = data[0] & 32;
  const uint8_t wide = data[1];
  const float tolerance = kTolerances[data[2] & 3];
  std::vector<uint8_t> copy(data + 4, data + size);  // exact bounds for ASan
  GpuShapeData shape;
  shape.bytes = copy.data();
  shape.length = int32_t(copy.size());
  shape.alphaColors = data[0] & 1;
  shape.nonZeroWinding = data[0] & 2;
  shape.movieVersion = 6 + data[2] / 16;
  static const int64_t kBounds[] = {200, 20000, 2000000, ShapeMesh::kDefaultSweepWorkBound};
  const int64_t bound = kBounds[(data[2] >> 2) & 3];
  ShapeMeshBuilder builder;
  builder.setSweepWorkBound(bound);
  GpuShapeReader reader;
  if (morph) {
    MorphEdgeSink sink(builder);
    std::unique_ptr<MorphShapeList> list = reader.readMorphShape(sink, shape, lineStyle2, wide);
    if (!list) return 0;
    for (uint16_t ratio : {uint16_t(0), uint16_t(data[3] << 8 | data[3])}) {
      const ShapeMesh* m = list->meshAtRatio(ratio);
      if (m) exercise(const_cast<ShapeMesh&>(*m), tolerance, ShapeMesh::kDefaultSweepWorkBound, wide32);
    }
    return 0;
  }
  if (outline) {
    std::unique_ptr<ShapeMesh> m = reader.readOutline(builder, shape, wide);
    if (m) exercise(*m, tolerance, bound, wide32);
    return 0;
  }
  std::unique_ptr<ShapeMeshList> list = reader.readShape(builder, shape, lineStyle2, wide);
  if (!list) return 0;
  for (const auto& m : list->meshes()) exercise(*m, tolerance, bound, wide32);
  return 0;
}
