/*
 * Drives one platform video player from load to end and turns what it observes into reports for
 * the back end. A load sets the state to playing before the item is ready; the ready report then
 * sends the size and starts the player, and the later buffer reports start it again if its rate
 * has dropped to 0. The texture flag chooses which start, seek and end reports are made. A stopped
 * player is parked until the next tick, because the stop may come from one of its own reports.
 */
#include "ios/media/video_view_controller.h"

#include <algorithm>
#include <cctype>

namespace tq::ios {

namespace av = standin::avfoundation;

namespace {

// The URL's path extension is "m3u8", in any case (a query or fragment
// after it does not count).
bool isPlaylistUrl(const std::string& url) {
  // "a/clip.M3U8?x=1" is cut to "a/clip.M3U8", and its lowered extension matches. Without a query
  // or fragment the whole URL is kept.
  std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  // The character is taken as unsigned because `tolower` is undefined for negative values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
  return ext == "m3u8";
}

}  // namespace

VideoViewController::VideoViewController(VideoControllerBackend* backend, bool textureController,
                                         bool bufferFullOnKeepUp)
    : backend_(backend), texture_(textureController), fullOnKeepUp_(bufferFullOnKeepUp) {}

VideoViewController::~VideoViewController() {
  // Cleared before the players go, so that a report made during their destruction finds no back
  // end.
  backend_ = nullptr;
  player_.reset();
  retired_.reset();
}

void VideoViewController::initAndPlayMovie(const std::string& url, av::VideoInputOpener opener) {
  stop();
  playlist_ = isPlaylistUrl(url);
  player_ = std::make_unique<av::VideoPlayer>(url, std::move(opener), this);
  // (The item's tracks load on the player's thread; its status reports
  // whether they did.)
  playState_ = kPlaying;
  haveItem_ = true;
  // The volume outlives the item: one set before or between loads is applied to the new player
  // here.
  player_->setVolume(volume_);
  player_->setSoundOutput(backend_ ? backend_->soundOutput() : nullptr);
}

void VideoViewController::itemStatusChanged(av::ItemStatus status) {
  if (status == av::ItemStatus::kFailed) {
    if (backend_ && !texture_) backend_->reportRenderState(false);
    if (backend_) backend_->sendStatus("NetStream.Play.Failed", "error");
    // Last, after the reports: for a stage video it also sends the size 0x0. If the back end has
    // already stopped the controller, this finds no item and no player left.
    stop();
    return;
  }
  if (status != av::ItemStatus::kReadyToPlay || playState_ != kPlaying || !player_) return;
  // The size goes out once for an item; the flag also lets `playbackBufferFull` through from here
  // on.
  if (!sentMetaData_) {
    duration_ = player_->durationSeconds();
    sentMetaData_ = true;
    videoTrack_ = player_->hasVideoTrack();
    if (backend_) {
      backend_->setVideoSize(player_->naturalWidth(), player_->naturalHeight());
      backend_->announceVideoSize();
    }
  }
  startPlaying();
}

void VideoViewController::startPlaying() {
  if (!player_ || player_->rate() != 0) return;
  if (!texture_ && backend_) backend_->onPlaybackStarted();
  observingKeepUp_ = true;
  player_->play();
  if (texture_ && backend_) {
    backend_->onPlaybackStarted();
    backend_->sendStatus("NetStream.Play.Start", "status");
  }
}

void VideoViewController::playbackBufferFull() {
  if (!sentMetaData_ || !player_) return;
  // A rate of 0 while the state is playing means the player stalled, so it is started again; a
  // paused one is left alone.
  if (playState_ == kPlaying && player_->rate() == 0) player_->play();
  // One flag decides between this observation and the keep-up one, so only one of the two reports
  // "NetStream.Buffer.Full".
  if (!fullOnKeepUp_ && backend_) backend_->sendStatus("NetStream.Buffer.Full", "status");
}

void VideoViewController::playbackBufferEmpty() {
  if (backend_) backend_->sendStatus("NetStream.Buffer.Empty", "status");
}

void VideoViewController::playbackLikelyToKeepUp() {
  if (!observingKeepUp_ || !player_) return;
  if (playState_ == kPlaying && player_->rate() == 0) player_->play();
  if (fullOnKeepUp_ && backend_) backend_->sendStatus("NetStream.Buffer.Full", "status");
}

void VideoViewController::itemDidPlayToEnd() {
  if (texture_) {
    playComplete();
    return;
  }
  if (backend_) backend_->onPlaybackEnded();
  playState_ = kStopped;
}

// Only the pictures are switched off and the player is kept, so a later seek can show them again.
// The stop status goes out even if the state was stopped already.
void VideoViewController::playComplete() {
  if (playState_ == kPlaying || playState_ == kPaused) {
    if (player_) player_->setVideoEnabled(false);
    playState_ = kStopped;
  }
  if (backend_) backend_->sendStatus("NetStream.Play.Stop", "status");
}

void VideoViewController::pause(bool paused) {
  if (!player_) return;
  playState_ = paused ? kPaused : kPlaying;
  paused ? player_->pause() : player_->play();
}

bool VideoViewController::seek(double seconds) {
  const bool valid = player_ && player_->durationSeconds() > seconds && player_->seek(seconds);
  if (valid) {
    if (texture_ && playState_ == kStopped) {
      // A stopped texture shows its pictures again from the new place.
      player_->setVideoEnabled(true);
      playState_ = kPlaying;
    }
    // A paused video moves to the new place but stays paused.
    if (playState_ != kPaused) player_->play();
  }
  if (texture_ && backend_)
    valid ? backend_->sendStatus("NetStream.Seek.Notify", "status")
          : backend_->sendStatus("NetStream.Seek.InvalidTime", "error");
  return valid;
}

void VideoViewController::setVolume(double scriptVolume) {
  // Script's 100 is the player's 1.0, so 50 becomes 0.5; nothing is clamped here.
  volume_ = float(scriptVolume / 100.0);
  if (player_) player_->setVolume(volume_);
}

double VideoViewController::getTime() const { return player_ ? player_->currentSeconds() : 0; }

int64_t VideoViewController::getBytesTotal() const { return player_ ? player_->totalSampleBytes() : 0; }

double VideoViewController::duration() const { return player_ ? player_->durationSeconds() : 0; }

void VideoViewController::stop() {
  if (haveItem_) {
    // Cleared first, so a repeated stop, or one made from the size report below, sends no second
    // 0x0.
    haveItem_ = false;
    if (player_) player_->pause();
    observingKeepUp_ = false;
    if (!texture_ && backend_) backend_->setVideoSize(0, 0);
  }
  // The player may be the caller (a report from its tick): it goes at the
  // next tick, its thread stopped now. What it handed of its sound and was
  // not heard stops with it.
  if (player_) {
    if (standin::avfoundation::VideoSoundOutput* sound = backend_ ? backend_->soundOutput() : nullptr)
      sound->soundReset();
    retired_ = std::move(player_);
  }
  playState_ = kStopped;
  sentMetaData_ = false;
  videoTrack_ = false;
}

void VideoViewController::tick(double nowSeconds) {
  // A player retired during the tick below stays alive until the next call reaches this line.
  retired_.reset();
  if (player_) player_->tick(nowSeconds);
}

std::shared_ptr<const av::PixelBuffer> VideoViewController::takePixelBuffer(bool* fresh) {
  if (!player_) {
    *fresh = false;
    return nullptr;
  }
  *fresh = player_->hasNewPixelBuffer();
  // Freshness was asked before this copy, as it is measured against the last picture taken.
  return player_->copyPixelBuffer();
}

}  // namespace tq::ios
