/*
 * Asks the platform for camera or microphone permission and hands the answer to scripts as an
 * event. newPermissionManager makes a manager and gives it its resource; requestPermission then
 * passes a native listener to the platform, whose callback runs through onAnswer to
 * dispatchPermissionStatus. From request to answer the manager is a root for the collector, held
 * by selfHold_.
 */
#include "api/library/permissions/permission_manager_natives.h"

#include <string>

#include "player/script/player_script_core.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

using namespace tq;

namespace {
constexpr uint32_t kPermissionEventClass = 335;
constexpr uint32_t kPermissionErrorClass = 272;
constexpr uint32_t kPermissionManagerClassNumber = 782;
}  // namespace

void throwPermissionError(ScriptObject* self, const char* resource) {
  auto* core = static_cast<PlayerScriptCore*>(self->core());
  const std::string message = std::string("This call requires ") + resource + " permission.";
  // Slot 0 is the receiver and is not counted, hence three atoms but a count of 2: the message and
  // the error id. For "camera" the message reads "This call requires camera permission."
  Atom argv[3] = {kNullObjectAtom, core->newStringUTF8(message.data(), int32_t(message.size()))->toAtom(),
                  atomFromDouble(core->collector(), 3800)};
  throwAtom(core, core->apiClass(self->toplevel(), kPermissionErrorClass)->construct(2, argv));
}

PermissionManagerObject::PermissionManagerObject(DispatchTable* table, ScriptObject* delegate)
    : EventDispatcherObject(table, delegate) {}

// The listener leaves the platform's list with the manager (its base
// destructor removes it), so a late answer reaches nobody.
PermissionManagerObject::~PermissionManagerObject() = default;

String* PermissionManagerObject::get_resourceType() {
  switch (kind_) {
    case ios::kPermissionCamera: return core()->internStringUTF8("camera");
    case ios::kPermissionMicrophone: return core()->internStringUTF8("microphone");
    default: return nullptr;
  }
}

String* PermissionManagerObject::get_permissionStatus() {
  ios::PlatformPermissions* p = kind_ ? ios::getPlatformPermissions() : nullptr;
  return core()->internStringUTF8(ios::permissionStatusName(p ? p->getStatus(kind_) : ios::kPermissionUnknown));
}

void PermissionManagerObject::requestPermission() {
  ios::PlatformPermissions* p = kind_ ? ios::getPlatformPermissions() : nullptr;
  if (!p) return;
  // Each request is answered by its own event (the platform calls the
  // listener once per time it was added).
  if (!listener_) listener_ = std::make_unique<Listener>(this);
  // Set before the request goes out: a settled answer runs onAnswer inside the call below, and a
  // hold made after it would stay behind with the answer already sent.
  selfHold_ = std::make_unique<SelfHold>(core()->collector(), this);
  p->requestPermission(kind_, listener_.get());
}

// Moving the hold into a local empties the member before scripts run, so a handler that calls
// requestPermission again gets a new hold, which the end of this method does not drop.
void PermissionManagerObject::onAnswer(int32_t status) {
  // Rooted until the event is out: the hold goes once it has been sent.
  std::unique_ptr<SelfHold> held = std::move(selfHold_);
  dispatchPermissionStatus(this, status);
}

PermissionManagerObject* newPermissionManager(ScriptObject* owner, int32_t resource) {
  auto* core = static_cast<PlayerScriptCore*>(owner->core());
  Atom none[1] = {kNullObjectAtom};
  // The new manager has kind 0 until setResource runs. The cast below relies on this class number
  // making PermissionManagerObject instances.
  Atom made = core->apiClass(owner->toplevel(), kPermissionManagerClassNumber)->construct(0, none);
  auto* manager = static_cast<PermissionManagerObject*>(atomPointer(made));
  manager->setResource(resource);
  return manager;
}

void dispatchPermissionStatus(EventDispatcherObject* target, int32_t status) {
  tq::ScriptCore* core = target->core();
  // After the uncounted receiver slot come four arguments: the type, two false flags and the
  // status name.
  tq::Atom argv[5] = {tq::kNullObjectAtom, core->internStringUTF8("permissionStatus")->toAtom(), tq::kFalseAtom,
                      tq::kFalseAtom, core->internStringUTF8(tq::ios::permissionStatusName(status))->toAtom()};
  target->dispatchFromPlayer(kPermissionEventClass, 4, argv);
}

}  // namespace api::natives
