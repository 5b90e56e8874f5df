#pragma once
// The platform video player: a player item over an MP4 (or QuickTime) file
// or an HLS playlist, decoded by libavformat and libavcodec on a thread of
// its own, with a BGRA video output that the display link pulls from.
//
// The player never opens a URL itself: every byte, the playlist's segments
// included, comes through the opener its owner gives (the runtime's URL
// loading, which keeps file names inside the application's folders and
// checks network requests); libavformat's own protocols are never reached.
// The demuxers taken are those of MP4 / QuickTime and of HLS with its
// segment formats: any other body fails the item.
//
// The item's sound (its first audio track) is decoded on the same thread,
// converted to 44,100 Hz 16-bit stereo, and handed to the owner's sound
// output from `tick` a little ahead of the item time, so what plays it
// (the mixer) never runs dry between ticks and the sound keeps to the
// pictures: both follow the item time.
//
// The decoding thread holds a busy token of the host clock while it has
// work (opening, or filling its queue of pictures), so on the virtual
// clock a run sees the same pictures at the same times. Observers are told
// on the owner's thread only, from `tick`.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standin/host/host_clock.h"

namespace tq::standin::avfoundation {

// Bytes of one URL, read on the player's thread.
class VideoInput {
 public:
  virtual ~VideoInput() = default;
  // Up to `n` bytes; 0 at the end; negative on a failure.
  virtual int read(uint8_t* into, int n) = 0;
  // To the absolute position; false when it cannot.
  virtual bool seekTo(int64_t position) = 0;
  // The whole length, or -1 when unknown.
  virtual int64_t size() = 0;
  // An input that waits for bytes from elsewhere (a download) calls
  // `idle` before it waits and `busy` once it has them: the player's
  // thread holds the host clock still only while it has work.
  virtual void setWaitHooks(std::function<void()> idle, std::function<void()> busy) {
    (void)idle;
    (void)busy;
  }
};
// Bytes already in memory (the caller keeps them alive while it reads).
class MemoryVideoInput final : public VideoInput {
 public:
  MemoryVideoInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int read(uint8_t* into, int n) override;
  bool seekTo(int64_t position) override;
  int64_t size() override { return int64_t(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};
// Opens one URL (the item's, and each segment a playlist names); null when
// it cannot be read. Called on the player's thread.
using VideoInputOpener = std::function<std::unique_ptr<VideoInput>(const std::string& url)>;

// Where the item's sound plays (the owner's mixer). Told on the owner's
// thread only, from `tick` and `seek`.
class VideoSoundOutput {
 public:
  virtual ~VideoSoundOutput() = default;
  // Interleaved 44,100 Hz 16-bit stereo frames, in order, the first at
  // `seconds` of the item.
  virtual void soundSamples(double seconds, const int16_t* samples, size_t frames) = 0;
  // What was handed and not heard yet is dropped (a seek, or the player's
  // owner stops it).
  virtual void soundReset() = 0;
  // While paused (the item paused, or waiting for its buffer) what was
  // handed waits too.
  virtual void soundPaused(bool paused) = 0;
};

// One BGRA picture, top-down rows of width x 4 bytes.
struct PixelBuffer {
  int32_t width = 0;
  int32_t height = 0;
  double seconds = 0;  // its presentation time on the item
  std::vector<uint8_t> bgra;
};

enum class ItemStatus { kUnknown = 0, kReadyToPlay = 1, kFailed = 2 };

// What the owner hears of the item, on its own thread, from `tick`.
class VideoPlayerObserver {
 public:
  virtual ~VideoPlayerObserver() = default;
  virtual void itemStatusChanged(ItemStatus status) = 0;
  // The playback buffer ran empty (pictures due and none decoded yet).
  virtual void playbackBufferEmpty() {}
  // The buffer is full again, and playback is likely to keep up.
  virtual void playbackBufferFull() {}
  virtual void playbackLikelyToKeepUp() {}
  virtual void itemDidPlayToEnd() = 0;
};

class VideoPlayer {
 public:
  // Pictures decoded ahead of the item time.
  static constexpr size_t kQueuedPictures = 6;
  // Larger pictures fail the item.
  static constexpr int32_t kMaxSide = 4096;
  // Segment and playlist opens one item may make; past it reads fail.
  static constexpr int kMaxOpens = 4096;
  // Sound is handed to the output this far ahead of the item time, and
  // decoded this much further ahead again.
  static constexpr double kSoundLeadSeconds = 0.5;
  static constexpr double kSoundAheadSeconds = 1.0;
  // Compressed pictures held while the sound is decoded ahead of them;
  // past it the sound waits for the pictures.
  static constexpr size_t kHeldPacketBytes = size_t{32} << 20;

  VideoPlayer(std::string url, VideoInputOpener opener, VideoPlayerObserver* observer,
              host::HostClock& clock = host::hostClock());
  // Stops the thread and joins it.
  ~VideoPlayer();
  VideoPlayer(const VideoPlayer&) = delete;
  VideoPlayer& operator=(const VideoPlayer&) = delete;

  ItemStatus status() const { return status_; }
  // Known once ready (0 before; a playlist without an end: 0).
  double durationSeconds() const { return duration_; }
  int32_t naturalWidth() const { return width_; }
  int32_t naturalHeight() const { return height_; }
  bool hasVideoTrack() const { return hasVideo_; }
  // Whether the item has a sound track the player decodes.
  bool hasAudioTrack() const { return hasAudio_; }
  // The sum of the tracks' sample bytes the container states (0 unknown).
  int64_t totalSampleBytes() const { return sampleBytes_; }

  // The rate: 0 paused or stopped, 1 playing.
  double rate() const { return rate_; }
  void play();
  void pause();
  // Refused (false) unless the duration is greater than `seconds`.
  bool seek(double seconds);
  double currentSeconds() const { return itemTime_; }
  // The item's sound as it is handed to the output (0 to 1).
  void setVolume(float v) { volume_ = std::clamp(v, 0.0f, 1.0f); }
  float volume() const { return volume_; }
  // Whether the video track is drawn (disabled: no pictures are taken).
  void setVideoEnabled(bool on) { videoEnabled_ = on; }
  // Where the sound plays (null: it is decoded and dropped). Set before
  // the first tick.
  void setSoundOutput(VideoSoundOutput* out) { sound_ = out; }

  // The display link's tick at `nowSeconds` on the owner's clock: the item
  // time moves while playing, the observers hear what happened, and the
  // newest picture due becomes the output's.
  void tick(double nowSeconds);
  // Whether the output has a picture newer than the last one taken, and
  // takes it.
  bool hasNewPixelBuffer() const { return fresh_; }
  std::shared_ptr<const PixelBuffer> copyPixelBuffer();

  // What the player's thread and the owner's share (the I/O callbacks
  // reach it through the container's context).
  struct Shared;

 private:
  void run();
  bool decodeAll();
  // The sound due at this tick to the output, and its pause.
  void handSound();

  std::string url_;
  VideoInputOpener opener_;
  VideoPlayerObserver* observer_;
  host::HostClock& clock_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;

  ItemStatus status_ = ItemStatus::kUnknown;
  double duration_ = 0;
  int32_t width_ = 0, height_ = 0;
  bool hasVideo_ = false;
  bool hasAudio_ = false;
  int64_t sampleBytes_ = 0;
  double rate_ = 0;
  float volume_ = 1;
  bool videoEnabled_ = true;
  double itemTime_ = 0;
  double lastNow_ = -1;
  bool ended_ = false;
  bool empty_ = false;
  bool full_ = false;
  bool fresh_ = false;
  std::shared_ptr<const PixelBuffer> current_;
  VideoSoundOutput* sound_ = nullptr;
  bool soundPaused_ = true;  // as the output knows it: nothing plays yet
  // Cleared when the player goes (an observer may drop it from `tick`).
  std::shared_ptr<bool> alive_;
};

}  // namespace tq::standin::avfoundation
