#include "render/gles/stencil_shape_drawer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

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

}  // namespace

StencilPath StencilShapeDrawer::pathOf(const RasterEdge* edges, const FillSource* fill, float tolerance) {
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
  for (const RasterEdge* e = edges; e; e = e->next) {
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
      r.spread = (g->spreadAndInterpolation >> 2) & 3;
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
  const BitmapFillData* d = fill->bitmapData();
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
  } else if (!framePixels(image, d, texture)) {
    return false;
  }
  return mapBitmap(d, out, texture);
}

bool StencilShapeDrawer::framePixels(BitmapImage* image, const BitmapFillData* d, NamedTexture& texture) {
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
  const bool transform = d->colorTransform.kind != ColorTransformRecord::kIdentity;
  std::vector<ExpandedPixel> row(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) row[size_t(x)] = image->pixel(x, y);
    if (transform) applyColorTransformToLanes(d->colorTransform, row.data(), row.size());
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

int32_t StencilShapeDrawer::drawShape(const RasterEdge* edges, FillSource* fills) {
  std::vector<FillSource*> order;
  for (FillSource* f = fills; f; f = f->nextFill) order.push_back(f);
  // Higher order keys paint on top, as in the rasterizer.
  std::stable_sort(order.begin(), order.end(),
                   [](const FillSource* x, const FillSource* y) { return (x->orderKey & 0xffff) < (y->orderKey & 0xffff); });
  int32_t drawn = 0;
  const float tolerance = float(units_) / 256.0f;
  for (FillSource* f : order) {
    CoverPaint paint;
    NamedTexture texture;
    if (f->kind == FillKind::Bitmap ? !bitmapPaint(f, paint, texture) : !paintOf(f, units_, paint)) {
      ++skipped_;
      continue;
    }
    StencilPath path = pathOf(edges, f, tolerance);
    if (path.empty()) continue;
    renderer_.fillPath(path, paint);
    ++drawn;
  }
  return drawn;
}

void StencilShapeDrawer::addMask(const RasterEdge* edges, FillSource* fills) {
  const float tolerance = float(units_) / 256.0f;
  for (FillSource* f = fills; f; f = f->nextFill) {
    StencilPath path = pathOf(edges, f, tolerance);
    if (!path.empty()) renderer_.addMaskPath(path);
  }
}

}  // namespace tq::gles
