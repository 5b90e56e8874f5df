/*
 * Keeps a GL texture copy of a bitmap image and sees that its name is deleted by the renderer that
 * made it. textureFor publishes the renderer in a thread-local for the length of the image's
 * upload call, and the texture's methods read it from there. Names that are no longer wanted go
 * into a mutex-guarded queue tagged with the owner's id, which deleteQueued empties for one
 * renderer at a time.
 */
#include "render/gles/image_textures.h"

#include <algorithm>
#include <atomic>

#include "render/gles/gl_renderer.h"

namespace tq::gles {

namespace {

// The renderer a copy is being made or bound for, set around the image's
// upload call on the drawing thread (the seam passes no context through).
thread_local GLRenderer* tDrawingRenderer = nullptr;

}  // namespace

// Holds one name together with the id of the renderer that made it. The two belong together: a
// name means nothing in another renderer's context, so they are checked as a pair before use.
class GLImageTexture final : public ImageTexture {
 public:
  GLImageTexture(ImageTextureRegistry& registry, BitmapImage* image) : registry_(registry), image_(image) {}
  ~GLImageTexture() override {
    // No GL call is made here, since the image may be freed while the owner's context is not
    // current. The name is left for deleteQueued instead.
    if (name_) registry_.queue(owner_, name_);
  }

  void pixelsChanged(const SRECT*) override { stale_ = true; }
  void lockForWrite() override { stale_ = true; }
  // Outside textureFor there is normally no drawing renderer, and the answer is then false. A copy
  // made by renderer 1 is also not current for renderer 2, even if the pixels are unchanged.
  bool isCurrent() override {
    return !stale_ && name_ && tDrawingRenderer && owner_ == tDrawingRenderer->id();
  }
  bool bind(intptr_t, intptr_t) override {
    GLRenderer* r = tDrawingRenderer;
    if (!r || !name_ || owner_ != r->id()) return false;
    r->gl().activeTexture(kGlTexture0);
    r->gl().bindTexture(kGlTexture2D, name_);
    return true;
  }
  // Makes only the name and records the size; the storage itself comes from texImage2D in upload,
  // which must therefore follow. A limit of zero or less means no size check.
  bool allocate(int32_t width, int32_t height, int32_t) override {
    GLRenderer* r = tDrawingRenderer;
    if (!r || width <= 0 || height <= 0) return false;
    const int32_t limit = r->maxTextureSize();
    if (limit > 0 && (width > limit || height > limit)) return false;
    // The old name cannot be deleted from this renderer, so it is queued for its owner. As only
    // one name is held, each allocate for a different renderer gives up the previous copy.
    if (name_ && owner_ != r->id()) {
      registry_.queue(owner_, name_);
      name_ = 0;
    }
    if (!name_) {
      r->gl().genTextures(1, &name_);
      owner_ = r->id();
    }
    width_ = width, height_ = height;
    return name_ != 0;
  }
  // Premultiplied R G B A rows through the image's own pixel reader (any
  // format, colour tables included), as the rasterizer reads them.
  bool upload(int32_t, int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t, const uint32_t*) override {
    // The arguments are ignored: the size is the one allocate recorded and the pixels come from
    // the image, so the whole picture is replaced each time.
    GLRenderer* r = tDrawingRenderer;
    if (!r || !name_) return false;
    const int32_t w = width_, h = height_;
    // Widening to size_t first avoids int32_t overflow: 32768 x 16384 pixels at 4 bytes is already
    // 2^31.
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* o = rgba.data() + size_t(y) * size_t(w) * 4;
      for (int32_t x = 0; x < w; ++x, o += 4) {
        const ExpandedPixel p = image_->pixel(x, y);
        // The cast alone would wrap, turning a channel of 256 into 0 instead of 255.
        o[0] = uint8_t(std::min<int>(p.red, 255)), o[1] = uint8_t(std::min<int>(p.green, 255));
        o[2] = uint8_t(std::min<int>(p.blue, 255)), o[3] = uint8_t(std::min<int>(p.alpha, 255));
      }
    }
    const GlApi& gl = r->gl();
    gl.activeTexture(kGlTexture0);
    gl.bindTexture(kGlTexture2D, name_);
    // The alignment is context-wide state that other code may have changed. Left at 8, a 3-pixel
    // row of 12 bytes would be read as 16 and the rows would skew.
    gl.pixelStorei(kGlUnpackAlignment, 1);
    gl.texImage2D(kGlTexture2D, 0, GLint(kGlRgba), w, h, 0, kGlRgba, kGlUnsignedByte, rgba.data());
    stale_ = false;
    ++registry_.uploads_;
    return true;
  }
  bool inUseBy(const void*) override { return false; }
  void refreshInUse() override {}
  void refreshIdle() override {}
  void forward(intptr_t, intptr_t) override {}
  GLuint name() const { return name_; }

 private:
  ImageTextureRegistry& registry_;
  BitmapImage* image_;
  GLuint name_ = 0;
  uint64_t owner_ = 0;
  int32_t width_ = 0, height_ = 0;
  // Starts true, so a new texture does not count as current before its first upload.
  std::atomic<bool> stale_{true};
};

ImageTextureRegistry& ImageTextureRegistry::instance() {
  // Never destroyed: images freed during exit still queue their names.
  static ImageTextureRegistry* registry = new ImageTextureRegistry;
  return *registry;
}

ImageTexture* ImageTextureRegistry::makeTexture(BitmapImage* image) { return new GLImageTexture(*this, image); }

GLuint ImageTextureRegistry::textureFor(GLRenderer& renderer, BitmapImage& image) {
  // An image already tied to another texture context is left alone, and 0 tells the caller there
  // is no texture.
  if (image.textureContext() && image.textureContext() != this) return 0;
  // The previous value is put back rather than null, so a nested call does not take the renderer
  // away from the outer one.
  GLRenderer* const outer = tDrawingRenderer;
  tDrawingRenderer = &renderer;
  const bool ok = image.uploadTexture(this, 0, 0, BitmapImage::textureFormatCode(image.format()));
  tDrawingRenderer = outer;
  if (!ok) return 0;
  auto* t = dynamic_cast<GLImageTexture*>(image.texture());
  return t ? t->name() : 0;
}

void ImageTextureRegistry::rendererMade(uint64_t id) {
  std::lock_guard<std::mutex> hold(mutex_);
  live_.push_back(id);
}

// Names still queued for this id are forgotten, not deleted, so a last deleteQueued has to come
// before this. Names queued later are dropped because the id is no longer live.
void ImageTextureRegistry::rendererGone(uint64_t id) {
  std::lock_guard<std::mutex> hold(mutex_);
  live_.erase(std::remove(live_.begin(), live_.end(), id), live_.end());
  queued_.erase(std::remove_if(queued_.begin(), queued_.end(), [&](const auto& q) { return q.first == id; }),
                queued_.end());
}

void ImageTextureRegistry::queue(uint64_t owner, GLuint name) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The check and the append share one lock, so the renderer cannot go away between them and leave
  // a name nobody collects.
  if (std::find(live_.begin(), live_.end(), owner) != live_.end()) queued_.emplace_back(owner, name);
}

// Needs the context of renderer id to be current. With (1, 7), (2, 7) and (1, 9) queued, id 1
// deletes 7 and 9 and leaves the other 7 to renderer 2. The names are moved out under the lock and
// deleted after it is released, so other threads do not wait on GL.
void ImageTextureRegistry::deleteQueued(uint64_t id, const GlApi& gl) {
  std::vector<GLuint> names;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto it = queued_.begin(); it != queued_.end();) {
      if (it->first == id) {
        names.push_back(it->second);
        it = queued_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (!names.empty() && gl.deleteTextures) gl.deleteTextures(GLsizei(names.size()), names.data());
}

}  // namespace tq::gles
