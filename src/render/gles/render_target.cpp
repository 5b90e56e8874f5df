#include "render/gles/render_target.h"

#include <limits>
#include <memory>

namespace tq::gles {

inline constexpr GLenum kGlStaticDraw = 0x88E4;

bool RenderTarget::prepare(int32_t) {
  depthInUse = false;
  scissors.clear();
  clipKinds.clear();
  full = SRECT{0, targetWidth(), 0, targetHeight()};
  return true;
}

bool RenderTarget::activate() {
  TextureContext* c = scissorContext();
  if (!c) return true;
  const GlApi& gl = c->gl();
  if (const SRECT* r = topScissor()) {
    gl.enable(kGlScissorTest);
    gl.scissor(r->xmin, targetHeight() - r->ymax, r->xmax - r->xmin, r->ymax - r->ymin);
  } else {
    gl.disable(kGlScissorTest);
  }
  return true;
}

RenderTexturePixelBuffer::RenderTexturePixelBuffer(TextureContext& context, PixelLockOwner* lockOwner,
                                                   int32_t width, int32_t height, uint32_t flags)
    : GLRenderPixelBuffer(context, lockOwner, width, height, flags) {}

bool RenderTexturePixelBuffer::prepare(int32_t offscreen) {
  offscreen_ = offscreen != 0;
  return RenderTarget::prepare(offscreen);
}

bool RenderTexturePixelBuffer::activate() { return bindAsTarget(nullptr) && RenderTarget::activate(); }

bool RenderTexturePixelBuffer::present() {
  finishTarget();
  return true;
}

bool GLBuffer::setVertexData(int32_t count, int32_t components, int32_t componentBytes, const void* data) {
  if (!name_ || !pool_ || count < 0 || components < 0 || componentBytes < 0) return false;
  const int64_t bytes = int64_t(count) * components * componentBytes;
  if (bytes > std::numeric_limits<int32_t>::max()) return false;
  const GlApi& gl = pool_->context().gl();
  if (!pool_->context().makeCurrent()) return false;
  kind_ = 0;
  gl.bindBuffer(kGlArrayBuffer, name_);
  gl.bufferData(kGlArrayBuffer, static_cast<intptr_t>(bytes), data, kGlStaticDraw);
  gl.bindBuffer(kGlArrayBuffer, 0);
  count_ = count;
  components_ = components;
  componentBytes_ = componentBytes;
  return true;
}

bool GLBuffer::setIndexData(int32_t count, const uint16_t* data) {
  if (!name_ || !pool_ || count < 0) return false;
  if (!pool_->context().makeCurrent()) return false;
  const GlApi& gl = pool_->context().gl();
  kind_ = 1;
  gl.bindBuffer(kGlElementArrayBuffer, name_);
  gl.bufferData(kGlElementArrayBuffer, static_cast<intptr_t>(int64_t(count) * 2), data, kGlStaticDraw);
  gl.bindBuffer(kGlElementArrayBuffer, 0);
  count_ = count;
  components_ = 1;
  componentBytes_ = 2;
  return true;
}

void GLBuffer::bind() {
  if (name_ && pool_) pool_->context().gl().bindBuffer(kind_ ? kGlElementArrayBuffer : kGlArrayBuffer, name_);
}

void GLBuffer::unbind() {
  if (name_ && pool_) pool_->context().gl().bindBuffer(kind_ ? kGlElementArrayBuffer : kGlArrayBuffer, 0);
}

void GLBuffer::release() {
  if (name_ && pool_) pool_->recycle(name_);
  name_ = 0;
  pool_ = nullptr;
}

BufferPool::~BufferPool() {
  if (!free_.empty() && context_.makeCurrent())
    context_.gl().deleteBuffers(static_cast<GLsizei>(free_.size()), free_.data());
}

std::unique_ptr<GLBuffer> BufferPool::createBuffer() {
  GLuint name = 0;
  if (!free_.empty()) {
    name = free_.back();
    free_.pop_back();
  } else if (context_.makeCurrent()) {
    context_.gl().genBuffers(1, &name);
  }
  return std::make_unique<GLBuffer>(name ? this : nullptr, name);
}

}  // namespace tq::gles
