// StencilShapeDrawer: the GPU path of what shape meshes do not draw (a
// refused or failed mesh, a paint or kind meshes do not draw yet, script
// drawings, text). It takes a node's edge and fill lists as the software
// path builds them (strokes are already fill edges there), makes each
// fill its GPU paint, and draws each fill as one stencil fill (curves
// flattened to a quarter pixel, fill0 edges reversed, the edge's own rule)
// and one cover rectangle. The lists hold no
// horizontal edges, so contours do not close and a fan from one point
// would count wrong: each segment stencils the quadrilateral between it and
// a vertical line left of the fill (two triangles), the crossings of a
// leftward ray, which is the scan converter's own count. Bitmap fills
// whose edges bound one triangle each (the drawing API's textured
// triangles), in a row over one image, are drawn as one triangle mesh
// instead: one draw call for the run, each corner at its fill's texel
// position. Fills that name a script drawing's triangle set are drawn
// from the set's own arrays when the caller offers them (TriangleSetMeshes):
// its triangles and t as drawn, t read in perspective, u and v read where
// each triangle's fill has the rasterizer read its texels. Nothing
// is cached: the lists are built again when the node changes, as for the
// rasterizer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/gles/gl_renderer.h"
#include "render/gles/triangle_mesh.h"
#include "render/raster/fill_source.h"
#include "render/raster/rasterizer.h"
#include "render/raster/stroke_lines.h"

namespace tq::gles {

// A node's triangle sets as meshes built from its drawing's own arrays
// (the stage fills it for script drawings).
class TriangleSetMeshes {
 public:
  // The mesh of set number `set` (the fills carry it + 1), whose textured
  // triangles are `fills` fills in a row, painted with fill; maps holds one
  // MeshTexelMap a fill, in order: where each drawn triangle reads its
  // texels. Null when the set cannot be drawn so (its fills are then drawn
  // one by one).
  virtual std::unique_ptr<TriangleMesh> meshOf(uint32_t set, size_t fills, const MeshFillRecord& fill,
                                               const MeshTexelMap* maps) = 0;

 protected:
  ~TriangleSetMeshes() = default;
};

class StencilShapeDrawer {
 public:
  // smoothing: the stage's quality lets bitmaps be smoothed (the
  // rasterizer's quality bit 1); centreOffsets: bitmaps are sampled with
  // the rasterizer's centre offsets (movies from version 8).
  StencilShapeDrawer(GLRenderer& renderer, int32_t unitsPerPixel, bool smoothing = true, bool centreOffsets = true)
      : renderer_(renderer), units_(unitsPerPixel), smoothing_(smoothing), centreOffsets_(centreOffsets) {}

  // Draws every fill of the list, bottom first; answers the fills drawn.
  // Fills the GPU cannot paint yet (glyph runs, shaders, bitmaps without
  // a texture) are skipped and counted. Strokes kept as centre lines
  // (lines: a scale-9 node's wide strokes) are drawn in their paint's
  // place as the stencil of their StrokeMesh, covered with the paint.
  int32_t drawShape(const RasterEdge* edges, FillSource* fills, TriangleSetMeshes* sets = nullptr,
                    const StrokeCentreLines* lines = nullptr);
  // Adds the coverage of every fill to the renderer's open mask level.
  void addMask(const RasterEdge* edges, FillSource* fills);
  int32_t skipped() const { return skipped_; }
  // Runs of bitmap triangles drawn as one GPU mesh each.
  int32_t meshes() const { return meshes_; }
  // Stroke runs drawn from their centre lines.
  int32_t strokeMeshes() const { return strokeMeshes_; }
  // Whether untransformed bitmap fills draw from their image's kept
  // texture (on by default). Images whose pixels change without telling
  // the image (a cached surface's view, repainted in place) draw from a
  // texture of the frame instead.
  void setKeepTextures(bool keep) { keepTextures_ = keep; }

  // The stencil path of one fill: each edge segment's quadrilateral to
  // the left line, curves flattened to tolerance (raster units).
  static StencilPath pathOf(const RasterEdge* edges, const FillSource* fill, float tolerance);
  // The same from the fill's own edges only.
  static StencilPath pathOfEdges(const std::vector<const RasterEdge*>& edges, const FillSource* fill, float tolerance);
  // The paint of a fill (a gradient's mapping through the inverse the
  // rasterizer paints with, for raster units of `units` per pixel); false
  // when the GPU path cannot paint its kind.
  static bool paintOf(const FillSource* fill, int32_t units, CoverPaint& out);

  // A bitmap fill's paint as this drawer covers it (also a shape mesh's,
  // from the fill the software path made for the same style): its texture
  // the image's kept one, or with a colour transform its texels
  // transformed (as the rasterizer's colour table does) into a frame
  // texture of the renderer, the mapping, filter and wrap the
  // rasterizer's; false when the fill is no bitmap, the image has no
  // pixels or passes the texture limit.
  bool bitmapPaint(const FillSource* fill, CoverPaint& out, NamedTexture& texture);

 private:
  bool framePixels(BitmapImage* image, const ColorTransformRecord& ct, const ColorLookupTable* prepared,
                   NamedTexture& texture);
  // A projected bitmap fill (a 3D object's image): its rows as the
  // paint's projective mapping, its texels through its colour transform.
  bool projectedPaint(const FillSource* fill, CoverPaint& out, NamedTexture& texture);
  // The paint's mapping from raster units to texels, its filter and wrap.
  bool mapBitmap(const BitmapFillData* d, CoverPaint& out, NamedTexture& texture);
  // The fills from order[first] on that are bitmap triangles of one image,
  // colour transform and sampling, drawn as one mesh; 0 when order[first]
  // is not one (or has no texture).
  template <typename EdgesOf>
  size_t triangleRun(const std::vector<FillSource*>& order, size_t first, EdgesOf& edgesOf);
  // The fills from order[first] on that are the triangles of one set,
  // drawn as the set's mesh; 0 when order[first] names none or the set
  // cannot be drawn so.
  size_t setRun(const std::vector<FillSource*>& order, size_t first, TriangleSetMeshes& sets);

  GLRenderer& renderer_;
  bool keepTextures_ = true;
  int32_t units_;
  bool smoothing_;
  bool centreOffsets_;
  int32_t skipped_ = 0;
  int32_t meshes_ = 0;
  int32_t strokeMeshes_ = 0;
};

}  // namespace tq::gles
