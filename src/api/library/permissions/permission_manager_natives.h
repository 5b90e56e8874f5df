// The native half of PermissionManager: the resource it manages (a kind of
// ios/permissions: 4 the camera, 2 the microphone; 0 none) and its waiting
// request. The platform's permission list holds native listeners only, so
// the manager's listener is a plain object that points back at it; while
// an answer is awaited the manager holds itself as a root, so it is not
// collected with a prompt open, and the listener leaves the list when the
// manager goes.
#pragma once

#include <cstdint>
#include <memory>

#include "api/library/events/Events.native.h"
#include "gc/collector/gc_object.h"
#include "ios/permissions/platform_permissions.h"
#include "vm/core/model/class_closure.h"

namespace api::natives {

class PermissionManagerObject : public EventDispatcherObject {
 public:
  PermissionManagerObject(tq::DispatchTable* table, tq::ScriptObject* delegate);
  ~PermissionManagerObject() override;

  // The owner's choice of resource (ios::kPermissionCamera, ...).
  void setResource(int32_t kind) { kind_ = kind; }
  int32_t resource() const { return kind_; }

  tq::String* get_resourceType();
  tq::String* get_permissionStatus();
  // Nothing without a resource or a permission service. A settled answer
  // comes at once as "permissionStatus"; an open one after the prompt.
  void requestPermission();

  // The platform's answer for the resource.
  void onAnswer(int32_t status);

 private:
  struct Listener final : tq::ios::PermissionListener {
    explicit Listener(PermissionManagerObject* o) : owner(o) {}
    void onPermissionStatus(int32_t, int32_t status) override { owner->onAnswer(status); }
    PermissionManagerObject* owner;
  };
  struct SelfHold {
    SelfHold(tq::Collector* c, PermissionManagerObject* o) : self(c, o) {}
    tq::GCRootRC<PermissionManagerObject> self;
  };
  int32_t kind_ = 0;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<SelfHold> selfHold_;
};

// Dispatches a "permissionStatus" PermissionEvent carrying the platform's
// answer (an ios/permissions status) from `target`, as the player does.
void dispatchPermissionStatus(EventDispatcherObject* target, int32_t status);

// PermissionError 3800, "This call requires <resource> permission." (the
// natives that need a permission the user has not given).
[[noreturn]] void throwPermissionError(tq::ScriptObject* self, const char* resource);

// A new PermissionManager (class 782) for one resource (ios::kPermission...),
// made in `owner`'s toplevel: what the device classes hand out and keep.
PermissionManagerObject* newPermissionManager(tq::ScriptObject* owner, int32_t resource);

class PermissionManagerClass : public tq::ClassClosure {
 public:
  PermissionManagerClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives
