/*
 * Decodes an image file into a temporary image and carries its pixels over to an existing core.
 * Indexed images go row by row through their colour table, 32-bit ones are drawn across, and every
 * other format is refused.
 */
#include "bitmap/codecs/bitmapdata_decode.h"

#include "surface/image/bitmap_image.h"
#include "surface/image/pixel_utils.h"
#include "surface/image/premultiply.h"
#include "render/bitmapdata/bitmap_data_core.h"

namespace tq {

bool decodeImageFileIntoCore(ImageFileKind kind, const uint8_t* data, size_t length, ImageDecodeHost* host,
                             BitmapDataCore* core, bool* fatal) {
  if (!core || !core->pixels()) return false;
  BitmapImage image;
  if (!decodeImageFile(kind, data, length, &image, host, false, fatal)) return false;
  const int32_t w = core->width(), h = core->height();
  // The row loop writes w pixels from each image row into the matching core row, so equal sizes
  // are what keep both sides in bounds.
  if (image.width() != w || image.height() != h) return false;
  const SRECT whole{0, w, 0, h};
  image.lockBits(false);
  bool ok = true;
  if (image.format() == BitmapImage::kIndexed8 && image.colorTable()) {
    // The table's colours are straight, its alpha 0 or 255.
    const ColorTable* table = image.colorTable();
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* in = image.bits() + int64_t(y) * image.rowBytes();
      uint32_t* out = core->row(y);
      for (int32_t x = 0; x < w; ++x) {
        // An index at or past the table's count reads as 0, so it lands as transparent black.
        const uint32_t e = in[x] < table->count ? table->entries[in[x]] : 0;
        out[x] = multiplyColorChannels(e | 0xFF000000u, e >> 24);
      }
    }
  } else if (image.format() == BitmapImage::kArgb32) {
    ok = BitmapDataCore::drawImage(core->pixels(), &image, 0, 0, whole);
  } else {
    ok = false;
  }
  image.unlockBits();
  return ok;
}

}  // namespace tq
