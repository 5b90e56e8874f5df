// Premultiplied colour helpers on 32-bit words 0xAARRGGBB.
//
// Two premultiply rules exist on purpose and must not be unified:
//  - fills and span routines use premultiplySpan, (a + 1) * c >> 8: one
//    multiply and no rounding, fast enough for every painted pixel;
//  - bitmap-data writes and filters use multiplyColorChannels, which rounds
//    c * a / 255 exactly, so a stored pixel reads back as close as possible.
// They disagree on about 29 % of (c, a) pairs; stored pixels and painted
// pixels each depend on their own rule.
#pragma once

#include <array>
#include <cstdint>

namespace tq {

// recip[a] = 65280 / a (65280 = 255 * 256), recip[0] = 0: unpremultiplying
// multiplies by it instead of dividing. Shared by the colour helpers, the
// colour lookup tables and the span routines.
inline constexpr std::array<uint32_t, 256> kReciprocalTable = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t a = 1; a < 256; ++a) t[a] = 65280 / a;
  return t;
}();

// Every channel (alpha included) times the low 8 bits of factor / 255,
// rounded to nearest. Factor 0 gives 0, factor 255 the colour unchanged.
// Premultiplies a straight colour when given the colour with alpha 0xFF and
// its alpha as the factor.
constexpr uint32_t multiplyColorChannels(uint32_t color, uint32_t factor) {
  uint32_t f = factor & 0xFF;
  if (f == 0) return 0;
  if (f == 255) return color;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t d = ((color >> shift) & 0xFF) * f;
    out |= ((d + ((d + 127) >> 8) + 128) >> 8) << shift;
  }
  return out;
}

// Straight colour of a premultiplied word: each colour channel times
// recip[alpha], rounded. A word whose colour exceeds its alpha is not a valid
// premultiplied colour; its channels clamp at 255 instead of carrying into the
// next channel.
constexpr uint32_t unpremultiplyColor(uint32_t color) {
  uint32_t a = color >> 24;
  if (color == 0 || a == 255) return color;
  uint32_t r = kReciprocalTable[a];
  uint32_t out = color & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    uint32_t c = (((color >> shift) & 0xFF) * r + 127) >> 8;
    out |= (c > 255 ? 255 : c) << shift;
  }
  return out;
}

// The span routines' premultiply of one channel c by alpha a.
constexpr uint32_t premultiplySpan(uint32_t c, uint32_t a) {
  return ((a + 1) * c) >> 8;
}

}  // namespace tq
