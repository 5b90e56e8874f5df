// Cached surfaces of the stage's render pass (stage_cache.cpp): an object
// that caches as a bitmap, has filters or an opaque background is painted
// into an image of its own, filtered there, and composited into whatever
// it is drawn on as a whole-pixel bitmap fill carrying the colour
// transform above and of the object.
//
// One cache geometry: cacheGeometry gives the image's place (whole pixels
// around the subtree's device bounds) and the filtered image's place grown
// by the filter chain; the change calculation invalidates with it, the
// cache update paints with it and the update walk composites with it.
//
// A scroll window whose content moved by whole pixels (nothing else
// changed) shifts its image's pixels and paints only the uncovered strips
// (StageRoot::cacheScrolls counts them).
//
// When an image is repainted: its subtree changed (a descendant's change,
// or what the object itself draws: the node says so, pictureChanged),
// its settings changed (cacheAsBitmap, filters, background), or the matrix
// to the stage changed in anything but a whole-pixel translation (scale,
// rotation, skew, the sub-pixel part, the stage factor). A whole-pixel move,
// an alpha or tint change only composite the image again. StageRoot counts
// both (cacheRepaints, cacheComposites).
//
// Seams: the GPU branch composites images painted through a cache matrix
// uncached (it draws their subtree); bounds queries
// measure the subtree as if uncached; blend modes other than normal
// composite normally.
//
// 3D objects: the image holds the object's content flat (painted as through
// an identity cache matrix, at the stage's resolution) and is drawn as the
// polygon its 3D transform and the nearest perspective project it to,
// through a perspective-correct bitmap fill; turning or moving the object
// in 3D only composites again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "surface/image/bitmap_image.h"
#include "stage/list/display_node.h"
#include "render/raster/fill_source.h"
#include "render/raster/rasterizer.h"
#include "render/raster/render_surface.h"

namespace tq {

// Where a cached object's images sit, in stage pixels (or those of the
// enclosing cache's image, shifted there by the caller).
//
// With a cache matrix (cacheAsBitmapMatrix) the image is painted through
// that matrix instead of the one to the stage, so content and shown lie in
// the image's own pixels, and the image is composited transformed by the
// rest of the way to the stage (toDevice); moving, turning or scaling the
// object then never paints it again.
// A 3D object's placement on the device: its own twips (x, y, 0) go to
// homogeneous device units (X, Y, W) = m x (x, y, 1), drawn at (X / W,
// Y / W). W is the distance from the eye over the focal length (1 on the
// picture plane); what lies nearer than a twentieth of it is cut.
struct Projection3D {
  double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  bool operator==(const Projection3D&) const = default;
};

struct CacheGeometry {
  SRECT content;  // the painted image: the subtree's device bounds, whole pixels
  SRECT shown;    // the image composited: content grown by the filters
  SRECT device;   // where the shown image lands (raster units)
  double scaleX = 1, scaleY = 1;  // the object's scale to pixels (filter sizes)
  bool fits = false;  // false: nothing to show, or too large to cache
  bool empty = false;  // nothing to show: the bounds cover no pixel
  bool transformed = false;  // painted through the cache matrix
  // transformed: shown-image pixels to raster units (x' = a x + c y + tx).
  double toDevice[6] = {1, 0, 0, 1, 0, 0};
  // projected (a 3D object): shown-image pixels (i, j, 1) to homogeneous
  // device units, and the outline it lands on (raster units), cut at the
  // near plane and at a guard box; fewer than 3 points show nothing.
  bool projected = false;
  Projection3D imageToDevice;
  static constexpr int kMaxOutline = 10;
  double outline[kMaxOutline][2] = {};
  int outlineCount = 0;
};

// The matrix a node's cached image is painted through (its subtree's
// twips to image raster units): the cache matrix followed by the stage
// view's scale when set (factor / 20 off a stage), else matrix.
MATRIX cachePaintMatrix(const CoreDisplayObject* n, const MATRIX& matrix, int factor);

// The geometry of node n under its matrix to device units (matrix: the
// node's own concatenated with its parent's context) at the factor.
// A device point back on a projected image: its shown-image pixel
// position; false when it lies behind the eye or off the image.
bool projectedImagePoint(const CacheGeometry& g, double x, double y, double& u, double& v);

// With projection (a 3D object's), the image is placed through it.
CacheGeometry cacheGeometry(CoreDisplayObject* n, const MATRIX& matrix, int factor, int movieVersion,
                            const Projection3D* projection = nullptr);

class SurfaceCacheImage final : public NodeSurfaceCache {
 public:
  SurfaceCacheImage();
  ~SurfaceCacheImage() override;

  // The key the image was painted for: the matrix from the object to the
  // image (its translation is the part below whole pixels), the factor,
  // the settings count and the content image's size.
  struct Key {
    int32_t mode = -1, a = 0, b = 0, c = 0, d = 0, tx = 0, ty = 0, factor = 0;
    uint32_t serial = 0;
    int32_t width = 0, height = 0;
    bool operator==(const Key&) const = default;
  };
  Key key;
  bool painted = false;
  // The image lies wholly off the window this frame: it waits unpainted
  // (or as it was), and nothing of it shows.
  bool offWindow = false;
  bool contentStale = true;  // the object or a descendant changed since the paint
  // The change calculation of frame partialFrame found that only the
  // stage's dirty rectangles over the image need painting again.
  bool partial = false;
  uint64_t partialFrame = 0;
  // An image with filters takes the rectangles (image pixels) before its
  // own grown bounds join the stage's list; -1: the stage's list at paint.
  static constexpr int kMaxRegions = 4;
  SRECT partialRegions[kMaxRegions];
  int partialRegionCount = -1;
  // Those regions' reach through a single filter that filters a region of
  // the image as the whole (filtered-image pixels): only they are filtered
  // again, and only they were invalidated; -1: the whole chain runs again.
  SRECT filterRegions[kMaxRegions];
  int filterRegionCount = -1;
  // What changed below the object since the image was last made current
  // (the descendants' old and new drawn bounds, stage raster units, not
  // yet grown for smoothing): a partial repaint paints these, not the
  // stage's list, whose few slots merge changes from all over the window.
  SRECT changes[kMaxRegions + 1];  // one spare: a note lands, then merges
  int64_t changeAreas[kMaxRegions + 1] = {};
  int changeCount = 0;
  void noteChange(const SRECT& rect) override;
  // What the object itself draws changed: neither its place nor its
  // settings tell, so the image is painted whole at the next paint.
  void pictureChanged() override {
    contentStale = true;
    partial = false;
  }
  void clearChanges() { changeCount = 0; }
  // Painted only where it shows: an image most of which lies off the
  // window holds only `part` (shown-image pixels: the window, grown by a
  // margin, over the image), filtered there alone; the rest is transparent
  // (unfiltered) or not held at all (filtered: the buffer is the part). It
  // is painted again once what shows leaves the part.
  bool cut = false;
  SRECT part;
  // Where the shown buffer lands (stage pixels): the shown image, or its
  // part when only that is held.
  SRECT placed() const {
    if (!cut || !filtered) return geometry.shown;
    return SRECT{geometry.shown.xmin + part.xmin, geometry.shown.xmin + part.xmax, geometry.shown.ymin + part.ymin,
                 geometry.shown.ymin + part.ymax};
  }
  CacheGeometry geometry;     // of the last paint or composite (stage pixels)
  int64_t originX = 0, originY = 0;  // content origin of the paint (stage pixels)
  // Where the image was last painted: the descendants' drawn bounds are
  // those of that paint (a whole-pixel move only composites it elsewhere).
  SRECT paintedContent;
  // What the geometry was formed for: an unchanged object whose picture
  // is current keeps it without measuring its subtree again.
  MATRIX geometryMatrix, geometryView;
  Projection3D geometryProjection;
  bool geometryProjected = false;
  int geometryFactor = 0;
  uint32_t geometrySerial = 0;
  int32_t geometryScrollX = 0, geometryScrollY = 0;  // the scroll window's origin (twips)
  // The geometry the change calculation measured this frame (a flat
  // object's, for `measuredMatrix` at `measuredFactor` under
  // `measuredView`): the cache update takes it rather than measuring the
  // subtree again. Valid only in frame `measuredFrame`.
  CacheGeometry measured;
  MATRIX measuredMatrix, measuredView;
  int measuredFactor = 0;
  uint64_t measuredFrame = 0;

  // The object's cache surface (counted): the geometry the frame's update
  // gives it (where the image lies in its host, its size and matrices),
  // which the dirty rectangles passed to the host go through.
  RenderSurface* surface = nullptr;
  std::unique_ptr<PixelBuffer> content;   // the subtree, premultiplied
  std::unique_ptr<PixelBuffer> filtered;  // after the filters (null: none)
  BitmapImage view;                       // of the shown buffer
  FillSource fill{true};
  RasterEdge edges[CacheGeometry::kMaxOutline];
  // Drawn uncached (its image would not fit), a scroll window's content is
  // cut at the window by this clip: the window's outline on the target.
  FillSource windowClip;
  RasterEdge windowEdges[CacheGeometry::kMaxOutline];
  int windowEdgeCount = 0;
};

}  // namespace tq
