// CFF charstring interpreter and the glyph path builder.
//
// runCharstring evaluates one glyph's Type 2 charstring: numbers, path,
// hint, mask, subroutine and flex operators (the arithmetic, storage and
// conditional operators and the accented endchar are not supported). Each
// glyph is bounded by a token budget, so charstrings whose subroutines call
// each other without end stop with kind 15. The path goes to an OutlineSink
// through the GlyphPathBuilder, which maps font units to device 16.16 pixels
// and closes every contour.
//
// Stem darkening: with darkening on, the builder moves every segment outward
// by an amount that depends on its direction (none for rightward edges, the
// most for leftward tops), joins consecutive moved segments at the
// intersection of their lines, and so thickens stems without changing the
// glyph's advance. Segments reach the sink one step late: a segment's end is
// final only once the next segment is known.
//
// Counter masks (cntrmask) build a scratch hint map that is dropped at once:
// its only lasting effect is that the stems it selects are placed, and every
// later map of the glyph keeps them there. The hint mask is not changed.
#pragma once

#include <cstdint>

#include "text/fonts/base/growable_array.h"
#include "text/fonts/glyphs/cff_font.h"
#include "text/fonts/glyphs/hint_map.h"
#include "text/fonts/glyphs/outline.h"

namespace tq::fonts {

// Font units to device: x' = scaleX·x + skewX·y, y' = scaleY·y, then the
// rotation part (r00, r01, r10, r11) and the origin.
struct DeviceTransform {
  Fixed scaleX = kFixedOne, skewX = 0, scaleY = kFixedOne;
  Fixed rotation[4] = {kFixedOne, 0, 0, kFixedOne};
  FixedPoint origin = {0, 0};
  // Vertical hinting: the scaler's blue zones and whether hinting is on.
  // Without zones y maps by the plain scale.
  const BlueZones* zones = nullptr;
  int32_t hinting = 0;
  // Stem darkening, in font units per side (zero without darkening), and
  // whether the glyph's contours run the unexpected way round.
  int32_t darkening = 0;
  Fixed darkenX = 0, darkenY = 0;
  int32_t reverse = 0;
};

struct GlyphPathBuilder {
  OutlineSink* sink = nullptr;
  DeviceTransform transform;
  // Hint maps (null without hinting data): the current one, the copy taken
  // at each move (the closing line lands through it) and the initial one.
  HintMap* currentMap = nullptr;
  HintMap* contourMap = nullptr;
  HintMap* initialMap = nullptr;
  TypedArray<StemHint>* hStems = nullptr;
  TypedArray<StemHint>* vStems = nullptr;
  HintMask* mask = nullptr;
  // Without hinting no maps are built (y maps by the plain scale); the
  // mask is still followed and its stem limit still checked, through error.
  EngineErrorCode* error = nullptr;
  int32_t maskChecked = 0;
  // Joins farther than this from the midpoint of the two moved ends (very
  // sharp corners) are refused: 2 × the larger darkening amount.
  Fixed joinLimit = 0;
  int32_t upright = 0;  // no skew or rotation in the transform
  int32_t movePending = 1;
  int32_t pathOpen = 0;
  int32_t closing = 0;
  // Font units, not offset: the current point and the last move's point.
  FixedPoint current = {0, 0};
  FixedPoint contourStart = {0, 0};
  // Offset points of the contour's first segment: its start and the point
  // after it (its end for a line, its first control point for a curve).
  FixedPoint firstStart = {0, 0};
  FixedPoint firstNext = {0, 0};
  FixedPoint lastEmitted = {0, 0};  // device
  // The segment not yet sent: 0 none, kSegLine or kSegCubic, with its
  // offset points (start, then the end, or two controls and the end).
  int32_t pending = 0;
  FixedPoint pendingPoints[4] = {};
};

void builderInit(GlyphPathBuilder* builder, OutlineSink* sink, const DeviceTransform& transform);
void builderMoveTo(GlyphPathBuilder* builder, Fixed x, Fixed y);
void builderLineTo(GlyphPathBuilder* builder, Fixed x, Fixed y);
void builderCurveTo(GlyphPathBuilder* builder, Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3);
void builderClosePath(GlyphPathBuilder* builder);
FixedPoint builderToDevice(const GlyphPathBuilder* builder, Fixed x, Fixed y);

constexpr int64_t kCharstringTokenBudget = 20000000;

// Interprets the glyph whose charstring `glyph` holds (opened by the caller,
// who also closes it). The advance width in font units goes to widthOut.
void runCharstring(CffFont* font, EngineAllocator* allocator, EngineErrorCode* error,
                   const DeviceTransform& transform, CharstringReader* glyph, OutlineSink* sink, Fixed* widthOut,
                   int64_t tokenBudget = kCharstringTokenBudget);

}  // namespace tq::fonts
