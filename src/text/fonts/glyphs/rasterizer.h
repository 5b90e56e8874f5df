// Glyph coverage rasterizer: an OutlineSink that computes, for every pixel,
// the exact fraction of its area the glyph covers under the nonzero winding
// rule, as an 8-bit value. Curves are flattened in 24.8 to within half a
// pixel of second differences (the measure exact-area renderers share; a
// chord may pass up to about an eighth of a pixel from its curve, so curved
// edges agree with such renderers only as far as their chords do); lines are
// kept in 24.8 pixels and accumulated per cell as signed cover and area
// (the cell model of exact-area scan conversion), then swept row by row.
// Rows are produced in increasing y; pixel (i, j) is [i, i+1) × [j, j+1).
// Contours are closed implicitly. It also holds the subpixel filters and
// the reduction to one bit per pixel.
#pragma once

#include <cstdint>

#include "text/fonts/base/growable_array.h"
#include "text/fonts/glyphs/outline.h"

namespace tq::fonts {

struct GlyphBitmap {
  uint32_t width = 0, height = 0;
  int32_t left = 0, top = 0;
  FixedPoint advance = {0, 0};
  uint32_t rowBytes = 0;
  uint64_t bufferCapacity = 0;
  uint8_t* buffer = nullptr;
};

struct RasterLine {
  int32_t x0, y0, x1, y1;  // 24.8 pixels
};

struct CoverageRasterizer {
  OutlineSink sink;  // first: the handlers receive the rasterizer as the sink
  EngineAllocator* allocator = nullptr;
  EngineErrorCode* error = nullptr;
  TypedArray<RasterLine> lines;
  TypedArray<int32_t> cells;  // cover and area per cell of the box, reused
  uint64_t cleanCells = 0;    // leading cells known to be zero
  FixedPoint lastPoint = {0, 0};
  int32_t lastX = 0, lastY = 0;  // lastPoint in 24.8
  FixedPoint movePoint = {0, 0};
  int32_t open = 0;
  int32_t pixelBox[4] = {0, 0, 0, 0};  // x0, y0, x1, y1
};

void rasterizerInit(CoverageRasterizer* r, EngineAllocator* allocator, EngineErrorCode* error);
void rasterizerBegin(CoverageRasterizer* r);
void rasterizerFinish(CoverageRasterizer* r);
// The box to render: widened to whole subpixel triples for render mode 2.
void pixelBoxFor(const CoverageRasterizer* r, int32_t renderMode, int32_t flags, int32_t box[4]);
// (x1 − x0) × (y1 − y0) in 64 bits; 0 when the error word is set.
uint64_t bitmapBytes(const CoverageRasterizer* r, const int32_t box[4]);
// Writes the coverage of box into bitmap->buffer, rowBytes = box width.
void renderCoverage(CoverageRasterizer* r, const int32_t box[4], GlyphBitmap* bitmap);
void filterSubpixels(GlyphBitmap* bitmap, int32_t light);
void reduceToBits(GlyphBitmap* bitmap, int32_t threshold);
void rasterizerFree(CoverageRasterizer* r);

}  // namespace tq::fonts
