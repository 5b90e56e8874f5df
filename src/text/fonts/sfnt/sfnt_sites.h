// Failure sites of the sfnt library (numbers 100 to 499); see
// text/fonts/base/error_sites.h.
#pragma once

#include <cstdint>

// Expands one list of name and number pairs wherever a caller supplies a macro X, so names and
// numbers are written once. The enum below is made from the list, and sfntError packs one of its
// values with a module and a kind into an error code through makeError. The unit test expands the
// same list to check that numbers are unique and stay under 0x8000.
#define TQ_FONT_SFNT_SITES(X)        \
  X(ReaderNoData, 100)               \
  X(ReaderRange, 101)                \
  X(ReaderAlloc, 102)                \
  X(ViewNoData, 103)                 \
  X(ViewOffset, 104)                 \
  X(MemoryTableLength, 105)          \
  X(MemoryTableAlloc, 106)           \
  X(SourceAlloc, 110)                \
  X(SourceNoFonts, 111)              \
  X(SourceRead16, 112)               \
  X(SourceRead32, 113)               \
  X(SourceTableRange, 114)           \
  X(CmapNullArgument, 120)           \
  X(CmapAlloc, 121)                  \
  X(CmapVersion, 122)                \
  X(CmapRecordsAlloc, 123)           \
  X(CmapSubtableAlloc, 124)          \
  X(CmapFormat, 125)                 \
  X(CmapShortView, 126)              \
  X(CmapReaderAlloc, 127)            \
  X(CmapVariationNull, 128)          \
  X(CmapVariationShort, 129)         \
  X(CmapVariationAlloc, 130)         \
  X(CmapEnumerateState, 131)         \
  X(MetricsAlloc, 140)               \
  X(LocationsArgument, 141)          \
  X(LocationsAlloc, 142)             \
  X(GlyphBoxNull, 143)               \
  X(VorgNull, 144)                   \
  X(VorgVersion, 145)                \
  X(KernVersion, 146)                \
  X(KernAlloc, 147)                  \
  X(KernRecordsAlloc, 148)           \
  X(BaseNull, 150)                   \
  X(BaseVersion, 151)                \
  X(BaseEmptyCoord, 152)             \
  X(BaseCoordFormat, 153)            \
  X(CaretFormat, 154)                \
  X(NameHeader, 160)                 \
  X(NameRecordRange, 161)            \
  X(NameWalkRange, 162)              \
  X(FamilyListener, 163)             \
  X(FontNullSource, 170)             \
  X(FontAlloc, 171)                  \
  X(FontHheaVersion, 172)            \
  X(FontVheaVersion, 173)            \
  X(FontHeadVersion, 174)            \
  X(FontNoHead, 175)                 \
  X(FontNoCmap, 176)                 \
  X(FontBaselineIndex, 177)          \
  X(KernCount, 178)

namespace tq::fonts {

// Each enumerator takes its number from the list instead of counting up, so adding an entry in the
// middle leaves the numbers of the others unchanged.
enum class SfntSite : int32_t {
#define TQ_FONT_SITE_ENUM(name, number) name = number,
  // The helper macro turns X(ReaderRange, 101) into "ReaderRange = 101,", and it is undefined
  // straight after so it can't leak into including files.
  TQ_FONT_SFNT_SITES(TQ_FONT_SITE_ENUM)
#undef TQ_FONT_SITE_ENUM
};

// Gives sfnt code a typed way into makeError, so a call names a site from the list and not a bare
// number.
inline EngineErrorCode sfntError(SfntSite site, int32_t module, int32_t kind) {
  return makeError(static_cast<int32_t>(site), module, kind);
}

}  // namespace tq::fonts
