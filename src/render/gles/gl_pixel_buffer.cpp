/*
 * Keeps a picture in a GL texture that the CPU writes through temporary memory. createGLTexture
 * makes the padded texture, mapBits allocates memory for the locked rectangle, and commit uploads
 * that memory and frees it. bind and unbind then serve drawing. When the context is lost,
 * keepPixels reads the texels into kept_, and restorePixels uploads them again once a texture of
 * the same size exists. The context is held by reference and must outlive the buffer.
 */
#include "render/gles/gl_pixel_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "render/gles/screen_display_context.h"

namespace tq::gles {

// Returns 0 for sizes below 1 and for results beyond 32 bits. 70 gives 96, or 128 when powers of
// two come first. The sum is done in 64 bits because adding 31 to a size near the 32-bit maximum
// would overflow.
int32_t paddedTextureSize(int32_t size, bool powerOfTwo) {
  if (size < 1) return 0;
  int64_t n = size;
  if (powerOfTwo) {
    n = nextPowerOfTwo(size);
    if (n == 0) return 0;
  }
  n = (n + 31) / 32 * 32;
  return n > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int32_t>(n);
}

GLPixelBuffer::GLPixelBuffer(TextureContext& context, PixelLockOwner* lockOwner, int32_t width,
                             int32_t height, uint32_t flags)
    : PixelBuffer(nullptr, lockOwner, width, height, k32BitAlpha, flags), context_(context) {
  // The link needs its way back to this buffer before it joins the list. A context without a list
  // leaves the buffer unlisted.
  link_.buffer = this;
  if (GLResourceList* list = context.resources()) link_.link(*list);
}

GLPixelBuffer::~GLPixelBuffer() {
  releaseGLTexture();
  std::free(upload_);
  link_.unlink();
}

bool GLPixelBuffer::createGLTexture() {
  const int32_t w = width(), h = height();
  // An empty buffer counts as success but has no texture, so a later bind answers false.
  if (w == 0 || h == 0) return true;
  if (w < 0 || h < 0) return false;
  const int32_t maxSize = context_.maxTextureSize();
  if (w > maxSize || h > maxSize) return false;
  const bool pot = context_.powerOfTwoTextures();
  const int32_t tw = paddedTextureSize(w, pot), th = paddedTextureSize(h, pot);
  if (tw == 0 || th == 0 || tw > maxSize || th > maxSize) return false;
  if (!context_.makeCurrent()) return false;
  const GlApi& gl = context_.gl();
  if (context_.contextKind() == 1 && gl.getString) {
    const uint8_t* ext = gl.getString(kGlExtensionsString);
    if (ext && glHasExtension(reinterpret_cast<const char*>(ext), "GL_APPLE_texture_format_BGRA8888")) {
      uploadFormat_ = kGlBgra;
    }
  }
  if (!texture_) {
    gl.genTextures(1, &texture_);
    if (!texture_) return false;
  }
  // Clears errors left by earlier calls, so that the check after texImage2D sees only its own.
  context_.drainErrors();
  textureWidth_ = tw;
  textureHeight_ = th;
  gl.bindTexture(kGlTexture2D, texture_);
  gl.pixelStorei(kGlUnpackAlignment, 4);
  const GLenum type = (PixelBuffer::flags() & kGlBuffer16Bit) ? kGlUnsignedShort4444 : kGlUnsignedByte;
  const GLenum allocateAs = storageFormat_ == kGlBgra ? kGlBgra : uploadFormat_;
  gl.texImage2D(kGlTexture2D, 0, static_cast<GLint>(storageFormat_), tw, th, 0, allocateAs, type, nullptr);
  const bool ok = context_.drainErrors() == kGlNoError;
  if (ok) {
    gl.texParameteri(kGlTexture2D, kGlTextureMinFilter, filter_);
    gl.texParameteri(kGlTexture2D, kGlTextureMagFilter, filter_);
    gl.texParameteri(kGlTexture2D, kGlTextureWrapS, kGlClampToEdge);
    gl.texParameteri(kGlTexture2D, kGlTextureWrapT, kGlClampToEdge);
  }
  gl.bindTexture(kGlTexture2D, 0);
  return ok;
}

void GLPixelBuffer::keepTexture(GLuint texture, std::vector<uint8_t>& into) {
  // A second release (the context configures again) keeps what the first read.
  if (!texture) return;
  // An empty vector means nothing was kept, so it is emptied before anything can fail.
  into.clear();
  if (textureWidth_ < 1 || textureHeight_ < 1 || !context_.makeCurrent()) return;
  into.resize(size_t(textureWidth_) * size_t(textureHeight_) * 4);
  if (!context_.readTexture(texture, textureWidth_, textureHeight_, into.data())) into.clear();
}

bool GLPixelBuffer::restoreTexture(GLuint texture, std::vector<uint8_t>& from) {
  // Takes the kept texels away from the member, so they are used at most once whatever happens
  // next.
  std::vector<uint8_t> texels = std::move(from);
  from.clear();
  // Having nothing to put back, or texels of another size, is not a failure: the texture just
  // stays as it was created.
  if (!texture || texels.size() != size_t(textureWidth_) * size_t(textureHeight_) * 4) return true;
  if (!context_.makeCurrent()) return false;
  const GLenum type = (PixelBuffer::flags() & kGlBuffer16Bit) ? kGlUnsignedShort4444 : kGlUnsignedByte;
  const int64_t count = int64_t(textureWidth_) * textureHeight_;
  // Packs in place, with the same memory as source and destination.
  if (!packTexels(uploadFormat_, type, texels.data(), count, texels.data())) return true;
  const GlApi& gl = context_.gl();
  context_.drainErrors();
  gl.bindTexture(kGlTexture2D, texture);
  // Packed 4444 texels take two bytes, so rows are only sure to be aligned to 2.
  gl.pixelStorei(kGlUnpackAlignment, 2);
  gl.texSubImage2D(kGlTexture2D, 0, 0, 0, textureWidth_, textureHeight_, uploadFormat_, type, texels.data());
  gl.bindTexture(kGlTexture2D, 0);
  return context_.drainErrors() == kGlNoError;
}

void GLPixelBuffer::keepPixels() { keepTexture(texture_, kept_); }

bool GLPixelBuffer::restorePixels() { return restoreTexture(texture_, kept_); }

void GLPixelBuffer::releaseGLTexture() {
  // If the context cannot be made current, the delete call is skipped, but the name is forgotten
  // all the same.
  if (texture_ && context_.makeCurrent()) context_.gl().deleteTextures(1, &texture_);
  texture_ = 0;
  textureWidth_ = textureHeight_ = 0;
}

bool GLPixelBuffer::mapBits(const SRECT& r) {
  if (!texture_ || (PixelBuffer::flags() & kGlBufferNoStorage)) return false;
  const int64_t rowBytes = (int64_t(r.xmax) - r.xmin) * 4;
  const int64_t bytes = rowBytes * (int64_t(r.ymax) - r.ymin);
  if (rowBytes <= 0 || bytes <= 0 || bytes > std::numeric_limits<int32_t>::max()) return false;
  std::free(upload_);
  // The memory starts unset and the texture is not read back. As commit uploads the whole
  // rectangle, the user of the lock has to write each pixel in it.
  upload_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
  if (!upload_) return false;
  // Pixel (x, y) of the rectangle at bits + y * rowBytes + x * 4, while the
  // buffer holds the rectangle alone.
  const intptr_t origin = reinterpret_cast<intptr_t>(upload_) - intptr_t(r.xmin) * 4 - intptr_t(r.ymin) * rowBytes;
  // The base pointer is shifted so that callers can use buffer coordinates. For x 8 to 24 and y 4
  // to 12 a row is 64 bytes and the base lies 4 * 64 + 8 * 4 = 288 bytes before upload_, so pixel
  // (8, 4) falls on its first byte.
  setStorage(reinterpret_cast<uint8_t*>(origin), static_cast<int32_t>(rowBytes), upload_ + bytes);
  return true;
}

void GLPixelBuffer::commit(int32_t mode) {
  if (!upload_) return;
  const SRECT& r = lockedRect();
  if (mode != kCommitDiscard && texture_ && context_.makeCurrent()) {
    const GlApi& gl = context_.gl();
    gl.bindTexture(kGlTexture2D, texture_);
    gl.pixelStorei(kGlUnpackAlignment, 4);
    gl.texSubImage2D(kGlTexture2D, 0, r.xmin, r.ymin, r.xmax - r.xmin, r.ymax - r.ymin, uploadFormat_,
                     kGlUnsignedByte, upload_);
    gl.bindTexture(kGlTexture2D, 0);
    ++uploads_;
  }
  // Runs for a discarded lock too, so the storage pointers never outlast the memory.
  std::free(upload_);
  upload_ = nullptr;
  setStorage(nullptr, 0, nullptr);
}

bool GLPixelBuffer::bind(TextureContext&, int32_t unit, int32_t, int32_t filter) {
  if (!texture_) return false;
  const GlApi& gl = context_.gl();
  gl.activeTexture(kGlTexture0 + static_cast<GLenum>(unit));
  gl.bindTexture(kGlTexture2D, texture_);
  const GLint wanted = filter == kFilterLinear ? kGlLinear : kGlNearest;
  // The filter belongs to the texture object and survives unbinding, so it is sent only when it
  // changes.
  if (wanted != filter_) {
    gl.texParameteri(kGlTexture2D, kGlTextureMagFilter, wanted);
    gl.texParameteri(kGlTexture2D, kGlTextureMinFilter, wanted);
    filter_ = wanted;
    ++filterChanges_;
  }
  return true;
}

void GLPixelBuffer::unbind(TextureContext&, int32_t unit) {
  context_.gl().activeTexture(kGlTexture0 + static_cast<GLenum>(unit));
  context_.gl().bindTexture(kGlTexture2D, 0);
}

uint32_t GLPixelBuffer::flags(TextureContext&) const {
  // Padding makes the texture larger than the picture: 40x70 in 64x96 sets the inset flag, 32x32
  // does not.
  const bool inset = textureWidth_ != width() || textureHeight_ != height();
  return kTextureRender | (inset ? kTextureInset : 0u);
}

}  // namespace tq::gles
