// The camera interface's platform side: the system's camera picker taking
// one picture or recording one video, reported to the script CameraUI
// object, and the camera interface's permission (kind 50).
//
// `launch`: without a camera source on the device (the headless host has
// none) it reports "unavailable" (2014) at once and shows nothing; while
// another camera interface shows, "busy" (2041); a media type other than
// "image" or "video" shows nothing and keeps the interface busy. The
// picker's answer (the same picker line of a scenario) is reported as
// "complete" with the file's URI, the media type and its name, or as a
// cancel; a result without its strings is "ioError" (2038). Reports run
// inside the player's entry guard; the client is told nothing once it has
// gone (it owns this object).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "ios/permissions/platform_permissions.h"

namespace tq {
class CorePlayer;
}

namespace tq::ios {

// The error codes of a report and what script receives.
enum CameraUiError : int32_t { kCameraUiBusy = 1, kCameraUiIoError = 2, kCameraUiUnavailable = 3 };
// "busy" 2041, "ioError" 2038, "unavailable" 2014; others "" and 0.
const char* cameraUiErrorText(int32_t code);
int32_t cameraUiErrorId(int32_t code);

class CameraUiClient {
 public:
  virtual void onCameraPermission(int32_t status) = 0;
  virtual void onCameraError(int32_t code) = 0;
  virtual void onCameraCancel() = 0;
  virtual void onCameraFile(const std::string& uri, const std::string& mediaType, const std::string& relativePath) = 0;
  // While the picker shows the client holds itself alive (true), then lets
  // go (false).
  virtual void holdScriptObject(bool hold) = 0;

 protected:
  ~CameraUiClient() = default;
};

class PlatformCameraUI final : public PermissionListener {
 public:
  PlatformCameraUI(CorePlayer* player, CameraUiClient* client) : player_(player), client_(client) {}
  ~PlatformCameraUI() override;

  // False only on the first tablet model ("iPad1,1", the device's machine
  // name), which has no camera.
  static bool isSupported();
  int32_t permissionStatus() const;
  void requestPermission();
  bool granted() const { return permissionStatus() == kPermissionGranted; }
  void launch(const std::string& mediaType);

  void onPermissionStatus(int32_t kind, int32_t status) override;
  // The picker's answer.
  void finished(bool selected, const std::string& url);

 private:
  void enter(void (*report)(PlatformCameraUI*, void*), void* context);
  CorePlayer* player_;
  CameraUiClient* client_;
  bool showing_ = false;
  std::string mediaType_;
};

// Whether a camera interface shows in the process.
bool cameraUiShowing();
// Whether the device has a camera source (the headless host has none);
// tests give it one, whose pictures come from the picker's answers.
bool cameraSourceAvailable();
void setCameraSourceForTesting(bool available);

}  // namespace tq::ios
