// GL textures: TextureSource (what fills bind), TextureContext (what a
// texture needs of the GL context it lives in) and GLTexture, the texture
// object with its allocation, upload (converting through PixelLayout when
// the stored format differs, the texture was clamped to the maximum size or
// the rows cannot be unpacked in place), bind and release.
//
// GLDisplayContext is the TextureContext of the textures made for it (its
// format table follows the surface's extensions). fillWithColour and
// drawInto draw through a LayerPool (layer_pool.h), the least pool the GL
// renderer's own will replace.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/geometry.h"
#include "render/gles/gl_api.h"
#include "render/gles/gl_resource.h"
#include "render/gles/texture_formats.h"

namespace tq::gles {

class GLDisplayContext;
class LayerPool;

// Flag bits of TextureSource::flags, read by the fill programs.
inline constexpr uint32_t kTextureSwapped = 0x01, kTextureRender = 0x04, kTextureYuv = 0x08,
                          kTextureYuvAlpha = 0x10, kTextureMipmaps = 0x20, kTextureInset = 0x40,
                          kTextureBt709 = 0x80, kTextureSmpte240 = 0x100, kTextureFcc = 0x200,
                          kTextureFullRange = 0x400;
inline constexpr int32_t kFilterLinear = 2;

class TextureContext {
 public:
  virtual ~TextureContext() = default;
  virtual const GlApi& gl() const = 0;
  virtual bool makeCurrent() = 0;
  virtual int32_t maxTextureSize() = 0;
  virtual const FormatTable& formats() const = 0;
  // False when GL_UNPACK_ROW_LENGTH cannot be set (ES 2 without the
  // unpack-subimage extension).
  virtual bool canSetRowLength() const { return true; }
  // Whether textures must have power-of-two sizes.
  virtual bool powerOfTwoTextures() const { return false; }
  // Where the texture links itself (may be null).
  virtual GLResourceList* resources() { return nullptr; }
  // The display context kind (1: direct, whose screen texture may upload
  // B G R A as it is); 0 for every other user.
  virtual int32_t contextKind() { return 0; }
  // The display context behind this one (its framebuffer pool and blit
  // programs); null for a bare GL context.
  virtual GLDisplayContext* displayContext() { return nullptr; }
  // The texture's texels as R, G, B, A bytes, GL's bottom row first, into
  // `rgba` (width x height x 4): through a framebuffer it is attached to.
  // False when it cannot be read (a display context also draws a texture
  // that is no colour attachment, the alpha-only one, into one that is).
  virtual bool readTexture(GLuint texture, int32_t width, int32_t height, uint8_t* rgba);
  // Reads GL errors until none is left; answers the last one (0: none). A
  // display context also reports GL_OUT_OF_MEMORY as a GPU failure.
  virtual GLenum drainErrors();
};

// Texels read back as R, G, B, A bytes packed into a stored format's GL
// layout (format, type): the inverse of GL's expansion, exact for every
// format the table stores; `out` may be `rgba` itself. Answers the bytes
// per texel (0: unknown).
int32_t packTexels(GLenum format, GLenum type, const uint8_t* rgba, int64_t count, uint8_t* out);

class TextureSource {
 public:
  virtual ~TextureSource() = default;
  virtual bool bind(TextureContext& context, int32_t unit, int32_t mipLevel, int32_t filter) = 0;
  virtual void unbind(TextureContext& context, int32_t unit) = 0;
  virtual void releaseGL(TextureContext* context, bool keepName) = 0;
  // The texture's size, and the size of the image it holds.
  virtual int32_t sourceWidth() const = 0;
  virtual int32_t sourceHeight() const = 0;
  virtual uint32_t flags(TextureContext& context) const = 0;
  virtual int32_t imageWidth() const { return sourceWidth(); }
  virtual int32_t imageHeight() const { return sourceHeight(); }
};

class GLTexture : public GLResource {
 public:
  GLTexture(TextureContext& context, TextureSource* owner);
  ~GLTexture() override;

  bool isValid() const { return name_ != 0; }
  // Storage of w x h in `row`'s stored format (clamped to the maximum
  // texture size). A size below 1 or an unknown row releases and fails.
  virtual bool allocate(int32_t width, int32_t height, int32_t row);
  // Pixels of `sourceRow`'s layout into the region (x, y, w, h) of the
  // requested size; scaled when the texture was clamped.
  virtual bool upload(int32_t x, int32_t y, int32_t width, int32_t height, const void* pixels,
                      int64_t rowBytes, int32_t sourceRow, const uint8_t* palette = nullptr);
  virtual bool bind(int32_t unit, int32_t filter);
  virtual void unbind(int32_t unit);
  // Forgets the name (deleting it unless keepName) and the storage.
  virtual void releaseGL(bool keepName);
  virtual void onOwnerStateLost() { releaseGL(false); }
  virtual void onOwnerStateChanged() { releaseGL(false); }
  virtual bool storageHint() const { return false; }
  // Fills `rect` (image pixels, top row 0) with the ARGB colour through a
  // kind-1 layer of the pool drawing into this texture; red and blue are
  // exchanged for a texture that keeps them swapped. False when the
  // texture has no storage or the layer cannot draw.
  virtual bool fillWithColour(LayerPool& layers, const SRECT& rect, uint32_t argb);
  // Draws `sourceRect` of the source (its image pixels) onto `destRect` of
  // this texture, nearest neighbour; blendDefault composes the source over
  // what is there (premultiplied), else it replaces it. A source region
  // outside the source's texture fails; the destination is clipped.
  virtual bool drawInto(LayerPool& layers, TextureSource& source, const SRECT& sourceRect,
                        const SRECT& destRect, bool blendDefault);

  GLuint name() const { return name_; }
  int32_t requestedWidth() const { return requestedWidth_; }
  int32_t requestedHeight() const { return requestedHeight_; }
  int32_t textureWidth() const { return width_; }
  int32_t textureHeight() const { return height_; }
  int32_t storedAs() const { return storedAs_; }
  bool bound() const { return bound_; }
  TextureSource* owner() const { return owner_; }
  // Calls to glTexImage2D / glTexSubImage2D and the last unpack alignment
  // (for tests and the benchmark).
  struct Stats {
    int32_t wholeUploads = 0, subUploads = 0, conversions = 0, lastAlignment = 0;
  };
  const Stats& stats() const { return stats_; }

  // GLResource: the context going away reads the texels back (while it
  // still can) and forgets the storage; restoring makes it again at the
  // same size and gives the texels back, so owners upload nothing again.
  void releaseGL() override { releaseGL(false); }
  bool restoreGL() override;
  void keepPixels() override;
  bool restorePixels() override;
  uint64_t byteSize() const override;

 private:
  TextureContext& context_;
  TextureSource* owner_;
  GLuint name_ = 0;
  bool bound_ = false;
  int32_t storedAs_ = kNoFormat;
  int32_t width_ = 0, height_ = 0;
  int32_t requestedWidth_ = 0, requestedHeight_ = 0;
  int32_t lostRow_ = kNoFormat, lostWidth_ = 0, lostHeight_ = 0;
  GLint filter_ = kGlNearest;
  Stats stats_;
  std::vector<uint8_t> kept_;  // texels across a lost context
};

// A source holding one texture of its own, of its own size, drawn as a
// render target: a cache's atlas or text image.
class HeldTextureSource : public TextureSource {
 public:
  bool bind(TextureContext&, int32_t unit, int32_t, int32_t filter) override {
    return texture && texture->bind(unit, filter);
  }
  void unbind(TextureContext&, int32_t unit) override {
    if (texture) texture->unbind(unit);
  }
  void releaseGL(TextureContext*, bool keepName) override {
    if (texture) texture->releaseGL(keepName);
  }
  int32_t sourceWidth() const override { return width; }
  int32_t sourceHeight() const override { return height; }
  uint32_t flags(TextureContext&) const override { return kTextureRender; }

  std::unique_ptr<GLTexture> texture;
  int32_t width = 0, height = 0;
};

}  // namespace tq::gles
