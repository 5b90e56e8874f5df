// A drawTriangles set of a drawing list as one GPU mesh: the set's own
// arrays (vertices, indices, texture values, culling) handed to the GL
// renderer's mesh builder, the vertices through the matrix the list is
// drawn with, so each corner lands where the replay puts it.
#pragma once

#include <cstdint>
#include <memory>

#include "geometry/geometry.h"
#include "render/drawing/drawing_list.h"
#include "render/gles/triangle_mesh.h"

namespace tq {

// The mesh of set number `set` of the list: its vertices (twips) through
// matrix into target units, rounded as the replay rounds them; its indices
// when it has any (a negative one, or one not below the vertex count, ends
// the set at the last whole triangle before it); its texture values when
// there are two or three a vertex (other lengths are ignored); its culling
// as the replay culls, in the list's own coordinates (a mirroring matrix
// turns the winding the target sees); and the fill. Null without vertices
// or a fill, or for a set number the list does not have.
//
// With maps (one for each triangle the replay draws, keptTriangleCount of
// them, in its order) the mesh is those triangles alone, a vertex per
// corner, each corner's u and v from its triangle's map and t as given:
// the culled triangles are already left out, so the target culls none.
std::unique_ptr<gles::TriangleMesh> createTriangleMesh(const DrawingList& list, uint32_t set, const MATRIX& matrix,
                                                       const gles::MeshFillRecord* fill,
                                                       const gles::MeshTexelMap* maps = nullptr);

// The triangles of set `set` the replay draws (culled, ended at a bad
// index): one fill each when they are textured.
uint32_t keptTriangleCount(const DrawingList& list, uint32_t set);

}  // namespace tq
