// Any bytes as a PNG file: header, then pixels, under the 4096 x 4096 host
// limit; byte 0 picks the governing movie version (gAMA rules).
#include <cstddef>
#include <cstdint>

#include "bitmap/codecs/image_decode_host.h"
#include "bitmap/codecs/png_decoder.h"
#include "surface/image/bitmap_image.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq;
  if (size < 1) return 0;
  FixedImageDecodeHost host(4096, 4096, data[0] & 1 ? 13 : 10);
  BitmapImage image;
  PngDecoder decoder(data + 1, size - 1, &image, &host);
  if (!decoder.readHeader()) return 0;
  fuzz::check(decoder.width() > 0 && decoder.width() <= 4096);
  if (decoder.decodePixels() && image.bits()) {
    fuzz::check(image.width() == decoder.width() && image.height() == decoder.height());
    // Every stored pixel is premultiplied: no channel above its alpha.
    for (int32_t y = 0; y < image.height(); ++y) {
      auto* row = reinterpret_cast<const uint32_t*>(image.bits() + int64_t(y) * image.rowBytes());
      for (int32_t x = 0; x < image.width(); ++x) {
        uint32_t p = row[x], a = p >> 24;
        fuzz::check(((p >> 16) & 0xFF) <= a && ((p >> 8) & 0xFF) <= a && (p & 0xFF) <= a);
      }
    }
  }
  return 0;
}
