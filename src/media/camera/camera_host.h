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

namespace tq::media {

class PlayerCameraHost final : public tq::CameraHost {
 public:
  PlayerCameraHost();
  ~PlayerCameraHost() override;

  tq::CameraControl* getCamera(const std::optional<std::string>& name, const void* domain) override;
  std::vector<std::string> names() override;
  bool owns(const tq::CameraControl* camera) override;

  // The frame step: every camera's newest picture to its displays.
  bool service();

 private:
  class Control;
  std::optional<std::string> defaultSetting_;
  CameraList list_;
  std::vector<std::unique_ptr<Control>> controls_;
};

}  // namespace tq::media
