// Coverage masks: 8-bit grey coverage (a glyph image, a rectangle) laid
// in one colour over premultiplied ARGB words, source-over. Device text is
// composited this way at whole-pixel origins; the arithmetic rounds each
// product to nearest (x / 255), so a mask of 255 in an opaque colour
// writes the colour exactly and a mask of 0 leaves the pixel as it was.
#pragma once

#include <cstdint>

namespace tq {

// An 8-bit mask, rows top down.
struct CoverageMask {
  const uint8_t* bits = nullptr;
  int32_t width = 0, height = 0;
  int32_t rowBytes = 0;
};

// Premultiplied ARGB words, rows top down; clip (pixels, half open) limits
// what a composite may touch (inside the canvas).
struct CoverageCanvas {
  uint32_t* pixels = nullptr;
  int32_t width = 0, height = 0;
  int32_t rowWords = 0;
  int32_t clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
  void clipToAll() {
    clipLeft = clipTop = 0;
    clipRight = width;
    clipBottom = height;
  }
};

// count words of dst under count coverage values in a straight ARGB colour.
void compositeCoverageSpan(uint32_t* dst, const uint8_t* coverage, int32_t count, uint32_t argb);
// The mask with its top-left pixel at (x, y) of the canvas, cut to the clip.
// Positions are 64-bit so far-off masks never wrap into the canvas.
void compositeCoverageMask(CoverageCanvas& canvas, const CoverageMask& mask, int64_t x, int64_t y, uint32_t argb);
// A solid rectangle (full coverage) cut to the clip.
void compositeCoverageRect(CoverageCanvas& canvas, int64_t left, int64_t top, int64_t right, int64_t bottom,
                           uint32_t argb);

}  // namespace tq
