// The seam between the script Camera class and the player's cameras, which
// the media layer runs (media/camera/camera_host.h fills it): the class asks
// the host for a camera by index text and reads, sets and copies through
// the camera it answers; the camera draws its pictures into the displays
// attached to it and tells the script object of activity and of each
// picture drawn. A player without a host has no camera (names is empty,
// getCamera answers null).
//
// Everything here runs on the player thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tq {

class CameraControl;

// A display a camera draws into (a Video's frame bitmap).
class CameraDisplay {
 public:
  virtual ~CameraDisplay() = default;
  // The camera showing here: set when it is attached, written null by the
  // camera when it lets the display go (detached, or the camera gone).
  CameraControl* source = nullptr;
  // False once its display object is gone: it is skipped.
  virtual bool exists() const { return true; }
  // A picture: rows bottom-up, width x height BGRA pixels.
  virtual void drawFrame(const uint8_t* bottomUpBgra, int32_t width, int32_t height) = 0;
};

// A camera picture (rows bottom-up, BGRA) as the top-down opaque ARGB words
// the players' video pictures take, into `out` (resized to fit).
inline void cameraPictureToArgb(const uint8_t* bottomUpBgra, int32_t width, int32_t height,
                                std::vector<uint32_t>& out) {
  out.resize(size_t(width) * size_t(height));
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = bottomUpBgra + size_t(height - 1 - y) * size_t(width) * 4;
    uint32_t* row = out.data() + size_t(y) * size_t(width);
    for (int32_t x = 0; x < width; ++x, in += 4)
      row[x] = 0xff000000u | uint32_t(in[2]) << 16 | uint32_t(in[1]) << 8 | uint32_t(in[0]);
  }
}

// What a camera tells the script objects that stand for it.
class CameraEvents {
 public:
  virtual ~CameraEvents() = default;
  // Whether anybody listens for activity.
  virtual bool wantsActivity() = 0;
  virtual void activity(bool activating) = 0;
  virtual void videoFrame() = 0;
};

// One camera of the player, for one security domain.
class CameraControl {
 public:
  virtual ~CameraControl() = default;
  // The device's index text ("0", "1", ...).
  virtual std::string indexName() = 0;
  // The device's display name.
  virtual std::string displayName() = 0;
  struct State {
    int32_t width = 0, height = 0;
    double fps = 0;
    double currentFps = 0;
    int32_t bandwidth = 0, quality = 0, keyFrameInterval = 0, motionLevel = 0, motionTimeout = 0;
    bool loopback = false;
    // -1 while nothing uses the camera.
    int32_t activityLevel = -1;
  };
  virtual State state() = 0;
  virtual void setMode(int32_t width, int32_t height, double fps, bool favorArea) = 0;
  virtual void setQuality(int32_t bandwidth, int32_t quality) = 0;
  virtual void setMotionLevel(int32_t level, int32_t timeout) = 0;
  virtual void setKeyFrameInterval(int32_t n) = 0;
  virtual void setLoopback(bool on) = 0;
  // The current frame buffer, read under its shared lock: `read` gets its
  // rows bottom-up (width x height BGRA). False, without a call, when there
  // is none or it is being written.
  virtual bool readFrame(void (*read)(void* context, const uint8_t* bottomUpBgra, int32_t width, int32_t height),
                         void* context) = 0;
  // Displays in attach order; attaching one twice keeps one entry. The
  // camera keeps each until it is detached or no longer exists (its owner
  // went: the owner's side only marks it, it never needs the camera).
  virtual void attachDisplay(std::shared_ptr<CameraDisplay> display) = 0;
  virtual void detachDisplay(const CameraDisplay* display) = 0;
  // The newest script object's sink (null: none), kept by the camera; a
  // sink whose object went answers nothing.
  virtual void setEvents(std::shared_ptr<CameraEvents> events) = 0;
};

class CameraHost {
 public:
  virtual ~CameraHost() = default;
  // The camera of that index text (none: the default camera) for the
  // domain; the same one for the same device, kind and domain. Null when no
  // device has that name. It lives as long as the host.
  virtual CameraControl* getCamera(const std::optional<std::string>& name, const void* domain) = 0;
  // The device names by index.
  virtual std::vector<std::string> names() = 0;
  // Whether `camera` is one this host answered.
  virtual bool owns(const CameraControl* camera) = 0;
};

}  // namespace tq
