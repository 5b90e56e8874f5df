// The GPU-drawn stage outputs of this host, both over one surfaceless GL
// context of their own:
//
// GpuDisplayContext ("gpu" mode, `tq-play --renderer gl`): its renderer()
// is a GLRenderer, so the stage draws each frame through it into a
// framebuffer with the sample count asked for (0: one sample); present
// resolves the samples, reads the frame back and, with a capture folder,
// writes it as a PNG as the software capture does (frame_00000.png, ...;
// straight RGBA, unpremultiplied with the same rounding); without a folder
// the frame becomes the host's screen image (tq-app's captures and window).
//
// DirectDisplayContext ("direct" mode, `tq-play --renderer direct`): the
// software rasterizer paints its memory buffer; present uploads the frame
// into a texture, draws it onto the framebuffer 1:1 through the renderer's
// bitmap program, reads that back and writes it. At the stage's own size
// the pixels come back unchanged, so its PNGs equal the software capture's
// byte for byte.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "surface/image/pixel_buffer.h"
#include "shader3d/glsl/gl_context.h"
#include "render/display/display_context.h"
#include "render/gles/gl_renderer.h"
#include "standin/eagl/eagl.h"

namespace tq::gles {

// A GL context lent for as long as its output lives: once the output is
// gone every acquire fails (the borrower's GL objects went with the
// context), so a borrower that outlives it never reaches freed memory.
class LentGlContext final : public glsl::GlContextHost {
 public:
  explicit LentGlContext(glsl::GlContextHost* target) : target_(target) {}
  bool acquire(int kind, const void* owner, bool& stateDirty) override {
    glsl::GlContextHost* t = target_.load();
    return t && t->acquire(kind, owner, stateDirty);
  }
  void release() override {
    if (glsl::GlContextHost* t = target_.load()) t->release();
  }
  int glGeneration() const override {
    glsl::GlContextHost* t = target_.load();
    return t ? t->glGeneration() : 3;
  }
  bool hasExtension(const char* name) const override {
    glsl::GlContextHost* t = target_.load();
    return t && t->hasExtension(name);
  }
  bool revoked() const { return target_.load() == nullptr; }
  void revoke() { target_.store(nullptr); }

 private:
  std::atomic<glsl::GlContextHost*> target_;
};

// Both lend their GL context to the 3D device (kinds 5, 6, 10) through the
// display context's lock: a lock after another user of the context (the
// frame drawing records itself as kind 1 or 4) reports the state as dirty.
class GpuFrameOutput : public DisplayContext, public glsl::GlContextHost {
 public:
  ~GpuFrameOutput() override;
  bool acquire(int kind, const void* owner, bool& stateDirty) override;
  void release() override { lock().unlock(); }
  int glGeneration() const override { return 3; }  // the context is made for ES 3
  bool hasExtension(const char* name) const override;
  // The context as lent to a 3D device (revoked when this output goes).
  std::shared_ptr<LentGlContext> lentContext();
  PixelBuffer* pixelBuffer() override { return buffer_.get(); }
  void presentRect(const SRECT&) override { dirty_ = true; }
  int framesPresented() const override { return frames_; }
  int framesWritten() const override { return written_; }
  bool ok() const { return ok_; }
  int32_t samples() const { return samples_; }
  // The last frame read back: straight RGBA rows, top down.
  const std::vector<uint8_t>& lastFrame() const { return rgba_; }

 protected:
  GpuFrameOutput(PixelLockOwner* owner, int32_t width, int32_t height, std::string folder, int32_t samples);
  bool makeCurrent();
  // Resolves, reads back and writes the frame.
  void readAndWrite();
  // Locks the context for the frame's own drawing (kind 1 a frame, 4 a
  // present). After another user (the 3D device) the state the renderer
  // takes for granted is put back first: tests, masks, buffer bindings,
  // program and vertex arrays.
  void lockFor2D(int32_t kind);
  GLRenderer::Target drawTarget() const { return {drawFramebuffer_, width_, height_, samples_}; }
  // The renderer's GL objects go (the context made current and locked
  // around it); false when the context could not be made current.
  bool releaseRendererGL();

  std::unique_ptr<PixelBuffer> buffer_;
  std::unique_ptr<GLRenderer> renderer_;
  int32_t width_, height_;
  bool dirty_ = false;

 private:
  standin::Ref<standin::eagl::EAGLContext> context_;
  std::shared_ptr<LentGlContext> lent_;
  std::string folder_;
  int32_t samples_ = 0;
  bool ok_ = false;
  GLuint drawFramebuffer_ = 0, colour_ = 0, depthStencil_ = 0;
  GLuint readFramebuffer_ = 0, readColour_ = 0;
  int frames_ = 0, written_ = 0;
  std::vector<uint8_t> rgba_;
};

// A frame: beginFrame makes the context current (false in the
// background); the stage then begins the renderer's frame over its update
// rectangles (beginFrameRects), which takes this context's lock, as the
// 2D renderer's, until endFrame ends the renderer's frame and presents.
class GpuDisplayContext final : public GpuFrameOutput, private GLRenderer::FrameHost {
 public:
  // Null when no GL context or framebuffer of the size can be made.
  static std::unique_ptr<GpuDisplayContext> create(PixelLockOwner* owner, int32_t width, int32_t height,
                                                   std::string folder, int32_t samples);
  bool beginFrame(int32_t factor) override;
  void endFrame() override;
  void present() override;
  void* renderer() override { return renderer_.get(); }
  bool clearsTarget() override { return false; }
  int32_t kind() override { return 2; }
  void releaseRendererResources() override;

 private:
  using GpuFrameOutput::GpuFrameOutput;
  void lockFrame() override { lockFor2D(1); }
  void unlockFrame() override { lock().unlock(); }
  bool frameTarget(GLRenderer::Target& out) override {
    out = drawTarget();
    return true;
  }
  bool inFrame_ = false;
};

class DirectDisplayContext final : public GpuFrameOutput {
 public:
  static std::unique_ptr<DirectDisplayContext> create(PixelLockOwner* owner, int32_t width, int32_t height,
                                                      std::string folder);
  ~DirectDisplayContext() override;
  bool beginFrame(int32_t) override {
    dirty_ = false;
    return true;
  }
  void endFrame() override {
    if (dirty_) present();
  }
  void present() override;
  int32_t kind() override { return 1; }
  // The upload texture goes with the renderer's objects.
  void releaseRendererResources() override;

 private:
  using GpuFrameOutput::GpuFrameOutput;
  GLuint texture_ = 0;
  std::vector<uint8_t> upload_;
};

}  // namespace tq::gles
