// GLRenderPixelBuffer: a GL pixel buffer the GPU can draw into. It is bound
// as the render target through a framebuffer object of its own, read back
// into CPU memory (bottom-up GL rows flipped, in the player's B G R A),
// scrolled and filled; it is also a blit source. Where the driver takes
// R G B A uploads into a B G R A texture the texture is stored so, and the
// read-back is GL's own copy (reversed rows where GL offers them); else the
// red/blue exchange follows GL's read. The
// software renderer reaches these through PixelBuffer::hardwareSide, which
// answers the HardwareSurface below.
//
// Over a GL display context a buffer borrows a framebuffer object from the
// context's pool while it is a target (given back by finishTarget and on
// release); over a bare GL context it keeps one of its own.
//
// Not here yet: the display context's scratch texture (buffers keep one
// each), and drawing through the GL renderer (fills clear a scissored
// rectangle; scrolling copies by blits).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/gles/gl_pixel_buffer.h"
#include "render/gles/offscreen_framebuffer.h"

namespace tq::gles {

inline constexpr GLenum kGlPackReverseRowOrder = 0x93A4, kGlPackRowLength = 0x0D02;

// R G B A to B G R A (and back): red and blue exchange places in each
// 4-byte pixel. source may equal destination.
void swapRedAndBlue(const uint8_t* source, uint8_t* destination, int64_t pixels);

inline constexpr uint32_t kGlBufferSamplesItself = 0x2000, kGlBufferSamplingTexture = 0x4000,
                          kGlBufferWindowSurface = 0x800;

// What the software renderer may ask of a GPU-backed target.
class HardwareSurface {
 public:
  virtual ~HardwareSurface() = default;
  virtual bool copyFromFramebuffer(const SRECT& rect) = 0;
  virtual bool fillRect(const SRECT* rect, uint32_t argb) = 0;
  virtual void markImageCurrent() = 0;
  virtual bool beginRender(int32_t kind, const SRECT* rect) = 0;
  // Rows of (x, y, width, height) in B, G, R, A, top row first.
  virtual bool readPixels(uint8_t* destination, int64_t rowBytes, int32_t x, int32_t y, int32_t width,
                          int32_t height) = 0;
  virtual bool drawScroll(int32_t dx, int32_t dy, int32_t height, int32_t width) = 0;
};

class GLRenderPixelBuffer : public GLPixelBuffer, public BlitSource, public HardwareSurface {
 public:
  GLRenderPixelBuffer(TextureContext& context, PixelLockOwner* lockOwner, int32_t width, int32_t height,
                      uint32_t flags);
  ~GLRenderPixelBuffer() override;

  bool createGLTexture() override;
  void releaseGLTexture() override;
  int64_t byteSize() const override { return int64_t(width()) * height() * 4; }
  void* hardwareSide() override { return hardwareOff_ ? nullptr : static_cast<HardwareSurface*>(this); }
  void setHardwarePathOff(bool off) { hardwareOff_ = off; }

  // Binds the texture as the framebuffer's colour target with the viewport
  // (the whole buffer when null). A borrowed framebuffer object of the
  // other offscreen kind is given back and a fitting one taken. A window
  // surface (kGlBufferWindowSurface) binds the display context's own
  // render target instead.
  bool bindAsTarget(const SRECT* viewport, bool offscreen = true);
  // The drawing pass into the buffer ended: the borrowed framebuffer object
  // makes `rect` (GL's rows; none: all of it) available in the texture
  // (samples resolved, a second colour renderbuffer copied), lets go of
  // the texture and goes back to the pool.
  void finishTarget(const SRECT* rect = nullptr);
  // The framebuffer drawing into the texture (0 when none is bound).
  GLuint targetFramebuffer() const;
  bool borrowsFramebuffer() const { return pooled_ != nullptr; }

  // HardwareSurface.
  bool copyFromFramebuffer(const SRECT& rect) override;
  bool fillRect(const SRECT* rect, uint32_t argb) override;
  void markImageCurrent() override { imageStale_ = false; }
  bool beginRender(int32_t kind, const SRECT* rect) override;
  bool readPixels(uint8_t* destination, int64_t rowBytes, int32_t x, int32_t y, int32_t width,
                  int32_t height) override;
  bool drawScroll(int32_t dx, int32_t dy, int32_t height, int32_t width) override;

  // BlitSource.
  int32_t blitKind() const override { return 0; }
  bool bindBlit() override;
  void blitTexelScale(float* width, float* height) const override;

  bool imageStale() const { return imageStale_; }
  int32_t targetKind() const { return targetKind_; }
  GLuint samplingTexture() const { return sampling_; }
  GLuint framebuffer() const { return targetFramebuffer(); }

 private:
  bool attach(GLuint framebuffer, GLuint texture);
  // Whether GL can hand the rows over top first (the reverse-row-order
  // pack extension); also learns whether the pack row length can be set.
  bool canReadDirect(const GlApi& gl);
  int8_t readDirect_ = -1;  // -1 not asked yet
  bool packRowLength_ = false;
  void returnFramebuffer();
  std::unique_ptr<OffscreenFramebuffer> pooled_;
  bool pooledOffscreen_ = false;
  GLuint framebuffer_ = 0, scratchFramebuffer_ = 0, scratch_ = 0;
  GLuint sampling_ = 0;
  bool ownsSampling_ = false;
  bool hardwareOff_ = false;
  bool imageStale_ = true;
  int32_t targetKind_ = 0;
  float texelScale_[2] = {0, 0};
  std::vector<uint32_t> readBack_;
  std::vector<uint8_t> keptSampling_;

 protected:
  void keepPixels() override;
  bool restorePixels() override;
};

}  // namespace tq::gles
