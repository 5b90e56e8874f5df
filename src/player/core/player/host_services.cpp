// The iOS player's host services and the drop-action names.
#include "player/core/player/host_services.h"

#include <atomic>

#include "player/core/player/core_player.h"
#include "player/core/player/stage_platform.h"

namespace tq {

std::string_view dropActionName(uint32_t actions) {
  if (actions & 1) return "copy";
  if (actions & 2) return "move";
  if (actions & 4) return "link";
  return "none";
}

uint32_t dropActionBit(std::string_view name) {
  if (name == "copy") return 1;
  if (name == "move") return 2;
  if (name == "link") return 4;
  return 0;
}

std::string_view NativeDragManager::dropAction() {
  if (chosenSet_) return dropActionName(chosen_);
  return dropActionName(allowed_);
}

void NativeDragManager::setDropAction(std::string_view action) {
  chosen_ = dropActionBit(action) & allowed_;
  chosenSet_ = true;
}

void NativeDragManager::acceptDragDrop(void* target) {
  if (!inProgress_) return;
  if (acceptedTarget_ && acceptedTarget_ != target) {
    chosen_ = 0;
    chosenSet_ = false;
    allowed_ = 0;
  }
  acceptedTarget_ = target;
}

void NativeDragManager::beginOutgoingDrag(void* initiator, void* clipboard, uint32_t allowed) {
  initiator_ = initiator;
  outgoingClipboard_ = clipboard;
  allowed_ = allowed & 7;
  // A new drag chooses its action afresh.
  chosen_ = 0;
  chosenSet_ = false;
}

void NativeDragManager::beginIncomingDrag(void* clipboard, uint32_t allowed) {
  incomingClipboard_ = clipboard;
  allowed_ = allowed & 7;
  inProgress_ = true;
  chosen_ = 0;
  chosenSet_ = false;
}

void NativeDragManager::resetOutgoingDrag() {
  initiator_ = nullptr;
  outgoingClipboard_ = nullptr;
}

void NativeDragManager::resetIncomingDrag() {
  incomingClipboard_ = nullptr;
  acceptedTarget_ = nullptr;
  inProgress_ = false;
  chosenSet_ = false;
  chosen_ = 0;
  allowed_ = 0;
}

namespace {
std::atomic<ClipboardFactory> gClipboardFactory{nullptr};
std::atomic<PermissionStatusSource> gPermissionStatusSource{nullptr};

// What the embedding allowed the player; a stage without a player keeps
// the adapter's defaults.
FullScreenPermissions fullScreenPermissionsOf(const CorePlayer* player) {
  FullScreenPermissions p;
  if (player) {
    p.allowsFullScreen = player->isFullScreenAllowed();
    p.interactiveOption = player->isInteractiveFullScreenAllowed();
  }
  return p;
}
}  // namespace

void setPermissionStatusSource(PermissionStatusSource source) {
  gPermissionStatusSource.store(source, std::memory_order_release);
}

std::string_view platformPermissionStatus(int32_t kind) {
  PermissionStatusSource source = gPermissionStatusSource.load(std::memory_order_acquire);
  return source ? source(kind) : "unknown";
}

void setClipboardFactory(ClipboardFactory factory) { gClipboardFactory.store(factory, std::memory_order_release); }

std::unique_ptr<HostProduct> IosHostServices::createClipboard(void* owner, bool isPrivate) {
  ClipboardFactory make = gClipboardFactory.load(std::memory_order_acquire);
  return make ? make(owner, isPrivate) : nullptr;
}

std::unique_ptr<StageSupport> IosHostServices::createDisplaySupport(CorePlayer* player, void* stage,
                                                                    void* toplevel) {
  return std::make_unique<IosStageAdapter>(player, stage, toplevel, player ? player->windowHost() : nullptr,
                                           fullScreenPermissionsOf(player));
}

std::unique_ptr<StageSupport> IosHostServices::createStageOrientationSupport(CorePlayer* player) {
  // The same class as a stage's, holding only the player: the Stage class
  // object's static queries use it.
  return std::make_unique<IosStageAdapter>(player, nullptr, nullptr, player ? player->windowHost() : nullptr,
                                           fullScreenPermissionsOf(player));
}

std::unique_ptr<HostProduct> IosHostServices::createCapabilitiesProvider(void*) {
  return std::make_unique<CapabilitiesProvider>(1);  // a finger
}

std::unique_ptr<HostProduct> IosHostServices::createMouseSupport(void*) {
  // No pointer cursor on a touch screen.
  return std::make_unique<MouseCursorAdapter>(nullptr, false);
}

namespace {
std::atomic<CameraSupportFactory> gCameraSupportFactory{nullptr};
}  // namespace

void setCameraSupportFactory(CameraSupportFactory factory) {
  gCameraSupportFactory.store(factory, std::memory_order_release);
}

std::unique_ptr<CameraSupport> IosHostServices::createCameraSupport(void* owner) {
  CameraSupportFactory make = gCameraSupportFactory.load(std::memory_order_acquire);
  return make ? make(owner) : std::make_unique<HostCameraSupport>(owner);
}

std::unique_ptr<StageSupport> WorkerHostServices::createDisplaySupport(CorePlayer* player, void* stage,
                                                                       void* toplevel) {
  return std::make_unique<WorkerStageAdapter>(player, stage, toplevel, player ? player->windowHost() : nullptr);
}

std::unique_ptr<StageSupport> WorkerHostServices::createStageOrientationSupport(CorePlayer* player) {
  return std::make_unique<WorkerStageAdapter>(player, nullptr, nullptr, player ? player->windowHost() : nullptr);
}

std::unique_ptr<HostProduct> WorkerHostServices::createMouseSupport(void*) {
  // A worker has no pointer of its own: setting its cursor does nothing.
  return std::make_unique<MouseCursorAdapter>(nullptr, false);
}

std::unique_ptr<HostProduct> WorkerCameraSupport::createCamera(int32_t index) {
  CameraSupportFactory make = gCameraSupportFactory.load(std::memory_order_acquire);
  if (!make) return nullptr;  // this host has no camera
  std::unique_ptr<CameraSupport> main = make(owner());
  return main ? main->createCamera(index) : nullptr;
}

std::unique_ptr<CameraSupport> WorkerHostServices::createCameraSupport(void* owner) {
  return std::make_unique<WorkerCameraSupport>(owner);
}

std::unique_ptr<NativeDragManager> IosHostServices::createNativeDragManager(CorePlayer* player) {
  return std::make_unique<IosNativeDragManager>(player);
}

std::unique_ptr<ApplicationMenuSupport> IosHostServices::createApplicationMenu(CorePlayer* player) {
  return std::make_unique<PlatformApplicationMenu>(player);
}

}  // namespace tq
