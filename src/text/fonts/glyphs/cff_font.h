// CFF font reader: the header, INDEX structures, Top DICT, Private DICT with
// local subroutines and, for CID-keyed fonts, the Font DICT array and
// FDSelect. It keeps what the charstring interpreter, the blue zones and the
// scaler read, and opens the byte ranges of charstrings and subroutines as
// CharstringReaders over locked views of the table. The charset and Encoding
// are not read: glyphs are addressed by index. Positions derived from table
// data are summed in 64 bits; every read is bounds-checked by SfntTable.
#pragma once

#include <cstdint>

#include "text/fonts/base/fixed_math.h"
#include "text/fonts/sfnt/sfnt_source.h"

namespace tq::fonts {

struct CffIndex {
  uint32_t count = 0;
  uint32_t offSize = 0;
  uint64_t offsetsPosition = 0;
  uint64_t dataBase = 0;
};

enum CffOperandTag : int32_t { kOperandFixed = 0, kOperandFract = 1, kOperandInteger = 2 };

struct CffOperandStack {
  static constexpr int32_t kCapacity = 48;
  int32_t values[kCapacity];
  int32_t tags[kCapacity];
  int32_t depth = 0;
  EngineErrorCode* error = nullptr;

  void push(int32_t value, int32_t tag);
  int32_t popInteger();
  Fixed popFixed();
  Fract popFract();
  Fixed peekFixed(int32_t index);
  void drop(int32_t n);
  void clear() { depth = 0; }
};

CffOperandStack* createOperandStack(EngineAllocator* allocator, EngineErrorCode* error);

struct CharstringReader {
  SfntTable* table = nullptr;
  EngineErrorCode* error = nullptr;
  SfntTableView view;
  const uint8_t* start = nullptr;
  const uint8_t* end = nullptr;
  const uint8_t* current = nullptr;

  uint32_t nextByte();
  bool atEnd() const { return current >= end; }
  void close();
};

struct BlueArray {
  int32_t count = 0;
  Fixed values[14] = {};
};

struct CffFont {
  EngineAllocator* allocator;
  EngineErrorCode* error;
  SfntTable* table;
  uint64_t cffStart;
  int32_t isCidKeyed;
  Fract fontMatrix[6];
  Fract topFontMatrix[6];
  CffIndex charStrings, globalSubrs, localSubrs, fdArray;
  int32_t globalBias, localBias;
  uint64_t charStringsOffset, privateOffset, privateSize, subrsOffset, fdArrayOffset, fdSelectOffset;
  int32_t currentFd;
  Fixed defaultWidthX, nominalWidthX;
  BlueArray blueValues, otherBlues, familyBlues, familyOtherBlues;
  Fixed blueScale, blueShift, blueFuzz;
  Fixed stdHW, stdVW;
  int32_t languageGroup;
};

// Opens the CFF data of table at offset start; null on failure.
CffFont* cffOpen(EngineAllocator* allocator, EngineErrorCode* error, SfntTable* table, uint64_t start = 0);
void cffClose(CffFont* font);
inline uint32_t cffGlyphCount(const CffFont* font) { return font->charStrings.count; }
// Loads the Private DICT of the glyph's Font DICT (CID-keyed fonts); 1 when
// it switched.
int32_t cffSelectFontDict(CffFont* font, uint32_t glyph);
// 0 on success.
int32_t cffOpenCharstring(CffFont* font, uint32_t glyph, CharstringReader* reader);
int32_t cffOpenGlobalSubr(CffFont* font, int32_t number, CharstringReader* reader);
int32_t cffOpenLocalSubr(CffFont* font, int32_t number, CharstringReader* reader);
int32_t subrBias(uint32_t count);

}  // namespace tq::fonts
