// The stage's hit walk: which interactive object lies under a point, from
// the geometry the paint builds. See stage_root.h for the rules; the walk
// runs in raster units (window pixels times the supersampling factor).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "gc/collector/collector.h"
#include "gc/collector/rooted_vector.h"
#include "render/raster/rasterizer.h"
#include "render/raster/rect_ops.h"
#include "render/drawing/drawing_edges.h"
#include "render/gles/stroke_mesh.h"
#include "render/shapes/draw_shape.h"
#include "render/shapes/edge_builder.h"
#include "stage/render/button_records.h"
#include "stage/render/display_geometry.h"
#include "stage/render/edit_text_painter.h"
#include "stage/render/stage_cache.h"
#include "stage/render/stage_root.h"
#include "stage/render/stage_walk.h"

namespace tq {

using namespace stagewalk;

namespace {

// The flags the change calculation reads as "changed": cached geometry of
// such a node (or of anything below it) no longer matches its matrix.
constexpr uint32_t kHitChangeBits = 0x8100001;
constexpr int64_t kNoDistance = std::numeric_limits<int64_t>::max();

bool rectContains(const SRECT& r, SPOINT p) {
  return !r.isEmpty() && p.x >= r.xmin && p.x <= r.xmax && p.y >= r.ymin && p.y <= r.ymax;
}

// Grows `into` by r (empty rectangles add nothing).
void addBounds(SRECT& into, const SRECT& r) {
  if (r.isEmpty()) return;
  if (into.isEmpty()) into = r;
  else rectUnion(into, into, r);
}

bool rectInside(const SRECT& inner, const SRECT& outer) {
  return !inner.isEmpty() && !outer.isEmpty() && inner.xmin >= outer.xmin && inner.xmax <= outer.xmax &&
         inner.ymin >= outer.ymin && inner.ymax <= outer.ymax;
}

// Geometry built for one test only (mask tests, which leave out strokes):
// the node's character into lists of its own, freed at the end.
class HitScratchTarget final : public ShapeTarget {
 public:
  explicit HitScratchTarget(ShapeTarget& inner) : inner_(inner) {}
  ~HitScratchTarget() { freeRenderCache(); }
  HitScratchTarget(const HitScratchTarget&) = delete;
  HitScratchTarget& operator=(const HitScratchTarget&) = delete;
  ShapeHost& host() override { return inner_.host(); }
  CharacterLookup* characters() override { return inner_.characters(); }
  int definingVersion() override { return inner_.definingVersion(); }
  RasterEdge*& edgeList() override { return edges_; }
  FillSource*& fillList() override { return fills_; }
  uint32_t& nodeFlags() override { return flags_; }
  void freeRenderCache() override {
    if (edges_) freeEdgeList(inner_.host(), &edges_);
    if (fills_) freeFillSourceChain(&fills_);
  }
  bool maskMode() override { return false; }
  bool parentSmoothsBitmaps() override { return false; }
  int32_t ratio() override { return inner_.ratio(); }
  Rasterizer* rasterizer() override { return nullptr; }
  bool hasStage() override { return inner_.hasStage(); }
  bool outlineCapture() override { return false; }
  int stageFactor() override { return inner_.stageFactor(); }

 private:
  ShapeTarget& inner_;
  RasterEdge* edges_ = nullptr;
  FillSource* fills_ = nullptr;
  uint32_t flags_ = 0;
};

// A clip layer of a child list: the siblings up to its clip depth are
// searched only when the point is inside the mask.
struct HitBracket {
  uint16_t clipDepth;
  bool hit;
};

// Ends the brackets a sibling at `depth` lies beyond; false while an open
// bracket missed (the sibling is masked out).
bool passBrackets(std::vector<HitBracket>& brackets, int32_t depth) {
  while (!brackets.empty() && depth > brackets.back().clipDepth) brackets.pop_back();
  for (const HitBracket& b : brackets)
    if (!b.hit) return false;
  return true;
}

}  // namespace

class StageHitWalk {
 public:
  StageHitWalk(StageRoot& stage, SPOINT p, bool nearSearch)
      : stage_(stage), list_(stage.list_), flags_(*stage.flags_), p_(p), stagePoint_(p), near_(nearSearch) {
    const int64_t f = stage.surface_->rasterizer().factor();
    radius_ = 20 * f;
  }

  // The target of a pointer event at the point (null: the stage).
  CoreDisplayObject* find();
  // Whether the subtree of top (whose own context is given) covers the
  // point; *d2 gets the squared distance of the nearest edge end within
  // the search radius when it is smaller.
  bool subtreeHit(CoreDisplayObject* top, const RenderContext& ctx, bool shapeMode, int64_t* d2);
  // Adds every visible object of top's subtree whose own content covers
  // the point, in drawing order.
  void collect(CoreDisplayObject* top, const RenderContext& ctx, PointerList<CoreDisplayObject>* out);
  // Whether the node's hit area (none: -1) covers the point: its subtree in
  // shape mode, in its own place on the stage.
  int hitAreaCovers(CoreDisplayObject* n) {
    CoreDisplayObject* area = flags_.hitArea(n);
    if (!area) return -1;
    RenderContext ctx = contextOf(area, stage_.root_context_);
    if (!throughScrollWindow(area, ctx)) return 0;
    inCache_ = underPaintedCache(area);
    return subtreeHit(area, ctx, true, nullptr) ? 1 : 0;
  }

  CoreDisplayObject* nearNode() const { return nearNode_; }
  int64_t nearDistance2() const { return nearD2_; }

 private:
  // `known`, when given, is the node's content bounds under ctx's matrix
  // (the walk has them already; they are not measured again).
  bool shapeHit(CoreDisplayObject* n, const RenderContext& ctx, int64_t* d2,
                const SRECT* known = nullptr);
  // Visits the descendants of top (whose own context is given) that take
  // part in hits: inside their clip layers, not masks, not masked out, and
  // visible unless in shape mode; visit(node, its context) answers true to
  // stop the walk, which then answers true.
  template <class Visit>
  bool walkDescendants(CoreDisplayObject* top, const RenderContext& topCtx, bool shapeMode, Visit&& visit);
  // A node's script drawing (its fills and strokes, built apart for the
  // test) or a script Bitmap's rectangle.
  // As a mask (`mask`) only its fills count.
  bool drawingHit(CoreDisplayObject* n, const RenderContext& ctx, bool mask = false,
                  const SRECT* known = nullptr);
  // A mask's subtree (strokes left out), n's own context given.
  bool maskHit(CoreDisplayObject* n, const RenderContext& ctx);
  // Through its hit records; *bounds gets their device bounds.
  bool buttonHit(CoreDisplayObject* button, const RenderContext& ctx, int64_t* d2, SRECT* bounds = nullptr);
  // The bounds grown by the search radius (touch expansion) contain the point.
  bool reaches(const SRECT& b) const {
    if (b.isEmpty()) return false;
    const int64_t g = near_ ? radius_ : 0;
    return p_.x >= int64_t(b.xmin) - g && p_.x <= int64_t(b.xmax) + g && p_.y >= int64_t(b.ymin) - g &&
           p_.y <= int64_t(b.ymax) + g;
  }
  // (Public for the entry points: a subtree's top passes its own window.)
 public:
  // A scroll rectangle shows only its window, and what lies below it is
  // shifted by it (as the paint draws it): false when the point is outside
  // the window (nothing of the subtree shows there), else ctx's matrix
  // becomes the shifted one. Rotated windows are tested exactly.
  bool throughScrollWindow(CoreDisplayObject* n, RenderContext& ctx) const {
    if (!n->hasScrollRect()) return true;
    if (!insideScrollWindow(n, ctx.matrix, p_)) return false;
    ctx.matrix = scrolledMatrix(n, ctx.matrix);
    return true;
  }

 private:
  // A script mask that applies to n and misses the point.
  bool maskedOut(CoreDisplayObject* n) {
    CoreDisplayObject* m = effectiveMask(n);
    return m && !maskHit(m, contextOf(m, stage_.root_context_));
  }
  void offerNear(CoreDisplayObject* node, int64_t d2) {
    if (d2 < nearD2_) {
      nearD2_ = d2;
      nearNode_ = node;
    }
  }
  bool edgesHit(RasterEdge* edges, FillSource* fills) {
    return edges && stage_.surface_->rasterizer().hitTestEdges(edges, fills, p_);
  }
  // Strokes the GPU path keeps as centre lines (not in the edge list): a
  // point inside one of their outline triangles.
  bool strokeLinesHit(const StrokeCentreLines* lines) {
    if (!lines) return false;
    const float x = float(p_.x), y = float(p_.y);
    for (const StrokeCentreLine& run : lines->runs) {
      const gles::StrokeMesh mesh = gles::StrokeMesh::build(run, float(stage_.surface_->rasterizer().factor()) / 4.0f);
      if (mesh.empty() || x < mesh.xmin || x > mesh.xmax || y < mesh.ymin || y > mesh.ymax) continue;
      const std::vector<float>& t = mesh.triangles;
      for (size_t i = 0; i + 6 <= t.size(); i += 6) {
        auto side = [&](int a, int b) {
          return (t[i + 2 * b] - t[i + 2 * a]) * (y - t[i + 2 * a + 1]) -
                 (t[i + 2 * b + 1] - t[i + 2 * a + 1]) * (x - t[i + 2 * a]);
        };
        if (side(0, 1) >= 0 && side(1, 2) >= 0 && side(2, 0) >= 0) return true;
      }
    }
    return false;
  }
  // The nearest edge end (non-zero distance) within the radius.
  void nearestEnd(RasterEdge* edges, int64_t* d2) {
    for (RasterEdge* e = edges; e; e = e->next) {
      for (SPOINT q : {SPOINT{e->x1, e->y1}, SPOINT{e->x2, e->y2}}) {
        const int64_t dx = std::llabs(int64_t(q.x) - p_.x), dy = std::llabs(int64_t(q.y) - p_.y);
        if (dx >= radius_ || dy >= radius_) continue;
        const int64_t d = dx * dx + dy * dy;
        if (d != 0 && d < *d2) *d2 = d;
      }
    }
  }

  StageRoot& stage_;
  DisplayList& list_;
  InteractiveFlags& flags_;
  SPOINT p_;
  SPOINT stagePoint_;  // the point asked about, in the stage's units
  bool near_;
  int64_t radius_;
  int64_t nearD2_ = kNoDistance;
  CoreDisplayObject* nearNode_ = nullptr;  // a node of the tree (alive through it)
  // Script buttons whose hit-test objects are buttons again: the nesting
  // is cut here (two that name each other would recurse without end).
  static constexpr int kMaxStateNesting = 16;
  int stateNesting_ = 0;

 public:
  // Whether the node being tested lies in (or is) a cached object whose
  // image was painted: set by the walks before each test, and by the entry
  // points for a subtree's top from its ancestors.
  bool inCache_ = false;
  static bool paintedCache(const CoreDisplayObject* n) {
    auto* c = static_cast<const SurfaceCacheImage*>(n->surfaceCache());
    return c && c->painted && c->geometry.fits;
  }
  static bool underPaintedCache(const CoreDisplayObject* n) {
    for (const CoreDisplayObject* p = n; p; p = p->parent())
      if (paintedCache(p)) return true;
    return false;
  }
  // A 3D object's content is tested where its projected image shows it:
  // the point goes back along the eye's ray into the image (raster units
  // of the paint), and the object's context becomes the paint's. kFlat for
  // objects drawn flat (no painted projected image), kOff for a point off
  // the image.
  enum Mapping { kFlat, kOff, kMapped };
  static bool drawnProjected(const CoreDisplayObject* n) {
    auto* c = static_cast<const SurfaceCacheImage*>(n->surfaceCache());
    return n->isThreeD() && c && c->painted && c->geometry.fits && c->geometry.projected;
  }
  Mapping mapInto3D(const CoreDisplayObject* n, RenderContext& ctx) {
    if (!drawnProjected(n)) return kFlat;
    const CacheGeometry& g = static_cast<const SurfaceCacheImage*>(n->surfaceCache())->geometry;
    // Drawn in 3D with its parent, it lies on the stage, not in the
    // parent's image.
    if (stage_.drawnInThreeDApart(n)) p_ = stagePoint_;
    double u = 0, v = 0;
    const int f = stage_.surface_->rasterizer().factor();
    if (g.outlineCount < 3 || !projectedImagePoint(g, p_.x, p_.y, u, v)) {
      // Off its image, the 3D children drawn in 3D with it may still be
      // hit, nothing of its own: the point goes nowhere for it.
      if (!stage_.drawsThreeDChildrenApart(n)) return kOff;
      p_ = SPOINT{INT32_MIN / 2, INT32_MIN / 2};
      ctx.matrix = cachePaintMatrix(n, ctx.matrix, f);
      return kMapped;
    }
    auto to32 = [](double d) { return int32_t(std::clamp(std::floor(d), double(INT32_MIN), double(INT32_MAX))); };
    p_ = SPOINT{to32((g.shown.xmin + u) * f), to32((g.shown.ymin + v) * f)};
    ctx.matrix = cachePaintMatrix(n, ctx.matrix, f);
    return kMapped;
  }
  // The context a walk from the stage would reach `top` with, and the
  // point in its units: below an object drawn projected, the point is
  // taken into that object's image on the way down. False when the point
  // misses a scroll window or an image on the way.
  bool enter(CoreDisplayObject* top, RenderContext& ctx) {
    CoreDisplayObject* outer = nullptr;
    for (CoreDisplayObject* p = top->parent(); p; p = p->parent())
      if (drawnProjected(p)) outer = p;
    if (!outer) {
      ctx = contextOf(top, stage_.root_context_);
      return throughScrollWindow(top, ctx) && mapInto3D(top, ctx) != kOff;
    }
    LocalRootedVector<CoreDisplayObject*> chain(Collector::collectorOf(top));
    for (CoreDisplayObject* p = top; p != outer; p = p->parent()) chain.push_back(p);
    ctx = contextOf(outer, stage_.root_context_);
    if (!throughScrollWindow(outer, ctx) || mapInto3D(outer, ctx) == kOff) return false;
    for (size_t i = chain.size(); i-- > 0;) {
      ctx = childContext(ctx, chain[i]);
      if (!throughScrollWindow(chain[i], ctx) || mapInto3D(chain[i], ctx) == kOff) return false;
    }
    return true;
  }
};

bool StageHitWalk::drawingHit(CoreDisplayObject* n, const RenderContext& ctx, bool mask, const SRECT* known) {
  const bool drawing = drawsDrawing(n);
  const bool bitmap = !bitmapSourceBounds(n).isEmpty();
  if (!drawing && !bitmap) return false;
  if (!rectContains(known ? *known : contentBounds(n, ctx.matrix), p_)) return false;
  if (bitmap && !mask) return true;
  ShapeTarget& target = n->shapeTarget();
  ShapeHost& host = target.host();
  const int factor = target.hasStage() ? target.stageFactor() : 4;
  ShapeBuild b;
  b.minimumWidth = target.hasStage() ? target.stageFactor() : 1;
  b.maskMode = mask;
  if (bitmap) {
    // As a mask a bitmap clips to its rectangle under the matrix, which a
    // turned one covers only part of its bounds of.
    DrawingList picture;
    if (bitmapSourceDrawing(n, picture)) {
      HitScratchTarget scratch(target);
      b.edges = &scratch.edgeList();
      b.fills = &scratch.fillList();
      buildDrawingEdges(host, picture, b, ctx.matrix, ctx.colorTransform, factor, host.movieVersion());
      if (edgesHit(scratch.edgeList(), scratch.fillList())) return true;
    }
    if (!drawing) return false;
  }
  if (n->extras().scale9Grid.isEmpty()) {
    // Built once for as long as the drawing and the test's matrix stay:
    // every press over the same drawing tests the same lists.
    const DrawingList& list = *n->drawing();
    CoreDisplayObject::HitDrawingLists& kept = n->ensureHitDrawingLists();
    const ColorTransformRecord& cx = ctx.colorTransform;
    const ColorTransformRecord& kx = kept.colorTransform;
    const bool same = kept.built && kept.drawing == &list && kept.revision == list.revision() &&
                      kept.mask == mask && kept.stageFactor == factor && kept.version == host.movieVersion() &&
                      kept.matrix == ctx.matrix && kx.kind == cx.kind &&
                      kx.alphaMultiplier == cx.alphaMultiplier && kx.alphaOffset == cx.alphaOffset &&
                      kx.redMultiplier == cx.redMultiplier && kx.redOffset == cx.redOffset &&
                      kx.greenMultiplier == cx.greenMultiplier && kx.greenOffset == cx.greenOffset &&
                      kx.blueMultiplier == cx.blueMultiplier && kx.blueOffset == cx.blueOffset;
    if (!same) {
      if (kept.edges) freeEdgeList(host, &kept.edges);
      if (kept.fills) freeFillSourceChain(&kept.fills);
      b.edges = &kept.edges;
      b.fills = &kept.fills;
      buildDrawingEdges(host, list, b, ctx.matrix, ctx.colorTransform, factor, host.movieVersion());
      kept.built = true;
      kept.drawing = &list;
      kept.revision = list.revision();
      kept.mask = mask;
      kept.stageFactor = factor;
      kept.version = host.movieVersion();
      kept.matrix = ctx.matrix;
      kept.colorTransform = ctx.colorTransform;
    }
    return edgesHit(kept.edges, kept.fills);
  }
  // Under the node's own scale-9 grid the drawing is tested as painted:
  // through the grid's mapping, built from the parent's matrix (the node's
  // own taken back out of the context). The mapping reads more than the
  // drawing, so these lists are built for the one test.
  HitScratchTarget scratch(target);
  b.edges = &scratch.edgeList();
  b.fills = &scratch.fillList();
  Scale9Mapping grid;
  Scale9Mapping* mapping = nullptr;
  const MatrixForm form = list_.shapeHost().usesVersion8Rules() ? MatrixForm::kFloat : MatrixForm::kFixed;
  MATRIX inverse, own = n->matrix(), here = ctx.matrix;
  if (MATRIX::invert(own, inverse, own.form())) {
    RenderContext parent = ctx;
    MATRIX::concat(inverse, here, parent.matrix);
    std::vector<Scale9Mapping> maps;
    int childScale9 = -1;
    mapping = scale9MappingFor(n, parent, -1, form, maps, grid, &childScale9);
  }
  buildDrawingEdges(host, *n->drawing(), b, ctx.matrix, ctx.colorTransform, factor, host.movieVersion(), mapping);
  return edgesHit(scratch.edgeList(), scratch.fillList());
}

bool StageHitWalk::shapeHit(CoreDisplayObject* n, const RenderContext& ctx, int64_t* d2, const SRECT* known) {
  if (drawingHit(n, ctx, false, known)) return true;
  // A text field is hit anywhere in its box.
  if (drawsEditText(n)) return rectContains(known ? *known : contentBounds(n, ctx.matrix), p_);
  if (!drawsShape(n)) return false;
  const SRECT bounds = known ? *known : contentBounds(n, ctx.matrix);
  const bool inside = rectContains(bounds, p_);
  bool reach = false;
  if (d2 && !inside && !bounds.isEmpty()) {
    SRECT grown = bounds;
    grown.xmin = int32_t(std::max<int64_t>(INT32_MIN, grown.xmin - radius_));
    grown.ymin = int32_t(std::max<int64_t>(INT32_MIN, grown.ymin - radius_));
    grown.xmax = int32_t(std::min<int64_t>(INT32_MAX - 1, grown.xmax + radius_));
    grown.ymax = int32_t(std::min<int64_t>(INT32_MAX - 1, grown.ymax + radius_));
    reach = rectContains(grown, p_);
  }
  if (!inside && !reach) return false;
  const DisplayCharacterDef* d = n->character();
  bool hit = false;
  if (n->maskMode_ || inCache_) {
    // Painted as a mask (its lists are a clip fill) or into a cached image
    // (its lists lie in the image's pixels, not the stage's): test apart.
    HitScratchTarget scratch(n->shapeTarget());
    drawShapeCharacter(scratch, d->data.data(), int32_t(d->data.size()), d->tagCode, ctx.matrix,
                       ctx.colorTransform, nullptr, true, false);
    hit = inside && edgesHit(scratch.edgeList(), scratch.fillList());
    if (!hit && d2) nearestEnd(scratch.edgeList(), d2);
    return hit;
  }
  // The paint's edges when it built them; else geometry only, which the
  // next paint replaces.
  // (A GPU paint of strokes alone under a grid keeps centre lines only.)
  if (!n->edgeList() && !((n->flags() & kStrokeLinesFlag) && n->fillList()))
    drawShapeCharacter(n->shapeTarget(), d->data.data(), int32_t(d->data.size()), d->tagCode, ctx.matrix,
                       ctx.colorTransform, nullptr, true, false);
  hit = inside && (edgesHit(n->edgeList(), n->fillList()) ||
                   ((n->flags() & kStrokeLinesFlag) && strokeLinesHit(n->strokeCentreLinesIfAny())));
  if (!hit && d2) nearestEnd(n->edgeList(), d2);
  return hit;
}

bool StageHitWalk::maskHit(CoreDisplayObject* top, const RenderContext& topCtx) {
  std::vector<RenderContext> levels;
  RenderContext ctx = topCtx;
  for (CoreDisplayObject* n = top; n;) {
    if ((drawsDrawing(n) || n->bitmapSource()) && drawingHit(n, ctx, true)) return true;
    if (drawsShape(n)) {
      const SRECT bounds = contentBounds(n, ctx.matrix);
      if (rectContains(bounds, p_)) {
        const DisplayCharacterDef* d = n->character();
        HitScratchTarget scratch(n->shapeTarget());
        drawShapeCharacter(scratch, d->data.data(), int32_t(d->data.size()), d->tagCode, ctx.matrix,
                           ctx.colorTransform, nullptr, true, true);
        if (edgesHit(scratch.edgeList(), scratch.fillList())) return true;
      }
    }
    if (n->firstChild()) {
      levels.push_back(ctx);
      n = n->firstChild();
      ctx = childContext(levels.back(), n);
      continue;
    }
    while (n && n != top && !n->nextSibling()) {
      n = n->parent();
      levels.pop_back();
    }
    if (!n || n == top) break;
    n = n->nextSibling();
    ctx = childContext(levels.back(), n);
  }
  return false;
}

bool StageHitWalk::buttonHit(CoreDisplayObject* button, const RenderContext& ctx, int64_t* d2, SRECT* bounds) {
  if (button->hasButtonStateObjects()) {
    // A script-made button: its hit-test object in the button's place, in
    // shape mode (hidden parts count). Its extent is not measured: the
    // surface stands for it, so walks never pass the button by.
    if (bounds) *bounds = stage_.surface_->fullBounds();
    CoreDisplayObject* hs = button->buttonStateObject(CoreDisplayObject::kHitTestState);
    if (!hs || hs == button || hs->isAncestorOf(button) || stateNesting_ >= kMaxStateNesting) return false;
    // A detached object keeps no geometry of an older place; the shown
    // state's is the paint's, made under this same context.
    if (hs->parent() != button) hs->freeRenderCacheTree();
    ++stateNesting_;
    const bool hit = subtreeHit(hs, childContext(ctx, hs), true, d2);
    --stateNesting_;
    return hit;
  }
  const DisplayCharacterDef* def = button->character();
  if (!def) return false;
  DisplayExtras& extras = button->ensureExtras();
  CoreDisplayObject* holder = extras.hitStates.get();
  if (!holder) {
    // Made once, kept until the button's render cache goes.
    holder = CoreDisplayObject::create(list_);
    extras.hitStates = holder;
    ButtonParts* parts = stage_.buttonParts_;
    const ButtonDefinition b = readButtonDefinition(def->data.data(), int32_t(def->data.size()), def->tagCode, def->version);
    CoreDisplayObject* last = nullptr;
    for (const ButtonRecord& r : b.records) {
      if (!(r.states & ButtonRecord::kHitTest) || !parts) continue;
      const DisplayCharacterDef* part = parts->buttonPart(button, r.characterId);
      // A record naming the button itself (or a missing character) is
      // ignored; only drawn characters take part.
      if (!part || part == def || !(part->kind == DisplayCharacterDef::kShape ||
                                    part->kind == DisplayCharacterDef::kMorphShape))
        continue;
      CoreDisplayObject* t = CoreDisplayObject::create(list_);
      t->setCharacter(part);
      t->setDepth(button->depth() + r.depth);
      t->setMatrix(r.matrix);
      holder->linkAfter(last, t);
      last = t;
    }
  }
  bool hit = false;
  for (CoreDisplayObject* t = holder->firstChild(); t; t = t->nextSibling()) {
    const RenderContext tctx = childContext(ctx, t);
    if (bounds) addBounds(*bounds, contentBounds(t, tctx.matrix));
    if (!hit && shapeHit(t, tctx, d2)) {
      hit = true;
      if (!bounds) break;
    }
  }
  return hit;
}

template <class Visit>
bool StageHitWalk::walkDescendants(CoreDisplayObject* top, const RenderContext& topCtx, bool shapeMode,
                                   Visit&& visit) {
  struct Level {
    RenderContext ctx;
    std::vector<HitBracket> brackets;
    bool inCache;
    SPOINT point;  // the point in this level's units
  };
  std::vector<Level> levels;
  if (!top->firstChild()) return false;
  // Whatever the walk maps, the caller's point comes back on every exit.
  struct KeepPoint {
    SPOINT& p;
    SPOINT kept;
    ~KeepPoint() { p = kept; }
  } keep{p_, p_};
  levels.push_back({topCtx, {}, inCache_ || paintedCache(top), p_});
  CoreDisplayObject* n = top->firstChild();
  CoreDisplayObject* parent = top;
  while (true) {
    if (!n) {
      if (parent == top) return false;
      levels.pop_back();
      p_ = levels.back().point;
      n = parent->nextSibling();
      parent = parent->parent();
      continue;
    }
    Level& up = levels.back();
    const uint32_t flags = n->flags();
    if (!passBrackets(up.brackets, n->depth()) || (!shapeMode && !(flags & CoreDisplayObject::kVisible)) ||
        (flags & CoreDisplayObject::kIsMask)) {
      n = n->nextSibling();
      continue;
    }
    if (n->clipDepth()) {
      up.brackets.push_back({n->clipDepth(), maskHit(n, childContext(up.ctx, n))});
      n = n->nextSibling();
      continue;
    }
    if (maskedOut(n)) {
      n = n->nextSibling();
      continue;
    }
    RenderContext ctx = childContext(up.ctx, n);
    if (!throughScrollWindow(n, ctx)) {
      n = n->nextSibling();
      continue;
    }
    p_ = up.point;
    if (mapInto3D(n, ctx) == kOff) {
      n = n->nextSibling();
      continue;
    }
    const bool inCache = up.inCache || paintedCache(n);
    inCache_ = inCache;
    if (visit(n, static_cast<const RenderContext&>(ctx))) return true;
    if (n->firstChild()) {
      levels.push_back({ctx, {}, inCache, p_});
      parent = n;
      n = n->firstChild();
      continue;
    }
    n = n->nextSibling();
  }
}

bool StageHitWalk::subtreeHit(CoreDisplayObject* top, const RenderContext& topCtx, bool shapeMode,
                              int64_t* d2) {
  if (!shapeMode && !top->visible()) return false;
  if (shapeHit(top, topCtx, d2)) return true;
  if (top->kind() == DisplayCharacterDef::kButton && buttonHit(top, topCtx, d2)) return true;
  return walkDescendants(top, topCtx, shapeMode,
                         [&](CoreDisplayObject* n, const RenderContext& ctx) { return shapeHit(n, ctx, d2); });
}

void StageHitWalk::collect(CoreDisplayObject* top, const RenderContext& topCtx, PointerList<CoreDisplayObject>* out) {
  if (!top->visible() || (top->flags() & CoreDisplayObject::kIsMask) || maskedOut(top)) return;
  auto covers = [&](CoreDisplayObject* n, const RenderContext& ctx) {
    return shapeHit(n, ctx, nullptr) ||
           (n->kind() == DisplayCharacterDef::kButton && !n->hasButtonStateObjects() && buttonHit(n, ctx, nullptr));
  };
  if (covers(top, topCtx)) out->add(top);
  walkDescendants(top, topCtx, false, [&](CoreDisplayObject* n, const RenderContext& ctx) {
    if (covers(n, ctx)) out->add(n);
    return false;
  });
}

// One pass, linear in the objects visited: each level gathers whether its
// subtree's content covers the point (and the nearest edge end), so a
// target whose children missed is decided from what its children saw.
CoreDisplayObject* StageHitWalk::find() {
  CoreDisplayObject* root = stage_.root_.get();
  if (!root || !flags_.mouseChildren(root)) return nullptr;
  enum Role : uint8_t { kPass, kTarget };
  struct Level {
    RenderContext ctx;  // the container's own
    std::vector<HitBracket> brackets;
    Role role;
    bool changed;
    bool covered = false;        // content below (or of) the container covers the point
    int64_t d2 = kNoDistance;    // the nearest edge end below it
    SRECT bounds;                // what can be hit below it (device units)
    bool complete = true;        // every child was measured
    bool indexed = false;        // children come from the container's hit index
    uint32_t cursor = UINT32_MAX;
    int area = -1;               // the container's hit area covers the point (-1: none)
    bool inCache = false;        // the children are painted into a cached image
    SPOINT point{};              // the point in the children's units (3D objects map it)
  };
  const uint32_t epoch = stage_.hitEpoch_;
  // Each level's result so far (a later hit overwrites: the topmost wins),
  // in a collected list on the stack.
  PointerList<CoreDisplayObject> results(list_.collector());
  // The level stack is kept from walk to walk on this thread (its storage
  // made once, not at every press); a walk begun while one runs uses a
  // stack of its own. Emptied at the end, so nothing of a walk outlives it.
  static thread_local std::vector<Level> keptLevels;
  static thread_local bool keptInUse = false;
  std::vector<Level> ownLevels;
  const bool useKept = !keptInUse;
  std::vector<Level>& levels = useKept ? keptLevels : ownLevels;
  struct KeptRelease {
    bool held;
    ~KeptRelease() {
      if (!held) return;
      keptLevels.clear();
      keptInUse = false;
    }
  } keptRelease{useKept};
  keptInUse = true;
  levels.clear();
  levels.reserve(8);  // one allocation for the usual depths, not one per doubling
  levels.push_back({childContext(stage_.root_context_, root), {}, kPass, (root->flags() & kHitChangeBits) != 0, false,
                    kNoDistance, SRECT{}, true});
  levels.back().point = p_;
  results.add(nullptr);
  const bool script3 = list_.script3();
  auto selfTarget = [&](CoreDisplayObject* c) {
    return flags_.mouseEnabled(c) && !(script3 && c->kind() == DisplayCharacterDef::kScriptClip);
  };
  // What a target decided without walking its children again.
  auto decide = [&](CoreDisplayObject* c, bool covered, int64_t d2, uint32_t into) {
    if (!selfTarget(c)) return;
    if (covered) results.set(into, c);
    else if (near_) offerNear(c, d2);
  };
  CoreDisplayObject* parent = root;
  CoreDisplayObject* n = root->firstChild();
  // The container's index, when it is one of this epoch.
  auto indexOf = [&](CoreDisplayObject* c) -> HitIndex* {
    if (!c->hasOwnExtras()) return nullptr;
    HitIndex* ix = c->ensureExtras().hitIndex.get();
    return ix && ix->stamp == epoch ? ix : nullptr;
  };
  // The next child to visit after `cur` (the next sibling, or the next
  // index entry that reaches the point).
  auto nextChild = [&](CoreDisplayObject* cur) -> CoreDisplayObject* {
    Level& l = levels.back();
    if (!l.indexed) return cur->nextSibling();
    HitIndex* ix = parent->ensureExtras().hitIndex.get();
    const uint32_t count = std::min<uint32_t>(ix->children.length(), uint32_t(ix->bounds.size()));
    // The scan is the walk's inner loop (a container of 1,000 children is
    // passed by entry after entry): the point grown by the search radius
    // is compared with each stored box directly (what reaches() asks).
    // Clip layers are stored as a box over everything, so one test serves.
    const SRECT* b = ix->bounds.data();
    const int64_t g = near_ ? radius_ : 0;
    auto to32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    const int32_t x0 = to32(int64_t(p_.x) - g), x1 = to32(int64_t(p_.x) + g), y0 = to32(int64_t(p_.y) - g),
                  y1 = to32(int64_t(p_.y) + g);
    uint32_t i = l.cursor + 1;  // from UINT32_MAX: the first entry
    for (; i < count; ++i) {
      const SRECT& r = b[i];
      if (r.xmin <= x1 && r.xmax >= x0 && r.ymin <= y1 && r.ymax >= y0) break;
    }
    l.cursor = i;
    return i < count ? ix->children.get(i) : nullptr;
  };
  // A container whose children were all measured gets an index of them.
  constexpr uint32_t kIndexFrom = 16;
  auto buildIndex = [&](CoreDisplayObject* c) {
    uint32_t count = 0;
    for (CoreDisplayObject* k = c->firstChild(); k; k = k->nextSibling()) ++count;
    if (count < kIndexFrom) return;
    HitIndex* ix = c->ensureExtras().hitIndex.get();
    if (!ix) {
      ix = new (list_.collector()) HitIndex(list_.collector());
      c->ensureExtras().hitIndex = ix;
    }
    ix->children.clear();
    ix->bounds.clear();
    ix->stamp = 0;
    for (CoreDisplayObject* k = c->firstChild(); k; k = k->nextSibling()) {
      const uint32_t f = k->flags();
      if (!(f & CoreDisplayObject::kVisible) || (f & CoreDisplayObject::kIsMask)) continue;
      if (k->clipDepth()) {
        ix->children.add(k);
        ix->bounds.push_back(SRECT{INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX});  // always visited
        continue;
      }
      if (k->hitBoundsStamp != epoch) return;  // not measured: no index
      if (k->hitBounds.isEmpty()) continue;    // nothing there to hit
      ix->children.add(k);
      ix->bounds.push_back(k->hitBounds);
    }
    ix->stamp = epoch;
  };
  if (indexOf(root) && root->hitBoundsStamp == epoch) {
    levels.front().indexed = true;
    levels.front().bounds = root->hitBounds;
    n = nextChild(nullptr);
  }
  while (true) {
    if (!n) {
      // The container's children are done.
      const uint32_t top = uint32_t(levels.size() - 1);
      if (top == 0) {
        Level& first = levels.front();
        if (first.complete && !first.indexed) {
          root->hitBounds = first.bounds;
          root->hitBoundsStamp = epoch;
          buildIndex(root);
        }
        break;
      }
      CoreDisplayObject* found = results.get(top);
      const Level done = std::move(levels.back());
      levels.pop_back();
      results.removeLast();
      Level& up = levels.back();
      p_ = up.point;
      if (found) results.set(top - 1, found);
      else if (done.role == kTarget) decide(parent, done.area >= 0 ? done.area == 1 : done.covered, done.d2, top - 1);
      up.covered |= done.covered;
      up.d2 = std::min(up.d2, done.d2);
      // Measured whole: later walks of this epoch pass it by from afar.
      if (done.complete) {
        parent->hitBounds = done.bounds;
        parent->hitBoundsStamp = epoch;
        if (!done.indexed) buildIndex(parent);
      }
      addBounds(up.bounds, done.bounds);
      up.complete &= done.complete;
      CoreDisplayObject* finished = parent;
      parent = parent->parent();
      n = nextChild(finished);
      continue;
    }
    Level& up = levels.back();
    const uint32_t here = uint32_t(levels.size() - 1);
    const uint32_t flags = n->flags();
    if (!(flags & CoreDisplayObject::kVisible) || (flags & CoreDisplayObject::kIsMask)) {
      n = nextChild(n);  // never hit while this epoch lasts
      continue;
    }
    if (!passBrackets(up.brackets, n->depth())) {
      up.complete = false;  // masked out here, perhaps not at another point
      n = nextChild(n);
      continue;
    }
    if (n->clipDepth()) {
      up.brackets.push_back({n->clipDepth(), maskHit(n, childContext(up.ctx, n))});
      n = nextChild(n);
      continue;
    }
    // Measured in this epoch and too far from the point: nothing below it
    // can be hit or come near.
    if (n->hitBoundsStamp == epoch && !reaches(n->hitBounds)) {
      addBounds(up.bounds, n->hitBounds);
      n = nextChild(n);
      continue;
    }
    if (maskedOut(n)) {
      up.complete = false;
      n = nextChild(n);
      continue;
    }
    RenderContext ctx = childContext(up.ctx, n);
    if (!throughScrollWindow(n, ctx)) {
      up.complete = false;  // the window decides at each point
      n = nextChild(n);
      continue;
    }
    // A 3D object is tested in its image; what is measured there is in
    // the image's units, so nothing of it is kept as hit bounds.
    p_ = up.point;
    const Mapping mapping = mapInto3D(n, ctx);
    if (mapping == kOff) {
      up.complete = false;
      n = nextChild(n);
      continue;
    }
    const bool changed = up.changed || (flags & kHitChangeBits);
    // Geometry cached under an old matrix is rebuilt for the test (the next
    // paint would free it anyway). The drawing's hit lists stay: they are
    // rebuilt when what they were built under differs.
    if (changed) {
      std::unique_ptr<CoreDisplayObject::HitDrawingLists> kept = n->takeHitDrawingLists();
      n->freeRenderCache();
      n->restoreHitDrawingLists(std::move(kept));
    }
    const int32_t kind = n->kind();
    int64_t d2 = kNoDistance;
    if (kind == DisplayCharacterDef::kButton) {
      SRECT bounds;
      if (flags_.mouseEnabled(n)) {
        if (buttonHit(n, ctx, near_ ? &d2 : nullptr, &bounds)) {
          results.set(here, n);
          up.covered = true;
        } else if (near_) {
          offerNear(n, d2);
        }
        up.d2 = std::min(up.d2, d2);
        n->hitBounds = bounds;
        n->hitBoundsStamp = epoch;
        addBounds(up.bounds, bounds);
      } else {
        up.complete = false;
      }
      n = nextChild(n);  // a button's state children are no targets
      continue;
    }
    // The object's own content (shapes; sprites have none).
    const SRECT ownBounds = contentBounds(n, ctx.matrix);
    const bool inCache = up.inCache || paintedCache(n);
    inCache_ = inCache;
    const bool own = shapeHit(n, ctx, near_ ? &d2 : nullptr, &ownBounds);
    Role role = kPass;
    // A movie's root is a clip too (the document): its non-interactive
    // content makes it the target, as a sprite's does.
    if (kind == DisplayCharacterDef::kSprite || kind == DisplayCharacterDef::kScriptClip ||
        kind == DisplayCharacterDef::kPlayerObject)
      role = (script3 || n->scriptPeer() || flags_.buttonLike(n)) ? kTarget : kPass;
    else if (kind == DisplayCharacterDef::kEditText)
      role = (script3 || n->scriptPeer() || (editTextPainter() && editTextPainter()->fieldTakesPointer(n)))
                 ? kTarget
                 : kPass;  // a field is an interactive object
    // A hit area decides the object's own hit; the walk then keeps no
    // bounds of it (the area may lie anywhere on the stage).
    const int area = role == kTarget ? hitAreaCovers(n) : -1;
    if (n->firstChild() && flags_.mouseChildren(n)) {
      levels.push_back({ctx, {}, role, changed, own, d2, mapping == kMapped ? SRECT{} : ownBounds,
                        area < 0 && mapping != kMapped});
      levels.back().area = area;
      levels.back().inCache = inCache;
      levels.back().point = p_;
      if (mapping == kMapped) up.complete = false;
      results.add(nullptr);
      parent = n;
      if (mapping != kMapped && indexOf(n) && n->hitBoundsStamp == epoch) {
        // Measured this epoch: its bounds stand, its children come from the
        // index (those away from the point are passed by unvisited).
        levels.back().indexed = true;
        levels.back().bounds = n->hitBounds;
        n = nextChild(nullptr);
      } else {
        n = n->firstChild();
      }
      continue;
    }
    // No children to search: the subtree answers as a whole.
    bool covered = own;
    if (area >= 0) {
      covered = area == 1;
      up.complete = false;
    } else if (n->firstChild()) {
      if (!covered) covered = subtreeHit(n, ctx, false, near_ ? &d2 : nullptr);
      up.complete = false;  // not measured below
    } else if (mapping == kMapped) {
      up.complete = false;
    } else {
      n->hitBounds = ownBounds;
      n->hitBoundsStamp = epoch;
    }
    p_ = up.point;
    if (mapping != kMapped) addBounds(up.bounds, ownBounds);
    if (role == kTarget) decide(n, covered, d2, here);
    up.covered |= covered;
    up.d2 = std::min(up.d2, d2);
    n = nextChild(n);
  }
  return results.get(0);
}

// ---- the stage's entries ----

namespace {

// Whether a is drawn below b (compared where their ancestors share a
// parent; an ancestor is below its descendants).
bool drawnBelow(CoreDisplayObject* a, CoreDisplayObject* b) {
  if (a->isAncestorOf(b)) return true;
  if (b->isAncestorOf(a)) return false;
  for (CoreDisplayObject* ca = a; ca && ca->parent(); ca = ca->parent()) {
    CoreDisplayObject* common = ca->parent();
    if (!common->isAncestorOf(b)) continue;
    CoreDisplayObject* cb = b;
    while (cb->parent() != common) cb = cb->parent();
    for (CoreDisplayObject* s = ca->nextSibling(); s; s = s->nextSibling())
      if (s == cb) return true;
    return false;
  }
  return false;
}

}  // namespace

CoreDisplayObject* StageRoot::mouseTarget(int32_t x, int32_t y, int32_t key) {
  if (hitTestSuppressed) return nullptr;
  const int32_t f = surface_->rasterizer().factor();
  const SPOINT p{int32_t(std::clamp<int64_t>(int64_t(x) * f, INT32_MIN, INT32_MAX)),
                 int32_t(std::clamp<int64_t>(int64_t(y) * f, INT32_MIN, INT32_MAX))};
  if (!rectContains(surface_->fullBounds(), p)) return nullptr;
  if (mouseCache_.valid && mouseCache_.key == key && mouseCache_.x == x && mouseCache_.y == y)
    return mouseCache_.result && mouseCache_.result->get()
               ? static_cast<CoreDisplayObject*>(mouseCache_.result->get()->get())
               : nullptr;
  // The root is kept from walk to walk (made once, not once a walk).
  if (mouseCache_.result) *mouseCache_.result = nullptr;
  mouseCache_.key = key;
  mouseCache_.x = x;
  mouseCache_.y = y;
  mouseCache_.valid = !displayListChanged_;
  ++hitWalks_;
  StageHitWalk walk(*this, p, true);
  CoreDisplayObject* hit = walk.find();
  CoreDisplayObject* near = walk.nearNode();
  CoreDisplayObject* result = hit;
  if (!hit) {
    result = near;
  } else if (near && near != hit) {
    // A small object beside the finger wins over a large one under it.
    const double distance = std::sqrt(double(walk.nearDistance2())) / f;
    const SRECT hb = boundsIn(hit, true), nb = boundsIn(near, true);
    if (distance <= 19 && rectArea(hb) > 20 * rectArea(nb) && rectInside(nb, hb) &&
        (list_.version() <= 16 || !drawnBelow(near, hit)))
      result = near;
  }
  if (result) {
    GCWeakRef* w = gcGetWeakRef(result);
    if (mouseCache_.result) *mouseCache_.result = w;
    else mouseCache_.result = std::make_unique<GCRoot<GCWeakRef>>(list_.collector(), w);
  }
  return result;
}

CoreDisplayObject* StageRoot::hitObjectAt(int32_t x, int32_t y) {
  const int32_t f = surface_->rasterizer().factor();
  const SPOINT p{int32_t(std::clamp<int64_t>(int64_t(x) * f, INT32_MIN, INT32_MAX)),
                 int32_t(std::clamp<int64_t>(int64_t(y) * f, INT32_MIN, INT32_MAX))};
  if (!rectContains(surface_->fullBounds(), p)) return nullptr;
  ++hitWalks_;
  StageHitWalk walk(*this, p, false);
  return walk.find();
}

bool StageRoot::hitTestSubtree(CoreDisplayObject* node, int32_t x, int32_t y, bool shapeMode) {
  if (!node) return false;
  const int32_t f = surface_->rasterizer().factor();
  const SPOINT p{int32_t(std::clamp<int64_t>(int64_t(x) * f, INT32_MIN, INT32_MAX)),
                 int32_t(std::clamp<int64_t>(int64_t(y) * f, INT32_MIN, INT32_MAX))};
  StageHitWalk walk(*this, p, false);
  RenderContext ctx;
  walk.inCache_ = StageHitWalk::underPaintedCache(node);
  if (!walk.enter(node, ctx)) return false;
  return walk.subtreeHit(node, ctx, shapeMode, nullptr);
}

void StageRoot::objectsUnderPoint(CoreDisplayObject* node, int32_t x, int32_t y, PointerList<CoreDisplayObject>* out) {
  if (!node || !out) return;
  const int32_t f = surface_->rasterizer().factor();
  const SPOINT p{int32_t(std::clamp<int64_t>(int64_t(x) * f, INT32_MIN, INT32_MAX)),
                 int32_t(std::clamp<int64_t>(int64_t(y) * f, INT32_MIN, INT32_MAX))};
  StageHitWalk walk(*this, p, false);
  RenderContext ctx;
  walk.inCache_ = StageHitWalk::underPaintedCache(node);
  if (walk.enter(node, ctx)) walk.collect(node, ctx, out);
}

void StageRoot::clearMouseTargetCache() {
  mouseCache_.valid = false;
  mouseCache_.key = 0;
  mouseCache_.x = mouseCache_.y = 0;
  mouseCache_.result.reset();
}

}  // namespace tq
