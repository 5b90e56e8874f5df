/*
 * Turns shadow settings into integer geometry and a 256-entry colour lookup through free functions
 * that keep no state. Rounded doubles become 32-bit values through a saturating conversion. The
 * frame is sized in 64 bits, so even a saturated margin can be padded without overflow.
 */
#include "render/raster/shadow_params.h"

#include <algorithm>
#include <cmath>

#include "surface/image/premultiply.h"
#include "platform/numeric/double_to_int.h"
#include "render/raster/box_blur_params.h"

namespace tq {

ShadowOffset shadowOffset(double angle, double distance, double scaleX, double scaleY) {
  const double ang = std::isnan(angle) ? 0.0 : angle;
  const double dist = std::isnan(distance) ? 0.0 : distance;
  const double s = std::sin(ang + 1.57079632), c = std::cos(ang + 1.57079632);
  const double u = scaleX * (dist * s), w = scaleY * (dist * c);
  const double len = std::sqrt(u * u + w * w);
  const double t = std::atan2(u, w);
  // The bias of 65536 (256 pixels) keeps X non-negative for offsets down to -256 pixels, so the
  // division rounds down and the fraction stays positive: -0.5 pixels gives 65408, hence dx -1 and
  // fx 128.
  const int32_t X = numeric::saturatingDoubleToInt32(std::nearbyint(std::sin(t) * len * 256 + 65536));
  const int32_t Y = numeric::saturatingDoubleToInt32(std::nearbyint(-std::cos(t) * len * 256 + 65536));
  return {X / 256 - 256, Y / 256 - 256, X & 255, Y & 255};
}

int32_t shadowMargin(double width1, int32_t passes) {
  const double f = blurSpreadFactor(passes);
  return numeric::saturatingDoubleToInt32(std::nearbyint((width1 * f + 1) * 0.5));
}

ShadowFrame shadowFrame(const SRECT& region, int32_t marginX, int32_t marginY, bool blurs, int32_t passes,
                        double by1) {
  ShadowFrame f;
  // A margin of -1 or less gives no padding.
  f.padX = int64_t(std::max(marginX, -1)) + 1;
  f.padY = int64_t(std::max(marginY, -1)) + 1;
  // Every row sampled lies farther from the frame's top and bottom than the
  // vertical passes reach, so clamping at a band's edge never shows.
  if (blurs) {
    BoxBlurParams vp;
    const double ry = std::min(by1, 254.0);
    const int64_t reach = BoxBlurParams::compute(1 << 20, ry, vp) ? int64_t(passes) * (vp.c + 1) : 0;
    f.padY = std::max(f.padY, reach + 1);
  }
  f.width = int64_t(region.xmax) - region.xmin + 2 * f.padX + 1;
  f.height = int64_t(region.ymax) - region.ymin + 2 * f.padY + 1;
  // A column at least twice the vertical width keeps that width whatever
  // the band's height.
  const int64_t need = int64_t(std::ceil(std::min(by1, 1e9)));
  // Growing both sides by extra raises half the height to exactly need: need 20 with height 31
  // adds 5 per side, giving 41. originY must follow, as it uses the final padY.
  if (need > (f.height >> 1)) {
    const int64_t extra = need - (f.height >> 1);
    f.padY += extra;
    f.height += 2 * extra;
  }
  f.originX = region.xmin - f.padX - 1;
  f.originY = region.ymin - f.padY - 1;
  return f;
}

void shadowGradientTable(int32_t count, const uint32_t* colors, const uint8_t* ratios, uint32_t table[256]) {
  count = std::clamp(count, 0, 16);
  for (int32_t i = 0; i < 256; ++i) {
    uint32_t c = 0;
    if (count > 0) {
      int32_t k = 0;
      while (k < count && ratios[k] < i) ++k;
      // k is the first stop whose ratio is at least i; past the last stop its colour repeats.
      if (k == count) {
        c = colors[count - 1];
      } else if (k == 0) {
        c = colors[0];
      } else {
        const int32_t lo = ratios[k - 1], hi = ratios[k];
        if (hi <= lo || lo > i) {
          c = colors[k];
        } else {
          // Integer division truncates: channel values 0 and 255 at ratios 0 and 200 give 63 at i
          // = 50.
          for (int shift = 0; shift < 32; shift += 8) {
            const int32_t a = (colors[k - 1] >> shift) & 255, b = (colors[k] >> shift) & 255;
            c |= uint32_t(((hi - i) * a + (i - lo) * b) / (hi - lo)) << shift;
          }
        }
      }
    }
    table[i] = multiplyColorChannels(c | 0xFF000000u, c >> 24);
  }
}

}  // namespace tq
