// OffscreenFramebuffer: the framebuffer object frames (and pooled layers)
// are drawn into: a colour texture, or a multisampled colour renderbuffer
// resolved into that texture, with a depth/stencil renderbuffer when asked.
// finish() blits its colour into the window framebuffer (bottom-up rows,
// as GL keeps them). The GL objects are made on first bind and dropped by
// releaseGL; the object is a resource of its context.
//
// An external target (a render texture's or a layer's GL texture) takes the
// place of the own colour texture: the framebuffer draws into it (through
// the samples, resolved by finishOffscreen, when the level asks for them).
// Detaching it leaves the name and size stored, so giving the same texture
// again costs no rebuild: the next bind attaches it again.
//
// Each rebuild plans the chain from the surface's framebuffer capabilities
// (planFramebufferChain) and follows it for what ES 2/3 drivers have:
// without a blit the frame reaches the window by drawing the texture (and
// no samples are taken: nothing could resolve them); on a surface that
// attaches no textures as colour targets, the window's frame is drawn into
// a colour renderbuffer apart (blitted, or copied without a blit, into the
// texture when it ends, as samples are resolved), and an external texture
// is drawn through a second colour renderbuffer that starts as the texture's pixels
// and is copied into it when the pass ends (finishOffscreen). The APPLE
// resolve chain is planned but not carried out (no driver here lists it).
//
// A copy request (a rectangle of the window, y from the top) is carried out
// by the next bind of the window target: the window's presented frame (its
// samples resolved) is copied into the colour texture before drawing goes
// on over it; with samples of its own the target resolves them into the
// texture first and draws the copied rectangle back into them.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/geometry.h"
#include "render/gles/framebuffer_plan.h"
#include "render/gles/gl_api.h"
#include "render/gles/gl_resource.h"

namespace tq::gles {

class GLDisplayContext;

class OffscreenFramebuffer final : public GLResource {
 public:
  explicit OffscreenFramebuffer(GLDisplayContext* context);
  ~OffscreenFramebuffer() override;

  // Size (both 1 to the maximum texture size; anything else fails bind),
  // the offscreen flag, the anti-aliasing level (1 and 2: the GL sample
  // maximum, at most 4) and whether depth and stencil are wanted. A change
  // drops the GL objects (and an external target); the next bind makes
  // them again. The same values keep everything, a detached external
  // target included; a bind without setExternalTarget since configure
  // draws into the own texture again.
  void configure(int32_t width, int32_t height, bool offscreen, int32_t level, bool depthStencil);

  // Draws into texture (width x height, its padded size) from the next bind.
  // A change of size or flag drops the GL objects; another texture of the
  // same size is only attached by the next bind; the same values again
  // change nothing. attachAsTexture and the texture-target flag say
  // the texture itself is the colour attachment (always so here).
  void setExternalTarget(GLuint texture, int32_t width, int32_t height, bool attachAsTexture);
  // Takes the external texture off the framebuffers' colour attachment.
  void detachExternalTarget();
  GLuint externalTarget() const { return external_; }
  bool externalAttached() const { return externalAttached_; }
  // Set by the layer target that embeds the object.
  void setTextureTarget(bool on) { textureTarget_ = on; }
  bool textureTarget() const { return textureTarget_; }
  // Window rectangle (x min, x max, y min, y max; y from the top) copied
  // into the colour texture by the next bind. Answers true.
  bool requestCopy(const SRECT& rect);
  bool copyPending() const { return copyPending_; }
  // Resolves samples into the (external) texture and copies a second
  // colour renderbuffer into the external texture; nothing else to do
  // without either. With a rectangle (GL's rows) only that part.
  bool finishOffscreen(const SRECT* rect = nullptr);
  // Rebuilds counted since construction (tests).
  int32_t rebuilds() const { return rebuilds_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  bool offscreen() const { return offscreen_; }
  int32_t samples() const { return samples_; }
  // The chain of the last rebuild (tests).
  const ChainPlan& plan() const { return plan_; }

  // Binds the framebuffer (making it when needed) and sets the viewport to
  // the whole size. False when it cannot be made.
  bool bind();
  // Resolves samples into the texture, then copies the colour into the
  // window's framebuffer: by glBlitFramebuffer, or, when the window is
  // multisampled (ES 3 blits into no multisampled target) or the driver has
  // no blit, by drawing the texture with the blit programs. False on
  // failure.
  bool finish(GLuint windowFramebuffer, int32_t windowWidth, int32_t windowHeight,
              bool windowMultisampled = false);
  // The resolved colour texture: the external target when set, else the
  // own one (0 before the first bind).
  GLuint texture() const { return external_ ? external_ : texture_; }
  GLuint framebuffer() const { return framebuffer_; }

  void releaseGL() override;
  bool restoreGL() override { return true; }  // made again on the next bind
  uint64_t byteSize() const override;
  // The own colour texture (samples resolved first) across a lost context;
  // an external target is its owner's to keep.
  void keepPixels() override;
  bool restorePixels() override;

 private:
  bool make();
  bool attachExternal();
  void copyFromWindow();
  void copyIntoExternal(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  // The colour drawn apart (samples, or a plain renderbuffer) into the
  // texture: by blit, or by copy without one. False when neither can.
  bool resolveIntoTexture(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  GLDisplayContext* context_;
  GLuint external_ = 0;
  bool attachAsTexture_ = false, textureTarget_ = false, externalAttached_ = false;
  bool externalGiven_ = false;  // since the last configure
  bool copyPending_ = false;
  SRECT copyRect_{};
  int32_t rebuilds_ = 0;
  int32_t width_ = 0, height_ = 0;
  bool offscreen_ = false;
  int32_t level_ = 0;
  bool depthStencil_ = false;
  int32_t samples_ = 0;
  GLuint framebuffer_ = 0, texture_ = 0;
  GLuint sampleFramebuffer_ = 0, sampleColour_ = 0, depthStencilBuffer_ = 0;
  GLuint secondColour_ = 0;
  ChainPlan plan_;
  bool blit_ = true;
  std::vector<uint8_t> kept_;
};

}  // namespace tq::gles
