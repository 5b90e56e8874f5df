#pragma once
// The device half of a camera: one per capture device, shared by every
// player of the process. It keeps the settings script gives a camera,
// chooses the native capture mode nearest a requested size and rate, owns
// the two frame buffers captured pictures are copied into, paces captured
// pictures to the chosen rate (adapting it to the machine's load), and
// starts or stops capture as users come and go.
//
// Frame buffers hold rows of BGRA pixels bottom-up (the first row is the
// picture's bottom row); every consumer reads them that way. Their size is
// the chosen mode's, never what a device happens to deliver: a larger
// picture is cropped to it (centred), a smaller one is placed at the centre
// on black, and a device whose picture size changes restarts the mode, so
// users re-read the size. No buffer is ever larger than 3840 x 2160.
//
// Threads: the capture thread enters only onFrameCaptured, which touches
// the pacing state and the back buffer through its try-lock. Everything
// else runs on player threads under `lock()` (recursive). Lock order: the
// camera's lock, then a buffer's mutex (held only for its count).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "script2/core/rate_history.h"

namespace tq::media {

struct CaptureMode {
  int32_t width = 0;
  int32_t height = 0;
  int32_t fps = 0;
  bool favorArea = false;
  bool excluded = false;
};

// What the camera asks of the platform's device.
class CameraPlatform {
 public:
  virtual ~CameraPlatform() = default;
  // Fills `modes` on the first call; later calls set every mode's rate.
  virtual void enumerateModes(const CaptureMode& requested, std::vector<CaptureMode>& modes) = 0;
  // The platform's format for the chosen mode and capture size.
  virtual void createCaptureFormat(const CaptureMode& mode, int32_t width, int32_t height) = 0;
  virtual void prepare() = 0;
  virtual void startSession() = 0;
  virtual void stopSession() = 0;
  virtual void release() = 0;
  // The newest picture as top-down BGRA rows; false when there is none.
  // The pointer stays valid until the next call or stopSession.
  struct Image {
    const uint8_t* bgra = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    size_t bytesPerRow = 0;
  };
  virtual bool latestImage(Image* image) = 0;
  // The machine's load in percent.
  virtual int32_t currentLoad() = 0;
  virtual void yield() {}
};

class CoreCamera;

// A frame buffer's try-lock: never waits for another holder.
class BufferLock {
 public:
  BufferLock(CoreCamera& camera, bool exclusive, int index);
  ~BufferLock() { release(); }
  BufferLock(const BufferLock&) = delete;
  BufferLock& operator=(const BufferLock&) = delete;
  bool obtained() const { return obtained_; }
  void release();

 private:
  CoreCamera& camera_;
  int index_;
  bool exclusive_;
  bool obtained_ = false;
};

class CoreCamera {
 public:
  static constexpr int32_t kMaxBufferWidth = 3840;
  static constexpr int32_t kMaxBufferHeight = 2160;

  // `clock` is the millisecond clock pacing uses (the player's timer when
  // null).
  CoreCamera(std::string name, script2::RateHistory::Clock clock);
  ~CoreCamera();
  CoreCamera(const CoreCamera&) = delete;
  CoreCamera& operator=(const CoreCamera&) = delete;

  // Stores the platform half, applies the defaults (160 x 120 at 15 fps
  // favouring area, bandwidth 16384, quality 0, motion 50 / 2000 ms, key
  // frames every 15, no loopback) and releases the device.
  void attachPlatformCamera(CameraPlatform* platform);

  void setMode(int32_t width, int32_t height, bool favorArea, double fps);
  void setQuality(int32_t bandwidth, int32_t quality);
  void setMotionLevel(int32_t level, int32_t timeout);
  void setKeyFrameInterval(int32_t n);
  void setLoopback(bool on);
  void addUsers(int32_t delta);
  void stopCapture();

  // Capture thread: one call per captured picture.
  void onFrameCaptured(bool adaptive);

  // Player thread, under lock(): copies the platform's newest picture into
  // the back buffer (cropped or centred to the mode) and makes it current.
  // False when the buffer is held or missing or there is no picture; a
  // picture of a new size restarts the mode instead (false).
  bool copyLatestIntoBackBuffer();

  std::recursive_mutex& lock() { return lock_; }
  // The millisecond clock pacing uses (also the encoders' byte-rate meters).
  script2::RateHistory::Clock clock() const { return clock_; }
  const std::string& name() const { return name_; }
  void rename(std::string name);

  // Settings, in the order the encoder reads them.
  struct Settings {
    int32_t keyFrameInterval = 15;
    int32_t bandwidth = 16384;
    int32_t motionLevel = 50;
    int32_t motionTimeout = 2000;
    int32_t quality = 0;
  };
  const Settings& settings() const { return settings_; }
  bool loopback() const { return loopback_; }
  bool capturing() const { return capturing_; }
  int32_t users() const { return users_; }
  int64_t modeGeneration() const { return modeGeneration_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  double fps() const { return fps_; }
  bool favorArea() const { return favorArea_; }
  double currentFps() const { return currentFps_.load(); }
  uint64_t lastFrameTime() const { return lastFrameTime_.load(); }
  const std::vector<CaptureMode>& modes() const { return modes_; }
  int current() const { return current_.load(); }
  // The buffer's pixels (width x height x 4, bottom-up), null when missing.
  // Read only while holding its BufferLock.
  const uint8_t* buffer(int index) const { return buffers_[index].empty() ? nullptr : buffers_[index].data(); }
  size_t bufferBytes(int index) const { return buffers_[index].size(); }

 private:
  friend class BufferLock;
  bool tryAcquire(int index, bool exclusive);
  void releaseBuffer(int index, bool exclusive);
  void allocateBuffers();
  void freeBuffers();
  void startCapture();
  double scoreCaptureMode(const CaptureMode& mode, const CaptureMode& requested, bool oddPass) const;

  std::recursive_mutex lock_;
  script2::RateHistory::Clock clock_;
  std::string name_;
  bool capturing_ = false;
  Settings settings_;
  bool loopback_ = false;
  int32_t users_ = 0;
  int64_t modeGeneration_ = 0;
  std::vector<CaptureMode> modes_;
  bool haveFormat_ = false;
  int32_t width_ = -1;
  int32_t height_ = -1;
  double fps_ = -1;
  bool favorArea_ = false;
  // The last setMode's request, for a restart after a size change.
  int32_t requestedWidth_ = 0;
  int32_t requestedHeight_ = 0;
  double requestedFps_ = 0;
  // The size of the device's pictures since the mode started (0: none yet).
  int32_t deviceWidth_ = 0;
  int32_t deviceHeight_ = 0;
  std::atomic<double> currentFps_{0};
  std::atomic<double> targetFps_{0};  // fps_, for the capture thread
  std::atomic<uint64_t> lastFrameTime_{0};
  // Paced pictures: the capture thread's, and cleared only while capture
  // is stopped.
  script2::RateHistory captureMeter_;
  std::vector<uint8_t> buffers_[2];
  std::mutex bufferMutex_[2];
  int32_t holders_[2] = {0, 0};
  std::condition_variable released_;
  std::mutex releasedMutex_;
  std::atomic<int> current_{0};
  CameraPlatform* platform_ = nullptr;
};

// Copies length / 4 pixels taken from the last source pixel to the first
// (one pixel when length is 4 to 7, none below 4); bytes inside a pixel
// keep their order.
void copyPixelsMirrored(uint8_t* destination, const uint8_t* source, size_t length);

}  // namespace tq::media
