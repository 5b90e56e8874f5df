/*
 * Turns video messages into pictures: each decoder checks and strips the message's leading bytes,
 * then passes the frame to the shared showFrame. That runs the codec, works out the visible size
 * and converts the picture into the display's bitmap. picture() gives the same planes at the
 * visible size, so it depends on what showFrame last recorded.
 */
#include "media/video/libav_video_decoders.h"

#include "media/video/video_keyframe.h"

namespace tq {

LibavVideoDecoder::LibavVideoDecoder() : converter_(yuvConverterCreate(0, false)) {}

LibavVideoDecoder::~LibavVideoDecoder() {
  yuvConverterDestroy(converter_);
}

YuvFrame LibavVideoDecoder::picture() const {
  if (!shown_ || !shown_->hasPicture()) return {};
  YuvFrame f = shown_->picture();
  // Only the size is replaced; planes and strides stay as decoded, so cropping cuts the right and
  // bottom edges.
  f.width = width_;
  f.height = height_;
  return f;
}

int32_t LibavVideoDecoder::showFrame(LibavVideoCodec* codec, VideoFrameTarget* display, const uint8_t* frame,
                                     size_t length, int32_t cropX, int32_t cropY, bool alpha, bool decodeOnly) {
  // A codec that could not be created arrives here as null and counts as a refused frame.
  if (!codec || !codec->decode(frame, length)) return 0;
  const YuvFrame f = codec->picture();
  const int32_t w = f.width - (cropX > 0 ? cropX : 0);
  const int32_t h = f.height - (cropY > 0 ? cropY : 0);
  if (w <= 0 || h <= 0 || !pictureSizeAllowed(w, h)) return 0;
  // Recorded before the conversion, because picture() below reads these three fields.
  shown_ = codec;
  width_ = w;
  height_ = h;
  if (display) {
    // The target is prepared even for decodeOnly; only the conversion is left out.
    BitmapImage* target = display->prepareFrameTarget(w, h, false, alpha);
    if (target && !decodeOnly) convertYuvFrameToBitmap(picture(), w, h, converter_, target);
  }
  ++framesDecoded_;
  return 1;
}

SorensonVideoDecoder::SorensonVideoDecoder() : codec_(LibavVideoCodec::create(LibavVideoCodec::kSorenson)) {}

int32_t SorensonVideoDecoder::decodeMessage(VideoFrameTarget* display, const uint8_t* data, size_t length,
                                            bool decodeOnly) {
  // Frame type 0 is no frame.
  if (length < 2 || data[0] <= 15) return 0;
  // The size the header claims is checked before the codec sizes its
  // pictures for it.
  int32_t w = 0, h = 0;
  if (!sorensonPictureSize(data + 1, length - 1, &w, &h) || !pictureSizeAllowed(w, h)) return 0;
  return showFrame(codec_.get(), display, data + 1, length - 1, 0, 0, false, decodeOnly);
}

bool SorensonVideoDecoder::isKeyFrame(const uint8_t* data, size_t length) const {
  // Without a codec every message counts as a key frame.
  return !codec_ || isKeyFrameForCodec(2, data, length);
}

int32_t Vp6VideoDecoder::decodeMessage(VideoFrameTarget* display, const uint8_t* data, size_t length,
                                       bool decodeOnly) {
  if (length < 3 || data[0] <= 15) return 0;
  const bool alpha = (data[0] & 0x0F) == 5;
  // Each half of this byte is a crop of 0 to 15 pixels: 0x84 takes 8 off the width and 4 off the
  // height.
  cropX_ = data[1] >> 4;
  cropY_ = data[1] & 0x0F;
  const uint8_t* frame = data + 2;
  const size_t size = length - 2;
  if (alpha) {
    if (size < 3) return 0;
    // Big-endian length of the colour frame: 00 01 2C is 300, so at least 303 bytes must be there.
    // The three bytes stay in front of what the codec gets.
    const size_t n = size_t(frame[0]) << 16 | size_t(frame[1]) << 8 | frame[2];
    // The colour frame must end inside the message.
    if (n == 0 || n + 3 > size) return 0;
    plain_.reset();
    if (!alpha_) alpha_ = LibavVideoCodec::create(LibavVideoCodec::kVp6Alpha);
    return showFrame(alpha_.get(), display, frame, size, cropX_, cropY_, true, decodeOnly);
  }
  alpha_.reset();
  if (!plain_) plain_ = LibavVideoCodec::create(LibavVideoCodec::kVp6);
  return showFrame(plain_.get(), display, frame, size, cropX_, cropY_, false, decodeOnly);
}

bool Vp6VideoDecoder::isKeyFrame(const uint8_t* data, size_t length) const {
  if (variant_ == 1) {
    // Three bytes are skipped for this variant, and at least one must be left to judge.
    if (length < 4) return false;
    return isKeyFrameForCodec(4, data + 3, length - 3);
  }
  return isKeyFrameForCodec(4, data, length);
}

}  // namespace tq
