#pragma once
// The player's cameras as the script Camera class sees them: a CameraList
// over the host's device cameras (device_cameras.h), each PlayerCamera
// behind the API's CameraControl. The driver makes one per player, gives
// it to the script core and services it once per frame.
//
// The "defaultcamera" choice is kept for the host's life (this host has no
// player settings store to write it to).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/library/media/camera_host.h"
#include "media/camera/player_camera.h"

namespace tq {
class Collector;
namespace script2 {
class Script2Object;
}
}  // namespace tq

namespace tq::media {

class PlayerCameraHost final : public tq::CameraHost {
 public:
  PlayerCameraHost();
  ~PlayerCameraHost() override;

  tq::CameraControl* getCamera(const std::optional<std::string>& name, const void* domain) override;
  std::vector<std::string> names() override;
  bool owns(const tq::CameraControl* camera) override;
  // The player camera behind a control some host of this kind answered
  // (null for any other control): what a publishing stream attaches to.
  static PlayerCamera* playerCamera(tq::CameraControl* control);

  // The frame step: every camera's newest picture to its displays.
  bool service();

  // The script-2 object that stands for a camera this host answered (null
  // before one is kept); kept, counted and rooted, for the host's life, so
  // the same camera gives the same object. The host must go before the
  // collector does.
  script2::Script2Object* script2Object(const tq::CameraControl* camera) const;
  void keepScript2Object(const tq::CameraControl* camera, Collector* collector, script2::Script2Object* object);

 private:
  class Control;
  std::optional<std::string> defaultSetting_;
  CameraList list_;
  std::vector<std::unique_ptr<Control>> controls_;
};

}  // namespace tq::media
