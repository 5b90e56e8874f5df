#include "render/raster/span_routines.h"

#include "render/raster/area_sample.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <functional>

#include <emmintrin.h>

#include "surface/image/premultiply.h"
#include "render/pixels/pixel_spans.h"
#include "render/raster/lane_ops.h"
#include "render/raster/rasterizer.h"

namespace tq {

namespace {

constexpr int kChunk = 256;

// A pixel column or row as a 16.16 position. Sources are sampled in 16.16,
// whose range ends at 32767 pixels: beyond it the position wraps round (as
// the 32-bit shift does) instead of overflowing.
inline int32_t fixed16(int32_t v) { return int32_t(uint32_t(v) << 16); }
// 32-bit addition that wraps round, as the matrix transforms add.
inline int32_t addWrapped(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

inline int32_t clampEnd(Rasterizer* r, int32_t x0, int32_t x1, int bpp) {
  // Pixels from x0 that fit before the end of the target's memory.
  uint8_t* row = r->rowPointer();
  uint8_t* end = r->pixelEnd();
  if (!row || !end) return x0;
  int64_t room = (end - (row + int64_t(r->xOrigin() + x0) * bpp)) / bpp;
  if (room <= 0) return x0;
  return int32_t(std::min<int64_t>(x1, x0 + room));
}

inline ExpandedPixel lanesOf(uint32_t w) { return ExpandedPixel::fromArgb(w); }

}  // namespace

void storeLanes555(Rasterizer* r, int32_t x0, int32_t x1, const ExpandedPixel* lanes, bool) {
  uint8_t* row = r->rowPointer();
  if (!row) return;
  x1 = clampEnd(r, x0, x1, 2);
  auto* p = reinterpret_cast<uint16_t*>(row) + r->xOrigin();
  int32_t y = r->currentRow() & 3;
  bool dither = r->dither();
  for (int32_t x = x0; x < x1; ++x) {
    const ExpandedPixel& c = lanes[x - x0];
    if (dither) {
      int d = kDither4[y * 4 + (x & 3)];
      auto q = [d](int v) { return std::min((v + d) >> 3, 31); };
      p[x] = uint16_t(q(c.red) << 10 | q(c.green) << 5 | q(c.blue));
    } else {
      p[x] = uint16_t((c.red >> 3) << 10 | (c.green >> 3) << 5 | (c.blue >> 3));
    }
  }
}

void storeLanes32(Rasterizer* r, int32_t x0, int32_t x1, const ExpandedPixel* lanes,
                  bool forceOpaque) {
  uint8_t* row = r->rowPointer();
  if (!row) return;
  x1 = clampEnd(r, x0, x1, 4);
  auto* p = reinterpret_cast<uint32_t*>(row) + r->xOrigin();
  if (x1 > x0) lanesToWords(p + x0, lanes, x1 - x0, forceOpaque ? 0xff000000u : 0);
}

void storeWord32(Rasterizer* r, int32_t x0, int32_t x1, uint32_t word) {
  uint8_t* row = r->rowPointer();
  if (!row) return;
  x1 = clampEnd(r, x0, x1, 4);
  auto* p = reinterpret_cast<uint32_t*>(row) + r->xOrigin();
  const __m128i v = _mm_set1_epi32(int32_t(word));
  int32_t x = x0;
  for (; x + 4 <= x1; x += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + x), v);
  for (; x < x1; ++x) p[x] = word;
}

void loadLanes555(Rasterizer* r, int32_t x0, int32_t x1, ExpandedPixel* lanes) {
  uint8_t* row = r->rowPointer();
  int32_t end = clampEnd(r, x0, x1, 2);
  auto* p = reinterpret_cast<uint16_t*>(row) + r->xOrigin();
  for (int32_t x = x0; x < x1; ++x) {
    if (x >= end) {
      lanes[x - x0] = {};
      continue;
    }
    uint16_t v = p[x];
    lanes[x - x0] = {kExpand5[v & 31], kExpand5[(v >> 5) & 31], kExpand5[(v >> 10) & 31], 255};
  }
}

void loadLanes32(Rasterizer* r, int32_t x0, int32_t x1, ExpandedPixel* lanes) {
  uint8_t* row = r->rowPointer();
  int32_t end = clampEnd(r, x0, x1, 4);
  auto* p = reinterpret_cast<uint32_t*>(row) + r->xOrigin();
  bool force = r->complexFills() && r->pixelFormat() != 2;
  int32_t n = std::max(end - x0, 0);
  wordsToLanes(lanes, p + x0, n);
  if (force)
    for (int32_t i = 0; i < n; ++i) lanes[i].alpha = 255;
  std::fill(lanes + n, lanes + std::max(x1 - x0, n), ExpandedPixel{});
}

void pixelsToLanes(ExpandedPixel* lanes, const uint32_t* words, int32_t count) {
  wordsToLanes(lanes, words, count);
}
void lanesToPixels(uint32_t* words, const ExpandedPixel* lanes, int32_t count) {
  lanesToWords(words, lanes, count);
}

// ---- solid and clear ----

void solidRun555(FillSource* fill, int32_t x0, int32_t x1, bool) {
  Rasterizer* r = fill->rasterizer;
  uint8_t* row = r->rowPointer();
  if (!row) return;
  // A run that starts inside pixel memory but reaches past its end stops there.
  x1 = clampEnd(r, x0, x1, 2);
  auto* p = reinterpret_cast<uint16_t*>(row) + r->xOrigin();
  const uint16_t* t = fill->solidDither[r->currentRow() & 3];
  for (int32_t x = x0; x < x1; ++x) p[x] = t[(r->xOrigin() + x) & 3];
}

void solidRun32(FillSource* fill, int32_t x0, int32_t x1, bool forceOpaque) {
  Rasterizer* r = fill->rasterizer;
  uint8_t* row = r->rowPointer();
  if (!row || clampEnd(r, x0, x1, 4) != x1) return;
  auto* p = reinterpret_cast<uint32_t*>(row) + r->xOrigin();
  uint32_t w = fill->solidWord | (forceOpaque ? 0xff000000u : 0);
  // Four words per store (the compiler keeps a word-by-word loop).
  const __m128i v = _mm_set1_epi32(int32_t(w));
  int32_t x = x0;
  for (; x + 4 <= x1; x += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + x), v);
  for (; x < x1; ++x) p[x] = w;
}

void solidComposite(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes) {
  assert(fill->blendMode < 2 && "blend modes come with blend groups");
  colourOverLanes(fill->color, lanes, x1 - x0);
}

void clearPaintRun(FillSource* fill, int32_t x0, int32_t x1, bool) {
  Rasterizer* r = fill->rasterizer;
  uint8_t* row = r->rowPointer();
  int bpp = r->pixelFormat() == 0 ? 2 : r->pixelFormat() <= 2 ? 4 : 0;
  if (!row || !bpp) return;
  x1 = clampEnd(r, x0, x1, bpp);
  if (x1 > x0) std::memset(row + int64_t(r->xOrigin() + x0) * bpp, 0, size_t(x1 - x0) * bpp);
}

void clearComposite(FillSource*, int32_t x0, int32_t x1, ExpandedPixel* lanes) {
  std::fill(lanes, lanes + (x1 - x0), ExpandedPixel{});
}

void clearSample(FillSource* fill, int32_t) { fill->color = {}; }

void clearSamplePixel(FillSource* fill, int32_t x) {
  if (fill->kind != FillKind::Clear || !fill->rasterizer) return;
  clearPaintRun(fill, x, x + 1, false);
}

// ---- bitmaps ----

namespace {

// The image fields a run reads, fetched once (their guarded getters verify
// a check copy on every call).
struct ImageView {
  const uint8_t* bits;
  int32_t rowBytes;
  int32_t format;
  int32_t w, h;
  const ColorTable* table;
  explicit ImageView(const BitmapImage* img)
      : bits(img->activeBits()), rowBytes(img->rowBytes()), format(img->format()), w(img->width()),
        h(img->height()), table(img->colorTable()) {}
  // The fields a fill kept for the row being painted.
  explicit ImageView(const FillSource::PixelSampling& k)
      : bits(k.bits), rowBytes(k.rowBytes), format(k.format), w(k.width), h(k.height), table(k.table) {}
};

// The fill's image fields and the row's part of its source position for
// the current row of this paint, read through the image's checked getters
// by the row's first run or sample only.
__attribute__((noinline)) void refreshRowSampling(FillSource* fill) {
  const BitmapFillData* d = fill->bitmapData();
  const Rasterizer* r = fill->rasterizer;
  const ImageView v(d->lockedImage);
  const MATRIX& m = d->inverse;
  // A fixed-point position is the sum of three wrapped terms (the x term,
  // the row's, the translation), so the row's part holds for the whole row.
  int32_t py = fixed16(r->currentRow());
  int32_t rowU = addWrapped(m.tx, m.c != 0 ? fixedMultiply(m.c, py) : 0);
  int32_t rowV = addWrapped(m.ty, m.d != 0 ? fixedMultiply(m.d, py) : 0);
  fill->sampling = {r, r->paintSerial(), r->currentRow(), d->lockedImage, v.bits, v.rowBytes, v.format, v.w, v.h,
                    v.table, rowU, rowV};
}

inline const FillSource::PixelSampling& rowSampling(FillSource* fill) {
  const FillSource::PixelSampling& k = fill->sampling;
  const Rasterizer* r = fill->rasterizer;
  if (k.rasterizer != r || k.paint != r->paintSerial() || k.row != r->currentRow() ||
      k.image != fill->bitmapData()->lockedImage)
    refreshRowSampling(fill);
  return k;
}

// The inverse's image of the run start x of the current row, as
// MATRIX::transformPoint gives it (the row's part from the row's sampling
// when the inverse is fixed point).
// fixedMultiply(m, fixed16(x)) without the call: for a column of 16 bits a
// product in whole units, with no fraction to round, modulo 2^32.
inline int32_t timesColumn(int32_t m, int32_t x) {
  if (x < -32768 || x > 32767) return m != 0 ? fixedMultiply(m, fixed16(x)) : 0;
  return int32_t(uint32_t(m) * uint32_t(x));
}

inline SPOINT runStart(const BitmapFillData* d, const FillSource::PixelSampling& k, int32_t x, int32_t row) {
  const MATRIX& m = d->inverse;
  if (m.isFloat()) return m.transformPoint({fixed16(x), fixed16(row)});
  return {addWrapped(k.rowU, timesColumn(m.a, x)), addWrapped(k.rowV, timesColumn(m.b, x))};
}

// raw: a 5-5-5 pixel keeps its 5-bit fields (for the 5-5-5 direct copy).
inline ExpandedPixel fetch(const ImageView& img, int32_t x, int32_t y, bool raw = false) {
  const uint8_t* row = img.bits + int64_t(y) * img.rowBytes;
  switch (img.format) {
    case BitmapImage::kIndexed8: return img.table ? lanesOf(img.table->entries[row[x]]) : ExpandedPixel{};
    case BitmapImage::kRgb555: {
      uint16_t v = reinterpret_cast<const uint16_t*>(row)[x];
      if (raw) return {uint16_t(v & 31), uint16_t((v >> 5) & 31), uint16_t((v >> 10) & 31), 255};
      return {kExpand5[v & 31], kExpand5[(v >> 5) & 31], kExpand5[(v >> 10) & 31], 255};
    }
    default: return lanesOf(reinterpret_cast<const uint32_t*>(row)[x]);
  }
}

// A 32-bit word spread into four 16-bit lanes, and back.
inline uint64_t spread(uint32_t w) {
  return uint64_t(w & 0xff) | uint64_t(w & 0xff00) << 8 | uint64_t(w & 0xff0000) << 16 |
         uint64_t(w & 0xff000000) << 24;
}

// The bilinear weights of a 16.16 position, summing to 256.
struct Weights {
  uint32_t w00, w10, w01, w11;
  Weights(int32_t u, int32_t v) {
    uint32_t fx = (u >> 8) & 255, fy = (v >> 8) & 255;
    w00 = ((256 - fx) * (256 - fy)) >> 8;
    w10 = (fx * (256 - fy)) >> 8;
    w01 = ((256 - fx) * fy) >> 8;
    w11 = 256 - w00 - w10 - w01;
  }
  // Each lane's weighted sum stays below 2^16: one multiplication per tap
  // serves all four lanes.
  ExpandedPixel mix(uint64_t p00, uint64_t p10, uint64_t p01, uint64_t p11) const {
    uint64_t sum = p00 * w00 + p10 * w10 + p01 * w01 + p11 * w11;
    return std::bit_cast<ExpandedPixel>((sum >> 8) & 0x00ff00ff00ff00ffull);
  }
};

// The same weighted sum in SSE2 for 32-bit images: a tap pair of one row is
// one 64-bit load, widened to two pixels of four 16-bit lanes, so each row
// takes one multiplication for both its taps. The lane sums stay below 2^16
// as above, so the 16-bit products and additions give the scalar result.
inline ExpandedPixel mixPairs(__m128i top, __m128i bottom, const Weights& w) {
  const __m128i zero = _mm_setzero_si128();
  __m128i wt = _mm_unpacklo_epi64(_mm_set1_epi16(int16_t(w.w00)), _mm_set1_epi16(int16_t(w.w10)));
  __m128i wb = _mm_unpacklo_epi64(_mm_set1_epi16(int16_t(w.w01)), _mm_set1_epi16(int16_t(w.w11)));
  __m128i sum = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(top, zero), wt),
                              _mm_mullo_epi16(_mm_unpacklo_epi8(bottom, zero), wb));
  sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_srli_si128(sum, 8)), 8);
  ExpandedPixel p;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&p), sum);
  return p;
}

// Two pixels' bilinear sums at once, each exactly as mixPairs forms it.
// topA/bottomA hold pixel A's tap pairs (four words each, 16-bit lanes),
// wA its weights: w00 w10 w01 w11 as the four low 16-bit lanes; likewise B.
inline __m128i mixTwo(__m128i topA, __m128i bottomA, __m128i wA, __m128i topB, __m128i bottomB,
                      __m128i wB) {
  // w00 w00 w10 w10 w01 w01 w11 w11, then each weight four times.
  __m128i pa = _mm_unpacklo_epi16(wA, wA), pb = _mm_unpacklo_epi16(wB, wB);
  __m128i sumA = _mm_add_epi16(_mm_mullo_epi16(topA, _mm_unpacklo_epi32(pa, pa)),
                               _mm_mullo_epi16(bottomA, _mm_unpackhi_epi32(pa, pa)));
  __m128i sumB = _mm_add_epi16(_mm_mullo_epi16(topB, _mm_unpacklo_epi32(pb, pb)),
                               _mm_mullo_epi16(bottomB, _mm_unpackhi_epi32(pb, pb)));
  // Left taps of A and B beside their right taps: one addition and shift.
  return _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(sumA, sumB), _mm_unpackhi_epi64(sumA, sumB)), 8);
}

// The weights of a position as four 16-bit lanes (w00 w10 w01 w11).
inline __m128i weightLanes(int32_t u, int32_t v) {
  Weights w(u, v);
  return _mm_cvtsi64_si128(int64_t(uint64_t(w.w00) | uint64_t(w.w10) << 16 | uint64_t(w.w01) << 32 |
                                   uint64_t(w.w11) << 48));
}

// Two neighbouring words as the low half of a vector.
inline __m128i pairAt(const uint32_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i pairOf(uint32_t a, uint32_t b) {
  return _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(a)), _mm_cvtsi32_si128(int32_t(b)));
}

inline const uint32_t* row32(const ImageView& img, int32_t y) {
  return reinterpret_cast<const uint32_t*>(img.bits + int64_t(y) * img.rowBytes);
}

inline uint64_t lanes64(const ImageView& img, int32_t x, int32_t y) {
  if (img.format == BitmapImage::kArgb32)
    return spread(reinterpret_cast<const uint32_t*>(img.bits + int64_t(y) * img.rowBytes)[x]);
  return std::bit_cast<uint64_t>(fetch(img, x, y));
}

// Bilinear at (u, v) with the repeat wrap for the neighbours.
inline ExpandedPixel bilinearAt(const ImageView& img, int32_t u, int32_t v, int32_t w, int32_t h) {
  int32_t x = u >> 16, y = v >> 16;
  int32_t xr = x + 1 >= w ? 0 : x + 1, yb = y + 1 >= h ? 0 : y + 1;
  if (img.format == BitmapImage::kArgb32) {
    const uint32_t* r0 = row32(img, y);
    const uint32_t* r1 = row32(img, yb);
    if (xr == x + 1) return mixPairs(pairAt(r0 + x), pairAt(r1 + x), Weights(u, v));
    return mixPairs(pairOf(r0[x], r0[xr]), pairOf(r1[x], r1[xr]), Weights(u, v));
  }
  return Weights(u, v).mix(lanes64(img, x, y), lanes64(img, xr, y), lanes64(img, x, yb), lanes64(img, xr, yb));
}

// The clamped bilinear sample of clipped fills: taps outside the image take
// the nearest edge pixel.
ExpandedPixel bilinearClamped(const ImageView& img, int32_t u, int32_t v) {
  int32_t x = u >> 16, y = v >> 16;
  auto cx = [&img](int32_t i) { return std::clamp(i, 0, img.w - 1); };
  auto cy = [&img](int32_t i) { return std::clamp(i, 0, img.h - 1); };
  if (img.format == BitmapImage::kArgb32) {
    const uint32_t* r0 = row32(img, cy(y));
    const uint32_t* r1 = row32(img, cy(y + 1));
    int32_t xl = cx(x), xr = cx(x + 1);
    return mixPairs(pairOf(r0[xl], r0[xr]), pairOf(r1[xl], r1[xr]), Weights(u, v));
  }
  return Weights(u, v).mix(lanes64(img, cx(x), cy(y)), lanes64(img, cx(x + 1), cy(y)),
                           lanes64(img, cx(x), cy(y + 1)), lanes64(img, cx(x + 1), cy(y + 1)));
}

ExpandedPixel clampedFetch(const ImageView& img, int32_t u, int32_t v, bool raw = false) {
  return fetch(img, std::clamp(u >> 16, 0, img.w - 1), std::clamp(v >> 16, 0, img.h - 1), raw);
}

// How many of the positions p, p + d, ... (at most `most`) lie in
// [0, limit): all from the first while the line stays inside.
inline int32_t stretchWithin(int64_t p, int64_t d, int64_t limit, int32_t most) {
  if (p < 0 || p >= limit || most <= 0) return 0;
  const int64_t n = d > 0 ? (limit - 1 - p) / d + 1 : d < 0 ? p / -d + 1 : most;
  return int32_t(std::min<int64_t>(n, most));
}

struct BitmapWalk {
  const BitmapFillData* d;
  ImageView img;
  int32_t w, h;
  int64_t u, v;
  bool bilinear;
  bool raw;
};

// Samples count pixels from the walk's position (in the interior or after
// wrapping), advancing it.
void sampleInterior(BitmapWalk& s, int32_t count, ExpandedPixel* out, bool repeat) {
  const int64_t wl = int64_t(std::min(s.w, 32766)) * 65536 - 1;
  const int64_t hl = int64_t(std::min(s.h, 32766)) * 65536 - 1;
  const int32_t du = s.d->stepU, dv = s.d->stepV;
  if (!s.bilinear && !s.raw && s.img.format == BitmapImage::kArgb32 && du == 65536 && dv == 0 &&
      s.u >= 0 && s.v >= 0 && (s.v >> 16) < s.h) {
    // Consecutive source pixels of one row, up to the wrap point.
    const auto* row = reinterpret_cast<const uint32_t*>(s.img.bits + (s.v >> 16) * s.img.rowBytes);
    int32_t i = 0;
    while (i < count) {
      if (repeat && s.u >= wl) s.u -= wl;
      int64_t room = repeat ? (wl - s.u + 65535) / 65536 : count - i;
      int32_t n = int32_t(std::min<int64_t>(count - i, std::max<int64_t>(room, 1)));
      if (!repeat && (s.u >> 16) + n > s.w) break;
      wordsToLanes(out + i, row + (s.u >> 16), n);
      i += n;
      s.u += int64_t(n) * 65536;
    }
    if (i == count) return;
    out += i;
    count -= i;
  }
  if (s.bilinear && !repeat && s.img.format == BitmapImage::kArgb32) {
    // The interior of a clipped fill: every tap lies inside the image, as
    // the walk is straight and both its ends do (positions below 2^31).
    if ((s.img.rowBytes & 3) == 0) {
      const SampleImage img{reinterpret_cast<const uint32_t*>(s.img.bits), s.w, s.h, int32_t(s.img.rowBytes / 4)};
      bilinearRowInside(img, int32_t(s.u), int32_t(s.v), du, dv, count, out);
      s.u += int64_t(du) * count;
      s.v += int64_t(dv) * count;
      return;
    }
    // Two pixels at a time.
    const __m128i zero = _mm_setzero_si128();
    const int64_t rowBytes = s.img.rowBytes;
    auto taps = [&](int32_t u, int32_t v, __m128i& top, __m128i& bottom) {
      const uint8_t* r0 = reinterpret_cast<const uint8_t*>(row32(s.img, v >> 16) + (u >> 16));
      top = _mm_unpacklo_epi8(pairAt(reinterpret_cast<const uint32_t*>(r0)), zero);
      bottom = _mm_unpacklo_epi8(pairAt(reinterpret_cast<const uint32_t*>(r0 + rowBytes)), zero);
    };
    int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
      int32_t ua = int32_t(s.u), va = int32_t(s.v);
      int32_t ub = int32_t(s.u + du), vb = int32_t(s.v + dv);
      __m128i ta, ba, tb, bb;
      taps(ua, va, ta, ba);
      taps(ub, vb, tb, bb);
      storeLanePair(out + i, mixTwo(ta, ba, weightLanes(ua, va), tb, bb, weightLanes(ub, vb)));
      s.u += 2 * int64_t(du);
      s.v += 2 * int64_t(dv);
    }
    for (; i < count; ++i) {
      int32_t u = int32_t(s.u), v = int32_t(s.v);
      const uint32_t* r0 = row32(s.img, v >> 16) + (u >> 16);
      const uint32_t* r1 = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(r0) + s.img.rowBytes);
      out[i] = mixPairs(pairAt(r0), pairAt(r1), Weights(u, v));
      s.u += du;
      s.v += dv;
    }
    return;
  }
  // A repeated smoothed 32-bit image: a stretch of positions that neither
  // wraps nor reaches the last column or row takes the interior row form,
  // whose weights and sums are bilinearAt's there.
  const bool repeatRows = repeat && s.bilinear && s.img.format == BitmapImage::kArgb32 &&
                          (s.img.rowBytes & 3) == 0 && s.w > 1 && s.h > 1 && s.w <= 32766 && s.h <= 32766;
  for (int32_t i = 0; i < count; ++i) {
    if (repeat) {
      // Wrap points of a repeated bitmap: [0, W x 65536 - 1).
      if (s.u >= wl) s.u -= wl;
      else if (s.u < 0) s.u += wl;
      if (s.v >= hl) s.v -= hl;
      else if (s.v < 0) s.v += hl;
      // A step longer than the image leaves the position outside after one
      // wrap; reduce it fully rather than read beyond the rows.
      if (s.u < 0 || s.u >= wl) s.u = ((s.u % wl) + wl) % wl;
      if (s.v < 0 || s.v >= hl) s.v = ((s.v % hl) + hl) % hl;
    }
    if (repeatRows) {
      const int32_t m = stretchWithin(s.v, dv, (int64_t(s.h) - 1) << 16,
                                      stretchWithin(s.u, du, (int64_t(s.w) - 1) << 16, count - i));
      if (m >= 2) {
        const SampleImage img{reinterpret_cast<const uint32_t*>(s.img.bits), s.w, s.h, int32_t(s.img.rowBytes / 4)};
        bilinearRowInside(img, int32_t(s.u), int32_t(s.v), du, dv, m, out + i);
        s.u += int64_t(du) * m;
        s.v += int64_t(dv) * m;
        i += m - 1;
        continue;
      }
    }
    int32_t u = int32_t(s.u), v = int32_t(s.v);
    out[i] = s.bilinear ? bilinearAt(s.img, u, v, s.w, s.h) : fetch(s.img, u >> 16, v >> 16, s.raw);
    s.u += du;
    s.v += dv;
  }
}

// The interior of a clipped walk, where taps need no clamping. It ends at
// 2^31 (column or row 32768) whatever the image's size: the interior
// sampler reads 32-bit positions, and a position past 2^31 wraps round, as
// the transform of a run starting there does; the clamped per-pixel path
// keeps such a wrapped position inside the image.
bool inside(const BitmapWalk& s) {
  bool centred = s.d->samplingFlags & 2;
  int64_t lo = (s.bilinear && centred) ? 65536 : 0;
  int32_t wlim = std::min(s.bilinear ? s.w - 1 : s.w, 32768);
  int32_t hlim = std::min(s.bilinear ? s.h - 1 : s.h, 32768);
  return s.u >= lo && s.v >= lo && (s.u >> 16) < wlim && (s.v >> 16) < hlim;
}

// Produces [x0, x1) of the current row. emit(x, n, lanes) receives the
// pieces in order; single clipped end pixels come as pieces of one. With
// `into`, the interior pieces are sampled straight into into[x - x0] (and
// emitted from there). Without a colour table, `interior(walk, x, n)` is
// offered each interior piece of a clipped walk first: it gives the count
// of its leading pixels it painted itself (advancing the walk past them),
// and the rest is sampled and emitted as usual.
struct NoInterior {
  int32_t operator()(BitmapWalk&, int32_t, int32_t) const { return 0; }
};

template <typename Emit, typename Interior = NoInterior>
void bitmapWalkRun(FillSource* fill, int32_t x0, int32_t x1, bool useOverride, bool raw, Emit emit,
                   ExpandedPixel* into = nullptr, Interior interior = {}) {
  const BitmapFillData* d = fill->bitmapData();
  if (!d->lockedImage || x1 <= x0) return;
  Rasterizer* r = fill->rasterizer;
  const FillSource::PixelSampling& k = rowSampling(fill);
  const ImageView img(k);
  int32_t w = img.w, h = img.h;
  if (w < 1 || h < 1) return;
  SPOINT q = (useOverride && (d->translateX || d->translateY))
                 ? d->inverse.transformPointWithOrigin(int32_t(d->translateX), int32_t(d->translateY),
                                                       {fixed16(x0), fixed16(r->currentRow())})
                 : runStart(d, k, x0, r->currentRow());
  BitmapWalk s{d, img, w, h, q.x, q.y, bool(d->samplingFlags & 1), raw};
  if (d->samplingFlags & 2) {
    s.u += d->centreU;
    s.v += d->centreV;
  }
  const ColorLookupTable* table = d->colorTable.get();
  // Every piece is sampled in full before it is emitted.
  LaneScratch<kChunk> scratch;
  ExpandedPixel* buf = scratch.data();
  if ((d->samplingFlags & 4) && s.bilinear) {
    // Shown smaller than its pixels with high-quality downscaling allowed:
    // every source pixel under each target pixel counts.
    const AreaSampleSteps steps{d->stepU, d->stepV, d->rowStepU, d->rowStepV};
    if (steps.applies()) {
      const AreaSampleImage ai{img.bits, img.rowBytes, img.format, w, h, img.table};
      for (int32_t x = x0; x < x1; x += kChunk) {
        int32_t n = std::min(kChunk, x1 - x);
        ExpandedPixel* out = into ? into + (x - x0) : buf;
        areaSample(ai, d->fillStyle & 1, fill->blendMode != 0, steps, s.u, s.v, n, out);
        if (table) ColorLookupTable::apply(*table, out, size_t(n));
        emit(x, n, out);
      }
      return;
    }
  }
  if (d->fillStyle & 1) {
    // Clipped: the ends outside the interior one pixel at a time.
    int32_t a = x0, b = x1;
    while (a < b && !inside(s)) {
      ExpandedPixel px = s.bilinear ? bilinearClamped(img, int32_t(s.u), int32_t(s.v))
                                    : clampedFetch(img, int32_t(s.u), int32_t(s.v), raw);
      if (table) ColorLookupTable::apply(*table, &px, 1);
      emit(a, 1, &px);
      s.u += d->stepU;
      s.v += d->stepV;
      ++a;
    }
    if (a == b) return;
    BitmapWalk e = s;
    e.u = s.u + int64_t(d->stepU) * (b - 1 - a);
    e.v = s.v + int64_t(d->stepV) * (b - 1 - a);
    int32_t tailStart = b;
    while (tailStart > a && !inside(e)) {
      --tailStart;
      e.u -= d->stepU;
      e.v -= d->stepV;
    }
    for (int32_t x = a; x < tailStart; x += kChunk) {
      int32_t n = std::min(kChunk, tailStart - x);
      const int32_t done = table ? 0 : interior(s, x, n);
      if (done >= n) continue;
      ExpandedPixel* out = into ? into + (x + done - x0) : buf;
      sampleInterior(s, n - done, out, false);
      if (table) ColorLookupTable::apply(*table, out, size_t(n - done));
      emit(x + done, n - done, out);
    }
    for (int32_t x = tailStart; x < b; ++x) {
      int64_t k = x - a;
      int32_t u = int32_t(s.u - int64_t(d->stepU) * (tailStart - a) + int64_t(d->stepU) * k);
      int32_t v = int32_t(s.v - int64_t(d->stepV) * (tailStart - a) + int64_t(d->stepV) * k);
      ExpandedPixel px = s.bilinear ? bilinearClamped(img, u, v) : clampedFetch(img, u, v, raw);
      if (table) ColorLookupTable::apply(*table, &px, 1);
      emit(x, 1, &px);
    }
    return;
  }
  const int64_t wl = int64_t(std::min(w, 32766)) * 65536 - 1;
  const int64_t hl = int64_t(std::min(h, 32766)) * 65536 - 1;
  s.u %= wl;
  if (s.u < 0) s.u += wl;
  s.v %= hl;
  if (s.v < 0) s.v += hl;
  for (int32_t x = x0; x < x1; x += kChunk) {
    int32_t n = std::min(kChunk, x1 - x);
    ExpandedPixel* out = into ? into + (x - x0) : buf;
    sampleInterior(s, n, out, true);
    if (table) ColorLookupTable::apply(*table, out, size_t(n));
    emit(x, n, out);
  }
}

// The direct writers of nearest fills without a colour table: 5-5-5
// targets take each source pixel truncated to 5 bits per channel (a 5-5-5
// source as it stands); 32-bit targets the packed word, opaque.
void directWrite555(FillSource* fill, int32_t x, int32_t n, const ExpandedPixel* lanes) {
  Rasterizer* r = fill->rasterizer;
  int32_t end = clampEnd(r, x, x + n, 2);
  auto* p = reinterpret_cast<uint16_t*>(r->rowPointer()) + r->xOrigin();
  for (int32_t i = x; i < end; ++i) {
    const ExpandedPixel& c = lanes[i - x];
    p[i] = uint16_t((c.red >> 3) << 10 | (c.green >> 3) << 5 | (c.blue >> 3));
  }
}

// An unscaled nearest run of a clipped 32-bit image without a colour table
// that lies inside the image from end to end: the walk's interior, the
// words of one image row, read without the walk. False when it does not
// apply.
const uint32_t* unscaledInsideWords(FillSource* fill, int32_t x0, int32_t x1) {
  const BitmapFillData* d = fill->bitmapData();
  if (!d->lockedImage || x1 <= x0 || d->stepU != 65536 || d->stepV != 0 || (d->samplingFlags & 1) ||
      !(d->fillStyle & 1) || d->colorTable || d->inverse.isFloat())
    return nullptr;
  const FillSource::PixelSampling& k = rowSampling(fill);
  if (k.format != BitmapImage::kArgb32) return nullptr;
  const SPOINT q = runStart(d, k, x0, fill->rasterizer->currentRow());
  // As the walk places it (centre offsets are zero where unused).
  const int64_t u = int64_t(q.x) + d->centreU, v = int64_t(q.y) + d->centreV;
  const int64_t last = u + int64_t(65536) * (x1 - 1 - x0);
  if (u < 0 || v < 0 || (v >> 16) >= std::min(k.height, 32768) || (last >> 16) >= std::min(k.width, 32768))
    return nullptr;
  return reinterpret_cast<const uint32_t*>(k.bits + (v >> 16) * k.rowBytes) + (u >> 16);
}

bool unscaledInside(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* out) {
  const uint32_t* words = unscaledInsideWords(fill, x0, x1);
  if (!words) return false;
  wordsToLanes(out, words, x1 - x0);
  return true;
}

}  // namespace

void bitmapProduceRun(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* out) {
  if (unscaledInside(fill, x0, x1, out)) return;
  bitmapWalkRun(
      fill, x0, x1, false, false,
      [&](int32_t x, int32_t n, const ExpandedPixel* lanes) {
        // Interior pieces are already in place.
        if (lanes != out + (x - x0)) std::memcpy(out + (x - x0), lanes, size_t(n) * sizeof(ExpandedPixel));
      },
      out);
}

void bitmapComposite(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes) {
  bitmapWalkRun(fill, x0, x1, false, false, [&](int32_t x, int32_t n, const ExpandedPixel* src) {
    sourceOver(src, lanes + (x - x0), n);
  });
}

namespace {
// Whether every lane's alpha is 255: the or of each word xor 255 in its
// alpha lane, masked to the alpha lanes once at the end, is 0.
bool opaqueLanes(const ExpandedPixel* p, int32_t n) {
  const __m128i full = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
  __m128i any = _mm_setzero_si128(), other = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    any = _mm_or_si128(any, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), full));
    other = _mm_or_si128(other, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 2)), full));
  }
  const __m128i alphas = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(any, other), alphas), _mm_setzero_si128())) !=
      0xFFFF)
    return false;
  for (; i < n; ++i)
    if (p[i].alpha != 255) return false;
  return true;
}
}  // namespace

void bitmapOverTarget32(FillSource* fill, int32_t x0, int32_t x1) {
  Rasterizer* r = fill->rasterizer;
  LaneScratch<kChunk> scratch;
  ExpandedPixel* under = scratch.data();
  // A smoothed interior piece along one row pair goes onto the words in
  // one pass where it can (sampled, packed and put over eight at a time),
  // unless the image's pixels are the target's own.
  auto interior = [r](BitmapWalk& s, int32_t at, int32_t n) -> int32_t {
    if (!s.bilinear || s.img.format != BitmapImage::kArgb32 || s.img.rowBytes <= 0 ||
        (s.img.rowBytes & 3) || s.d->stepV != 0 || clampEnd(r, at, at + n, 4) != at + n)
      return 0;
    auto* dst = reinterpret_cast<uint32_t*>(r->rowPointer()) + r->xOrigin() + at;
    const auto* bits = reinterpret_cast<const uint32_t*>(s.img.bits);
    const auto* imageEnd =
        reinterpret_cast<const uint32_t*>(s.img.bits + int64_t(s.h - 1) * s.img.rowBytes) + s.w;
    if (std::less<>()(dst, imageEnd) && std::less<>()(bits, dst + n)) return 0;
    const SampleImage img{bits, s.w, s.h, int32_t(s.img.rowBytes / 4)};
    const int32_t done =
        bilinearRowInsideOverWide(img, int32_t(s.u), int32_t(s.v), s.d->stepU, 0, n, dst);
    s.u += int64_t(s.d->stepU) * done;
    return done;
  };
  // In the pieces of the spans the lanes would take, so the samples are
  // the general path's.
  for (int32_t x = x0; x < x1; x += 256) {
    bitmapWalkRun(fill, x, std::min<int32_t>(x1, x + 256), false, false,
                  [&](int32_t at, int32_t n, const ExpandedPixel* src) {
                    if (opaqueLanes(src, n)) {
                      storeLanes32(r, at, at + n, src, false);
                      return;
                    }
                    for (int32_t k = 0; k < n; k += kChunk) {
                      const int32_t m = std::min(kChunk, n - k);
                      loadLanes32(r, at + k, at + k + m, under);
                      sourceOver(src + k, under, m);
                      storeLanes32(r, at + k, at + k + m, under, false);
                    }
                  },
                  nullptr, interior);
  }
}

namespace {
// The end of the positions a word copy may take along an image side of
// size pixels: the clipped interior ends at 2^31 (see inside()), a repeated
// fill at its wrap point.
inline int64_t copyLimit(int32_t size, bool clipped) {
  return clipped ? int64_t(std::min(size, 32768)) << 16 : int64_t(std::min(size, 32766)) * 65536 - 1;
}
}  // namespace

namespace {
// The image words bitmapCopyAlphaTested copies for [x0, x1), or null where
// it composites instead.
const uint32_t* alphaTestedWords(FillSource* fill, int32_t x0, int32_t x1) {
  const BitmapFillData* d = fill->bitmapData();
  const BitmapImage* img = d->lockedImage;
  Rasterizer* r = fill->rasterizer;
  SPOINT q = d->inverse.transformPoint({fixed16(x0), fixed16(r->currentRow())});
  int64_t u = q.x + ((d->samplingFlags & 2) ? d->centreU : 0);
  int64_t v = q.y + ((d->samplingFlags & 2) ? d->centreV : 0);
  int32_t n = x1 - x0;
  bool clipped = d->fillStyle & 1;
  if (fill->blendMode != 1 || !img || (u & 0xffff) || (v & 0xffff) || u < 0 || v < 0 ||
      u + int64_t(n - 1) * 65536 >= copyLimit(img->width(), clipped) ||
      v >= copyLimit(img->height(), clipped))
    return nullptr;
  return reinterpret_cast<const uint32_t*>(img->activeBits() + (v >> 16) * img->rowBytes()) + (u >> 16);
}

// What bitmapComposite leaves on clear lanes: source-over onto zero is the
// sample itself (s + 0, every lane below 256), so the samples are written
// straight into the lanes. A fill with no image to sample leaves them clear.
void bitmapCompositeOverClear(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes) {
  if (unscaledInside(fill, x0, x1, lanes)) return;
  int32_t written = 0;
  bitmapWalkRun(
      fill, x0, x1, false, false,
      [&](int32_t x, int32_t n, const ExpandedPixel* src) {
        if (src != lanes + (x - x0)) std::memcpy(lanes + (x - x0), src, size_t(n) * sizeof(ExpandedPixel));
        written += n;
      },
      lanes);
  // The walk samples every pixel of the run or, without an image, none.
  if (written == 0) std::fill(lanes, lanes + (x1 - x0), ExpandedPixel{});
}

// What bitmapCopyAlphaTested leaves on clear lanes: a copied word of alpha
// 0 leaves its lane clear, any other is the word (over zero).
void bitmapCopyAlphaTestedOverClear(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes) {
  const uint32_t* src = alphaTestedWords(fill, x0, x1);
  if (!src) {
    bitmapCompositeOverClear(fill, x0, x1, lanes);
    return;
  }
  for (int32_t i = 0; i < x1 - x0; ++i) lanes[i] = (src[i] >> 24) ? lanesOf(src[i]) : ExpandedPixel{};
}
}  // namespace

CompositeRunFn overClearRun(CompositeRunFn inner) {
  if (inner == bitmapComposite) return bitmapCompositeOverClear;
  if (inner == bitmapCopyAlphaTested) return bitmapCopyAlphaTestedOverClear;
  return nullptr;
}

void bitmapCopyAlphaTested(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes) {
  const uint32_t* src = alphaTestedWords(fill, x0, x1);
  if (!src) {
    bitmapComposite(fill, x0, x1, lanes);
    return;
  }
  const int32_t n = x1 - x0;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t k = src[i];
    uint32_t a = k >> 24;
    if (a == 0) continue;
    lanes[i] = a == 255 ? lanesOf(k) : overPixel(lanesOf(k), lanes[i]);
  }
}

bool groupOverBitmapWords32(FillSource* bottom, FillSource* top, int mode, int32_t x0, int32_t x1) {
  Rasterizer* r = bottom->rasterizer;
  uint8_t* row = r->rowPointer();
  if (!row || x1 <= x0 || bottom->compositeRun != bitmapProduceRun || !overClearRun(top->groupInnerRun))
    return false;
  // As the lanes read them: the produce run's and the group's samples are
  // these words where the run lies inside one image row.
  const uint32_t* under = unscaledInsideWords(bottom, x0, x1);
  const uint32_t* over = under ? unscaledInsideWords(top, x0, x1) : nullptr;
  if (!over) return false;
  const int32_t end = clampEnd(r, x0, x1, 4);
  auto* p = reinterpret_cast<uint32_t*>(row) + r->xOrigin() + x0;
  const int32_t n = end - x0;
  if (n <= 0) return true;
  // An image row that is the target's own is left to the lanes, which read
  // a chunk before they store it.
  auto apart = [&](const uint32_t* q) { return q + n <= p || q >= p + n; };
  if (!apart(under) || !apart(over)) return false;
  if (mode != LayerBlend::kAdd) {
    // The group's lanes hold its inner run over clear lanes, run with the
    // group's mode as the fill's (a whole-pixel copy leaves a clear word's
    // lane clear, a composite keeps its colour bits); then source-over.
    const uint8_t was = top->blendMode;
    top->blendMode = uint8_t(mode);
    const bool clearLeaves = top->groupInnerRun == bitmapCopyAlphaTested && alphaTestedWords(top, x0, x1);
    top->blendMode = was;
    int32_t i = overWordsWide(p, under, over, n, clearLeaves);
    for (; i < n; ++i) {
      const uint32_t o = clearLeaves && !(over[i] >> 24) ? 0 : over[i];
      p[i] = overPixel(lanesOf(o), lanesOf(under[i])).toArgb();
    }
    return true;
  }
  int32_t i = addWordsWide(p, under, over, n);
  for (; i + 4 <= n; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i),
                     _mm_adds_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(under + i)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(over + i))));
  for (; i < n; ++i)
    p[i] = uint32_t(_mm_cvtsi128_si32(_mm_adds_epu8(_mm_cvtsi32_si128(int32_t(under[i])), _mm_cvtsi32_si128(int32_t(over[i])))));
  return true;
}

bool bitmapCopyOverColour32(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel under) {
  const BitmapFillData* d = fill->bitmapData();
  const BitmapImage* img = d->lockedImage;
  Rasterizer* r = fill->rasterizer;
  uint8_t* row = r->rowPointer();
  if (!row || x1 <= x0 || !img) return false;
  SPOINT q = d->inverse.transformPoint({fixed16(x0), fixed16(r->currentRow())});
  int64_t u = q.x + ((d->samplingFlags & 2) ? d->centreU : 0);
  int64_t v = q.y + ((d->samplingFlags & 2) ? d->centreV : 0);
  const int32_t n = x1 - x0;
  const bool clipped = d->fillStyle & 1;
  // Where bitmapCopyAlphaTested copies, a clear word leaves the colour
  // whatever its colour bits; elsewhere it composites, and a run inside
  // the image reads the words of one row, each put over the colour.
  const uint32_t* src = nullptr;
  const bool tested = fill->blendMode == 1 && !(u & 0xffff) && !(v & 0xffff) && u >= 0 && v >= 0 &&
                      u + int64_t(n - 1) * 65536 < copyLimit(img->width(), clipped) &&
                      v < copyLimit(img->height(), clipped);
  if (tested) src = reinterpret_cast<const uint32_t*>(img->activeBits() + (v >> 16) * img->rowBytes()) + (u >> 16);
  else src = unscaledInsideWords(fill, x0, x1);
  if (!src) return false;
  const int32_t end = clampEnd(r, x0, x1, 4);
  uint32_t* dst = reinterpret_cast<uint32_t*>(row) + r->xOrigin() + x0;
  const int32_t m = end - x0;
  const uint32_t colour = under.toArgb();
  auto one = [&](uint32_t k) {
    if (k == 0 || (tested && (k >> 24) == 0)) return colour;
    if ((k >> 24) == 255) return k;
    return overPixel(lanesOf(k), under).toArgb();
  };
  const __m128i fill4 = _mm_set1_epi32(int32_t(colour));
  const __m128i alphas = _mm_set1_epi32(int32_t(0xff000000u));
  // The colour's lanes for two words, and overPixel's constants.
  const __m128i under2 = _mm_set1_epi64x(int64_t(std::bit_cast<uint64_t>(under)));
  const __m128i c256 = _mm_set1_epi16(256), low8 = _mm_set1_epi16(0xff);
  int32_t i = 0;
  // Four words at a time where all are clear (the colour) or all opaque
  // (over anything an opaque word is itself).
  for (; i + 4 <= m; i += 4) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(w, _mm_setzero_si128())) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), fill4);
      continue;
    }
    const __m128i a = _mm_and_si128(w, alphas);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, alphas)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), w);
      continue;
    }
    // Mixed words: overPixel's lanes four words at a time, which gives one()
    // for every word (a clear word over the colour is the colour, an opaque
    // one itself) once a tested copy's clear words are made all zero.
    const __m128i k = tested ? _mm_andnot_si128(_mm_cmpeq_epi32(a, _mm_setzero_si128()), w) : w;
    auto over2 = [&](__m128i s) {
      const __m128i sa = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
      const __m128i dk = _mm_srli_epi16(_mm_mullo_epi16(under2, _mm_sub_epi16(c256, sa)), 8);
      return _mm_and_si128(_mm_add_epi16(s, dk), low8);
    };
    const __m128i lo = over2(_mm_unpacklo_epi8(k, _mm_setzero_si128()));
    const __m128i hi = over2(_mm_unpackhi_epi8(k, _mm_setzero_si128()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
  }
  for (; i < m; ++i) dst[i] = one(src[i]);
  return true;
}

// A nearest run of a 32-bit image onto a 32-bit target that stays within
// one stretch of the image: the words themselves (what the sampler and the
// store routine would write). False when the run needs the general walk.
bool copyWords32(FillSource* fill, int32_t x0, int32_t x1, bool forceOpaque) {
  const BitmapFillData* d = fill->bitmapData();
  Rasterizer* r = fill->rasterizer;
  if (!d->directWrite || r->pixelFormat() == 0 || !d->lockedImage || (d->samplingFlags & 1)) return false;
  const FillSource::PixelSampling& k = rowSampling(fill);
  const ImageView img(k);
  if (img.format != BitmapImage::kArgb32) return false;
  SPOINT q = (d->translateX || d->translateY)
                 ? d->inverse.transformPointWithOrigin(int32_t(d->translateX), int32_t(d->translateY),
                                                       {fixed16(x0), fixed16(r->currentRow())})
                 : runStart(d, k, x0, r->currentRow());
  int64_t u = q.x, v = q.y;
  if (d->samplingFlags & 2) {
    u += d->centreU;
    v += d->centreV;
  }
  int64_t n = x1 - x0;
  int64_t limit = copyLimit(img.w, d->fillStyle & 1), vlimit = copyLimit(img.h, d->fillStyle & 1);
  auto* dst = reinterpret_cast<uint32_t*>(r->rowPointer()) + r->xOrigin() + x0;
  uint32_t force = forceOpaque ? 0xff000000u : 0;
  auto at = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  if (d->stepU != 65536 || d->stepV != 0) {
    // Scaled or turned: the walk is straight, so when both ends lie inside
    // (no wrap, no clamp) every position between does. An image read while
    // its own pixels are written goes through the walk, whose order of
    // reads and writes decides what it sees.
    int64_t ue = u + (n - 1) * d->stepU, ve = v + (n - 1) * d->stepV;
    if (std::min(u, ue) < 0 || std::min(v, ve) < 0 || std::max(u, ue) >= limit || std::max(v, ve) >= vlimit)
      return false;
    if (img.rowBytes <= 0 || (img.rowBytes & 3) != 0 || clampEnd(r, x0, x1, 4) != x1) return false;
    const uint8_t* imageEnd = img.bits + int64_t(img.h - 1) * img.rowBytes + int64_t(img.w) * 4;
    if (at(dst) < at(imageEnd) && at(img.bits) < at(dst + n)) return false;
    const SampleImage sample{reinterpret_cast<const uint32_t*>(img.bits), img.w, img.h, int32_t(img.rowBytes / 4)};
    nearestWordsInside(sample, int32_t(u), int32_t(v), d->stepU, d->stepV, int32_t(n), dst, force);
    return true;
  }
  if (u < 0 || v < 0 || v >= vlimit || u + (n - 1) * 65536 >= limit) return false;
  if (clampEnd(r, x0, x1, 4) != x1) return false;
  const auto* src = reinterpret_cast<const uint32_t*>(img.bits + (v >> 16) * img.rowBytes) + (u >> 16);
  int64_t i = 0;
  // Four words at a time, unless the rows overlap (an image drawn onto its
  // own pixels), where the word-by-word order decides what is read.
  if (at(dst + n) <= at(src) || at(src + n) <= at(dst)) {
    const __m128i f = _mm_set1_epi32(int32_t(force));
    for (; i + 4 <= n; i += 4) {
      __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_or_si128(w, f));
    }
  }
  for (; i < n; ++i) dst[i] = src[i] | force;
  return true;
}

void bitmapPaintRun(FillSource* fill, int32_t x0, int32_t x1, bool forceOpaque) {
  Rasterizer* r = fill->rasterizer;
  if (!r->rowPointer()) return;
  if (copyWords32(fill, x0, x1, forceOpaque)) return;
  const BitmapFillData* d = fill->bitmapData();
  bool direct555 = d->directWrite && r->pixelFormat() == 0;
  bool raw = direct555 && d->lockedImage && d->lockedImage->format() == BitmapImage::kRgb555;
  bitmapWalkRun(fill, x0, x1, true, raw, [&](int32_t x, int32_t n, const ExpandedPixel* lanes) {
    if (raw) {
      // A 5-5-5 image onto a 5-5-5 target copies its values.
      int32_t end = clampEnd(r, x, x + n, 2);
      auto* p = reinterpret_cast<uint16_t*>(r->rowPointer()) + r->xOrigin();
      for (int32_t i = x; i < end; ++i)
        p[i] = uint16_t(lanes[i - x].red << 10 | lanes[i - x].green << 5 | lanes[i - x].blue);
    } else if (direct555 && !(n == 1 && (d->fillStyle & 1))) {
      directWrite555(fill, x, n, lanes);
    } else {
      // Single end pixels of a clipped fill go through the store routine.
      r->store()(r, x, x + n, lanes, forceOpaque);
    }
  });
}

void bitmapSamplePixel(FillSource* fill, int32_t x) {
  const BitmapFillData* d = fill->bitmapData();
  if (!d->lockedImage) return;
  Rasterizer* r = fill->rasterizer;
  const FillSource::PixelSampling& k = rowSampling(fill);
  const ImageView img(k);
  if (img.w < 1 || img.h < 1) return;
  SPOINT q = runStart(d, k, x, r->currentRow());
  int64_t u = q.x, v = q.y;
  if (d->samplingFlags & 2) {
    u += d->centreU;
    v += d->centreV;
  }
  bool bilinear = d->samplingFlags & 1;
  ExpandedPixel c;
  const AreaSampleSteps steps{d->stepU, d->stepV, d->rowStepU, d->rowStepV};
  if (bilinear && (d->samplingFlags & 4) && steps.applies()) {
    const AreaSampleImage ai{img.bits, img.rowBytes, img.format, img.w, img.h, img.table};
    areaSample(ai, d->fillStyle & 1, fill->blendMode != 0, steps, u, v, 1, &c);
  } else if (d->fillStyle & 1) {
    c = bilinear ? bilinearClamped(img, int32_t(u), int32_t(v)) : clampedFetch(img, int32_t(u), int32_t(v));
  } else {
    int64_t wl = int64_t(std::min(img.w, 32766)) << 16;
    int64_t hl = int64_t(std::min(img.h, 32766)) << 16;
    u %= wl;
    if (u < 0) u += wl;
    v %= hl;
    if (v < 0) v += hl;
    c = bilinear ? bilinearAt(img, int32_t(u), int32_t(v), img.w, img.h)
                 : fetch(img, int32_t(u >> 16), int32_t(v >> 16));
  }
  if (d->colorTable) ColorLookupTable::apply(*d->colorTable, &c, 1);
  fill->color = c;
}

void bitmapSampleClipped32(FillSource* fill, int32_t x) {
  // bitmapSamplePixel's clamped fetch or sample of a clipped 32-bit image
  // through a fixed-point inverse without a colour table, with no dispatch
  // on the rest. The centre offsets are zero where they are not used.
  const BitmapFillData* d = fill->bitmapData();
  if (!d->lockedImage) return;
  const FillSource::PixelSampling& k = rowSampling(fill);
  const MATRIX& m = d->inverse;
  if (k.format != BitmapImage::kArgb32 || m.isFloat() || d->colorTable || !(d->fillStyle & 1) ||
      (d->samplingFlags & 4)) {
    bitmapSamplePixel(fill, x);
    return;
  }
  if (k.width < 1 || k.height < 1) return;
  const int32_t u = addWrapped(addWrapped(k.rowU, timesColumn(m.a, x)), d->centreU);
  const int32_t v = addWrapped(addWrapped(k.rowV, timesColumn(m.b, x)), d->centreV);
  if (d->samplingFlags & 1) {
    fill->color = bilinearClamped(ImageView(k), u, v);
  } else {
    const int64_t y = std::clamp(v >> 16, 0, k.height - 1);
    const auto* row = reinterpret_cast<const uint32_t*>(k.bits + y * k.rowBytes);
    fill->color = lanesOf(row[std::clamp(u >> 16, 0, k.width - 1)]);
  }
}

// ---- gradients ----

namespace {

// The 8 x 8 ordered dither of the float producers, entries / 64.
constexpr uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

inline int32_t spreadIndex(int32_t i, int spread) {
  switch (spread) {
    case 1:
      if (i & 256) i ^= 255;
      return i & 255;
    case 2: return i & 255;
    default: return std::clamp(i, 0, 256);
  }
}

inline float spreadFloat(float t, int spread) {
  switch (spread) {
    case 1: {
      float a = std::fabs(t);
      float whole = std::floor(a);
      float frac = a - whole;
      return (int64_t(whole) & 1) ? 1.0f - frac : frac;
    }
    case 2: return t - std::floor(t);
    default: return std::clamp(t, 0.0f, 1.0f);
  }
}

inline ExpandedPixel floatRampColor(const FloatRampEntry* ramp, float t, int32_t x, int32_t y) {
  float d = t >= 1.0f ? 255.99997f : t * 256.0f;
  int32_t e = int32_t(std::floor(d));
  e = std::clamp(e, 0, 255);
  float w = d - float(e);
  float dither = kBayer8[y & 7][x & 7] / 64.0f;
  const FloatRampEntry& a = ramp[e];
  const FloatRampEntry& b = ramp[e + 1];
  auto lane = [&](float ca, float cb) {
    return uint16_t(std::clamp(std::floor(dither + ca + (cb - ca) * w), 0.0f, 255.0f));
  };
  return {lane(a.blue, b.blue), lane(a.green, b.green), lane(a.red, b.red), lane(a.alpha, b.alpha)};
}

// Focal parameter of the gradient square position (u, v) (2^22 the radius).
inline double focalParameter(double f, double x, double y) {
  double e = 1.0 / (1.0 - f * f);
  double first = f * x * e;
  return first + std::sqrt(e * (x * x + y * y) + first * first);
}

}  // namespace

void gradientRun(const GradientFillData& g, int32_t x0, int32_t y, int32_t count, bool useFloat,
                 ExpandedPixel* out) {
  SPOINT p = g.inverse.transformPoint({x0 * 256, y * 256});
  int64_t u = p.x, v = p.y;
  int32_t du = g.inverse.a >> 8, dv = g.inverse.b >> 8;
  int spread = (g.spreadAndInterpolation >> 2) & 3;
  double f = std::clamp<int>(g.focal, -250, 250) / 256.0;
  if (useFloat && g.floatRamp) {
    for (int32_t i = 0; i < count; ++i, u += du, v += dv) {
      float t;
      if (g.type == 16) t = float(u) * 0x1p-23f + 0.5f;
      else t = float(focalParameter(g.type == 19 ? f : 0.0, double(u) / 4194304.0 - (g.type == 19 ? f : 0.0),
                                    double(v) / 4194304.0));
      out[i] = floatRampColor(g.floatRamp, spreadFloat(t, spread), x0 + i, y);
    }
    return;
  }
  const uint32_t* ramp = g.ramp;
  if (!ramp) {
    std::fill(out, out + count, ExpandedPixel{});
    return;
  }
  if (g.type == 16) {
    if (g.inverse.a >= 0 && g.inverse.a <= 255) {
      int32_t i = u < -4194304 && spread == 0 ? 0 : spreadIndex(int32_t((u >> 15) + 128), spread);
      std::fill(out, out + count, lanesOf(ramp[i]));
      return;
    }
    for (int32_t k = 0; k < count; ++k, u += du) {
      int32_t i = u < -4194304 && spread == 0 ? 0 : spreadIndex(int32_t((u >> 15) + 128), spread);
      out[k] = lanesOf(ramp[i]);
    }
    return;
  }
  if (g.type == 18) {
    // The integer root follows the radius from pixel to pixel in a few
    // steps; the run's first one starts from the floating root, not from 0
    // (a climb of up to 256 steps at every run start).
    int32_t root = -1;
    for (int32_t k = 0; k < count; ++k, u += du, v += dv) {
      int64_t U = u >> 14, V = v >> 14;
      int64_t n = std::min<int64_t>(U * U + V * V, 65535);
      if (root < 0) root = int32_t(std::sqrt(double(n)));
      while ((root + 1) * (root + 1) <= n) ++root;
      while (root * root > n) --root;
      out[k] = lanesOf(ramp[std::clamp(root, 0, 256)]);
    }
    return;
  }
  // Focal: the first term and the radicand advance by differences; the root
  // is exact every 16 pixels and refined by Newton steps in between.
  double e = 1.0 / (1.0 - f * f);
  double x = double(u) / 4194304.0 - f, yy = double(v) / 4194304.0;
  double sx = du / 4194304.0, sy = dv / 4194304.0;
  double first = f * x * e, dFirst = f * sx * e;
  double rad = e * (x * x + yy * yy) + first * first;
  // rad(k) is quadratic in k: first and second differences.
  double a2 = e * (sx * sx + sy * sy) + dFirst * dFirst;
  double dRad = e * (2 * x * sx + sx * sx + 2 * yy * sy + sy * sy) + 2 * first * dFirst + dFirst * dFirst;
  double ddRad = 2 * a2;
  double root = std::sqrt(std::max(rad, 0.0));
  for (int32_t k = 0; k < count; ++k) {
    int32_t remaining = count - k;
    if (k == 0 || (remaining & 16)) {
      root = std::sqrt(std::max(rad, 0.0));
    } else if (root > 0) {
      root = (root + rad / root) / 2;
      root = (root + rad / root) / 2;
    } else {
      root = std::sqrt(std::max(rad, 0.0));
    }
    int32_t i = int32_t(std::rint((first + root) * 256));
    out[k] = lanesOf(ramp[spreadIndex(i, spread)]);
    first += dFirst;
    rad += dRad;
    dRad += ddRad;
  }
}

void gradientProduceRun(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* out) {
  Rasterizer* r = fill->rasterizer;
  gradientRun(*fill->gradientData(), x0, r->currentRow(), x1 - x0, r->factor() >= 8, out);
}

void gradientComposite(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes) {
  ExpandedPixel buf[kChunk];
  for (int32_t x = x0; x < x1; x += kChunk) {
    int32_t n = std::min(kChunk, x1 - x);
    gradientProduceRun(fill, x, x + n, buf);
    sourceOver(buf, lanes + (x - x0), n);
  }
}

void gradientPaintRun(FillSource* fill, int32_t x0, int32_t x1, bool forceOpaque) {
  Rasterizer* r = fill->rasterizer;
  if (!r->rowPointer()) return;
  ExpandedPixel buf[kChunk];
  for (int32_t x = x0; x < x1; x += kChunk) {
    int32_t n = std::min(kChunk, x1 - x);
    gradientProduceRun(fill, x, x + n, buf);
    r->store()(r, x, x + n, buf, forceOpaque);
  }
}

void gradientSamplePixel(FillSource* fill, int32_t x) {
  const GradientFillData& g = *fill->gradientData();
  if (!g.ramp) return;
  SPOINT p = g.inverse.transformPoint({x * 256, fill->rasterizer->currentRow() * 256});
  int spread = (g.spreadAndInterpolation >> 2) & 3;
  int32_t t;
  if (g.type == 16) {
    t = (p.x >> 15) + 128;
  } else if (g.type == 18) {
    t = fixedPointLength(p) >> 14;
  } else {
    double f = std::clamp<int>(g.focal, -250, 250) / 256.0;
    double X = p.x * 0x1p-22 - f, Y = p.y * 0x1p-22;
    double gg = 1.0 / (1.0 - f * f), e = f * X * gg;
    t = int32_t(std::rint((e + std::sqrt(e * e + gg * (X * X + Y * Y))) * 256));
  }
  fill->color = lanesOf(g.ramp[spreadIndex(t, spread)]);
}

void gradientSamplePixelFloat(FillSource* fill, int32_t x) {
  const GradientFillData& g = *fill->gradientData();
  if (!g.floatRamp) return;
  int32_t y = fill->rasterizer->currentRow();
  SPOINT p = g.inverse.transformPoint({x * 256, y * 256});
  int spread = (g.spreadAndInterpolation >> 2) & 3;
  float t;
  if (g.type == 16) {
    t = float(p.x) * 0x1p-23f + 0.5f;
  } else {
    double f = g.type == 19 ? std::clamp<int>(g.focal, -250, 250) / 256.0 : 0.0;
    t = float(focalParameter(f, p.x * 0x1p-22 - f, p.y * 0x1p-22));
  }
  fill->color = floatRampColor(g.floatRamp, spreadFloat(t, spread), x, y);
}

// ---- projected bitmaps ----

void projectedRun(FillSource* fill, int32_t x0, int32_t count, ExpandedPixel* out) {
  const ProjectedFillData& p = *fill->projectedData();
  const BitmapImage* image = p.lockedImage;
  if (!image || count <= 0) {
    std::fill(out, out + std::max(count, 0), ExpandedPixel{});
    return;
  }
  const ImageView img(image);
  const double y = fill->rasterizer->currentRow() + 0.5, x = x0 + 0.5;
  const double(&m)[3][3] = p.rows;
  double nu = m[0][0] * x + m[0][1] * y + m[0][2];
  double nv = m[1][0] * x + m[1][1] * y + m[1][2];
  double w = m[2][0] * x + m[2][1] * y + m[2][2];
  // Positions are kept a pixel beyond the image on each side (the taps
  // clamp to its edge there), so the 16.16 form never overflows.
  const double uMax = double(img.w) + 1, vMax = double(img.h) + 1;
  for (int32_t i = 0; i < count; ++i) {
    ExpandedPixel c{};
    if (w > 0) {
      const double u = std::clamp(nu / w, -1.0, uMax), v = std::clamp(nv / w, -1.0, vMax);
      if (p.smoothed) {
        // Taps around the pixel centre: image pixel i's centre is i + 0.5.
        c = bilinearClamped(img, int32_t(std::floor((u - 0.5) * 65536.0)), int32_t(std::floor((v - 0.5) * 65536.0)));
      } else {
        c = fetch(img, std::clamp(int32_t(std::floor(u)), 0, img.w - 1), std::clamp(int32_t(std::floor(v)), 0, img.h - 1));
      }
    }
    out[i] = c;
    nu += m[0][0];
    nv += m[1][0];
    w += m[2][0];
  }
  if (p.colorTable) ColorLookupTable::apply(*p.colorTable, out, size_t(count));
}

void projectedPaintRun(FillSource* fill, int32_t x0, int32_t x1, bool forceOpaque) {
  Rasterizer* r = fill->rasterizer;
  if (!r->rowPointer()) return;
  ExpandedPixel buf[kChunk];
  for (int32_t x = x0; x < x1; x += kChunk) {
    const int32_t n = std::min(kChunk, x1 - x);
    projectedRun(fill, x, n, buf);
    r->store()(r, x, x + n, buf, forceOpaque);
  }
}

void projectedComposite(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes) {
  ExpandedPixel buf[kChunk];
  for (int32_t x = x0; x < x1; x += kChunk) {
    const int32_t n = std::min(kChunk, x1 - x);
    projectedRun(fill, x, n, buf);
    sourceOver(buf, lanes + (x - x0), n);
  }
}

void projectedSamplePixel(FillSource* fill, int32_t x) { projectedRun(fill, x, 1, &fill->color); }

// ---- shaders ----

void shaderRun(FillSource* fill, int32_t x0, int32_t count, ExpandedPixel* out) {
  const ShaderFillData& s = *fill->shaderData();
  Rasterizer* r = fill->rasterizer;
  ShaderInstance* inst = s.contexts ? s.contexts->instance(r->bandIndex() + 1) : nullptr;
  if (!inst) {
    std::fill(out, out + count, ExpandedPixel{});
    return;
  }
  SPOINT p = s.inverse.transformPoint({fixed16(x0), fixed16(r->currentRow())});
  float u = float(int64_t(p.x) + s.centreU) / 65536.0f, v = float(int64_t(p.y) + s.centreV) / 65536.0f;
  float du = float(s.inverse.a) / 65536.0f, dv = float(s.inverse.b) / 65536.0f;
  inst->run(u + 0.5f, v + 0.5f, du, dv, count, out);
  if (s.colorTable) ColorLookupTable::apply(*s.colorTable, out, size_t(count));
}

void shaderComposite(FillSource* fill, int32_t x0, int32_t x1, ExpandedPixel* lanes) {
  ExpandedPixel buf[kChunk];
  for (int32_t x = x0; x < x1; x += kChunk) {
    int32_t n = std::min(kChunk, x1 - x);
    shaderRun(fill, x, n, buf);
    sourceOver(buf, lanes + (x - x0), n);
  }
}

void shaderSamplePixel(FillSource* fill, int32_t x) { shaderRun(fill, x, 1, &fill->color); }

// ---- ramps ----

namespace {
double srgbChannelToLinear(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double linearChannelToSrgb(double c) {
  return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}
uint32_t mapRgb(uint32_t argb, double (*fn)(double)) {
  uint32_t out = argb & 0xff000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    double c = ((argb >> shift) & 255) / 255.0;
    out |= uint32_t(std::clamp(fn(c) * 255.0, 0.0, 255.0)) << shift;
  }
  return out;
}
}  // namespace

uint32_t srgbToLinear(uint32_t argb) { return mapRgb(argb, srgbChannelToLinear); }
uint32_t linearToSrgb(uint32_t argb) { return mapRgb(argb, linearChannelToSrgb); }

namespace {

// The stop walk shared by both ramps: for each position 0..256 the colours
// and positions of the stops on either side (never more than one stop
// passed per position; before the first ratio and after the last one the
// colour repeats).
template <typename Color, typename Convert, typename Emit>
void walkStops(const GradientRecord& rec, Convert convert, Emit emit) {
  Color from = convert(rec.colors[0]), to = from;
  int fromPos = 0, toPos = rec.ratios[0], next = 1;
  for (int i = 0; i <= 256; ++i) {
    if (toPos < i) {
      from = to;
      fromPos = toPos;
      if (next < rec.count) {
        to = convert(rec.colors[next]);
        toPos = rec.ratios[next];
        ++next;
      } else {
        toPos = 256;
      }
    }
    emit(i, from, to, fromPos, toPos);
  }
}

}  // namespace

void buildGradientRamp(const GradientRecord& rec, GradientRamp& ramp, int interpolation) {
  bool lin = interpolation == 1;
  if (rec.count == 0) {
    std::fill(ramp, ramp + 257, 0u);
    return;
  }
  auto convert = [lin](uint32_t c) { return lin ? srgbToLinear(c) : c; };
  walkStops<uint32_t>(rec, convert, [&](int i, uint32_t from, uint32_t to, int fromPos, int toPos) {
    int span = toPos - fromPos;
    uint32_t c;
    if (span < 1) {
      c = from;
    } else {
      c = 0;
      for (int shift = 0; shift <= 24; shift += 8) {
        int a = (from >> shift) & 255, b = (to >> shift) & 255;
        c |= uint32_t(((toPos - i) * a + (i - fromPos) * b) / span) << shift;
      }
    }
    if (lin) c = linearToSrgb(c);
    ramp[i] = c;
  });
  // Premultiplied as a row (alpha 0 gives 0, alpha 255 keeps the colour).
  premultiplyRow(ramp, 257);
}

void buildFloatGradientRamp(FloatRampEntry (&ramp)[257], const GradientRecord& rec,
                            int interpolation) {
  bool lin = interpolation == 1;
  if (rec.count == 0) {
    for (auto& e : ramp) e = {0, 0, 0, 0};
    return;
  }
  auto convert = [lin](uint32_t w) {
    uint32_t c = lin ? srgbToLinear(w) : w;
    return FloatRampEntry{float((c >> 16) & 255), float((c >> 8) & 255), float(c & 255), float(c >> 24)};
  };
  walkStops<FloatRampEntry>(rec, convert, [&](int i, FloatRampEntry from, FloatRampEntry to, int fromPos, int toPos) {
    float span = float(toPos - fromPos);
    FloatRampEntry c = from;
    if (span >= 1) {
      float wa = float(toPos - i), wb = float(i - fromPos);
      c = {(wa * from.red + wb * to.red) / span, (wa * from.green + wb * to.green) / span,
           (wa * from.blue + wb * to.blue) / span, (wa * from.alpha + wb * to.alpha) / span};
    }
    if (lin) {
      auto back = [](float v) { return float(linearChannelToSrgb(v / 255.0) * 255.0); };
      c.red = back(c.red);
      c.green = back(c.green);
      c.blue = back(c.blue);
    }
    if (c.alpha < 255) {
      if (c.alpha == 0) {
        c.red = c.green = c.blue = 0;
      } else {
        float k = (c.alpha + 1) / 255.0f;
        c.red *= k;
        c.green *= k;
        c.blue *= k;
      }
    }
    ramp[i] = c;
  });
}

}  // namespace tq
