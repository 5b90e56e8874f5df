/*
 * Keeps painted images of objects cached as surfaces and draws those images in place of the
 * objects' content. updateCaches walks the display tree and gathers the cached nodes; paintCache
 * measures each with cacheGeometry, repaints its image through updateWalk when the key or the
 * content has changed, and runs the filters on it. compositeCache then adds the finished image to
 * a rasterizer as a rectangle with a bitmap fill. The geometry and the painted flag in
 * SurfaceCacheImage link the steps, so an image has to be painted before it can be composited.
 */
#include "render/stage/stage_cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bitmap/image/bitmap_size_rule.h"
#include "render/pixels/software_pixel_buffer.h"
#include "render/raster/render_surface.h"
#include "render/stage/display_geometry.h"
#include "render/stage/stage_root.h"
#include "render/stage/stage_walk.h"

namespace tq {

using namespace stagewalk;

namespace {

int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Division rounds towards negative infinity here, where plain division goes towards zero:
// floorDiv(-5, 4) is -2, and ceilDiv(-5, 4) is -1.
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
    // An output that does not cover its input is refused. paintCache relies on this when it copies
    // an input into the output at -xmin, -ymin.
    if (out.xmin > 0 || out.ymin > 0 || out.xmax < in.xmax || out.ymax < in.ymax) return false;
    // Offsets and sizes add up along the chain: a width of 100 grown to -4..104 and then, from
    // 0..108, to -2..110 ends with offX -6 and outW 112.
    offX += out.xmin;
    offY += out.ymin;
    outW = int64_t(out.xmax) - out.xmin;
    outH = int64_t(out.ymax) - out.ymin;
    if (outW > INT32_MAX / 4 || outH > INT32_MAX / 4) return false;
    if (steps) steps->push_back(out);
  }
  return true;
}

// Length of a matrix axis in target pixels per 20 units: a = 0.2, b = 0 at factor 4 gives 1.0.
double pixelScale(double a, double b, int factor) { return std::sqrt(a * a + b * b) * 20.0 / factor; }

std::unique_ptr<PixelBuffer> clearedBuffer(PixelLockOwner* owner, int32_t w, int32_t h) {
  auto b = std::make_unique<SoftwarePixelBuffer>(owner, w, h, PixelBuffer::k32BitAlpha, 0);
  if (!b->isValid()) return nullptr;
  b->clearLockedArea(nullptr);
  return b;
}

}  // namespace

CacheGeometry cacheGeometry(CoreDisplayObject* n, const MATRIX& matrix, int factor, int movieVersion) {
  CacheGeometry g;
  if (factor < 1) factor = 1;
  const SRECT b = measureSubtree(n, matrix);
  if (b.isEmpty()) return g;
  // Whole pixels around the device bounds; sizes in 64 bits before any
  // check (bounds near +-2^31 must not wrap into a size that passes).
  const int64_t x0 = floorDiv(b.xmin, factor), x1 = ceilDiv(b.xmax, factor);
  const int64_t y0 = floorDiv(b.ymin, factor), y1 = ceilDiv(b.ymax, factor);
  const int64_t w = x1 - x0, h = y1 - y0;
  if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX) return g;
  if (!isBitmapSizeAllowed(movieVersion, int32_t(w), int32_t(h))) return g;
  g.content = {int32_t(x0), int32_t(x1), int32_t(y0), int32_t(y1)};
  g.scaleX = pixelScale(matrix.getA(), matrix.getB(), factor);
  g.scaleY = pixelScale(matrix.getC(), matrix.getD(), factor);
  int64_t ox, oy, fw, fh;
  if (!filterSteps(n->filters(), w, h, g.scaleX, g.scaleY, nullptr, ox, oy, fw, fh)) return g;
  if (n->filterCount() && !isBitmapSizeAllowed(movieVersion, int32_t(fw), int32_t(fh))) return g;
  // The filters' offset moves the content origin to that of the final image, whose four edges must
  // fit in 32 bits before fits is set.
  const int64_t sx0 = x0 + ox, sy0 = y0 + oy;
  if (sx0 < INT32_MIN || sy0 < INT32_MIN || sx0 + fw > INT32_MAX || sy0 + fh > INT32_MAX) return g;
  g.shown = {int32_t(sx0), int32_t(sx0 + fw), int32_t(sy0), int32_t(sy0 + fh)};
  g.fits = true;
  return g;
}

SurfaceCacheImage::SurfaceCacheImage() = default;

SurfaceCacheImage::~SurfaceCacheImage() {
  // The fill and the view point at pixels owned by content or filtered, so they let go before the
  // members are destroyed.
  fill.release();
  view.attachPixelBuffer(nullptr, 0, 0);
}

// ---- the cache update before the paint ----

void StageRoot::updateCaches() {
  struct Level {
    RenderContext ctx;
  };
  struct Found {
    CoreDisplayObject* node;
    RenderContext ctx;
  };
  std::vector<Found> found;
  CoreDisplayObject* root = root_.get();
  // The top of the stack is the context of the current node's parent. Going down pushes a level
  // and each climb to a parent pops one, so siblings share the same context.
  std::vector<Level> levels{{root_context_}};
  for (CoreDisplayObject* n = root; n;) {
    const uint32_t flags = n->flags();
    bool descend = false;
    Level child{};
    // What the update walk never draws as content (invisible objects,
    // masks, clip layers) holds no image.
    if ((flags & CoreDisplayObject::kVisible) && !(flags & CoreDisplayObject::kIsMask) &&
        (!n->clipDepth() || n == root)) {
      child.ctx = childContext(levels.back().ctx, n);
      // Stored before the scroll shift is applied, because paintCache applies scrolledMatrix to
      // the node itself; storing the shifted matrix would scroll the content twice.
      if (n != root && n->cachesAsSurface()) found.push_back({n, child.ctx});
      // What lies below a scroll rectangle is drawn shifted by it.
      child.ctx.matrix = scrolledMatrix(n, child.ctx.matrix);
      descend = true;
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
  for (size_t i = found.size(); i-- > 0;) paintCache(found[i].node, found[i].ctx);
}

// Brings one node's image up to date. It leaves early with painted false if the geometry does not
// fit, with the old image kept if the object is off the window, and with only the origin updated
// if the key still matches. A null drawView means the view is root_context_.
void StageRoot::paintCache(CoreDisplayObject* n, const RenderContext& ctx, const RenderContext* drawView) {
  if (!n->surfaceCache()) n->setSurfaceCache(std::make_unique<SurfaceCacheImage>());
  auto* c = static_cast<SurfaceCacheImage*>(n->surfaceCache());
  // A bitmap draw paints at its own factor and quality (drawingRaster_
  // is its rasterizer then).
  const int f = bitmapDraw_ ? drawFactor_ : surface_->rasterizer().factor();
  const int version = list_.shapeHost().movieVersion();
  c->geometry = cacheGeometry(n, ctx.matrix, f, version);
  const CacheGeometry& g = c->geometry;
  if (!g.fits) {
    // Drawn uncached this frame (the walk descends instead).
    c->fill.release();
    c->painted = false;
    return;
  }
  // Off the window: kept as it is until it shows.
  const SRECT& full = surface_->fullBounds();
  const int64_t fx0 = floorDiv(full.xmin, f), fx1 = ceilDiv(full.xmax, f);
  const int64_t fy0 = floorDiv(full.ymin, f), fy1 = ceilDiv(full.ymax, f);
  if (!bitmapDraw_ && (g.shown.xmax <= fx0 || g.shown.xmin >= fx1 || g.shown.ymax <= fy0 || g.shown.ymin >= fy1)) return;

  // Moves the content to the image's pixel 0, 0. The shift is whole pixels, so only the subpixel
  // part shows in the key: at factor 4, an object whose left edge and tx are both 103 gets 103 -
  // 100 = 3, and after moving by 8 units 111 - 108 = 3 again, so its image is reused.
  const int64_t shiftX = int64_t(g.content.xmin) * f, shiftY = int64_t(g.content.ymin) * f;
  RenderContext own = ctx;
  own.matrix = scrolledMatrix(n, ctx.matrix);
  own.matrix.tx = clamp32(int64_t(own.matrix.tx) - shiftX);
  own.matrix.ty = clamp32(int64_t(own.matrix.ty) - shiftY);
  own.colorTransform = ColorTransformRecord();  // applied when composited
  const int32_t w = g.content.xmax - g.content.xmin, h = g.content.ymax - g.content.ymin;
  SurfaceCacheImage::Key k{int32_t(own.matrix.mode), own.matrix.a, own.matrix.b, own.matrix.c, own.matrix.d,
                           own.matrix.tx, own.matrix.ty, f, n->renderSettingsSerial(), w, h};
  if (c->painted && !c->contentStale && k == c->key) {
    c->originX = g.content.xmin;
    c->originY = g.content.ymin;
    return;
  }
  // The subtree's edges were built for the old image's matrix.
  if (c->painted && (k.a != c->key.a || k.b != c->key.b || k.c != c->key.c || k.d != c->key.d ||
                     k.tx != c->key.tx || k.ty != c->key.ty || k.mode != c->key.mode))
    for (CoreDisplayObject* d = n; d; d = CoreDisplayObject::nextInTree(d, n)) d->freeOwnRenderCache();
  // The fill still refers to the old pixels and goes before they are cleared or replaced. With
  // painted false, a later early return leaves the node without a usable image.
  c->fill.release();
  c->painted = false;
  PixelLockOwner* owner = surface_->rasterizer().host()->pixelLockOwner();
  if (!c->content || c->content->width() != w || c->content->height() != h) {
    c->view.attachPixelBuffer(nullptr, 0, 0);
    c->content = clearedBuffer(owner, w, h);
    if (!c->content) return;
  } else {
    c->content->clearLockedArea(nullptr);
  }

  if (!cacheRaster_) cacheRaster_ = std::make_unique<Rasterizer>(surface_->rasterizer().host());
  Rasterizer& r = *cacheRaster_;
  const SRECT clip{0, w, 0, h};
  r.attach(c->content.get(), &clip, f);
  r.setQualityFlags((bitmapDraw_ && drawingRaster_ ? *drawingRaster_ : surface_->rasterizer()).qualityFlags());
  r.reset();
  r.setDestinationAlpha(!n->hasOpaqueBackground());
  if (n->hasOpaqueBackground()) {
    const uint32_t bg = n->opaqueBackground();
    r.addBackground(uint8_t(bg), uint8_t(bg >> 8), uint8_t(bg >> 16), false, nullptr, 0);
  } else {
    r.addBackground(0, 0, 0, true, nullptr, 0);
  }
  RenderContext view = drawView ? *drawView : root_context_;
  view.matrix.tx = clamp32(int64_t(view.matrix.tx) - shiftX);
  view.matrix.ty = clamp32(int64_t(view.matrix.ty) - shiftY);
  // The walk has to see this rasterizer as the current one, and the previous one is put back
  // because a bitmap draw may still be using it.
  Rasterizer* const outer = drawingRaster_;
  drawingRaster_ = &r;
  updateWalk(r, n, view, &own, g.content.xmin, g.content.ymin);
  drawingRaster_ = outer;
  // Pending shapes are painted while the image is still attached; the filters below read its
  // finished pixels.
  r.flush();
  r.attach(nullptr, nullptr, f);

  // The filters, each into an image of its output's size.
  PixelBuffer* shown = c->content.get();
  c->filtered.reset();
  if (const NodeFilterList* list = n->filters()) {
    std::vector<SRECT> steps;
    int64_t ox, oy, fw, fh;
    if (!filterSteps(list, w, h, g.scaleX, g.scaleY, &steps, ox, oy, fw, fh)) return;
    std::unique_ptr<PixelBuffer> current;
    for (size_t i = 0; i < steps.size(); ++i) {
      const SRECT& out = steps[i];
      auto next = clearedBuffer(owner, out.xmax - out.xmin, out.ymax - out.ymin);
      if (!next) return;
      const SRECT in{0, shown->width(), 0, shown->height()};
      // A filter that fails leaves its input in place (the object shows
      // unfiltered by it rather than not at all).
      if (!list->filters[i]->apply(shown, in, next.get(), SPOINT{0, 0}, in, g.scaleX, g.scaleY)) {
        // The output is cleared of anything the failed filter wrote, then takes the input at its
        // place inside the larger image: with out.xmin = -4 each row starts 16 bytes in.
        next->clearLockedArea(nullptr);
        next->lock(nullptr, 0);
        shown->lock(nullptr, 0);
        for (int32_t y = 0; y < shown->height(); ++y)
          std::memcpy(next->bits() + int64_t(y - out.ymin) * next->rowBytes() - int64_t(out.xmin) * 4,
                      shown->bits() + int64_t(y) * shown->rowBytes(), size_t(shown->width()) * 4);
        shown->unlock(0);
        next->unlock(0);
      }
      // The previous image is freed by this move, so it has to follow the filter that read it, and
      // shown is pointed at the new one at once.
      current = std::move(next);
      shown = current.get();
    }
    c->filtered = std::move(current);
  }
  c->view.attachPixelBuffer(shown, shown->width(), shown->height());
  c->view.setHasAlpha(true);
  // The key and the flags are set only after painting and filtering have succeeded, so an
  // unfinished image is never taken for a current one.
  c->key = k;
  c->painted = true;
  c->contentStale = false;
  c->originX = g.content.xmin;
  c->originY = g.content.ymin;
  if (!bitmapDraw_) {
    ++cacheRepaints_;
    ++frameCacheRepaints_;
  }
}

bool StageRoot::compositeCache(Rasterizer& r, CoreDisplayObject* n, const ColorTransformRecord& ct, FillSource* clip,
                               int64_t shiftX, int64_t shiftY, LayerStack* group) {
  auto* c = static_cast<SurfaceCacheImage*>(n->surfaceCache());
  // False means there is no usable image and nothing was drawn. The later returns give true, also
  // when the image is transparent or outside the clip, since nothing is left to draw then.
  if (!c || !c->painted || !c->geometry.fits) return false;
  const int f = r.factor();
  const SRECT& s = c->geometry.shown;
  const int64_t x0 = s.xmin - shiftX, x1 = s.xmax - shiftX, y0 = s.ymin - shiftY, y1 = s.ymax - shiftY;
  const SRECT sub{clamp32(x0 * f), clamp32(x1 * f), clamp32(y0 * f), clamp32(y1 * f)};
  const bool onStage = &r == &surface_->rasterizer();
  // Recorded before the tests below, so a transparent or clipped object still has its bounds on
  // the stage.
  if (onStage) n->setDrawnBounds(sub);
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
  // Maps a target pixel back to an image pixel in 16.16: an image at x0 = 10 gets -655360. The
  // range test above keeps the product in 32 bits, as 32768 * 65536 would already be 2^31.
  d->inverse.tx = int32_t(-x0 * 65536);
  d->inverse.ty = int32_t(-y0 * 65536);
  d->translateX = d->translateY = 0;
  c->fill.prepare(&r);
  c->edges[0] = RasterEdge{};
  c->edges[1] = RasterEdge{};
  // The rectangle is given by its two vertical sides, left downwards and right upwards. The edges
  // and the fill live in the cache object, so they outlast this call.
  c->edges[0].setLine(sub.xmin, sub.ymin, sub.xmin, sub.ymax);
  c->edges[1].setLine(sub.xmax, sub.ymax, sub.xmax, sub.ymin);
  c->edges[0].next = &c->edges[1];
  for (RasterEdge& e : c->edges) {
    e.rule = kRuleNonZero;
    e.fill0 = &c->fill;
  }
  r.addShape(c->edges, &c->fill, clip, group);
  if (!bitmapDraw_) ++cacheComposites_;
  if (onStage) ++drawn_;
  return true;
}

}  // namespace tq
