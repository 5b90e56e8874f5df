// The media stage interface through which a stream hands its compressed
// samples to decoding, the null stage, and the software video stages.
//
// A stage takes one sample at a time (`pushSample`) and holds at most one
// decoded picture until it is taken (`takePicture`). The video stages run on
// the decode host's video thread; the host serialises every call.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/video/decoded_pictures.h"
#include "media/video/libav_video_decoders.h"
#include "media/video/screen_video.h"

namespace tq {

// The value of a codec or audio format that is absent.
inline constexpr int32_t kNoMediaCodec = 2048;

// Sample kinds.
enum MediaSampleKind : int32_t {
  kSampleAudio = 8,
  kSampleVideo = 9,
  kSampleAudioGap = 10,
  kSampleAudioConfig = 11,
  kSampleVideoConfig = 12,
};

// The reference-counted unit a stream hands to its stage: a message's
// payload with its kind and time. `headerBytes` counts the bytes before the
// codec's own data (1 for Sorenson, screen video and VP6: the frame byte).
class MediaSample {
 public:
  MediaSample(int32_t kind, uint32_t timestamp, const uint8_t* data, uint32_t length, uint32_t headerBytes = 1)
      : kind_(kind), timestamp_(timestamp), bytes_(data, data + length), headerBytes_(headerBytes) {}
  MediaSample(const MediaSample&) = delete;
  MediaSample& operator=(const MediaSample&) = delete;
  void addRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // The holds on it (whoever drops the last one deletes it).
  int32_t references() const { return refs_.load(std::memory_order_acquire); }
  uint32_t time() const { return timestamp_; }
  int32_t kind() const { return kind_; }
  const uint8_t* data() const { return bytes_.data(); }
  uint32_t length() const { return uint32_t(bytes_.size()); }
  uint32_t headerBytes() const { return headerBytes_; }
  // 1 key frame, 2 inter, 3 disposable, 4 configuration (0 unknown).
  int32_t frameClass = 0;
  // A video configuration sample's codec (the stage for it takes over).
  int32_t codec = kNoMediaCodec;

 private:
  ~MediaSample() = default;
  int32_t kind_;
  uint32_t timestamp_;
  std::vector<uint8_t> bytes_;
  uint32_t headerBytes_;
  std::atomic<int32_t> refs_{1};
};

// A decoded picture leaving a stage: its own copy of the planes, so the
// codec may decode on while the picture waits to be shown.
struct YuvPicture {
  int32_t width = 0;
  int32_t height = 0;
  bool alpha = false;
  std::vector<uint8_t> y, u, v, a;
  int32_t yStride = 0, uvStride = 0;
  // A picture of 32-bit pixels (screen video) in place of the planes.
  std::vector<uint32_t> argb;
  int32_t matrix = 0;  // as YuvFrame's
  bool fullRange = false;
  YuvFrame frame() const;
  // Copies the top-left width x height of the frame.
  void copyFrom(const YuvFrame& f);
};

// Frees the planes of a picture a video stage handed out.
void releaseDecodedPicture(const DecodedPicture& picture);

// Where a stream's pictures get their storage, so a playing stream reuses
// the planes of the pictures it has shown instead of allocating a picture
// per frame. Called from the decode thread and the player thread.
class PictureAllocator {
 public:
  virtual ~PictureAllocator() = default;
  // A picture to fill (a kept one when there is one).
  virtual YuvPicture* obtainPicture() = 0;
  // A picture shown, dropped or flushed, kept for reuse.
  virtual void parkPicture(YuvPicture* picture) = 0;
};

// A picture handed out back to its allocator (freed without one).
void returnDecodedPicture(PictureAllocator* pictures, const DecodedPicture& picture);

// What the stream tells a stage it will get.
struct MediaFormat {
  int32_t videoCodec = kNoMediaCodec;
  int32_t audioFormat = kNoMediaCodec;
  int32_t widthHint = 0;
  int32_t heightHint = 0;
  uint32_t bufferTargetMs = 0;
  // 1 accelerated, 2 software, 4 software with a retry; the software
  // stages take only 2.
  int32_t outputKind = 2;
  // The display's deblocking setting in bits 1 to 3.
  uint32_t options = 0;
  bool softwareOnly = false;
  // The stream's picture storage; null: each picture is allocated.
  PictureAllocator* pictures = nullptr;
};

// What a stage says it decodes: video codec ids and sound formats (the
// flags byte's format bits, 0xF0; kNoMediaCodec for "none"), each list
// filled up to the room the caller gives while the count tells all.
struct StageCapabilities {
  static constexpr int32_t kRoom = 16;
  std::array<int32_t, kRoom> videoCodecs{};
  std::array<int32_t, kRoom> audioFormats{};
  int32_t videoRoom = kRoom, audioRoom = kRoom;
  int32_t videoCount = 0, audioCount = 0;
  // 2: pictures come out in memory (the software stages and the host).
  int32_t kind = 0;
  int32_t second = 0;
};

// Whether a stage with these capabilities takes a stream of the video
// codec and sound format (flags & 0xF0, or kNoMediaCodec): the codec must
// be listed; the sound too, or else the list holds raw PCM (0) and there
// is video, and then the stream decodes its sound itself
// (`*decodeSoundInStream`).
bool stageAccepts(const StageCapabilities& caps, int32_t videoCodec, int32_t soundFormat, bool* decodeSoundInStream);

// What a stage holds that is not decoded yet, and the pictures it dropped.
struct StageStatistics {
  uint32_t audioBytesQueued = 0;
  uint32_t videoBytesQueued = 0;
  // A stage adds its own to what the record holds.
  uint32_t droppedFrames = 0;
  uint32_t reserved = 0;
};

class MediaStage {
 public:
  MediaStage() = default;
  MediaStage(const MediaStage&) = delete;
  MediaStage& operator=(const MediaStage&) = delete;
  void addRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // Fills what the stage decodes; the null stage leaves the record as it
  // is.
  virtual bool capabilities(PictureAllocator* pictures, StageCapabilities* record) { return true; }
  virtual bool open(const MediaFormat& format) { return false; }
  // True when the stage took the sample (it then holds its own reference).
  virtual bool pushSample(MediaSample* sample) { return false; }
  virtual void queryStatistics(StageStatistics* record) {}
  virtual void inputEnded() {}
  // The stream's format changed mid-play: true when the stage goes on
  // with it (a configuration sample for the new codec follows).
  virtual bool reopen(const MediaFormat& format) { return false; }
  virtual bool setOptions(uint32_t options) { return false; }
  virtual void restart(uint32_t timeMs) {}
  virtual bool takePicture(DecodedPicture* out) { return false; }
  virtual void returnPicture(const DecodedPicture& picture) {}
  // The stage's codec description ("" for none).
  virtual std::string codecInfo() const { return ""; }

 protected:
  virtual ~MediaStage() = default;

 private:
  std::atomic<int32_t> refs_{1};
};

// A stream with nothing to decode talks to this one: every default.
class NullMediaStage final : public MediaStage {};

// The software video stages: decode into a pending picture that the host
// takes; pictures before the restart time are decoded but not handed out.
class VideoStage : public MediaStage {
 public:
  bool capabilities(PictureAllocator* pictures, StageCapabilities* record) override;
  bool open(const MediaFormat& format) override;
  bool pushSample(MediaSample* sample) override;
  bool setOptions(uint32_t options) override;
  void restart(uint32_t timeMs) override;
  bool takePicture(DecodedPicture* out) override;
  void returnPicture(const DecodedPicture& picture) override;
  std::string codecInfo() const override { return decoder_ ? decoder_->codecInfo() : ""; }
  bool ready() const { return ready_; }
  virtual bool acceptsCodec(int32_t codec) const = 0;

 protected:
  explicit VideoStage(std::unique_ptr<LibavVideoDecoder> decoder) : decoder_(std::move(decoder)) {}
  ~VideoStage() override;
  // Decodes one video message; when `handOut`, the picture it gives (from
  // `obtainPicture`), else null. A failed decode gives null too.
  virtual YuvPicture* decode(const MediaSample& sample, bool handOut);
  YuvPicture* obtainPicture() { return format_.pictures ? format_.pictures->obtainPicture() : new YuvPicture; }

 private:
  std::unique_ptr<LibavVideoDecoder> decoder_;
  MediaFormat format_;
  int64_t minimumTime_ = INT32_MIN;
  DecodedPicture pending_;
  bool ready_ = false;
};

class SorensonVideoStage final : public VideoStage {
 public:
  SorensonVideoStage() : VideoStage(std::make_unique<SorensonVideoDecoder>()) {}
  bool acceptsCodec(int32_t codec) const override { return codec == 2; }
};

// VP6 and VP6 with alpha through the same decoder the video display uses.
class Vp6VideoStage final : public VideoStage {
 public:
  explicit Vp6VideoStage(int32_t codec) : VideoStage(std::make_unique<Vp6VideoDecoder>(codec == 5 ? 1 : 0)) {}
  bool acceptsCodec(int32_t codec) const override { return codec == 4 || codec == 5; }
};

// Screen video (3) and screen video 2 (6): the block grid of the packets
// painted into 32-bit pixels, top row first, opaque.
class ScreenVideoStage final : public VideoStage {
 public:
  ScreenVideoStage() : VideoStage(nullptr) {}
  bool acceptsCodec(int32_t codec) const override { return codec == 3 || codec == 6; }

 protected:
  YuvPicture* decode(const MediaSample& sample, bool handOut) override;

 private:
  ScreenBlockDecoder blocks_;
};

// The video stage for a codec id, or null (AVC has none in software here).
MediaStage* createVideoStage(int32_t codec);

}  // namespace tq
