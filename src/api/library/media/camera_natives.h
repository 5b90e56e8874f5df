// The native halves of Camera: the class finds cameras through the
// player's camera host (camera_host.h) and makes a new instance for each
// camera it answers; an instance keeps the camera it stands for (checked
// against the host at every use, so a camera of another player or of a
// host that went answers nothing) and is the newest instance's event sink
// while it lives.
#pragma once

#include <cstdint>
#include <memory>

#include "api/library/events/Events.native.h"
#include "api/library/media/camera_host.h"
#include "api_handles.h"
#include "gc/collector/gc_object.h"
#include "ios/permissions/platform_permissions.h"
#include "vm/core/model/class_closure.h"
#include "vm/exec/pc/handles.h"

namespace api::natives {

// PermissionError 3800 naming "Camera" unless the user granted the camera:
// every native that reads a camera or shows one checks this first.
void requireCameraPermission(tq::ScriptObject* o);

class CameraObject final : public EventDispatcherObject {
 public:
  CameraObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  ~CameraObject() override;

  double get_activityLevel();
  int32_t get_bandwidth();
  double get_currentFPS();
  double get_fps();
  int32_t get_height();
  int32_t get_index();
  int32_t get_keyFrameInterval();
  bool get_loopback();
  int32_t get_motionLevel();
  int32_t get_motionTimeout();
  bool get_muted() { return false; }
  tq::String* get_name();
  tq::String* get_position();
  int32_t get_quality();
  int32_t get_width();
  void requestPermission();
  void setKeyFrameInterval(int32_t keyFrameInterval);
  void setLoopback(bool compress);
  void setMode(int32_t width, int32_t height, double fps, bool favorArea);
  void setMotionLevel(int32_t motionLevel, int32_t timeout);
  void setQuality(int32_t bandwidth, int32_t quality);
  void drawToBitmapData(api::glint_display::BitmapData destination);
  void copyToByteArray(api::glint_geom::Rectangle rect, tq::pc::ObjectHandle destination);
  void copyToVector(api::glint_geom::Rectangle rect, tq::pc::ObjectHandle destination);

  // The class's setting of the camera: this object becomes its newest.
  void bind(tq::CameraControl* camera);
  // The camera, when the player's host still has it; else null.
  tq::CameraControl* camera();

  void onPermissionAnswer(int32_t status);

 private:
  tq::CameraControl::State stateChecked();
  // The events of the newest instance, kept by its camera. It points back
  // at this object and is cut when the object goes.
  struct Events final : tq::CameraEvents {
    explicit Events(CameraObject* o) : owner(o) {}
    bool wantsActivity() override;
    void activity(bool activating) override;
    void videoFrame() override;
    CameraObject* owner;
  };
  struct Listener final : tq::ios::PermissionListener {
    explicit Listener(CameraObject* o) : owner(o) {}
    void onPermissionStatus(int32_t, int32_t status) override { owner->onPermissionAnswer(status); }
    CameraObject* owner;
  };
  struct SelfHold {
    SelfHold(tq::Collector* c, CameraObject* o) : self(c, o) {}
    tq::GCRootRC<CameraObject> self;
  };
  tq::CameraControl* camera_ = nullptr;
  std::shared_ptr<Events> events_;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<SelfHold> selfHold_;
};

class CameraClass final : public tq::ClassClosure {
 public:
  CameraClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  builtin::Array get_names();
  bool get_isSupported() { return true; }
  tq::String* get_permissionStatus();
  api::glint_permissions::PermissionManager get_permissionManager();
  api::glint_media::Camera getCamera(tq::String* name);
  void _scanHardware() {}

 private:
  tq::GCMemberRC<tq::ScriptObject> permissionManager_;
};

}  // namespace api::natives
