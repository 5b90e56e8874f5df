// The 79 JPEG XR pixel formats the system names by index (0 to 78), with
// what a decoder expects of each: output colour format code (0 Y only,
// 1 YUV 4:2:0, 2 YUV 4:2:2, 3 YUV 4:4:4, 4 CMYK, 5 CMYK direct, 6 N channels,
// 7 RGB, 8 RGBE), bit depth code and samples a pixel (alpha included).
// All GUIDs share their first fifteen bytes.
#pragma once

#include <cstdint>

namespace tq {

constexpr int kJpegXrPixelFormatCount = 79;
constexpr int kJpegXrNoPixelFormat = 80;

struct JpegXrPixelFormat {
  uint8_t guidLastByte;
  uint8_t colorFormat;
  uint8_t bitDepth;
  uint8_t samples;
  bool alpha;
};

extern const uint8_t kJpegXrGuidPrefix[15];
extern const JpegXrPixelFormat kJpegXrPixelFormats[kJpegXrPixelFormatCount];

// The index of a 16-byte GUID, or kJpegXrNoPixelFormat.
int jpegXrPixelFormatIndex(const uint8_t* guid);
void jpegXrPixelFormatGuid(int index, uint8_t* out16);

}  // namespace tq
