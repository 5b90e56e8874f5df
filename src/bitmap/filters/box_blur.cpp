/*
 * Blurs pixels with running-sum box passes along rows, writing the result transposed so that a
 * second call handles the columns and restores the orientation. CoreBlurFilter turns its widths,
 * the scale and the source bounds into a pass count and margins. apply works out which source
 * region feeds the clipped destination, then either blurs inside the destination or goes through a
 * padded working surface and copies its middle out. Both ways end in blurRegion, which makes the
 * two transposing calls.
 */
#include "bitmap/filters/box_blur.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "bitmap/filters/filter_rects.h"
#include "platform/numeric/double_to_int.h"
#include "render/raster/pixel_copier.h"
#include "render/raster/rect_ops.h"

namespace tq {

// Two separately defined constants describe one area; the build stops if just one of them is
// changed.
static_assert(kBlurBandArea == CoreBitmapFilter::kFilterBandThreshold, "the blur bands what the filters band");

void noteBlurPassesReduced(std::atomic<bool>& flag, const char* kind, int32_t quality, int32_t passes) {
  if (passes != quality && !flag.exchange(true, std::memory_order_relaxed))
    std::fprintf(stderr, "%s filter: quality %d reduced to %d passes (blur work bound %lld)\n", kind, quality, passes,
                 static_cast<long long>(kMaxBlurWork));
}

namespace {

// One pass over a row of n elements of C byte channels; output element k
// goes to o + k * oStride. For 4 channels (premultiplied BGRA in memory) a
// window whose alpha sum is 0 gives a 0 pixel.
template <int C>
void blurPassRow(const uint8_t* p, uint8_t* o, int64_t oStride, int32_t n, const BoxBlurParams& bp) {
  const uint32_t a = uint32_t(bp.a), d = uint32_t(bp.d);
  const int32_t c = bp.c;
  const uint64_t R = bp.R;
  uint32_t S[C];
  for (int ch = 0; ch < C; ++ch) {
    // S starts as a times the 2c + 2 elements from -c - 1 to c, where positions before the row
    // repeat p[0]. With c = 1 and a row 10, 20, 30 that is a * (10 + 10 + 10 + 20) = 50a.
    uint32_t sum = uint32_t(c + 1) * p[ch];
    for (int32_t k = 0; k <= c; ++k) sum += p[std::min(k, n - 1) * C + ch];
    S[ch] = a * sum;
  }
  for (int32_t x = 0; x < n; ++x, o += oStride) {
    const uint8_t* next = p + std::min(x + c + 1, n - 1) * C;
    const uint8_t* prev = p + std::max(x - c - 1, 0) * C;
    uint32_t v[C];
    for (int ch = 0; ch < C; ++ch) {
      // The trailing element drops from weight a to d and the leading one enters at d, leaving 2c
      // + 1 full taps between two edge taps. For the row 10, 20, 30 at x = 0: 50a + 30d - 10(a -
      // d) = 40a + 40d. Unsigned steps may wrap midway; the total is still right as long as it
      // fits 32 bits.
      v[ch] = S[ch] + d * next[ch] - (a - d) * prev[ch];
      S[ch] += a * next[ch] - a * prev[ch];
    }
    if (C == 4 && v[C - 1] == 0) {
      for (int ch = 0; ch < C; ++ch) o[ch] = 0;
      continue;
    }
    for (int ch = 0; ch < C; ++ch) o[ch] = uint8_t((v[ch] * R) >> 24);
  }
}

// Finishes the passes of one row before starting the next. If the scratch rows cannot be
// allocated, the destination is left untouched.
template <int C>
void boxBlurRows(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride, int32_t n, int32_t m,
                 int32_t q, double x) {
  if (n <= 0 || m <= 0) return;
  BoxBlurParams bp;
  // Even without blur the rows must be transposed, since the caller's second call turns the
  // picture back: a picture blurred along one axis still needs both calls.
  if (!BoxBlurParams::compute(n, x, bp)) {
    for (int32_t i = 0; i < m; ++i) {
      const uint8_t* row = src + i * srcStride;
      uint8_t* col = dst + int64_t(i) * C;
      for (int32_t k = 0; k < n; ++k)
        for (int ch = 0; ch < C; ++ch) col[k * dstStride + ch] = row[k * C + ch];
    }
    return;
  }
  if (q <= 0) return;
  uint8_t* scratch = new (std::nothrow) uint8_t[size_t(n) * C * 2];
  if (!scratch) return;
  uint8_t* rows[2] = {scratch, scratch + size_t(n) * C};
  for (int32_t i = 0; i < m; ++i) {
    const uint8_t* in = src + i * srcStride;
    for (int32_t pass = 1; pass <= q; ++pass) {
      if (pass == q) {
        blurPassRow<C>(in, dst + int64_t(i) * C, dstStride, n, bp);
      } else {
        // Two scratch rows alternate because a pass reads both behind and ahead of the element it
        // writes. Three passes go from the source to rows[1], to rows[0], to the destination
        // column.
        uint8_t* out = rows[pass & 1];
        blurPassRow<C>(in, out, C, n, bp);
        in = out;
      }
    }
  }
  delete[] scratch;
}

}  // namespace

void boxBlurRow8(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride, int32_t n, int32_t m,
                 int32_t q, double x) {
  boxBlurRows<1>(src, srcStride, dst, dstStride, n, m, q, x);
}

void boxBlurRow32(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride, int32_t n, int32_t m,
                  int32_t q, double x) {
  boxBlurRows<4>(src, srcStride, dst, dstStride, n, m, q, x);
}

// ---------------------------------------------------------------- the filter

int32_t CoreBlurFilter::passes(FilterScale scale, const SRECT& sourceBounds) const {
  // Scales the part of the width above 1, so width 1 stays 1 whatever the scale, while width 4 at
  // scale 2 becomes 7.
  return boundedBlurPasses(quality, std::max((blurX - 1) * scale.x + 1, 1.0),
                           std::max((blurY - 1) * scale.y + 1, 1.0), sourceBounds);
}

void CoreBlurFilter::margins(FilterScale scale, const SRECT& sourceBounds, int32_t& mX, int32_t& mY) const {
  double f = blurSpreadFactor(passes(scale, sourceBounds));
  double bx = std::max((blurX - 1) * scale.x + 1, 1.0), by = std::max((blurY - 1) * scale.y + 1, 1.0);
  // Half of the spread width plus 1: at a spread factor of 1, width 4 gives (4 + 1) >> 1 = 2.
  // Saturation keeps the conversion of huge widths defined.
  mX = numeric::saturatingDoubleToInt32(std::nearbyint(bx * f + 1)) >> 1;
  mY = numeric::saturatingDoubleToInt32(std::nearbyint(by * f + 1)) >> 1;
}

bool CoreBlurFilter::computeOutputRect(const SRECT& sourceBounds, const SRECT& inputRect, SRECT& out,
                                       int32_t direction, FilterScale scale) const {
  int32_t mX, mY;
  margins(scale, sourceBounds, mX, mY);
  out = inputRect;
  return rectGrow(out, int64_t(direction) * mX, int64_t(direction) * mY);
}

void CoreBlurFilter::blurRegion(FilterHost* host, PixelBuffer* source, const SRECT& srcRect,
                                PixelBuffer* destination, SPOINT dstPoint, FilterScale scale,
                                const SRECT& sourceBounds) const {
  if (!source || !destination) return;
  int32_t fmt = destination->format();
  if (fmt != PixelBuffer::k32BitOpaque && fmt != PixelBuffer::k32BitAlpha) return;
  double bx = (blurX - 1) * scale.x + 1, by = (blurY - 1) * scale.y + 1;
  // The negated comparisons also make a NaN width count as no blur.
  if (quality <= 0 || (!(bx > 1.00001) && !(by > 1.00001))) {
    if (!(source == destination && srcRect.xmin == dstPoint.x && srcRect.ymin == dstPoint.y))
      filterCopyPixels(source, srcRect, destination, dstPoint);
    return;
  }
  const int32_t q = passes(scale, sourceBounds);
  noteBlurPassesReduced(reducedLogged_, "blur", quality, q);
  SRECT s, d;
  if (!clipCopyRects(source->width(), source->height(), destination->width(), destination->height(), srcRect,
                     dstPoint, &s, &d))
    return;
  int32_t w = s.xmax - s.xmin, h = s.ymax - s.ymin;
  PixelBuffer* from = source;
  std::unique_ptr<PixelBuffer> temp;
  bool tempLocked = false;
  // The passes work on raw 4-byte pixels, so a source in another format is first copied into a
  // temporary of the destination's format, and s is rebased to its origin.
  if (source->format() != fmt) {
    if (host) temp = host->createSurface(w, h, fmt);
    if (!temp || !(tempLocked = temp->lock(nullptr, 0))) return;
    filterCopyPixels(source, s, temp.get(), {0, 0});
    from = temp.get();
    s = {0, w, 0, h};
  }
  uint32_t* scratch = new (std::nothrow) uint32_t[size_t(w) * size_t(h)];
  int32_t srcStride = 0, dstStride = 0;
  const uint8_t* in = pixelAddress(from, {s.xmin, s.ymin}, &srcStride);
  uint8_t* out = pixelAddress(destination, {d.xmin, d.ymin}, &dstStride);
  if (scratch && in && out) {
    auto* sb = reinterpret_cast<uint8_t*>(scratch);
    // A 100 x 20 region becomes 20 x 100 in scratch, whose rows are the region's columns; the
    // second call blurs those and writes them back upright. The first call has finished reading
    // before the destination is written, so source and destination may overlap.
    boxBlurRow32(in, srcStride, sb, int64_t(h) * 4, w, h, q, std::max(bx, 1.0));
    boxBlurRow32(sb, int64_t(h) * 4, out, dstStride, h, w, q, std::max(by, 1.0));
  }
  delete[] scratch;
  if (tempLocked) temp->unlock(0);
}

bool CoreBlurFilter::applyBand(const FilterBand& band) const {
  blurRegion(band.host, band.source, band.sourceRect, band.destination,
             {band.destRect.xmin, band.destRect.ymin}, band.scale, band.sourceBounds);
  return true;
}

bool CoreBlurFilter::apply(FilterHost& host, PixelBuffer* source, const SRECT& sourceRect,
                           PixelBuffer* destination, const SRECT& destRect, const SRECT& sourceBounds,
                           FilterScale scale) {
  if (!source || !destination || rectHasNoArea(sourceRect)) return false;
  int32_t mX, mY;
  margins(scale, sourceBounds, mX, mY);
  SRECT moved = destRect;
  if (rectHasNoArea(moved) || !rectOffset(moved, mX, mY)) return false;
  SRECT clipped;
  rectIntersect(clipped, moved, SRECT{0, destination->width(), 0, destination->height()});
  if (rectHasNoArea(clipped)) return false;
  int32_t cw = clipped.xmax - clipped.xmin, ch = clipped.ymax - clipped.ymin;
  SRECT region{sourceRect.xmin, sourceRect.xmin + cw, sourceRect.ymin, sourceRect.ymin + ch};
  // The first pixel of moved comes from mX left of the source rectangle, and clipping shifts that
  // by the columns cut off. With mX = 2, sourceRect from 0 and destRect -2..102, moved is 0..104
  // and the region -2..102; a clip starting at 5 makes it start at 3.
  if (!rectOffset(region, int64_t(clipped.xmin) - moved.xmin - mX, int64_t(clipped.ymin) - moved.ymin - mY))
    return false;
  SRECT working = region;
  // The border of the reach plus one pixel gives outputs at the region's edge their real
  // neighbours in the working surface.
  if (!rectGrow(working, int64_t(mX) + 1, int64_t(mY) + 1)) return false;
  // Source pixels outside the bounds (or outside the buffer) count as 0.
  SRECT valid;
  rectIntersect(valid, sourceBounds, SRECT{0, source->width(), 0, source->height()});

  double bx = (blurX - 1) * scale.x + 1, by = (blurY - 1) * scale.y + 1;
  bool inPlace = false;
  if (clipped == SRECT{0, destination->width(), 0, destination->height()}) {
    // The choice never depends on how many pool threads happen to be
    // idle: the two paths clamp differently at the region's edges, and
    // the bytes must not change with the machine's load.
    inPlace = blurInPlace(host.movieVersion(), bx, by, blurY * scale.y, int64_t(moved.xmax) - moved.xmin,
                          int64_t(moved.ymax) - moved.ymin, int64_t(sourceRect.xmax) - sourceRect.xmin,
                          int64_t(sourceRect.ymax) - sourceRect.ymin, moved == clipped);
  }
  int64_t ox = int64_t(clipped.xmin) - region.xmin, oy = int64_t(clipped.ymin) - region.ymin;
  // Copying the buffer onto itself elsewhere could overwrite pixels still to
  // be read: that case takes the working surface.
  if (inPlace && source == destination && (ox != 0 || oy != 0)) inPlace = false;

  if (inPlace) {
    if (!destination->lock(&clipped, 0)) return false;
    // The blur will read the whole destination, so parts of the region with no valid source must
    // be zeroed, whatever the buffer held.
    SRECT parts[4];
    int n = rectDifference(region, valid, parts);
    for (int i = 0; i < n; ++i) {
      SRECT r = parts[i];
      if (rectOffset(r, ox, oy)) fillRect(destination, r, 0);
    }
    SRECT inside;
    rectIntersect(inside, region, valid);
    // When both are one buffer the offset is zero here, so the pixels already lie in place.
    if (!rectHasNoArea(inside) && source != destination)
      filterCopyPixels(source, inside, destination, {int32_t(inside.xmin + ox), int32_t(inside.ymin + oy)});
    destination->unlock(0);
    // The blur reads only the region itself: each pass clamps at its edges.
    if (!destination->lock(&clipped, 0)) return false;
    FilterBand band;
    band.filter = this;
    band.host = &host;
    band.source = destination;
    band.sourceRect = clipped;
    band.destination = destination;
    band.destRect = clipped;
    band.sourceBounds = sourceBounds;
    band.scale = scale;
    applyBand(band);
    destination->unlock(0);
    return true;
  }

  int64_t W = int64_t(working.xmax) - working.xmin, H = int64_t(working.ymax) - working.ymin;
  if (W > INT32_MAX || H > INT32_MAX || !host.isBitmapSizeValid(int32_t(W), int32_t(H))) return false;
  std::unique_ptr<PixelBuffer> temp = host.createSurface(int32_t(W), int32_t(H), destination->format());
  if (!temp || !temp->lock(nullptr, 0)) return false;
  // createSurface hands back uncleared memory, and pixels without a valid source must read as 0.
  temp->clearLockedArea(nullptr);
  SRECT inside;
  rectIntersect(inside, working, valid);
  if (!rectHasNoArea(inside))
    filterCopyPixels(source, inside, temp.get(),
                     {int32_t(inside.xmin - working.xmin), int32_t(inside.ymin - working.ymin)});
  blurRegion(&host, temp.get(), SRECT{0, int32_t(W), 0, int32_t(H)}, temp.get(), {0, 0}, scale, sourceBounds);
  temp->unlock(0);
  // Skips the border that working added, mX + 1 columns and mY + 1 rows. SRECT lists both x limits
  // before the y limits.
  filterCopyPixels(temp.get(), SRECT{mX + 1, mX + 1 + cw, mY + 1, mY + 1 + ch}, destination,
                   {clipped.xmin, clipped.ymin});
  return true;
}

// The log flag is not copied, so a clone reports its own reduction.
std::unique_ptr<CoreBitmapFilter> CoreBlurFilter::clone() const {
  return std::make_unique<CoreBlurFilter>(blurX, blurY, quality);
}

bool CoreBlurFilter::equals(const CoreBitmapFilter& other) const {
  if (other.filterType() != filterType()) return false;
  auto& o = static_cast<const CoreBlurFilter&>(other);
  return blurX == o.blurX && blurY == o.blurY && quality == o.quality;
}

}  // namespace tq
