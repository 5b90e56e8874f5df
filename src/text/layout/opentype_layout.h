// The OpenType layout driver: the features of a script's language system
// become the ordered lookups to run, which walk a range of a LayoutBuffer
// applying GSUB lookup types 1 to 4, GPOS single and pair adjustment,
// cursive attachment and attachment of marks to bases, ligatures and marks,
// the context and chained context formats 1 to 3 of both tables with their
// nested lookups, and the extension types; lookup flags skip glyphs by
// their GDEF classes.
//
// Hostile fonts: nested lookups stop at 8 levels, multiple substitution
// may grow the buffer by at most 16 x the run's entries + 256 per call, and
// a nested lookup whose matched position no longer lies in the run is
// skipped; each such event reports kind 7 of module 20 and the run goes on.
#pragma once

#include <cstdint>

#include "text/layout/layout_buffer.h"

namespace tq::fonts {
struct SfntFont;
}

namespace tq::text {

constexpr int32_t kModLayoutTables = 20;
constexpr int kMaxNestedLookups = 8;
// The subtable visits one applyLayoutFeatures call may make: this many per
// entry of the run, plus a fixed allowance. Undamaged fonts stay far below
// it; a table whose counts send each glyph through thousands of subtables
// reaches it and the call ends with kind 7.
constexpr int64_t kSubtableVisitsPerEntry = 256;
constexpr int64_t kSubtableVisitsPerCall = 4096;

// A caller's per-glyph feature switch: nonzero lets the lookup act on the
// listed positions.
struct LookupFilter {
  int32_t (*function)(LookupFilter* self, LayoutBuffer* buffer, const int32_t* positions, int32_t count,
                      const int32_t* requestIndices, int32_t requestCount);
  // Optional: writes every entry's featureMask over [first, end) so that
  // bit r answers the function for that entry alone and request r, for
  // requests below 32, for as long as the call runs. The driver calls it
  // when a lookup would ask about many single positions, and from then on
  // a lookup whose requests all have bits asks the mask instead.
  void (*writeMasks)(LookupFilter* self, LayoutBuffer* buffer, int32_t first, int32_t end);
};

constexpr uint32_t makeLayoutTag(char a, char b, char c, char d) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(d));
}
constexpr uint32_t kTagGsub = makeLayoutTag('G', 'S', 'U', 'B');
constexpr uint32_t kTagDflt = makeLayoutTag('D', 'F', 'L', 'T');
constexpr uint32_t kTagLangDflt = makeLayoutTag('d', 'f', 'l', 't');

// 1 when the font's GSUB has a script record with exactly that tag.
int32_t layoutHasScript(EngineErrorCode* error, fonts::SfntFont* font, uint32_t scriptTag);

constexpr uint32_t kTagGpos = makeLayoutTag('G', 'P', 'O', 'S');

// 1 when the table's language system for the script and language (as
// applyLayoutFeatures chooses it) lists a feature with the tag.
int32_t layoutHasFeature(EngineErrorCode* error, fonts::SfntFont* font, uint32_t tableTag, uint32_t scriptTag,
                         uint32_t languageTag, uint32_t featureTag);

// Applies the requested features of GSUB (tableTag kTagGsub) or GPOS to
// [runStart, runEnd) and answers the new run end. Positioning adds font
// units to the entries' offsets and advances. Errors go to the buffer's
// error word.
int32_t applyLayoutFeatures(fonts::SfntFont* font, uint32_t tableTag, uint32_t scriptTag, uint32_t languageTag,
                            const uint32_t* features, int32_t featureCount, LayoutBuffer* buffer,
                            int32_t contextStart, int32_t contextEnd, int32_t runStart, int32_t runEnd,
                            LookupFilter* filter);

}  // namespace tq::text
