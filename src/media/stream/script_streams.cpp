#include "media/stream/script_streams.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "media/stream/av_player_stage_video.h"
#include "media/stream/local_playback.h"
#include "media/stream/stream_display.h"

namespace tq::stream {

namespace {

// Local streams buffer at least this long (ms).
constexpr uint32_t kLocalMinBufferMs = 2000;

// http and https URLs play as they download; every other name is a file.
bool isDownloadUrl(const std::string& name) {
  size_t i = 0;
  while (i < name.size() && (name[i] == ' ' || name[i] == '\t')) ++i;
  auto starts = [&](std::string_view prefix) {
    if (name.size() - i < prefix.size()) return false;
    for (size_t k = 0; k < prefix.size(); ++k)
      if (std::tolower(static_cast<unsigned char>(name[i + k])) != prefix[k]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}

}  // namespace

// A file the platform's video player reads, by descriptor (it owns it).
class FileVideoInput final : public standin::avfoundation::VideoInput {
 public:
  explicit FileVideoInput(int fd) : fd_(fd) {}
  ~FileVideoInput() override { ::close(fd_); }
  int read(uint8_t* into, int n) override {
    for (;;) {
      const ssize_t got = ::read(fd_, into, size_t(n));
      if (got >= 0 || errno != EINTR) return int(got);
    }
  }
  bool seekTo(int64_t position) override { return ::lseek(fd_, off_t(position), SEEK_SET) == off_t(position); }
  int64_t size() override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : -1;
  }

 private:
  int fd_;
};

// The downloads the platform's video player reads (a playlist and its
// segments, or a file over http): its thread asks, the player thread
// starts each through the player's URL loading at its next frame, and the
// bytes come back on the player thread. Closing cancels every one, and the
// reads waiting for them end.
class PlatformDownloads : public std::enable_shared_from_this<PlatformDownloads> {
 public:
  // A download's bytes so far (those not read yet).
  class Feed final : public StreamFeedTarget {
   public:
    explicit Feed(std::shared_ptr<PlatformDownloads> owner) : owner_(std::move(owner)) {}
    bool hasNativeStream() const override { return !owner_->closed(); }
    void takeSource(const ParsedUrl&) override {}
    void feed(const uint8_t* bytes, size_t length, int64_t expectedLength) override {
      std::lock_guard<std::mutex> lock(owner_->m_);
      if (length == 0) {
        ended_ = true;
        // Nothing at all came: the load failed.
        failed_ = received_ == 0;
      } else if (held_.size() - readAt_ + length > kMaxHeld) {
        // The player reads as it plays; a body that runs this far ahead
        // of it is refused rather than held.
        ended_ = failed_ = true;
      } else {
        if (readAt_ > 0 && readAt_ == held_.size()) held_.clear(), readAt_ = 0;
        held_.insert(held_.end(), bytes, bytes + length);
        received_ += length;
        (void)expectedLength;
      }
      // The reader waiting for these has work again from now: the clock
      // stays until it has taken them.
      if (waiting_ && busy_) busy_();
      owner_->cv_.notify_all();
    }

    // (Read by the inputs under the owner's lock.)
    static constexpr size_t kMaxHeld = size_t{64} << 20;
    std::shared_ptr<PlatformDownloads> owner_;
    std::vector<uint8_t> held_;
    size_t readAt_ = 0;
    uint64_t received_ = 0;
    bool ended_ = false, failed_ = false;
    bool waiting_ = false;
    std::function<void()> busy_;
  };

  class Input final : public standin::avfoundation::VideoInput {
   public:
    explicit Input(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}
    int read(uint8_t* into, int n) override {
      PlatformDownloads& d = *feed_->owner_;
      std::unique_lock<std::mutex> lock(d.m_);
      const auto ready = [&] { return d.closed_ || feed_->ended_ || feed_->readAt_ < feed_->held_.size(); };
      if (!ready()) {
        feed_->waiting_ = true;
        lock.unlock();
        if (idle_) idle_();
        lock.lock();
        d.cv_.wait(lock, ready);
        feed_->waiting_ = false;
        lock.unlock();
        if (busy_) busy_();
        lock.lock();
      }
      if (d.closed_ || (feed_->failed_ && feed_->readAt_ >= feed_->held_.size())) return -1;
      const size_t left = feed_->held_.size() - feed_->readAt_;
      const size_t take = std::min(left, size_t(n));
      if (take) std::memcpy(into, feed_->held_.data() + feed_->readAt_, take);
      feed_->readAt_ += take;
      return int(take);
    }
    // Read as it arrives, start to end.
    bool seekTo(int64_t) override { return false; }
    int64_t size() override { return -1; }
    void setWaitHooks(std::function<void()> idle, std::function<void()> busy) override {
      idle_ = std::move(idle);
      busy_ = busy;
      std::lock_guard<std::mutex> lock(feed_->owner_->m_);
      feed_->busy_ = std::move(busy);
    }

   private:
    std::shared_ptr<Feed> feed_;
    std::function<void()> idle_, busy_;
  };

  // On the player's thread: a download of `url` to start. Null once closed.
  std::unique_ptr<Input> open(const std::string& url) {
    auto feed = std::make_shared<Feed>(shared_from_this());
    std::lock_guard<std::mutex> lock(m_);
    if (closed_) return nullptr;
    asked_.push_back({url, feed});
    return std::make_unique<Input>(std::move(feed));
  }
  // On the player thread: the downloads asked for since the last call.
  std::vector<std::pair<std::string, std::shared_ptr<Feed>>> takeAsked() {
    std::lock_guard<std::mutex> lock(m_);
    return std::move(asked_);
  }
  bool closed() const {
    std::lock_guard<std::mutex> lock(m_);
    return closed_;
  }
  void close() {
    std::lock_guard<std::mutex> lock(m_);
    closed_ = true;
    asked_.clear();
    cv_.notify_all();
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::vector<std::pair<std::string, std::shared_ptr<Feed>>> asked_;
};

// A status event a stream posted, due at the next frame service.
// A status event, a data message (its payload in `code`) or a file's
// completion, due at the next frame service, in the order posted.
struct StreamPendingStatus {
  enum Kind : uint8_t { kStatus, kData, kComplete, kPreloaded, kRendered };
  std::string code;
  std::string level;
  std::string description;
  Kind kind = kStatus;
  uint32_t time = 0;
};

class ScriptStreams::Stream final : public NetStreamLink, private AvPlayerStageVideo::Host {
 public:
  Stream(ScriptStreams* owner, NetStreamPeer* peer, uint32_t number)
      : owner_(owner),
        peer_(peer),
        number_(number),
        presenter_(this),
        playback_([this](const std::string& code, const std::string& level) { post(code, level, ""); },
                  [this](uint32_t time, const YuvFrame& picture) {
                    if (owner_ && owner_->sink_) owner_->sink_(number_, time, picture);
                    if (owner_) display_.show(picture, owner_->converter_);
                  }) {
    playback_.setBufferTime(kLocalMinBufferMs);
    playback_.setSoundClock(&sound_);
    playback_.setPresentationSinks(
        [this] {
          StreamPendingStatus d;
          d.kind = StreamPendingStatus::kRendered;
          pending_.push_back(std::move(d));
        },
        [this](const std::string& code, const std::string& level, const std::string& description) {
          post(code, level, description);
        });
    playback_.setAudioSink([this](uint32_t time, const std::vector<uint8_t>& pcm, const PcmFormat& format) {
      if (soundOutput()) sound_.hold(time, pcm, format);
    });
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
    stopDownload();
    stopPlatform();
    playback_.close();
    closeSound();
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
    stopDownload();
    stopPlatform();
    playback_.close();
    closeSound();
    platformName_ = request.url.empty() ? request.name : request.url;
    platformBase_ = request.baseUrl;
    platformPaused_ = false;
    playback_.setPlatformVideoPlayer(owner_ && owner_->platformVideo_ ? &presenter_ : nullptr);
    // Appended bytes play under the local connection's URL.
    if (owner_) playback_.setStatisticsLog(owner_->statisticsLog_, request.appendedBytes ? "null" : request.name);
    if (request.softwareOnly) playback_.setSoftwareOnly();
    if (request.appendedBytes) {
      playback_.playAppended(now);
      playing_ = true;
      return true;
    }
    if (request.fromBytes) {
      playing_ = playback_.playBytes(request.bytes.data(), request.bytes.size(), now);
      return playing_;
    }
    // A name beside content that came over http is a download too.
    const std::string& url = request.url.empty() ? request.name : request.url;
    if (isDownloadUrl(url)) {
      playing_ = playback_.playProgressive(now);
      if (playing_) startDownload(url);
      return playing_;
    }
    const int fd = owner_ ? owner_->resolve_(request.name, request.baseUrl) : -1;
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (fd >= 0 && !file) ::close(fd);
    // A name that opens nothing posts "NetStream.Play.StreamNotFound".
    playing_ = playback_.play(file, now);
    if (playback_.handedOff()) {
      platformName_ = request.name;
      playing_ = presenter_.playing();
      return playing_;
    }
    if (playing_ && request.startMs > 0) playback_.seek(uint32_t(std::min(request.startMs, 4294967295.0)));
    return playing_;
  }
  bool preload(const NetStreamPlayRequest& request) override {
    // (A download of an earlier play feeds nothing from here on.)
    stopDownload();
    const std::string& url = request.url.empty() ? request.name : request.url;
    if (isDownloadUrl(url)) {
      playing_ = preloadPending_ = playback_.preloadProgressive(owner_ ? owner_->clock_() : 0);
      if (playing_) startDownload(url);
      return playing_;
    }
    const int fd = owner_ ? owner_->resolve_(request.name, request.baseUrl) : -1;
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (fd >= 0 && !file) ::close(fd);
    playing_ = preloadPending_ = playback_.preload(file, owner_ ? owner_->clock_() : 0);
    return playing_;
  }
  // Script's own pause and resume: what it decides, the player's pause of
  // every stream leaves as it is.
  void pause() override {
    mediaPaused_ = false;
    if (platformPlays()) return platformPause(true);
    playback_.pause();
    syncSoundPause();
  }
  void resume() override {
    mediaPaused_ = false;
    if (platformPlays()) return platformPause(false);
    playback_.resume();
    syncSoundPause();
  }
  void togglePause() override {
    mediaPaused_ = false;
    if (platformPlays()) return platformPause(!platformPaused_);
    playback_.paused() ? playback_.resume() : playback_.pause();
    syncSoundPause();
  }
  // The sound stops with the pictures, not once what it was given played.
  void syncSoundPause() { sound_.setPaused(soundOutput(), playback_.paused()); }
  // The player's pause (the application left the screen) and its end: only
  // a stream it paused resumes with it.
  // It comes between frames: the clock stops and takes up at `now`.
  void setMediaPaused(bool paused, uint32_t now) {
    if (paused) {
      if (playback_.paused() || !playback_.active()) return;
      playback_.pauseAt(now);
      mediaPaused_ = playback_.paused();
    } else if (mediaPaused_) {
      mediaPaused_ = false;
      playback_.resumeAt(now);
    }
    syncSoundPause();
  }
  void seek(double seconds) override {
    // To the nearest millisecond. A file refuses a time before its start
    // and an eleventh seek in one frame (script looping on seek would
    // otherwise restart the reader for nothing).
    const double ms = std::round(seconds * 1000.0);
    if (platformPlays()) {
      presenter_.seek(std::max(ms, 0.0));
      return;
    }
    if (!playback_.appended() && (ms < 0 || ++seeksThisFrame_ > kSeeksPerFrame)) {
      post("NetStream.Seek.Failed", "status", "");
      return;
    }
    const uint32_t target = ms > 0 ? uint32_t(std::min(ms, 4294967295.0)) : 0;
    playback_.seek(target);
    closeSound();
    if (ms >= 0 && peer_ && peer_->hearsSeekStart())
      post("NetStream.SeekStart.Notify", "status", "Start Seeking " + std::to_string(target));
  }
  void close() override {
    PlayerTelemetrySpan span(owner_ ? owner_->telemetry_ : nullptr, ".network.close");
    stopDownload();
    stopPlatform();
    playback_.close();
    closeSound();
    playing_ = preloadPending_ = false;
  }
  bool playing() override { return playing_; }
  bool eventsPending() override { return !pending_.empty(); }
  bool appendMode() override { return playing_ && playback_.appended(); }
  bool takesBufferTimeMax() override { return appendMode(); }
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
  double time() override { return platformPlays() ? presenter_.time() : double(playback_.timeMs()) / 1000.0; }
  double bufferLength() override { return playing_ ? double(playback_.bufferLengthMs()) / 1000.0 : 0.0; }
  void setBufferTime(uint32_t ms) override { playback_.setBufferTime(std::max(ms, kLocalMinBufferMs)); }
  double bytesLoaded() override { return platformPlays() ? presenter_.bytesTotal() : double(playback_.bytesRead()); }
  double bytesTotal() override { return platformPlays() ? presenter_.bytesTotal() : double(playback_.bytesTotal()); }
  uint32_t decodedFrames() override {
    return platformPlays() ? presenter_.picturesShown() : playback_.picturesShown();
  }
  uint32_t videoCodec() override { return uint32_t(playback_.videoCodec()); }
  uint32_t audioCodec() override { return uint32_t(playback_.audioCodec()); }
  void setBufferTimeMax(uint32_t ms) override { playback_.setBufferTimeMax(ms); }
  // (A connection made with null never allows in-buffer seeking: steps
  // are refused and seeks go to the source.)
  void setInBufferSeek(bool on) override { playback_.setInBufferSeek(on); }
  void setBackBufferTime(uint32_t ms) override { playback_.setBackBufferTime(ms); }
  bool inBufferSeek() override { return playback_.inBufferSeekInForce(); }
  double backBufferLength() override { return double(playback_.backBufferLengthMs()) / 1000.0; }
  void step(int32_t frames) override { playback_.step(frames); }
  NetStreamStatistics statistics() override {
    const LocalPlayback::ByteCounts& c = playback_.byteCounts();
    const LocalPlayback::Rates r = playback_.rates(owner_ ? owner_->clock_() : 0);
    NetStreamStatistics s{double(c.all), double(c.audio), double(c.video), double(c.data), r.all,
                          r.allActive,   r.audio,        r.video,        r.data,         r.playback,
                          double(playback_.droppedFrames())};
    for (int kind = 0; kind < 3; ++kind) {
      s.bufferBytes[kind] = double(playback_.bufferBytes(kind));
      s.bufferSeconds[kind] = playback_.bufferSeconds(kind);
    }
    return s;
  }
  double currentFps() override { return playback_.currentFps(); }
  void metaData(double width, double height, double frameRate) override {
    playback_.noteMetaData(width, height, frameRate);
  }
  void attachVideo(std::weak_ptr<NetStreamVideoSink> display) override { display_.attach(std::move(display)); }

  // One player frame: the stream steps, then its events go out. A status
  // handler may close the stream or drop the link: nothing of this object
  // is touched after the peer's call unless it is still listed.
  void step(uint32_t now) {
    seeksThisFrame_ = 0;
    if (platformPlays()) {
      // A download the stream began before it knew: the platform's player
      // reads for itself.
      stopDownload();
      startPlatformDownloads();
      if (presenter_.frame(double(now) / 1000.0)) {
        StreamPendingStatus d;
        d.kind = StreamPendingStatus::kRendered;
        pending_.push_back(std::move(d));
      }
      return;
    }
    if (playing_) {
      PlayerTelemetrySpan span(owner_ ? owner_->telemetry_ : nullptr, ".network.decode");
      playback_.frame(now);
    }
    syncSoundPause();
    sound_.setCatchUp(soundOutput(), playback_.playBuffer().catchUpInterval());
    sound_.release(soundOutput(), this, StreamSoundLink::dueFor(playback_));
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
    if (s.kind == StreamPendingStatus::kRendered) {
      peer_->rendered();
      return true;
    }
    if (s.kind == StreamPendingStatus::kPreloaded) {
      // Unless script played meanwhile; a download's rest is not needed.
      if (preloadPending_) {
        playing_ = preloadPending_ = false;
        stopDownload();
      }
      peer_->preloadComplete();
      return true;
    }
    if (s.code == "NetStream.Play.Stop" || s.level == "error") playing_ = false;
    peer_->netStatus(s.code, s.level, s.description);
    return true;
  }
  void detach() {
    stopDownload();
    stopPlatform();
    playback_.close();
    closeSound();
    owner_ = nullptr;
  }
  void setSoundTransform(const SoundTransformRecord& transform) override {
    sound_.setTransform(soundOutput(), transform);
  }
  StreamSoundOutput* soundOutput() const { return owner_ ? owner_->soundOutput_ : nullptr; }
  void closeSound() { sound_.close(soundOutput()); }
  // Its three tracks' queued messages.
  uint64_t bufferedBytes() {
    PlayBuffer& b = playback_.playBuffer();
    return b.queuedBytes(0) + b.queuedBytes(1) + b.queuedBytes(2);
  }

 private:
  // The display's own player plays what the stream was given.
  bool platformPlays() const { return playback_.handedOff(); }
  void platformPause(bool paused) {
    platformPaused_ = paused;
    presenter_.pause(paused);
  }
  // AvPlayerStageVideo::Host.
  std::shared_ptr<NetStreamVideoSink> display() override { return display_.display(); }
  void post(const std::string& code, const std::string& level) override { post(code, level, ""); }
  void playComplete() override {
    StreamPendingStatus d;
    d.kind = StreamPendingStatus::kComplete;
    pending_.push_back(std::move(d));
  }
  std::string url() override { return platformName_; }
  bool reads() override { return owner_ != nullptr; }
  standin::avfoundation::VideoSoundOutput* playerSound() override { return &platformSound_; }
  // The platform player's sound as the stream's own: the same stream
  // channel, under the stream's transform. The player hands it a little
  // ahead of its item time, so it goes to the output as it comes.
  struct PlatformSound final : standin::avfoundation::VideoSoundOutput {
    explicit PlatformSound(Stream* s) : stream(s) {}
    void soundSamples(double seconds, const int16_t* samples, size_t frames) override {
      StreamSoundOutput* out = stream->soundOutput();
      if (!out || !frames) return;
      std::vector<uint8_t> pcm(frames * 4);
      std::memcpy(pcm.data(), samples, pcm.size());
      const double ms = std::clamp(std::round(seconds * 1000), 0.0, 4294967295.0);
      stream->sound_.hold(uint32_t(ms), pcm, PcmFormat{44100, 2, 2});
      stream->sound_.release(out, stream, INT64_MAX);
    }
    void soundReset() override { stream->closeSound(); }
    void soundPaused(bool paused) override { stream->sound_.setPaused(stream->soundOutput(), paused); }
    Stream* stream;
  };
  standin::avfoundation::VideoInputOpener opener() override {
    if (!owner_) return {};
    // Every name, the playlist's segments included, opens as the stream's
    // own files do: inside the content's folders, by real path.
    closePlatformDownloads();
    downloads_ = std::make_shared<PlatformDownloads>();
    return [resolve = owner_->resolve_, base = platformBase_, downloads = downloads_,
            canDownload = bool(owner_->downloader_)](
               const std::string& name) -> std::unique_ptr<standin::avfoundation::VideoInput> {
      if (isDownloadUrl(name)) {
        if (!canDownload) return nullptr;
        return downloads->open(name);
      }
      const int fd = resolve(name, base);
      if (fd < 0) return nullptr;
      return std::make_unique<FileVideoInput>(fd);
    };
  }

  void startPlatformDownloads() {
    if (!downloads_) return;
    for (auto& [url, feed] : downloads_->takeAsked()) {
      std::function<void()> stop = owner_ && owner_->downloader_ ? owner_->downloader_(url, feed) : nullptr;
      // Nothing started: the read ends as a failed load.
      if (!stop) feed->feed(nullptr, 0, -1);
      else platformLoads_.push_back(std::move(stop));
    }
  }
  void closePlatformDownloads() {
    if (downloads_) downloads_->close();
    downloads_.reset();
    for (std::function<void()>& stop : platformLoads_) stop();
    platformLoads_.clear();
  }
  void stopPlatform() {
    closePlatformDownloads();
    presenter_.stop();
  }

  ScriptStreams* owner_;
  NetStreamPeer* peer_;
  uint32_t number_;
  std::shared_ptr<PlatformDownloads> downloads_;
  std::vector<std::function<void()>> platformLoads_;
  PlatformSound platformSound_{this};
  AvPlayerStageVideo presenter_;
  std::string platformName_, platformBase_;
  bool platformPaused_ = false;
  LocalPlayback playback_;
  std::deque<StreamPendingStatus> pending_;
  bool playing_ = false;
  static constexpr int kSeeksPerFrame = 10;
  int seeksThisFrame_ = 0;
  // Paused by the player's pause of every stream, not by script.
  bool mediaPaused_ = false;
  // A preload whose end script has not heard yet.
  bool preloadPending_ = false;
  StreamDisplay display_;
  StreamSoundLink sound_;
  // The download the playback plays, and how to stop it.
  std::shared_ptr<StreamDownloadTarget> download_;
  std::function<void()> stopLoad_;

  void startDownload(const std::string& url) {
    download_ = std::make_shared<StreamDownloadTarget>(&playback_);
    if (owner_ && owner_->downloader_) stopLoad_ = owner_->downloader_(url, download_);
    // Nothing to fetch it with: not found.
    if (!stopLoad_) playback_.progressiveEnd(-1);
  }
  void stopDownload() {
    if (download_) download_->letGo();
    download_.reset();
    if (std::function<void()> stop = std::move(stopLoad_)) stop();
    stopLoad_ = nullptr;
  }
};

void StreamDownloadTarget::feed(const uint8_t* bytes, size_t length, int64_t expectedLength) {
  if (!playback_) return;
  if (length)
    playback_->progressiveBytes(bytes, length, expectedLength);
  else
    playback_->progressiveEnd(expectedLength);
}

int64_t StreamSoundLink::dueFor(LocalPlayback& p) {
  if (p.ended()) return INT64_MAX;
  if (p.paused() || p.playBuffer().isBuffering()) return -1;
  return int64_t(p.timeMs()) + StreamSoundLink::kLeadMs;
}

void StreamSoundLink::hold(uint32_t time, const std::vector<uint8_t>& pcm, const PcmFormat& format) {
  if (!pcm.empty()) held_.push_back({time, pcm, format});
}

void StreamSoundLink::release(StreamSoundOutput* out, const void* stream, int64_t upToMs) {
  if (!out) {
    held_.clear();
    return;
  }
  while (!held_.empty() && int64_t(held_.front().time) <= upToMs) {
    if (!sound_) {
      sound_ = out->openSound(stream);
      out_ = sound_ ? out : nullptr;
      if (sound_ && !transform_.isIdentity()) out->setTransform(sound_, transform_);
      if (sound_ && paused_) out->setPaused(sound_, true);
      if (sound_ && catchUp_) out->setCatchUp(sound_, catchUp_);
    }
    if (sound_) out->pcmAt(sound_, held_.front().time, held_.front().pcm, held_.front().format);
    held_.pop_front();
  }
}

void StreamSoundLink::setTransform(StreamSoundOutput* out, const SoundTransformRecord& transform) {
  transform_ = transform;
  if (sound_ && out) out->setTransform(sound_, transform);
}

void StreamSoundLink::setPaused(StreamSoundOutput* out, bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (sound_ && out) out->setPaused(sound_, paused);
}

void StreamSoundLink::setCatchUp(StreamSoundOutput* out, int32_t hint) {
  if (hint == catchUp_) return;
  catchUp_ = hint;
  if (sound_ && out) out->setCatchUp(sound_, hint);
}

void StreamSoundLink::close(StreamSoundOutput* out) {
  held_.clear();
  if (sound_ && out) out->closeSound(sound_);
  sound_ = nullptr;
  out_ = nullptr;
}

StreamSoundClock::Heard StreamSoundLink::heardAt(double* ms) const {
  // Decoded sound not let go yet is sound coming.
  if (!out_ || !sound_) return held_.empty() ? Heard::kSilent : Heard::kWaiting;
  const StreamSoundOutput::Position p = out_->position(sound_);
  switch (p.state) {
    case StreamSoundOutput::Position::kNotKept:
      return Heard::kNotFollowed;
    case StreamSoundOutput::Position::kWaiting:
      return Heard::kWaiting;
    case StreamSoundOutput::Position::kHeard:
      *ms = p.ms;
      return Heard::kAt;
    default:
      return Heard::kSilent;
  }
}

ScriptStreams::ScriptStreams(Clock clock, Resolver resolve) : clock_(std::move(clock)), resolve_(std::move(resolve)) {}

ScriptStreams::~ScriptStreams() {
  shutdown();
  if (converter_) yuvConverterDestroy(converter_);
}

std::unique_ptr<NetStreamLink> ScriptStreams::open(NetStreamPeer* peer, NetConnectionLink& connection, bool local) {
  if (!local) {
    std::shared_ptr<netconnection::NetConnectionCore> core = serverCores_ ? serverCores_(connection) : nullptr;
    return core ? openServer(peer, std::move(core)) : nullptr;
  }
  auto s = std::make_unique<Stream>(this, peer, ++opened_);
  streams_.push_back(s.get());
  return s;
}

void ScriptStreams::forget(Stream* s) {
  std::replace(streams_.begin(), streams_.end(), s, static_cast<Stream*>(nullptr));
}

uint64_t ScriptStreams::bufferedBytes() const {
  uint64_t n = 0;
  // A closed stream leaves a null slot behind (forget), so the list can be
  // walked by index while handlers open and drop streams.
  for (Stream* s : streams_)
    if (s) n += s->bufferedBytes();
  return n;
}

void ScriptStreams::serviceFrame() {
  const uint32_t now = clock_();
  if (!streams_.empty()) {
    PlayerTelemetrySpan span(telemetry_, ".network.local");
    for (size_t i = 0; i < streams_.size(); ++i)
      if (streams_[i]) streams_[i]->step(now);
  }
  // Events in the order the streams posted them; a handler may open or
  // drop streams (the list is re-read by index).
  for (size_t i = 0; i < streams_.size(); ++i)
    while (i < streams_.size() && streams_[i] && streams_[i]->deliverOne()) {
    }
  streams_.erase(std::remove(streams_.begin(), streams_.end(), nullptr), streams_.end());
  serviceServers(now);
}

void ScriptStreams::setMediaPaused(bool paused) {
  const uint32_t now = clock_();
  for (Stream* s : streams_)
    if (s) s->setMediaPaused(paused, now);
}

void ScriptStreams::shutdown() {
  for (Stream* s : streams_)
    if (s) s->detach();
  streams_.clear();
  shutdownServers();
}

}  // namespace tq::stream
