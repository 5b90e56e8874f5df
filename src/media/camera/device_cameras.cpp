/*
 * Turns each capture device into a shared camera and offers these to players. A lookup first runs
 * deviceCameras, which pairs any new device with a CoreCamera and a platform half, linked both
 * ways. The CoreCamera then drives the platform: the chosen mode selects a preset, and the next
 * session start applies it. Pictures come in on the capture thread and are kept under imageMutex_,
 * and the player thread takes a copy through latestImage. The camera list has a mutex of its own.
 */
#include "media/camera/device_cameras.h"

#include <cstring>

#include "standin/host/host_clock.h"

namespace tq::media {

namespace av = standin::avfoundation;

DeviceCameraPlatform::DeviceCameraPlatform(std::shared_ptr<av::AVCaptureDevice> device)
    : device_(std::move(device)), preset_(av::AVCaptureSessionPreset3840x2160) {}

DeviceCameraPlatform::~DeviceCameraPlatform() { stopSession(); }

// A negative rate becomes 15, 0 stays 0, and anything above 1000 becomes 1000. Once the list is
// filled, only the rates change, so its order and the excluded flags survive.
void DeviceCameraPlatform::enumerateModes(const CaptureMode& requested, std::vector<CaptureMode>& modes) {
  const int32_t fps = requested.fps < 0 ? 15 : std::min(requested.fps, 1000);
  if (!modes.empty()) {
    for (CaptureMode& m : modes) m.fps = fps;
    return;
  }
  // Largest first, each put at the front: the list runs from the smallest.
  const char* const presets[] = {av::AVCaptureSessionPreset3840x2160, av::AVCaptureSessionPreset1920x1080,
                                 av::AVCaptureSessionPreset1280x720,  av::AVCaptureSessionPreset640x480,
                                 av::AVCaptureSessionPresetMedium,    av::AVCaptureSessionPresetLow};
  for (const char* name : presets) {
    av::PresetSize size{};
    av::presetSize(name, &size);
    modes.insert(modes.begin(), CaptureMode{size.width, size.height, fps, requested.favorArea, false});
  }
}

// Needs an exact size match; otherwise preset_ keeps its previous value. A running session is not
// touched, since startSession is where preset_ is read.
void DeviceCameraPlatform::createCaptureFormat(const CaptureMode& mode, int32_t, int32_t) {
  const char* const presets[] = {av::AVCaptureSessionPresetLow,       av::AVCaptureSessionPresetMedium,
                                 av::AVCaptureSessionPreset640x480,   av::AVCaptureSessionPreset1280x720,
                                 av::AVCaptureSessionPreset1920x1080, av::AVCaptureSessionPreset3840x2160};
  for (const char* name : presets) {
    av::PresetSize size{};
    av::presetSize(name, &size);
    if (size.width == mode.width && size.height == mode.height) preset_ = name;
  }
}

void DeviceCameraPlatform::startSession() {
  if (session_) return;
  {
    // Drops the picture left from an earlier session, which stopSession keeps, so latestImage
    // answers false until this session delivers one.
    std::lock_guard<std::mutex> lock(imageMutex_);
    haveLatest_ = false;
  }
  session_ = std::make_unique<av::AVCaptureSession>();
  session_->setSessionPreset(preset_);
  session_->setInput(device_);
  auto output = std::make_shared<av::AVCaptureVideoDataOutput>();
  output->setSampleBufferCallback([this](const av::SampleBuffer& sample) {
    {
      std::lock_guard<std::mutex> lock(imageMutex_);
      latest_.resize(size_t(sample.width) * sample.height * 4);
      for (int32_t row = 0; row < sample.height; ++row) {
        // Source rows may be padded, so each is copied by its own stride into tightly packed rows:
        // a 192-pixel row takes 768 bytes in latest_.
        std::memcpy(latest_.data() + size_t(row) * sample.width * 4, sample.bgra + size_t(row) * sample.bytesPerRow,
                    size_t(sample.width) * 4);
      }
      latestWidth_ = sample.width;
      latestHeight_ = sample.height;
      haveLatest_ = true;
    }
    // Called after imageMutex_ is released, so latestImage need not wait for the camera's pacing
    // work.
    if (camera_) camera_->onFrameCaptured(true);
  });
  session_->setOutput(output);
  session_->startRunning();
}

void DeviceCameraPlatform::stopSession() {
  if (!session_) return;
  session_->stopRunning();
  session_.reset();
}

bool DeviceCameraPlatform::latestImage(Image* image) {
  std::lock_guard<std::mutex> lock(imageMutex_);
  if (!haveLatest_) return false;
  // The copy keeps the returned pointer valid while the capture thread resizes or overwrites
  // latest_. The picture is not consumed: a second call may return the same one.
  handed_ = latest_;
  *image = Image{handed_.data(), latestWidth_, latestHeight_, size_t(latestWidth_) * 4};
  return true;
}

namespace {

std::mutex gCamerasMutex;
std::vector<std::unique_ptr<DeviceCamera>>& camerasLocked() {
  static std::vector<std::unique_ptr<DeviceCamera>> cameras;
  return cameras;
}

// The pacing clock: host clock milliseconds, wrapping as the meter expects.
int32_t hostMilliseconds() {
  // Keeping 31 bits makes the value never negative; after 2147483647 it wraps to 0, about every
  // 24.8 days.
  return int32_t(uint64_t(standin::host::hostClock().nowMicros() / 1000) & 0x7fffffff);
}

}  // namespace

std::vector<DeviceCamera*> deviceCameras() {
  std::lock_guard<std::mutex> lock(gCamerasMutex);
  auto& cameras = camerasLocked();
  // Devices are only ever added (the drivers add them before the run):
  // each one not seen yet gets its camera.
  const auto devices = av::captureDevices();
  // A device's index is also its camera's name, so the order must hold: with two cameras and three
  // devices, only "2" is made.
  for (size_t i = cameras.size(); i < devices.size(); ++i) {
    auto camera = std::make_unique<DeviceCamera>();
    camera->platform = std::make_unique<DeviceCameraPlatform>(devices[i]);
    camera->core = std::make_unique<CoreCamera>(std::to_string(i), &hostMilliseconds);
    camera->platform->setCamera(camera->core.get());
    camera->core->attachPlatformCamera(camera->platform.get());
    cameras.push_back(std::move(camera));
  }
  std::vector<DeviceCamera*> out;
  // The pointers stay valid as the list grows, because the vector moves only the owning
  // unique_ptrs and nothing here removes an entry.
  for (auto& c : cameras) out.push_back(c.get());
  return out;
}

CoreCamera* findCoreCamera(std::string_view name) {
  for (DeviceCamera* c : deviceCameras()) {
    if (c->core->name() == name) return c->core.get();
  }
  return nullptr;
}

std::string DeviceCameraSupport::cameraName(int32_t index) {
  auto cameras = deviceCameras();
  if (index == -1) index = 0;
  if (index < 0 || size_t(index) >= cameras.size()) return {};
  return cameras[size_t(index)]->platform->device().localizedName();
}

std::unique_ptr<HostProduct> DeviceCameraSupport::createCamera(int32_t index) {
  // Only -1 is mapped to "0"; -2 is looked up as "-2", a name deviceCameras never gives, and
  // yields null.
  CoreCamera* core = findCoreCamera(std::to_string(index == -1 ? 0 : index));
  if (!core) return nullptr;
  return std::make_unique<DeviceCameraObject>(core);
}

void installCameraSupport() {
  setCameraSupportFactory([](void* owner) -> std::unique_ptr<CameraSupport> {
    return std::make_unique<DeviceCameraSupport>(owner);
  });
}

}  // namespace tq::media
