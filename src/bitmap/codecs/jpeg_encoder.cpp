/*
 * Checks the source's pointer and sides, then hands the pixels to the C shim, whose output reaches
 * the sink through a callback.
 */
#include "bitmap/codecs/jpeg_encoder.h"

#include "bitmap/codecs/jpeg_shim.h"

namespace tq {

namespace jpeg_encoder_detail {

int writeToSink(void* context, const uint8_t* bytes, size_t count) {
  return static_cast<ByteSink*>(context)->write(bytes, count) ? 1 : 0;
}

}  // namespace jpeg_encoder_detail

bool encodeJpeg(const EncodeSource& source, ByteSink* sink, int32_t quality) {
  if (!sink || !source.firstPixel || source.width <= 0 || source.height <= 0 || source.width > kJpegMaxSide ||
      source.height > kJpegMaxSide)
    return false;
  // Begun only after the checks, so a refused source leaves the sink untouched.
  if (!sink->begin()) return false;
  const JShimSink out{sink, &jpeg_encoder_detail::writeToSink};
  if (jshim_compress_bgrx(source.firstPixel, ptrdiff_t(source.rowStride), source.width, source.height, quality,
                          &out) != 0)
    return false;
  return sink->finish();
}

}  // namespace tq
