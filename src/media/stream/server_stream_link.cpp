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
#include <cstring>
#include <deque>
#include <memory>
#include <utility>

#include "ios/permissions/platform_permissions.h"
#include "media/camera/camera_host.h"
#include "media/stream/kdv_format.h"
#include "media/stream/local_playback.h"
#include "sound/input/microphone_feed.h"
#include "media/stream/publish_queue.h"
#include "media/stream/script_streams.h"
#include "media/stream/stream_display.h"
#include "net/netconnection/net_connection_core.h"
#include "net/netconnection/server_stream.h"
#include "net/rtmp/chunk_stream.h"
#include "sound/input/microphone_device.h"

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

// Whether the platform lets the microphone be heard: a stream sends
// nothing a microphone hears until it does.
bool microphoneGranted() {
  ios::PlatformPermissions* p = ios::getPlatformPermissions();
  return p && p->getStatus(ios::kPermissionMicrophone) == ios::kPermissionGranted;
}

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
  using Role = netconnection::ServerStream::Role;
  ServerLink(ScriptStreams* owner, NetStreamPeer* peer, uint32_t number,
             std::shared_ptr<netconnection::NetConnectionCore> core, Role role = Role::kServer,
             const std::string& peerId = std::string())
      : owner_(owner),
        peer_(peer),
        number_(number),
        role_(role),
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
    stream_ = std::make_unique<netconnection::ServerStream>(std::move(core), this, role, peerId);
  }
  ~ServerLink() override {
    stopHearing();
    leavePeers();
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

  // Inside the connection's frame service: run at the stream service,
  // where script may run (the publisher's onPeerConnect).
  void streamPeerCommand(const std::string& name, const std::vector<CommandValue>& args) override {
    if (role_ == Role::kPeerSubscriber) peerCommands_.emplace_back(name, args);
  }
  void runPeerCommand(const std::string& name, const std::vector<CommandValue>& args) {
    if (role_ != Role::kPeerSubscriber || !owner_ || !stream_) return;
    if (name == "play") {
      peerPlay(args);
    } else if (name == "closeStream" || name == "deleteStream") {
      leavePublisher();
    } else if (name == "receiveAudio" && !args.empty() && args[0].kind == CommandValue::kBool) {
      receiveAudio_ = args[0].boolean;
    } else if (name == "receiveVideo" && !args.empty() && args[0].kind == CommandValue::kBool) {
      receiveVideo_ = args[0].boolean;
    } else if ((name == "pause" || name == "pauseRaw") && !args.empty() && args[0].kind == CommandValue::kBool) {
      pausedByPeer_ = args[0].boolean;
      const std::string published = source_ && !source_->publishedName_.empty()
                                        ? source_->publishedName_ : std::string("NULL");
      if (pausedByPeer_) {
        sendPeerStatus("status", "NetStream.Pause.Notify", "Pausing " + published);
      } else {
        sendPeerStatus("status", "NetStream.Unpause.Notify", "Unpausing " + published);
        sendPeerStatus("status", "NetStream.Play.Start", "Started playing " + published);
      }
    }
  }

  // A status event for the peer of a direct peer stream: "onStatus" on
  // the stream with its info object.
  void sendPeerStatus(const std::string& level, const std::string& code, const std::string& description) {
    if (!stream_) return;
    CommandValue info = CommandValue::status(code, level);
    if (!description.empty()) info.set("description", CommandValue::of(description));
    stream_->command("onStatus", {info});
  }

  // The peer's "play" on the stream made for it: a name (a leading "/"
  // added) pairs it with the direct publisher of that name, once that
  // publisher's script agrees; false stops it.
  void peerPlay(const std::vector<CommandValue>& args) {
    // Only live playing from the start: a start of -1 or -2, a length of -1.
    const bool startOk = args.size() < 2 || (args[1].kind == CommandValue::kNumber &&
                                             (args[1].number == -1 || args[1].number == -2));
    const bool lengthOk = args.size() < 3 || (args[2].kind == CommandValue::kNumber && args[2].number == -1);
    if (args.empty() || args.size() > 4 || !startOk || !lengthOk ||
        !(args[0].isString() || args[0].kind == CommandValue::kBool)) {
      sendPeerStatus("error", "NetConnection.Call.BadValue", {});
      return;
    }
    if (!args[0].isString()) {
      if (args[0].boolean) {
        sendPeerStatus("error", "NetConnection.Call.BadValue", {});
        return;
      }
      if (ServerLink* from = source_) {
        const std::string description = "Stopped playing " + from->publishedName_;
        leavePublisher();
        subscribedName_.clear();
        sendPeerStatus("status", "NetStream.Play.Stop", description);
        from->post(ServerEvent{ServerEvent::kStatus, "NetStream.Play.Stop", "status", description, 0});
      }
      subscribedName_.clear();
      return;
    }
    std::string name = args[0].text;
    if (name.empty() || name[0] != '/') name.insert(name.begin(), '/');
    subscribedName_ = name;
    for (ServerLink* p : owner_->peerLinksOf(stream_->core(), int(Role::kDirectPublisher)))
      if (p->publishedName_ == name) {
        p->offer(this, true);
        return;
      }
    // No one publishes the name yet: the stream waits unpaired.
  }

  // A direct publisher offers itself to a subscriber that asked for its
  // name: the script's onPeerConnect decides. `byPlay`: the subscriber
  // just asked (it hears the reset and the start), else the publisher
  // just published the name (it hears the publish notice).
  bool offer(ServerLink* subscriber, bool byPlay) {
    if (!peer_ || !subscriber->peer_ || !peer_->onPeerConnect(subscriber->peer_)) {
      subscriber->sendPeerStatus("error", "NetStream.Play.Failed", {});
      return false;
    }
    // (The script may have closed either stream meanwhile.)
    if (!subscriber->stream_ || subscriber->stream_->ended() || publishedName_.empty()) return false;
    subscriber->leavePublisher();
    subscriber->source_ = this;
    subscribers_.push_back(subscriber);
    // Sample access (none granted), so the peer's player knows.
    static const uint8_t kSampleAccess[] = {0x02, 0x00, 0x11, '|', 'R', 't', 'm', 'p', 'S', 'a', 'm', 'p', 'l',
                                            'e', 'A', 'c', 'c', 'e', 's', 's', 0x01, 0x00, 0x01, 0x00};
    subscriber->stream_->send(18, kSampleAccess, sizeof kSampleAccess, nowMs() - publishStartMs_);
    if (byPlay) {
      const std::string reset = "Playing and resetting " + publishedName_;
      const std::string start = "Started playing " + publishedName_;
      subscriber->sendPeerStatus("status", "NetStream.Play.Reset", reset);
      subscriber->sendPeerStatus("status", "NetStream.Play.Start", start);
      post(ServerEvent{ServerEvent::kStatus, "NetStream.Play.Reset", "status", reset, 0});
      post(ServerEvent{ServerEvent::kStatus, "NetStream.Play.Start", "status", start, 0});
    } else {
      subscriber->sendPeerStatus("status", "NetStream.Play.PublishNotify", publishedName_ + " is now published.");
    }
    return true;
  }

  // The subscriber leaves the publisher it plays from (it is unpaired
  // again, waiting for a name).
  void leavePublisher() {
    if (!source_) return;
    auto& list = source_->subscribers_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    source_ = nullptr;
  }
  // The link goes: no publisher keeps it, and no subscriber names it.
  void leavePeers() {
    leavePublisher();
    for (ServerLink* sub : subscribers_) sub->source_ = nullptr;
    subscribers_.clear();
  }

  // A direct publisher's name goes: each subscriber hears it unpublished
  // and waits unpaired again; the script hears "NetStream.Unpublish.Success".
  void unpublishDirect() {
    const std::string description = (publishedName_.empty() ? std::string("NULL") : publishedName_) +
                                    " is now unpublished.";
    std::vector<ServerLink*> subscribers;
    subscribers.swap(subscribers_);
    for (ServerLink* sub : subscribers) {
      sub->source_ = nullptr;
      sub->sendPeerStatus("status", "NetStream.Play.UnpublishNotify", description);
    }
    if (!subscribers.empty())
      post(ServerEvent{ServerEvent::kStatus, "NetStream.Play.UnpublishNotify", "status", description, 0});
    publishedName_.clear();
    publishing_ = publishStarted_ = false;
    post(ServerEvent{ServerEvent::kStatus, "NetStream.Unpublish.Success", "status", description, 0});
  }

  bool publishDirect(const std::string& given) {
    if (given.empty()) {
      post(ServerEvent{ServerEvent::kStatus, "NetStream.Publish.BadName", "error", {}, 0});
      return true;
    }
    std::string name = given;
    if (name[0] != '/') name.insert(name.begin(), '/');
    // One publisher per name on a connection: the one before gives way.
    for (ServerLink* other : owner_->peerLinksOf(stream_->core(), int(Role::kDirectPublisher)))
      if (other != this && other->publishedName_ == name) other->unpublishDirect();
    if (!publishedName_.empty()) unpublishDirect();
    publishedName_ = name;
    publishing_ = publishStarted_ = true;
    publishStartMs_ = nowMs();
    publishTime_ = 0;
    cameraBaseSet_ = false;
    const std::string description = name + " is now published.";
    bool any = false;
    netconnection::NetConnectionCore* core = stream_->core();
    for (ServerLink* sub : owner_->peerLinksOf(core, int(Role::kPeerSubscriber))) {
      // The script of an earlier offer may have dropped this one.
      const std::vector<ServerLink*> now = owner_->peerLinksOf(core, int(Role::kPeerSubscriber));
      if (std::find(now.begin(), now.end(), sub) == now.end()) continue;
      if (sub->subscribedName_ == name && sub->source_ != this) any = offer(sub, false) || any;
    }
    if (any) post(ServerEvent{ServerEvent::kStatus, "NetStream.Play.PublishNotify", "status", description, 0});
    post(ServerEvent{ServerEvent::kStatus, "NetStream.Publish.Start", "status", description, 0});
    return true;
  }

  Role role() const { return role_; }
  netconnection::NetConnectionCore* core() const { return stream_ ? stream_->core() : nullptr; }
  bool unpaired() const { return role_ == Role::kPeerSubscriber && !source_; }
  NetStreamPeer* scriptPeerOfLink() const { return peer_; }

  std::string farId() override { return stream_ && stream_->isPeerStream() ? stream_->peerId() : std::string(); }
  void forEachPeerStream(const std::function<void(NetStreamPeer*)>& each) override {
    // A copy: the callee may make or drop streams.
    std::vector<ServerLink*> subscribers = subscribers_;
    for (ServerLink* sub : subscribers)
      if (sub->peer_) each(sub->peer_);
  }

  // NetStreamLink.
  bool play(const NetStreamPlayRequest& request) override {
    if (request.appendedBytes || !stream_) return false;
    if (role_ == Role::kDirectPublisher || role_ == Role::kPeerSubscriber) return false;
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
    if (role_ == Role::kDirectPublisher) {
      if (!publishedName_.empty()) unpublishDirect();
      return;
    }
    if (role_ == Role::kPeerPlayer && playing_)
      post(ServerEvent{ServerEvent::kStatus, "NetStream.Play.Stop", "status", {}, 0});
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
    if (role_ == Role::kDirectPublisher) return publishDirect(name);
    if (role_ != Role::kServer) {
      // A stream that plays from a peer, or one a peer plays from, has
      // nowhere to publish.
      post(ServerEvent{ServerEvent::kStatus, "NetStream.Publish.Failed", "error", {}, 0});
      return true;
    }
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
    audio_.clear(true);
    publishing_ = true;
    publishStarted_ = false;
    if (!stream_->publish(name, type.empty() ? "live" : type)) {
      publishing_ = false;
      return false;
    }
    return true;
  }
  void unpublish() override {
    if (role_ == Role::kDirectPublisher) {
      if (!publishedName_.empty()) unpublishDirect();
      return;
    }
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
  void attachAudio(MicrophoneDevice* microphone) override {
    if (microphone == microphoneOrNull()) return;
    stopHearing();
    microphone_ = microphone;
    microphoneLifetime_ = microphone ? microphone->lifetime() : std::weak_ptr<const void>();
    // The server hears that the sound it had stopped; the next
    // microphone's packets are stamped afresh on the publish clock.
    sendEmptyAudio();
    hearMicrophone();
  }
  bool sendData(const uint8_t* payload, size_t length, bool amf3) override {
    if (!publishing_ || !stream_ || length > rtmp::kMaxMessageLength) return false;
    const uint32_t t = nowMs() - publishStartMs_;
    updatePublishTime(false);
    if (role_ == Role::kDirectPublisher) {
      // To every subscriber that is not paused by its peer, on its own
      // stream.
      for (ServerLink* sub : subscribers_)
        if (!sub->pausedByPeer_ && sub->stream_) sub->stream_->send(amf3 ? 15 : 18, payload, uint32_t(length), t);
      return true;
    }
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
    if (role_ == Role::kDirectPublisher) {
      fanOut(m, channel);
      return;
    }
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
  // A direct publisher's sound, pictures or data to each subscriber, a
  // copy on its own stream: pictures only to those that take video, and
  // after a picture a subscriber could not be given, none until the next
  // key frame; sound only to those that take audio; nothing to one its
  // peer paused. Ownership of `m` passes.
  void fanOut(rtmp::MediaMessage* m, int channel) {
    if (publishStarted_ && channel >= 0 && channel <= 2)
      for (ServerLink* sub : subscribers_) {
        if (sub->pausedByPeer_ || !sub->stream_ || sub->stream_->ended()) continue;
        if (channel == 0 && !sub->receiveAudio_) continue;
        if (channel == 1) {
          if (!sub->receiveVideo_) continue;
          const bool key = m->length() > 0 && (m->data()[0] >> 4) == 1;
          if (sub->waitingForKeyFrame_ && !key) continue;
          sub->waitingForKeyFrame_ = false;
        }
        rtmp::MediaMessage* copy = rtmp::MessageBuffer::create(m->length());
        if (!copy) {
          if (channel == 1) sub->waitingForKeyFrame_ = true;
          continue;
        }
        copy->setType(m->type());
        copy->setTimestamp(m->timestamp());
        copy->setLengthField(m->length());
        if (m->length()) std::memcpy(copy->data(), m->data(), m->length());
        copy->setStreamId(uint32_t(sub->stream_->id()));
        sub->stream_->channel(channel)->queueOutgoing(copy);
      }
    m->release();
  }

  void updatePublishTime(bool frame) {
    (void)frame;
    publishTime_ = double(nowMs() - publishStartMs_) / 1000.0;
  }
  uint32_t nowMs() const { return owner_ ? owner_->clock_() : 0; }
  uint32_t publishClockMs() const { return nowMs() - publishStartMs_; }

  // The microphone while the player's globals keep its device.
  MicrophoneDevice* microphoneOrNull() const { return microphoneLifetime_.expired() ? nullptr : microphone_; }
  // The microphone captures for this stream while it is attached, the
  // stream can still send and the platform grants the permission (asked
  // again each frame: a grant that comes later starts it).
  void hearMicrophone() {
    MicrophoneDevice* device = microphoneOrNull();
    const bool wanted = device && stream_ && !stream_->ended() && microphoneGranted();
    if (wanted && !hearing_) {
      device->addConsumer(&audio_);
      hearing_ = true;
    } else if (!wanted) {
      stopHearing();
    }
  }
  void stopHearing() {
    if (hearing_) {
      if (MicrophoneDevice* device = microphoneOrNull()) device->removeConsumer(&audio_);
      hearing_ = false;
    }
    audio_.clear(false);
  }
  // What the microphone encoded since the last frame goes out on the audio
  // channel (dropped until the server took the name).
  void sendAudio() {
    if (!publishStarted_) {
      audio_.clear(false);
      return;
    }
    for (const MicrophoneFeed::Message& m : audio_.take(publishClockMs()))
      sendAudioMessage(m.payload.data(), uint32_t(m.payload.size()), m.stamp);
  }
  void sendAudioMessage(const uint8_t* payload, uint32_t length, uint32_t stamp) {
    if (!publishStarted_ || length > rtmp::kMaxMessageLength) return;
    rtmp::MediaMessage* m = rtmp::MessageBuffer::create(length);
    if (!m) return;
    if (!m->setLength(length)) {
      m->release();
      return;
    }
    if (length) std::copy(payload, payload + length, m->data());
    m->setType(8);
    m->setTimestamp(stamp);
    sendMedia(m, 0, true);
    updatePublishTime(false);
  }
  // The end of a microphone's sound: an empty audio message now.
  void sendEmptyAudio() {
    if (publishStarted_) sendAudioMessage(nullptr, 0, audio_.endStamp(publishClockMs()));
    else audio_.rebase();
  }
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
    hearMicrophone();
    sendAudio();
    if (audio_.takePaused()) {
      // Every microphone was paused: its last packet (empty) went out
      // above, and the stream has no microphone from now on.
      hearing_ = false;
      microphone_ = nullptr;
      microphoneLifetime_.reset();
    }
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
    if (!peerCommands_.empty()) {
      auto [name, args] = std::move(peerCommands_.front());
      peerCommands_.pop_front();
      runPeerCommand(name, args);
      return true;
    }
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
    stopHearing();
    microphone_ = nullptr;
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
  // Direct peer streams: what the stream is, its peer's id (one that
  // plays from a peer); a publisher's name and the subscribers playing
  // from it; a subscriber's asked-for name, its publisher and what its
  // peer asked of it.
  Role role_;
  std::string publishedName_;
  std::vector<ServerLink*> subscribers_;
  std::string subscribedName_;
  ServerLink* source_ = nullptr;
  bool receiveAudio_ = true, receiveVideo_ = true, pausedByPeer_ = false, waitingForKeyFrame_ = false;
  std::deque<std::pair<std::string, std::vector<CommandValue>>> peerCommands_;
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
  // The attached microphone (not touched once its device has gone),
  // whether it captures for this stream, and what it gives the stream.
  MicrophoneDevice* microphone_ = nullptr;
  std::weak_ptr<const void> microphoneLifetime_;
  bool hearing_ = false;
  MicrophoneFeed audio_;
  // Last: the camera lets it go before the rest of the link goes.
  Publisher publisher_{this};
};

std::unique_ptr<NetStreamLink> ScriptStreams::openServer(NetStreamPeer* peer,
                                                         std::shared_ptr<netconnection::NetConnectionCore> core,
                                                         int role, const std::string& peerId) {
  auto s = std::make_unique<ServerLink>(this, peer, ++opened_, std::move(core), ServerLink::Role(role), peerId);
  servers_.push_back(s.get());
  return s;
}

std::unique_ptr<NetStreamLink> ScriptStreams::openPeer(NetStreamPeer* peer, NetConnectionLink& connection,
                                                       const std::string& peerSpec) {
  std::shared_ptr<netconnection::NetConnectionCore> core = serverCores_ ? serverCores_(connection) : nullptr;
  if (!core || !core->transport() || !core->transport()->hasPeerTransport()) return nullptr;
  using Role = netconnection::ServerStream::Role;
  if (peerSpec == "directConnections") return openServer(peer, std::move(core), int(Role::kDirectPublisher));
  if (peerSpec == "LocalPublisher") return openServer(peer, std::move(core), int(Role::kPeerSubscriber));
  return openServer(peer, std::move(core), int(Role::kPeerPlayer), peerSpec);
}

std::vector<ScriptStreams::ServerLink*> ScriptStreams::peerLinksOf(netconnection::NetConnectionCore* core, int role) {
  std::vector<ServerLink*> links;
  for (ServerLink* s : servers_)
    if (s && s->core() == core && int(s->role()) == role) links.push_back(s);
  return links;
}

void ScriptStreams::forEachUnconnectedPeerStream(NetConnectionLink& connection,
                                                 const std::function<void(NetStreamPeer*)>& each) {
  std::shared_ptr<netconnection::NetConnectionCore> core = serverCores_ ? serverCores_(connection) : nullptr;
  if (!core) return;
  for (ServerLink* s : peerLinksOf(core.get(), int(netconnection::ServerStream::Role::kPeerSubscriber)))
    if (s->unpaired() && s->scriptPeerOfLink()) each(s->scriptPeerOfLink());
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
