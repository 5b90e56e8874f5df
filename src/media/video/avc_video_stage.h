// The video stage for H.264 (codec 7) streams, over the platform's video
// decoder (a decompression session made from the stream's sequence
// header). A stream's AVC message is the frame byte, the packet type (0
// sequence header, 1 coded pictures, 2 end of sequence), a signed 24-bit
// composition time in ms, then the codec's bytes.
//
// Pictures leave in presentation order (message time plus composition
// time); the session holds back what the stream's reordering needs and
// gives it up at the end of a sequence, at the end of the input and when
// another sequence header arrives. A stage holding decoded pictures
// refuses samples until they are taken.
#pragma once

#include <deque>
#include <memory>

#include "media/video/media_stage.h"

namespace tq {

namespace standin::videotoolbox {
class CMVideoFormatDescription;
class VTDecompressionSession;
}  // namespace standin::videotoolbox

class AvcVideoStage final : public MediaStage {
 public:
  static constexpr int32_t kCodec = 7;
  AvcVideoStage();
  bool open(const MediaFormat& format) override;
  bool pushSample(MediaSample* sample) override;
  void inputEnded() override;
  bool setOptions(uint32_t options) override;
  // Drops the pictures held and those the session holds back; pictures
  // before `timeMs` are decoded but not handed out.
  void restart(uint32_t timeMs) override;
  bool takePicture(DecodedPicture* out) override;
  void returnPicture(const DecodedPicture& picture) override;
  // Pictures the session could not decode or give in a format shown here.
  uint32_t failedPictures() const { return failed_; }

 private:
  ~AvcVideoStage() override;
  void configure(const uint8_t* record, uint32_t length);
  // A fresh session for the current format (none without one).
  void startSession();
  void drain();
  void clearReady();

  MediaFormat format_;
  std::shared_ptr<const standin::videotoolbox::CMVideoFormatDescription> description_;
  std::unique_ptr<standin::videotoolbox::VTDecompressionSession> session_;
  std::deque<DecodedPicture> ready_;
  int64_t minimumTime_ = INT32_MIN;
  // A picture went into the session since it last gave up what it held.
  bool fed_ = false;
  uint32_t failed_ = 0;
};

}  // namespace tq
