/*
 * Moves, blends, masks, fills and scrolls pixels in the formats numbered 0, 1 and 2. A copy is
 * first clipped to source and destination rectangles of one size, then its buffers are locked and
 * its height is cut into bands, the last of which runs on the calling thread. Each band looks up a
 * row converter by destination and source format and steps through memory by signed strides, so
 * bottom-up buffers need no path of their own. The converter table is shared between threads and
 * is filled once, before the first lookup.
 */
#include "render/raster/pixel_copier.h"

#include <algorithm>
#include <mutex>
#include <cstring>
#include <vector>

#include <emmintrin.h>

#include "platform/threads/background_pool.h"
#include "render/pixels/pixel_spans.h"
#include "render/raster/fill_source.h"
#include "render/raster/rect_ops.h"

namespace tq {

namespace {

// Indexed [destination format][source format]. Written inside call_once and then just read, which
// lets several bands look up converters at once without a lock.
RowConverter gConverters[3][3];

inline uint32_t expand555(uint16_t v) { return expand555ToArgb(v); }

// Ordered dither to 5 bits a channel: the 4 x 4 matrix entry for the pixel's position is added
// before the low 3 bits are dropped. A channel of 100 gives 12 with an entry of 0 and 13 with an
// entry of 4.
inline uint16_t quantise(uint32_t argb, int32_t x, int32_t y) {
  int d = kDither4[(y & 3) * 4 + (x & 3)];
  // The clamp keeps a bright channel from spilling into its neighbour's bits: 255 plus an entry of
  // 1 is 256, and 256 >> 3 is 32, one more than 5 bits hold.
  auto q = [d](uint32_t c) { return uint16_t(std::min<uint32_t>((c + d) >> 3, 31)); };
  return uint16_t(q((argb >> 16) & 255) << 10 | q((argb >> 8) & 255) << 5 | q(argb & 255));
}

// Premultiplied source-over, two channels per multiplication: red with blue, then alpha with
// green. Each product is at most 255 x 256, so it stays inside its own 16 bits. Example:
// 0x80800000 over 0xff0000ff has k = 128, blue becomes 255 x 128 >> 8 = 127, alpha 128 + 127 =
// 255, and the result is 0xff80007f. The sums stay within 255 as long as no source colour exceeds
// its alpha.
inline uint32_t blendOver(uint32_t s, uint32_t t) {
  uint32_t a = s >> 24;
  if (a == 255) return s;
  if (a == 0) return t;
  uint32_t k = 256 - a;
  uint32_t rb = (s & 0x00ff00ff) + ((((t & 0x00ff00ff) * k) >> 8) & 0x00ff00ff);
  uint32_t ag = ((s >> 8) & 0x00ff00ff) + (((((t >> 8) & 0x00ff00ff) * k) >> 8) & 0x00ff00ff);
  return (rb & 0x00ff00ff) | ((ag & 0x00ff00ff) << 8);
}

const uint32_t* words(const uint8_t* p) { return reinterpret_cast<const uint32_t*>(p); }
uint32_t* words(uint8_t* p) { return reinterpret_cast<uint32_t*>(p); }
const uint16_t* halves(const uint8_t* p) { return reinterpret_cast<const uint16_t*>(p); }
uint16_t* halves(uint8_t* p) { return reinterpret_cast<uint16_t*>(p); }

// The memmove allows source and destination rows to overlap.
void copy16(const RowConvertArgs& a) { std::memmove(a.dst, a.src, size_t(a.count) * 2); }
void copy32(const RowConvertArgs& a) { std::memmove(a.dst, a.src, size_t(a.count) * 4); }
void opaqueTo555(const RowConvertArgs& a) {
  // The column passed is a.x + i, the destination's, so the dither pattern stays fixed to the
  // target wherever a copy or a band begins.
  for (int32_t i = 0; i < a.count; ++i) halves(a.dst)[i] = quantise(words(a.src)[i], a.x + i, a.y);
}
void blendTo555(const RowConvertArgs& a) {
  for (int32_t i = 0; i < a.count; ++i) {
    uint32_t s = words(a.src)[i];
    // Skipping matters beyond speed: writing the pixel back would dither its stored value a second
    // time and could shift it by a level.
    if ((s >> 24) == 0) continue;  // transparent leaves the destination
    uint32_t t = expand555(halves(a.dst)[i]);
    halves(a.dst)[i] = quantise(blendOver(s, t), a.x + i, a.y);
  }
}
void expandTo32(const RowConvertArgs& a) {
  for (int32_t i = 0; i < a.count; ++i) words(a.dst)[i] = expand555(halves(a.src)[i]);
}
// blendOver without its branches, so rows that do not overlap run several
// pixels a step: an opaque source gives itself exactly (k = 1 leaves
// nothing of the target), a transparent one the target.
// The cheap cost model of -O2 leaves loops with a remainder scalar.
__attribute__((optimize("vect-cost-model=dynamic"))) void blendRowApart(const uint32_t* __restrict src,
                                                                          uint32_t* __restrict dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t s = src[i], t = dst[i];
    const uint32_t k = 256 - (s >> 24);
    const uint32_t rb = (s & 0x00ff00ff) + ((((t & 0x00ff00ff) * k) >> 8) & 0x00ff00ff);
    const uint32_t ag = ((s >> 8) & 0x00ff00ff) + (((((t >> 8) & 0x00ff00ff) * k) >> 8) & 0x00ff00ff);
    const uint32_t o = (rb & 0x00ff00ff) | ((ag & 0x00ff00ff) << 8);
    // The select is needed for source words with alpha 0 but colour bits set: there k = 256 keeps
    // the whole target, and the source's colour would be added on top of it.
    dst[i] = (s >> 24) == 0 ? t : o;
  }
}
void blendTo32(const RowConvertArgs& a) {
  // Compared as integers over whole byte ranges. Rows that merely touch count as apart, while a
  // row blended onto itself counts as overlapping and takes the scalar loop.
  const uintptr_t s = uintptr_t(a.src), d = uintptr_t(a.dst), n = uintptr_t(a.count) * 4;
  if (a.count > 0 && (s + n <= d || d + n <= s)) {
    // The wide form reports how many leading pixels it has blended, and blendRowApart goes on from
    // there. Both pointers must advance by the same amount.
    const int32_t done = a.count >= 8 ? blendWordsOverWide(words(a.src), words(a.dst), a.count) : 0;
    blendRowApart(words(a.src) + done, words(a.dst) + done, a.count - done);
    return;
  }
  // A row of the same buffer: pixel by pixel, in order.
  for (int32_t i = 0; i < a.count; ++i) words(a.dst)[i] = blendOver(words(a.src)[i], words(a.dst)[i]);
}
void setOpaque(const RowConvertArgs& a) {
  // Long rows in 256-bit registers where there are some, then four words a
  // step (the same OR), then the rest one by one.
  const __m128i alpha = _mm_set1_epi32(int32_t(0xff000000u));
  const uintptr_t s = uintptr_t(a.src), d = uintptr_t(a.dst), n = uintptr_t(a.count) * 4;
  // The vector loops below read up to 16 words before storing them, so on overlapping rows a store
  // could change source words that a later step has yet to read.
  if (!(s + n <= d || d + n <= s)) {
    // Rows of one buffer that overlap: moved first, then made opaque.
    std::memmove(a.dst, a.src, size_t(a.count) * 4);
    for (int32_t i = 0; i < a.count; ++i) words(a.dst)[i] |= 0xff000000u;
    return;
  }
  int32_t i = a.count >= 32 ? orWordsWide(words(a.dst), words(a.src), a.count, 0xff000000u) : 0;
  // Both register pointers start where the wide form stopped and move in step with i, four words
  // per register, so the scalar tail can index by i again.
  const auto* src = reinterpret_cast<const __m128i*>(words(a.src) + i);
  auto* dst = reinterpret_cast<__m128i*>(words(a.dst) + i);
  for (; i + 16 <= a.count; i += 16, src += 4, dst += 4) {
    const __m128i v0 = _mm_loadu_si128(src), v1 = _mm_loadu_si128(src + 1);
    const __m128i v2 = _mm_loadu_si128(src + 2), v3 = _mm_loadu_si128(src + 3);
    _mm_storeu_si128(dst, _mm_or_si128(v0, alpha));
    _mm_storeu_si128(dst + 1, _mm_or_si128(v1, alpha));
    _mm_storeu_si128(dst + 2, _mm_or_si128(v2, alpha));
    _mm_storeu_si128(dst + 3, _mm_or_si128(v3, alpha));
  }
  for (; i + 4 <= a.count; i += 4, ++src, ++dst) _mm_storeu_si128(dst, _mm_or_si128(_mm_loadu_si128(src), alpha));
  for (; i < a.count; ++i) words(a.dst)[i] = words(a.src)[i] | 0xff000000u;
}

// Fills count words with one value: 16 words a step in four 16-byte
// stores, then the rest.
void fillWords(uint32_t* p, int32_t count, uint32_t color) {
  // The stores are unaligned ones, so p needs no 16-byte alignment. A count of zero or less writes
  // nothing.
  const __m128i v = _mm_set1_epi32(int32_t(color));
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 4), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 8), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i + 12), v);
  }
  for (; i < count; ++i) p[i] = color;
}

// The arguments of one copyRows call, one band of a copy. A pool thread gets its address, so it
// has to outlive the job; copyPixels keeps the records on its stack and waits before returning.
struct CopyJob {
  PixelCopier* copier;
  PixelBuffer* dst;
  SRECT src, dstRect, alphaRect;
  PixelBuffer* alpha;
  bool copyMode, useAlpha;
};

}  // namespace

static void fillConverters();

void registerRowConverters() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Threads that arrive during the first call wait in call_once until the table is complete, so
    // none of them sees it half filled.
    fillConverters();
    setBackgroundJobFunction(kJobSurfaceFilterPass, pixelCopyJob);
  });
}

// Row 2 differs from row 1 in the opaque source: format 2 needs a true alpha, so setOpaque writes
// 255, whereas a format 1 target takes the words as they are. Formats 0 and 1 as source replace
// the target; format 2 blends.
static void fillConverters() {
  gConverters[0][0] = copy16;
  gConverters[0][1] = opaqueTo555;
  gConverters[0][2] = blendTo555;
  gConverters[1][0] = expandTo32;
  gConverters[1][1] = copy32;
  gConverters[1][2] = blendTo32;
  gConverters[2][0] = expandTo32;
  gConverters[2][1] = setOpaque;
  gConverters[2][2] = blendTo32;
}

// Gives null for a format outside 0..2, which callers have to test. Registering here means that a
// lookup works even if nobody has registered before.
RowConverter rowConverter(int dst, int src) {
  if (dst < 0 || dst > 2 || src < 0 || src > 2) return nullptr;
  registerRowConverters();
  return gConverters[dst][src];
}

void pixelCopyJob(void* record) {
  auto* j = static_cast<CopyJob*>(record);
  j->copier->copyRows(j->dst, j->src, j->dstRect, j->alpha, j->alphaRect, j->copyMode, j->useAlpha);
}

// An answer of 0 marks a format without a fixed pixel size here; fillRect and scrollPixels use it
// to turn such buffers away.
int32_t bytesPerPixel(int32_t format) { return format == 0 ? 2 : (format == 1 || format == 2) ? 4 : 0; }

// Does not check p against the width or height, so callers clip first. Adding the stride moves one
// image row down in either orientation: in a bottom-up buffer of 10 rows, y = 0 is memory row 9
// and the stride is negative.
uint8_t* pixelAddress(PixelBuffer* b, SPOINT p, int32_t* stride) {
  uint8_t* bits = b->bits();
  if (!bits) return nullptr;
  int64_t rb = b->rowBytes();
  int64_t row = b->isBottomUp() ? int64_t(b->height()) - 1 - p.y : p.y;
  int64_t offset = row * rb + int64_t(p.x + b->originX()) * bytesPerPixel(b->format());
  if (row * rb > INT32_MAX || row * rb < INT32_MIN || offset > INT32_MAX || offset < 0) return nullptr;
  if (stride) *stride = int32_t(b->isBottomUp() ? -rb : rb);
  return bits + offset;
}

// Works in 64 bits, so that extreme coordinates cannot overflow, and takes source corners in
// either order. Example in x: source 0..10 of an 8-wide image at destination -3 is cut to 0..8,
// which lands on -3..5; the destination is cut to 0..5, and the source follows to 3..8.
bool clipCopyRects(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, const SRECT& srcRect,
                   SPOINT dstPoint, SRECT* outSrc, SRECT* outDst) {
  auto sat = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  int64_t sx0 = std::min(srcRect.xmin, srcRect.xmax), sx1 = std::max(srcRect.xmin, srcRect.xmax);
  int64_t sy0 = std::min(srcRect.ymin, srcRect.ymax), sy1 = std::max(srcRect.ymin, srcRect.ymax);
  int64_t cx0 = std::max<int64_t>(sx0, 0), cy0 = std::max<int64_t>(sy0, 0);
  int64_t cx1 = std::min<int64_t>(sx1, srcW), cy1 = std::min<int64_t>(sy1, srcH);
  if (cx0 >= cx1 || cy0 >= cy1) return false;
  int64_t dx0 = int64_t(dstPoint.x) + (cx0 - sx0), dy0 = int64_t(dstPoint.y) + (cy0 - sy0);
  int64_t dx1 = dx0 + (cx1 - cx0), dy1 = dy0 + (cy1 - cy0);
  int64_t ex0 = std::max<int64_t>(dx0, 0), ey0 = std::max<int64_t>(dy0, 0);
  int64_t ex1 = std::min<int64_t>(dx1, dstW), ey1 = std::min<int64_t>(dy1, dstH);
  if (ex0 >= ex1 || ey0 >= ey1) return false;
  // What the destination lost at each edge is taken off the source too, which keeps the pixels
  // paired.
  cx0 += ex0 - dx0;
  cy0 += ey0 - dy0;
  cx1 -= dx1 - ex1;
  cy1 -= dy1 - ey1;
  if (outSrc) *outSrc = {sat(cx0), sat(cx1), sat(cy0), sat(cy1)};
  if (outDst) *outDst = {sat(ex0), sat(ex1), sat(ey0), sat(ey1)};
  return (cx1 - cx0) == (ex1 - ex0) && (cy1 - cy0) == (ey1 - ey0);
}

// Both rectangles are changed only on success. Example in x: width 10, source -2..8, destination
// 5..15, buffer width 12. The source becomes 0..8, the destination 7..15 and then 7..12, and the
// source ends as 0..5.
bool clipFilterRects(int32_t width, int32_t height, PixelBuffer* buffer, SRECT& source, SRECT& dest) {
  if (!buffer || source.isEmpty() || dest.isEmpty()) return false;
  auto degenerate = [](const SRECT& r) { return r.isEmpty() || r.xmin >= r.xmax || r.ymin >= r.ymax; };
  SRECT s;
  rectIntersect(s, source, SRECT{0, width, 0, height});
  if (degenerate(s)) return false;
  // The destination follows the source's clipping, then the buffer's.
  int64_t t0x = int64_t(dest.xmin) + (s.xmin - source.xmin), t1x = int64_t(dest.xmax) - (source.xmax - s.xmax);
  int64_t t0y = int64_t(dest.ymin) + (s.ymin - source.ymin), t1y = int64_t(dest.ymax) - (source.ymax - s.ymax);
  int64_t c0x = std::max<int64_t>(t0x, 0), c1x = std::min<int64_t>(t1x, buffer->width());
  int64_t c0y = std::max<int64_t>(t0y, 0), c1y = std::min<int64_t>(t1y, buffer->height());
  if (c0x >= c1x || c0y >= c1y) return false;
  int64_t s0x = s.xmin + (c0x - t0x), s1x = s.xmax - (t1x - c1x);
  int64_t s0y = s.ymin + (c0y - t0y), s1y = s.ymax - (t1y - c1y);
  // No scaling is done here: rectangles that came in with different sizes still differ after equal
  // cuts, and are refused.
  if (s0x >= s1x || s0y >= s1y || s1x - s0x != c1x - c0x || s1y - s0y != c1y - c0y) return false;
  source = {int32_t(s0x), int32_t(s1x), int32_t(s0y), int32_t(s1y)};
  dest = {int32_t(c0x), int32_t(c1x), int32_t(c0y), int32_t(c1y)};
  return true;
}

// srcA and srcB are two clippings of one source. Both shrink to their common part, and each
// destination edge moves by as much as its own source edge, so a source pixel keeps its place in
// both targets. If srcA starts at 2 and srcB at 5, both start at 5 and dstA moves by 3.
bool alignCopyRects(SRECT& srcA, SRECT& dstA, SRECT& srcB, SRECT& dstB) {
  auto inner = [](int32_t& a, int32_t& b, int32_t& da, int32_t& db, bool isMin) {
    int32_t v = isMin ? std::max(a, b) : std::min(a, b);
    da += v - a;
    db += v - b;
    a = b = v;
  };
  inner(srcA.xmin, srcB.xmin, dstA.xmin, dstB.xmin, true);
  inner(srcA.ymin, srcB.ymin, dstA.ymin, dstB.ymin, true);
  inner(srcA.xmax, srcB.xmax, dstA.xmax, dstB.xmax, false);
  inner(srcA.ymax, srcB.ymax, dstA.ymax, dstB.ymax, false);
  auto ok = [](const SRECT& r) { return r.xmin < r.xmax && r.ymin < r.ymax; };
  return ok(srcA) && ok(dstA) && ok(srcB) && ok(dstB);
}

void maskRow(uint32_t* row, const uint32_t* mask, int32_t count) {
  // Four pixels a step, the same (c x a) >> 8 per channel in 16-bit lanes;
  // alpha 255 keeps the pixel as the per-pixel form does.
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi32(255);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i a = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i)), 24);
    // Copies the alpha into both 16-bit halves of its pixel; the unpacks below then spread it over
    // that pixel's four channel lanes.
    const __m128i aa = _mm_or_si128(a, _mm_slli_epi32(a, 16));
    const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi32(aa, aa)), 8);
    const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi32(aa, aa)), 8);
    // Full alpha needs the original pixel, as the product falls one short: 255 x 255 >> 8 is 254.
    const __m128i keep = _mm_cmpeq_epi32(a, full);
    const __m128i out = _mm_or_si128(_mm_and_si128(keep, p), _mm_andnot_si128(keep, _mm_packus_epi16(lo, hi)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), out);
  }
  for (; i < count; ++i) {
    uint32_t a = mask[i] >> 24;
    if (a == 255) continue;
    if (a == 0) {
      row[i] = 0;
      continue;
    }
    uint32_t p = row[i];
    row[i] = ((((p >> 24) * a) >> 8) << 24) | (((((p >> 16) & 255) * a) >> 8) << 16) |
             (((((p >> 8) & 255) * a) >> 8) << 8) | (((p & 255) * a) >> 8);
  }
}

// Takes no lock; copyPixels locks the buffer for each copy. A null source leaves the size at 0 x
// 0, so clipping rejects every copy.
PixelCopier::PixelCopier(PixelBuffer* source) : buffer_(source) {
  if (!source) return;
  width_ = source->width();
  height_ = source->height();
  format_ = source->format();
}

PixelCopier::PixelCopier(BitmapImage* source) : image_(source) {
  if (!source) return;
  width_ = source->width();
  height_ = source->height();
  switch (source->format()) {
    case BitmapImage::kRgb555: format_ = 0; break;
    case BitmapImage::kArgb32: format_ = source->hasAlpha() ? 2 : 1; break;
    default:
      // Indexed and source-backed pixels are not 32-bit words: reading them
      // as such would overrun their rows.
      unsupported_ = true;
      format_ = 2;
      break;
  }
  // Runs for unsupported formats as well, so the unlock in the destructor always has its matching
  // lock.
  source->lockBits(false);
}

PixelCopier::~PixelCopier() {
  if (image_) image_->unlockBits();
}

bool PixelCopier::sourceIsValid() const {
  if (buffer_) return buffer_->isValid();
  if (!image_ || unsupported_) return false;
  return image_->activeBits() != nullptr;
}

const uint8_t* PixelCopier::sourceRow(int32_t x, int32_t y, int32_t* stride) {
  if (buffer_) return pixelAddress(buffer_, {x, y}, stride);
  *stride = image_->rowBytes();
  return image_->activeBits() + int64_t(y) * image_->rowBytes() + int64_t(x) * bytesPerPixel(format_);
}

// Runs at the same time on several threads for one copier, so it must not write to members; the
// scratch row is local for that reason. The caller holds the locks and has clipped the rectangles
// to equal sizes.
void PixelCopier::copyRows(PixelBuffer* dst, const SRECT& src, const SRECT& d, PixelBuffer* alpha,
                           const SRECT& ar, bool copyMode, bool useAlpha) {
  int dstFormat = dst->format();
  // Masking gives any source a varying alpha, so a masked copy uses the converters for
  // premultiplied pixels.
  int index = useAlpha ? 2 : format_;
  RowConverter conv = rowConverter(dstFormat, index);
  if (copyMode && dstFormat == 2 && index == 2) conv = copy32;
  if (forceOpaque_ && dstFormat == 1 && index == 1) conv = setOpaque;
  // The source format is tested by itself because a masked copy looks up index 2 whatever format_
  // is.
  if (!conv || format_ > 2) return;
  if (src.isEmpty() || src.xmin >= src.xmax || src.ymin >= src.ymax) return;
  if (!dst->isValid() || !sourceIsValid()) return;
  int32_t w = src.xmax - src.xmin, h = src.ymax - src.ymin;
  int32_t ds = 0, ss = 0, as = 0;
  uint8_t* drow = pixelAddress(dst, {d.xmin, d.ymin}, &ds);
  const uint8_t* srow = sourceRow(src.xmin, src.ymin, &ss);
  if (!drow || !srow) return;
  if (!useAlpha) {
    for (int32_t i = 0; i < h; ++i)
      conv({drow + int64_t(i) * ds, srow + int64_t(i) * ss, w, d.ymin + i, d.xmin});
    return;
  }
  const uint8_t* arow = pixelAddress(alpha, {ar.xmin, ar.ymin}, &as);
  if (!arow) return;
  // Masking needs 32-bit pixels and must leave the source alone, so each row is first brought to
  // premultiplied words here, masked in place, and then converted to the destination.
  std::vector<uint32_t> scratch(size_t(w) + 1);
  RowConverter toArgb = rowConverter(2, format_);
  for (int32_t i = 0; i < h; ++i) {
    const uint8_t* s = srow + int64_t(i) * ss;
    if (format_ == 2) std::memcpy(scratch.data(), s, size_t(w) * 4);
    else toArgb({reinterpret_cast<uint8_t*>(scratch.data()), s, w, d.ymin + i, d.xmin});
    maskRow(scratch.data(), words(arow + int64_t(i) * as), w);
    conv({drow + int64_t(i) * ds, reinterpret_cast<uint8_t*>(scratch.data()), w, d.ymin + i, d.xmin});
  }
}

// Clips, locks, splits into bands and waits for them. False means that nothing was copied: the
// rectangles left no pixels or a lock failed.
bool PixelCopier::copyPixels(PixelBuffer* dst, const SRECT& srcRect, SPOINT dstPoint,
                             PixelBuffer* alpha, const SPOINT* alphaPoint, bool copyMode,
                             SRECT* outDst, BackgroundThreadPool* pool, int maxThreads) {
  if (!dst) return false;
  registerRowConverters();
  // A mask counts only with a point and a 32-bit format, since maskRow reads its alpha from whole
  // words. Otherwise the copy goes ahead unmasked.
  bool useAlpha = alpha && alpha->isValid() && alphaPoint && alpha->format() != 0;
  if (srcRect.isEmpty() || srcRect.xmin == srcRect.xmax || srcRect.ymin == srcRect.ymax) return false;
  SRECT s, d;
  if (!clipCopyRects(width_, height_, dst->width(), dst->height(), srcRect, dstPoint, &s, &d)) return false;
  SRECT as, ad;
  if (useAlpha) {
    // The mask is read at the alpha point for the source rectangle.
    SRECT shifted{srcRect.xmin, srcRect.xmax, srcRect.ymin, srcRect.ymax};
    SRECT s2, a2;
    if (!clipCopyRects(width_, height_, alpha->width(), alpha->height(), shifted, *alphaPoint, &s2, &a2))
      return false;
    SRECT d2 = d;
    // The mask has its own size and may cover less of the source than the destination does, so the
    // copy shrinks to the part both cover.
    if (!alignCopyRects(s, d, s2, a2)) return false;
    (void)d2;
    as = s2;
    ad = a2;
  }
  // Stored before any lock is tried, so it can be set even when the call then returns false.
  if (outDst) *outDst = d;
  bool srcLocked = false, dstLocked = false, alphaLocked = false;
  auto unlockAll = [&] {
    if (alphaLocked) alpha->unlock(0);
    if (dstLocked) dst->unlock(0);
    if (srcLocked) buffer_->unlock(0);
  };
  // An image source was locked by the constructor, so only a buffer source is locked here.
  if (buffer_ && !(srcLocked = buffer_->lock(&s, 0))) return false;
  if (!(dstLocked = dst->lock(&d, 0))) {
    unlockAll();
    return false;
  }
  if (useAlpha && !(alphaLocked = alpha->lock(&ad, 0))) {
    unlockAll();
    return false;
  }
  int32_t h = d.ymax - d.ymin;
  BackgroundThread* threads[16];
  int n = 0;
  // An area of 65536 pixels, such as 256 x 256, or less stays on this thread. At most 15 threads
  // are asked for, which leaves the sixteenth job record for the caller's own band.
  if (pool && int64_t(d.xmax - d.xmin) * h > 65536)
    n = pool->acquireIdleThreads(std::min(maxThreads, 15), threads, true);
  CopyJob jobs[16];
  // The last band takes the remainder: 10 rows with 3 threads give bands of 2, 2, 2 and 4. With
  // fewer rows than bands, band is 0, the posted jobs are empty and copyRows returns at once.
  int32_t band = h / (n + 1);
  for (int i = 0; i <= n; ++i) {
    int32_t y0 = i * band, y1 = i == n ? h : (i + 1) * band;
    CopyJob& j = jobs[i];
    j = {this, dst, {s.xmin, s.xmax, s.ymin + y0, s.ymin + y1}, {d.xmin, d.xmax, d.ymin + y0, d.ymin + y1},
         {ad.xmin, ad.xmax, ad.ymin + y0, ad.ymin + y1}, alpha, copyMode, useAlpha};
    if (i < n) threads[i]->post(kJobSurfaceFilterPass, &j);
  }
  copyRows(dst, jobs[n].src, jobs[n].dstRect, alpha, jobs[n].alphaRect, copyMode, useAlpha);
  // Has to come before the unlock and the return, because the threads still use the locked bits
  // and the records on this stack.
  for (int i = 0; i < n; ++i) threads[i]->waitDone();
  (void)as;
  unlockAll();
  return true;
}

void fillRect(PixelBuffer* buffer, const SRECT& rect, uint32_t color) {
  if (!buffer || !buffer->isValid()) return;
  SRECT r;
  rectIntersect(r, rect, SRECT{0, buffer->width(), 0, buffer->height()});
  if (r.isEmpty() || bytesPerPixel(buffer->format()) != 4) return;
  if (!buffer->lock(&r, 0)) return;
  int32_t stride = 0;
  uint8_t* row = pixelAddress(buffer, {r.xmin, r.ymin}, &stride);
  if (row) {
    int32_t w = r.xmax - r.xmin;
    // y only counts the rows; the address follows the stride, which is negative for a bottom-up
    // buffer.
    for (int32_t y = r.ymin; y < r.ymax; ++y, row += stride) {
      if (color == 0) std::memset(row, 0, size_t(w) * 4);
      else fillWords(words(row), w, color);
    }
  }
  buffer->unlock(0);
}

// The strip that the shift uncovers keeps its old pixels, so a caller that wants it cleared has to
// fill it.
void scrollPixels(PixelBuffer* buffer, int32_t dx, int32_t dy, int32_t height, int32_t width) {
  if (!buffer || (dx == 0 && dy == 0)) return;
  // Never past the buffer, whatever the caller asked for.
  height = std::min(height, buffer->height());
  width = std::min(width, buffer->width());
  // A shift by the full height or width or more leaves no pixel to move, and the buffer stays as
  // it is. Taking the absolute value in 64 bits keeps the smallest int32 from overflowing.
  if (int64_t(std::abs(int64_t(dy))) >= height || int64_t(std::abs(int64_t(dx))) >= width) return;
  int bpp = bytesPerPixel(buffer->format());
  if (!bpp || !buffer->lock(nullptr, 0)) return;
  int32_t rows = height - std::abs(dy), cols = width - std::abs(dx);
  int32_t sx = dx < 0 ? -dx : 0, tx = dx > 0 ? dx : 0;
  for (int32_t k = 0; k < rows; ++k) {
    // Top-down when moving up, bottom-up otherwise: no row is overwritten
    // before it is read.
    int32_t i = dy < 0 ? k : rows - 1 - k;
    // With height 10, dy = -3 copies row 3 to row 0 first, and dy = 2 copies row 7 to row 9 first.
    int32_t sy = dy < 0 ? i - dy : i, ty = sy + dy;
    int32_t ss = 0, ts = 0;
    uint8_t* s = pixelAddress(buffer, {sx, sy}, &ss);
    uint8_t* t = pixelAddress(buffer, {tx, ty}, &ts);
    // With dy = 0 the row is shifted within itself, so the ranges can overlap and memmove is
    // required.
    if (s && t) std::memmove(t, s, size_t(cols) * bpp);
  }
  buffer->unlock(0);
}

}  // namespace tq
