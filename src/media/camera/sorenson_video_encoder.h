#pragma once
// Camera frames as Sorenson H.263 video messages, for a publishing stream
// and for the camera's loopback picture.
//
// Each call encodes one frame: key pictures every key-frame interval
// (counting from the first picture and from every picture the bandwidth
// guard or a failure dropped), quality mode when the camera's quality is 1
// or more, else bandwidth mode with a budget of bandwidth / frame rate bytes
// a picture. With both bandwidth and quality set, a picture that would take
// the byte rate past the bandwidth is dropped. A picture the encoder fails
// on gives no message: nothing damaged is sent, and the next picture is a
// key picture.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "media/camera/core_camera.h"
#include "net/rtmp/media_message.h"
#include "script2/core/rate_history.h"

namespace tq {
struct SorensonEncoder;
}

namespace tq::media {

// A camera frame as the encoders read it.
struct CameraFrameDescriptor {
  const CoreCamera::Settings* settings = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  float fps = 0;
  const uint8_t* pixels = nullptr;  // bottom-up rows; null until a frame is there
  int32_t bytesPerPixel = 4;        // 4: 32-bit BGRX pixels; anything else 24-bit BGR
};

struct MessageRelease {
  void operator()(rtmp::MediaMessage* m) const { rtmp::MediaMessage::safeRelease(m); }
};
using MessagePtr = std::unique_ptr<rtmp::MediaMessage, MessageRelease>;

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  virtual int codecId() const = 0;
  // One frame as a video message (type 9), or null when nothing is to be
  // sent for it. *similarity: how alike this picture is to the one before,
  // in percent (the last one measured when this frame measured none).
  virtual MessagePtr encodeFrame(const CameraFrameDescriptor& frame, int32_t* similarity) = 0;
  // One message per frame.
  virtual bool hasMoreOutput() const { return false; }
};

class SorensonVideoEncoder final : public VideoEncoder {
 public:
  // `nowMs` stamps the messages; `clock` paces the bandwidth guard's meter.
  // `outputLimit` caps one picture's bytes (0: four bytes a pixel of the
  // padded picture and 1 KiB, room for any picture).
  SorensonVideoEncoder(std::function<uint32_t()> nowMs, script2::RateHistory::Clock clock, size_t outputLimit = 0);
  ~SorensonVideoEncoder() override;
  SorensonVideoEncoder(const SorensonVideoEncoder&) = delete;
  SorensonVideoEncoder& operator=(const SorensonVideoEncoder&) = delete;

  int codecId() const override { return 2; }
  MessagePtr encodeFrame(const CameraFrameDescriptor& frame, int32_t* similarity) override;

  // For tests: the budget and quality the last frame was encoded with.
  int32_t budget() const { return budget_; }
  int32_t quality() const { return quality_; }

 private:
  bool resetCodec(int32_t width, int32_t height, int32_t bytesPerPixel);
  void destroyCodec();

  std::function<uint32_t()> nowMs_;
  int32_t width_ = -1, height_ = -1, format_ = -1;
  SorensonEncoder* encoder_ = nullptr;
  size_t outputLimit_;
  std::vector<uint8_t> output_;
  uint64_t frameCounter_ = 0;
  int32_t lastBandwidth_ = -1, lastQuality_ = -1;
  int32_t budget_ = 0, quality_ = 0;
  int32_t lastSimilarity_ = -1;
  script2::RateHistory meter_;
};

}  // namespace tq::media
