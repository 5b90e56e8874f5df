// The draws of shape meshes through a GLRenderer: each region's triangles
// in its fill, each stroke set as triangles the stroke programs push out
// along their normals (thick lines, with the square caps and miter tips
// built for the draw) or as GL lines (hairlines, where the caller takes
// them), and in mask mode the regions alone, as the mask's coverage.
// Fills and thick lines draw from GL buffers kept on the mesh (uploaded
// after a rebuild or new round fans, made again after a lost context);
// morph meshes, masks, hairlines and the caps and miter tips built for
// each draw from client memory.
//
// The vertex array of a mesh is flattened for the draw's scale and kept
// while the scale stays within a factor of two of it. A shape is drawn
// whole or not at all: a list whose meshes cannot all be drawn (a mesh
// refused or disabled, a paint the meshes do not draw yet) draws nothing
// and answers kFallback, and the caller draws the shape another way.
//
// Paints: solid colours and gradients, through the draw's colour
// transform, and bitmaps through the paints the caller gives
// (MeshBitmapPaints), for fills and thick lines alike; a hairline takes
// colours only (a gradient or bitmap one falls back).
#pragma once

#include <cstdint>

#include "render/gles/gl_renderer.h"
#include "render/gles/gpu_shape_reader.h"
#include "render/gles/shape_mesh.h"
#include "render/pixels/color_transform.h"

namespace tq::gles {

// The paints of a shape's bitmap fills for one draw, given by whoever
// places the shape: its image and the map from raster units to texels are
// the placement's (the bitmap character the id names now, the colour
// transform, the stage's smoothing), not the mesh's, so a bitmap freed or
// replaced while the mesh is kept is never read through it.
class MeshBitmapPaints {
 public:
  // The paint of the style (by its styleOrdinal), its texture kept alive
  // by this object until the draw ends; false when it cannot be painted
  // (no such bitmap now, an empty one, one past the texture size): the
  // shape is then drawn another way.
  virtual bool paintOf(const BitmapFillStyle& style, CoverPaint& out) = 0;

 protected:
  ~MeshBitmapPaints() = default;
};

struct MeshDrawContext {
  // The shape's twips to raster units.
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  const ColorTransformRecord* colorTransform = nullptr;
  int32_t unitsPerPixel = 1;
  // Whether lines at most two pixels wide draw as GL lines; if not, a
  // shape holding one is left to the caller (GL's unsmoothed lines cover
  // other pixels than a rasterizer's smoothed thin lines, up to 191/255
  // apart on a rotated rectangle).
  bool hairlines = true;
  // Where bitmap fills get their paints; null: a shape with one falls back.
  MeshBitmapPaints* bitmaps = nullptr;
};

enum class MeshDraw { kDrawn, kFallback };

// A premultiplied paint colour for a straight ARGB style colour, through
// the colour transform, rounded as the shape parser rounds its fills.
void meshSolidColor(uint32_t argb, const ColorTransformRecord* ct, float out[4]);
// A gradient fill's paint for the draw: raster units to the gradient
// square (the inverse of the record's matrix then the draw's, read half a
// pixel back as the rasterizer reads at each pixel's top-left corner), the
// stops through the colour transform. False when the map is singular or
// not finite: nothing to paint.
bool meshGradientPaint(const GradientFillStyle& style, const MeshDrawContext& ctx, CoverPaint& out);

// Draws every mesh of the list, or (kFallback) none of them. In mask
// mode (a mask forming on the renderer) only the fills draw, into the mask.
MeshDraw drawShapeMeshes(GLRenderer& gpu, ShapeMeshList& list, const MeshDrawContext& ctx);
// The same over meshes in drawing order.
MeshDraw drawShapeMeshes(GLRenderer& gpu, ShapeMesh* const* meshes, size_t count, const MeshDrawContext& ctx);
// A morph shape at the ratio (0 start, 1 end; NaN as 0, held to 0 .. 1):
// its mesh for the ratio, built again when the ratio changed (the list's
// builder sweeps it under the inline bound, so a morph too slow to build
// in a frame falls back rather than stalling every frame it moves).
MeshDraw drawMorphAtRatio(GLRenderer& gpu, MorphShapeList& list, float ratio, const MeshDrawContext& ctx);

}  // namespace tq::gles
