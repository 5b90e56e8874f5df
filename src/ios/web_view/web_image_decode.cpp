/*
 * Decodes encoded page image bytes into a packed array of pixel words, row by row. The bytes pass
 * from the kind check through the codec into a BitmapImage, whose locked rows are then converted
 * or copied according to their pixel format. A failure at any step gives nullopt, never a
 * half-filled image.
 */
#include "ios/web_view/web_image_decode.h"

#include <cstring>

#include "bitmap/codecs/image_decode_host.h"
#include "bitmap/codecs/image_file_decode.h"
#include "surface/image/bitmap_image.h"
#include "surface/image/premultiply.h"

namespace tq::ios {

std::optional<standin::webkit::WebImage> decodeWebImage(const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  ImageFileKind kind = imageFileKind(data, bytes.size());
  if (kind == ImageFileKind::kNone) return std::nullopt;
  FixedImageDecodeHost host(8192, 8192, 13);
  BitmapImage image;
  bool fatal = false;
  if (!decodeImageFile(kind, data, bytes.size(), &image, &host, false, &fatal)) return std::nullopt;
  standin::webkit::WebImage out;
  out.width = image.width();
  out.height = image.height();
  if (out.width <= 0 || out.height <= 0) return std::nullopt;
  out.pixels.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0);
  image.lockBits(false);
  bool ok = true;
  for (int y = 0; y < out.height && ok; ++y) {
    const uint8_t* row = image.bits() + int64_t(y) * image.rowBytes();
    uint32_t* dst = out.pixels.data() + static_cast<size_t>(y) * out.width;
    if (image.format() == BitmapImage::kIndexed8) {
      const ColorTable* t = image.colorTable();
      if (!t) { ok = false; break; }
      for (int x = 0; x < out.width; ++x) {
        // An index past the table, such as 200 with 16 entries, becomes word 0, so its alpha is 0
        // too.
        uint32_t e = row[x] < t->count ? t->entries[row[x]] : 0;
        dst[x] = multiplyColorChannels(e | 0xFF000000u, e >> 24);
      }
    } else if (image.format() == BitmapImage::kArgb32) {
      // Copied unchanged, so these rows must already hold premultiplied words.
      std::memcpy(dst, row, static_cast<size_t>(out.width) * 4);
    } else {
      ok = false;
    }
  }
  // Reached after a failed row too, so the lock is given back before either return.
  image.unlockBits();
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace tq::ios
