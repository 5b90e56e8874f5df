// Render targets and GL buffers:
// - RenderTarget: the clipping, clear and depth state every drawing target
//   carries (prepare resets it; activate applies the top scissor);
// - RenderTexturePixelBuffer: a GL render pixel buffer that is also a render
//   target (the GPU draws into bitmaps through it);
// - LayerTarget: an offscreen layer texture (its own, kind 0 with depth and
//   stencil; or a texture it is given, kind 1) that is a render target and
//   a texture source; LayerPool keeps the free ones per kind;
// - GLBuffer and BufferPool: vertex and index buffer objects whose names are
//   recycled through a free list (last released, first reused) and deleted
//   only when the pool goes.
//
// Not here yet: the stencil/depth state that activate applies belongs to
// the GL renderer, whose layer pool (with multisampled layers and the
// renderer's three fixed layers) replaces LayerPool; that work fills both.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/geometry.h"
#include "render/gles/gl_render_pixel_buffer.h"
#include "render/gles/offscreen_framebuffer.h"

namespace tq::gles {

class RenderTarget {
 public:
  virtual ~RenderTarget() = default;
  virtual bool prepare(int32_t kind);
  virtual bool present() { return true; }
  virtual bool activate();
  virtual int32_t targetWidth() const = 0;
  virtual int32_t targetHeight() const = 0;
  virtual bool supportsFastClear() const { return false; }

  void pushScissor(const SRECT& rect) {
    scissors.push_back(rect);
    clipKinds.push_back(0);
  }
  const SRECT* topScissor() const { return scissors.empty() ? nullptr : &scissors.back(); }

  bool depthInUse = false;
  SRECT full{0, 0, 0, 0};
  std::vector<SRECT> scissors;
  std::vector<uint8_t> clipKinds;  // 0 scissor, 1 stencil
  uint32_t dirtyBuffers = 1;
  uint32_t clearColour = 0;
  bool depthReset = false;
  uint32_t stencilClearMask = 0;
  uint32_t clearAllowed = 0;
  uint32_t pendingClears = 0;
  SRECT pendingRects[3]{};
  float depth = 0.999f, depthStep = 0.001f;
  uint32_t clipCount = 0, clipBit = 0, referenceBits = 0, bitsInUse = 0, coverageWrite = 0, coverageTest = 0;

 protected:
  // Where activate sets the scissor (null: no GL).
  virtual TextureContext* scissorContext() { return nullptr; }
};

class RenderTexturePixelBuffer final : public GLRenderPixelBuffer, public RenderTarget {
 public:
  RenderTexturePixelBuffer(TextureContext& context, PixelLockOwner* lockOwner, int32_t width, int32_t height,
                           uint32_t flags);
  bool prepare(int32_t offscreen) override;
  bool activate() override;
  bool present() override;
  int32_t targetWidth() const override { return width(); }
  int32_t targetHeight() const override { return height(); }
  bool supportsFastClear() const override { return (PixelBuffer::flags() & kGlBufferWindowSurface) != 0; }
  bool offscreenTarget() const { return offscreen_; }

 protected:
  TextureContext* scissorContext() override { return &context(); }

 private:
  bool offscreen_ = false;
};

// A layer: kind 0 draws into a texture of its own (with depth and stencil),
// kind 1 into a texture it is given (setExternalTarget), without them. Its
// framebuffer object always attaches the texture itself.
class LayerTarget final : public TextureSource, public RenderTarget {
 public:
  LayerTarget(GLDisplayContext& context, int32_t kind, int32_t width, int32_t height);
  int32_t kind() const { return kind_; }
  // A layer of its own texture at this size.
  void setSize(int32_t width, int32_t height);
  // Draws into `texture` (width x height) from the next activate on.
  void setExternalTarget(GLuint texture, int32_t width, int32_t height);
  void setLevel(int32_t level) { level_ = level; }
  OffscreenFramebuffer& framebuffer() { return fbo_; }

  // RenderTarget: prepare takes the kind (0 or 1; anything else fails, as
  // does a size the framebuffer cannot have); present makes the region of
  // the current scissor (the whole layer without one) available in the
  // texture: samples resolved, a second colour renderbuffer copied.
  bool prepare(int32_t kind) override;
  bool activate() override;
  bool present() override;
  int32_t targetWidth() const override { return width_; }
  int32_t targetHeight() const override { return height_; }

  // TextureSource: the layer's texture.
  bool bind(TextureContext& context, int32_t unit, int32_t mipLevel, int32_t filter) override;
  void unbind(TextureContext& context, int32_t unit) override;
  void releaseGL(TextureContext* context, bool keepName) override;
  int32_t sourceWidth() const override { return width_; }
  int32_t sourceHeight() const override { return height_; }
  uint32_t flags(TextureContext&) const override { return kTextureRender; }

 protected:
  TextureContext* scissorContext() override;

 private:
  GLDisplayContext& context_;
  OffscreenFramebuffer fbo_;
  int32_t kind_;
  int32_t width_, height_;
  int32_t level_ = 0;
  GLuint external_ = 0;
  GLint filter_ = 0;  // set on filterTexture_ (a rebuilt texture is set again)
  GLuint filterTexture_ = 0;
};

// The free layers, one list per kind (last given back, first taken). A
// layer taken is sized by the caller; the pool makes one when none is free.
class LayerPool {
 public:
  explicit LayerPool(GLDisplayContext& context) : context_(context) {}
  std::unique_ptr<LayerTarget> take(int32_t kind, int32_t width, int32_t height);
  void give(std::unique_ptr<LayerTarget> layer);
  int32_t freeLayers(int32_t kind) const { return static_cast<int32_t>(free_[kind ? 1 : 0].size()); }
  int32_t layersMade() const { return made_; }
  GLDisplayContext& context() const { return context_; }

 private:
  GLDisplayContext& context_;
  std::vector<std::unique_ptr<LayerTarget>> free_[2];
  int32_t made_ = 0;
};

class BufferPool;

class GLBuffer {
 public:
  explicit GLBuffer(BufferPool* pool, GLuint name) : pool_(pool), name_(name) {}
  virtual ~GLBuffer() { release(); }
  GLBuffer(const GLBuffer&) = delete;
  GLBuffer& operator=(const GLBuffer&) = delete;

  virtual bool isValid() const { return name_ != 0; }
  // count x components x componentBytes bytes (in 64 bits; above 2^31 - 1
  // nothing is uploaded and false answers).
  virtual bool setVertexData(int32_t count, int32_t components, int32_t componentBytes, const void* data);
  // Indices of 2 bytes (GL_UNSIGNED_SHORT) or 4 (GL_UNSIGNED_INT, where
  // the context takes them): componentBytes() tells the draw which.
  virtual bool setIndexData(int32_t count, const uint16_t* data);
  virtual bool setIndexData(int32_t count, const uint32_t* data);
  virtual void bind();
  virtual void unbind();
  int32_t elementCount() const { return count_; }
  int32_t componentCount() const { return components_; }
  int32_t componentBytes() const { return componentBytes_; }
  int32_t kind() const { return kind_; }
  GLuint name() const { return name_; }
  // The name goes back to the pool's free list (once) and the buffer
  // leaves the pool.
  virtual void release();

 private:
  friend class BufferPool;
  // The pool's names died (a lost context, or the pool went): the buffer
  // is nameless and ignores data until its owner makes a new one.
  void forget() {
    name_ = 0;
    pool_ = nullptr;
  }
  BufferPool* pool_;
  GLuint name_;
  int32_t count_ = 0, components_ = 0, componentBytes_ = 0, kind_ = 0;
};

// The buffers it made are registered while they hold one of its names:
// when the context is lost (the pool is a resource of the context's list)
// or the pool goes, every such buffer forgets its name, so none binds a
// name GL may have given to something else since. Owners fill new buffers
// when the player rebuilds its GPU caches.
class BufferPool final : public GLResource {
 public:
  explicit BufferPool(TextureContext& context);
  ~BufferPool() override;
  // A buffer with a recycled name (last released first) or a new one; a
  // buffer without a name when GL gives none.
  std::unique_ptr<GLBuffer> createBuffer();
  void recycle(GLuint name) { free_.push_back(name); }
  void unregister(GLBuffer* buffer);
  const std::vector<GLuint>& freeNames() const { return free_; }
  int32_t liveBuffers() const { return static_cast<int32_t>(live_.size()); }
  TextureContext& context() const { return context_; }

  // GLResource: the names go with the context (deleted while it is still
  // current); nothing to restore.
  void releaseGL() override;
  bool restoreGL() override { return true; }
  uint64_t byteSize() const override;

 private:
  TextureContext& context_;
  std::vector<GLuint> free_;
  std::vector<GLBuffer*> live_;  // plain objects, not collected
};

}  // namespace tq::gles
