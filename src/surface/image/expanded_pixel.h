// The unit of pixel fetches, sampling and colour arithmetic: four 16-bit
// lanes, from the least significant blue, green, red, alpha, each 0..255.
// Premultiplied wherever the pixels it came from were.
#pragma once

#include <cstdint>

namespace tq {

struct ExpandedPixel {
  uint16_t blue = 0;
  uint16_t green = 0;
  uint16_t red = 0;
  uint16_t alpha = 0;

  static constexpr ExpandedPixel fromArgb(uint32_t argb) {
    return {uint16_t(argb & 0xFF), uint16_t((argb >> 8) & 0xFF), uint16_t((argb >> 16) & 0xFF),
            uint16_t(argb >> 24)};
  }
  static constexpr ExpandedPixel opaqueBlack() { return {0, 0, 0, 255}; }

  // Lanes above 255 are cut to their low 8 bits.
  constexpr uint32_t toArgb() const {
    return (uint32_t(alpha & 0xFF) << 24) | (uint32_t(red & 0xFF) << 16) |
           (uint32_t(green & 0xFF) << 8) | uint32_t(blue & 0xFF);
  }
  constexpr bool operator==(const ExpandedPixel&) const = default;
};

static_assert(sizeof(ExpandedPixel) == 8, "one 64-bit word per pixel");

}  // namespace tq
