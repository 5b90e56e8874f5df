// The software screen output: the stage is painted by the rasterizer into a
// TexturePixelBuffer (process memory, also wrapped by a CoreGraphics bitmap
// context for platform drawing); every commit of that buffer uploads its
// changed rows into a GL ES 1.1 texture, and present draws the texture as
// one quad over the window renderbuffer and presents it through EAGL (which
// makes it the host's screen image).
//
// With a capture folder, every presented frame's screen image is also
// written as "frame_NNNNN.png" (the headless window), numbered as the
// capture context numbers them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "surface/image/pixel_buffer.h"
#include "render/display/display_context.h"
#include "standin/coregraphics/bitmap_context.h"
#include "standin/eagl/eagl.h"
#include "standin/quartzcore/layer.h"

namespace tq::gles {

class ScreenDisplayContext;

// Pixel buffer flags of this path.
inline constexpr uint32_t kHardwareSurfaceFlag = 0x100;
inline constexpr uint32_t kExternalMemoryFlag = 0x40;
inline constexpr uint32_t kUploadOnCommitFlag = 0x800;
inline constexpr uint32_t kScreenBufferFlags = 0x4900;

class TexturePixelBuffer final : public PixelBuffer {
 public:
  // Memory is not made until create(); screen is the owning context (null
  // for buffers made for other users: those never upload).
  TexturePixelBuffer(PixelLockOwner* lockOwner, int32_t width, int32_t height, int32_t format,
                     uint32_t flags, ScreenDisplayContext* screen);
  ~TexturePixelBuffer() override;

  // Allocates the 16-byte aligned memory (sizes in 64 bits: a size that is
  // not positive or whose byte count exceeds 2^31 - 1 fails). Answers
  // whether it exists in a format a bitmap context can wrap (not 16-bit).
  bool create();
  bool isValid() const override { return storage() != nullptr; }
  // Uploads rows y0 to y1 of the locked rectangle into the screen texture.
  void commit(int32_t mode) override;
  // The bitmap context over the memory, made on first use (the screen
  // itself never draws through it, so a start does not open the 2D drawing
  // library for it); null before create(), for 16-bit formats and when it
  // cannot be made.
  standin::coregraphics::CGContextRef cgContext();
  uint64_t rowsUploaded() const { return rowsUploaded_; }

 private:
  ScreenDisplayContext* screen_;
  uint8_t* raw_ = nullptr;
  standin::coregraphics::CGColorSpaceRef space_ = nullptr;
  standin::coregraphics::CGContextRef context_ = nullptr;
  uint64_t rowsUploaded_ = 0;
};

class ScreenDisplayContext final : public DisplayContext {
 public:
  // An ES 1.1 EAGL context and a layer of the size; null when GL or the
  // buffer cannot be made (hostile sizes included). `context`, when given
  // and of ES 1.1, is used instead of making one (the player's own, made
  // at launch: a second context costs the driver its set-up again).
  static std::unique_ptr<ScreenDisplayContext> create(
      PixelLockOwner* owner, int32_t width, int32_t height, std::string captureFolder = "",
      standin::Ref<standin::eagl::EAGLContext> context = {});
  ~ScreenDisplayContext() override;

  PixelBuffer* pixelBuffer() override { return target_.get(); }
  int32_t kind() override { return 0; }
  bool beginFrame(int32_t factor) override;
  void endFrame() override;
  void presentRect(const SRECT& pixels) override;
  void present() override;
  // A new buffer (and GL objects) of the size; false when it cannot be made.
  bool resize(int32_t width, int32_t height);
  // Only with kHardwareSurfaceFlag: a buffer for other users (never
  // uploads); null otherwise or when it cannot be made.
  std::unique_ptr<TexturePixelBuffer> createSurface(int32_t width, int32_t height, int32_t format,
                                                    uint32_t flags);

  // Rows [y0, y1) of the target changed (called by its commit); they reach
  // the texture at the present, only where a presented rectangle lies
  // once a whole frame has been shown.
  void uploadRows(const uint8_t* bits, int32_t rowBytes, int32_t y0, int32_t y1);
  bool makeCurrent();
  int32_t textureWidth() const { return textureWidth_; }
  int32_t textureHeight() const { return textureHeight_; }
  void textureCoordinates(float out[8]) const;
  int framesPresented() const override { return frames_; }
  int framesWritten() const override { return written_; }

 private:
  ScreenDisplayContext(PixelLockOwner* owner, std::string folder);
  bool setUpGL(int32_t width, int32_t height);
  void sendRows(int32_t y0, int32_t y1);
  void tearDownGL();

  PixelLockOwner* owner_;
  std::string folder_;
  standin::Ref<standin::eagl::EAGLContext> eagl_;
  standin::Ref<standin::quartzcore::CAEAGLLayer> layer_;
  uint32_t framebuffer_ = 0, renderbuffer_ = 0, texture_ = 0;
  int32_t width_ = 0, height_ = 0;
  int32_t textureWidth_ = 0, textureHeight_ = 0;
  std::unique_ptr<TexturePixelBuffer> target_;
  bool dirty_ = false;
  // Since the last present: rows committed, and the bounds of the
  // rectangles presented.
  const uint8_t* pendingBits_ = nullptr;
  int32_t pendingRowBytes_ = 0;
  int32_t pendingTop_ = 0, pendingBottom_ = 0, presentedTop_ = 0, presentedBottom_ = 0;
  int32_t presentedLeft_ = 0, presentedRight_ = 0;
  bool wholeFrameShown_ = false;
  int frames_ = 0, written_ = 0;
};

// The next power of two at or above n (n from 1 to 2^30; 0 otherwise).
int32_t nextPowerOfTwo(int32_t n);

}  // namespace tq::gles
