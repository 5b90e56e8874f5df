// Pieces the stream core, its output feeding and its decode host share:
// the seek-back cache of samples already fed (so a replaced stage can be
// fed again from the last group of pictures) and the mailbox through which
// the decode threads leave notifications for the stream's presentation
// tick on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "media/video/media_stage.h"

namespace tq::stream {

class SeekBackCache {
 public:
  SeekBackCache();
  SeekBackCache(const SeekBackCache&) = delete;
  SeekBackCache& operator=(const SeekBackCache&) = delete;
  ~SeekBackCache();

  // The cache takes a reference. A video key frame starts a group.
  void addVideo(MediaSample* s);
  void addAudio(MediaSample* s);
  // Releases the video samples (newest first) and the held configuration.
  void clearVideo();
  // clearVideo and every audio sample.
  void clear();
  // Removes the oldest group of pictures; a configuration sample in it is
  // held so a stage can still be configured from the cache.
  void dropOldestGroup();
  // Releases disposable pictures before the time.
  void dropDisposableBefore(uint32_t time);

  // Caches a sample fed to a stage, within bounds: past 3 MB disposable
  // pictures go, then the oldest group; a cache of one group starts over
  // at the next key frame, and until then takes no more pictures, and
  // sound only up to 4 MB. The newest key frame is never dropped.
  void add(MediaSample* s);
  // Trims to what a stage restarted at `time` needs: the sound from the
  // piece playing at that time on; the oldest group goes once the next
  // one starts at or before the time; no disposable picture before it.
  void trimTo(uint32_t time);
  // Appends the cache to `out` in feeding order (held configuration,
  // pictures, sound), each with a reference of its own.
  void requeue(std::vector<MediaSample*>& out) const;

  const std::vector<MediaSample*>& video() const { return video_; }
  const std::vector<MediaSample*>& audio() const { return audio_; }
  const std::vector<uint32_t>& keyFrameIndex() const { return keyFrameIndex_; }
  const MediaSample* heldConfiguration() const { return heldConfig_; }
  uint64_t byteTotal() const { return bytes_; }

 private:
  std::vector<MediaSample*> audio_;
  std::vector<MediaSample*> video_;
  MediaSample* heldConfig_ = nullptr;
  std::vector<uint32_t> keyFrameIndex_;
  uint64_t bytes_ = 0;
};

// Single stores from the decode threads, read and cleared by the stream's
// presentation tick.
struct StreamEventReceiver {
  std::atomic<int32_t> renderState{0};
  std::atomic<bool> starved{false};
  std::atomic<int32_t> videoWidth{0};
  std::atomic<int32_t> videoHeight{0};
  std::atomic<bool> videoSizeChanged{false};
  std::atomic<int32_t> stageEvent{0};
  std::atomic<int32_t> feedState{0};
  std::atomic<int32_t> feedValue{0};
  std::atomic<bool> pictureReleaseRequested{false};
  std::atomic<bool> stageReplaced{false};
  std::atomic<bool> frameAvailable{false};
  std::atomic<int32_t> displayFlag{0};

  void setRenderState(int32_t v) { renderState.store(v); }
  void markStarved() { starved.store(true); }
  void setVideoSize(int32_t w, int32_t h) {
    videoWidth.store(w);
    videoHeight.store(h);
    videoSizeChanged.store(true);
  }
  void reportStageEvent(int32_t code) { stageEvent.store(code); }
  void requestFeed(int32_t state) { feedState.store(state); }
  void setFeedValue(int32_t v) { feedValue.store(v); }
  void requestPictureRelease() { pictureReleaseRequested.store(true); }
  void markStageReplaced() { stageReplaced.store(true); }
  void markFrameAvailable() { frameAvailable.store(true); }
  void setDisplayFlag(int32_t v) { displayFlag.store(v); }
};

}  // namespace tq::stream
