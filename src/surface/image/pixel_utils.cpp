/*
 * Converts script rectangles, scaled lengths and colour lanes to integers, rounding each through
 * nearbyint and a saturating cast. The scale factors keep a stored product that setFactor
 * refreshes and the length and rectangle scaling read. The two colour conversions divide a lane by
 * its alpha, apply the transfer curve and multiply by alpha again.
 */
#include "surface/image/pixel_utils.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/numeric/double_to_int.h"

namespace tq {

namespace {

// This is 2^30 - 1, so the difference between two clamped edges is at most 2147483646 and fits in
// 32 bits.
constexpr double kRectLimit = 1073741823.0;

// Round to nearest, ties to even (the default rounding mode is never
// changed), saturated to 32 bits; NaN gives 0.
int32_t roundToInt32(double v) {
  return numeric::saturatingDoubleToInt32(std::nearbyint(v));
}

int32_t rectEdge(double v) {
  // std::clamp keeps a NaN (every comparison is false), which becomes 0.
  return roundToInt32(std::clamp(v, -kRectLimit, kRectLimit));
}

uint16_t roundLane(float v) {
  return uint16_t(numeric::saturatingDoubleToInt32(std::nearbyint(double(v))));
}

}  // namespace

SRECT rectangleToSRECT(double x, double y, double width, double height) {
  return {rectEdge(x), rectEdge(x + width), rectEdge(y), rectEdge(y + height)};
}

float ScaleFactors::scaleFactorAt(int index) const {
  switch (index) {
    case 0:
      return contentsScaleFactor;
    case 1:
      return zoomFactor;
    case 2:
      return product;
    default:
      return 0.0f;
  }
}

bool ScaleFactors::setFactor(int index, float value) {
  // Written as a negated comparison so that NaN is refused along with zero and negatives.
  if (!(value > 0.0f)) return false;
  float& slot = index == 0 ? contentsScaleFactor : zoomFactor;
  // The reference above falls back to the zoom factor for any index but 0, so the index must be
  // checked before the write.
  if ((index != 0 && index != 1) || slot == value) return false;
  slot = value;
  product = zoomFactor * contentsScaleFactor;
  return true;
}

int32_t ScaleFactors::scaleLength(int32_t n) const {
  return roundToInt32(double(product) * n);
}

int32_t ScaleFactors::unscaleLength(int32_t n) const {
  return roundToInt32(n / double(product));
}

SRECT ScaleFactors::unscaleRect(const SRECT& rect) const {
  // Dividing the edges of the empty marker could turn it into an ordinary rectangle.
  if (rect.isEmpty()) return rect;
  return {unscaleLength(rect.xmin), unscaleLength(rect.xmax), unscaleLength(rect.ymin),
          unscaleLength(rect.ymax)};
}

bool ScaleFactors::differs(const ScaleFactors& other) const {
  // Sequentially consistent loads: fenced against the other thread's stores.
  float otherContents =
      std::atomic_ref<float>(const_cast<float&>(other.contentsScaleFactor)).load();
  float otherZoom = std::atomic_ref<float>(const_cast<float&>(other.zoomFactor)).load();
  // This object's own factors are read plainly, so no other thread may be writing them. The
  // product is derived and needs no comparison.
  return contentsScaleFactor != otherContents || zoomFactor != otherZoom;
}

ExpandedPixel srgbToLinear(ExpandedPixel pixel) {
  // Must come before the division by alpha below.
  if (pixel.alpha == 0) return pixel;
  float a = pixel.alpha;
  auto lane = [a](uint16_t c) {
    float v = float(c) / a;
    float linear = v <= 0.04045f ? v / 12.92f : float(std::pow(double((v + 0.055f) / 1.055f), 2.4));
    return roundLane(linear * a);
  };
  pixel.red = lane(pixel.red);
  pixel.green = lane(pixel.green);
  pixel.blue = lane(pixel.blue);
  return pixel;
}

ExpandedPixel linearToSrgb(ExpandedPixel pixel, int shift) {
  uint16_t a = (pixel.alpha >> shift) & 0xFF;
  pixel.alpha = a;
  if (a == 0) return pixel;
  // Lanes still carry the fraction bits, so they are divided by alpha at the same scale: with
  // shift 4 and alpha 255 a lane of 880 is 880 / 4080 = 0.216, which becomes 128.
  float scale = std::ldexp(float(a), shift);
  auto lane = [a, scale](uint16_t c) {
    float v = float(c) / scale;
    float srgb =
        v <= 0.003130805f ? v * 12.92f : 1.055f * float(std::pow(double(v), 1.0 / 2.4)) - 0.055f;
    return uint16_t(roundLane(srgb * float(a)) & 0xFF);
  };
  pixel.red = lane(pixel.red);
  pixel.green = lane(pixel.green);
  pixel.blue = lane(pixel.blue);
  return pixel;
}

}  // namespace tq
