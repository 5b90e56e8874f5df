#include "render/gles/gl_texture.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "render/gles/blit_programs.h"
#include "render/gles/gl_display_context.h"
#include "render/gles/gl_errors.h"
#include "render/gles/render_target.h"

namespace tq::gles {
namespace {

// Conversion buffers and storage stay below 2 GiB.
constexpr int64_t kMaxTextureBytes = std::numeric_limits<int32_t>::max();

int64_t storedBytes(int64_t w, int64_t h, int32_t bitsPerPixel) { return (w * bitsPerPixel + 7) / 8 * h; }

}  // namespace

GLenum TextureContext::drainErrors() { return drainGlErrors(gl()); }

bool TextureContext::readTexture(GLuint texture, int32_t width, int32_t height, uint8_t* rgba) {
  if (!texture || width < 1 || height < 1 || !rgba || !makeCurrent()) return false;
  const GlApi& g = gl();
  GLuint fbo = 0;
  g.genFramebuffers(1, &fbo);
  if (!fbo) return false;
  g.bindFramebuffer(kGlFramebuffer, fbo);
  g.framebufferTexture2D(kGlFramebuffer, kGlColorAttachment0, kGlTexture2D, texture, 0);
  const bool ok = g.checkFramebufferStatus(kGlFramebuffer) == kGlFramebufferComplete;
  if (ok) {
    g.pixelStorei(kGlPackAlignment, 4);
    g.readPixels(0, 0, width, height, kGlRgba, kGlUnsignedByte, rgba);
  }
  g.bindFramebuffer(kGlFramebuffer, 0);
  g.deleteFramebuffers(1, &fbo);
  return ok && g.getError() == kGlNoError;
}

int32_t packTexels(GLenum format, GLenum type, const uint8_t* in, int64_t count, uint8_t* out) {
  if (type == kGlUnsignedByte) {
    switch (format) {
      case kGlRgba:
        if (out != in) std::memmove(out, in, size_t(count) * 4);
        return 4;
      case kGlBgra:
        for (int64_t i = 0; i < count; ++i, in += 4, out += 4) {
          const uint8_t r = in[0], g = in[1], b = in[2], a = in[3];
          out[0] = b;
          out[1] = g;
          out[2] = r;
          out[3] = a;
        }
        return 4;
      case kGlRgb:
        for (int64_t i = 0; i < count; ++i, in += 4, out += 3) std::memmove(out, in, 3);
        return 3;
      case kGlAlpha:
        for (int64_t i = 0; i < count; ++i, in += 4) *out++ = in[3];
        return 1;
      default: return 0;
    }
  }
  // GL widens an n-bit field to round(v * 255 / (2^n - 1)); the top n bits
  // of that are v again.
  auto* o = reinterpret_cast<uint16_t*>(out);
  for (int64_t i = 0; i < count; ++i, in += 4) {
    uint16_t v;
    switch (type) {
      case kGlUnsignedShort4444: v = uint16_t((in[0] >> 4) << 12 | (in[1] >> 4) << 8 | (in[2] >> 4) << 4 | in[3] >> 4); break;
      case kGlUnsignedShort5551: v = uint16_t((in[0] >> 3) << 11 | (in[1] >> 3) << 6 | (in[2] >> 3) << 1 | in[3] >> 7); break;
      case kGlUnsignedShort565: v = uint16_t((in[0] >> 3) << 11 | (in[1] >> 2) << 5 | in[2] >> 3); break;
      default: return 0;
    }
    std::memcpy(o + i, &v, 2);
  }
  return 2;
}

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
  context_.drainErrors();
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
  if (context_.drainErrors() != kGlNoError) {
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
  context_.drainErrors();
  gl.bindTexture(kGlTexture2D, name_);
  if (tx == 0 && ty == 0 && tw == width_ && th == height_) {
    gl.texImage2D(kGlTexture2D, 0, static_cast<GLint>(dst.internalFormat), tw, th, 0, dst.format, dst.type, data);
    ++stats_.wholeUploads;
  } else {
    gl.texSubImage2D(kGlTexture2D, 0, tx, ty, tw, th, dst.format, dst.type, data);
    ++stats_.subUploads;
  }
  const bool ok = context_.drainErrors() == kGlNoError;
  if (rowLengthSet) gl.pixelStorei(kGlUnpackRowLength, 0);
  gl.bindTexture(kGlTexture2D, 0);
  bound_ = false;
  return ok;
}

namespace {

// A rectangle of requested pixels in texture pixels (a clamped texture is
// smaller than what it was asked for), clipped to the texture.
SRECT toTexturePixels(const SRECT& r, int32_t requestedW, int32_t requestedH, int32_t w, int32_t h,
                      bool clip = true) {
  // Unclipped, the sides stay within GL's viewport range of this host.
  const int64_t lo = clip ? 0 : -(int64_t(1) << 24), hiX = clip ? w : int64_t(1) << 24,
                hiY = clip ? h : int64_t(1) << 24;
  auto sx = [&](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v * w / requestedW, lo, hiX)); };
  auto sy = [&](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v * h / requestedH, lo, hiY)); };
  return SRECT{sx(r.xmin), sx(r.xmax), sy(r.ymin), sy(r.ymax)};
}

}  // namespace

bool GLTexture::fillWithColour(LayerPool& layers, const SRECT& rect, uint32_t argb) {
  GLDisplayContext& context = layers.context();
  if (context_.displayContext() != &context || !name_ || !context.makeCurrent()) return false;
  const SRECT r = toTexturePixels(rect, requestedWidth_, requestedHeight_, width_, height_);
  if (r.xmin >= r.xmax || r.ymin >= r.ymax) return true;
  auto layer = layers.take(1, width_, height_);
  layer->setExternalTarget(name_, width_, height_);
  const bool swapped = context_.formats().isFormatSwapped(lostRow_) ||
                       (owner_ && (owner_->flags(context_) & kTextureSwapped));
  if (swapped) argb = (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | ((argb & 0xFFu) << 16);
  bool ok = layer->prepare(1);
  if (ok) {
    // Target rows run from the top, as the renderer's y-flipped output
    // sees them; the texture keeps image row y as GL row y, so the
    // rectangle is mirrored and activation mirrors it back.
    layer->pushScissor(SRECT{r.xmin, r.xmax, height_ - r.ymax, height_ - r.ymin});
    ok = layer->activate();
  }
  if (ok) {
    const GlApi& gl = context.gl();
    gl.colorMask(1, 1, 1, 1);
    gl.clearColor(float((argb >> 16) & 255) / 255.0f, float((argb >> 8) & 255) / 255.0f,
                  float(argb & 255) / 255.0f, float(argb >> 24) / 255.0f);
    gl.clear(kGlColorBufferBit);
    gl.disable(kGlScissorTest);
    ok = layer->present();
  }
  context.markAllDirty();
  layers.give(std::move(layer));
  return ok;
}

bool GLTexture::drawInto(LayerPool& layers, TextureSource& source, const SRECT& sourceRect,
                         const SRECT& destRect, bool blendDefault) {
  GLDisplayContext& context = layers.context();
  if (context_.displayContext() != &context || !name_ || !context.makeCurrent()) return false;
  const SRECT d = toTexturePixels(destRect, requestedWidth_, requestedHeight_, width_, height_);
  const int32_t sw = source.sourceWidth(), sh = source.sourceHeight();
  if (d.xmin >= d.xmax || d.ymin >= d.ymax || sourceRect.xmin >= sourceRect.xmax ||
      sourceRect.ymin >= sourceRect.ymax)
    return true;
  // A region outside the source is refused rather than stretched over
  // texels that are not there.
  if (sw < 1 || sh < 1 || sourceRect.xmin < 0 || sourceRect.ymin < 0 || sourceRect.xmax > sw ||
      sourceRect.ymax > sh)
    return false;
  auto layer = layers.take(1, width_, height_);
  layer->setExternalTarget(name_, width_, height_);
  bool ok = layer->prepare(1);
  if (ok) {
    layer->pushScissor(SRECT{0, width_, 0, height_});
    ok = layer->activate();
  }
  if (ok) ok = source.bind(context_, 0, 0, 1);
  if (ok) {
    const GlApi& gl = context.gl();
    // The whole destination places the quad; the scissor clips it to the
    // texture, so a destination partly outside keeps its scale.
    context.setViewport(toTexturePixels(destRect, requestedWidth_, requestedHeight_, width_, height_, false), 1.0f);
    if (blendDefault) {
      gl.enable(kGlBlend);
      gl.blendFunc(kGlOne, kGlOneMinusSrcAlpha);
    } else {
      gl.disable(kGlBlend);
    }
    // Image row y is texture row y on both sides (uploads start at GL row
    // 0), so the region maps straight across.
    const float region[4] = {float(sourceRect.xmin) / float(sw), float(sourceRect.ymin) / float(sh),
                             float(int64_t(sourceRect.xmax) - sourceRect.xmin) / float(sw),
                             float(int64_t(sourceRect.ymax) - sourceRect.ymin) / float(sh)};
    ok = context.blitPrograms().drawTextureRegion(0, region);
    source.unbind(context_, 0);
    gl.disable(kGlBlend);
    gl.disable(kGlScissorTest);
    ok = layer->present() && ok;
  }
  context.markAllDirty();
  layers.give(std::move(layer));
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

void GLTexture::keepPixels() {
  // A second release (the context configures again) keeps what the first read.
  if (!name_) return;
  kept_.clear();
  if (!context_.makeCurrent()) return;
  kept_.resize(size_t(width_) * size_t(height_) * 4);
  if (!context_.readTexture(name_, width_, height_, kept_.data())) kept_.clear();
}

bool GLTexture::restoreGL() {
  // Storage again at the size last asked for.
  if (lostRow_ == kNoFormat || name_) return true;
  return allocate(lostWidth_, lostHeight_, lostRow_);
}

bool GLTexture::restorePixels() {
  std::vector<uint8_t> texels = std::move(kept_);
  kept_.clear();
  if (!name_ || texels.size() != size_t(width_) * size_t(height_) * 4) return true;
  const TextureFormat& f = context_.formats()[storedAs_];
  const int32_t bytes = packTexels(f.format, f.type, texels.data(), int64_t(width_) * height_, texels.data());
  if (!bytes || !context_.makeCurrent()) return true;
  const GlApi& gl = context_.gl();
  context_.drainErrors();
  gl.pixelStorei(kGlUnpackAlignment, 1);
  gl.bindTexture(kGlTexture2D, name_);
  gl.texSubImage2D(kGlTexture2D, 0, 0, 0, width_, height_, f.format, f.type, texels.data());
  gl.bindTexture(kGlTexture2D, 0);
  return context_.drainErrors() == kGlNoError;
}

uint64_t GLTexture::byteSize() const {
  if (!name_) return 0;
  // Rows padded to 4 bytes, as the driver lays them out.
  const int64_t row = (int64_t(width_) * context_.formats()[storedAs_].bitsPerPixel + 7) / 8;
  return static_cast<uint64_t>((row + 3) / 4 * 4 * height_);
}

}  // namespace tq::gles
