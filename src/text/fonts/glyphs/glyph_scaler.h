// GlyphScaler: the one interface through which glyph shapes come out of a
// font instance - an outline in device coordinates (GlyphOutline) or a
// bitmap of 8-bit coverage, subpixel coverage or one bit per pixel
// (GlyphBitmap). For CFF fonts it drives the CFF reader and interpreter into
// the outline recorder or the coverage rasterizer; the transform is
// decomposed into scales, a skew and a rotation, prepared once per size.
//
// Bitmaps above 64 MiB are refused (kind 14 of module 46) instead of asking
// the allocator for whatever a hostile control box implies; sizes are
// computed in 64 bits.
//
// Stem darkening (flag bit 1, or a synthetic bold) thickens stems by an
// amount that depends on their width in pixels: most for thin stems at small
// sizes, nothing from 2.333 pixels on. A glyph whose contours run clockwise
// is drawn a second time with the offsets turned round.
//
// TrueType fonts (no "CFF " table) go through the TrueType engine
// (truetype_engine.h): the scaler checks "maxp" at creation, prepares each
// size and emits the engine's outline into the same recorder or rasterizer.
#pragma once

#include <cstdint>

#include "text/fonts/glyphs/cff_font.h"
#include "text/fonts/glyphs/hint_map.h"
#include "text/fonts/glyphs/outline.h"
#include "text/fonts/glyphs/rasterizer.h"
#include "text/fonts/sfnt/sfnt_font.h"

namespace tq::fonts {

struct TrueTypeEngine;

// device = [x y] × [[a, b], [c, d]] + (tx, ty), in pixels per em and pixels.
struct GlyphTransform {
  Fixed a = 0, b = 0, c = 0, d = 0, tx = 0, ty = 0;
};

constexpr uint64_t kMaxGlyphBitmapBytes = uint64_t{64} << 20;

enum RenderMode : int32_t { kRenderOneBit = 0, kRenderGrey = 1, kRenderSubpixel = 2 };
enum ScalerFlags : int32_t { kFlagHinting = 1, kFlagDarkening = 2, kFlagNoSubpixelFilter = 4, kFlagLightFilter = 8 };

struct GlyphScaler {
  int32_t kind;  // 0 CFF, 1 TrueType
  EngineAllocator* allocator;
  EngineAllocator* resultAllocator;
  EngineErrorCode error;
  SfntFont* font;
  CffFont* cff;
  int32_t renderMode, flags, curveMode;
  Fixed emboldenX, emboldenY;
  OutlineRecorder recorder;
  CoverageRasterizer rasterizer;
  // The last prepared request.
  int32_t prepared;
  Fixed lastTransform[4];
  Fract lastFontMatrix[4];
  int32_t lastFactor;
  // Decomposed transform (pixels per font unit after the font matrix).
  Fixed scaleX, skewX, scaleY;
  Fixed rotation[4];  // r00, r01, r10, r11
  Fixed ppem;
  Fixed stemX, stemY, darkenX, darkenY;
  int32_t darkeningActive, reverse;
  int32_t monoThreshold;
  int32_t lastDarkeningFlag;
  BlueZones zones;
  // Tokens each charstring run may take (20,000,000 unless a harness that
  // must stay fast lowers it).
  int64_t tokenBudget;
  // TrueType: the engine, the weight class's stem (thousandths of an em)
  // and the flags of the last glyph run (0x400 size unhinted, 0x2000 the
  // glyph's program failed and it was drawn unhinted).
  TrueTypeEngine* trueType;
  Fixed weightStem;
  int32_t trueTypeFlags;
  // TrueType darkening and synthetic bold per side, 16.16 device pixels:
  // horizontal (negated), vertical for hinted glyphs and for the others.
  Fixed ttDarkenX, ttDarkenY, ttDarkenY2;
  // Glyphs drawn again supersampled for their complexity (-1: not counted).
  int32_t retryCount;
  // The engine's configuration: its render mode (0 monochrome, 7 the
  // oversampled modes) and oversampling, the size the next glyph run sets
  // when ttSizePending (xx, xy, yx, yy; also during the supersampled retry)
  // and the size request's flags (0x400 stays for the rest of the size).
  int32_t ttRenderMode, ttOversamplingX, ttOversamplingY;
  int32_t ttSizePending;
  Fixed ttSize[4];
  int32_t ttRequestFlags;
};

GlyphScaler* scalerCreate(EngineAllocator* allocator, EngineErrorCode* error, SfntFont* font,
                          EngineAllocator* resultAllocator, int32_t renderMode, int32_t flags);
void scalerSetRenderMode(GlyphScaler* scaler, EngineErrorCode* error, int32_t mode);
void scalerSetFlags(GlyphScaler* scaler, EngineErrorCode* error, int32_t flags);
void scalerSetCurveMode(GlyphScaler* scaler, EngineErrorCode* error, int32_t mode);
uint32_t scalerGlyphCount(GlyphScaler* scaler);
void scalerGetOutline(GlyphScaler* scaler, EngineErrorCode* error, uint32_t glyph, const GlyphTransform& transform,
                      GlyphOutline* outline);
void scalerGetBitmap(GlyphScaler* scaler, EngineErrorCode* error, uint32_t glyph, const GlyphTransform& transform,
                     GlyphBitmap* bitmap);
void scalerDestroy(GlyphScaler* scaler);

// The decomposition alone (for tests): fills scaleX, skewX, scaleY, the
// rotation and ppem of scaler from (a, b, c, d) and the supersampling factor.
void decomposeTransform(GlyphScaler* scaler, Fixed a, Fixed b, Fixed c, Fixed d, int32_t factor);
// The darkening amount of one direction (for tests), in font units per side:
// e the font matrix scale (1.0 for 1/1000), p pixels per em, stem and the
// synthetic-bold extra in font units, on the darkening flag.
Fixed darkeningAmount(Fixed e, Fixed p, Fixed stem, Fixed extra, bool on);
// The TrueType darkening curve (for tests): both sides together, in
// thousandths of an em, for p pixels per em (16.16, at least 4.0) and a
// stem in thousandths of an em (16.16).
Fixed trueTypeDarkening(Fixed p, Fixed stem);

// Seams for the movie's font characters: one free function each, so that
// the caller only wires them.
SfntFont* characterFontInstance(EngineAllocator* allocator, EngineErrorCode* error, SfntSource* source);
GlyphScaler* characterGlyphScaler(EngineAllocator* allocator, EngineErrorCode* error, SfntFont* font,
                                  EngineAllocator* resultAllocator);
void characterGlyphOutline(GlyphScaler* scaler, EngineErrorCode* error, uint32_t glyph,
                           const GlyphTransform& transform, GlyphOutline* outline);
// Steps through a packed outline: returns the next element's type (0 at
// the end) and its points; *position is the word index, 0 to start.
int32_t nextOutlineSegment(const GlyphOutline* outline, uint32_t* position, OutlineSegment* segment);
void characterGlyphBitmap(GlyphScaler* scaler, EngineErrorCode* error, uint32_t glyph,
                          const GlyphTransform& transform, int32_t renderMode, int32_t flags, GlyphBitmap* bitmap);

}  // namespace tq::fonts
