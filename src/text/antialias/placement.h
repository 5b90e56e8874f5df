// Glyph placement for the distance-field renderer: where a glyph's bitmap
// lies on the device, its size, and the render matrix into it, with the
// pixel fitting of alignment zones ("pixel" and "subpixel" grid fitting).
#pragma once

#include <cstdint>

#include "text/antialias/distance_field.h"

namespace tq::text {

constexpr int32_t kGridFitNone = 0, kGridFitPixel = 1, kGridFitSubpixel = 2;

struct GlyphPlacementRequest {
  float penX = 0, penY = 0;  // glyph origin on the device, pixels
  float pointSize = 12;
  uint32_t dpi = 72;
  float scaleX = 1, scaleY = 1;
  float pivotX = 0, pivotY = 0;  // centre of rotation (the callers pass the pen)
  float angle = 0;               // radians
  int32_t colorMode = kGlyphGrey;
  int32_t gridFit = kGridFitNone;
  float outsideCutoff = 0, insideCutoff = 0;
  int32_t fringeLimitOn = 0;
  float fringeFactor = 1;
};

struct GlyphBox {
  int32_t originX = 0, originY = 0;  // device position of the top-left pixel
  uint16_t width = 0, height = 0;
  int32_t phase = 0;  // third-pixel phase 0, 1 or 2
};

struct GlyphScaleInfo {
  float unitScaleX = 0, unitScaleY = 0;      // pixels per font unit, unfitted
  float fittedScaleX = 0, fittedScaleY = 0;  // the same, fitted
  float zoneShiftX = 0, zoneShiftY = 0;
};

// The twelve words kept with a cached glyph bitmap (its extra words).
constexpr uint32_t kPlacedFitted = 1;     // "pixel" or "subpixel" fitting ran
constexpr uint32_t kPlacedThirdsX = 2;    // horizontal third-pixel positioning
constexpr uint32_t kPlacedThirdsY = 4;    // vertical third-pixel positioning
constexpr uint32_t kPlacedSubpixel = 8;   // gridFit was "subpixel"
constexpr uint32_t kPlacedZoneX = 16;     // the X zone was used
constexpr uint32_t kPlacedZoneY = 32;     // the Y zone was used
struct GlyphPlacementRecord {
  uint32_t flags = 0;
  float zoneX = 0, zoneY = 0;  // zone positions in normalized units
  float offsetX = 0, offsetY = 0;
  float sx = 0, sy = 0;  // fitted scales, pixels per normalized unit
  float unfittedY = 0;   // H
  float unitScaleX = 0, unitScaleY = 0, fittedScaleX = 0, fittedScaleY = 0;
};
static_assert(sizeof(GlyphPlacementRecord) == 12 * 4);
constexpr uint32_t kPlacementWords = 12;

// centreShift (movies from version 9) moves the sample grid half a pixel so
// samples fall on pixel centres. A null outline sets only the box's width
// and height, to 0. `record` may be null.
void placeGlyph(const NormalizedOutline* outline, const GlyphPlacementRequest& request, bool centreShift,
                GlyphRenderParams* params, GlyphBox* box, GlyphScaleInfo* scales, GlyphPlacementRecord* record);
void placeGlyphFromOutline(const TextGlyphOutline& outline, const GlyphPlacementRequest& request, bool centreShift,
                           GlyphRenderParams* params, GlyphBox* box, GlyphScaleInfo* scales,
                           GlyphPlacementRecord* record);
// Origin, phase and scales of a glyph whose bitmap is reused; width and
// height come from the cached bitmap.
void placeCachedGlyph(const GlyphPlacementRequest& request, const GlyphPlacementRecord& record, bool centreShift,
                      GlyphBox* box, GlyphScaleInfo* scales);

}  // namespace tq::text
