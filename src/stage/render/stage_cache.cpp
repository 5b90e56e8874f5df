#include "stage/render/stage_cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "surface/image/bitmap_size_rule.h"
#include "render/pixels/software_pixel_buffer.h"
#include "render/raster/blend.h"
#include "render/raster/filter_parts.h"
#include "render/raster/pixel_copier.h"
#include "render/raster/rect_ops.h"
#include "render/raster/render_surface.h"
#include "stage/render/display_geometry.h"
#include "stage/render/stage_root.h"
#include "stage/render/stage_walk.h"

namespace tq {

using namespace stagewalk;

namespace {

int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

int64_t floorDiv(int64_t v, int64_t f) { return v >= 0 ? v / f : -((-v + f - 1) / f); }
int64_t ceilDiv(int64_t v, int64_t f) { return -floorDiv(-v, f); }

// The filters' chain of output rectangles: steps[i] is filter i's output
// in the coordinates of its input image (whose pixels are 0..w, 0..h).
bool filterSteps(const NodeFilterList* list, int64_t w, int64_t h, double sx, double sy,
                 std::vector<SRECT>* steps, int64_t& offX, int64_t& offY, int64_t& outW, int64_t& outH) {
  offX = offY = 0;
  outW = w;
  outH = h;
  if (!list) return true;
  for (const auto& f : list->filters) {
    const SRECT in{0, int32_t(outW), 0, int32_t(outH)};
    SRECT out = in;
    if (!f->outputPixels(out, in, sx, sy)) return false;
    if (out.xmin > 0 || out.ymin > 0 || out.xmax < in.xmax || out.ymax < in.ymax) return false;
    offX += out.xmin;
    offY += out.ymin;
    outW = int64_t(out.xmax) - out.xmin;
    outH = int64_t(out.ymax) - out.ymin;
    if (outW > INT32_MAX / 4 || outH > INT32_MAX / 4) return false;
    if (steps) steps->push_back(out);
  }
  return true;
}

// Held to the matrix's own single precision: an unscaled object's 0.2f at
// factor 4 is 1.0000000149 in doubles, which would grow a filter's reach
// by a pixel wherever its rectangle rounds up (a blur of 4 to 3 pixels a
// side instead of 2), so the same filter would cover more on the stage
// than applyFilter gives.
double pixelScale(double a, double b, int factor) { return double(float(std::sqrt(a * a + b * b) * 20.0 / factor)); }

std::unique_ptr<PixelBuffer> clearedBuffer(PixelLockOwner* owner, int32_t w, int32_t h) {
  auto b = std::make_unique<SoftwarePixelBuffer>(owner, w, h, PixelBuffer::k32BitAlpha, 0);
  if (!b->isValid()) return nullptr;
  b->clearLockedArea(nullptr);
  return b;
}

// Clears the pixels of an image (its origin at stage pixel ox, oy) whose
// centres lie outside n's scroll window under m (device units).
void clearOutsideScrollWindow(PixelBuffer* image, const CoreDisplayObject* n, const MATRIX& m, int64_t ox, int64_t oy,
                              int f) {
  if (!image || !image->lock(nullptr, 0)) return;
  const int64_t half = f / 2;
  for (int32_t y = 0; y < image->height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(image->bits() + int64_t(y) * image->rowBytes());
    const int32_t py = clamp32((oy + y) * f + half);
    for (int32_t x = 0; x < image->width(); ++x)
      if (!insideScrollWindow(n, m, SPOINT{clamp32((ox + x) * f + half), py})) row[x] = 0;
  }
  image->unlock(0);
}

// An affine map in doubles: x' = a x + c y + tx, y' = b x + d y + ty.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};
Affine affineOf(const MATRIX& m) { return {m.getA(), m.getB(), m.getC(), m.getD(), double(m.tx), double(m.ty)}; }
// p, then q.
Affine followedBy(const Affine& p, const Affine& q) {
  return {q.a * p.a + q.c * p.b,         q.b * p.a + q.d * p.b,         q.a * p.c + q.c * p.d,
          q.b * p.c + q.d * p.d,         q.a * p.tx + q.c * p.ty + q.tx, q.b * p.tx + q.d * p.ty + q.ty};
}
bool inverted(const Affine& m, Affine& out) {
  const double det = m.a * m.d - m.b * m.c;
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
  out = {m.d / det, -m.b / det, -m.c / det, m.a / det, (m.c * m.ty - m.d * m.tx) / det,
         (m.b * m.tx - m.a * m.ty) / det};
  return true;
}
// The corners of a w x h image under m, and their bounds (raster units).
void cornersOf(const Affine& m, double w, double h, double (*out)[2], SRECT& bounds) {
  const double xs[4] = {0, w, w, 0}, ys[4] = {0, 0, h, h};
  double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    out[i][0] = m.a * xs[i] + m.c * ys[i] + m.tx;
    out[i][1] = m.b * xs[i] + m.d * ys[i] + m.ty;
    x0 = std::min(x0, out[i][0]);
    x1 = std::max(x1, out[i][0]);
    y0 = std::min(y0, out[i][1]);
    y1 = std::max(y1, out[i][1]);
  }
  auto to32 = [](double v) {
    return std::isnan(v) ? int32_t(0) : int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
  };
  bounds = {to32(std::floor(x0)), to32(std::ceil(x1)), to32(std::floor(y0)), to32(std::ceil(y1))};
}


// Sutherland-Hodgman against one linear function: keeps the points where
// k0 x + k1 y + k2 >= 0 (the crossing of each edge that crosses added).
int clipOutline(double (*pts)[2], int n, double k0, double k1, double k2) {
  double out[CacheGeometry::kMaxOutline][2];
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const double* a = pts[i];
    const double* b = pts[(i + 1) % n];
    const double da = k0 * a[0] + k1 * a[1] + k2, db = k0 * b[0] + k1 * b[1] + k2;
    if (da >= 0 && m < CacheGeometry::kMaxOutline) {
      out[m][0] = a[0];
      out[m][1] = a[1];
      ++m;
    }
    if ((da >= 0) != (db >= 0) && m < CacheGeometry::kMaxOutline) {
      const double t = da / (da - db);
      out[m][0] = a[0] + t * (b[0] - a[0]);
      out[m][1] = a[1] + t * (b[1] - a[1]);
      ++m;
    }
  }
  std::copy(&out[0][0], &out[0][0] + 2 * m, &pts[0][0]);
  return m;
}

// Whether an image's key translation lies well inside the 32-bit range (a
// clamped one says nothing of how far the content moved).
bool unsaturated(const SurfaceCacheImage::Key& k) {
  constexpr int32_t kLimit = 1 << 30;
  return k.tx > -kLimit && k.tx < kLimit && k.ty > -kLimit && k.ty < kLimit;
}

// Device units beyond which a projected outline is cut (the rasterizer's
// coordinates are 32-bit; an object close to the eye projects far out).
constexpr double kProjectedGuard = 1 << 26;
// The near plane: a twentieth of the focal length from the eye.
constexpr double kNearPlane = 1.0 / 20.0;

// The projected image's mapping and outline: toLocal takes shown-image
// pixels to the object's twips, p the twips on to the device.
void placeProjected(CacheGeometry& g, const Projection3D& p, const Affine& toLocal, double w, double h) {
  Projection3D& hm = g.imageToDevice;
  for (int r = 0; r < 3; ++r) {
    const double* q = p.m[r];
    hm.m[r][0] = q[0] * toLocal.a + q[1] * toLocal.b;
    hm.m[r][1] = q[0] * toLocal.c + q[1] * toLocal.d;
    hm.m[r][2] = q[0] * toLocal.tx + q[1] * toLocal.ty + q[2];
  }
  g.projected = true;
  g.fits = true;
  // The image's corners, cut where they come nearer than the near plane
  // (in image space, where the depth is linear), then projected.
  double pts[CacheGeometry::kMaxOutline][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  int n = clipOutline(pts, 4, hm.m[2][0], hm.m[2][1], hm.m[2][2] - kNearPlane);
  for (int i = 0; i < n; ++i) {
    const double x = pts[i][0], y = pts[i][1];
    const double W = hm.m[2][0] * x + hm.m[2][1] * y + hm.m[2][2];
    pts[i][0] = (hm.m[0][0] * x + hm.m[0][1] * y + hm.m[0][2]) / W;
    pts[i][1] = (hm.m[1][0] * x + hm.m[1][1] * y + hm.m[1][2]) / W;
  }
  // The guard box, each side only where needed.
  if (n >= 3) n = clipOutline(pts, n, 1, 0, kProjectedGuard);
  if (n >= 3) n = clipOutline(pts, n, -1, 0, kProjectedGuard);
  if (n >= 3) n = clipOutline(pts, n, 0, 1, kProjectedGuard);
  if (n >= 3) n = clipOutline(pts, n, 0, -1, kProjectedGuard);
  double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(pts[i][0]) || !std::isfinite(pts[i][1])) n = 0;
    if (n == 0) break;
    x0 = std::min(x0, pts[i][0]);
    x1 = std::max(x1, pts[i][0]);
    y0 = std::min(y0, pts[i][1]);
    y1 = std::max(y1, pts[i][1]);
  }
  if (n < 3) {
    g.outlineCount = 0;
    g.device = SRECT{};
    return;
  }
  std::copy(&pts[0][0], &pts[0][0] + 2 * n, &g.outline[0][0]);
  g.outlineCount = n;
  g.device = {int32_t(std::floor(x0)), int32_t(std::ceil(x1)), int32_t(std::floor(y0)), int32_t(std::ceil(y1))};
}

bool inverted3(const Projection3D& p, Projection3D& out) {
  const auto& m = p.m;
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  if (!std::isfinite(det) || det == 0) return false;
  const double k = 1.0 / det;
  out.m[0][0] = c00 * k;
  out.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k;
  out.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k;
  out.m[1][0] = c01 * k;
  out.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k;
  out.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k;
  out.m[2][0] = c02 * k;
  out.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k;
  out.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k;
  return true;
}

}  // namespace

bool projectedImagePoint(const CacheGeometry& g, double x, double y, double& u, double& v) {
  Projection3D inv;
  if (!g.projected || !inverted3(g.imageToDevice, inv)) return false;
  const double w = inv.m[2][0] * x + inv.m[2][1] * y + inv.m[2][2];
  if (!(w > 0)) return false;
  u = (inv.m[0][0] * x + inv.m[0][1] * y + inv.m[0][2]) / w;
  v = (inv.m[1][0] * x + inv.m[1][1] * y + inv.m[1][2]) / w;
  return u >= 0 && v >= 0 && u <= double(g.shown.xmax) - g.shown.xmin && v <= double(g.shown.ymax) - g.shown.ymin;
}

MATRIX cachePaintMatrix(const CoreDisplayObject* n, const MATRIX& matrix, int factor) {
  const ExtrasData& e = n->extras();
  // A 3D object's content is painted flat, as through an identity cache
  // matrix: its placement is all in the projection.
  if (!e.hasCacheMatrix && !n->isThreeD()) return matrix;
  // The cache matrix, then the stage's scale to raster units (so the image
  // has the stage's resolution, whatever the object's own transform).
  double kx = double(std::max(factor, 1)) / 20.0, ky = kx;
  if (DisplayStage* s = n->stage()) {
    const MATRIX v = s->viewMatrix();
    kx = std::hypot(v.getA(), v.getB());
    ky = std::hypot(v.getC(), v.getD());
  }
  const MATRIX c = e.hasCacheMatrix ? e.cacheMatrix : MATRIX{};
  auto to32 = [](double v) {
    return std::isnan(v) ? int32_t(0) : int32_t(std::clamp(std::nearbyint(v), double(INT32_MIN), double(INT32_MAX)));
  };
  MATRIX m;
  m.setIdentity(matrix.form());
  m.setA(c.getA() * kx);
  m.setB(c.getB() * ky);
  m.setC(c.getC() * kx);
  m.setD(c.getD() * ky);
  m.tx = to32(double(c.tx) * kx);
  m.ty = to32(double(c.ty) * ky);
  return m;
}

CacheGeometry cacheGeometry(CoreDisplayObject* n, const MATRIX& stageMatrix, int factor, int movieVersion,
                            const Projection3D* projection) {
  CacheGeometry g;
  if (factor < 1) factor = 1;
  const MATRIX matrix = cachePaintMatrix(n, stageMatrix, factor);
  const SRECT b = measureSubtree(n, matrix, false, true);
  if (b.isEmpty()) {
    g.empty = true;
    return g;
  }
  // Whole pixels around the device bounds; sizes in 64 bits before any
  // check (bounds near +-2^31 must not wrap into a size that passes).
  // Movies of version 8 and lower give an image one more pixel to the
  // right and below (its far edges moved out by another factor - 1
  // sub-pixels); what their filters do at the image's edges sees it. A
  // scroll window's image keeps the window (its content is cut there).
  const bool older = movieVersion <= 8 && factor > 1 && !n->extras().hasCacheMatrix && !n->isThreeD() &&
                     !n->hasScrollRect();
  const int64_t x0 = floorDiv(b.xmin, factor), x1 = ceilDiv(b.xmax, factor) + (older ? 1 : 0);
  const int64_t y0 = floorDiv(b.ymin, factor), y1 = ceilDiv(b.ymax, factor) + (older ? 1 : 0);
  const int64_t w = x1 - x0, h = y1 - y0;
  if (w < 1 || h < 1) {
    g.empty = true;
    return g;
  }
  if (w > INT32_MAX || h > INT32_MAX) return g;
  if (!isBitmapSizeAllowed(movieVersion, int32_t(w), int32_t(h))) return g;
  // The rasterizer paints a target up to 32767 sub-pixels a side: a larger
  // image (a side of 2048 pixels at factor 16) would keep only its first
  // part, so it draws uncached instead.
  if (w * factor >= 32768 || h * factor >= 32768) return g;
  g.content = {int32_t(x0), int32_t(x1), int32_t(y0), int32_t(y1)};
  g.scaleX = pixelScale(matrix.getA(), matrix.getB(), factor);
  g.scaleY = pixelScale(matrix.getC(), matrix.getD(), factor);
  int64_t ox, oy, fw, fh;
  if (!filterSteps(n->filters(), w, h, g.scaleX, g.scaleY, nullptr, ox, oy, fw, fh)) return g;
  if (n->filterCount() && !isBitmapSizeAllowed(movieVersion, int32_t(fw), int32_t(fh))) return g;
  const int64_t sx0 = x0 + ox, sy0 = y0 + oy;
  if (sx0 < INT32_MIN || sy0 < INT32_MIN || sx0 + fw > INT32_MAX || sy0 + fh > INT32_MAX) return g;
  g.shown = {int32_t(sx0), int32_t(sx0 + fw), int32_t(sy0), int32_t(sy0 + fh)};
  if (n->isThreeD() && projection) {
    Affine back;
    if (!inverted(affineOf(matrix), back)) return g;
    const Affine pixels{double(factor), 0, 0, double(factor), double(sx0) * factor, double(sy0) * factor};
    placeProjected(g, *projection, followedBy(pixels, back), double(fw), double(fh));
  } else if (n->extras().hasCacheMatrix) {
    // Shown-image pixels to the image's raster units, back to the object's
    // twips, then on to the stage.
    Affine back;
    if (!inverted(affineOf(matrix), back)) return g;
    const Affine pixels{double(factor), 0, 0, double(factor), double(sx0) * factor, double(sy0) * factor};
    const Affine t = followedBy(followedBy(pixels, back), affineOf(stageMatrix));
    double corners[4][2];
    cornersOf(t, double(fw), double(fh), corners, g.device);
    g.transformed = true;
    const double m[6] = {t.a, t.b, t.c, t.d, t.tx, t.ty};
    std::copy(m, m + 6, g.toDevice);
  } else {
    auto up = [factor](int64_t v) { return clamp32(v * factor); };
    g.device = SRECT{up(g.shown.xmin), up(g.shown.xmax), up(g.shown.ymin), up(g.shown.ymax)};
  }
  g.fits = true;
  return g;
}

SurfaceCacheImage::SurfaceCacheImage() = default;

SurfaceCacheImage::~SurfaceCacheImage() {
  RenderSurface::assignRef(surface, nullptr);
  fill.release();
  windowClip.release();
  view.attachPixelBuffer(nullptr, 0, 0);
}

void SurfaceCacheImage::noteChange(const SRECT& rect) {
  if (rect.isEmpty()) return;
  changes[changeCount] = rect;
  changeAreas[changeCount] = rectArea(rect);
  ++changeCount;
  while (RenderSurface::mergeBestPair(changeCount > kMaxRegions, changeCount, changes, changeAreas)) {
  }
}

// ---- the cache update before the paint ----

void StageRoot::updateCaches() {
  struct Level {
    RenderContext ctx;
  };
  struct Found {
    CoreDisplayObject* node;
    RenderContext ctx;
    MATRIX parent;
  };
  std::vector<Found> found;
  CoreDisplayObject* root = root_.get();
  std::vector<Level> levels{{root_context_}};
  for (CoreDisplayObject* n = root; n;) {
    const uint32_t flags = n->flags();
    bool descend = false;
    Level child{};
    // What the update walk never draws as content (invisible objects,
    // masks, clip layers) holds no image.
    if ((flags & CoreDisplayObject::kVisible) && !(flags & CoreDisplayObject::kIsMask) &&
        (!n->clipDepth() || n == root)) {
      const bool caches = n != root && n->cachesAsSurface();
      // A leaf that holds no image places nothing below it: its context
      // is never read (most of a frame's nodes), so it is not made.
      if (caches || n->firstChild()) {
        child.ctx = childContext(levels.back().ctx, n);
        if (caches) found.push_back({n, child.ctx, levels.back().ctx.matrix});
        // Below an image painted through its cache matrix, images are
        // placed in that image's space.
        if (caches)
          child.ctx.matrix = cachePaintMatrix(n, child.ctx.matrix, surface_->rasterizer().factor());
        // What lies below a scroll rectangle is drawn shifted by it.
        child.ctx.matrix = scrolledMatrix(n, child.ctx.matrix);
        descend = true;
      }
    }
    if (descend && n->firstChild()) {
      levels.push_back(child);
      n = n->firstChild();
      continue;
    }
    CoreDisplayObject* next = nullptr;
    while (n != root) {
      if ((next = n->nextSibling())) break;
      n = n->parent();
      if (!n) break;
      levels.pop_back();
    }
    n = next;
  }
  // Inner caches first: an outer image composites them.
  for (size_t i = found.size(); i-- > 0;) paintCache(found[i].node, found[i].ctx, nullptr, &found[i].parent);
  // Then the surfaces, outer first: an inner one lies in its host's image.
  for (const Found& f : found) updateCacheSurface(f.node, f.ctx.matrix);
}

void StageRoot::updateCacheSurface(CoreDisplayObject* n, const MATRIX& matrix) {
  auto* c = static_cast<SurfaceCacheImage*>(n->surfaceCache());
  if (!c) return;
  if (!c->surface) RenderSurface::assignRef(c->surface, new RenderSurface(surface_->rasterizer().host()));
  RenderSurface& s = *c->surface;
  const int f = surface_->rasterizer().factor();
  // The host: the nearest enclosing image drawn as one (its image's
  // pixels are this one's space, less its corner), else the stage.
  RenderSurface* host = surface_;
  int64_t hostX = 0, hostY = 0;
  for (CoreDisplayObject* p = n->parent(); p && p != root_.get(); p = p->parent()) {
    auto* pc = p->cachesAsSurface() ? static_cast<SurfaceCacheImage*>(p->surfaceCache()) : nullptr;
    if (!pc || !pc->surface || !pc->geometry.fits) continue;
    host = pc->surface;
    hostX = int64_t(pc->geometry.content.xmin) * f;
    hostY = int64_t(pc->geometry.content.ymin) * f;
    break;
  }
  s.setHostSurface(host);
  CacheState state;
  if (n->cacheAsBitmap()) state.modeFlags |= CacheState::kCacheAsBitmap;
  if (n->hasOpaqueBackground()) {
    state.modeFlags |= CacheState::kOpaqueBackground;
    state.background = n->opaqueBackground() & 0xFFFFFF;
  }
  if (n->hasScrollRect()) {
    const ExtrasData& e = n->extras();
    state.modeFlags |= CacheState::kScrollRect;
    state.scrollX = e.scrollX;
    state.scrollY = e.scrollY;
    state.scrollWidth = e.scrollWidth;
    state.scrollHeight = e.scrollHeight;
  }
  if (n->filterCount()) state.modeFlags |= CacheState::kHasFilters;
  if (n->isThreeD()) state.modeFlags |= CacheState::k3DTransform;
  s.setPendingState(state);
  const CacheGeometry& g = c->geometry;
  auto rect = [](int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
    return SRECT{clamp32(x0), clamp32(x1), clamp32(y0), clamp32(y1)};
  };
  const MATRIX paint = cachePaintMatrix(n, matrix, f);
  s.setCacheMatrix(paint);
  if (!g.fits) {
    // Drawn uncached this frame: no image, nothing of it in the host.
    s.setImageSize(0, 0);
    s.setFilterSize(0, 0);
    s.setObjectBounds(SRECT{});
    s.setFilteredBounds(SRECT{});
    s.setPixelBounds(SRECT{});
    s.setCacheBounds(SRECT{});
    s.setVisibleBounds(SRECT{});
    s.setTracksDirty(false);
    s.setSurfaceFlags(s.surfaceFlags() & ~RenderSurface::kWasVisible);
    s.commitCacheGeometry();
    return;
  }
  const int64_t w = int64_t(g.content.xmax) - g.content.xmin, h = int64_t(g.content.ymax) - g.content.ymin;
  const int64_t fw = int64_t(g.shown.xmax) - g.shown.xmin, fh = int64_t(g.shown.ymax) - g.shown.ymin;
  s.setImageSize(int32_t(w), int32_t(h));
  s.setFilterSize(int32_t(fw), int32_t(fh));
  s.setFullBounds(rect(0, fw * f, 0, fh * f));
  // The object's bounds and the filtered ones, from its origin in the
  // space it is painted in.
  s.setObjectBounds(rect(int64_t(g.content.xmin) * f - paint.tx, int64_t(g.content.xmax) * f - paint.tx,
                         int64_t(g.content.ymin) * f - paint.ty, int64_t(g.content.ymax) * f - paint.ty));
  s.setFilteredBounds(rect(int64_t(g.shown.xmin) * f - paint.tx, int64_t(g.shown.xmax) * f - paint.tx,
                           int64_t(g.shown.ymin) * f - paint.ty, int64_t(g.shown.ymax) * f - paint.ty));
  const SRECT cacheBounds = rect(int64_t(g.device.xmin) - hostX, int64_t(g.device.xmax) - hostX,
                                 int64_t(g.device.ymin) - hostY, int64_t(g.device.ymax) - hostY);
  s.setCacheBounds(cacheBounds);
  MATRIX toHost;
  toHost.setIdentity(paint.form());
  if (g.transformed) {
    // Image sub-pixels to the shown image's pixels, then on to the host.
    const double* t = g.toDevice;
    const double dx = double(g.content.xmin - g.shown.xmin), dy = double(g.content.ymin - g.shown.ymin);
    toHost.setFromDoubles(t[0] / f, t[1] / f, t[2] / f, t[3] / f, t[0] * dx + t[2] * dy + t[4] - double(hostX),
                          t[1] * dx + t[3] * dy + t[5] - double(hostY));
    s.setHostMatrix(toHost);
    s.setPixelBounds(toHost.transformRect(rect(0, w * f, 0, h * f)));
    s.setOrigin(toHost.tx, toHost.ty);
    s.setFilterOrigin(toHost.tx, toHost.ty);
  } else if (g.projected) {
    // Drawn through its projection: the host sees only where it lands.
    s.setHostMatrix(toHost);
    s.setPixelBounds(cacheBounds);
    s.setOrigin(cacheBounds.xmin, cacheBounds.ymin);
    s.setFilterOrigin(cacheBounds.xmin, cacheBounds.ymin);
  } else {
    // On whole pixels: the image's corner is all the host matrix holds.
    const SRECT pixels = rect(int64_t(g.content.xmin) * f - hostX, int64_t(g.content.xmax) * f - hostX,
                              int64_t(g.content.ymin) * f - hostY, int64_t(g.content.ymax) * f - hostY);
    toHost.setTranslation(pixels.xmin, pixels.ymin, paint.form());
    s.setHostMatrix(toHost);
    s.setPixelBounds(pixels);
    s.setOrigin(pixels.xmin, pixels.ymin);
    s.setFilterOrigin(clamp32(int64_t(g.shown.xmin) * f - hostX), clamp32(int64_t(g.shown.ymin) * f - hostY));
  }
  // What of it can be seen: inside the window, or the host's image.
  const SRECT within = host == surface_ ? surface_->fullBounds()
                                        : rect(0, int64_t(host->imageWidth()) * f, 0, int64_t(host->imageHeight()) * f);
  SRECT visible;
  rectIntersect(visible, cacheBounds, within);
  s.setVisibleBounds(visible);
  s.setTracksDirty(true);
  s.setSurfaceFlags(s.surfaceFlags() | RenderSurface::kWasVisible);
  s.commitCacheGeometry();
}

void StageRoot::forEachCacheSurface(
    const std::function<void(const CoreDisplayObject&, const RenderSurface&)>& visit) const {
  CoreDisplayObject* root = root_.get();
  for (CoreDisplayObject* n = root; n; n = CoreDisplayObject::nextInTree(n, root)) {
    auto* c = n != root && n->cachesAsSurface() ? static_cast<const SurfaceCacheImage*>(n->surfaceCache()) : nullptr;
    if (c && c->surface) visit(*n, *c->surface);
  }
}

namespace {

// The part of g's shown image (its pixels) inside the window (full, raster
// units at factor f) grown by margin pixels; false when none of it is.
bool visiblePart(const SRECT& full, int64_t f, const CacheGeometry& g, int64_t margin, SRECT& part) {
  const SRECT& s = g.shown;
  const int64_t x0 = std::max<int64_t>(floorDiv(full.xmin, f) - margin, s.xmin) - s.xmin;
  const int64_t x1 = std::min<int64_t>(ceilDiv(full.xmax, f) + margin, s.xmax) - s.xmin;
  const int64_t y0 = std::max<int64_t>(floorDiv(full.ymin, f) - margin, s.ymin) - s.ymin;
  const int64_t y1 = std::min<int64_t>(ceilDiv(full.ymax, f) + margin, s.ymax) - s.ymin;
  if (x0 >= x1 || y0 >= y1) return false;
  part = SRECT{int32_t(x0), int32_t(x1), int32_t(y0), int32_t(y1)};
  return true;
}

}  // namespace

bool StageRoot::cachePartInView(const CoreDisplayObject* n, const CacheGeometry& g, int64_t margin,
                                SRECT& part) const {
  // Only an image drawn straight onto the stage: one inside another is
  // composited whole into it, one through a cache matrix or in 3D lands
  // elsewhere than its pixels say, a scroll window shifts its own, and
  // filters on the GPU run over the whole image.
  if (bitmapDraw_ || !g.fits || g.empty || g.transformed || g.projected || n->isThreeD() ||
      n->extras().hasCacheMatrix || n->hasScrollRect() || (n->filterCount() && gpuFilters_))
    return false;
  for (const CoreDisplayObject* p = n->parent(); p && p != root_.get(); p = p->parent())
    if (p->cachesAsSurface()) return false;
  return visiblePart(surface_->fullBounds(), std::max(surface_->rasterizer().factor(), 1), g, margin, part);
}

bool StageRoot::cachePartHolds(const SurfaceCacheImage* c, const CacheGeometry& g) const {
  if (!c->cut) return true;
  if (bitmapDraw_) return false;
  SRECT shows;
  if (!visiblePart(surface_->fullBounds(), std::max(surface_->rasterizer().factor(), 1), g, 0, shows))
    return true;  // nothing of it shows
  return c->part.xmin <= shows.xmin && c->part.xmax >= shows.xmax && c->part.ymin <= shows.ymin &&
         c->part.ymax >= shows.ymax;
}

bool StageRoot::markPartialRepaint(CoreDisplayObject* n, const MATRIX& matrix) {
  auto* c = static_cast<SurfaceCacheImage*>(n->surfaceCache());
  // An image held in part is painted whole again (in part, where it shows).
  if (!c || !c->painted || c->contentStale || !c->geometry.fits || c->geometry.transformed || c->geometry.projected ||
      c->cut)
    return false;
  // A scroll window, a cache matrix or a projection place the content
  // elsewhere than the stage's dirty rectangles say.
  if (n->hasScrollRect() || n->extras().hasCacheMatrix || n->isThreeD()) return false;
  const int f = n->stage() ? n->stage()->factor() : 1;
  if (f != surface_->rasterizer().factor() || c->geometryFactor != f || !(c->geometryMatrix == matrix) ||
      !(c->geometryView == root_context_.matrix) || c->geometrySerial != n->renderSettingsSerial())
    return false;
  if (!surface_->acceptsInvalidation() || surface_->frozen()) return false;
  const CacheGeometry g = cacheGeometry(n, matrix, f, list_.shapeHost().movieVersion());
  const CacheGeometry& was = c->geometry;
  if (!g.fits || g.transformed || g.projected || !(g.content == was.content) || !(g.shown == was.shown) ||
      !(g.device == was.device) || !(g.content == c->paintedContent))
    return false;
  // The stage's dirty rectangles are cut to the window: the whole image
  // must lie inside it.
  const SRECT& full = surface_->fullBounds();
  if (g.device.xmin < full.xmin || g.device.xmax > full.xmax || g.device.ymin < full.ymin || g.device.ymax > full.ymax)
    return false;
  c->contentStale = true;
  c->partial = true;
  c->partialFrame = frameNumber_;
  c->partialRegionCount = -1;
  c->filterRegionCount = -1;
  n->stageBounds = g.device;
  return true;
}

bool StageRoot::onlyThreeDChildrenChanged(CoreDisplayObject* n, const MATRIX& matrix, const Projection3D* projection) {
  auto* c = static_cast<SurfaceCacheImage*>(n->surfaceCache());
  if (!c || !c->painted || c->contentStale || !c->geometry.fits || c->changeCount || !drawsThreeDChildrenApart(n))
    return false;
  using F = CoreDisplayObject;
  constexpr uint32_t kTouched = F::kChanged | F::kPositionChanged | F::kBitmapPixelsChanged | F::kPlacementChanged |
                                F::kMaskChanged | F::kDescendantChanged;
  for (const CoreDisplayObject* child = n->firstChild(); child; child = child->nextSibling())
    if ((child->flags() & kTouched) && !drawnInThreeDApart(child)) return false;
  const int f = n->stage() ? n->stage()->factor() : 1;
  if (c->geometryFactor != f) return false;
  const CacheGeometry g = cacheGeometry(n, matrix, f, list_.shapeHost().movieVersion(), projection);
  return g.fits && g.content == c->paintedContent && g.shown == c->geometry.shown;
}

int StageRoot::dirtyImageRegions(const CoreDisplayObject* n, SRECT* out) const {
  const auto* c = static_cast<const SurfaceCacheImage*>(n->surfaceCache());
  const int f = std::max(surface_->rasterizer().factor(), 1);
  const SRECT& g = c->geometry.content;
  const int64_t w = int64_t(g.xmax) - g.xmin, h = int64_t(g.ymax) - g.ymin;
  int count = 0;
  // Grown as the stage grows what it invalidates (smoothed edges reach
  // past a shape's bounds).
  const int64_t grow = 2 * int64_t(f);
  for (int i = 0; i < c->changeCount && count < SurfaceCacheImage::kMaxRegions; ++i) {
    const SRECT& ch = c->changes[i];
    const SRECT d{clamp32(ch.xmin - grow), clamp32(ch.xmax + grow), clamp32(ch.ymin - grow), clamp32(ch.ymax + grow)};
    const SRECT p{clamp32(std::max<int64_t>(floorDiv(d.xmin, f) - g.xmin, 0)),
                  clamp32(std::min<int64_t>(ceilDiv(d.xmax, f) - g.xmin, w)),
                  clamp32(std::max<int64_t>(floorDiv(d.ymin, f) - g.ymin, 0)),
                  clamp32(std::min<int64_t>(ceilDiv(d.ymax, f) - g.ymin, h))};
    if (p.xmin < p.xmax && p.ymin < p.ymax) out[count++] = p;
  }
  return count;
}

void StageRoot::takePartialRegions(CoreDisplayObject* n) {
  auto* c = static_cast<SurfaceCacheImage*>(n->surfaceCache());
  c->partialRegionCount = dirtyImageRegions(n, c->partialRegions);
}

namespace {

// Where filter's output over an image of w x h pixels (its output at
// (ox, oy) of the image's, fw x fh) changes when the image changes in
// region (image pixels): the region grown by what the filter reaches, in
// the output's pixels.
bool filterRegionOf(const SurfaceFilter& filter, const SRECT& region, int32_t w, int32_t h, const CacheGeometry& g,
                    SRECT& out) {
  SRECT growth;
  if (!filter.localGrowth(SRECT{0, w, 0, h}, g.scaleX, g.scaleY, growth)) return false;
  const int64_t ox = int64_t(g.shown.xmin) - g.content.xmin, oy = int64_t(g.shown.ymin) - g.content.ymin;
  const int64_t fw = int64_t(g.shown.xmax) - g.shown.xmin, fh = int64_t(g.shown.ymax) - g.shown.ymin;
  const int64_t x0 = std::max<int64_t>(int64_t(region.xmin) + growth.xmin - ox, 0);
  const int64_t x1 = std::min<int64_t>(int64_t(region.xmax) + growth.xmax - ox, fw);
  const int64_t y0 = std::max<int64_t>(int64_t(region.ymin) + growth.ymin - oy, 0);
  const int64_t y1 = std::min<int64_t>(int64_t(region.ymax) + growth.ymax - oy, fh);
  out = x0 < x1 && y0 < y1 ? SRECT{int32_t(x0), int32_t(x1), int32_t(y0), int32_t(y1)} : SRECT{};
  return true;
}

}  // namespace

bool StageRoot::takeFilterRegions(CoreDisplayObject* n) {
  auto* c = static_cast<SurfaceCacheImage*>(n->surfaceCache());
  c->filterRegionCount = -1;
  const NodeFilterList* list = n->filters();
  const CacheGeometry& g = c->geometry;
  if (!list || list->filters.size() != 1 || c->partialRegionCount < 0 || !c->content || !c->filtered ||
      c->filtered->width() != g.shown.xmax - g.shown.xmin || c->filtered->height() != g.shown.ymax - g.shown.ymin)
    return false;
  const int32_t w = c->content->width(), h = c->content->height();
  int count = 0;
  for (int i = 0; i < c->partialRegionCount; ++i) {
    SRECT o;
    if (!filterRegionOf(*list->filters[0], c->partialRegions[i], w, h, g, o)) return false;
    if (!o.isEmpty()) c->filterRegions[count++] = o;
  }
  c->filterRegionCount = count;
  RenderSurface* s = n->renderSurface();
  const int f = std::max(surface_->rasterizer().factor(), 1);
  auto up = [f](int64_t v) { return clamp32(v * f); };
  for (int i = 0; i < count; ++i) {
    const SRECT& o = c->filterRegions[i];
    const SRECT changed{up(int64_t(g.shown.xmin) + o.xmin), up(int64_t(g.shown.xmin) + o.xmax),
                        up(int64_t(g.shown.ymin) + o.ymin), up(int64_t(g.shown.ymin) + o.ymax)};
    s->invalidateRect(changed, true);
    n->noteChangeToCaches(changed);
  }
  return true;
}

namespace {

// Filters again only the regions of content's filtered image (filtered,
// the output of list's one filter over all of content) that a partial
// paint can have changed: each from the part of content it depends on, into
// a scratch, of which the region is copied. False: something refused, and
// the whole chain must run again.
bool refilterRegions(const SurfaceFilter& filter, PixelBuffer* content, PixelBuffer* filtered, const SRECT* regions,
                     int count, const CacheGeometry& g, PixelLockOwner* owner) {
  const int32_t w = content->width(), h = content->height();
  const SRECT bounds{0, w, 0, h};
  SRECT growth;
  if (!filter.localGrowth(bounds, g.scaleX, g.scaleY, growth)) return false;
  const int64_t ox = int64_t(g.shown.xmin) - g.content.xmin, oy = int64_t(g.shown.ymin) - g.content.ymin;
  for (int i = 0; i < count; ++i) {
    // The region in the image's pixels, and the source pixels it reads.
    const SRECT& o = regions[i];
    const int64_t rx0 = o.xmin + ox, rx1 = o.xmax + ox, ry0 = o.ymin + oy, ry1 = o.ymax + oy;
    const SRECT in{clamp32(std::max<int64_t>(rx0 - growth.xmax, 0)), clamp32(std::min<int64_t>(rx1 - growth.xmin, w)),
                   clamp32(std::max<int64_t>(ry0 - growth.ymax, 0)), clamp32(std::min<int64_t>(ry1 - growth.ymin, h))};
    if (in.xmin >= in.xmax || in.ymin >= in.ymax) return false;
    SRECT out = in;
    if (!filter.outputPixels(out, bounds, g.scaleX, g.scaleY)) return false;
    if (out.xmin > rx0 || out.xmax < rx1 || out.ymin > ry0 || out.ymax < ry1) return false;
    auto scratch = clearedBuffer(owner, out.xmax - out.xmin, out.ymax - out.ymin);
    if (!scratch || !filter.apply(content, in, scratch.get(), SPOINT{0, 0}, bounds, g.scaleX, g.scaleY)) return false;
    if (!scratch->lock(nullptr, 0)) return false;
    if (!filtered->lock(nullptr, 0)) {
      scratch->unlock(0);
      return false;
    }
    for (int64_t y = ry0; y < ry1; ++y)
      std::memcpy(filtered->bits() + (y - oy) * filtered->rowBytes() + int64_t(o.xmin) * 4,
                  scratch->bits() + (y - out.ymin) * scratch->rowBytes() + (rx0 - out.xmin) * 4,
                  size_t(o.xmax - o.xmin) * 4);
    filtered->unlock(0);
    scratch->unlock(0);
  }
  return true;
}

}  // namespace

void StageRoot::paintCache(CoreDisplayObject* n, const RenderContext& ctx, const RenderContext* drawView,
                           const MATRIX* parent) {
  if (!n->surfaceCache()) n->setSurfaceCache(std::make_unique<SurfaceCacheImage>());
  auto* c = static_cast<SurfaceCacheImage*>(n->surfaceCache());
  // A bitmap draw paints at its own factor and quality (drawingRaster_
  // is its rasterizer then).
  const int f = bitmapDraw_ ? drawFactor_ : surface_->rasterizer().factor();
  const int version = list_.shapeHost().movieVersion();
  Projection3D projection;
  const bool projected =
      n->isThreeD() && parent && projection3D(n, *parent, drawView ? drawView->matrix : root_context_.matrix, projection);
  if (c->painted && !c->contentStale && c->geometry.fits && c->geometryFactor == f &&
      c->geometrySerial == n->renderSettingsSerial() && c->geometryMatrix == ctx.matrix &&
      c->geometryView == root_context_.matrix && c->geometryProjected == projected &&
      (!projected || c->geometryProjection == projection) && c->geometryScrollX == n->extras().scrollX &&
      c->geometryScrollY == n->extras().scrollY && cachePartHolds(c, c->geometry))
    return;  // nothing moved or changed: the image and its place stand
  // Measured by this frame's change calculation for the same placement
  // (nothing changes the tree while the frame renders), or measured now.
  if (rendering_ && !bitmapDraw_ && !projected && !n->isThreeD() && c->measuredFrame == frameNumber_ &&
      c->measuredFactor == f && c->measuredMatrix == ctx.matrix && c->measuredView == root_context_.matrix)
    c->geometry = c->measured;
  else
    c->geometry = cacheGeometry(n, ctx.matrix, f, version, projected ? &projection : nullptr);
  c->geometryProjected = projected;
  c->geometryProjection = projection;
  c->geometryMatrix = ctx.matrix;
  c->geometryView = root_context_.matrix;
  c->geometryFactor = f;
  c->geometrySerial = n->renderSettingsSerial();
  c->geometryScrollX = n->extras().scrollX;
  c->geometryScrollY = n->extras().scrollY;
  c->offWindow = false;
  const CacheGeometry& g = c->geometry;
  if (!g.fits) {
    // Drawn uncached this frame (the walk descends instead).
    c->fill.release();
    c->painted = false;
    c->cut = false;
    return;
  }
  // Off the window: kept as it is until it shows.
  const SRECT& full = surface_->fullBounds();
  if (!bitmapDraw_ && (g.device.xmax <= full.xmin || g.device.xmin >= full.xmax || g.device.ymax <= full.ymin ||
                       g.device.ymin >= full.ymax)) {
    c->offWindow = true;
    return;
  }

  const int64_t shiftX = int64_t(g.content.xmin) * f, shiftY = int64_t(g.content.ymin) * f;
  const MATRIX paint = cachePaintMatrix(n, ctx.matrix, f);
  RenderContext own = ctx;
  own.matrix = scrolledMatrix(n, paint);
  own.matrix.tx = clamp32(int64_t(own.matrix.tx) - shiftX);
  own.matrix.ty = clamp32(int64_t(own.matrix.ty) - shiftY);
  own.colorTransform = ColorTransformRecord();  // applied when composited
  const int32_t w = g.content.xmax - g.content.xmin, h = g.content.ymax - g.content.ymin;
  SurfaceCacheImage::Key k{int32_t(own.matrix.mode), own.matrix.a, own.matrix.b, own.matrix.c, own.matrix.d,
                           own.matrix.tx, own.matrix.ty, f, n->renderSettingsSerial(), w, h};
  if (c->painted && !c->contentStale && k == c->key && cachePartHolds(c, g)) {
    if (!bitmapDraw_) c->clearChanges();
    c->originX = g.content.xmin;
    c->originY = g.content.ymin;
    return;
  }
  // Only descendants changed, in place: the image's pixels under this
  // frame's dirty rectangles are painted again, the rest stands.
  const bool partly = !bitmapDraw_ && c->partial && c->partialFrame == frameNumber_ && c->painted &&
                      k == c->key && c->content && c->content->width() == w && c->content->height() == h &&
                      (!n->filterCount() || c->partialRegionCount >= 0);
  if (!bitmapDraw_) c->partial = false;
  // A scroll window that moved its content by whole pixels, nothing else
  // changed: the image's pixels shift with the content and only the strips
  // it uncovers are painted (a turned window's image is its bounding box,
  // so it paints whole).
  int32_t scrollX = 0, scrollY = 0;  // pixels the content moved in the image
  const bool scrolls = !partly && !bitmapDraw_ && c->painted && !c->contentStale && n->hasScrollRect() && paint.b == 0 &&
                       paint.c == 0 && c->content && c->content->width() == w && c->content->height() == h &&
                       k.mode == c->key.mode && k.a == c->key.a && k.b == c->key.b && k.c == c->key.c &&
                       k.d == c->key.d && k.factor == c->key.factor && k.serial == c->key.serial &&
                       unsaturated(k) && unsaturated(c->key) && (int64_t(k.tx) - c->key.tx) % f == 0 &&
                       (int64_t(k.ty) - c->key.ty) % f == 0 &&
                       std::llabs((int64_t(k.tx) - c->key.tx) / f) < w && std::llabs((int64_t(k.ty) - c->key.ty) / f) < h;
  if (scrolls) {
    scrollX = int32_t((int64_t(k.tx) - c->key.tx) / f);
    scrollY = int32_t((int64_t(k.ty) - c->key.ty) / f);
  }
  // The subtree's edges were built for the old image's matrix.
  if (c->painted && (k.a != c->key.a || k.b != c->key.b || k.c != c->key.c || k.d != c->key.d ||
                     k.tx != c->key.tx || k.ty != c->key.ty || k.mode != c->key.mode))
    for (CoreDisplayObject* d = n; d; d = CoreDisplayObject::nextInTree(d, n)) d->freeOwnRenderCache();
  c->fill.release();
  c->painted = false;
  PixelLockOwner* owner = surface_->rasterizer().host()->pixelLockOwner();
  // Mostly off the window (a shadow cast far off, a large object at the
  // window's edge): painted and filtered only where it shows, the window
  // grown by a quarter of its size (at least 16 pixels) so that small moves
  // still only composite it; the content only where that part reads it
  // through the filters. Painted again when what shows leaves the part.
  const NodeFilterList* list = n->filters();
  std::vector<const SurfaceFilter*> chain;
  SRECT inView, reads;
  bool inPart = false;
  if (!partly && !scrolls) {
    const int64_t margin = std::max<int64_t>(
        16, std::max<int64_t>(int64_t(full.xmax) - full.xmin, int64_t(full.ymax) - full.ymin) / (4 * int64_t(f)));
    const int64_t shownArea = (int64_t(g.shown.xmax) - g.shown.xmin) * (int64_t(g.shown.ymax) - g.shown.ymin);
    if (cachePartInView(n, g, margin, inView) && 2 * rectArea(inView) < shownArea) {
      if (list)
        for (const auto& filter : list->filters) chain.push_back(filter.get());
      reads = inView;  // unfiltered, the shown image is the content
      inPart = chain.empty() || filterChainReads(chain, w, h, g.scaleX, g.scaleY, inView, reads);
    }
  }
  // The image's pixels to paint: all of it, or the strips a scroll uncovers.
  SRECT regions[SurfaceCacheImage::kMaxRegions];
  int regionCount = 0;
  if (partly) {
    // With filters, the rectangles taken before the image's own bounds
    // (grown by their reach) joined the list; else the list as it stands.
    c->view.attachPixelBuffer(nullptr, 0, 0);
    if (c->partialRegionCount >= 0) {
      regionCount = c->partialRegionCount;
      std::copy(c->partialRegions, c->partialRegions + regionCount, regions);
    } else {
      regionCount = dirtyImageRegions(n, regions);
    }
    for (int i = 0; i < regionCount; ++i) cachePartialPixels_ += uint64_t(rectArea(regions[i]));
  } else if (scrolls) {
    c->view.attachPixelBuffer(nullptr, 0, 0);
    scrollPixels(c->content.get(), scrollX, scrollY, h, w);
    if (scrollX) regions[regionCount++] = scrollX > 0 ? SRECT{0, scrollX, 0, h} : SRECT{w + scrollX, w, 0, h};
    if (scrollY) regions[regionCount++] = scrollY > 0 ? SRECT{0, w, 0, scrollY} : SRECT{0, w, h + scrollY, h};
    if (c->content->lock(nullptr, 0)) {
      for (int i = 0; i < regionCount; ++i)
        for (int32_t y = regions[i].ymin; y < regions[i].ymax; ++y)
          std::memset(c->content->bits() + int64_t(y) * c->content->rowBytes() + int64_t(regions[i].xmin) * 4, 0,
                      size_t(regions[i].xmax - regions[i].xmin) * 4);
      c->content->unlock(0);
    }
  } else if (!c->content || c->content->width() != w || c->content->height() != h) {
    c->view.attachPixelBuffer(nullptr, 0, 0);
    c->content = clearedBuffer(owner, w, h);
    if (!c->content) return;
    regions[regionCount++] = inPart ? reads : SRECT{0, w, 0, h};
  } else {
    c->content->clearLockedArea(nullptr);
    regions[regionCount++] = inPart ? reads : SRECT{0, w, 0, h};
  }

  // While a profiler captures display objects the repaint is a span of
  // its own, and its contents' regions land where the image does.
  const uint64_t regionAt = regionSink_ ? regionSink_->regionStart() : 0;
  struct RegionOrigin {
    StageRegionSink* sink;
    RegionOrigin(StageRegionSink* s, int64_t x, int64_t y) : sink(s) {
      if (sink) sink->pushRegionOffset(clamp32(x), clamp32(y));
    }
    ~RegionOrigin() { end(); }
    void end() {
      if (sink) sink->popRegionOffset();
      sink = nullptr;
    }
    RegionOrigin(const RegionOrigin&) = delete;
    RegionOrigin& operator=(const RegionOrigin&) = delete;
  } origin(regionAt ? regionSink_ : nullptr, shiftX, shiftY);
  if (!cacheRaster_) cacheRaster_ = std::make_unique<Rasterizer>(surface_->rasterizer().host());
  Rasterizer& r = *cacheRaster_;
  SRECT focusBars[4];
  const int focusBarCount = !bitmapDraw_ && focusImageHolder(n) == n ? focusImageBars(n, f, focusBars) : 0;
  RenderContext view = drawView ? *drawView : root_context_;
  view.matrix.tx = clamp32(int64_t(view.matrix.tx) - shiftX);
  view.matrix.ty = clamp32(int64_t(view.matrix.ty) - shiftY);
  auto paintRegion = [&](const SRECT& region) {
    paintCutAtCopies(r, region, [&](const SRECT& piece, bool retry) {
      // Dirty rectangles may overlap: each is cleared just before it is
      // painted, so no pixel is painted over itself.
      if ((partly || retry) && c->content->lock(nullptr, 0)) {
        for (int32_t y = piece.ymin; y < piece.ymax; ++y)
          std::memset(
              c->content->bits() + int64_t(y) * c->content->rowBytes() + int64_t(piece.xmin) * 4, 0,
              size_t(piece.xmax - piece.xmin) * 4);
        c->content->unlock(0);
      }
      r.attach(c->content.get(), &piece, f);
      r.setQualityFlags((bitmapDraw_ && drawingRaster_ ? *drawingRaster_ : surface_->rasterizer())
                            .qualityFlags());
      r.reset();
      r.setDestinationAlpha(!n->hasOpaqueBackground());
      if (n->hasOpaqueBackground()) {
        const uint32_t bg = n->opaqueBackground();
        r.addBackground(uint8_t(bg), uint8_t(bg >> 8), uint8_t(bg >> 16), false, nullptr, 0);
      } else {
        r.addBackground(0, 0, 0, true, nullptr, 0);
      }
      Rasterizer* const outer = drawingRaster_;
      drawingRaster_ = &r;
      updateWalk(r, n, view, &own, g.content.xmin, g.content.ymin);
      drawingRaster_ = outer;
      const bool cut = cutAfterWalk(r);
      // The focus rectangle of an object drawn into this image goes into
      // it, above its content, so the filters and clips that act on the
      // image act on it too (solid bars on whole pixels: a copy before
      // them changes none of their pixels, so they ask for no cut).
      OutlineShape focusShape;
      if (focusBarCount) focusShape.add(r, focusBars, focusBarCount, 0xFFFFFF00u);
      if (cut)
        r.reset();
      else
        r.flush();
      r.attach(nullptr, nullptr, f);
    });
  };
  for (int i = 0; i < regionCount; ++i) paintRegion(regions[i]);
  // The part's filtered pixels alone; should that fail, the image is
  // painted and filtered whole after all.
  std::unique_ptr<PixelBuffer> filteredPart;
  if (inPart && !chain.empty()) {
    filteredPart = filterChainPart(chain, w, h, g.scaleX, g.scaleY, c->content.get(), 0, 0, inView, owner);
    if (!filteredPart) {
      inPart = false;
      c->content->clearLockedArea(nullptr);
      paintRegion(SRECT{0, w, 0, h});
    }
  }
  origin.end();
  // A turned or skewed scroll window: the image covers its bounding box,
  // and what lies outside the window itself is cleared.
  if (n->hasScrollRect() && (paint.b != 0 || paint.c != 0))
    clearOutsideScrollWindow(c->content.get(), n, paint, g.content.xmin, g.content.ymin, f);

  // The filters, each into an image of its output's size; painted in part
  // under a single filter that filters regions as the whole, only where
  // the change reaches through it.
  PixelBuffer* shown = c->content.get();
  const bool refiltered = partly && list && c->filterRegionCount >= 0 && !gpuFilters_ && c->filtered &&
                          list->filters.size() == 1 && [&] {
                            StageSpan span(regionSink_, ".rend.surface.filter", list->filters[0]->className());
                            return refilterRegions(*list->filters[0], c->content.get(), c->filtered.get(),
                                                   c->filterRegions, c->filterRegionCount, g, owner);
                          }();
  c->filterRegionCount = -1;
  if (refiltered) {
    shown = c->filtered.get();
    ++cacheFilterParts_;
  } else {
    c->filtered = std::move(filteredPart);
    if (c->filtered) shown = c->filtered.get();
  }
  if (list && !refiltered && !c->filtered) {
    std::vector<SRECT> steps;
    int64_t ox, oy, fw, fh;
    if (!filterSteps(list, w, h, g.scaleX, g.scaleY, &steps, ox, oy, fw, fh)) return;
    std::unique_ptr<PixelBuffer> current;
    if (gpuFilters_ && !bitmapDraw_ &&
        gpuFilterChain(*list, *shown, ox, oy, fw, fh, g.scaleX, g.scaleY, current)) {
      shown = current.get();
      steps.clear();
    }
    for (size_t i = 0; i < steps.size(); ++i) {
      const SRECT& out = steps[i];
      auto next = clearedBuffer(owner, out.xmax - out.xmin, out.ymax - out.ymin);
      if (!next) return;
      const SRECT in{0, shown->width(), 0, shown->height()};
      // A filter that fails leaves its input in place (the object shows
      // unfiltered by it rather than not at all).
      bool applied;
      {
        StageSpan span(regionSink_, ".rend.surface.filter", list->filters[i]->className());
        applied = list->filters[i]->apply(shown, in, next.get(), SPOINT{0, 0}, in, g.scaleX, g.scaleY);
      }
      if (!applied) {
        next->clearLockedArea(nullptr);
        next->lock(nullptr, 0);
        shown->lock(nullptr, 0);
        for (int32_t y = 0; y < shown->height(); ++y)
          std::memcpy(next->bits() + int64_t(y - out.ymin) * next->rowBytes() - int64_t(out.xmin) * 4,
                      shown->bits() + int64_t(y) * shown->rowBytes(), size_t(shown->width()) * 4);
        shown->unlock(0);
        next->unlock(0);
      }
      current = std::move(next);
      shown = current.get();
    }
    c->filtered = std::move(current);
  }
  c->view.attachPixelBuffer(shown, shown->width(), shown->height());
  c->view.setHasAlpha(true);
  c->key = k;
  c->painted = true;
  c->contentStale = false;
  c->cut = inPart;
  c->part = inView;
  if (!bitmapDraw_) c->clearChanges();
  c->originX = g.content.xmin;
  c->originY = g.content.ymin;
  c->paintedContent = g.content;
  if (scrolls) {
    ++cacheScrolls_;
  } else if (partly) {
    ++cachePartials_;
  } else if (!bitmapDraw_) {
    ++cacheRepaints_;
    ++frameCacheRepaints_;
    if (inPart) ++cacheInView_;
  }
  if (regionAt) {
    regionSink_->reportRegion(".rend.update.surface", n, g.device, regionAt, f);
    regionsReported_ = true;
  }
}

int StageRoot::focusImageBars(const CoreDisplayObject* n, int f, SRECT out[4]) const {
  const auto* c = static_cast<const SurfaceCacheImage*>(n->surfaceCache());
  const SRECT stage = focusRasterRect();
  if (!c || stage.isEmpty()) return 0;
  const CacheGeometry& g = c->geometry;
  // The image's content pixels (0, 0) lie at g.content's origin: in stage
  // pixels for a flat image; for one placed through its cache matrix or a
  // projection, where the placement's inverse takes the stage's corners.
  double x0, x1, y0, y1;
  if (g.transformed || g.projected) {
    Projection3D toImage;
    if (g.projected) {
      if (!inverted3(g.imageToDevice, toImage)) return 0;
    } else {
      Affine back;
      if (!inverted(Affine{g.toDevice[0], g.toDevice[1], g.toDevice[2], g.toDevice[3], g.toDevice[4], g.toDevice[5]},
                    back))
        return 0;
      toImage.m[0][0] = back.a, toImage.m[0][1] = back.c, toImage.m[0][2] = back.tx;
      toImage.m[1][0] = back.b, toImage.m[1][1] = back.d, toImage.m[1][2] = back.ty;
      toImage.m[2][0] = 0, toImage.m[2][1] = 0, toImage.m[2][2] = 1;
    }
    x0 = y0 = INFINITY;
    x1 = y1 = -INFINITY;
    const double xs[4] = {double(stage.xmin), double(stage.xmax), double(stage.xmax), double(stage.xmin)};
    const double ys[4] = {double(stage.ymin), double(stage.ymin), double(stage.ymax), double(stage.ymax)};
    const auto& m = toImage.m;
    for (int i = 0; i < 4; ++i) {
      const double w = m[2][0] * xs[i] + m[2][1] * ys[i] + m[2][2];
      // A corner behind the eye has no place in the image.
      if (!(w > 0)) return 0;
      const double u = (m[0][0] * xs[i] + m[0][1] * ys[i] + m[0][2]) / w;
      const double v = (m[1][0] * xs[i] + m[1][1] * ys[i] + m[1][2]) / w;
      x0 = std::min(x0, u), x1 = std::max(x1, u), y0 = std::min(y0, v), y1 = std::max(y1, v);
    }
    // Shown-image pixels to content pixels.
    const double ox = double(g.shown.xmin) - g.content.xmin, oy = double(g.shown.ymin) - g.content.ymin;
    x0 = std::floor(x0 + ox), x1 = std::ceil(x1 + ox), y0 = std::floor(y0 + oy), y1 = std::ceil(y1 + oy);
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) return 0;
  } else {
    // The stage rectangle lies on whole stage pixels already.
    x0 = double(floorDiv(stage.xmin, f)) - g.content.xmin, x1 = double(ceilDiv(stage.xmax, f)) - g.content.xmin;
    y0 = double(floorDiv(stage.ymin, f)) - g.content.ymin, y1 = double(ceilDiv(stage.ymax, f)) - g.content.ymin;
  }
  // In the image's raster units, cut to the image (far-off corners reach
  // neither the rasterizer's edges nor a wrapped coordinate).
  const double w = double(g.content.xmax) - g.content.xmin, h = double(g.content.ymax) - g.content.ymin;
  auto units = [f](double v, double limit) { return int32_t(std::clamp(v, -1.0, limit + 1.0) * f); };
  const SRECT r{units(x0, w), units(x1, w), units(y0, h), units(y1, h)};
  SRECT bars[4];
  const int count = outlineBars(r, 3 * f, bars);
  const SRECT bounds{0, int32_t(w * f), 0, int32_t(h * f)};
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    rectIntersect(out[kept], bars[i], bounds);
    if (!out[kept].isEmpty()) ++kept;
  }
  return kept;
}

bool StageRoot::scrollWindowClip(Rasterizer& r, CoreDisplayObject* n, const MATRIX& m) {
  const ExtrasData& e = n->extras();
  if (!e.hasScrollRect || e.scrollWidth <= 0 || e.scrollHeight <= 0) return false;
  if (!n->surfaceCache()) n->setSurfaceCache(std::make_unique<SurfaceCacheImage>());
  auto* c = static_cast<SurfaceCacheImage*>(n->surfaceCache());
  // The window's corners in raster units, cut to the guard box (a huge
  // scale puts them past the rasterizer's 32-bit coordinates).
  const Affine t = affineOf(m);
  const double w = e.scrollWidth, h = e.scrollHeight;
  double pts[CacheGeometry::kMaxOutline][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  for (int i = 0; i < 4; ++i) {
    const double x = pts[i][0], y = pts[i][1];
    pts[i][0] = t.a * x + t.c * y + t.tx;
    pts[i][1] = t.b * x + t.d * y + t.ty;
  }
  int count = 4;
  if (count >= 3) count = clipOutline(pts, count, 1, 0, kProjectedGuard);
  if (count >= 3) count = clipOutline(pts, count, -1, 0, kProjectedGuard);
  if (count >= 3) count = clipOutline(pts, count, 0, 1, kProjectedGuard);
  if (count >= 3) count = clipOutline(pts, count, 0, -1, kProjectedGuard);
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(pts[i][0]) || !std::isfinite(pts[i][1])) count = 0;
  c->windowEdgeCount = 0;
  if (count < 3) return false;
  c->windowClip.release();
  c->windowClip.setKind(FillKind::ClipMask);
  c->windowClip.orderKey = 0;
  c->windowClip.prepare(&r);
  for (int i = 0; i < count; ++i) {
    const double* p = pts[i];
    const double* q = pts[(i + 1) % count];
    RasterEdge& edge = c->windowEdges[i];
    edge = RasterEdge{};
    edge.setLine(int32_t(std::nearbyint(p[0])), int32_t(std::nearbyint(p[1])), int32_t(std::nearbyint(q[0])),
                 int32_t(std::nearbyint(q[1])));
    edge.next = i + 1 < count ? &c->windowEdges[i + 1] : nullptr;
    edge.rule = kRuleNonZero;
    edge.fill0 = &c->windowClip;
  }
  c->windowEdgeCount = count;
  return true;
}

bool StageRoot::imageBesideTheRegion(const Rasterizer& r, const CoreDisplayObject* n) const {
  auto* c = static_cast<const SurfaceCacheImage*>(n->surfaceCache());
  if (!c || !c->painted || !c->geometry.fits || c->geometry.transformed || c->geometry.projected || c->offWindow ||
      c->geometry.empty || bitmapDraw_ || &r != &surface_->rasterizer())
    return false;
  // Where compositeCache lands it on the stage (no shift there).
  const int64_t f = r.factor();
  const SRECT& s = c->geometry.shown;
  const SRECT sub{clamp32(s.xmin * f), clamp32(s.xmax * f), clamp32(s.ymin * f), clamp32(s.ymax * f)};
  if (r.touchesClip(sub)) return false;
  // Drawn through that image alone: no mask, blend group or 3D of its own
  // (visible or not, a node beside the region draws nothing either way).
  if (!n->cachesAsSurface() || n->isThreeD() || n->maskPartner()) return false;
  const uint8_t mode = n->blendMode();
  return mode < LayerBlend::kLayer || mode > LayerBlend::kShader;
}

bool StageRoot::compositeCache(Rasterizer& r, CoreDisplayObject* n, const ColorTransformRecord& ct, FillSource* clip,
                               int64_t shiftX, int64_t shiftY, LayerStack* group) {
  auto* c = static_cast<SurfaceCacheImage*>(n->surfaceCache());
  // Composited into an enclosing image, it is drawn where its geometry
  // says (the stage's units below an image that maps them one to one):
  // where it was is what a change of it invalidates there.
  if (c && c->painted && c->geometry.fits && !bitmapDraw_ && &r != &surface_->rasterizer())
    n->setDrawnBounds(c->geometry.device);
  // A 3D object never draws flat: with nothing in view (all behind the
  // eye, or off the window so its image waits) it draws nothing.
  if (c && c->geometry.fits && c->geometry.projected) {
    if (c->painted && c->geometry.outlineCount >= 3)
      return compositeProjectedCache(r, n, ct, clip, shiftX, shiftY, group);
    if (&r == &surface_->rasterizer()) n->setDrawnBounds(SRECT{});
    return true;
  }
  // Wholly off the window, it shows nothing: drawn uncached instead, a
  // scroll window's content would not be cut at the window.
  if (c && c->geometry.fits && c->offWindow && !bitmapDraw_ && &r == &surface_->rasterizer()) {
    n->setDrawnBounds(c->geometry.device);
    return true;
  }
  // A scroll window that covers no pixel shows nothing (its content drawn
  // uncached would show whole).
  if (c && c->geometry.empty && n->hasScrollRect()) {
    if (&r == &surface_->rasterizer()) n->setDrawnBounds(SRECT{});
    return true;
  }
  if (!c || !c->painted || !c->geometry.fits) return false;
  const int f = r.factor();
  if (c->geometry.transformed) return compositeTransformedCache(r, n, ct, clip, shiftX, shiftY, group);
  const SRECT s = c->placed();
  const int64_t x0 = s.xmin - shiftX, x1 = s.xmax - shiftX, y0 = s.ymin - shiftY, y1 = s.ymax - shiftY;
  const SRECT sub{clamp32(x0 * f), clamp32(x1 * f), clamp32(y0 * f), clamp32(y1 * f)};
  const bool onStage = &r == &surface_->rasterizer();
  if (onStage) n->setDrawnBounds(sub);
  // Outside masks and blend groups, untransformed in colour, the image is
  // copied onto the target's pixels (blended over them) rather than
  // rasterized as a fill. A copy ends the rasterizer's pass; in effect
  // only over the pixels it covers: one straddling the piece painted may
  // cut the piece (paintCutAtCopies), one beside it does nothing.
  PixelBuffer* target = r.target();
  PixelBuffer* source = c->filtered ? c->filtered.get() : c->content.get();
  const bool copies = !clip && !group && ct.kind == ColorTransformRecord::kIdentity && target && source &&
                      !target->drawHook() && !target->hardwareSide() && r.pixelFormat() != 0 &&
                      source->width() == s.xmax - s.xmin && source->height() == s.ymax - s.ymin;
  if (copies) {
    const SRECT& bounds = r.pixelBounds();
    const SRECT inside{clamp32(std::max<int64_t>(x0, bounds.xmin)), clamp32(std::min<int64_t>(x1, bounds.xmax)),
                       clamp32(std::max<int64_t>(y0, bounds.ymin)), clamp32(std::min<int64_t>(y1, bounds.ymax))};
    if (inside.xmin >= inside.xmax || inside.ymin >= inside.ymax) return true;
    if (!(inside == bounds)) noteStraddlingCopy(r, inside);
    // An opaque image (its background under everything, unfiltered, not a
    // turned window's cleared box) over all the region this pass paints
    // hides whatever is pending below it: that work is dropped, not
    // painted, and the target counts as holding content.
    const bool opaque = n->hasOpaqueBackground() && !c->filtered &&
                        !(n->hasScrollRect() && (c->key.b != 0 || c->key.c != 0));
    if (opaque && !bounds.isEmpty() && inside == bounds) {
      r.reset();
      r.setTargetHoldsContent(true);
      if (!bitmapDraw_) ++cacheCoveredResets_;
    } else {
      r.flush();
    }
    c->view.attachPixelBuffer(nullptr, 0, 0);
    PixelCopier copier(source);
    const SRECT from{clamp32(inside.xmin - x0), clamp32(inside.xmax - x0),
                     clamp32(inside.ymin - y0), clamp32(inside.ymax - y0)};
    SRECT written;
    copier.copyPixels(target, from, SPOINT{inside.xmin, inside.ymin}, nullptr, nullptr, false,
                      &written);
    c->view.attachPixelBuffer(source, source->width(), source->height());
    c->view.setHasAlpha(true);
    if (!bitmapDraw_) ++cacheComposites_, ++cacheCopies_;
    if (onStage) ++drawn_;
    return true;
  }
  if (fullyTransparent(ct) || !r.touchesClip(sub)) return true;
  // Fill positions are 16.16 pixels: an image beyond +-32767 pixels of the
  // target's origin is not on it.
  if (x0 <= -32768 || x1 >= 32768 || y0 <= -32768 || y1 >= 32768) return true;
  c->fill.release();
  MATRIX identity;
  c->fill.setBitmap(&ct, &c->view, identity, true, false);
  BitmapFillData* d = c->fill.bitmapData();
  if (!d) return true;
  d->inverse = MATRIX{};
  d->inverse.tx = int32_t(-x0 * 65536);
  d->inverse.ty = int32_t(-y0 * 65536);
  d->translateX = d->translateY = 0;
  c->fill.prepare(&r);
  c->edges[0] = RasterEdge{};
  c->edges[1] = RasterEdge{};
  c->edges[0].setLine(sub.xmin, sub.ymin, sub.xmin, sub.ymax);
  c->edges[1].setLine(sub.xmax, sub.ymax, sub.xmax, sub.ymin);
  c->edges[0].next = &c->edges[1];
  for (RasterEdge& e : c->edges) {
    e.rule = kRuleNonZero;
    e.fill0 = &c->fill;
  }
  landCacheShape(r, c->edges, &c->fill, clip, group, onStage);
  return true;
}

void StageRoot::landCacheShape(Rasterizer& r, RasterEdge* edges, FillSource* fill, FillSource* clip, LayerStack* group,
                               bool onStage) {
  r.addShape(edges, fill, clip, group);
  if (!bitmapDraw_) ++cacheComposites_;
  if (onStage) ++drawn_;
}

// An image painted through its cache matrix, drawn as a bitmap fill of its
// parallelogram on the target (smoothed).
bool StageRoot::compositeTransformedCache(Rasterizer& r, CoreDisplayObject* n, const ColorTransformRecord& ct,
                                          FillSource* clip, int64_t shiftX, int64_t shiftY, LayerStack* group) {
  const bool onStage = &r == &surface_->rasterizer();
  if (!prepareTransformedCache(r, n, ct, shiftX, shiftY, onStage)) return true;
  auto* c = static_cast<SurfaceCacheImage*>(n->surfaceCache());
  r.addShape(c->edges, &c->fill, clip, group);
  ++cacheComposites_;
  if (onStage) ++drawn_;
  return true;
}

// The fill and the four edges of that parallelogram, for the rasterizer
// and the GPU branch alike; false when nothing is to be drawn.
bool StageRoot::prepareTransformedCache(Rasterizer& r, CoreDisplayObject* n, const ColorTransformRecord& ct,
                                        int64_t shiftX, int64_t shiftY, bool onStage, bool testClip) {
  auto* c = static_cast<SurfaceCacheImage*>(n->surfaceCache());
  const int f = r.factor();
  const CacheGeometry& g = c->geometry;
  const double* m = g.toDevice;
  const Affine t{m[0], m[1], m[2], m[3], m[4] - double(shiftX) * f, m[5] - double(shiftY) * f};
  double corners[4][2];
  SRECT sub;
  cornersOf(t, g.shown.xmax - g.shown.xmin, g.shown.ymax - g.shown.ymin, corners, sub);
  if (onStage) n->setDrawnBounds(sub);
  if (fullyTransparent(ct) || (testClip && !r.touchesClip(sub))) return false;
  // The fill maps target pixels to image pixels in 16.16: every term must
  // fit, and the corners must be on the raster's grid.
  const Affine toPixels{t.a / f, t.b / f, t.c / f, t.d / f, t.tx / f, t.ty / f};
  Affine inv;
  if (!inverted(toPixels, inv)) return false;
  for (double v : {inv.a, inv.b, inv.c, inv.d, inv.tx, inv.ty})
    if (!(std::fabs(v) < 32767.0)) return false;
  for (const auto& p : corners)
    if (!(std::fabs(p[0]) < 1073741823.0 && std::fabs(p[1]) < 1073741823.0)) return false;
  c->fill.release();
  MATRIX identity;
  c->fill.setBitmap(&ct, &c->view, identity, true, true);
  BitmapFillData* d = c->fill.bitmapData();
  if (!d) return false;
  auto fixed = [](double v) { return int32_t(std::nearbyint(v * 65536.0)); };
  d->inverse = MATRIX{fixed(inv.a), fixed(inv.b), fixed(inv.c), fixed(inv.d), fixed(inv.tx), fixed(inv.ty), 0};
  d->translateX = d->translateY = 0;
  c->fill.prepare(&r);
  for (int i = 0; i < 4; ++i) {
    const auto& p = corners[i];
    const auto& q = corners[(i + 1) % 4];
    c->edges[i] = RasterEdge{};
    c->edges[i].setLine(int32_t(std::nearbyint(p[0])), int32_t(std::nearbyint(p[1])), int32_t(std::nearbyint(q[0])),
                        int32_t(std::nearbyint(q[1])));
    c->edges[i].next = i < 3 ? &c->edges[i + 1] : nullptr;
    c->edges[i].rule = kRuleNonZero;
    c->edges[i].fill0 = &c->fill;
  }
  return true;
}

// A 3D object's image drawn as the outline its projection gives, through
// a perspective-correct bitmap fill.
bool StageRoot::compositeProjectedCache(Rasterizer& r, CoreDisplayObject* n, const ColorTransformRecord& ct,
                                        FillSource* clip, int64_t shiftX, int64_t shiftY, LayerStack* group) {
  const bool onStage = &r == &surface_->rasterizer();
  if (!prepareProjectedCache(r, n, ct, shiftX, shiftY, onStage, true)) return true;
  auto* c = static_cast<SurfaceCacheImage*>(n->surfaceCache());
  landCacheShape(r, c->edges, &c->fill, clip, group, onStage);
  return true;
}

// The projected image's fill and outline edges, for the rasterizer and the
// GPU branch alike; false when nothing is to be drawn.
bool StageRoot::prepareProjectedCache(Rasterizer& r, CoreDisplayObject* n, const ColorTransformRecord& ct,
                                      int64_t shiftX, int64_t shiftY, bool onStage, bool testClip) {
  auto* c = static_cast<SurfaceCacheImage*>(n->surfaceCache());
  const CacheGeometry& g = c->geometry;
  const int f = r.factor();
  const double dx = double(shiftX) * f, dy = double(shiftY) * f;
  const int count = g.outlineCount;
  if (count < 3) {
    if (onStage) n->setDrawnBounds(SRECT{});
    return false;
  }
  SRECT sub{clamp32(int64_t(g.device.xmin) - int64_t(dx)), clamp32(int64_t(g.device.xmax) - int64_t(dx)),
            clamp32(int64_t(g.device.ymin) - int64_t(dy)), clamp32(int64_t(g.device.ymax) - int64_t(dy))};
  if (onStage) n->setDrawnBounds(sub);
  if (fullyTransparent(ct) || (testClip && !r.touchesClip(sub))) return false;
  // Target pixel centres to image pixels: the inverse of the image's
  // placement, read at device units (pixel + shift) x factor.
  Projection3D inv;
  if (!inverted3(g.imageToDevice, inv)) return false;
  double rows[3][3];
  for (int k = 0; k < 3; ++k) {
    rows[k][0] = inv.m[k][0] * f;
    rows[k][1] = inv.m[k][1] * f;
    rows[k][2] = inv.m[k][0] * dx + inv.m[k][1] * dy + inv.m[k][2];
  }
  c->fill.release();
  c->fill.setProjectedBitmap(&ct, &c->view, rows, (r.qualityFlags() & 1) != 0);
  c->fill.prepare(&r);
  for (int i = 0; i < count; ++i) {
    const double* p = g.outline[i];
    const double* q = g.outline[(i + 1) % count];
    RasterEdge& e = c->edges[i];
    e = RasterEdge{};
    e.setLine(clamp32(std::llround(p[0] - dx)), clamp32(std::llround(p[1] - dy)), clamp32(std::llround(q[0] - dx)),
              clamp32(std::llround(q[1] - dy)));
    e.next = i + 1 < count ? &c->edges[i + 1] : nullptr;
    e.rule = kRuleNonZero;
    e.fill0 = &c->fill;
  }
  return true;
}

bool StageRoot::drawnInThreeDApart(const CoreDisplayObject* n) const {
  if (bitmapDraw_ || !n->isThreeD()) return false;
  const CoreDisplayObject* top = n;
  for (int run = 0;; ++run) {
    const CoreDisplayObject* p = top->parent();
    if (!p || !p->isThreeD()) break;
    if (p->filterCount() || p->blendMode() >= 2 || run >= kMaxThreeDRun) return false;
    top = p;
  }
  if (top == n) return false;
  // The run lands on the stage's own pixels (or a plain image's).
  for (const CoreDisplayObject* p = top->parent(); p; p = p->parent())
    if (p->isThreeD() || (p->cachesAsSurface() && p->extras().hasCacheMatrix)) return false;
  return true;
}

bool StageRoot::drawsThreeDChildrenApart(const CoreDisplayObject* n) const {
  for (const CoreDisplayObject* c = n->firstChild(); c; c = c->nextSibling())
    if (c->isThreeD()) return drawnInThreeDApart(c);
  return false;
}

bool StageRoot::projection3D(const CoreDisplayObject* n, const MATRIX& given, const MATRIX& view,
                             Projection3D& out) const {
  const Transform3DRecord* t = transforms3D_ ? transforms3D_(n, lookupContext_) : nullptr;
  if (!t) return false;
  // The object's own 4 x 4 matrix (x' = m0 x + m4 y + m8 z + m12), or, drawn
  // in 3D with its parents, the run's: each parent's after its child's,
  // into the twips of the 2D object above the run.
  double m[16];
  for (int i = 0; i < 16; ++i) m[i] = t->local.m[i];
  MATRIX parent = given;
  if (drawnInThreeDApart(n)) {
    const CoreDisplayObject* top = n;
    while (drawnInThreeDApart(top)) {
      top = top->parent();
      const Transform3DRecord* pt = transforms3D_(top, lookupContext_);
      if (!pt) return false;
      double r[16];
      for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
          double v = 0;
          for (int k = 0; k < 4; ++k) v += double(pt->local.m[k * 4 + row]) * m[c * 4 + k];
          r[c * 4 + row] = v;
        }
      std::copy(r, r + 16, m);
    }
    if (CoreDisplayObject* above = top->parent())
      parent = scrolledMatrix(above, contextOf(above, root_context_).matrix);
  }
  // The nearest perspective (the object's own, an ancestor's, the stage's
  // default); without any, the default centred on the movie.
  ProjectionRecord fallback;
  const ProjectionRecord* pr = nearestProjectionRecord(n, projections_, lookupContext_, root_.get());
  if (!pr) {
    if (!movieRect_.isEmpty()) fallback.initForRect(nullptr, 4, movieRect_, 55.0);
    pr = &fallback;
  }
  const double factor = pr->factor != 0 ? pr->factor : 1;
  const double focalPixels = pr->focalLength / factor;
  const double va = view.getA(), vb = view.getB(), vc = view.getC(), vd = view.getD();
  // Depths are in the object's twips; on the device they scale as the
  // view does.
  const double s = std::hypot(va, vb);
  const double fr = focalPixels * 20.0 * s;
  // A placement that cannot be seen (no focal length, values past any
  // range) puts the whole object behind the eye: nothing is drawn.
  auto unseen = [&out] {
    out = Projection3D{};
    out.m[0][0] = out.m[1][1] = out.m[2][2] = 0;
    return true;
  };
  if (!(fr > 0) || !std::isfinite(fr)) return unseen();
  const double cx = pr->centreX * 20.0, cy = pr->centreY * 20.0;
  const double crx = va * cx + vc * cy + double(view.tx), cry = vb * cx + vd * cy + double(view.ty);
  const double pa = parent.getA(), pb = parent.getB(), pc = parent.getC(), pd = parent.getD();
  const double ptx = double(parent.tx), pty = double(parent.ty);
  // The object's twips (x, y, 0) into its parent's (X, Y, Z), then X and Y
  // to the device and Z to device units: rows of (x, y, 1).
  const double X[3] = {m[0], m[4], m[12]}, Y[3] = {m[1], m[5], m[13]}, Z[3] = {m[2], m[6], m[14]};
  for (int k = 0; k < 3; ++k) {
    const double xr = pa * X[k] + pc * Y[k] + (k == 2 ? ptx : 0);
    const double yr = pb * X[k] + pd * Y[k] + (k == 2 ? pty : 0);
    const double zr = Z[k] * s / fr;
    out.m[0][k] = xr + crx * zr;
    out.m[1][k] = yr + cry * zr;
    out.m[2][k] = zr + (k == 2 ? 1 : 0);
  }
  for (const auto& row : out.m)
    for (double v : row)
      if (!std::isfinite(v)) return unseen();
  return true;
}

bool StageRoot::unprojectToPlane(const CoreDisplayObject* n, double stageX, double stageY, double out[2]) const {
  if (!n || !n->isThreeD()) return false;
  Projection3D p, inv;
  const MATRIX& view = root_context_.matrix;
  if (!projection3D(n, matrixToStage(n).matrix, view, p) || !inverted3(p, inv)) return false;
  // The stage point on the device, then back along the eye's ray to the
  // object's plane.
  const double tx = stageX * 20.0, ty = stageY * 20.0;
  const double X = view.getA() * tx + view.getC() * ty + double(view.tx);
  const double Y = view.getB() * tx + view.getD() * ty + double(view.ty);
  const double u = inv.m[0][0] * X + inv.m[0][1] * Y + inv.m[0][2];
  const double v = inv.m[1][0] * X + inv.m[1][1] * Y + inv.m[1][2];
  const double w = inv.m[2][0] * X + inv.m[2][1] * Y + inv.m[2][2];
  // Behind the eye, or a plane seen edge on: no point of the plane.
  if (!(w > 0) || !std::isfinite(u / w) || !std::isfinite(v / w)) return false;
  out[0] = u / w / 20.0;
  out[1] = v / w / 20.0;
  return true;
}

bool StageRoot::projectedBounds(const CoreDisplayObject* n, SRECT& out, bool withoutStrokes) const {
  out = SRECT{};
  if (!n || !n->isThreeD()) return false;
  Projection3D p;
  const MATRIX& view = root_context_.matrix;
  if (!projection3D(n, matrixToStage(n).matrix, view, p)) return false;
  const SRECT flat = measureSubtree(n, MATRIX{}, withoutStrokes);
  if (flat.isEmpty()) return true;
  CacheGeometry g;
  const double x0 = flat.xmin, y0 = flat.ymin;
  placeProjected(g, p, Affine{1, 0, 0, 1, x0, y0}, double(flat.xmax) - x0, double(flat.ymax) - y0);
  if (g.outlineCount < 3) return true;
  // Device units back to the stage's twips.
  Affine back;
  if (!inverted(affineOf(view), back)) return true;
  double corners[4][2];
  cornersOf(followedBy(Affine{1, 0, 0, 1, double(g.device.xmin), double(g.device.ymin)}, back),
            double(g.device.xmax) - g.device.xmin, double(g.device.ymax) - g.device.ymin, corners, out);
  return true;
}

}  // namespace tq
