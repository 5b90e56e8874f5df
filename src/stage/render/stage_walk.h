// Helpers the stage's walks share (the paint, the change calculation and
// the hit walk): a child's render context, what a node draws, its content
// bounds, the script mask that applies to it.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "stage/list/display_node.h"
#include "gc/collector/rooted_vector.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "render/drawing/drawing_list.h"
#include "render/raster/rect_ops.h"
#include "render/shapes/scale9_mapping.h"
#include "render/shapes/shape_bounds.h"
#include "stage/render/display_geometry.h"
#include "stage/render/stage_blit.h"
#include "stage/render/edit_text_painter.h"
#include "stage/render/stage_root.h"
#include "stage/render/static_text_painter.h"

namespace tq::stagewalk {

// Solid bars painted by the rasterizer above what a walk drew (the
// stage's outlines, the focus rectangle inside a cached image): one shape
// of vertical edge pairs (non-zero: where bars overlap they still fill
// once). Lives until the paint that reads it is flushed.
class OutlineShape {
 public:
  OutlineShape() = default;
  OutlineShape(const OutlineShape&) = delete;
  OutlineShape& operator=(const OutlineShape&) = delete;
  ~OutlineShape() {
    if (added_) fill_.release();
  }
  void add(Rasterizer& r, const SRECT* bars, int n, uint32_t argb) {
    if (n <= 0) return;
    fill_.setKind(FillKind::Solid);
    fill_.setSolid(nullptr, int(argb >> 16) & 255, int(argb >> 8) & 255, int(argb) & 255, 255);
    fill_.prepare(&r);
    added_ = true;
    RasterEdge* tail = nullptr;
    for (int i = 0; i < n; ++i) {
      RasterEdge* left = &edges_[2 * i];
      RasterEdge* right = &edges_[2 * i + 1];
      left->setLine(bars[i].xmin, bars[i].ymin, bars[i].xmin, bars[i].ymax);
      right->setLine(bars[i].xmax, bars[i].ymax, bars[i].xmax, bars[i].ymin);
      for (RasterEdge* e : {left, right}) {
        e->rule = kRuleNonZero;
        e->fill0 = &fill_;
        e->next = nullptr;
        if (tail) tail->next = e;
        tail = e;
      }
    }
    r.addShape(edges_, &fill_, nullptr, nullptr);
  }

 private:
  FillSource fill_;
  RasterEdge edges_[8];
  bool added_ = false;
};

// A child's matrix is its own followed by its parent's. The linear part
// comes from MATRIX::concat; the translation is summed in full precision
// down the chain and rounded to the raster unit where it is used: a parent
// whose translation rounded a fraction away hands that fraction on, so a
// deep chain of sub-unit steps lands where its bounds and localToGlobal
// say, not at the first level's rounding. Without a fraction carried the
// child's matrix is exactly MATRIX::concat's.
inline RenderContext childContext(const RenderContext& parent, const CoreDisplayObject* n) {
  RenderContext c;
  MATRIX own = n->matrix();
  MATRIX up = parent.matrix;
  MATRIX::concat(own, up, c.matrix);
  auto element = [](const MATRIX& m, int32_t v) {
    return m.isFloat() ? double(std::bit_cast<float>(v)) : double(v) / 65536.0;
  };
  const bool carried = parent.remainderTx == parent.matrix.tx && parent.remainderTy == parent.matrix.ty &&
                       (parent.remainderX != 0 || parent.remainderY != 0);
  const double fromX = double(parent.matrix.tx) + (carried ? parent.remainderX : 0);
  const double fromY = double(parent.matrix.ty) + (carried ? parent.remainderY : 0);
  const double x = fromX + double(own.tx) * element(up, up.a) + double(own.ty) * element(up, up.c);
  const double y = fromY + double(own.ty) * element(up, up.d) + double(own.tx) * element(up, up.b);
  if (std::isfinite(x) && std::isfinite(y) && std::fabs(x) < 2.0e9 && std::fabs(y) < 2.0e9) {
    if (carried) {
      c.matrix.tx = int32_t(std::nearbyint(x));
      c.matrix.ty = int32_t(std::nearbyint(y));
    }
    c.remainderX = x - double(c.matrix.tx);
    c.remainderY = y - double(c.matrix.ty);
    // A remainder beyond half a unit means the matrix was rounded otherwise
    // (a 16.16 product's own rounding, a wrapped sum): nothing is carried.
    if (std::fabs(c.remainderX) > 0.5 || std::fabs(c.remainderY) > 0.5) c.remainderX = c.remainderY = 0;
    c.remainderTx = c.matrix.tx;
    c.remainderTy = c.matrix.ty;
  }
  c.colorTransform = parent.colorTransform;
  if (n->colorTransform().kind != ColorTransformRecord::kIdentity) c.colorTransform.concat(n->colorTransform());
  return c;
}

inline bool drawsShape(const CoreDisplayObject* n) {
  const DisplayCharacterDef* d = n->character();
  return d && (d->kind == DisplayCharacterDef::kShape || d->kind == DisplayCharacterDef::kMorphShape) && !d->data.empty();
}

// The bitmap a script Bitmap shows as a drawing: a rectangle of its size
// filled with it (not repeated), or an empty list without one that can
// paint. The image stays alive through the node's count while drawn.
inline bool bitmapSourceDrawing(const CoreDisplayObject* n, DrawingList& out) {
  BitmapDataCore* core = n->bitmapSource();
  const SRECT box = bitmapSourceBounds(n);
  if (box.isEmpty()) return false;
  // Image pixels onto the box (20 twips a pixel unless a video scales its
  // frame onto its own box).
  DrawingBitmap b;
  // A core that still shares its library image (an image a Loader showed,
  // never written to) has no pixels of its own: the fill reads the image.
  BitmapImage* shared = core->sharesSource() ? core->sourceImage() : nullptr;
  b.image = shared ? shared : core;
  const float sx = float((double(box.xmax) - box.xmin) / core->width());
  const float sy = float((double(box.ymax) - box.ymin) / core->height());
  b.matrix = MATRIX{MATRIX::bits(sx), 0, 0, MATRIX::bits(sy), box.xmin, box.ymin, 1};
  b.repeat = false;
  b.smooth = n->bitmapSmoothing;
  out.beginBitmapFill(b);
  out.moveTo(box.xmin, box.ymin);
  out.lineTo(box.xmax, box.ymin);
  out.lineTo(box.xmax, box.ymax);
  out.lineTo(box.xmin, box.ymax);
  out.lineTo(box.xmin, box.ymin);
  out.endFill();
  return true;
}

// Whether the rectangle bitmapSourceDrawing gives n goes out to whole
// pixels under m (bitmapRectangleGoesOut) rather than in.
inline bool bitmapSourceGoesOut(const CoreDisplayObject* n, const MATRIX& m, int factor) {
  BitmapDataCore* core = n->bitmapSource();
  const SRECT box = bitmapSourceBounds(n);
  if (box.isEmpty()) return false;
  BitmapImage* shared = core->sharesSource() ? core->sourceImage() : nullptr;
  return bitmapRectangleGoesOut(shared ? *shared : *core, m, (double(box.xmax) - box.xmin) / core->width(),
                                (double(box.ymax) - box.ymin) / core->height(), factor, n->bitmapSmoothing);
}

// A node's script drawing into its edge and fill lists, under the node's
// device matrix and colour transform (and its scale-9 grid's mapping).
// lines (the GPU path's, under a grid only): the drawing's wide strokes go
// there as their mapped centre lines instead of into the edge list.
void drawNodeDrawing(CoreDisplayObject* n, const DrawingList& drawing, const RenderContext& ctx,
                     Scale9Mapping* scale9 = nullptr, StrokeCentreLines* lines = nullptr);

// The glyphs a field's painter left out of its picture as a glyph-run
// fill at the top of the node's fills, switched on by a rectangle of
// edges around them (raster units at `factor`).
void addFieldGlyphFill(CoreDisplayObject* n, FieldGlyphRun& glyphs, int factor);

// Lists a drawing built with its strokes as centre lines serve only a
// caller that asks for them, and the other way round: a node without a
// shape whose lists were built the other way drops them.
void matchDrawingStrokeLines(CoreDisplayObject* n, bool wantLines);

// Whether a node has script drawing to draw.
inline bool drawsDrawing(const CoreDisplayObject* n) { return n->drawing() && !n->drawing()->empty(); }

// Whether a node is a text field the registered painter draws.
inline bool drawsEditText(const CoreDisplayObject* n) {
  const DisplayCharacterDef* d = n->character();
  return d && d->kind == DisplayCharacterDef::kEditText && editTextPainter();
}

// Whether a node is a static text the registered painter draws.
inline bool drawsStaticText(const CoreDisplayObject* n) {
  const DisplayCharacterDef* d = n->character();
  return d && d->kind == DisplayCharacterDef::kStaticText && !d->data.empty() && staticTextPainter();
}

// Device bounds of a node's own content (raster units), empty without any:
// its shape's, its bitmap's and its script drawing's. A text field counts
// its box, or with `ink` all its picture covers.
inline SRECT contentBounds(const CoreDisplayObject* n, const MATRIX& m, bool ink = false) {
  SRECT out;
  if (drawsShape(n) || drawsStaticText(n)) {
    if (SRECT box = characterBox(n); !box.isEmpty()) out = transformRectSaturated(box, m);
  }
  if (SRECT b = bitmapSourceBounds(n); !b.isEmpty()) {
    SRECT d = transformRectSaturated(b, m);
    if (out.isEmpty()) out = d;
    else rectUnion(out, out, d);
  }
  if (drawsDrawing(n) && !n->drawing()->bounds().isEmpty()) {
    SRECT d = transformRectSaturated(n->drawing()->bounds(), m);
    if (out.isEmpty()) out = d;
    else rectUnion(out, out, d);
  }
  if (drawsEditText(n)) {
    if (SRECT b = ink ? editTextPainter()->fieldInkBounds(n) : editTextPainter()->fieldBounds(n); !b.isEmpty()) {
      SRECT d = transformRectSaturated(b, m);
      if (out.isEmpty()) out = d;
      else rectUnion(out, out, d);
    }
  }
  return out;
}

inline bool fullyTransparent(const ColorTransformRecord& ct) {
  return ct.kind != ColorTransformRecord::kIdentity && ct.alphaMultiplier == 0 && ct.alphaOffset == 0;
}

// Rows (raster units) the masks over a level leave visible; unlimited
// by default.
struct MaskRows {
  int64_t top = INT64_MIN, bottom = INT64_MAX;
};

// A mask whose edges were just built limits the rows to those they span.
inline void limitToMask(CoreDisplayObject* m, MaskRows& rows) {
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (const RasterEdge* e = m->edgeList(); e; e = e->next) {
    lo = std::min<int64_t>(lo, std::min(e->y1, e->y2));
    hi = std::max<int64_t>(hi, std::max(e->y1, e->y2));
    if (!e->straight) {
      lo = std::min<int64_t>(lo, e->cy);
      hi = std::max<int64_t>(hi, e->cy);
    }
  }
  if (lo >= hi) return;
  rows.top = std::max(rows.top, lo);
  rows.bottom = std::min(rows.bottom, hi);
}

// The rows a text field can show: its masks' within the target's
// (`targetRows` raster rows; 0 without a target). Its picture lasts while
// they do: the painter is told them first and the node's own render data
// goes when they changed. Nothing limited: top and bottom 0.
inline void fieldRows(CoreDisplayObject* n, MaskRows rows, int64_t targetRows, int64_t& top, int64_t& bottom) {
  top = bottom = 0;
  if (targetRows > 0) {
    rows.top = std::max<int64_t>(rows.top, 0);
    rows.bottom = std::min(rows.bottom, targetRows);
  }
  if (rows.top != INT64_MIN && rows.bottom != INT64_MAX && rows.top < rows.bottom) {
    top = rows.top;
    bottom = rows.bottom;
  }
  if (editTextPainter()->fieldRowsChanged(n, top, bottom)) n->freeOwnRenderCache();
}

// A script mask that applies to n: not one inside n's own subtree, nor one
// that is itself inside a mask.
inline CoreDisplayObject* effectiveMask(CoreDisplayObject* n) {
  if (n->flags() & CoreDisplayObject::kIsMask) return nullptr;
  CoreDisplayObject* m = n->maskPartner();
  if (!m || !(m->flags() & CoreDisplayObject::kIsMask) || n->isAncestorOf(m)) return nullptr;
  // A mask off this stage (detached, or drawn into another surface) has no
  // render data for this rasterizer: it masks nothing.
  if (m->stage() != n->stage() || m->renderSurface() != n->renderSurface()) return nullptr;
  for (CoreDisplayObject* p = m->parent(); p; p = p->parent())
    if ((p->flags() & CoreDisplayObject::kIsMask) || p->clipDepth()) return nullptr;
  return m;
}

// The context of a node from the stage's view down its parent chain (an
// ancestor's scroll rectangle shifts what lies below it; the node's own
// is left to the caller).
inline RenderContext contextOf(CoreDisplayObject* n, const RenderContext& view) {
  // Collect the chain bottom up, then apply top down (no recursion).
  LocalRootedVector<const CoreDisplayObject*> chain(n ? Collector::collectorOf(n) : nullptr);
  for (CoreDisplayObject* p = n; p; p = p->parent()) chain.push_back(p);
  RenderContext c = view;
  for (size_t i = chain.size(); i-- > 0;) {
    MATRIX own = chain[i]->matrix(), up = c.matrix;
    MATRIX::concat(own, up, c.matrix);
    const ColorTransformRecord& ct = chain[i]->colorTransform();
    if (ct.kind != ColorTransformRecord::kIdentity) c.colorTransform.concat(ct);
    if (i > 0) c.matrix = scrolledMatrix(chain[i], c.matrix);
  }
  return c;
}

// The scale-9 mapping a node draws through: a grid of the node's own maps
// its content and its shape children (kept in `maps`, its index in
// *childScale9 for the children); a shape under such a parent (parent
// index `parentScale9`) inherits the mapping with its own matrix inside.
// Null when neither applies. `scratch` holds the answer.
inline Scale9Mapping* scale9MappingFor(const CoreDisplayObject* n, const RenderContext& parent, int parentScale9,
                                       MatrixForm form, std::vector<Scale9Mapping>& maps, Scale9Mapping& scratch,
                                       int* childScale9) {
  const SRECT& grid = n->extras().scale9Grid;
  if (!grid.isEmpty()) {
    // The cells take the node's scale; its translation goes before the
    // parent's matrix in the outer one (the build drops it from the
    // node's matrix), so a grid node keeps its place.
    MATRIX moved, up = parent.matrix, outer;
    moved.setTranslation(n->matrix().tx, n->matrix().ty, n->matrix().form());
    MATRIX::concat(moved, up, outer);
    scratch.init(outer, form);
    MATRIX identity;
    identity.setIdentity(form);
    if (!scratch.build(n->matrix(), measureSubtree(n, identity), grid, form)) return nullptr;
    maps.push_back(scratch);
    *childScale9 = int(maps.size()) - 1;
    return &scratch;
  }
  if (parentScale9 >= 0 && n->character() &&
      (n->kind() == DisplayCharacterDef::kShape || n->kind() == DisplayCharacterDef::kMorphShape)) {
    scratch = maps[size_t(parentScale9)];
    MATRIX own = n->matrix(), inner = scratch.inner;
    MATRIX::concat(own, inner, scratch.inner);
    return &scratch;
  }
  return nullptr;
}

}  // namespace tq::stagewalk
