// Any bytes as BitmapData.decode reads them: the kind from the signature,
// the size from the header (cores up to 4096 x 4096), then the pixels into a
// bitmap data core of that size. Every stored pixel is premultiplied.
// Seeds: those of the PNG, GIF and JPEG decoders.
#include <cstddef>
#include <cstdint>

#include "bitmap/codecs/bitmapdata_decode.h"
#include "bitmap/codecs/image_decode_host.h"
#include "surface/image/bitmap_image.h"
#include "fuzz_check.h"
#include "render/bitmapdata/bitmapdata_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq;
  const ImageFileKind kind = imageFileKind(data, size);
  if (kind == ImageFileKind::kNone) return 0;
  FixedImageDecodeHost host(4096, 4096, 13);
  bool fatal = false;
  BitmapImage header;
  if (!decodeImageFile(kind, data, size, &header, &host, true, &fatal)) return 0;
  const int32_t w = header.width(), h = header.height();
  // A header may announce any size (the GIF screen reads as it stands):
  // the native's BitmapData constructor refuses sizes past the player's
  // rule with 2015; here past 4096 x 4096 nothing is made.
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return 0;
  TestBitmapHost bitmaps;
  CorePtr core = makeCore(bitmaps, w, h, true, 0);
  if (!core || !core->isValid()) return 0;
  if (decodeImageFileIntoCore(kind, data, size, &host, core.get(), &fatal)) {
    for (int32_t y = 0; y < h; ++y) {
      const uint32_t* row = core->row(y);
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t p = row[x], a = p >> 24;
        fuzz::check(((p >> 16) & 0xFF) <= a && ((p >> 8) & 0xFF) <= a && (p & 0xFF) <= a);
      }
    }
  }
  return 0;
}
