/*
 * Connects script-2 SharedObject calls to stored local objects and to objects shared over a
 * connected server. A native call enters at dispatch, which finds the player's table through the
 * runtime's host, handles creation and lookup first, and then routes by the calling object to the
 * remote or the local entry. Local entries pair a script object with a host handle, and their data
 * is encoded to AMF when flushed, measured or closed. Remote entries own a protocol object: server
 * messages come in through dispatchRemote, script changes go out in serviceRemote, and handlers
 * find their entry again by id because script may change the table.
 */
#include "net/netconnection/script2_shared_objects.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "gc/collector/gc_object.h"
#include "net/amf/amf_dual.h"
#include "net/amf/amf_serializer.h"
#include "net/amf/amf_stream.h"
#include "net/amf/script2_remote_shared_object.h"
#include "net/amf/shared_object_data.h"
#include "net/amf/value_bridge.h"
#include "netbase/security/context_table.h"
#include "netbase/security/sandbox.h"
#include "netbase/security/url_check.h"
#include "net/netconnection/net_connection_core.h"
#include "net/netconnection/remote_shared_objects.h"
#include "net/netconnection/script2_net_connection.h"
#include "player/core/player/core_player.h"
#include "player/script/player_script_core.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/shared_tracking.h"

namespace tq::netconnection {

using namespace tq::script2;

namespace {

// Both creators set this kind and accept only a plain object, so one script object cannot be
// registered twice or be local and remote at once.
constexpr uint8_t kKindSharedObject = 19;  // the object's kind once it is one

// Null when a link of the chain is absent, for example after the destructor has cleared the host's
// pointer; dispatch then returns and leaves the call's result as it was.
Script2SharedObjects* tableOf(Script2Runtime& rt) {
  auto* player = dynamic_cast<CorePlayer*>(&rt.host());
  auto* core = player ? dynamic_cast<PlayerScriptCore*>(player->scriptCore()) : nullptr;
  SharedObjectHost* host = core ? core->sharedObjectHost() : nullptr;
  return host ? dynamic_cast<Script2SharedObjects*>(host->script2Objects()) : nullptr;
}

Script2Value dataOf(Script2Object* so) {
  Script2Member* m = so->findMemberByCString("data");
  return m ? Script2Value::fromWord(m->value.word()) : Script2Value();
}

// With shared false the object stays plain while createLocal fills it; the caller then sets the
// shared kind itself.
Script2Value newData(Script2Runtime& rt, bool shared = true) {
  Script2Value data = Script2Value::newObject(rt);
  rt.host().setObjectClass(data.object(), "Object");
  if (shared) data.object()->setKind(kObjectSharedData);
  return data;
}

// The root movie's script-3 toplevel: with one, values a script-3 object
// stored (after the marker 0x11, in AMF3) are read and written back
// whole; without, bodies are plain AMF0.
Toplevel* toplevelOf(CorePlayer* player) {
  auto* core = dynamic_cast<PlayerScriptCore*>(player->scriptCore());
  LoadedMovie* root = player->rootMovie();
  return core && root ? core->movieToplevel(root) : nullptr;
}

// A member read after 0x11 is a wrapped script-3 value: numbers, strings,
// booleans and null become the script-2 values they are; objects stay
// wrapped, so that a later write gives them back as they were read.
void unwrapPrimitives(Script2Runtime& rt, Script2Object* data) {
  // Looks at the top level of the data only, and stores under a name that already exists, so no
  // member is added while the iterator runs.
  Script2MemberIterator it(data);
  while (Script2Member* m = it.next()) {
    Script2Value v = Script2Value::fromWord(m->value.word());
    Script2Object* o = v.isObject() ? v.object() : nullptr;
    if (!o || o->kind() != kObjectScript3Wrapper || !o->extras()) continue;
    Script2Value plain = amf::convertScriptValueToCore(rt, Atom(o->extras()->as3Peer), nullptr);
    if (plain.isObject()) continue;
    data->setMember(m->nameValue(), plain);
  }
}

// The security context the object was made in, else the player's root.
SecurityContext* contextOf(CorePlayer* player, Script2Object* o) {
  GCTraceableObject* c = o->effectiveContext() ? o->effectiveContext() : o->securityContext();
  return c ? static_cast<SecurityContext*>(c) : player->rootSecurityContext();
}

// A missing context counts as application content, so the networking-mode refusal in the creators
// and in findLocal does not apply to it.
bool isApplication(SecurityContext* context) {
  const int32_t kind = context ? context->sandboxType() : kSandboxApplication;
  return kind == kSandboxApplication || kind == kSandboxRuntime;
}

std::string urlOf(SecurityContext* context) {
  const char* text = context ? context->rootUrl().url.text() : nullptr;
  return text ? text : "";
}

}  // namespace

// A remote object: held until the content closes (as local ones are), its
// connection's core while bound, the connection's object weakly (an
// unheard error status goes there).
struct Script2SharedObjects::Remote {
  Remote(Collector* c, Script2Object* o) : object(c, o), connection(c, nullptr) {}
  int32_t id = -1;
  // These two and the secure bit of the flags are the object's identity: "room" on one path can
  // exist once plain and once secure.
  std::string name, remotePath;
  uint32_t flags = 0;
  GCRootRC<Script2Object> object;
  GCRoot<GCWeakRef> connection;
  // Null means unbound. While set, it shares ownership of the core and is what messages and
  // connection ends are matched against.
  std::shared_ptr<NetConnectionCore> core;
  std::unique_ptr<amf::Script2RemoteSharedObject> protocol;
  // A handler of the object is running: a close waits for the next
  // service pass, and sends are refused until then.
  int inHandler = 0;
  // Set by closeRemote during a handler and carried out by serviceRemote.
  bool closeDeferred = false;
};

// The strong root keeps a local object findable after script has dropped its own references, until
// closeAll clears the list.
struct Script2SharedObjects::Live {
  Live(Collector* c, int32_t h, Script2Object* o) : handle(h), object(c, o) {}
  int32_t handle;
  GCRootRC<Script2Object> object;
};

Script2SharedObjects::Script2SharedObjects(CorePlayer* player, SharedObjectHost* host)
    : player_(player), host_(host) {
  setFamilyDispatcher(kScript2SharedObjectClass, &Script2SharedObjects::dispatch);
  host_->setScript2Objects(this);
  player_->setScript2SharedObjectChanges(this);
}

// Each pointer is cleared only if it still names this table, so a table registered later keeps its
// place. The family dispatcher stays installed and copes with a missing table.
Script2SharedObjects::~Script2SharedObjects() {
  if (host_->script2Objects() == this) host_->setScript2Objects(nullptr);
  if (player_->script2SharedObjectChanges() == this) player_->setScript2SharedObjectChanges(nullptr);
}

// Nothing is written or sent here. A local object is marked dirty at the host, and a remote one
// notes the change for a later sendChanges.
void Script2SharedObjects::sharedObjectCoreChanged(Script2Object* sharedObject) {
  if (Live* live = liveOf(sharedObject)) host_->markDirty(live->handle);
  if (Remote* remote = remoteOf(sharedObject)) remote->protocol->changed();
}

bool Script2SharedObjects::sharedObjectIsRemote(Script2Object* sharedObject) {
  return remoteOf(sharedObject) != nullptr;
}

// The kind test spares other objects the scan; the match is by object address, not by name.
Script2SharedObjects::Remote* Script2SharedObjects::remoteOf(Script2Object* o) const {
  if (!o || o->kind() != kKindSharedObject) return nullptr;
  for (const auto& r : remote_)
    if (r->object.get() == o) return r.get();
  return nullptr;
}

// Ids come from a counter that only goes up, so an id kept across a script call gives null once
// its entry is gone, where a kept pointer would dangle.
Script2SharedObjects::Remote* Script2SharedObjects::remoteById(int32_t id) const {
  for (const auto& r : remote_)
    if (r->id == id) return r.get();
  return nullptr;
}

namespace {

// The stored name keeps no leading "/".
std::string remoteName(Script2Runtime& rt, const Script2Value& v) {
  // Undefined and null become an empty name, which createRemote refuses. One slash is removed:
  // "/room" gives "room", "//room" gives "/room".
  std::string name = v.isUndefined() || v.unwrapped() == kWordNull ? std::string() : script2::toText(rt, v);
  if (!name.empty() && name[0] == '/') name.erase(0, 1);
  return name;
}

bool isText(const Script2Value& v) { return v.kind() == kKindString || v.kind() == kKindName; }

}  // namespace

// Arguments are name, path, persistence and secure. Persistence is not compared, so asking with
// another value still finds the same object. The loop needs no early exit because createRemote
// lets at most one entry match.
void Script2SharedObjects::findRemote(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  r->result = Script2Value::null();
  if (r->argc < 2) return;
  const std::string name = remoteName(rt, r->arg(0));
  const std::string path = isText(r->arg(1)) ? script2::toText(rt, r->arg(1)) : std::string();
  const bool secure = r->arg(3).kind() == kKindBoolean && toBoolean(rt, r->arg(3));
  for (const auto& x : remote_)
    if (x->name == name && x->remotePath == path && ((x->flags & 8u) != 0) == secure)
      r->result = Script2Value::fromObject(rt, x->object.get());
}

// Arguments are the object, name, path, persistence and secure. The checks come before the object
// is touched, so a refused one stays plain. An identity that already exists also answers false,
// but without the failure report that refused makes.
void Script2SharedObjects::createRemote(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  r->result = Script2Value::fromBoolean(false);
  Script2Object* so = r->arg(0).isObject() ? r->arg(0).object() : nullptr;
  if (!so || so->kind() != kObjectPlain || r->argc < 3) return refused(r);
  SecurityContext* context = contextOf(player_, so);
  auto* core = dynamic_cast<PlayerScriptCore*>(player_->scriptCore());
  if (!isApplication(context) && core && core->networkingMode() == kNetworkingNone) return refused(r);
  const std::string name = remoteName(rt, r->arg(1));
  const std::string path = isText(r->arg(2)) ? script2::toText(rt, r->arg(2)) : std::string();
  const Script2Value persistence = r->arg(3);
  // Persistence has three accepted forms: text asks for a local copy and implies persistent, a
  // boolean is taken as it is, and undefined means not persistent. Another kind, such as the
  // number 3, is refused below.
  const bool localCopy = isText(persistence);
  const bool persistent = localCopy || (persistence.kind() == kKindBoolean && toBoolean(rt, persistence));
  const bool secure = r->arg(4).kind() == kKindBoolean && toBoolean(rt, r->arg(4));
  // A remote object needs a server to name, and a secure one content that
  // came over HTTPS.
  if (name.empty() || path.empty() || (!localCopy && persistence.kind() != kKindBoolean &&
                                        !persistence.isUndefined()) ||
      (secure && urlOf(context).rfind("https:", 0) != 0))
    return refused(r);
  // The player already has the object of that identity (its finder answers).
  for (const auto& x : remote_)
    if (x->name == name && x->remotePath == path && ((x->flags & 8u) != 0) == secure) return;
  auto remote = std::make_unique<Remote>(player_->collector(), so);
  remote->id = nextRemoteId_++;
  remote->name = name;
  remote->remotePath = path;
  // Secure with persistence true gives 8 + 2 = 10; text persistence without secure gives 3;
  // persistence false without secure gives 0. Lookups here read only bit 8, and the protocol gets
  // the whole word.
  remote->flags = (secure ? 8u : 0u) | (localCopy ? 3u : 0u) | (persistent && !localCopy ? 2u : 0u);
  Script2Value data = newData(rt);
  so->setKind(kKindSharedObject);
  so->setMember(Script2Value::fromName(rt.intern("data")), data, kAttrDontEnum | kAttrDontDelete);
  trackScript2Child(so, data.object());
  remote->protocol = std::make_unique<amf::Script2RemoteSharedObject>(rt, amfHost_, so, name, remote->flags);
  remote->protocol->setPersistenceUri(path, urlOf(context));
  // Until script sets a rate, pacing follows the movie's frame period; without a usable period it
  // falls back to 24 frames a second, about 41.7 ms.
  const double period = player_->framePeriod();
  remote->protocol->setFps(-1, period > 0 ? period : 1000.0 / 24, now());
  // The callbacks find the object again by its id: what they run may
  // close it.
  const int32_t id = remote->id;
  // Shared by the callbacks below through copies that hold just the table and the id. It returns
  // false if the entry is gone, otherwise whether the method was called.
  auto call = [this, id](const char* method, const Script2Value* args, uint32_t argc) {
    Remote* x = remoteById(id);
    if (!x) return false;
    Script2Object* o = x->object.get();
    // The entry's root disappears if the handler leads to closeAll; this local value still refers
    // to the object.
    Script2Value hold = Script2Value::fromObject(player_->script2(), o);
    // The handler runs in the object's own security context, which is left again when the scope
    // ends on return.
    std::optional<SecurityContextScope> scope;
    if (SecurityContextTable* table = player_->securityContexts())
      scope.emplace(table, player_->script2ObjectContext(o));
    // A count rather than a flag, because one handler can lead to another: 1, 2, 1, 0. A close
    // stays deferred until the outermost has returned.
    ++x->inHandler;
    const bool called = callScript2Method(*player_, o, method, args, argc);
    // Looked up anew, since the handler may have removed the entry that x points to.
    if (Remote* y = remoteById(id)) --y->inHandler;
    return called;
  };
  remote->protocol->onSync = [call](const Script2Value& list) { call("onSync", &list, 1); };
  remote->protocol->onStatus = [call](const Script2Value& info) { return call("onStatus", &info, 1); };
  // Goes to the connection's script object, not to the shared object. The shadow is null once the
  // entry is gone or unbound.
  remote->protocol->onConnectionStatus = [this, id](const std::string& code, const std::string& level) {
    Remote* x = remoteById(id);
    auto* shadow = x && x->connection.get() ? static_cast<Script2Object*>(x->connection->get()) : nullptr;
    if (Script2Connection* c = script2ConnectionOf(shadow))
      c->raiseStatus(script2StatusInfo(player_->script2(), code.c_str(), level.c_str(), ""), level == "error");
  };
  // The server's argument list is spread into separate arguments: handler "greet" with the list
  // [7, "x"] becomes greet(7, "x"). A missing list calls the method with none.
  remote->protocol->onSend = [this, call](const Script2Value& handler, const Script2Value& args) {
    Script2Runtime& rt = player_->script2();
    const std::string method = script2::toText(rt, handler);
    std::vector<Script2Value> values;
    Script2Object* list = args.object();
    const int32_t n = list ? list->getLength() : 0;
    values.reserve(size_t(n));
    for (int32_t k = 0; k < n; ++k) {
      Script2Value v;
      list->getElement(k, &v);
      values.push_back(v);
    }
    call(method.c_str(), values.data(), uint32_t(values.size()));
  };
  // Entered last: until here remoteOf and remoteById cannot find the object, so nothing reaches an
  // entry whose protocol or callbacks are not yet set.
  remote_.push_back(std::move(remote));
  r->result = Script2Value::fromBoolean(true);
}

// Drops only the tie to the connection; data and protocol stay for a later connect. The protocol
// is not told here, so callers first close it, report the connection closed, or see that it is no
// longer connected.
void Script2SharedObjects::unbind(Remote& remote) {
  remote.core.reset();
  remote.connection = nullptr;
}

// During a handler the protocol is still in the middle of delivering, so closing is put off.
// Repeating the close there just sets the flag again.
void Script2SharedObjects::closeRemote(Remote& remote) {
  if (remote.inHandler > 0) {
    remote.closeDeferred = true;
    return;
  }
  // Cleared so that sends work again after a later connect.
  remote.closeDeferred = false;
  remote.protocol->close(now());
  unbind(remote);
}

void Script2SharedObjects::remoteOp(Remote& remote, NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  switch (uint32_t(r->method)) {
    case kScript2SoConnect: {
      r->result = Script2Value::fromBoolean(false);
      Script2Object* o = r->arg(0).isObject() ? r->arg(0).object() : nullptr;
      Script2Connection* c = script2ConnectionOf(o);
      std::shared_ptr<NetConnectionCore> core = c ? c->sharedServerCore() : nullptr;
      // The core must be up and already connected to a real server; a null connection or one in
      // remoting mode cannot carry shared objects. These refusals come before the old binding is
      // touched.
      if (r->argc < 1 || !core || !core->alive() || !core->isConnected() || core->nullConnection() ||
          core->remotingMode())
        return;
      // A new connect releases the object from its old connection first.
      if (remote.core && remote.core->alive() && remote.protocol->connected()) remote.protocol->close(now());
      else if (remote.core) remote.protocol->connectionClosed();
      // From here the old binding is gone even if the new connect fails: the call then answers
      // false and the object is left unbound.
      unbind(remote);
      const Script2Value params = r->argc > 1 ? r->arg(1) : Script2Value();
      // Null and undefined both mean no parameters, passed as a null pointer rather than as their
      // text.
      const bool hasParams = !params.isUndefined() && params.unwrapped() != kWordNull;
      const std::string text = hasParams ? script2::toText(rt, params) : std::string();
      if (!remote.protocol->connect(core.get(), hasParams ? &text : nullptr)) return;
      // Bound only after the protocol has accepted, so a set core implies a successful connect.
      // The protocol got just the bare pointer; this share is what the entry holds to keep the
      // core alive.
      remote.core = std::move(core);
      remote.connection = gcGetWeakRef(o);
      r->result = Script2Value::fromBoolean(true);
      return;
    }
    case kScript2SoSend: {
      // The first argument names the handler and the rest are its arguments: send("greet", 7, "x")
      // passes two, and send("greet") passes a null pointer and zero.
      const bool sent = r->argc >= 1 && remote.core && !remote.closeDeferred &&
                        remote.protocol->send(r->arg(0), r->argc > 1 ? &r->args[1] : nullptr,
                                              uint32_t(r->argc > 1 ? r->argc - 1 : 0));
      r->result = Script2Value::fromBoolean(sent);
      return;
    }
    case kScript2SoClose:
      closeRemote(remote);
      return;
    case kScript2SoFps:
      if (r->argc >= 1) remote.protocol->setFps(script2ToNumberStrict(rt, r->arg(0)), -1 /* keep */, now());
      return;
    case kScript2SoFlush:
      // No local copy is kept: nothing is written.
      r->result = Script2Value::fromBoolean(false);
      return;
    case kScript2SoSize:
      // As with flush, there is no local copy to measure.
      r->result = Script2Value::fromNumber(rt, 0.0);
      return;
    // Operations without a case here, such as clear, leave a remote object and the call's result
    // unchanged.
    default:
      return;
  }
}

void Script2SharedObjects::dispatchRemote(NetConnectionCore* core, uint8_t type, const uint8_t* bytes,
                                          uint32_t length) {
  // The object by its name among those bound to this connection.
  std::string key;
  if (!remoteSharedObjectMessageName(type, bytes, length, &key)) return;
  for (const auto& x : remote_)
    if (x->core.get() == core && x->name == key) {
      // Taken before delivery: a handler that creates another remote object can make the list
      // reallocate, and the reference x would then be stale.
      const int32_t id = x->id;
      x->protocol->handleMessage(type, bytes, length);
      // A handler may have closed it or connected it elsewhere.
      if (Remote* y = remoteById(id); y && !y->protocol->connected()) unbind(*y);
      // Leaving here is required as well as quicker, because the loop's iterators may no longer be
      // valid after script has run.
      return;
    }
}

// Works in two passes. The first detaches objects of dead connections and collects ids; the second
// closes or sends by id, so an entry that goes away in between is skipped instead of followed
// through a stale iterator.
void Script2SharedObjects::serviceRemote() {
  const double t = now();
  std::vector<int32_t> ids;
  for (const auto& x : remote_) {
    // A connection whose transport went down may stay listed: its objects
    // are detached all the same, and send everything again after their
    // next connect.
    if (x->core && !x->core->alive()) {
      x->protocol->connectionClosed();
      unbind(*x);
    }
    // An unbound object with a close pending is included too, otherwise its flag would stay set
    // and block later sends.
    if (x->core || x->closeDeferred) ids.push_back(x->id);
  }
  for (int32_t id : ids)
    if (Remote* x = remoteById(id)) {
      // A pending close takes the place of this pass's send. If a handler is still running,
      // closeRemote simply defers it again.
      if (x->closeDeferred) closeRemote(*x);
      else x->protocol->sendChanges(t, false);
    }
}

// Several objects can share one connection, so the scan goes on after a match.
void Script2SharedObjects::remoteConnectionEnded(NetConnectionCore* core) {
  for (const auto& x : remote_)
    if (x->core.get() == core) {
      x->protocol->connectionClosed();
      unbind(*x);
    }
}

// An object waiting for both its use answer and an acknowledgement counts once.
size_t Script2SharedObjects::remoteAwaiting(NetConnectionCore* core) const {
  size_t n = 0;
  for (const auto& x : remote_)
    if (x->core.get() == core && (x->protocol->awaitingUse() || x->protocol->awaitingAck())) ++n;
  return n;
}

Script2SharedObjects::Live* Script2SharedObjects::liveOf(Script2Object* o) {
  if (!o || o->kind() != kKindSharedObject) return nullptr;
  for (auto& l : live_)
    if (l->object.get() == o) return l.get();
  return nullptr;
}

// On success body holds the encoded data and wroteAny is what the data writer returned. On failure
// the host has already been told, and callers must not flush.
bool Script2SharedObjects::encode(Live& live, std::string& body, bool& wroteAny) {
  Script2Runtime& rt = player_->script2();
  auto write = [&](amf::AmfSerializer& s) {
    // The return value only fills wroteAny; failure is read from the stream's error state.
    wroteAny = amf::writeSharedObjectData(s, dataOf(live.object.get()), 0, true, true);
    if (s.stream().error()) return false;
    // Copied out because the serializer, and its buffer with it, ends before encode returns.
    body.assign(reinterpret_cast<const char*>(s.stream().buffer()), size_t(s.stream().position()));
    return true;
  };
  bool written;
  if (Toplevel* top = toplevelOf(player_)) {
    amf::AmfDualWriter s(rt, amfHost_, top, nullptr, 3, false);
    written = write(s);
  } else {
    amf::AmfSerializer s(rt, amfHost_, false);
    written = write(s);
  }
  if (!written) {
    host_->encodingFailed(live.handle, "a value cannot be written in AMF0");
    return false;
  }
  // A data member that is not an object leaves the encoding word alone.
  if (body.empty()) body.assign(4, '\0');
  return true;
}

// Only reports the failure; the callers have already set their result to false.
void Script2SharedObjects::refused(NativeCallRecord*) { reportSharedObjectFailed(*player_); }

// Arguments are the object, name, local path and secure. The host decides identity and supplies
// the stored bytes, which are decoded before the object becomes a shared one. Stored bytes that
// cannot be read do not fail the creation: the object starts with empty data.
void Script2SharedObjects::createLocal(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  r->result = Script2Value::fromBoolean(false);
  Script2Object* so = r->arg(0).isObject() ? r->arg(0).object() : nullptr;
  if (!so || so->kind() != kObjectPlain || r->argc < 3) return refused(r);
  SecurityContext* context = contextOf(player_, so);
  const bool application = isApplication(context);
  auto* core = dynamic_cast<PlayerScriptCore*>(player_->scriptCore());
  if (!application && core && core->networkingMode() == kNetworkingNone) return refused(r);
  const std::string name = script2::toText(rt, r->arg(1));
  const int pathKind = r->arg(2).kind();
  // A path that is not text goes to the host as a null pointer, which keeps "no path" distinct
  // from an empty one.
  const bool hasPath = pathKind == kKindString || pathKind == kKindName;
  const std::string localPath = hasPath ? script2::toText(rt, r->arg(2)) : std::string();
  const bool secure = r->arg(3).kind() == kKindBoolean && toBoolean(rt, r->arg(3));
  SharedObjectHost::Opened opened =
      host_->open(urlOf(context), application, name, hasPath ? &localPath : nullptr, secure);
  if (opened.handle < 0) return refused(r);
  // The player already has the object of that identity (its finder answers).
  if (opened.existing) return;
  // Read into a plain object (a shared data object would report every
  // store), made the shared kind once whole.
  Script2Value data = newData(rt, false);
  if (!opened.body.empty()) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(opened.body.data());
    const int32_t length = int32_t(opened.body.size());
    auto read = [&](amf::AmfSerializer& s) {
      // Decoding must succeed and also use up the body exactly: a 40-byte body whose reader stops
      // at 36 is not whole.
      return amf::readSharedObjectData(s, data, length, true, true).ok && s.stream().position() == length;
    };
    bool whole;
    if (Toplevel* top = toplevelOf(player_)) {
      amf::AmfDualReader s(bytes, uint32_t(length), rt, amfHost_, top, nullptr, false);
      whole = read(s);
    } else {
      amf::AmfSerializer s(bytes, uint32_t(length), rt, amfHost_, false);
      whole = read(s);
    }
    if (whole) {
      unwrapPrimitives(rt, data.object());
    } else {
      // The first object may be partly filled, so it is replaced rather than reused.
      data = newData(rt, false);
      host_->refuseBody(opened.handle, "its values do not read back");
    }
  }
  data.object()->setKind(kObjectSharedData);
  so->setKind(kKindSharedObject);
  so->setNativePeer(uintptr_t(opened.handle));
  so->setMember(Script2Value::fromName(rt.intern("data")), data, kAttrDontEnum | kAttrDontDelete);
  // The data and everything read into it know their holders, so a change
  // at any depth reaches the object.
  trackScript2Child(so, data.object());
  live_.push_back(std::make_unique<Live>(player_->collector(), opened.handle, so));
  r->result = Script2Value::fromBoolean(true);
}

// There is no object to take a context from yet, so the currently running context is used, then
// the root's. The answer is null unless the host knows the identity and this table has an entry
// for its handle.
void Script2SharedObjects::findLocal(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  r->result = Script2Value::null();
  SecurityContextTable* contexts = player_->securityContexts();
  SecurityContext* context = contexts && contexts->currentContext() ? contexts->currentContext()
                                                                    : player_->rootSecurityContext();
  const bool application = isApplication(context);
  auto* core = dynamic_cast<PlayerScriptCore*>(player_->scriptCore());
  if ((!application && core && core->networkingMode() == kNetworkingNone) || r->argc < 1) return;
  const std::string name = script2::toText(rt, r->arg(0));
  const int pathKind = r->arg(1).kind();
  const bool hasPath = pathKind == kKindString || pathKind == kKindName;
  const std::string localPath = hasPath ? script2::toText(rt, r->arg(1)) : std::string();
  const bool secure = r->arg(2).kind() == kKindBoolean && toBoolean(rt, r->arg(2));
  const int32_t handle = host_->find(urlOf(context), application, name, hasPath ? &localPath : nullptr, secure);
  for (auto& l : live_)
    if (handle >= 0 && l->handle == handle) r->result = Script2Value::fromObject(rt, l->object.get());
}

// Creation, lookup and the two URL-wide operations come first because they do not use the calling
// object. The rest are methods of an object, tried as remote and then as local.
void Script2SharedObjects::dispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  Script2SharedObjects* table = tableOf(rt);
  if (!table) return;
  SharedObjectHost* host = table->host_;
  const uint32_t op = uint32_t(r->method);
  if (op == kScript2SoCreateLocal) return table->createLocal(r);
  if (op == kScript2SoFindLocal) return table->findLocal(r);
  if (op == kScript2SoCreateRemote) return table->createRemote(r);
  if (op == kScript2SoFindRemote) return table->findRemote(r);
  if (op == kScript2SoDeleteAll || op == kScript2SoDiskUsage) {
    SecurityContext* context = table->player_->rootSecurityContext();
    const int k = r->arg(0).kind();
    // Both operations need a text URL and a root movie with application rights. Otherwise, or when
    // the host answers below zero, the result is left as it was.
    if ((k != kKindString && k != kKindName) || !isApplication(context)) return;
    const std::string url = script2::toText(rt, r->arg(0));
    const int32_t answer = op == kScript2SoDeleteAll ? host->deleteAll(url, true) : host->diskUsage(url, true);
    if (answer >= 0) r->result = Script2Value::fromNumber(rt, answer);
    return;
  }
  Script2Object* self = r->self.isObject() ? r->self.object() : nullptr;
  if (Remote* remote = table->remoteOf(self)) return table->remoteOp(*remote, r);
  Live* live = table->liveOf(self);
  // The caller is not a registered shared object: flush answers false, and the other methods leave
  // the result alone.
  if (!live) {
    if (op == kScript2SoFlush) r->result = Script2Value::fromBoolean(false);
    return;
  }
  std::string body;
  bool wroteAny = false;
  switch (op) {
    // True only if the data encoded and the host answered 1. The && also fixes the order: body and
    // wroteAny are filled before they are handed over.
    case kScript2SoFlush:
      // Every local object is unlimited: a minimum disk space asks nothing more.
      r->result = Script2Value::fromBoolean(table->encode(*live, body, wroteAny) &&
                                            host->flush(live->handle, std::move(body), wroteAny) == 1);
      break;
    // For a local object this is just a save. Its entry stays listed, so the object can still be
    // found and used.
    case kScript2SoClose:
      if (table->encode(*live, body, wroteAny)) host->flush(live->handle, std::move(body), wroteAny);
      break;
    // Encodes the data as it is now, so changes not yet flushed count; data that cannot be encoded
    // gives 0.
    case kScript2SoSize:
      r->result = Script2Value::fromNumber(
          rt, table->encode(*live, body, wroteAny) ? double(host->size(live->handle, std::move(body), wroteAny)) : 0.0);
      break;
    case kScript2SoClear: {
      Script2Value old = dataOf(self);
      // Script may still hold the old data object; cut from its holders, later changes to it no
      // longer mark this shared object dirty.
      if (old.isObject()) releaseScript2HolderList(old.object());
      Script2Value fresh = newData(rt);
      self->setMember(Script2Value::fromName(rt.intern("data")), fresh, kAttrDontEnum | kAttrDontDelete);
      trackScript2Child(self, fresh.object());
      host->markDirty(live->handle);
      // Four zero bytes are the same body that encode produces when nothing was written, so
      // encoding the new empty data is not needed.
      host->flush(live->handle, std::string(4, '\0'), false);
      break;
    }
    default:
      break;
  }
}

// With write false nothing is encoded or flushed, but both lists are still emptied. With write
// true a local object that fails to encode is skipped and the others are still saved.
void Script2SharedObjects::closeAll(bool write) {
  for (auto& l : live_) {
    if (!write) break;
    std::string body;
    bool wroteAny = false;
    if (encode(*l, body, wroteAny)) host_->flush(l->handle, std::move(body), wroteAny);
  }
  live_.clear();
  // Remote objects keep no file; the connections close after this.
  remote_.clear();
}

}  // namespace tq::netconnection
