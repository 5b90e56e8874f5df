// Remote shared objects' deliveries to script: "sync" and "netStatus"
// events on the SharedObject, and the handlers other clients send, called
// on its client. They run from the connections' frame service (or inside
// connect, for a refused URI); a script error ends that delivery and goes
// to the player's report.
#include "api/library/net/remote_shared_object_host.h"

#include <algorithm>

#include "api/library/events/Events.native.h"
#include "player/display/events/event_dispatcher.h"
#include "player/script/guarded_script.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr uint32_t kSyncEventClass = 494;
constexpr uint32_t kRemoteStatusEventClass = 331;
// The arguments of one relayed send, as many as a call takes here.
constexpr uint32_t kMaxRelayedArguments = 64;


void dispatchOn(ScriptObject* owner, Atom made) {
  auto* target = dynamic_cast<EventDispatcherObject*>(owner);
  auto* event = dynamic_cast<EventObject*>(static_cast<ScriptObject*>(atomPointer(made)));
  if (target && event && event->event()) target->dispatcher()->dispatchEvent(*event->event());
}

Atom eventOf(ScriptObject* owner, uint32_t classNumber, const char* type, Atom payload) {
  auto* core = static_cast<PlayerScriptCore*>(owner->core());
  Atom argv[5] = {kNullObjectAtom, core->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom,
                  payload};
  return core->apiClass(owner->toplevel(), classNumber)->construct(4, argv);
}

class RemoteObjectEvents final : public RemoteSharedObjectEvents {
 public:
  void sync(ScriptObject* owner, ArrayObject* changeList) override {
    runGuardedScript(owner, [&] {
      dispatchOn(owner, eventOf(owner, kSyncEventClass, "sync", changeList->toAtom()));
    });
  }
  void status(ScriptObject* owner, const std::string& code, const std::string& level) override {
    runGuardedScript(owner, [&] {
      ScriptCore* core = owner->core();
      ScriptObject* info = owner->toplevel()->objectClass()->constructNoArgsChecked();
      info->setAtomProperty(core->internStringLatin1("code")->toAtom(),
                            core->newStringUTF8(code.data(), int32_t(code.size()))->toAtom());
      info->setAtomProperty(core->internStringLatin1("level")->toAtom(),
                            core->newStringUTF8(level.data(), int32_t(level.size()))->toAtom());
      dispatchOn(owner, eventOf(owner, kRemoteStatusEventClass, "netStatus", info->toAtom()));
    });
  }
  void message(ScriptObject* owner, String* handler, ArrayObject* args) override {
    runGuardedScript(owner, [&] {
      Toplevel* top = owner->toplevel();
      // The client property answers the object itself when none is set.
      const Atom client = top->getPublicProperty(owner->toAtom(), "client");
      if (!atomIsObject(client)) return;
      // A handler this client lacks is no error: other clients may send
      // what it does not handle.
      Multiname m(top->publicNamespace(), owner->core()->internString(handler));
      if (!top->hasProperty(client, m, top->vtableOf(client))) return;
      const Atom fn = top->getProperty(client, m, top->vtableOf(client));
      if (!atomIsObject(fn) ||
          !ScriptObject::isFunction(static_cast<ScriptObject*>(atomPointer(fn))))
        return;
      const uint32_t n = std::min(args->getLengthProperty(), kMaxRelayedArguments);
      Atom argv[kMaxRelayedArguments + 1];
      argv[0] = client;
      for (uint32_t i = 0; i < n; ++i) argv[i + 1] = args->getUintProperty(i);
      static_cast<ScriptObject*>(atomPointer(fn))->call(int32_t(n), argv);
    });
  }
};

}  // namespace

RemoteSharedObjectEvents& remoteSharedObjectEvents() {
  static RemoteObjectEvents events;
  return events;
}

}  // namespace api::natives
