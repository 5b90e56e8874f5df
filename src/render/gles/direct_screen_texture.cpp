/*
 * Moves software-painted pixels from a CPU copy into a GL texture, one locked rectangle at a time.
 * Creation allocates the copy but leaves the storage pointer null; mapBits() points it at the
 * locked rectangle, and commit() uploads those bytes and clears it again. A bitmap context borrows
 * the same memory, so it is dropped before the copy is uploaded or freed. With no copy, storage
 * mapped from elsewhere is uploaded as whole rows.
 */
#include "render/gles/direct_screen_texture.h"

#include <cstdlib>
#include <limits>

#include "render/gles/gl_display_context.h"

namespace tq::gles {

DirectScreenTexture::DirectScreenTexture(TextureContext& context, PixelLockOwner* lockOwner,
                                         int32_t width, int32_t height, uint32_t flags,
                                         GLDisplayHost* spans)
    : GLPixelBuffer(context, lockOwner, width, height, flags), spans_(spans) {}

namespace cg = standin::coregraphics;

// The copy is freed here because a base destructor can no longer reach this class's
// releaseGLTexture() override.
DirectScreenTexture::~DirectScreenTexture() {
  dropBitmapContext();
  if (space_) cg::CGColorSpaceRelease(space_);
  releaseGLTexture();
}

cg::CGContextRef DirectScreenTexture::bitmapContext() {
  // An existing context is returned as it is, so repeated calls within one lock share it.
  if (bitmap_ || !(PixelBuffer::flags() & kBitmapContextFlag) || !cpu_ || !bits()) return bitmap_;
  const SRECT& r = lockedRect();
  if (!space_) space_ = cg::CGColorSpaceCreateDeviceRGB();
  // The packed rectangle at the start of the copy, rows of the locked width.
  bitmap_ = cg::CGBitmapContextCreate(cpu_, size_t(r.xmax - r.xmin), size_t(r.ymax - r.ymin), 8,
                                      size_t(rowBytes()), space_,
                                      cg::kCGBitmapByteOrder32Little | cg::kCGImageAlphaNoneSkipFirst);
  return bitmap_;
}

void DirectScreenTexture::dropBitmapContext() {
  if (bitmap_) cg::CGContextRelease(bitmap_);
  bitmap_ = nullptr;
}

bool DirectScreenTexture::createGLTexture() {
  if (!GLPixelBuffer::createGLTexture()) return false;
  if (width() <= 0 || height() <= 0) return true;
  if (storage()) return cpu_ != nullptr;  // bits mapped: the copy stays as it is
  // Widened to 64 bits before multiplying, so the limit check sees the true size: 100 x 50 gives
  // 20,000 bytes.
  const int64_t bytes = int64_t(width()) * height() * 4;
  if (bytes > std::numeric_limits<int32_t>::max()) return false;
  std::free(cpu_);
  cpu_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
  if (!cpu_) return false;
  // No pixel is addressable until a lock; only the end of the copy is recorded.
  setStorage(nullptr, 0, cpu_ + bytes);
  return true;
}

void DirectScreenTexture::releaseGLTexture() {
  dropBitmapContext();
  if (cpu_) {
    std::free(cpu_);
    cpu_ = nullptr;
    setStorage(nullptr, 0, nullptr);
  }
  GLPixelBuffer::releaseGLTexture();
}

int64_t DirectScreenTexture::byteSize() const {
  if (cpu_) return int64_t(width()) * height() * 4;
  return storage() ? int64_t(height()) * rowBytes() : 0;
}

bool DirectScreenTexture::mapBits(const SRECT& r) {
  if (spans_) spans_->beginSpan(".rend.gl.lock", false);
  if (cpu_) {
    // The locked rectangle packed at the start of the copy: pixel (x, y) at
    // bits + y * rowBytes + x * 4.
    const int64_t rowBytes = (int64_t(r.xmax) - r.xmin) * 4;
    // Whole-screen coordinates need an origin that may lie before the allocation, hence integer
    // arithmetic. For x 10 to 30 and y 20 to 25, rows are 80 bytes and the origin is cpu_ - 40 -
    // 1600; pixel (10, 20) adds 1640 and lands on cpu_.
    const intptr_t origin = reinterpret_cast<intptr_t>(cpu_) - intptr_t(r.xmin) * 4 -
                            intptr_t(r.ymin) * rowBytes;
    setStorage(reinterpret_cast<uint8_t*>(origin), static_cast<int32_t>(rowBytes),
               cpu_ + int64_t(width()) * height() * 4);
  }
  const bool mapped = storage() != nullptr;
  if (spans_) spans_->endSpan(".rend.gl.lock");
  return mapped;
}

void DirectScreenTexture::commit(int32_t mode) {
  dropBitmapContext();  // the memory is the context's only while locked
  if (!texture_ || mode == kCommitDiscard) return;
  if (spans_) spans_->beginSpan(".rend.gl.unlock", false);
  const SRECT& r = lockedRect();
  if (context_.makeCurrent()) {
    const GlApi& gl = context_.gl();
    gl.bindTexture(kGlTexture2D, texture_);
    gl.pixelStorei(kGlUnpackAlignment, 4);
    if (cpu_) {
      gl.texSubImage2D(kGlTexture2D, 0, r.xmin, r.ymin, r.xmax - r.xmin, r.ymax - r.ymin,
                       uploadFormat_, kGlUnsignedByte, cpu_);
      // The origin fits only the rectangle just uploaded, so it is cleared while the end is kept.
      setStorage(nullptr, 0, bitsEnd());
      ++uploads_;
    } else if (uint8_t* bits = storage()) {
      // Memory mapped from elsewhere: whole rows of the locked band.
      gl.texSubImage2D(kGlTexture2D, 0, 0, r.ymin, width(), r.ymax - r.ymin, uploadFormat_,
                       kGlUnsignedByte, bits + int64_t(rowBytes()) * r.ymin);
      ++uploads_;
    }
    gl.bindTexture(kGlTexture2D, 0);
  }
  if (spans_) spans_->endSpan(".rend.gl.unlock");
}

}  // namespace tq::gles
