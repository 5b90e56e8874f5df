// Drawing one bitmap into another through a matrix, a colour transform and
// a blend mode, and colour-transforming a rectangle in place.
//
// A whole-pixel translation without colour transform or blend is a direct
// copy. Everything else is a clipped bitmap fill over the transformed
// source rectangle, painted by a Rasterizer of our own into the target. A
// blend mode other than normal makes the fill a blend group of its own,
// exactly as the stage groups a Bitmap display object with that mode (the
// colour transform becomes the group's level transform), so the pixels come
// from the stage's one blend routine (render/raster/blend.h) and a draw
// equals the stage's picture of the same bitmap byte for byte. A
// whole-pixel translation in a blend mode onto a 32-bit target calls that
// routine straight on the image's and the target's rows, which is what the
// group does there.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <emmintrin.h>

#include "surface/image/premultiply.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "render/pixels/pixel_spans.h"
#include "render/pixels/software_pixel_buffer.h"
#include "render/raster/blend.h"
#include "render/raster/fill_source.h"
#include "render/raster/lane_ops.h"
#include "render/raster/pixel_copier.h"
#include "render/raster/raster_host.h"
#include "render/raster/raster_pools.h"
#include "render/raster/rasterizer.h"
#include "render/raster/rect_ops.h"

namespace tq {

namespace bitmap_draw_detail {

// The rasterizer's player side for one draw: pools of its own, the core
// host's pixel lock, everything on the calling thread. Bitmap fills use no
// gradient ramps.
class DrawRasterHost final : public RasterHost {
 public:
  explicit DrawRasterHost(BitmapDataHost* host) : host_(host) {}
  RasterThreadPools& threadPools() override { return pools_; }
  const uint32_t* acquireRamp(const GradientRecord& record, int interpolation) override {
    auto* ramp = new uint32_t[257];
    buildGradientRamp(record, *reinterpret_cast<GradientRamp*>(ramp), interpolation);
    return ramp;
  }
  void releaseRamp(const uint32_t* ramp) override { delete[] ramp; }
  int movieVersion() override { return 13; }
  void abort() override {}
  BackgroundThreadPool* jobPool() override { return nullptr; }
  unsigned processorCount() override { return 1; }
  PixelLockOwner* pixelLockOwner() override { return host_->lockOwner(); }

 private:
  BitmapDataHost* host_;
  RasterThreadPools pools_;
};

struct DrawPoint {
  double x, y;
};

// The convex polygon poly clipped to the half plane where keep(p) >= 0
// (keep linear along an edge).
template <typename F>
std::vector<DrawPoint> clipPolygon(const std::vector<DrawPoint>& poly, F keep) {
  std::vector<DrawPoint> out;
  const size_t n = poly.size();
  for (size_t i = 0; i < n; ++i) {
    const DrawPoint& p = poly[i];
    const DrawPoint& q = poly[(i + 1) % n];
    const double kp = keep(p), kq = keep(q);
    if (kp >= 0) out.push_back(p);
    if ((kp >= 0) != (kq >= 0)) {
      const double t = kp / (kp - kq);
      out.push_back({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t});
    }
  }
  return out;
}

int32_t fixed1616(double v) {
  const double f = std::round(v * 65536.0);
  if (!(f > -2147483648.0)) return INT32_MIN;
  if (f > 2147483647.0) return INT32_MAX;
  return int32_t(f);
}

// dst[i] = the bytes of dst[i] + src[i], each saturated at 255.
void addWordsSaturated(uint32_t* dst, const uint32_t* src, int32_t n) {
  int32_t i = addWordsWide(dst, dst, src, n);
  for (; i + 4 <= n; i += 4) {
    auto* d = reinterpret_cast<__m128i*>(dst + i);
    _mm_storeu_si128(d, _mm_adds_epu8(_mm_loadu_si128(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))));
  }
  for (; i < n; ++i)
    dst[i] = uint32_t(_mm_cvtsi128_si32(_mm_adds_epu8(_mm_cvtsi32_si128(int32_t(dst[i])), _mm_cvtsi32_si128(int32_t(src[i])))));
}

// Where a whole-pixel translation puts the image (its offset held far
// from the coordinate limits) and the part of that inside the area; false
// when nothing of it is inside.
bool wholePixelPlacement(const BitmapDrawTransform& m, const BitmapImage* image, const SRECT& area, SRECT* dst,
                         SRECT* cut) {
  const int64_t dx = int64_t(m.tx), dy = int64_t(m.ty);
  *dst = SRECT{int32_t(std::clamp<int64_t>(dx, INT32_MIN / 2, INT32_MAX / 2)), 0,
               int32_t(std::clamp<int64_t>(dy, INT32_MIN / 2, INT32_MAX / 2)), 0};
  dst->xmax = dst->xmin + image->width();
  dst->ymax = dst->ymin + image->height();
  rectIntersect(*cut, *dst, area);
  return !cut->isEmpty();
}

// A whole-pixel translation of a 32-bit image in a blend mode onto a 32-bit
// target, blended straight from the image's rows onto the
// target's: what the rasterizer's group of one bitmap fill does there (the
// samples are the words, the group's lanes over transparent are the
// samples, the level transform's table, then the one blend routine onto the
// target's lanes), without its edges, spans and scratch lanes. False where
// it does not apply (another format, alpha or erase onto a target without
// alpha); nothing is written then.
bool blendStraight(PixelBuffer* buffer, BitmapImage* image, const BitmapDrawTransform& m,
                   const ColorTransformRecord* ct, int32_t blend, const SRECT& area, SRECT* changed) {
  // Alpha and erase act only on a target that keeps alpha (the rasterizer
  // drops their group elsewhere).
  const bool keepsAlpha = buffer->format() == PixelBuffer::k32BitAlpha;
  if ((!keepsAlpha && buffer->format() != PixelBuffer::k32BitOpaque) || image->format() != BitmapImage::kArgb32 ||
      blend < kBlendMultiply || blend > kBlendHardlight || image->rowBytes() <= 0 || (image->rowBytes() & 3) ||
      (!keepsAlpha && (blend == kBlendAlpha || blend == kBlendErase)) || buffer->isBottomUp() ||
      buffer->originX() != 0)
    return false;
  SRECT dst, cut;
  if (!wholePixelPlacement(m, image, area, &dst, &cut)) return true;
  ColorLookupTable::Ptr table;
  // The level transform's table as the group builds it (the draw host's
  // movie version).
  if (ct) table = ColorLookupTable::build(13, *ct, true);
  image->lockBits(false);
  const uint8_t* bits = image->activeBits();
  if (!bits) {
    image->unlockBits();
    return false;
  }
  if (!buffer->lock(&cut, 0)) {
    image->unlockBits();
    return true;
  }
  uint8_t* target = buffer->bits();
  const int32_t n = cut.xmax - cut.xmin;
  const uint8_t mode = uint8_t(blend);
  ExpandedPixel src[256], lanes[256];
  for (int32_t y = cut.ymin; y < cut.ymax; ++y) {
    const auto* from = reinterpret_cast<const uint32_t*>(bits + int64_t(y - dst.ymin) * image->rowBytes()) +
                       (cut.xmin - dst.xmin);
    auto* to = reinterpret_cast<uint32_t*>(target + int64_t(y) * buffer->rowBytes()) + cut.xmin;
    if (mode == LayerBlend::kAdd && !table) {
      // min(S + D, 255) on every lane is the bytes' saturated sum.
      addWordsSaturated(to, from, n);
      continue;
    }
    for (int32_t x = 0; x < n; x += 256) {
      const int32_t k = std::min<int32_t>(256, n - x);
      wordsToLanes(src, from + x, k);
      if (table) ColorLookupTable::apply(*table, src, size_t(k));
      wordsToLanes(lanes, to + x, k);
      blendSpan(src, lanes, k, mode, false, nullptr);
      lanesToWords(to + x, lanes, k);
    }
  }
  buffer->unlock(0);
  image->unlockBits();
  *changed = cut;
  return true;
}

}  // namespace bitmap_draw_detail

using namespace bitmap_draw_detail;

bool BitmapDrawTransform::isFinite() const {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(tx) &&
         std::isfinite(ty);
}

bool BitmapDrawTransform::isWholeTranslation() const {
  return a == 1 && b == 0 && c == 0 && d == 1 && tx == std::floor(tx) && ty == std::floor(ty) &&
         std::fabs(tx) < 1e9 && std::fabs(ty) < 1e9;
}

bool BitmapDataCore::drawTransformed(BitmapDataHost* host, PixelBuffer* buffer, BitmapImage* image,
                                     const BitmapDrawTransform& m, const ColorTransformRecord* ct,
                                     int32_t blend, const SRECT& clip, bool smoothing, int factor,
                                     SRECT* changed, bool* opaqueWritten, bool straight) {
  changed->clear();
  if (opaqueWritten) *opaqueWritten = false;
  if (!buffer || !image || image->width() <= 0 || image->height() <= 0 || !m.isFinite()) return true;
  if (ct && ct->kind == ColorTransformRecord::kIdentity) ct = nullptr;
  const bool normal = blend <= kBlendLayer || blend == kBlendShader;
  SRECT area;
  rectIntersect(area, clip, SRECT{0, buffer->width(), 0, buffer->height()});
  if (area.isEmpty()) return true;

  const double w = image->width(), h = image->height();
  std::vector<DrawPoint> poly = {
      {m.tx, m.ty}, {m.a * w + m.tx, m.b * w + m.ty}, {m.a * w + m.c * h + m.tx, m.b * w + m.d * h + m.ty},
      {m.c * h + m.tx, m.d * h + m.ty}};
  const double det = m.a * m.d - m.b * m.c;
  if (!(std::fabs(det) > 1e-12) || !std::isfinite(det)) return true;

  if (normal && !ct && m.isWholeTranslation()) {
    PixelCopier copier(image);
    if (!copier.sourceIsValid()) return true;
    SRECT dst, cut;
    if (!wholePixelPlacement(m, image, area, &dst, &cut)) return true;
    const SRECT src{cut.xmin - dst.xmin, cut.xmax - dst.xmin, cut.ymin - dst.ymin, cut.ymax - dst.ymin};
    SRECT out;
    // An image without alpha replaces; one with alpha goes over. Replacing
    // into an opaque buffer makes each word opaque on the way, which spares
    // the caller a second pass over the copied pixels.
    const bool replaces = !image->hasAlpha();
    copier.setForceOpaque(replaces && buffer->format() == PixelBuffer::k32BitOpaque);
    copier.copyPixels(buffer, src, SPOINT{cut.xmin, cut.ymin}, nullptr, nullptr, replaces, &out);
    *changed = out;
    if (opaqueWritten)
      *opaqueWritten = replaces && buffer->format() != PixelBuffer::k16Bit && copier.format() <= 1;
    return true;
  }

  if (!normal && straight && m.isWholeTranslation() && blendStraight(buffer, image, m, ct, blend, area, changed))
    return true;

  // The drawn polygon inside the area, in destination pixels.
  const double x0 = area.xmin, x1 = area.xmax, y0 = area.ymin, y1 = area.ymax;
  poly = clipPolygon(poly, [&](const DrawPoint& p) { return p.x - x0; });
  poly = clipPolygon(poly, [&](const DrawPoint& p) { return x1 - p.x; });
  poly = clipPolygon(poly, [&](const DrawPoint& p) { return p.y - y0; });
  poly = clipPolygon(poly, [&](const DrawPoint& p) { return y1 - p.y; });
  if (poly.size() < 3) return true;
  double minX = x1, maxX = x0, minY = y1, maxY = y0;
  for (const DrawPoint& p : poly) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  SRECT cut{int32_t(std::floor(minX)), int32_t(std::ceil(maxX)), int32_t(std::floor(minY)), int32_t(std::ceil(maxY))};
  rectIntersect(cut, cut, area);
  if (cut.isEmpty()) return true;

  if (factor != 1 && factor != 2 && factor != 4 && factor != 8 && factor != 16) factor = 1;
  DrawRasterHost rasterHost(host);
  {
    Rasterizer r(&rasterHost);
    SRECT targetClip = cut;
    r.attach(buffer, &targetClip, factor);
    r.reset();
    r.setTargetHoldsContent(true);
    r.setQualityFlags(smoothing ? 1 : 0);
    // Alpha and erase groups act only on a target that keeps alpha.
    r.setDestinationAlpha(buffer->format() == PixelBuffer::k32BitAlpha);
    // The group the stage would make of a Bitmap drawn with the mode: one
    // level in that mode holding the colour transform; addShape adds the
    // shape's own level below it.
    std::unique_ptr<LayerStack> group;
    if (!normal) {
      group = std::make_unique<LayerStack>();
      group->depth = 1;
      group->blendModes[0] = uint8_t(blend);
      group->groupNumbers[0] = r.shapeNumber();
      group->setLevelTransform(0, ct, &r);
      r.nextShapeNumber();
    }
    FillSource fill(true);
    MATRIX unit;
    fill.setBitmap(normal ? ct : nullptr, image, unit, true, smoothing);
    if (BitmapFillData* data = fill.bitmapData()) {
      // Destination pixels (of the target) to source pixels, 16.16.
      const double ia = m.d / det, ib = -m.b / det, ic = -m.c / det, id = m.a / det;
      const double px = m.tx, py = m.ty;
      data->inverse = MATRIX{fixed1616(ia), fixed1616(ib), fixed1616(ic), fixed1616(id),
                             fixed1616(-(ia * px + ic * py)), fixed1616(-(ib * px + id * py)), 0};
      data->translateX = data->translateY = 0;
    }
    fill.prepare(&r);
    std::vector<RasterEdge> edges(poly.size());
    const double f = factor;
    auto sub = [&](double v) {
      return int32_t(std::clamp(std::round(v * f), -1073741824.0, 1073741823.0));
    };
    for (size_t i = 0; i < poly.size(); ++i) {
      const DrawPoint& p = poly[i];
      const DrawPoint& q = poly[(i + 1) % poly.size()];
      edges[i].setLine(sub(p.x), sub(p.y), sub(q.x), sub(q.y));
      edges[i].rule = kRuleNonZero;
      edges[i].fill0 = &fill;
      edges[i].next = i + 1 < poly.size() ? &edges[i + 1] : nullptr;
    }
    r.addShape(edges.data(), &fill, nullptr, group.get());
    r.flush();
    fill.release();
  }

  *changed = cut;
  return true;
}

bool BitmapDataCore::drawBitmap(BitmapDataCore* source, const BitmapDrawTransform& m,
                                const ColorTransformRecord* ct, int32_t blend, const SRECT* clip,
                                bool smoothing, int factor) {
  if (!source || !source->isValid() || !ensureOwnPixels()) return false;
  BitmapImage* image = source->sourceImage();
  if (image) {
    TrackedResource::touch(image->cacheEntry());
  } else {
    image = source;
  }
  const SRECT whole{0, width(), 0, height()};
  SRECT changed;
  // Drawing a core into itself reads a copy of the pixels taken first.
  std::unique_ptr<BitmapDataCore, void (*)(BitmapDataCore*)> copy(nullptr, [](BitmapDataCore* c) {
    c->release(nullptr);
  });
  if (source == this) {
    copy.reset(cloneFrom(host_, this));
    if (!copy || !copy->isValid()) return false;
    image = copy.get();
  }
  bool opaqueWritten = false;
  const bool ok = drawTransformed(host_, pixels(), image, m, ct, blend, clip ? *clip : whole, smoothing, factor,
                                  &changed, &opaqueWritten);
  if (!transparent() && !changed.isEmpty() && !opaqueWritten) {
    // An opaque bitmap stays opaque whatever was drawn over it.
    SRECT c;
    rectIntersect(c, changed, whole);
    for (int32_t y = c.ymin; y < c.ymax; ++y) orWordsInPlace(row(y) + c.xmin, c.xmax - c.xmin, 0xFF000000u);
  }
  if (!changed.isEmpty()) markChanged(changed, true);
  return ok;
}

uint32_t BitmapDataCore::colorTransformPixel(const ColorTransformRecord& ct, bool transparent, uint32_t p) {
  const uint32_t v = applyColorTransform(ct, transparent ? unpremultiplyColor(p) : p);
  return transparent ? multiplyColorChannels(v | 0xFF000000u, v >> 24) : (v | 0xFF000000u);
}

void BitmapDataCore::colorTransform(const SRECT& rect, const ColorTransformRecord& ct, bool tables) {
  SRECT cut;
  rectIntersect(cut, rect, SRECT{0, width(), 0, height()});
  if (!cut.isEmpty() && ct.kind != ColorTransformRecord::kIdentity && ensureOwnPixels()) {
    const bool alpha = transparent();
    const int64_t area = int64_t(cut.xmax - cut.xmin) * (cut.ymax - cut.ymin);
    if (!tables || area < kColorTransformTableArea) {
      for (int32_t y = cut.ymin; y < cut.ymax; ++y) {
        uint32_t* p = row(y);
        for (int32_t x = cut.xmin; x < cut.xmax; ++x) p[x] = colorTransformPixel(ct, alpha, p[x]);
      }
    } else {
      // A stored pixel's output channel depends only on that channel and
      // the pixel's alpha (unpremultiplied by it, transformed, premultiplied
      // by the transformed alpha), and its output alpha only on its alpha.
      // So each alpha met gets a table of 256 entries per channel, and every
      // pixel is then four lookups. The tables follow the per-pixel rule's
      // steps: the reciprocal of the alpha, the transform of each straight
      // value (once, by the rule), and the rounded multiply by the new
      // alpha. An opaque core's pixels are all one table (their alpha
      // bytes, whatever they hold, made 255).
      std::vector<uint8_t> table(size_t(alpha ? 256 : 1) * 1024);
      uint8_t straight[3][256];
      for (uint32_t c = 0; c < 256; ++c) {
        const uint32_t v = applyColorTransform(ct, c << 16 | c << 8 | c);
        straight[0][c] = uint8_t(v), straight[1][c] = uint8_t(v >> 8), straight[2][c] = uint8_t(v >> 16);
      }
      bool made[256] = {};
      auto make = [&](uint32_t a) {
        uint8_t* t = table.data() + size_t(alpha ? a : 0) * 1024;
        made[alpha ? a : 0] = true;
        if (!alpha) {
          for (int k = 0; k < 3; ++k) std::copy(straight[k], straight[k] + 256, t + 256 * k);
          t[768] = 255;
          return;
        }
        const uint32_t na = applyColorTransform(ct, a << 24) >> 24, r = kReciprocalTable[a];
        t[768] = uint8_t(multiplyColorChannels(0xFF000000u, na) >> 24);
        for (uint32_t c = 0; c < 256; ++c) {
          const uint32_t u = std::min<uint32_t>((c * r + 127) >> 8, 255);  // as unpremultiplyColor
          for (int k = 0; k < 3; ++k) {
            const uint32_t d = straight[k][u] * na;  // as multiplyColorChannels
            t[256 * k + c] = uint8_t(na == 0 ? 0 : na == 255 ? straight[k][u] : (d + ((d + 127) >> 8) + 128) >> 8);
          }
        }
      };
      auto map = [&](uint32_t p) {
        const uint8_t* t = table.data() + (alpha ? size_t(p >> 24) * 1024 : 0);
        return uint32_t(t[p & 255]) | uint32_t(t[256 + ((p >> 8) & 255)]) << 8 |
               uint32_t(t[512 + ((p >> 16) & 255)]) << 16 | uint32_t(t[768]) << 24;
      };
      if (!alpha) make(0);
      for (int32_t y = cut.ymin; y < cut.ymax; ++y) {
        uint32_t* p = row(y) + cut.xmin;
        const int32_t n = cut.xmax - cut.xmin;
        int32_t x = 0;
        if (alpha) {
          // Four pixels a step once their alphas' tables exist.
          for (; x + 4 <= n; x += 4) {
            const uint32_t p0 = p[x], p1 = p[x + 1], p2 = p[x + 2], p3 = p[x + 3];
            if (!(made[p0 >> 24] & made[p1 >> 24] & made[p2 >> 24] & made[p3 >> 24])) {
              for (uint32_t q : {p0, p1, p2, p3})
                if (!made[q >> 24]) make(q >> 24);
            }
            p[x] = map(p0), p[x + 1] = map(p1), p[x + 2] = map(p2), p[x + 3] = map(p3);
          }
          for (; x < n; ++x) {
            if (!made[p[x] >> 24]) make(p[x] >> 24);
            p[x] = map(p[x]);
          }
        } else {
          for (; x + 4 <= n; x += 4) {
            const uint32_t p0 = p[x], p1 = p[x + 1], p2 = p[x + 2], p3 = p[x + 3];
            p[x] = map(p0), p[x + 1] = map(p1), p[x + 2] = map(p2), p[x + 3] = map(p3);
          }
          for (; x < n; ++x) p[x] = map(p[x]);
        }
      }
    }
  }
  markChanged(rect, true);
}

}  // namespace tq
