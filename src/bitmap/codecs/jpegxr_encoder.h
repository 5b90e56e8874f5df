// encodeJpegXr: bitmap pixels as a one-image JPEG XR file through our
// container writer and codec (bitmap/jpegxr; its macroblock layer is the
// system's JPEG XR library). A transparent bitmap is written as 32-bit
// premultiplied BGRA with an interleaved alpha plane (trimmed flexbits
// forced to 0), an opaque one as 24-bit BGR; samples are the stored bytes.
#pragma once

#include <cstdint>

#include "bitmap/codecs/encode_sink.h"

namespace tq {

struct JpegXrEncodeSettings {
  // 0 lossless; else 1 to 100 (the uniform quantiser quantizerFor gives).
  uint32_t quantization = 20;
  // The internal colour format: 3 YUV 4:4:4, 2 4:2:2, 1 4:2:0.
  int colorFormat = 3;
  uint32_t trimFlexBits = 0;
};

// The uniform quantiser of a quantization setting 1..100.
int jpegXrQuantizerFor(uint32_t quantization);

// False when the codec or container fails or the sink refuses the file.
// The codec refuses more pixels than pixelLimit (the bitmap's size).
bool encodeJpegXr(const EncodeSource& source, ByteSink* sink, const JpegXrEncodeSettings& settings,
                  int64_t pixelLimit);

}  // namespace tq
