// Platform permissions: whether the application may use the camera, the
// microphone, the camera roll, the camera interface, location and files;
// the system prompt that asks when the answer is still open; and the
// listeners waiting for each answer.
//
// One object serves the application's player (`install`); while none is
// installed `getPlatformPermissions` answers null and callers do nothing.
// `getStatus` asks the system each time: content below version 21 is
// granted everything without a prompt; files are always granted; location,
// the capture devices and the photo library answer their system status
// (location's "when in use" is "onlyWhenInUse"). `requestPermission`
// answers a settled status at once, inside the call; an open one adds the
// listener and shows the system prompt, one prompt per kind however many
// listeners wait (location starts none: its service asks for itself). The
// prompt's answer arrives at a later turn of the run loop and is delivered
// inside the player's entry guard, to every listener of the kind, the most
// recently added first; a prompt without an answer leaves its listeners
// waiting.
//
// Listeners are native objects (never collected ones: the list is plain
// memory); one removes itself when it is destroyed, so a listener that goes
// while waiting is never called. Main thread only.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace tq {
class CorePlayer;
}

namespace tq::ios {

// Permission kinds; any other value is accepted and always "unknown".
enum PermissionKind : int32_t {
  kPermissionLocation = 1,
  kPermissionMicrophone = 2,
  kPermissionCamera = 4,
  kPermissionFile = 8,
  kPermissionCameraRoll = 22,
  kPermissionCameraUi = 50,
};

// Statuses, numbered as the player's constant strings that name them.
enum PermissionStatus : int32_t {
  kPermissionUnknown = 561,
  kPermissionGranted = 562,
  kPermissionOnlyWhenInUse = 563,
  kPermissionDenied = 564,
};

// "unknown", "granted", "onlyWhenInUse" or "denied" ("unknown" for others).
const char* permissionStatusName(int32_t status);

class PermissionListener {
 public:
  PermissionListener() = default;
  PermissionListener(const PermissionListener&) = delete;
  PermissionListener& operator=(const PermissionListener&) = delete;
  virtual ~PermissionListener();
  virtual void onPermissionStatus(int32_t kind, int32_t status) = 0;
  // The kind it was last added for.
  int32_t waitingKind() const { return kind_; }

 private:
  friend class PlatformPermissions;
  int32_t kind_ = 0;
};

class PlatformPermissions {
 public:
  // The content version decides (below 21 everything is granted): the
  // player's root movie's, or the one given (a version of 0 or more).
  explicit PlatformPermissions(CorePlayer* player, int32_t contentVersion = -1);
  ~PlatformPermissions();
  PlatformPermissions(const PlatformPermissions&) = delete;
  PlatformPermissions& operator=(const PlatformPermissions&) = delete;

  // The object for this player (the one before goes); a null player with
  // no content version uninstalls (tests give a version and no player).
  static PlatformPermissions* install(CorePlayer* player, int32_t contentVersion = -1);

  CorePlayer* player() const { return player_; }
  // Front insertion; the same listener may be added more than once (and
  // is then called once per entry).
  void addListener(PermissionListener* listener, int32_t kind);
  void removeListener(PermissionListener* listener);
  // Calls and removes each entry of the kind, front first.
  void notifyListeners(int32_t kind, int32_t status);
  // Nothing to do on this platform.
  void onPlayerFrame() {}
  int32_t getStatus(int32_t kind);
  void requestPermission(int32_t kind, PermissionListener* listener);
  size_t waitingCount() const { return entries_.size(); }
  // A prompt's answer, inside the player's entry guard.
  void deliver(int32_t kind, int32_t status);

 private:
  CorePlayer* player_;
  int32_t contentVersion_;
  // Front first.
  std::vector<PermissionListener*> entries_;
  // The last status each prompt delivered (kept, never read: getStatus
  // asks the system).
  std::vector<std::pair<int32_t, int32_t>> delivered_;
};

PlatformPermissions* getPlatformPermissions();

}  // namespace tq::ios
