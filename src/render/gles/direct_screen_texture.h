// DirectScreenTexture: the screen texture of a display context whose stage
// is painted in software and composed over GL layers. The paint goes into a
// CPU copy of the whole screen (width x height x 4 bytes); a lock hands out
// the locked rectangle packed at the start of that copy, addressed in
// whole-screen coordinates, and the last unlock uploads exactly that
// rectangle into the GL texture the compose step draws. On a driver with
// GL_APPLE_texture_format_BGRA8888 the texture of a direct context (kind 1)
// takes the player's B G R A bytes as they are and is drawn with the plain
// program; elsewhere the bytes go up as R G B A and the compose step swaps
// red and blue (swapsRedAndBlue()).
//
// With creation flag 0x40 a locked rectangle is also the memory of a
// platform bitmap context (bitmapContext(): made on first request over the
// packed rectangle, dropped by the unlock), so device text paints into the
// same pixels.
//
// Not here yet: the direct display context itself and its compose step
// (the GL renderer work).
#pragma once

#include <cstdint>

#include "render/gles/gl_pixel_buffer.h"
#include "standin/coregraphics/bitmap_context.h"

namespace tq::gles {

class GLDisplayHost;

// The creation flags of the direct context's screen texture.
inline constexpr uint32_t kDirectScreenFlags = 0x4840;
inline constexpr uint32_t kBitmapContextFlag = 0x40;

class DirectScreenTexture final : public GLPixelBuffer {
 public:
  // spans: where the lock and unlock spans (".rend.gl.lock",
  // ".rend.gl.unlock") go; may be null.
  DirectScreenTexture(TextureContext& context, PixelLockOwner* lockOwner, int32_t width,
                      int32_t height, uint32_t flags = kDirectScreenFlags,
                      GLDisplayHost* spans = nullptr);
  ~DirectScreenTexture() override;

  // The GL texture, then the CPU copy (when no bits are mapped). False when
  // either cannot be had: sizes whose byte count passes 2^31 fail before
  // allocating.
  bool createGLTexture() override;
  // Frees the CPU copy and the GL texture.
  void releaseGLTexture() override;
  int64_t byteSize() const override;
  bool mapBits(const SRECT& rect) override;
  void commit(int32_t mode) override;

  // The texture the compose step draws (0 when none).
  GLuint screenTexture() const { return textureName(); }
  // Whether the compose step must exchange red and blue (RGBA uploads).
  bool swapsRedAndBlue() const { return uploadFormat_ != kGlBgra; }
  bool hasCpuCopy() const { return cpu_ != nullptr; }
  // The bitmap context over the locked rectangle (flag 0x40, while locked
  // with a CPU copy); null otherwise.
  standin::coregraphics::CGContextRef bitmapContext();

 private:
  void dropBitmapContext();
  GLDisplayHost* spans_;
  uint8_t* cpu_ = nullptr;
  standin::coregraphics::CGContextRef bitmap_ = nullptr;
  standin::coregraphics::CGColorSpaceRef space_ = nullptr;
};

}  // namespace tq::gles
