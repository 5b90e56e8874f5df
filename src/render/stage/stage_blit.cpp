/*
 * Copies a bitmap object's pixels straight into the rasterizer's target when the matrix maps them
 * one to one onto whole pixels. blitBitmap tests the cases in turn and returns kRasterize before
 * touching the target or the pending work, so the caller can still draw the object normally. Once
 * the copy is certain, pending shapes are settled first to keep the drawing order.
 */
#include "render/stage/stage_blit.h"

#include <cmath>

#include "bitmap/image/pixel_buffer.h"
#include "player/display/list/display_node.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "render/raster/pixel_copier.h"
#include "render/raster/rasterizer.h"

namespace tq {

bool drawsOneToOne(const MATRIX& m, int factor) {
  if (!m.isPositiveScaleOnly()) return false;
  // A bitmap pixel is 20 units and a target pixel is factor units, so factor 4 asks for a scale of
  // 0.2, which binary fractions cannot hold exactly.
  const double unit = factor / 20.0;
  constexpr double kTolerance = 0.000152587890625;
  return std::fabs(m.getA() - unit) <= kTolerance && std::fabs(m.getD() - unit) <= kTolerance;
}

BlitResult blitBitmap(CoreDisplayObject* node, Rasterizer& r, const MATRIX& m, bool clipped) {
  PixelBuffer* target = r.target();
  // A target with a hardware side draws bitmaps itself (the GPU renderer's
  // copy); software only here.
  if (!target || target->hardwareSide()) return BlitResult::kRasterize;
  BitmapDataCore* core = node->bitmapSource();
  if (!core || !core->isValid()) return BlitResult::kDone;
  PixelBuffer* source = core->pixels();
  if (!source) return BlitResult::kRasterize;  // a shared image: drawn as a fill
  const int f = r.factor();
  const bool oneToOne = drawsOneToOne(m, f);
  int32_t tx = m.tx, ty = m.ty;
  const uint8_t snapping = node->bitmapPixelSnapping;
  if (f > 1 && (snapping == 1 || (snapping == 2 && oneToOne))) {
    // Rounds to the nearest multiple of f, which the mask requires to be a power of two: at factor
    // 4, 5 goes to 4 and 6 to 8.
    tx = int32_t((int64_t(tx) + f / 2) & -int64_t(f));
    ty = int32_t((int64_t(ty) + f / 2) & -int64_t(f));
  }
  if (!oneToOne || tx % f || ty % f || clipped) return BlitResult::kRasterize;
  const int32_t w = source->width(), h = source->height();
  const int64_t left = tx / f, top = ty / f;
  const SRECT& bounds = r.pixelBounds();
  // Half the int32 range keeps the differences between these edges, taken below, from overflowing.
  SRECT dest{int32_t(std::clamp<int64_t>(left, INT32_MIN / 2, INT32_MAX / 2)),
             int32_t(std::clamp<int64_t>(left + w, INT32_MIN / 2, INT32_MAX / 2)),
             int32_t(std::clamp<int64_t>(top, INT32_MIN / 2, INT32_MAX / 2)),
             int32_t(std::clamp<int64_t>(top + h, INT32_MIN / 2, INT32_MAX / 2))};
  SRECT inside{std::max(dest.xmin, bounds.xmin), std::min(dest.xmax, bounds.xmax),
               std::max(dest.ymin, bounds.ymin), std::min(dest.ymax, bounds.ymax)};
  if (inside.xmin >= inside.xmax || inside.ymin >= inside.ymax) return BlitResult::kDone;
  const bool opaque = source->format() == 1;
  if (!opaque && r.pixelFormat() == 0) return BlitResult::kRasterize;  // no blending onto 5-5-5
  if (opaque && inside.xmin == bounds.xmin && inside.xmax == bounds.xmax && inside.ymin == bounds.ymin &&
      inside.ymax == bounds.ymax) {
    // Everything added so far would be covered.
    r.reset();
    r.setTargetHoldsContent(true);
  } else {
    // Earlier shapes may show around or through the bitmap, so they are painted before it.
    r.flush();
  }
  PixelCopier copier(source);
  const SRECT from{inside.xmin - dest.xmin, inside.xmax - dest.xmin, inside.ymin - dest.ymin, inside.ymax - dest.ymin};
  SRECT written;
  copier.copyPixels(target, from, SPOINT{inside.xmin, inside.ymin}, nullptr, nullptr, opaque, &written);
  return BlitResult::kDone;
}

}  // namespace tq
