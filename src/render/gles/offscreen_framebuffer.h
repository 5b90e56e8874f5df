// OffscreenFramebuffer: the framebuffer object frames (and pooled layers)
// are drawn into: a colour texture, or a multisampled colour renderbuffer
// resolved into that texture, with a depth/stencil renderbuffer when asked.
// finish() blits its colour into the window framebuffer (bottom-up rows,
// as GL keeps them). The GL objects are made on first bind and dropped by
// releaseGL; the object is a resource of its context.
//
// An external target makes it draw into a texture someone else owns (a
// render texture's padded texture, the texture a layer fills): no colour
// texture of its own is made, and a new texture of the same size is only
// attached again, without rebuilding the framebuffer.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"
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
  // drops the GL objects; the next bind makes them again.
  void configure(int32_t width, int32_t height, bool offscreen, int32_t level, bool depthStencil);
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  bool offscreen() const { return offscreen_; }
  int32_t samples() const { return samples_; }

  // Binds the framebuffer (making it when needed) and sets the viewport to
  // the whole size. False when it cannot be made.
  bool bind();
  // Resolves samples into the texture, then copies the colour into the
  // window's framebuffer: by glBlitFramebuffer, or, when the window is
  // multisampled (ES 3 blits into no multisampled target), by drawing the
  // texture with the blit programs. False on failure.
  bool finish(GLuint windowFramebuffer, int32_t windowWidth, int32_t windowHeight,
              bool windowMultisampled = false);
  // Draws into `texture` (width x height) from the next bind on. A size
  // change drops the GL objects; the same size with another texture only
  // attaches it again. attachAsTexture is recorded (every surface here
  // takes textures as colour targets). texture 0 goes back to a texture of
  // its own (rebuilt on the next bind).
  void setExternalTarget(GLuint texture, int32_t width, int32_t height, bool attachAsTexture);
  // Takes the external texture off the colour attachment (its owner may
  // delete it); the name and size stay, so giving the same texture again
  // costs nothing and the next bind attaches it again.
  void detachExternalTarget();
  GLuint externalTarget() const { return external_; }
  // Set by a layer: its texture is always attached as the colour target.
  void setTextureTarget(bool on) { textureTarget_ = on; }
  bool textureTarget() const { return textureTarget_; }
  // Binds the texture holding the drawing on texture unit `unit`; filters
  // linear for mode 2, else nearest, set only when they change. False when
  // it cannot be made.
  bool bindTexture(int32_t unit, int32_t mode);
  // Makes the drawing of `rect` (GL pixels; null: everything) available in
  // the texture: samples are resolved into it. False when nothing is made.
  bool finishTexture(const SRECT* rect);
  // Times the framebuffer was made (tests: a pooled object is not rebuilt).
  int32_t builds() const { return builds_; }

  // The colour texture (the external target when set; 0 before the first
  // bind otherwise).
  GLuint texture() const { return external_ ? external_ : texture_; }
  GLuint framebuffer() const { return framebuffer_; }

  void releaseGL() override;
  bool restoreGL() override { return true; }  // made again on the next bind
  uint64_t byteSize() const override;

 private:
  bool make();
  GLDisplayContext* context_;
  int32_t width_ = 0, height_ = 0;
  bool offscreen_ = false;
  int32_t level_ = 0;
  bool depthStencil_ = false;
  int32_t samples_ = 0;
  GLuint framebuffer_ = 0, texture_ = 0;
  GLuint sampleFramebuffer_ = 0, sampleColour_ = 0, depthStencilBuffer_ = 0;
  GLuint external_ = 0, attached_ = 0;
  bool attachAsTexture_ = false, textureTarget_ = false;
  GLint filter_ = kGlNearest;
  int32_t builds_ = 0;
};

}  // namespace tq::gles
