// Any bytes as screen video packets: byte 0 picks version 1 or 2, then
// packets with 2-byte big-endian lengths, each drawn into the frame bitmap.
#include <cstddef>
#include <cstdint>

#include "surface/image/bitmap_image.h"
#include "fuzz_check.h"
#include "media/video/screen_video.h"

namespace {
class Target : public tq::VideoFrameTarget {
 public:
  tq::BitmapImage bitmap;
  tq::BitmapImage* prepareFrameTarget(int32_t w, int32_t h, bool, bool) override {
    if (bitmap.width() != w || bitmap.height() != h) {
      bitmap.create(tq::BitmapImage::kArgb32, w, h, nullptr, false, true);
    }
    return &bitmap;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq;
  if (size < 1) return 0;
  ScreenVideoDecoder decoder(data[0] & 1);
  Target target;
  uint32_t decoded = 0;
  for (size_t p = 1; p + 2 <= size;) {
    size_t n = size_t(data[p]) << 8 | data[p + 1];
    p += 2;
    if (n > size - p) n = size - p;
    decoded += uint32_t(decoder.decodeFrame(&target, data + p, n));
    p += n;
    fuzz::check(decoder.framesDecoded() == decoded);
  }
  return 0;
}
