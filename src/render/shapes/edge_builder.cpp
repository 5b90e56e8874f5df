#include "render/shapes/edge_builder.h"

#include <algorithm>
#include <cstdlib>

namespace tq {

namespace {

bool fits16(int32_t v) { return v >= -32768 && v <= 32767; }

int32_t octagonal(int64_t dx, int64_t dy) {
  dx = std::llabs(dx);
  dy = std::llabs(dy);
  return int32_t(std::min<int64_t>(dx + dy - std::min(dx, dy) / 2, INT32_MAX));
}

int32_t half(int32_t a, int32_t b) { return int32_t((int64_t(a) + b) >> 1); }

}  // namespace

EdgeBuilder::EdgeBuilder(ShapeHost& h, bool outlineMode, RasterEdge** list)
    : host(h), version(h.movieVersion()), outline(outlineMode), edgeList(list) {
  matrix.setIdentity(h.usesVersion8Rules() ? MatrixForm::kFloat : MatrixForm::kFixed);
}

void EdgeBuilder::splitHalf(const ShapeCurve& c) {
  int taken = depth++;
  if (taken < kMaxSplitDepth) {
    int32_t c1x = half(c.x0, c.cx), c1y = half(c.y0, c.cy);
    int32_t c2x = half(c.cx, c.x1), c2y = half(c.cy, c.y1);
    int32_t mx = half(c1x, c2x), my = half(c1y, c2y);
    ShapeCurve a{c.x0, c.y0, c1x, c1y, mx, my, c.straight};
    ShapeCurve b{mx, my, c2x, c2y, c.x1, c.y1, c.straight};
    if (c.straight) {
      a.cx = half(a.x0, a.x1);
      a.cy = half(a.y0, a.y1);
      b.cx = half(b.x0, b.x1);
      b.cy = half(b.y0, b.y1);
    }
    addCurve(a);
    addCurve(b);
  }
  depth--;
}

void EdgeBuilder::splitAt(const ShapeCurve& c, int32_t t) {
  int taken = depth++;
  if (taken < kMaxSplitDepth) {
    CURVE whole, a, b;
    whole.set({c.x0, c.y0}, {c.cx, c.cy}, {c.x1, c.y1});
    whole.splitAt(t, a, b);
    addCurve({a.anchor1.x, a.anchor1.y, a.control.x, a.control.y, a.anchor2.x, a.anchor2.y, 0});
    addCurve({b.anchor1.x, b.anchor1.y, b.control.x, b.control.y, b.anchor2.x, b.anchor2.y, 0});
  }
  depth--;
}

void EdgeBuilder::addBounds(const ShapeCurve& c) {
  SPOINT p[3] = {{c.x0, c.y0}, {c.cx, c.cy}, {c.x1, c.y1}};
  if (transformBounds)
    for (SPOINT& q : p) q = matrix.transformPoint(q);
  CURVE k;
  if (c.straight)
    k.setLine(p[0], p[2]);
  else
    k.set(p[0], p[1], p[2]);
  SRECT r = k.exactBounds();
  auto unite = [&r](SRECT& slot) {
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
  if (depth == 0) ++(input.straight ? linesIn : curvesIn);
  ShapeCurve c = input;
  int8_t direction = 1;
  if (!outline) {
    if (c.y0 > c.y1) {
      std::swap(c.x0, c.x1);
      std::swap(c.y0, c.y1);
      direction = -1;
    }
    if (c.straight) {
      if (version <= 12 && (std::llabs(int64_t(c.y1) - c.y0) > 0x8000 || std::llabs(int64_t(c.x1) - c.x0) > 0x8000)) {
        splitHalf(c);
        return;
      }
    } else {
      // Control points above or below the ends: a near one is clamped, a far
      // one splits the curve at its vertical extremum.
      if (c.cy < c.y0 || c.cy > c.y1) {
        int64_t over = c.cy < c.y0 ? int64_t(c.y0) - c.cy : int64_t(c.cy) - c.y1;
        if (over < 3) {
          c.cy = c.cy < c.y0 ? c.y0 : c.y1;
        } else {
          int32_t t = fixedDiv(int64_t(c.y0) - c.cy, int64_t(c.y0) - 2 * int64_t(c.cy) + c.y1);
          if (t > 0 && t < 0x10000) {
            splitAt(input, t);
          } else {
            splitHalf(input);
          }
          return;
        }
      }
      int64_t height = int64_t(c.y1) - c.y0;
      if (height > 256 || (c.y1 >= 1 && (int64_t(c.y0) & height) < 0) ||
          (version >= 8 && std::llabs(int64_t(c.x1) - c.x0) > 256)) {
        splitHalf(input);
        return;
      }
    }
    if (c.y0 == c.y1) return;
  }
  if (boundsMode & (kBoundsSecondStyled | kBoundsFirstStyled | kBoundsFirstAny)) addBounds(c);
  if (boundsMode & kBoundsOnly) return;
  if (version <= 12) {
    const int32_t v[6] = {c.x0, c.y0, c.cx, c.cy, c.x1, c.y1};
    if (!std::all_of(v, v + 6, fits16)) {
      int32_t xmin = std::min({c.x0, c.cx, c.x1}), xmax = std::max({c.x0, c.cx, c.x1});
      int32_t ymin = std::min({c.y0, c.cy, c.y1}), ymax = std::max({c.y0, c.cy, c.y1});
      if (ymin > 32639 || ymax < -32640) return;
      if (xmax < -32640 || xmin >= 32640) {
        // Entirely beyond one side: a vertical edge at the border keeps the
        // winding (and the direction) of the part it stands for.
        int32_t x = xmax < -32640 ? -32640 : 32639;
        int32_t y0 = std::max(c.y0, -32640), y1 = std::min(c.y1, 32639);
        if (y0 >= y1 && !outline) return;
        ShapeCurve v16{x, y0, x, int32_t((int64_t(y0) + y1) / 2), x, y1, 1};
        emit(v16, direction);
        return;
      }
      splitHalf(input);
      return;
    }
  }
  emit(c, direction);
}

void EdgeBuilder::emit(const ShapeCurve& c, int8_t direction) {
  RasterEdge* e = host.allocateEdge();
  if (!e) return;
  e->x1 = c.x0;
  e->y1 = c.y0;
  e->cx = c.cx;
  e->cy = c.cy;
  e->x2 = c.x1;
  e->y2 = c.y1;
  bool straight = c.straight;
  if (!straight) {
    int64_t dx = ((int64_t(c.x0) + c.x1) >> 1) - c.cx, dy = ((int64_t(c.y0) + c.y1) >> 1) - c.cy;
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
    host.freeEdge(e);
    e = next;
  }
  *list = nullptr;
}

void useSingleFill(ShapeParser& parser, bool create) {
  if (create) {
    FillSource* one = newFillSourceInList(parser.fillList, parser.rasterizer);
    for (int i = 1; i <= parser.fillCount; ++i) parser.setFillAt(i, one);
  }
  for (int i = 1; i <= parser.lineCount; ++i) parser.lineAt(i)->fill = nullptr;
}

}  // namespace tq
