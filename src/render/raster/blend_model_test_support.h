// The blend modes' arithmetic written out on its own from the mode
// definitions (premultiplied lanes, x / 255 as (x + (x >> 8) + 1) >> 8,
// overlay's and hard light's second branch with their own rounding), for
// tests to hold the stage's blend routine and every path that blends
// through it (groups, bitmap draws) against. Deliberately a second, plain
// copy: it must not share code with render/raster/blend.cpp.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tq::blend_model {

inline int refDiv(int x) { return (x + (x >> 8) + 1) >> 8; }
inline int refClamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

struct RefPixel {
  int c[3];  // blue, green, red
  int a;
};

inline RefPixel refBlend(RefPixel s, RefPixel d, int mode) {
  RefPixel o{};
  const int sa = s.a, da = d.a;
  const int ga = da == 255 ? 255 : sa + refDiv(da * (255 - sa));
  for (int k = 0; k < 3; ++k) {
    const int sc = s.c[k], dc = d.c[k];
    int v;
    switch (mode) {
      case 3: v = refDiv(dc * (255 - sa) + sc * (255 - da + dc)); break;
      case 4: v = refDiv(255 * sc + dc * (255 - sc)); break;
      case 5: v = std::max(sc + refDiv(dc * (255 - sa)), dc + refDiv(sc * (255 - da))); break;
      case 6: v = std::min(sc + refDiv(dc * (255 - sa)), dc + refDiv(sc * (255 - da))); break;
      case 7: v = refDiv(255 * sc + 255 * dc - 2 * std::min(sc * da, dc * sa)); break;
      case 8: v = std::min(sc + dc, 255); break;
      case 9: v = std::max(dc - sc, 0); break;
      case 10: v = refDiv(255 * dc + 255 * sa - 2 * sa * dc); break;
      case 11: v = refDiv(dc * sa); break;
      case 12: v = refDiv(dc * (255 - sa)); break;
      case 13:
      case 14: {
        const bool low = mode == 13 ? 2 * dc <= da : 2 * sc <= sa;
        if (low) {
          v = refDiv((255 - sa) * dc + (2 * dc - da + 255) * sc);
        } else {
          const int x = (sa - sc) * da + dc * (2 * sc - sa);
          v = dc + sc - ((x + ((x + 255) >> 8) + 256) >> 8);
        }
        break;
      }
      default: v = (sc + ((dc * (256 - sa)) >> 8)) & 255; break;
    }
    o.c[k] = refClamp(v);
  }
  switch (mode) {
    case 8:
    case 9: o.a = std::min(sa + da, 255); break;
    case 11: o.a = refDiv(da * sa); break;
    case 12: o.a = refDiv(da * (255 - sa)); break;
    case 3: case 4: case 5: case 6: case 7: case 10: case 13: case 14: o.a = ga; break;
    default: o.a = (sa + ((da * (256 - sa)) >> 8)) & 255; break;
  }
  return o;
}

// 0xAARRGGBB premultiplied words through the model.
inline uint32_t refBlendWords(uint32_t s, uint32_t d, int mode) {
  auto split = [](uint32_t w) {
    return RefPixel{{int(w & 255), int((w >> 8) & 255), int((w >> 16) & 255)}, int(w >> 24)};
  };
  const RefPixel o = refBlend(split(s), split(d), mode);
  return uint32_t(o.a) << 24 | uint32_t(o.c[2]) << 16 | uint32_t(o.c[1]) << 8 | uint32_t(o.c[0]);
}

}  // namespace tq::blend_model
