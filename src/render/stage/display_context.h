// The display context of a stage window: the buffer the stage paints into,
// the frame brackets and the presentation of painted rectangles, and the
// context's recursive lock (held by the software paint and by presenting).
// The base gives the default answers; CaptureDisplayContext is the headless
// screen: a software buffer whose every presented frame is written as a
// PNG file (the window output replaces it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bitmap/image/pixel_buffer.h"
#include "geometry/geometry.h"
#include "platform/sync/critical_section.h"

namespace tq {

class DisplayContext;

// The context's lock: a recursive section with the last user recorded
// (kind 1 the software paint and the 2D renderer's frame, 4 presentation).
class DisplayContextLock {
 public:
  explicit DisplayContextLock(DisplayContext* owner) : owner_(owner) {}
  void lock() { section_.lock(); }
  void unlock() { section_.unlock(); }
  void recordUser(int32_t kind, const void* object) {
    userKind_ = kind;
    userObject_ = object;
  }
  int32_t userKind() const { return userKind_; }
  DisplayContext* owner() const { return owner_; }
  int32_t kind() const { return 9; }

 private:
  PlainCriticalSection section_;
  DisplayContext* owner_;
  int32_t userKind_ = 0;
  const void* userObject_ = nullptr;
};

class DisplayContext {
 public:
  DisplayContext() : lock_(std::make_unique<DisplayContextLock>(this)) {}
  virtual ~DisplayContext() = default;
  DisplayContext(const DisplayContext&) = delete;
  DisplayContext& operator=(const DisplayContext&) = delete;

  // The backing buffer the stage paints into.
  virtual PixelBuffer* pixelBuffer() = 0;
  // True when the backing buffer does not have the size.
  virtual bool needsNewSurface(int32_t width, int32_t height);
  // Frame brackets; a failed begin makes the stage repaint everything next
  // time.
  virtual bool beginFrame(int32_t factor) { return true; }
  virtual void endFrame() {}
  // One painted rectangle (pixels), then the frame's presentation.
  virtual void presentRect(const SRECT& pixels) {}
  virtual void present() {}
  // The GPU renderer: none for software contexts.
  virtual void* renderer() { return nullptr; }
  // Whether the paint clears the target before drawing a transparent stage.
  virtual bool clearsTarget() { return true; }
  // 0 software screen, 1 direct, 2 gpu.
  virtual int32_t kind() { return 0; }

  DisplayContextLock& lock() { return *lock_; }
  void setNeedsNewSurface(bool on) { needsNewSurface_ = on; }

 protected:
  bool needsNewSurface_ = false;

 private:
  std::unique_ptr<DisplayContextLock> lock_;
};

// Headless screen: a software buffer (premultiplied 32-bit) and, when a
// folder is given, one PNG per presented frame ("frame_00000.png", ...).
class CaptureDisplayContext final : public DisplayContext {
 public:
  CaptureDisplayContext(PixelLockOwner* owner, int32_t width, int32_t height, std::string folder = "");
  ~CaptureDisplayContext() override;
  PixelBuffer* pixelBuffer() override { return buffer_.get(); }
  bool beginFrame(int32_t factor) override;
  void endFrame() override;
  void presentRect(const SRECT& pixels) override;
  void present() override;

  // Test hooks: a begin that fails, and the calls seen.
  void failNextBegin() { failBegin_ = true; }
  int framesPresented() const { return frames_; }
  int framesWritten() const { return written_; }
  int rectsThisFrame() const { return rects_; }
  const std::string& lastFile() const { return lastFile_; }
  // The buffer as straight RGBA bytes, rows top down.
  void readRgba(uint8_t* out) const;

 private:
  std::unique_ptr<PixelBuffer> buffer_;
  std::string folder_;
  bool failBegin_ = false;
  int frames_ = 0, written_ = 0, rects_ = 0;
  bool dirty_ = false;
  std::string lastFile_;
};

// Writes straight RGBA rows (top down) as a PNG; false on failure.
bool writeRgbaPng(const std::string& path, int32_t width, int32_t height, const uint8_t* rgba);

}  // namespace tq
