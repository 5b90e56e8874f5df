// Drawing one bitmap into another through a matrix, a colour transform and
// a blend mode, and colour-transforming a rectangle in place.
//
// A whole-pixel translation without colour transform or blend is a direct
// copy. Everything else is a clipped bitmap fill over the transformed
// source rectangle, painted by a Rasterizer of our own into the target (the
// normal mode) or, for the other blend modes, into a transparent scratch
// buffer of the changed area that is then blended pixel by pixel onto the
// target: the source forms its own group, as a display object with a blend
// mode does on the stage.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "surface/image/premultiply.h"
#include "render/bitmapdata/bitmap_data_core.h"
#include "render/pixels/pixel_spans.h"
#include "render/pixels/software_pixel_buffer.h"
#include "render/raster/fill_source.h"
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

uint8_t channel(uint32_t word, int shift) { return uint8_t(word >> shift); }

int32_t clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// x * y / 255 rounded, for 0..255 values.
int32_t mul255(int32_t x, int32_t y) {
  const int32_t t = x * y + 128;
  return (t + (t >> 8)) >> 8;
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

uint32_t blendPixel(int32_t mode, uint32_t s, uint32_t d) {
  const int32_t sa = channel(s, 24), da = channel(d, 24);
  if (mode <= kBlendLayer || mode == kBlendShader) {
    if (sa == 255) return s;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
      out |= uint32_t(clamp255(channel(s, shift) + mul255(channel(d, shift), 255 - sa))) << shift;
    return out;
  }
  int32_t outAlpha;
  switch (mode) {
    case kBlendAdd: outAlpha = std::min(sa + da, 255); break;
    case kBlendSubtract:
    case kBlendInvert: outAlpha = da; break;
    case kBlendAlpha: outAlpha = mul255(da, sa); break;
    case kBlendErase: outAlpha = mul255(da, 255 - sa); break;
    default: outAlpha = sa + da - mul255(sa, da); break;
  }
  uint32_t out = uint32_t(clamp255(outAlpha)) << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    const int32_t sc = channel(s, shift), dc = channel(d, shift);
    // The part of each colour the other does not cover, common to the
    // separable modes.
    const int32_t rest = mul255(sc, 255 - da) + mul255(dc, 255 - sa);
    int32_t v;
    switch (mode) {
      case kBlendMultiply: v = rest + mul255(sc, dc); break;
      case kBlendScreen: v = sc + dc - mul255(sc, dc); break;
      case kBlendLighten: v = rest + std::max(mul255(sc, da), mul255(dc, sa)); break;
      case kBlendDarken: v = rest + std::min(mul255(sc, da), mul255(dc, sa)); break;
      case kBlendDifference: v = sc + dc - 2 * std::min(mul255(sc, da), mul255(dc, sa)); break;
      case kBlendAdd: v = sc + dc; break;
      case kBlendSubtract: v = dc - sc; break;
      case kBlendInvert: v = mul255(da - dc, sa) + mul255(dc, 255 - sa); break;
      case kBlendAlpha: v = mul255(dc, sa); break;
      case kBlendErase: v = mul255(dc, 255 - sa); break;
      case kBlendOverlay:
      case kBlendHardlight: {
        // Hard light keys on the source, overlay on the destination.
        const bool low = mode == kBlendHardlight ? 2 * sc <= sa : 2 * dc <= da;
        const int32_t mixed = low ? 2 * mul255(sc, dc) : mul255(sa, da) - 2 * mul255(da - dc, sa - sc);
        v = rest + mixed;
        break;
      }
      default: v = sc; break;
    }
    // A premultiplied colour never exceeds its alpha.
    out |= uint32_t(std::min(clamp255(v), clamp255(outAlpha))) << shift;
  }
  return out;
}

bool BitmapDataCore::drawTransformed(BitmapDataHost* host, PixelBuffer* buffer, BitmapImage* image,
                                     const BitmapDrawTransform& m, const ColorTransformRecord* ct,
                                     int32_t blend, const SRECT& clip, bool smoothing, int factor,
                                     SRECT* changed, bool* opaqueWritten) {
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
    const int64_t dx = int64_t(m.tx), dy = int64_t(m.ty);
    SRECT dst{int32_t(std::clamp<int64_t>(dx, INT32_MIN / 2, INT32_MAX / 2)), 0,
              int32_t(std::clamp<int64_t>(dy, INT32_MIN / 2, INT32_MAX / 2)), 0};
    dst.xmax = dst.xmin + image->width();
    dst.ymax = dst.ymin + image->height();
    SRECT cut;
    rectIntersect(cut, dst, area);
    if (cut.isEmpty()) return true;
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

  // Normal draws paint into the target; the others into a scratch buffer
  // whose origin is the cut's corner.
  std::unique_ptr<PixelBuffer> scratch;
  PixelBuffer* target = buffer;
  double ox = 0, oy = 0;
  if (!normal) {
    scratch = makeBuffer(host, cut.xmax - cut.xmin, cut.ymax - cut.ymin, 2, kCopyFlags);
    if (!scratch || !scratch->isValid() || !scratch->lock(nullptr, 0)) return false;
    for (int32_t y = 0; y < scratch->height(); ++y)
      std::fill_n(reinterpret_cast<uint32_t*>(scratch->bits() + int64_t(y) * scratch->rowBytes()),
                  scratch->width(), 0u);
    target = scratch.get();
    ox = cut.xmin;
    oy = cut.ymin;
  }

  if (factor != 1 && factor != 2 && factor != 4 && factor != 8 && factor != 16) factor = 1;
  DrawRasterHost rasterHost(host);
  {
    Rasterizer r(&rasterHost);
    SRECT targetClip = normal ? cut : SRECT{0, target->width(), 0, target->height()};
    r.attach(target, &targetClip, factor);
    r.reset();
    r.setTargetHoldsContent(true);
    r.setQualityFlags(smoothing ? 1 : 0);
    FillSource fill(true);
    MATRIX unit;
    fill.setBitmap(ct, image, unit, true, smoothing);
    if (BitmapFillData* data = fill.bitmapData()) {
      // Destination pixels (of the target) to source pixels, 16.16.
      const double ia = m.d / det, ib = -m.b / det, ic = -m.c / det, id = m.a / det;
      const double px = m.tx - ox, py = m.ty - oy;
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
      edges[i].setLine(sub(p.x - ox), sub(p.y - oy), sub(q.x - ox), sub(q.y - oy));
      edges[i].rule = kRuleNonZero;
      edges[i].fill0 = &fill;
      edges[i].next = i + 1 < poly.size() ? &edges[i + 1] : nullptr;
    }
    r.addShape(edges.data(), &fill, nullptr, nullptr);
    r.flush();
    fill.release();
  }

  if (!normal) {
    const bool opaqueTarget = buffer->format() != 2;
    bool locked = false;
    if (!buffer->bits()) {
      if (!buffer->lock(nullptr, 0)) return true;
      locked = true;
    }
    for (int32_t y = cut.ymin; y < cut.ymax; ++y) {
      const auto* s = reinterpret_cast<const uint32_t*>(scratch->bits() + int64_t(y - cut.ymin) * scratch->rowBytes());
      int32_t row = buffer->isBottomUp() ? buffer->height() - 1 - y : y;
      auto* d = reinterpret_cast<uint32_t*>(buffer->bits() + int64_t(row) * buffer->rowBytes());
      for (int32_t x = cut.xmin; x < cut.xmax; ++x) {
        const uint32_t sp = s[x - cut.xmin];
        if (sp == 0 && blend != kBlendAlpha) continue;
        uint32_t v = blendPixel(blend, sp, d[x]);
        if (opaqueTarget) v |= 0xFF000000u;
        d[x] = v;
      }
    }
    if (locked) buffer->unlock(0);
    scratch->unlock(0);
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

void BitmapDataCore::colorTransform(const SRECT& rect, const ColorTransformRecord& ct) {
  SRECT cut;
  rectIntersect(cut, rect, SRECT{0, width(), 0, height()});
  if (!cut.isEmpty() && ct.kind != ColorTransformRecord::kIdentity && ensureOwnPixels()) {
    const bool alpha = transparent();
    for (int32_t y = cut.ymin; y < cut.ymax; ++y) {
      uint32_t* p = row(y);
      for (int32_t x = cut.xmin; x < cut.xmax; ++x) {
        uint32_t v = applyColorTransform(ct, alpha ? unpremultiplyColor(p[x]) : p[x]);
        p[x] = alpha ? multiplyColorChannels(v | 0xFF000000u, v >> 24) : (v | 0xFF000000u);
      }
    }
  }
  markChanged(rect, true);
}

}  // namespace tq
