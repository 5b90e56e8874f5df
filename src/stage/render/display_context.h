// CaptureDisplayContext is the headless screen: a software buffer whose
// every presented frame is written as a PNG file (the window output
// replaces it). The base DisplayContext lives in render/display.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "surface/image/pixel_buffer.h"
#include "render/display/display_context.h"
#include "geometry/geometry.h"
#include "platform/sync/critical_section.h"

namespace tq {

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
  int framesPresented() const override { return frames_; }
  int framesWritten() const override { return written_; }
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


}  // namespace tq
