/*
 * Turns a YuvFrame into 32-bit pixels, either by copying rows that are already pixels or through
 * the shared YUV tables, and wraps this for a bitmap with the locking and mip-level notice it
 * needs.
 */
#include "media/video/yuv_frame.h"

#include <cstddef>
#include <cstring>

#include "surface/image/bitmap_image.h"

namespace tq {

bool convertYuvFrame(const YuvFrame& f, int32_t width, int32_t height, const YuvConverter* c, uint8_t* pixels,
                     int32_t stride) {
  if ((!f.y && !f.argb) || width <= 0 || height <= 0 || width > f.width || height > f.height) return false;
  if (f.argb) {
    // argbStride counts pixels and stride counts bytes, so the two offsets are scaled differently.
    for (int32_t r = 0; r < height; ++r)
      std::memcpy(pixels + ptrdiff_t(r) * stride, f.argb + ptrdiff_t(r) * f.argbStride, size_t(width) * 4);
    return true;
  }
  RgbImageDesc target;
  target.format = RgbImageDesc::kArgb32;
  target.width = width;
  target.rows = height;
  target.stride = stride;
  target.pixels = pixels;
  if (f.a)
    yuva420ToArgbRows(c, width, height, f.yStride, f.uvStride, f.aStride, f.y, f.u, f.v, f.a, target);
  else
    yuv420ToArgbRows(c, width, height, f.yStride, f.uvStride, f.y, f.u, f.v, target);
  return true;
}

bool convertYuvFrameToBitmap(const YuvFrame& f, int32_t width, int32_t height, const YuvConverter* c,
                             BitmapImage* bitmap) {
  // The bitmap is never resized here; a wrong format or size is refused before it is locked.
  if (!bitmap || bitmap->format() != BitmapImage::kArgb32 || bitmap->width() != width ||
      bitmap->height() != height)
    return false;
  bitmap->lockBits(true);
  uint8_t* bits = bitmap->activeBits();
  bool ok = false;
  // Without bits the conversion is skipped, but the unlock below still has to match the lock.
  if (bits) {
    ok = convertYuvFrame(f, width, height, c, bits, int32_t(bitmap->rowBytes()));
    SRECT all;
    all.xmin = 0, all.ymin = 0, all.xmax = width, all.ymax = height;
    bitmap->invalidateMipLevels(all);
  }
  bitmap->unlockBits();
  return ok;
}

}  // namespace tq
