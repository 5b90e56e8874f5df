#include "media/stream/local_playback.h"

namespace tq::stream {

namespace {

// Bytes read from the file per frame while the buffer wants more.
constexpr size_t kReadChunk = 65536;

}  // namespace

LocalPlayback::LocalPlayback(StatusSink status, Presenter presenter)
    : status_(std::move(status)), presenter_(std::move(presenter)), reader_(*this) {
  buffer_.attach(this);
  buffer_.setBufferTime(100);
}

LocalPlayback::~LocalPlayback() {
  close();
}

void LocalPlayback::close() {
  if (host_) {
    host_->stop();
    host_->release();
    host_ = nullptr;
  }
  MediaMessage::safeRelease(heldVideo_);
  heldVideo_ = nullptr;
  if (file_) std::fclose(file_);
  file_ = nullptr;
  buffer_.releaseAll();
}

bool LocalPlayback::play(const std::string& path, uint32_t now) {
  close();
  now_ = now;
  failed_ = fileEnded_ = clockStarted_ = stopPosted_ = false;
  hostCodec_ = -1;
  state_ = StreamCoreState{};
  state_.localSource = true;
  buffer_.flush(false, false);
  reader_.resetForAction(true);
  // The reset's marker belongs to no timeline yet.
  while (MediaMessage* m = buffer_.pop(0)) m->release();
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) {
    // Script that called play hears why nothing plays.
    status_("NetStream.Play.StreamNotFound", "error");
    return false;
  }
  state_.timePending = false;
  buffer_.markPlayStart(false);
  readMore();
  return true;
}

void LocalPlayback::readMore() {
  if (!file_ || fileEnded_) return;
  uint8_t chunk[kReadChunk];
  // Keep about twice the buffer time queued ahead of the playhead.
  for (int i = 0; i < 16 && buffer_.bufferLength(false) < 2 * buffer_.bufferTime() + 100; ++i) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, file_);
    if (n) reader_.feed(chunk, uint32_t(n));
    if (reader_.stopped()) {
      failed_ = true;
      fileEnded_ = true;
      status_("NetStream.Play.FileStructureInvalid", "error");
      return;
    }
    if (n < sizeof chunk) {
      // The end of the file, or a cut one: what made whole tags plays.
      fileEnded_ = true;
      reader_.endSequence();
      return;
    }
  }
}

int32_t LocalPlayback::videoCodecOf(const MediaMessage* m) const {
  return m->length() ? m->data()[0] & 0x0F : -1;
}

void LocalPlayback::feedDecoder() {
  while (MediaMessage* a = buffer_.pop(0)) {
    PcmFormat f;
    pcm_.clear();
    if (audioSink_ && audio_.decode(a->data(), a->length(), &pcm_, &f)) audioSink_(a->timestamp(), pcm_, f);
    state_.lastAudioDispatched = int32_t(a->timestamp());
    a->release();
  }
  while (MediaMessage* d = buffer_.pop(2)) d->release();
  while (MediaMessage* d = buffer_.pop(3)) d->release();
  for (;;) {
    MediaMessage* m = heldVideo_ ? heldVideo_ : buffer_.pop(1);
    heldVideo_ = nullptr;
    if (!m) return;
    const int32_t codec = videoCodecOf(m);
    if (codec < 0 || videoFrameType(m) == kFrameInfo) {
      m->release();
      continue;
    }
    if (codec != hostCodec_) {
      // A codec change mid-stream gets a host for the new codec.
      if (host_) {
        host_->stop();
        host_->release();
      }
      host_ = new MediaDecodeHost;
      host_->setBufferLimit(0);
      MediaFormat f;
      f.videoCodec = codec;
      hostCodec_ = codec;
      if (!host_->open(f)) {
        host_->release();
        host_ = nullptr;
      }
    }
    if (!host_) {
      m->release();
      continue;
    }
    auto* sample = new MediaSample(kSampleVideo, m->timestamp(), m->data(), m->length());
    state_.lastVideoDispatched = int32_t(m->timestamp());
    m->release();
    if (!host_->pushSample(sample)) sample->release();
  }
}

void LocalPlayback::frame(uint32_t now) {
  now_ = now;
  if (!failed_ && !stopPosted_) {
    readMore();
    if (!buffer_.isBuffering()) {
      if (!clockStarted_) {
        buffer_.startClock();
        clockStarted_ = true;
      }
      feedDecoder();
    }
    if (host_ && clockStarted_) {
      host_->waitIdle();
      const int64_t t = buffer_.currentTime();
      state_.timeSeconds = double(t) / 1000.0;
      DecodedPicture p;
      if (host_->takePicture(uint32_t(t), &p, false)) {
        presenter_(p.timestamp, static_cast<YuvPicture*>(p.handle)->frame());
        host_->returnPicture(p);
      }
    }
  }
  // A failed play reports its failure alone.
  if (!failed_) buffer_.reportStatus();
  // Everything queued was shown: the stream stops.
  if (!failed_ && !stopPosted_ && fileEnded_ && clockStarted_ && !heldVideo_ && buffer_.queuedCount(1) == 0 &&
      buffer_.currentTime() > state_.lastVideoDispatched) {
    bool more = false;
    if (host_) {
      host_->waitIdle();
      DecodedPicture p;
      if (host_->takePicture(UINT32_MAX, &p, true)) {
        presenter_(p.timestamp, static_cast<YuvPicture*>(p.handle)->frame());
        host_->returnPicture(p);
        more = true;
      }
    }
    if (!more) {
      stopPosted_ = true;
      status_("NetStream.Play.Stop", "status");
    }
  }
}

}  // namespace tq::stream
