#include "media/stream/script_streams.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

#include <unistd.h>

#include "media/stream/local_playback.h"

namespace tq::stream {

namespace {

// Local streams buffer at least this long (ms).
constexpr uint32_t kLocalMinBufferMs = 2000;

}  // namespace

// A status event a stream posted, due at the next frame service.
// A status event, a data message (its payload in `code`) or a file's
// completion, due at the next frame service, in the order posted.
struct StreamPendingStatus {
  enum Kind : uint8_t { kStatus, kData, kComplete, kPreloaded };
  std::string code;
  std::string level;
  std::string description;
  Kind kind = kStatus;
  uint32_t time = 0;
};

class ScriptStreams::Stream final : public NetStreamLink {
 public:
  Stream(ScriptStreams* owner, NetStreamPeer* peer, uint32_t number)
      : owner_(owner),
        peer_(peer),
        number_(number),
        playback_([this](const std::string& code, const std::string& level) { post(code, level, ""); },
                  [this](uint32_t time, const YuvFrame& picture) {
                    if (owner_ && owner_->sink_) owner_->sink_(number_, time, picture);
                    showOnDisplay(picture);
                  }) {
    playback_.setBufferTime(kLocalMinBufferMs);
    playback_.setDataSink(
        [this](uint32_t time, const uint8_t* p, size_t n) {
          StreamPendingStatus d;
          d.code.assign(reinterpret_cast<const char*>(p), n);
          d.kind = StreamPendingStatus::kData;
          d.time = time;
          pending_.push_back(std::move(d));
        },
        [this] {
          StreamPendingStatus d;
          d.kind = StreamPendingStatus::kComplete;
          pending_.push_back(std::move(d));
        },
        [this] {
          StreamPendingStatus d;
          d.kind = StreamPendingStatus::kPreloaded;
          pending_.push_back(std::move(d));
        });
  }
  ~Stream() override {
    playback_.close();
    if (owner_) owner_->forget(this);
  }

  void post(const std::string& code, const std::string& level, const std::string& description) {
    pending_.push_back({code, level, description});
  }

  // NetStreamLink.
  bool play(const NetStreamPlayRequest& request) override {
    const uint32_t now = owner_ ? owner_->clock_() : 0;
    preloadPending_ = false;
    // The playback before ends here (its statistics under its own name).
    playback_.close();
    // Appended bytes play under the local connection's URL.
    if (owner_) playback_.setStatisticsLog(owner_->statisticsLog_, request.appendedBytes ? "null" : request.name);
    if (request.appendedBytes) {
      playback_.playAppended(now);
      playing_ = true;
      return true;
    }
    const int fd = owner_ ? owner_->resolve_(request.name, request.baseUrl) : -1;
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (fd >= 0 && !file) ::close(fd);
    // A name that opens nothing posts "NetStream.Play.StreamNotFound".
    playing_ = playback_.play(file, now);
    if (playing_ && request.startMs > 0) playback_.seek(uint32_t(std::min(request.startMs, 4294967295.0)));
    return playing_;
  }
  bool preload(const NetStreamPlayRequest& request) override {
    const int fd = owner_ ? owner_->resolve_(request.name, request.baseUrl) : -1;
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (fd >= 0 && !file) ::close(fd);
    playing_ = preloadPending_ = playback_.preload(file, owner_ ? owner_->clock_() : 0);
    return playing_;
  }
  void pause() override { playback_.pause(); }
  void resume() override { playback_.resume(); }
  void togglePause() override { playback_.paused() ? playback_.resume() : playback_.pause(); }
  void seek(double seconds) override {
    const double ms = std::trunc(seconds * 1000.0);
    playback_.seek(ms > 0 ? uint32_t(std::min(ms, 4294967295.0)) : 0);
  }
  void close() override {
    playback_.close();
    playing_ = preloadPending_ = false;
  }
  bool playing() override { return playing_; }
  bool eventsPending() override { return !pending_.empty(); }
  bool appendMode() override { return playing_ && playback_.appended(); }
  void appendBytes(const uint8_t* data, size_t length) override {
    playback_.appendBytes(data, length);
    for (const auto& [seconds, position] : playback_.takeSeekPoints()) peer_->seekPoint(seconds, position);
  }
  void appendBytesAction(AppendBytesAction action) override {
    if (action == AppendBytesAction::kEndSequence)
      playback_.appendEnd();
    else
      playback_.appendReset(action == AppendBytesAction::kResetBegin);
  }
  double time() override { return double(playback_.timeMs()) / 1000.0; }
  double bufferLength() override { return playing_ ? double(playback_.bufferLengthMs()) / 1000.0 : 0.0; }
  void setBufferTime(uint32_t ms) override { playback_.setBufferTime(std::max(ms, kLocalMinBufferMs)); }
  double bytesLoaded() override { return double(playback_.bytesRead()); }
  double bytesTotal() override { return double(playback_.bytesTotal()); }
  uint32_t decodedFrames() override { return playback_.picturesShown(); }
  uint32_t videoCodec() override { return uint32_t(playback_.videoCodec()); }
  uint32_t audioCodec() override { return uint32_t(playback_.audioCodec()); }
  void setBufferTimeMax(uint32_t ms) override { playback_.setBufferTimeMax(ms); }
  NetStreamStatistics statistics() override {
    const LocalPlayback::ByteCounts& c = playback_.byteCounts();
    const LocalPlayback::Rates r = playback_.rates(owner_ ? owner_->clock_() : 0);
    return {double(c.all), double(c.audio), double(c.video), double(c.data), r.all,
            r.allActive,   r.audio,        r.video,        r.data,         r.playback,
            double(playback_.droppedFrames())};
  }
  double currentFps() override { return playback_.currentFps(); }
  void metaData(double width, double height, double frameRate) override {
    playback_.noteMetaData(width, height, frameRate);
  }
  void attachVideo(std::weak_ptr<NetStreamVideoSink> display) override {
    display_ = std::move(display);
    if (shownWidth_ > 0 && shownHeight_ > 0)
      if (auto d = display_.lock()) d->showPicture(shownWidth_, shownHeight_, shown_.data(), shownWidth_);
  }

  // The picture in 32-bit pixels to the attached display, kept for a
  // display attached later (converted only while one is attached: a
  // stream nobody shows costs no conversion).
  void showOnDisplay(const YuvFrame& picture) {
    auto d = display_.lock();
    if (!d || !owner_ || picture.width <= 0 || picture.height <= 0) return;
    if (!owner_->converter_) owner_->converter_ = yuvConverterCreate(0, false);
    shown_.resize(size_t(picture.width) * size_t(picture.height));
    if (!convertYuvFrame(picture, picture.width, picture.height, owner_->converter_,
                         reinterpret_cast<uint8_t*>(shown_.data()), picture.width * 4))
      return;
    shownWidth_ = picture.width;
    shownHeight_ = picture.height;
    d->showPicture(shownWidth_, shownHeight_, shown_.data(), shownWidth_);
  }

  // One player frame: the stream steps, then its events go out. A status
  // handler may close the stream or drop the link: nothing of this object
  // is touched after the peer's call unless it is still listed.
  void step(uint32_t now) {
    if (playing_) playback_.frame(now);
  }
  bool deliverOne() {
    if (pending_.empty()) return false;
    StreamPendingStatus s = std::move(pending_.front());
    pending_.pop_front();
    if (s.kind == StreamPendingStatus::kData) {
      peer_->dataMessage(reinterpret_cast<const uint8_t*>(s.code.data()), s.code.size(), s.time);
      return true;
    }
    if (s.kind == StreamPendingStatus::kComplete) {
      peer_->playComplete();
      return true;
    }
    if (s.kind == StreamPendingStatus::kPreloaded) {
      // Unless script played meanwhile.
      if (preloadPending_) playing_ = preloadPending_ = false;
      peer_->preloadComplete();
      return true;
    }
    if (s.code == "NetStream.Play.Stop" || s.level == "error") playing_ = false;
    peer_->netStatus(s.code, s.level, s.description);
    return true;
  }
  void detach() {
    owner_ = nullptr;
    playback_.close();
  }

 private:
  ScriptStreams* owner_;
  NetStreamPeer* peer_;
  uint32_t number_;
  LocalPlayback playback_;
  std::deque<StreamPendingStatus> pending_;
  bool playing_ = false;
  // A preload whose end script has not heard yet.
  bool preloadPending_ = false;
  std::weak_ptr<NetStreamVideoSink> display_;
  std::vector<uint32_t> shown_;
  int32_t shownWidth_ = 0, shownHeight_ = 0;
};

ScriptStreams::ScriptStreams(Clock clock, Resolver resolve) : clock_(std::move(clock)), resolve_(std::move(resolve)) {}

ScriptStreams::~ScriptStreams() {
  shutdown();
  if (converter_) yuvConverterDestroy(converter_);
}

std::unique_ptr<NetStreamLink> ScriptStreams::open(NetStreamPeer* peer, NetConnectionLink&, bool local) {
  if (!local) return nullptr;
  auto s = std::make_unique<Stream>(this, peer, ++opened_);
  streams_.push_back(s.get());
  return s;
}

void ScriptStreams::forget(Stream* s) {
  std::replace(streams_.begin(), streams_.end(), s, static_cast<Stream*>(nullptr));
}

void ScriptStreams::serviceFrame() {
  const uint32_t now = clock_();
  for (size_t i = 0; i < streams_.size(); ++i)
    if (streams_[i]) streams_[i]->step(now);
  // Events in the order the streams posted them; a handler may open or
  // drop streams (the list is re-read by index).
  for (size_t i = 0; i < streams_.size(); ++i)
    while (i < streams_.size() && streams_[i] && streams_[i]->deliverOne()) {
    }
  streams_.erase(std::remove(streams_.begin(), streams_.end(), nullptr), streams_.end());
}

void ScriptStreams::shutdown() {
  for (Stream* s : streams_)
    if (s) s->detach();
  streams_.clear();
}

}  // namespace tq::stream
