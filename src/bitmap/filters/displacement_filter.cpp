/*
 * Shifts the place each destination pixel is read from by two channels of a map bitmap, and blends
 * the four source pixels around that place. The furthest any map channel lies from 128 is measured
 * once per map and gives the reach, from which computeOutputRect sizes the result. apply then
 * fills or copies what the map does not cover and hands the rest to runBands, with applyBand doing
 * the work on the pixels. Rectangles pass through source, destination and map coordinates, tied
 * together by one offset.
 */
#include "bitmap/filters/displacement_filter.h"

#include <algorithm>
#include <cmath>

#include "bitmap/filters/filter_rects.h"
#include "surface/image/premultiply.h"
#include "platform/numeric/double_to_int.h"
#include "render/raster/pixel_copier.h"
#include "render/raster/rect_ops.h"

namespace tq {

namespace {

// The channel of a straight pixel named by a component flag, or -1.
int32_t mapChannel(uint32_t p, int32_t component) {
  switch (component) {
    case CoreDisplacementMapFilter::kRed: return int32_t((p >> 16) & 255);
    case CoreDisplacementMapFilter::kGreen: return int32_t((p >> 8) & 255);
    case CoreDisplacementMapFilter::kBlue: return int32_t(p & 255);
    case CoreDisplacementMapFilter::kAlpha: return int32_t(p >> 24);
    // Not 0, which is a real channel value and means the strongest negative shift. Callers test
    // for >= 0 and leave the axis unshifted otherwise.
    default: return -1;
  }
}

}  // namespace

CoreDisplacementMapFilter::~CoreDisplacementMapFilter() {
  if (map_) map_->release();
}

void CoreDisplacementMapFilter::setMap(FilterMapBitmap* map) {
  // Retained before the old map is released, so that setting the same map again cannot drop its
  // last count in between.
  if (map) map->retain();
  if (map_) map_->release();
  map_ = map;
  rangeKnown_ = false;
}

void CoreDisplacementMapFilter::setScale(float x, float y) {
  // NaN stays NaN here; every conversion of it later saturates to 0.
  scaleX_ = std::clamp(x, -65535.0f, 65535.0f);
  // At unit scale the limit keeps the fixed-point factor in applyBand to 65535 * 256 = 16,776,960.
  scaleY_ = std::clamp(y, -65535.0f, 65535.0f);
}

const char* CoreDisplacementMapFilter::modeName() const {
  switch (mode) {
    case kWrap: return "wrap";
    case kClamp: return "clamp";
    case kIgnore: return "ignore";
    case kColor: return "color";
    default: return "unknown";
  }
}

void CoreDisplacementMapFilter::ensureMapRange() const {
  if (rangeKnown_) return;
  // Without a map that can be locked both stay 0, and so does the reach.
  maxX_ = maxY_ = 0;
  PixelBuffer* b = map_ ? map_->pixels() : nullptr;
  if (b && b->isValid() && b->lock(nullptr, 0)) {
    const bool alpha = b->format() == PixelBuffer::k32BitAlpha;
    for (int32_t y = 0; y < b->height(); ++y) {
      const uint32_t* row = filterPixelAt(b, 0, y);
      if (!row) break;
      for (int32_t x = 0; x < b->width(); ++x) {
        // Distances are taken on straight channels, as applyBand does, so the reach matches the
        // shifts it will make.
        uint32_t p = alpha ? unpremultiplyColor(row[x]) : row[x];
        int32_t cx = mapChannel(p, componentX), cy = mapChannel(p, componentY);
        // The largest distance is 128, from channel value 0; 255 gives only 127.
        if (cx >= 0) maxX_ = std::max(maxX_, std::abs(cx - 128));
        if (cy >= 0) maxY_ = std::max(maxY_, std::abs(cy - 128));
      }
    }
    b->unlock(0);
  }
  rangeKnown_ = true;
}

void CoreDisplacementMapFilter::reach(FilterScale scale, int64_t& rx, int64_t& ry) const {
  ensureMapRange();
  // A scale of -50 with maxX_ 128 gives -25, so a reach of 25. Widening before abs keeps the most
  // negative 32-bit value from overflowing.
  rx = std::abs(int64_t(numeric::saturatingDoubleToInt32(std::trunc(scale.x * scaleX_ * maxX_ / 256))));
  ry = std::abs(int64_t(numeric::saturatingDoubleToInt32(std::trunc(scale.y * scaleY_ * maxY_ / 256))));
}

bool CoreDisplacementMapFilter::computeOutputRect(const SRECT& sourceBounds, const SRECT& inputRect, SRECT& out,
                                                  int32_t direction, FilterScale scale) const {
  out = inputRect;
  // Outside colour mode nothing is drawn beyond the source bounds, so a whole-source input already
  // is its own output.
  if (mode != kColor && rectNearlyEqual(inputRect, sourceBounds, 0)) return true;
  int64_t rx, ry;
  reach(scale, rx, ry);
  if (!rectGrow(out, rx * direction, ry * direction)) return false;
  if (mode != kColor) rectIntersect(out, out, sourceBounds);
  return true;
}

bool CoreDisplacementMapFilter::apply(FilterHost& host, PixelBuffer* source, const SRECT& sourceRect,
                                      PixelBuffer* destination, const SRECT& destRect, const SRECT& sourceBounds,
                                      FilterScale scale) {
  if (!source || !destination) return false;
  for (PixelBuffer* b : {source, destination})
    if (b->format() != PixelBuffer::k32BitOpaque && b->format() != PixelBuffer::k32BitAlpha) return false;
  PixelBuffer* mapBuffer = nullptr;
  SPOINT mapSize{0, 0};
  if (map_) {
    map_->ensureOwnPixels();
    mapBuffer = map_->pixels();
    int32_t mw = mapBuffer ? mapBuffer->width() : 0, mh = mapBuffer ? mapBuffer->height() : 0;
    // Adding 0.99 takes a part of a pixel up to a whole one: 101 columns at scale 1.5 give 151.5 +
    // 0.99 = 152.49, so 152.
    mapSize = {numeric::saturatingDoubleToInt32(scale.x * mw + 0.99),
               numeric::saturatingDoubleToInt32(scale.y * mh + 0.99)};
    if (mapBuffer && (mapSize.x != mw || mapSize.y != mh)) mapBuffer = map_->scaledCopy(mapSize.x, mapSize.y);
  }
  int64_t rx = 0, ry = 0;
  // Only colour mode grows past the source, so only there does destRect have to be moved back by
  // the reach.
  if (mode == kColor) reach(scale, rx, ry);
  SRECT out;
  if (!computeOutputRect(sourceBounds, sourceRect, out, 1, scale)) return false;
  // Alpha goes in as 255 so that it is not multiplied by itself when the colour is scaled by its
  // own alpha.
  const uint32_t premultiplied = multiplyColorChannels(color | 0xFF000000u, color >> 24);
  SRECT moved = destRect;
  if (rectHasNoArea(moved) || rectHasNoArea(out) || !rectOffset(moved, rx, ry)) return true;
  // Destination pixel moved.min shows the output's top-left corner.
  const int64_t tx = int64_t(moved.xmin) - out.xmin, ty = int64_t(moved.ymin) - out.ymin;
  // From here on areas are kept in destination coordinates, and subtracting tx and ty leads back
  // to the source. With moved.xmin 17 and out.xmin -3, tx is 20, so destination column 25 shows
  // source column 5.
  SRECT placed = sourceBounds;
  if (!rectOffset(placed, tx, ty)) return false;

  std::unique_ptr<PixelBuffer> temp;
  PixelBuffer* from = source;
  // Shifted reads could otherwise meet pixels this run has already written. The copy has the full
  // size of the source, so source coordinates hold for it unchanged. Movies of version 8 and below
  // read from the shared buffer directly.
  if (source == destination && host.movieVersion() > 8) {
    temp = host.createSurface(source->width(), source->height(), source->format());
    if (!temp) return false;
    filterCopyPixels(source, SRECT{0, source->width(), 0, source->height()}, temp.get(), {0, 0});
    from = temp.get();
  }
  SRECT parts[4];
  // One rectangle less another leaves at most four pieces, here the output beyond the source,
  // which gets the filter's colour.
  int n = rectDifference(moved, placed, parts);
  for (int i = 0; i < n; ++i) fillRect(destination, parts[i], premultiplied);

  // Copies the part of area inside the placed source unchanged.
  auto copyUnchanged = [&](const SRECT& area) {
    SRECT in;
    rectIntersect(in, area, placed);
    if (rectHasNoArea(in)) return;
    SRECT src{int32_t(in.xmin - tx), int32_t(in.xmax - tx), int32_t(in.ymin - ty), int32_t(in.ymax - ty)};
    filterCopyPixels(from, src, destination, {in.xmin, in.ymin});
  };
  if (!map_ || !mapBuffer) {
    copyUnchanged(moved);
    return true;
  }
  // The map's top left corner at the scaled map point (rectangles hold
  // xmin, xmax, ymin, ymax).
  const int32_t mapX = numeric::saturatingDoubleToInt32(scale.x * mapPoint.x);
  const int32_t mapY = numeric::saturatingDoubleToInt32(scale.y * mapPoint.y);
  // Starts as a single point in source coordinates, is moved along with the source, and gets its
  // size only afterwards, with the sums made in 64 bits to catch an overflow.
  SRECT mapRect{mapX, mapX, mapY, mapY};
  if (!rectOffset(mapRect, tx, ty)) return false;
  int64_t mx1 = int64_t(mapRect.xmin) + mapSize.x, my1 = int64_t(mapRect.ymin) + mapSize.y;
  if (mx1 > INT32_MAX || my1 > INT32_MAX) return false;
  mapRect.xmax = int32_t(mx1);
  mapRect.ymax = int32_t(my1);
  n = rectDifference(moved, mapRect, parts);
  // Where the map does not reach, pixels are not shifted.
  for (int i = 0; i < n; ++i) copyUnchanged(parts[i]);
  SRECT overlap;
  rectIntersect(overlap, moved, placed);
  rectIntersect(overlap, overlap, mapRect);
  // Clipping to the destination here matters because applyBand does not check columns before it
  // writes.
  rectIntersect(overlap, overlap, SRECT{0, destination->width(), 0, destination->height()});
  if (rectHasNoArea(overlap)) return true;
  if (!mapBuffer->lock(nullptr, 0)) return false;
  FilterBand whole;
  whole.source = from;
  // sourceRect, destRect and extra describe the same overlap in source, destination and map
  // coordinates. They must stay equal in size, since applyBand steps through all three with one
  // pair of counters.
  whole.sourceRect = {int32_t(overlap.xmin - tx), int32_t(overlap.xmax - tx), int32_t(overlap.ymin - ty),
                      int32_t(overlap.ymax - ty)};
  whole.destination = destination;
  whole.destRect = overlap;
  whole.sourceBounds = sourceBounds;
  whole.scale = scale;
  whole.extra = {overlap.xmin - mapRect.xmin, overlap.xmax - mapRect.xmin, overlap.ymin - mapRect.ymin,
                 overlap.ymax - mapRect.ymin};
  whole.extraBuffer = mapBuffer;
  bool ok = runBands(host, whole, true);
  mapBuffer->unlock(0);
  return ok;
}

bool CoreDisplacementMapFilter::applyBand(const FilterBand& band) const {
  PixelBuffer* S = band.source;
  PixelBuffer* D = band.destination;
  PixelBuffer* M = band.extraBuffer;
  if (rectHasNoArea(band.destRect) || !S || !D || !M || !S->isValid() || !D->isValid() || !M->isValid())
    return true;
  if (bytesPerPixel(S->format()) != 4 || bytesPerPixel(D->format()) != 4) return false;
  // The scale in 1/256 units. Multiplied by a channel's distance from 128 and shifted right by 8,
  // it gives a shift in 1/256 pixel.
  const int64_t kx = numeric::saturatingDoubleToInt32(std::trunc(band.scale.x * scaleX_ * 256));
  const int64_t ky = numeric::saturatingDoubleToInt32(std::trunc(band.scale.y * scaleY_ * 256));
  const SRECT& B = band.sourceBounds;
  // Positions are checked against the bounds and never reach past the
  // buffer; empty bounds count as wholly outside.
  const int64_t W = B.isEmpty() ? 0 : std::min<int64_t>(int64_t(B.xmax) - B.xmin, S->width());
  const int64_t H = B.isEmpty() ? 0 : std::min<int64_t>(int64_t(B.ymax) - B.ymin, S->height());
  const uint32_t premultiplied = multiplyColorChannels(color | 0xFF000000u, color >> 24);
  const bool mapAlpha = M->format() == PixelBuffer::k32BitAlpha;
  auto fetch = [&](int64_t x, int64_t y) -> uint32_t {
    if (W <= 0 || H <= 0) return mode == kColor ? premultiplied : 0;
    switch (mode) {
      case kClamp:
      case kIgnore:
        // In ignore mode X and Y are already inside the bounds, so this only holds back the
        // neighbours one step to the right or below.
        x = std::clamp<int64_t>(x, 0, W - 1);
        y = std::clamp<int64_t>(y, 0, H - 1);
        break;
      case kWrap:
        // The remainder keeps the sign of x, hence the second step: for x = -3 and W = 10 it goes
        // -3, 7, 7.
        x = ((x % W) + W) % W;
        y = ((y % H) + H) % H;
        break;
      case kColor:
        // Each neighbour is tested by itself, so the colour blends into the image along its edges.
        if (x < 0 || y < 0 || x >= W || y >= H) return premultiplied;
        break;
      default:
        return 0;
    }
    return *filterPixelAt(S, int32_t(x), int32_t(y));
  };
  const int32_t w = band.destRect.xmax - band.destRect.xmin, h = band.destRect.ymax - band.destRect.ymin;
  for (int32_t i = 0; i < h; ++i) {
    uint32_t* out = filterPixelAt(D, band.destRect.xmin, band.destRect.ymin + i);
    const uint32_t* mrow = filterPixelAt(M, band.extra.xmin, band.extra.ymin + i);
    if (!out) continue;
    for (int32_t j = 0; j < w; ++j) {
      // 128 in each channel means no shift. It stands in where the map has no row or column.
      uint32_t mp = 0x80808080u;
      if (mrow && band.extra.xmin + j < M->width()) mp = mapAlpha ? unpremultiplyColor(mrow[j]) : mrow[j];
      int32_t cx = mapChannel(mp, componentX), cy = mapChannel(mp, componentY);
      // 64-bit: (c - 128) * k leaves 32 bits once the scale passes 1.
      int64_t nx = cx >= 0 ? ((cx - 128) * kx) >> 8 : 0;
      int64_t ny = cy >= 0 ? ((cy - 128) * ky) >> 8 : 0;
      int64_t X = int64_t(band.sourceRect.xmin) + j + (nx >> 8);
      int64_t Y = int64_t(band.sourceRect.ymin) + i + (ny >> 8);
      if (mode == kIgnore) {
        // Each axis falls back by itself, so a pixel pushed out sideways keeps its vertical shift.
        if (X < 0 || X >= W) X = int64_t(band.sourceRect.xmin) + j;
        if (Y < 0 || Y >= H) Y = int64_t(band.sourceRect.ymin) + i;
      }
      const uint32_t fx = uint32_t(nx & 0xFF), fy = uint32_t(ny & 0xFF);
      uint32_t p00 = fetch(X, Y);
      if (fx == 0 && fy == 0) {
        out[j] = p00;
        continue;
      }
      uint32_t p10 = fetch(X + 1, Y), p01 = fetch(X, Y + 1), p11 = fetch(X + 1, Y + 1);
      // The weights add up to at most 256. With fx 128 and fy 64 they are 96, 96, 32 and 32.
      uint32_t w00 = ((256 - fy) * (256 - fx)) >> 8, w10 = ((256 - fy) * fx) >> 8;
      uint32_t w01 = (fy * (256 - fx)) >> 8, w11 = (fy * fx) >> 8;
      // Two channels share one word, 16 bits apart. A sum reaches at most 255 * 256 = 65,280, so
      // it never runs into the other channel. Alpha and green end up in their final place, while
      // red and blue still need the shift by 8.
      uint32_t ag = ((p00 >> 8) & 0x00FF00FFu) * w00 + ((p10 >> 8) & 0x00FF00FFu) * w10 +
                    ((p01 >> 8) & 0x00FF00FFu) * w01 + ((p11 >> 8) & 0x00FF00FFu) * w11;
      uint32_t rb = (p00 & 0x00FF00FFu) * w00 + (p10 & 0x00FF00FFu) * w10 + (p01 & 0x00FF00FFu) * w01 +
                    (p11 & 0x00FF00FFu) * w11;
      out[j] = (ag & 0xFF00FF00u) | ((rb >> 8) & 0x00FF00FFu);
    }
  }
  return true;
}

std::unique_ptr<CoreBitmapFilter> CoreDisplacementMapFilter::clone() const {
  auto f = std::make_unique<CoreDisplacementMapFilter>();
  // The clone shares the map and takes its own count through setMap. The measured range is not
  // copied, so the clone measures it on first use.
  f->setMap(map_);
  f->mapPoint = mapPoint;
  f->componentX = componentX;
  f->componentY = componentY;
  f->scaleX_ = scaleX_;
  f->scaleY_ = scaleY_;
  f->mode = mode;
  f->color = color;
  return f;
}

bool CoreDisplacementMapFilter::equals(const CoreBitmapFilter& other) const {
  if (other.filterType() != filterType()) return false;
  auto& o = static_cast<const CoreDisplacementMapFilter&>(other);
  // Maps are compared by identity, so two views with the same pixels count as different.
  return map_ == o.map_ && mapPoint == o.mapPoint && componentX == o.componentX && componentY == o.componentY &&
         scaleX_ == o.scaleX_ && scaleY_ == o.scaleY_ && mode == o.mode && color == o.color;
}

}  // namespace tq
