// Vp6Decoder: the status-code adapter over the VP6 decoder core, and a
// YuvPictureView of its last picture (BT.601 video range), so the shared
// frame-access operations read it like the Sorenson adapter. VP6 with alpha
// uses two adapters: the alpha one (a luma-only core) is linked to the
// colour one by vp6DecoderAttachAlpha, and its luma plane becomes the
// colour picture's alpha plane.
//
// The planes stay valid until the next decode, peek or output on the same
// adapter (the alpha plane: on the linked alpha adapter).
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/codecs/yuv_picture_view.h"

namespace tq {

class Vp6DecoderCore;

struct Vp6Decoder : YuvPictureView {
  Vp6DecoderCore* core = nullptr;
  int32_t expectedWidth = 0;  // the linked alpha adapter's picture; 0 = any
  int32_t expectedHeight = 0;
  int32_t postProcessingLevel = 0;
};

enum : int32_t {
  kVp6Ok = 0,
  kVp6HeaderNotValid = 5,
  kVp6ConversionFailed = 6,
  kVp6NoFrame = 7,
  kVp6SizeMismatch = 12,
};

// Called once per output with the whole picture: sink, first row (0), row
// count (the coded height), the planes {Y, U, V, alpha} and the strides.
using Vp6RowsCallback = void (*)(void* sink, int32_t firstRow, int32_t rows, const YuvPlanes& planes,
                                 int32_t lumaStride, int32_t chromaStride);

Vp6Decoder* vp6DecoderCreate(void* unused);
int32_t vp6DecoderDestroy(Vp6Decoder* d);
int32_t vp6DecoderAttachAlpha(Vp6Decoder* d, Vp6Decoder* alpha);
int32_t vp6DecoderSetPostProcessing(Vp6Decoder* d, int32_t level, bool threaded);
int32_t vp6DecoderDecode(Vp6Decoder* d, const uint8_t* data, size_t length);
int32_t vp6DecoderOutputFrame(Vp6Decoder* d, const RgbImageDesc* target, int32_t width, int32_t height,
                              void* sink, Vp6RowsCallback callback);
int32_t vp6DecoderPeekFrameSize(Vp6Decoder* d, const uint8_t* data, size_t length, void* unused,
                                int32_t* width, int32_t* height);
int32_t vp6DecoderGetPlanes(const Vp6Decoder* d, YuvPlanes* planes, int32_t* lumaStride, int32_t* chromaStride,
                            int32_t* alphaStride);

// The core's post-processing mode and budget (what the level set).
int32_t vp6DecoderPostProcessingMode(const Vp6Decoder* d);
int32_t vp6DecoderPostProcessingBudget(const Vp6Decoder* d);
// How many times the level reached the core (each change is one call).
int32_t vp6DecoderPostProcessingCalls(const Vp6Decoder* d);

}  // namespace tq
