// Any bytes as a GIF file: header, then the first image, under the
// 4096 x 4096 host limit.
#include <cstddef>
#include <cstdint>

#include "bitmap/codecs/gif_decoder.h"
#include "bitmap/codecs/image_decode_host.h"
#include "surface/image/bitmap_image.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq;
  FixedImageDecodeHost host(4096, 4096, 13);
  BitmapImage image;
  GifDecoder decoder(data, size, &image, &host);
  if (!decoder.readHeader()) return 0;
  decoder.decodeFirstImage();
  if (image.bits()) {
    fuzz::check(image.width() == decoder.screenWidth() && image.height() == decoder.screenHeight());
    fuzz::check(image.colorTable() != nullptr);
  }
  return 0;
}
