#include "net/netconnection/script2_shared_objects.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "gc/collector/gc_object.h"
#include "net/amf/amf_dual.h"
#include "net/amf/amf_serializer.h"
#include "net/amf/shared_object_data.h"
#include "net/amf/value_bridge.h"
#include "net/security/context_table.h"
#include "net/security/sandbox.h"
#include "net/security/url_check.h"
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

constexpr uint8_t kKindSharedObject = 19;  // the object's kind once it is one

std::string textOf(Script2Runtime& rt, const Script2Value& v) {
  char* t = toCString(rt, v);
  std::string out = t ? t : "";
  std::free(t);
  return out;
}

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

bool isApplication(SecurityContext* context) {
  const int32_t kind = context ? context->sandboxType() : kSandboxApplication;
  return kind == kSandboxApplication || kind == kSandboxRuntime;
}

std::string urlOf(SecurityContext* context) {
  const char* text = context ? context->rootUrl().url.text() : nullptr;
  return text ? text : "";
}

}  // namespace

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

Script2SharedObjects::~Script2SharedObjects() {
  if (host_->script2Objects() == this) host_->setScript2Objects(nullptr);
  if (player_->script2SharedObjectChanges() == this) player_->setScript2SharedObjectChanges(nullptr);
}

void Script2SharedObjects::sharedObjectCoreChanged(Script2Object* sharedObject) {
  if (Live* live = liveOf(sharedObject)) host_->markDirty(live->handle);
}

Script2SharedObjects::Live* Script2SharedObjects::liveOf(Script2Object* o) {
  if (!o || o->kind() != kKindSharedObject) return nullptr;
  for (auto& l : live_)
    if (l->object.get() == o) return l.get();
  return nullptr;
}

bool Script2SharedObjects::encode(Live& live, std::string& body, bool& wroteAny) {
  Script2Runtime& rt = player_->script2();
  auto write = [&](amf::AmfSerializer& s) {
    wroteAny = amf::writeSharedObjectData(s, dataOf(live.object.get()), 0, true, true);
    if (s.stream().error()) return false;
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

void Script2SharedObjects::refused(NativeCallRecord*) { reportSharedObjectFailed(*player_); }

void Script2SharedObjects::createLocal(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  r->result = Script2Value::fromBoolean(false);
  Script2Object* so = r->arg(0).isObject() ? r->arg(0).object() : nullptr;
  if (!so || so->kind() != kObjectPlain || r->argc < 3) return refused(r);
  SecurityContext* context = contextOf(player_, so);
  const bool application = isApplication(context);
  auto* core = dynamic_cast<PlayerScriptCore*>(player_->scriptCore());
  if (!application && core && core->networkingMode() == kNetworkingNone) return refused(r);
  const std::string name = textOf(rt, r->arg(1));
  const int pathKind = r->arg(2).kind();
  const bool hasPath = pathKind == kKindString || pathKind == kKindName;
  const std::string localPath = hasPath ? textOf(rt, r->arg(2)) : std::string();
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

void Script2SharedObjects::findLocal(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  r->result = Script2Value::null();
  SecurityContextTable* contexts = player_->securityContexts();
  SecurityContext* context = contexts && contexts->currentContext() ? contexts->currentContext()
                                                                    : player_->rootSecurityContext();
  const bool application = isApplication(context);
  auto* core = dynamic_cast<PlayerScriptCore*>(player_->scriptCore());
  if ((!application && core && core->networkingMode() == kNetworkingNone) || r->argc < 1) return;
  const std::string name = textOf(rt, r->arg(0));
  const int pathKind = r->arg(1).kind();
  const bool hasPath = pathKind == kKindString || pathKind == kKindName;
  const std::string localPath = hasPath ? textOf(rt, r->arg(1)) : std::string();
  const bool secure = r->arg(2).kind() == kKindBoolean && toBoolean(rt, r->arg(2));
  const int32_t handle = host_->find(urlOf(context), application, name, hasPath ? &localPath : nullptr, secure);
  for (auto& l : live_)
    if (handle >= 0 && l->handle == handle) r->result = Script2Value::fromObject(rt, l->object.get());
}

void Script2SharedObjects::dispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  Script2SharedObjects* table = tableOf(rt);
  if (!table) return;
  SharedObjectHost* host = table->host_;
  const uint32_t op = uint32_t(r->method);
  if (op == kScript2SoCreateLocal) return table->createLocal(r);
  if (op == kScript2SoFindLocal) return table->findLocal(r);
  if (op == kScript2SoDeleteAll || op == kScript2SoDiskUsage) {
    SecurityContext* context = table->player_->rootSecurityContext();
    const int k = r->arg(0).kind();
    if ((k != kKindString && k != kKindName) || !isApplication(context)) return;
    const std::string url = textOf(rt, r->arg(0));
    const int32_t answer = op == kScript2SoDeleteAll ? host->deleteAll(url, true) : host->diskUsage(url, true);
    if (answer >= 0) r->result = Script2Value::fromNumber(rt, answer);
    return;
  }
  Script2Object* self = r->self.isObject() ? r->self.object() : nullptr;
  Live* live = table->liveOf(self);
  if (!live) {
    if (op == kScript2SoFlush) r->result = Script2Value::fromBoolean(false);
    return;
  }
  std::string body;
  bool wroteAny = false;
  switch (op) {
    case kScript2SoFlush:
      // Every local object is unlimited: a minimum disk space asks nothing more.
      r->result = Script2Value::fromBoolean(table->encode(*live, body, wroteAny) &&
                                            host->flush(live->handle, std::move(body), wroteAny) == 1);
      break;
    case kScript2SoClose:
      if (table->encode(*live, body, wroteAny)) host->flush(live->handle, std::move(body), wroteAny);
      break;
    case kScript2SoSize:
      r->result = Script2Value::fromNumber(
          rt, table->encode(*live, body, wroteAny) ? double(host->size(live->handle, std::move(body), wroteAny)) : 0.0);
      break;
    case kScript2SoClear: {
      Script2Value old = dataOf(self);
      if (old.isObject()) releaseScript2HolderList(old.object());
      Script2Value fresh = newData(rt);
      self->setMember(Script2Value::fromName(rt.intern("data")), fresh, kAttrDontEnum | kAttrDontDelete);
      trackScript2Child(self, fresh.object());
      host->markDirty(live->handle);
      host->flush(live->handle, std::string(4, '\0'), false);
      break;
    }
    default:
      break;
  }
}

void Script2SharedObjects::closeAll(bool write) {
  for (auto& l : live_) {
    if (!write) break;
    std::string body;
    bool wroteAny = false;
    if (encode(*l, body, wroteAny)) host_->flush(l->handle, std::move(body), wroteAny);
  }
  live_.clear();
}

}  // namespace tq::netconnection
