#include "stage/render/stage_blit.h"

#include <algorithm>
#include <cmath>

#include "surface/image/bitmap_image.h"
#include "surface/image/pixel_buffer.h"
#include "render/raster/rasterizer.h"
#include "stage/list/display_node.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "render/raster/pixel_copier.h"
#include "render/raster/rasterizer.h"

namespace tq {

namespace {

int64_t blitFloorDiv(int64_t v, int64_t f) { return v >= 0 ? v / f : -((-v + f - 1) / f); }

// [left, left + w) x [top, top + h), kept far inside the 32-bit range.
SRECT blitRect(int64_t left, int64_t top, int32_t w, int32_t h) {
  auto c = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
  return SRECT{c(left), c(left + w), c(top), c(top + h)};
}

}  // namespace

bool drawsOneToOne(const MATRIX& m, int factor) {
  if (!m.isPositiveScaleOnly()) return false;
  const double unit = factor / 20.0;
  constexpr double kTolerance = 0.000152587890625;
  return std::fabs(m.getA() - unit) <= kTolerance && std::fabs(m.getD() - unit) <= kTolerance;
}

void snapBitmapTranslation(MATRIX& m, int factor, uint8_t snapping) {
  if (factor <= 1 || !(snapping == 1 || (snapping == 2 && drawsOneToOne(m, factor)))) return;
  m.tx = int32_t((int64_t(m.tx) + factor / 2) & -int64_t(factor));
  m.ty = int32_t((int64_t(m.ty) + factor / 2) & -int64_t(factor));
}

void snapBitmapRectangle(RasterEdge* edges, int factor, bool outwards) {
  RasterEdge* a = edges;
  RasterEdge* b = a ? a->next : nullptr;
  if (!b || b->next || factor < 1) return;
  for (const RasterEdge* e : {a, b})
    if ((!e->fill0 && !e->fill1) || !e->straight || e->x1 != e->x2) return;
  if (a->y1 != b->y1 || a->y2 != b->y2) return;
  const int64_t f = factor;
  auto down = [f](int64_t v) { return v >= 0 ? v / f * f : -((-v + f - 1) / f) * f; };
  auto up = [&](int64_t v) { return -down(-v); };
  auto place = [](RasterEdge* e, int64_t x, int64_t y1, int64_t y2) {
    e->x1 = e->x2 = e->cx = int32_t(x);
    e->y1 = int32_t(y1);
    e->y2 = int32_t(y2);
    e->cy = int32_t((y1 + y2) >> 1);
  };
  RasterEdge* left = a->x1 <= b->x1 ? a : b;
  RasterEdge* right = left == a ? b : a;
  int64_t x0 = left->x1, x1 = right->x1, y0 = a->y1, y1 = a->y2;
  if (outwards) {
    x0 = down(x0);
    x1 = up(x1);
    y0 = down(y0);
    y1 = up(y1);
  } else if (x1 - x0 > 4 * f) {
    x0 = up(x0);
    x1 = down(x1);
  }
  if (!outwards && y1 - y0 > 4 * f) {
    y0 = up(y0);
    y1 = down(y1);
  }
  place(left, x0, y0, y1);
  place(right, x1, y0, y1);
}

bool bitmapRectangleGoesOut(BitmapImage& image, const MATRIX& m, double scaleX, double scaleY, int factor,
                            bool smooth) {
  if (factor == 1 || m.hasRotationOrSkew()) return false;
  image.checkTransparentEdges();  // kept in the image until its pixels change
  if (image.transparentEdges()) return true;
  // The fill's map from raster units into the image scales by more than
  // one on both axes: a pixel covers less than a unit.
  const double x = m.getA() * scaleX, y = m.getD() * scaleY;
  return smooth && image.hasAlpha() && x > 0 && x < 1 && y > 0 && y < 1;
}

namespace {

BlitResult fromHardware(BitmapBlitHardware::Answer a) {
  return a == BitmapBlitHardware::Answer::kDone ? BlitResult::kDone : BlitResult::kRasterize;
}

}  // namespace

BlitResult blitBitmap(CoreDisplayObject* node, Rasterizer& r, const MATRIX& m, bool clipped,
                      BitmapBlitHardware* hardware, SRECT* straddling) {
  PixelBuffer* target = r.target();
  // A target kind that draws bitmap objects its own way takes the normal path.
  if (!target || target->drawHook()) return BlitResult::kRasterize;
  BitmapDataCore* core = node->bitmapSource();
  if (!core || !core->isValid()) return BlitResult::kDone;
  if (hardware) {
    const BitmapBlitHardware::Answer a = hardware->drawBitmap(*core, m);
    if (a != BitmapBlitHardware::Answer::kNone) return fromHardware(a);
  }
  PixelBuffer* source = core->pixels();
  if (!source) return BlitResult::kRasterize;  // a shared image: drawn as a fill
  const int f = r.factor();
  const bool oneToOne = drawsOneToOne(m, f);
  const uint8_t snapping = node->bitmapPixelSnapping;
  MATRIX snapped = m;
  snapBitmapTranslation(snapped, f, snapping);
  const int32_t tx = snapped.tx, ty = snapped.ty;
  if (target->hardwareSide()) {
    // The memory behind a hardware-backed target is not what is shown: only
    // the renderer copies into it, else the object is rasterized.
    if (clipped || !hardware || m.hasRotationOrSkew()) return BlitResult::kRasterize;
    const int64_t left = blitFloorDiv(tx, f), top = blitFloorDiv(ty, f);
    const SRECT dest = blitRect(left, top, source->width(), source->height());
    r.flush();
    return fromHardware(hardware->copyBitmap(*target, *core, dest, snapping));
  }
  if (!oneToOne || tx % f || ty % f || clipped) return BlitResult::kRasterize;
  const int32_t w = source->width(), h = source->height();
  const int64_t left = tx / f, top = ty / f;
  const SRECT& bounds = r.pixelBounds();
  const SRECT dest = blitRect(left, top, w, h);
  SRECT inside{std::max(dest.xmin, bounds.xmin), std::min(dest.xmax, bounds.xmax),
               std::max(dest.ymin, bounds.ymin), std::min(dest.ymax, bounds.ymax)};
  const bool opaque = source->format() == 1;
  if (!opaque && r.pixelFormat() == 0) return BlitResult::kRasterize;  // no blending onto 5-5-5
  // Nothing of it is painted here, and the pass goes on: ended here, it
  // would change the edges of what lies above beside the bitmap.
  if (inside.xmin >= inside.xmax || inside.ymin >= inside.ymax) return BlitResult::kDone;
  const bool whole = inside.xmin == bounds.xmin && inside.xmax == bounds.xmax &&
                     inside.ymin == bounds.ymin && inside.ymax == bounds.ymax;
  if (straddling && !whole) *straddling = inside;
  if (opaque && whole) {
    // Everything added so far would be covered.
    r.reset();
    r.setTargetHoldsContent(true);
  } else {
    r.flush();
  }
  PixelCopier copier(source);
  const SRECT from{inside.xmin - dest.xmin, inside.xmax - dest.xmin, inside.ymin - dest.ymin, inside.ymax - dest.ymin};
  SRECT written;
  copier.copyPixels(target, from, SPOINT{inside.xmin, inside.ymin}, nullptr, nullptr, opaque, &written);
  return BlitResult::kDone;
}

}  // namespace tq
