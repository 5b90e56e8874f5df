// encodeJpeg: bitmap pixels as a baseline colour JPEG through the stock
// libjpeg (its compress side in jpeg_shim.c, which catches the library's
// error exit). Rows go to the library straight from the bitmap as BGRX
// where the library has its extended colour spaces, else one converted
// RGB row at a time. Premultiplied colours are encoded as stored; alpha is
// dropped.
#pragma once

#include <cstdint>

#include "bitmap/codecs/encode_sink.h"

namespace tq {

// The largest side the library writes.
inline constexpr int32_t kJpegMaxSide = 65500;

// quality 0..100. False when the source is empty or larger than the
// library's limit, the library fails or the sink refuses a write.
bool encodeJpeg(const EncodeSource& source, ByteSink* sink, int32_t quality);

}  // namespace tq
