/*
 * Draws into, reads back, scrolls and fills a texture through a framebuffer object. Nearly all
 * drawing and reading passes through bindAsTarget, which picks the framebuffer object (window
 * surface, borrowed from the display context, or own) and marks the CPU image stale;
 * targetFramebuffer then names what was bound, so it is asked only afterwards. A finished
 * readPixels clears the stale mark. The storage format chosen in createGLTexture decides later
 * whether a read-back must exchange red and blue. GL calls need the context current, and raw
 * framebuffer or scissor changes are reported to the display context because it keeps its own
 * record of GL state.
 */
#include "render/gles/gl_render_pixel_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "render/gles/gl_display_context.h"

namespace tq::gles {

#if defined(__x86_64__)
namespace {

// Eight pixels at a time where the processor has AVX2 (asked once).
__attribute__((target("avx2"))) int64_t swapRedAndBlueAvx2(const uint8_t* source,
                                                           uint8_t* destination, int64_t pixels) {
  // The mask holds on to green and alpha; andnot with it leaves red and blue, which trade places
  // by a 16-bit shift each way within their 32-bit lane.
  const __m256i keep = _mm256_set1_epi32(static_cast<int>(0xFF00FF00u));
  int64_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i * 4));
    const __m256i rb = _mm256_andnot_si256(keep, v);
    const __m256i swapped = _mm256_or_si256(_mm256_slli_epi32(rb, 16), _mm256_srli_epi32(rb, 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i * 4),
                        _mm256_or_si256(_mm256_and_si256(v, keep), swapped));
  }
  // Returns how many pixels were done, a multiple of 8, so the caller carries on from there with
  // narrower steps.
  return i;
}

// The AVX2 function is compiled for that instruction set whatever the rest of the build targets,
// so this test has to pass before it is called. The static local makes the processor query run
// once, even with several threads arriving together.
bool hasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

}  // namespace
#endif

// Each stage takes up where the wider one stopped: of 21 pixels AVX2 does 16, SSE2 the next 4 and
// the scalar loop the last one. Every block is loaded whole before it is stored, which is why
// source and destination may be the same pointer; buffers that overlap at an offset don't have
// that guarantee.
void swapRedAndBlue(const uint8_t* source, uint8_t* destination, int64_t pixels) {
  int64_t i = 0;
#if defined(__x86_64__)
  if (hasAvx2()) i = swapRedAndBlueAvx2(source, destination, pixels);
#endif
#if defined(__SSE2__)
  // Four pixels at a time: green and alpha stay, red and blue exchange
  // places within each 32-bit lane.
  const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
  for (; i + 4 <= pixels; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i * 4));
    const __m128i rb = _mm_andnot_si128(keep, v);
    const __m128i swapped = _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i * 4),
                     _mm_or_si128(_mm_and_si128(v, keep), swapped));
  }
#endif
  for (; i < pixels; ++i) {
    uint32_t p;
    std::memcpy(&p, source + i * 4, 4);
    // Bytes 11 22 33 44 load as 0x44332211 on a little-endian machine; 0x44002200 stays, 0x33
    // moves down and 0x11 moves up, giving 0x44112233, which is stored as 33 22 11 44.
    const uint32_t q = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    std::memcpy(destination + i * 4, &q, 4);
  }
}

GLRenderPixelBuffer::GLRenderPixelBuffer(TextureContext& context, PixelLockOwner* lockOwner, int32_t width,
                                         int32_t height, uint32_t flags)
    : GLPixelBuffer(context, lockOwner, width, height, flags) {}

GLRenderPixelBuffer::~GLRenderPixelBuffer() { releaseGLTexture(); }

namespace {

// Whether the driver keeps B G R A textures that take R G B A uploads and
// reads them back as B G R A by a plain copy: then the read-back needs no
// red/blue exchange. Asked once per process of the driver's own table.
bool tryBgraStorage(const GlApi& gl) {
  // A function table may lack these entry points; without them the probe can't run and the answer
  // is plain R G B A storage.
  if (!gl.getString || !gl.genTextures || !gl.texImage2D || !gl.texSubImage2D) return false;
  const auto* ext = reinterpret_cast<const char*>(gl.getString(kGlExtensionsString));
  if (!glHasExtension(ext, "GL_EXT_texture_format_BGRA8888") ||
      !glHasExtension(ext, "GL_EXT_read_format_bgra")) {
    return false;
  }
  // Errors left by earlier calls are drained first, or they would be taken for a failure of the
  // probe.
  while (gl.getError() != kGlNoError) {
  }
  GLuint probe = 0;
  gl.genTextures(1, &probe);
  if (!probe) return false;
  gl.bindTexture(kGlTexture2D, probe);
  // The extension strings alone don't settle it: a 1 x 1 B G R A texture is made and given an R G
  // B A upload, and the pair counts as supported only if GL raises no error.
  gl.texImage2D(kGlTexture2D, 0, static_cast<GLint>(kGlBgra), 1, 1, 0, kGlBgra, kGlUnsignedByte, nullptr);
  const uint8_t texel[4] = {1, 2, 3, 4};
  gl.pixelStorei(kGlUnpackAlignment, 4);
  gl.texSubImage2D(kGlTexture2D, 0, 0, 0, 1, 1, kGlRgba, kGlUnsignedByte, texel);
  // The first read decides; the loop after it empties further error flags so none reaches a later
  // check.
  bool ok = gl.getError() == kGlNoError;
  while (gl.getError() != kGlNoError) ok = false;
  gl.bindTexture(kGlTexture2D, 0);
  gl.deleteTextures(1, &probe);
  return ok;
}

// Only the real GL table has its answer cached. Any other table is probed on each call, so its
// result can't leak into the cached one. Two threads may both find -1 and probe; each then stores
// its own result.
bool bgraStorage(const GlApi& gl) {
  if (&gl != &GlApi::real()) return tryBgraStorage(gl);
  static std::atomic<int> known{-1};
  int k = known.load(std::memory_order_acquire);
  if (k < 0) {
    k = tryBgraStorage(gl) ? 1 : 0;
    known.store(k, std::memory_order_release);
  }
  return k == 1;
}

}  // namespace

bool GLRenderPixelBuffer::createGLTexture() {
  // An empty buffer has no texture, and stopping here also keeps the texel scale below from
  // dividing by zero.
  if (width() == 0 || height() == 0) return true;
  imageStale_ = true;
  // The storage format is chosen only while no texture exists, since an existing one keeps the
  // format it was made with. makeCurrent stands last so the context is switched only when the
  // probe is really wanted.
  if (!texture_ && !(PixelBuffer::flags() & kGlBuffer16Bit) && uploadFormat_ == kGlRgba &&
      context_.makeCurrent()) {
    storageFormat_ = bgraStorage(context_.gl()) ? kGlBgra : kGlRgba;
  }
  if (!GLPixelBuffer::createGLTexture()) return false;
  // Scales use the padded texture size, not the buffer's: a 100-wide buffer in a 128-wide texture
  // gets 1/128 per texel. The base call has to come first because it makes that texture.
  texelScale_[0] = 1.0f / float(textureWidth_);
  texelScale_[1] = 1.0f / float(textureHeight_);
  const GlApi& gl = context_.gl();
  // A separate sampling texture is made once; the test on sampling_ stops a repeated call from
  // making a second.
  if ((PixelBuffer::flags() & kGlBufferSamplingTexture) && !(PixelBuffer::flags() & kGlBufferNoStorage) &&
      !sampling_) {
    gl.genTextures(1, &sampling_);
    if (!sampling_) {
      releaseGLTexture();
      return false;
    }
    // Ownership is noted before the storage is requested, so the release on the failure path below
    // deletes the name too.
    ownsSampling_ = true;
    // Draining here means the check after texImage2D reports only on this allocation.
    context_.drainErrors();
    gl.bindTexture(kGlTexture2D, sampling_);
    gl.texImage2D(kGlTexture2D, 0, static_cast<GLint>(kGlRgba), textureWidth_, textureHeight_, 0, kGlRgba,
                  kGlUnsignedByte, nullptr);
    const bool ok = context_.drainErrors() == kGlNoError;
    gl.texParameteri(kGlTexture2D, kGlTextureMinFilter, kGlNearest);
    gl.texParameteri(kGlTexture2D, kGlTextureMagFilter, kGlNearest);
    gl.texParameteri(kGlTexture2D, kGlTextureWrapS, kGlClampToEdge);
    gl.texParameteri(kGlTexture2D, kGlTextureWrapT, kGlClampToEdge);
    gl.bindTexture(kGlTexture2D, 0);
    if (!ok) {
      releaseGLTexture();
      return false;
    }
  } else if (PixelBuffer::flags() & kGlBufferSamplesItself) {
    // The buffer samples its own texture, so the name is merely shared; ownsSampling_ stays false
    // to keep releaseGLTexture from deleting it here as well as in the base class.
    sampling_ = texture_;
    ownsSampling_ = false;
  }
  return true;
}

// A shared sampling name needs no copy of its own, as the base class has already kept those
// texels.
void GLRenderPixelBuffer::keepPixels() {
  GLPixelBuffer::keepPixels();
  if (ownsSampling_) keepTexture(sampling_, keptSampling_);
}

bool GLRenderPixelBuffer::restorePixels() {
  bool ok = GLPixelBuffer::restorePixels();
  // restoreTexture stands left of && so the sampling texture is still restored when the base
  // texture failed.
  if (ownsSampling_) ok = restoreTexture(sampling_, keptSampling_) && ok;
  keptSampling_.clear();
  return ok;
}

// The texture is detached before the framebuffer object goes back, so the pool's next borrower
// doesn't get one still tied to this buffer. pooled_ is only ever filled from a display context,
// so displayContext() is there to take it.
void GLRenderPixelBuffer::returnFramebuffer() {
  if (!pooled_) return;
  pooled_->detachExternalTarget();
  context_.displayContext()->recycleFramebuffer(std::move(pooled_));
}

GLuint GLRenderPixelBuffer::targetFramebuffer() const { return pooled_ ? pooled_->framebuffer() : framebuffer_; }

// The borrowed framebuffer object goes back first, while the texture it refers to still exists;
// the base class deletes that texture last. If the context can't be made current, the names are
// dropped without GL calls, and the fields are zeroed either way so that no stale name is used
// again.
void GLRenderPixelBuffer::releaseGLTexture() {
  returnFramebuffer();
  if ((framebuffer_ || scratch_ || sampling_) && context_.makeCurrent()) {
    const GlApi& gl = context_.gl();
    if (framebuffer_) gl.deleteFramebuffers(1, &framebuffer_);
    if (scratchFramebuffer_) gl.deleteFramebuffers(1, &scratchFramebuffer_);
    if (scratch_) gl.deleteTextures(1, &scratch_);
    if (sampling_ && ownsSampling_) gl.deleteTextures(1, &sampling_);
  }
  framebuffer_ = scratchFramebuffer_ = scratch_ = sampling_ = 0;
  ownsSampling_ = false;
  GLPixelBuffer::releaseGLTexture();
}

// Leaves the framebuffer bound, which bindAsTarget relies on when it sets the viewport and
// returns.
bool GLRenderPixelBuffer::attach(GLuint framebuffer, GLuint texture) {
  const GlApi& gl = context_.gl();
  gl.bindFramebuffer(kGlFramebuffer, framebuffer);
  gl.framebufferTexture2D(kGlFramebuffer, kGlColorAttachment0, kGlTexture2D, texture, 0);
  return gl.checkFramebufferStatus(kGlFramebuffer) == kGlFramebufferComplete;
}

bool GLRenderPixelBuffer::bindAsTarget(const SRECT* viewport, bool offscreen) {
  if (PixelBuffer::flags() & kGlBufferWindowSurface) {
    GLDisplayContext* display = context_.displayContext();
    return display && display->bindRenderTarget(true, viewport, true);
  }
  if (!texture_ || !context_.makeCurrent()) return false;
  const GlApi& gl = context_.gl();
  if (GLDisplayContext* display = context_.displayContext()) {
    // A framebuffer object borrowed for the other offscreen kind can't be reused, so it is
    // exchanged; one of the same kind is kept across calls.
    if (pooled_ && pooledOffscreen_ != offscreen) returnFramebuffer();
    if (!pooled_) {
      pooled_ = display->acquireFramebuffer(offscreen, textureWidth_, textureHeight_, 0);
      pooledOffscreen_ = offscreen;
    }
    pooled_->setExternalTarget(texture_, textureWidth_, textureHeight_, false);
    if (!pooled_->bind()) {
      returnFramebuffer();
      return false;
    }
    // The default viewport is the buffer's own size, leaving the texture's padding outside it.
    const SRECT whole{0, width(), 0, height()};
    display->setViewport(viewport ? *viewport : whole, 1.0f);
    // Whoever binds the target may draw into it, so the CPU copy is assumed out of date from here
    // on.
    imageStale_ = true;
    return true;
  }
  if (!framebuffer_) {
    gl.genFramebuffers(1, &framebuffer_);
    if (!framebuffer_) return false;
  }
  if (!attach(framebuffer_, texture_)) return false;
  if (viewport)
    gl.viewport(viewport->xmin, viewport->ymin, viewport->xmax - viewport->xmin, viewport->ymax - viewport->ymin);
  else
    gl.viewport(0, 0, width(), height());
  imageStale_ = true;
  return true;
}

void GLRenderPixelBuffer::finishTarget(const SRECT* rect) {
  if (pooled_) {
    // The result has to reach the texture before returnFramebuffer detaches it.
    pooled_->finishOffscreen(rect);
    returnFramebuffer();
    return;
  }
  if (framebuffer_ && context_.makeCurrent()) context_.gl().bindFramebuffer(kGlFramebuffer, 0);
}

bool GLRenderPixelBuffer::beginRender(int32_t kind, const SRECT* rect) {
  targetKind_ = kind;
  if (!rect) return bindAsTarget(nullptr);
  // GL's rows run bottom up.
  const SRECT flipped{rect->xmin, rect->xmax, height() - rect->ymax, height() - rect->ymin};
  // With a height of 100, rows 10 to 30 from the top become GL rows 70 to 90 from the bottom.
  return bindAsTarget(&flipped);
}

bool GLRenderPixelBuffer::readPixels(uint8_t* destination, int64_t rowBytes, int32_t x, int32_t y, int32_t w,
                                     int32_t h) {
  // Bounds are those of the padded texture, compared in 64 bits so that x + w can't overflow.
  // rowBytes may exceed w * 4 but not fall below it.
  if (!destination || w < 1 || h < 1 || x < 0 || y < 0 || int64_t(x) + w > textureWidth_ ||
      int64_t(y) + h > textureHeight_ || rowBytes < int64_t(w) * 4)
    return false;
  const int64_t bytes = int64_t(w) * h * 4;
  if (bytes > std::numeric_limits<int32_t>::max()) return false;
  if (!bindAsTarget(nullptr)) return false;
  const GlApi& gl = context_.gl();
  gl.pixelStorei(kGlPackAlignment, 4);
  // canReadDirect also sets packRowLength_, so it has to run before rowsFit is worked out. The
  // answer is kept for the life of this buffer.
  if (readDirect_ < 0) readDirect_ = canReadDirect(gl) ? 1 : 0;
  const bool packedRows = rowBytes == int64_t(w) * 4;
  const bool rowsFit = packedRows || (packRowLength_ && rowBytes % 4 == 0 &&
                                      rowBytes / 4 <= std::numeric_limits<int32_t>::max());
  // B G R A storage reads back as it is; R G B A storage needs red and blue
  // exchanged after GL's copy.
  const bool bgra = storageFormat_ == kGlBgra;
  const GLenum readFormat = bgra ? kGlBgra : kGlRgba;
  if (readDirect_ == 1 && rowsFit) {
    // GL writes the rows top first straight into the destination.
    gl.pixelStorei(kGlPackReverseRowOrder, 1);
    // GL counts the row length in pixels: 3 pixels in rows of 16 bytes gives 4. Both pack settings
    // are put back to 0 afterwards, since they belong to the context and would distort other
    // reads.
    if (!packedRows) gl.pixelStorei(kGlPackRowLength, static_cast<GLint>(rowBytes / 4));
    gl.readPixels(x, y, w, h, readFormat, kGlUnsignedByte, destination);
    if (!packedRows) gl.pixelStorei(kGlPackRowLength, 0);
    gl.pixelStorei(kGlPackReverseRowOrder, 0);
    if (!bgra && packedRows) {
      swapRedAndBlue(destination, destination, int64_t(w) * h);
    } else if (!bgra) {
      // Padded rows are exchanged one at a time so the bytes between them stay untouched.
      for (int32_t i = 0; i < h; ++i) {
        uint8_t* row = destination + int64_t(i) * rowBytes;
        swapRedAndBlue(row, row, w);
      }
    }
    // Has to follow the read, because bindAsTarget set the mark on the way in.
    imageStale_ = false;
    return true;
  }
  // The read-back buffer is kept between calls (no page faults per frame).
  if (readBack_.size() < static_cast<size_t>(bytes) / 4) readBack_.resize(static_cast<size_t>(bytes) / 4);
  gl.readPixels(x, y, w, h, readFormat, kGlUnsignedByte, readBack_.data());
  for (int32_t i = 0; i < h; ++i) {
    // GL's row i (bottom up) is the destination's row h - 1 - i.
    const uint8_t* s = reinterpret_cast<const uint8_t*>(readBack_.data() + int64_t(i) * w);
    uint8_t* d = destination + (int64_t(h) - 1 - i) * rowBytes;
    if (bgra) {
      std::memcpy(d, s, size_t(w) * 4);
    } else {
      swapRedAndBlue(s, d, w);
    }
  }
  imageStale_ = false;
  return true;
}

bool GLRenderPixelBuffer::canReadDirect(const GlApi& gl) {
  if (!gl.getString) return false;
  const auto* ext = reinterpret_cast<const char*>(gl.getString(kGlExtensionsString));
  const auto* version = reinterpret_cast<const char*>(gl.getString(kGlVersion));
  // Rows of a longer destination need GL_PACK_ROW_LENGTH (ES 3, or the
  // NV pack-subimage extension on ES 2).
  packRowLength_ = glHasExtension(ext, "GL_NV_pack_subimage") ||
                   (version && std::strstr(version, "OpenGL ES 3") != nullptr);
  return glHasExtension(ext, "GL_ANGLE_pack_reverse_row_order");
}

// Copies the part of rect inside the buffer to the same place in the scratch texture, which is
// made on first use and then kept. The rectangle is in GL's rows and isn't flipped. An empty
// overlap counts as success, before any scratch texture is made.
bool GLRenderPixelBuffer::copyFromFramebuffer(const SRECT& rect) {
  if (!bindAsTarget(nullptr)) return false;
  const GlApi& gl = context_.gl();
  const int32_t x0 = std::max(0, rect.xmin), y0 = std::max(0, rect.ymin);
  const int32_t x1 = std::min(width(), rect.xmax), y1 = std::min(height(), rect.ymax);
  if (x0 >= x1 || y0 >= y1) return true;
  if (!scratch_) {
    gl.genTextures(1, &scratch_);
    gl.bindTexture(kGlTexture2D, scratch_);
    // The texture's own storage: blits between the two are plain copies.
    gl.texImage2D(kGlTexture2D, 0, static_cast<GLint>(storageFormat_), textureWidth_, textureHeight_, 0,
                  storageFormat_,
                  kGlUnsignedByte, nullptr);
    gl.texParameteri(kGlTexture2D, kGlTextureMinFilter, kGlNearest);
    gl.texParameteri(kGlTexture2D, kGlTextureMagFilter, kGlNearest);
    gl.bindTexture(kGlTexture2D, 0);
    gl.genFramebuffers(1, &scratchFramebuffer_);
  }
  if (!scratch_ || !scratchFramebuffer_) return false;
  // Framebuffer to scratch texture, same position.
  const GLuint target = targetFramebuffer();
  // Reading and drawing are bound to different framebuffer objects for the blit; afterwards the
  // target is bound for both again, so callers can go on drawing.
  gl.bindFramebuffer(kGlReadFramebuffer, target);
  gl.bindFramebuffer(kGlDrawFramebuffer, scratchFramebuffer_);
  gl.framebufferTexture2D(kGlDrawFramebuffer, kGlColorAttachment0, kGlTexture2D, scratch_, 0);
  gl.blitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, kGlColorBufferBit, static_cast<GLenum>(kGlNearest));
  gl.bindFramebuffer(kGlFramebuffer, target);
  // The bindings changed through raw GL calls, so the display context is told not to rely on what
  // it remembers.
  if (GLDisplayContext* display = context_.displayContext()) display->forgetFramebuffer(target);
  return gl.getError() == kGlNoError;
}

// Height comes before width in the parameters. Nothing left after clipping counts as success,
// while a buffer without a texture fails.
bool GLRenderPixelBuffer::drawScroll(int32_t dx, int32_t dy, int32_t h, int32_t w) {
  if (!texture_) return false;
  // Source (0 .. w, 0 .. h), a negative size spanning to the negative side;
  // destination moved by (dx, dy), clipped to the buffer with the source
  // clipped by the same amounts.
  int64_t sx0 = std::min<int64_t>(0, w), sx1 = std::max<int64_t>(0, w);
  int64_t sy0 = std::min<int64_t>(0, h), sy1 = std::max<int64_t>(0, h);
  // The sums are done in 64 bits, so a large offset can't overflow.
  int64_t dx0 = sx0 + dx, dx1 = sx1 + dx, dy0 = sy0 + dy, dy1 = sy1 + dy;
  const int64_t bw = width(), bh = height();
  // Whatever is cut from one side is cut from the other, keeping both spans equally long. With a
  // limit of 100, a source of 0 to 100 moved by 10 lands on 10 to 110, and is cut to source 0 to
  // 90 and destination 10 to 100.
  auto clip = [](int64_t& d0, int64_t& d1, int64_t& s0, int64_t& s1, int64_t limit) {
    if (d0 < 0) { s0 -= d0; d0 = 0; }
    if (d1 > limit) { s1 -= d1 - limit; d1 = limit; }
    if (s0 < 0) { d0 -= s0; s0 = 0; }
    if (s1 > limit) { d1 -= s1 - limit; s1 = limit; }
  };
  clip(dx0, dx1, sx0, sx1, bw);
  clip(dy0, dy1, sy0, sy1, bh);
  if (dx0 >= dx1 || dy0 >= dy1) return true;
  // The source is copied aside first: a blit within one texture overlaps.
  const SRECT all{0, width(), 0, height()};
  // This call also binds the target, which targetFramebuffer below depends on.
  if (!copyFromFramebuffer(all)) return false;
  const GlApi& gl = context_.gl();
  // Buffer rows are top down, GL rows bottom up.
  auto flip = [bh](int64_t y) { return static_cast<GLint>(bh - y); };
  const GLuint target = targetFramebuffer();
  gl.bindFramebuffer(kGlReadFramebuffer, scratchFramebuffer_);
  gl.bindFramebuffer(kGlDrawFramebuffer, target);
  // Flipping swaps the ends, so the bottom edge is passed first. In a buffer 50 high moved down by
  // 5, source rows 0 to 45 become GL 5 to 50 and destination rows 5 to 50 become GL 0 to 45.
  gl.blitFramebuffer(GLint(sx0), flip(sy1), GLint(sx1), flip(sy0), GLint(dx0), flip(dy1), GLint(dx1), flip(dy0),
                     kGlColorBufferBit, static_cast<GLenum>(kGlNearest));
  gl.bindFramebuffer(kGlFramebuffer, target);
  if (GLDisplayContext* display = context_.displayContext()) display->forgetFramebuffer(target);
  imageStale_ = true;
  return gl.getError() == kGlNoError;
}

bool GLRenderPixelBuffer::fillRect(const SRECT* rect, uint32_t argb) {
  if (!bindAsTarget(nullptr)) return false;
  const GlApi& gl = context_.gl();
  if (rect) {
    gl.enable(kGlScissorTest);
    // glClear heeds the scissor but not the viewport, so a partial fill needs the scissor, given
    // in GL's bottom-up rows.
    gl.scissor(rect->xmin, height() - rect->ymax, rect->xmax - rect->xmin, rect->ymax - rect->ymin);
  }
  // argb is split into fractions: 0x80FF0000 gives red 1.0, green and blue 0, and alpha 128/255.
  // No blending takes part; the clear replaces the pixels, alpha included.
  gl.clearColor(float((argb >> 16) & 255) / 255.0f, float((argb >> 8) & 255) / 255.0f, float(argb & 255) / 255.0f,
                float(argb >> 24) / 255.0f);
  gl.clear(kGlColorBufferBit);
  if (rect) gl.disable(kGlScissorTest);
  // The scissor went round the context's cache.
  if (GLDisplayContext* display = context_.displayContext()) display->markAllDirty();
  return true;
}

bool GLRenderPixelBuffer::bindBlit() {
  // A sampling texture, separate or shared, takes precedence over the render texture. With neither
  // there is nothing to bind and the call fails.
  const GLuint name = sampling_ ? sampling_ : texture_;
  if (!name || !context_.makeCurrent()) return false;
  context_.gl().activeTexture(kGlTexture0);
  context_.gl().bindTexture(kGlTexture2D, name);
  return true;
}

void GLRenderPixelBuffer::blitTexelScale(float* w, float* h) const {
  *w = texelScale_[0];
  *h = texelScale_[1];
}

}  // namespace tq::gles
