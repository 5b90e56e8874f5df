#include "render/gles/offscreen_framebuffer.h"

#include <algorithm>

#include "render/gles/blit_programs.h"
#include "render/gles/gl_display_context.h"

namespace tq::gles {

OffscreenFramebuffer::OffscreenFramebuffer(GLDisplayContext* context) : context_(context) {
  link(*context);
}

OffscreenFramebuffer::~OffscreenFramebuffer() { releaseGL(); }

void OffscreenFramebuffer::configure(int32_t width, int32_t height, bool offscreen, int32_t level,
                                     bool depthStencil) {
  level = std::clamp(level, 0, 2);
  // A borrower that comes back for the same shape keeps the GL objects: a
  // stored (detached) external texture stays, so the same texture again
  // costs nothing and another one of its size is only attached. A borrower
  // that gives none gets the own texture at the next bind.
  externalGiven_ = false;
  if (width == width_ && height == height_ && offscreen == offscreen_ && level == level_ &&
      depthStencil == depthStencil_) {
    return;
  }
  releaseGL();
  external_ = 0;
  attachAsTexture_ = false;
  width_ = width;
  height_ = height;
  offscreen_ = offscreen;
  level_ = level;
  depthStencil_ = depthStencil;
}

bool OffscreenFramebuffer::make() {
  if (!context_->live()) return false;
  const GlApi& gl = context_->gl();
  int32_t limit = context_->maxTextureSize();
  if (width_ <= 0 || height_ <= 0 || limit <= 0 || width_ > limit || height_ > limit) return false;
  GLSurface* surface = context_->surface();
  ChainCapabilities caps;
  if (surface) static_cast<FramebufferCapabilities&>(caps) = surface->framebufferCapabilities();
  caps.maxTextureSize = limit;
  caps.blit = caps.blit && gl.blitFramebuffer;
  const bool window = context_->framebufferObject() == this;
  samples_ = 0;
  // Samples need a blit to leave them: drivers without one get none (the
  // APPLE resolve chain is planned, but no driver here lists it).
  if (level_ > 0 && gl.renderbufferStorageMultisample && caps.blit) {
    // The surface's choice for the level: the window's framebuffer object
    // reads the window table, every other one (pooled, external) the other.
    const int32_t chosen = surface ? surface->sampleCount(offscreen_ ? 0 : level_, window) : -1;
    if (chosen >= 0) {
      samples_ = chosen;
    } else {
      GLint maxSamples = 0;
      gl.getIntegerv(kGlMaxSamples, &maxSamples);
      samples_ = std::min<GLint>(maxSamples, 4);
    }
    if (samples_ < 2) samples_ = 0;
  }
  ChainRequest request;
  request.width = width_;
  request.height = height_;
  request.windowTarget = window;
  request.offscreen = offscreen_;
  request.depthStencilWanted = depthStencil_;
  request.external = external_ != 0;
  request.attachAsTexture = attachAsTexture_;
  request.textureTargetFlag = textureTarget_;
  request.format.colourSamples = samples_;
  plan_ = planFramebufferChain(caps, request);
  if (!plan_.valid) return false;
  blit_ = caps.blit;
  ++rebuilds_;
  if (!external_) {
    gl.genTextures(1, &texture_);
    gl.bindTexture(kGlTexture2D, texture_);
    gl.texParameteri(kGlTexture2D, kGlTextureMinFilter, kGlNearest);
    gl.texParameteri(kGlTexture2D, kGlTextureMagFilter, kGlNearest);
    gl.texParameteri(kGlTexture2D, kGlTextureWrapS, kGlClampToEdge);
    gl.texParameteri(kGlTexture2D, kGlTextureWrapT, kGlClampToEdge);
    gl.texImage2D(kGlTexture2D, 0, kGlRgba, width_, height_, 0, kGlRgba, kGlUnsignedByte, nullptr);
    gl.bindTexture(kGlTexture2D, 0);
  }
  gl.genFramebuffers(1, &framebuffer_);
  gl.bindFramebuffer(kGlFramebuffer, framebuffer_);
  if (plan_.secondColour) {
    // The external texture cannot be a colour target: frames are drawn
    // into a renderbuffer and copied into the texture when they end.
    gl.genRenderbuffers(1, &secondColour_);
    gl.bindRenderbuffer(kGlRenderbuffer, secondColour_);
    gl.renderbufferStorage(kGlRenderbuffer, kGlRgba8, width_, height_);
    gl.framebufferRenderbuffer(kGlFramebuffer, kGlColorAttachment0, kGlRenderbuffer, secondColour_);
    externalAttached_ = false;  // bind() gives it the texture's pixels
  } else {
    gl.framebufferTexture2D(kGlFramebuffer, kGlColorAttachment0, kGlTexture2D, texture(), 0);
    externalAttached_ = external_ != 0;
  }
  GLuint drawTarget = framebuffer_;
  // Drawing goes into a colour renderbuffer apart from the texture: with
  // samples, or where the plan gives the window target no texture target
  // (copied into the texture, or blitted, when the frame ends).
  const bool colourApart =
      samples_ > 0 || (!external_ && plan_.colourKind[0] == kColourRenderbuffer);
  if (colourApart) {
    gl.genRenderbuffers(1, &sampleColour_);
    gl.bindRenderbuffer(kGlRenderbuffer, sampleColour_);
    if (samples_ > 0) {
      gl.renderbufferStorageMultisample(kGlRenderbuffer, samples_, kGlRgba8, width_, height_);
    } else {
      gl.renderbufferStorage(kGlRenderbuffer, kGlRgba8, width_, height_);
    }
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
  externalGiven_ = texture != 0;
  if (texture == external_ && width == width_ && height == height_ &&
      attachAsTexture == attachAsTexture_) {
    return;
  }
  if (external_ && texture && width == width_ && height == height_ &&
      attachAsTexture == attachAsTexture_) {
    // Another texture of the same size: the chain stays, the next bind
    // attaches the new one in place of the old.
    if (externalAttached_) detachExternalTarget();
    external_ = texture;
    externalAttached_ = false;
    return;
  }
  releaseGL();
  external_ = texture;
  width_ = width;
  height_ = height;
  attachAsTexture_ = attachAsTexture;
}

void OffscreenFramebuffer::detachExternalTarget() {
  if (!external_ || !externalAttached_) return;
  externalAttached_ = false;
  if (!framebuffer_ || !context_->live() || !context_->makeCurrent()) return;
  const GlApi& gl = context_->gl();
  if (secondColour_) return;  // the texture was never attached
  gl.bindFramebuffer(kGlFramebuffer, framebuffer_);
  gl.framebufferTexture2D(kGlFramebuffer, kGlColorAttachment0, kGlTexture2D, 0, 0);
  context_->forgetFramebuffer(framebuffer_);
  context_->markAllDirty();
}

bool OffscreenFramebuffer::attachExternal() {
  const GlApi& gl = context_->gl();
  gl.bindFramebuffer(kGlFramebuffer, framebuffer_);
  if (secondColour_) {
    // Drawing goes on over the texture's pixels: the renderbuffer (or the
    // samples drawn into) gets them by a draw.
    if (sampleFramebuffer_) gl.bindFramebuffer(kGlFramebuffer, sampleFramebuffer_);
    gl.viewport(0, 0, width_, height_);
    gl.disable(kGlScissorTest);
    gl.disable(kGlBlend);
    const bool drawn = context_->blitPrograms().drawTexture(external_);
    context_->forgetFramebuffer(framebuffer_);
    context_->forgetFramebuffer(sampleFramebuffer_);
    context_->markAllDirty();
    externalAttached_ = drawn && gl.checkFramebufferStatus(kGlFramebuffer) == kGlFramebufferComplete;
    return externalAttached_;
  }
  gl.framebufferTexture2D(kGlFramebuffer, kGlColorAttachment0, kGlTexture2D, external_, 0);
  context_->forgetFramebuffer(framebuffer_);
  context_->markAllDirty();
  externalAttached_ = gl.checkFramebufferStatus(kGlFramebuffer) == kGlFramebufferComplete;
  return externalAttached_;
}

bool OffscreenFramebuffer::requestCopy(const SRECT& rect) {
  copyRect_ = rect;
  copyPending_ = true;
  return true;
}

void OffscreenFramebuffer::copyFromWindow() {
  GLSurface* surface = context_->surface();
  const GlApi& gl = context_->gl();
  if (external_ || !texture_ || !surface || !gl.copyTexSubImage2D) return;
  const int32_t x0 = std::max(0, copyRect_.xmin), x1 = std::min(width_, copyRect_.xmax);
  const int32_t y0 = std::max(0, copyRect_.ymin), y1 = std::min(height_, copyRect_.ymax);
  if (x0 >= x1 || y0 >= y1) return;
  // The source is the window's presented frame: its samples were resolved
  // at present (GL copies from no multisampled framebuffer). Rows are
  // bottom up in both the window and the texture.
  const GLuint source = surface->presentedFramebuffer();
  const GLint ty = height_ - y1;
  if (sampleFramebuffer_) {
    // Drawing goes on in the samples: resolve them into the texture first,
    // so the texture is the frame so far, then copy over it.
    resolveIntoTexture(0, 0, width_, height_);
  }
  gl.bindFramebuffer(kGlFramebuffer, source);
  gl.bindTexture(kGlTexture2D, texture_);
  gl.copyTexSubImage2D(kGlTexture2D, 0, x0, ty, x0, ty, x1 - x0, y1 - y0);
  gl.bindTexture(kGlTexture2D, 0);
  if (sampleFramebuffer_) {
    // ... and the copied rectangle goes into the samples by a draw (ES 3
    // blits into no multisampled target), the rest of them untouched.
    gl.bindFramebuffer(kGlFramebuffer, sampleFramebuffer_);
    gl.viewport(0, 0, width_, height_);
    gl.enable(kGlScissorTest);
    gl.scissor(x0, ty, x1 - x0, y1 - y0);
    gl.disable(kGlBlend);
    context_->blitPrograms().drawTexture(texture_);
    gl.disable(kGlScissorTest);
  }
  context_->forgetFramebuffer(source);
  context_->forgetFramebuffer(sampleFramebuffer_);
  context_->markAllDirty();
}

bool OffscreenFramebuffer::bind() {
  if (!context_->live()) return false;
  if (external_ && !externalGiven_) {
    // Left by an earlier borrower; this one draws into the own texture.
    releaseGL();
    external_ = 0;
    attachAsTexture_ = false;
  }
  if (!framebuffer_ && !make()) {
    copyPending_ = false;
    return false;
  }
  if (external_ && !externalAttached_ && !attachExternal()) {
    copyPending_ = false;
    return false;
  }
  if (copyPending_) {
    copyPending_ = false;
    copyFromWindow();
  }
  context_->bindFramebuffer(sampleFramebuffer_ ? sampleFramebuffer_ : framebuffer_);
  context_->setViewportSize(width_, height_, 1.0f);
  return true;
}

void OffscreenFramebuffer::copyIntoExternal(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const GlApi& gl = context_->gl();
  gl.bindFramebuffer(kGlFramebuffer, framebuffer_);
  gl.bindTexture(kGlTexture2D, external_);
  gl.copyTexSubImage2D(kGlTexture2D, 0, x0, y0, x0, y0, x1 - x0, y1 - y0);
  gl.bindTexture(kGlTexture2D, 0);
  context_->forgetFramebuffer(framebuffer_);
  context_->markAllDirty();
}

bool OffscreenFramebuffer::resolveIntoTexture(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const GlApi& gl = context_->gl();
  if (blit_ && gl.blitFramebuffer) {
    gl.bindFramebuffer(kGlReadFramebuffer, sampleFramebuffer_);
    gl.bindFramebuffer(kGlDrawFramebuffer, framebuffer_);
    gl.blitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, kGlColorBufferBit, kGlNearest);
  } else if (samples_ == 0 && gl.copyTexSubImage2D && texture_) {
    // Without a blit a single-sampled colour renderbuffer is copied.
    gl.bindFramebuffer(kGlFramebuffer, sampleFramebuffer_);
    gl.bindTexture(kGlTexture2D, texture_);
    gl.copyTexSubImage2D(kGlTexture2D, 0, x0, y0, x0, y0, x1 - x0, y1 - y0);
    gl.bindTexture(kGlTexture2D, 0);
  } else {
    return false;
  }
  gl.bindFramebuffer(kGlFramebuffer, framebuffer_);
  context_->forgetFramebuffer(framebuffer_);
  context_->forgetFramebuffer(sampleFramebuffer_);
  context_->markAllDirty();
  return true;
}

bool OffscreenFramebuffer::finishOffscreen(const SRECT* rect) {
  if (!context_->live() || !framebuffer_) return false;
  // Only the rectangle (GL's rows, clipped to the object) is made
  // available; none is the whole object. An empty one does nothing.
  int32_t x0 = 0, y0 = 0, x1 = width_, y1 = height_;
  if (rect) {
    x0 = std::max(0, rect->xmin);
    y0 = std::max(0, rect->ymin);
    x1 = std::min(width_, rect->xmax);
    y1 = std::min(height_, rect->ymax);
    if (x0 >= x1 || y0 >= y1) return true;
  }
  if (sampleFramebuffer_ && !resolveIntoTexture(x0, y0, x1, y1)) return false;
  // Samples resolved into the renderbuffer first, then the copy.
  if (secondColour_ && external_ && externalAttached_) copyIntoExternal(x0, y0, x1, y1);
  return true;
}

bool OffscreenFramebuffer::finish(GLuint windowFramebuffer, int32_t windowWidth,
                                  int32_t windowHeight, bool windowMultisampled) {
  if (!context_->live() || !framebuffer_) return false;
  const GlApi& gl = context_->gl();
  if (sampleFramebuffer_ && !resolveIntoTexture(0, 0, width_, height_)) return false;
  // A texture draw where the plan has one (drivers without blits) or where
  // the window is multisampled (ES 3 blits into no multisampled target).
  const bool draw = plan_.steps > 0 && plan_.step[plan_.steps - 1].kind == kStepDraw;
  if (windowMultisampled || draw || !blit_) {
    gl.bindFramebuffer(kGlFramebuffer, windowFramebuffer);
    gl.viewport(0, 0, windowWidth, windowHeight);
    gl.disable(kGlScissorTest);
    gl.disable(kGlBlend);
    bool drawn = context_->blitPrograms().drawTexture(texture());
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
  if (!framebuffer_ && !texture_ && !sampleFramebuffer_ && !secondColour_) return;
  // Names of a lost context are dropped without GL calls.
  if (context_->live() && context_->makeCurrent()) {
    const GlApi& gl = context_->gl();
    GLuint fbos[2] = {framebuffer_, sampleFramebuffer_};
    GLuint rbs[3] = {sampleColour_, depthStencilBuffer_, secondColour_};
    gl.deleteFramebuffers(2, fbos);
    gl.deleteRenderbuffers(3, rbs);
    if (texture_) gl.deleteTextures(1, &texture_);
    context_->forgetFramebuffer(framebuffer_);
    context_->forgetFramebuffer(sampleFramebuffer_);
  }
  framebuffer_ = texture_ = sampleFramebuffer_ = sampleColour_ = depthStencilBuffer_ = secondColour_ = 0;
  externalAttached_ = false;
}

uint64_t OffscreenFramebuffer::byteSize() const {
  if (!framebuffer_) return 0;
  uint64_t pixels = static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_);
  uint64_t bytes = external_ ? 0 : pixels * 4;  // the external texture is its owner's
  if (secondColour_) bytes += pixels * 4;
  if (sampleColour_) bytes += pixels * 4 * static_cast<uint64_t>(std::max(samples_, 1));
  if (depthStencilBuffer_) bytes += pixels * 4 * static_cast<uint64_t>(std::max(samples_, 1));
  return bytes;
}

void OffscreenFramebuffer::keepPixels() {
  if (external_ || !texture_ || !framebuffer_ || !context_->live() || !context_->makeCurrent()) return;
  finishOffscreen();
  kept_.resize(size_t(width_) * size_t(height_) * 4);
  if (!context_->readTexture(texture_, width_, height_, kept_.data())) kept_.clear();
}

bool OffscreenFramebuffer::restorePixels() {
  std::vector<uint8_t> texels = std::move(kept_);
  kept_.clear();
  if (texels.size() != size_t(width_) * size_t(height_) * 4 || external_) return true;
  if (!bind()) return false;
  const GlApi& gl = context_->gl();
  gl.pixelStorei(kGlUnpackAlignment, 4);
  gl.bindTexture(kGlTexture2D, texture_);
  gl.texSubImage2D(kGlTexture2D, 0, 0, 0, width_, height_, kGlRgba, kGlUnsignedByte, texels.data());
  gl.bindTexture(kGlTexture2D, 0);
  if (sampleFramebuffer_) {
    // Drawing goes on in the samples: they get the frame back by a draw
    // (ES 3 blits into no multisampled target).
    gl.bindFramebuffer(kGlFramebuffer, sampleFramebuffer_);
    gl.viewport(0, 0, width_, height_);
    gl.disable(kGlScissorTest);
    gl.disable(kGlBlend);
    context_->blitPrograms().drawTexture(texture_);
  }
  context_->forgetFramebuffer(sampleFramebuffer_);
  context_->forgetFramebuffer(framebuffer_);
  context_->markAllDirty();
  return context_->drainErrors() == kGlNoError;
}

}  // namespace tq::gles
