#include "render/raster/coverage_mask.h"

#include <algorithm>

namespace tq {

namespace {

// Source-over of the colour at alpha x coverage (A of 255 x 255): each
// term is rounded once, from exact products, so the result is within one
// level of the real value.
inline uint32_t over(uint32_t d, uint32_t coverage, uint32_t argb) {
  const uint64_t A = uint64_t(argb >> 24) * coverage;
  if (A == 0) return d;
  const uint64_t keep = 65025 - A;
  auto term = [](uint64_t v) { return uint32_t((2 * v + 65025) / (2 * 65025)); };
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t v = term(((argb >> shift) & 255) * A) + term(((d >> shift) & 255) * keep);
    out |= std::min<uint32_t>(v, 255) << shift;
  }
  const uint32_t da = term(255 * A) + term((d >> 24) * keep);
  return out | std::min<uint32_t>(da, 255) << 24;
}

}  // namespace

void compositeCoverageSpan(uint32_t* dst, const uint8_t* coverage, int32_t count, uint32_t argb) {
  // Full coverage of an opaque colour is the colour itself (what over()
  // gives exactly), the common case inside glyph stems.
  const bool opaque = (argb >> 24) == 255;
  for (int32_t i = 0; i < count; ++i) {
    if (!coverage[i]) continue;
    dst[i] = opaque && coverage[i] == 255 ? argb : over(dst[i], coverage[i], argb);
  }
}

void compositeCoverageMask(CoverageCanvas& canvas, const CoverageMask& mask, int64_t x, int64_t y, uint32_t argb) {
  if (!canvas.pixels || !mask.bits || mask.width <= 0 || mask.height <= 0) return;
  const int64_t left = std::max<int64_t>(x, canvas.clipLeft);
  const int64_t right = std::min<int64_t>(x + mask.width, canvas.clipRight);
  const int64_t top = std::max<int64_t>(y, canvas.clipTop);
  const int64_t bottom = std::min<int64_t>(y + mask.height, canvas.clipBottom);
  if (left >= right || top >= bottom) return;
  for (int64_t row = top; row < bottom; ++row) {
    const uint8_t* src = mask.bits + (row - y) * mask.rowBytes + (left - x);
    compositeCoverageSpan(canvas.pixels + row * canvas.rowWords + left, src, int32_t(right - left), argb);
  }
}

void compositeCoverageRect(CoverageCanvas& canvas, int64_t left, int64_t top, int64_t right, int64_t bottom,
                           uint32_t argb) {
  if (!canvas.pixels) return;
  left = std::max<int64_t>(left, canvas.clipLeft);
  right = std::min<int64_t>(right, canvas.clipRight);
  top = std::max<int64_t>(top, canvas.clipTop);
  bottom = std::min<int64_t>(bottom, canvas.clipBottom);
  if (left >= right || top >= bottom) return;
  // An opaque colour replaces what lies below (over() gives it exactly).
  const bool opaque = (argb >> 24) == 255;
  for (int64_t row = top; row < bottom; ++row) {
    uint32_t* p = canvas.pixels + row * canvas.rowWords;
    if (opaque) {
      std::fill(p + left, p + right, argb);
      continue;
    }
    for (int64_t col = left; col < right; ++col) p[col] = over(p[col], 255, argb);
  }
}

}  // namespace tq
