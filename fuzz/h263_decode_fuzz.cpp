// Any bytes as a Sorenson H.263 stream: byte 0 picks the deblocking mode,
// then pictures with 4-byte big-endian lengths. A size change makes a new
// decoder for the peeked size (up to 1024 x 1024); every decoded picture is
// read back through the picture view.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "media/codecs/sorenson_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq;
  if (size < 1) return 0;
  sorensonDequantTablesAcquire();
  SorensonDecoder* d = sorensonDecoderCreate(64, 48);
  const int32_t mode = data[0] % 3;
  std::vector<uint32_t> pixels;
  for (size_t p = 1; p + 4 <= size;) {
    size_t n = size_t(data[p]) << 24 | size_t(data[p + 1]) << 16 | size_t(data[p + 2]) << 8 | data[p + 3];
    p += 4;
    if (n > size - p) n = size - p;
    const uint8_t* pic = data + p;
    p += n;
    sorensonDecoderSetOption(d, {kSorensonOptionDeblocking, mode});
    int32_t status = sorensonDecoderDecode(d, pic, n, nullptr);
    if (status == kSorensonSizeChanged) {
      int32_t type, w, h;
      if (sorensonDecoderPeekHeader(d, pic, n, &type, &w, &h) != 0) continue;
      if (w > 1024 || h > 1024) continue;
      sorensonDecoderDestroy(d);
      d = sorensonDecoderCreate(w, h);
      fuzz::check(d != nullptr);
      sorensonDecoderSetOption(d, {kSorensonOptionDeblocking, mode});
      status = sorensonDecoderDecode(d, pic, n, nullptr);
      fuzz::check(status != kSorensonSizeChanged);
    }
    if (status != 0) continue;
    pixels.assign(size_t(d->width) * size_t(d->height), 0);
    RgbImageDesc target{RgbImageDesc::kArgb32, d->width, d->height, 1, d->width * 4,
                        reinterpret_cast<uint8_t*>(pixels.data())};
    fuzz::check(yuvPictureConvert(d, &target) == 0);
    for (uint32_t px : pixels) fuzz::check((px >> 24) == 0xFF);
  }
  sorensonDecoderDestroy(d);
  sorensonDequantTablesRelease();
  return 0;
}
