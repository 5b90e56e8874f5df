/*
 * Computes the colour matrix and convolution filters on 32-bit pixels, working on straight colour
 * except where scaling alpha alone is enough. For the colour matrix, setMatrix runs prepare, which
 * picks one of three arithmetic paths that applyBand then follows. For the convolution, apply maps
 * the clipped destination back to the source, works from a copy if both are one buffer, and falls
 * back to plain copying when the matrix is empty or the work too large. Both hand the rest to
 * runBands, whose threads call the const applyBand on separate rows of the destination.
 */
#include "bitmap/filters/color_filters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bitmap/filters/filter_rects.h"
#include "surface/image/premultiply.h"
#include "render/raster/pixel_copier.h"
#include "render/raster/rect_ops.h"

namespace tq {

namespace {

bool isFilterFormat(const PixelBuffer* b) {
  return b && (b->format() == PixelBuffer::k32BitOpaque || b->format() == PixelBuffer::k32BitAlpha);
}

// Round to nearest (ties to even), clamp to 0..255; NaN gives 0.
uint32_t roundClampChannel(double v) {
  double t = std::nearbyint(v);
  return t >= 255.0 ? 255u : t > 0.0 ? uint32_t(t) : 0u;
}
uint32_t roundClampChannelF(float v) {
  float t = std::nearbyintf(v);
  return t >= 255.0f ? 255u : t > 0.0f ? uint32_t(t) : 0u;
}

}  // namespace

// ---------------------------------------------------------------- colour matrix

CoreColorMatrixFilter::CoreColorMatrixFilter() {
  // The identity takes the alphaOnly_ path with a factor of 256, which returns pixels unchanged.
  m_[0] = m_[6] = m_[12] = m_[18] = 1.0f;
  prepare();
}

void CoreColorMatrixFilter::setMatrix(const float (&m)[20]) {
  std::copy(m, m + 20, m_);
  prepare();
}

// Chooses the path applyBand takes: alpha scaling, fixed point with 11 fraction bits, or doubles
// when both flags stay false. It must run after any change to m_, or the flags and k_ describe the
// old matrix.
void CoreColorMatrixFilter::prepare() {
  alphaOnly_ = fixedReady_ = false;
  bool identityButAlpha = true;
  for (int i = 0; i < 20; ++i) {
    // Each output row has five entries: weights for red, green, blue and alpha, then an offset.
    // Entry 18 is the weight of alpha in alpha, tested on its own below.
    if (i == 18) continue;
    float want = (i == 0 || i == 6 || i == 12) ? 1.0f : 0.0f;
    if (m_[i] != want) identityButAlpha = false;
  }
  if (identityButAlpha && m_[18] >= 0.0f && m_[18] <= 1.0f) {
    alphaOnly_ = true;
    return;
  }
  // A NaN or infinite entry would pass the limit tests below (comparisons
  // with NaN are false) and has no fixed-point form: the double path.
  for (float v : m_)
    if (!std::isfinite(v)) return;
  for (int i = 0; i < 4; ++i) {
    float neg = 0.0f, pos = 0.0f;
    for (int j = 0; j < 4; ++j) {
      float e = m_[5 * i + j];
      // neg and pos bound how far a row's weights can pull the sum to either side. One weight of
      // 16 gives 32768, over the limit, and sends the whole matrix to the double path; weight 1
      // with offset 50 gives 2048 + 200 and passes.
      neg = std::fmaf(std::min(e, 0.0f), 2048.0f, neg);
      pos = std::fmaf(std::max(e, 0.0f), 2048.0f, pos);
    }
    float o = m_[5 * i + 4];
    if (pos + 4.0f * std::max(o, 0.0f) > 32000.0f || neg + 4.0f * std::min(o, 0.0f) < -32000.0f) return;
  }
  // Every entry is now bounded (|m| * 2048 <= 32000, offsets <= 8000).
  for (int i = 0; i < 20; ++i) k_[i] = int32_t(std::nearbyint(double(m_[i]) * 2048.0));
  fixedReady_ = true;
}

bool CoreColorMatrixFilter::computeOutputRect(const SRECT&, const SRECT& inputRect, SRECT& out, int32_t,
                                              FilterScale) const {
  out = inputRect;
  return true;
}

bool CoreColorMatrixFilter::apply(FilterHost& host, PixelBuffer* source, const SRECT& sourceRect,
                                  PixelBuffer* destination, const SRECT& destRect, const SRECT& sourceBounds,
                                  FilterScale scale) {
  if (!source || !destination) return false;
  if (rectHasNoArea(destRect)) return true;
  FilterBand whole;
  whole.source = source;
  whole.sourceRect = sourceRect;
  whole.destination = destination;
  whole.destRect = destRect;
  whole.sourceBounds = sourceBounds;
  whole.scale = scale;
  // An output depends on one input pixel, so a band needs no rows beyond its own and the filter
  // has no reach.
  return runBands(host, whole, false);
}

bool CoreColorMatrixFilter::applyBand(const FilterBand& band) const {
  PixelBuffer* S = band.source;
  PixelBuffer* D = band.destination;
  if (!S || !D) return false;
  SRECT s, d;
  // The band's size comes from its source rectangle; destRect gives just the corner. A band that
  // is clipped away entirely counts as success before the formats are looked at.
  if (!clipCopyRects(S->width(), S->height(), D->width(), D->height(), band.sourceRect,
                     {band.destRect.xmin, band.destRect.ymin}, &s, &d))
    return true;
  if (!isFilterFormat(S) || !isFilterFormat(D)) return false;
  if (!S->isValid() || !D->isValid()) return true;
  const bool dstAlpha = D->format() == PixelBuffer::k32BitAlpha;
  const bool srcAlpha = S->format() == PixelBuffer::k32BitAlpha;
  // The result for a zero pixel: the weights fall away and the offsets alone remain, premultiplied
  // by the alpha offset when the destination has alpha.
  uint32_t Z = 0xFF000000u | roundClampChannel(m_[4]) << 16 | roundClampChannel(m_[9]) << 8 |
               roundClampChannel(m_[14]);
  if (dstAlpha) Z = multiplyColorChannels(Z, roundClampChannel(m_[19]));
  const int32_t w = s.xmax - s.xmin;
  const uint32_t G = alphaOnly_ ? uint32_t(m_[18] * 256.0f) : 0;
  for (int32_t y = 0; y < s.ymax - s.ymin; ++y) {
    const uint32_t* in = filterPixelAt(S, s.xmin, s.ymin + y);
    uint32_t* out = filterPixelAt(D, d.xmin, d.ymin + y);
    if (!in || !out) continue;
    for (int32_t x = 0; x < w; ++x) {
      uint32_t p = in[x];
      if (alphaOnly_) {
        // Premultiplied channels all scale by the same factor, so nothing has to be
        // unpremultiplied, and two channels share one multiply with 8 spare bits between them. At
        // G = 128, 0x80402010 gives 0x00200008 from red and blue and 0x40001000 from alpha and
        // green, together 0x40201008.
        out[x] = ((((p & 0x00FF00FFu) * G) >> 8) & 0x00FF00FFu) | ((((p >> 8) & 0x00FF00FFu) * G) & 0xFF00FF00u);
        continue;
      }
      // The weights and offsets apply to straight colour, so premultiplied input must be undone
      // first.
      if (srcAlpha) p = unpremultiplyColor(p);
      if (p == 0) {
        out[x] = Z;
        continue;
      }
      int32_t ch[4] = {int32_t((p >> 16) & 255), int32_t((p >> 8) & 255), int32_t(p & 255), int32_t(p >> 24)};
      uint32_t res[4];
      if (fixedReady_) {
        int64_t alphaSum = 0;
        for (int row = 0; row < 4; ++row) {
          const int32_t* k = k_ + 5 * row;
          int64_t sum = int64_t(ch[0]) * k[0] + int64_t(ch[1]) * k[1] + int64_t(ch[2]) * k[2] +
                        int64_t(ch[3]) * k[3] + k[4];
          // 522240 is 255 * 2048, so smaller sums shift down to at most 254. The shift truncates:
          // 103 at weight 0.5 gives 105472 >> 11 = 51.
          res[row] = sum < 0 ? 0u : sum < 522240 ? uint32_t(sum >> 11) : 255u;
          if (row == 3) alphaSum = sum;
        }
        uint32_t word = 0xFF000000u | res[0] << 16 | res[1] << 8 | res[2];
        // An alpha sum at the limit means 255, where premultiplying would change nothing; a
        // destination without alpha keeps 0xFF in the top byte.
        out[x] = (alphaSum < 522240 && dstAlpha) ? multiplyColorChannels(word, res[3]) : word;
      } else {
        for (int row = 0; row < 4; ++row) {
          const float* m = m_ + 5 * row;
          double t = double(ch[1]) * double(m[1]);
          // The order of these steps decides the last bits of the sum, so reordering them can
          // change pixels that lie near a rounding boundary.
          t = std::fma(double(ch[0]), double(m[0]), t);
          t = std::fma(double(ch[2]), double(m[2]), t);
          t = std::fma(double(ch[3]), double(m[3]), t);
          res[row] = roundClampChannel(t + double(m[4]));
        }
        uint32_t word = 0xFF000000u | res[0] << 16 | res[1] << 8 | res[2];
        out[x] = (res[3] < 255 && dstAlpha) ? multiplyColorChannels(word, res[3]) : word;
      }
    }
  }
  return true;
}

std::unique_ptr<CoreBitmapFilter> CoreColorMatrixFilter::clone() const {
  auto f = std::make_unique<CoreColorMatrixFilter>();
  // Going through setMatrix rebuilds the flags and the fixed-point table along with the entries.
  f->setMatrix(m_);
  return f;
}

bool CoreColorMatrixFilter::equals(const CoreBitmapFilter& other) const {
  if (other.filterType() != filterType()) return false;
  auto& o = static_cast<const CoreColorMatrixFilter&>(other);
  for (int i = 0; i < 20; ++i)
    if (!(m_[i] == o.m_[i])) return false;
  return true;
}

// ---------------------------------------------------------------- convolution

void CoreConvolutionFilter::resize(int32_t columns, int32_t rows) {
  // Negative sizes count as 0. The storage grows but does not shrink, and values keep their flat
  // positions: going from 5 x 5 to 3 x 3 keeps 25 floats, of which the first nine become the
  // matrix. equals also compares those past them.
  columns_ = std::max(columns, 0);
  rows_ = std::max(rows, 0);
  size_t want = size_t(columns_) * size_t(rows_);
  if (matrix_.size() < want) matrix_.resize(want, 0.0f);
}

bool CoreConvolutionFilter::computeOutputRect(const SRECT&, const SRECT& inputRect, SRECT& out,
                                              int32_t direction, FilterScale) const {
  out = inputRect;
  // With direction 1, a matrix 3 wide grows the rectangle by 1 on either side, one 4 wide by 2.
  return rectGrow(out, int64_t(direction) * (columns_ >> 1), int64_t(direction) * (rows_ >> 1));
}

bool CoreConvolutionFilter::apply(FilterHost& host, PixelBuffer* source, const SRECT& sourceRect,
                                  PixelBuffer* destination, const SRECT& destRect, const SRECT& sourceBounds,
                                  FilterScale scale) {
  if (!isFilterFormat(source) || !isFilterFormat(destination)) return false;
  const int32_t rx = columns_ >> 1, ry = rows_ >> 1;
  SRECT moved = destRect;
  if (rectHasNoArea(moved) || !rectOffset(moved, rx, ry)) return true;
  SRECT clipped;
  rectIntersect(clipped, moved, SRECT{0, destination->width(), 0, destination->height()});
  if (rectHasNoArea(clipped)) return true;
  // The source position of the first output pixel of moved lies a reach
  // up and to the left of the source rectangle.
  SRECT outSource{sourceRect.xmin, sourceRect.xmin + (moved.xmax - moved.xmin), sourceRect.ymin,
                  sourceRect.ymin + (moved.ymax - moved.ymin)};
  if (!rectOffset(outSource, -int64_t(rx), -int64_t(ry))) return false;
  // outSource and moved have the same size, so the mapping is a plain shift. With a reach of 1,
  // sourceRect from 0, moved 0..102 and a clip to 10..102, outSource is -1..101 and mapped is
  // 9..101.
  SRECT mapped = mapRectProportional(outSource, moved, clipped);
  if (rectHasNoArea(mapped)) return false;
  std::unique_ptr<PixelBuffer> temp;
  PixelBuffer* from = source;
  // Outputs read neighbours that other outputs may already have replaced, so in-place work reads
  // from a copy. The copy keeps the source's coordinates, so mapped stays valid.
  if (source == destination) {
    temp = host.createSurface(source->width(), source->height(), source->format());
    if (!temp) return false;
    SRECT area;
    rectIntersect(area, sourceBounds, SRECT{0, source->width(), 0, source->height()});
    if (!rectHasNoArea(area)) filterCopyPixels(source, area, temp.get(), {area.xmin, area.ymin});
    from = temp.get();
  }
  if (columns_ == 0 || rows_ == 0) {
    filterCopyPixels(from, mapped, destination, {clipped.xmin, clipped.ymin});
    return true;
  }
  // A record may hold 255 x 255 taps: over a small clip that is half a
  // minute of work per frame. Past the bound the filter copies, as with no
  // matrix, and says so once.
  if (workOver(clipped)) {
    if (!overBoundLogged_.exchange(true, std::memory_order_relaxed))
      std::fprintf(stderr, "convolution filter skipped: %d x %d taps over %d x %d pixels exceed %lld\n", columns_,
                   rows_, clipped.xmax - clipped.xmin, clipped.ymax - clipped.ymin,
                   static_cast<long long>(kMaxConvolutionWork));
    filterCopyPixels(from, mapped, destination, {clipped.xmin, clipped.ymin});
    return true;
  }
  FilterBand whole;
  whole.source = from;
  whole.sourceRect = mapped;
  whole.destination = destination;
  whole.destRect = clipped;
  whole.sourceBounds = sourceBounds;
  whole.scale = scale;
  return runBands(host, whole, false);
}

bool CoreConvolutionFilter::workOver(const SRECT& destination) const {
  int64_t taps = 0;
  const size_t n = std::min(matrix_.size(), size_t(columns_) * size_t(rows_));
  for (size_t k = 0; k < n; ++k) taps += matrix_[k] != 0.0f;
  const int64_t pixels = int64_t(destination.xmax - destination.xmin) * (destination.ymax - destination.ymin);
  // Dividing the bound avoids an overflowing product, and the test for taps > 0 guards the
  // division. Were the bound 100, nine taps would allow 11 pixels (99) and refuse 12 (108).
  return taps > 0 && pixels > kMaxConvolutionWork / taps;
}

bool CoreConvolutionFilter::applyBand(const FilterBand& band) const {
  PixelBuffer* S = band.source;
  PixelBuffer* D = band.destination;
  if (!isFilterFormat(S) || !isFilterFormat(D) || !S->isValid() || !D->isValid()) return false;
  // Positions are tested against the bounds, which never reach past the
  // buffer (a smaller buffer would otherwise be read outside).
  const int32_t W = std::min(band.sourceBounds.isEmpty() ? 0 : band.sourceBounds.xmax - band.sourceBounds.xmin,
                             S->width());
  const int32_t H = std::min(band.sourceBounds.isEmpty() ? 0 : band.sourceBounds.ymax - band.sourceBounds.ymin,
                             S->height());
  const bool srcAlpha = S->format() == PixelBuffer::k32BitAlpha;
  const bool dstAlpha = D->format() == PixelBuffer::k32BitAlpha;
  const int32_t X = columns_, Y = rows_;
  // The matrix is public: one cut shorter than columns x rows is refused
  // rather than read past.
  if (matrix_.size() < size_t(X) * size_t(Y)) return false;
  const float F = divisor == 0.0f ? 1.0f : 1.0f / divisor;
  // Rounding to nearest after taking off 0.499 nearly truncates: with bias 0, 100.9 becomes
  // 100.401 and gives 100, while 101 becomes 100.501 and gives 101.
  const float K = bias - 0.499f;
  // std::clamp is undefined when the upper limit lies below the lower, as with W = 0; empty bounds
  // therefore yield defaultColor even with clamp set.
  const bool useClamp = clamp && W > 0 && H > 0;
  auto fetch = [&](int64_t x, int64_t y) -> uint32_t {
    if (useClamp) {
      x = std::clamp<int64_t>(x, 0, W - 1);
      y = std::clamp<int64_t>(y, 0, H - 1);
    } else if (x < 0 || y < 0 || x >= W || y >= H) {
      // defaultColor is used as straight colour, so it skips the unpremultiplying below.
      return defaultColor;
    }
    uint32_t p = *filterPixelAt(S, int32_t(x), int32_t(y));
    return srcAlpha ? unpremultiplyColor(p) : p;
  };
  const int32_t w = band.destRect.xmax - band.destRect.xmin, h = band.destRect.ymax - band.destRect.ymin;
  if (w <= 0 || h <= 0) return true;
  const int64_t x0 = band.sourceRect.xmin, y0 = band.sourceRect.ymin;
  // The non-zero taps in matrix order (the sums add in that order), as
  // offsets into planes of the straight channels the band reads: each
  // source pixel is fetched and unpremultiplied once, not once per tap, and
  // the taps run over kLanes neighbouring outputs at once (each output's
  // sums still add tap by tap, as single floats).
  const int64_t bw = int64_t(w) + X - 1, bh = int64_t(h) + Y - 1;
  struct Tap {
    // Distance in plane cells from cell j * bw + i of output (i, j). For 3 x 3 taps and w = 10, bw
    // is 12 and the centre tap lies at 1 * 12 + 1 = 13, the cell fetched from (x0, y0).
    int64_t at;
    float weight;
  };
  std::vector<Tap> taps;
  for (int32_t v = 0; v < Y; ++v)
    for (int32_t u = 0; u < X; ++u)
      if (float wgt = matrix_[size_t(v) * X + u]; wgt != 0.0f) taps.push_back({v * bw + u, wgt});
  constexpr int32_t kLanes = 8;
  // Each plane has kLanes floats of slack after it, so a short last group
  // of outputs reads (and ignores) them instead of going past the end.
  const size_t planeSize = taps.empty() ? 0 : size_t(bw * bh) + kLanes;
  std::vector<float> planes(planeSize * 4, 0.0f);
  float* const pa = planes.data();
  float* const pr = pa + planeSize;
  float* const pg = pr + planeSize;
  float* const pb = pg + planeSize;
  for (int64_t by = 0; !taps.empty() && by < bh; ++by) {
    for (int64_t bx = 0; bx < bw; ++bx) {
      uint32_t p = fetch(x0 + bx - X / 2, y0 + by - Y / 2);
      size_t at = size_t(by * bw + bx);
      pa[at] = float(p >> 24);
      pr[at] = float((p >> 16) & 255);
      pg[at] = float((p >> 8) & 255);
      pb[at] = float(p & 255);
    }
  }
  for (int32_t j = 0; j < h; ++j) {
    uint32_t* out = filterPixelAt(D, band.destRect.xmin, band.destRect.ymin + j);
    if (!out) continue;
    for (int32_t i0 = 0; i0 < w; i0 += kLanes) {
      float sa[kLanes] = {}, sr[kLanes] = {}, sg[kLanes] = {}, sb[kLanes] = {};
      const int64_t here = int64_t(j) * bw + i0;
      for (const Tap& t : taps) {
        const size_t at = size_t(here + t.at);
        const float wgt = t.weight;
        for (int32_t k = 0; k < kLanes; ++k) {
          sa[k] += wgt * pa[at + k];
          sr[k] += wgt * pr[at + k];
          sg[k] += wgt * pg[at + k];
          sb[k] += wgt * pb[at + k];
        }
      }
      // Lanes at or past w are summed but not written: with w = 10 the second group keeps two of
      // its eight.
      for (int32_t k = 0; k < kLanes && i0 + k < w; ++k) {
        const int32_t i = i0 + k;
        uint32_t word = 0xFF000000u | roundClampChannelF(std::fmaf(sr[k], F, K)) << 16 |
                        roundClampChannelF(std::fmaf(sg[k], F, K)) << 8 | roundClampChannelF(std::fmaf(sb[k], F, K));
        if (dstAlpha) {
          uint32_t L;
          // Takes the alpha of the source pixel under the output instead of a weighted sum, with
          // the same clamp and default rules as fetch.
          if (preserveAlpha) {
            int64_t px = x0 + i, py = y0 + j;
            if (useClamp) {
              px = std::clamp<int64_t>(px, 0, W - 1);
              py = std::clamp<int64_t>(py, 0, H - 1);
            }
            L = (px < 0 || py < 0 || px >= W || py >= H) ? defaultColor >> 24
                                                         : *filterPixelAt(S, int32_t(px), int32_t(py)) >> 24;
          } else {
            L = roundClampChannelF(std::fmaf(sa[k], F, K));
          }
          // The colour was computed straight, while a destination with alpha holds it
          // premultiplied.
          if (L != 255) word = multiplyColorChannels(word, L);
        }
        out[i] = word;
      }
    }
  }
  return true;
}

std::unique_ptr<CoreBitmapFilter> CoreConvolutionFilter::clone() const {
  auto f = std::make_unique<CoreConvolutionFilter>();
  f->columns_ = columns_;
  f->rows_ = rows_;
  // Copied directly, not through resize, because the storage may be longer than columns_ * rows_
  // and equals compares its full length.
  f->matrix_ = matrix_;
  f->divisor = divisor;
  f->bias = bias;
  f->preserveAlpha = preserveAlpha;
  f->clamp = clamp;
  f->defaultColor = defaultColor;
  return f;
}

bool CoreConvolutionFilter::equals(const CoreBitmapFilter& other) const {
  if (other.filterType() != filterType()) return false;
  auto& o = static_cast<const CoreConvolutionFilter&>(other);
  if (columns_ != o.columns_ || rows_ != o.rows_ || matrix_.size() != o.matrix_.size() || divisor != o.divisor ||
      bias != o.bias || preserveAlpha != o.preserveAlpha || clamp != o.clamp || defaultColor != o.defaultColor)
    return false;
  // Written as a negated equality so that a NaN weight makes the filters differ.
  for (size_t i = 0; i < matrix_.size(); ++i)
    if (!(matrix_[i] == o.matrix_[i])) return false;
  return true;
}

}  // namespace tq
