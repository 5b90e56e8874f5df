/*
 * Turns camera frames into video messages by driving one codec instance that is rebuilt whenever
 * the frame size or pixel format changes. A frame passes through rate selection, the key picture
 * decision, encoding into a reused buffer and, when both limits are set, a byte-rate check before
 * it is copied into a message. The frame counter ties these steps together: zero means the next
 * picture is a key picture, so setting it to zero is how a lost picture is recovered from.
 */
#include "media/camera/sorenson_video_encoder.h"

#include <cmath>
#include <new>

#include "media/codecs/sorenson_core.h"
#include "media/codecs/sorenson_encoder.h"

namespace tq::media {

SorensonVideoEncoder::SorensonVideoEncoder(std::function<uint32_t()> nowMs, script2::RateHistory::Clock clock,
                                           size_t outputLimit)
    : nowMs_(std::move(nowMs)), outputLimit_(outputLimit), meter_(clock) {}

SorensonVideoEncoder::~SorensonVideoEncoder() { destroyCodec(); }

// Does nothing without an encoder, so repeated calls release the shared table once per successful
// creation.
void SorensonVideoEncoder::destroyCodec() {
  if (!encoder_) return;
  sorensonEncoderDestroy(encoder_);
  encoder_ = nullptr;
  // The decoders share the inverse-quantisation table with us.
  sorensonDequantTablesRelease();
}

bool SorensonVideoEncoder::resetCodec(int32_t width, int32_t height, int32_t bytesPerPixel) {
  width_ = width, height_ = height, format_ = bytesPerPixel;
  destroyCodec();
  output_.clear();
  frameCounter_ = 0;
  sorensonDequantTablesAcquire();
  encoder_ = sorensonEncoderCreate(width, height);
  if (!encoder_) {
    // destroyCodec returns early on a null encoder, so this path has to balance the acquire
    // itself.
    sorensonDequantTablesRelease();
    return false;
  }
  SorensonEncoderParams p;
  sorensonEncoderGetParams(encoder_, &p);
  p.disposableRun = 1;
  p.budgetMode = 0;
  p.quality = 0;
  p.noMotionSearch = 1;
  p.deblockingFlag = 0;
  p.separateKeyQuantiser = 1;
  sorensonEncoderSetParams(encoder_, p);
  // Sizes are rounded up to whole 16-pixel blocks: 160x120 becomes 160x128, giving 160 * 128 * 4 +
  // 1024 = 82944 bytes.
  const size_t paddedW = size_t(width + 15) / 16 * 16, paddedH = size_t(height + 15) / 16 * 16;
  try {
    output_.resize(outputLimit_ ? outputLimit_ : paddedW * paddedH * 4 + 1024);
  } catch (const std::bad_alloc&) {
    destroyCodec();
    return false;
  }
  return true;
}

MessagePtr SorensonVideoEncoder::encodeFrame(const CameraFrameDescriptor& frame, int32_t* similarity) {
  if (!frame.pixels || !frame.settings || frame.width <= 0 || frame.height <= 0) return nullptr;
  const int32_t format = frame.bytesPerPixel == 4 ? 4 : 3;
  if (frame.width != width_ || frame.height != height_ || format != format_ || !encoder_) {
    if (!resetCodec(frame.width, frame.height, format)) {
      if (similarity) *similarity = 0;
      // No accepted frame has a negative width, so the size comparison is sure to fail next time.
      width_ = -1;  // try again with the next frame
      return nullptr;
    }
  }
  const CoreCamera::Settings& s = *frame.settings;
  if (s.bandwidth != lastBandwidth_ || s.quality != lastQuality_) {
    lastBandwidth_ = s.bandwidth, lastQuality_ = s.quality;
    if (s.quality >= 1) {
      budget_ = 0, quality_ = s.quality;
    } else {
      const float perPicture = frame.fps > 0 ? float(s.bandwidth) / frame.fps : 0.0f;
      // 16384 at 15 frames a second gives 1092. The range check comes before the cast because
      // converting an infinite, NaN or too large float to int32_t is undefined.
      budget_ = std::isfinite(perPicture) && perPicture < 2147483647.0f ? int32_t(perPicture) : 0;
      quality_ = 0;
    }
  }
  const bool key = frameCounter_ == 0;
  // With an interval of 15 the counter wraps to 0 at pictures 15 and 30. The lower bound of 1
  // prevents a modulo by zero and makes every picture a key picture.
  frameCounter_ = (frameCounter_ + 1) % uint64_t(std::max(s.keyFrameInterval, 1));

  RgbImageDesc source;
  source.format = format == 4 ? RgbImageDesc::kArgb32 : RgbImageDesc::kBgr24;
  source.width = frame.width;
  source.rows = frame.height;
  source.bottomUp = 1;
  source.stride = frame.width * format;
  source.pixels = const_cast<uint8_t*>(frame.pixels);  // read only
  // Holds the buffer's capacity going in and the picture's size coming out, hence the bounds check
  // before anything is copied.
  size_t length = output_.size();
  int32_t measured = lastSimilarity_, pictureType = -1;
  const int32_t status = sorensonEncoderEncode(encoder_, source, key, budget_, quality_, output_.data(), &length,
                                               &measured, frame.fps, &pictureType);
  const bool failed = status != kSorensonEncOk;
  if (failed || length == 0 || length > output_.size()) {
    if (similarity) *similarity = lastSimilarity_;
    // A damaged picture is never sent; the decoder's reference is then
    // unknown to us, so the next picture starts afresh.
    if (failed) frameCounter_ = 0;
    return nullptr;
  }
  lastSimilarity_ = measured;
  if (similarity) *similarity = measured;

  if (s.bandwidth >= 1 && s.quality >= 1) {
    double framesPerSecond = 0, bytesPerSecond = 0;
    meter_.measure(&framesPerSecond, &bytesPerSecond);
    if (bytesPerSecond > double(s.bandwidth)) {
      meter_.record(0, frame.fps);
      // The encoder has already coded this picture but the receiver won't get it, so the next one
      // must not depend on it.
      frameCounter_ = 0;
      return nullptr;
    }
    meter_.record(intptr_t(length), frame.fps);
  } else {
    meter_.clear();
  }

  MessagePtr message(rtmp::MessageBuffer::create(uint32_t(length + 1)));
  if (!message || !message->setLength(uint32_t(length + 1))) return nullptr;
  message->setType(9);
  message->setTimestamp(nowMs_ ? nowMs_() : 0);
  // The low four bits equal codecId(), the high four give the picture type: 1 key, 2 inter, 3
  // disposable.
  uint8_t header = 0x02;
  if (pictureType == 0) header = 0x12;
  else if (pictureType == 1) header = 0x22;
  else if (pictureType == 2) header = 0x32;
  message->data()[0] = header;
  std::copy(output_.begin(), output_.begin() + std::ptrdiff_t(length), message->data() + 1);
  return message;
}

}  // namespace tq::media
