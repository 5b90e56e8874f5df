/*
 * Draws a shadow, glow or bevel by turning the source's alpha into a byte buffer, blurring it and
 * mapping its values to colours. apply checks formats, works out where the output falls, clips it
 * and passes the matching source rectangle to runBands; applyBand then fills, blurs and samples
 * the buffer and composites the result with the object. computeOutputRect and applyBand both take
 * their reach from margins and offset, so the two must stay in step. The gradient class replaces
 * valueColor with a table lookup.
 */
#include "bitmap/filters/shadow_filters.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "bitmap/filters/box_blur.h"
#include "bitmap/filters/filter_rects.h"
#include "surface/image/premultiply.h"
#include "render/raster/pixel_copier.h"
#include "render/raster/rect_ops.h"
#include "render/raster/shadow_params.h"

namespace tq {

namespace {

// X over Y for premultiplied words, two 8-bit channels at a time.
uint32_t shadowOver(uint32_t x, uint32_t y) {
  // Using 256 rather than 255 makes the ends exact: alpha 255 gives f = 1, which shifts y away
  // entirely, and alpha 0 gives 256, which keeps y whole. At alpha 128 a channel of 200 in y adds
  // 100. No channel carries into the next as long as x's channels do not exceed its alpha.
  uint32_t f = 256 - (x >> 24);
  uint32_t rb = (((y & 0x00FF00FFu) * f) >> 8) & 0x00FF00FFu;
  uint32_t ag = (((y >> 8) & 0x00FF00FFu) * f) & 0xFF00FF00u;
  return x + rb + ag;
}

bool fitsShadowEdge(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX && v != SRECT::kEmpty; }

// Alpha is set to 255 before scaling so that it comes out as the original alpha, not multiplied by
// itself.
uint32_t premultipliedOf(uint32_t straight) { return multiplyColorChannels(straight | 0xFF000000u, straight >> 24); }

}  // namespace

int32_t CoreDropShadowFilter::script2Kind() const {
  switch (type_) {
    case FilterType::kGlow: return 30;
    case FilterType::kBevel: return 31;
    case FilterType::kGradientGlow: return 32;
    case FilterType::kGradientBevel: return 33;
    default: return 28;
  }
}

const char* CoreDropShadowFilter::className() const {
  switch (type_) {
    case FilterType::kGlow: return "glint.filters.GlowFilter";
    case FilterType::kBevel: return "glint.filters.BevelFilter";
    case FilterType::kGradientGlow: return "glint.filters.GradientGlowFilter";
    case FilterType::kGradientBevel: return "glint.filters.GradientBevelFilter";
    default: return "glint.filters.DropShadowFilter";
  }
}

CoreDropShadowFilter::Offset CoreDropShadowFilter::offset(FilterScale scale, bool) const {
  const ShadowOffset o = shadowOffset(angle, distance, scale.x, scale.y);
  return {o.dx, o.dy, o.fx, o.fy};
}

int32_t CoreDropShadowFilter::passes(FilterScale scale, const SRECT& sourceBounds) const {
  // Only the width beyond one pixel is scaled, so a blur of 1 stays 1 at every scale; a blur of 4
  // at scale 2 becomes 7.
  return boundedBlurPasses(quality, std::max((blurX - 1) * scale.x + 1, 1.0),
                           std::max((blurY - 1) * scale.y + 1, 1.0), sourceBounds);
}

void CoreDropShadowFilter::margins(FilterScale scale, const SRECT& sourceBounds, int32_t& mX, int32_t& mY) const {
  const int32_t q = passes(scale, sourceBounds);
  mX = shadowMargin(std::max((blurX - 1) * scale.x + 1, 1.0), q);
  mY = shadowMargin(std::max((blurY - 1) * scale.y + 1, 1.0), q);
}

bool CoreDropShadowFilter::computeOutputRect(const SRECT& sourceBounds, const SRECT& inputRect, SRECT& out,
                                             int32_t direction, FilterScale scale) const {
  out = inputRect;
  if (inputRect.isEmpty()) return true;
  int32_t m0, m1;
  margins(scale, sourceBounds, m0, m1);
  Offset o = offset(scale, false);
  int64_t mX = int64_t(direction) * m0, mY = int64_t(direction) * m1;
  int64_t dx = int64_t(direction) * o.dx, dy = int64_t(direction) * o.dy;
  int64_t e[4];
  if (!twoSided) {
    // The input itself stays part of the output, hence the 0 in min and max. With input 0 to 100,
    // margin 3, dx 10 and direction 1 the result is 0 to 113; the two-sided branch gives -13 to
    // 113.
    e[0] = inputRect.xmin + std::min<int64_t>(0, dx - mX);
    e[1] = inputRect.xmax + std::max<int64_t>(0, dx + mX);
    e[2] = inputRect.ymin + std::min<int64_t>(0, dy - mY);
    e[3] = inputRect.ymax + std::max<int64_t>(0, dy + mY);
  } else {
    int64_t gx = mX + std::abs(dx), gy = mY + std::abs(dy);
    e[0] = inputRect.xmin - gx;
    e[1] = inputRect.xmax + gx;
    e[2] = inputRect.ymin - gy;
    e[3] = inputRect.ymax + gy;
  }
  for (int64_t v : e)
    if (!fitsShadowEdge(v)) return false;
  out = {int32_t(e[0]), int32_t(e[1]), int32_t(e[2]), int32_t(e[3])};
  if (inner) rectIntersect(out, out, sourceBounds);
  return true;
}

bool CoreDropShadowFilter::apply(FilterHost& host, PixelBuffer* source, const SRECT& sourceRect,
                                 PixelBuffer* destination, const SRECT& destRect, const SRECT& sourceBounds,
                                 FilterScale scale) {
  if (!source || !destination || destination->format() != PixelBuffer::k32BitAlpha) return false;
  if (source->format() != PixelBuffer::k32BitOpaque && source->format() != PixelBuffer::k32BitAlpha) return false;
  int32_t reachX = 0, reachY = 0;
  if (!inner) {
    // A 100-pixel probe at the origin shows how far the output reaches past the left and top
    // edges: an xmin of -13 means a reach of 13. INT32_MIN is refused because it cannot be
    // negated.
    SRECT r100;
    if (!computeOutputRect(sourceBounds, SRECT{0, 100, 0, 100}, r100, 1, scale)) return false;
    if (r100.xmin == INT32_MIN || r100.ymin == INT32_MIN) return false;
    reachX = -r100.xmin;
    reachY = -r100.ymin;
  }
  SRECT out;
  if (!computeOutputRect(sourceBounds, sourceRect, out, 1, scale)) return false;
  if (rectHasNoArea(out) || rectHasNoArea(destRect)) return true;
  SRECT bandSource{out.xmin, out.xmin, out.ymin, out.ymin};
  if (!rectOffset(bandSource, 0, 0)) return false;
  int64_t bx1 = int64_t(out.xmin) + (int64_t(destRect.xmax) - destRect.xmin);
  int64_t by1 = int64_t(out.ymin) + (int64_t(destRect.ymax) - destRect.ymin);
  if (!fitsShadowEdge(bx1) || !fitsShadowEdge(by1)) return false;
  bandSource.xmax = int32_t(bx1);
  bandSource.ymax = int32_t(by1);
  SRECT moved = destRect;
  if (!rectOffset(moved, reachX, reachY)) return false;
  SRECT clipped;
  rectIntersect(clipped, moved, SRECT{0, destination->width(), 0, destination->height()});
  if (rectHasNoArea(clipped)) return true;
  // bandSource and moved have the same size, so this trims without scaling. With bandSource
  // starting at -13 and moved at -7, clipping to 0 drops 7 columns and mapped starts at -6.
  SRECT mapped = mapRectProportional(bandSource, moved, clipped);
  if (rectHasNoArea(mapped)) return false;

  std::unique_ptr<PixelBuffer> temp;
  PixelBuffer* from = source;
  if (!knockout && !inner && drawSource && !fullBevel && source == destination) {
    // The final composite must see the object as it was.
    temp = host.createSurface(source->width(), source->height(), source->format());
    if (!temp) return false;
    filterCopyPixels(source, SRECT{0, source->width(), 0, source->height()}, temp.get(), {0, 0});
    from = temp.get();
  }
  FilterBand whole;
  whole.source = from;
  whole.sourceRect = mapped;
  whole.destination = destination;
  whole.destRect = clipped;
  whole.sourceBounds = sourceBounds;
  whole.scale = scale;
  // applyBand looks up the object's mask from this rectangle's top left corner, so the choice
  // matters when clipping has trimmed the left or top: -6 against -13 in the case above.
  whole.extra = host.movieVersion() >= 10 ? mapped : bandSource;
  return runBands(host, whole, false);
}

uint32_t CoreDropShadowFilter::valueColor(int32_t v, uint32_t p1, uint32_t p2) const {
  // A negative strength (only a movie record can hold one) gives factor 0.
  int64_t prod = int64_t(v >= 0 ? v : -v) * strength;
  // Strength 256 is a factor of 1, so v = 100 gives 100. At strength 512, v = 128 reaches 65536
  // and is capped at 255.
  int64_t a = prod < 65536 ? std::max<int64_t>(prod >> 8, 0) : 255;
  return multiplyColorChannels(v >= 0 ? p1 : p2, uint32_t(a));
}

bool CoreDropShadowFilter::applyBand(const FilterBand& band) const {
  PixelBuffer* S = band.source;
  PixelBuffer* D = band.destination;
  const SRECT& r = band.sourceRect;
  const SRECT& q = band.destRect;
  const SRECT& B = band.sourceBounds;
  const SRECT& e = band.extra;
  if (!S || !D || rectHasNoArea(r) || rectHasNoArea(q)) return true;
  Offset o = offset(band.scale, true);
  SRECT region = r;
  // A pixel's shadow comes from the source at that pixel minus the offset, so the region moves the
  // opposite way; two-sided kinds sample both ways and need it grown.
  bool regionOk = twoSided ? rectGrow(region, std::abs(int64_t(o.dx)), std::abs(int64_t(o.dy)))
                           : rectOffset(region, -int64_t(o.dx), -int64_t(o.dy));
  // These modes lay the effect on top of the object, so the object has to be in D before the pixel
  // loop reads it back.
  if ((inner && !knockout && drawSource) || (fullBevel && !knockout && drawSource))
    filterCopyPixels(S, r, D, {q.xmin, q.ymin});
  const bool finalBlend = !knockout && !inner && drawSource && !fullBevel;
  auto finish = [&](bool ok) {
    // Here the object goes on top of the shadow, so it is blended last. Later exits that skip the
    // shadow but return true also pass through finish, so the object still appears.
    if (finalBlend) filterCopyPixels(S, r, D, {q.xmin, q.ymin}, true);
    return ok;
  };
  if (!D->isValid() || !S->isValid() || bytesPerPixel(S->format()) != 4 || bytesPerPixel(D->format()) != 4)
    return finish(true);
  const uint32_t P1 = premultipliedOf(color), P2 = premultipliedOf(secondColor);
  const double bx = (blurX - 1) * band.scale.x + 1, by = (blurY - 1) * band.scale.y + 1;
  const double bx1 = std::max(bx, 1.0), by1 = std::max(by, 1.0);
  int32_t mX, mY;
  margins(band.scale, band.sourceBounds, mX, mY);
  if (!regionOk || rectHasNoArea(region)) return finish(true);

  // One wide axis is enough to blur; the other then runs at a width of at least 1. Quality 0 turns
  // the blur off.
  const bool blurs = (bx > 1.00001 || by > 1.00001) && quality >= 1;
  const int32_t nPasses = passes(band.scale, band.sourceBounds);
  if (blurs) noteBlurPassesReduced(reducedLogged_, "shadow", quality, nPasses);
  const ShadowFrame frame = shadowFrame(region, mX, mY, blurs, nPasses, by1);
  const int64_t padX = frame.padX, padY = frame.padY, W = frame.width, H = frame.height;
  if (W > INT32_MAX || H > INT32_MAX || W * H > (int64_t(1) << 31)) return false;
  if (band.host && !band.host->isBitmapSizeValid(int32_t(W), int32_t(H))) return false;
  // An inner shadow or glow is cast by what lies outside the object, so alpha is inverted: opaque
  // becomes 0, and the fill for pixels beyond the object is 255.
  const bool invert = inner && isSimpleKind();
  // A plain array: an exit added below must delete it, as the failed tmp allocation does.
  uint8_t* alpha = new (std::nothrow) uint8_t[size_t(W * H)];
  if (!alpha) return false;
  std::fill(alpha, alpha + W * H, uint8_t(invert ? 0xFF : 0));
  const int64_t ox = frame.originX, oy = frame.originY;
  SRECT grown = region, area;
  rectGrow(grown, padX, padY);
  rectIntersect(area, grown, B);
  rectIntersect(area, area, SRECT{0, S->width(), 0, S->height()});
  if (!rectHasNoArea(area)) {
    const bool srcAlpha = S->format() == PixelBuffer::k32BitAlpha;
    for (int32_t y = area.ymin; y < area.ymax; ++y) {
      uint8_t* row = alpha + (y - oy) * W + (area.xmin - ox);
      const uint32_t* in = filterPixelAt(S, area.xmin, y);
      for (int32_t x = 0; x < area.xmax - area.xmin; ++x) {
        uint8_t a = srcAlpha ? uint8_t(in[x] >> 24) : 0xFF;
        row[x] = invert ? uint8_t(255 - a) : a;
      }
    }
  }
  if (blurs) {
    uint8_t* tmp = new (std::nothrow) uint8_t[size_t(W * H)];
    if (!tmp) {
      delete[] alpha;
      return false;
    }
    // The first call writes its result transposed, with a stride of H, so the second blurs the
    // columns as rows and turns the buffer back upright in alpha.
    boxBlurRow8(alpha, W, tmp, H, int32_t(W), int32_t(H), nPasses, bx1);
    boxBlurRow8(tmp, H, alpha, W, int32_t(H), int32_t(W), nPasses, by1);
    delete[] tmp;
  }

  const int32_t fx = o.fx, fy = o.fy;
  const int32_t wA = ((256 - fx) * (256 - fy)) >> 8, wB = (fx * (256 - fy)) >> 8, wC = ((256 - fx) * fy) >> 8;
  // The last weight takes the rounding loss so that the four sum to 256. With fx = fy = 1 they are
  // 254, 0, 0 and 2.
  const int32_t wD = 256 - wA - wB - wC;
  // The 2 x 2 block at buffer position (x, y), or false when it is not
  // wholly inside the buffer.
  auto block = [&](int64_t x, int64_t y, int32_t px[4]) {
    x -= ox;
    y -= oy;
    if (x < 0 || y < 0 || x + 1 >= W || y + 1 >= H) return false;
    const uint8_t* p = alpha + y * W + x;
    px[0] = p[0];
    px[1] = p[1];
    px[2] = p[W];
    px[3] = p[W + 1];
    return true;
  };
  SRECT maskArea;
  rectIntersect(maskArea, B, SRECT{0, S->width(), 0, S->height()});
  const int32_t w = q.xmax - q.xmin, h = q.ymax - q.ymin;
  const bool general = !isSimpleKind();
  int32_t lastV = INT32_MIN;
  uint32_t C = 0;
  for (int32_t j = 0; j < h; ++j) {
    uint32_t* drow = filterPixelAt(D, q.xmin, q.ymin + j);
    if (!drow) continue;
    const int64_t my = int64_t(e.ymin) + j;
    const bool rowInside = !maskArea.isEmpty() && my >= maskArea.ymin && my < maskArea.ymax;
    for (int32_t k = 0; k < w; ++k) {
      const int64_t px = int64_t(r.xmin) + k, py = int64_t(r.ymin) + j;
      int32_t v;
      int32_t b[4];
      int32_t minus = 0;
      // The sampled point lies at the pixel minus the offset, so the weights are mirrored: dx = 2
      // and fx = 64 put pixel 10 at 7.75, a quarter of column 7 and three quarters of column 8.
      // Four equal values skip the sum, which would return the same number.
      if (block(px - o.dx - 1, py - o.dy - 1, b)) {
        minus = (b[0] == b[1] && b[1] == b[2] && b[2] == b[3]) ? b[0]
                                                              : (wD * b[0] + wC * b[1] + wB * b[2] + wA * b[3]) >> 8;
      }
      if (twoSided) {
        int32_t plus = 0;
        if (block(px + o.dx, py + o.dy, b)) plus = (wA * b[0] + wB * b[1] + wC * b[2] + wD * b[3]) >> 8;
        // Ranges from -255 to 255; the sign selects the colour, or the half of the gradient
        // bevel's table.
        v = plus - minus;
      } else {
        v = minus;
      }
      // The colour is reused while the value repeats. INT32_MIN lies outside v's range, so the
      // first pixel computes one.
      if (v != lastV) {
        C = valueColor(v, P1, P2);
        lastV = v;
      }
      const int64_t mx = int64_t(e.xmin) + k;
      // maskArea is clipped to S, so this test also keeps the read below inside the surface.
      const bool inside = rowInside && mx >= maskArea.xmin && mx < maskArea.xmax;
      const uint32_t s = inside ? *filterPixelAt(S, int32_t(mx), int32_t(my)) : 0;
      const uint32_t sa = S->format() == PixelBuffer::k32BitAlpha ? s >> 24 : (inside ? 255u : 0u);
      uint32_t& d = drow[k];
      if (inner) {
        if (!inside) {
          d = 0;
        } else if (!drawSource || knockout) {
          d = multiplyColorChannels(C, sa);
        } else {
          // A translucent object is treated as opaque while the effect is laid on, then scaled
          // back, so its alpha is kept: 128 at a soft edge stays about 128.
          uint32_t obj = d;
          if ((obj >> 24) == 255) d = shadowOver(C, obj);
          else d = multiplyColorChannels(shadowOver(C, unpremultiplyColor(obj) | 0xFF000000u), obj >> 24);
        }
      } else if (knockout) {
        // The object's alpha cuts it out of the effect: 255 leaves nothing of C, 0 leaves all of
        // it.
        d = (inside && (!general || !fullBevel)) ? multiplyColorChannels(C, 255 - sa) : C;
      } else {
        d = (general && fullBevel && inside) ? shadowOver(C, d) : C;
      }
    }
  }
  delete[] alpha;
  return finish(true);
}

// type_ and the log flag are left out. A new parameter has to be added here and in recordEquals,
// or clones lose it and differing filters compare equal.
void CoreDropShadowFilter::copyRecordTo(CoreDropShadowFilter& to) const {
  to.color = color;
  to.secondColor = secondColor;
  to.blurX = blurX;
  to.blurY = blurY;
  to.quality = quality;
  to.strength = strength;
  to.angle = angle;
  to.distance = distance;
  to.inner = inner;
  to.knockout = knockout;
  to.drawSource = drawSource;
  to.twoSided = twoSided;
  to.fullBevel = fullBevel;
}

bool CoreDropShadowFilter::recordEquals(const CoreDropShadowFilter& o) const {
  return color == o.color && secondColor == o.secondColor && blurX == o.blurX && blurY == o.blurY &&
         quality == o.quality && strength == o.strength && angle == o.angle && distance == o.distance &&
         inner == o.inner && knockout == o.knockout && drawSource == o.drawSource && twoSided == o.twoSided &&
         fullBevel == o.fullBevel;
}

std::unique_ptr<CoreBitmapFilter> CoreDropShadowFilter::clone() const {
  // make_unique cannot reach the protected constructor. A glow or bevel is cloned as the base
  // class with the same type_, which is enough because those classes add only a constructor.
  auto f = std::unique_ptr<CoreDropShadowFilter>(new CoreDropShadowFilter(type_));
  copyRecordTo(*f);
  return f;
}

bool CoreDropShadowFilter::equals(const CoreBitmapFilter& other) const {
  if (other.filterType() != filterType()) return false;
  return recordEquals(static_cast<const CoreDropShadowFilter&>(other));
}

// ---------------------------------------------------------------- gradients

void CoreGradientFilter::setStops(int32_t count, const uint32_t* colors, const uint8_t* ratios) {
  // A count of 20 becomes 16 and a negative one 0. Both arrays must hold that many entries; the
  // unused slots are zeroed.
  stopCount_ = std::clamp(count, 0, 16);
  for (int32_t i = 0; i < 16; ++i) {
    colors_[i] = i < stopCount_ ? colors[i] : 0;
    ratios_[i] = i < stopCount_ ? ratios[i] : 0;
  }
  rebuildColorTable();
}

void CoreGradientFilter::rebuildColorTable() { shadowGradientTable(stopCount_, colors_, ratios_, colorTable_); }

uint32_t CoreGradientFilter::valueColor(int32_t v, uint32_t, uint32_t) const {
  int64_t i = (int64_t(v) * strength) >> 8;
  // A bevel's signed value is mapped with 0 at the middle of the table: at strength 256, v = -255
  // gives entry 0, 0 gives 128 and 255 gives 255.
  if (filterType() == FilterType::kGradientBevel) i = (i + 256) / 2;
  return colorTable_[std::clamp<int64_t>(i, 0, 255)];
}

std::unique_ptr<CoreBitmapFilter> CoreGradientFilter::clone() const {
  auto f = std::make_unique<CoreGradientFilter>(filterType() == FilterType::kGradientBevel);
  copyRecordTo(*f);
  // The colour table is not copied; setStops rebuilds it from the stops.
  f->setStops(stopCount_, colors_, ratios_);
  return f;
}

bool CoreGradientFilter::equals(const CoreBitmapFilter& other) const {
  if (other.filterType() != filterType()) return false;
  auto& o = static_cast<const CoreGradientFilter&>(other);
  if (!recordEquals(o) || stopCount_ != o.stopCount_) return false;
  // The table derives from the stops alone, so comparing them is enough.
  for (int32_t i = 0; i < stopCount_; ++i)
    if (colors_[i] != o.colors_[i] || ratios_[i] != o.ratios_[i]) return false;
  return true;
}

}  // namespace tq
