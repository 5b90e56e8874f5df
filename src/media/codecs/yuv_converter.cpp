/*
 * Converts 4:2:0 YUV pictures to 32-bit ARGB or 16-bit RGB, and BGR pictures back to padded 4:2:0
 * planes. For the first direction a YuvConverter holds lookup tables whose entries pack all three
 * channels into one 32-bit word, so a pixel is one luma entry plus one chroma sum, saturated only
 * when a lane leaves 0-255. The same rounded terms are also fitted to integer lines, which let an
 * AVX2 path compute them without lookups and give equal pixels. Tables must be built for a matrix
 * and range before any conversion, and conversions only read them. The reverse direction uses its
 * own fixed tables and needs no converter.
 */
#include "media/codecs/yuv_converter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tq {
namespace {

// Bit 8 of each lane's value: blue sits at bits 2-11, green at 12-21 and red at 22-31, so the
// value 256 of each lands on bits 10, 20 and 30. It is set for values of 256 to 511 and, in two's
// complement, for -256 to -1.
constexpr uint32_t kCarryBits = 0x40100400u;
// Both cr and cb entries carry kCarryBits, together 0x80200800; this is its negation modulo 2^32,
// so adding it cancels them. It must change whenever the bias in buildTables does.
constexpr uint32_t kBiasRemoval = 0x7FDFF800u;  // minus the two chroma biases

// floor(trunc(256 v + 128) / 256), the multiply-add fused.
int32_t tableTerm(double v) {
  // Rounds to the nearest integer: 1.5 gives 512, then 2, and -0.6 gives -25.6, cut to -25, then
  // -1 by the arithmetic shift. Cutting toward zero first means a value just past a negative half
  // goes up: -0.502 gives -0.512, then 0.
  double t = std::trunc(std::fma(v, 256.0, 128.0));
  return static_cast<int32_t>(t) >> 8;
}

// A negative term borrows from the lane above it, which does no harm while sums stay modulo 2^32:
// the word still equals the sum of its three shifted lanes. The unsigned casts come first so that
// no negative value is shifted left.
uint32_t lanes(int32_t red, int32_t green, int32_t blue) {
  return (static_cast<uint32_t>(red) << 22) + (static_cast<uint32_t>(green) << 12) +
         (static_cast<uint32_t>(blue) << 2);
}

// A 12-bit lane field (value times 4 with its carry and sign bits) as the
// signed channel value.
int32_t laneValue(uint32_t field12) {
  // The field has two empty low bits, eight value bits, the 256 bit and the sign bit 0x800. For
  // example 0xFFC becomes -4 and then -1.
  int32_t v = static_cast<int32_t>(field12 & 0xFFF);
  if (v & 0x800) v -= 0x1000;
  return v >> 2;
}

uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// A packed sum to 0xFF<<24 | R<<16 | G<<8 | B, saturating the lanes that left
// 0-255. Each lane is read as a signed value and removed from the sum before
// the next one is read, so a negative lane's borrow never reaches the lane
// above it.
__attribute__((noinline)) uint32_t saturateLanes(uint32_t sum);

// One test covers all three lanes: the lowest lane out of range has no borrow or carry coming in
// from below, so its own bit 8 shows reliably. This holds only while every lane sum stays within
// -256 to 511; the terms from computeTerms reach -237 to 492 at most.
inline __attribute__((always_inline)) uint32_t packedToArgb(uint32_t sum) {
  if (__builtin_expect((sum & kCarryBits) == 0, 1)) {
    return 0xFF000000u | ((sum >> 6) & 0xFF0000u) | ((sum >> 4) & 0xFF00u) | ((sum >> 2) & 0xFFu);
  }
  return saturateLanes(sum);
}

uint32_t saturateLanes(uint32_t sum) {
  int32_t b = laneValue(sum);
  // With blue -1 and green 5 the low bits are 0x4FFC, and green read straight away would give 4.
  // Taking blue out first restores 0x5000, which reads as 5.
  sum -= static_cast<uint32_t>(b) << 2;
  int32_t g = laneValue(sum >> 10);
  sum -= static_cast<uint32_t>(g) << 12;
  int32_t r = laneValue(sum >> 20);
  return 0xFF000000u | (uint32_t(clampByte(r)) << 16) | (uint32_t(clampByte(g)) << 8) |
         clampByte(b);
}

// Both layouts keep the top five bits of each channel. In mode 5 green sits one bit higher and bit
// 5 stays zero, so white becomes 0xFFDF; every other mode gives 0x7FFF.
inline uint16_t argbTo16(uint32_t argb, int32_t mode) {
  uint32_t r = (argb >> 19) & 0x1F, g = (argb >> 11) & 0x1F, b = (argb >> 3) & 0x1F;
  if (mode == 5) return static_cast<uint16_t>(r << 11 | g << 6 | b);
  return static_cast<uint16_t>(r << 10 | g << 5 | b);
}

// Products of each byte value with its weight, scaled by 256, so the three terms of a pixel are
// added first and shifted down by 8 once.
struct RgbToYuvTables {
  int32_t yr[256], yg[256], yb[256];
  int32_t ur[256], ug[256], ub[256];
  int32_t vr[256], vg[256], vb[256];
  RgbToYuvTables() {
    auto fill = [](int32_t* t, double k) {
      for (int x = 0; x < 256; ++x) t[x] = static_cast<int32_t>(std::round(x * k));
    };
    fill(yr, 65.738), fill(yg, 129.057), fill(yb, 25.064);
    fill(ur, -37.945), fill(ug, -74.494), fill(ub, 112.439);
    fill(vr, 112.439), fill(vg, -94.154), fill(vb, -18.285);
  }
};

// Built once (thread-safe static initialisation), read-only afterwards.
const RgbToYuvTables& rgbToYuv() {
  static const RgbToYuvTables tables;
  return tables;
}

// Red comes from v alone, blue from u alone and green from both. The result may hold negative
// lanes and only makes sense once a luma entry is added.
uint32_t chromaSum(const YuvConverter* c, uint8_t u, uint8_t v) {
  return c->cr[v] + c->cb[u] + kBiasRemoval;
}

// Row 0 is the top of the picture, so in a bottom-up image it is the last row in memory, counted
// from t.rows and not from the number of rows being converted. The 64-bit product keeps large
// images from overflowing.
uint8_t* targetRow(const RgbImageDesc& t, int32_t row) {
  if (t.bottomUp) return t.pixels + int64_t(t.rows - 1 - row) * t.stride;
  return t.pixels + int64_t(row) * t.stride;
}

// Caps each channel at the alpha value, as premultiplied pixels require, but does not scale it:
// (200, 50, 100) with alpha 100 becomes (100, 50, 100).
inline uint32_t withAlpha(uint32_t argb, uint8_t a) {
  if (a == 0) return 0;
  uint32_t r = std::min<uint32_t>((argb >> 16) & 0xFF, a);
  uint32_t g = std::min<uint32_t>((argb >> 8) & 0xFF, a);
  uint32_t b = std::min<uint32_t>(argb & 0xFF, a);
  return uint32_t(a) << 24 | r << 16 | g << 8 | b;
}

#if defined(__x86_64__)
// Lets these functions alone use AVX2 while the rest is built for the baseline processor, so they
// may run only after rowsHaveAvx2 has returned true.
#define TQ_AVX2 __attribute__((target("avx2")))

// Eight pixels from their luma terms and the red, green and blue chroma
// terms: each channel clamped to 0-255, as the packed path saturates.
TQ_AVX2 inline __m256i argb8(__m256i l, __m256i r, __m256i g, __m256i b) {
  // Saturating to 16 and then to 8 bits is the clamp to 0-255; the bytes
  // come out as four B, four G, four R, four A per half, then interleave.
  const __m256i bg = _mm256_packs_epi32(_mm256_add_epi32(l, b), _mm256_add_epi32(l, g));
  // The constant 255 takes the place of a fourth channel and ends up as the opaque alpha byte.
  const __m256i ra = _mm256_packs_epi32(_mm256_add_epi32(l, r), _mm256_set1_epi32(255));
  // Both packs work inside each 128-bit half, so pixels 0-3 stay in the low half and 4-7 in the
  // high one. A shuffle within halves is therefore enough to reach B, G, R, A byte order.
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                         0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  return _mm256_shuffle_epi8(_mm256_packus_epi16(bg, ra), order);
}

// Evaluates a line found by fitLine. The arithmetic shift rounds down for negative values too,
// which is the rounding fitLine assumes.
TQ_AVX2 inline __m256i line(__m256i x, int32_t scale, int32_t round) {
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(x, _mm256_set1_epi32(scale)), _mm256_set1_epi32(round)), 16);
}

TQ_AVX2 inline __m256i lumaTerms(const YuvConverter* c, const uint8_t* y) {
  __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)));
  // The same 16-235 clamp as in computeTerms; the line is fitted for these samples only, so an
  // unclamped one could differ from the table.
  v = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_set1_epi32(16)), _mm256_set1_epi32(235));
  return line(_mm256_sub_epi32(v, _mm256_set1_epi32(c->lumaBase)), c->lumaScale, c->lumaRound);
}

TQ_AVX2 inline __m256i chromaOffsets(const uint8_t* p) {
  const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  return _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(v, _mm256_set1_epi32(128)), _mm256_set1_epi32(-112)),
                          _mm256_set1_epi32(112));
}

// Two rows of whole 2 x 2 blocks, sixteen pixels (eight chroma samples) at
// a time; returns the blocks done.
TQ_AVX2 int32_t rowPairAvx2(const YuvConverter* c, int32_t pairs, const uint8_t* y0, const uint8_t* y1,
                            const uint8_t* cu, const uint8_t* cv, uint32_t* out0, uint32_t* out1) {
  // Each chroma term serves two neighbouring pixels: `first` doubles terms 0-3 for pixels 0-7,
  // `second` doubles 4-7 for pixels 8-15.
  const __m256i first = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3), second = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  int32_t i = 0;
  // Only full groups of eight blocks run, so no load or store passes the end of a row; the caller
  // finishes the remaining 0 to 7 blocks from the returned index.
  for (; i + 8 <= pairs; i += 8) {
    const __m256i u = chromaOffsets(cu + i), v = chromaOffsets(cv + i);
    const __m256i r = line(v, c->chromaScale[0], c->chromaRound[0]);
    // The two green parts are shifted down separately because the tables round them separately;
    // one shift over their sum could differ by one.
    const __m256i g = _mm256_add_epi32(line(v, c->chromaScale[1], c->chromaRound[1]),
                                       line(u, c->chromaScale[2], c->chromaRound[2]));
    const __m256i b = line(u, c->chromaScale[3], c->chromaRound[3]);
    const __m256i r0 = _mm256_permutevar8x32_epi32(r, first), r1 = _mm256_permutevar8x32_epi32(r, second);
    const __m256i g0 = _mm256_permutevar8x32_epi32(g, first), g1 = _mm256_permutevar8x32_epi32(g, second);
    const __m256i b0 = _mm256_permutevar8x32_epi32(b, first), b1 = _mm256_permutevar8x32_epi32(b, second);
    const int32_t x = 2 * i;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out0 + x), argb8(lumaTerms(c, y0 + x), r0, g0, b0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out0 + x + 8), argb8(lumaTerms(c, y0 + x + 8), r1, g1, b1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out1 + x), argb8(lumaTerms(c, y1 + x), r0, g0, b0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out1 + x + 8), argb8(lumaTerms(c, y1 + x + 8), r1, g1, b1));
  }
  return i;
}

bool rowsHaveAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#undef TQ_AVX2
#endif

// The one row walker behind the three row kernels. Chroma samples are read
// at uOff/vOff from the chroma row with step chromaStep per chroma sample.
template <bool kAlpha>
void convertRows(const YuvConverter* c, int32_t width, int32_t rows, int32_t lumaStride,
                 int32_t chromaStride, int32_t alphaStride, const uint8_t* y, const uint8_t* u,
                 const uint8_t* v, int32_t chromaStep, const uint8_t* a,
                 const RgbImageDesc& target) {
  // Each step handles two luma rows that share one chroma row. With an odd row count the last step
  // has no second row: y1 is still computed but not read, and out1 is null.
  for (int32_t row = 0; row < rows; row += 2) {
    const bool pair = row + 1 < rows;
    const uint8_t* y0 = y + int64_t(row) * lumaStride;
    const uint8_t* y1 = y0 + lumaStride;
    const uint8_t* a0 = kAlpha ? a + int64_t(row) * alphaStride : nullptr;
    const uint8_t* a1 = kAlpha ? a0 + alphaStride : nullptr;
    const uint8_t* cu = u + int64_t(row / 2) * chromaStride;
    const uint8_t* cv = v + int64_t(row / 2) * chromaStride;
    uint32_t* out0 = reinterpret_cast<uint32_t*>(targetRow(target, row));
    uint32_t* out1 = pair ? reinterpret_cast<uint32_t*>(targetRow(target, row + 1)) : nullptr;
    const uint32_t* luma = c->luma;
    const int32_t pairs = width / 2;
    // Whole 2x2 blocks first: one chroma sum for four pixels.
    if (!kAlpha && pair) {
      int32_t i = 0;
#if defined(__x86_64__)
      // The vector code loads consecutive chroma bytes, hence a step of 1, and needs lines that
      // reproduce the tables, hence vectorReady. Otherwise i stays 0 and the table loop does all
      // blocks.
      if (chromaStep == 1 && c->vectorReady && rowsHaveAvx2()) i = rowPairAvx2(c, pairs, y0, y1, cu, cv, out0, out1);
#endif
      for (; i < pairs; ++i) {
        const int32_t x = 2 * i, cx = i * chromaStep;
        const uint32_t chroma = chromaSum(c, cu[cx], cv[cx]);
        out0[x] = packedToArgb(luma[y0[x]] + chroma);
        out0[x + 1] = packedToArgb(luma[y0[x + 1]] + chroma);
        out1[x] = packedToArgb(luma[y1[x]] + chroma);
        out1[x + 1] = packedToArgb(luma[y1[x + 1]] + chroma);
      }
    }
    // After the block loop only an odd last column is left: width 5 gives 2 pairs, so x = 4 runs
    // once with chroma sample 2. Rows with alpha, and a last row without a partner, start from 0
    // here.
    const int32_t start = (!kAlpha && pair) ? 2 * pairs : 0;
    for (int32_t x = start; x < width; x += 2) {
      const int32_t cx = (x / 2) * chromaStep;
      const uint32_t chroma = chromaSum(c, cu[cx], cv[cx]);
      const bool two = x + 1 < width;
      uint32_t p = packedToArgb(luma[y0[x]] + chroma);
      out0[x] = kAlpha ? withAlpha(p, a0[x]) : p;
      if (two) {
        p = packedToArgb(luma[y0[x + 1]] + chroma);
        out0[x + 1] = kAlpha ? withAlpha(p, a0[x + 1]) : p;
      }
      if (pair) {
        p = packedToArgb(luma[y1[x]] + chroma);
        out1[x] = kAlpha ? withAlpha(p, a1[x]) : p;
        if (two) {
          p = packedToArgb(luma[y1[x + 1]] + chroma);
          out1[x + 1] = kAlpha ? withAlpha(p, a1[x + 1]) : p;
        }
      }
    }
  }
}

// Emits `count` pixels of one row, numbered from 0 whatever the start column; a count of zero or
// less reads and emits nothing.
template <typename Emit>
void convertSpan(const YuvConverter* c, int32_t lumaStride, int32_t chromaStride,
                 const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t count, int32_t x,
                 int32_t yPos, Emit emit) {
  // Positions come in 16.16 fixed point and the fraction is dropped, so 0x38000 means column 3.
  x >>= 16;
  yPos >>= 16;
  const uint8_t* yp = y + int64_t(yPos) * lumaStride + x;
  const int64_t chromaOffset = int64_t(yPos / 2) * chromaStride + x / 2;
  const uint8_t* up = u + chromaOffset;
  const uint8_t* vp = v + chromaOffset;
  int32_t i = 0;
  // An odd start column is the right half of its chroma pair, so it goes alone before the loop
  // takes whole pairs. From column 3 with count 4: pixel 3 uses chroma 1, pixels 4 and 5 chroma 2,
  // pixel 6 chroma 3.
  if ((x & 1) && count > 0) {
    emit(i++, packedToArgb(c->luma[*yp++] + chromaSum(c, *up, *vp)));
    ++up, ++vp;
  }
  while (i + 1 < count) {
    const uint32_t chroma = chromaSum(c, *up++, *vp++);
    emit(i, packedToArgb(c->luma[yp[0]] + chroma));
    emit(i + 1, packedToArgb(c->luma[yp[1]] + chroma));
    yp += 2, i += 2;
  }
  if (i < count) emit(i, packedToArgb(c->luma[*yp] + chromaSum(c, *up, *vp)));
}

// Pixels are B, G, R in memory and kBytes is only the step between them, so a fourth byte is never
// read. W and H must be even, as each block writes two columns and two rows even at an odd edge.
template <int kBytes>
void bgrToYuv420(const RgbImageDesc& src, int32_t W, int32_t H, const YuvPlanes& planes) {
  const RgbToYuvTables& t = rgbToYuv();
  const int32_t w = src.width, h = src.rows;
  // An empty source, or one larger than the padded size, leaves the planes untouched.
  if (w <= 0 || h <= 0 || w > W || h > H) return;
  const int32_t cw = W / 2;
  auto row = [&](int32_t r) -> const uint8_t* {
    return src.bottomUp ? src.pixels + int64_t(h - 1 - r) * src.stride
                        : src.pixels + int64_t(r) * src.stride;
  };
  auto luma = [&](const uint8_t* p) -> uint8_t {
    // White sums to 16763 + 32910 + 6391 = 56064, which is 219 after the shift and 235 after the
    // offset; black gives 16.
    return static_cast<uint8_t>(((t.yr[p[2]] + t.yg[p[1]] + t.yb[p[0]]) >> 8) + 16);
  };
  // The shift rounds negative sums down: for pure red the Cb sum is -9676, which becomes -38 and
  // is stored as 90.
  auto chroma = [&](int32_t r, int32_t g, int32_t b, uint8_t* cbOut, uint8_t* crOut) {
    *cbOut = static_cast<uint8_t>(((t.ur[r] + t.ug[g] + t.ub[b]) >> 8) + 128);
    *crOut = static_cast<uint8_t>(((t.vr[r] + t.vg[g] + t.vb[b]) >> 8) + 128);
  };
  int32_t rowPair = 0;
  for (int32_t r = 0; r < h; r += 2, ++rowPair) {
    const uint8_t* s0 = row(r);
    const uint8_t* s1 = r + 1 < h ? row(r + 1) : s0;  // an odd last row pairs with itself
    uint8_t* l0 = planes.y + int64_t(r) * W;
    uint8_t* l1 = l0 + W;
    uint8_t* cbRow = planes.u + int64_t(rowPair) * cw;
    uint8_t* crRow = planes.v + int64_t(rowPair) * cw;
    int32_t x = 0;
    for (; x < w; x += 2) {
      const uint8_t* p00 = s0 + x * kBytes;
      const uint8_t* p10 = s1 + x * kBytes;
      const bool two = x + 1 < w;
      const uint8_t* p01 = two ? p00 + kBytes : p00;
      const uint8_t* p11 = two ? p10 + kBytes : p10;
      l0[x] = luma(p00);
      l0[x + 1] = luma(p01);
      l1[x] = luma(p10);
      l1[x + 1] = luma(p11);
      // A 1x2, 2x1 or 1x1 block pairs its pixels with themselves, so the
      // average over four is the average of the distinct pixels.
      const int32_t R = (p00[2] + p01[2] + p10[2] + p11[2]) >> 2;
      const int32_t G = (p00[1] + p01[1] + p10[1] + p11[1]) >> 2;
      const int32_t B = (p00[0] + p01[0] + p10[0] + p11[0]) >> 2;
      chroma(R, G, B, cbRow + x / 2, crRow + x / 2);
    }
    // x is now w rounded up to even; repeat the last values to the padding.
    for (int32_t px = x; px < W; ++px) {
      l0[px] = l0[x - 1];
      l1[px] = l1[x - 1];
    }
    // At least one block has been written, since w is above 0, so index x / 2 - 1 exists.
    for (int32_t cx = x / 2; cx < cw; ++cx) {
      cbRow[cx] = cbRow[x / 2 - 1];
      crRow[cx] = crRow[x / 2 - 1];
    }
  }
  const int32_t lastPair = rowPair - 1;
  // Rows below the picture repeat its last row pair, even rows from the even one and odd from the
  // odd: with 6 source rows, row 6 copies row 4 and row 7 copies row 5. The sources are already
  // padded to full width.
  for (int32_t r = rowPair * 2; r < H; ++r) {
    std::copy_n(planes.y + int64_t(rowPair * 2 - 2 + (r & 1)) * W, W, planes.y + int64_t(r) * W);
  }
  // Chroma has one row for each luma pair, so the last row alone is repeated.
  for (int32_t cr = rowPair; cr < H / 2; ++cr) {
    std::copy_n(planes.u + int64_t(lastPair) * cw, cw, planes.u + int64_t(cr) * cw);
    std::copy_n(planes.v + int64_t(lastPair) * cw, cw, planes.v + int64_t(cr) * cw);
  }
}

}  // namespace

static void buildTables(YuvConverter* c, int32_t matrixIndex, bool fullRange);

// An integer line (scale * x + round) >> 16 that gives terms[x - first] for
// every x in first..last, with a scale near slope * 65536; false when none
// within reach does.
static bool fitLine(const int32_t* terms, int32_t first, int32_t last, double slope, int32_t& scale,
                    int32_t& round) {
  const int32_t estimate = int32_t(std::lround(slope * 65536.0));
  // Tries the estimate first and then moves outwards, so the first hit is the scale nearest to the
  // true slope.
  for (int32_t d = 0; d <= 512; ++d) {
    for (const int32_t s : {estimate + d, estimate - d}) {
      int64_t low = INT64_MIN, high = INT64_MAX;
      for (int32_t x = first; x <= last; ++x) {
        // The shifted result equals the term exactly when round lies in t to t + 65535, so the
        // ranges of all x are intersected. With scale 76309, term 3 at x = 3 allows -32319 to
        // 33216 and term 5 at x = 4 allows 22444 to 87979, leaving 22444 to 33216.
        const int64_t t = int64_t(terms[x - first]) * 65536 - int64_t(s) * x;
        low = std::max(low, t);
        high = std::min(high, t + 65535);
      }
      // The bound on low lets round fit 32 bits with room for the product that `line` adds to it.
      if (low <= high && low >= INT32_MIN / 2 && low <= INT32_MAX / 2) {
        scale = s;
        round = int32_t(low);
        return true;
      }
    }
  }
  return false;
}

// Returns null when memory runs out; otherwise the caller owns the converter and frees it with
// yuvConverterDestroy. The call to rgbToYuv builds the shared reverse tables now instead of during
// the first encode.
YuvConverter* yuvConverterCreate(int32_t matrixIndex, bool fullRange) {
  rgbToYuv();
  auto* c = new (std::nothrow) YuvConverter;
  if (!c) return nullptr;
  buildTables(c, matrixIndex, fullRange);
  return c;
}

void yuvConverterDestroy(YuvConverter* c) { delete c; }

void yuvConverterConfigure(YuvConverter* c, int32_t matrixIndex, bool fullRange) {
  // An unchanged key costs nothing, so this can be called before every picture. A changed one
  // rewrites the tables in place, so no other thread may be converting with c meanwhile.
  if (c->matrixIndex == matrixIndex && (c->fullRange != 0) == fullRange) return;
  buildTables(c, matrixIndex, fullRange);
}

// Creation always builds, so a first key of -1 (any other value means BT.601)
// cannot be mistaken for "already built".
namespace {

// Rounded terms, along with the unrounded factors they came from; the factors give fitLine its
// starting scale.
struct TermSet {
  int32_t luma[256];
  int32_t chroma[4][225];  // red (V), green (V), green (U), blue (U) of c - 128 in -112..112
  double gain;
  double slopes[4];
};

// The terms every sample value adds (the tables pack them; the GPU
// conversion reads them as they are).
void computeTerms(int32_t matrixIndex, bool fullRange, TermSet& t) {
  double kr = 0.299, kb = 0.114;
  switch (matrixIndex) {
    case 1: kr = 0.2126, kb = 0.0722; break;
    case 2: kr = 0.212, kb = 0.087; break;
    case 3: kr = 0.3, kb = 0.11; break;
    default: break;
  }
  const double kg = 1.0 - kr - kb;
  const double offset = fullRange ? 0.0 : 16.0;
  // Limited range stretches 219 luma steps and 224 chroma steps to 255: these are 255 / 219 and,
  // below, 255 / 224.
  const double gain = fullRange ? 1.0 : 1.1643835616438356;
  const double s = fullRange ? 1.0 : 1.1383928571428572;
  // In limited range with the default weights kR is about 1.596, so V = 240 adds 112 * 1.596 =
  // 178.8, stored as 179.
  const double kR = 2 * (1 - kr) * s;
  const double kB = 2 * (1 - kb) * s;
  const double kGr = 2 * kr * (1 - kr) * s / kg;
  const double kGb = 2 * kb * (1 - kb) * s / kg;
  for (int32_t x = 0; x < 256; ++x) {
    // Samples are clamped in both range modes, and lumaTerms and chromaOffsets repeat these
    // limits; change them together or vector and table pixels will differ.
    const int32_t l = std::clamp(x, 16, 235);
    const int32_t ch = std::clamp(x - 128, -112, 112);
    t.luma[x] = tableTerm((l - offset) * gain);
    t.chroma[0][ch + 112] = tableTerm(ch * kR);
    t.chroma[1][ch + 112] = tableTerm(-ch * kGr);
    t.chroma[2][ch + 112] = tableTerm(-ch * kGb);
    t.chroma[3][ch + 112] = tableTerm(ch * kB);
  }
  t.gain = gain;
  t.slopes[0] = kR, t.slopes[1] = -kGr, t.slopes[2] = -kGb, t.slopes[3] = kB;
}

}  // namespace

// Recomputes the terms from the stored matrix and range, giving the values the packed tables hold.
// Red is luma + crRed, green luma + crGreen + cbGreen, blue luma + cbBlue, each still to be
// clamped to 0-255.
void yuvConverterTerms(const YuvConverter* c, int16_t luma[256], int16_t crRed[256], int16_t crGreen[256],
                       int16_t cbGreen[256], int16_t cbBlue[256]) {
  TermSet t;
  computeTerms(c->matrixIndex, c->fullRange != 0, t);
  for (int32_t x = 0; x < 256; ++x) {
    const int32_t k = std::clamp(x - 128, -112, 112) + 112;
    luma[x] = int16_t(t.luma[x]);
    crRed[x] = int16_t(t.chroma[0][k]);
    crGreen[x] = int16_t(t.chroma[1][k]);
    cbGreen[x] = int16_t(t.chroma[2][k]);
    cbBlue[x] = int16_t(t.chroma[3][k]);
  }
}

static void buildTables(YuvConverter* c, int32_t matrixIndex, bool fullRange) {
  TermSet t;
  computeTerms(matrixIndex, fullRange, t);
  int32_t* lumaTerms = t.luma;
  for (int32_t x = 0; x < 256; ++x) {
    const int32_t k = std::clamp(x - 128, -112, 112) + 112;
    const int32_t tY = t.luma[x];
    c->luma[x] = lanes(tY, tY, tY);
    // The bias adds 256 to every lane; as no term is below -237, all lanes of a stored chroma
    // entry are positive and none borrows from its neighbour.
    c->cr[x] = lanes(t.chroma[0][k], t.chroma[1][k], 0) + kCarryBits;
    c->cb[x] = lanes(0, t.chroma[2][k], t.chroma[3][k]) + kCarryBits;
  }
  const double gain = t.gain;
  const double* slopes = t.slopes;
  auto& chromaTerms = t.chroma;
  const int32_t base = fullRange ? 0 : 16;
  // The line is fitted over sample - base, just as lumaTerms feeds it: 0 to 219 in limited range,
  // 16 to 235 in full range.
  const bool luma = fitLine(lumaTerms + 16, 16 - base, 235 - base, gain, c->lumaScale, c->lumaRound);
  c->lumaBase = base;
  bool chroma = true;
  for (int k = 0; k < 4; ++k)
    chroma = chroma && fitLine(chromaTerms[k], -112, 112, slopes[k], c->chromaScale[k], c->chromaRound[k]);
  // After one failed fit the later ones are skipped and their scales are not set, so nothing may
  // read the lines unless this flag is 1.
  c->vectorReady = luma && chroma ? 1 : 0;
  c->matrixIndex = matrixIndex;
  c->fullRange = fullRange ? 1 : 0;
}

uint32_t yuvToArgb(const YuvConverter* c, uint8_t y, uint8_t u, uint8_t v) {
  return packedToArgb(c->luma[y] + chromaSum(c, u, v));
}

void yuv420ToArgbRows(const YuvConverter* c, int32_t width, int32_t rows, int32_t lumaStride,
                      int32_t chromaStride, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                      const RgbImageDesc& target) {
  convertRows<false>(c, width, rows, lumaStride, chromaStride, 0, y, u, v, 1, nullptr, target);
}

void yuv420InterleavedToArgbRows(const YuvConverter* c, int32_t width, int32_t rows,
                                 int32_t lumaStride, int32_t chromaStride, const uint8_t* y,
                                 const uint8_t* vu, const RgbImageDesc& target) {
  // Each chroma pair stores V before U, so U starts one byte in and both advance by 2.
  convertRows<false>(c, width, rows, lumaStride, chromaStride, 0, y, vu + 1, vu, 2, nullptr,
                     target);
}

void yuva420ToArgbRows(const YuvConverter* c, int32_t width, int32_t rows, int32_t lumaStride,
                       int32_t chromaStride, int32_t alphaStride, const uint8_t* y,
                       const uint8_t* u, const uint8_t* v, const uint8_t* a,
                       const RgbImageDesc& target) {
  convertRows<true>(c, width, rows, lumaStride, chromaStride, alphaStride, y, u, v, 1, a, target);
}

void yuv420ToArgbSpan(const YuvConverter* c, int32_t lumaStride, int32_t chromaStride,
                      const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out,
                      int32_t count, int32_t x, int32_t yPos) {
  convertSpan(c, lumaStride, chromaStride, y, u, v, count, x, yPos,
              [out](int32_t i, uint32_t p) { out[i] = p; });
}

void yuv420ToRgb16Span(const YuvConverter* c, int32_t lumaStride, int32_t chromaStride,
                       const uint8_t* y, const uint8_t* u, const uint8_t* v, uint16_t* out,
                       int32_t count, int32_t x, int32_t yPos, int32_t mode) {
  convertSpan(c, lumaStride, chromaStride, y, u, v, count, x, yPos,
              [out, mode](int32_t i, uint32_t p) { out[i] = argbTo16(p, mode); });
}

void yuv420ToArgbPixel(const YuvConverter* c, int32_t lumaStride, int32_t chromaStride,
                       const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out,
                       int32_t x, int32_t yPos) {
  // Here x and yPos are whole pixel positions, not the 16.16 values the span functions take.
  const int64_t ci = int64_t(yPos / 2) * chromaStride + x / 2;
  *out = yuvToArgb(c, y[int64_t(yPos) * lumaStride + x], u[ci], v[ci]);
}

void yuv420ToRgb16Pixel(const YuvConverter* c, int32_t lumaStride, int32_t chromaStride,
                        const uint8_t* y, const uint8_t* u, const uint8_t* v, uint16_t* out,
                        int32_t x, int32_t yPos, int32_t mode) {
  // Goes through the ARGB pixel, so the result matches what yuv420ToRgb16Span gives for the same
  // position.
  uint32_t p;
  yuv420ToArgbPixel(c, lumaStride, chromaStride, y, u, v, &p, x, yPos);
  *out = argbTo16(p, mode);
}

void bgr24ToYuv420(const RgbImageDesc& source, int32_t paddedWidth, int32_t paddedHeight,
                   const YuvPlanes& planes) {
  bgrToYuv420<3>(source, paddedWidth, paddedHeight, planes);
}

void bgrx32ToYuv420(const RgbImageDesc& source, int32_t paddedWidth, int32_t paddedHeight,
                    const YuvPlanes& planes) {
  bgrToYuv420<4>(source, paddedWidth, paddedHeight, planes);
}

}  // namespace tq
