#include "render/gles/gl_texture.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace tq::gles {
namespace {

// Conversion buffers and storage stay below 2 GiB.
constexpr int64_t kMaxTextureBytes = std::numeric_limits<int32_t>::max();

int64_t storedBytes(int64_t w, int64_t h, int32_t bitsPerPixel) { return (w * bitsPerPixel + 7) / 8 * h; }

}  // namespace

GLTexture::GLTexture(TextureContext& context, TextureSource* owner) : context_(context), owner_(owner) {
  if (GLResourceList* list = context.resources()) link(*list);
}

GLTexture::~GLTexture() = default;

bool GLTexture::allocate(int32_t width, int32_t height, int32_t row) {
  if (!context_.makeCurrent()) return false;
  if (width < 1 || height < 1 || row < 0 || row >= kFormatRows) {
    releaseGL(false);
    return false;
  }
  const FormatTable& table = context_.formats();
  const int32_t stored = table[row].storedAs;
  if (name_ && stored == storedAs_ && width == requestedWidth_ && height == requestedHeight_) return true;
  const int32_t maxSize = std::max(1, context_.maxTextureSize());
  const int32_t w = std::min(width, maxSize), h = std::min(height, maxSize);
  const TextureFormat& f = table[stored];
  if (storedBytes(w, h, f.bitsPerPixel) > kMaxTextureBytes) {
    releaseGL(false);
    return false;
  }
  const GlApi& gl = context_.gl();
  if (!name_) {
    gl.genTextures(1, &name_);
    if (!name_) return false;
  }
  while (gl.getError() != kGlNoError) {
  }
  requestedWidth_ = width;
  requestedHeight_ = height;
  width_ = w;
  height_ = h;
  storedAs_ = stored;
  lostRow_ = row;
  lostWidth_ = width;
  lostHeight_ = height;
  gl.bindTexture(kGlTexture2D, name_);
  gl.texImage2D(kGlTexture2D, 0, static_cast<GLint>(f.internalFormat), w, h, 0, f.format, f.type, nullptr);
  gl.texParameteri(kGlTexture2D, kGlTextureMinFilter, filter_);
  gl.texParameteri(kGlTexture2D, kGlTextureMagFilter, filter_);
  gl.texParameteri(kGlTexture2D, kGlTextureWrapS, kGlClampToEdge);
  gl.texParameteri(kGlTexture2D, kGlTextureWrapT, kGlClampToEdge);
  gl.bindTexture(kGlTexture2D, 0);
  if (gl.getError() != kGlNoError) {
    releaseGL(false);
    return false;
  }
  return true;
}

bool GLTexture::upload(int32_t x, int32_t y, int32_t width, int32_t height, const void* pixels,
                       int64_t rowBytes, int32_t sourceRow, const uint8_t* palette) {
  if (!pixels || !name_ || sourceRow < 0 || sourceRow >= kFormatRows) return false;
  if (x < 0 || y < 0 || width < 1 || height < 1 || int64_t(x) + width > requestedWidth_ ||
      int64_t(y) + height > requestedHeight_)
    return false;
  const FormatTable& table = context_.formats();
  const TextureFormat& src = table[sourceRow];
  const TextureFormat& dst = table[storedAs_];
  const int64_t packed = (int64_t(width) * src.bitsPerPixel + 7) / 8;
  if (rowBytes < packed) return false;
  if (!context_.makeCurrent()) return false;

  // The region in texture pixels (integer scaling when clamped).
  const bool clamped = width_ != requestedWidth_ || height_ != requestedHeight_;
  int32_t tx = x, ty = y, tw = width, th = height;
  if (clamped) {
    tx = static_cast<int32_t>(int64_t(x) * width_ / requestedWidth_);
    ty = static_cast<int32_t>(int64_t(y) * height_ / requestedHeight_);
    tw = static_cast<int32_t>((int64_t(x) + width) * width_ / requestedWidth_) - tx;
    th = static_cast<int32_t>((int64_t(y) + height) * height_ / requestedHeight_) - ty;
    if (tw < 1 || th < 1) return true;  // the region shrinks to nothing
  }
  const bool rowsPacked = rowBytes == packed;
  // Rows can be unpacked in place only at a whole number of pixels.
  const bool rowsInPlace =
      rowsPacked || (context_.canSetRowLength() && src.bitsPerPixel % 8 == 0 && rowBytes % (src.bitsPerPixel / 8) == 0);
  const bool convert = sourceRow != storedAs_ || clamped || dst.alwaysConvert || !rowsInPlace ||
                       src.bitsPerPixel % 8 != 0;
  const GlApi& gl = context_.gl();
  const void* data = pixels;
  int64_t dataRowBytes = rowBytes;
  std::unique_ptr<uint8_t[]> buffer;
  bool rowLengthSet = false;
  if (convert) {
    dataRowBytes = (int64_t(tw) * dst.bitsPerPixel + 7) / 8;
    const int64_t bytes = dataRowBytes * th;
    if (bytes > kMaxTextureBytes) return false;
    buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]());
    if (!buffer) return false;
    if (sourceRow == storedAs_ && !dst.alwaysConvert) {
      // The same layout (padded rows or a clamped texture): pixels are moved
      // as they are, so no dither or expansion touches them.
      const auto* in = static_cast<const uint8_t*>(pixels);
      const int32_t size = dst.bitsPerPixel / 8;
      for (int64_t i = 0; i < th; ++i) {
        const uint8_t* s = in + (i * height / th) * rowBytes;
        uint8_t* d = buffer.get() + i * dataRowBytes;
        for (int64_t j = 0; j < tw; ++j) std::memcpy(d + j * size, s + (j * width / tw) * size, size_t(size));
      }
    } else {
      auto from = makePixelLayout(sourceRow, static_cast<uint8_t*>(const_cast<void*>(pixels)), rowBytes, width,
                                  height, palette);
      auto to = makePixelLayout(storedAs_, buffer.get(), dataRowBytes, tw, th, nullptr, true);
      if (!from || !to) return false;
      convertPixels(*from, *to);
    }
    data = buffer.get();
    ++stats_.conversions;
  } else if (!rowsPacked) {
    gl.pixelStorei(kGlUnpackRowLength, static_cast<GLint>(rowBytes * 8 / src.bitsPerPixel));
    rowLengthSet = true;
  }
  stats_.lastAlignment = unpackAlignment(data, dataRowBytes);
  gl.pixelStorei(kGlUnpackAlignment, stats_.lastAlignment);
  while (gl.getError() != kGlNoError) {
  }
  gl.bindTexture(kGlTexture2D, name_);
  if (tx == 0 && ty == 0 && tw == width_ && th == height_) {
    gl.texImage2D(kGlTexture2D, 0, static_cast<GLint>(dst.internalFormat), tw, th, 0, dst.format, dst.type, data);
    ++stats_.wholeUploads;
  } else {
    gl.texSubImage2D(kGlTexture2D, 0, tx, ty, tw, th, dst.format, dst.type, data);
    ++stats_.subUploads;
  }
  const bool ok = gl.getError() == kGlNoError;
  if (rowLengthSet) gl.pixelStorei(kGlUnpackRowLength, 0);
  gl.bindTexture(kGlTexture2D, 0);
  bound_ = false;
  return ok;
}

bool GLTexture::bind(int32_t unit, int32_t filter) {
  if (!context_.makeCurrent() || !name_) return false;
  const GlApi& gl = context_.gl();
  gl.activeTexture(kGlTexture0 + static_cast<GLenum>(unit));
  gl.bindTexture(kGlTexture2D, name_);
  const GLint wanted = filter == kFilterLinear ? kGlLinear : kGlNearest;
  if (wanted != filter_) {
    gl.texParameteri(kGlTexture2D, kGlTextureMinFilter, wanted);
    gl.texParameteri(kGlTexture2D, kGlTextureMagFilter, wanted);
    filter_ = wanted;
  }
  bound_ = true;
  return true;
}

void GLTexture::unbind(int32_t unit) {
  if (!bound_) return;
  if (context_.makeCurrent()) {
    context_.gl().activeTexture(kGlTexture0 + static_cast<GLenum>(unit));
    context_.gl().bindTexture(kGlTexture2D, 0);
  }
  bound_ = false;
}

void GLTexture::releaseGL(bool keepName) {
  if (name_ && !keepName && context_.makeCurrent()) context_.gl().deleteTextures(1, &name_);
  name_ = 0;
  bound_ = false;
  storedAs_ = kNoFormat;
  width_ = height_ = requestedWidth_ = requestedHeight_ = 0;
  filter_ = kGlNearest;
}

bool GLTexture::restoreGL() {
  // Storage again at the size last asked for (the owner uploads its pixels).
  if (lostRow_ == kNoFormat || name_) return true;
  return allocate(lostWidth_, lostHeight_, lostRow_);
}

uint64_t GLTexture::byteSize() const {
  if (!name_) return 0;
  // Rows padded to 4 bytes, as the driver lays them out.
  const int64_t row = (int64_t(width_) * context_.formats()[storedAs_].bitsPerPixel + 7) / 8;
  return static_cast<uint64_t>((row + 3) / 4 * 4 * height_);
}

}  // namespace tq::gles
