// BitmapData.draw of a display subtree: the stage's update walk run into
// the bitmap's pixels with a rasterizer of its own, the subtree's root
// taken out of its place for the duration by a scope object that puts
// everything back on every way out (an exception from an allocation
// included).
#include <algorithm>
#include <cmath>

#include "surface/image/bitmap_image.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "render/pixels/software_pixel_buffer.h"
#include "render/raster/rect_ops.h"
#include "stage/render/display_geometry.h"
#include "stage/render/stage_cache.h"
#include "stage/render/stage_root.h"
#include "stage/render/stage_walk.h"

namespace tq {

namespace {

// The drawn root's saved state and the stage's draw settings, restored in
// the destructor.
class SubtreeDrawScope {
 public:
  SubtreeDrawScope(StageRoot* stage, CoreDisplayObject* n, RenderSurface* surface, bool& bitmapDraw, int& drawFactor,
                   int factor)
      : node_(n), saved_(n->placement()), bitmapDraw_(bitmapDraw), drawFactor_(drawFactor),
        outerDraw_(bitmapDraw), outerFactor_(drawFactor), wasBeingDrawn_(n->flags() & CoreDisplayObject::kBeingDrawn),
        offStage_(n->stage() != stage) {
    // Render data built for the stage's matrix are not the draw's.
    freeOwn();
    // A node off this stage is drawn with the stage's host for now.
    if (offStage_) {
      oldStage_ = n->stage();
      oldSurface_ = n->renderSurface();
      n->setStageRoot(stage, surface);
    }
    CoreDisplayObject::Placement neutral;
    neutral.matrix.setIdentity(saved_.matrix.form());
    n->setPlacementQuietly(neutral);
    n->setFlags(CoreDisplayObject::kBeingDrawn);
    bitmapDraw_ = true;
    drawFactor_ = factor;
  }
  ~SubtreeDrawScope() {
    freeOwn();
    if (offStage_) node_->setStageRoot(oldStage_, oldSurface_);
    node_->setPlacementQuietly(saved_);
    if (!wasBeingDrawn_) node_->clearFlags(CoreDisplayObject::kBeingDrawn);
    bitmapDraw_ = outerDraw_;
    drawFactor_ = outerFactor_;
  }
  SubtreeDrawScope(const SubtreeDrawScope&) = delete;
  SubtreeDrawScope& operator=(const SubtreeDrawScope&) = delete;

 private:
  void freeOwn() {
    for (CoreDisplayObject* d = node_; d; d = CoreDisplayObject::nextInTree(d, node_)) d->freeRenderCache();
  }
  CoreDisplayObject* node_;
  CoreDisplayObject::Placement saved_;
  bool& bitmapDraw_;
  int& drawFactor_;
  bool outerDraw_;
  int outerFactor_;
  bool wasBeingDrawn_;
  bool offStage_;
  DisplayStage* oldStage_ = nullptr;
  RenderSurface* oldSurface_ = nullptr;
};

// Whether the subtree shows target through a Bitmap (drawing it would read
// pixels the same paint writes).
bool showsTarget(CoreDisplayObject* n, const BitmapDataCore* target) {
  for (CoreDisplayObject* d = n; d; d = CoreDisplayObject::nextInTree(d, n))
    if (d->bitmapSource() == target) return true;
  return false;
}

constexpr double kLimit = 1073741824.0;  // 2^30: farther translations show nothing

using DrawCaches = std::vector<std::pair<CoreDisplayObject*, std::unique_ptr<NodeSurfaceCache>>>;

}  // namespace

void StageRoot::paintDrawCaches(CoreDisplayObject* n, const RenderContext& view, DrawCaches& saved) {
  // The stage's images were painted for its matrix and factor, and their
  // geometry drives its dirty rectangles: they wait aside, every one of
  // the subtree, while images of the draw's own take their place.
  for (CoreDisplayObject* d = n; d; d = CoreDisplayObject::nextInTree(d, n))
    if (d->surfaceCache()) saved.emplace_back(d, d->takeSurfaceCache());
  struct Found {
    CoreDisplayObject* node;
    RenderContext ctx;
    MATRIX parent;
  };
  std::vector<Found> found;
  std::vector<RenderContext> levels{view};
  for (CoreDisplayObject* d = n; d;) {
    const uint32_t flags = d->flags();
    bool descend = false;
    RenderContext child;
    // What the draw's walk shows as content; the root whatever its own
    // visibility or mask role.
    if (d == n || ((flags & CoreDisplayObject::kVisible) && !(flags & CoreDisplayObject::kIsMask) &&
                   !d->clipDepth())) {
      child = d == n ? view : stagewalk::childContext(levels.back(), d);
      if (d->cachesAsSurface()) found.push_back({d, child, levels.back().matrix});
      child.matrix = scrolledMatrix(d, child.matrix);
      descend = true;
    }
    if (descend && d->firstChild()) {
      levels.push_back(child);
      d = d->firstChild();
      continue;
    }
    CoreDisplayObject* next = nullptr;
    while (d != n) {
      if ((next = d->nextSibling())) break;
      d = d->parent();
      levels.pop_back();
    }
    d = next;
  }
  for (size_t i = found.size(); i-- > 0;) {
    if (!found[i].node->surfaceCache()) saved.emplace_back(found[i].node, nullptr);
    // The drawn object's own placement does not apply (it draws flat);
    // 3D objects inside it are projected under the draw's view.
    paintCache(found[i].node, found[i].ctx, &view, found[i].node == n ? nullptr : &found[i].parent);
  }
}

bool StageRoot::drawSubtree(CoreDisplayObject* n, BitmapDataCore* target, const SubtreeDraw& q, SRECT* changed) {
  *changed = SRECT{};
  PixelBuffer* pixels = target ? target->pixels() : nullptr;
  if (!n || !pixels || rendering_) return true;
  const double m[6] = {q.a, q.b, q.c, q.d, q.tx, q.ty};
  for (double v : m)
    if (!std::isfinite(v)) return true;
  if (std::fabs(q.tx) >= kLimit || std::fabs(q.ty) >= kLimit) return true;
  SRECT clip;
  rectIntersect(clip, q.clip, SRECT{0, target->width(), 0, target->height()});
  if (clip.isEmpty() || clip.xmin >= clip.xmax || clip.ymin >= clip.ymax) return true;

  Rasterizer& stageRaster = surface_->rasterizer();
  const bool ownQuality = q.factor == 1 || q.factor == 2 || q.factor == 4 || q.factor == 8 || q.factor == 16;
  int f = ownQuality ? q.factor : stageRaster.factor();
  int quality = stageRaster.qualityFlags();
  if (!ownQuality && !context_) {
    // The view is laid out with the first output (a draw from the first
    // frame's constructors comes earlier): the stage's quality then is the
    // one that layout gives, 4 sub-samples.
    f = 4;
    quality = (noSmoothing ? 0 : 1) | (quality4 ? 4 : 0);
  }
  // factor x the target's larger side stays below 32768.
  const int64_t side = std::max(target->width(), target->height());
  while (f >= 2 && int64_t(f) * side >= 32768) f /= 2;
  if (ownQuality) quality = f == 1 ? 0 : 1 | (q.best ? 4 : 0);

  // Other blend modes, and a subtree showing the target itself, paint into
  // a clear scratch buffer of the clip's size first.
  const bool scratch = q.blendMode != kBlendNormal || showsTarget(n, target);
  std::unique_ptr<PixelBuffer> own;
  PixelBuffer* into = pixels;
  SRECT rasterClip = clip;
  int64_t shiftX = 0, shiftY = 0;
  if (scratch) {
    const int32_t w = clip.xmax - clip.xmin, h = clip.ymax - clip.ymin;
    own = std::make_unique<SoftwarePixelBuffer>(stageRaster.host()->pixelLockOwner(), w, h, PixelBuffer::k32BitAlpha, 0);
    if (!own->isValid()) return false;
    own->clearLockedArea(nullptr);
    into = own.get();
    rasterClip = {0, w, 0, h};
    shiftX = clip.xmin;
    shiftY = clip.ymin;
  }

  // Object twips to the target's sub-pixels.
  RenderContext view;
  view.matrix.setIdentity(MatrixForm::kFloat);
  const double s = double(f) / 20.0;
  view.matrix.a = MATRIX::bits(float(q.a * s));
  view.matrix.b = MATRIX::bits(float(q.b * s));
  view.matrix.c = MATRIX::bits(float(q.c * s));
  view.matrix.d = MATRIX::bits(float(q.d * s));
  view.matrix.tx = int32_t(std::clamp<double>(std::nearbyint((q.tx - double(shiftX)) * f), INT32_MIN, INT32_MAX));
  view.matrix.ty = int32_t(std::clamp<double>(std::nearbyint((q.ty - double(shiftY)) * f), INT32_MIN, INT32_MAX));
  if (!list_.shapeHost().usesVersion8Rules()) view.matrix.toFixedForm();
  view.colorTransform = q.colorTransform;

  // The draw's perspective, chosen while the object is still in its place.
  if (const ProjectionRecord* near = nearestProjectionRecord(n, q.projections, q.projectionContext, root_.get())) {
    drawProjection_.initFrom(near, nullptr);
  } else {
    MATRIX identity;
    const int64_t cw = int64_t(clip.xmax) - clip.xmin, ch = int64_t(clip.ymax) - clip.ymin;
    drawProjection_.initForRect(&identity, f,
                                SRECT{0, int32_t(std::min<int64_t>(cw * 20, INT32_MAX)), 0,
                                      int32_t(std::min<int64_t>(ch * 20, INT32_MAX))},
                                55.0);
  }

  SRECT bounds;
  {
    // Ends after the scope: deferred purges run once its lists are gone.
    ResourcePass pass(list_.shapeHost().memoryTracker());
    SubtreeDrawScope scope(this, n, surface_, bitmapDraw_, drawFactor_, f);
    Rasterizer r(stageRaster.host());
    // The edges and fills the walk builds are prepared for this rasterizer:
    // they go, and the target is let go, before it does, on every way out.
    struct FreeDrawn {
      CoreDisplayObject* root;
      Rasterizer& raster;
      int factor;
      ~FreeDrawn() {
        for (CoreDisplayObject* d = root; d; d = CoreDisplayObject::nextInTree(d, root)) d->freeRenderCache();
        raster.attach(nullptr, nullptr, factor);
      }
    } freeDrawn{n, r, f};
    r.attach(into, &rasterClip, f);
    // Alpha and erase groups of the subtree act on a target that keeps
    // alpha, as they do in a draw of a bitmap with those modes.
    r.setDestinationAlpha(into->format() == PixelBuffer::k32BitAlpha);
    r.setQualityFlags(quality);
    r.setLinearAveraging(ownQuality && q.linear);
    r.reset();
    r.setTargetHoldsContent(true);
    Rasterizer* const outer = drawingRaster_;
    drawingRaster_ = &r;
    struct RasterSlot {
      Rasterizer*& slot;
      Rasterizer* outer;
      ~RasterSlot() { slot = outer; }
    } restoreSlot{drawingRaster_, outer};
    // Cached objects draw through images painted for the draw; the
    // stage's go back before the rasterizer their fills were prepared
    // for goes.
    struct PutBack {
      DrawCaches saved;
      ~PutBack() {
        for (auto& [node, cache] : saved) node->setSurfaceCache(std::move(cache));
      }
    } putBack;
    // Regions a profiler hears of are the target's pixels (a scratch
    // buffer starts at the clip's corner).
    const bool regions = regionSink_ && regionSink_->regionStart();
    if (regions) {
      regionSink_->clearRegionOffsets();
      regionSink_->pushRegionOffset(int32_t(std::clamp<int64_t>(shiftX * f, INT32_MIN, INT32_MAX)),
                                    int32_t(std::clamp<int64_t>(shiftY * f, INT32_MIN, INT32_MAX)));
    }
    struct RegionState {
      StageRegionSink* sink;
      CoreDisplayObject* root;
      // The drawn objects' changes were reported: their marks go, as at the
      // end of a stage's pass.
      ~RegionState() {
        if (!sink) return;
        sink->clearRegionOffsets();
        for (CoreDisplayObject* d = root; d; d = CoreDisplayObject::nextInTree(d, root)) {
          d->clearFlags(CoreDisplayObject::kRegionModified);
          if (CoreDisplayObject* a = d->associatedNode()) a->clearFlags(CoreDisplayObject::kRegionModified);
        }
      }
    } regionState{regions ? regionSink_ : nullptr, n};
    paintDrawCaches(n, view, putBack.saved);
    const uint64_t cachedAt = regions && n->cachesAsSurface() ? regionSink_->regionStart() : 0;
    if (!n->cachesAsSurface() || !compositeCache(r, n, view.colorTransform, nullptr, 0, 0, nullptr)) {
      updateWalk(r, n, view, &view, 0, 0);
    } else if (cachedAt) {
      regionSink_->reportRegion(".rend.update.cached.surface", n, measureSubtree(n, view.matrix, false, true),
                                cachedAt, f);
    }
    r.flush();
    bounds = measureSubtree(n, view.matrix, false, true);
    // Filters reach beyond the subtree's own bounds.
    for (CoreDisplayObject* d = n; d; d = CoreDisplayObject::nextInTree(d, n)) {
      auto* c = static_cast<SurfaceCacheImage*>(d->surfaceCache());
      if (!c || !c->painted || !c->geometry.fits) continue;
      const SRECT& g = c->geometry.shown;
      auto up = [f](int32_t v) { return int32_t(std::clamp<int64_t>(int64_t(v) * f, INT32_MIN, INT32_MAX)); };
      rectUnion(bounds, SRECT{up(g.xmin), up(g.xmax), up(g.ymin), up(g.ymax)}, bounds);
    }
  }
  if (bounds.isEmpty()) return true;
  // Sub-pixels to target pixels, widened by the anti-aliasing's pixel.
  auto px = [f](int32_t v, int64_t shift, int64_t grow) {
    const int64_t w = grow > 0 ? -int64_t(v) : int64_t(v);
    const int64_t fl = w >= 0 ? w / f : -((-w + f - 1) / f);
    const int64_t p = (grow > 0 ? -fl : fl) + shift + grow;
    return int32_t(std::clamp<int64_t>(p, INT32_MIN, INT32_MAX));
  };
  SRECT drawn{px(bounds.xmin, shiftX, -1), px(bounds.xmax, shiftX, 1), px(bounds.ymin, shiftY, -1),
              px(bounds.ymax, shiftY, 1)};
  rectIntersect(drawn, drawn, clip);
  if (drawn.isEmpty() || drawn.xmin >= drawn.xmax || drawn.ymin >= drawn.ymax) return true;
  if (!scratch) {
    *changed = drawn;
    return true;
  }
  BitmapImage image;
  image.attachPixelBuffer(own.get(), own->width(), own->height());
  image.setHasAlpha(true);
  BitmapDrawTransform at;
  at.tx = double(clip.xmin);
  at.ty = double(clip.ymin);
  const bool ok = BitmapDataCore::drawTransformed(target->host(), pixels, &image, at, nullptr, q.blendMode, drawn,
                                                  false, 1, changed);
  image.attachPixelBuffer(nullptr, 0, 0);
  return ok;
}

}  // namespace tq
