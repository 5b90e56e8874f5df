/*
 * Answers what the user has permitted and carries permission requests to the system's prompts. A
 * settled status is answered inside `requestPermission`; an unknown one queues the listener, and
 * only the first to wait for a kind raises the prompt. The answer comes back through
 * `promptAnswered` into `deliver`, which records it and tells the listeners of that kind, each
 * taken off the queue before its call. One instance serves the process, and the queue holds bare
 * pointers, so listeners and service both sign off in their destructors.
 */
#include "ios/permissions/platform_permissions.h"

#include <algorithm>

#include "player/core/player/core_player.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/host_services.h"
#include "standin/uikit/authorization.h"

namespace tq::ios {

using standin::uikit::AuthorizationKind;

namespace {

PlatformPermissions* gPermissions = nullptr;

bool promptKindOf(int32_t kind, AuthorizationKind* out) {
  switch (kind) {
    case kPermissionMicrophone: *out = AuthorizationKind::kMicrophone; return true;
    case kPermissionCamera: *out = AuthorizationKind::kCamera; return true;
    case kPermissionCameraUi: *out = AuthorizationKind::kCameraUi; return true;
    case kPermissionCameraRoll: *out = AuthorizationKind::kCameraRoll; return true;
    default: return false;
  }
}

int32_t permissionKindOf(AuthorizationKind kind) {
  switch (kind) {
    case AuthorizationKind::kMicrophone: return kPermissionMicrophone;
    case AuthorizationKind::kCamera: return kPermissionCamera;
    case AuthorizationKind::kCameraUi: return kPermissionCameraUi;
    case AuthorizationKind::kCameraRoll: return kPermissionCameraRoll;
    case AuthorizationKind::kLocation: return kPermissionLocation;
    case AuthorizationKind::kFiles: return kPermissionFile;
  }
  return 0;
}

// A capture device's or the photo library's status: authorized, not yet
// asked, or anything else (restricted, denied).
int32_t deviceStatus(int32_t system) {
  if (system == standin::uikit::kAuthorized) return kPermissionGranted;
  if (system == standin::uikit::kNotDetermined) return kPermissionUnknown;
  return kPermissionDenied;
}

// The system's answer arrives at a later turn of the run loop and goes in
// through the player's entry guard (dropped while the player shuts down).
void promptAnswered(void* context, AuthorizationKind kind, bool granted) {
  auto* self = static_cast<PlatformPermissions*>(context);
  const int32_t status = granted ? kPermissionGranted : kPermissionDenied;
  const int32_t permission = permissionKindOf(kind);
  // Without a player there is no entry guard to pass, and the answer is delivered directly.
  if (CorePlayer* player = self->player()) {
    playerEntry(player, kCallbackEntry, [&] { self->deliver(permission, status); });
  } else {
    self->deliver(permission, status);
  }
}

}  // namespace

const char* permissionStatusName(int32_t status) {
  switch (status) {
    case kPermissionGranted: return "granted";
    case kPermissionOnlyWhenInUse: return "onlyWhenInUse";
    case kPermissionDenied: return "denied";
    default: return "unknown";
  }
}

PermissionListener::~PermissionListener() {
  // The derived part is already gone here, so only the address may be used. With no service there
  // is no queue to leave.
  if (PlatformPermissions* p = getPlatformPermissions()) p->removeListener(this);
}

PlatformPermissions::PlatformPermissions(CorePlayer* player, int32_t contentVersion)
    : player_(player), contentVersion_(contentVersion) {}

PlatformPermissions::~PlatformPermissions() {
  // A pending prompt holds this object as its context and must forget it before it goes.
  standin::uikit::forgetAuthorizationContext(this);
  if (gPermissions == this) gPermissions = nullptr;
}

namespace {
// The players' permission questions (CameraSupport) asked of the service.
std::string_view statusOfKind(int32_t kind) {
  PlatformPermissions* p = getPlatformPermissions();
  // The names are string literals, so the view stays valid after the return.
  return p ? permissionStatusName(p->getStatus(kind)) : "unknown";
}
}  // namespace

// Replaces the service. With no player and a negative version the old one is only removed; a
// version of 0 or more is enough to build one without a player.
PlatformPermissions* PlatformPermissions::install(CorePlayer* player, int32_t contentVersion) {
  setPermissionStatusSource(&statusOfKind);
  PlatformPermissions* old = gPermissions;
  // Cleared before the delete, so a lookup made during the destruction finds no service instead of
  // a half-destroyed one.
  gPermissions = nullptr;
  delete old;
  if (player || contentVersion >= 0) gPermissions = new PlatformPermissions(player, contentVersion);
  return gPermissions;
}

PlatformPermissions* getPlatformPermissions() { return gPermissions; }

void PlatformPermissions::addListener(PermissionListener* listener, int32_t kind) {
  listener->kind_ = kind;
  // New entries go to the front, so the latest to ask is told first.
  entries_.insert(entries_.begin(), listener);
}

void PlatformPermissions::removeListener(PermissionListener* listener) { std::erase(entries_, listener); }

// A listener called may add or remove listeners: each entry is looked up
// again after every call, and only the entries present at the start that
// still wait are called.
void PlatformPermissions::notifyListeners(int32_t kind, int32_t status) {
  std::vector<PermissionListener*> due;
  for (PermissionListener* l : entries_)
    if (l->kind_ == kind) due.push_back(l);
  for (PermissionListener* l : due) {
    // An earlier call may have destroyed this listener, whose destructor then took it off the
    // queue. It is therefore only compared as an address until it is found. One that asked twice
    // while waiting has two entries and is told twice.
    auto at = std::find(entries_.begin(), entries_.end(), l);
    if (at == entries_.end() || (*at)->kind_ != kind) continue;
    // Removed before the call, so the listener may ask again or destroy itself inside it; it is
    // not touched afterwards.
    entries_.erase(at);
    l->onPermissionStatus(kind, status);
  }
}

int32_t PlatformPermissions::getStatus(int32_t kind) {
  // A version given at install wins over the root movie's; with neither it is 0. Below 21 every
  // kind counts as granted and the system is not asked: 20 is granted outright, while 30 goes on
  // to the switch.
  const int32_t version = contentVersion_ >= 0 ? contentVersion_ : player_ ? player_->getRootMovieVersion() : 0;
  if (version < 21) return kPermissionGranted;
  using standin::uikit::authorizationStatus;
  switch (kind) {
    case kPermissionLocation: {
      // Not determined, restricted, denied, always, when in use.
      const int32_t system = authorizationStatus(AuthorizationKind::kLocation);
      static constexpr int32_t kMap[] = {kPermissionUnknown, kPermissionDenied, kPermissionDenied, kPermissionGranted,
                                         kPermissionOnlyWhenInUse};
      // A system value of 4 gives "when in use"; one outside the table, such as 7, counts as
      // denied.
      return system >= 0 && system <= 4 ? kMap[system] : kPermissionDenied;
    }
    case kPermissionMicrophone: return deviceStatus(authorizationStatus(AuthorizationKind::kMicrophone));
    // The camera interface reads the capture camera's authorization; only its prompt has a kind of
    // its own.
    case kPermissionCamera:
    case kPermissionCameraUi: return deviceStatus(authorizationStatus(AuthorizationKind::kCamera));
    case kPermissionCameraRoll: return deviceStatus(authorizationStatus(AuthorizationKind::kCameraRoll));
    case kPermissionFile: return kPermissionGranted;
    default: return kPermissionUnknown;
  }
}

void PlatformPermissions::requestPermission(int32_t kind, PermissionListener* listener) {
  const int32_t status = getStatus(kind);
  if (status != kPermissionUnknown) {
    // Called before this method returns, so a caller must be ready for the answer inside its own
    // request. The listener is not queued.
    listener->onPermissionStatus(kind, status);
    return;
  }
  // Worked out before the listener is added, as it would otherwise find itself waiting and no
  // prompt would be raised.
  const bool someoneWaits = std::any_of(entries_.begin(), entries_.end(),
                                        [&](const PermissionListener* l) { return l->kind_ == kind; });
  addListener(listener, kind);
  // A prompt for this kind is already out, and its one answer reaches everyone queued.
  if (someoneWaits) return;
  AuthorizationKind prompt;
  if (promptKindOf(kind, &prompt)) standin::uikit::requestAuthorization(prompt, &promptAnswered, this);
}

void PlatformPermissions::deliver(int32_t kind, int32_t status) {
  // Keeps one entry for each kind with its latest answer, written before any listener runs.
  auto at = std::find_if(delivered_.begin(), delivered_.end(), [&](const auto& d) { return d.first == kind; });
  if (at == delivered_.end()) delivered_.emplace_back(kind, status);
  else at->second = status;
  notifyListeners(kind, status);
}

}  // namespace tq::ios
