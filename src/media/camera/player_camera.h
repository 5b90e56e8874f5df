#pragma once
// The per-player face of a camera device, and a player's list of them.
//
// A PlayerCamera serves what consumes a device's frames in one player and
// one security domain. Once per frame the player services it: the newest
// paced picture of the CoreCamera is copied into a frame buffer, its
// activity measured, and it is drawn into every attached display.
//
// Not built here yet: publishing streams (encoding and sending), loopback
// through the encoder, snapshots, 3D video textures and the device rescan.
// Activity is measured by a similarity meter the owner gives (the
// encoder's, once publishing lands); without one nothing is measured and
// the level is 100 whenever the camera is in use.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/library/media/camera_host.h"
#include "media/camera/attachment_lists.h"
#include "media/camera/core_camera.h"

namespace tq::media {

// Displays and the script objects' sink are the API's camera seam.
using tq::CameraDisplay;
using tq::CameraEvents;

// Similarity in percent of a picture to the one before (-1: not measured).
using SimilarityMeter = std::function<int32_t(const uint8_t* bottomUpBgra, int32_t width, int32_t height)>;

// The activity level a similarity gives: 100 below 40 % (and for -1),
// falling to 0 at 100 %.
int32_t activityLevelOf(int32_t similarity);

class PlayerCamera {
 public:
  PlayerCamera(CoreCamera* core, const void* domain, bool isDefault, std::function<uint64_t()> nowMs);
  ~PlayerCamera();
  PlayerCamera(const PlayerCamera&) = delete;
  PlayerCamera& operator=(const PlayerCamera&) = delete;

  CoreCamera* core() const { return core_; }
  const void* domain() const { return domain_; }
  bool isDefault() const { return isDefault_; }
  void setEvents(CameraEvents* events) { events_ = events; }
  void setSimilarityMeter(SimilarityMeter meter) { meter_ = std::move(meter); }

  // Displays, the newest first; attaching one twice keeps one entry (and
  // its first slot). `slot` is the display's pointer back to its camera,
  // written null when the camera lets the display go.
  void attachDisplay(CameraDisplay* display, tq::CameraControl** slot = nullptr);
  void detachDisplay(CameraDisplay* display);
  // Lets every display go (their slots written null), drawing nothing.
  void forgetDisplays() { displays_.clear(); }
  size_t displayCount() const { return displays_.size(); }

  // The frame step; true when a frame was drawn.
  bool service();

  bool active() const { return active_; }
  // -1 while the camera is not in use.
  int32_t activityLevel() const { return activityLevel_; }
  bool activityState() const { return activityState_; }
  // The capture size the current use was started with.
  int32_t frameWidth() const { return frameWidth_; }
  int32_t frameHeight() const { return frameHeight_; }

 private:
  void acquire();
  void release();
  void updateActivity(bool active);

  CoreCamera* core_;
  const void* domain_;
  bool isDefault_;
  std::function<uint64_t()> nowMs_;
  CameraEvents* events_ = nullptr;
  SimilarityMeter meter_;
  DisplayAttachmentList<CameraDisplay, tq::CameraControl> displays_;
  bool active_ = false;
  bool activityState_ = false;
  uint64_t lastActivityTime_ = 0;
  uint64_t lastSeenFrameTime_ = 0;
  int32_t activityLevel_ = -1;
  int64_t modeGenerationSeen_ = 0;
  int32_t frameWidth_ = 0;
  int32_t frameHeight_ = 0;
};

// A device as the list sees it.
struct CameraDevice {
  CoreCamera* core = nullptr;
  std::string displayName;
};

// One player's cameras.
class CameraList {
 public:
  using Devices = std::function<std::vector<CameraDevice>()>;
  // The "defaultcamera" player setting: read (nullopt: none stored) and
  // store.
  struct DefaultSetting {
    std::function<std::optional<std::string>()> read;
    std::function<void(const std::string&)> store;
  };
  CameraList(Devices devices, DefaultSetting setting, std::function<uint64_t()> nowMs);

  // The camera of that index text (none: the default camera) for the
  // domain: the first of the list with the same device, kind and domain,
  // else a new one. Null when no device has that name.
  PlayerCamera* getCamera(const std::optional<std::string>& name, const void* domain);
  // The device names by index.
  std::vector<std::string> names();
  // The index text of the default camera.
  std::string defaultCameraName();
  // Services every camera in list order; true when any drew.
  bool serviceAll();
  size_t size() const { return cameras_.size(); }

 private:
  Devices devices_;
  DefaultSetting setting_;
  std::function<uint64_t()> nowMs_;
  std::vector<std::unique_ptr<PlayerCamera>> cameras_;
};

}  // namespace tq::media
