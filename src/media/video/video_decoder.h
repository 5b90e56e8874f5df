// VideoDecoder: the narrow decoder interface the display side drives. A
// decoder takes one compressed frame and leaves one picture in the frame
// bitmap its display object prepares.
//
// Not built yet: the full interface of the video display (delegates, codec
// handles and info, the hardware path, picture queues); the display issue
// fills it in. Only what the bitmap-drawing decoders need is here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

class BitmapImage;

// The display object's side: hands out the 32-bit bitmap a decoder draws into,
// sized for the picture (null when it cannot).
class VideoFrameTarget {
 public:
  virtual BitmapImage* prepareFrameTarget(int32_t width, int32_t height, bool accelerated,
                                          bool alpha) = 0;

 protected:
  ~VideoFrameTarget() = default;
};

class VideoDecoder {
 public:
  VideoDecoder() = default;
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;
  virtual ~VideoDecoder() = default;

  // The stream's codec id (2 Sorenson H.263, 3 screen video, 4 VP6, 5 VP6
  // with alpha, 6 screen video 2), -1 when unknown.
  virtual int32_t codecId() const = 0;
  // 1 for a decoded frame, 0 for a refused one. With decodeOnly the decoder
  // state advances but the bitmap is not drawn.
  virtual int32_t decodeMessage(VideoFrameTarget* display, const uint8_t* data, size_t length,
                                bool decodeOnly) = 0;
  int32_t decodeFrame(VideoFrameTarget* display, const uint8_t* data, size_t length) {
    return decodeMessage(display, data, length, false);
  }
  virtual bool isKeyFrame(const uint8_t* data, size_t length) const = 0;

  uint32_t framesDecoded() const { return framesDecoded_; }
  bool gpuSuppressed() const { return gpuSuppressed_; }
  bool gpuReleased() const { return gpuReleased_; }

 protected:
  uint32_t framesDecoded_ = 0;
  bool gpuSuppressed_ = false;
  bool gpuReleased_ = false;
};

}  // namespace tq
