// RemoteNotifier: its listener bookkeeping over the player's list of
// remote notifiers and the platform's subscription.
#include "remote_notifier_natives.h"

#include <cstring>
#include <string>
#include <vector>

#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/script/player_script_core.h"
#include "api/library/api_library.h"
#include "gc/lists/managed_lists.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr uint32_t kRemoteNotificationEventClass = 343;
constexpr const char* kCountedTypes[3] = {"status", "notification", "token"};

int32_t countedIndex(String* type) {
  if (!type) return -1;
  const char* interned = eventTypeOf(type);
  for (int32_t i = 0; i < 3; ++i)
    if (std::strcmp(interned, kCountedTypes[i]) == 0) return i;
  return -1;
}

PlatformPlayer* platformOf(ScriptObject* o) {
  CorePlayer* player = static_cast<PlayerScriptCore*>(o->core())->player();
  return player ? player->platform() : nullptr;
}

}  // namespace

void RemoteNotifierObject::addEventListener(String* type, pc::ObjectHandle listener, bool useCapture,
                                            int32_t priority, bool useWeakReference) {
  if (!addListener(type, listener, useCapture, priority, useWeakReference)) return;
  const int32_t i = countedIndex(type);
  if (i < 0) return;
  if (!listed_) {
    // Notifiers collected while listed left empty entries: they go first,
    // so the list stays as long as the notifiers alive.
    WeakPointerList<ScriptObject>& list = static_cast<PlayerScriptCore*>(core())->remoteNotifiers();
    list.removeCollected();
    list.add(this);
    listed_ = true;
  }
  ++counts_[i];
}

void RemoteNotifierObject::removeEventListener(String* type, pc::ObjectHandle listener, bool useCapture) {
  if (!removeListener(type, listener, useCapture)) return;
  const int32_t i = countedIndex(type);
  if (i < 0 || !listed_) return;
  --counts_[i];
  if (counts_[0] || counts_[1] || counts_[2]) return;
  WeakPointerList<ScriptObject>& list = static_cast<PlayerScriptCore*>(core())->remoteNotifiers();
  const uint32_t at = list.indexOf(this);
  if (at != 0xFFFFFFFFu) list.removeAt(at);
  listed_ = false;
}

void RemoteNotifierObject::_subscribeStyles(pc::ObjectHandle styles) {
  PlatformPlayer* platform = platformOf(this);
  if (!platform) return;
  auto* list = static_cast<VectorInstanceBase*>(styles.p);
  if (!list) {
    platform->subscribeRemoteNotifications(nullptr);
    return;
  }
  std::vector<std::string> names;
  for (uint32_t i = 0; i < list->length(); ++i) {
    const Atom a = list->elementAtom(i);
    names.push_back(atomIsString(a) ? utf8Text(static_cast<String*>(atomPointer(a))) : std::string());
  }
  platform->subscribeRemoteNotifications(&names);
}

void RemoteNotifierObject::unsubscribe() {
  if (PlatformPlayer* platform = platformOf(this)) platform->unsubscribeRemoteNotifications();
}

pc::ObjectHandle RemoteNotifierClass::get_supportedNotificationStyles() {
  Toplevel* top = toplevel();
  VectorInstanceBase* v = newVectorOf(top, top->builtinClass(builtin_classes::kString), 0);
  PlatformPlayer* platform = platformOf(this);
  uint32_t n = 0;
  if (platform)
    for (const std::string& name : platform->supportedNotificationStyles())
      v->setUintProperty(n++, core()->newStringUTF8(name.c_str(), int32_t(name.size()))->toAtom());
  return pc::handleOf<pc::ObjectHandle>(v);
}

}  // namespace api::natives

namespace tq::api_library {

void dispatchRemoteNotification(CorePlayer* player, const char* type,
                                const std::vector<std::pair<std::string, std::string>>& payload,
                                const std::string& token) {
  auto* core = player ? static_cast<PlayerScriptCore*>(player->scriptCore()) : nullptr;
  if (!core) return;
  // Listeners may add or remove notifiers: the ones listed now hear it,
  // held by a counted copy while they do.
  WeakPointerList<ScriptObject>& listed = core->remoteNotifiers();
  RootedList<CountedPointerList<ScriptObject>> notifiers(core->collector());
  for (uint32_t i = 0; i < listed.length(); ++i)
    if (ScriptObject* o = listed.get(i)) notifiers.add(o);
  const bool isToken = std::strcmp(type, "token") == 0;
  for (uint32_t i = 0; i < notifiers.length(); ++i) {
    auto* notifier = static_cast<api::natives::RemoteNotifierObject*>(notifiers.get(i));
    Toplevel* top = notifier->toplevel();
    Atom data = kNullObjectAtom;
    if (!isToken) {
      ScriptObject* note = top->objectClass()->constructNoArgsChecked();
      for (const auto& [key, value] : payload) {
        String* name = core->internStringUTF8(key.c_str(), int32_t(key.size()));
        note->setAtomProperty(name->toAtom(), core->newStringUTF8(value.data(), int32_t(value.size()))->toAtom());
      }
      data = note->toAtom();
    }
    Atom argv[6] = {kNullObjectAtom, core->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom, data,
                    isToken ? core->newStringUTF8(token.data(), int32_t(token.size()))->toAtom() : kNullObjectAtom};
    notifier->dispatchFromPlayer(api::natives::kRemoteNotificationEventClass, 5, argv);
  }
}

}  // namespace tq::api_library
