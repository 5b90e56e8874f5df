/*
 * Plays a URL through a platform video controller on behalf of a stream host. Play picks the kind
 * of controller from the display, and frame, called with the current time, drives it and hands new
 * pictures to that display. The controller reports back through the backend methods at the end,
 * which turn its events into host statuses. A texture's controller sends several of these statuses
 * itself, so the methods here hold back their own for that kind.
 */
#include "media/stream/av_player_stage_video.h"

#include <cstring>

namespace tq::stream {

AvPlayerStageVideo::AvPlayerStageVideo(Host* host) : host_(host) {}

// The controller was given this object as its backend, so it is released while the other members
// still exist.
AvPlayerStageVideo::~AvPlayerStageVideo() { controller_.reset(); }

bool AvPlayerStageVideo::servesDisplay() {
  std::shared_ptr<NetStreamVideoSink> d = host_->display();
  return d && d->platformPlayed() != NetStreamVideoSink::PlatformPlayed::kNo && host_->reads();
}

void AvPlayerStageVideo::play() {
  std::shared_ptr<NetStreamVideoSink> d = host_->display();
  kind_ = d ? d->platformPlayed() : NetStreamVideoSink::PlatformPlayed::kNo;
  const bool texture = kind_ == NetStreamVideoSink::PlatformPlayed::kVideoTexture;
  standin::avfoundation::VideoInputOpener opener = host_->opener();
  const std::string url = host_->url();
  shown_ = 0;
  if (url.empty() || !opener) {
    // A texture's unusable URL fails its play; a stage video's is not found.
    texture ? host_->post("NetStream.Play.Failed", "error") : host_->post("NetStream.Play.StreamNotFound", "error");
    return;
  }
  // A controller of the display's kind, reused for later plays.
  if (!controller_ || textureController_ != texture) {
    controller_ = std::make_unique<ios::VideoViewController>(static_cast<ios::VideoControllerBackend*>(this), texture);
    textureController_ = texture;
  }
  controller_->initAndPlayMovie(url, std::move(opener));
  playing_ = true;
}

void AvPlayerStageVideo::stop() {
  // Once playback has ended or failed, playing_ is already false and the controller is not stopped
  // again.
  if (!playing_) return;
  playing_ = false;
  if (controller_) controller_->stop();
}

void AvPlayerStageVideo::pause(bool paused) {
  if (controller_) controller_->pause(paused);
}

void AvPlayerStageVideo::seek(double ms) {
  const bool texture = kind_ == NetStreamVideoSink::PlatformPlayed::kVideoTexture;
  // The controller takes seconds, so 2500 ms becomes 2.5. With no controller the seek counts as
  // refused, and InvalidTime is posted even for a texture.
  const bool accepted = controller_ && controller_->seek(ms / 1000.0);
  // (A texture's controller tells its own seek events.)
  if (texture && controller_) return;
  accepted ? host_->post("NetStream.Seek.Notify", "status") : host_->post("NetStream.Seek.InvalidTime", "error");
}

void AvPlayerStageVideo::setVolume(double scriptVolume) {
  if (controller_) controller_->setVolume(scriptVolume);
}

double AvPlayerStageVideo::time() const { return controller_ ? controller_->getTime() : 0; }

double AvPlayerStageVideo::bytesTotal() const { return controller_ ? double(controller_->getBytesTotal()) : 0; }

double AvPlayerStageVideo::duration() const { return controller_ ? controller_->duration() : 0; }

bool AvPlayerStageVideo::frame(double nowSeconds) {
  if (!controller_) return false;
  controller_->tick(nowSeconds);
  // Tested again in case the controller is gone after the tick.
  if (!controller_) return false;
  bool fresh = false;
  std::shared_ptr<const standin::avfoundation::PixelBuffer> p = controller_->takePixelBuffer(&fresh);
  // Sizes must be positive before the casts below, where a negative one would become huge.
  if (!fresh || !p || p->width <= 0 || p->height <= 0) return false;
  std::shared_ptr<NetStreamVideoSink> d = host_->display();
  if (!d) return false;
  // BGRA bytes are 0xAARRGGBB words on this little-endian host; the
  // player's pictures are opaque.
  rows_.resize(size_t(p->width) * size_t(p->height));
  // Takes width * height * 4 bytes in one go, 921600 for 640x360, so the rows must be packed
  // without padding. The copy is needed because the source is const and the alpha is changed next.
  std::memcpy(rows_.data(), p->bgra.data(), rows_.size() * 4);
  for (uint32_t& px : rows_) px |= 0xff000000u;
  d->showPicture(p->width, p->height, rows_.data(), p->width, 0);
  ++shown_;
  return true;
}

void AvPlayerStageVideo::sendStatus(const std::string& code, const std::string& level) {
  // Cleared before the post, so a host that reacts by calling stop finds nothing playing.
  if (code == "NetStream.Play.Failed") playing_ = false;
  host_->post(code, level);
  if (code == "NetStream.Play.Stop") host_->playComplete();
}

void AvPlayerStageVideo::setVideoSize(int32_t width, int32_t height) {
  width_ = width;
  height_ = height;
}

void AvPlayerStageVideo::onPlaybackStarted() {
  // (A texture's controller tells its own start.)
  if (kind_ == NetStreamVideoSink::PlatformPlayed::kVideoTexture) return;
  // The display learns that it is rendering before the host hears of the start.
  if (std::shared_ptr<NetStreamVideoSink> d = host_->display()) d->platformRenderState(true);
  host_->post("NetStream.Play.Start", "status");
}

void AvPlayerStageVideo::reportRenderState(bool available) {
  if (kind_ == NetStreamVideoSink::PlatformPlayed::kVideoTexture) return;
  if (std::shared_ptr<NetStreamVideoSink> d = host_->display()) d->platformRenderState(available);
}

void AvPlayerStageVideo::onPlaybackEnded() {
  // Cleared first for the same reason as in sendStatus; playComplete comes last, after the Stop
  // status has gone out.
  playing_ = false;
  host_->post("NetStream.Play.Stop", "status");
  host_->playComplete();
}

}  // namespace tq::stream
