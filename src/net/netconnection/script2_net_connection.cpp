/*
 * Gives script-2 objects their NetConnection behaviour: the native methods arrive at one
 * dispatcher, which works on a connection record kept as a raw pointer in the object's native
 * peer. The record refers back to the object weakly, and it is deleted in one place,
 * endScript2Connection. Connecting to a URI adds a core and a client object through which the core
 * reports status, calls methods and ends the connection; connecting to null makes a record without
 * a core. Values pass between script and core as AMF0 bytes. While a status handler of the record
 * runs, connect and close on it are ignored, so the record outlives the handler.
 */
#include "net/netconnection/script2_net_connection.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "net/amf/amf_host.h"
#include "net/amf/amf_serializer.h"
#include "net/netconnection/net_connection_core.h"
#include "net/netconnection/script_connections.h"
#include "net/script2xml/script2_xml.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/script/player_script_core.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq::netconnection {

using namespace tq::script2;

namespace script2_connection {

// "uri" and "isConnected" are stored over their read-only attribute.
constexpr uint32_t kForcedStateFlags =
    kAttrForceStore | kAttrDontEnum | kAttrDontDelete | kAttrReadOnly;
// "gpadInfo" is read-only but deletable (the next connect removes it).
constexpr uint32_t kGpadInfoFlags = kAttrForceStore | kAttrReadOnly;

// The position in this table is the method number that defineScript2NetConnectionClass gives each
// function, so the order has to match the kScript2Nc constants the dispatcher switches on. A name
// inserted in the middle would shift all those after it.
const char* const kMethodNames[] = {
    "connect", "close", "call",      "addHeader", "connectedProxyType", "usingTLS", "protocol",
    "nearID",  "farID", "nearNonce", "farNonce"};

// Null when the runtime's host is not a CorePlayer; the dispatcher then does nothing.
CorePlayer* playerOf(Script2Runtime& rt) {
  return dynamic_cast<CorePlayer*>(&rt.host());
}

bool isSharedData(Script2Object* o) {
  return o->kind() == kObjectSharedData;
}

void setState(Script2Runtime& rt, Script2Object* o, const char* name, const Script2Value& v) {
  // Shared data objects are skipped, so a connection method run on one leaves its members alone.
  if (!isSharedData(o)) o->setMember(Script2Value::fromName(rt.intern(name)), v, kForcedStateFlags);
}

// The global System object, else the global object itself.
Script2Object* systemObject(Script2Runtime& rt) {
  // Without a global object the result is null, and callers test for that before they call a
  // handler.
  Script2Object* global = rt.host().globalObject(false);
  Script2Member* m = global ? global->findMemberByCString("System") : nullptr;
  Script2Value v = m ? Script2Value::fromWord(m->value.word()) : Script2Value();
  return v.isObject() ? v.object() : global;
}

// The object's own status report when it has no connection (a refused
// connect): its onStatus, then System's for the error.
void failConnect(CorePlayer& player, Script2Object* o) {
  Script2Runtime& rt = player.script2();
  Script2Value info = script2StatusInfo(rt, "NetConnection.Connect.Failed", "error", "");
  std::optional<SecurityContextScope> scope;
  if (SecurityContextTable* table = player.securityContexts())
    scope.emplace(table, player.script2ObjectContext(o));
  // System is tried when the object has no callable onStatus. A handler that was found and run
  // counts as heard, whatever it did, and the scope above covers both calls.
  if (!callScript2Method(player, o, "onStatus", &info, 1))
    if (Script2Object* system = systemObject(rt))
      callScript2Method(player, system, "onStatus", &info, 1);
}

// Objects read from the wire get their global class ("Object"); XML
// values are documents.
class PlayerAmfHost final : public amf::AmfHost {
 public:
  explicit PlayerAmfHost(Script2Runtime& rt) : rt_(rt), xml_(rt) {}
  void giveClass(Script2Object* o, const char* className) override { rt_.host().setObjectClass(o, className); }
  amf::Script2XmlCodec* xmlCodec() override { return &xml_; }

 private:
  Script2Runtime& rt_;
  script2xml::Script2XmlDocumentCodec xml_;
};

// A command value as a script-2 value (undefined when it does not read).
Script2Value toScript2(Script2Runtime& rt, const CommandValue& v) {
  // The conversion writes the command value as AMF0 and reads it back with the script serializer,
  // so both sides share one wire format instead of a second mapping by type.
  const std::string bytes = amf0Bytes({v});
  if (bytes.empty()) return Script2Value();
  PlayerAmfHost host(rt);
  amf::AmfSerializer s(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), rt, host, true);
  Script2Value out;
  s.serialize(out, true);
  return s.stream().error() ? Script2Value() : out;
}

// Script-2 values as command values; false when one cannot be written.
bool toCommandValues(Script2Runtime& rt, const Script2Value* args, uint32_t argc, std::vector<CommandValue>* out) {
  // The reverse path: all arguments go through one serializer into one buffer, which is then read
  // back as argc values. The output is emptied first, and no arguments is a success with an empty
  // list.
  out->clear();
  if (argc == 0) return true;
  PlayerAmfHost host(rt);
  amf::AmfSerializer s(rt, host, false);
  for (uint32_t i = 0; i < argc; ++i) {
    // A copy, because serialize takes a non-const reference, as the same method also reads.
    Script2Value v = args[i];
    s.serialize(v, true);
    if (s.stream().error()) return false;
  }
  const std::string bytes(reinterpret_cast<const char*>(s.stream().buffer()), size_t(s.stream().position()));
  // Requires exactly argc values, which lets callers take element 0 after asking for one.
  return amf0Values(bytes, argc, out) && out->size() == argc;
}

// The player's connections (the script core's connection host).
ScriptConnections* connectionsOf(CorePlayer& player) {
  // Null when the script core or its connection host is of another type; connectServer then
  // reports a failed connect.
  auto* core = dynamic_cast<PlayerScriptCore*>(player.scriptCore());
  return core ? dynamic_cast<ScriptConnections*>(core->netConnectionHost()) : nullptr;
}

// The object's security context while something it hears runs.
void enterContext(std::optional<SecurityContextScope>& scope, CorePlayer& player, Script2Object* o) {
  // The scope is the caller's, so the context lasts until the caller's block ends and not just
  // until this function returns. Without a table the optional stays empty.
  if (SecurityContextTable* table = player.securityContexts())
    scope.emplace(table, player.script2ObjectContext(o));
}

// A call's responder object: the answer calls its onResult or onStatus.
class Script2Responder final : public CallResponder {
 public:
  // The responder is rooted, because the script may keep no other reference to it while the answer
  // is pending. The connection is held weakly, so a pending call does not keep it alive.
  Script2Responder(CorePlayer* player, Script2Object* responder, Script2Object* connection)
      : player_(player),
        responder_(player->collector(), responder),
        connection_(player->collector(), gcGetWeakRef(connection)) {}
  bool onResult(const CommandValue& value) override { return deliver("onResult", value); }
  bool onStatus(const CommandValue& info) override { return deliver("onStatus", info); }

 private:
  bool deliver(const char* name, const CommandValue& value) {
    Script2Object* o = responder_.get();
    if (!o) return false;
    GCWeakRef* w = connection_.get();
    auto* connection = w ? static_cast<Script2Object*>(w->get()) : nullptr;
    // Runs as the connection's code.
    std::optional<SecurityContextScope> scope;
    // If the connection object has been collected, the answer still arrives, in the responder's
    // own context.
    enterContext(scope, *player_, connection ? connection : o);
    Script2Value arg = toScript2(player_->script2(), value);
    // False when the responder has no function of that name.
    return callScript2Method(*player_, o, name, &arg, 1);
  }
  CorePlayer* player_;
  GCRootRC<Script2Object> responder_;
  GCRoot<GCWeakRef> connection_;
};

}  // namespace script2_connection

// What a server connection's core calls: the object's connection while
// it has one.
class Script2ServerClient final : public KeptConnectionClient {
 public:
  // The owner is a plain pointer to a record that can be deleted while the core still holds this
  // client. forget() has to run before the delete; from then on each callback here finds no owner
  // and does nothing.
  explicit Script2ServerClient(Script2Connection* owner) : owner_(owner) {}
  bool onStatus(const CommandValue& info) override {
    if (!owner_ || !owner_->shadow()) return false;
    // isConnected is brought up to date before the handler runs, so a handler that reads it sees
    // the state the status reports.
    owner_->syncConnected();
    Script2Value v = script2_connection::toScript2(owner_->player()->script2(), info);
    // Only the level "error" lets an unheard status go on to System's onStatus.
    return v.isObject() && owner_->raiseStatus(v, info.memberText("level") == "error");
  }
  bool invokeClientMethod(const std::string& name, const std::vector<CommandValue>& args,
                          CommandValue* result) override {
    Script2Object* o = owner_ ? owner_->shadow() : nullptr;
    if (!o) return false;
    CorePlayer& player = *owner_->player();
    Script2Runtime& rt = player.script2();
    // The record refers to the object weakly, so this reference keeps it from being collected
    // while script runs.
    Script2Value hold = Script2Value::fromObject(rt, o);
    std::vector<Script2Value> values;
    values.reserve(args.size());
    for (const CommandValue& a : args) values.push_back(script2_connection::toScript2(rt, a));
    std::optional<SecurityContextScope> scope;
    script2_connection::enterContext(scope, player, o);
    Script2Value answer;
    // False means that the object has no such function. Once it has run the result is true, even
    // if its answer cannot be sent.
    if (!callScript2Method(player, o, name.c_str(), values.data(), uint32_t(values.size()), &answer))
      return false;
    std::vector<CommandValue> out;
    // An answer that cannot be written as AMF leaves *result as the caller set it.
    if (result && script2_connection::toCommandValues(rt, &answer, 1, &out)) *result = std::move(out[0]);
    return true;
  }
  bool alive() override { return owner_ && owner_->shadow(); }
  // "gpadInfo": the proxy's address as "ip" and "port", then each further
  // key of its answer as a text member, in the answer's order.
  void showDiscoveredProxy(const rtmp::ProxyRecord& proxy) override {
    Script2Object* o = owner_ ? owner_->shadow() : nullptr;
    if (!o || script2_connection::isSharedData(o)) return;
    Script2Runtime& rt = owner_->player()->script2();
    Script2Value hold = Script2Value::fromObject(rt, o);
    Script2Value info = Script2Value::newObject(rt);
    rt.host().setObjectClass(info.object(), "Object");
    info.object()->setStringMemberByName("ip", proxy.host.c_str());
    info.object()->setMemberByName("port", Script2Value::fromInt(rt, proxy.port));
    for (const auto& [name, value] : proxy.extras) info.object()->setStringMemberByName(name.c_str(), value.c_str());
    // Set last, when the info object is complete. The members just before it follow the order of
    // the proxy's answer.
    o->setMemberByName("gpadInfo", info, script2_connection::kGpadInfoFlags);
  }
  // The script-2 remote shared objects bound to this connection hear it.
  void onSharedObjectMessage(uint8_t type, const uint8_t* bytes, uint32_t length) override {
    if (!owner_) return;
    // The core identifies which connection the message belongs to, so the shared objects bound to
    // it can be found.
    if (ScriptConnections* connections = script2_connection::connectionsOf(*owner_->player()))
      connections->script2SharedObjectMessage(owner_->serverCore(), type, bytes, length);
  }
  // The core left the list: the object's connection ends (it heard why).
  void connectionEnded() override {
    // Deletes the record and, through forget(), clears owner_, so nothing of the owner may be used
    // after this call.
    if (owner_) endScript2Connection(owner_, false);
  }
  void forget() { owner_ = nullptr; }

 private:
  Script2Connection* owner_;
};

namespace script2_connection {

// Runs when the script object is destroyed. The peer is zeroed first, so endScript2Connection no
// longer sees the record as the object's own and leaves its callback and peer alone. Nothing is
// reported, as no object is left to hear it.
void onShadowDestroyed(Script2Object* o, uintptr_t peer) {
  auto* c = reinterpret_cast<Script2Connection*>(peer);
  o->setNativePeer(0);
  o->setKind(kObjectPlain);
  endScript2Connection(c, false);
}

}  // namespace script2_connection

using namespace script2_connection;

// Ends a connection: its streams lose their cores, the object its peer,
// and the record goes. With `report` the object hears the close first.
void endScript2Connection(Script2Connection* c, bool report) {
  // Read once here, because everything below depends on whether the object still exists. The
  // record is deleted at the end: callers must not touch c afterwards.
  Script2Object* o = c->shadow();
  if (c->core_) {
    // The core raises the close through the client, or to nobody.
    std::shared_ptr<NetConnectionCore> core = std::move(c->core_);
    // Core and client are moved into locals, which keep both alive through the close while the
    // record's own members are already empty.
    std::shared_ptr<Script2ServerClient> client = std::move(c->client_);
    // Cut off before the close, the client finds no owner and the close reaches nobody.
    if (!report || !o) client->forget();
    Script2Value hold = o ? Script2Value::fromObject(c->player_->script2(), o) : Script2Value();
    core->close();
    // Needed in both cases: the core may still hold the client, and the record it points to is
    // deleted below.
    client->forget();
    if (o) setState(c->player_->script2(), o, "isConnected", Script2Value::fromBoolean(false));
  } else if (report && o) {
    // A connection without a core has nobody else to raise its close. isConnected turns false
    // first, so the handler sees the object as closed.
    Script2Runtime& rt = c->player_->script2();
    Script2Value hold = Script2Value::fromObject(rt, o);
    setState(rt, o, "isConnected", Script2Value::fromBoolean(false));
    c->raiseStatus(script2StatusInfo(rt, "NetConnection.Connect.Closed", "status", ""), false);
  }
  // A stream's handler may end others: take them one at a time.
  while (!c->streams_.empty()) {
    Script2ConnectionStream* s = c->streams_.back();
    // Taken out before it is told, so a removeStream from its handler finds nothing to erase. With
    // streams A, B and C, C is told first and A last.
    c->streams_.pop_back();
    s->connectionEnded();
  }
  // Only while the object still points to this record. The callback has to go before the delete,
  // or the object's later destruction would pass on a dangling pointer.
  if (o && o->extras() && o->extras()->nativePeer == reinterpret_cast<uintptr_t>(c)) {
    o->setNativeDestroyCallback(nullptr);
    o->setNativePeer(0);
  }
  delete c;
}

// The weak reference means the record does not keep its object alive; the object's destroy
// callback ends the record instead.
Script2Connection::Script2Connection(CorePlayer* player, Script2Object* shadow)
    : player_(player), shadow_(player->collector(), gcGetWeakRef(shadow)) {}

Script2Connection::~Script2Connection() = default;

// Null once the object has been collected, so callers have to test it each time.
Script2Object* Script2Connection::shadow() const {
  GCWeakRef* w = shadow_.get();
  return w ? static_cast<Script2Object*>(w->get()) : nullptr;
}

void Script2Connection::removeStream(Script2ConnectionStream* s) {
  // A stream that is not in the list is ignored.
  streams_.erase(std::remove(streams_.begin(), streams_.end(), s), streams_.end());
}

// Does nothing without a core: for a connection to null, the dispatcher and endScript2Connection
// write isConnected themselves.
void Script2Connection::syncConnected() {
  if (Script2Object* o = shadow())
    if (core_) setState(player_->script2(), o, "isConnected", Script2Value::fromBoolean(core_->isConnected()));
}

std::string Script2Connection::protocol() { return core_ ? core_->protocol() : std::string(); }

// "none" stands both for no core and for a core that names no proxy.
std::string Script2Connection::connectedProxyType() {
  if (!core_) return "none";
  const std::string kind = core_->connectedProxyType();
  return kind.empty() ? std::string("none") : kind;
}

// Asks the object's isConnected member and not the core, so connections to null count as well. The
// words are compared, so the member has to be the boolean true; the number 1 does not count.
bool Script2Connection::connected() {
  Script2Object* o = shadow();
  Script2Member* m = o ? o->findMemberByCString("isConnected") : nullptr;
  return m &&
         Script2Value::fromWord(m->value.word()).word() == Script2Value::fromBoolean(true).word();
}

// Ignored inside a status handler, since ending the connection there would delete the record
// raiseStatus is still using. Otherwise it deletes this object.
void Script2Connection::close() {
  if (!inStatusDispatch()) endScript2Connection(this, true);
}

// Returns whether some handler ran, the object's or System's. System's is tried only for an error
// the object did not hear.
bool Script2Connection::raiseStatus(const Script2Value& info, bool error) {
  Script2Object* o = shadow();
  if (!o) return false;
  Script2Runtime& rt = player_->script2();
  Script2Value hold = Script2Value::fromObject(rt, o);
  std::optional<SecurityContextScope> scope;
  if (SecurityContextTable* table = player_->securityContexts())
    scope.emplace(table, player_->script2ObjectContext(o));
  // A count and not a flag: if one status is raised inside another, the end of the inner one must
  // not unlock close and connect for the outer.
  ++inStatusDispatch_;
  bool called = callScript2Method(*player_, o, "onStatus", &info, 1);
  if (!called && error)
    if (Script2Object* system = systemObject(rt))
      called = callScript2Method(*player_, system, "onStatus", &info, 1);
  // (Nothing ends the record meanwhile: close and connect wait for the
  // dispatch to end, and the object is held here.)
  --inStatusDispatch_;
  return called;
}

// Null for an object of another kind, and also for a NetConnection that has not connected or has
// been closed, as its peer is then 0.
Script2Connection* script2ConnectionOf(Script2Object* o) {
  if (!o || o->kind() != kScript2NetConnectionKind || !o->extras()) return nullptr;
  return reinterpret_cast<Script2Connection*>(o->extras()->nativePeer);
}

// True means that a function was found and called, not that it succeeded. False comes before
// anything is pushed: no such member, a member that is not a function, or no room for the
// arguments.
bool callScript2Method(CorePlayer& player, Script2Object* target, const char* name,
                       const Script2Value* args, uint32_t argc, Script2Value* result) {
  Script2Runtime& rt = player.script2();
  // The function may drop the last script reference to its own target.
  Script2Value hold = Script2Value::fromObject(rt, target);
  Script2Value fn;
  Script2Object* owner = nullptr;
  if (!getMemberByName(rt, target, name, &fn, 0, &owner) || !fn.isObject() ||
      !fn.object()->isFunction())
    return false;
  ValueStack& stack = rt.argumentStack();
  // The height to return to; whatever lies above it after the call belongs to the call.
  const uint32_t base = stack.length();
  if (!stack.reserve(argc)) return false;
  // The first argument on top.
  for (uint32_t i = argc; i-- > 0;) stack.push(args[i]);
  if (player.callScript2Function(target, nullptr, Script2Value(), argc, false, fn.object(), 0, 2))
    rt.host().invalidateLookupCaches(true);
  // The call leaves its return value on the stack.
  if (result && stack.length() > base) *result = stack.pop();
  if (stack.length() > base) stack.drop(stack.length() - base);
  return true;
}

Script2Value script2StatusInfo(Script2Runtime& rt, const char* code, const char* level,
                               const char* description) {
  Script2Value info = Script2Value::newObject(rt);
  rt.host().setObjectClass(info.object(), "Object");
  info.object()->setStringMemberByName("code", code);
  info.object()->setStringMemberByName("level", level);
  // Without a description the member is left out altogether, so script finds it undefined and not
  // an empty text.
  if (description && *description) info.object()->setStringMemberByName("description", description);
  return info;
}

namespace script2_connection {

// The transport options of the object's properties: "contentType" (a
// text), "combinePackets" (a true boolean or a non-zero number: a text
// does not count), and the auto-discovery's "gpadPort" (67), "uri", "gpadZone" (-1:
// none), "gpadOnly" (a true boolean or a non-zero number) and "gpadWait"
// (250 ms with gpadOnly, else 100).
void readTransportOptions(Script2Runtime& rt, Script2Object* self, ConnectOptions* options) {
  Script2Value v;
  Script2Object* owner = nullptr;
  auto has = [&](const char* name) {
    // Cleared for each lookup, so a missing property cannot pass on the value of the one before. A
    // property that is missing or undefined keeps the option's default.
    v = Script2Value();
    return getMemberByName(rt, self, name, &v, 0, &owner) && !v.isUndefined();
  };
  auto isText = [&] { return v.kind() == kKindString || v.kind() == kKindName; };
  if (has("contentType") && isText()) options->contentType = toText(rt, v);
  if (has("combinePackets") && (v.kind() == kKindBoolean || v.kind() == kKindInt || v.kind() == kKindDouble))
    options->combinePackets = toBoolean(rt, v);
  rtmp::DiscoveryOptions& d = options->discovery;
  if (has("gpadPort")) d.port = script2ToInt32(rt, v);
  // The dispatcher stores "uri" before it calls connectServer, so this reads the address of the
  // current connect, not of the previous one.
  if (has("uri") && isText()) d.uri = toText(rt, v);
  if (has("gpadZone")) d.zone = script2ToInt32(rt, v);
  if (has("gpadOnly")) d.only = toBoolean(rt, v);
  // Has to stand between the two reads: it depends on gpadOnly and gives way to gpadWait. A true
  // gpadOnly alone waits 250 ms; with gpadWait at 400 it waits 400.
  d.waitMs = d.only ? 250 : 100;
  if (has("gpadWait")) d.waitMs = script2ToInt32(rt, v);
}

// connect with a URI: a core of the player's connections with the object
// as its client (its status reaches onStatus from then on).
void connectServer(NativeCallRecord* r, CorePlayer& player, Script2Object* self, const std::string& uri) {
  Script2Runtime& rt = *r->rt;
  ScriptConnections* connections = connectionsOf(player);
  // No record exists yet, so the failure goes straight to the object, and the result stays the
  // false set by the dispatcher.
  if (!connections) return failConnect(player, self);
  auto* c = new Script2Connection(&player, self);
  c->uri_ = uri;
  c->client_ = std::make_shared<Script2ServerClient>(c);
  // A handler run inside connect (a refusal's "Failed") finds the object
  // a connection.
  self->setNativePeer(reinterpret_cast<uintptr_t>(c));
  // If the object is destroyed, this ends the record, which has no other owner.
  self->setNativeDestroyCallback(&onShadowDestroyed);
  ConnectOptions options;
  if (SecurityContext* context = player.script2ObjectContext(self))
    if (const char* url = context->rootUrl().url.text()) options.securityUrl = url;
  options.rootMovieVersion = int(player.getRootMovieVersion());
  Script2Value proxyType;
  Script2Object* owner = nullptr;
  if (getMemberByName(rt, self, "proxyType", &proxyType, 0, &owner) && !proxyType.isUndefined())
    options.proxyType = toText(rt, proxyType);
  readTransportOptions(rt, self, &options);
  std::vector<Script2Value> values;
  // Starts at 1, as argument 0 is the URI.
  for (int32_t i = 1; i < r->argc; ++i) values.push_back(r->arg(i));
  std::vector<CommandValue> args;
  // Unlike call, which then sends nothing, connect goes on without arguments when one of them
  // cannot be written.
  if (!toCommandValues(rt, values.data(), uint32_t(values.size()), &args)) args.clear();
  bool started = false;
  Script2Value hold = Script2Value::fromObject(rt, self);
  // The lambda lets the core be stored in the record while connectClient is still running, so a
  // handler run inside it can already find the core.
  std::shared_ptr<NetConnectionCore> core = connections->connectClient(
      c->client_, uri, args, options, &started,
      [c](const std::shared_ptr<NetConnectionCore>& made) { c->core_ = made; });
  // A handler may have ended the connection during the connect and deleted c. The pointer is
  // therefore compared with the object's current peer before anything is read through it.
  if (started && core && script2ConnectionOf(self) == c) {
    c->core_ = std::move(core);
    r->result = Script2Value::fromBoolean(true);
    return;
  }
  // Nothing started (the core said "Failed"): the object keeps no
  // connection.
  if (script2ConnectionOf(self) == c) {
    // With the client forgotten and the core gone, endScript2Connection takes neither reporting
    // path, so "Failed" is not followed by a "Closed".
    c->client_->forget();
    c->core_.reset();
    c->client_.reset();
    endScript2Connection(c, false);
  }
}

}  // namespace script2_connection

// Single entry for the constructor and all methods. A method may be run on any object, so c is
// null unless self is a NetConnection with a live record, and each case has to allow for that.
void script2NetConnectionDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  CorePlayer* player = playerOf(rt);
  if (!player) return;
  const uint32_t op = uint32_t(r->method);
  if (op == kScript2NcConstruct) {
    const Script2Value& target = r->construct ? r->self : r->arg(0);
    Script2Object* o = target.isObject() ? target.object() : nullptr;
    // Only a plain object without native data becomes a NetConnection. One that already has a peer
    // or a destroy callback is left as it is, so its native state is not overwritten.
    if (!o || o->kind() != kObjectPlain || o->isFunction() ||
        (o->extras() && (o->extras()->nativePeer || o->extras()->destroyCallback)))
      return;
    o->setKind(kScript2NetConnectionKind);
    // An ordinary writable member: readTransportOptions reads it at connect, so script can change
    // it beforehand.
    o->setMember(Script2Value::fromName(rt.intern("contentType")),
                 nativeText(rt, "application/x-gcs"), 0);
    // The class's constructor also starts it unconnected.
    if (r->construct)
      o->setMember(Script2Value::fromName(rt.intern("isConnected")),
                   Script2Value::fromBoolean(false),
                   kAttrDontEnum | kAttrDontDelete | kAttrReadOnly);
    return;
  }
  Script2Object* self = r->self.isObject() ? r->self.object() : nullptr;
  if (!self) return;
  Script2Connection* c = script2ConnectionOf(self);
  switch (op) {
    case kScript2NcConnect: {
      // Without arguments nothing happens, and an existing connection stays open.
      if (r->argc < 1) return;
      if (c) {
        if (c->inStatusDispatch()) return;
        // Cleared before the old connection ends, so its close handler already finds "uri"
        // undefined. After the end c is dangling and is assigned again before it is used.
        setState(rt, self, "uri", Script2Value());
        endScript2Connection(c, true);
      }
      // The answer for every path that stops early; a started server connection or a connection to
      // null changes it to true.
      r->result = Script2Value::fromBoolean(false);
      const Script2Value& uri = r->arg(0);
      // Decided by the kind of the value, not its text: connect(null) and connect(undefined) need
      // no server, while connect("null") goes to connectServer with that text as its URI.
      const bool null = uri.kind() == kKindNull || uri.kind() == kKindUndefined;
      char* text = null ? nullptr : toCString(rt, uri);
      const std::string p = null ? "null" : (text ? text : "");
      // The text is the caller's to free; p holds a copy by now.
      std::free(text);
      // A proxy found by an earlier connect must not seem to belong to this one.
      if (!isSharedData(self)) self->deleteMember(Script2Value::fromName(rt.intern("gpadInfo")));
      setState(rt, self, "uri", nativeText(rt, p.c_str()));
      // An empty URI is still stored in "uri", but it makes no connection and raises no status.
      if (p.empty() || self->kind() != kScript2NetConnectionKind) return;
      if (!null) {
        connectServer(r, *player, self, p);
        return;
      }
      c = new Script2Connection(player, self);
      self->setNativePeer(reinterpret_cast<uintptr_t>(c));
      self->setNativeDestroyCallback(&onShadowDestroyed);
      r->result = Script2Value::fromBoolean(true);
      // Set before the status, so a handler for "Success" already finds the object connected.
      setState(rt, self, "isConnected", Script2Value::fromBoolean(true));
      c->raiseStatus(script2StatusInfo(rt, "NetConnection.Connect.Success", "status", ""), false);
      return;
    }
    case kScript2NcClose:
      if (!c || c->inStatusDispatch()) return;
      // As in connect, the uri goes first, so the close handler no longer sees it.
      setState(rt, self, "uri", Script2Value());
      endScript2Connection(c, true);
      return;
    case kScript2NcCall: {
      // Null for a connection to null as well, so call does nothing there.
      NetConnectionCore* core = c ? c->serverCore() : nullptr;
      if (!core || r->argc < 1) return;
      const std::string method = toText(rt, r->arg(0));
      std::shared_ptr<CallResponder> responder;
      // Argument 1 is always the responder's place, and the values start at 2: call("m", null, 2,
      // 3) sends 2 and 3 and expects no answer object.
      if (r->argc > 1 && r->arg(1).isObject())
        responder = std::make_shared<Script2Responder>(player, r->arg(1).object(), self);
      std::vector<Script2Value> values;
      for (int32_t i = 2; i < r->argc; ++i) values.push_back(r->arg(i));
      std::vector<CommandValue> args;
      // Arguments the wire cannot carry send nothing.
      if (!toCommandValues(rt, values.data(), uint32_t(values.size()), &args)) return;
      core->call(method, std::move(responder), args);
      return;
    }
    case kScript2NcAddHeader: {
      NetConnectionCore* core = c ? c->serverCore() : nullptr;
      // Headers belong to remoting, so they are ignored on a core in another mode.
      if (!core || !core->remotingMode() || r->argc < 1) return;
      std::vector<CommandValue> value;
      // A missing or undefined value still adds the header, with a null pointer in place of the
      // value. A value that cannot be written adds none.
      const bool has = r->argc > 2 && !r->arg(2).isUndefined();
      if (has && !toCommandValues(rt, &r->arg(2), 1, &value)) return;
      core->addHeader(toText(rt, r->arg(0)), r->argc > 1 && toBoolean(rt, r->arg(1)),
                      has ? &value[0] : nullptr);
      return;
    }
    case kScript2NcConnectedProxyType:
      r->result = Script2Value::null();
      if (c && c->connected()) r->result = nativeText(rt, c->connectedProxyType().c_str());
      return;
    case kScript2NcUsingTls:
      r->result = Script2Value::null();
      if (c && c->connected()) {
        // A connection to null has no transport and answers false; null is kept for an object that
        // is not connected.
        rtmp::RtmpConnection* t = c->serverCore() ? c->serverCore()->transport() : nullptr;
        r->result = Script2Value::fromBoolean(t && t->usingTls());
      }
      return;
    case kScript2NcProtocol:
      // When there is no connection, no core or no name, the result is not set at all.
      if (c && c->connected() && c->serverCore()) {
        const std::string name = c->protocol();
        if (!name.empty()) r->result = nativeText(rt, name.c_str());
      }
      return;
    case kScript2NcNearId:
    case kScript2NcFarId:
      // A NetConnection without a connected server answers with an empty text; an object of
      // another kind gets no result. One case serves both names, and the method number picks the
      // near or the far side.
      if (self->kind() == kScript2NetConnectionKind) {
        const std::string id =
            c && c->connected() && c->serverCore() ? c->serverCore()->peerId(op == kScript2NcNearId) : std::string();
        r->result = nativeText(rt, id.c_str());
      }
      return;
    case kScript2NcNearNonce:
    case kScript2NcFarNonce:
      // Same rule as for the ids: empty text when not connected, nothing for other kinds of
      // object.
      if (self->kind() == kScript2NetConnectionKind) {
        const std::string nonce = c && c->connected() && c->serverCore()
                                      ? c->serverCore()->peerNonce(op == kScript2NcNearNonce)
                                      : std::string();
        r->result = nativeText(rt, nonce.c_str());
      }
      return;
    default:
      return;
  }
}

void installScript2NetConnection() {
  // Functions made with kScript2NetConnectionClass reach the dispatcher through this registration.
  setFamilyDispatcher(kScript2NetConnectionClass, &script2NetConnectionDispatch);
}

// The class becomes visible only in the last step, so a failure on the way leaves the global
// object without a half-built NetConnection.
void defineScript2NetConnectionClass(Script2Runtime& rt, Script2Object* global) {
  if (!global) return;
  Script2Value ctor;
  makeNativeFunction(rt, kScript2NetConnectionClass, kScript2NcConstruct, true, &ctor);
  if (!ctor.isObject()) return;
  Script2Member* pm = ctor.object()->findMemberByCString("prototype");
  Script2Value proto = pm ? Script2Value::fromWord(pm->value.word()) : Script2Value();
  if (!proto.isObject()) return;
  // On the prototype, so an object that sets no proxyType of its own still connects with "none".
  proto.object()->setMemberByName("proxyType", nativeText(rt, "none"));
  for (uint32_t i = 0; i < sizeof(kMethodNames) / sizeof(kMethodNames[0]); ++i) {
    Script2Value fn;
    // The loop index becomes r->method in the dispatcher.
    makeNativeFunction(rt, kScript2NetConnectionClass, i, false, &fn);
    proto.object()->setMemberByName(kMethodNames[i], fn);
  }
  global->setMemberByName("NetConnection", ctor);
}

}  // namespace tq::netconnection
