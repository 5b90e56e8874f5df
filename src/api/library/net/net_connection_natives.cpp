// NetConnection natives: connect requests checked here and by the host,
// calls with their responders, close, the client, and the events and
// server calls the host delivers (from the player's frame service).
#include <string>

#include "NetConnection.native.h"
#include "NetStream.native.h"
#include "Net.native.h"
#include "api/library/utils/Utils.native.h"
#include "gc/collector/collector.h"
#include "net_keep_alive.h"
#include "net_stream_host.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "netbase/security/url_check.h"
#include "player/display/events/event_dispatcher.h"
#include "player/script/guarded_script.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/diagnostics_hooks.h"

namespace api::natives {

using namespace tq;

namespace {

// apiClass() takes these numbers to find an API class. runCommand() uses 478 to tell whether a
// call's second argument is a responder.
constexpr uint32_t kResponderClass = 478;
constexpr uint32_t kNetConnectionClass = 453;
// This number goes to throwError(), not to apiClass(), so it must not be used in place of the two
// above.
constexpr uint32_t kNetSecurityErrorClass = 24;  // the builtin library's
// These numbers do not fix the class of the error; the throwing line picks it. For example,
// kBadUri is an ArgumentError in connect() and a TypeError in set_client().
constexpr int32_t kNotConnected = 2126;
constexpr int32_t kConnectFailed = 2129;
constexpr int32_t kConnectInStatusHandler = 2132;
constexpr int32_t kAsfunctionRefused = 2157;
constexpr int32_t kBadUri = 2004;
// A command carries at most this many values (the connection drops longer
// ones), so decoded arguments fit an array on the stack.
constexpr int32_t kMaxDecodedValues = 64;

String* netText(ScriptCore* core, const std::string& text) {
  return core->newStringUTF8(text.data(), int32_t(text.size()));
}

// Values as AMF0 bytes through the player's codec, one after the other.
std::string encodeValues(Toplevel* top, int32_t count, const Atom* values) {
  // A fresh byte array per call means the bytes returned hold these values and nothing left from
  // earlier. With count 0 the loop never reads `values`, which is why callers may pass nullptr
  // there.
  ByteArrayObject* out = byteArrayClassOf(top)->constructNoArgs();
  // The 0 asks for AMF0 whatever objectEncoding_ holds. decodeValues() reads with the same 0, so
  // the two have to change together.
  for (int32_t i = 0; i < count; ++i) top->writeObject(0, out, values[i]);
  const ByteArray& b = out->bytes();
  return std::string(reinterpret_cast<const char*>(b.readableData()), b.length());
}

// At most `limit` values into `values`; the count read.
int32_t decodeValues(Toplevel* top, const std::string& bytes, Atom* values, int32_t limit) {
  // Decoding can fail in script terms, so the callers here run this inside runGuardedScript().
  ByteArrayObject* in = byteArrayClassOf(top)->constructNoArgs();
  ByteArray& b = in->bytes();
  if (!bytes.empty()) b.write(bytes.data(), uint32_t(bytes.size()));
  // Writing leaves the position at the end of the data. Without this rewind bytesAvailable() would
  // be 0 and nothing would be decoded.
  b.setPosition(0);
  // Entries from n on stay as the caller set them, so callers preset the array or look at the
  // count. With limit 1 and bytes holding two values, the first is read and the second is ignored.
  int32_t n = 0;
  while (n < limit && b.bytesAvailable() > 0) values[n++] = top->readObject(0, in);
  return n;
}

// A call's Responder: rooted while its answer is due.
class ResponderAnswer final : public NetCallAnswer {
 public:
  // Answers run as the code that made the connection.
  ResponderAnswer(Collector* c, ScriptObject* responder, GCTraceableObject* creatorCode)
      : responder_(c, responder), creatorCode_(c, creatorCode) {}
  bool result(const std::string& amf0Value) override { return answer(0, amf0Value); }
  bool status(const std::string& amf0Info) override { return answer(1, amf0Info); }

 private:
  // Slot 0 is the result function, slot 1 the status function.
  bool answer(uint32_t slot, const std::string& bytes) {
    // The checks up to the function test return false before any script runs, so the host learns
    // that this answer was not taken. A responder with no status function ends here for status().
    ScriptObject* r = responder_.get();
    if (!r) return false;
    const Atom fn = r->getSlotAtom(slot);
    if (!atomIsObject(fn) || !ScriptObject::isFunction(static_cast<ScriptObject*>(atomPointer(fn)))) return false;
    // This holds until the function returns, so decoding the value and running the handler both
    // happen under the creator's code context.
    PlayerScriptCore::RunAsCode asCreator(static_cast<PlayerScriptCore*>(r->core()), creatorCode_.get());
    runGuardedScript(r, [&] {
      // Empty bytes decode to no value, and the handler then gets undefined.
      Atom value[1] = {kUndefinedAtom};
      decodeValues(r->toplevel(), bytes, value, 1);
      // Slot 0 of argv is the receiver, here null. The count given to call() leaves it out, so two
      // entries go with a count of 1.
      Atom argv[2] = {kNullObjectAtom, value[0]};
      TelemetrySpan span(r->core(), ".as.respondercall");
      static_cast<ScriptObject*>(atomPointer(fn))->call(1, argv);
    });
    // Once a function has been found the answer counts as taken, whether or not the guarded code
    // ran to its end.
    return true;
  }
  // Both roots last as long as this answer object, which the link holds through a shared_ptr. They
  // keep the responder and the code context from being collected while a reply is still due.
  GCRootRC<ScriptObject> responder_;
  GCRoot<GCTraceableObject> creatorCode_;
};

}  // namespace

// Takes the class-wide default encoding as it is now, so a later change of the default does not
// reach this object. It then enters itself in the list that closeNetConnectionsOfMovie() walks.
NetConnectionObject::NetConnectionObject(DispatchTable* table, ScriptObject* delegate)
    : NetBridgeObject(table, delegate, "glint.net::NetConnection") {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  if (auto* cls = dynamic_cast<NetConnectionClass*>(core->apiClass(toplevel(), kNetConnectionClass)))
    objectEncoding_ = cls->get_defaultObjectEncoding();
  if (NetInstanceList* all = netInstances(toplevel(), kNetConnectionClass, true)) all->add(this);
}

// The instance list is a member of the class object, so it has to be traced along with it before
// the base class finishes the job.
bool NetInstanceClass::gcTrace(Collector* c, size_t cursor) {
  instances_.trace(c);
  return ClassClosure::gcTrace(c, cursor);
}

// Looks the class up in the root movie's toplevel, so objects made under other toplevels land in
// one shared list. The caller's toplevel serves when there is no player or no root toplevel. With
// `make` false a class that does not exist yet is not created and the result is null.
NetInstanceList* netInstances(Toplevel* toplevel, uint32_t classNumber, bool make) {
  auto* core = static_cast<PlayerScriptCore*>(toplevel->core());
  Toplevel* home = nullptr;
  if (CorePlayer* player = core->player()) home = core->movieToplevel(player->rootTimeline());
  if (!home) home = toplevel;
  ClassClosure* cls = make ? core->apiClass(home, classNumber) : core->apiClassIfMade(home, classNumber);
  auto* holder = dynamic_cast<NetInstanceClass*>(cls);
  return holder ? &holder->instances() : nullptr;
}

// Closes the connections whose creator code is this movie's code context, and the streams opened
// on them. If the connection class was never made there is no list and nothing to do.
void closeNetConnectionsOfMovie(Toplevel* toplevel, LoadedMovie* movie) {
  auto* core = static_cast<PlayerScriptCore*>(toplevel->core());
  GCTraceableObject* code = core->codeContextObject(core->movieCodeContext(movie));
  NetInstanceList* all = netInstances(toplevel, kNetConnectionClass, false);
  if (!code || !all) return;
  // Copies: the status handlers that run may make or drop connections.
  PointerList<void> connections(core->collector());
  all->copy(connections);
  // Stays empty when no stream class exists, so the inner loop is then skipped.
  PointerList<void> streams(core->collector());
  if (NetInstanceList* allStreams = netInstances(toplevel, kNetStreamClassNumber, false)) allStreams->copy(streams);
  for (uint32_t i = 0; i < connections.length(); ++i) {
    auto* nc = static_cast<NetConnectionObject*>(connections.get(i));
    // Checked afresh on each turn, because a handler run by an earlier close may have changed this
    // object's link.
    if (nc->creatorCode() != code || !nc->link()) continue;
    // Streams go before their connection: openedOn() compares against the link, which is still the
    // connection's current one at this point.
    for (uint32_t k = 0; k < streams.length(); ++k) {
      auto* stream = static_cast<NetStreamObject*>(streams.get(k));
      if (stream->openedOn(nc->link())) stream->close();
    }
    nc->close();
  }
}

builtin::Array NetConnectionObject::get_unconnectedPeerStreams() {
  // Throws when not connected, so the code below runs with a live link.
  NetConnectionLink* link = &connectedLink();
  ArrayObject* out = newArrayOf(toplevel());
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  // Advances only when an entry is stored, which keeps the array dense. If the second of three
  // peers is not a NetStreamObject, the others get indexes 0 and 1.
  uint32_t n = 0;
  if (NetStreamHost* host = core->netStreamHost(); host && link)
    host->forEachUnconnectedPeerStream(*link, [&](NetStreamPeer* peer) {
      if (auto* s = dynamic_cast<NetStreamObject*>(peer)) out->setUintProperty(n++, s->toAtom());
    });
  return pc::handleOf<builtin::Array>(out);
}

// Constructs a stream on this connection as script would, under the creator's code context and a
// time-out guard. A script exception from the constructor is reported and becomes false, so it
// does not reach the caller.
bool NetConnectionObject::makePeerStream() {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  Toplevel* top = toplevel();
  PlayerScriptCore::RunAsCode asCreator(core, creatorCode());
  PlayerScriptCore::TimeoutGuard guard(core);
  TryFrame frame;
  frame.beginTry(core);
  try {
    // Entry 0 is the receiver's place. construct(2) counts just the connection and the name after
    // it.
    Atom argv[3] = {kNullObjectAtom, toAtom(), core->internStringUTF8("LocalPublisher")->toAtom()};
    core->apiClass(top, kNetStreamClassNumber)->construct(2, argv);
    frame.endTry();
  } catch (const ScriptException& x) {
    core->reportCaughtError(frame, x);
    return false;
  }
  return true;
}

String* NetConnectionObject::peerText(int32_t command) {
  // Called for its exception alone. runCommand() answers an ID or nonce request without a link
  // with empty text, so this line is what makes these getters throw 2126.
  connectedLink();
  return core()->atomToString(invokeCommand(command, 0, nullptr));
}

// Finalized with a link only when the collector goes before the player's
// connections: the link forgets this object and closes silently.
NetConnectionObject::~NetConnectionObject() {
  link_.reset();
  client_ = nullptr;
}

bool NetConnectionObject::gcTrace(Collector* c, size_t cursor) {
  // The client may be reachable from here alone, so leaving it out would let the collector free an
  // object that callbacks still go to.
  client_.trace(c);
  return NetBridgeObject::gcTrace(c, cursor);
}

// Throws ArgumentError 2126 both when connect was never called and when the link is no longer
// connected. The reference is good until link_ is reset, which startConnect() does, so don't hold
// it across a new connect.
NetConnectionLink& NetConnectionObject::connectedLink() {
  if (!link_ || !link_->connected()) toplevel()->throwArgumentError(kNotConnected);
  return *link_;
}

// Shared by connect() and the kNetConnect command. It reports a refusal as a value: connect()
// turns that into an exception, the command into false. The request belongs to the caller because
// connect() reads its URLs afterwards for the error text.
NetConnectRefusal NetConnectionObject::startConnect(String* command, int32_t count, const Atom* args,
                                                   NetConnectRequest* request) {
  Toplevel* top = toplevel();
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  // A null command and an empty one both leave uri empty; this flag keeps them apart.
  request->nullUri = command == nullptr;
  request->uri = command ? utf8Text(command) : std::string();
  SecurityContext* context = currentSecurityContext(top);
  if (context && context->rootUrl().url.text()) request->securityUrl = context->rootUrl().url.text();
  request->objectEncoding = objectEncoding_;
  request->proxyType = proxyType_;
  if (CorePlayer* player = core->player()) {
    request->rootMovieVersion = player->getRootMovieVersion();
    request->apiVersion = player->apiVersion();
  }
  // Encoding comes before the old link is dropped, so an exception from it leaves the existing
  // connection as it was.
  request->amf0Args = encodeValues(top, count, args);
  // The content's sandbox decides which servers it may reach (a movie
  // from the local file system reaches none).
  request->accessAllowed = [context, player = core->player()](const std::string& url) {
    // Without a player the answer is no.
    return player && player->checkUrlAccess(url.c_str(), context, 1, false, 1) == kUrlAccessAllowed;
  };
  // A new connect replaces the old connection without events.
  link_.reset();
  keep_.reset();
  NetConnectionHost* host = core->netConnectionHost();
  // The old link is already gone here, so the object is left with no link. connect() reports this
  // as IOError 2129.
  if (!host) return NetConnectRefusal::kNotStarted;
  link_ = host->open(this);
  keep_ = std::make_unique<KeepAlive>(core->collector(), this);
  // Status handlers run inside connect (the local connection's success,
  // an immediate failure): this object stays rooted through them.
  const NetConnectRefusal refusal = host->connect(*link_, *request);
  if (refusal == NetConnectRefusal::kNone) {
    // The local connection has nothing more to deliver: it lives as long
    // as script holds the object.
    if (request->nullUri) std::unique_ptr<KeepAlive> keep = std::move(keep_);
    return refusal;
  }
  // After a refusal the object is as if never connected: get_uri() gives null and calls do
  // nothing.
  link_.reset();
  // Moving to a local empties the member first and puts off the release until the function
  // returns, after the last use of this object.
  std::unique_ptr<KeepAlive> keep = std::move(keep_);
  return refusal;
}

void NetConnectionObject::connect(String* command, int32_t count, const uint64_t* args) {
  Toplevel* top = toplevel();
  // statusDepth_ is above 0 while a netStatus event of this connection is being dispatched.
  // Replacing the link then would pull it from under the code that is delivering the event.
  if (statusDepth_ > 0) top->throwIOError(kConnectInStatusHandler);
  NetConnectRequest request;
  const NetConnectRefusal refusal = startConnect(command, count, reinterpret_cast<const Atom*>(args), &request);
  if (refusal == NetConnectRefusal::kNone) return;
  // The message needs some text, so a null command is shown as "null".
  String* uriText = command ? command : netText(core(), "null");
  if (refusal == NetConnectRefusal::kAsfunction) top->throwError(kNetSecurityErrorClass, kAsfunctionRefused, {uriText});
  if (refusal == NetConnectRefusal::kBadUri) top->throwArgumentError(kBadUri);
  if (refusal == NetConnectRefusal::kAccessRefused)
    throwSecurityViolation(top, ViolationKind::kSandbox, "NetConnection.connect", request.securityUrl.c_str(),
                           request.uri.c_str());
  // Takes the refusals not matched above, among them kNotStarted.
  top->throwError(builtin_classes::kIOError, kConnectFailed, {uriText});
}

void NetConnectionObject::call(String* command, api::glint_net::Responder responder, int32_t count, const uint64_t* args) {
  throwIfNull(this, command, "command");
  sendCall(command, responder.p, count, reinterpret_cast<const Atom*>(args));
}

// Without a link the call is dropped silently and its arguments are not encoded. The test is for a
// link, not for a connected one, so calls made before the connection is up are still handed to it.
void NetConnectionObject::sendCall(String* command, ScriptObject* responder, int32_t count, const Atom* args) {
  if (!link_) return;
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  std::shared_ptr<NetCallAnswer> answer;
  // With no responder `answer` stays null. The creator's code context is captured now and used
  // when the reply comes.
  if (responder) answer = std::make_shared<ResponderAnswer>(core->collector(), responder, creatorCode());
  link_->call(utf8Text(command), std::move(answer), encodeValues(toplevel(), count, args));
}

void NetConnectionObject::close() { invokeCommand(kNetClose, 0, nullptr); }

void NetConnectionObject::addHeader(String* operation, bool mustUnderstand, pc::Value param) {
  throwIfNull(this, operation, "operation");
  // The order must match what runCommand() reads for kNetAddHeader: name, flag, value.
  const Atom args[3] = {operation->toAtom(), mustUnderstand ? kTrueAtom : kFalseAtom, param.word()};
  invokeCommand(kNetAddHeader, 3, args);
}

// The words script passes and atoms have the same 64-bit form, so the array is reinterpreted in
// place without conversion.
pc::Value NetConnectionObject::invoke(uint32_t command, int32_t count, const uint64_t* args) {
  return pc::Value::fromWord(invokeCommand(command, count, reinterpret_cast<const Atom*>(args)));
}

pc::Value NetConnectionObject::invokeWithArgsArray(uint32_t command, builtin::Array args) {
  return pc::Value::fromWord(invokeCommandWithArray(command, static_cast<ArrayObject*>(args.p)));
}

// Runs a command by number. The argument count comes from the caller, so each case tests it before
// reading an entry. A missing link gives undefined, null or empty text here; the getters that must
// throw call connectedLink() first.
Atom NetConnectionObject::runCommand(uint32_t command, int32_t count, const Atom* args) {
  Toplevel* top = toplevel();
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  // An object first argument (a URI, a method or header name) is its text.
  auto text = [&](int32_t i) -> String* {
    // A missing argument, null and undefined all count as no text.
    if (i >= count || atomIsNull(args[i]) || atomIsUndefinedWord(args[i])) return nullptr;
    return core->atomToString(args[i]);
  };
  const bool connected = link_ && link_->connected();
  switch (command) {
    case kNetConnect: {
      // Same rule as in connect(), but answered with undefined where connect() throws.
      if (statusDepth_ > 0) return kUndefinedAtom;
      NetConnectRequest request;
      // Argument 0 is the URI and the rest go to the server: a count of 3 leaves 2, starting at
      // args + 1.
      const int32_t rest = count > 1 ? count - 1 : 0;
      return startConnect(text(0), rest, rest ? args + 1 : nullptr, &request) == NetConnectRefusal::kNone ? kTrueAtom
                                                                                                        : kFalseAtom;
    }
    case kNetClose:
      // link_ stays set after closing, so get_uri() can still ask it.
      if (link_) link_->close();
      return kUndefinedAtom;
    case kNetCall: {
      String* name = text(0);
      throwIfNull(this, name, "command");
      ScriptObject* responder = nullptr;
      // A second argument that is not a Responder is not an error: the call goes out without one.
      if (count > 1 && core->apiClass(top, kResponderClass)->isType(args[1]) && !atomIsNull(args[1]))
        responder = static_cast<ScriptObject*>(atomPointer(args[1]));
      // The second argument is left out of the values whatever its type. With a count of 4 the
      // server gets the last two.
      const int32_t rest = count > 2 ? count - 2 : 0;
      sendCall(name, responder, rest, rest ? args + 2 : nullptr);
      return kUndefinedAtom;
    }
    case kNetAddHeader: {
      String* name = text(0);
      throwIfNull(this, name, "operation");
      if (!link_) return kUndefinedAtom;
      // Missing arguments take defaults: the flag is false and the value is null.
      const bool mustUnderstand = count > 1 && atomToBoolean(args[1]);
      const Atom value = count > 2 ? args[2] : kNullObjectAtom;
      link_->addHeader(utf8Text(name), mustUnderstand, encodeValues(top, 1, &value));
      return kUndefinedAtom;
    }
    case kNetGetConnectedProxyType:
      return connected ? netText(core, link_->connectedProxyType())->toAtom() : kNullObjectAtom;
    case kNetGetUsingTLS:
      if (!connected) return kNullObjectAtom;
      return link_->protocol() == "rtmps" ? kTrueAtom : kFalseAtom;
    case kNetGetProtocol:
      return connected ? netText(core, link_->protocol())->toAtom() : kUndefinedAtom;
    case kNetGetNearID:
    case kNetGetFarID:
      // One link call serves both ends, and true asks for the near one. With no link the result is
      // empty text, not null.
      return netText(core, link_ ? link_->peerId(command == kNetGetNearID) : std::string())->toAtom();
    case kNetGetNearNonce:
    case kNetGetFarNonce:
      return netText(core, link_ ? link_->peerNonce(command == kNetGetNearNonce) : std::string())->toAtom();
    default:
      return kUndefinedAtom;
  }
}

void NetConnectionObject::set_httpIdleTimeout(double value) {
  // Only a negative time-out is refused (0 means none).
  if (value < 0) toplevel()->throwRangeError(2006);
  httpIdleTimeout_ = value;
}

pc::Value NetConnectionObject::get_client() {
  // With no client set, the connection is its own client.
  ScriptObject* c = client_.get();
  return pc::Value::ofObject(c ? c : this);
}

void NetConnectionObject::set_client(pc::Value value) {
  if (!value.isObject()) toplevel()->throwTypeError(kBadUri, {netText(core(), "client")});
  ScriptObject* o = value.object();
  // Setting the connection as its own client is stored as null, which avoids a reference to
  // itself. get_client() and callbackTarget() turn the null back into this object.
  client_ = o == this ? nullptr : o;
}

bool NetConnectionObject::get_connected() { return link_ && link_->connected(); }

String* NetConnectionObject::get_uri() {
  // Null before the first connect and after a refused one.
  if (!link_) return nullptr;
  return netText(core(), link_->uri());
}

void NetConnectionObject::set_objectEncoding(uint32_t value) {
  throwIfNotEither(this, value, 0, 3, "objectEncoding");
  // The encoding is fixed while connected; a change made at other times takes effect with the next
  // startConnect().
  if (get_connected())
    toplevel()->throwError(builtin_classes::kReferenceError, 1074,
                           {netText(core(), "objectEncoding"), netText(core(), "glint.net::NetConnection")});
  objectEncoding_ = value;
}

String* NetConnectionObject::get_proxyType() { return netText(core(), proxyType_); }

void NetConnectionObject::set_proxyType(String* value) {
  throwIfNull(this, value, "proxyType");
  // Just stored here; startConnect() copies it into the next request.
  proxyType_ = utf8Text(value);
}

String* NetConnectionObject::get_connectedProxyType() {
  connectedLink();
  return core()->atomToString(invokeCommand(kNetGetConnectedProxyType, 0, nullptr));
}

bool NetConnectionObject::get_usingTLS() {
  connectedLink();
  // Any result other than the true atom, null included, reads as false.
  return invokeCommand(kNetGetUsingTLS, 0, nullptr) == kTrueAtom;
}

String* NetConnectionObject::get_protocol() {
  connectedLink();
  return core()->atomToString(invokeCommand(kNetGetProtocol, 0, nullptr));
}

// --- what the host delivers --------------------------------------------------------

bool NetConnectionObject::netStatus(const std::string& amf0Info) {
  // Tested before decoding, so an event nobody listens for costs no decoding and runs no script.
  if (!dispatcher()->hasEventListener(internEventType("netStatus"))) return false;
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  PlayerScriptCore::RunAsCode asCreator(core, creatorCode());
  // A count rather than a flag, because one event may be delivered inside another's handler.
  // connect() stays barred until the outermost has returned.
  ++statusDepth_;
  runGuardedScript(this, [&] {
    // Listeners get null as the info when the bytes hold no value.
    Atom info[1] = {kNullObjectAtom};
    decodeValues(toplevel(), amf0Info, info, 1);
    dispatchNetStatusInfo(info[0]);
  });
  --statusDepth_;
  return true;
}

bool NetConnectionObject::netStatusAboutStream(const std::string& amf0Info, tq::NetStreamPeer* stream) {
  // A peer that is not a NetStreamObject becomes null in the cast, and netStatusAbout() then
  // returns false.
  return netStatusAbout(amf0Info, "stream", dynamic_cast<NetStreamObject*>(stream));
}

bool NetConnectionObject::netStatusAboutGroup(const std::string& amf0Info, tq::NetGroupPeer* group) {
  return netStatusAbout(amf0Info, "group", dynamic_cast<NetGroupObject*>(group));
}

// Works as netStatus() does, but puts the script object itself into the info under `field` before
// dispatch.
bool NetConnectionObject::netStatusAbout(const std::string& amf0Info, const char* field, ScriptObject* target) {
  if (!target) return false;
  if (!dispatcher()->hasEventListener(internEventType("netStatus"))) return false;
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  PlayerScriptCore::RunAsCode asCreator(core, creatorCode());
  ++statusDepth_;
  runGuardedScript(this, [&] {
    Atom info[1] = {kNullObjectAtom};
    decodeValues(toplevel(), amf0Info, info, 1);
    // The id the event carried gives way to the stream or group it names,
    // in the same place among the info's fields.
    if (atomIsObject(info[0]) && !atomIsNull(info[0])) toplevel()->setPublicProperty(info[0], field, target->toAtom());
    dispatchNetStatusInfo(info[0]);
  });
  --statusDepth_;
  return true;
}

bool NetConnectionObject::clientCall(const std::string& name, const std::string& amf0Args, std::string* amf0Result) {
  Toplevel* top = toplevel();
  // Not initialised; entries below n are the valid ones after decoding.
  Atom argv[kMaxDecodedValues];
  int32_t n = 0;
  bool decoded = runGuardedScript(this, [&] { n = decodeValues(top, amf0Args, argv, kMaxDecodedValues); });
  // Arguments that fail to decode end the call here, before any client method runs.
  if (!decoded) return false;
  Atom result = kUndefinedAtom;
  // A result is asked for only when the host wants one.
  const bool called = invokeCallback(name, n, argv, nullptr, amf0Result ? &result : nullptr);
  // *amf0Result is written only after a successful call; otherwise it keeps what the host put
  // there.
  if (called && amf0Result) *amf0Result = encodeValues(top, 1, &result);
  return called;
}

ScriptObject* NetConnectionObject::callbackTarget() {
  ScriptObject* c = client_.get();
  return c ? c : this;
}

// With a separate client object, a "close" that reaches this point closes the connection itself
// and counts as handled. Other names, and a connection that is its own client, get false.
bool NetConnectionObject::unansweredCallback(const std::string& name, ScriptObject* target) {
  if (target == this || name != "close") return false;
  close();
  return true;
}

// The client is kept separately because set_client() may replace it during the window, after which
// this object would no longer hold it.
void NetConnectionObject::keepAliveForFrame(NetKeepAlive& window) {
  window.keep(this);
  window.keep(client_.get());
}

// The member is emptied before the local lets go on return, so no code that uses this object may
// follow the move.
void NetConnectionObject::connectionEnded() {
  // Released last: this may be the only thing holding the object.
  std::unique_ptr<KeepAlive> keep = std::move(keep_);
}

}  // namespace api::natives
