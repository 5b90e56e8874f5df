// SorensonDecoder: the status-code adapter over the Sorenson H.263 decoder
// core, and a YuvPictureView of its last picture (BT.601 video range). The
// published planes stay valid until the next decode on the same adapter
// begins. A size change answers 30; the caller then makes a new adapter for
// the peeked size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/codecs/sorenson_core.h"
#include "media/codecs/yuv_picture_view.h"

namespace tq {

struct SorensonDecoder : YuvPictureView {
  SorensonDecoderCore* core = nullptr;
};

struct SorensonOption {
  int32_t identifier;
  int32_t value;
};

enum : int32_t { kSorensonOptionDeblocking = 8, kSorensonUnknownOption = 16 };

SorensonDecoder* sorensonDecoderCreate(int32_t width, int32_t height);
int32_t sorensonDecoderDecode(SorensonDecoder* d, const uint8_t* data, size_t length,
                              const RgbImageDesc* target);
int32_t sorensonDecoderPeekHeader(SorensonDecoder* d, const uint8_t* data, size_t length,
                                  int32_t* pictureType, int32_t* width, int32_t* height);
int32_t sorensonDecoderSetOption(SorensonDecoder* d, const SorensonOption& option);
int32_t sorensonDecoderDestroy(SorensonDecoder* d);

}  // namespace tq
