// GLPixelBuffer: a pixel buffer whose pixels live in a GL texture. Software
// code locks a rectangle and gets a packed buffer of just that rectangle,
// addressed in whole-buffer coordinates; the last unlock uploads exactly
// that rectangle (glTexSubImage2D) and frees it. The texture is padded to
// multiples of 32 (after rounding to a power of two where the context needs
// it). BlitSource is how render pixel buffers and video frames are bound for
// the blit programs.
//
// The direct context's screen texture is DirectScreenTexture
// (direct_screen_texture.h); a texture of a direct context (kind 1) on a
// driver with GL_APPLE_texture_format_BGRA8888 uploads B G R A.
//
// Not here yet: the GL renderer's window-surface case (no GL renderer
// exists); the GPU failure report on
// GL_OUT_OF_MEMORY belongs to the display context that owns the buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "surface/image/pixel_buffer.h"
#include "render/gles/gl_errors.h"
#include "render/gles/gl_texture.h"

namespace tq::gles {

// Pixel-buffer creation flags read here.
inline constexpr uint32_t kGlBuffer16Bit = 0x8, kGlBufferNoStorage = 0x10;
// A commit mode that drops the written pixels instead of uploading them.
inline constexpr int32_t kCommitDiscard = 1;

class BlitSource {
 public:
  virtual ~BlitSource() = default;
  // 0 RGBA texture, 1 RGBA video frame (red and blue swapped), 9 two-plane
  // video frame, 3 any other video format (also the blit program types).
  virtual int32_t blitKind() const = 0;
  virtual int32_t blitTag() const { return 230; }
  virtual bool bindBlit() = 0;
  virtual void unbindBlit() {}
  virtual void blitTexelScale(float* width, float* height) const = 0;
};

// glGetString name of the extension list (read through glHasExtension).
inline constexpr GLenum kGlExtensionsString = 0x1F03;

// The padded texture size of one side (0 when it cannot be made).
int32_t paddedTextureSize(int32_t size, bool powerOfTwo);

class GLPixelBuffer : public PixelBuffer, public TextureSource {
 public:
  GLPixelBuffer(TextureContext& context, PixelLockOwner* lockOwner, int32_t width, int32_t height,
                uint32_t flags);
  ~GLPixelBuffer() override;

  // Makes the padded texture; sizes of 0 succeed doing nothing, negative or
  // above the maximum texture size fail, as does a GL error.
  virtual bool createGLTexture();
  virtual void releaseGLTexture();

  bool isValid() const override { return texture_ != 0; }
  int64_t byteSize() const override { return 0; }
  bool mapBits(const SRECT& rect) override;
  void commit(int32_t mode) override;

  using PixelBuffer::flags;

  // TextureSource.
  bool bind(TextureContext& context, int32_t unit, int32_t mipLevel, int32_t filter) override;
  void unbind(TextureContext& context, int32_t unit) override;
  void releaseGL(TextureContext* context, bool keepName) override {
    if (!keepName) releaseGLTexture();
  }
  int32_t sourceWidth() const override { return textureWidth_; }
  int32_t sourceHeight() const override { return textureHeight_; }
  uint32_t flags(TextureContext&) const override;
  int32_t imageWidth() const override { return width(); }
  int32_t imageHeight() const override { return height(); }

  // Its link in the context's resource list: released with the context
  // (the pixels read back first, while GL still can), made again on
  // restore with those pixels (counted as 0 bytes there).
  GLResource& resourceLink() { return link_; }

  GLuint textureName() const { return texture_; }
  GLenum storageFormat() const { return storageFormat_; }
  int32_t textureWidth() const { return textureWidth_; }
  int32_t textureHeight() const { return textureHeight_; }
  TextureContext& context() const { return context_; }
  // Uploads and filter changes made (tests and benchmarks).
  int32_t uploads() const { return uploads_; }
  int32_t filterChanges() const { return filterChanges_; }

 protected:
  TextureContext& context_;
  GLuint texture_ = 0;
  int32_t textureWidth_ = 0, textureHeight_ = 0;
  GLenum uploadFormat_ = kGlRgba;
  // The texture's internal format: R G B A, or B G R A where a render
  // pixel buffer reads back faster that way (uploads keep uploadFormat_).
  GLenum storageFormat_ = kGlRgba;
  GLint filter_ = kGlNearest;
  uint8_t* upload_ = nullptr;
  int32_t uploads_ = 0, filterChanges_ = 0;

  // Across a lost context: the texture's texels (GL rows), read back by
  // keepPixels and given back to the texture made again by restorePixels.
  virtual void keepPixels();
  virtual bool restorePixels();
  // Reads `texture` (the padded size) into `into`; empty when it cannot.
  void keepTexture(GLuint texture, std::vector<uint8_t>& into);
  // Uploads what keepTexture read into `texture` (of this buffer's format).
  bool restoreTexture(GLuint texture, std::vector<uint8_t>& from);
  std::vector<uint8_t> kept_;

 private:
  struct Link final : GLResource {
    GLPixelBuffer* buffer = nullptr;
    void releaseGL() override { buffer->releaseGLTexture(); }
    bool restoreGL() override { return buffer->createGLTexture(); }
    void keepPixels() override { buffer->keepPixels(); }
    bool restorePixels() override { return buffer->restorePixels(); }
    uint64_t byteSize() const override { return 0; }
  } link_;
};

}  // namespace tq::gles
