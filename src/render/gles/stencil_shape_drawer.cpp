#include "render/gles/stencil_shape_drawer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "render/gles/stroke_mesh.h"
#include "render/gles/triangle_mesh.h"

namespace tq::gles {

namespace {

// Which way an edge counts for fill f: 0 when it does not bound f (a
// fill-pair edge with f on both sides toggles it twice).
int edgeSense(const RasterEdge* e, const FillSource* f) {
  const int dir = e->direction >= 0 ? 1 : -1;
  if (e->rule == kRuleFillPair) {
    const bool zero = e->fill0 == f, one = e->fill1 == f;
    if (zero == one) return 0;
    return zero ? -dir : dir;
  }
  return e->fill0 == f ? dir : 0;
}

// The corners of a fill whose edges are two straight sides over the same
// rows that do not cross (a rectangle, a parallelogram, a trapezoid: most
// fills): the region between them is a convex quadrilateral, drawn in one
// pass instead of stencilled and covered. Under the non-zero and pair
// rules the two must run opposite ways (else the fill reaches past the
// right one); even-odd counts one crossing either way.
bool quadOf(const std::vector<const RasterEdge*>& edges, const FillSource* fill, float out[8]) {
  if (edges.size() != 2) return false;
  const RasterEdge* a = edges[0];
  const RasterEdge* b = edges[1];
  if (!a->straight || !b->straight || a->rule != b->rule || a->y1 != b->y1 || a->y2 != b->y2 || a->y1 >= a->y2)
    return false;
  const int sa = edgeSense(a, fill), sb = edgeSense(b, fill);
  if (!sa || !sb || (a->rule != kRuleEvenOdd && sa != -sb)) return false;
  const int64_t top = int64_t(a->x1) - b->x1, bottom = int64_t(a->x2) - b->x2;
  if ((top < 0 && bottom > 0) || (top > 0 && bottom < 0) || (top == 0 && bottom == 0)) return false;
  const float q[8] = {float(a->x1), float(a->y1), float(b->x1), float(b->y1),
                      float(b->x2), float(b->y2), float(a->x2), float(a->y2)};
  std::copy(q, q + 8, out);
  return true;
}

// The corners of a fill whose edges bound exactly one triangle: straight
// edges meeting at three corners, each corner met twice; the lists leave
// horizontal sides out, so two sides whose free ends share a row close one
// too. False for anything else (the fill is stencilled instead).
bool triangleOf(const std::vector<const RasterEdge*>& edges, const FillSource* fill, float out[6]) {
  if (edges.size() < 2 || edges.size() > 3) return false;
  // Under the non-zero rule the two sides crossing a row must run opposite
  // ways (a closed contour), or the fill reaches past the right one.
  for (size_t i = 0; i < edges.size(); ++i)
    for (size_t j = i + 1; j < edges.size(); ++j) {
      const RasterEdge* a = edges[i];
      const RasterEdge* b = edges[j];
      if (a->rule == kRuleEvenOdd && b->rule == kRuleEvenOdd) continue;
      const bool overlap = std::max(a->y1, b->y1) < std::min(a->y2, b->y2);
      if (overlap && edgeSense(a, fill) == edgeSense(b, fill)) return false;
    }
  int32_t px[3], py[3], count[3] = {};
  int corners = 0;
  auto add = [&](int32_t x, int32_t y) {
    for (int i = 0; i < corners; ++i)
      if (px[i] == x && py[i] == y) return ++count[i], true;
    if (corners == 3) return false;
    px[corners] = x, py[corners] = y, count[corners++] = 1;
    return true;
  };
  for (const RasterEdge* e : edges)
    if (!e->straight || !add(e->x1, e->y1) || !add(e->x2, e->y2)) return false;
  if (corners != 3) return false;
  if (edges.size() == 3) {
    if (count[0] != 2 || count[1] != 2 || count[2] != 2) return false;
  } else {
    int shared = -1;
    for (int i = 0; i < 3; ++i)
      if (count[i] == 2) shared = i;
    if (shared < 0 || py[(shared + 1) % 3] != py[(shared + 2) % 3]) return false;
  }
  const double cross = (double(px[1]) - px[0]) * (double(py[2]) - py[0]) - (double(py[1]) - py[0]) * (double(px[2]) - px[0]);
  if (cross == 0) return false;
  for (int i = 0; i < 3; ++i) out[2 * i] = float(px[i]), out[2 * i + 1] = float(py[i]);
  return true;
}

// The t given at the corner of a textured triangle whose u, v lie nearest
// (u, v): the corners come back from the edges in their own order.
float cornerT(const BitmapFillData& d, double u, double v) {
  int best = 0;
  double nearest = 0;
  for (int i = 0; i < 3; ++i) {
    const double du = u - d.cornerUvt[i][0], dv = v - d.cornerUvt[i][1];
    const double dist = du * du + dv * dv;
    if (i == 0 || dist < nearest) best = i, nearest = dist;
  }
  const float t = d.cornerUvt[best][2];
  return std::isfinite(t) ? t : 1.0f;
}

bool sameColorTransform(const ColorTransformRecord& a, const ColorTransformRecord& b) {
  if (a.kind == ColorTransformRecord::kIdentity || b.kind == ColorTransformRecord::kIdentity) return a.kind == b.kind;
  return a.kind == b.kind && a.redMultiplier == b.redMultiplier && a.greenMultiplier == b.greenMultiplier &&
         a.blueMultiplier == b.blueMultiplier && a.alphaMultiplier == b.alphaMultiplier && a.redOffset == b.redOffset &&
         a.greenOffset == b.greenOffset && a.blueOffset == b.blueOffset && a.alphaOffset == b.alphaOffset;
}

}  // namespace

StencilPath StencilShapeDrawer::pathOf(const RasterEdge* edges, const FillSource* fill, float tolerance) {
  std::vector<const RasterEdge*> own;
  for (const RasterEdge* e = edges; e; e = e->next)
    if (edgeSense(e, fill)) own.push_back(e);
  return pathOfEdges(own, fill, tolerance);
}

StencilPath StencilShapeDrawer::pathOfEdges(const std::vector<const RasterEdge*>& edges, const FillSource* fill,
                                            float tolerance) {
  StencilPath path;
  // The rasterizer's lists hold no horizontal edges (they change no span),
  // so an edge's contours need not close: each segment instead covers the
  // quadrilateral between it and a vertical line left of the whole fill,
  // which holds exactly the points whose leftward ray crosses it. The
  // stencil then counts the crossings the scan converter counts.
  std::vector<float> segments;
  auto segment = [&](float ax, float ay, float bx, float by) {
    if (ay == by) return;
    const float s[4] = {ax, ay, bx, by};
    segments.insert(segments.end(), s, s + 4);
  };
  for (const RasterEdge* e : edges) {
    const int sense = edgeSense(e, fill);
    if (!sense) continue;
    if (e->rule == kRuleNonZero) path.nonZero = true;
    float x0 = float(e->x1), y0 = float(e->y1), x2 = float(e->x2), y2 = float(e->y2);
    if (e->straight) {
      if (sense > 0) segment(x0, y0, x2, y2);
      else segment(x2, y2, x0, y0);
      continue;
    }
    const float cx = float(e->cx), cy = float(e->cy);
    const float ddx = x0 - 2 * cx + x2, ddy = y0 - 2 * cy + y2;
    const float dev = std::sqrt(ddx * ddx + ddy * ddy);
    int n = int(std::ceil(std::sqrt(dev / (8.0f * std::max(tolerance, 0.01f)))));
    n = std::clamp(n, 1, 256);
    float lx = x0, ly = y0;
    std::vector<float> pts;
    pts.reserve(size_t(n + 1) * 2);
    pts.push_back(lx);
    pts.push_back(ly);
    for (int i = 1; i <= n; ++i) {
      const float t = float(i) / float(n), u = 1 - t;
      pts.push_back(u * u * x0 + 2 * u * t * cx + t * t * x2);
      pts.push_back(u * u * y0 + 2 * u * t * cy + t * t * y2);
    }
    if (sense > 0) {
      for (int i = 0; i < n; ++i) segment(pts[2 * i], pts[2 * i + 1], pts[2 * i + 2], pts[2 * i + 3]);
    } else {
      for (int i = n; i > 0; --i) segment(pts[2 * i], pts[2 * i + 1], pts[2 * i - 2], pts[2 * i - 1]);
    }
  }
  if (segments.empty()) return path;
  float left = segments[0];
  for (size_t i = 0; i < segments.size(); i += 2) left = std::min(left, segments[i]);
  left -= 1;
  for (size_t i = 0; i < segments.size(); i += 4) {
    const float ax = segments[i], ay = segments[i + 1], bx = segments[i + 2], by = segments[i + 3];
    path.addTriangle(ax, ay, bx, by, left, by);
    path.addTriangle(ax, ay, left, by, left, ay);
  }
  return path;
}

bool StencilShapeDrawer::paintOf(const FillSource* fill, int32_t units, CoverPaint& out) {
  switch (fill->kind) {
    case FillKind::Solid: {
      out.kind = CoverPaint::kSolid;
      const ExpandedPixel& c = fill->color;
      out.color[0] = float(c.red) / 255.0f;
      out.color[1] = float(c.green) / 255.0f;
      out.color[2] = float(c.blue) / 255.0f;
      out.color[3] = float(c.alpha) / 255.0f;
      return true;
    }
    case FillKind::Gradient: {
      const GradientFillData* g = fill->gradientData();
      if (!g) return false;
      out.kind = CoverPaint::kGradient;
      GradientRecord& r = out.gradient;
      r.type = g->type == 16 ? 0 : g->type == 18 ? 1 : 2;
      // The fill's spread bits say 1 reflect, 2 repeat; the record's the other way.
      const int32_t spread = (g->spreadAndInterpolation >> 2) & 3;
      r.spread = spread == 1 ? 2 : spread == 2 ? 1 : 0;
      r.interpolation = g->spreadAndInterpolation & 3;
      r.focal = float(g->focal) / 256.0f;
      r.count = std::min<int32_t>(g->record.count, kMaxGradientStops);
      for (int32_t i = 0; i < r.count; ++i) {
        r.ratios[i] = g->record.ratios[i];
        r.colors[i] = g->record.colors[i];
      }
      r.rampKey = gradientRampKey(r);
      // The rasterizer's own inverse: pixels (16.16 factors, offsets in
      // 1/256 of the square) to the gradient square; raster units are
      // pixels times the factor.
      const MATRIX& inv = g->inverse;
      const double k = 1.0 / (65536.0 * double(std::max(units, 1)));
      out.a = double(inv.a) * k, out.b = double(inv.b) * k, out.c = double(inv.c) * k, out.d = double(inv.d) * k;
      out.tx = double(inv.tx) / 256.0, out.ty = double(inv.ty) / 256.0;
      // The rasterizer reads a gradient at each pixel's top-left corner, GL
      // at its centre: move the lookup half a pixel back.
      const double half = 0.5 * double(std::max(units, 1));
      out.tx -= (out.a + out.c) * half;
      out.ty -= (out.b + out.d) * half;
      if (inv.a == 0 && inv.b == 0 && inv.c == 0 && inv.d == 0) return false;  // singular: paints nothing
      return true;
    }
    default:
      return false;
  }
}

bool StencilShapeDrawer::bitmapPaint(const FillSource* fill, CoverPaint& out, NamedTexture& texture) {
  const BitmapFillData* d = fill ? fill->bitmapData() : nullptr;
  BitmapImage* image = d ? d->image : nullptr;
  if (!image) return false;
  const int32_t w = image->width(), h = image->height();
  const int32_t limit = renderer_.maxTextureSize();
  if (w <= 0 || h <= 0 || (limit > 0 && (w > limit || h > limit))) return false;
  const bool transform = d->colorTransform.kind != ColorTransformRecord::kIdentity;
  // Untransformed pixels come from the image's kept texture (uploaded again
  // only when they change); a colour transform is applied per texel here,
  // as the rasterizer's colour table applies it, into this frame's texture.
  if (!transform && keepTextures_) texture.name = renderer_.keptTexture(*image);
  if (texture.name) {
    texture.width = w;
    texture.height = h;
  } else if (!framePixels(image, d->colorTransform, d->colorTable.get(), texture)) {
    return false;
  }
  if (!mapBitmap(d, out, texture)) return false;
  // An image that says it has no alpha, under no fading transform, is
  // opaque: its texels replace what lies below, their colour as stored and
  // their alpha read as 1, as the rasterizer stores such a fill's pixels.
  out.replace = out.opaque = fill->blendMode == 0 && !fill->layerStack;
  return true;
}

bool StencilShapeDrawer::projectedPaint(const FillSource* fill, CoverPaint& out, NamedTexture& texture) {
  const ProjectedFillData* p = fill->projectedData();
  BitmapImage* image = p ? p->image : nullptr;
  if (!image) return false;
  const int32_t w = image->width(), h = image->height();
  const int32_t limit = renderer_.maxTextureSize();
  if (w <= 0 || h <= 0 || (limit > 0 && (w > limit || h > limit))) return false;
  if (p->colorTransform.kind == ColorTransformRecord::kIdentity && keepTextures_) texture.name = renderer_.keptTexture(*image);
  if (texture.name) {
    texture.width = w;
    texture.height = h;
  } else if (!framePixels(image, p->colorTransform, p->colorTable.get(), texture)) {
    return false;
  }
  // The rows take target pixels to image pixels; the renderer's positions
  // are raster units, so the position columns shrink by the units. The
  // whole mapping is scaled so its divisor is near 1 over the target
  // (single-precision lookups), which leaves each quotient as it is.
  const double(&m)[3][3] = p->rows;
  const double k = 1.0 / double(std::max(units_, 1));
  double rows[3][3];
  for (int r = 0; r < 3; ++r) rows[r][0] = m[r][0] * k, rows[r][1] = m[r][1] * k, rows[r][2] = m[r][2];
  const double scale = std::max({std::abs(rows[2][0]), std::abs(rows[2][1]), std::abs(rows[2][2])});
  if (!(scale > 0) || !std::isfinite(scale)) return false;
  for (auto& r : rows)
    for (double& v : r) v /= scale;
  out.kind = CoverPaint::kBitmap;
  out.texture = &texture;
  out.projective = true;
  out.a = rows[0][0], out.c = rows[0][1], out.tx = rows[0][2];
  out.b = rows[1][0], out.d = rows[1][1], out.ty = rows[1][2];
  out.px = rows[2][0], out.py = rows[2][1], out.pw = rows[2][2];
  // Both sample at pixel centres, image pixel i centred at i + 0.5, the
  // edge texels repeated beyond the image.
  out.smooth = p->smoothed;
  out.repeat = false;
  return true;
}

bool StencilShapeDrawer::framePixels(BitmapImage* image, const ColorTransformRecord& ct,
                                     const ColorLookupTable* prepared, NamedTexture& texture) {
  const int32_t w = image->width(), h = image->height();
  // The pixels may have been purged or never decoded: make them as the
  // rasterizer's prepare does, held for the copy.
  image->lockBits(false);
  if (!image->activeBits() && !image->ensureBits()) {
    image->unlockBits();
    return false;
  }
  struct Unlock {
    BitmapImage* image;
    ~Unlock() { image->unlockBits(); }
  } unlock{image};
  std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
  // The pixels are premultiplied: the transform runs through the
  // rasterizer's table for it (unpremultiplied, mapped, premultiplied
  // again), the fill's own when it was prepared for the rasterizer.
  ColorLookupTable::Ptr made;
  const ColorLookupTable* table = prepared;
  if (!table && ct.kind != ColorTransformRecord::kIdentity) {
    made = ColorLookupTable::build(10, ct, true);
    table = made.get();
  }
  std::vector<ExpandedPixel> row(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) row[size_t(x)] = image->pixel(x, y);
    if (table) ColorLookupTable::apply(*table, row.data(), row.size());
    uint8_t* o = rgba.data() + size_t(y) * size_t(w) * 4;
    for (int32_t x = 0; x < w; ++x, o += 4) {
      const ExpandedPixel& p = row[size_t(x)];
      o[0] = uint8_t(std::min<int>(p.red, 255)), o[1] = uint8_t(std::min<int>(p.green, 255));
      o[2] = uint8_t(std::min<int>(p.blue, 255)), o[3] = uint8_t(std::min<int>(p.alpha, 255));
    }
  }
  texture.name = renderer_.frameTexture(w, h, rgba.data());
  texture.width = w;
  texture.height = h;
  return texture.name != 0;
}

bool StencilShapeDrawer::mapBitmap(const BitmapFillData* d, CoverPaint& out, NamedTexture& texture) {
  // The rasterizer's inverse: pixels to texels in 16.16 (offsets too).
  const MATRIX& inv = d->inverse;
  const double k = 1.0 / (65536.0 * double(std::max(units_, 1)));
  out.kind = CoverPaint::kBitmap;
  out.texture = &texture;
  out.a = double(inv.a) * k, out.b = double(inv.b) * k, out.c = double(inv.c) * k, out.d = double(inv.d) * k;
  out.tx = double(inv.tx) / 65536.0, out.ty = double(inv.ty) / 65536.0;
  out.repeat = !(d->fillStyle & 1);
  // Smoothed as the rasterizer decides: the fill asks for it, the quality
  // allows it, and the fill is not an unscaled copy at whole pixels.
  const bool unscaled = ((std::abs(int64_t(inv.a)) + 15) & 0x7fffffe0) == 65536 && inv.b == 0 && inv.c == 0;
  const bool wholePixels = (inv.tx & 0xffff) == 0 && (inv.ty & 0xffff) == 0;
  out.smooth = smoothing_ && !(d->fillStyle & 2) && !(unscaled && wholePixels);
  // GL samples at the pixel's centre (bilinear taps half a texel back);
  // the rasterizer at its corner moved by its centre offsets (from version
  // 8: half the footprint, plus the negative steps): move GL's lookup there.
  const double su = double(inv.a) / 65536.0, ru = double(inv.c) / 65536.0, sv = double(inv.b) / 65536.0,
               rv = double(inv.d) / 65536.0;
  double du = -(su + ru) / 2, dv = -(sv + rv) / 2;
  if (centreOffsets_) {
    du += std::min({su, ru, 0.0}) + std::sqrt(su * su + ru * ru) / 2;
    dv += std::min({sv, rv, 0.0}) + std::sqrt(sv * sv + rv * rv) / 2;
  } else if (out.smooth) {
    du += 0.5, dv += 0.5;
  }
  out.tx += du;
  out.ty += dv;
  return true;
}

int32_t StencilShapeDrawer::drawShape(const RasterEdge* edges, FillSource* fills, TriangleSetMeshes* sets,
                                      const StrokeCentreLines* lines) {
  std::vector<FillSource*> order;
  for (FillSource* f = fills; f; f = f->nextFill) order.push_back(f);
  // Higher order keys paint on top, as in the rasterizer.
  std::stable_sort(order.begin(), order.end(),
                   [](const FillSource* x, const FillSource* y) { return (x->orderKey & 0xffff) < (y->orderKey & 0xffff); });
  // Each fill's own edges, gathered in one pass (a drawing of many
  // triangles has a fill per triangle).
  std::unordered_map<const FillSource*, std::vector<const RasterEdge*>> own;
  own.reserve(order.size());
  for (const RasterEdge* e = edges; e; e = e->next) {
    if (e->fill0 && edgeSense(e, e->fill0)) own[e->fill0].push_back(e);
    if (e->fill1 && e->fill1 != e->fill0 && edgeSense(e, e->fill1)) own[e->fill1].push_back(e);
  }
  static const std::vector<const RasterEdge*> kNone;
  auto edgesOf = [&](const FillSource* f) -> const std::vector<const RasterEdge*>& {
    auto it = own.find(f);
    return it == own.end() ? kNone : it->second;
  };
  int32_t drawn = 0;
  const float tolerance = float(units_) / 256.0f;
  for (size_t i = 0; i < order.size(); ++i) {
    FillSource* f = order[i];
    size_t run = sets ? setRun(order, i, *sets) : 0;
    if (run == 0) run = triangleRun(order, i, edgesOf);
    if (run > 0) {
      drawn += int32_t(run);
      i += run - 1;
      continue;
    }
    CoverPaint paint;
    NamedTexture texture;
    const bool painted = f->kind == FillKind::Bitmap            ? bitmapPaint(f, paint, texture)
                         : f->kind == FillKind::ProjectedBitmap ? projectedPaint(f, paint, texture)
                                                                : paintOf(f, units_, paint);
    if (!painted) {
      ++skipped_;
      continue;
    }
    const bool hasRuns = lines && std::any_of(lines->runs.begin(), lines->runs.end(),
                                              [f](const StrokeCentreLine& r) { return r.fill == f; });
    float quad[8];
    if (!hasRuns && quadOf(edgesOf(f), f, quad)) {
      renderer_.drawPolygon(quad, 4, paint);
      ++drawn;
      continue;
    }
    StencilPath path = pathOfEdges(edgesOf(f), f, tolerance);
    if (hasRuns) {
      // A stroke's runs share its paint: one non-zero stencil for them all,
      // as the rasterizer fills the outline edges of one line style. A
      // script drawing's paint may also hold the edges of its thin lines
      // and dots (stroke edges, non-zero too): they join the same stencil.
      for (const StrokeCentreLine& run : lines->runs) {
        if (run.fill != f) continue;
        StrokeMesh::build(run, float(units_) / 32.0f).appendTo(path);
        ++strokeMeshes_;
      }
    }
    if (path.empty()) continue;
    renderer_.fillPath(path, paint);
    ++drawn;
  }
  return drawn;
}

template <typename EdgesOf>
size_t StencilShapeDrawer::triangleRun(const std::vector<FillSource*>& order, size_t first, EdgesOf& edgesOf) {
  // Bitmap triangles in a row (the drawing API's textured triangles make
  // one fill each) over the same pixels, colour transform and sampling are
  // one mesh: each corner carries its own fill's texel position, and the
  // triangles land in order as the fills would, one over the other.
  float corners[6];
  const FillSource* head = order[first];
  if (head->kind != FillKind::Bitmap || !triangleOf(edgesOf(head), head, corners)) return 0;
  CoverPaint paint;
  NamedTexture texture;
  if (!bitmapPaint(head, paint, texture)) return 0;
  const BitmapFillData* hd = head->bitmapData();
  const double w = std::max(1, texture.width), h = std::max(1, texture.height);
  std::vector<float> positions, uvs;
  // Triangles given t at their corners are read projectively: every corner
  // of the run then carries (u, v, t), t 1 where none was given.
  bool withT = false;
  size_t count = 0;
  for (size_t k = first; k < order.size(); ++k) {
    const FillSource* f = order[k];
    const BitmapFillData* d = f->kind == FillKind::Bitmap ? f->bitmapData() : nullptr;
    if (!d || d->image != hd->image || d->fillStyle != hd->fillStyle ||
        !sameColorTransform(d->colorTransform, hd->colorTransform))
      break;
    if (k > first && !triangleOf(edgesOf(f), f, corners)) break;
    CoverPaint mapped;
    NamedTexture unused;
    if (!mapBitmap(d, mapped, unused) || mapped.smooth != paint.smooth || mapped.repeat != paint.repeat) break;
    if (d->hasCornerT && !withT) {
      // The corners so far had none: t 1.
      std::vector<float> three;
      for (size_t i = 0; i < uvs.size(); i += 2) three.insert(three.end(), {uvs[i], uvs[i + 1], 1.0f});
      uvs.swap(three);
      withT = true;
    }
    for (int j = 0; j < 3; ++j) {
      const double x = corners[2 * j], y = corners[2 * j + 1];
      positions.push_back(float(x));
      positions.push_back(float(y));
      const double u = (mapped.a * x + mapped.c * y + mapped.tx) / w, v = (mapped.b * x + mapped.d * y + mapped.ty) / h;
      uvs.push_back(float(u));
      uvs.push_back(float(v));
      if (withT) uvs.push_back(d->hasCornerT ? cornerT(*d, u, v) : 1.0f);
    }
    ++count;
  }
  MeshFillRecord record;
  record.bitmap = &texture;
  record.repeat = paint.repeat ? 1 : 0;
  record.smoothed = paint.smooth;
  record.opaqueTexels = paint.opaque;  // each triangle replaces what lies below, in order
  TriangleMeshInput input;
  input.setPositions(positions.data(), int32_t(positions.size() / 2));
  input.setTextureCoordinates(uvs.data(), withT ? 3 : 2);
  input.setFill(&record);
  if (std::unique_ptr<TriangleMesh> mesh = TriangleMesh::build(input)) mesh->draw(renderer_);
  ++meshes_;
  return count;
}

size_t StencilShapeDrawer::setRun(const std::vector<FillSource*>& order, size_t first, TriangleSetMeshes& sets) {
  const FillSource* head = order[first];
  const BitmapFillData* hd = head->kind == FillKind::Bitmap ? head->bitmapData() : nullptr;
  if (!hd || !hd->triangleSet) return 0;
  CoverPaint paint;
  NamedTexture texture;
  if (!bitmapPaint(head, paint, texture)) return 0;
  // The set's fills share its image and colour transform; they must also
  // agree on how the texels are read, as one mesh reads them one way.
  // Each triangle reads its texels through its own fill's mapping, at the
  // point the rasterizer samples: the set's texture values alone, read at
  // GL's pixel centres, took the neighbouring texel wherever the
  // rasterizer's centre offsets are not the pixel's centre (any turned or
  // skewed mapping), and missed the rounding of the fill's matrix.
  const double w = std::max(1, texture.width), h = std::max(1, texture.height);
  std::vector<MeshTexelMap> maps;
  size_t count = 0;
  for (size_t k = first; k < order.size(); ++k, ++count) {
    const FillSource* f = order[k];
    const BitmapFillData* d = f->kind == FillKind::Bitmap ? f->bitmapData() : nullptr;
    if (!d || d->triangleSet != hd->triangleSet) break;
    CoverPaint mapped;
    NamedTexture unused;
    if (d->image != hd->image || !mapBitmap(d, mapped, unused) || mapped.smooth != paint.smooth ||
        mapped.repeat != paint.repeat)
      return 0;
    maps.push_back({mapped.a / w, mapped.b / h, mapped.c / w, mapped.d / h, mapped.tx / w, mapped.ty / h});
  }
  MeshFillRecord record;
  record.bitmap = &texture;
  record.repeat = paint.repeat ? 1 : 0;
  record.smoothed = paint.smooth;
  record.opaqueTexels = paint.opaque;
  std::unique_ptr<TriangleMesh> mesh = sets.meshOf(hd->triangleSet - 1, count, record, maps.data());
  if (!mesh) return 0;
  mesh->draw(renderer_);
  ++meshes_;
  return count;
}

void StencilShapeDrawer::addMask(const RasterEdge* edges, FillSource* fills) {
  const float tolerance = float(units_) / 256.0f;
  for (FillSource* f = fills; f; f = f->nextFill) {
    StencilPath path = pathOf(edges, f, tolerance);
    if (!path.empty()) renderer_.addMaskPath(path);
  }
}

}  // namespace tq::gles
