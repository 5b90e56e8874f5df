// The TrueType engine: opens a font with "glyf" and "loca", sets sizes
// (scale functions, control values, the font and control value programs),
// loads glyphs from "glyf" - simple glyphs and composite trees, walked
// without recursion - hints each element with its own program, assembles
// the components and emits the finished outline through an OutlineSink.
//
// All memory comes from the EngineAllocator at open and size set-up; no
// glyph allocates. Hostile data ends in an error code (0x14xx loader,
// 0x11xx interpreter); a glyph whose program fails is loaded again
// unhinted with flag 0x2000, a failing font or control value program turns
// hinting off for the size (flag 0x400).
#pragma once

#include <cstdint>

#include "text/fonts/base/engine_allocator.h"
#include "text/fonts/glyphs/outline.h"
#include "text/fonts/glyphs/truetype_interpreter.h"
#include "text/fonts/glyphs/truetype_math.h"
#include "text/fonts/sfnt/sfnt_font.h"

namespace tq::fonts {

enum TtLoaderError : int32_t {
  kTtBadBounds = 0x1400,
  kTtBadEndPoints = 0x1401,
  kTtBadContourCount = 0x1403,
  kTtBadContourNumber = 0x1407,
  kTtNoTableData = 0x1408,
  kTtTableTooShort = 0x1409,
  kTtNestingTooDeep = 0x140B,
  kTtNoFreeElement = 0x140C,
  kTtGlyphDataShort = 0x140D,
  kTtBadUnitsPerEm = 0x140E,
  kTtNoEngine = 0x1001,
  kTtNoBlocks = 0x1003,
  kTtNotOpen = 0x1005,  // an entry point called before the state it needs
  kTtNoFont = 0x1008,
  kTtBadGlyphIndex = 0x100A,
};

// The engine's four entry points run in order - open, set a size, select a
// glyph, load it - and each needs the states of the ones before it. The
// state only grows within an opening (a new glyph may be selected after a
// load); a size set-up that fails drops the size bit.
enum TtEngineState : int32_t {
  kTtStateOpened = 2,
  kTtStateSizeSet = 2 | 4,
  kTtStateGlyphSelected = 2 | 4 | 8,
  kTtStateGlyphLoaded = 2 | 4 | 8 | 16,
};

struct MaxProfile {
  uint32_t version;
  uint16_t numGlyphs, maxPoints, maxContours, maxCompositePoints, maxCompositeContours, maxZones,
      maxTwilightPoints, maxStorage, maxFunctionDefs, maxInstructionDefs, maxStackElements, maxSizeOfInstructions,
      maxComponentElements, maxComponentDepth;
};

// What a glyph load produced besides the outline.
struct TtGlyphResult {
  int32_t flags = 0;        // 0x400 size unhinted, 0x1000/0x2000 program failures
  int32_t hadOutline = 0;
  int32_t hinted = 0;
  int32_t hadInstructions = 0;
  int32_t advanceX = 0, advanceY = 0;  // 16.16 device advance (rotation applied)
  int32_t error = 0;                   // the hinted load's error when it fell back
};

// The control value program's results for one size transform: slot 0 for
// the normal rendering, slot 1 for the supersampled retry, so that
// alternating between the two runs the program once per slot.
struct TtCacheSlot {
  uint8_t* block = nullptr;
  int32_t stale = 1;
  TtMatrix transform;  // the size and render mode the block was made for
  int32_t renderMode = 0, oversamplingX = 1;
};

struct TrueTypeEngine {
  EngineAllocator* allocator = nullptr;
  SfntFont* font = nullptr;
  int32_t state = 0;  // TtEngineState bits
  uint32_t requestedGlyph = 0;
  MaxProfile maxp{};
  uint32_t unitsPerEm = 0;
  int32_t longLoca = 0;
  int32_t ascender = 0, descender = 0;
  uint32_t glyfLength = 0, locaLength = 0, cvtLength = 0;
  // The glyph workspace: root zone arrays, the value stack, the element pool.
  uint8_t* workspace = nullptr;
  uint64_t workspaceBytes = 0;
  int32_t pointCapacity = 0, contourCapacity = 0, elementCapacity = 0;
  int32_t elementHighWater = 0;
  GlyphZone root;
  void* elements = nullptr;
  uint8_t* contourMirrored = nullptr;  // per root contour: drawn reversed
  // The per-size block: storage, definitions, control values, program
  // copies, the twilight zone.
  uint8_t* sizeBlock = nullptr;
  uint64_t sizeBlockBytes = 0;
  GlyphZone twilight;
  HintingGlobals globals;
  uint8_t* programCopies[2] = {nullptr, nullptr};
  uint32_t reservedProgramBytes[2] = {0, 0};
  // Size state.
  int32_t fontProgramPending = 1;
  int32_t fontProgramFailed = 0;
  int32_t hintingEnabled = 0;
  int32_t controlProgramPending = 1;
  TtMatrix sizeTransform;
  int32_t sizeFlags = 0;
  int32_t ppemX = 0, ppemY = 0;  // 16.16
  TtCacheSlot slots[2];
  int32_t variant = 0;  // the cache slot in use: 1 during a supersampled retry
  int64_t instructionBudget = 10000000;  // per glyph tree
};

// The guard of every entry point, in this order: 0x1001 (no engine), 0x1003
// (a block missing; not asked when opening), 0x1008 (no font), 0x1005 (a
// required state bit missing), else 0.
int32_t checkTrueTypeEngine(const TrueTypeEngine* engine, int32_t requiredStates);

// Opens the engine on a font (0 or an error code); sizes and allocates the
// glyph workspace (refused above 512,000 bytes with 0x1400). The state
// becomes opened, with the font program pending.
int32_t openTrueTypeEngine(TrueTypeEngine* engine, EngineAllocator* allocator, SfntFont* font);
void closeTrueTypeEngine(TrueTypeEngine* engine);
// The glyph workspace and the per-size block (workspaceBytes and
// sizeBlockBytes long) may be moved by the caller between calls: it copies
// their bytes to the new places and hands the new bases here.
void bindTrueTypeBlocks(TrueTypeEngine* engine, uint8_t* workspace, uint8_t* sizeBlock);
// Sets the size from a 2 × 2 transform in 16.16 pixels per em. Runs the
// font program at the first size after open.
int32_t setTrueTypeSize(TrueTypeEngine* engine, const TtMatrix& transform, int32_t* flags);

// How the finished glyph is placed and emitted.
struct TtEmitParams {
  OutlineSink* sink = nullptr;
  Fixed rotation[4] = {0x10000, 0, 0, 0x10000};  // r00, r01, r10, r11
  Fixed originX = 0, originY = 0;
  Fixed transformA = 0x10000, transformB = 0;  // the request's a and b
  int32_t renderMode = 0;     // 0 monochrome, 7 grey or LCD
  int32_t oversamplingX = 1;  // 8 grey, 6 LCD
  // Stem darkening and synthetic bold, 16.16 device pixels per side: the
  // horizontal amount (negative: a clockwise contour's upward edges move
  // left), the vertical amount of a hinted glyph and of any other. The
  // walk runs when darkenX is not 0 and adds each segment's cross product
  // to the sink's signedArea (positive: drawn counterclockwise), so that
  // the caller can draw such a glyph again with the amounts negated.
  Fixed darkenX = 0, darkenY = 0, darkenY2 = 0;
  // Checks of a hinted glyph in the oversampled modes: a program that
  // hinted only along the oversampled direction (result -20), and the
  // complexity check (result -19: the outline travels so far along x per
  // pixel per em that it is drawn again hinted at scaleFactor times the
  // size, then scaled back). ppem is the requested size (16.16).
  bool unhintedRetryCheck = true;
  bool complexityCheck = false;
  int32_t complexityThreshold = 128;
  Fixed ppem = 0;
  int32_t scaleFactor = 1;  // the supersampled retry's factor
};

// The result of a hinted load in the oversampled modes whose program hinted
// only along the oversampled direction: the caller draws it unhinted.
constexpr int32_t kTtRetryUnhinted = -20;
constexpr int32_t kTtRetrySupersampled = -19;

// Selects the glyph the next load reads (needs a size; 0x100A for an index
// not below numGlyphs).
int32_t selectTrueTypeGlyph(TrueTypeEngine* engine, uint32_t glyph);
// Loads, hints (when asked and enabled) and emits the selected glyph; falls
// back to the unhinted load when a glyph program fails. Returns 0, a retry
// result of the oversampled modes or the error of the (unhinted) load.
int32_t loadSelectedTrueTypeGlyph(TrueTypeEngine* engine, bool hinting, const TtEmitParams& emit,
                                  TtGlyphResult* result);
// The last two entry points in their order: select, then load.
int32_t loadTrueTypeGlyph(TrueTypeEngine* engine, uint32_t glyph, bool hinting, const TtEmitParams& emit,
                          TtGlyphResult* result);

// The glyph's byte range in "glyf" (0 or an error code).
int32_t locateGlyph(TrueTypeEngine* engine, uint32_t glyph, uint32_t* offset, uint32_t* length);

}  // namespace tq::fonts
