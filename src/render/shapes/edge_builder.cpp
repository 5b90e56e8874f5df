/*
 * Turns shape segments into raster edges at the head of a caller's list, and manages the fill and
 * edge lists themselves. A segment enters through addCurve and goes to pushSegment, which orders
 * it top to bottom and either accepts it or has it split, the pieces coming back to pushSegment.
 * Accepted segments widen the fills' bounds if asked, then are stored by emit with the builder's
 * current fills, rule and width. The shared depth counter limits how far splitting can nest.
 * Outline mode skips the ordering and the size splits but keeps the 16-bit range handling.
 */
#include "render/shapes/edge_builder.h"

#include <algorithm>
#include <cstdlib>

namespace tq {

namespace {

bool fits16(int32_t v) { return v >= -32768 && v <= 32767; }

// Estimates a length without a square root as the larger distance plus half the smaller, rounded
// up: 3 and 4 give 6, where the true length is 5.
int32_t octagonal(int64_t dx, int64_t dy) {
  dx = std::llabs(dx);
  dy = std::llabs(dy);
  return int32_t(std::min<int64_t>(dx + dy - std::min(dx, dy) / 2, INT32_MAX));
}

// The sum is taken in 64 bits so that it cannot overflow, and the shift rounds down: -3 and 0 give
// -2.
int32_t half(int32_t a, int32_t b) { return int32_t((int64_t(a) + b) >> 1); }

}  // namespace

EdgeBuilder::EdgeBuilder(ShapeHost& h, bool outlineMode, RasterEdge** list)
    : host(h), version(h.movieVersion()), outline(outlineMode), edgeList(list) {
  matrix.setIdentity(h.usesVersion8Rules() ? MatrixForm::kFloat : MatrixForm::kFixed);
}

// Halves a segment by repeated midpoints. The middle depends on the control point even for a
// straight one, so that point must lie halfway along the line: 0, 50, 100 gives a middle of 50. At
// the depth limit the segment is dropped, not stored unsplit.
void EdgeBuilder::splitHalf(int32_t x0, int32_t y0, int32_t cx, int32_t cy, int32_t x1, int32_t y1, bool straight) {
  int taken = depth++;
  if (taken < kMaxSplitDepth) {
    int32_t c1x = half(x0, cx), c1y = half(y0, cy);
    int32_t c2x = half(cx, x1), c2y = half(cy, y1);
    int32_t mx = half(c1x, c2x), my = half(c1y, c2y);
    if (straight) {
      pushSegment(x0, y0, half(x0, mx), half(y0, my), mx, my, true);
      pushSegment(mx, my, half(mx, x1), half(my, y1), x1, y1, true);
    } else {
      pushSegment(x0, y0, c1x, c1y, mx, my, false);
      pushSegment(mx, my, c2x, c2y, x1, y1, false);
    }
  }
  depth--;
}

void EdgeBuilder::splitAt(int32_t x0, int32_t y0, int32_t cx, int32_t cy, int32_t x1, int32_t y1, int32_t t) {
  int taken = depth++;
  if (taken < kMaxSplitDepth) {
    CURVE whole, a, b;
    whole.set({x0, y0}, {cx, cy}, {x1, y1});
    whole.splitAt(t, a, b);
    pushSegment(a.anchor1.x, a.anchor1.y, a.control.x, a.control.y, a.anchor2.x, a.anchor2.y, false);
    pushSegment(b.anchor1.x, b.anchor1.y, b.control.x, b.control.y, b.anchor2.x, b.anchor2.y, false);
  }
  depth--;
}

void EdgeBuilder::addBounds(const ShapeCurve& c) {
  SPOINT p[3] = {{c.x0, c.y0}, {c.cx, c.cy}, {c.x1, c.y1}};
  // The points are transformed before the box is taken, because the box of a rotated curve can be
  // smaller than a rotated box.
  if (transformBounds)
    for (SPOINT& q : p) q = matrix.transformPoint(q);
  CURVE k;
  if (c.straight)
    k.setLine(p[0], p[2]);
  else
    k.set(p[0], p[1], p[2]);
  SRECT r = k.exactBounds();
  auto unite = [&r](SRECT& slot) {
    // An empty slot is replaced, since uniting with it would pull its meaningless coordinates into
    // the result.
    if (slot.isEmpty()) {
      slot = r;
      return;
    }
    slot.xmin = std::min(slot.xmin, r.xmin);
    slot.xmax = std::max(slot.xmax, r.xmax);
    slot.ymin = std::min(slot.ymin, r.ymin);
    slot.ymax = std::max(slot.ymax, r.ymax);
  };
  for (FillSource* f : {fill0, fill1}) {
    if (!f) continue;
    auto* s = static_cast<ShapeFillSource*>(f);
    bool styled = f->kind == FillKind::Bitmap || f->kind == FillKind::Gradient;
    if ((boundsMode & kBoundsFirstAny) || ((boundsMode & kBoundsFirstStyled) && styled)) unite(s->bounds[0]);
    if ((boundsMode & kBoundsSecondStyled) && styled) unite(s->bounds[1]);
  }
}

void EdgeBuilder::addCurve(const ShapeCurve& input) {
  // Pieces of a split re-enter through pushSegment, so each input segment is counted once.
  if (depth == 0) ++(input.straight ? linesIn : curvesIn);
  pushSegment(input.x0, input.y0, input.cx, input.cy, input.x1, input.y1, input.straight != 0);
}

// Inlined into pushSegment, its only caller: a call per edge cost more than
// the edge's stores.
[[gnu::always_inline]] inline void EdgeBuilder::emit(int32_t x0, int32_t y0, int32_t cx, int32_t cy, int32_t x1,
                                                     int32_t y1, bool straight, int8_t direction) {
  RasterEdge* e = host.allocateEdge();
  if (!e) return;
  e->x1 = x0;
  e->y1 = y0;
  e->cx = cx;
  e->cy = cy;
  e->x2 = x1;
  e->y2 = y1;
  // A curve whose control point nearly meets the chord's middle is stored as a line: for ends
  // (0,0) and (10,10), control (5,6) is at distance 1 and becomes straight, while (5,7) at
  // distance 2 stays a curve.
  if (!straight) {
    int64_t dx = ((int64_t(x0) + x1) >> 1) - cx, dy = ((int64_t(y0) + y1) >> 1) - cy;
    straight = octagonal(dx, dy) < 2;
  }
  e->straight = straight ? 1 : 0;
  e->direction = direction;
  e->rule = uint8_t(edgeMode);
  e->widthWord = int16_t(std::clamp(widthWord, -32768, 32767));
  e->fill0 = fill0;
  e->fill1 = fill1;
  e->next = *edgeList;
  *edgeList = e;
}

// The segment as scalars: callers build segments field by field, and reading
// one back as a block stalled on those stores (the hottest spot in profiles).
void EdgeBuilder::pushSegment(const int32_t ix0, const int32_t iy0, const int32_t icx, const int32_t icy,
                              const int32_t ix1, const int32_t iy1, const bool straight) {
  int32_t x0 = ix0, y0 = iy0, cx = icx, cy = icy, x1 = ix1, y1 = iy1;
  int8_t direction = 1;
  if (!outline) {
    // Swapping the ends leaves the control point valid, and direction remembers the swap: (0,100)
    // to (50,0) is stored as (50,0) to (0,100) with direction -1.
    if (y0 > y1) {
      std::swap(x0, x1);
      std::swap(y0, y1);
      direction = -1;
    }
    if (straight) {
      if (version <= 12 && (std::llabs(int64_t(y1) - y0) > 0x8000 || std::llabs(int64_t(x1) - x0) > 0x8000)) {
        // Split in the segment's own order: the halves find its direction
        // again (split top to bottom, an upward edge would lose it and its
        // fills would change sides).
        splitHalf(ix0, iy0, icx, icy, ix1, iy1, true);
        return;
      }
    } else {
      // Control points above or below the ends: a near one is clamped, a far
      // one splits the curve at its vertical extremum.
      if (cy < y0 || cy > y1) {
        int64_t over = cy < y0 ? int64_t(y0) - cy : int64_t(cy) - y1;
        // With ends at y 10 and 20, a control at 8 is moved to 10, while one at 7 is 3 away and
        // causes a split.
        if (over < 3) {
          cy = cy < y0 ? y0 : y1;
        } else {
          int32_t t = fixedDiv(int64_t(y0) - cy, int64_t(y0) - 2 * int64_t(cy) + y1);
          if (t > 0 && t < 0x10000) {
            splitAt(ix0, iy0, icx, icy, ix1, iy1, t);
          } else {
            splitHalf(ix0, iy0, icx, icy, ix1, iy1, false);
          }
          return;
        }
      }
      int64_t height = int64_t(y1) - y0;
      if (height > 256 || (y1 >= 1 && (int64_t(y0) & height) < 0) ||
          (version >= 8 && std::llabs(int64_t(x1) - x0) > 256)) {
        splitHalf(ix0, iy0, icx, icy, ix1, iy1, false);
        return;
      }
    }
    // A level edge crosses no scan line. This also drops a curve with level ends whose slight
    // bulge was clamped flat above.
    if (y0 == y1) return;
  }
  // Bounds are taken before the range checks, so they include segments that are then moved to the
  // border or dropped.
  if (boundsMode & (kBoundsSecondStyled | kBoundsFirstStyled | kBoundsFirstAny))
    addBounds({x0, y0, cx, cy, x1, y1, uint8_t(straight)});
  if (boundsMode & kBoundsOnly) return;
  if (version <= 12) {
    if (!(fits16(x0) && fits16(y0) && fits16(cx) && fits16(cy) && fits16(x1) && fits16(y1))) {
      int32_t xmin = std::min({x0, cx, x1}), xmax = std::max({x0, cx, x1});
      int32_t ymin = std::min({y0, cy, y1}), ymax = std::max({y0, cy, y1});
      if (ymin > 32639 || ymax < -32640) return;
      if (xmax < -32640 || xmin >= 32640) {
        // Entirely beyond one side: a vertical edge at the border keeps the
        // winding (and the direction) of the part it stands for.
        int32_t x = xmax < -32640 ? -32640 : 32639;
        int32_t vy0 = std::max(y0, -32640), vy1 = std::min(y1, 32639);
        // Clipping can leave no height: y from -32700 to -32640 becomes -32640 at both ends.
        if (vy0 >= vy1 && !outline) return;
        emit(x, vy0, x, int32_t((int64_t(vy0) + vy1) / 2), x, vy1, true, direction);
        return;
      }
      // The segment is partly in range, so it is halved until each piece fits, lies beyond a side
      // or reaches the depth limit.
      splitHalf(ix0, iy0, icx, icy, ix1, iy1, straight);
      return;
    }
  }
  emit(x0, y0, cx, cy, x1, y1, straight, direction);
}


FillSource* newFillSourceInList(FillSource** list, Rasterizer* rasterizer) {
  auto* f = new ShapeFillSource();
  f->setKind(FillKind::ClipMask);
  f->orderKey = 0;
  f->nextFill = *list;
  *list = f;
  if (rasterizer) f->prepare(rasterizer);
  return f;
}

void freeFillSourceChain(FillSource** list) {
  FillSource* f = *list;
  while (f) {
    // The link must be read before the delete. Clearing the caller's head afterwards makes a
    // second call harmless.
    FillSource* next = f->nextFill;
    f->release();
    delete f;
    f = next;
  }
  *list = nullptr;
}

void freeEdgeList(ShapeHost& host, RasterEdge** list) {
  RasterEdge* e = *list;
  while (e) {
    RasterEdge* next = e->next;
    // Edges go back to the host, so this must be the host that allocated them.
    host.freeEdge(e);
    e = next;
  }
  *list = nullptr;
}

// With create, every fill index shares one new fill, which the list holds just once and so frees
// once. Lines lose their own fills in either case.
void useSingleFill(ShapeParser& parser, bool create) {
  if (create) {
    FillSource* one = newFillSourceInList(parser.fillList, parser.rasterizer);
    for (int i = 1; i <= parser.fillCount; ++i) parser.setFillAt(i, one);
  }
  for (int i = 1; i <= parser.lineCount; ++i) parser.lineAt(i)->fill = nullptr;
}

}  // namespace tq
