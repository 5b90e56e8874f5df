// Device font names: the generic names a movie may ask for, the table that
// turns a family and a style into the name of that face, and the aliaser
// the catalog maps requests through.
//
// Every name these tables answer is a neutral description the platform
// font stand-in resolves itself: a generic family ("serif", "sans-serif",
// "monospace", "emoji") followed by optional ":lang=", ":weight=" and
// ":slant=" elements. Names of particular installed families never appear
// here; a family the movie names is passed on as it is.
#pragma once

#include <cstdint>

#include "text/fonts/base/engine_allocator.h"
#include "text/fonts/base/engine_error.h"

namespace tq::fonts {

// A device font by name and style: UTF-16 name, its length in code units,
// and the two style flags (non-zero means set).
struct DeviceFontRequest {
  const uint16_t* name;
  int32_t length;
  int32_t bold;
  int32_t italic;
};

constexpr int32_t kModFontNameAliaser = 0x3D;

// The generic device font names ("_sans", "_serif", "_typewriter" and the
// Japanese ones, in Shift-JIS or UTF-8), compared with ASCII letters
// folded; any other name is answered as it is.
const char* mapGenericFontName(const char* name);
// The same, but the engine's own "_sans" row comes first.
const char* mapGenericFontNameForEngine(const char* name);

// The face of a family in a style (exact, case-sensitive family name), or
// null when the table has no such family or the family no such face.
const char* lookupDeviceFontAlias(const char* family, bool bold, bool italic);
// As lookupDeviceFontAlias, but the family itself when there is no face.
const char* resolveDeviceFontAlias(const char* family, bool bold, bool italic);
int32_t deviceFontAliasRowCount();

// Holds the last face name it produced: a mapped request is valid only
// until the next map by the same aliaser.
struct FontNameAliaser {
  static constexpr int32_t kLongestMappedName = 31;  // longer requests are not looked up
  static constexpr int32_t kCapacity = 48;           // the longest face description fits
  EngineAllocator* allocator;
  uint16_t buffer[kCapacity];
};

// Null with 0x243D01 when it cannot be allocated.
FontNameAliaser* createFontNameAliaser(EngineAllocator* allocator, EngineErrorCode* error);
void destroyFontNameAliaser(FontNameAliaser* aliaser);
// A request of at most 31 code units, all below 128, whose family the
// alias table knows becomes a request for that face (same flags); any
// other request comes back unchanged.
DeviceFontRequest mapFontRequest(EngineErrorCode* error, FontNameAliaser* aliaser, const DeviceFontRequest& request);

}  // namespace tq::fonts
