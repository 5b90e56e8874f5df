#include "stage/render/stage_root.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <deque>

#include "gc/collector/rooted_vector.h"
#include "platform/numeric/double_to_int.h"
#include "render/drawing/drawing_edges.h"
#include "render/raster/blend.h"
#include "render/raster/rect_ops.h"
#include "render/shapes/draw_shape.h"
#include "render/shapes/scale9_mapping.h"
#include "stage/render/display_geometry.h"
#include "stage/render/stage_blit.h"
#include "stage/render/stage_cache.h"
#include "stage/render/stage_walk.h"
#include "render/shapes/shape_bounds.h"

namespace tq {

using namespace stagewalk;

void stagewalk::drawNodeDrawing(CoreDisplayObject* n, const DrawingList& drawing, const RenderContext& ctx,
                                Scale9Mapping* scale9, StrokeCentreLines* lines) {
  ShapeTarget& t = n->shapeTarget();
  ShapeHost& host = t.host();
  ShapeBuild build;
  build.edges = &n->edgeList();
  build.fills = &n->fillList();
  build.rasterizer = n->rasterizer();
  build.strokeOutline = t.hasStage() && t.outlineCapture();
  build.outline = build.strokeOutline || host.stagelessOutlineCapture();
  build.minimumWidth = t.hasStage() ? t.stageFactor() : 1;
  build.maskMode = t.maskMode();
  build.centreLines = scale9 ? lines : nullptr;
  buildDrawingEdges(host, drawing, build, ctx.matrix, ctx.colorTransform, t.hasStage() ? t.stageFactor() : 4,
                    host.movieVersion(), scale9);
}

void stagewalk::addFieldGlyphFill(CoreDisplayObject* n, FieldGlyphRun& glyphs, int factor) {
  if (glyphs.glyphs.empty()) return;
  // Over everything the picture drew: after its fills in paint order.
  int32_t counter = 0;
  for (FillSource* f = n->fillList(); f; f = f->nextFill) counter = std::max(counter, int32_t(f->orderKey & 0xffff) + 1);
  FillSource* fill = n->addGlyphFill(counter, glyphs.perChannel);
  GlyphRunRecord* record = fill->glyphRunData();
  if (!record) {
    // Kind data that could not be made: the images still go back.
    glyphs.handBack();
    return;
  }
  record->setImageCache(glyphs.images);
  int64_t l = INT64_MAX, t = INT64_MAX, rt = INT64_MIN, b = INT64_MIN;
  for (size_t i = 0; i < glyphs.glyphs.size(); ++i) {
    const GlyphEntry& e = glyphs.glyphs[i];
    record->addGlyph(e, i < glyphs.settings.size() ? glyphs.settings[i] : GlyphSettings());
    l = std::min<int64_t>(l, e.left), rt = std::max<int64_t>(rt, e.right);
    t = std::min<int64_t>(t, e.top), b = std::max<int64_t>(b, e.bottom);
  }
  glyphs.glyphs.clear();
  // The rectangle of edges around the glyphs switches the fill on.
  const int64_t f = std::max(factor, 1);
  auto at = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, -0x3FFFFFFF, 0x3FFFFFFF)); };
  ShapeHost& host = n->shapeTarget().host();
  RasterEdge* left = host.allocateEdge();
  RasterEdge* right = left ? host.allocateEdge() : nullptr;
  if (!right) {
    if (left) {
      left->next = nullptr;
      freeEdgeList(host, &left);
    }
    return;
  }
  *left = RasterEdge{};
  *right = RasterEdge{};
  left->setLine(at(l * f), at(t * f), at(l * f), at(b * f));
  right->setLine(at(rt * f), at(b * f), at(rt * f), at(t * f));
  for (RasterEdge* e : {left, right}) {
    e->fill0 = fill;
    e->rule = kRuleEvenOdd;
  }
  right->next = n->edgeList();
  left->next = right;
  n->edgeList() = left;
  if (Rasterizer* r = n->rasterizer(); r && r->target()) fill->prepare(r);
}

void stagewalk::matchDrawingStrokeLines(CoreDisplayObject* n, bool wantLines) {
  uint32_t& flags = n->shapeTarget().nodeFlags();
  if ((n->edgeList() || n->fillList()) && bool(flags & kStrokeLinesFlag) != wantLines) n->freeRenderCache();
  flags = wantLines ? (flags | kStrokeLinesFlag) : (flags & ~kStrokeLinesFlag);
}

namespace {

int32_t sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The next node of a pre-order walk of root's subtree that keeps a stack of
// per-level states: descending pushes `child`, climbing pops.
// `leave` hears of each level as it is popped, with the node it belongs to.
template <class Level, class Leave>
CoreDisplayObject* advance(CoreDisplayObject* n, const CoreDisplayObject* root, bool descend,
                           std::vector<Level>& levels, const Level& child, Leave&& leave) {
  if (descend && n->firstChild()) {
    levels.push_back(child);
    return n->firstChild();
  }
  while (n != root) {
    if (CoreDisplayObject* s = n->nextSibling()) return s;
    n = n->parent();
    if (!n) return nullptr;
    leave(n, levels.back());
    levels.pop_back();
  }
  return nullptr;
}

template <class Level>
CoreDisplayObject* advance(CoreDisplayObject* n, const CoreDisplayObject* root, bool descend,
                           std::vector<Level>& levels, const Level& child) {
  return advance(n, root, descend, levels, child, [](CoreDisplayObject*, Level&) {});
}

// The clip layer of `parent` at `depth` whose clip reaches `clipDepth`.
CoreDisplayObject* clipLayerAt(CoreDisplayObject* parent, int32_t depth, uint16_t clipDepth) {
  for (CoreDisplayObject* c = parent ? parent->firstChild() : nullptr; c; c = c->nextSibling())
    if (c->depth() == depth && c->clipDepth() == clipDepth) return c;
  return nullptr;
}

// The device bounds of a cached object's shown image (sub-pixels); marks
// the image stale when a descendant changed. A flat object's geometry is
// kept for the cache update of the same frame (view: the stage's).
SRECT cachedBounds(CoreDisplayObject* n, const MATRIX& matrix, uint32_t flags, const Projection3D* projection,
                   uint64_t frame, const MATRIX& view) {
  const int f = n->stage() ? n->stage()->factor() : 1;
  const CacheGeometry g = cacheGeometry(n, matrix, f, n->list().shapeHost().movieVersion(), projection);
  if (flags & CoreDisplayObject::kDescendantChanged) {
    if (!n->surfaceCache()) n->setSurfaceCache(std::make_unique<SurfaceCacheImage>());
    auto* c = static_cast<SurfaceCacheImage*>(n->surfaceCache());
    c->contentStale = true;
    c->partial = false;
  }
  if (auto* c = static_cast<SurfaceCacheImage*>(n->surfaceCache()); c && !projection && !n->isThreeD()) {
    c->measured = g;
    c->measuredMatrix = matrix;
    c->measuredView = view;
    c->measuredFactor = f;
    c->measuredFrame = frame;
  }
  if (!g.fits) return measureSubtree(n, matrix, false, true);
  return g.device;
}

}  // namespace

StageRoot::StageRoot(DisplayList& list, RasterHost* host)
    : list_(list), root_(list.collector(), CoreDisplayObject::create(list)) {
  RenderSurface::assignRef(surface_, new RenderSurface(host));
  root_context_.matrix.setIdentity(list.shapeHost().usesVersion8Rules() ? MatrixForm::kFloat : MatrixForm::kFixed);
  CoreDisplayObject* root = root_.get();
  root->setMatrix(root_context_.matrix);
  root->setFlags(CoreDisplayObject::kVisible | CoreDisplayObject::kChanged);
  root->setName("root1");
  root->setStageRoot(this, surface_);
  list.setStageNode(root);
}

StageRoot::~StageRoot() {
  CoreDisplayObject* root = root_.get();
  root->freeRenderCacheTree();
  root->setStageRoot(nullptr, nullptr);
  if (list_.stageNode() == root) list_.setStageNode(nullptr);
  RenderSurface::assignRef(surface_, nullptr);
}

void StageRoot::setOutputWindow(DisplayContext* context) {
  context_ = context;
  surface_->setTarget(context ? context->pixelBuffer() : nullptr);
}

void StageRoot::setBackgroundColor(uint32_t argb, int32_t priority) {
  if (priority != -1 && backgroundPriority_ >= priority) return;
  if (argb != background_) {
    invalidateAll();
    background_ = argb;
    lastBackground_ = int32_t(argb);
  }
  if (priority != -1) backgroundPriority_ = priority;
}

void StageRoot::invalidateAll() {
  surface_->emptyDirtyList();
  surface_->invalidateRect(surface_->fullBounds(), true);
}

namespace {
std::atomic<ViewChangeListener> installedViewChangeListener{nullptr};
}  // namespace

void setViewChangeListener(ViewChangeListener listener) { installedViewChangeListener.store(listener); }

void StageRoot::applyViewChange() {
  surface_->recomputeFullBounds();
  invalidateAll();
  root_->invalidate(CoreDisplayObject::kChanged);
  const ViewChangeListener listener = installedViewChangeListener.load();
  if (!listener) return;
  // The children are taken first (a rooted list): what a listener does to
  // the tree neither skips nor repeats anybody; one it took off the stage
  // is not told.
  CoreDisplayObject* root = root_.get();
  PointerList<CoreDisplayObject> children(list_.collector());
  for (CoreDisplayObject* c = root->firstChild(); c; c = c->nextSibling())
    if (c->scriptPeer()) children.add(c);
  for (uint32_t i = 0; i < children.length(); ++i) {
    CoreDisplayObject* c = children.get(i);
    if (c->parent() == root) listener(c);
  }
}

void StageRoot::rasterMatrix(MATRIX& out) const {
  const int f = surface_->rasterizer().factor();
  out = root_context_.matrix;
  if (f == 1) return;
  MATRIX scale;
  if (out.isFloat()) scale.setScaleFloat(1.0f / float(f), 1.0f / float(f));
  else scale.setScaleFixed(0x10000 / f, 0x10000 / f);
  MATRIX view = root_context_.matrix;
  MATRIX::concat(view, scale, out);
}

bool StageRoot::inverseRasterMatrix(MATRIX& out) {
  RasterInverse& k = rasterInverse_;
  const int f = surface_->rasterizer().factor();
  if (k.factor != f || !(k.view == root_context_.matrix)) {
    MATRIX view;
    rasterMatrix(view);
    k.invertible = MATRIX::invert(view, k.inverse, view.form());
    k.view = root_context_.matrix;
    k.factor = f;
  }
  if (k.invertible) out = k.inverse;
  return k.invertible;
}

bool StageUnderlay::prepareImage(BackgroundThreadPool* pool) {
  if (!picture) return image.bits() != nullptr;
  return sink.show(*picture, image, pool);
}

SRECT StageRoot::underlayDestination(const StageUnderlay& u) const {
  if (!u.followsView) return u.destination;
  const SRECT& s = u.stageTwips;
  if (s.xmin >= s.xmax || s.ymin >= s.ymax) return {0, 0, 0, 0};
  MATRIX view;
  rasterMatrix(view);
  const SPOINT corners[4] = {{s.xmin, s.ymin}, {s.xmax, s.ymin}, {s.xmin, s.ymax}, {s.xmax, s.ymax}};
  SRECT d{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN};
  for (const SPOINT& c : corners) {
    const SPOINT p = view.transformPoint(c);
    d.xmin = std::min(d.xmin, p.x), d.xmax = std::max(d.xmax, p.x);
    d.ymin = std::min(d.ymin, p.y), d.ymax = std::max(d.ymax, p.y);
  }
  return d;
}

void StageRoot::computeViewMatrix(const SRECT& movieRect, const SRECT& windowRect, int shift, int32_t flags) {
  movieRect_ = movieRect;
  shift = std::clamp(shift, 0, 4);
  const int32_t u = 1 << shift;
  Rasterizer& r = surface_->rasterizer();
  viewLaidOut_ = true;
  if (viewFixed && r.factor() == u) return;
  const float t = 1.0f;
  SRECT w = windowRect;
  if (w.isEmpty() || w.xmax == w.xmin || w.ymax == w.ymin)
    w = {movieRect.xmin / 20, movieRect.xmax / 20, movieRect.ymin / 20, movieRect.ymax / 20};
  const int64_t wx0 = int64_t(w.xmin) * u, wx1 = int64_t(w.xmax) * u, wy0 = int64_t(w.ymin) * u,
                wy1 = int64_t(w.ymax) * u;
  const int64_t ww = wx1 - wx0, wh = wy1 - wy0;
  const int64_t mw = int64_t(movieRect.xmax) - movieRect.xmin, mh = int64_t(movieRect.ymax) - movieRect.ymin;
  const int mode = flags & 0xF;
  bool nearFit = false;
  if (mode == kShowAll && ww >= 1 && wh >= 1 && mw >= 1 && mh >= 1) {
    int64_t expected = ww > wh ? int64_t(float(ww) / float(mw) * float(mh)) : int64_t(float(wh) / float(mh) * float(mw));
    nearFit = std::llabs(expected - std::min(ww, wh)) < 2;
  }
  const bool useFloat = list_.shapeHost().usesVersion8Rules();
  float fsx = 0, fsy = 0;
  int32_t xsx = 0, xsy = 0;
  if (useFloat) {
    fsx = float(std::max<int64_t>(ww, 16)) / float(std::max<int64_t>(mw, 16));
    fsy = float(std::max<int64_t>(wh, 16)) / float(std::max<int64_t>(mh, 16));
  } else {
    auto q16 = [](int64_t num, int64_t den) {
      uint64_t q = (uint64_t(std::max<int64_t>(num, 16)) << 17) / uint64_t(std::max<int64_t>(den, 16));
      return int32_t(std::min<uint64_t>(q >> 1, 0x7FFFFFFF) + (q & 1));
    };
    xsx = q16(ww, mw);
    xsy = q16(wh, mh);
  }
  if (mode == kNoScale) {
    if (useFloat) {
      fsx = fsy = float(u) * contentScale * t / 20.0f;
    } else {
      int32_t c = numeric::saturatingDoubleToInt32(double(contentScale) * 65536.0);
      float scaled = float(int64_t(c) << shift) * t;
      xsx = xsy = numeric::saturatingDoubleToInt32(std::nearbyint(double(scaled))) / 20;
    }
  } else if (mode == kNoBorder) {
    fsx = fsy = std::max(fsx, fsy);
    xsx = xsy = std::max(xsx, xsy);
  } else if (mode == kShowAll && !nearFit) {
    fsx = fsy = std::min(fsx, fsy);
    xsx = xsy = std::min(xsx, xsy);
  }
  // Reference (movie twips) and anchor (window raster units).
  int64_t refX, refY, ax, ay;
  if (flags & kOriginMode) {
    refX = movieRect.xmin;
    refY = movieRect.ymin;
    ax = -wx0;
    ay = -wy0;
  } else {
    if (flags & kAlignLeft) {
      refX = movieRect.xmin;
      ax = wx0;
    } else if (flags & kAlignRight) {
      refX = movieRect.xmax;
      ax = wx1;
    } else {
      refX = (int64_t(movieRect.xmin) + movieRect.xmax) >> 1;
      ax = (wx0 + wx1) >> 1;
    }
    if (flags & kAlignTop) {
      refY = movieRect.ymin;
      ay = wy0;
    } else if (flags & kAlignBottom) {
      refY = movieRect.ymax;
      ay = wy1;
    } else {
      refY = (int64_t(movieRect.ymin) + movieRect.ymax) >> 1;
      ay = (wy0 + wy1) >> 1;
    }
  }
  // The products saturate: a huge stage rectangle pins the view instead of
  // wrapping it.
  int64_t tx, ty;
  if (useFloat) {
    tx = ax - numeric::saturatingDoubleToInt64(double(fsx * float(refX)));
    ty = ay - numeric::saturatingDoubleToInt64(double(fsy * float(refY)));
  } else {
    tx = ax - ((int64_t(xsx) * refX + 0x8000) >> 16);
    ty = ay - ((int64_t(xsy) * refY + 0x8000) >> 16);
  }
  // Letterboxing: a full-screen window's view fitted into its drawable.
  if (viewWindow_ && viewWindow_->isFullScreen() && hardwareRenderer() && contentScale == 1.0f) {
    const SRECT r = viewWindow_->drawableRect();
    const int64_t rw = int64_t(r.xmax) - r.xmin, rh = int64_t(r.ymax) - r.ymin;
    if (!r.isEmpty() && rw >= 1 && rh >= 1) {
      // The window in pixels (the movie's size when it has no area).
      const int64_t pw = int64_t(w.xmax) - w.xmin, ph = int64_t(w.ymax) - w.ymin;
      const float rx = float(rw) / float(std::max<int64_t>(pw, 1)), ry = float(rh) / float(std::max<int64_t>(ph, 1));
      const float m = std::min(rx, ry);
      fsx *= m;
      fsy *= m;
      xsx = numeric::saturatingDoubleToInt32(double(float(xsx) * m));
      xsy = numeric::saturatingDoubleToInt32(double(float(xsy) * m));
      auto scaled = [](float f, int64_t v) { return numeric::saturatingDoubleToInt64(double(f * float(v))); };
      if (rx < ry) {
        letterboxOffsetX = 0;
        letterboxOffsetY = sat((rh - scaled(rx, ph)) / 2);
        tx = scaled(rx, tx);
        ty = (int64_t(letterboxOffsetY) << shift) + scaled(rx, ty);
      } else {
        letterboxOffsetX = sat((rw - scaled(ry, pw)) / 2);
        letterboxOffsetY = 0;
        tx = (int64_t(letterboxOffsetX) << shift) + scaled(ry, tx);
        ty = scaled(ry, ty);
      }
      letterboxScale = m;
    }
  } else {
    letterboxScale = 1.0f;
    letterboxOffsetX = letterboxOffsetY = 0;
  }
  const int32_t ntx = sat(tx) & -u, nty = sat(ty) & -u;
  const int q = (shift > 0 && !noSmoothing ? 1 : 0) | (quality4 ? 4 : 0);
  MATRIX m;
  if (useFloat) {
    m.setIdentity(MatrixForm::kFloat);
    m.a = MATRIX::bits(fsx);
    m.d = MATRIX::bits(fsy);
  } else {
    m.setIdentity(MatrixForm::kFixed);
    m.a = xsx;
    m.d = xsy;
  }
  m.tx = ntx;
  m.ty = nty;
  MATRIX stored = root_context_.matrix;
  if (useFloat) stored.toFloatForm();
  else stored.toFixedForm();
  if (stored == m && r.factor() == u && r.qualityFlags() == q) return;
  r.setFactor(u);
  r.setQualityFlags(q);
  root_context_.matrix = m;
  applyViewChange();
}

// ---- the change calculation ----

void StageRoot::calculate() {
  if (!displayListChanged_) return;
  displayListChanged_ = false;
  // Timed only when there is a walk to do: an idle step asks nobody.
  StageSpan span(regionSink_, ".rend.calc");
  struct Level {
    RenderContext ctx;
    uint32_t inherited;
    // Stage coordinates are image coordinates below: no enclosing image is
    // painted through a cache matrix or a projection, nor shifted by a
    // scroll window.
    bool plain = true;
    // An enclosing object keeps an image (only then are changes noted up
    // the parents: a deep uncached tree is not walked once per change).
    bool cached = false;
    // An enclosing flat image was invalidated whole this walk (old and new
    // bounds): what is drawn into it changes nothing beyond that.
    bool covered = false;
  };
  using F = CoreDisplayObject;
  // The change bits an object passes down to its children (with the two
  // marks below, which live only in the walk's inherited word).
  constexpr uint32_t kChangeBits = F::kChanged | F::kPositionChanged | F::kBitmapPixelsChanged,
                     kOwnBits = kChangeBits | F::kPlacementChanged | F::kMaskChanged, kInsideMask = 0x4000000,
                     kUnderInvisible = 0x20000;
  static_assert(kOwnBits == 0x28140001 && kChangeBits == 0x8100001);
  CoreDisplayObject* root = root_.get();
  std::vector<Level> levels{{root_context_, 0}};
  // Images with filters repainted in part: their filtered pictures change
  // wherever the filters reach, invalidated once the rectangles inside
  // them are known (inner images first, so outer ones see them).
  LocalRootedVector<CoreDisplayObject*> filteredPartly(root ? Collector::collectorOf(root) : nullptr);
  // What the stage paints again, the images above the object paint again
  // too (each keeps its own list of what changed inside it).
  const Level* at = nullptr;  // the level of the object being invalidated's parent
  auto invalidate = [&at](CoreDisplayObject* n, RenderSurface* s, const SRECT& rect) {
    s->invalidateRect(rect, true);
    if (!at || at->cached) n->noteChangeToCaches(rect);
  };
  // A 3D object's image lands where its projection puts it.
  Projection3D placed;
  auto projectionFor = [&](const CoreDisplayObject* n, const MATRIX& parent, Projection3D& p) -> const Projection3D* {
    return n->isThreeD() && projection3D(n, parent, root_context_.matrix, p) ? &p : nullptr;
  };
  // An empty mask leaves what it masks whole: a mask turning empty (or
  // no longer empty) changes all of that, not only what lies in its
  // bounds, which is all a moved mask changes.
  auto maskEmptinessChanged = [&](CoreDisplayObject* n, const SRECT& was) {
    RenderSurface* s = n->renderSurface();
    if (!s || was.isEmpty() == n->stageBounds.isEmpty()) return;
    auto whole = [&](CoreDisplayObject* m) {
      const SRECT b = measureSubtree(m, contextOf(m, root_context_).matrix, false, true);
      if (b.isEmpty()) return;
      s->invalidateRect(b, true);
      m->noteChangeToCaches(b);
    };
    if (n->flags() & CoreDisplayObject::kIsMask) {
      if (CoreDisplayObject* m = n->maskPartner()) whole(m);
    } else if (n->clipDepth()) {
      for (CoreDisplayObject* c = n->nextSibling(); c && c->depth() <= n->clipDepth(); c = c->nextSibling()) whole(c);
    }
  };
  for (CoreDisplayObject* n = root; n;) {
    const Level& up = levels.back();
    at = &up;
    uint32_t flags = n->flags();
    if (!up.inherited && !(flags & (kChangeBits | F::kDescendantChanged))) {
      n = advance(n, root, false, levels, up);
      continue;
    }
    // A grid maps its content by the bounds of all of it: whatever changes
    // below moves every cell (its siblings' edges too), so the object
    // counts as changed itself.
    if (n != root && (flags & F::kDescendantChanged) && !n->extras().scale9Grid.isEmpty()) flags |= F::kChanged;
    Level child{childContext(up.ctx, n), up.inherited, up.plain,
                up.cached || (n != root && n->surfaceCache()), up.covered};
    if (n != root && (n->hasScrollRect() || (n->cachesAsSurface() && (n->extras().hasCacheMatrix || n->isThreeD()))))
      child.plain = false;
    if ((flags & CoreDisplayObject::kIsMask) || n->clipDepth()) child.inherited |= kInsideMask;
    if (!(flags & CoreDisplayObject::kVisible) && !(child.inherited & kInsideMask)) child.inherited |= kUnderInvisible;
    child.inherited |= flags & kOwnBits;
    if (child.inherited & kChangeBits) {
      n->freeRenderCache();
      RenderSurface* s = n->renderSurface();
      if ((flags & CoreDisplayObject::kDrawn) && s) invalidate(n, s, n->drawnBounds());
      n->setDrawnBounds(SRECT{});
      const SRECT was = n->stageBounds;
      n->stageBounds = contentBounds(n, child.ctx.matrix, true);
      if (n != root && ((flags & CoreDisplayObject::kIsMask) || n->clipDepth())) maskEmptinessChanged(n, was);
      // Under a scale-9 parent the shape is mapped cell by cell: it stays
      // inside the parent's transformed bounds, which are used instead.
      if (CoreDisplayObject* p = n->parent(); p && !p->extras().scale9Grid.isEmpty() && !n->stageBounds.isEmpty())
        n->stageBounds = measureSubtree(p, up.ctx.matrix);
      // A cached object shows its (filtered) image.
      const bool caches = n != root && n->cachesAsSurface();
      if (caches)
        n->stageBounds = cachedBounds(n, child.ctx.matrix, flags, projectionFor(n, up.ctx.matrix, placed),
                                      frameNumber_, root_context_.matrix);
      // Drawn into an image invalidated whole, a plain object's new bounds
      // lie inside the image's: a whole-pixel move of a cached object
      // invalidates its old and new image only, not each part again. (Its
      // old drawn bounds still count: it may have been drawn apart.)
      const bool inside =
          up.covered && !caches && !n->isThreeD() && !(child.inherited & kInsideMask);
      if (!inside && !(child.inherited & kUnderInvisible) && s && !n->stageBounds.isEmpty())
        invalidate(n, s, n->stageBounds);
      // Drawn into an enclosing image, the object has no drawn bounds on
      // the stage once a change above it (a colour transform the image is
      // only composited again for) cleared them: where it was in the image
      // is its last bounds.
      if (!inside && up.cached && !(flags & CoreDisplayObject::kDrawn) && !(child.inherited & kUnderInvisible) &&
          s && !was.isEmpty() && !(was == n->stageBounds))
        invalidate(n, s, was);
      if (caches && child.plain && !n->isThreeD() && !n->hasScrollRect() &&
          !(child.inherited & kInsideMask) && !(child.inherited & kUnderInvisible) && s &&
          !n->stageBounds.isEmpty())
        child.covered = true;
      n->clearFlags(kOwnBits | CoreDisplayObject::kDescendantChanged);
    } else {
      const bool partly = n != root && (flags & CoreDisplayObject::kDescendantChanged) && n->cachesAsSurface() &&
                          up.plain && !(child.inherited & kUnderInvisible) && markPartialRepaint(n, child.ctx.matrix);
      if (partly && n->filterCount()) filteredPartly.push_back(n);
      // A 3D child drawn in 3D with its parent lands apart from the
      // parent's image: turning it leaves that image as it is.
      const bool stands = !partly && n != root && (flags & CoreDisplayObject::kDescendantChanged) &&
                          n->cachesAsSurface() && n->isThreeD() &&
                          onlyThreeDChildrenChanged(n, child.ctx.matrix, projectionFor(n, up.ctx.matrix, placed));
      if (n != root && (flags & CoreDisplayObject::kDescendantChanged) && n->cachesAsSurface() && !partly && !stands) {
        // Something inside changed: the image is painted again and may
        // reach elsewhere through its filters. (Repainted in part, the
        // descendants' own rectangles cover what changes; with filters its
        // whole bounds are invalidated after the walk.)
        RenderSurface* s = n->renderSurface();
        if ((flags & CoreDisplayObject::kDrawn) && s) invalidate(n, s, n->drawnBounds());
        n->stageBounds = cachedBounds(n, child.ctx.matrix, flags, projectionFor(n, up.ctx.matrix, placed),
                                      frameNumber_, root_context_.matrix);
        if (!(child.inherited & kUnderInvisible) && s && !n->stageBounds.isEmpty()) invalidate(n, s, n->stageBounds);
      }
      n->clearFlags(CoreDisplayObject::kDescendantChanged | CoreDisplayObject::kPlacementChanged);
    }
    n = advance(n, root, true, levels, child);
  }
  at = nullptr;
  for (size_t i = filteredPartly.size(); i-- > 0;) {
    CoreDisplayObject* n = filteredPartly[i];
    takePartialRegions(n);
    RenderSurface* s = n->renderSurface();
    if (!s) continue;
    // Only where the filter carries the change: the rest of the filtered
    // image stands.
    if (takeFilterRegions(n)) continue;
    if (n->flags() & CoreDisplayObject::kDrawn) invalidate(n, s, n->drawnBounds());
    if (!n->stageBounds.isEmpty()) invalidate(n, s, n->stageBounds);
  }
}

// ---- the update walk ----

void StageRoot::updateWalk(Rasterizer& r, CoreDisplayObject* root, const RenderContext& view,
                           const RenderContext* rootContext, int64_t shiftX, int64_t shiftY) {
  // A cache image's rasterizer clips to the image: the stage bounds the
  // change calculation kept do not apply there.
  const bool cacheWalk = rootContext != nullptr;
  FillSource* const kTop = reinterpret_cast<FillSource*>(1);
  using Rows = MaskRows;
  struct Bracket {
    uint16_t clipDepth;
    FillSource* outer;
    Rows outerRows;
    // The profiler's span over the clip layer and what it masks: its
    // start (0: none), the layer's depth and bounds.
    uint64_t regionAt = 0;
    int32_t maskDepth = 0;
    SRECT regionBounds;
  };
  struct Level {
    RenderContext ctx;
    FillSource* clip;
    // The profiler's span over the object whose children this level
    // draws, ended once they are: its start (0: none), whether it drew
    // something itself and where.
    uint64_t regionAt = 0;
    bool regionScale9 = false;
    bool regionDrawn = false;
    SRECT regionBounds;
    std::vector<Bracket> brackets;
    int scale9 = -1;  // the grid mapping the children inherit (index into maps)
    int group = -1;   // the blend groups the children are drawn in (index into groups)
    // Below a 3D object drawn through its image: only the 3D children drawn
    // in 3D with it (the rest is in the image).
    bool apartOnly = false;
    // Below a scroll window drawn uncached: stage bounds are not where the
    // content lands (they ignore the window's scroll).
    bool shifted = false;
    Rows rows;
  };
  // The rows of the level whose node is being drawn (its masks').
  Rows drawRows;
  // Whether the node being drawn lies below such a window.
  bool drawShifted = false;
  // One stack per blend group met: its enclosing groups' levels and its own
  // (mode, number, the colour transform of the object, which its contents
  // then draw without). Shapes get private copies in addShape.
  std::deque<LayerStack> groups;
  auto enterGroup = [&](CoreDisplayObject* n, const Level& up, Level& child) {
    child.group = up.group;
    const uint8_t mode = n->blendMode();
    if (n == root || mode < LayerBlend::kLayer || mode > LayerBlend::kShader) return;
    LayerStack& s = groups.emplace_back();
    if (up.group >= 0) {
      s.copyFrom(groups[size_t(up.group)], &r);
      // The enclosing object's own shapes left their level at the bottom.
      while (s.depth > 0 && s.blendModes[s.depth - 1] == LayerBlend::kPass) {
        s.freeLevelTransform(s.depth - 1);
        s.shaders[s.depth - 1] = nullptr;
        --s.depth;
      }
    }
    if (s.depth >= LayerStack::kMaxDepth) {
      groups.pop_back();
      return;  // deeper nesting blends within the innermost group
    }
    const int level = s.depth++;
    s.blendModes[level] = mode;
    s.groupNumbers[level] = r.shapeNumber();
    NodeBlendShader* shader = mode == LayerBlend::kShader ? n->blendShader() : nullptr;
    s.shaders[level] = shader ? shader->contexts() : nullptr;
    r.nextShapeNumber();
    const ColorTransformRecord& ct = child.ctx.colorTransform;
    s.setLevelTransform(level, ct.kind != ColorTransformRecord::kIdentity ? &ct : nullptr, &r);
    child.ctx.colorTransform = ColorTransformRecord{};
    child.group = int(groups.size() - 1);
  };
  auto groupOf = [&](const Level& l) { return l.group >= 0 ? &groups[size_t(l.group)] : nullptr; };
  std::vector<Scale9Mapping> maps;
  const MatrixForm form = list_.shapeHost().usesVersion8Rules() ? MatrixForm::kFloat : MatrixForm::kFixed;
  // Regions of cached images' contents and bitmap draws are in their own
  // pixels: the object's content under the walk's matrix.
  auto regionBoundsOf = [&](CoreDisplayObject* n, const RenderContext& ctx) {
    return cacheWalk || bitmapDraw_ ? contentBounds(n, ctx.matrix) : n->stageBounds;
  };
  auto cachedBoundsOf = [&](CoreDisplayObject* n, const RenderContext& ctx) {
    return cacheWalk || bitmapDraw_ ? measureSubtree(n, ctx.matrix, false, true) : n->stageBounds;
  };
  auto closeBracket = [&](CoreDisplayObject* parent, const Bracket& b) {
    if (!b.regionAt) return;
    if (CoreDisplayObject* layer = clipLayerAt(parent, b.maskDepth, b.clipDepth)) {
      regionSink_->reportRegion(".rend.update.object.clipbracket", layer, b.regionBounds, b.regionAt, r.factor());
      regionsReported_ = true;
    }
  };
  // A level left: its open clip layers end, then the span over its object.
  auto leave = [&](CoreDisplayObject* node, Level& l) {
    for (size_t i = l.brackets.size(); i-- > 0;) closeBracket(node, l.brackets[i]);
    if (!l.regionAt) return;
    // An object with content of its own that was not drawn has no span; one
    // without any is an empty region its children's spans lie in.
    if (!l.regionDrawn && (drawsShape(node) || drawsDrawing(node) || node->bitmapSource() || drawsEditText(node) ||
                           drawsStaticText(node)))
      return;
    regionSink_->reportRegion(l.regionScale9 ? ".rend.update.object.scale9" : ".rend.update.object", node,
                              l.regionDrawn ? l.regionBounds : SRECT{}, l.regionAt, r.factor());
    regionsReported_ = true;
  };
  // Draws a node's shape under `clip`; returns the first fill (for a mask,
  // its clip fill) or null when nothing was queued. With `regionAt` the
  // object's update span ends with its region, or, for an object whose
  // children follow, is left to `container` to end after them.
  auto draw = [&](CoreDisplayObject* n, const RenderContext& ctx, FillSource* clip, bool mask,
                  Scale9Mapping* scale9 = nullptr, LayerStack* group = nullptr, uint64_t regionAt = 0,
                  Level* container = nullptr) -> FillSource* {
    const bool shape = drawsShape(n);
    // A script drawing masks by its fills, a bitmap by its rectangle (its
    // pixels play no part: the rectangle is the clip fill), text by its
    // picture (embedded glyphs by their outlines).
    const bool drawing = drawsDrawing(n);
    const bool bitmap = n->bitmapSource();
    const bool text = drawsEditText(n);
    const bool staticText = drawsStaticText(n);
    if (!shape && !drawing && !bitmap && !text && !staticText) return nullptr;
    if (!mask && fullyTransparent(ctx.colorTransform)) return nullptr;  // alpha 0 builds no edges
    // The span over the object's update, with its region, while a profiler
    // captures display objects.
    auto drawnRegion = [&] {
      if (!regionAt) return;
      if (container) {
        container->regionDrawn = true;
        container->regionBounds = regionBoundsOf(n, ctx);
        return;
      }
      regionSink_->reportRegion(scale9 ? ".rend.update.object.scale9" : ".rend.update.object", n,
                                regionBoundsOf(n, ctx), regionAt, r.factor());
      regionsReported_ = true;
    };
    // A bitmap landing 1:1 on whole pixels, outside masks, groups and
    // colour transforms, is copied rather than rasterized.
    const bool copies = bitmap && !mask && !shape && !drawing && !text && !staticText && !clip && !group && !scale9 &&
                        !isVideoNode(n) &&
                        ctx.colorTransform.kind == ColorTransformRecord::kIdentity;
    // A copy ends the paint's pass: what lies above it blends onto the
    // pixels written so far, which rounds partly covered pixels unlike one
    // pass does. Outside the region painted it does nothing; straddling it,
    // it may cut the region (paintCutAtCopies), so that the pass ends only
    // over the bitmap's pixels.
    if (!mask && !cacheWalk && !drawShifted && !r.touchesClip(n->stageBounds)) return nullptr;
    SRECT straddling = emptyRect();
    if (copies &&
        blitBitmap(n, r, ctx.matrix, false, blitHardware_, &straddling) == BlitResult::kDone) {
      if (!straddling.isEmpty()) noteStraddlingCopy(r, straddling);
      if (!bitmapDraw_) {
        n->setDrawnBounds(n->stageBounds);
        ++drawn_;
      }
      drawnRegion();
      return nullptr;
    }
    if (n->maskMode_ != mask) n->freeRenderCache();
    n->maskMode_ = mask;
    // The rows the field can show: its target's (the scroll window when an
    // ancestor scrolls: that ancestor draws through its own image) within
    // those its masks span. Its picture lasts while they, its placement
    // and the target's size do. Without a target or a mask nothing is
    // limited.
    int64_t textTop = 0, textBottom = 0;
    if (text)
      fieldRows(n, drawRows, r.target() ? int64_t(std::max(r.target()->height(), 0)) * r.factor() : 0, textTop,
                textBottom);
    if (drawing && !shape) matchDrawingStrokeLines(n, false);
    bool built = !n->edgeList() && !n->fillList();
    if (shape) {
      const DisplayCharacterDef* d = n->character();
      built = drawShapeCharacter(n->shapeTarget(), d->data.data(), int32_t(d->data.size()), d->tagCode, ctx.matrix,
                                 ctx.colorTransform, scale9, false, false);
    }
    // The drawing joins the shape's edges when they are (re)built; with no
    // shape, whenever the node has no render data.
    if (bitmap && built) {
      DrawingList picture;
      // Rasterized too, a bitmap lands where its snapping puts it.
      RenderContext placed = ctx;
      if (!mask) snapBitmapTranslation(placed.matrix, r.factor(), n->bitmapPixelSnapping);
      if (bitmapSourceDrawing(n, picture)) drawNodeDrawing(n, picture, placed);
      // Its sides and top and bottom on whole pixels when nothing else drew:
      // inwards, or outwards where what it gains reads clear or a smoothed
      // border would be cut. A mask's clip is not a picture to keep sharp:
      // it stays where its matrix puts it.
      if (!mask && !shape && !drawing && !text)
        snapBitmapRectangle(n->edgeList(), r.factor(), bitmapSourceGoesOut(n, placed.matrix, r.factor()));
    }
    if (drawing && built) drawNodeDrawing(n, *n->drawing(), ctx, scale9);
    if (text) TrackedResource::touch(n->fieldImageRecord());
    if (text && built) {
      StageSpan span(regionSink_, ".rend.text");
      DrawingList picture;
      FieldGlyphRun glyphs;
      if (editTextPainter()->fieldPictureAndGlyphs(n, ctx.matrix, r.factor(), textTop, textBottom, picture, glyphs))
        drawNodeDrawing(n, picture, ctx);
      addFieldGlyphFill(n, glyphs, r.factor());
    }
    if (staticText && built) {
      DrawingList picture;
      FieldGlyphRun glyphs;
      if (staticTextPainter()->staticTextPictureAndGlyphs(n, ctx.matrix, r.factor(), picture, glyphs) &&
          !picture.empty())
        drawNodeDrawing(n, picture, ctx);
      addFieldGlyphFill(n, glyphs, r.factor());
    }
    if (!n->edgeList()) return nullptr;
    FillSource* first = n->fillList();
    if (mask && (!first || first->kind != FillKind::ClipMask)) return nullptr;
    r.addShape(n->edgeList(), n->fillList(), mask && !clip ? kTop : clip, mask ? nullptr : group);
    if (!mask && !bitmapDraw_) {
      n->setDrawnBounds(n->stageBounds);
      ++drawn_;
    }
    drawnRegion();
    return first;
  };
  std::vector<Level> levels;
  Level top{};
  top.ctx = view;
  top.clip = nullptr;
  levels.push_back(std::move(top));
  const bool counted = !cacheWalk && !bitmapDraw_ && &r == &surface_->rasterizer();
  if (counted) ++walks_;
  const Level none{};  // what a node not descended into leaves
  for (CoreDisplayObject* n = root; n && !abortRequested;) {
    Level& up = levels.back();
    if (counted) ++walkVisits_;
    // Brackets of this list end at the first sibling beyond their depth.
    while (!up.brackets.empty() && n->depth() > up.brackets.back().clipDepth) {
      closeBracket(n->parent(), up.brackets.back());
      up.clip = up.brackets.back().outer;
      up.rows = up.brackets.back().outerRows;
      up.brackets.pop_back();
    }
    // An image that, composited, would draw nothing here: neither its
    // level nor its context is made.
    if (n != root && !cacheWalk && !bitmapDraw_ && !regionSink_ && !up.apartOnly && imageBesideTheRegion(r, n)) {
      n = advance(n, root, false, levels, none, leave);
      continue;
    }
    const uint32_t flags = n->flags();
    bool descend = false;
    Level child{};
    const uint64_t regionAt = regionSink_ ? regionSink_->regionStart() : 0;
    // A 3D object drawn in 3D with its parent lands after the parent's
    // image, never in it.
    if (n != root && (up.apartOnly ? !drawnInThreeDApart(n) : n->isThreeD() && drawnInThreeDApart(n))) {
      n = advance(n, root, false, levels, child, leave);
      continue;
    }
    // A subtree drawn into a bitmap shows its root whatever its own
    // visibility or mask role.
    const bool drawnRoot = bitmapDraw_ && n == root;
    if (!drawnRoot && (!(flags & CoreDisplayObject::kVisible) || (flags & CoreDisplayObject::kIsMask))) {
      // Invisible objects and script masks are not drawn as objects.
    } else if (n->clipDepth() && n != root) {
      RenderContext ctx = childContext(up.ctx, n);
      if (FillSource* f = draw(n, ctx, up.clip, true)) {
        up.brackets.push_back({n->clipDepth(), up.clip, up.rows, regionAt, n->depth(), regionBoundsOf(n, ctx)});
        up.clip = f;
        limitToMask(n, up.rows);
      }
      // An empty mask leaves the siblings it would mask unmasked.
    } else {
      if (counted) ++walkContexts_;
      child.ctx = n == root && rootContext ? *rootContext : childContext(up.ctx, n);
      child.clip = up.clip;
      child.rows = up.rows;
      child.shifted = up.shifted;
      if (CoreDisplayObject* m = drawnRoot ? nullptr : effectiveMask(n)) {
        RenderContext mctx = contextOf(m, view);
        if (FillSource* f = draw(m, mctx, up.clip, true)) {
          child.clip = f;
          limitToMask(m, child.rows);
        }
      }
      enterGroup(n, up, child);
      if ((n != root || !cacheWalk) && n->cachesAsSurface() &&
          compositeCache(r, n, child.ctx.colorTransform, child.clip, shiftX, shiftY, groupOf(child))) {
        // Drawn through its image: the subtree is not walked, but for the
        // 3D children drawn in 3D with it.
        if (regionAt) {
          regionSink_->reportRegion(".rend.update.cached.surface", n, cachedBoundsOf(n, child.ctx), regionAt,
                                    r.factor());
          regionsReported_ = true;
        }
        child.apartOnly = n->isThreeD() && drawsThreeDChildrenApart(n);
        n = advance(n, root, child.apartOnly, levels, child, leave);
        continue;
      }
      // A scroll window whose image would not fit draws its content here,
      // shifted by the window's origin and cut at the window as its image
      // would be.
      // Its descendants' stage bounds are not where they land, so the
      // window's own are what a change of it invalidates on the stage.
      if ((n != root || !cacheWalk) && n->hasScrollRect()) {
        const bool onStage = !bitmapDraw_ && &r == &surface_->rasterizer();
        if (!scrollWindowClip(r, n, child.ctx.matrix)) {
          if (onStage) n->setDrawnBounds(SRECT{});
          n = advance(n, root, false, levels, child, leave);
          continue;
        }
        if (onStage) n->setDrawnBounds(scrollWindowBounds(n, child.ctx.matrix));
        auto* c = static_cast<SurfaceCacheImage*>(n->surfaceCache());
        r.addShape(c->windowEdges, &c->windowClip, child.clip ? child.clip : kTop, nullptr);
        child.clip = &c->windowClip;
        child.ctx.matrix = scrolledMatrix(n, child.ctx.matrix);
        child.shifted = true;
      }
      Scale9Mapping scratch;
      Scale9Mapping* map = scale9MappingFor(n, up.ctx, up.scale9, form, maps, scratch, &child.scale9);
      drawRows = child.rows;
      drawShifted = child.shifted;
      Level* container = nullptr;
      if (regionAt && n->firstChild()) {
        child.regionAt = regionAt;
        child.regionScale9 = map != nullptr;
        container = &child;
      }
      draw(n, child.ctx, child.clip, false, map, groupOf(child), regionAt, container);
      descend = true;
    }
    n = advance(n, root, descend, levels, child, leave);
  }
}

int StageRoot::outlineBars(const SRECT& r, int32_t g, SRECT out[4]) {
  if (r.isEmpty() || r.xmin >= r.xmax || r.ymin >= r.ymax || g < 1) return 0;
  // In 64 bits: a rectangle near the coordinate limits does not wrap.
  const int32_t gx = int32_t(std::min<int64_t>(g, int64_t(r.xmax) - r.xmin));
  const int32_t gy = int32_t(std::min<int64_t>(g, int64_t(r.ymax) - r.ymin));
  out[0] = {r.xmin, r.xmin + gx, r.ymin, r.ymax};
  out[1] = {r.xmax - gx, r.xmax, r.ymin, r.ymax};
  out[2] = {r.xmin, r.xmax, r.ymin, r.ymin + gy};
  out[3] = {r.xmin, r.xmax, r.ymax - gy, r.ymax};
  return 4;
}

int StageRoot::stageBars(const SRECT& r, int32_t g, SRECT out[4]) const {
  SRECT bars[4];
  const int n = outlineBars(r, g, bars);
  // Only what lies on the surface: far-off coordinates reach neither the
  // rasterizer's edges nor the GPU's floats.
  const SRECT bounds = surface_->fullBounds();
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    rectIntersect(out[kept], bars[i], bounds);
    if (!out[kept].isEmpty()) ++kept;
  }
  return kept;
}

SRECT StageRoot::focusRasterRect() const {
  if (focusRect_.isEmpty()) return emptyRect();
  const SRECT r = root_context_.matrix.transformRect(focusRect_);
  if (r.isEmpty() || r.xmin >= r.xmax || r.ymin >= r.ymax) return emptyRect();
  // Out to whole pixels: the outline lands on the same pixels on either
  // output, unblended at its sides.
  const int64_t f = surface_->rasterizer().factor();
  auto snap = [f](int32_t v, bool up) {
    const int64_t w = up ? -int64_t(v) : int64_t(v);
    const int64_t floor = w >= 0 ? w / f : -((-w + f - 1) / f);
    return int32_t(std::clamp<int64_t>((up ? -floor : floor) * f, INT32_MIN, INT32_MAX));
  };
  return SRECT{snap(r.xmin, false), snap(r.xmax, true), snap(r.ymin, false), snap(r.ymax, true)};
}

void StageRoot::setFocusRect(const SRECT& twips, CoreDisplayObject* owner) {
  SRECT next = twips;
  if (next.isEmpty() || next.xmin >= next.xmax || next.ymin >= next.ymax) next = emptyRect();
  if (next.isEmpty()) owner = nullptr;
  if (next == focusRect_ && owner == focusOwner()) return;
  // The outline lies inside the rectangle: its area, old and new, repaints,
  // and so does the image it leaves and the one it comes into.
  repaintFocusImage();
  if (const SRECT old = focusRasterRect(); !old.isEmpty()) invalidateRectOnStage(old);
  focusRect_ = next;
  // Rooted in the owner's own collector, where its weak cell lives.
  focusOwner_.reset();
  if (owner) focusOwner_ = std::make_unique<GCRoot<GCWeakRef>>(Collector::collectorOf(owner), gcGetWeakRef(owner));
  repaintFocusImage();
  if (const SRECT now = focusRasterRect(); !now.isEmpty()) invalidateRectOnStage(now);
}

CoreDisplayObject* StageRoot::focusOwner() const {
  return focusOwner_ && focusOwner_->get() ? static_cast<CoreDisplayObject*>(focusOwner_->get()->get()) : nullptr;
}

CoreDisplayObject* StageRoot::focusImageHolder(const CoreDisplayObject* painting) const {
  if (focusRect_.isEmpty()) return nullptr;
  CoreDisplayObject* owner = focusOwner();
  if (!owner || owner->stage() != this) return nullptr;
  const CoreDisplayObject* root = root_.get();
  for (CoreDisplayObject* p = owner; p && p != root; p = p->parent()) {
    if (p == painting) return p;
    if (!p->cachesAsSurface()) continue;
    // An image that does not fit is not drawn: its subtree goes into the
    // next image up, or onto the stage.
    const auto* c = static_cast<const SurfaceCacheImage*>(p->surfaceCache());
    if (c && c->painted && c->geometry.fits) return p;
  }
  return nullptr;
}

void StageRoot::repaintFocusImage() {
  if (focusRect_.isEmpty()) return;
  CoreDisplayObject* owner = focusOwner();
  if (!owner || owner->stage() != this) return;
  const CoreDisplayObject* root = root_.get();
  // The images above the nearest one composite it: its change repaints
  // them too.
  for (CoreDisplayObject* p = owner; p && p != root; p = p->parent())
    if (p->cachesAsSurface()) {
      p->markCachedImageStale();
      p->invalidate(CoreDisplayObject::kChanged);
      return;
    }
}

void StageRoot::setRedrawRegions(bool on, uint32_t argb) {
  if (showRedrawRegions_ && !on) invalidateAll();
  showRedrawRegions_ = on;
  redrawRegionColor_ = argb | 0xFF000000u;
}


void StageRoot::paintRegion(const SRECT& pixels, const SRECT& outline) {
  PixelBuffer* target = surface_->target();
  if (!target) return;
  DisplayContextLock* lock = context_ ? &context_->lock() : nullptr;
  if (lock) {
    lock->lock();
    lock->recordUser(1, nullptr);
  }
  Rasterizer& r = surface_->rasterizer();
  r.attach(target, &pixels, r.factor());
  r.reset();
  // Alpha and erase groups show only where the target keeps its alpha.
  r.setDestinationAlpha(transparentBackground);
  if (transparentBackground) {
    r.addBackground(0, 0, 0, true, nullptr, 0);
  } else {
    uint32_t c = background_;
    r.addBackground(uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), false, nullptr, 0);
  }
  // The video plane lowest, then the 3D layer's picture.
  int32_t records[2][8];
  BitmapImage* images[2];
  int underlays = 0;
  for (StageUnderlay* under : {videoUnderlay.get(), underlay.get()}) {
    if (!under) continue;
    const SRECT d = underlayDestination(*under);
    if (!under->drawableAt(d) || !under->prepareImage(videoPool_ ? videoPool_(videoPoolData_) : nullptr)) continue;
    const SRECT& s = under->source;
    const int32_t record[8] = {d.xmin, d.xmax, d.ymin, d.ymax, s.xmin, s.xmax, s.ymin, s.ymax};
    std::copy(record, record + 8, records[underlays]);
    images[underlays++] = &under->image;
  }
  const bool withUnderlay = underlays > 0;
  if (withUnderlay) r.addImageRects(records, images, underlays, false);
  updateWalk(r, root_.get(), root_context_, nullptr, 0, 0);
  const bool cut = cutAfterWalk(r);
  // The outlines above everything the walk drew, the focus's first.
  const int f = r.factor();
  OutlineShape focusShape, regionShape;
  SRECT bars[4];
  if (!focusImageHolder(nullptr)) focusShape.add(r, bars, stageBars(focusRasterRect(), 3 * f, bars), 0xFFFFFF00u);
  regionShape.add(r, bars, stageBars(outline, f, bars), redrawRegionColor_);
  if (abortRequested || cut) {
    r.reset();
  } else {
    r.flush();
    addPresentedRect(pixels);
    if (context_) context_->presentRect(pixels);
  }
  if (withUnderlay) r.releaseImageRectFills();
  if (lock) lock->unlock();
}

void StageRoot::paintCutAtCopies(Rasterizer& r, const SRECT& region,
                                 const std::function<void(const SRECT&, bool)>& paint) {
  // A cut is bounded by the images over the region; past this many pieces
  // (images stacked by the thousand) copies end the pass where they are.
  constexpr int kMostPieces = 256;
  Rasterizer* const outerRaster = cutRaster_;
  const bool outerWanted = cutWanted_, outerStraddled = straddled_;
  const SRECT outerAt = cutAt_;
  const uint64_t outerEdges = straddleEdges_;
  std::vector<std::pair<SRECT, bool>> pieces{{region, false}};
  int painted = 0;
  while (!pieces.empty()) {
    const auto [piece, retry] = pieces.back();
    pieces.pop_back();
    cutRaster_ = ++painted <= kMostPieces ? &r : nullptr;
    cutWanted_ = straddled_ = false;
    // A dropped paint composited and drew nothing that shows: its counts go.
    const uint64_t composites = cacheComposites_, copies = cacheCopies_,
                   resets = cacheCoveredResets_;
    const uint32_t drawn = drawn_;
    paint(piece, retry);
    if (!cutWanted_ || abortRequested) continue;
    cacheComposites_ = composites;
    cacheCopies_ = copies;
    cacheCoveredResets_ = resets;
    drawn_ = drawn;
    const SRECT in = cutAt_;
    if (in.ymin > piece.ymin)
      pieces.push_back({SRECT{piece.xmin, piece.xmax, piece.ymin, in.ymin}, true});
    if (in.ymax < piece.ymax)
      pieces.push_back({SRECT{piece.xmin, piece.xmax, in.ymax, piece.ymax}, true});
    if (in.xmin > piece.xmin)
      pieces.push_back({SRECT{piece.xmin, in.xmin, in.ymin, in.ymax}, true});
    if (in.xmax < piece.xmax)
      pieces.push_back({SRECT{in.xmax, piece.xmax, in.ymin, in.ymax}, true});
    pieces.push_back({in, true});
  }
  cutRaster_ = outerRaster;
  cutWanted_ = outerWanted;
  straddled_ = outerStraddled;
  cutAt_ = outerAt;
  straddleEdges_ = outerEdges;
}

void StageRoot::noteStraddlingCopy(const Rasterizer& r, const SRECT& inside) {
  if (cutRaster_ != &r || straddled_) return;
  straddled_ = true;
  cutAt_ = inside;
  straddleEdges_ = r.edgesTaken();
}

bool StageRoot::cutAfterWalk(const Rasterizer& r) {
  cutWanted_ = cutRaster_ == &r && straddled_ && r.edgesTaken() != straddleEdges_;
  return cutWanted_;
}

void StageRoot::addPresentedRect(const SRECT& pixels) {
  if (presentedCount_ == 4) RenderSurface::mergeBestPair(true, presentedCount_, presented_, presentedAreas_);
  if (presentedCount_ > 3) return;
  SRECT rect = pixels;
  if (!visibleRect.isEmpty()) rectIntersect(rect, rect, visibleRect);
  if (rect.isEmpty() || rect.xmin > rect.xmax || rect.ymin > rect.ymax) return;
  presented_[presentedCount_] = rect;
  presentedAreas_[presentedCount_] = rectArea(rect);
  ++presentedCount_;
}

void StageRoot::renderFrame() {
  // Memory the pass draws from (a field's image its fill list names) is
  // not freed under it: purges of such memory wait for the pass's end.
  ResourcePass pass(list_.shapeHost().memoryTracker());
  rendering_ = true;
  drawn_ = 0;
  frameCacheRepaints_ = 0;
  ++frameNumber_;
  if (regionSink_) regionSink_->clearRegionOffsets();
  step("calculate");
  calculate();
  const int f = surface_->rasterizer().factor();
  // A GPU frame with nothing to redraw is not begun: the context's lock,
  // and its record of the last user, stay as another user (the 3D device)
  // left them, so an idle stage does not make that user restore its state.
  const bool gpuIdle = hardwareRenderer() && surface_->target() && surface_->dirtyCount() == 0;
  if (context_ && !gpuIdle) {
    step("begin");
    if (!context_->beginFrame(f)) {
      // Nothing is painted; the next frame repaints everything.
      invalidateAll();
      rendering_ = false;
      return;
    }
  }
  if (void* gpu = hardwareRenderer(); gpu && surface_->target()) {
    // Any change redraws the whole stage on the GPU; cached images are
    // painted in software first, as for the rasterizer, and filtered on
    // the GPU where it has every filter of the object.
    if (surface_->dirtyCount() > 0) {
      if (!gpuBeginFrame(gpu)) {
        // Nothing is painted; the next frame repaints everything.
        invalidateAll();
        if (context_) context_->endFrame();
        rendering_ = false;
        return;
      }
      gpuFilters_ = gpu;
      updateCaches();
      gpuFilters_ = nullptr;
      step("paint");
      gpuFrame(gpu);
      // The GPU draws the whole stage; the redraw region outlined is the
      // one the rasterizer would repaint, clipped to its rectangles.
      SRECT clips[RenderSurface::kMaxDirty], region = emptyRect();
      int n = 0;
      if (showRedrawRegions_) {
        surface_->reduceOverlaps();
        n = dirtyPixelRects(f, clips, &region);
      }
      gpuOutlines(gpu, region, clips, n);
    }
    if (regionsReported_) clearRegionMarks();
    step("clear");
    surface_->clearDirtyUnion();
    surface_->emptyDirtyList();
    step("end");
    if (!gpuIdle) context_->endFrame();
    rendering_ = false;
    return;
  }
  SRECT kept[RenderSurface::kMaxDirty], region = emptyRect();
  int n = 0;
  if (surface_->dirtyCount() > 0 && surface_->target()) updateCaches();
  if (surface_->dirtyCount() > 0 && surface_->target()) {
    step("reduce");
    surface_->reduceOverlaps();
    n = dirtyPixelRects(f, kept, &region);
  }
  if (!showRedrawRegions_) region = emptyRect();
  // A rectangle may be painted only where something changed in it: the
  // rest of it would be painted as it stands (a region paints from the
  // background up). Not with the redraw outline, which the whole rectangle
  // shows, nor for a telemetry sink, which hears of the rectangles as
  // painted. Each part walks the tree again, so the parts are painted only
  // when the pixels they leave outweigh those walks, as the last frame's
  // walks cost (a visit, and a context made, each counted as so many
  // pixels painted).
  const bool mayPart = !showRedrawRegions_ && !regionSink_ && !surface_->changedOverflow() && walks_ > 0;
  const int64_t perWalk =
      mayPart ? (kVisitPixels * int64_t(walkVisits_) + kContextPixels * int64_t(walkContexts_)) / int64_t(walks_) : 0;
  walks_ = walkVisits_ = walkContexts_ = 0;
  const int s = std::countr_zero(unsigned(f));
  SRECT parts[RenderSurface::kMaxChanged];
  for (int i = 0; i < n && !abortRequested; ++i) {
    step("paint");
    int count = 0;
    int64_t partArea = 0;
    for (int j = 0; mayPart && j < surface_->changedCount(); ++j) {
      const SRECT& c = surface_->changedRect(j);
      SRECT& part = parts[count];
      rectIntersect(part, kept[i], SRECT{c.xmin >> s, c.xmax >> s, c.ymin >> s, c.ymax >> s});
      if (part.isEmpty() || part.xmin >= part.xmax || part.ymin >= part.ymax) continue;
      partArea += rectArea(part);
      ++count;
    }
    if (!mayPart || count == 0 || rectArea(kept[i]) - partArea <= int64_t(count - 1) * perWalk) {
      paintCutAtCopies(surface_->rasterizer(), kept[i],
                       [&](const SRECT& piece, bool) { paintRegion(piece, region); });
      continue;
    }
    ++paintedInParts_;
    for (int j = 0; j < count && !abortRequested; ++j)
      paintCutAtCopies(surface_->rasterizer(), parts[j],
                       [&](const SRECT& piece, bool) { paintRegion(piece, region); });
  }
  if (regionsReported_) clearRegionMarks();
  step("clear");
  surface_->clearDirtyUnion();
  surface_->emptyDirtyList();
  if (context_) {
    step("end");
    context_->endFrame();
  }
  rendering_ = false;
}

int StageRoot::dirtyPixelRects(int f, SRECT* out, SRECT* unionRaster) const {
  int n = 0;
  const int s = std::countr_zero(unsigned(f));
  for (int i = 0; i < surface_->dirtyCount() && n < RenderSurface::kMaxDirty; ++i) {
    SRECT p = surface_->dirtyRect(i);
    if (p.isEmpty()) continue;
    p = {p.xmin >> s, p.xmax >> s, p.ymin >> s, p.ymax >> s};
    if (p.xmin < p.xmax && p.ymin < p.ymax) out[n++] = p;
  }
  // The painted bounds in raster units: the union of the pixel rectangles.
  SRECT u = emptyRect();
  for (int i = 0; i < n; ++i) rectUnion(u, out[i], u);
  if (!u.isEmpty()) {
    auto scale = [f](int32_t v) { return int32_t(std::clamp<int64_t>(int64_t(v) * f, INT32_MIN, INT32_MAX)); };
    u = {scale(u.xmin), scale(u.xmax), scale(u.ymin), scale(u.ymax)};
  }
  *unionRaster = u;
  return n;
}

void StageRoot::freeRenderCaches() { root_->freeRenderCacheTree(); }

void StageRoot::clearRegionMarks() {
  // After every rectangle of the pass: an object painted in several of
  // them reports its change in each.
  regionsReported_ = false;
  CoreDisplayObject* top = root_.get();
  for (CoreDisplayObject* n = top; n; n = CoreDisplayObject::nextInTree(n, top)) {
    n->clearFlags(CoreDisplayObject::kRegionModified);
    // Its partner may live off this tree; its change was reported with n.
    if (CoreDisplayObject* a = n->associatedNode()) a->clearFlags(CoreDisplayObject::kRegionModified);
  }
}

}  // namespace tq
