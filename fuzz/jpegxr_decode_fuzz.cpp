// Any bytes as a JPEG XR container or a bare codestream (byte 0, bit 0),
// through the container reader, the codec's header checks and the library's
// decoder under a 1024 x 1024 pixel limit (larger pictures only cost time);
// bit 1 asks for the header only, bit 2 for one tile row (region decoding).
// A container's planar alpha codestream is decoded beside the image. Every
// macroblock delivered lies inside the padded image, in raster order.
// The library runs in the codec's decoder process, as for content: a stream
// that crashes the library must be a failed decode here. To hunt the
// library's own faults, TQ_FUZZ_JXR_IN_PROCESS=1 runs it in this process.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bitmap/jpegxr/codec.h"
#include "bitmap/jpegxr/container.h"
#include "bitmap/jpegxr/pixel_formats.h"
#include "fuzz_check.h"

// The system's JPEG XR library loses the working storage of an interleaved
// alpha plane's decoder at the end of every such decode (its own decoder
// tool does the same); leak checks leave the library's allocations out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjpegxr.so\n"; }

namespace {

struct Delivery {
  int64_t next = 0;  // raster index expected next, from the first one seen
  bool started = false;
};

void deliver(tq::JpegXrCodec* codec, int32_t column, int32_t row, int32_t* buffer) {
  auto* d = static_cast<Delivery*>(codec->userData());
  uint32_t columns = codec->paddedWidth() / 16;
  tq::fuzz::check(column >= 0 && row >= 0 && uint32_t(column) < columns && uint32_t(row) < codec->paddedHeight() / 16);
  int64_t at = int64_t(row) * columns + column;
  tq::fuzz::check(!d->started || at == d->next);
  d->started = true;
  d->next = at + 1;
  volatile int32_t first = buffer[0];
  (void)first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq;
  if (size < 1) return 0;
  uint8_t mode = data[0];
  ++data;
  --size;
  const uint8_t* codestream = data;
  size_t length = size;
  constexpr int64_t kLimit = int64_t(1024) * 1024;
  JpegXrCodec* codec = JpegXrCodec::createDecoder();
  fuzz::check(codec != nullptr);
  Delivery delivery;
  static const bool inProcess = std::getenv("TQ_FUZZ_JXR_IN_PROCESS") != nullptr;
  codec->setPixelLimit(kLimit)->setUserData(&delivery)->setOutputCallback(deliver);
  codec->setUnsafeInProcessDecoding(inProcess);
  if (mode & 1) {
    JpegXrContainer container;
    if (container.parse(data, size) == 0 && container.imageCount() > 0) {
      int format = container.pixelFormat(0);
      uint32_t offset = container.imageOffset(0), count = container.imageByteCount(0);
      uint32_t alphaOffset = container.alphaOffset(0), alphaCount = container.alphaByteCount(0);
      if (container.error() == 0 && uint64_t(offset) + count <= size) {
        codestream = data + offset;
        length = count;
        codec->setExpectedImage(format, container.imageWidth(0), container.imageHeight(0), alphaOffset != 0, false);
        // Planar alpha ends at the end of the file at most (the reference
        // encoder writes the file's size as its byte count).
        if (alphaOffset && alphaOffset < size)
          codec->setAlphaCodestream(data + alphaOffset, std::min<size_t>(alphaCount, size - alphaOffset));
      }
    }
    container.alphaBandPresence(0);
  }
  if (mode & 4) codec->setTileRowFilter(mode >> 4);
  int32_t r = codec->decode(codestream, length, mode & 2);
  fuzz::check(r <= 0 && r == codec->error());
  if (r == 0) fuzz::check(int64_t(codec->paddedWidth()) * codec->paddedHeight() <= kLimit);
  JpegXrCodec::destroy(codec);
  return 0;
}
