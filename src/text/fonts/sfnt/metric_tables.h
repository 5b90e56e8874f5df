// The small readers behind the font instance's queries: advances and side
// bearings (hmtx, vmtx), glyph boxes from TrueType glyph headers (loca,
// glyf), device widths (hdmx), vertical origins (VORG), pair kerning (kern),
// baselines (BASE), ligature carets (GDEF) and the naming table (name).
#pragma once

#include <cstdint>

#include "text/fonts/sfnt/sfnt_source.h"

namespace tq::fonts {

struct MetricsTable {
  EngineAllocator* allocator;
  SfntTable* table;
  uint32_t longMetricCount;
  uint32_t lastAdvance;
};
MetricsTable* createMetricsTable(EngineAllocator* allocator, EngineErrorCode* error, SfntTable* table,
                                 uint32_t longMetricCount);
uint32_t metricAdvance(EngineErrorCode* error, MetricsTable* metrics, uint32_t glyph);
int32_t metricSideBearing(EngineErrorCode* error, MetricsTable* metrics, uint32_t glyph);
void destroyMetricsTable(MetricsTable* metrics);

struct GlyphLocations {
  EngineAllocator* allocator;
  SfntTable* glyfTable;
  SfntTable* locaTable;
};
GlyphLocations* createGlyphLocations(EngineAllocator* allocator, EngineErrorCode* error, SfntTable* locaTable,
                                     SfntTable* glyfTable);
void glyphRange(EngineErrorCode* error, GlyphLocations* locations, uint32_t longFormat, uint32_t glyph,
                uint32_t* offsetOut, uint32_t* lengthOut);
void glyphBox(EngineErrorCode* error, GlyphLocations* locations, uint32_t longFormat, uint32_t glyph, int32_t* xMin,
              int32_t* yMin, int32_t* xMax, int32_t* yMax);
void destroyGlyphLocations(GlyphLocations* locations);

// Width in pixels from hdmx, or −1.
int32_t hdmxWidth(SfntTable* hdmxTable, uint32_t glyph, uint32_t pixelsPerEm);
int32_t vorgOriginY(SfntTable* vorgTable, EngineErrorCode* error, uint32_t glyph);

struct KerningSubtable {
  uint32_t format;
  int32_t start;
  int32_t data;
  int32_t lastPair;
};
struct KerningTable {
  EngineAllocator* allocator;
  SfntTable* table;
  uint32_t subtableCount;
  KerningSubtable* subtables;
};
// Null without an error when no subtable is usable.
KerningTable* createKerningTable(EngineAllocator* allocator, EngineErrorCode* error, SfntTable* kernTable);
void kerningPair(KerningTable* kerning, EngineErrorCode* error, uint32_t left, uint32_t right, int32_t* xOut,
                 int32_t* yOut);
void destroyKerningTable(KerningTable* kerning);

int32_t baseCoordinate(EngineAllocator* allocator, EngineErrorCode* error, SfntTable* baseTable, uint32_t scriptTag,
                       uint32_t baselineTag, int32_t vertical, int32_t* valueOut);
// Coverage index of a glyph in an OpenType coverage table, −1 when absent.
int32_t coverageIndex(EngineErrorCode* error, SfntTable* table, uint64_t coverageAt, uint32_t glyph);
int32_t ligatureCaretPositions(EngineErrorCode* error, SfntTable* gdefTable, uint32_t glyph, int32_t* out,
                               int32_t capacity);

// Name table over a locked view.
void nameTableHeader(EngineErrorCode* error, const SfntTableView* view, uint32_t* countOut, uint32_t* stringOffsetOut);
const uint8_t* findNameRecord(const SfntTableView* view, EngineErrorCode* error, uint32_t platformId,
                              uint32_t encodingId, uint32_t languageId, uint32_t nameId, uint32_t* lengthOut);
using NameRecordVisitor = int32_t (*)(void* context, uint32_t platformId, uint32_t encodingId, uint32_t languageId,
                                      uint32_t nameId, const uint8_t* bytes, uint32_t length);
int32_t forEachNameRecord(EngineErrorCode* error, const SfntTableView* view, uint32_t nameId,
                          NameRecordVisitor visitor, void* context);
// UTF-16 units of the decoded string (written only when they fit).
int32_t decodeNameString(EngineErrorCode* error, const uint8_t* bytes, uint32_t length, int32_t macRoman,
                         uint16_t* out, int32_t capacity);
// Tests A and B of the old font tool's version strings.
int32_t isOldToolVersionString(const char* text);

}  // namespace tq::fonts
