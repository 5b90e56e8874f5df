// The Sorenson H.263 and VP6 decoders of the video display: libavcodec's
// codecs behind the decoder interface. They take the body of a KDV video
// message (frame type and codec byte, for VP6 the crop byte, then the
// frame), keep the decoded picture, and convert it with BT.601 video-range
// tables into the display object's frame bitmap.
#pragma once

#include <memory>

#include "media/video/libav_video_codec.h"
#include "media/video/video_decoder.h"

namespace tq {

class LibavVideoDecoder : public VideoDecoder {
 public:
  ~LibavVideoDecoder() override;
  // The current picture (empty before the first frame), at the picture
  // size: the coded size less the VP6 crop.
  YuvFrame picture() const;
  int32_t pictureWidth() const { return width_; }
  int32_t pictureHeight() const { return height_; }
  const YuvConverter* converter() const { return converter_; }
  // The codec description of the render-state event.
  virtual const char* codecInfo() const = 0;

 protected:
  LibavVideoDecoder();
  // Decodes the frame and shows it in the display's frame bitmap.
  int32_t showFrame(LibavVideoCodec* codec, VideoFrameTarget* display, const uint8_t* frame, size_t length,
                    int32_t cropX, int32_t cropY, bool alpha, bool decodeOnly);

  LibavVideoCodec* shown_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  YuvConverter* converter_ = nullptr;
};

class SorensonVideoDecoder final : public LibavVideoDecoder {
 public:
  SorensonVideoDecoder();
  int32_t codecId() const override { return 2; }
  int32_t decodeMessage(VideoFrameTarget* display, const uint8_t* data, size_t length, bool decodeOnly) override;
  // On the frame after the message's first byte.
  bool isKeyFrame(const uint8_t* data, size_t length) const override;
  const char* codecInfo() const override { return "Software,Sorenson,Sorenson,,"; }

 private:
  std::unique_ptr<LibavVideoCodec> codec_;
};

class Vp6VideoDecoder final : public LibavVideoDecoder {
 public:
  // variant 0: VP6 (codec id 4); variant 1: VP6 with alpha (5).
  explicit Vp6VideoDecoder(int32_t variant = 0) : variant_(variant) {}
  int32_t codecId() const override { return variant_ == 1 ? 5 : 4; }
  // Codec id of a variant, -1 for a variant the decoder does not have.
  static int32_t codecIdOfVariant(int32_t variant) { return variant == 0 ? 4 : variant == 1 ? 5 : -1; }
  // The body of a codec 4 or 5 message; the message's codec id decides
  // whether an alpha frame follows.
  int32_t decodeMessage(VideoFrameTarget* display, const uint8_t* data, size_t length, bool decodeOnly) override;
  // On the frame after the two message bytes (and the alpha offset for
  // VP6 with alpha).
  bool isKeyFrame(const uint8_t* data, size_t length) const override;
  const char* codecInfo() const override { return "Software,VP6,On2,,"; }
  int32_t cropX() const { return cropX_; }
  int32_t cropY() const { return cropY_; }

 private:
  int32_t variant_;
  int32_t cropX_ = -1;
  int32_t cropY_ = -1;
  std::unique_ptr<LibavVideoCodec> plain_;
  std::unique_ptr<LibavVideoCodec> alpha_;
};

}  // namespace tq
