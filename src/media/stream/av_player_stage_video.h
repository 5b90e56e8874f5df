// The presenter of a stream whose display the platform's video player
// draws into (a stage video or a video texture): it plays the stream's
// file or playlist in the platform view controller (ios/media) and turns
// the controller's reports into the stream's status events, and puts the
// player's pictures on the display at each player frame; the player's
// sound plays as the stream's own.
//
// The player reads through the opener its stream gives: files by the
// player's own resolution (inside the content's folders, by real path),
// http(s) through the player's URL loading. A name that opens nothing is
// "NetStream.Play.StreamNotFound".
//
// Player thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "api/library/net/net_stream_host.h"
#include "ios/media/video_view_controller.h"
#include "media/stream/platform_video_player.h"

namespace tq::stream {

class AvPlayerStageVideo final : public PlatformVideoPlayer, private ios::VideoControllerBackend {
 public:
  class Host {
   public:
    virtual ~Host() = default;
    // The display shown now (null: none).
    virtual std::shared_ptr<NetStreamVideoSink> display() = 0;
    virtual void post(const std::string& code, const std::string& level) = 0;
    // The end of the media: the stream's play-status notification.
    virtual void playComplete() = 0;
    // What plays now, and the opener that reads it and what it names
    // (null when this player has no way to read).
    virtual std::string url() = 0;
    virtual bool reads() = 0;
    // Made anew for each play (what the last one opened is let go).
    virtual standin::avfoundation::VideoInputOpener opener() = 0;
    // Where the player's sound plays (the stream's sound, under its
    // transform); null: nowhere.
    virtual standin::avfoundation::VideoSoundOutput* playerSound() { return nullptr; }
  };

  explicit AvPlayerStageVideo(Host* host);
  ~AvPlayerStageVideo() override;

  // PlatformVideoPlayer.
  bool servesDisplay() override;
  void play() override;

  bool playing() const { return playing_; }
  void stop();
  void pause(bool paused);
  // Milliseconds; "NetStream.Seek.Notify" or "NetStream.Seek.InvalidTime".
  void seek(double ms);
  void setVolume(double scriptVolume);
  double time() const;
  double bytesTotal() const;
  double duration() const;
  int32_t videoWidth() const { return width_; }
  int32_t videoHeight() const { return height_; }
  // Pictures shown since the play began.
  uint32_t picturesShown() const { return shown_; }
  // One player frame at `nowSeconds`: the controller's display link, then
  // a new picture onto the display. True when one was shown.
  bool frame(double nowSeconds);

 private:
  // VideoControllerBackend.
  void sendStatus(const std::string& code, const std::string& level) override;
  void setVideoSize(int32_t width, int32_t height) override;
  void onPlaybackStarted() override;
  void onPlaybackEnded() override;
  // A stage video's render state as the platform player draws it.
  void reportRenderState(bool available) override;
  standin::avfoundation::VideoSoundOutput* soundOutput() override { return host_->playerSound(); }

  Host* host_;
  std::unique_ptr<ios::VideoViewController> controller_;
  NetStreamVideoSink::PlatformPlayed kind_ = NetStreamVideoSink::PlatformPlayed::kNo;
  bool textureController_ = false;
  bool playing_ = false;
  int32_t width_ = 0, height_ = 0;
  uint32_t shown_ = 0;
  std::vector<uint32_t> rows_;
};

}  // namespace tq::stream
