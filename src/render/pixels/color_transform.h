// Colour transforms: per channel a multiplier (8.8 fixed point) and an offset,
// carried by display objects, placements, surfaces and fills; and the lookup
// tables through which the software rasterizer applies one to whole spans
// without evaluating the per-channel formula.
//
// Channel arithmetic saturates: a sum of channel * multiplier >> 8 and the
// offset that leaves 0..255 sticks to the nearest end, never wrapping, so a
// solid colour and the same colour through a lookup table always agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "surface/image/expanded_pixel.h"

namespace tq {

struct ColorTransformRecord {
  enum Kind : int32_t { kIdentity = 0, kMultipliers = 1, kOffsets = 2, kBoth = 3 };

  // Whatever the other fields hold, kind 0 means identity.
  int32_t kind = kIdentity;
  int16_t alphaMultiplier = 256;
  int16_t alphaOffset = 0;
  int16_t redMultiplier = 256;
  int16_t redOffset = 0;
  int16_t greenMultiplier = 256;
  int16_t greenOffset = 0;
  int16_t blueMultiplier = 256;
  int16_t blueOffset = 0;

  // Recomputes kind: bit 0 when a multiplier is not 256, bit 1 when an offset
  // is not 0.
  void classify();
  // Makes this transform apply inner first and then its old self. Products
  // that leave the 16-bit range are clamped to it.
  void concat(const ColorTransformRecord& inner);
  // Alpha multiplier (read unsigned) at most 256, colour multipliers 256, no
  // offsets.
  bool isAlphaScaleOnly() const;
};

// The transformed straight colour (every channel, whenever kind is not 0).
uint32_t applyColorTransform(const ColorTransformRecord& record, uint32_t argb);
// Transforms lane pixels in place, following kind: multipliers use the full
// formula on every lane, offsets alone only add.
void applyColorTransformToLanes(const ColorTransformRecord& record, ExpandedPixel* pixels,
                                size_t count);

// One colour transform as four 256-entry tables (owned by the fill, layer
// level or surface that built it).
struct ColorLookupTable {
  enum Mode : uint8_t { kDirect = 0, kUnpremultiply = 1, kAlphaScale = 3 };
  // Indexes of values[].
  enum : int { kBlueMul, kGreenMul, kRedMul, kAlphaMul, kBlueOff, kGreenOff, kRedOff, kAlphaOff };

  uint8_t red[256];
  uint8_t green[256];
  uint8_t blue[256];
  uint8_t alpha[256];  // entry 0 is always 0: transparent stays transparent
  // 0 direct; 3 alpha scale only; other values unpremultiply, map and
  // premultiply again.
  uint8_t mode;
  int16_t values[8];  // mode 3 stores only the alpha multiplier

  struct Free {
    void operator()(ColorLookupTable* table) const;
  };
  using Ptr = std::unique_ptr<ColorLookupTable, Free>;

  // table[i] = clamp((i * multiplier + 256 * offset) >> 8).
  static void fill(uint8_t* table, int16_t multiplier, int16_t offset);
  // The table of a fill's transform, or null when applying it changes
  // nothing the fill needs (identity; from movie version 7 on, an alpha scale
  // of exactly 1.0).
  static Ptr build(int movieVersion, const ColorTransformRecord& record, bool sourceHasAlpha);
  // Applies a table to count lane pixels in place.
  static void apply(const ColorLookupTable& table, ExpandedPixel* pixels, size_t count);
};

}  // namespace tq
