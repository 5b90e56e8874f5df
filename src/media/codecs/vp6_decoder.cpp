/*
 * Turns the core's results into status codes and keeps a picture view that points into the core's
 * frame buffers, with no samples copied here. Decoding and output are separate steps: a decode
 * only records success or failure in the core, and the later output call checks that flag, takes
 * the frame and fills the view. Output and peek drop the old plane pointers before they ask the
 * core for anything, since the core may then replace or free buffers.
 */
#include "media/codecs/vp6_decoder.h"

#include <new>

#include "media/codecs/vp6_decoder_core.h"

namespace tq {
namespace {

// Leaves the alpha plane and its stride alone: they belong to the linked alpha adapter, and output
// still passes them on after this call.
void clearPicture(Vp6Decoder* d) {
  d->planes.y = d->planes.u = d->planes.v = nullptr;
  d->width = d->height = 0;
  d->lumaStride = d->chromaStride = 0;
}

}  // namespace

Vp6Decoder* vp6DecoderCreate(void*) {
  auto* d = new (std::nothrow) Vp6Decoder;
  if (!d) return nullptr;
  d->converter = yuvConverterCreate(0, false);
  // A failed allocation still returns an adapter, with a null core, which is why the other
  // functions test the core before using it.
  d->core = new (std::nothrow) Vp6DecoderCore;
  return d;
}

int32_t vp6DecoderDestroy(Vp6Decoder* d) {
  if (!d) return 0;
  yuvConverterDestroy(d->converter);
  delete d->core;
  delete d;
  return 0;
}

int32_t vp6DecoderAttachAlpha(Vp6Decoder* d, Vp6Decoder* alpha) {
  if (!d) return 0;
  if (!alpha) {
    d->alphaStride = 0;
    d->planes.alpha = nullptr;
    return 0;
  }
  // Sizes can be compared only once this adapter has a picture; before that the alpha size is just
  // recorded, and output checks it against the requested size.
  if (d->width && d->height && (d->width != alpha->width || d->height != alpha->height)) {
    d->alphaStride = 0;
    d->planes.alpha = nullptr;
    return kVp6SizeMismatch;
  }
  if (alpha->core) alpha->core->setLumaOnly();
  d->expectedWidth = alpha->width;
  d->expectedHeight = alpha->height;
  d->alphaStride = alpha->lumaStride;
  // Borrowed from the alpha adapter's view, so link again after that adapter outputs a new
  // picture.
  d->planes.alpha = alpha->planes.y;
  return 0;
}

int32_t vp6DecoderSetPostProcessing(Vp6Decoder* d, int32_t level, bool threaded) {
  if (!d || level == d->postProcessingLevel) return 0;
  d->postProcessingLevel = level == -1 ? 0 : level;
  if (!d->core) return 0;
  // Levels 1 to 5 become core modes 0 to 4 (level 3 gives mode 2); other levels set a budget
  // instead.
  if (level >= 1 && level <= 5)
    d->core->setPostProcessing(0, level - 1);
  else
    d->core->setPostProcessing(1, threaded ? 140 : 70);
  return 0;
}

int32_t vp6DecoderDecode(Vp6Decoder* d, const uint8_t* data, size_t length) {
  if (!d || !d->core) return kVp6NoFrame;
  if (d->core->decodeFrame(data, length) < 0) {
    d->core->setError(true);
    return kVp6NoFrame;
  }
  d->core->setError(false);
  return 0;
}

int32_t vp6DecoderOutputFrame(Vp6Decoder* d, const RgbImageDesc* target, int32_t width, int32_t height,
                              void* sink, Vp6RowsCallback callback) {
  if (!d) return kVp6NoFrame;
  if (d->expectedWidth && d->expectedHeight && (d->expectedWidth != width || d->expectedHeight != height))
    return kVp6SizeMismatch;
  clearPicture(d);
  if (!d->core || d->core->error()) return kVp6NoFrame;
  Vp6FrameDescriptor f;
  if (!d->core->takeFrame(f)) return kVp6NoFrame;
  // The callback gets the coded height, not the requested one, and runs before the view is filled.
  if (callback) {
    const YuvPlanes planes{f.y, f.u, f.v, d->planes.alpha};
    callback(sink, 0, f.height, planes, f.lumaStride, f.chromaStride);
  }
  // The coded size is a multiple of 16, so a smaller request crops at the right and bottom: 1080
  // rows out of 1088.
  if (f.width < width || f.height < height) return kVp6NoFrame;
  d->planes.y = f.y;
  d->planes.u = f.u;
  d->planes.v = f.v;
  d->width = width;
  d->height = height;
  d->lumaStride = f.lumaStride;
  d->chromaStride = f.chromaStride;
  if (target && (!d->converter || yuvPictureConvert(d, target) != 0)) return kVp6ConversionFailed;
  return 0;
}

int32_t vp6DecoderPeekFrameSize(Vp6Decoder* d, const uint8_t* data, size_t length, void*, int32_t* width,
                                int32_t* height) {
  if (!d) return kVp6HeaderNotValid;
  clearPicture(d);
  if (!d->core || !d->core->parseHeader(data, length)) return kVp6HeaderNotValid;
  // Blocks are 8 samples wide, two per macroblock: 40 macroblock columns give 80 blocks and a
  // width of 640.
  if (width) *width = d->core->blockColumns() * 8;
  if (height) *height = d->core->blockRows() * 8;
  return 0;
}

int32_t vp6DecoderGetPlanes(const Vp6Decoder* d, YuvPlanes* planes, int32_t* lumaStride, int32_t* chromaStride,
                            int32_t* alphaStride) {
  return yuvPictureGetPlanes(d, planes, lumaStride, chromaStride, alphaStride);
}

int32_t vp6DecoderPostProcessingMode(const Vp6Decoder* d) { return d && d->core ? d->core->postProcessingMode() : 0; }
int32_t vp6DecoderPostProcessingBudget(const Vp6Decoder* d) {
  return d && d->core ? d->core->postProcessingBudget() : 0;
}
int32_t vp6DecoderPostProcessingCalls(const Vp6Decoder* d) {
  return d && d->core ? d->core->postProcessingCalls() : 0;
}

}  // namespace tq
