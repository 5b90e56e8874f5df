/*
 * Answers where a node lies and how large it is by composing matrices along the parent links.
 * matrixToStage gathers what lies above a node, and its callers add the node's own matrix or
 * colour. measureSubtree unites the boxes of a node and its descendants; boundsIn picks the space
 * for it, and pixelBounds turns the result into whole pixels, factor device units to each.
 */
#include "stage/render/display_geometry.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gc/collector/rooted_vector.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "render/drawing/drawing_list.h"
#include "render/raster/rect_ops.h"
#include "render/shapes/shape_bounds.h"
#include "render/shapes/shape_parser.h"
#include "stage/render/edit_text_painter.h"

namespace tq {

namespace {

int factorOf(const CoreDisplayObject* n) {
  DisplayStage* s = n->stage();
  return s ? s->factor() : 4;
}

// A point goes through first, then second. The result is a separate object, so m = then(m, x)
// works.
MATRIX then(const MATRIX& first, const MATRIX& second) {
  MATRIX a = first, b = second, out;
  MATRIX::concat(a, b, out);
  return out;
}

// The node alone, without its children. Each box is transformed before the union, because the
// transformed box of a union can be looser than the union of transformed boxes.
SRECT ownBounds(const CoreDisplayObject* n, const MATRIX& m, bool withoutStrokes, bool withInk) {
  SRECT out;
  const DisplayCharacterDef* d = n->character();
  if (SRECT r = characterBox(n, withoutStrokes); !r.isEmpty()) out = transformRectSaturated(r, m);
  if (SRECT b = bitmapSourceBounds(n); !b.isEmpty()) {
    SRECT t = transformRectSaturated(b, m);
    if (out.isEmpty()) out = t;
    else rectUnion(out, out, t);
  }
  // The script drawing's bounds join the shape's.
  if (const DrawingList* drawing = n->drawing(); drawing && !drawing->bounds().isEmpty()) {
    SRECT b = transformRectSaturated(withoutStrokes ? drawing->edgeBounds() : drawing->bounds(), m);
    if (out.isEmpty()) out = b;
    else rectUnion(out, out, b);
  }
  if (withInk && d && d->kind == DisplayCharacterDef::kEditText && editTextPainter()) {
    if (SRECT ink = editTextPainter()->fieldInkBounds(n); !ink.isEmpty()) {
      SRECT b = transformRectSaturated(ink, m);
      if (out.isEmpty()) out = b;
      else rectUnion(out, out, b);
    }
  }
  return out;
}

}  // namespace

SRECT characterBox(const CoreDisplayObject* n, bool withoutStrokes) {
  const DisplayCharacterDef* d = n->character();
  if (!d) return SRECT{};
  // An empty edge box falls back to the full bounds, strokes included, even when the caller asked
  // for none.
  const bool edges = withoutStrokes && d->version >= 8 && !d->edgeBounds.isEmpty();
  SRECT r = edges ? d->edgeBounds : d->bounds;
  // A morph's box moves with its ratio from the start shape's to the end
  // shape's: the start box alone would leave what it grows into unpainted
  // and outside a cached image.
  if (d->kind == DisplayCharacterDef::kMorphShape) {
    const SRECT& end = edges && !d->endEdgeBounds.isEmpty() ? d->endEdgeBounds : d->endBounds;
    // With xmax 410 at the start and 810 at the end, ratio 32768 gives 610.
    if (!r.isEmpty() && !end.isEmpty()) lerpRect(r, end, n->morphPosition(), r);
  }
  return r;
}

SRECT scrollWindowBounds(const CoreDisplayObject* n, const MATRIX& m) {
  const ExtrasData& e = n->extras();
  if (!e.hasScrollRect || e.scrollWidth <= 0 || e.scrollHeight <= 0) return SRECT{};
  return transformRectSaturated(SRECT{0, e.scrollWidth, 0, e.scrollHeight}, m);
}

MATRIX scrolledMatrix(const CoreDisplayObject* n, const MATRIX& m) {
  const ExtrasData& e = n->extras();
  if (!e.hasScrollRect) return m;
  // Negated in 64 bits and held to the range: an origin of -2^31 twips
  // has no 32-bit negation.
  auto negated = [](int32_t v) { return int32_t(std::min<int64_t>(-int64_t(v), INT32_MAX)); };
  MATRIX shift;
  shift.setTranslation(negated(e.scrollX), negated(e.scrollY), m.form());
  // The shift acts first, in the node's own twips, so m scales and rotates it too.
  return then(shift, m);
}

bool insideScrollWindow(const CoreDisplayObject* n, const MATRIX& m, SPOINT p) {
  const ExtrasData& e = n->extras();
  if (!e.hasScrollRect) return true;
  if (e.scrollWidth <= 0 || e.scrollHeight <= 0) return false;
  // The point into the node's twips through the inverse, in doubles (the
  // fixed form's inverse loses too much at large scales).
  const double a = m.getA(), b = m.getB(), c = m.getC(), d = m.getD();
  const double det = a * d - b * c;
  // Written as a negated test so that a NaN determinant is refused too.
  if (!(std::fabs(det) > 1e-12)) return false;
  const double dx = double(p.x) - m.tx, dy = double(p.y) - m.ty;
  const double x = (d * dx - c * dy) / det, y = (a * dy - b * dx) / det;
  // Half open: x equal to the width is outside. With a = d = 2, b = c = 0 and tx = 100, p.x = 180
  // gives x = 2 x 80 / 4 = 40.
  return x >= 0 && x < e.scrollWidth && y >= 0 && y < e.scrollHeight;
}

bool isVideoNode(const CoreDisplayObject* n) {
  const DisplayCharacterDef* d = n->character();
  return d && d->kind == DisplayCharacterDef::kVideo && !d->bounds.isEmpty();
}

SRECT bitmapSourceBounds(const CoreDisplayObject* n) {
  BitmapDataCore* core = n->bitmapSource();
  if (!core || !core->isValid() || core->width() <= 0 || core->height() <= 0) return SRECT{};
  // A video's frame fills the video's own box, whatever the frame's size.
  if (isVideoNode(n)) return n->character()->bounds;
  // 20 twips a pixel, so 100 pixels give 2000; the 64-bit product is capped before it is narrowed.
  return SRECT{0, int32_t(std::min<int64_t>(int64_t(core->width()) * 20, 0x7ffffff0)), 0,
               int32_t(std::min<int64_t>(int64_t(core->height()) * 20, 0x7ffffff0))};
}

// Neither the node's own matrix nor its own colour transform is included. chain runs from the
// parent outwards and is applied from its far end, so the outermost ancestor is composed first and
// each nearer one goes in front of it.
RenderContext matrixToStage(const CoreDisplayObject* node) {
  RenderContext c;
  if (!node) return c;
  LocalRootedVector<const CoreDisplayObject*> chain(Collector::collectorOf(node));
  const CoreDisplayObject* top = nullptr;
  for (const CoreDisplayObject* p = node->parent(); p; p = p->parent()) {
    if (!p->parent()) {
      top = p;  // the root: its own matrix is the identity of the stage
      break;
    }
    chain.push_back(p);
  }
  // The stage's root has only the view above it.
  if (!node->parent() && node->stage()) c.matrix = node->stage()->viewMatrix();
  if (top && top->stage()) c.matrix = top->stage()->viewMatrix();
  else if (top) chain.push_back(top);  // a detached tree: its top is a node like any other
  for (size_t i = chain.size(); i-- > 0;) {
    c.matrix = then(chain[i]->matrix(), c.matrix);
    if (chain[i]->colorTransform().kind != ColorTransformRecord::kIdentity)
      c.colorTransform.concat(chain[i]->colorTransform());
  }
  return c;
}

MATRIX concatenatedMatrix(const CoreDisplayObject* node, bool relativeToStage) {
  if (!node) return MATRIX{};
  const int f = factorOf(node);
  MATRIX m = then(node->matrix(), matrixToStage(node).matrix);
  if (relativeToStage && node->stage()) {
    MATRIX inv;
    MATRIX::invert(node->stage()->viewMatrix(), inv, m.form());
    m = then(m, inv);
    // Removing the view leaves twips: back to the same units as below.
    MATRIX toUnits;
    toUnits.setIdentity(m.form());
    // The scale by factor / 20 goes in here only to be cancelled by the shared 20 / factor below.
    if (m.isFloat()) toUnits.setScaleFloat(float(f) / 20.0f, float(f) / 20.0f);
    else toUnits.setScaleFixed(0x10000 * f / 20, 0x10000 * f / 20);
    m = then(m, toUnits);
  }
  MATRIX out = m;
  out.toFloatForm();
  const double k = 20.0 / f;
  out.setA(out.getA() * k);
  out.setB(out.getB() * k);
  out.setC(out.getC() * k);
  out.setD(out.getD() * k);
  // At factor 4 a tx of 36 gives 36 x 20 / 4 = 180 twips. The product is 64 bits wide because tx
  // times 20 can pass the 32-bit range.
  out.tx = int32_t(int64_t(m.tx) * 20 / f);
  out.ty = int32_t(int64_t(m.ty) * 20 / f);
  return out;
}

ColorTransformRecord concatenatedColorTransform(const CoreDisplayObject* node) {
  if (!node) return ColorTransformRecord{};
  ColorTransformRecord ct = matrixToStage(node).colorTransform;
  if (node->colorTransform().kind != ColorTransformRecord::kIdentity) ct.concat(node->colorTransform());
  ct.classify();
  return ct;
}

SRECT measureSubtree(const CoreDisplayObject* node, const MATRIX& matrix, bool withoutStrokes, bool withInk) {
  SRECT out;
  if (!node) return out;
  // A walk of the subtree with a stack of concatenated matrices.
  std::vector<MATRIX> levels{matrix};
  // Whenever n lies below node, the last entry of levels is the matrix of n's parent: descending
  // pushes, climbing pops.
  const CoreDisplayObject* n = node;
  while (n) {
    // Binds to a temporary whichever branch is taken, so pushing it cannot be upset by levels
    // growing.
    const MATRIX& here = n == node ? matrix : then(n->matrix(), levels.back());
    // A scroll rectangle shows its window, whatever lies below it.
    const bool window = n->hasScrollRect();
    SRECT b = window ? scrollWindowBounds(n, here) : ownBounds(n, here, withoutStrokes, withInk);
    if (!b.isEmpty()) rectUnion(out, out, b);
    if (n->firstChild() && !window) {
      levels.push_back(here);
      n = n->firstChild();
      continue;
    }
    // The climb stops at node, so node's own siblings are never measured.
    while (n && n != node && !n->nextSibling()) {
      n = n->parent();
      levels.pop_back();
    }
    n = (n && n != node) ? n->nextSibling() : nullptr;
  }
  return out;
}

SRECT boundsIn(const CoreDisplayObject* node, bool inStage, bool withoutStrokes) {
  if (!node) return SRECT{};
  MATRIX m = node->matrix();
  if (inStage) m = then(m, matrixToStage(node).matrix);
  return measureSubtree(node, m, withoutStrokes);
}

SRECT pixelBounds(const CoreDisplayObject* node) {
  SRECT b = boundsIn(node, true);
  if (b.isEmpty()) return SRECT{0, 0, 0, 0};
  const int f = factorOf(node);
  int32_t left = b.xmin / f, top = b.ymin / f;
  // The width is rounded up: at factor 4 a box from 36 to 116 gives left 9 and right 9 + (80 + 3)
  // / 4 = 29.
  int32_t right = left + int32_t((int64_t(b.xmax) - b.xmin + f - 1) / f);
  int32_t bottom = top + int32_t((int64_t(b.ymax) - b.ymin + f - 1) / f);
  return SRECT{std::min(left, right), std::max(left, right), std::min(top, bottom), std::max(top, bottom)};
}

}  // namespace tq
