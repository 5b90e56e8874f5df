// Any bytes as a JPEG XR container or a bare codestream (byte 0, bit 0),
// through the container reader and the codec's header reading under the
// 4096 x 4096 pixel limit; bit 1 asks for the header only.
#include <cstddef>
#include <cstdint>

#include "bitmap/jpegxr/codec.h"
#include "bitmap/jpegxr/container.h"
#include "bitmap/jpegxr/pixel_formats.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq;
  if (size < 1) return 0;
  uint8_t mode = data[0];
  ++data;
  --size;
  const uint8_t* codestream = data;
  size_t length = size;
  JpegXrCodec* codec = JpegXrCodec::createDecoder();
  fuzz::check(codec != nullptr);
  codec->setPixelLimit(int64_t(4096) * 4096);
  if (mode & 1) {
    JpegXrContainer container;
    if (container.parse(data, size) == 0 && container.imageCount() > 0) {
      int format = container.pixelFormat(0);
      uint32_t offset = container.imageOffset(0), count = container.imageByteCount(0);
      if (container.error() == 0 && uint64_t(offset) + count <= size) {
        codestream = data + offset;
        length = count;
        codec->setExpectedImage(format, container.imageWidth(0), container.imageHeight(0),
                                container.alphaOffset(0) != 0, false);
      }
    }
    container.alphaBandPresence(0);
  }
  int32_t r = codec->decode(codestream, length, mode & 2);
  fuzz::check(r <= 0 && r == codec->error());
  if (r == 0) fuzz::check(int64_t(codec->paddedWidth()) * codec->paddedHeight() <= int64_t(4096) * 4096);
  JpegXrCodec::destroy(codec);
  return 0;
}
