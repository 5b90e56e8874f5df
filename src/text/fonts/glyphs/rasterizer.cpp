#include "text/fonts/glyphs/rasterizer.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/fonts/glyphs/glyph_sites.h"

namespace tq::fonts {
namespace {

constexpr int32_t kOne = 256;  // 24.8

CoverageRasterizer* asRaster(OutlineSink* sink) { return reinterpret_cast<CoverageRasterizer*>(sink); }

int32_t to248(Fixed v) { return int32_t((int64_t{v} + 128) >> 8); }

int64_t floorDiv(int64_t a, int64_t b) {
  if (b < 0) a = -a, b = -b;
  // Glyph-sized operands fit 32 bits, whose division is the cheaper one.
  if (a == int32_t(a) && b == int32_t(b)) {
    int32_t q = int32_t(a) / int32_t(b), m = int32_t(a) % int32_t(b);
    return m < 0 ? q - 1 : q;
  }
  int64_t q = a / b;
  return a % b < 0 ? q - 1 : q;
}

// Floor of v / 256 and v / 512 (arithmetic shifts round toward minus infinity).
int64_t pixelOf(int64_t v) { return v >> 8; }

// The line from the last point to (x, y), both 24.8. Lines whose ends are
// on one 24.8 row add nothing to any cell and are not kept.
inline void lineTo248(CoverageRasterizer* r, int32_t x, int32_t y) {
  if (y != r->lastY) {
    GrowableArray& a = r->lines.raw();
    const RasterLine line{r->lastX, r->lastY, x, y};
    if (a.count < a.capacity) {
      reinterpret_cast<RasterLine*>(a.data)[a.count++] = line;
    } else {
      r->lines.append(line);
    }
  }
  r->lastX = x;
  r->lastY = y;
}

inline void addLine(CoverageRasterizer* r, FixedPoint to) {
  lineTo248(r, to248(to.x), to248(to.y));
  r->lastPoint = to;
}

void closeContour(CoverageRasterizer* r) {
  if (r->open && (r->lastPoint.x != r->movePoint.x || r->lastPoint.y != r->movePoint.y)) addLine(r, r->movePoint);
  r->open = 0;
}

void onMove(OutlineSink* sink, const OutlineSegment* s) {
  CoverageRasterizer* r = asRaster(sink);
  closeContour(r);
  r->movePoint = r->lastPoint = s->p1;
  r->lastX = to248(s->p1.x);
  r->lastY = to248(s->p1.y);
  r->open = 1;
}

void onLine(OutlineSink* sink, const OutlineSegment* s) {
  CoverageRasterizer* r = asRaster(sink);
  sink->controlBox.add(s->p1);
  // Lines before any move start at the origin, as the path builder's do.
  r->open = 1;
  addLine(r, s->p1);
}

// Coverage flattening works in 24.8 and halves a cubic until both of its
// control points lie within half a pixel of the chord's trisection points
// (second differences), the common measure of exact-area renderers. The
// arcs live on one stack, last point first, so a split writes the two
// halves in place and pieces come out in curve order; 16 halvings (1/65536
// of the span) bound the depth.
void flattenInto(CoverageRasterizer* r, OutlineSegment c) {
  constexpr int32_t kMaxLevel = 16;
  int64_t xs[3 * kMaxLevel + 4], ys[3 * kMaxLevel + 4];
  int32_t levels[kMaxLevel + 1];
  int64_t* ax = xs;
  int64_t* ay = ys;
  int32_t* level = levels;
  ax[0] = to248(c.p3.x), ay[0] = to248(c.p3.y);
  ax[1] = to248(c.p2.x), ay[1] = to248(c.p2.y);
  ax[2] = to248(c.p1.x), ay[2] = to248(c.p1.y);
  ax[3] = to248(r->lastPoint.x), ay[3] = to248(r->lastPoint.y);
  *level = 0;
  auto split = [](int64_t* b) {
    // b[0..3] (end to start) becomes b[0..3] (end half) and b[3..6] (start half).
    b[6] = b[3];
    int64_t a = b[0] + b[1], m = b[1] + b[2], e = b[2] + b[3];
    b[5] = e >> 1;
    e += m;
    b[4] = e >> 2;
    b[1] = a >> 1;
    a += m;
    b[2] = a >> 2;
    b[3] = (a + e) >> 3;
  };
  auto within = [](const int64_t* v) {
    int64_t d1 = 2 * v[0] - 3 * v[1] + v[3], d2 = v[0] - 3 * v[2] + 2 * v[3];
    return (d1 < 0 ? -d1 : d1) <= kOne / 2 && (d2 < 0 ? -d2 : d2) <= kOne / 2;
  };
  for (;;) {
    if (*level >= kMaxLevel || (within(ax) && within(ay))) {
      const bool last = ax == xs;
      const FixedPoint end = last ? c.p3 : FixedPoint{Fixed(ax[0] << 8), Fixed(ay[0] << 8)};
      r->sink.controlBox.add(end);
      addLine(r, end);
      if (last) return;
      ax -= 3, ay -= 3, --level;
      continue;
    }
    split(ax);
    split(ay);
    const int32_t next = *level + 1;
    level[0] = next;
    level[1] = next;
    ax += 3, ay += 3, ++level;
  }
}

// A quadratic by the same measure, without turning it into a cubic: for
// the cubic of a quadratic (p0, q, p1) both second differences are
// p0 - 2q + p1, and every halving divides them by four, so the depth the
// cubic halving would reach is known at once and the pieces are taken at
// 2^-k steps of the parameter, evaluated exactly (rounded to nearest).
void flattenQuadInto(CoverageRasterizer* r, FixedPoint control, FixedPoint end) {
  constexpr int32_t kMaxLevel = 16;
  const int64_t x0 = r->lastX, y0 = r->lastY;
  const int64_t cx = to248(control.x), cy = to248(control.y);
  const int64_t x2 = to248(end.x), y2 = to248(end.y);
  const int64_t ddx = x0 - 2 * cx + x2, ddy = y0 - 2 * cy + y2;
  const int64_t dd = (ddx < 0 ? -ddx : ddx) > (ddy < 0 ? -ddy : ddy) ? (ddx < 0 ? -ddx : ddx) : (ddy < 0 ? -ddy : ddy);
  // The least k with dd <= 128 · 4^k = 2^(2k + 7), at most kMaxLevel.
  int32_t k = 0;
  if (dd > kOne / 2) {
    const int32_t bits = 64 - __builtin_clzll(uint64_t(dd - 1));  // 2^bits >= dd
    k = (bits - 6) / 2;
    if (k > kMaxLevel) k = kMaxLevel;
  }
  const int64_t n = int64_t{1} << k;
  const int32_t shift = 2 * k;
  const int64_t half = shift > 0 ? int64_t{1} << (shift - 1) : 0;
  // B(i/n) = p0 + (2·i·n·(q - p0) + i²·(p0 - 2q + p1)) / n².
  const int64_t bx = 2 * n * (cx - x0), by = 2 * n * (cy - y0);
  for (int64_t i = 1; i < n; i++) {
    const int64_t px = x0 + ((i * bx + i * i * ddx + half) >> shift);
    const int64_t py = y0 + ((i * by + i * i * ddy + half) >> shift);
    const FixedPoint at{Fixed(px << 8), Fixed(py << 8)};
    r->sink.controlBox.add(at);
    lineTo248(r, to248(at.x), to248(at.y));
  }
  r->sink.controlBox.add(end);
  lineTo248(r, int32_t(x2), int32_t(y2));
  r->lastPoint = end;
}

void onQuad(OutlineSink* sink, const OutlineSegment* s) { flattenQuadInto(asRaster(sink), s->p1, s->p2); }

void onCubic(OutlineSink* sink, const OutlineSegment* s) { flattenInto(asRaster(sink), *s); }

// Floor of a / b for b > 0.
inline int64_t floorDivPositive(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return a % b < 0 ? q - 1 : q;
}
inline int32_t floorDivPositive32(int32_t a, int32_t b) {
  const int32_t q = a / b;
  return a % b < 0 ? q - 1 : q;
}

// One piece of a line in one cell: cover and twice the mean x within the
// cell (times cover) are added. Sums wrap as unsigned: a hostile outline
// gives wrong coverage, never undefined behaviour.
inline void addCell(int32_t* rowCells, int64_t width, int64_t xa, int64_t xb, int64_t cover) {
  // The cell by the piece's midpoint: a piece on a boundary goes right.
  int64_t cx = (xa + xb) >> 9;
  if (cx < 0) cx = 0;
  if (cx > width) cx = width;
  int32_t* cell = rowCells + 2 * cx;
  cell[0] = int32_t(uint32_t(cell[0]) + uint32_t(cover));
  cell[1] = int32_t(uint32_t(cell[1]) + uint32_t(cover * (xa + xb - 2 * cx * kOne)));
}

// A piece that crosses column boundaries, from column col to lastCol (see
// addPiece).
inline __attribute__((always_inline)) void addCrossingPiece(int32_t* rowCells, int64_t width, int64_t xa, int64_t ya, int64_t xb, int64_t yb, int64_t col,
                      int64_t lastCol) {
  const int64_t pieceDx = xb - xa, pieceDy = yb - ya;
  const int64_t step = pieceDx > 0 ? 1 : -1;
  const int64_t divisor = 2 * pieceDx * step;
  // |numerator| <= 2·256·|dx| + |dx|: glyph-sized pieces divide in 32 bits.
  const bool narrow = divisor < (int64_t{1} << 20);
  int64_t pxa = xa, pya = ya;
  do {
    const int64_t pxb = step > 0 ? (col + 1) * kOne : col * kOne;
    const int64_t n = step * (pieceDy * (pxb - xa) * 2 + pieceDx);
    const int64_t pyb =
        ya + (narrow ? floorDivPositive32(int32_t(n), int32_t(divisor)) : floorDivPositive(n, divisor));
    addCell(rowCells, width, pxa, pxb, pyb - pya);
    pxa = pxb;
    pya = pyb;
    col += step;
  } while (col != lastCol);
  addCell(rowCells, width, pxa, xb, yb - pya);
}

// One row's piece of a line, (xa, ya) to (xb, yb) in the line's direction,
// cut where it crosses a column boundary at y rounded to nearest on the
// piece: ya + (2·dy·(x − xa) + dx) / (2·dx), floored. Most pieces stay in
// one cell.
inline __attribute__((always_inline)) void addPiece(int32_t* rowCells, int64_t width, int64_t xa, int64_t ya,
                                                    int64_t xb, int64_t yb) {
  const int64_t col = xb > xa ? pixelOf(xa) : pixelOf(xa - 1);
  const int64_t lastCol = xb > xa ? pixelOf(xb - 1) : pixelOf(xb);
  if (xa == xb || col == lastCol) {
    addCell(rowCells, width, xa, xb, yb - ya);
  } else {
    addCrossingPiece(rowCells, width, xa, ya, xb, yb, col, lastCol);
  }
}

// Accumulates one line (24.8, box-relative) into the cells of the rows
// [bandStart, bandEnd); cells hold (cover, area) pairs, stride ints per
// row (at least width + 1 pairs).
// The line is cut where it crosses a row boundary, at x rounded to nearest
// on the whole line: x0 + (2·dx·(y − y0) + dy) / (2·dy), floored. Up says
// whether y1 > y0 (each direction has its own copy, without selects).
template <bool Up>
inline void accumulate(int32_t* cells, int64_t width, int64_t stride, int64_t bandStart, int64_t bandEnd, int64_t x0,
                       int64_t y0, int64_t x1, int64_t y1) {
  const int64_t low = Up ? y0 : y1, high = Up ? y1 : y0;
  int64_t firstRow = pixelOf(low), lastRow = pixelOf(high - 1);
  if (firstRow < bandStart) firstRow = bandStart;
  if (lastRow >= bandEnd) lastRow = bandEnd - 1;
  if (firstRow > lastRow) return;
  int32_t* rowCells = cells + (firstRow - bandStart) * stride;
  const int64_t dx = x1 - x0;
  if (firstRow == lastRow && low >= firstRow * kOne && high <= (firstRow + 1) * kOne) {
    // The whole line in one row: its one piece.
    return addPiece(rowCells, width, x0, y0, x1, y1);
  }
  if (dx == 0) {
    // Vertical: one cell per row, at the same x.
    int64_t cx = x0 >> 8;
    if (cx < 0) cx = 0;
    if (cx > width) cx = width;
    const int64_t twiceX = 2 * (x0 - cx * kOne);
    int32_t* cell = rowCells + 2 * cx;
    for (int64_t row = firstRow; row <= lastRow; ++row, cell += stride) {
      const int64_t lo = low > row * kOne ? low : row * kOne;
      const int64_t hi = high < (row + 1) * kOne ? high : (row + 1) * kOne;
      const int64_t cover = Up ? hi - lo : lo - hi;
      cell[0] = int32_t(uint32_t(cell[0]) + uint32_t(cover));
      cell[1] = int32_t(uint32_t(cell[1]) + uint32_t(cover * twiceX));
    }
    return;
  }
  // The divisor made positive: 2·|dy|, the numerator's sign turned with it.
  const int64_t divisor = 2 * (high - low);
  const int64_t slope = Up ? 2 * dx : -2 * dx;
  const int64_t bias = high - low;
  // Every numerator is within 2·|dx|·|dy| + |dy| of zero.
  const bool narrow = (dx < 0 ? -dx : dx) < (int64_t{1} << 14) && divisor < (int64_t{1} << 16);
  auto xAt = [&](int64_t y) {
    const int64_t n = slope * (y - y0) + bias;
    return x0 + (narrow ? floorDivPositive32(int32_t(n), int32_t(divisor)) : floorDivPositive(n, divisor));
  };
  const int64_t start = low > firstRow * kOne ? low : firstRow * kOne;
  int64_t xLow = start == low ? (Up ? x0 : x1) : xAt(start);
  const int64_t xHigh = Up ? x1 : x0;
  for (int64_t row = firstRow; row <= lastRow; ++row, rowCells += stride) {
    const int64_t lo = low > row * kOne ? low : row * kOne;
    const int64_t hi = high < (row + 1) * kOne ? high : (row + 1) * kOne;
    const int64_t xHi = hi == high ? xHigh : xAt(hi);
    if (Up) {
      addPiece(rowCells, width, xLow, lo, xHi, hi);
    } else {
      addPiece(rowCells, width, xHi, hi, xLow, lo);
    }
    xLow = xHi;
  }
}

// twiceArea in 1/131072 pixel; nonzero rule: magnitude, clamped to full.
// Branch-free (0 maps to 0 by the same formula): the sweep runs it per pixel.
inline uint8_t coverageByte(int64_t twiceArea) {
  uint64_t a = uint64_t(twiceArea < 0 ? -twiceArea : twiceArea) >> 1;
  a = a < 65536 ? a : 65536;
  return uint8_t((a - (a >> 8) + 128) >> 8);
}

// One row of cells to coverage bytes from x on, cover the running cover
// before x; the swept cells are cleared, so the store is all zero again
// for the next band or glyph without a separate pass. Cells no line
// touched repeat the coverage of the cover so far.
void sweepRow(int32_t* row, uint8_t* out, int64_t x, int64_t width, int64_t cover) {
  uint8_t run = coverageByte(cover << 9);
  for (; x < width; ++x) {
    const int32_t cellCover = row[2 * x], cellArea = row[2 * x + 1];
    if ((cellCover | cellArea) == 0) {
      out[x] = run;
      continue;
    }
    out[x] = coverageByte(((cover + cellCover) << 9) - cellArea);
    row[2 * x] = row[2 * x + 1] = 0;
    if (cellCover != 0) {
      cover += cellCover;
      run = coverageByte(cover << 9);
    }
  }
  row[2 * width] = row[2 * width + 1] = 0;
}

// The same when every running cover times 512, and every area, is known to
// stay within 2^30 in magnitude (see renderCoverage): then 32-bit lanes
// compute exactly what the 64-bit sums do, four pixels at a time. Rows are
// padded to whole fours of cells; cells past width + 1 stay zero, and the
// lanes past width are not stored.
void sweepRowNarrow(int32_t* row, uint8_t* out, int64_t width) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi32(65536), half = _mm_set1_epi32(128);
  __m128i carry = zero;
  for (int64_t x = 0; x < width; x += 4) {
    int32_t* p = row + 2 * x;
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4), zero);
    // (c0 a0 c1 a1), (c2 a2 c3 a3) to (c0 c1 c2 c3) and (a0 a1 a2 a3).
    const __m128i t0 = _mm_shuffle_epi32(v0, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i t1 = _mm_shuffle_epi32(v1, _MM_SHUFFLE(3, 1, 2, 0));
    __m128i c = _mm_unpacklo_epi64(t0, t1);
    const __m128i a = _mm_unpackhi_epi64(t0, t1);
    // Running cover: prefix sums within the four, plus the cover before.
    c = _mm_add_epi32(c, _mm_slli_si128(c, 4));
    c = _mm_add_epi32(c, _mm_slli_si128(c, 8));
    c = _mm_add_epi32(c, carry);
    carry = _mm_shuffle_epi32(c, _MM_SHUFFLE(3, 3, 3, 3));
    __m128i t = _mm_sub_epi32(_mm_slli_epi32(c, 9), a);
    const __m128i sign = _mm_srai_epi32(t, 31);
    t = _mm_srli_epi32(_mm_sub_epi32(_mm_xor_si128(t, sign), sign), 1);
    const __m128i over = _mm_cmpgt_epi32(t, full);
    t = _mm_or_si128(_mm_and_si128(over, full), _mm_andnot_si128(over, t));
    t = _mm_srli_epi32(_mm_add_epi32(_mm_sub_epi32(t, _mm_srli_epi32(t, 8)), half), 8);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(t, zero), zero);
    const uint32_t four = uint32_t(_mm_cvtsi128_si32(bytes));
    if (width - x >= 4) {
      std::memcpy(out + x, &four, 4);
    } else {
      for (int64_t k = 0; k < width - x; k++) out[x + k] = uint8_t(four >> (8 * k));
    }
  }
  // A width of whole fours leaves the last cell to clear.
  row[2 * width] = row[2 * width + 1] = 0;
#else
  sweepRow(row, out, 0, width, 0);
#endif
}

}  // namespace

void rasterizerInit(CoverageRasterizer* r, EngineAllocator* allocator, EngineErrorCode* error) {
  r->allocator = allocator;
  r->error = error;
  r->lines.init(allocator, error);
  r->lines.raw().growStep = 256;
  r->cells.init(allocator, error);
  r->sink.moveTo = onMove;
  r->sink.lineTo = onLine;
  r->sink.quadTo = onQuad;
  r->sink.cubicTo = onCubic;
}

void rasterizerBegin(CoverageRasterizer* r) {
  r->lines.clear();
  r->sink.controlBox = ControlBox();
  r->sink.signedArea = 0;
  r->lastPoint = r->movePoint = {0, 0};
  r->lastX = r->lastY = 0;
  r->open = 0;
  std::memset(r->pixelBox, 0, sizeof r->pixelBox);
}

void rasterizerFinish(CoverageRasterizer* r) {
  closeContour(r);
  const ControlBox& b = r->sink.controlBox;
  if (b.empty()) return;
  r->pixelBox[0] = int32_t(floorDiv(b.xMin, 65536));
  r->pixelBox[1] = int32_t(floorDiv(b.yMin, 65536));
  r->pixelBox[2] = int32_t(floorDiv(int64_t{b.xMax} + 65535, 65536));
  r->pixelBox[3] = int32_t(floorDiv(int64_t{b.yMax} + 65535, 65536));
}

void pixelBoxFor(const CoverageRasterizer* r, int32_t renderMode, int32_t flags, int32_t box[4]) {
  std::memcpy(box, r->pixelBox, sizeof r->pixelBox);
  if (renderMode != 2 || (box[0] == box[2] && box[1] == box[3])) return;
  int32_t margin = (flags & 8) != 0 ? 1 : 2;
  box[0] = floorToThree(box[0] - margin);
  box[2] = ceilToThree(box[2] + margin);
}

uint64_t bitmapBytes(const CoverageRasterizer* r, const int32_t box[4]) {
  if (failed(r->error)) return 0;
  return uint64_t(int64_t{box[2]} - box[0]) * uint64_t(int64_t{box[3]} - box[1]);
}

void renderCoverage(CoverageRasterizer* r, const int32_t box[4], GlyphBitmap* bitmap) {
  const int64_t width = int64_t{box[2]} - box[0];
  const int64_t height = int64_t{box[3]} - box[1];
  bitmap->rowBytes = uint32_t(width);
  if (width <= 0 || height <= 0) return;
  if (bitmap->bufferCapacity < uint64_t(width * height)) {
    setFirstError(r->error, glyphError(GlyphSite::RasterBuffer, kModRasterizer, kErrGaveUp));
    return;
  }
  // Rows go in bands of at most about a million cells, so the cell store
  // stays small whatever the bitmap's size; a row has whole fours of cells
  // (at least width + 1) for the narrow sweep.
  const int64_t rowCells = (width + 4) & ~int64_t{3};
  const int64_t stride = 2 * rowCells;
  int64_t bandRows = (int64_t{1} << 20) / rowCells;
  if (bandRows < 1) bandRows = 1;
  if (bandRows > height) bandRows = height;
  uint64_t cellCount = uint64_t(stride) * uint64_t(bandRows);
  if (!r->cells.resize(cellCount)) {
    r->cleanCells = 0;
    return;
  }
  int32_t* cells = r->cells.data();
  if (r->cleanCells < cellCount) {
    std::memset(cells, 0, cellCount * sizeof(int32_t));
    r->cleanCells = cellCount;
  }
  const int64_t ox = int64_t{box[0]} * kOne, oy = int64_t{box[1]} * kOne;
  const int64_t xLimit = width * kOne;
  // With every line's x inside the box no piece is clamped into a cell, so
  // each line adds at most 256 to a row's cover and 256 · 512 to a cell's
  // area: for up to 4096 lines every sum stays within 2^30, which the
  // narrow sweep needs.
  bool narrow = r->lines.size() <= 4096;
  for (int64_t band = 0; band < height && !failed(r->error); band += bandRows) {
    int64_t bandEnd = band + bandRows < height ? band + bandRows : height;
    for (uint64_t i = 0; i < r->lines.size(); ++i) {
      const RasterLine& l = r->lines[i];
      const int64_t x0 = l.x0 - ox, x1 = l.x1 - ox;
      narrow &= (uint64_t(x0) <= uint64_t(xLimit)) & (uint64_t(x1) <= uint64_t(xLimit));
      if (l.y1 > l.y0) {
        accumulate<true>(cells, width, stride, band, bandEnd, x0, l.y0 - oy, x1, l.y1 - oy);
      } else if (l.y1 < l.y0) {
        accumulate<false>(cells, width, stride, band, bandEnd, x0, l.y0 - oy, x1, l.y1 - oy);
      }
    }
    for (int64_t y = band; y < bandEnd; ++y) {
      int32_t* row = cells + (y - band) * stride;
      uint8_t* out = bitmap->buffer + y * width;
      if (narrow) {
        sweepRowNarrow(row, out, width);
      } else {
        sweepRow(row, out, 0, width, 0);
      }
    }
  }
  if (failed(r->error)) r->cleanCells = 0;
}

void filterSubpixels(GlyphBitmap* b, int32_t light) {
  uint32_t n = b->rowBytes;
  if (n == 0) return;
  for (uint32_t y = 0; y < b->height; ++y) {
    uint8_t* row = b->buffer + uint64_t{y} * n;
    // The two inputs left of x are kept before x is overwritten.
    auto at = [&](int64_t i) -> int32_t { return i >= 0 && i < int64_t(n) ? row[i] : 0; };
    int32_t prev2 = 0, prev1 = 0;
    for (int64_t x = 0; x < int64_t(n); ++x) {
      int32_t c = row[x];
      int32_t out;
      if (light) {
        out = (2 * prev1 + 2 * c + 2 * at(x + 1) + 3) / 6;
      } else {
        out = (prev2 + 11 * prev1 + 12 * c + 11 * at(x + 1) + at(x + 2) + 18) / 36;
      }
      prev2 = prev1;
      prev1 = c;
      row[x] = uint8_t(out);
    }
  }
}

void reduceToBits(GlyphBitmap* b, int32_t threshold) {
  uint32_t width = b->rowBytes;
  uint32_t rowBytes = (width + 7) / 8;
  for (uint32_t y = 0; y < b->height; ++y) {
    const uint8_t* in = b->buffer + uint64_t{y} * width;
    uint8_t* out = b->buffer + uint64_t{y} * rowBytes;
    // In place: the output never passes the input of the same row.
    for (uint32_t k = 0; k < rowBytes; ++k) {
      uint8_t bits = 0;
      for (uint32_t i = 0; i < 8; ++i) {
        uint32_t x = k * 8 + i;
        if (x < width && int32_t(in[x]) >= threshold) bits |= uint8_t(0x80 >> i);
      }
      out[k] = bits;
    }
  }
  b->rowBytes = rowBytes;
}

void rasterizerFree(CoverageRasterizer* r) {
  r->lines.init(nullptr, nullptr);
  r->cells.init(nullptr, nullptr);
  r->cleanCells = 0;
}

}  // namespace tq::fonts
