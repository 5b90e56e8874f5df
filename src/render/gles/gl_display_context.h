// GLDisplayContext: the display context of a window drawn with GL ES. It
// owns the window's GLSurface, chooses the surface's pixel format and
// anti-aliasing level, binds the render target (through an offscreen
// framebuffer when the surface needs one), caches framebuffer, viewport and
// scissor state behind dirty bits, clears to the stage colour, presents,
// serialises every GL use through the context's lock and keeps the list of
// GL resources released with the GL context and rebuilt with it.
//
// It is also the GlContextHost of the GLSL programs and the 3D device: their
// locks go through the same DisplayContextLock, and a lock taken after
// another kind or object used the context reports the state as dirty.
//
// After releaseContext() (or before initialise()) the context is not live: every
// operation that would issue GL answers 0 / false without a GL call.
//
// Not here yet: the stage video, Context3D and layer-source hooks (the GPU
// filters and video family fills them; until then layersNeedRedraw is
// false and drawLayers answers 0), the GL renderer (renderer() is null).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "shader3d/glsl/gl_context.h"
#include "surface/window/gl_surface.h"
#include "render/display/display_context.h"
#include "render/gles/gl_api.h"
#include "render/gles/gl_resource.h"
#include "render/gles/gl_texture.h"
#include "render/gles/texture_formats.h"

namespace tq::gles {

class BlitPrograms;
class OffscreenFramebuffer;

// What the context needs of the player: the GPU-failure report (the player
// keeps the once-per-player flag; this base keeps one too, so a host that
// only logs still hears of a failure once), whether depth and stencil are
// wanted, the stage colour, and the telemetry spans and metrics (empty
// until the telemetry work fills them).
class GLDisplayHost {
 public:
  virtual ~GLDisplayHost() = default;
  // Runs onGpuFailure the first time only.
  void reportGpuFailure() {
    if (!failed_.exchange(true)) onGpuFailure();
  }
  bool gpuFailed() const { return failed_.load(); }
  virtual void onGpuFailure() {}
  virtual bool wantsDepthStencil() { return false; }
  // Stage colour as 0xRRGGBB; display mode 5 clears to transparent black.
  virtual uint32_t stageColour() { return 0xffffff; }
  virtual int32_t displayMode() { return 0; }
  virtual void beginSpan(const char* name, bool withValue) {}
  virtual void endSpan(const char* name) {}
  virtual void stringMetric(const char* name, const std::string& value) {}
  // Whose pixel spin lock guards the buffers the context makes for others
  // (createSurface, snapshot); null: the context's own.
  virtual PixelLockOwner* pixelLockOwner() { return nullptr; }

 private:
  std::atomic<bool> failed_{false};
};

// What a format choice is asked for.
struct FormatWants {
  int32_t red = 8, green = 8, blue = 8, alpha = 8;
  int32_t depth = 0, stencil = 0;
  uint32_t rules = 0;  // kExactColour, ... (gl_surface.h)
};

// The index of the best record of the list for the level (0 to 2), -1 when
// none qualifies. Earlier records win ties.
int32_t choosePixelFormat(const PixelFormatRecord* records, int32_t count, int32_t level,
                          const FormatWants& wants);
// Anti-aliasing level of a stage surface factor, capped at maxLevel.
int32_t antiAliasLevelFor(int32_t factor, int32_t maxLevel);
// Pool score of an entry for a request (lower is better; >= 0xfffffff is no
// fit). Offscreen requests score every entry 0.
int64_t framebufferFitScore(bool offscreen, int32_t width, int32_t height, int32_t entryWidth,
                            int32_t entryHeight);

class GLDisplayContext : public DisplayContext,
                         public GLResourceList,
                         public glsl::GlContextHost,
                         public TextureContext {
 public:
  // Dirty bits.
  static constexpr uint32_t kDirtyFramebuffer = 1, kDirtyScale = 2, kDirtyViewport = 4,
                            kDirtyScissor = 8, kDirtyAll = 15;
  // Lock kinds written here.
  static constexpr int32_t kKindConfigure = 0, kKindFrame = 4, kKindDriver = 14;

  // Takes the surface (null: a context without one, every GL operation
  // answers 0). gl is the GL table (tests pass a counting copy).
  GLDisplayContext(std::unique_ptr<GLSurface> surface, int32_t width, int32_t height,
                   GLDisplayHost* host, const GlApi* gl = nullptr);
  ~GLDisplayContext() override;

  // First use and after a lost context: picks the format, makes the
  // storage, binds the target, clears, restores every resource. True only
  // when everything (the resources included) came back.
  bool initialise(int32_t antiAliasFactor = 1);
  // Drops every GL object (resources, framebuffers, surface storage); the
  // context is not live until the next initialise, which gives the
  // resources their pixels back (keepPixels false: they are not kept, as
  // when the context goes away for good).
  void releaseContext(bool keepPixels = true);
  bool live() const { return live_; }

  // Reconfigures for a new drawable size; false on a surface failure.
  bool resizeCommon(int32_t width, int32_t height);
  bool setAntiAliasLevel(int32_t factor, bool reconfigure);
  int32_t antiAliasLevel() const { return level_; }

  // Frame presentation: under the lock (kind 4), binds the target, finishes
  // the offscreen framebuffer into the window, resets the GL state when
  // someone else used the context, composes, drains errors, presents.
  void present() override;
  bool clearsTarget() override { return false; }

  // Whether a surface of the size needs making again: asks the surface
  // whether the request at that size would change (without taking it, so
  // the resize that follows still sees the change); a failing surface
  // answers false (no resize can help), any change true, none the base
  // size test against the target pixel buffer.
  bool needsNewSurface(int32_t width, int32_t height) override;
  // Only with kHardwareSurfaceFlag (0x100): a memory-backed buffer for
  // other users of the window (it never uploads); null otherwise or when
  // it cannot be made (hostile sizes included).
  std::unique_ptr<PixelBuffer> createSurface(int32_t width, int32_t height, int32_t format,
                                             uint32_t flags);
  // A copy of the target pixel buffer's rect (clipped to it; all of it when
  // null), the copy being of the clipped size. A GPU-backed target is read
  // back from GL (rows top first) into a buffer made by createSurface
  // (format 2); otherwise, or when that fails, the locked bits are copied
  // into a software buffer (rows reversed for bottom-up storage). The
  // target is unlocked without committing anything. Null when there is no
  // target or nothing to copy.
  std::unique_ptr<PixelBuffer> snapshot(const SRECT* rect);
  // Retained backing: taken from the chosen format, settable by the owner.
  bool retainedBacking() const { return retained_; }
  void setRetainedBacking(bool on) { retained_ = on; }

  // Cached binds.
  bool bindRenderTarget(bool resize, const SRECT* viewport, bool setViewport);
  void bindFramebuffer(GLuint name);
  void setViewport(const SRECT& rect, float scale);
  void setViewportSize(int32_t width, int32_t height, float scale);
  void setScissor(const SRECT* rect);
  void setLogicalSize(int32_t width, int32_t height, bool on);
  void markAllDirty() { dirty_ = kDirtyAll; }
  // A window rectangle (y from the top) the next bind of the render target
  // copies into the framebuffer object's texture before drawing goes on.
  void requestCopy(const SRECT& rect) {
    copyRequest_ = rect;
    copyRequested_ = true;
  }
  void forgetFramebuffer(GLuint name);
  uint32_t dirtyBits() const { return dirty_; }

  void clearBackground();
  void clearTarget(bool depth, bool stencil, int32_t stencilValue, float r, float g, float b,
                   float a, float depthValue);
  void resetGLState();
  // Reads GL errors until none is left; GL_OUT_OF_MEMORY reports a GPU
  // failure (once per host). Answers the last error read, 0 when none.
  GLenum drainErrors() override;
  // GL_MAX_TEXTURE_SIZE, cached once known (0 when GL cannot answer).
  int32_t maxTextureSize() override;
  // "OpenGLES2,<renderer>,<version>".
  std::string describeDriver();

  // Framebuffer object pool (best fit; see framebufferFitScore). level -1
  // is the context's anti-aliasing level (pixel buffers ask for 0: they
  // are read back and blitted into, which a multisampled target refuses).
  std::unique_ptr<OffscreenFramebuffer> acquireFramebuffer(bool offscreen, int32_t width,
                                                           int32_t height, int32_t level = -1);
  void recycleFramebuffer(std::unique_ptr<OffscreenFramebuffer> fbo);
  int32_t pooledFramebuffers() const { return static_cast<int32_t>(pool_.size()); }

  // Makes the GL context current through the surface; false without one
  // or while the context is not live.
  bool makeCurrent() override;
  GLSurface* surface() const { return surface_.get(); }
  GLDisplayHost* host() const { return host_; }
  const GlApi& gl() const override { return *gl_; }

  // TextureContext: textures, pixel buffers and layers made for this
  // context link into its resource list. BGRA storage only with the APPLE
  // extension; row lengths from ES 3 or the unpack-subimage extension.
  const FormatTable& formats() const override { return formats_; }
  bool canSetRowLength() const override;
  // Old tile GPUs limit non-power-of-two textures (the surface's probe).
  bool powerOfTwoTextures() const override;
  GLResourceList* resources() override { return this; }
  GLDisplayContext* displayContext() override { return this; }
  int32_t contextKind() override { return kind(); }
  bool readTexture(GLuint texture, int32_t width, int32_t height, uint8_t* rgba) override;
  OffscreenFramebuffer* framebufferObject() const { return fbo_.get(); }
  BlitPrograms& blitPrograms() { return *blit_; }
  bool rendersThroughFramebuffer() const { return throughFbo_; }
  // View state: window pixels (top-left origin) to clip space.
  const float* viewState() const { return view_; }
  int32_t drawableWidth() const { return drawableWidth_; }
  int32_t drawableHeight() const { return drawableHeight_; }
  int32_t chosenFormat(int32_t level) const { return chosen_[level]; }
  int32_t chosenOffscreenFormat() const { return chosenOffscreen_; }
  const SurfaceRequest& request() const { return request_; }

  // GlContextHost over the context's lock.
  bool acquire(int kind, const void* owner, bool& stateDirty) override;
  void release() override;
  int glGeneration() const override;
  bool hasExtension(const char* name) const override;

 protected:
  // The frame's content, drawn after the reset and before presenting.
  virtual void beginCompose() {}
  virtual void compose() {}
  // The texture unit count resetGLState walks and the filters it sets.
  virtual bool directKind() const { return false; }

  bool configure(bool select, bool releaseFirst);
  bool selectFormats();
  bool applyFormat();
  void updateDrawableSize();

 private:
  std::unique_ptr<GLSurface> surface_;
  GLDisplayHost* host_;
  GLDisplayHost fallbackHost_;
  const GlApi* gl_;
  SurfaceRequest request_;
  std::unique_ptr<OffscreenFramebuffer> fbo_;
  std::unique_ptr<BlitPrograms> blit_;
  std::vector<std::unique_ptr<OffscreenFramebuffer>> pool_;
  bool needsFbo_ = true;
  bool throughFbo_ = false;
  bool live_ = false;
  int32_t chosenKind_ = -1;
  int32_t chosen_[3] = {-1, -1, -1};
  int32_t chosenOffscreen_ = -1;
  PixelFormatRecord records_[3]{};
  PixelFormatRecord offscreenRecord_{};
  int32_t requestedLevel_ = 0, level_ = 0;
  bool retained_ = false;
  float view_[4] = {0, 0, -1.0f, 1.0f};
  int32_t drawableWidth_ = 0, drawableHeight_ = 0;
  int32_t logicalWidth_ = 0, logicalHeight_ = 0;
  bool logicalScaling_ = false;
  uint32_t dirty_ = kDirtyAll;
  GLuint boundFramebuffer_ = 0;
  float viewportScale_ = 1.0f;
  SRECT viewport_{};
  SRECT scissor_{};
  bool scissorOn_ = false;
  bool scissorEmpty_ = false;
  int32_t maxTextureSize_ = 0;
  FormatTable formats_;
  SRECT copyRequest_{};
  bool copyRequested_ = false;
  struct OwnLockOwner : PixelLockOwner {
    SpinLock lock;
    SpinLock& pixelLock() override { return lock; }
  } ownLockOwner_;
};

}  // namespace tq::gles
