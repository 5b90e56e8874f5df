// A decoded 4:2:0 picture as a view of its planes, and its conversion into
// 32-bit pixels through the shared conversion tables.
#pragma once

#include <cstdint>

#include "media/codecs/yuv_converter.h"

namespace tq {

class BitmapImage;

// Plane pointers and strides (alpha null when the picture has none). Valid
// until its decoder decodes again or goes away.
struct YuvFrame {
  int32_t width = 0;
  int32_t height = 0;
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  const uint8_t* a = nullptr;
  int32_t yStride = 0;
  int32_t uvStride = 0;
  int32_t aStride = 0;
  // A picture decoded straight to 32-bit pixels (screen video: opaque
  // 0xAARRGGBB, top row first) has these instead of planes.
  const uint32_t* argb = nullptr;
  int32_t argbStride = 0;  // in pixels
  // The video's YUV matrix (the converter's index: 0 BT.601, 1 BT.709,
  // 2 SMPTE 240M, 3 FCC) and range, as its decoder found them; the
  // decoders without a colour description give BT.601 video range.
  int32_t matrix = 0;
  bool fullRange = false;
};

// The top-left width x height of the picture into 0xAARRGGBB pixels, top
// row first (premultiplied when the picture has alpha; a picture of pixels
// is copied). False when the
// picture is smaller than asked.
bool convertYuvFrame(const YuvFrame& f, int32_t width, int32_t height, const YuvConverter* c, uint8_t* pixels,
                     int32_t stride);

// Into a 32-bit frame bitmap of exactly that size; tells its mip levels.
bool convertYuvFrameToBitmap(const YuvFrame& f, int32_t width, int32_t height, const YuvConverter* c,
                             BitmapImage* bitmap);

}  // namespace tq
