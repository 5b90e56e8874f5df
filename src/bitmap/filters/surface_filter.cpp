#include "bitmap/filters/surface_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bitmap/filters/box_blur.h"
#include "bitmap/filters/color_filters.h"
#include "bitmap/filters/displacement_filter.h"
#include "bitmap/filters/shadow_filters.h"
#include "surface/image/premultiply.h"

namespace tq {

CoreSurfaceFilter::CoreSurfaceFilter(std::unique_ptr<CoreBitmapFilter> filter, FilterHost* host)
    : filter_(std::move(filter)), host_(host) {}

bool CoreSurfaceFilter::outputPixels(SRECT& rect, const SRECT& sourceBounds, double scaleX, double scaleY) const {
  SRECT out;
  if (!filter_->computeOutputRect(sourceBounds, rect, out, 1, FilterScale{scaleX, scaleY})) return false;
  rect = out;
  return true;
}

bool CoreSurfaceFilter::outputRect(SRECT& rect, const SRECT& sourceBounds, int32_t factor, double scaleX,
                                   double scaleY) const {
  if (factor < 1) factor = 1;
  // Sub-pixels to whole pixels around the rectangle, grown, and back; the
  // products are formed in 64 bits and saturate.
  auto down = [factor](int32_t v, bool up) {
    const int64_t q = v >= 0 ? v / factor : -((int64_t(-int64_t(v)) + factor - 1) / factor);
    return int32_t(up && int64_t(q) * factor < v ? q + 1 : q);
  };
  SRECT px{down(rect.xmin, false), down(rect.xmax, true), down(rect.ymin, false), down(rect.ymax, true)};
  SRECT bounds{down(sourceBounds.xmin, false), down(sourceBounds.xmax, true), down(sourceBounds.ymin, false),
               down(sourceBounds.ymax, true)};
  if (!outputPixels(px, bounds, scaleX, scaleY)) return false;
  auto up = [factor](int32_t v) {
    return int32_t(std::clamp<int64_t>(int64_t(v) * factor, INT32_MIN, INT32_MAX));
  };
  const SRECT grown{up(px.xmin), up(px.xmax), up(px.ymin), up(px.ymax)};
  // Only growth: a filter never takes away what the rectangle covered.
  rect = {std::min(rect.xmin, grown.xmin), std::max(rect.xmax, grown.xmax), std::min(rect.ymin, grown.ymin),
          std::max(rect.ymax, grown.ymax)};
  return true;
}

namespace {

// Whether the filter's output never leaves the source bounds (inner
// shadows, displacement inside the source): its apply then puts the
// output's first pixel at the destination rectangle's corner, moved by no
// reach.
bool keepsToSourceBounds(const CoreBitmapFilter& f) {
  switch (f.filterType()) {
    case FilterType::kDropShadow:
    case FilterType::kGlow:
    case FilterType::kBevel:
    case FilterType::kGradientGlow:
    case FilterType::kGradientBevel: return static_cast<const CoreDropShadowFilter&>(f).inner;
    case FilterType::kDisplacementMap:
      return static_cast<const CoreDisplacementMapFilter&>(f).mode != CoreDisplacementMapFilter::kColor;
    default: return false;
  }
}

}  // namespace

bool CoreSurfaceFilter::apply(PixelBuffer* source, const SRECT& sourceRect, PixelBuffer* destination,
                              SPOINT outputAt, const SRECT& sourceBounds, double scaleX, double scaleY) const {
  if (!host_) return false;
  const FilterScale scale{scaleX, scaleY};
  SRECT out;
  if (!filter_->computeOutputRect(sourceBounds, sourceRect, out, 1, scale)) return false;
  // apply wants the output's place moved back by the growth to the left
  // and top (the offset of the output from the source rectangle), except
  // for a filter that keeps to the source bounds: it moves by nothing, so a
  // part of the source whose output grew leftwards (cut at the bounds)
  // would otherwise land that growth too far left and up.
  const bool unmoved = keepsToSourceBounds(*filter_);
  const int64_t ox = unmoved ? 0 : int64_t(out.xmin) - sourceRect.xmin;
  const int64_t oy = unmoved ? 0 : int64_t(out.ymin) - sourceRect.ymin;
  const int64_t x0 = int64_t(outputAt.x) + ox, y0 = int64_t(outputAt.y) + oy;
  const int64_t x1 = x0 + (int64_t(out.xmax) - out.xmin), y1 = y0 + (int64_t(out.ymax) - out.ymin);
  if (x0 < INT32_MIN || y0 < INT32_MIN || x1 > INT32_MAX || y1 > INT32_MAX) return false;
  const SRECT destRect{int32_t(x0), int32_t(x1), int32_t(y0), int32_t(y1)};
  return const_cast<CoreBitmapFilter&>(*filter_).apply(*host_, source, sourceRect, destination, destRect,
                                                        sourceBounds, scale);
}

namespace {

// How far `passes` box passes of width x reach a row's pixels (their full
// taps and edge taps), and that width once more: a row shorter than twice
// the width blurs narrower, so a region read this far keeps its rows long
// enough to blur as the whole image's do.
int64_t blurSupport(int32_t passes, double x) {
  BoxBlurParams p;
  if (passes < 1 || !(x > 1.00001) || !BoxBlurParams::compute(1 << 20, std::min(x, 1e9), p)) return 0;
  return int64_t(passes) * (int64_t(p.c) + 1) + int64_t(std::ceil(p.r)) + 1;
}

}  // namespace

bool CoreSurfaceFilter::localGrowth(const SRECT& sourceBounds, double scaleX, double scaleY, SRECT& growth) const {
  const FilterScale scale{scaleX, scaleY};
  const CoreBitmapFilter* f = filter_.get();
  int64_t e[4] = {0, 0, 0, 0};  // xmin, xmax, ymin, ymax
  switch (f->filterType()) {
    case FilterType::kColorMatrix: break;  // pixel by pixel
    case FilterType::kBlur: {
      const auto* b = static_cast<const CoreBlurFilter*>(f);
      if (b->quality <= 0) break;  // a copy
      int32_t mX, mY;
      b->margins(scale, sourceBounds, mX, mY);
      const int32_t q = b->passes(scale, sourceBounds);
      const int64_t gx = std::max<int64_t>(mX, blurSupport(q, (b->blurX - 1) * scaleX + 1));
      const int64_t gy = std::max<int64_t>(mY, blurSupport(q, (b->blurY - 1) * scaleY + 1));
      e[0] = -gx, e[1] = gx, e[2] = -gy, e[3] = gy;
      break;
    }
    case FilterType::kDropShadow:
    case FilterType::kGlow:
    case FilterType::kBevel:
    case FilterType::kGradientGlow:
    case FilterType::kGradientBevel: {
      // The blur's reach about the shadow's offset (both ways for the
      // two-sided kinds); two pixels more on every side for the offset's
      // fraction below a pixel (a 2 x 2 block is sampled). Inner kinds
      // reach as far: their output is the object's own pixel under the
      // shadow of its inverted alpha, which reads outside the bounds as
      // fully covered whatever part is filtered.
      const auto* d = static_cast<const CoreDropShadowFilter*>(f);
      int32_t mX, mY;
      d->margins(scale, sourceBounds, mX, mY);
      if (d->quality >= 1) {
        const int32_t q = d->passes(scale, sourceBounds);
        mX = int32_t(std::min<int64_t>(std::max<int64_t>(mX, blurSupport(q, std::max((d->blurX - 1) * scaleX + 1, 1.0))),
                                       INT32_MAX));
        mY = int32_t(std::min<int64_t>(std::max<int64_t>(mY, blurSupport(q, std::max((d->blurY - 1) * scaleY + 1, 1.0))),
                                       INT32_MAX));
      }
      const CoreDropShadowFilter::Offset o = d->offset(scale, false);
      if (d->twoSided) {
        const int64_t gx = int64_t(mX) + std::llabs(int64_t(o.dx)), gy = int64_t(mY) + std::llabs(int64_t(o.dy));
        e[0] = -gx, e[1] = gx, e[2] = -gy, e[3] = gy;
      } else {
        e[0] = std::min<int64_t>(0, int64_t(o.dx) - mX), e[1] = std::max<int64_t>(0, int64_t(o.dx) + mX);
        e[2] = std::min<int64_t>(0, int64_t(o.dy) - mY), e[3] = std::max<int64_t>(0, int64_t(o.dy) + mY);
      }
      e[0] -= 2, e[1] += 2, e[2] -= 2, e[3] += 2;
      break;
    }
    case FilterType::kConvolution: {
      // An output pixel reads the columns x rows taps about it (half the
      // size to the left and up, the rest to the right and down); taps
      // past the bounds take the edge pixel or the default colour. Half
      // the size both ways covers both sides, and the edge pixels the
      // clamped taps of the output beyond the image repeat.
      const auto* c = static_cast<const CoreConvolutionFilter*>(f);
      // Past the work bound the whole image is copied, while a small part
      // would be convolved.
      SRECT whole;
      if (!c->computeOutputRect(sourceBounds, sourceBounds, whole, 1, scale) || c->workOver(whole)) return false;
      const int64_t gx = std::max(c->columns(), 0) / 2, gy = std::max(c->rows(), 0) / 2;
      e[0] = -gx, e[1] = gx, e[2] = -gy, e[3] = gy;
      break;
    }
    default:
      // Shaders read anywhere. Displacement maps read near, but the map
      // is bitmap data a script can draw into with no notice to the image:
      // parts filtered alone would then join outputs of two maps.
      return false;
  }
  for (int64_t v : e)
    if (v < -(int64_t(1) << 24) || v > (int64_t(1) << 24)) return false;
  growth = {int32_t(e[0]), int32_t(e[1]), int32_t(e[2]), int32_t(e[3])};
  return true;
}

bool CoreSurfaceFilter::appliesToParts() const {
  // These kinds cut what they read to the source buffer, counting the rest
  // as transparent (the shadow family, the blur) or as the bounds' edge or
  // default colour (convolutions), or read only the pixels they write
  // (the colour matrix); displacement maps and shaders sample anywhere.
  switch (filter_->filterType()) {
    case FilterType::kColorMatrix:
    case FilterType::kBlur:
    case FilterType::kDropShadow:
    case FilterType::kGlow:
    case FilterType::kBevel:
    case FilterType::kGradientGlow:
    case FilterType::kGradientBevel:
    case FilterType::kConvolution: return true;
    default: return false;
  }
}

bool CoreSurfaceFilter::sameAs(const SurfaceFilter& other) const {
  if (this == &other) return true;
  const auto* o = dynamic_cast<const CoreSurfaceFilter*>(&other);
  return o && o->filter_->filterType() == filter_->filterType() && filter_->equals(*o->filter_);
}

bool CoreSurfaceFilter::gpuParams(GpuFilterParams& out) const {
  out = GpuFilterParams{};
  const CoreBitmapFilter* f = filter_.get();
  switch (f->filterType()) {
    case FilterType::kColorMatrix:
      std::memcpy(out.matrix, static_cast<const CoreColorMatrixFilter*>(f)->matrix(), sizeof out.matrix);
      break;
    case FilterType::kBlur: {
      const auto* b = static_cast<const CoreBlurFilter*>(f);
      out.blurX = b->blurX, out.blurY = b->blurY, out.quality = b->quality;
      out.movieVersion = host_ ? host_->movieVersion() : 0;
      break;
    }
    case FilterType::kConvolution: {
      const auto* c = static_cast<const CoreConvolutionFilter*>(f);
      out.matrixX = c->columns(), out.matrixY = c->rows();
      out.kernel = c->matrix();
      out.kernel.resize(size_t(std::max(0, out.matrixX)) * size_t(std::max(0, out.matrixY)), 0.0f);
      out.divisor = c->divisor, out.bias = c->bias;
      out.preserveAlpha = c->preserveAlpha, out.clamp = c->clamp;
      out.color = c->defaultColor;
      break;
    }
    case FilterType::kDropShadow:
    case FilterType::kGlow:
    case FilterType::kBevel:
    case FilterType::kGradientGlow:
    case FilterType::kGradientBevel: {
      const auto* d = static_cast<const CoreDropShadowFilter*>(f);
      out.color = d->color, out.secondColor = d->secondColor;
      out.blurX = d->blurX, out.blurY = d->blurY, out.quality = d->quality;
      out.strength = d->strength, out.angle = d->angle, out.distance = d->distance;
      out.inner = d->inner, out.knockout = d->knockout, out.objectShown = d->drawSource;
      out.twoSided = d->twoSided, out.full = d->fullBevel;
      if (d->isGradientKind()) {
        const auto* g = static_cast<const CoreGradientFilter*>(d);
        out.stopCount = std::clamp(g->stopCount(), 0, 16);
        std::copy_n(g->stopColors(), out.stopCount, out.colors);
        std::copy_n(g->stopRatios(), out.stopCount, out.ratios);
      }
      break;
    }
    case FilterType::kDisplacementMap: {
      const auto* d = static_cast<const CoreDisplacementMapFilter*>(f);
      // Modes past the four known ones (only a movie record holds them)
      // stay in software, which draws them transparent.
      if (d->mode < 0 || d->mode > 3) return false;
      out.mapX = d->mapPoint.x, out.mapY = d->mapPoint.y;
      out.componentX = d->componentX, out.componentY = d->componentY, out.mode = d->mode;
      out.dispScaleX = d->scaleX(), out.dispScaleY = d->scaleY();
      out.color = d->color;
      out.premultipliedColor = multiplyColorChannels(d->color | 0xFF000000u, d->color >> 24);
      d->mapRange(out.maxDispX, out.maxDispY);
      if (FilterMapBitmap* m = d->map()) {
        m->ensureOwnPixels();
        PixelBuffer* b = m->pixels();
        if (b && b->isValid() && b->width() > 0 && b->height() > 0 && b->lock(nullptr, 0)) {
          const bool alpha = b->format() == PixelBuffer::k32BitAlpha;
          const int32_t w = b->width(), h = b->height();
          out.mapWidth = w, out.mapHeight = h;
          std::lock_guard<std::mutex> hold(mapLock_);
          bool same = mapRows_ && mapWidth_ == w && mapHeight_ == h && mapAlpha_ == alpha;
          for (int32_t y = 0; y < h && same; ++y) {
            const uint32_t* row = filterPixelAt(b, 0, y);
            same = row && std::memcmp(row, &mapPixels_[size_t(y) * size_t(w)], size_t(w) * 4) == 0;
          }
          if (!same) {
            mapPixels_.assign(size_t(w) * size_t(h), 0x80808080u);
            auto rows = std::make_shared<std::vector<uint8_t>>(size_t(w) * size_t(h) * 4);
            for (int32_t y = 0; y < h; ++y) {
              const uint32_t* row = filterPixelAt(b, 0, y);
              uint32_t* kept = &mapPixels_[size_t(y) * size_t(w)];
              uint8_t* o = &(*rows)[size_t(y) * size_t(w) * 4];
              for (int32_t x = 0; x < w; ++x, o += 4) {
                if (row) kept[x] = row[x];
                const uint32_t p = row ? (alpha ? unpremultiplyColor(row[x]) : row[x]) : 0x80808080u;
                o[0] = uint8_t(p >> 16), o[1] = uint8_t(p >> 8), o[2] = uint8_t(p), o[3] = uint8_t(p >> 24);
              }
            }
            mapWidth_ = w, mapHeight_ = h, mapAlpha_ = alpha;
            mapRows_ = std::move(rows);
          }
          out.map = mapRows_;
          b->unlock(0);
        }
      }
      break;
    }
    default:
      return false;  // shaders stay in software
  }
  out.type = int32_t(f->filterType());
  return true;
}

std::vector<std::unique_ptr<SurfaceFilter>> surfaceFiltersOf(const FilterList& list, FilterHost* host) {
  std::vector<std::unique_ptr<SurfaceFilter>> out;
  for (CoreBitmapFilter* f = list.head(); f; f = f->nextFilter)
    if (std::unique_ptr<CoreBitmapFilter> c = f->clone()) out.push_back(std::make_unique<CoreSurfaceFilter>(std::move(c), host));
  return out;
}

}  // namespace tq
