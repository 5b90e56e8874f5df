// A script NetStream on a media server's connection: the stream's
// commands go to the server; what the server sends for it comes back
// through the connection's frame service (net/netconnection's
// ServerStream): status events and data messages are delivered in the
// order they came, at the player's next stream service; sound and pictures
// are decoded by the appended-bytes playback (each message rewritten as a
// KDV tag), whose buffer events join them. The stream plays direct: its
// sound and pictures wait in the stream's channels and are handed over by
// the connection's frame service, in step with the server's status and
// control events. At a buffer time of 0 the stream's sound and pictures
// wait in its unbuffered queue instead and go to the pipeline as soon as
// they are due: a run of pictures that came late skips its disposable
// ones.
#include <algorithm>
#include <cmath>
#include <deque>

#include "media/camera/camera_host.h"
#include "media/stream/kdv_format.h"
#include "media/stream/local_playback.h"
#include "media/stream/publish_queue.h"
#include "media/stream/script_streams.h"
#include "media/stream/stream_display.h"
#include "net/netconnection/net_connection_core.h"
#include "net/netconnection/server_stream.h"
#include "net/rtmp/chunk_stream.h"

namespace tq::stream {

using netconnection::CommandValue;

// A status event or data message for script, in arrival order.
struct ServerEvent {
  enum Kind : uint8_t { kStatus, kData, kRendered };
  Kind kind = kStatus;
  std::string code, level, description;  // kData: the payload in `code`
  uint32_t time = 0;
};

namespace {

// The file header the decoding pipeline reads first: audio and video,
// data from byte 9, then the first previous-tag-size field.
constexpr uint8_t kStreamHeader[13] = {'K', 'D', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};

// The decoding pipeline plays only what it queued, and it queues nothing
// at a zero buffer time: a server stream buffers at least this long (ms).
constexpr uint32_t kServerMinBufferMs = 100;

std::vector<CommandValue> playArguments(const NetStreamPlayRequest& r) {
  std::vector<CommandValue> args{CommandValue::of(r.name)};
  // Start and length as script gave them (milliseconds; the server reads
  // -2 as live, then recorded, and -1 as live only).
  const bool startGiven = r.startMs != -2;
  if (startGiven || r.lengthMs != -1) args.push_back(CommandValue::of(r.startMs));
  if (r.lengthMs != -1) args.push_back(CommandValue::of(r.lengthMs));
  return args;
}

}  // namespace

class ScriptStreams::ServerLink final : public NetStreamLink,
                                        public netconnection::ServerStreamListener {
 public:
  ServerLink(ScriptStreams* owner, NetStreamPeer* peer, uint32_t number,
             std::shared_ptr<netconnection::NetConnectionCore> core)
      : owner_(owner),
        peer_(peer),
        number_(number),
        playback_(
            [this](const std::string& code, const std::string& level) {
              // The server tells the stream's play, stop, pause and seek;
              // the decoding side adds only what its buffer and its
              // pictures' sizes tell.
              // (and what a step or seek inside the buffer tells: the
              // server only hears of it).
              if (code.rfind("NetStream.Buffer.", 0) == 0 || code == "NetStream.Video.DimensionChange" ||
                  (inBufferPending_ && (code == "NetStream.Step.Notify" || code == "NetStream.Seek.Notify")))
                post(ServerEvent{ServerEvent::kStatus, code, level, {}, 0});
            },
            [this](uint32_t time, const YuvFrame& picture) {
              if (owner_ && owner_->sink_) owner_->sink_(number_, time, picture);
              if (owner_) display_.show(picture, owner_->converter_);
            }),
        unbuffered_([this] { return uint64_t(nowMs()); },
                    // What the server sends after it was told to stop is
                    // not taken in.
                    [this] { return transmitStopped_; }) {
    playback_.setSoundClock(&sound_);
    playback_.setAudioSink([this](uint32_t time, const std::vector<uint8_t>& pcm, const PcmFormat& format) {
      if (soundOutput()) sound_.hold(time, pcm, format);
    });
    playback_.setPresentationSinks(
        [this] { post(ServerEvent{ServerEvent::kRendered, {}, {}, {}, 0}); },
        [this](const std::string& code, const std::string& level, const std::string& description) {
          // Completions of the seeks and steps done inside the buffer
          // (the server tells its own seeks).
          if (!inBufferPending_) return;
          inBufferPending_ = false;
          post(ServerEvent{ServerEvent::kStatus, code, level, description, 0});
        });
    stream_ = std::make_unique<netconnection::ServerStream>(std::move(core), this);
  }
  ~ServerLink() override {
    endPublishing(false);
    playback_.close();
    sound_.close(soundOutput());
    stream_.reset();
    if (owner_) owner_->forgetServer(this);
  }

  void post(ServerEvent e) { pending_.push_back(std::move(e)); }

  // netconnection::ServerStreamListener (inside the connection's frame
  // service: nothing here runs script).
  void streamStatus(const CommandValue& info) override {
    const std::string code = info.memberText("code"), level = info.memberText("level");
    if (publishing_) {
      // Sound and pictures leave once the server took the name: sent
      // earlier they could overtake the "publish" on the writer.
      if (code == "NetStream.Publish.Start") {
        publishStarted_ = true;
        if (queue_) queue_->setStreamId(uint32_t(stream_->id()));
      } else if (level == "error" && code.rfind("NetStream.Publish.", 0) == 0) {
        // A name the server refuses ("NetStream.Publish.BadName": another
        // publisher holds it) ends publishing and its clock (the camera
        // stays attached for a later publish).
        publishing_ = publishStarted_ = false;
        publishTime_ = 0;
        if (queue_) queue_->reset();
      }
    }
    post(ServerEvent{ServerEvent::kStatus, code, level, info.memberText("description"), 0});
  }
  void streamData(const uint8_t* payload, uint32_t length, uint32_t timestamp) override {
    ServerEvent e;
    e.kind = ServerEvent::kData;
    e.code.assign(reinterpret_cast<const char*>(payload), length);
    e.time = timestamp;
    post(std::move(e));
  }
  void streamMedia(rtmp::MediaMessage* m) override {
    if (decoding_ && bufferTimeMs_ == 0 && (m->kind() == rtmp::kKindAudio || m->kind() == rtmp::kKindVideo)) {
      unbuffered_.enqueue(m);
      return;
    }
    if (decoding_) appendTag(*m);
    m->release();
  }
  // The message as a tag: its header (stream id 0), the payload, the
  // previous-tag-size field.
  void appendTag(const rtmp::MediaMessage& m) {
    uint8_t head[kKdvTagHeaderSize];
    std::copy(m.header, m.header + 8, head);
    head[8] = head[9] = head[10] = 0;
    uint8_t size[4];
    writeBigEndian(size, kKdvTagHeaderSize + m.length(), 4);
    playback_.appendBytes(head, sizeof head);
    if (m.length()) playback_.appendBytes(m.data(), m.length());
    playback_.appendBytes(size, sizeof size);
  }
  // Unbuffered: every sound message that came is due; pictures are due up
  // to the newest sound handed on (all of them on a stream without sound,
  // or whose sound has not come for half a second). Each taken message
  // goes to the pipeline.
  void feedUnbuffered() {
    const uint32_t now = nowMs();
    while (rtmp::MediaMessage* m = unbuffered_.takeDue(rtmp::kKindAudio, UINT32_MAX)) {
      lastUnbufferedAudio_ = m->timestamp();
      lastAudioAtMs_ = now;
      heardAudio_ = true;
      appendTag(*m);
      m->release();
    }
    const bool soundLeads = heardAudio_ && now - lastAudioAtMs_ <= kSoundSilentMs;
    const uint32_t due = soundLeads ? lastUnbufferedAudio_ : UINT32_MAX;
    while (rtmp::MediaMessage* m = unbuffered_.takeDue(rtmp::kKindVideo, due)) {
      appendTag(*m);
      m->release();
    }
  }
  void keepAliveForFrame(NetKeepAlive& window) override {
    if (peer_) peer_->keepAliveForFrame(window);
  }
  NetStreamPeer* scriptPeer() override { return peer_; }
  void streamEnded() override {
    // The connection went: nothing more comes, so what is buffered plays
    // out rather than waiting for more.
    if (decoding_) playback_.appendEnd();
    playing_ = false;
    // Nothing more leaves: the queue gives its channels back to the writer
    // while the connection still stands.
    publishing_ = publishStarted_ = false;
    if (queue_) queue_->leaveConnection();
  }
  void streamControl(int type) override {
    // The end of the recorded stream, or a live one that ran dry: what is
    // buffered plays out.
    if ((type == 1 || type == 2) && decoding_) playback_.appendEnd();
  }

  // NetStreamLink.
  bool play(const NetStreamPlayRequest& request) override {
    if (request.appendedBytes || !stream_) return false;
    const uint32_t now = owner_ ? owner_->clock_() : 0;
    if (publishing_) endPublishing(true);
    playback_.close();
    sound_.close(soundOutput());
    if (owner_) playback_.setStatisticsLog(owner_->statisticsLog_, request.name);
    if (request.softwareOnly) playback_.setSoftwareOnly();
    playback_.playAppended(now, LocalPlayback::AppendedFrom::kServer);
    playback_.setBufferTime(std::max(bufferTimeMs_, kServerMinBufferMs));
    // The server's connect reply says whether seeks may stay inside the
    // buffer (capability 0x40).
    playback_.setConnectionAllowsInBufferSeek((stream_->core()->capabilities() & 0x40) != 0);
    inBufferPending_ = false;
    transmitStopped_ = false;
    playback_.appendBytes(kStreamHeader, sizeof kStreamHeader);
    unbuffered_.clear();
    heardAudio_ = false;
    decoding_ = true;
    playing_ = stream_->command("play", playArguments(request));
    return playing_;
  }
  void pause() override { setPaused(true); }
  void resume() override { setPaused(false); }
  void togglePause() override { setPaused(!playback_.paused()); }
  void setPaused(bool paused) {
    // (After the server's stop too, while what it sent still plays.)
    if (!stream_ || !decoding_) return;
    stream_->command("pause",
                     {CommandValue::of(paused), CommandValue::of(double(playback_.timeMs()))});
    paused ? playback_.pause() : playback_.resume();
    sound_.setPaused(soundOutput(), playback_.paused());
  }
  void seek(double seconds) override {
    // (Inside the buffer also after the server's stop.)
    if (!stream_ || !decoding_) return;
    const double ms = std::max(0.0, std::trunc(seconds * 1000.0));
    if (peer_ && peer_->hearsSeekStart()) {
      ServerEvent e;
      e.code = "NetStream.SeekStart.Notify";
      e.level = "status";
      e.description = "Start Seeking " + std::to_string(uint64_t(std::min(ms, 4294967295.0)));
      post(std::move(e));
    }
    const uint32_t before = playback_.timeMs();
    if (ms <= 4294967295.0 && playback_.seekInBuffer(uint32_t(ms))) {
      // Played from what is kept: the server only moves its position.
      inBufferPending_ = true;
      stream_->command("seekRaw", {CommandValue::of(ms)});
      sound_.close(soundOutput());
      flowControl(ms > double(before));
      return;
    }
    if (!playing_) return;
    inBufferPending_ = false;
    // The server sends from the new place whatever it was told before.
    if (transmitStopped_) {
      transmitStopped_ = false;
      playback_.setHold(false);
    }
    stream_->command("seek", {CommandValue::of(ms)});
    // What was buffered is of the old position; the server's messages of
    // the new one follow.
    unbuffered_.clear();
    if (decoding_) playback_.appendReset(false);
    sound_.close(soundOutput());
  }
  void close() override {
    if (publishing_) {
      endPublishing(true);
      return;
    }
    if (stream_ && playing_) stream_->closeStream();
    playback_.close();
    unbuffered_.clear();
    sound_.close(soundOutput());
    playing_ = decoding_ = false;
  }
  bool playing() override { return playing_; }
  void setSoundTransform(const SoundTransformRecord& transform) override {
    sound_.setTransform(soundOutput(), transform);
  }
  StreamSoundOutput* soundOutput() const { return owner_ ? owner_->soundOutput_ : nullptr; }
  bool eventsPending() override { return !pending_.empty(); }
  bool appendMode() override { return false; }
  // The server sets the pace: the stream's buffer may be held to a most.
  bool takesBufferTimeMax() override { return true; }
  void setBufferTimeMax(uint32_t ms) override { playback_.setBufferTimeMax(ms); }
  void setInBufferSeek(bool on) override { playback_.setInBufferSeek(on); }
  void setReliable(int kind, bool reliable) override {
    if (stream_) stream_->setReliable(kind, reliable);
  }
  void setBackBufferTime(uint32_t ms) override { playback_.setBackBufferTime(ms); }
  bool inBufferSeek() override { return playback_.inBufferSeekInForce(); }
  double backBufferLength() override { return double(playback_.backBufferLengthMs()) / 1000.0; }
  void step(int32_t frames) override {
    // (Also after the server's stop: what it sent is still kept.)
    if (!stream_ || !decoding_ || !playback_.step(frames)) return;
    inBufferPending_ = true;
    stream_->command("seekRaw", {CommandValue::of(double(playback_.timeMs()))});
    sound_.close(soundOutput());
    flowControl(frames > 0);
  }
  // After a seek or step inside the buffer: a server that sent far more
  // than the stream will play soon is told to stop sending; one told so
  // is told to go on once a seek ahead leaves less than the buffer time.
  void flowControl(bool forward) {
    const uint32_t buffered = playback_.bufferLengthMs();
    if (forward && buffered < playback_.bufferTimeMs()) {
      transmit(true);
    } else if (!playback_.paused() && buffered > std::max<uint32_t>(3 * playback_.bufferTimeMs(), 90000)) {
      transmit(false);
    }
  }
  // "startTransmit" or "stopTransmit" with whether the stream is paused
  // and the time of the last message taken in (from which a server sends
  // again); only when that changes what the server was told.
  void transmit(bool on) {
    if (!stream_ || transmitStopped_ == !on) return;
    transmitStopped_ = !on;
    // What is still in flight after a stop is not taken in; once the
    // server sends again, everything is.
    playback_.setHold(!on);
    stream_->command(on ? "startTransmit" : "stopTransmit",
                     {CommandValue::of(playback_.paused()),
                      CommandValue::of(double(playback_.lastMediaTimeMs()))});
  }
  void appendBytes(const uint8_t*, size_t) override {}
  void appendBytesAction(AppendBytesAction) override {}
  double time() override {
    return publishing_ ? publishTime_ : double(playback_.timeMs()) / 1000.0;
  }
  // From play to close: after the server's stop what it sent still plays.
  // While publishing: what waits in the publish queue.
  double bufferLength() override {
    if (publishing_) return queue_ ? double(queue_->queuedLength()) / 1000.0 : 0.0;
    if (decoding_ && bufferTimeMs_ == 0) return double(unbuffered_.length()) / 1000.0;
    return decoding_ ? double(playback_.bufferLengthMs()) / 1000.0 : 0.0;
  }
  // What waits unbuffered, not yet due.
  double liveDelay() override {
    return decoding_ && bufferTimeMs_ == 0 ? double(unbuffered_.length()) / 1000.0 : 0.0;
  }
  void setBufferTime(uint32_t ms) override {
    // Leaving 0: the pictures waiting unbuffered go to the pipeline, which
    // buffers from now on (the sound waiting with them is dropped: it is
    // older than what the pipeline's sound clock will play).
    if (bufferTimeMs_ == 0 && ms != 0) {
      while (rtmp::MediaMessage* m = unbuffered_.takeDue(rtmp::kKindVideo, UINT32_MAX)) {
        if (decoding_) appendTag(*m);
        m->release();
      }
      unbuffered_.clear();
    }
    bufferTimeMs_ = ms;
    if (queue_) {
      queue_->setBufferTime(ms);
      if (ms == 0) queue_->reset();
    }
    playback_.setBufferTime(std::max(ms, kServerMinBufferMs));
    // Over peer flows the buffer time also decides how voice is sent.
    if (stream_) stream_->setBufferTime(ms);
  }
  double bytesLoaded() override { return receivedBytes(); }
  // A server stream has no known end: what came is the whole so far.
  double bytesTotal() override { return receivedBytes(); }
  uint32_t decodedFrames() override { return playback_.picturesShown(); }
  uint32_t videoCodec() override { return uint32_t(playback_.videoCodec()); }
  NetStreamStatistics statistics() override {
    const LocalPlayback::Rates r = playback_.rates(owner_ ? owner_->clock_() : 0);
    NetStreamStatistics s;
    if (stream_) {
      s.audio = double(stream_->bytesReceived(0));
      s.video = double(stream_->bytesReceived(1));
      s.data = double(stream_->bytesReceived(2) + stream_->bytesReceived(3));
      s.all = s.audio + s.video + s.data;
    }
    s.allRate = r.all;
    s.allActiveRate = r.allActive;
    s.audioRate = r.audio;
    s.videoRate = r.video;
    s.dataRate = r.data;
    s.playbackRate = r.playback;
    s.droppedFrames = double(playback_.droppedFrames());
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
  // Publishing. The server's stream carries the commands and data; sound
  // and pictures go through the publish queue when the stream has a
  // buffer time (it drops what a slow connection cannot take), else
  // straight onto the stream's channels.
  bool publish(const std::string& name, const std::string& type) override {
    if (!stream_ || stream_->ended() || stream_->failed()) return false;
    if (decoding_ || playing_) close();
    netconnection::NetConnectionCore* core = stream_->core();
    if (!queue_) {
      queue_ = std::make_unique<PublishQueue>(core->transport(), [this] { return uint64_t(nowMs()); });
    }
    queue_->reset();
    queue_->setBufferTime(bufferTimeMs_);
    queue_->setStreamId(0);
    publishStartMs_ = nowMs();
    publishTime_ = 0;
    cameraBaseSet_ = false;
    publishing_ = true;
    publishStarted_ = false;
    if (!stream_->publish(name, type.empty() ? "live" : type)) {
      publishing_ = false;
      return false;
    }
    return true;
  }
  void unpublish() override {
    if (publishing_) endPublishing(true);
  }
  bool publishing() override { return publishing_; }
  void attachCamera(CameraControl* control, int32_t snapshotMs) override {
    media::PlayerCamera* next = media::PlayerCameraHost::playerCamera(control);
    if (next == publisher_.camera && snapshotMs < 0) return;
    if (publisher_.camera) publisher_.camera->detachStream(&publisher_);
    publisher_.snapshotMode = snapshotMs >= 0 ? 1 : 0;
    publisher_.snapshotMilliseconds = std::max(snapshotMs, 0);
    if (next) next->attachStream(&publisher_);
  }
  bool sendData(const uint8_t* payload, size_t length, bool amf3) override {
    if (!publishing_ || !stream_ || length > rtmp::kMaxMessageLength) return false;
    const uint32_t t = nowMs() - publishStartMs_;
    updatePublishTime(false);
    return stream_->send(amf3 ? 15 : 18, payload, uint32_t(length), t);
  }
  uint32_t objectEncoding() override {
    return stream_ && stream_->core()->objectEncoding() >= 3 ? 3 : 0;
  }
  // The outgoing-media operation: an audio (channel 0) or video (1)
  // message the camera or a microphone made, or a data message (2);
  // ownership passes. Media goes through the publish queue when it has a
  // buffer time.
  void sendMedia(rtmp::MediaMessage* m, int channel, bool isMedia) {
    if (!m) return;
    if (!publishStarted_ || !stream_ || stream_->ended() || stream_->id() <= 0 || channel < 0 || channel > 2) {
      m->release();
      return;
    }
    if (isMedia && queue_ && queue_->isBuffered() && queue_->enqueue(m)) return;
    if (channel == 1) {
      // A picture after a skipped one carries on the chunk stream as new.
      if (rtmp::ChunkStreamState* state = stream_->channel(1)->chunkStream()) state->skip = false;
    }
    m->setStreamId(uint32_t(stream_->id()));
    stream_->channel(channel)->queueOutgoing(m);
  }
  void updatePublishTime(bool frame) {
    (void)frame;
    publishTime_ = double(nowMs() - publishStartMs_) / 1000.0;
  }
  uint32_t nowMs() const { return owner_ ? owner_->clock_() : 0; }
  // Ends publishing: the server hears "closeStream" when `tell`; the
  // camera stays attached, feeding nothing until the next publish.
  void endPublishing(bool tell) {
    if (tell && stream_ && publishing_) stream_->closeStream();
    publishing_ = publishStarted_ = false;
    if (queue_) queue_->reset();
    if (!tell) {
      if (publisher_.camera) publisher_.camera->detachStream(&publisher_);
      if (queue_ && stream_ && !stream_->ended()) queue_->leaveConnection();
      queue_.reset();
    }
  }

  void attachVideo(std::weak_ptr<NetStreamVideoSink> display) override {
    display_.attach(std::move(display));
  }

  void step(uint32_t now) {
    if (queue_ && publishing_)
      queue_->reportStatus([this](const std::string& code) {
        post(ServerEvent{ServerEvent::kStatus, code, "status", {}, 0});
      });
    if (decoding_ && bufferTimeMs_ == 0) feedUnbuffered();
    if (decoding_) playback_.frame(now);
    // A stopped server is told to send again once what it sent has played
    // down below the buffer time (else the stream would run dry for good).
    if (transmitStopped_ && decoding_ && playing_ && playback_.bufferLengthMs() < playback_.bufferTimeMs())
      transmit(true);
    sound_.setPaused(soundOutput(), playback_.paused());
    sound_.setCatchUp(soundOutput(), playback_.playBuffer().catchUpInterval());
    sound_.release(soundOutput(), this, StreamSoundLink::dueFor(playback_));
  }
  // One event to script; a handler may close the stream or drop the link
  // (the caller re-reads the list).
  bool deliverOne() {
    if (pending_.empty()) return false;
    ServerEvent e = std::move(pending_.front());
    pending_.pop_front();
    if (e.kind == ServerEvent::kData) {
      peer_->dataMessage(reinterpret_cast<const uint8_t*>(e.code.data()), e.code.size(), e.time);
      return true;
    }
    if (e.kind == ServerEvent::kRendered) {
      peer_->rendered();
      return true;
    }
    if (e.code == "NetStream.Play.Stop" || e.level == "error") playing_ = false;
    peer_->netStatus(e.code, e.level, e.description);
    return true;
  }
  void detach() {
    endPublishing(false);
    unbuffered_.clear();
    playback_.close();
    sound_.close(soundOutput());
    owner_ = nullptr;
    decoding_ = playing_ = false;
    stream_.reset();
  }

 private:
  // The stream as the camera feeds it.
  class Publisher final : public media::PublishingStream {
   public:
    explicit Publisher(ServerLink* link) : link_(link) {}
    ~Publisher() override {
      if (camera) camera->detachStream(this);
    }
    bool publishing() const override { return link_->publishStarted_; }
    bool pathUp() const override {
      return link_->stream_ && !link_->stream_->ended() && link_->stream_->core()->alive();
    }
    uint32_t streamId() const override {
      return link_->stream_ ? uint32_t(std::max(0, link_->stream_->id())) : 0;
    }
    // Pictures are stamped on the publish clock: milliseconds since the
    // first picture sent (on the camera's own clock, which need not be
    // the stream's).
    uint32_t translateTimestamp(uint32_t playerMs) override {
      if (!link_->cameraBaseSet_) {
        link_->cameraBase_ = playerMs;
        link_->cameraBaseSet_ = true;
      }
      return playerMs - link_->cameraBase_;
    }
    void send(media::MessagePtr message) override { link_->sendMedia(message.release(), 1, true); }
    void updateSendTime(bool frame) override { link_->updatePublishTime(frame); }

   private:
    ServerLink* link_;
  };

  double receivedBytes() const {
    if (!stream_) return 0;
    double n = 0;
    for (int k = 0; k < 4; ++k) n += double(stream_->bytesReceived(k));
    return n;
  }

  ScriptStreams* owner_;
  NetStreamPeer* peer_;
  uint32_t number_;
  LocalPlayback playback_;
  // A buffer time of 0: sound and pictures wait here until due.
  UnbufferedQueue unbuffered_;
  uint32_t lastUnbufferedAudio_ = 0;
  uint32_t lastAudioAtMs_ = 0;
  bool heardAudio_ = false;
  static constexpr uint32_t kSoundSilentMs = 500;
  StreamSoundLink sound_;
  std::unique_ptr<netconnection::ServerStream> stream_;
  std::deque<ServerEvent> pending_;
  uint32_t bufferTimeMs_ = 0;
  bool playing_ = false;
  // The pipeline takes the stream's sound and pictures (from play to close).
  bool decoding_ = false;
  // A seek or step inside the buffer waits for its completion.
  bool inBufferPending_ = false;
  // The server was told to stop sending (and not yet to go on).
  bool transmitStopped_ = false;
  StreamDisplay display_;
  // Publishing: asked for, and taken by the server (media may leave).
  bool publishing_ = false;
  bool publishStarted_ = false;
  uint32_t publishStartMs_ = 0;
  uint32_t cameraBase_ = 0;
  bool cameraBaseSet_ = false;
  double publishTime_ = 0;
  std::unique_ptr<PublishQueue> queue_;
  // Last: the camera lets it go before the rest of the link goes.
  Publisher publisher_{this};
};

std::unique_ptr<NetStreamLink> ScriptStreams::openServer(
    NetStreamPeer* peer, std::shared_ptr<netconnection::NetConnectionCore> core) {
  auto s = std::make_unique<ServerLink>(this, peer, ++opened_, std::move(core));
  servers_.push_back(s.get());
  return s;
}

void ScriptStreams::forgetServer(ServerLink* s) {
  std::replace(servers_.begin(), servers_.end(), s, static_cast<ServerLink*>(nullptr));
}

void ScriptStreams::serviceServers(uint32_t now) {
  for (size_t i = 0; i < servers_.size(); ++i)
    if (servers_[i]) servers_[i]->step(now);
  for (size_t i = 0; i < servers_.size(); ++i)
    while (i < servers_.size() && servers_[i] && servers_[i]->deliverOne()) {
    }
  servers_.erase(std::remove(servers_.begin(), servers_.end(), nullptr), servers_.end());
}

void ScriptStreams::shutdownServers() {
  for (ServerLink* s : servers_)
    if (s) s->detach();
  servers_.clear();
}

}  // namespace tq::stream
