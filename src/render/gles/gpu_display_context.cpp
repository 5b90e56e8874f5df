/*
 * Runs the two GL-backed stage outputs: one draws each frame through the renderer into a
 * framebuffer, the other uploads software-painted pixels and draws them as one quad. Both end in
 * the same read-back, which resolves the samples, flips and unpremultiplies the rows, then writes
 * a PNG or hands the frame to the host. The context may also be lent to a 3D device, so its lock
 * records who used it last, and that record decides whether GL state has to be reset. The context
 * must be current before the lock is taken, and a frame's drawing must end before it is read back.
 */
#include "render/gles/gpu_display_context.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "render/gles/gl_errors.h"
#include "standin/host/capture.h"
#include "render/pixels/software_pixel_buffer.h"

namespace tq::gles {

namespace {

constexpr GLenum kGlColorAttachment = kGlColorAttachment0;
// Bounds the read-back as well: 8192 x 8192 x 4 is 268435456 bytes a copy.
constexpr GLint kMaxSide = 8192;

}  // namespace

// Each early return leaves ok_ false, which the create functions turn into null. The destructor
// therefore has to cope with any half-built state.
GpuFrameOutput::GpuFrameOutput(PixelLockOwner* owner, int32_t width, int32_t height, std::string folder,
                               int32_t samples)
    : width_(width), height_(height), folder_(std::move(folder)), samples_(samples) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return;
  buffer_ = std::make_unique<SoftwarePixelBuffer>(owner, width, height, PixelBuffer::k32BitAlpha, 0);
  if (!buffer_->isValid()) return;
  context_ = standin::eagl::EAGLContext::initWithAPI(standin::eagl::kEAGLRenderingAPIOpenGLES3);
  if (!context_ || !makeCurrent()) return;
  const GlApi& gl = GlApi::real();
  GLint maxSamples = 0;
  gl.getIntegerv(kGlMaxSamples, &maxSamples);
  // The request is fitted to the driver once a context can be asked: 16 with a maximum of 4
  // becomes 4, a negative count becomes 0.
  samples_ = std::clamp<int32_t>(samples, 0, maxSamples);
  // The drawing framebuffer: colour and depth-stencil with the samples.
  gl.genFramebuffers(1, &drawFramebuffer_);
  gl.bindFramebuffer(kGlFramebuffer, drawFramebuffer_);
  gl.genRenderbuffers(1, &colour_);
  gl.bindRenderbuffer(kGlRenderbuffer, colour_);
  if (samples_ > 0) gl.renderbufferStorageMultisample(kGlRenderbuffer, samples_, kGlRgba8, width, height);
  else gl.renderbufferStorage(kGlRenderbuffer, kGlRgba8, width, height);
  gl.framebufferRenderbuffer(kGlFramebuffer, kGlColorAttachment, kGlRenderbuffer, colour_);
  gl.genRenderbuffers(1, &depthStencil_);
  gl.bindRenderbuffer(kGlRenderbuffer, depthStencil_);
  // Takes the same sample count as the colour buffer; attachments with differing counts leave the
  // framebuffer incomplete.
  if (samples_ > 0) gl.renderbufferStorageMultisample(kGlRenderbuffer, samples_, kGlDepth24Stencil8, width, height);
  else gl.renderbufferStorage(kGlRenderbuffer, kGlDepth24Stencil8, width, height);
  gl.framebufferRenderbuffer(kGlFramebuffer, kGlDepthStencilAttachment, kGlRenderbuffer, depthStencil_);
  if (gl.checkFramebufferStatus(kGlFramebuffer) != kGlFramebufferComplete) return;
  // The read-back framebuffer the samples resolve into.
  gl.genFramebuffers(1, &readFramebuffer_);
  gl.bindFramebuffer(kGlFramebuffer, readFramebuffer_);
  gl.genRenderbuffers(1, &readColour_);
  gl.bindRenderbuffer(kGlRenderbuffer, readColour_);
  // One sample and the same RGBA8 format as the drawing buffer, as a multisample resolve requires.
  gl.renderbufferStorage(kGlRenderbuffer, kGlRgba8, width, height);
  gl.framebufferRenderbuffer(kGlFramebuffer, kGlColorAttachment, kGlRenderbuffer, readColour_);
  if (gl.checkFramebufferStatus(kGlFramebuffer) != kGlFramebufferComplete) return;
  drainGlErrors(gl, nullptr);
  renderer_ = std::make_unique<GLRenderer>(gl);
  // The context is made for ES 3, which draws 32-bit indices.
  renderer_->setUint32Indices(true);
  ok_ = true;
}

GpuFrameOutput::~GpuFrameOutput() {
  // Revoked before any GL object goes, so a borrower's next acquire fails instead of reaching an
  // output being torn down.
  if (lent_) lent_->revoke();
  if (!context_) return;
  if (makeCurrent()) {
    const GlApi& gl = GlApi::real();
    // The renderer goes while its context is still current, since its GL objects can only be
    // deleted there.
    renderer_.reset();
    // After a failed construction some names are still 0, which GL's delete calls ignore.
    const GLuint framebuffers[2] = {drawFramebuffer_, readFramebuffer_};
    const GLuint renderbuffers[3] = {colour_, depthStencil_, readColour_};
    gl.deleteFramebuffers(2, framebuffers);
    gl.deleteRenderbuffers(3, renderbuffers);
  }
  standin::eagl::EAGLContext::setCurrentContext(nullptr);
  context_ = nullptr;
}

// On true the caller holds the lock and must release it; on false no lock was taken.
bool GpuFrameOutput::acquire(int kind, const void* owner, bool& stateDirty) {
  if (!makeCurrent()) return false;
  lock().lock();
  // Compared before recordUser overwrites the last user. After a frame recorded as kind 1, a
  // device's acquire with kind 5 reports dirty; the same device acquiring again straight away does
  // not.
  stateDirty = lock().userKind() != kind || lock().userObject() != owner;
  lock().recordUser(kind, owner);
  return true;
}

std::shared_ptr<LentGlContext> GpuFrameOutput::lentContext() {
  if (!lent_) lent_ = std::make_shared<LentGlContext>(this);
  return lent_;
}

// Returns with the lock held, so each call needs an unlock. The context must already be current,
// because the reset below issues GL calls.
void GpuFrameOutput::lockFor2D(int32_t kind) {
  lock().lock();
  const int32_t last = lock().userKind();
  // Kind 0 means no user is recorded yet. Kinds 1 and 4 count as ours only with this object, and
  // then the state is kept as it stands.
  const bool ours = last == 0 || ((last == 1 || last == 4) && lock().userObject() == this);
  lock().recordUser(kind, this);
  if (ours) return;
  const GlApi& gl = GlApi::real();
  for (GLenum cap : {kGlDepthTest, kGlStencilTest, kGlScissorTest, kGlCullFace, kGlBlend}) gl.disable(cap);
  gl.depthMask(1);
  gl.colorMask(1, 1, 1, 1);
  gl.stencilMask(0xFF);
  gl.bindBuffer(kGlArrayBuffer, 0);
  gl.bindBuffer(kGlElementArrayBuffer, 0);
  gl.useProgram(0);
  // ES 3 guarantees at least 16 vertex attributes, so each index is valid.
  for (GLuint i = 0; i < 16; ++i) gl.disableVertexAttribArray(i);
  // The 3D device's instance streams step once per instance; every array
  // drawn here steps once per vertex.
  if (glGeneration() >= 3 && gl.vertexAttribDivisor)
    for (GLuint i = 0; i < 16; ++i) gl.vertexAttribDivisor(i, 0);
  gl.activeTexture(kGlTexture0);
}

bool GpuFrameOutput::hasExtension(const char* name) const {
  const char* all = reinterpret_cast<const char*>(GlApi::real().getString(kGlExtensions));
  if (!all || !name || !*name) return false;
  const size_t n = std::strlen(name);
  // Only whole names count: a search for GL_OES_depth24 passes over a longer name that merely
  // starts with it, as the next character is neither a space nor the end.
  for (const char* p = all; (p = std::strstr(p, name)); p += n)
    if ((p == all || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
  return false;
}

bool GpuFrameOutput::makeCurrent() {
  return context_ && standin::eagl::EAGLContext::setCurrentContext(context_.get());
}

void GpuFrameOutput::readAndWrite() {
  const GlApi& gl = GlApi::real();
  // Multisampled pixels can't be read directly, so the blit resolves them first, over equal
  // rectangles.
  gl.bindFramebuffer(kGlReadFramebuffer, drawFramebuffer_);
  gl.bindFramebuffer(kGlDrawFramebuffer, readFramebuffer_);
  gl.blitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, kGlColorBufferBit, kGlNearest);
  gl.bindFramebuffer(kGlFramebuffer, readFramebuffer_);
  std::vector<uint8_t> rows(size_t(width_) * size_t(height_) * 4);
  gl.pixelStorei(kGlPackAlignment, 1);
  gl.readPixels(0, 0, width_, height_, kGlRgba, kGlUnsignedByte, rows.data());
  gl.bindFramebuffer(kGlFramebuffer, 0);
  drainGlErrors(gl, nullptr);
  // GL rows come bottom first; the frame is premultiplied and written
  // straight, rounded as the software capture rounds.
  rgba_.resize(rows.size());
  const size_t stride = size_t(width_) * 4;
  for (int32_t y = 0; y < height_; ++y) {
    // With 32 rows, output row 0 comes from GL row 31.
    const uint8_t* in = rows.data() + size_t(height_ - 1 - y) * stride;
    uint8_t* out = rgba_.data() + size_t(y) * stride;
    for (int32_t x = 0; x < width_; ++x, in += 4, out += 4) {
      uint32_t r = in[0], g = in[1], b = in[2];
      const uint32_t a = in[3];
      // Example: red 64 at alpha 128 gives (16320 + 64) / 128 = 128. Alpha 0 is skipped to avoid
      // dividing by zero, and 255 needs no change; the minimum holds colours larger than their
      // alpha to 255.
      if (a && a != 255) {
        r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
        g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
        b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
      }
      out[0] = uint8_t(r), out[1] = uint8_t(g), out[2] = uint8_t(b), out[3] = uint8_t(a);
    }
  }
  ++frames_;
  // Without a capture folder the frame becomes the host's screen image, as
  // a presented drawable does: the host's captures and window show it.
  if (folder_.empty()) {
    // A copy is given away because lastFrame() still returns rgba_.
    std::vector<uint8_t> shown(rgba_);
    standin::host::setScreenImage(width_, height_, std::move(shown));
    return;
  }
  char name[32];
  // frames_ has already been raised, hence the 1 taken off. A failed write still uses up its
  // number; only written_ leaves it out.
  std::snprintf(name, sizeof name, "frame_%05d.png", frames_ - 1);
  if (writeRgbaPng(folder_ + "/" + name, width_, height_, rgba_.data())) ++written_;
}

// ---- gpu ----

std::unique_ptr<GpuDisplayContext> GpuDisplayContext::create(PixelLockOwner* owner, int32_t width, int32_t height,
                                                             std::string folder, int32_t samples) {
  std::unique_ptr<GpuDisplayContext> c(new GpuDisplayContext(owner, width, height, std::move(folder), samples));
  if (!c->ok()) return nullptr;
  // The renderer calls back into this object for the frame's lock and target.
  c->renderer_->setFrameHost(c.get());
  return c;
}

// A refused frame leaves inFrame_ false, so the matching endFrame does nothing.
bool GpuDisplayContext::beginFrame(int32_t) {
  dirty_ = false;
  // In the background the GPU is not ours: no frame is drawn.
  if (!glsl::gpuAllowedNow() || !makeCurrent()) return false;
  inFrame_ = true;
  return true;
}

void GpuDisplayContext::endFrame() {
  if (!inFrame_) return;
  inFrame_ = false;
  // The renderer's frame ends first: it gives back the frame's lock, which present takes again.
  if (renderer_->inHostFrame()) renderer_->endFrame();
  if (dirty_) present();
}

bool GpuFrameOutput::releaseRendererGL() {
  if (!renderer_ || !makeCurrent()) return false;
  lockFor2D(4);
  renderer_->releaseGL();
  lock().unlock();
  return true;
}

void GpuDisplayContext::releaseRendererResources() {
  // Refused inside a frame, whose programs and layers are still in use.
  if (!inFrame_) releaseRendererGL();
}

void GpuDisplayContext::present() {
  if (!glsl::gpuAllowedNow() || !makeCurrent()) return;
  lockFor2D(4);
  dirty_ = false;
  readAndWrite();
  lock().unlock();
}

// ---- direct ----

std::unique_ptr<DirectDisplayContext> DirectDisplayContext::create(PixelLockOwner* owner, int32_t width,
                                                                   int32_t height, std::string folder) {
  std::unique_ptr<DirectDisplayContext> c(new DirectDisplayContext(owner, width, height, std::move(folder), 0));
  if (!c->ok()) return nullptr;
  return c;
}

DirectDisplayContext::~DirectDisplayContext() {
  // Done here because the base destructor, which runs afterwards, drops the context.
  if (texture_ && makeCurrent()) GlApi::real().deleteTextures(1, &texture_);
}

void DirectDisplayContext::releaseRendererResources() {
  // On success the context stays current, which the texture deletion below relies on.
  if (!releaseRendererGL() || !texture_) return;
  GlApi::real().deleteTextures(1, &texture_);
  // Zero makes the next present create the texture and its storage again.
  texture_ = 0;
}

void DirectDisplayContext::present() {
  if (!glsl::gpuAllowedNow() || !makeCurrent()) return;
  lockFor2D(4);
  dirty_ = false;
  const GlApi& gl = GlApi::real();
  // The painted frame (premultiplied B G R A words) as R G B A bytes.
  upload_.resize(size_t(width_) * size_t(height_) * 4);
  if (buffer_->lock(nullptr, 0)) {
    const uint8_t* bits = buffer_->bits();
    for (int32_t y = 0; y < height_; ++y) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(bits + size_t(y) * size_t(buffer_->rowBytes()));
      uint8_t* out = upload_.data() + size_t(y) * size_t(width_) * 4;
      for (int32_t x = 0; x < width_; ++x, out += 4) {
        // Example: 0x80402010 becomes the bytes 40 20 10 80 in hex. Source rows step by
        // rowBytes(), output rows are packed tightly.
        const uint32_t p = row[x];
        out[0] = uint8_t(p >> 16), out[1] = uint8_t(p >> 8), out[2] = uint8_t(p), out[3] = uint8_t(p >> 24);
      }
    }
    buffer_->unlock(0);
  }
  if (!texture_) {
    gl.genTextures(1, &texture_);
    gl.bindTexture(kGlTexture2D, texture_);
    gl.texImage2D(kGlTexture2D, 0, GLint(kGlRgba), width_, height_, 0, kGlRgba, kGlUnsignedByte, nullptr);
  }
  gl.bindTexture(kGlTexture2D, texture_);
  gl.pixelStorei(kGlUnpackAlignment, 1);
  gl.texSubImage2D(kGlTexture2D, 0, 0, 0, width_, height_, kGlRgba, kGlUnsignedByte, upload_.data());
  // Drawn 1:1 with nearest sampling: texel row y is raster row y.
  renderer_->beginFrame(drawTarget(), 1);
  renderer_->clear(0, 0, 0, 0);
  // The paint only points at this local, so it has to live until the drawing is done.
  NamedTexture frame;
  frame.name = texture_;
  frame.width = width_;
  frame.height = height_;
  CoverPaint paint;
  paint.kind = CoverPaint::kBitmap;
  paint.texture = &frame;
  const float w = float(width_), h = float(height_);
  const float quad[8] = {0, 0, w, 0, w, h, 0, h};
  renderer_->drawPolygon(quad, 4, paint);
  renderer_->endFrame();
  readAndWrite();
  lock().unlock();
}

}  // namespace tq::gles
