// YuvPictureView: how a software decoder hands out its last picture - the
// plane pointers and strides of a 4:2:0 picture (optionally with alpha) and
// the YuvConverter that turns it into pixels. The seven frame-access
// operations read any view: whole-picture conversion, 32/16-bit spans and
// pixels for the rasterizer, and a copy of the planes. Reads outside the
// picture give opaque black (32-bit) or zero (16-bit) instead of failing.
#pragma once

#include <cstdint>

#include "media/codecs/yuv_converter.h"

namespace tq {

struct YuvPictureView {
  YuvConverter* converter = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  YuvPlanes planes;
  int32_t lumaStride = 0;
  int32_t chromaStride = 0;
  int32_t alphaStride = 0;
};

enum : int32_t { kYuvFormatNotSupported = 50 };

int32_t yuvPictureToSurface(const YuvPictureView* view, int32_t width, int32_t rows,
                            const YuvPlanes& planes, int32_t lumaStride, int32_t chromaStride,
                            int32_t alphaStride, const RgbImageDesc& target);
int32_t yuvPictureConvert(const YuvPictureView* view, const RgbImageDesc* target);
int32_t yuvPictureReadSpan32(const YuvPictureView* view, int32_t x, int32_t y, int32_t count,
                             uint32_t* out);
int32_t yuvPictureReadPixel32(const YuvPictureView* view, int32_t x, int32_t y, uint32_t* out);
int32_t yuvPictureReadSpan16(const YuvPictureView* view, int32_t x, int32_t y, int32_t count,
                             uint16_t* out, int32_t mode);
int32_t yuvPictureReadPixel16(const YuvPictureView* view, int32_t x, int32_t y, uint16_t* out,
                              int32_t mode);
int32_t yuvPictureGetPlanes(const YuvPictureView* view, YuvPlanes* planes, int32_t* lumaStride,
                            int32_t* chromaStride, int32_t* alphaStride);

}  // namespace tq
