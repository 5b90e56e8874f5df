/*
 * Readies, binds and finishes the surfaces that drawing goes to, and recycles layer targets and GL
 * buffer names. A target is prepared, which resets its clip state, then activated, which binds it
 * and applies the scissor, and presented once drawn. A layer hands its size and external texture
 * to its framebuffer only in prepare, so changes made later wait for the next one. Buffers and
 * their pool point at each other: a released buffer gives its name back, and a pool dropping its
 * GL objects makes its live buffers forget theirs.
 */
#include "render/gles/render_target.h"

#include <limits>
#include <memory>

#include "render/gles/gl_display_context.h"

namespace tq::gles {

inline constexpr GLenum kGlStaticDraw = 0x88E4;

bool RenderTarget::prepare(int32_t) {
  depthInUse = false;
  scissors.clear();
  clipKinds.clear();
  // SRECT lists x min, x max, y min, y max: an 800 x 600 target gives {0, 800, 0, 600}.
  full = SRECT{0, targetWidth(), 0, targetHeight()};
  return true;
}

bool RenderTarget::activate() {
  // Without a scissor context there is no GL state to set, and that counts as success.
  TextureContext* c = scissorContext();
  if (!c) return true;
  const GlApi& gl = c->gl();
  if (const SRECT* r = topScissor()) {
    gl.enable(kGlScissorTest);
    // GL counts rows from the bottom while the rectangle counts from the top. In a target 600
    // high, rows 100 to 250 become y = 600 - 250 = 350 with height 150.
    gl.scissor(r->xmin, targetHeight() - r->ymax, r->xmax - r->xmin, r->ymax - r->ymin);
  } else {
    // The scissor test is context state, so one left on by another target would clip this one.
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

// The scissor is applied only after the bind succeeds; a failed bind leaves it as it was.
bool RenderTexturePixelBuffer::activate() { return bindAsTarget(nullptr, offscreen_) && RenderTarget::activate(); }

bool RenderTexturePixelBuffer::present() {
  const SRECT* r = topScissor();
  if (!r) {
    finishTarget(nullptr);
    return true;
  }
  // The flip exchanges the two edges: with height 600, rows 100 to 250 become 350 to 500, so y min
  // still comes before y max.
  const SRECT gl{r->xmin, r->xmax, targetHeight() - r->ymax, targetHeight() - r->ymin};
  finishTarget(&gl);
  return true;
}

LayerTarget::LayerTarget(GLDisplayContext& context, int32_t kind, int32_t width, int32_t height)
    : context_(context), fbo_(&context), kind_(kind), width_(width), height_(height) {
  fbo_.setTextureTarget(true);
}

// Forgetting the external texture keeps a layer reused from the pool from drawing into the texture
// of its previous user.
void LayerTarget::setSize(int32_t width, int32_t height) {
  width_ = width;
  height_ = height;
  external_ = 0;
}

void LayerTarget::setExternalTarget(GLuint texture, int32_t width, int32_t height) {
  width_ = width;
  height_ = height;
  external_ = texture;
}

// The kind and size are checked before anything changes, so a refused call leaves the layer as it
// was. Kind 0 asks for depth and stencil; kind 1 sets the offscreen flag and goes without them.
bool LayerTarget::prepare(int32_t kind) {
  if (kind != 0 && kind != 1) return false;
  const int32_t limit = context_.maxTextureSize();
  if (width_ < 1 || height_ < 1 || limit < 1 || width_ > limit || height_ > limit) return false;
  kind_ = kind;
  // The same shape keeps the framebuffer's chain; the texture is given
  // again after (another one of the size is only attached).
  fbo_.configure(width_, height_, kind != 0, level_, kind == 0);
  // Needed on every prepare: after configure, a bind without it would draw into the framebuffer's
  // own texture.
  if (external_) fbo_.setExternalTarget(external_, width_, height_, false);
  return RenderTarget::prepare(kind);
}

bool LayerTarget::activate() { return fbo_.bind() && RenderTarget::activate(); }

// The region of the current scissor (GL's rows, as activate set it).
bool LayerTarget::present() { return fbo_.finishOffscreen(topScissor()); }

bool LayerTarget::bind(TextureContext&, int32_t unit, int32_t, int32_t filter) {
  // The name is 0 until the framebuffer has made its texture or been given one, so such a layer
  // cannot be sampled.
  const GLuint name = fbo_.texture();
  if (!name || !context_.makeCurrent()) return false;
  const GlApi& gl = context_.gl();
  gl.activeTexture(kGlTexture0 + static_cast<GLenum>(unit));
  gl.bindTexture(kGlTexture2D, name);
  const GLint wanted = filter == kFilterLinear ? kGlLinear : kGlNearest;
  // Filters belong to the texture object, not to the unit, so the name is remembered along with
  // the filter. Going from texture 5 to texture 8, both linear, still sets the parameters.
  if (wanted != filter_ || name != filterTexture_) {
    gl.texParameteri(kGlTexture2D, kGlTextureMinFilter, wanted);
    gl.texParameteri(kGlTexture2D, kGlTextureMagFilter, wanted);
    filter_ = wanted;
    filterTexture_ = name;
  }
  return true;
}

void LayerTarget::unbind(TextureContext&, int32_t unit) {
  if (!context_.makeCurrent()) return;
  context_.gl().activeTexture(kGlTexture0 + static_cast<GLenum>(unit));
  context_.gl().bindTexture(kGlTexture2D, 0);
}

void LayerTarget::releaseGL(TextureContext*, bool keepName) {
  if (!keepName) fbo_.releaseGL();
  // 0 is neither GL filter value, so the next bind sets the parameters again even if a new texture
  // receives the old name.
  filter_ = 0;
}

TextureContext* LayerTarget::scissorContext() { return &context_; }

std::unique_ptr<LayerTarget> LayerPool::take(int32_t kind, int32_t width, int32_t height) {
  auto& list = free_[kind ? 1 : 0];
  std::unique_ptr<LayerTarget> layer;
  if (!list.empty()) {
    layer = std::move(list.back());
    list.pop_back();
  } else {
    layer = std::make_unique<LayerTarget>(context_, kind ? 1 : 0, width, height);
    ++made_;
  }
  // Only kind 0 is sized here. A reused layer of the other kind keeps its last size and external
  // texture until the caller sets new ones.
  if (kind == 0) layer->setSize(width, height);
  return layer;
}

void LayerPool::give(std::unique_ptr<LayerTarget> layer) {
  if (!layer) return;
  // A layer that drew into someone's texture lets go of it: the owner may
  // delete it while the layer waits in the pool.
  layer->framebuffer().detachExternalTarget();
  free_[layer->kind() ? 1 : 0].push_back(std::move(layer));
}

bool GLBuffer::setVertexData(int32_t count, int32_t components, int32_t componentBytes, const void* data) {
  if (!name_ || !pool_ || count < 0 || components < 0 || componentBytes < 0) return false;
  // Widening the first factor makes the product 64-bit: 300,000,000 vertices of 2 four-byte
  // components give 2,400,000,000 bytes, which is refused instead of wrapping negative.
  const int64_t bytes = int64_t(count) * components * componentBytes;
  if (bytes > std::numeric_limits<int32_t>::max()) return false;
  const GlApi& gl = pool_->context().gl();
  if (!pool_->context().makeCurrent()) return false;
  // Past this point the call succeeds. Earlier returns leave the previous description, which
  // byteSize reads, untouched.
  kind_ = 0;
  gl.bindBuffer(kGlArrayBuffer, name_);
  // With null data GL allocates the storage and leaves its contents undefined.
  gl.bufferData(kGlArrayBuffer, static_cast<intptr_t>(bytes), data, kGlStaticDraw);
  gl.bindBuffer(kGlArrayBuffer, 0);
  count_ = count;
  components_ = components;
  componentBytes_ = componentBytes;
  return true;
}

namespace {
// Does the checks and the upload for both index widths, where bytes is the size of one index. The
// callers change their buffer's description only when this answers true.
bool uploadIndices(BufferPool* pool, GLuint name, int32_t count, int32_t bytes, const void* data) {
  if (!name || !pool || count < 0) return false;
  if (int64_t(count) * bytes > std::numeric_limits<int32_t>::max()) return false;
  if (!pool->context().makeCurrent()) return false;
  const GlApi& gl = pool->context().gl();
  gl.bindBuffer(kGlElementArrayBuffer, name);
  gl.bufferData(kGlElementArrayBuffer, static_cast<intptr_t>(int64_t(count) * bytes), data, kGlStaticDraw);
  gl.bindBuffer(kGlElementArrayBuffer, 0);
  return true;
}
}  // namespace

bool GLBuffer::setIndexData(int32_t count, const uint16_t* data) {
  if (!uploadIndices(pool_, name_, count, 2, data)) return false;
  kind_ = 1;
  count_ = count;
  components_ = 1;
  componentBytes_ = 2;
  return true;
}

bool GLBuffer::setIndexData(int32_t count, const uint32_t* data) {
  if (!uploadIndices(pool_, name_, count, 4, data)) return false;
  kind_ = 1;
  count_ = count;
  components_ = 1;
  componentBytes_ = 4;
  return true;
}

// The target follows the kind of data last set, so set the data before binding. Neither this nor
// unbind makes the context current; the caller must have done so.
void GLBuffer::bind() {
  if (name_ && pool_) pool_->context().gl().bindBuffer(kind_ ? kGlElementArrayBuffer : kGlArrayBuffer, name_);
}

void GLBuffer::unbind() {
  if (name_ && pool_) pool_->context().gl().bindBuffer(kind_ ? kGlElementArrayBuffer : kGlArrayBuffer, 0);
}

// Hands the name back for reuse and leaves the pool's live list, so the pool holds no pointer to
// this buffer afterwards. With pool_ null, a second call does nothing.
void GLBuffer::release() {
  if (pool_) {
    if (name_) pool_->recycle(name_);
    pool_->unregister(this);
  }
  name_ = 0;
  pool_ = nullptr;
}

BufferPool::BufferPool(TextureContext& context) : context_(context) {
  if (GLResourceList* list = context.resources()) link(*list);
}

BufferPool::~BufferPool() { releaseGL(); }

void BufferPool::releaseGL() {
  // Waiting and live names are gathered for a single delete call. Each live name has to be read
  // before forget, and both lists end up empty, so calling this again deletes nothing.
  std::vector<GLuint> names = std::move(free_);
  free_.clear();
  for (GLBuffer* b : live_) {
    if (b->name()) names.push_back(b->name());
    b->forget();
  }
  live_.clear();
  // A lost context (not current any more) takes its names with it.
  if (!names.empty() && context_.makeCurrent())
    context_.gl().deleteBuffers(static_cast<GLsizei>(names.size()), names.data());
}

void BufferPool::unregister(GLBuffer* buffer) {
  for (size_t i = 0; i < live_.size(); ++i) {
    if (live_[i] == buffer) {
      // Order in the list does not matter, so the last entry fills the gap: removing B from A, B,
      // C, D leaves A, D, C.
      live_[i] = live_.back();
      live_.pop_back();
      return;
    }
  }
}

uint64_t BufferPool::byteSize() const {
  uint64_t bytes = 0;
  for (const GLBuffer* b : live_) {
    // Counts what the live buffers last recorded, such as 100 * 3 * 4 = 1200 bytes; names waiting
    // for reuse are not included.
    bytes += uint64_t(b->elementCount()) * uint64_t(b->componentCount()) * uint64_t(b->componentBytes());
  }
  return bytes;
}

std::unique_ptr<GLBuffer> BufferPool::createBuffer() {
  GLuint name = 0;
  if (!free_.empty()) {
    name = free_.back();
    free_.pop_back();
  } else if (context_.makeCurrent()) {
    context_.gl().genBuffers(1, &name);
  }
  // A buffer comes back even when no name could be had, but without a pool, so its uploads answer
  // false and bind does nothing.
  auto buffer = std::make_unique<GLBuffer>(name ? this : nullptr, name);
  // The list holds plain pointers, so a buffer must be unregistered, as release does, before it is
  // destroyed.
  if (name) live_.push_back(buffer.get());
  return buffer;
}

}  // namespace tq::gles
