/*
 * Shows the system's image picker for a client and reports its one answer back. A launch passes
 * through two checks, claims the process-wide showing flag and has the client hold its script
 * object. The picker then answers through `cameraPicked` into `finished`, which frees the flag and
 * reports by way of `enter`. Each object also remembers whether the claim is its own, so that its
 * destructor frees the flag only then.
 */
#include "ios/media/platform_camera_ui.h"

#include "ios/media/media_manager.h"
#include "player/core/player/entry_guard.h"
#include "standin/host/device_profile.h"
#include "standin/uikit/photo_library.h"

namespace tq::ios {

bool PlatformCameraUI::isSupported() { return standin::host::machineName() != "iPad1,1"; }

namespace {

bool gCameraUiShowing = false;
bool gCameraSource = false;

void cameraPicked(void* context, bool selected, const std::string& url) {
  static_cast<PlatformCameraUI*>(context)->finished(selected, url);
}

}  // namespace

const char* cameraUiErrorText(int32_t code) {
  switch (code) {
    case kCameraUiBusy: return "busy";
    case kCameraUiIoError: return "ioError";
    case kCameraUiUnavailable: return "unavailable";
    default: return "";
  }
}

int32_t cameraUiErrorId(int32_t code) {
  switch (code) {
    case kCameraUiBusy: return 2041;
    case kCameraUiIoError: return 2038;
    case kCameraUiUnavailable: return 2014;
    default: return 0;
  }
}

bool cameraUiShowing() { return gCameraUiShowing; }
bool cameraSourceAvailable() { return gCameraSource; }
void setCameraSourceForTesting(bool available) { gCameraSource = available; }

PlatformCameraUI::~PlatformCameraUI() {
  // The picker was handed this object as a bare pointer, so it has to forget it before the object
  // goes.
  standin::uikit::forgetPhotoLibraryContext(this);
  if (showing_) gCameraUiShowing = false;
}

int32_t PlatformCameraUI::permissionStatus() const {
  PlatformPermissions* p = getPlatformPermissions();
  return p ? p->getStatus(kPermissionCameraUi) : kPermissionUnknown;
}

void PlatformCameraUI::requestPermission() {
  // With no service installed a request is answered as denied inside the call, although
  // `permissionStatus` reads unknown then.
  if (PlatformPermissions* p = getPlatformPermissions()) p->requestPermission(kPermissionCameraUi, this);
  else onPermissionStatus(kPermissionCameraUi, kPermissionDenied);
}

// `finished` passes the address of a local as context, so the report has to run before this
// returns.
void PlatformCameraUI::enter(void (*report)(PlatformCameraUI*, void*), void* context) {
  if (player_) playerEntry(player_, kCallbackEntry, [&] { report(this, context); });
  else report(this, context);
}

void PlatformCameraUI::onPermissionStatus(int32_t, int32_t status) { client_->onCameraPermission(status); }

void PlatformCameraUI::launch(const std::string& mediaType) {
  if (!cameraSourceAvailable()) {
    client_->onCameraError(kCameraUiUnavailable);
    return;
  }
  if (gCameraUiShowing) {
    client_->onCameraError(kCameraUiBusy);
    return;
  }
  gCameraUiShowing = true;
  showing_ = true;
  mediaType_ = mediaType;
  client_->holdScriptObject(true);
  // Any other type shows nothing and stays busy, as the system's does.
  if (mediaType != "image" && mediaType != "video") return;
  // A refused picker undoes the whole claim before the error is reported: both flags, then the
  // hold.
  if (!standin::uikit::presentImagePicker(standin::uikit::PickerPresentation(), &cameraPicked, this)) {
    // The photo library's picker shows: the camera cannot.
    gCameraUiShowing = false;
    showing_ = false;
    client_->holdScriptObject(false);
    client_->onCameraError(kCameraUiBusy);
  }
}

void PlatformCameraUI::finished(bool selected, const std::string& url) {
  // Freed before the report, so a client that launches again from inside it is not told "busy".
  gCameraUiShowing = false;
  showing_ = false;
  struct Result {
    bool selected;
    const std::string* url;
  } result{selected, &url};
  enter(
      [](PlatformCameraUI* self, void* context) {
        auto* r = static_cast<Result*>(context);
        if (!r->selected) {
          self->client_->onCameraCancel();
        } else {
          std::string path;
          const size_t slash = r->url->rfind('/');
          if (!pathOfFileUrl(*r->url, &path) || slash == std::string::npos || slash + 1 == r->url->size())
            self->client_->onCameraError(kCameraUiIoError);
          else
            self->client_->onCameraFile(*r->url, self->mediaType_, path.substr(path.rfind('/') + 1));
        }
        // The script object goes a turn after its result, not under it.
        self->client_->holdScriptObject(false);
      },
      &result);
}

}  // namespace tq::ios
