// Any bytes through the JPEG decoder over a TagStream, under the
// 4096 x 4096 host limit.
//
// Input: byte 0 holds the mode - bit 0 shared tables (the next two bytes
// split the rest into a tables stream and an image), bit 1 a tag-35 job with
// an alpha plane (the next two bytes say where the image ends), bits 2-3 the
// scale (1, 2, 4, 8), bit 4 deblocking parameter 256, bit 5 header only.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bitmap/codecs/image_decode_host.h"
#include "bitmap/codecs/jpeg_decoder.h"
#include "surface/image/bitmap_image.h"
#include "fuzz_check.h"
#include "movie/file/tag_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq;
  if (size < 3 || size > (1u << 24)) return 0;
  uint8_t mode = data[0];
  size_t split = size_t(data[1]) << 8 | data[2];
  data += 3;
  size -= 3;
  split = std::min(split, size);
  FixedImageDecodeHost host(4096, 4096, 13);
  int factor = 1 << ((mode >> 2) & 3);
  uint32_t deblocking = mode & 16 ? 256 : 0;
  BitmapImage image;
  bool fatal = false;
  if (mode & 2) {
    TagStream stream;
    stream.init(data, 0, int32_t(size));
    stream.reset(stream.buffer(), 0, int32_t(split));
    JpegDecodeJob job;
    job.stream = &stream;
    job.imageEnd = int32_t(split);
    job.tagEnd = int32_t(size);
    job.tagCode = 35;
    job.deblocking = deblocking;
    job.headerOnly = mode & 32;
    job.image = &image;
    job.host = &host;
    decodeJpegWithAlpha(job);
    fuzz::check(!job.fatal);
    fuzz::check(stream.position() >= 0 && stream.position() <= int32_t(size));
    return 0;
  }
  TagStream tables, stream;
  JpegDecoder decoder(&host);
  if (mode & 1) {
    tables.init(data, 0, int32_t(split));
    stream.init(data + split, 0, int32_t(size - split));
    if (!decoder.open(&tables, &fatal)) return 0;
    decoder.setSource(&stream);
  } else {
    stream.init(data, 0, int32_t(size));
    if (!decoder.open(&stream, &fatal)) return 0;
  }
  int code = decoder.decode(&image, &fatal, deblocking, factor);
  fuzz::check(!fatal);
  if (code >= 0) fuzz::check(image.bits() != nullptr);
  fuzz::check(stream.position() >= 0 && stream.position() <= stream.bufferLength());
  return 0;
}
