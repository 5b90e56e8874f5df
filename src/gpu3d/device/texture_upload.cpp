/*
 * Converts 32-bit pixels with alpha in the top byte and blue in the lowest into the layout of a
 * texture format. convertTextureUpload() takes the pixel size from uploadPixelBytes(), which also
 * decides whether a format is accepted, and writes tightly packed pixels, using halfFromFloat()
 * for the half-float formats.
 */
#include <cstring>

#include "gpu3d/device/device3d.h"

namespace tq::gpu3d {

uint16_t halfFromFloat(float value) {
  // Zero needs its own case, as the formula below would turn it into 0x4000, which is 2.0.
  if (value == 0.0f) return 0;
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  // Adding 0x4000 and keeping 16 bits rebiases the exponent from 127 to 15: 1.0f gives 0x1FC00 +
  // 0x4000 = 0x23C00, cut to 0x3C00. Extra mantissa bits are dropped. This suits the channel
  // values passed in here, 1/255 to 1.
  return uint16_t((bits >> 13) + 0x4000);
}

int32_t uploadPixelBytes(uint32_t format) {
  switch (format) {
    case kBgra: case kBgraSrgb: case kRFloat: case kRgHalfFloat: return 4;
    case kRgbaHalfFloat: case kRgFloat: return 8;
    case kRgbaFloat: return 16;
    case kBgrPacked565: case kBgraPacked4444: return 2;
    default: return 0;
  }
}

// The result is the size of one pixel, not the total, so out must hold count times that; 0 means
// the format isn't handled and nothing was written.
int32_t convertTextureUpload(const uint32_t* bgra, size_t count, uint32_t format, uint8_t* out) {
  const int32_t bytes = uploadPixelBytes(format);
  if (!bytes) return 0;
  auto channel = [](uint32_t p, int shift) { return float((p >> shift) & 0xFF) / 255.0f; };
  for (size_t i = 0; i < count; ++i, out += bytes) {
    const uint32_t p = bgra[i];
    const float r = channel(p, 16), g = channel(p, 8), b = channel(p, 0), a = channel(p, 24);
    switch (format) {
      case kBgra:
      case kBgraSrgb: {
        // Shifts fix the byte order as blue, green, red, alpha whatever the host's endianness.
        const uint8_t v[4] = {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
        std::memcpy(out, v, 4);
        break;
      }
      case kRgbaHalfFloat: {
        const uint16_t v[4] = {halfFromFloat(r), halfFromFloat(g), halfFromFloat(b), halfFromFloat(a)};
        std::memcpy(out, v, 8);
        break;
      }
      case kRgHalfFloat: {
        const uint16_t v[2] = {halfFromFloat(r), halfFromFloat(g)};
        std::memcpy(out, v, 4);
        break;
      }
      case kRgbaFloat: {
        const float v[4] = {r, g, b, a};
        std::memcpy(out, v, 16);
        break;
      }
      case kRgFloat: {
        const float v[2] = {r, g};
        std::memcpy(out, v, 8);
        break;
      }
      case kRFloat: std::memcpy(out, &r, 4); break;
      case kBgrPacked565: {
        // Keeps the top 5, 6 and 5 bits of red, green and blue without rounding: 0xFF804020
        // becomes 0x8204.
        const uint16_t v = uint16_t((((p >> 19) & 31) << 11) | (((p >> 10) & 63) << 5) | ((p >> 3) & 31));
        std::memcpy(out, &v, 2);
        break;
      }
      case kBgraPacked4444: {
        // The top four bits of each channel, alpha highest: 0xFF804020 becomes 0xF842.
        const uint16_t v = uint16_t((((p >> 28) & 15) << 12) | (((p >> 20) & 15) << 8) |
                                    (((p >> 12) & 15) << 4) | ((p >> 4) & 15));
        std::memcpy(out, &v, 2);
        break;
      }
    }
  }
  return bytes;
}

}  // namespace tq::gpu3d
