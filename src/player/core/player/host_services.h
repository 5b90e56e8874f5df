// The player's host services: the factory of the platform support objects
// the runtime API classes ask for (windows, stage support, clipboard,
// capabilities, sockets, camera, workers, drag and drop). Every player has
// one (`CorePlayer::hostServices`); the platform player makes it
// (`PlatformPlayer::makeHostServices`) and installing another deletes the
// one before. The script toplevel reaches it through its forwarders
// (`PlayerScriptCore::hostServices`).
//
// The base answers null (or nothing) for every product: a product nobody
// has built yet is absent, and its callers test for null. `IosHostServices`
// is the iOS player's: it replaces what the platform offers today (the
// stage support objects, the datagram socket support, the inert drag
// manager).
//
// `WorkerHostServices` is a background worker's: a worker has no screen,
// cursor or camera, so its stage adapters, cursor and camera service are
// inert ones of its own; the rest is the iOS player's.
//
// Not built yet (they answer null until the work that brings them): the
// platform window and window host (native windows), camera objects, camera
// UI and microphone support, the secure socket operations and the datagram socket
// support object (sockets), the worker domain, worker and worker group
// hooks (workers). The iOS clipboard is the platform layer's
// (ios/clipboard), installed through `setClipboardFactory`; the camera's
// permission answer is the platform's (ios/permissions, through
// `setPermissionStatusSource`). The stage
// adapters, the capabilities provider and the mouse cursor adapter are in
// stage_platform.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tq {

class CorePlayer;
class PlatformWebView;
class PlatformMenu;
class StageWebViewListener;

// A product of the host services. Owned by the caller.
class HostProduct {
 public:
  virtual ~HostProduct() = default;
};

// Drag and drop as the NativeDragManager natives call it. Drop actions are
// a bit set: bit 0 copy, bit 1 move, bit 2 link; the set names one action
// (`dropActionName`).
//
// The base keeps the drag state of a platform that drags: the allowed and
// chosen actions, whether an outgoing or incoming drag holds a clipboard,
// the accepted drop target and the in-progress flag. Objects are known here
// only by identity (the script side keeps them alive); a platform that
// starts or receives drags calls `beginOutgoingDrag`/`beginIncomingDrag`
// and the resets. `doDrag` itself starts nothing: the platform does.
class NativeDragManager : public HostProduct {
 public:
  explicit NativeDragManager(CorePlayer* player) : player_(player) {}
  CorePlayer* player() const { return player_; }
  virtual bool isSupported() { return true; }
  // The drop action's name ("copy", "move", "link" or "none"): the chosen
  // one, else the lowest allowed.
  virtual std::string_view dropAction();
  // The named action, within the allowed ones, becomes the chosen action.
  virtual void setDropAction(std::string_view action);
  // The native has already refused a null target. Only while a drag is in
  // progress; another target resets the chosen and allowed actions.
  virtual void acceptDragDrop(void* target);
  virtual bool isDragging() { return outgoingClipboard_ || incomingClipboard_; }
  virtual void doDrag(void* initiator, void* clipboard, void* image, double offsetX, double offsetY,
                      void* options) {}
  // The object the drag started from; null when none. The natives apply
  // the caller's access check.
  virtual void* dragInitiator() { return initiator_; }

  // The class object of NativeDragManager, recorded the first time only.
  void noteOwner(const void* owner) {
    if (!owner_) owner_ = owner;
  }
  const void* owner() const { return owner_; }

  // For a platform that drags (and for tests of the shared behaviour).
  void beginOutgoingDrag(void* initiator, void* clipboard, uint32_t allowed);
  void beginIncomingDrag(void* clipboard, uint32_t allowed);
  void resetOutgoingDrag();
  void resetIncomingDrag();
  void* acceptedTarget() const { return acceptedTarget_; }
  uint32_t allowedActions() const { return allowed_; }

 private:
  CorePlayer* player_;
  const void* owner_ = nullptr;
  void* initiator_ = nullptr;
  void* outgoingClipboard_ = nullptr;
  void* incomingClipboard_ = nullptr;
  void* acceptedTarget_ = nullptr;
  uint32_t allowed_ = 0;
  uint32_t chosen_ = 0;
  bool chosenSet_ = false;
  bool inProgress_ = false;
};

// The action a bit set names: bit 0 copy, else bit 1 move, else bit 2 link,
// else none.
std::string_view dropActionName(uint32_t actions);
// The bit of an action name; 0 for any other text.
uint32_t dropActionBit(std::string_view name);

// The drag manager of a platform without drag and drop (and of worker
// players): nothing is supported, the drop action stays "none", nothing is
// ever dragged.
class IosNativeDragManager final : public NativeDragManager {
 public:
  using NativeDragManager::NativeDragManager;
  bool isSupported() override { return false; }
  std::string_view dropAction() override { return dropActionName(0); }
  void setDropAction(std::string_view) override {}
  void acceptDragDrop(void*) override {}
  bool isDragging() override { return false; }
  void doDrag(void*, void*, void*, double, double, void*) override {}
  void* dragInitiator() override { return nullptr; }
};

// The application menu as the native application reaches it (made the
// first time script reads or sets `menu`, performs a key equivalent or asks
// for the time since the last user input, then kept). The menu is the
// script menu's native object; a key equivalent is taken when the answer
// is true.
class ApplicationMenuSupport : public HostProduct {
 public:
  explicit ApplicationMenuSupport(CorePlayer* player) : player_(player) {}
  CorePlayer* player() const { return player_; }
  virtual void* getMenu() = 0;
  virtual void setMenu(void* menu) = 0;
  virtual bool performKeyEquivalent(void* keyEvent, void* application) = 0;

 private:
  CorePlayer* player_;
};

// This platform has no application menu: none is ever shown, one set is
// ignored, no key is a menu's equivalent.
class PlatformApplicationMenu final : public ApplicationMenuSupport {
 public:
  using ApplicationMenuSupport::ApplicationMenuSupport;
  void* getMenu() override { return nullptr; }
  void setMenu(void*) override {}
  bool performKeyEquivalent(void*, void*) override { return false; }
};

// The stage support object of a stage (made for each Stage object, holding
// the stage's display object and toplevel) or of the Stage class's static
// queries (holding only the player).
class StageSupport : public HostProduct {
 public:
  StageSupport(CorePlayer* player, void* stage, void* toplevel)
      : player_(player), stage_(stage), toplevel_(toplevel) {}
  CorePlayer* player() const { return player_; }
  void* stage() const { return stage_; }
  void* toplevel() const { return toplevel_; }
  // The stage adapters (stage_platform.h) answer for orientation changes.
  virtual bool supportsOrientationChange() const { return false; }

 private:
  CorePlayer* player_;
  void* stage_;
  void* toplevel_;
};

// The camera service of a player: whether script may use cameras and which
// cameras there are. The Camera class asks it before it makes a camera.
// Indexes count from 0; -1 names the default camera.
class CameraSupport : public HostProduct {
 public:
  explicit CameraSupport(void* owner) : owner_(owner) {}
  // The object it was made for (the Camera class object); may be null.
  void* owner() const { return owner_; }
  // The script's name of the permission: "granted", "denied" or "unknown"
  // (nobody was asked yet).
  virtual std::string_view permissionStatus() = 0;
  virtual bool isSupported() = 0;
  virtual int32_t cameraCount() = 0;
  // Empty when there is no camera at the index.
  virtual std::string cameraName(int32_t index) = 0;
  // A camera object for the camera at the index; null when there is none.
  virtual std::unique_ptr<HostProduct> createCamera(int32_t index) = 0;

 private:
  void* owner_;
};

// The platform's permission answers by kind (4 camera, 2 microphone, 50
// the camera interface, ...): the name of the status ("granted",
// "denied", ...). Installed by the platform layer (ios/permissions); none
// answers "unknown". Process-wide.
using PermissionStatusSource = std::string_view (*)(int32_t kind);
void setPermissionStatusSource(PermissionStatusSource source);
std::string_view platformPermissionStatus(int32_t kind);

// The camera service the iOS host services make: installed by a driver that
// has capture devices (media/camera); none gives HostCameraSupport.
// Process-wide.
using CameraSupportFactory = std::unique_ptr<CameraSupport> (*)(void* owner);
void setCameraSupportFactory(CameraSupportFactory factory);

// The cameras of this host: none (a headless host has no capture device);
// the permission is the platform's answer.
class HostCameraSupport final : public CameraSupport {
 public:
  using CameraSupport::CameraSupport;
  std::string_view permissionStatus() override { return platformPermissionStatus(4); }
  bool isSupported() override { return false; }
  int32_t cameraCount() override { return 0; }
  std::string cameraName(int32_t) override { return {}; }
  std::unique_ptr<HostProduct> createCamera(int32_t) override { return nullptr; }
};

// A background worker's camera service: the permission is refused and the
// queries find no camera, whatever the host has. Making a camera object is
// the main player's operation: it is forwarded to the installed service
// (the process's devices are the same for every player), so a worker's
// object for a device is the main player's kind of object; script in a
// worker still reaches none, having no names, no count and no permission.
class WorkerCameraSupport final : public CameraSupport {
 public:
  using CameraSupport::CameraSupport;
  std::string_view permissionStatus() override { return "denied"; }
  bool isSupported() override { return false; }
  int32_t cameraCount() override { return 0; }
  std::string cameraName(int32_t) override { return {}; }
  std::unique_ptr<HostProduct> createCamera(int32_t index) override;
};

// The platform layer's clipboard maker, which the iOS host services answer
// `createClipboard` with (the platform sits above this layer). Process-wide.
using ClipboardFactory = std::unique_ptr<HostProduct> (*)(void* owner, bool isPrivate);
void setClipboardFactory(ClipboardFactory factory);

// The host services object, its operations in the order the system keeps.
class HostServices {
 public:
  virtual ~HostServices() = default;
  virtual std::unique_ptr<HostProduct> createPlatformWindow(CorePlayer*, void* /*windowHost*/,
                                                            void* /*options*/) {
    return nullptr;
  }
  virtual std::unique_ptr<HostProduct> createWindowHost(CorePlayer*, void* /*owner*/) { return nullptr; }
  virtual std::unique_ptr<StageSupport> createDisplaySupport(CorePlayer*, void* /*stage*/,
                                                             void* /*toplevel*/) {
    return nullptr;
  }
  virtual std::unique_ptr<StageSupport> createStageOrientationSupport(CorePlayer*) { return nullptr; }
  virtual std::unique_ptr<CameraSupport> createCameraSupport(void* /*owner*/) { return nullptr; }
  virtual std::unique_ptr<HostProduct> createClipboard(void* /*owner*/, bool /*isPrivate*/) { return nullptr; }
  virtual std::unique_ptr<HostProduct> createCapabilitiesProvider(void* /*owner*/) { return nullptr; }
  virtual std::unique_ptr<HostProduct> createSecureSocketSupport(void* /*owner*/) { return nullptr; }
  virtual std::unique_ptr<HostProduct> createSecureSocketCertificates(void* /*owner*/) { return nullptr; }
  virtual std::unique_ptr<HostProduct> createMicrophoneSupport(void* /*owner*/) { return nullptr; }
  virtual std::unique_ptr<HostProduct> createMouseSupport(void* /*owner*/) { return nullptr; }
  virtual std::unique_ptr<HostProduct> createWorkerDomainSupport(void* /*owner*/) { return nullptr; }
  virtual std::unique_ptr<HostProduct> createWorkerSupport() { return nullptr; }
  virtual std::unique_ptr<HostProduct> createCameraUiSupport(void* /*owner*/, void* /*options*/) {
    return nullptr;
  }
  virtual std::unique_ptr<HostProduct> createDatagramSocketSupport(void* /*owner*/) { return nullptr; }
  virtual std::unique_ptr<NativeDragManager> createNativeDragManager(CorePlayer*) { return nullptr; }
  virtual std::unique_ptr<ApplicationMenuSupport> createApplicationMenu(CorePlayer*) { return nullptr; }
  // A core menu of the host's own (platform_menu.h), made on the player's
  // collector; null: this platform's empty menu.
  virtual PlatformMenu* createPlatformMenu(CorePlayer*) { return nullptr; }
  virtual void* workerGroupHook(CorePlayer*) { return nullptr; }
  // The web view behind StageWebView (stage_web_view.h): none by default.
  // The view answers to its own `dispose`.
  virtual bool supportsStageWebView() { return false; }
  virtual PlatformWebView* createStageWebView(CorePlayer*, StageWebViewListener*, bool /*requiresUserAction*/) {
    return nullptr;
  }
};

// The iOS player's host services: stage support objects and the inert drag
// manager; what the platform does not offer yet stays the base's null.
class IosHostServices : public HostServices {
 public:
  std::unique_ptr<StageSupport> createDisplaySupport(CorePlayer* player, void* stage,
                                                     void* toplevel) override;
  std::unique_ptr<StageSupport> createStageOrientationSupport(CorePlayer* player) override;
  std::unique_ptr<NativeDragManager> createNativeDragManager(CorePlayer* player) override;
  std::unique_ptr<ApplicationMenuSupport> createApplicationMenu(CorePlayer* player) override;
  // The capabilities provider (a finger touch screen) and the mouse cursor
  // adapter (no cursors): stage_platform.h.
  std::unique_ptr<HostProduct> createCapabilitiesProvider(void* owner) override;
  std::unique_ptr<HostProduct> createMouseSupport(void* owner) override;
  // The installed camera service (`setCameraSupportFactory`), else this
  // host's (`HostCameraSupport`).
  std::unique_ptr<CameraSupport> createCameraSupport(void* owner) override;
  // A `PlatformClipboard` (platform_clipboard.h) from the installed
  // factory; null before one is installed.
  std::unique_ptr<HostProduct> createClipboard(void* owner, bool isPrivate) override;

 private:
  uintptr_t reserved_ = 0;  // kept 0
};

// A background worker's host services: the worker's stage adapters (no
// orientation changes, no full screen without a native window of its own),
// a cursor that setting changes nothing on, and `WorkerCameraSupport`.
class WorkerHostServices final : public IosHostServices {
 public:
  std::unique_ptr<StageSupport> createDisplaySupport(CorePlayer* player, void* stage,
                                                     void* toplevel) override;
  std::unique_ptr<StageSupport> createStageOrientationSupport(CorePlayer* player) override;
  std::unique_ptr<HostProduct> createMouseSupport(void* owner) override;
  std::unique_ptr<CameraSupport> createCameraSupport(void* owner) override;
};

}  // namespace tq
