// SfntFont: one face of an sfnt font opened over an SfntSource. Creation
// takes readers for every table the engine may need, derives the font-wide
// metrics once (units per em, line metrics, script positions, underline and
// strikeout, x-height, cap height, baselines), chooses a character map and
// caches the glyphs of printable ASCII. Afterwards the font is immutable but
// for its user data, the old-tool cache and the table bytes that readers
// load and unload. All values are in font units.
//
// Not built yet: the OpenType layout queries (GSUB/GPOS) and the GDEF glyph
// class cache come with the text layout work.
#pragma once

#include <cstdint>

#include "text/fonts/sfnt/cmap.h"
#include "text/fonts/sfnt/metric_tables.h"
#include "text/fonts/sfnt/sfnt_source.h"

namespace tq::fonts {

struct FontStyleRequest {
  int32_t bold = 0;
  int32_t italic = 0;
};

enum SfntTableSlot : int32_t {
  kSlotCmap, kSlotHmtx, kSlotVmtx, kSlotGsub, kSlotGpos, kSlotGdef, kSlotVorg, kSlotKern, kSlotName, kSlotCff,
  kSlotLoca, kSlotGlyf, kSlotHdmx, kSlotCvt, kSlotPrep, kSlotFpgm, kSlotMaxp, kSlotColr, kSlotCpal, kSlotCblc,
  kSlotCbdt, kSlotCount
};

// Baseline indices.
enum : int32_t {
  kBaselineIdeoTop, kBaselineIdeoCenter, kBaselineIdeoBottom, kBaselineRoman, kBaselineAscent, kBaselineDescent
};

struct SfntFont {
  EngineAllocator* allocator;
  SfntSource* source;
  uint32_t faceIndex;
  int32_t syntheticBold, syntheticItalic;
  void* userData;
  void (*userDataDestructor)(void*);
  CmapIndex* characterMap;
  CmapSubtable* mainSubtable;
  CmapVariationSubtable* variationSubtable;
  uint16_t asciiGlyphs[96];
  // Characters outside printable ASCII, direct-mapped by their low bits:
  // (code + 1) << 32 | glyph, 0 when empty. Filled by glyphForChar.
  uint64_t glyphCache[256];
  int32_t symbolCmap;
  MetricsTable* horizontalMetrics;
  MetricsTable* verticalMetrics;
  KerningTable* kerning;
  GlyphLocations* glyphLocations;
  SfntTable* tables[kSlotCount];
  uint32_t headFlags, unitsPerEm;
  int32_t fontBox[4];
  uint32_t macStyle, indexToLocFormat;
  int32_t ascender, descender, lineGap;
  int32_t subscript[4], superscript[4];
  int32_t underlinePosition, underlineThickness, strikeoutPosition, strikeoutSize;
  int32_t xHeight, capHeight;
  uint32_t highContrast;
  int32_t hheaDescender;
  int32_t weightClass;
  int32_t oldToolFont;
  int32_t baselines[2][6];
};

SfntFont* createSfntFont(EngineAllocator* allocator, EngineErrorCode* error, SfntSource* source, uint32_t faceIndex);
SfntFont* createStyledSfntFont(EngineAllocator* allocator, EngineErrorCode* error, SfntSource* source,
                               uint32_t faceIndex, const FontStyleRequest* styleRequest);
void destroySfntFont(SfntFont* font);
void setUserData(SfntFont* font, void* data, void (*destructor)(void*));
inline void* userData(SfntFont* font) { return font->userData; }
// Unloads every table reader and asks the source to purge all tables but
// those a reader keeps locked.
void purgeTables(SfntFont* font);

inline uint32_t unitsPerEm(const SfntFont* font) { return font == nullptr ? 0 : font->unitsPerEm; }
inline uint32_t sourceKind(const SfntFont* font) { return font->source->kind; }
inline bool hasCffOutlines(const SfntFont* font) { return font->tables[kSlotCff] != nullptr; }
inline bool hasGsub(const SfntFont* font) { return font->tables[kSlotGsub] != nullptr; }
inline bool hasGpos(const SfntFont* font) { return font->tables[kSlotGpos] != nullptr; }
inline bool hasKerning(const SfntFont* font) { return font->tables[kSlotKern] != nullptr; }
inline bool hasVerticalMetrics(const SfntFont* font) { return font->tables[kSlotVmtx] != nullptr; }

uint32_t glyphForChar(EngineErrorCode* error, SfntFont* font, uint32_t code);
uint32_t symbolCharFor(EngineErrorCode* error, SfntFont* font, uint32_t code);
uint32_t glyphForVariation(EngineErrorCode* error, SfntFont* font, uint32_t code, uint32_t selector);
int32_t advanceWidth(EngineErrorCode* error, SfntFont* font, uint32_t glyph);
int32_t leftSideBearing(EngineErrorCode* error, SfntFont* font, uint32_t glyph);
int32_t advanceHeight(EngineErrorCode* error, SfntFont* font, uint32_t glyph);
int32_t topSideBearing(EngineErrorCode* error, SfntFont* font, uint32_t glyph);
int32_t verticalOriginY(EngineErrorCode* error, SfntFont* font, uint32_t glyph);
int32_t pixelAdvanceWidth(EngineErrorCode* error, SfntFont* font, uint32_t glyph, uint32_t pixelsPerEm);
int32_t baseline(EngineErrorCode* error, SfntFont* font, int32_t index, int32_t vertical);
void kerningAdjustment(EngineErrorCode* error, SfntFont* font, uint32_t left, uint32_t right, int32_t* xOut,
                       int32_t* yOut);
int32_t fontLigatureCaretPositions(EngineErrorCode* error, SfntFont* font, uint32_t glyph, int32_t* out,
                                   int32_t capacity);
int32_t emboldenX(const SfntFont* font);
int32_t emboldenY(const SfntFont* font);
inline int32_t integerScalingFlag(const SfntFont* font) { return (font->headFlags >> 3) & 1; }

// listener(listener, utf16Name, length, bold, italic): 1 goes on, 0 stops.
struct FamilyNameListener {
  int32_t (*function)(FamilyNameListener* self, const uint16_t* name, int32_t length, int32_t bold, int32_t italic);
};
int32_t enumerateFamilyNames(EngineErrorCode* error, SfntFont* font, FamilyNameListener* listener);
int32_t isOldToolFont(SfntFont* font);

// Readers handed to the outline engines (null when absent; the font keeps them).
inline SfntTable* cffTable(SfntFont* font) { return font->tables[kSlotCff]; }
inline SfntTable* maxpTable(SfntFont* font) { return font->tables[kSlotMaxp]; }
inline SfntTable* glyfTable(SfntFont* font) { return font->tables[kSlotGlyf]; }
inline SfntTable* locaTable(SfntFont* font) { return font->tables[kSlotLoca]; }
inline SfntTable* hdmxTable(SfntFont* font) { return font->tables[kSlotHdmx]; }

}  // namespace tq::fonts
