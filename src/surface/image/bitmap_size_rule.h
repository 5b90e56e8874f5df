// The one rule for the bitmap sizes a player allows, by the file version of
// the movie that governs it. Decoders, cached surfaces and script bitmap
// data all ask it (through their host's isBitmapSizeValid), so a size one
// accepts the others accept too.
#pragma once

#include <cstdint>

namespace tq {

// Version 9 and earlier: both sides at most 2880. Versions 10 to 12: both
// below 8192 and fewer than 16,777,216 pixels. Version 13 and later: both
// below 107,374,183 and fewer than 2^29 pixels. Negative sizes never.
constexpr bool isBitmapSizeAllowed(int32_t version, int32_t width, int32_t height) {
  if (width < 0 || height < 0) return false;
  const int64_t pixels = int64_t(width) * height;
  if (version <= 9) return width <= 2880 && height <= 2880;
  if (version <= 12) return width < 8192 && height < 8192 && pixels < 16777216;
  return width < 107374183 && height < 107374183 && pixels < (int64_t(1) << 29);
}

}  // namespace tq
