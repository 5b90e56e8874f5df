// OffscreenFramebuffer: the framebuffer object frames (and pooled layers)
// are drawn into: a colour texture, or a multisampled colour renderbuffer
// resolved into that texture, with a depth/stencil renderbuffer when asked.
// finish() blits its colour into the window framebuffer (bottom-up rows,
// as GL keeps them). The GL objects are made on first bind and dropped by
// releaseGL; the object is a resource of its context.
#pragma once

#include <cstdint>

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
  // The resolved colour texture (0 before the first bind).
  GLuint texture() const { return texture_; }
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
};

}  // namespace tq::gles
