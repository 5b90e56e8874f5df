#include "ios/media/orient_image.h"

#include <cmath>
#include <limits>

namespace tq::ios {

namespace {

// x' = a x + c y + tx, y' = b x + d y + ty.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

// The outer transform applied after the inner one.
Affine then(const Affine& outer, const Affine& inner) {
  return {outer.a * inner.a + outer.c * inner.b,
          outer.b * inner.a + outer.d * inner.b,
          outer.a * inner.c + outer.c * inner.d,
          outer.b * inner.c + outer.d * inner.d,
          outer.a * inner.tx + outer.c * inner.ty + outer.tx,
          outer.b * inner.tx + outer.d * inner.ty + outer.ty};
}

Affine translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
Affine scale(double x, double y) { return {x, 0, 0, y, 0, 0}; }
// Quarter turns only, exact (no cos(pi/2) residue to tip a pixel over).
Affine rotateQuarters(int quarters) {
  const int q = ((quarters % 4) + 4) % 4;
  const double cs[4] = {1, 0, -1, 0}, sn[4] = {0, 1, 0, -1};
  return {cs[q], sn[q], -sn[q], cs[q], 0, 0};
}

bool swapsSides(int o) { return o == 2 || o == 3 || o == 6 || o == 7; }

// What the picture is drawn through, in points of a y-down canvas: the
// orientation's transform, after the flip that turns the drawing (whose
// first row is at the top of its rectangle in y-up terms) the right way.
Affine drawTransform(int o, double w, double h) {
  Affine t;
  switch (o) {
    case 1: t = then(translate(w, h), rotateQuarters(2)); break;
    case 2: t = then(translate(0, w), rotateQuarters(-1)); break;
    case 3: t = then(translate(h, 0), rotateQuarters(1)); break;
    case 4: t = then(translate(w, 0), scale(-1, 1)); break;
    case 5: t = then(translate(0, h), scale(1, -1)); break;
    case 6: t = then(then(translate(h, w), scale(-1, 1)), rotateQuarters(-1)); break;
    case 7: t = then(scale(-1, 1), rotateQuarters(1)); break;
    default: break;
  }
  const Affine context = swapsSides(o) ? then(scale(-1, 1), translate(-h, 0)) : then(scale(1, -1), translate(0, -h));
  return then(context, t);
}

bool validImage(const OrientedImage& image) {
  return image.width > 0 && image.height > 0 && image.scale > 0 && std::isfinite(image.scale) &&
         image.pixels.size() == size_t(image.width) * size_t(image.height);
}

// Draws the picture (a w x h point rectangle) into a canvas of the given
// points at `canvasScale` pixels per point.
std::optional<OrientedImage> draw(const OrientedImage& image, int o, double w, double h, double canvasScale) {
  const double cw = (swapsSides(o) ? h : w) * canvasScale, ch = (swapsSides(o) ? w : h) * canvasScale;
  const double pw = std::ceil(cw - 1e-9), ph = std::ceil(ch - 1e-9);
  constexpr double kMaxSide = std::numeric_limits<int32_t>::max();
  if (!(pw >= 1 && ph >= 1 && pw <= kMaxSide && ph <= kMaxSide) || pw * ph * 4 > double(SIZE_MAX / 2)) return std::nullopt;
  OrientedImage out;
  out.width = int32_t(pw);
  out.height = int32_t(ph);
  out.scale = canvasScale;
  out.pixels.assign(size_t(out.width) * size_t(out.height), 0);
  // The canvas pixel's centre, back through the inverse, to the picture's
  // pixel it shows.
  const Affine m = drawTransform(o, w, h);
  const double det = m.a * m.d - m.b * m.c;
  for (int32_t y = 0; y < out.height; ++y)
    for (int32_t x = 0; x < out.width; ++x) {
      const double px = (x + 0.5) / canvasScale - m.tx, py = (y + 0.5) / canvasScale - m.ty;
      const double u = (m.d * px - m.c * py) / det, v = (-m.b * px + m.a * py) / det;
      if (u < 0 || u >= w || v <= 0 || v > h) continue;
      const auto col = int64_t(u / w * image.width), row = int64_t((h - v) / h * image.height);
      if (col < 0 || col >= image.width || row < 0 || row >= image.height) continue;
      out.pixels[size_t(y) * size_t(out.width) + size_t(x)] = image.pixels[size_t(row) * size_t(image.width) + size_t(col)];
    }
  return out;
}

}  // namespace

std::optional<OrientedImage> orientImage(const OrientedImage& image, int orientation) {
  if (orientation < 0 || orientation > 7 || !validImage(image)) return std::nullopt;
  return draw(image, orientation, image.width, image.height, 1);
}

std::optional<OrientedImage> imageRotatedToOrientation(const OrientedImage& image, int orientation,
                                                       double screenScale) {
  if (orientation < 0 || orientation > 7) return std::nullopt;
  if (orientation == 0) return image;
  if (!validImage(image) || !(screenScale > 0) || !std::isfinite(screenScale)) return std::nullopt;
  return draw(image, orientation, image.width / image.scale, image.height / image.scale, screenScale);
}

}  // namespace tq::ios
