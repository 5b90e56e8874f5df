#pragma once
// The host's capture devices as cameras: a CoreCamera per stand-in capture
// device (made on first use, named "0", "1", ... in device order, shared by
// every player of the process) over a platform half that runs the device's
// capture session, and the camera service players ask
// (`installCameraSupport`).
//
// Not built here yet: the per-player camera that draws frames into video
// displays, encodes them for publishing and measures activity. A camera
// object the service makes holds the device's CoreCamera and nothing more.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/camera/core_camera.h"
#include "player/core/player/host_services.h"
#include "standin/avfoundation/capture.h"

namespace tq::media {

// The platform half over one stand-in device. Pictures arrive on the
// session's capture thread; the newest is kept and handed to the player
// thread on request.
class DeviceCameraPlatform final : public CameraPlatform {
 public:
  explicit DeviceCameraPlatform(std::shared_ptr<standin::avfoundation::AVCaptureDevice> device);
  ~DeviceCameraPlatform() override;
  void setCamera(CoreCamera* camera) { camera_ = camera; }
  const standin::avfoundation::AVCaptureDevice& device() const { return *device_; }
  // The preset the capture format asked for.
  const std::string& preset() const { return preset_; }

  void enumerateModes(const CaptureMode& requested, std::vector<CaptureMode>& modes) override;
  void createCaptureFormat(const CaptureMode& mode, int32_t width, int32_t height) override;
  void prepare() override {}
  void startSession() override;
  void stopSession() override;
  void release() override {}
  bool latestImage(Image* image) override;
  // This host reports no load.
  int32_t currentLoad() override { return 1; }

 private:
  std::shared_ptr<standin::avfoundation::AVCaptureDevice> device_;
  CoreCamera* camera_ = nullptr;
  std::string preset_;
  std::unique_ptr<standin::avfoundation::AVCaptureSession> session_;
  std::mutex imageMutex_;
  std::vector<uint8_t> latest_;  // written by the capture thread
  int32_t latestWidth_ = 0, latestHeight_ = 0;
  bool haveLatest_ = false;
  std::vector<uint8_t> handed_;  // what latestImage answered last
};

// One device's pair.
struct DeviceCamera {
  std::unique_ptr<DeviceCameraPlatform> platform;
  std::unique_ptr<CoreCamera> core;
};

// The process's device cameras, one for each of the stand-in's devices,
// made the first time it is seen.
std::vector<DeviceCamera*> deviceCameras();
// Null for an index without a device.
CoreCamera* findCoreCamera(std::string_view name);

// The camera service over the device cameras; -1 is camera "0".
class DeviceCameraSupport final : public CameraSupport {
 public:
  using CameraSupport::CameraSupport;
  std::string_view permissionStatus() override { return platformPermissionStatus(4); }
  bool isSupported() override { return !deviceCameras().empty(); }
  int32_t cameraCount() override { return int32_t(deviceCameras().size()); }
  std::string cameraName(int32_t index) override;
  std::unique_ptr<HostProduct> createCamera(int32_t index) override;
};

// The object createCamera answers: the device's CoreCamera.
class DeviceCameraObject final : public HostProduct {
 public:
  explicit DeviceCameraObject(CoreCamera* core) : core_(core) {}
  CoreCamera* core() const { return core_; }

 private:
  CoreCamera* core_;
};

// Makes every iOS player's camera service a DeviceCameraSupport.
void installCameraSupport();

}  // namespace tq::media
