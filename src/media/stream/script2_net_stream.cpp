#include "media/stream/script2_net_stream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "api/library/net/net_stream_host.h"
#include "gc/collector/gc_object.h"
#include "net/amf/amf_host.h"
#include "net/amf/amf_serializer.h"
#include "net/netconnection/script2_net_connection.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/core/security/url_access.h"
#include "player/script/player_script_core.h"
#include "player/script2/video_natives.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq::stream {

using namespace tq::script2;
using netconnection::Script2Connection;

namespace script2_stream {

enum Method : uint32_t {
  kClose = 0,
  kAttachAudio = 1,
  kSetBufferTime = 4,
  kGetCheckPolicyFile = 5,
  kSetCheckPolicyFile = 6,
  kConstruct = 200,
  kCommand = 202,
  kTime = 300,
  kCurrentFps = 301,
  kBufferTime = 302,
  kBufferLength = 303,
  kLiveDelay = 304,
  kBytesLoaded = 305,
  kBytesTotal = 306,
  kDecodedFrames = 307,
  kVideoCodec = 311,
  kAudioCodec = 313,
  kNearNonce = 341,
  kFarNonce = 342,
  kInfo = 343,
  kAttach = 345,
  kMaxPauseBufferTime = 400,
  kSetMaxPauseBufferTime = 401,
  kBufferTimeMax = 410,
  kSetBufferTimeMax = 411,
  kBackBufferTime = 450,
  kSetBackBufferTime = 451,
  kBackBufferLength = 452,
  kStep = 453,
  kInBufferSeek = 454,
  kSetInBufferSeek = 455,
};

// A stream on a local connection buffers at least this long (ms).
constexpr uint32_t kScript2LocalMinBufferMs = 2000;
// At most this many values of a data message are decoded.
constexpr int kMaxDataValues = 64;

// Set once by the microphone's layer (a function pointer, no state).
std::atomic<Script2MicrophoneDeviceOf> microphoneDeviceOf{nullptr};

// The number properties every stream's prototype gets, with their getters.
struct NumberProperty {
  const char* name;
  uint32_t method;
};
constexpr NumberProperty kNumberProperties[] = {
    {"time", kTime},
    {"currentFps", kCurrentFps},
    {"bufferTime", kBufferTime},
    {"bufferLength", kBufferLength},
    {"liveDelay", kLiveDelay},
    {"bytesLoaded", kBytesLoaded},
    {"bytesTotal", kBytesTotal},
    {"decodedFrames", kDecodedFrames},
    {"videocodec", kVideoCodec},
    {"audiocodec", kAudioCodec},
};

// Handler names a data message may not call.
constexpr const char* kReservedDataNames[] = {
    "publish",       "play",        "receiveaudio",     "receivevideo", "pause",
    "seek",          "close",       "attachaudio",      "attachvideo",  "send",
    "call",          "onstatus",    "setbuffertime",    "play2",        "getbufferinfo",
    "onpeerconnect", "appendbytes", "appendbytesaction"};

// The "info" object's members, in order.
constexpr const char* kInfoNames[] = {"currentBytesPerSecond",  "byteCount",
                                      "maxBytesPerSecond",      "audioBytesPerSecond",
                                      "audioByteCount",         "videoBytesPerSecond",
                                      "videoByteCount",         "dataBytesPerSecond",
                                      "dataByteCount",          "droppedFrames",
                                      "playbackBytesPerSecond", "audioBufferByteLength",
                                      "videoBufferByteLength",  "dataBufferByteLength",
                                      "audioBufferLength",      "videoBufferLength",
                                      "dataBufferLength",       "SRTT",
                                      "audioLossRate",          "videoLossRate"};

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

bool isText(const Script2Value& v) {
  return v.kind() == kKindString || v.kind() == kKindName;
}
bool isNumber(const Script2Value& v) {
  return v.kind() == kKindInt || v.kind() == kKindDouble;
}

// Seconds to milliseconds for the time setters: negative gives 0.
uint32_t secondsToMs(double seconds) {
  const double ms = seconds * 1000.0;
  if (!(ms > 0)) return 0;
  return ms >= 4294967295.0 ? 4294967295u : uint32_t(ms);
}

// Objects a data message decodes to get their global class.
struct ClassGivingAmfHost final : amf::AmfHost {
  explicit ClassGivingAmfHost(Script2Runtime& rt) : rt(rt) {}
  void giveClass(Script2Object* o, const char* className) override {
    rt.host().setObjectClass(o, className);
  }
  Script2Runtime& rt;
};

NetStreamHost* streamHostOf(CorePlayer* player) {
  auto* core = player ? dynamic_cast<PlayerScriptCore*>(player->scriptCore()) : nullptr;
  return core ? core->netStreamHost() : nullptr;
}

// The core behind a script-2 stream object: the host's stream on the
// object's connection, the stream state the method table keeps, and the
// delivery of what the stream posts to the object.
class Script2StreamCore final : public NetStreamPeer,
                                public netconnection::Script2ConnectionStream {
 public:
  Script2StreamCore(CorePlayer* player, Script2Object* object, Script2Connection* connection)
      : player_(player),
        object_(player->collector(), gcGetWeakRef(object)),
        connection_(connection) {
    connection_->addStream(this);
  }
  ~Script2StreamCore() override {
    link_.reset();
    if (connection_) connection_->removeStream(this);
  }
  Script2StreamCore(const Script2StreamCore&) = delete;
  Script2StreamCore& operator=(const Script2StreamCore&) = delete;

  bool open(NetStreamHost* host) {
    link_ = host->open(this, *connection_, true);
    return link_ != nullptr;
  }
  // The stream's playback, while its connection lasts.
  NetStreamLink* link() const { return link_.get(); }

  // Script2ConnectionStream: the connection closed or went; the stream
  // plays no more.
  void connectionEnded() override {
    link_.reset();
    connection_ = nullptr;
  }

  // NetStreamPeer.
  void netStatus(const std::string& code, const std::string& level,
                 const std::string& description) override {
    Script2Object* o = object();
    if (!o) return;
    Script2Runtime& rt = player_->script2();
    Script2Value hold = Script2Value::fromObject(rt, o);
    // A play that failed stops before script hears of it.
    for (const char* failure :
         {"NetStream.Play.StreamNotFound", "NetStream.Play.Failed",
          "NetStream.Play.FileStructureInvalid", "NetStream.Play.NoSupportedTrackFound"})
      if (code == failure && link_) link_->close();
    Script2Value info =
        netconnection::script2StatusInfo(rt, code.c_str(), level.c_str(), description.c_str());
    bool called;
    {
      std::optional<SecurityContextScope> scope;
      if (SecurityContextTable* table = player_->securityContexts())
        scope.emplace(table, player_->script2ObjectContext(o));
      called = netconnection::callScript2Method(*player_, o, "onStatus", &info, 1);
    }
    // An error nobody took goes to the connection's dispatch (and from
    // there to System's). The handler may have closed the connection.
    if (!called && level == "error" && connection_) connection_->raiseStatus(info, true);
  }
  void dataMessage(const uint8_t* payload, size_t length, uint32_t timeMs) override;

  uint32_t bufferTimeMs = 0;
  uint32_t maxPauseBufferMs = 600000;
  uint32_t bufferTimeMaxMs = 0;
  uint32_t backBufferMs = 3000;
  bool checkPolicyFile = false;
  bool inBufferSeek = false;

  Script2Object* object() const {
    GCWeakRef* w = object_.get();
    return w ? static_cast<Script2Object*>(w->get()) : nullptr;
  }
  CorePlayer* player() const { return player_; }

 private:
  CorePlayer* player_;
  GCRoot<GCWeakRef> object_;
  Script2Connection* connection_;
  std::unique_ptr<NetStreamLink> link_;
};

void Script2StreamCore::dataMessage(const uint8_t* payload, size_t length, uint32_t) {
  Script2Object* o = object();
  if (!o || length > UINT32_MAX) return;
  Script2Runtime& rt = player_->script2();
  Script2Value hold = Script2Value::fromObject(rt, o);
  // The values stay on this stack (scanned) while the handler runs.
  Script2Value values[kMaxDataValues];
  int n = 0;
  {
    ClassGivingAmfHost host(rt);
    amf::AmfSerializer s(payload, uint32_t(length), rt, host, false);
    while (n < kMaxDataValues && s.stream().position() < int64_t(length)) {
      Script2Value v;
      s.serialize(v, false);
      if (s.stream().error()) break;
      values[n++] = v;
    }
  }
  if (n == 0 || !isText(values[0])) return;
  const std::string name = script2::toText(rt, values[0]);
  const std::string lower = lowerAscii(name);
  // The pictures' size and rate, from metadata under its exact name only.
  if (name == "onMetaData" && n > 1 && values[1].isObject() && link_) {
    auto number = [&](const char* key) {
      Script2Value v;
      Script2Object* owner = nullptr;
      if (!getMemberByName(rt, values[1].object(), key, &v, 0, &owner) || v.isUndefined())
        return std::nan("");
      return script2ToNumber(rt, v);
    };
    double rate = number("framerate");
    if (std::isnan(rate)) rate = number("videoframerate");
    const double width = number("width"), height = number("height");
    if (link_) link_->metaData(width, height, rate);
  }
  if (lower == "|rtmpsampleaccess") return;
  for (const char* r : kReservedDataNames)
    if (lower == r) return;
  std::optional<SecurityContextScope> scope;
  if (SecurityContextTable* table = player_->securityContexts())
    scope.emplace(table, player_->script2ObjectContext(o));
  netconnection::callScript2Method(*player_, o, name.c_str(), values + 1, uint32_t(n - 1));
}

void releaseStreamCore(Script2Object*, uintptr_t peer) {
  delete reinterpret_cast<Script2StreamCore*>(peer);
}

Script2StreamCore* coreOf(const Script2Value& v) {
  Script2Object* o = v.isObject() ? v.object() : nullptr;
  if (!o || o->kind() != kScript2NetStreamKind || !o->extras()) return nullptr;
  return reinterpret_cast<Script2StreamCore*>(o->extras()->nativePeer);
}

// A stream's pictures on a script-2 Video: the display the stream holds
// (weakly) and what the video asks of it. Dropping the source drops the
// display, so the stream shows on nothing from then on; nothing collected
// is touched then (the video may go in the collector's sweep).
class VideoDisplayOfStream final : public NetStreamVideoSink {
 public:
  explicit VideoDisplayOfStream(Script2VideoScreen& screen) : screen_(&screen) {}
  void cut() { screen_ = nullptr; }
  void showPicture(int32_t width, int32_t height, const uint32_t* pixels, int32_t stride, int32_t) override {
    width_ = width;
    height_ = height;
    if (screen_) screen_->showPicture(width, height, pixels, stride);
  }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  Script2VideoScreen* screen_;
  int32_t width_ = 0, height_ = 0;
};

class StreamVideoSource final : public Script2VideoSource {
 public:
  StreamVideoSource(CorePlayer& player, Script2Object* stream, Script2VideoScreen& screen)
      : stream_(player.collector(), gcGetWeakRef(stream)),
        display_(std::make_shared<VideoDisplayOfStream>(screen)) {}
  ~StreamVideoSource() override { display_->cut(); }
  bool attach(NetStreamLink& link) {
    link.attachVideo(display_);
    return true;
  }
  bool cameFrom(const Script2Object* o) const override { return o && stream() == o; }
  bool playing() override {
    Script2Object* o = stream();
    Script2StreamCore* core = o && o->kind() == kScript2NetStreamKind && o->extras()
                                  ? reinterpret_cast<Script2StreamCore*>(o->extras()->nativePeer)
                                  : nullptr;
    return core && core->link() && core->link()->playing();
  }
  int32_t width() override { return display_->width(); }
  int32_t height() override { return display_->height(); }

 private:
  Script2Object* stream() const {
    GCWeakRef* w = stream_.get();
    return w ? static_cast<Script2Object*>(w->get()) : nullptr;
  }
  GCRoot<GCWeakRef> stream_;
  std::shared_ptr<VideoDisplayOfStream> display_;
};

// A script-2 Video's source from a stream object (kind 16, with a core);
// null for any other object. A stream whose connection ended still is the
// video's source, showing nothing.
std::unique_ptr<Script2VideoSource> videoSourceOf(Script2Runtime& rt, Script2Object* o, Script2VideoScreen& screen,
                                                  bool) {
  auto* player = dynamic_cast<CorePlayer*>(&rt.host());
  if (!player || !o || o->kind() != kScript2NetStreamKind || !o->extras() ||
      o->extras()->destroyCallback != &releaseStreamCore)
    return nullptr;
  auto* core = reinterpret_cast<Script2StreamCore*>(o->extras()->nativePeer);
  auto source = std::make_unique<StreamVideoSource>(*player, o, screen);
  if (core && core->link()) source->attach(*core->link());
  return source;
}

// The number properties on the stream's prototype, once per prototype.
void registerNumberProperties(Script2Runtime& rt, Script2Object* stream) {
  Script2Object* proto = stream->getProto();
  if (!proto) return;
  Script2Value hold = Script2Value::fromObject(rt, proto);
  if (proto->findAccessorRecord(Script2Value::fromName(rt.intern("time")))) return;
  for (const NumberProperty& p : kNumberProperties) {
    Script2Value getter;
    makeNativeFunction(rt, kScript2NetStreamClass, p.method, false, &getter);
    proto->addProperty(Script2Value::fromName(rt.intern(p.name)), getter, Script2Value::null(), 0);
  }
}

void construct(NativeCallRecord* r, CorePlayer* player) {
  Script2Runtime& rt = *r->rt;
  Script2Object* o = r->arg(0).isObject() ? r->arg(0).object() : nullptr;
  // A fresh object only: one that is already a stream, or carries another
  // native peer, is left alone.
  if (!o || o->kind() != kObjectPlain || o->isFunction() ||
      (o->extras() && (o->extras()->nativePeer || o->extras()->destroyCallback)))
    return;
  Script2Object* nc = r->arg(1).isObject() ? r->arg(1).object() : nullptr;
  Script2Connection* connection = netconnection::script2ConnectionOf(nc);
  NetStreamHost* host = streamHostOf(player);
  // Streams of a script-2 server connection are not built: only the
  // local connection plays.
  if (!connection || !connection->connected() || connection->serverCore() || !host) return;
  auto core = std::make_unique<Script2StreamCore>(player, o, connection);
  if (!core->open(host)) return;
  o->setNativePeer(reinterpret_cast<uintptr_t>(core.release()));
  o->setNativeDestroyCallback(&releaseStreamCore);
  o->setKind(kScript2NetStreamKind);
  registerNumberProperties(rt, o);
}

// "play" on the local connection (arguments from 3: name, start ms,
// length ms): whether something plays.
bool play(NativeCallRecord* r, Script2StreamCore& core, NetStreamLink& link) {
  Script2Runtime& rt = *r->rt;
  CorePlayer* player = core.player();
  if (r->argc < 4) return false;
  const Script2Value& name = r->arg(3);
  NetStreamPlayRequest request;
  if (name.kind() == kKindNull) {
    // The appended-bytes mode is for content of version 10 on.
    if (player->getRootMovieVersion() <= 9) return false;
    request.appendedBytes = true;
  } else if (isText(name)) {
    request.name = script2::toText(rt, name);
    size_t i = 0;
    while (i < request.name.size() && (request.name[i] == ' ' || request.name[i] == '\t')) ++i;
    if (lowerAscii(request.name.substr(i, 11)) == "asfunction:") return false;
    // What the stream's content may not load plays nothing.
    Script2Object* o = core.object();
    SecurityContext* context = o ? player->script2ObjectContext(o) : nullptr;
    if (context) {
      if (const char* base = context->loadedUrl.url.text()) request.baseUrl = base;
      request.url = resolveScriptRequestUrl(request.name.c_str(), context);
      const int32_t verdict = player->checkUrlAccess(request.url.c_str(), context, 3, false, 2);
      if (verdict >= 2) return false;
    }
    if (isNumber(r->arg(4))) request.startMs = script2ToNumber(rt, r->arg(4));
    if (isNumber(r->arg(5))) request.lengthMs = script2ToNumber(rt, r->arg(5));
  } else {
    return false;
  }
  // A local stream buffers at least its minimum.
  core.bufferTimeMs = std::max(core.bufferTimeMs, kScript2LocalMinBufferMs);
  link.setBufferTime(core.bufferTimeMs);
  return link.play(request);
}

void command(NativeCallRecord* r, Script2StreamCore& core) {
  Script2Runtime& rt = *r->rt;
  NetStreamLink* link = core.link();
  if (!link || r->argc < 2) return;
  const std::string name = lowerAscii(script2::toText(rt, r->arg(1)));
  if (name == "play") {
    r->result = Script2Value::fromBoolean(play(r, core, *link));
  } else if (name == "play2" || name == "loadmetadata") {
    // The options' stream name and start (seconds), played as "play".
    Script2Object* options = r->arg(3).isObject() ? r->arg(3).object() : nullptr;
    Script2Value streamName, start;
    Script2Object* owner = nullptr;
    if (!options || !getMemberByName(rt, options, "streamName", &streamName, 0, &owner) ||
        !isText(streamName)) {
      r->result = Script2Value::fromBoolean(false);
      return;
    }
    getMemberByName(rt, options, "start", &start, 0, &owner);
    Script2Value args[5] = {r->arg(0), nativeText(rt, "play"), Script2Value::null(), streamName,
                            Script2Value()};
    int32_t argc = 4;
    if (isNumber(start)) {
      args[4] = Script2Value::fromNumber(rt, script2ToNumber(rt, start) * 1000.0);
      argc = 5;
    }
    NativeCallRecord again = *r;
    again.args = args;
    again.argc = argc;
    r->result = Script2Value::fromBoolean(play(&again, core, *link));
  } else if (name == "seek") {
    if (isNumber(r->arg(3)) && link->playing()) link->seek(script2ToNumber(rt, r->arg(3)));
  } else if (name == "pause") {
    if (!link->playing()) return;
    if (r->arg(3).kind() == kKindBoolean)
      toBoolean(rt, r->arg(3)) ? link->pause() : link->resume();
    else
      link->togglePause();
  }
  // "publish" and every other name go to a server: a local connection has
  // none to send them to.
}

void info(NativeCallRecord* r, NetStreamLink* link) {
  Script2Runtime& rt = *r->rt;
  const NetStreamStatistics s = link ? link->statistics() : NetStreamStatistics{};
  const double values[] = {s.allRate,
                           s.all,
                           0,
                           s.audioRate,
                           s.audio,
                           s.videoRate,
                           s.video,
                           s.dataRate,
                           s.data,
                           s.droppedFrames,
                           s.playbackRate,
                           s.bufferBytes[0],
                           s.bufferBytes[1],
                           s.bufferBytes[2],
                           s.bufferSeconds[0],
                           s.bufferSeconds[1],
                           s.bufferSeconds[2],
                           0,
                           0,
                           0};
  static_assert(sizeof(values) / sizeof(values[0]) == sizeof(kInfoNames) / sizeof(kInfoNames[0]));
  Script2Value o = Script2Value::newObject(rt);
  rt.host().setObjectClass(o.object(), "Object");
  for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i)
    o.object()->setMemberByName(kInfoNames[i], Script2Value::fromNumber(rt, values[i]));
  r->result = o;
}

}  // namespace script2_stream

using namespace script2_stream;

void script2NetStreamDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  auto* player = dynamic_cast<CorePlayer*>(&rt.host());
  if (!player) return;
  const uint32_t op = uint32_t(r->method);
  // The numeric argument of the setters, converted first.
  double number = 0;
  if (op == kSetBufferTime || op == kSetMaxPauseBufferTime || op == kSetBufferTimeMax ||
      op == kSetBackBufferTime)
    number = script2ToNumber(rt, r->arg(0));
  if (op == kConstruct) return construct(r, player);
  Script2StreamCore* core = coreOf(op == kCommand || op == kAttach ? r->arg(0) : r->self);
  NetStreamLink* link = core ? core->link() : nullptr;
  auto answer = [&](double v) { r->result = Script2Value::fromNumber(rt, v); };
  // The counts and codecs answer 0 without a stream, `time` too.
  switch (op) {
    case kTime:
      return answer(link ? link->time() : 0);
    case kCurrentFps:
      return answer(link ? link->currentFps() : 0);
    case kBytesLoaded:
      return answer(link ? std::trunc(link->bytesLoaded()) : 0);
    case kBytesTotal:
      return answer(link ? std::trunc(link->bytesTotal()) : 0);
    case kDecodedFrames:
      return answer(link ? link->decodedFrames() : 0);
    case kVideoCodec:
      return answer(link ? link->videoCodec() : 0);
    case kAudioCodec:
      return answer(link ? link->audioCodec() : 0);
    case kInfo:
      return info(r, link);
    default:
      break;
  }
  if (!core) return;
  switch (op) {
    case kClose:
      if (link) link->close();
      return;
    case kAttachAudio: {
      Script2Object* o = r->argc > 0 && r->arg(0).isObject() ? r->arg(0).object() : nullptr;
      const Script2MicrophoneDeviceOf deviceOf = microphoneDeviceOf.load();
      if (link) link->attachAudio(o && deviceOf ? deviceOf(o) : nullptr);
      return;
    }
    case kSetBufferTime: {
      // On the local connection at least the minimum.
      uint32_t ms = secondsToMs(number);
      if (ms <= kScript2LocalMinBufferMs) ms = kScript2LocalMinBufferMs;
      if (ms == core->bufferTimeMs) return;
      core->bufferTimeMs = ms;
      if (link) link->setBufferTime(ms);
      return;
    }
    case kBufferTime:
      return answer(core->bufferTimeMs / 1000.0);
    case kGetCheckPolicyFile:
      r->result = Script2Value::fromBoolean(core->checkPolicyFile);
      return;
    case kSetCheckPolicyFile:
      core->checkPolicyFile = toBoolean(rt, r->arg(0));
      return;
    case kCommand:
      return command(r, *core);
    case kBufferLength:
      return answer(link ? link->bufferLength() : 0);
    case kLiveDelay:
      // A local stream plays no unbuffered sound and queues nothing
      // unbuffered.
      return answer(0);
    case kNearNonce:
    case kFarNonce:
      r->result = nativeText(rt, "");
      return;
    case kAttach:
      // Only a stream of a server connection moves to another one.
      return;
    case kMaxPauseBufferTime:
      return answer(core->maxPauseBufferMs / 1000.0);
    case kSetMaxPauseBufferTime:
      core->maxPauseBufferMs = secondsToMs(number);
      return;
    case kBufferTimeMax:
      return answer(core->bufferTimeMaxMs / 1000.0);
    case kSetBufferTimeMax:
      // Taken only by a stream whose pace is not its file's own.
      if (link && link->takesBufferTimeMax()) {
        core->bufferTimeMaxMs = secondsToMs(number);
        link->setBufferTimeMax(core->bufferTimeMaxMs);
      }
      return;
    case kBackBufferTime:
      return answer(core->backBufferMs / 1000.0);
    case kSetBackBufferTime:
      core->backBufferMs = secondsToMs(number);
      if (link) link->setBackBufferTime(core->backBufferMs);
      return;
    case kBackBufferLength:
      return answer(link ? link->backBufferLength() : 0);
    case kStep:
      if (link && isNumber(r->arg(0)))
        link->step(int32_t(std::clamp(script2ToNumber(rt, r->arg(0)), -2e9, 2e9)));
      return;
    case kInBufferSeek:
      r->result = Script2Value::fromBoolean(link && link->inBufferSeek());
      return;
    case kSetInBufferSeek:
      core->inBufferSeek = toBoolean(rt, r->arg(0));
      if (link) link->setInBufferSeek(core->inBufferSeek);
      return;
    default:
      // 2 (cameras), 3 (send), 201 (a server's
      // stream id), 203 (the other engine's constructor), 340 and the
      // numbers the table leaves empty: nothing on a local stream.
      return;
  }
}

void setScript2MicrophoneDevices(Script2MicrophoneDeviceOf finder) {
  script2_stream::microphoneDeviceOf.store(finder);
}

void installScript2NetStreams() {
  netconnection::installScript2NetConnection();
  setFamilyDispatcher(kScript2NetStreamClass, &script2NetStreamDispatch);
  addScript2VideoSourceMaker(&videoSourceOf);
}

}  // namespace tq::stream
