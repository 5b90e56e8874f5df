// The font engine's error word: a signed 32-bit value, zero until the first
// failure of an operation stores (site << 16) | (module << 8) | kind. Later
// failures never overwrite it, so the first cause is the one reported. The
// engine never throws; callers test the word at their next step.
//
// Sites are numbers unique to one failure point (error_sites.h keeps the
// tables); tests compare module and kind only.
#pragma once

#include <cstdint>

namespace tq::fonts {

using EngineErrorCode = int32_t;

// Kinds of failure (the low byte).
enum ErrorKind : int32_t {
  kErrAlloc = 1,          // the allocator refused
  kErrIndex = 2,          // an index outside an array or a nesting limit
  kErrState = 3,          // missing argument or wrong state
  kErrUnsupported = 4,    // a format or feature this engine does not read
  kErrReadRange = 6,      // read beyond the end of data, length mismatch
  kErrMalformed = 7,      // malformed or unusable data
  kErrBitmapSize = 14,    // a result buffer cannot be had or is too large
  kErrGaveUp = 15,        // token budget, flattening depth, impossible glyph
  kErrOverflow = 17,      // an impossible size or an overflowing cut
  kErrNoPlatformFont = 16,
};

// Modules (the second byte).
enum ErrorModule : int32_t {
  kModTableReader = 2,
  kModBase = 4,
  kModCmap = 5,
  kModFont = 6,
  kModMemorySource = 10,
  kModGlyphLocations = 15,
  kModHead = 16,
  kModHheaVhea = 17,
  kModMetrics = 18,
  kModKern = 19,
  kModGdef = 20,
  kModVorg = 26,
  kModArray = 43,
  kModInterpreter = 44,
  kModCffReader = 45,
  kModScaler = 46,  // the scaler and its outline recorder
  kModRasterizer = 47,
  kModScalerInterface = 49,
  kModCharstringReader = 50,
  kModOperandStack = 51,
  kModName = 77,
};

constexpr EngineErrorCode makeError(int32_t site, int32_t module, int32_t kind) {
  return static_cast<EngineErrorCode>((static_cast<uint32_t>(site) << 16) |
                                      (static_cast<uint32_t>(module & 0xFF) << 8) |
                                      static_cast<uint32_t>(kind & 0xFF));
}
constexpr int32_t errorKind(EngineErrorCode code) { return code & 0xFF; }
constexpr int32_t errorModule(EngineErrorCode code) { return (code >> 8) & 0xFF; }
constexpr int32_t errorSite(EngineErrorCode code) {
  return static_cast<int32_t>(static_cast<uint32_t>(code) >> 16);
}

// Stores code when error is non-null and still zero.
inline void setFirstError(EngineErrorCode* error, EngineErrorCode code) {
  if (error != nullptr && *error == 0) *error = code;
}

inline bool failed(const EngineErrorCode* error) { return error != nullptr && *error != 0; }

}  // namespace tq::fonts
