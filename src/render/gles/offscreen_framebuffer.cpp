#include "render/gles/offscreen_framebuffer.h"

#include <algorithm>

#include "render/gles/gl_display_context.h"

namespace tq::gles {

OffscreenFramebuffer::OffscreenFramebuffer(GLDisplayContext* context) : context_(context) {
  link(*context);
}

OffscreenFramebuffer::~OffscreenFramebuffer() { releaseGL(); }

void OffscreenFramebuffer::configure(int32_t width, int32_t height, bool offscreen, int32_t level,
                                     bool depthStencil) {
  if (width == width_ && height == height_ && offscreen == offscreen_ && level == level_ &&
      depthStencil == depthStencil_) {
    return;
  }
  releaseGL();
  width_ = width;
  height_ = height;
  offscreen_ = offscreen;
  level_ = std::clamp(level, 0, 2);
  depthStencil_ = depthStencil;
}

bool OffscreenFramebuffer::make() {
  if (!context_->live()) return false;
  const GlApi& gl = context_->gl();
  int32_t limit = context_->maxTextureSize();
  if (width_ <= 0 || height_ <= 0 || limit <= 0 || width_ > limit || height_ > limit) return false;
  samples_ = 0;
  if (level_ > 0 && gl.renderbufferStorageMultisample && gl.blitFramebuffer) {
    GLint maxSamples = 0;
    gl.getIntegerv(kGlMaxSamples, &maxSamples);
    samples_ = std::min<GLint>(maxSamples, 4);
    if (samples_ < 2) samples_ = 0;
  }
  ++builds_;
  if (!external_) {
    gl.genTextures(1, &texture_);
    gl.bindTexture(kGlTexture2D, texture_);
    gl.texParameteri(kGlTexture2D, kGlTextureMinFilter, kGlNearest);
    gl.texParameteri(kGlTexture2D, kGlTextureMagFilter, kGlNearest);
    gl.texParameteri(kGlTexture2D, kGlTextureWrapS, kGlClampToEdge);
    gl.texParameteri(kGlTexture2D, kGlTextureWrapT, kGlClampToEdge);
    gl.texImage2D(kGlTexture2D, 0, kGlRgba, width_, height_, 0, kGlRgba, kGlUnsignedByte, nullptr);
    gl.bindTexture(kGlTexture2D, 0);
    filter_ = kGlNearest;
  }
  gl.genFramebuffers(1, &framebuffer_);
  gl.bindFramebuffer(kGlFramebuffer, framebuffer_);
  gl.framebufferTexture2D(kGlFramebuffer, kGlColorAttachment0, kGlTexture2D, texture(), 0);
  attached_ = external_;
  GLuint drawTarget = framebuffer_;
  if (samples_ > 0) {
    gl.genRenderbuffers(1, &sampleColour_);
    gl.bindRenderbuffer(kGlRenderbuffer, sampleColour_);
    gl.renderbufferStorageMultisample(kGlRenderbuffer, samples_, kGlRgba8, width_, height_);
    gl.genFramebuffers(1, &sampleFramebuffer_);
    gl.bindFramebuffer(kGlFramebuffer, sampleFramebuffer_);
    gl.framebufferRenderbuffer(kGlFramebuffer, kGlColorAttachment0, kGlRenderbuffer, sampleColour_);
    drawTarget = sampleFramebuffer_;
  }
  if (depthStencil_) {
    gl.genRenderbuffers(1, &depthStencilBuffer_);
    gl.bindRenderbuffer(kGlRenderbuffer, depthStencilBuffer_);
    if (samples_ > 0) {
      gl.renderbufferStorageMultisample(kGlRenderbuffer, samples_, kGlDepth24Stencil8, width_,
                                        height_);
    } else {
      gl.renderbufferStorage(kGlRenderbuffer, kGlDepth24Stencil8, width_, height_);
    }
    gl.framebufferRenderbuffer(kGlFramebuffer, kGlDepthStencilAttachment, kGlRenderbuffer,
                               depthStencilBuffer_);
  }
  gl.bindRenderbuffer(kGlRenderbuffer, 0);
  bool complete = gl.checkFramebufferStatus(kGlFramebuffer) == kGlFramebufferComplete;
  context_->forgetFramebuffer(drawTarget);
  context_->markAllDirty();
  if (!complete || context_->drainErrors() != kGlNoError) {
    releaseGL();
    return false;
  }
  return true;
}

void OffscreenFramebuffer::setExternalTarget(GLuint texture, int32_t width, int32_t height,
                                             bool attachAsTexture) {
  attachAsTexture_ = attachAsTexture;
  if (width != width_ || height != height_ || (texture == 0) != (external_ == 0)) {
    releaseGL();
    width_ = width;
    height_ = height;
  }
  external_ = texture;
}

void OffscreenFramebuffer::detachExternalTarget() {
  if (!external_ || !attached_ || !framebuffer_) return;
  if (context_->live() && context_->makeCurrent()) {
    const GlApi& gl = context_->gl();
    gl.bindFramebuffer(kGlFramebuffer, framebuffer_);
    gl.framebufferTexture2D(kGlFramebuffer, kGlColorAttachment0, kGlTexture2D, 0, 0);
    context_->forgetFramebuffer(framebuffer_);
    context_->markAllDirty();
  }
  attached_ = 0;
}

bool OffscreenFramebuffer::bindTexture(int32_t unit, int32_t mode) {
  if (!context_->live()) return false;
  if (!framebuffer_ && !make()) return false;
  const GlApi& gl = context_->gl();
  gl.activeTexture(kGlTexture0 + static_cast<GLenum>(unit));
  gl.bindTexture(kGlTexture2D, texture());
  const GLint wanted = mode == 2 ? kGlLinear : kGlNearest;
  if (wanted != filter_) {
    gl.texParameteri(kGlTexture2D, kGlTextureMinFilter, wanted);
    gl.texParameteri(kGlTexture2D, kGlTextureMagFilter, wanted);
    filter_ = wanted;
  }
  return true;
}

bool OffscreenFramebuffer::finishTexture(const SRECT* rect) {
  if (!context_->live() || !framebuffer_) return false;
  if (samples_ == 0) return true;  // drawn straight into the texture
  const GlApi& gl = context_->gl();
  SRECT r = rect ? *rect : SRECT{0, width_, 0, height_};
  r.xmin = std::clamp(r.xmin, 0, width_);
  r.xmax = std::clamp(r.xmax, 0, width_);
  r.ymin = std::clamp(r.ymin, 0, height_);
  r.ymax = std::clamp(r.ymax, 0, height_);
  if (r.xmin >= r.xmax || r.ymin >= r.ymax) return true;
  gl.bindFramebuffer(kGlReadFramebuffer, sampleFramebuffer_);
  gl.bindFramebuffer(kGlDrawFramebuffer, framebuffer_);
  gl.blitFramebuffer(r.xmin, r.ymin, r.xmax, r.ymax, r.xmin, r.ymin, r.xmax, r.ymax, kGlColorBufferBit,
                     kGlNearest);
  gl.bindFramebuffer(kGlFramebuffer, sampleFramebuffer_);
  context_->forgetFramebuffer(sampleFramebuffer_);
  context_->markAllDirty();
  return true;
}

bool OffscreenFramebuffer::bind() {
  if (!context_->live()) return false;
  if (!framebuffer_ && !make()) return false;
  if (external_ && attached_ != external_) {
    const GlApi& gl = context_->gl();
    gl.bindFramebuffer(kGlFramebuffer, framebuffer_);
    gl.framebufferTexture2D(kGlFramebuffer, kGlColorAttachment0, kGlTexture2D, external_, 0);
    context_->forgetFramebuffer(framebuffer_);
    if (gl.checkFramebufferStatus(kGlFramebuffer) != kGlFramebufferComplete) return false;
    attached_ = external_;
  }
  context_->bindFramebuffer(samples_ > 0 ? sampleFramebuffer_ : framebuffer_);
  context_->setViewportSize(width_, height_, 1.0f);
  return true;
}

bool OffscreenFramebuffer::finish(GLuint windowFramebuffer, int32_t windowWidth,
                                  int32_t windowHeight, bool windowMultisampled) {
  if (!context_->live() || !framebuffer_) return false;
  const GlApi& gl = context_->gl();
  if (!gl.blitFramebuffer) return false;
  if (samples_ > 0) {
    gl.bindFramebuffer(kGlReadFramebuffer, sampleFramebuffer_);
    gl.bindFramebuffer(kGlDrawFramebuffer, framebuffer_);
    gl.blitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, kGlColorBufferBit, kGlNearest);
  }
  if (windowMultisampled) {
    gl.bindFramebuffer(kGlFramebuffer, windowFramebuffer);
    gl.viewport(0, 0, windowWidth, windowHeight);
    gl.disable(kGlScissorTest);
    gl.disable(kGlBlend);
    bool drawn = context_->blitPrograms().drawTexture(texture_);
    context_->forgetFramebuffer(windowFramebuffer);
    context_->markAllDirty();
    return drawn;
  }
  gl.bindFramebuffer(kGlReadFramebuffer, framebuffer_);
  gl.bindFramebuffer(kGlDrawFramebuffer, windowFramebuffer);
  gl.blitFramebuffer(0, 0, width_, height_, 0, 0, windowWidth, windowHeight, kGlColorBufferBit,
                     width_ == windowWidth && height_ == windowHeight ? kGlNearest : kGlLinear);
  gl.bindFramebuffer(kGlFramebuffer, windowFramebuffer);
  context_->forgetFramebuffer(windowFramebuffer);
  context_->markAllDirty();
  return true;
}

void OffscreenFramebuffer::releaseGL() {
  if (!framebuffer_ && !texture_ && !sampleFramebuffer_) return;
  // Names of a lost context are dropped without GL calls.
  if (context_->live() && context_->makeCurrent()) {
    const GlApi& gl = context_->gl();
    GLuint fbos[2] = {framebuffer_, sampleFramebuffer_};
    GLuint rbs[2] = {sampleColour_, depthStencilBuffer_};
    gl.deleteFramebuffers(2, fbos);
    gl.deleteRenderbuffers(2, rbs);
    gl.deleteTextures(1, &texture_);
    context_->forgetFramebuffer(framebuffer_);
    context_->forgetFramebuffer(sampleFramebuffer_);
  }
  framebuffer_ = texture_ = sampleFramebuffer_ = sampleColour_ = depthStencilBuffer_ = 0;
  attached_ = 0;
}

uint64_t OffscreenFramebuffer::byteSize() const {
  if (!framebuffer_) return 0;
  uint64_t pixels = static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_);
  uint64_t bytes = texture_ ? pixels * 4 : 0;  // an external texture is its owner's
  if (samples_ > 0) bytes += pixels * 4 * static_cast<uint64_t>(samples_);
  if (depthStencilBuffer_) bytes += pixels * 4 * static_cast<uint64_t>(std::max(samples_, 1));
  return bytes;
}

}  // namespace tq::gles
