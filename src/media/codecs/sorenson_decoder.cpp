/*
 * Wraps the decoder core for callers that want status codes and RGB output. Decoding stores the
 * core's plane pointers and strides in the view, and a given target is then filled from that view.
 * The pixels belong to the core, so the view is usable only while the core lives.
 */
#include "media/codecs/sorenson_decoder.h"

#include <new>

namespace tq {

SorensonDecoder* sorensonDecoderCreate(int32_t width, int32_t height) {
  auto* d = new (std::nothrow) SorensonDecoder;
  if (!d) return nullptr;
  d->width = width;
  d->height = height;
  // A refused size doesn't fail creation: the adapter comes back with a null core, and decoding or
  // peeking answers 49.
  if (sorensonDecoderCoreCreate(width, height, &d->core) != 0) d->core = nullptr;
  d->converter = yuvConverterCreate(0, false);
  if (!d->converter) {
    sorensonDecoderCoreDestroy(d->core);
    delete d;
    return nullptr;
  }
  return d;
}

int32_t sorensonDecoderDecode(SorensonDecoder* d, const uint8_t* data, size_t length,
                              const RgbImageDesc* target) {
  if (!d || !d->core) return kSorensonNoCore;
  SorensonPicture picture;
  int32_t lumaStride = 0, chromaStride = 0;
  const int32_t status =
      sorensonDecodePicture(d->core, data, length, &picture, &lumaStride, &chromaStride);
  // A failure after the header hands back the unchanged reference, which
  // replaces planes that may lie in the buffer that was being written.
  if (picture.y) {
    d->planes.y = picture.y, d->planes.u = picture.u, d->planes.v = picture.v;
    d->lumaStride = lumaStride, d->chromaStride = chromaStride;
  }
  // The conversion's own status is dropped, so a refused target format still returns 0.
  if (status == 0 && target) yuvPictureConvert(d, target);
  return status;
}

int32_t sorensonDecoderPeekHeader(SorensonDecoder* d, const uint8_t* data, size_t length,
                                  int32_t* pictureType, int32_t* width, int32_t* height) {
  if (!d || !d->core) return kSorensonNoCore;
  return sorensonParsePictureHeader(d->core, data, length, pictureType, width, height);
}

int32_t sorensonDecoderSetOption(SorensonDecoder* d, const SorensonOption& option) {
  // Checked before the null test, so an unknown option answers 16 even without an adapter.
  if (option.identifier != kSorensonOptionDeblocking) return kSorensonUnknownOption;
  if (!d || !d->core) return kSorensonNoCore;
  return sorensonDecoderCoreSetDeblocking(d->core, option.value);
}

int32_t sorensonDecoderDestroy(SorensonDecoder* d) {
  if (!d) return 0;
  yuvConverterDestroy(d->converter);
  sorensonDecoderCoreDestroy(d->core);
  delete d;
  return 0;
}

}  // namespace tq
