// The perspective behind 3D display objects. A 3D object's content is drawn
// flat into its cache surface; the surface is then drawn as a polygon
// projected through a perspective. ProjectionRecord holds the perspective
// (field of view, focal length, projection centre and the matrix they make,
// shared by the PerspectiveProjection natives and the render pass);
// Transform3DRecord holds one object's 3D matrix, its matrix into camera
// space, the projected and clipped polygon and the texture mapping that
// draws it.
//
// The stage draws 3D objects from `local` and the nearest record itself
// (StageRoot::projection3D, stage_cache.h); projectRect's polygon and
// texture mapping are not drawn from yet, nor is there a GPU
// projected-surface call.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"
#include "geometry/space/matrix4.h"

namespace tq {

class CoreDisplayObject;
class RenderSurface;

class ProjectionRecord {
 public:
  // 55 degrees, the field of view of a fresh record.
  static constexpr double kDefaultFieldOfView = 0.9599310885968813;

  ProjectionRecord() { initFrom(nullptr, nullptr); }
  virtual ~ProjectionRecord() = default;

  // The perspective (halfWidth, halfHeight, fieldOfView) combined with the
  // 2D placement: widthTwips and heightTwips are the frame, factor the target
  // surface's internal units per pixel. Does nothing while computed is set.
  void compute(int32_t widthTwips, int32_t heightTwips, int32_t factor, const MATRIX* placement);
  // A copy of source recomputed for the frame its half sizes give, computed
  // left clear; without a source, the defaults (55 degrees, factor 4, a 500
  // x 500 pixel frame centred at (250, 250)).
  void initFrom(const ProjectionRecord* source, const MATRIX* placement);
  // Centred on rect (twips) at the factor; computed left clear.
  void initForRect(const MATRIX* placement, int32_t factor, const SRECT& rect,
                   double fieldOfViewDegrees);

  Matrix4 projection;            // perspective x placement
  float factor = 4.0f;           // internal units per pixel
  int32_t halfWidth = 1000;      // internal units
  int32_t halfHeight = 1000;
  float centreX = 250.0f;        // pixels, as script sees it
  float centreY = 250.0f;
  float scaledCentreX = 1000.0f;  // centre x factor
  float scaledCentreY = 1000.0f;
  double fieldOfView = kDefaultFieldOfView;  // radians
  float focalLength = 0.0f;      // internal units (script: / factor)
  Matrix4 perspective;           // the pure perspective scaled to the frame
  float minZ = 0.0f, maxZ = 0.0f;  // view depths of the last projected polygon
  bool computed = false;
};

class Transform3DRecord {
 public:
  static constexpr int kMaxPolygon = 10;
  static constexpr float kGuard = 16382.0f;

  explicit Transform3DRecord(RenderSurface* owner = nullptr) : owner(owner) {}
  virtual ~Transform3DRecord() = default;

  // Projects rect (twips, z = 0) through toCamera and pr: clipped at the near
  // plane z >= focalLength / 20 and to the guard box +-16382, bounds aligned
  // to the factor. True with out a non-empty rectangle (or all zeros when
  // nothing lies in front of the near plane); false and out empty when there
  // is nothing to draw. With keep, the polygon and the texture mapping
  // (for imageWidth x imageHeight; gpuPath picks the scale terms) are stored.
  bool projectRect(ProjectionRecord* pr, const SRECT& rect, SRECT& out, bool keep,
                   int32_t imageWidth = 0, int32_t imageHeight = 0, bool gpuPath = false);
  // Rows (coefficient of X, of Y, constant) of u's and v's numerators and
  // their common denominator for a screen point, from the rectangle's corner
  // c0 and edges e1, e2 in camera space; d = (sx (X + ox), sy (Y + oy), 1) is
  // the ray from the eye.
  void computeTextureMapping(const Float4& c0, const Float4& e1, const Float4& e2, int32_t width,
                             int32_t height, float sx, float ox, float sy, float oy, bool gpuPath);
  void offsetPolygon(float dx, float dy);
  // Euler angles (radians, stored as degrees) and scales, marked valid.
  void cacheComponents(const Float4& euler, const float scale[3]);
  // Snaps the owner's object bounds to the factor, keeps the snapped copy as
  // filterBounds and widens it, then clip, through every filter of the owner
  // (clip with the scale rounded to an integer). False at the first filter
  // that cannot say.
  virtual bool alignFilterBounds(SRECT& clip, int32_t factor, double scale);

  int32_t mode = 0;  // 1: the children are drawn in 3D with the object
  Matrix4 local;     // the object's own transform, translation in twips
  Matrix4 toCamera;  // local with the parent's placement and camera offset
  double rotation[3] = {0, 0, 0};  // cached, degrees
  double scale[3] = {1, 1, 1};
  bool cachedValid = true;
  Float4 polygon[kMaxPolygon];  // projected, clipped; internal units
  uint8_t count = 0;
  ProjectionRecord* projection = nullptr;  // of the last render pass
  RenderSurface* owner = nullptr;
  SRECT filterBounds;  // the snapped rectangle the filters grow
  SRECT mapBounds;     // where stage points may be mapped back (empty: anywhere)
  float uRow[3] = {0, 0, 0}, vRow[3] = {0, 0, 0}, wRow[3] = {0, 0, 0};
  int32_t uMask = 0, vMask = 0;      // texture width - 1 and height - 1, 16.16
  float cacheOffsetX = 0.0f, cacheOffsetY = 0.0f;  // enclosing caches, pixels
};

// Where a display object's 3D record lives: its cache surface's, once the
// cached-surface update installs them (null: the object is not an active
// 3D surface). Until that update exists callers pass their own.
using Transform3DLookup = Transform3DRecord* (*)(const CoreDisplayObject* node, void* context);

// The perspective a display object holds (null: none); with ensure, the
// stage object answers its default record, made on first use. The records
// live with the objects' script side, which passes this in.
using ProjectionLookup = ProjectionRecord* (*)(const CoreDisplayObject* node, bool ensure, void* context);

// From the node itself up its ancestors, the first perspective one holds;
// the stage object (kind 98, or `stage`, the stage's root) ends the walk
// with its default record. Null when neither is found (an object off the
// stage without one).
const ProjectionRecord* nearestProjectionRecord(const CoreDisplayObject* node, ProjectionLookup lookup, void* context,
                                                const CoreDisplayObject* stage = nullptr);

// The nearest ancestor (not the node itself) that is an active 3D surface,
// or null. Walks the parent links.
const CoreDisplayObject* nearest3DAncestor(const CoreDisplayObject* node, Transform3DLookup lookup,
                                           void* context);

// Makes a display object an active 3D surface (its 2D placement moved into
// a new 3D record); the records live with the objects' script side, which
// passes this in. After it returns the lookup answers the node.
using Make3DSurface = void (*)(CoreDisplayObject* node, void* context);

// After node got a 3D transform or a new place in the tree: every object
// between two 3D surfaces becomes one too, so a 3D matrix to the root is a
// run of 3D records. Downward, an object that is not 3D but lies below a
// 3D one (ancestor3D, the node's nearest 3D ancestor, or one met in the
// walk) and above a 3D descendant is made 3D; upward, when node is 3D,
// every object strictly between it and ancestor3D is. Both walks follow
// the node links (any depth).
void propagate3DSurfaces(CoreDisplayObject* node, const CoreDisplayObject* ancestor3D, Transform3DLookup lookup,
                         Make3DSurface make, void* context);

// The node's 4 x 4 matrix to the root in `out`: a run of 3D surfaces is
// their local matrices, each applied before its parent's; the first 2D
// object above (or the node itself) contributes its 2D matrix to the stage
// with z scaled by factor / 20; a 3D root its local matrix with its first
// three rows scaled by factor / 20. False for a root that is not a 3D
// surface. Iterative over the links, so any depth is fine. Not built yet:
// the point test against a cache's object bounds, scroll-rectangle
// origins and a projection's screen-relative form (the cached-surface
// update's state).
bool matrix3DToRoot(const CoreDisplayObject* node, Matrix4& out, Transform3DLookup lookup, void* context,
                    int32_t factor);

}  // namespace tq
