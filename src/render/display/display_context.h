// The display context of a stage window: the buffer the stage paints into,
// the frame brackets and the presentation of painted rectangles, and the
// context's recursive lock (held by the software paint, by presenting and by
// every GL user). The base gives the default answers; the headless capture
// context (stage/render) and the GL contexts (render/gles) derive from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "surface/image/pixel_buffer.h"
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
  const void* userObject() const { return userObject_; }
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
  // The player went to the background: a GPU output lets its renderer's
  // own GL objects go (programs, layers, ramps, filter maps); the next
  // frame makes what it needs again. Refused inside a frame; nothing for
  // software contexts.
  virtual void releaseRendererResources() {}
  // Whether the paint clears the target before drawing a transparent stage.
  virtual bool clearsTarget() { return true; }
  // 0 software screen, 1 direct, 2 gpu.
  virtual int32_t kind() { return 0; }
  // The display mode the context shows frames in, and a switch to another
  // (true when taken; the outputs here have mode 1 only and refuse).
  virtual uint8_t displayMode() const { return 1; }
  virtual bool setDisplayMode(uint8_t mode) { return mode == displayMode(); }
  // Frames shown and frames written to a capture folder (0 when the
  // context keeps no count).
  virtual int framesPresented() const { return 0; }
  virtual int framesWritten() const { return 0; }

  // The stage video planes the context offers (0: none; the outputs here
  // offer none).
  virtual int32_t maxVideoPlanes() const { return 0; }
  // Whether the context can report vertical sync (none of the outputs
  // here can).
  virtual bool vsyncAvailable() const { return false; }

  DisplayContextLock& lock() { return *lock_; }
  void setNeedsNewSurface(bool on) { needsNewSurface_ = on; }
  // Forced: the next check answers that a new surface is needed, whatever
  // the size (the context made for it starts unforced).
  void setForceResize(bool on) { needsNewSurface_ = on; }
  bool forceResize() const { return needsNewSurface_; }

 protected:
  bool needsNewSurface_ = false;

 private:
  std::unique_ptr<DisplayContextLock> lock_;
};

// Writes straight RGBA rows (top down) as a PNG; false on failure. Every
// headless capture writes through it, so equal frames give equal files.
bool writeRgbaPng(const std::string& path, int32_t width, int32_t height, const uint8_t* rgba);

}  // namespace tq
