// NetStream natives: the stream opened on its connection's link, the play
// family checked here and handed to the host, the stream's status events
// dispatched as "netStatus" (a local file's end is its
// "NetStream.Play.Stop").
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "NetConnection.native.h"
#include "NetStream.native.h"
#include "api/library/media/Microphone.native.h"
#include "api/library/media/camera_natives.h"
#include "api/library/media/sound_transform_objects.h"
#include "api/library/utils/Utils.native.h"
#include "gc/collector/collector.h"
#include "net_connection_host.h"
#include "net_keep_alive.h"
#include "player/core/player/core_player.h"
#include "player/core/security/url_access.h"
#include "player/display/events/event_dispatcher.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "sound/natives/sound_transform.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "netbase/security/context_table.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/pool/abc_names.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "netbase/security/access.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr uint32_t kStreamSecurityErrorClass = 24;  // the builtin library's
constexpr int32_t kStreamNotConnected = 2126;
constexpr int32_t kStreamConnectFailed = 2129;
constexpr int32_t kStreamInvalidParameter = 2004;
constexpr int32_t kStreamInvalid = 2154;
constexpr int32_t kStreamAsfunction = 2157;
constexpr int32_t kStreamWrongSequence = 2037;
constexpr uint32_t kStreamInfoClass = 702;
constexpr uint32_t kMonitorEventClass = 492;
constexpr uint32_t kDataEventClass = 491;
constexpr uint32_t kStreamEventClass = 315;
// A data message carries at most this many values.
constexpr int32_t kMaxDataValues = 64;
// Handler names a stream's data never calls (compared without case).
constexpr const char* kReservedDataNames[] = {
    "publish", "play",  "receiveaudio", "receivevideo",  "pause",   "seek",        "close",
    "attachaudio", "attachvideo", "send", "call", "onstatus", "setbuffertime", "play2",
    "getbufferinfo", "onpeerconnect", "appendbytes", "appendbytesaction"};

// Seconds from script as the stream keeps them: milliseconds, 0 for a
// negative (or not a number) time, at most the largest 32-bit count.
uint32_t streamMs(double seconds) {
  const double ms = std::trunc(seconds * 1000.0);
  if (!(ms > 0)) return 0;
  return ms > 4294967295.0 ? 4294967295u : uint32_t(ms);
}

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// The AMF0 values of a data payload, at most `limit`: decoding stops at
// the end or at the first value that cannot be read.
int32_t decodeDataValues(Toplevel* top, const std::string& payload, Atom* values, int32_t limit) {
  ScriptCore* core = top->core();
  ByteArrayObject* in = byteArrayClassOf(top)->constructNoArgs();
  ByteArray& b = in->bytes();
  if (!payload.empty()) b.write(payload.data(), uint32_t(payload.size()));
  b.setPosition(0);
  int32_t n = 0;
  TryFrame frame;
  frame.beginTry(core);
  try {
    while (n < limit && b.bytesAvailable() > 0) {
      const Atom v = top->readObject(0, in);
      values[n++] = v;
    }
    frame.endTry();
  } catch (const ScriptException& x) {
    frame.beginCatch();
    Exception* e = x.exception;
    frame.endTry();
    if (e->flags() & Exception::kNotCatchableByScript) core->throwException(e);
    core->setCurrentException(nullptr);
  }
  return n;
}
// AMF0's marker for a value that follows in AMF3.
constexpr uint8_t kAmf0SwitchToAmf3 = 0x11;
// A local stream buffers at least this long (ms).
constexpr uint32_t kLocalMinBufferMs = 2 * 1000;  // two seconds

String* streamText(ScriptCore* core, const std::string& text) {
  return core->newStringUTF8(text.data(), int32_t(text.size()));
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  for (const char* p = prefix; *p; ++p, ++i)
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != *p) return false;
  return true;
}

// Whether code of `viewer` may see what code of `owner` made (code outside
// any movie sees and is seen by everything).
bool codeMaySee(PlayerScriptCore* core, GCTraceableObject* viewer, GCTraceableObject* owner) {
  SecurityContext* from = core->securityContextOfCode(viewer);
  SecurityContext* to = core->securityContextOfCode(owner);
  if (!from || !to || from == to) return true;
  return sandboxAccessCheck(from, to, false);
}

// "netStreamCreate" with the new stream to each monitor that may see it, in
// the order the monitors were made.
void tellMonitors(Toplevel* top, NetStreamObject* stream) {
  auto* core = static_cast<PlayerScriptCore*>(top->core());
  CorePlayer* player = core->player();
  NetMonitorRegistry* registry = player ? player->netMonitorRegistry() : nullptr;
  if (!registry) return;
  // Held from marking only, and that is enough: every monitor is an event
  // dispatcher, which its constructor makes sticky, so the zero-count reap
  // never frees one while script run over the snapshot drops it.
  PointerList<void> monitors(core->collector());
  registry->snapshot(monitors);
  GCTraceableObject* streamCode = core->codeContextObject(core->currentCodeContext());
  for (uint32_t i = 0; i < monitors.length(); ++i) {
    auto* monitor = static_cast<NetMonitorObject*>(monitors.get(i));
    if (!codeMaySee(core, monitor->creatorCode(), streamCode)) continue;
    if (!monitor->dispatcher()->hasEventListener(internEventType("netStreamCreate"))) continue;
    Atom argv[5] = {kNullObjectAtom, core->internStringUTF8("netStreamCreate")->toAtom(), kFalseAtom, kFalseAtom,
                    stream->toAtom()};
    Atom made = core->apiClass(top, kMonitorEventClass)->construct(4, argv);
    auto* event = static_cast<EventObject*>(atomPointer(made));
    if (event->event()) monitor->dispatcher()->dispatchEvent(*event->event());
  }
}

}  // namespace

NetMonitorObject::NetMonitorObject(DispatchTable* table, ScriptObject* delegate)
    : EventDispatcherObject(table, delegate) {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  creatorCode_.set(core->collector(), this, core->codeContextObject(core->currentCodeContext()));
  if (CorePlayer* player = core->player(); player && player->netMonitorRegistry()) {
    player->netMonitorRegistry()->add(this);
    player_ = player;
    playerSerial_ = player->serial();
  }
}

NetMonitorObject::~NetMonitorObject() {
  // A monitor swept while its player runs leaves the registry; one that
  // goes with the player leaves its entry to the registry's own end.
  // (Nothing here reads the core: in a sweep its objects may be gone.)
  if (!playerSerial_ || !CorePlayer::isAlive(playerSerial_)) return;
  if (!player_->deleting() && !player_->closing() && player_->netMonitorRegistry())
    player_->netMonitorRegistry()->remove(this);
}

bool NetMonitorObject::gcTrace(Collector* c, size_t cursor) {
  creatorCode_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

pc::ObjectHandle NetMonitorObject::listStreams() {
  Toplevel* top = toplevel();
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  auto* streamClass = core->apiClass(top, kNetStreamClassNumber);
  PointerList<void> streams(core->collector());
  if (NetInstanceList* all = netInstances(top, kNetStreamClassNumber, false)) all->copy(streams);
  // The player's live connections: a closed one's streams ended with it.
  PointerList<void> connections(core->collector());
  if (NetInstanceList* all = netInstances(top, kNetConnectionClassNumber, false)) all->copy(connections);
  std::vector<const void*> live;
  for (uint32_t i = 0; i < connections.length(); ++i)
    if (NetConnectionLink* link = static_cast<NetConnectionObject*>(connections.get(i))->link(); link && link->connected())
      live.push_back(link);
  GCTraceableObject* caller = core->codeContextObject(core->currentCodeContext());
  VectorInstanceBase* out = newVectorOf(top, streamClass, 0);
  uint32_t n = 0;
  for (uint32_t i = 0; i < streams.length(); ++i) {
    auto* stream = static_cast<NetStreamObject*>(streams.get(i));
    // Every stream opened on a connection still open, in the order made.
    if (!stream->opened() || !codeMaySee(core, caller, stream->connectionCode())) continue;
    if (std::none_of(live.begin(), live.end(), [stream](const void* link) { return stream->openedOn(link); })) continue;
    out->setAtNumberIndexAtom(double(n++), stream->toAtom());
  }
  return pc::handleOf<pc::ObjectHandle>(out);
}

uint64_t followingNetStreamSerial(uint64_t previous) {
  constexpr uint64_t kLast = (uint64_t(1) << 53) - 1;
  return previous >= kLast ? 0 : previous + 1;
}

uint64_t takeNetStreamSerial() {
  static std::atomic<uint64_t> last{0};
  uint64_t previous = last.load(std::memory_order_relaxed);
  while (!last.compare_exchange_weak(previous, followingNetStreamSerial(previous), std::memory_order_relaxed)) {
  }
  return followingNetStreamSerial(previous);
}

NetStreamObject::~NetStreamObject() {
  // Its weak entry in the player's list reads null from now on.
  link_.reset();
  client_ = nullptr;
}

bool NetStreamObject::gcTrace(Collector* c, size_t cursor) {
  client_.trace(c);
  connectionCode_.trace(c);
  return NetBridgeObject::gcTrace(c, cursor);
}

void NetStreamObject::_open(api::glint_net::NetConnection connection, String* peerID) {
  Toplevel* top = toplevel();
  throwIfNull(this, connection.p, "connection");
  auto* nc = dynamic_cast<NetConnectionObject*>(static_cast<ScriptObject*>(connection.p));
  NetConnectionLink* connectionLink = nc ? nc->link() : nullptr;
  if (!connectionLink || !connectionLink->connected()) top->throwArgumentError(kStreamNotConnected);
  // A server's connection has only its own streams; a peer-to-peer one
  // also direct peer streams (groups' multicast streams are not carried).
  if (connectionLink->protocol() == "rtmfp") {
    if (!peerID) top->throwArgumentError(kStreamConnectFailed, {streamText(core(), "null")});
    if (startsWithNoCase(utf8Text(peerID), "g:")) top->throwArgumentError(kStreamConnectFailed, {peerID});
  } else if (peerID && utf8Text(peerID) != "connectToVantor") {
    top->throwArgumentError(kStreamConnectFailed, {peerID});
  }
  const Atom args[3] = {toAtom(), nc->toAtom(), peerID ? peerID->toAtom() : kUndefinedAtom};
  invokeCommand(kStreamOpen, 3, args);
}

void NetStreamObject::openOn(ScriptObject* connection, Atom peerID) {
  Toplevel* top = toplevel();
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  // Opened once, on a connected NetConnection; anything else does nothing.
  auto* nc = dynamic_cast<NetConnectionObject*>(connection);
  NetConnectionLink* connectionLink = nc ? nc->link() : nullptr;
  if (link_ || !connectionLink || !connectionLink->connected()) return;
  objectEncoding_ = nc->get_objectEncoding();
  local_ = connectionLink->uri() == "null";
  NetStreamHost* host = core->netStreamHost();
  // The server's own stream, or a direct peer stream (a publisher to
  // direct connections, one made for a peer that reached this end, or one
  // that plays from the peer it names).
  const std::string peerSpec = atomIsString(peerID) ? utf8Text(core->atomToString(peerID)) : std::string();
  const bool peerStream = !local_ && !peerSpec.empty() && peerSpec != "connectToVantor" &&
                          connectionLink->protocol() == "rtmfp";
  if (host) link_ = peerStream ? host->openPeer(this, *connectionLink, peerSpec) : host->open(this, *connectionLink, local_);
  // A peer's stream lives while its peer may play from it: script need
  // hold no reference.
  if (link_ && peerSpec == "LocalPublisher") keepWhilePlaying();
  if (link_ && !soundTransform_.isIdentity()) link_->setSoundTransform(soundTransform_);
  if (link_) {
    link_->setBackBufferTime(backBufferMs_);
    link_->setInBufferSeek(inBufferSeek_);
  }
  if (!link_) top->throwArgumentError(kStreamNotConnected);
  connectionLink_ = connectionLink;
  connectionCode_.set(core->collector(), this, nc->creatorCode());
  // The stream's data and status run as the code that made it (the
  // bridge's creator record).
  SecurityContext* context = core->securityContextOfCode(creatorCode());
  movieVersion_ = context ? context->version : (core->player() ? core->player()->getRootMovieVersion() : 0);
  if (NetInstanceList* all = netInstances(top, kNetStreamClassNumber, true)) all->add(this);
  tellMonitors(top, this);
}

NetStreamLink& NetStreamObject::live() {
  if (!link_) toplevel()->throwError(builtin_classes::kError, kStreamInvalid);
  return *link_;
}

void NetStreamObject::keepWhilePlaying() {
  if (!keep_) keep_ = std::make_unique<KeepAlive>(core()->collector(), this);
}

void NetStreamObject::play(int32_t count, const uint64_t* args) {
  throwIfTooFewArguments(this, count, 1);
  live();
  // The name, then the start and length in milliseconds, then reset: as
  // many as were given.
  const Atom* given = reinterpret_cast<const Atom*>(args);
  Atom argv[7] = {toAtom(), core()->internStringUTF8("play")->toAtom(), kNullObjectAtom};
  const int32_t n = std::min<int32_t>(count, 4);
  for (int32_t i = 0; i < n; ++i) {
    const Atom a = given[i];
    const bool seconds = (i == 1 || i == 2) && atomIsNumber(a);
    argv[3 + i] = seconds ? atomFromDouble(core()->collector(), atomToNumber(a) * 1000.0) : a;
  }
  invokeCommand(kStreamCall, 3 + n, argv);
}

bool NetStreamObject::checkStreamUrl(NetStreamPlayRequest& request, bool raise) {
  Toplevel* top = toplevel();
  auto* script = static_cast<PlayerScriptCore*>(core());
  void* code = script->currentCodeContext();
  SecurityContext* context = code ? script->securityContextOfCode(code) : nullptr;
  if (!context) return true;
  // Beside the asking movie: a relative name from content that came over
  // http is a URL on its server.
  request.url = resolveScriptRequestUrl(request.name.c_str(), context);
  // What the asking content may not load plays nothing: the refusal is the
  // caller's SecurityError. A stream's load is a media load, checked and
  // held as a Sound's is. The loader's own refusals of the text (verdict
  // 0) leave the stream to find nothing there.
  CorePlayer* player = script->player();
  const int32_t verdict = player ? player->checkUrlAccess(request.url.c_str(), context, 3, false, 2) : 0;
  if (verdict < int32_t(ViolationKind::kSandbox) || verdict > int32_t(ViolationKind::kUserInteraction)) return true;
  if (raise) {
    const char* caller = context->rootUrl().url.text();
    throwSecurityViolation(top, ViolationKind(verdict), "NetStream.play", caller ? caller : "", request.url.c_str());
  }
  return false;
}

void NetStreamObject::playNamed(int32_t count, const Atom* argv) {
  Toplevel* top = toplevel();
  NetStreamLink& link = live();
  const Atom name = count > 0 ? argv[0] : kUndefinedAtom;
  const bool nullName = atomIsNull(name) || atomIsUndefinedWord(name);
  // Appended bytes take no name; a playing stream cannot switch to them.
  if (link.appendMode() && !nullName) top->throwTypeError(kStreamInvalidParameter);
  if (nullName && link.playing() && !link.appendMode()) top->throwTypeError(kStreamInvalidParameter);
  NetStreamPlayRequest request;
  request.appendedBytes = nullName;
  ByteArrayObject* given = nullName ? nullptr : ByteArrayObject::asByteArray(name);
  if (given && local_) {
    // A data-input object holds the whole file: its available bytes are
    // read out of it now, as readBytes would.
    ByteArray& b = given->bytes();
    const uint32_t available = b.bytesAvailable();
    request.fromBytes = true;
    request.bytes.assign(b.readableData() + b.position(), b.readableData() + b.position() + available);
    b.setPosition(b.position() + available);
  } else if (!nullName) {
    String* text = top->core()->atomToString(name);
    request.name = utf8Text(text);
    if (local_ && startsWithNoCase(request.name, "asfunction:"))
      top->throwError(kStreamSecurityErrorClass, kStreamAsfunction, {text});
    if (local_) checkStreamUrl(request, true);
  }
  if (count > 1 && atomIsNumber(argv[1])) request.startMs = atomToNumber(argv[1]);
  if (count > 2 && atomIsNumber(argv[2])) request.lengthMs = atomToNumber(argv[2]);
  request.baseUrl = static_cast<PlayerScriptCore*>(core())->currentContentUrl();
  request.softwareOnly = !useHardwareDecoder_;
  // A local stream's resource is the URL the name resolved to.
  resourceName_ = request.url.empty() ? request.name : request.url;
  played_ = true;
  // The data of an earlier play is not this one's.
  metaData_.clear();
  xmpData_.clear();
  audioAccess_ = videoAccess_ = false;
  // Rooted until the stream ends, fails or closes: a play that fails still
  // has its error event due.
  keepWhilePlaying();
  link.play(request);
}

namespace {

// The options object of play2 and preloadEmbeddedData, or null when the
// argument is not an object.
ScriptObject* streamOptions(Atom a) {
  return atomIsObject(a) && !atomIsNull(a) ? static_cast<ScriptObject*>(atomPointer(a)) : nullptr;
}

}  // namespace

void NetStreamObject::play2(int32_t count, const uint64_t* args) {
  throwIfTooFewArguments(this, count, 1);
  const Atom argv[4] = {toAtom(), core()->internStringUTF8("play2")->toAtom(), kNullObjectAtom,
                        reinterpret_cast<const Atom*>(args)[0]};
  invokeCommand(kStreamCall, 4, argv);
}

void NetStreamObject::playWithOptions(Atom given) {
  ScriptObject* options = streamOptions(given);
  if (!options) return;
  Toplevel* top = toplevel();
  const Atom name = top->getPublicProperty(options->toAtom(), "streamName");
  const Atom transition = top->getPublicProperty(options->toAtom(), "transition");
  const bool stop = atomIsString(transition) && utf8Text(static_cast<String*>(atomPointer(transition))) == "stop";
  const bool named = !atomIsNull(name) && !atomIsUndefinedWord(name);
  if (!atomIsString(name) && !(stop && named)) return;
  live();
  // A local stream has no playlist to switch in: a string name plays from
  // the options' start (seconds), through play's own checks.
  if (!atomIsString(name)) return;
  const Atom start = top->getPublicProperty(options->toAtom(), "start");
  const Atom argv[2] = {name, atomIsNumber(start) ? atomFromDouble(core()->collector(), atomToNumber(start) * 1000.0)
                                                  : start};
  playNamed(atomIsNumber(start) ? 2 : 1, argv);
}

void NetStreamObject::preloadEmbeddedData(int32_t count, const uint64_t* args) {
  throwIfTooFewArguments(this, count, 1);
  const Atom argv[4] = {toAtom(), core()->internStringUTF8("loadMetadata")->toAtom(), kNullObjectAtom,
                        reinterpret_cast<const Atom*>(args)[0]};
  invokeCommand(kStreamCall, 4, argv);
}

void NetStreamObject::preloadWithOptions(Atom given) {
  ScriptObject* options = streamOptions(given);
  if (!options) return;
  NetStreamLink& link = live();
  if (link.appendMode()) toplevel()->throwTypeError(kStreamInvalidParameter);
  if (!local_) toplevel()->throwError(builtin_classes::kError, kStreamWrongSequence);
  preloading_ = true;
  // The options' file: its data messages ahead of its pictures, then
  // onPlayStatus; a name that is no string loads nothing.
  Toplevel* top = toplevel();
  const Atom name = top->getPublicProperty(options->toAtom(), "streamName");
  if (!atomIsString(name)) return;
  NetStreamPlayRequest request;
  request.name = utf8Text(static_cast<String*>(atomPointer(name)));
  if (startsWithNoCase(request.name, "asfunction:"))
    top->throwError(kStreamSecurityErrorClass, kStreamAsfunction, {static_cast<String*>(atomPointer(name))});
  request.baseUrl = static_cast<PlayerScriptCore*>(core())->currentContentUrl();
  // What the asking content may not load, it does not preload either: no
  // error, no event.
  if (!checkStreamUrl(request, false)) return;
  resourceName_ = request.url.empty() ? request.name : request.url;
  metaData_.clear();
  xmpData_.clear();
  keepWhilePlaying();
  link.preload(request);
}

bool NetStreamObject::get_useHardwareDecoder() {
  live();
  return useHardwareDecoder_;
}

void NetStreamObject::set_useHardwareDecoder(bool value) {
  live();
  // The decoders are chosen when the stream first plays.
  if (played_) toplevel()->throwError(builtin_classes::kError, kStreamWrongSequence);
  useHardwareDecoder_ = value;
}

api::glint_net::NetStreamInfo NetStreamObject::get_info() {
  live();
  const Atom made = invokeCommand(kStreamGetInfo, 0, nullptr);
  return pc::handleOf<api::glint_net::NetStreamInfo>(static_cast<ScriptObject*>(atomPointer(made)));
}

Atom NetStreamObject::makeInfo() {
  NetStreamLink& link = live();
  ScriptCore* core = this->core();
  Toplevel* top = toplevel();
  const double loaded = link.bytesLoaded();
  // Losses and round trips are for server and peer streams; a local
  // stream reports what it read, how fast, and what it holds.
  double numbers[20] = {};
  const NetStreamStatistics st = link.statistics();
  numbers[0] = st.allRate;                // currentBytesPerSecond
  numbers[1] = std::max(loaded, st.all);  // byteCount
  numbers[2] = st.allActiveRate;          // maxBytesPerSecond
  numbers[3] = st.audioRate;
  numbers[4] = st.audio;  // audioByteCount
  numbers[5] = st.videoRate;
  numbers[6] = st.video;  // videoByteCount
  numbers[7] = st.dataRate;
  numbers[8] = st.data;  // dataByteCount
  numbers[9] = st.playbackRate;
  numbers[10] = st.droppedFrames;
  for (int kind = 0; kind < 3; ++kind) {
    numbers[11 + kind] = st.bufferBytes[kind];    // audio, video, dataBufferByteLength
    numbers[14 + kind] = st.bufferSeconds[kind];  // audio, video, dataBufferLength
  }
  Atom argv[26];
  argv[0] = kNullObjectAtom;
  for (int i = 0; i < 20; ++i) argv[1 + i] = atomFromDouble(core->collector(), numbers[i]);
  argv[21] = retainedValue(metaData_, "onmetadata");
  argv[22] = retainedValue(xmpData_, "onxmpdata");
  argv[23] = kNullObjectAtom;  // uri
  argv[24] = resourceName_.empty() ? kNullObjectAtom : streamText(core, resourceName_)->toAtom();
  argv[25] = local_ ? kFalseAtom : kTrueAtom;  // a local source is never live
  return static_cast<PlayerScriptCore*>(core)->apiClass(top, kStreamInfoClass)->construct(25, argv);
}

api::glint_media::SoundTransform NetStreamObject::get_soundTransform() {
  live();
  return pc::handleOf<api::glint_media::SoundTransform>(newSoundTransformOf(this, soundTransform_));
}

void NetStreamObject::set_soundTransform(api::glint_media::SoundTransform value) {
  if (!value.p) return;
  live();
  soundTransform_ = soundTransformRecordOf(this, static_cast<ScriptObject*>(value.p));
  if (link_) link_->setSoundTransform(soundTransform_);
}

namespace {

// A command by name of this stream: the stream, the name, no responder,
// then the one argument when given, then the stream's time in
// milliseconds.
void namedStreamCommand(NetStreamObject* stream, const char* name, const Atom* value, double timeMs) {
  ScriptCore* core = stream->core();
  const Atom time = atomFromDouble(core->collector(), timeMs);
  Atom argv[5] = {stream->toAtom(), core->internStringUTF8(name)->toAtom(), kNullObjectAtom};
  int32_t n = 3;
  if (value) argv[n++] = *value;
  argv[n++] = time;
  stream->invokeCommand(kStreamCall, n, argv);
}

}  // namespace

void NetStreamObject::pause() {
  live();
  namedStreamCommand(this, "pause", &kTrueAtom, get_time() * 1000.0);
}

void NetStreamObject::resume() {
  live();
  namedStreamCommand(this, "pause", &kFalseAtom, get_time() * 1000.0);
}

void NetStreamObject::togglePause() {
  live();
  // No new state: the stream toggles.
  namedStreamCommand(this, "pause", nullptr, get_time() * 1000.0);
}

void NetStreamObject::seek(double offset) {
  live();
  const Atom ms = atomFromDouble(core()->collector(), offset * 1000.0);
  Atom argv[4] = {toAtom(), core()->internStringUTF8("seek")->toAtom(), kNullObjectAtom, ms};
  invokeCommand(kStreamCall, 4, argv);
}

void NetStreamObject::step(int32_t frames) {
  live();
  const Atom n = atomFromDouble(core()->collector(), double(frames));
  Atom argv[4] = {toAtom(), core()->internStringUTF8("step")->toAtom(), kNullObjectAtom, n};
  invokeCommand(kStreamStep, 4, argv);
}

void NetStreamObject::close() { invokeCommand(kStreamClose, 0, nullptr); }

pc::Value NetStreamObject::invoke(uint32_t command, int32_t count, const uint64_t* args) {
  return pc::Value::fromWord(invokeCommand(command, count, reinterpret_cast<const Atom*>(args)));
}

pc::Value NetStreamObject::invokeWithArgsArray(uint32_t command, builtin::Array args) {
  return pc::Value::fromWord(invokeCommandWithArray(command, static_cast<ArrayObject*>(args.p)));
}

Atom NetStreamObject::runCommand(uint32_t command, int32_t count, const Atom* args) {
  ScriptCore* core = this->core();
  auto arg = [&](int32_t i) { return i < count ? args[i] : kUndefinedAtom; };
  auto number = [&](double v) { return atomFromDouble(core->collector(), v); };
  switch (command) {
    case kStreamClose:
      if (link_) link_->close();
      {
        // Released last: this may be the only thing holding the object.
        std::unique_ptr<KeepAlive> keep = std::move(keep_);
      }
      return kUndefinedAtom;
    case kStreamSetBufferTime:
      setBufferTimeMs(atomToNumber(arg(0)));
      return kUndefinedAtom;
    case kStreamGetCheckPolicyFile:
      return checkPolicyFile_ ? kTrueAtom : kFalseAtom;
    case kStreamSetCheckPolicyFile:
      checkPolicyFile_ = atomToBoolean(arg(0));
      return kUndefinedAtom;
    case kStreamCall:
    case kStreamOpen: {
      // The stream these commands are for comes first: another object's
      // command is none of this stream's.
      if (arg(0) != toAtom()) return kUndefinedAtom;
      if (command == kStreamOpen) {
        const Atom c = arg(1);
        openOn(atomIsObject(c) && !atomIsNull(c) ? static_cast<ScriptObject*>(atomPointer(c)) : nullptr, arg(2));
        return kUndefinedAtom;
      }
      if (!atomIsString(arg(1))) return kUndefinedAtom;
      const std::string name = lowerAscii(utf8Text(static_cast<String*>(atomPointer(arg(1)))));
      runNamedCommand(name, count > 3 ? count - 3 : 0, count > 3 ? args + 3 : nullptr);
      return kUndefinedAtom;
    }
    case kStreamGetTime:
      return number(link_ ? link_->time() : 0);
    case kStreamGetCurrentFps:
      return number(link_ ? link_->currentFps() : 0);
    case kStreamGetBufferTime:
      return number(double(bufferTimeMs_) / 1000.0);
    case kStreamGetBufferLength:
      return number(link_ ? link_->bufferLength() : 0);
    case kStreamGetBytesLoaded:
      return number(link_ ? std::trunc(link_->bytesLoaded()) : 0);
    case kStreamGetBytesTotal:
      return number(link_ ? std::trunc(link_->bytesTotal()) : 0);
    case kStreamGetDecodedFrames:
      return number(link_ ? link_->decodedFrames() : 0);
    case kStreamGetVideoCodec:
      return number(link_ ? link_->videoCodec() : 0);
    case kStreamGetAudioCodec:
      return number(link_ ? link_->audioCodec() : 0);
    case kStreamGetLiveDelay:
      // What a server stream at a buffer time of 0 holds, not yet due.
      return number(link_ ? link_->liveDelay() : 0);
    case kStreamGetMaxPauseBufferTime:
      return number(double(maxPauseBufferMs_) / 1000.0);
    case kStreamSetMaxPauseBufferTime:
      maxPauseBufferMs_ = streamMs(atomToNumber(arg(0)));
      return kUndefinedAtom;
    case kStreamGetBufferTimeMax:
      return number(double(bufferTimeMaxMs_) / 1000.0);
    case kStreamSetBufferTimeMax:
      // Taken for a buffered stream that plays appended bytes, a server's
      // stream or nothing yet (a file's own pace sets its buffer).
      if (bufferTimeMs_ != 0 && (!played_ || (link_ && link_->takesBufferTimeMax()))) {
        bufferTimeMaxMs_ = streamMs(atomToNumber(arg(0)));
        if (link_) link_->setBufferTimeMax(bufferTimeMaxMs_);
      }
      return kUndefinedAtom;
    case kStreamGetBackBufferTime:
      return number(double(backBufferMs_) / 1000.0);
    case kStreamSetBackBufferTime:
      backBufferMs_ = streamMs(atomToNumber(arg(0)));
      if (link_) link_->setBackBufferTime(backBufferMs_);
      return kUndefinedAtom;
    case kStreamGetBackBufferLength:
      // What played is kept for seeking back only while in-buffer seeking
      // is in force.
      return number(link_ ? link_->backBufferLength() : 0);
    case kStreamStep: {
      // The frame count (argument 3) as a number; NaN and 0 step nowhere.
      const double frames = atomToNumber(arg(3));
      if (link_ && std::isfinite(frames) && frames != 0)
        link_->step(int32_t(std::clamp(std::trunc(frames), -2147483648.0, 2147483647.0)));
      return kUndefinedAtom;
    }
    case kStreamGetInBufferSeek:
      // Whether seeks and steps stay inside the buffer now (a file seeks
      // in its source; a null connection allows it never).
      return link_ && link_->inBufferSeek() ? kTrueAtom : kFalseAtom;
    case kStreamSetInBufferSeek:
      inBufferSeek_ = atomToBoolean(arg(0));
      if (link_) link_->setInBufferSeek(inBufferSeek_);
      return kUndefinedAtom;
    case kStreamGetFarID:
      return streamText(core, link_ ? link_->farId() : std::string())->toAtom();
    case kStreamGetNearNonce:
    case kStreamGetFarNonce:
      // The session nonces are not kept for streams.
      return streamText(core, "")->toAtom();
    case kStreamGetInfo:
      return makeInfo();
    default:
      return kUndefinedAtom;
  }
}

void NetStreamObject::runNamedCommand(const std::string& name, int32_t count, const Atom* args) {
  auto arg = [&](int32_t i) { return i < count ? args[i] : kUndefinedAtom; };
  if (name == "play") {
    playNamed(count, args);
  } else if (name == "play2") {
    playWithOptions(arg(0));
  } else if (name == "loadmetadata") {
    preloadWithOptions(arg(0));
  } else if (name == "seek") {
    // Milliseconds; a local stream seeks only to a number (NaN is 0).
    NetStreamLink& link = live();
    if (!atomIsNumber(arg(0))) return;
    const double ms = atomToNumber(arg(0));
    link.seek(std::isnan(ms) ? 0.0 : ms / 1000.0);
  } else if (name == "pause") {
    // The new state; without a boolean the stream toggles.
    NetStreamLink& link = live();
    const Atom state = arg(0);
    if (state == kTrueAtom)
      link.pause();
    else if (state == kFalseAtom)
      link.resume();
    else
      link.togglePause();
  }
  // Any other name would go to the server of a server stream; a local
  // stream has none to tell.
}

String* NetStreamObject::get_farID() {
  return streamText(core(), link_ ? link_->farId() : std::string());
}

String* NetStreamObject::get_nearNonce() { return streamText(core(), ""); }

String* NetStreamObject::get_farNonce() { return streamText(core(), ""); }

builtin::Array NetStreamObject::get_peerStreams() {
  ArrayObject* out = newArrayOf(toplevel());
  uint32_t n = 0;
  if (link_)
    link_->forEachPeerStream([&](NetStreamPeer* peer) {
      if (auto* s = dynamic_cast<NetStreamObject*>(peer)) out->setUintProperty(n++, s->toAtom());
    });
  return pc::handleOf<builtin::Array>(out);
}

bool NetStreamObject::onPeerConnect(NetStreamPeer* subscriber) {
  auto* other = dynamic_cast<NetStreamObject*>(subscriber);
  if (!other) return false;
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  Toplevel* top = toplevel();
  // Without a client the stream answers itself (a subclass may override
  // onPeerConnect).
  ScriptObject* client = client_.get() ? client_.get() : this;
  bool accepted = true;
  PlayerScriptCore::RunAsCode asCreator(core, creatorCode());
  PlayerScriptCore::TimeoutGuard guard(core);
  TryFrame frame;
  frame.beginTry(core);
  try {
    // Only the boolean false refuses; no method, or any other answer,
    // lets the peer play.
    const Atom fn = top->getPublicProperty(client->toAtom(), "onPeerConnect");
    if (atomIsObject(fn) && !atomIsNull(fn) && ScriptObject::isFunction(static_cast<ScriptObject*>(atomPointer(fn)))) {
      Atom argv[2] = {client->toAtom(), other->toAtom()};
      accepted = static_cast<ScriptObject*>(atomPointer(fn))->call(1, argv) != kFalseAtom;
    }
    frame.endTry();
  } catch (const ScriptException& x) {
    core->reportCaughtError(frame, x);
  }
  return accepted;
}

void NetStreamObject::dispose() {
  close();
}

void NetStreamObject::publish(String* name, String* type) {
  NetStreamLink& link = live();
  if (!name) {
    link.unpublish();
    return;
  }
  if (link.publish(utf8Text(name), type ? utf8Text(type) : std::string())) keepWhilePlaying();
}

void NetStreamObject::attachCamera(pc::Value theCamera, int32_t snapshotMilliseconds) {
  // Anything but a camera of this player lets the attached one go.
  auto* object = dynamic_cast<CameraObject*>(theCamera.isObject() ? theCamera.object() : nullptr);
  if (link_) link_->attachCamera(object ? object->camera() : nullptr, snapshotMilliseconds);
}

void NetStreamObject::attachAudio(pc::Value microphone) {
  // Anything but a microphone bound to a device lets the attached one go.
  auto* object = dynamic_cast<MicrophoneObject*>(microphone.isObject() ? microphone.object() : nullptr);
  if (link_) link_->attachAudio(object ? object->liveDevice() : nullptr);
}

void NetStreamObject::send(String* handlerName, int32_t count, const uint64_t* args) {
  if (!link_ || !handlerName || !link_->publishing()) return;
  // The handler's name, then its arguments, as AMF0 values; on a
  // connection of object encoding 3 a leading 0 byte, the name, and each
  // argument in AMF3 behind AMF0's switch marker (the form a receiver's
  // AMF0 reader of the data message takes: it reads the name as it would
  // an AMF0 one, and switches for each argument).
  Toplevel* top = toplevel();
  const bool amf3 = link_->objectEncoding() >= 3;
  ByteArrayObject* out = byteArrayClassOf(top)->constructNoArgs();
  if (amf3) out->bytes().writeValue<uint8_t>(0);
  top->writeObject(0, out, handlerName->toAtom());
  const Atom* values = reinterpret_cast<const Atom*>(args);
  for (int32_t i = 0; i < count; ++i) {
    if (amf3) {
      out->bytes().writeValue<uint8_t>(kAmf0SwitchToAmf3);
      top->writeObject(3, out, values[i]);
    } else {
      top->writeObject(0, out, values[i]);
    }
  }
  const ByteArray& b = out->bytes();
  link_->sendData(b.readableData(), b.length(), amf3);
}

void NetStreamObject::appendBytes(pc::ObjectHandle bytes) {
  NetStreamLink& link = live();
  ByteArrayObject* source = ByteArrayObject::asByteArray(pc::Value::ofObject(bytes.p).word());
  if (!link.appendMode() || !source) toplevel()->throwTypeError(kStreamInvalidParameter);
  const ByteArray& b = source->bytes();
  if (b.length() == 0) return;
  link.appendBytes(b.readableData(), b.length());
}

void NetStreamObject::appendBytesAction(String* action) {
  NetStreamLink& link = live();
  const std::string text = action ? utf8Text(action) : std::string();
  AppendBytesAction a;
  if (text == "resetBegin")
    a = AppendBytesAction::kResetBegin;
  else if (text == "resetSeek")
    a = AppendBytesAction::kResetSeek;
  else if (text == "endSequence")
    a = AppendBytesAction::kEndSequence;
  else
    toplevel()->throwTypeError(kStreamInvalidParameter);
  if (!link.appendMode()) toplevel()->throwTypeError(kStreamInvalidParameter);
  link.appendBytesAction(a);
}

double NetStreamObject::get_time() { return atomToNumber(invokeCommand(kStreamGetTime, 0, nullptr)); }

bool NetStreamObject::get_checkPolicyFile() {
  return invokeCommand(kStreamGetCheckPolicyFile, 0, nullptr) == kTrueAtom;
}

void NetStreamObject::set_checkPolicyFile(bool value) {
  const Atom v = value ? kTrueAtom : kFalseAtom;
  invokeCommand(kStreamSetCheckPolicyFile, 1, &v);
}

double NetStreamObject::get_bufferTime() { return atomToNumber(invokeCommand(kStreamGetBufferTime, 0, nullptr)); }
double NetStreamObject::get_currentFPS() { return atomToNumber(invokeCommand(kStreamGetCurrentFps, 0, nullptr)); }

void NetStreamObject::sniffMetaData(Atom info) {
  Toplevel* top = toplevel();
  auto number = [&](const char* key) {
    const Atom v = top->getPublicProperty(info, key);
    return atomIsUndefinedWord(v) ? std::nan("") : atomToNumber(v);
  };
  double rate = number("framerate");
  if (std::isnan(rate)) rate = number("videoframerate");
  // (A getter of the object may have closed the stream.)
  const double width = number("width"), height = number("height");
  if (link_) link_->metaData(width, height, rate);
}

void NetStreamObject::set_bufferTime(double value) {
  const Atom v = atomFromDouble(core()->collector(), value);
  invokeCommand(kStreamSetBufferTime, 1, &v);
}

void NetStreamObject::setBufferTimeMs(double value) {
  double ms = std::trunc(value * 1000.0);
  if (!(ms > 0)) ms = 0;
  if (ms > 4294967295.0) ms = 4294967295.0;
  uint32_t v = uint32_t(ms);
  if (local_ && v <= kLocalMinBufferMs) v = kLocalMinBufferMs;
  bufferTimeMs_ = v;
  if (link_) link_->setBufferTime(v);
}

namespace {

// A uint getter's value as script converts it (modulo 2^32, so a count
// past 4 GiB wraps rather than being undefined).
uint32_t commandCount(Atom value) {
  const double v = std::trunc(atomToNumber(value));
  if (!std::isfinite(v)) return 0;
  double m = std::fmod(v, 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return uint32_t(m);
}

}  // namespace

double NetStreamObject::get_bufferLength() { return atomToNumber(invokeCommand(kStreamGetBufferLength, 0, nullptr)); }
uint32_t NetStreamObject::get_bytesLoaded() { return commandCount(invokeCommand(kStreamGetBytesLoaded, 0, nullptr)); }
uint32_t NetStreamObject::get_bytesTotal() { return commandCount(invokeCommand(kStreamGetBytesTotal, 0, nullptr)); }
uint32_t NetStreamObject::get_decodedFrames() {
  return commandCount(invokeCommand(kStreamGetDecodedFrames, 0, nullptr));
}
uint32_t NetStreamObject::get_videoCodec() { return commandCount(invokeCommand(kStreamGetVideoCodec, 0, nullptr)); }
uint32_t NetStreamObject::get_audioCodec() { return commandCount(invokeCommand(kStreamGetAudioCodec, 0, nullptr)); }
double NetStreamObject::get_liveDelay() { return atomToNumber(invokeCommand(kStreamGetLiveDelay, 0, nullptr)); }
double NetStreamObject::get_backBufferLength() {
  return atomToNumber(invokeCommand(kStreamGetBackBufferLength, 0, nullptr));
}
void NetStreamObject::setReliable(int kind, bool value) {
  reliable_[kind] = value ? 1 : 0;
  if (link_) link_->setReliable(kind, value);
}
bool NetStreamObject::get_inBufferSeek() { return invokeCommand(kStreamGetInBufferSeek, 0, nullptr) == kTrueAtom; }
void NetStreamObject::set_inBufferSeek(bool value) {
  const Atom v = value ? kTrueAtom : kFalseAtom;
  invokeCommand(kStreamSetInBufferSeek, 1, &v);
}

#define TQ_STREAM_TIME_MEMBER(name, get, set)                                                      \
  double NetStreamObject::get_##name() { return atomToNumber(invokeCommand(get, 0, nullptr)); } \
  void NetStreamObject::set_##name(double value) {                                               \
    const Atom v = atomFromDouble(core()->collector(), value);                                   \
    invokeCommand(set, 1, &v);                                                                   \
  }
TQ_STREAM_TIME_MEMBER(maxPauseBufferTime, kStreamGetMaxPauseBufferTime, kStreamSetMaxPauseBufferTime)
TQ_STREAM_TIME_MEMBER(bufferTimeMax, kStreamGetBufferTimeMax, kStreamSetBufferTimeMax)
TQ_STREAM_TIME_MEMBER(backBufferTime, kStreamGetBackBufferTime, kStreamSetBackBufferTime)
#undef TQ_STREAM_TIME_MEMBER

pc::Value NetStreamObject::get_client() {
  ScriptObject* c = client_.get();
  return pc::Value::ofObject(c ? c : this);
}

void NetStreamObject::set_client(pc::Value value) {
  if (!value.isObject()) toplevel()->throwTypeError(kStreamInvalidParameter);
  ScriptObject* o = value.object();
  client_ = o == this ? nullptr : o;
}

ScriptObject* NetStreamObject::callbackTarget() {
  ScriptObject* c = client_.get();
  return c ? c : this;
}

void NetStreamObject::keepAliveForFrame(NetKeepAlive& window) {
  window.keep(this);
  window.keep(client_.get());
}

void NetStreamObject::netStatus(const std::string& code, const std::string& level, const std::string& description) {
  // The end of playing lets go of the object.
  const bool ended = code == "NetStream.Play.Stop" || level == "error";
  dispatchNetStatus(code, level, nullptr, 0, description, std::string());
  // (Unless a handler played again: that play's events are still due.)
  if (ended) releaseWhenDone();
}

void NetStreamObject::releaseWhenDone() {
  if (link_ && !link_->playing() && !link_->eventsPending()) {
    std::unique_ptr<KeepAlive> keep = std::move(keep_);
  }
}

Atom NetStreamObject::retainedValue(const std::string& payload, const char* name) {
  if (payload.empty()) return kNullObjectAtom;
  Atom values[3];
  if (decodeDataValues(toplevel(), payload, values, 3) != 2 || !atomIsString(values[0]) ||
      lowerAscii(utf8Text(static_cast<String*>(atomPointer(values[0])))) != name)
    return kNullObjectAtom;
  return values[1];
}

void NetStreamObject::deliverCall(String* name, int32_t count, Atom* args, double seconds, bool dataEvent) {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  Toplevel* top = toplevel();
  ScriptObject* client = client_.get() ? client_.get() : this;
  PlayerScriptCore::TimeoutGuard guard(core);
  TryFrame frame;
  frame.beginTry(core);
  try {
    // A client without the method, or whose property of that name is no
    // function, just does not hear it.
    const Atom fn = top->getPublicProperty(client->toAtom(), utf8Text(name).c_str());
    if (atomIsObject(fn) && !atomIsNull(fn) && ScriptObject::isFunction(static_cast<ScriptObject*>(atomPointer(fn)))) {
      Atom argv[kMaxDataValues + 1];
      argv[0] = client->toAtom();
      for (int32_t i = 0; i < count; ++i) argv[1 + i] = args[i];
      static_cast<ScriptObject*>(atomPointer(fn))->call(count, argv);
    }
    frame.endTry();
  } catch (const ScriptException& x) {
    core->reportCaughtError(frame, x);
  }
  if (!dataEvent || movieVersion_ < 12 || !dispatcher()->hasEventListener(internEventType("mediaTypeData"))) return;
  TryFrame eventFrame;
  eventFrame.beginTry(core);
  try {
    ArrayObject* list = newArrayOf(top, uint32_t(count));
    for (int32_t i = 0; i < count; ++i) list->setUintProperty(uint32_t(i), args[i]);
    ScriptObject* info = top->objectClass()->constructNoArgsChecked();
    top->setPublicProperty(info->toAtom(), "handler", name->toAtom());
    top->setPublicProperty(info->toAtom(), "args", list->toAtom());
    Atom argv[6] = {kNullObjectAtom, core->internStringUTF8("mediaTypeData")->toAtom(), kFalseAtom, kFalseAtom,
                    atomFromDouble(core->collector(), seconds), info->toAtom()};
    Atom made = core->apiClass(top, kDataEventClass)->construct(5, argv);
    auto* event = static_cast<EventObject*>(atomPointer(made));
    if (event->event()) dispatcher()->dispatchEvent(*event->event());
    eventFrame.endTry();
  } catch (const ScriptException& x) {
    core->reportCaughtError(eventFrame, x);
  }
}

void NetStreamObject::dataMessage(const uint8_t* payload, size_t length, uint32_t timeMs) {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  PlayerScriptCore::RunAsCode asStream(core, creatorCode());
  const std::string bytes(reinterpret_cast<const char*>(payload), length);
  Atom values[kMaxDataValues];
  const int32_t n = decodeDataValues(toplevel(), bytes, values, kMaxDataValues);
  if (n > 0 && atomIsString(values[0])) {
    auto* name = static_cast<String*>(atomPointer(values[0]));
    const std::string lower = lowerAscii(utf8Text(name));
    bool reserved = false;
    for (const char* r : kReservedDataNames) reserved = reserved || lower == r;
    if (lower == "onmetadata") metaData_ = bytes;
    // The size and rate of the pictures, from metadata under its exact
    // name only.
    if (n > 1 && utf8Text(name) == "onMetaData" && atomIsObject(values[1]) && !atomIsNull(values[1]) && link_)
      sniffMetaData(values[1]);
    if (lower == "onxmpdata") xmpData_ = bytes;
    if (lower == "|rtmpsampleaccess") {
      audioAccess_ = n > 1 && values[1] == kTrueAtom;
      videoAccess_ = n > 2 && values[2] == kTrueAtom;
    } else if (!reserved) {
      deliverCall(name, n - 1, values + 1, double(timeMs) / 1000.0);
    }
  }
  releaseWhenDone();
}

void NetStreamObject::seekPoint(double seconds, double position) {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  Atom args[2] = {atomFromDouble(core->collector(), seconds), atomFromDouble(core->collector(), position)};
  deliverCall(core->internStringUTF8("onSeekPoint"), 2, args, seconds, false);
}

Atom NetStreamObject::completionInfo() {
  Toplevel* top = toplevel();
  ScriptObject* info = top->objectClass()->constructNoArgsChecked();
  top->setPublicProperty(info->toAtom(), "code", streamText(core(), "NetStream.Play.Complete")->toAtom());
  top->setPublicProperty(info->toAtom(), "level", streamText(core(), "status")->toAtom());
  return info->toAtom();
}

void NetStreamObject::preloadComplete() {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  preloading_ = false;
  PlayerScriptCore::RunAsCode asStream(core, creatorCode());
  Atom args[1] = {completionInfo()};
  deliverCall(core->internStringUTF8("onPlayStatus"), 1, args, 0, false);
  releaseWhenDone();
}

void NetStreamObject::rendered() {
  // Movies before version 10 never hear of it.
  if (movieVersion_ < 10 || !dispatcher()->hasEventListener(internEventType("render"))) return;
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  PlayerScriptCore::RunAsCode asStream(core, creatorCode());
  Atom argv[4] = {kNullObjectAtom, core->internStringUTF8("render")->toAtom(), kFalseAtom, kFalseAtom};
  dispatchFromPlayer(kStreamEventClass, 3, argv);
}

void NetStreamObject::playComplete() {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  if (movieVersion_ >= 12) {
    PlayerScriptCore::RunAsCode asStream(core, creatorCode());
    Atom args[1] = {completionInfo()};
    deliverCall(core->internStringUTF8("onPlayStatus"), 1, args, get_time());
  }
  releaseWhenDone();
}

}  // namespace api::natives
