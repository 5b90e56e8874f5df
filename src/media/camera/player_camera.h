#pragma once
// The per-player face of a camera device, and a player's list of them.
//
// A PlayerCamera serves what consumes a device's frames in one player and
// one security domain: displays and publishing streams. Once per frame the
// player services it: the newest paced picture of the CoreCamera is copied
// into a frame buffer, encoded for every stream that can take video,
// measured for activity (the Sorenson encoder's similarity of a picture to
// the one before), and drawn into every attached display - with loopback,
// as the encoder's picture decoded again, so the user sees what is sent.
// A stream in snapshot mode gets one picture and an end marker and is let
// go.
//
// Not built here yet: 3D video textures and the device rescan.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/library/media/camera_host.h"
#include "media/camera/attachment_lists.h"
#include "media/camera/core_camera.h"
#include "media/camera/sorenson_video_encoder.h"

namespace tq {
struct SorensonDecoder;
}

namespace tq::media {

// Displays and the script objects' sink are the API's camera seam.
using tq::CameraDisplay;
using tq::CameraEvents;

// Similarity in percent of a picture to the one before (-1: not measured).
using SimilarityMeter = std::function<int32_t(const uint8_t* bottomUpBgra, int32_t width, int32_t height)>;

// The activity level a similarity gives: 100 below 40 % (and for -1),
// falling to 0 at 100 %.
int32_t activityLevelOf(int32_t similarity);

class PlayerCamera;

// A publishing stream as a camera feeds it (the NetStream's publishing
// half implements it). The state fields are the stream's own; the camera
// reads and writes them on the player thread.
class PublishingStream {
 public:
  virtual ~PublishingStream() = default;
  // The stream is publishing (not playing, not idle).
  virtual bool publishing() const = 0;
  // Its connection is up, or its peer path is open.
  virtual bool pathUp() const = 0;
  virtual uint32_t streamId() const = 0;
  // Publishing into a peer group that is not ready yet.
  virtual bool waitsForGroup() const { return false; }
  // Sends straight to peers, and how many may take video now.
  virtual bool sendsDirect() const { return false; }
  virtual int32_t eligiblePeers() const { return 0; }
  // The stream's time for a message stamped on the player's clock.
  virtual uint32_t translateTimestamp(uint32_t playerMs) { return playerMs; }
  virtual void send(MessagePtr message) = 0;
  virtual void updateSendTime(bool flush) = 0;

  std::unique_ptr<VideoEncoder> encoder;  // made by the camera on first use
  uint32_t lastVideoTimestamp = 0;
  // 0 none, 1 a snapshot is pending, 2 sent (the camera then lets go).
  int32_t snapshotMode = 0;
  int32_t snapshotMilliseconds = 0;
  double droppedFrames = 0;
  // The camera feeding it: set on attach, written null when it lets go.
  PlayerCamera* camera = nullptr;
};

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
  // Tests: a similarity in place of the encoder's.
  void setSimilarityMeter(SimilarityMeter meter) { meter_ = std::move(meter); }

  // Displays, the newest first; attaching one twice keeps one entry (and
  // its first slot). `slot` is the display's pointer back to its camera,
  // written null when the camera lets the display go.
  void attachDisplay(CameraDisplay* display, tq::CameraControl** slot = nullptr);
  void detachDisplay(CameraDisplay* display);
  // Lets every display go (their slots written null), drawing nothing.
  void forgetDisplays() { displays_.clear(); }
  size_t displayCount() const { return displays_.size(); }

  // Publishing streams, the newest first; the stream's `camera` is its
  // slot. Detaching runs a service step (which releases the device when
  // nothing is left).
  void attachStream(PublishingStream* stream);
  void detachStream(PublishingStream* stream);
  bool hasStream(const PublishingStream* stream) const { return streams_.contains(stream); }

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
  // Encodes the frame for one stream; its similarity to `similarity`.
  void publishTo(PublishingStream& stream, int32_t* similarity);
  bool canTakeVideo(const PublishingStream& stream) const;
  // The loopback message decoded into loopbackPixels_; false when it does
  // not decode.
  bool decodeLoopback(const rtmp::MediaMessage& message, int32_t width, int32_t height);
  void dropLoopbackDecoder();
  // The encoders' message clock: the player's milliseconds.
  std::function<uint32_t()> stamp() const {
    return [clock = nowMs_] { return uint32_t(clock()); };
  }
  static constexpr uint8_t kLoopbackCodec = 2;

  CoreCamera* core_;
  const void* domain_;
  bool isDefault_;
  std::function<uint64_t()> nowMs_;
  CameraEvents* events_ = nullptr;
  SimilarityMeter meter_;
  DisplayAttachmentList<CameraDisplay, tq::CameraControl> displays_;
  SubscriberList<PublishingStream, PlayerCamera> streams_;
  CameraFrameDescriptor frame_;
  std::unique_ptr<SorensonVideoEncoder> localEncoder_;
  bool loopbackActive_ = false;
  SorensonDecoder* loopbackDecoder_ = nullptr;
  std::vector<uint8_t> loopbackPixels_;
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
