// A GPU-drawn capture beside the default run's: pixels with a neighbour
// (3 x 3) in the default frame more than 12 levels away in a channel are
// edge pixels (the two renderers' coverage rules differ there; gradients
// step less); the others are the interior, where they must agree within a
// small bound per channel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "surface/image/golden_png_test_support.h"

namespace tq::testing {

struct GlFrameDifference {
  int interiorWorst = 0, edgeWorst = 0, edgePixels = 0, worstX = 0, worstY = 0;
  bool sameSize = false;
};

inline GlFrameDifference compareGlFrame(const GoldenImage& reference, const GoldenImage& gl) {
  GlFrameDifference d;
  d.sameSize = reference.w == gl.w && reference.h == gl.h && reference.rgba.size() == gl.rgba.size();
  if (!d.sameSize) return d;
  auto far = [&](int x0, int y0, int x1, int y1) {
    const size_t i = (size_t(y0) * size_t(reference.w) + size_t(x0)) * 4,
                 j = (size_t(y1) * size_t(reference.w) + size_t(x1)) * 4;
    for (int c = 0; c < 4; ++c)
      if (std::abs(int(reference.rgba[i + size_t(c)]) - int(reference.rgba[j + size_t(c)])) > 12) return true;
    return false;
  };
  for (int y = 0; y < reference.h; ++y) {
    for (int x = 0; x < reference.w; ++x) {
      bool edge = false;
      for (int dy = -1; dy <= 1 && !edge; ++dy)
        for (int dx = -1; dx <= 1 && !edge; ++dx) {
          const int xx = std::clamp(x + dx, 0, reference.w - 1), yy = std::clamp(y + dy, 0, reference.h - 1);
          edge = far(xx, yy, x, y);
        }
      int worst = 0;
      for (int c = 0; c < 4; ++c) {
        const size_t i = (size_t(y) * size_t(reference.w) + size_t(x)) * 4 + size_t(c);
        worst = std::max(worst, std::abs(int(reference.rgba[i]) - int(gl.rgba[i])));
      }
      if (edge) {
        ++d.edgePixels;
        d.edgeWorst = std::max(d.edgeWorst, worst);
      } else if (worst > d.interiorWorst) {
        d.interiorWorst = worst;
        d.worstX = x, d.worstY = y;
      }
    }
  }
  return d;
}

}  // namespace tq::testing
