// The stage video's platform view controller: plays a URL in the platform
// video player stand-in (standin/avfoundation/video_player.h), observes its
// item and reports buffering, failure, size, start and end to its back end,
// which turns them into NetStream status events. The video texture's
// controller is the same with `pixelOutput` on: its display link pulls the
// newest BGRA picture, and it reports its own start, seek and end events.
// The item's sound goes to the back end's sound output; a stop drops what
// of it was not heard yet.
//
// Main thread only. `tick` is the display link: it moves the player and
// delivers what it observed; a back end may stop or drop the controller
// from any report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "standin/avfoundation/video_player.h"

namespace tq::ios {

class VideoControllerBackend {
 public:
  virtual ~VideoControllerBackend() = default;
  virtual void sendStatus(const std::string& code, const std::string& level) = 0;
  virtual void setVideoSize(int32_t width, int32_t height) = 0;
  virtual void announceVideoSize() {}
  virtual void onPlaybackStarted() = 0;
  virtual void onPlaybackEnded() = 0;
  virtual void reportRenderState(bool available) { (void)available; }
  // A new picture of the pixel output (texture controllers).
  virtual void onVideoFrameAvailable() {}
  // Where the item's sound plays (null: nowhere), asked at each load.
  virtual standin::avfoundation::VideoSoundOutput* soundOutput() { return nullptr; }
};

class VideoViewController final : public standin::avfoundation::VideoPlayerObserver {
 public:
  enum PlayState { kStopped = 0, kPlaying = 1, kPaused = 2 };
  // `textureController`: 16.134's reports (start, seek and end statuses
  // told here) instead of the stage video's. `bufferFullOnKeepUp`: the
  // content's compatibility choice of which observation reports
  // "NetStream.Buffer.Full".
  VideoViewController(VideoControllerBackend* backend, bool textureController, bool bufferFullOnKeepUp = false);
  ~VideoViewController() override;
  VideoViewController(const VideoViewController&) = delete;
  VideoViewController& operator=(const VideoViewController&) = delete;

  // Stops what plays, then loads the URL's item through `opener`.
  void initAndPlayMovie(const std::string& url, standin::avfoundation::VideoInputOpener opener);
  void pause(bool paused);
  // Refused past (or at) the duration, and without a player.
  bool seek(double seconds);
  void setVolume(double scriptVolume);
  double getTime() const;
  int64_t getBytesTotal() const;
  double duration() const;
  void stop();
  // A texture controller's stop from its owner: the end is reported.
  void playComplete();
  void tick(double nowSeconds);
  PlayState playState() const { return playState_; }

  // The newest picture, and whether it is newer than the last taken.
  std::shared_ptr<const standin::avfoundation::PixelBuffer> takePixelBuffer(bool* fresh);

 private:
  void itemStatusChanged(standin::avfoundation::ItemStatus status) override;
  void playbackBufferEmpty() override;
  void playbackBufferFull() override;
  void playbackLikelyToKeepUp() override;
  void itemDidPlayToEnd() override;
  void startPlaying();

  VideoControllerBackend* backend_;
  bool texture_;
  bool fullOnKeepUp_;
  std::unique_ptr<standin::avfoundation::VideoPlayer> player_;
  // A player stopped from one of its own reports goes at the next tick.
  std::unique_ptr<standin::avfoundation::VideoPlayer> retired_;
  PlayState playState_ = kStopped;
  bool haveItem_ = false;
  bool sentMetaData_ = false;
  bool videoTrack_ = false;
  bool observingKeepUp_ = false;
  bool playlist_ = false;
  float volume_ = 1;
  double duration_ = 0;
};

}  // namespace tq::ios
