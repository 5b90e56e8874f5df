#include "net/netconnection/script2_net_connection.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "net/security/context_table.h"
#include "player/core/player/core_player.h"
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

const char* const kMethodNames[] = {
    "connect", "close", "call",      "addHeader", "connectedProxyType", "usingTLS", "protocol",
    "nearID",  "farID", "nearNonce", "farNonce"};

CorePlayer* playerOf(Script2Runtime& rt) {
  return dynamic_cast<CorePlayer*>(&rt.host());
}

bool isSharedData(Script2Object* o) {
  return o->kind() == kObjectSharedData;
}

void setState(Script2Runtime& rt, Script2Object* o, const char* name, const Script2Value& v) {
  if (!isSharedData(o)) o->setMember(Script2Value::fromName(rt.intern(name)), v, kForcedStateFlags);
}

// The global System object, else the global object itself.
Script2Object* systemObject(Script2Runtime& rt) {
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
  if (!callScript2Method(player, o, "onStatus", &info, 1))
    if (Script2Object* system = systemObject(rt))
      callScript2Method(player, system, "onStatus", &info, 1);
}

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
  Script2Object* o = c->shadow();
  if (report && o) {
    Script2Runtime& rt = c->player_->script2();
    Script2Value hold = Script2Value::fromObject(rt, o);
    setState(rt, o, "isConnected", Script2Value::fromBoolean(false));
    c->raiseStatus(script2StatusInfo(rt, "NetConnection.Connect.Closed", "status", ""), false);
  }
  // A stream's handler may end others: take them one at a time.
  while (!c->streams_.empty()) {
    Script2ConnectionStream* s = c->streams_.back();
    c->streams_.pop_back();
    s->connectionEnded();
  }
  if (o && o->extras() && o->extras()->nativePeer == reinterpret_cast<uintptr_t>(c)) {
    o->setNativeDestroyCallback(nullptr);
    o->setNativePeer(0);
  }
  delete c;
}

Script2Connection::Script2Connection(CorePlayer* player, Script2Object* shadow)
    : player_(player), shadow_(player->collector(), gcGetWeakRef(shadow)) {}

Script2Connection::~Script2Connection() = default;

Script2Object* Script2Connection::shadow() const {
  GCWeakRef* w = shadow_.get();
  return w ? static_cast<Script2Object*>(w->get()) : nullptr;
}

void Script2Connection::removeStream(Script2ConnectionStream* s) {
  streams_.erase(std::remove(streams_.begin(), streams_.end(), s), streams_.end());
}

bool Script2Connection::connected() {
  Script2Object* o = shadow();
  Script2Member* m = o ? o->findMemberByCString("isConnected") : nullptr;
  return m &&
         Script2Value::fromWord(m->value.word()).word() == Script2Value::fromBoolean(true).word();
}

void Script2Connection::close() {
  if (!inStatusDispatch()) endScript2Connection(this, true);
}

bool Script2Connection::raiseStatus(const Script2Value& info, bool error) {
  Script2Object* o = shadow();
  if (!o) return false;
  Script2Runtime& rt = player_->script2();
  Script2Value hold = Script2Value::fromObject(rt, o);
  std::optional<SecurityContextScope> scope;
  if (SecurityContextTable* table = player_->securityContexts())
    scope.emplace(table, player_->script2ObjectContext(o));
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

Script2Connection* script2ConnectionOf(Script2Object* o) {
  if (!o || o->kind() != kScript2NetConnectionKind || !o->extras()) return nullptr;
  return reinterpret_cast<Script2Connection*>(o->extras()->nativePeer);
}

bool callScript2Method(CorePlayer& player, Script2Object* target, const char* name,
                       const Script2Value* args, uint32_t argc) {
  Script2Runtime& rt = player.script2();
  Script2Value hold = Script2Value::fromObject(rt, target);
  Script2Value fn;
  Script2Object* owner = nullptr;
  if (!getMemberByName(rt, target, name, &fn, 0, &owner) || !fn.isObject() ||
      !fn.object()->isFunction())
    return false;
  ValueStack& stack = rt.argumentStack();
  const uint32_t base = stack.length();
  if (!stack.reserve(argc)) return false;
  // The first argument on top.
  for (uint32_t i = argc; i-- > 0;) stack.push(args[i]);
  if (player.callScript2Function(target, nullptr, Script2Value(), argc, false, fn.object(), 0, 2))
    rt.host().invalidateLookupCaches(true);
  if (stack.length() > base) stack.drop(stack.length() - base);
  return true;
}

Script2Value script2StatusInfo(Script2Runtime& rt, const char* code, const char* level,
                               const char* description) {
  Script2Value info = Script2Value::newObject(rt);
  rt.host().setObjectClass(info.object(), "Object");
  info.object()->setStringMemberByName("code", code);
  info.object()->setStringMemberByName("level", level);
  if (description && *description) info.object()->setStringMemberByName("description", description);
  return info;
}

void script2NetConnectionDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  CorePlayer* player = playerOf(rt);
  if (!player) return;
  const uint32_t op = uint32_t(r->method);
  if (op == kScript2NcConstruct) {
    const Script2Value& target = r->construct ? r->self : r->arg(0);
    Script2Object* o = target.isObject() ? target.object() : nullptr;
    if (!o || o->kind() != kObjectPlain || o->isFunction() ||
        (o->extras() && (o->extras()->nativePeer || o->extras()->destroyCallback)))
      return;
    o->setKind(kScript2NetConnectionKind);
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
      if (r->argc < 1) return;
      if (c) {
        if (c->inStatusDispatch()) return;
        setState(rt, self, "uri", Script2Value());
        endScript2Connection(c, true);
      }
      r->result = Script2Value::fromBoolean(false);
      const Script2Value& uri = r->arg(0);
      const bool null = uri.kind() == kKindNull || uri.kind() == kKindUndefined;
      char* text = null ? nullptr : toCString(rt, uri);
      const std::string p = null ? "null" : (text ? text : "");
      std::free(text);
      setState(rt, self, "uri", nativeText(rt, p.c_str()));
      if (p.empty() || self->kind() != kScript2NetConnectionKind) return;
      if (!null) {
        failConnect(*player, self);
        return;
      }
      c = new Script2Connection(player, self);
      self->setNativePeer(reinterpret_cast<uintptr_t>(c));
      self->setNativeDestroyCallback(&onShadowDestroyed);
      r->result = Script2Value::fromBoolean(true);
      setState(rt, self, "isConnected", Script2Value::fromBoolean(true));
      c->raiseStatus(script2StatusInfo(rt, "NetConnection.Connect.Success", "status", ""), false);
      return;
    }
    case kScript2NcClose:
      if (!c || c->inStatusDispatch()) return;
      setState(rt, self, "uri", Script2Value());
      endScript2Connection(c, true);
      return;
    case kScript2NcConnectedProxyType:
      r->result = Script2Value::null();
      if (c && c->connected()) r->result = nativeText(rt, "none");
      return;
    case kScript2NcUsingTls:
      r->result = Script2Value::null();
      if (c && c->connected()) r->result = Script2Value::fromBoolean(false);
      return;
    case kScript2NcNearId:
    case kScript2NcFarId:
    case kScript2NcNearNonce:
    case kScript2NcFarNonce:
      if (self->kind() == kScript2NetConnectionKind) r->result = nativeText(rt, "");
      return;
    default:
      // call and addHeader have no transport to go to; protocol has none to
      // name.
      return;
  }
}

void installScript2NetConnection() {
  setFamilyDispatcher(kScript2NetConnectionClass, &script2NetConnectionDispatch);
}

void defineScript2NetConnectionClass(Script2Runtime& rt, Script2Object* global) {
  if (!global) return;
  Script2Value ctor;
  makeNativeFunction(rt, kScript2NetConnectionClass, kScript2NcConstruct, true, &ctor);
  if (!ctor.isObject()) return;
  Script2Member* pm = ctor.object()->findMemberByCString("prototype");
  Script2Value proto = pm ? Script2Value::fromWord(pm->value.word()) : Script2Value();
  if (!proto.isObject()) return;
  proto.object()->setMemberByName("proxyType", nativeText(rt, "none"));
  for (uint32_t i = 0; i < sizeof(kMethodNames) / sizeof(kMethodNames[0]); ++i) {
    Script2Value fn;
    makeNativeFunction(rt, kScript2NetConnectionClass, i, false, &fn);
    proto.object()->setMemberByName(kMethodNames[i], fn);
  }
  global->setMemberByName("NetConnection", ctor);
}

}  // namespace tq::netconnection
