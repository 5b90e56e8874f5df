// The distance-field glyph renderer: glyph outlines normalized into the
// unit square, and glyph bitmaps whose coverage comes from the signed
// Euclidean distance of each sample to the outline, mapped through two
// cutoff distances (the outside cutoff gives coverage 0, the inside one 255).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tq::text {

// One path record (five 32-bit words). A curve runs from the previous
// record's end point through (cx, cy) to (x, y). Contours are used as
// given: nothing closes them.
constexpr int32_t kPathMoveTo = 0, kPathLineTo = 1, kPathCurveTo = 2;
struct PathRecord {
  int32_t kind;
  float x, y;
  float cx, cy;
};
static_assert(sizeof(PathRecord) == 20);

// A glyph outline in font units, y pointing down.
struct TextGlyphOutline {
  float xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  float emSize = 1024;
  uint32_t code = 0;
  int32_t contourCount = 0;
  uint32_t pointCount = 0;
  const PathRecord* points = nullptr;
  // X position, Y position, X size, Y size, as 16-bit zone floats.
  uint16_t zoneValues[4] = {0, 0, 0, 0};
  uint8_t zoneMask = 0;  // bit 0: X zone present; bit 1: Y zone present
  uint8_t extraFlags[3] = {0, 0, 0};
};

constexpr uint32_t kNormalizedOutlineMagic = 0x494D5031;

// The header of a normalized outline; its path records follow it in the
// same block (headerSize bytes from its start).
struct NormalizedOutline {
  uint32_t magic;
  uint32_t totalSize;   // 80 + 20 * pointCount
  uint32_t headerSize;  // 80
  uint32_t pointCount;
  uint32_t code;
  float scale;
  float normEm;
  int32_t kind;  // 0: filled outline
  float strokeWidth;
  float offsetX, offsetY;
  float boundsXMin, boundsYMin, boundsXMax, boundsYMax;
  float zoneXPos, zoneYPos, zoneXSize, zoneYSize;
  uint32_t flags;  // zone mask in bits 0-7, the extra flag bytes above it

  const PathRecord* records() const {
    return reinterpret_cast<const PathRecord*>(reinterpret_cast<const uint8_t*>(this) + headerSize);
  }
};
static_assert(sizeof(NormalizedOutline) == 80);

float decodeZoneFloat(uint16_t word);
void computeNormalization(const TextGlyphOutline& outline, float* scale, float* offsetX, float* offsetY,
                          float* normEm);
void copyZones(const TextGlyphOutline& outline, NormalizedOutline* header);
// A new block (free it with freeNormalizedOutline); null for a null outline.
NormalizedOutline* normalizeOutline(const TextGlyphOutline* outline);
void freeNormalizedOutline(NormalizedOutline* outline);

// Colour modes: greyscale, horizontal sub-pixel triples (1: red on the
// left, 2: blue on the left) and vertical ones (3: red on top, 4: blue on
// top).
constexpr int32_t kGlyphGrey = 0, kGlyphLcdRgb = 1, kGlyphLcdBgr = 2, kGlyphLcdVrgb = 3, kGlyphLcdVbgr = 4;
constexpr int32_t kGridFitIdeograph = 3;

struct GlyphRenderParams {
  // Normalized (x, y) to render pixels: x' = xx x + xy y + tx, y' = yx x + yy y + ty.
  float xx = 1, xy = 0, tx = 0, yx = 0, yy = 1, ty = 0;
  int32_t colorMode = kGlyphGrey;
  int32_t gridFit = 0;
  float outsideCutoff = 0, insideCutoff = 0;
  int32_t fringeLimitOn = 0;
  float fringeFactor = 1;
  float pixelScale = 0;
};

// One allocation: this header, extraCount words, then the pixels.
struct TextGlyphBitmap {
  int16_t is32Bit;
  uint16_t width, height;
  uint16_t extraCount;
  uint32_t* extra;
  uint8_t* pixels;
  // References held by caches and draw records; the image is drawn only
  // while counted and freed only at zero.
  std::atomic<uint32_t> useCount;
};

// Larger glyph images are not made: callers draw such glyphs as outlines.
constexpr int32_t kMaxGlyphImageSide = 1024;

// Pixels are not cleared. A size past 32 bits is the too-large stop.
TextGlyphBitmap* createGlyphBitmap(bool is32Bit, uint32_t width, uint32_t height, uint32_t extraCount);
void releaseGlyphBitmap(TextGlyphBitmap* bitmap);

// Fills the bitmap (one byte per pixel for mode 0, 32 bits otherwise). A
// glyph that cannot be drawn (no outline, a bad block, an unknown mode, a
// non-finite transformed point, a side past kMaxGlyphImageSide) leaves it
// clear. With gridFit 3 the path is grid fitted first (drawn unfitted when
// it cannot be).
void renderGlyph(const NormalizedOutline* outline, const GlyphRenderParams& params, TextGlyphBitmap* bitmap);

// The signed distances renderGlyph maps to coverage (positive inside), in
// pixels, samplesX * samplesY row-major into `out` (sized by the caller
// from distanceGridSize). False when the glyph cannot be drawn.
void distanceGridSize(int32_t colorMode, uint32_t width, uint32_t height, uint32_t* samplesX, uint32_t* samplesY);
bool computeDistanceGrid(const NormalizedOutline* outline, const GlyphRenderParams& params, uint32_t width,
                         uint32_t height, float* out);

}  // namespace tq::text
