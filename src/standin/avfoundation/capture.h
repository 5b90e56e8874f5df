#pragma once
// Video capture: devices, sessions with presets, and a BGRA sample output.
//
// This host's capture devices are YUV4MPEG2 files given on the command line
// (`--camera FILE`, `addCaptureDeviceFile`). A running session delivers the
// file's pictures on a thread of its own, paced by the host clock at the
// file's frame rate and looping at its end, so a headless run sees the same
// pictures at the same clock times every time. A file is checked whole when
// it is added: a lying header, an unsupported layout or a picture cut short
// refuses the device before any session sees it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tq::standin::avfoundation {

// A checked YUV4MPEG2 clip held in memory: 8-bit 4:2:0 (any chroma siting)
// or monochrome pictures.
class Y4mClip {
 public:
  // Larger pictures are refused: no device of this host delivers more.
  static constexpr int32_t kMaxSide = 8192;
  // The whole file is read; larger files are refused.
  static constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;

  // Null with `error` set when the bytes are not a whole, honest clip.
  static std::unique_ptr<Y4mClip> parse(std::string_view bytes, std::string* error);
  static std::unique_ptr<Y4mClip> open(const std::string& path, std::string* error);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t fpsNum() const { return fpsNum_; }
  int32_t fpsDen() const { return fpsDen_; }
  size_t frameCount() const { return frames_.size(); }
  // The picture at `index` as top-down BGRA rows of `bytesPerRow` bytes
  // (at least width x 4). BT.601 limited range, each chroma sample covering
  // its 2 x 2 pixels; grey pictures full range (R = G = B = Y).
  void copyBgra(size_t index, uint8_t* out, size_t bytesPerRow) const;

 private:
  static std::unique_ptr<Y4mClip> parseOwned(std::string bytes, std::string* error);

  std::string bytes_;
  std::vector<size_t> frames_;  // offset of each picture's Y plane
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t fpsNum_ = 0;
  int32_t fpsDen_ = 1;
  bool mono_ = false;
};

// A capture device: a unique id, a display name and its clip.
class AVCaptureDevice {
 public:
  AVCaptureDevice(std::string uniqueID, std::string localizedName, std::shared_ptr<const Y4mClip> clip)
      : uniqueID_(std::move(uniqueID)), localizedName_(std::move(localizedName)), clip_(std::move(clip)) {}
  const std::string& uniqueID() const { return uniqueID_; }
  const std::string& localizedName() const { return localizedName_; }
  int32_t width() const { return clip_->width(); }
  int32_t height() const { return clip_->height(); }
  // Frames per second of the clip (num / den).
  double frameRate() const { return double(clip_->fpsNum()) / clip_->fpsDen(); }
  const std::shared_ptr<const Y4mClip>& clip() const { return clip_; }

 private:
  std::string uniqueID_;
  std::string localizedName_;
  std::shared_ptr<const Y4mClip> clip_;
};

// Adds a device read from a YUV4MPEG2 file, after the ones already added.
// False with `error` set (naming the file) when the file is refused.
bool addCaptureDeviceFile(const std::string& path, std::string* error);
// The host's devices in the order they were added.
std::vector<std::shared_ptr<AVCaptureDevice>> captureDevices();
// Forgets every device (tests, and between runs of one process).
void removeAllCaptureDevices();

// Session presets and the largest picture each one asks for.
extern const char* const AVCaptureSessionPreset3840x2160;
extern const char* const AVCaptureSessionPreset1920x1080;
extern const char* const AVCaptureSessionPreset1280x720;
extern const char* const AVCaptureSessionPreset640x480;
extern const char* const AVCaptureSessionPresetMedium;
extern const char* const AVCaptureSessionPresetLow;
struct PresetSize {
  int32_t width;
  int32_t height;
};
// False for a name that is no preset.
bool presetSize(std::string_view preset, PresetSize* size);

// One delivered picture: top-down BGRA rows, valid during the callback.
struct SampleBuffer {
  int32_t width = 0;
  int32_t height = 0;
  size_t bytesPerRow = 0;
  const uint8_t* bgra = nullptr;
  int64_t timeMicros = 0;   // host clock time the picture is due
  uint64_t sequence = 0;    // pictures delivered by this session before it
};

// The BGRA output of a session. The callback runs on the session's capture
// thread, one picture at a time.
class AVCaptureVideoDataOutput {
 public:
  using Callback = std::function<void(const SampleBuffer&)>;
  void setSampleBufferCallback(Callback callback) { callback_ = std::move(callback); }
  // Scales nothing: pictures come at the device's size, and the preset only
  // bounds them (a larger picture keeps its centre).
 private:
  friend class AVCaptureSession;
  Callback callback_;
};

class AVCaptureSession {
 public:
  AVCaptureSession();
  ~AVCaptureSession();
  AVCaptureSession(const AVCaptureSession&) = delete;
  AVCaptureSession& operator=(const AVCaptureSession&) = delete;

  // False (and nothing changes) for an unknown preset or while running.
  bool setSessionPreset(std::string_view preset);
  const std::string& sessionPreset() const { return preset_; }
  // One input and one output; false while running.
  bool setInput(std::shared_ptr<AVCaptureDevice> device);
  bool setOutput(std::shared_ptr<AVCaptureVideoDataOutput> output);
  // Starts the capture thread; false without an input and an output.
  bool startRunning();
  // Stops and joins the capture thread; no callback runs after it returns.
  // Not from the callback.
  void stopRunning();
  bool isRunning() const { return running_; }

 private:
  void captureLoop(int64_t start);

  std::string preset_;
  std::shared_ptr<AVCaptureDevice> device_;
  std::shared_ptr<AVCaptureVideoDataOutput> output_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  bool running_ = false;
};

}  // namespace tq::standin::avfoundation
