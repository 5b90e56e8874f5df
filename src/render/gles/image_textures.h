// Bitmap textures kept across frames: the GPU copy of an image
// (BitmapImage's ImageTexture seam), uploaded when first drawn and again
// only after its pixels changed (the image tells its copy through
// bitsChanged, from any writer).
//
// Images live as long as script and movie objects keep them, which can be
// longer than any renderer, and may be freed on another thread. So the
// image's texture context is one registry per process that never goes
// away: a copy freed anywhere queues its GL name there, and the renderer
// that made it deletes the queued names on its own thread at its next
// frame; names of a renderer that is gone are dropped (its context took
// them). A copy bound by another renderer than the one that made it is
// uploaded again for that one.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "surface/image/bitmap_image.h"
#include "surface/image/image_texture.h"
#include "render/gles/gl_api.h"

namespace tq::gles {

class GLRenderer;

class ImageTextureRegistry final : public tq::TextureContext {
 public:
  static ImageTextureRegistry& instance();

  // The texture of the image's pixels for renderer (made or refreshed as
  // needed, bound on unit 0); 0 when there is none (no pixels, above the
  // texture size, a failed upload). uploads counts the uploads made.
  GLuint textureFor(GLRenderer& renderer, BitmapImage& image);

  // A renderer comes and goes (ids of GLRenderer).
  void rendererMade(uint64_t id);
  void rendererGone(uint64_t id);
  // Deletes the queued names of the renderer (GL current).
  void deleteQueued(uint64_t id, const GlApi& gl);
  // Uploads made for any renderer since the process started.
  int64_t uploads() const { return uploads_; }

  // ---- tq::TextureContext ----
  void registerImage(BitmapImage*) override {}
  void forgetImage(BitmapImage*) override {}
  ImageTexture* makeTexture(BitmapImage* image) override;
  ResourceTracker* tracker() override { return nullptr; }
  uint32_t formatFlags(int32_t) override { return 0; }

 private:
  friend class GLImageTexture;
  ImageTextureRegistry() = default;
  void queue(uint64_t owner, GLuint name);

  std::mutex mutex_;
  std::vector<uint64_t> live_;
  std::vector<std::pair<uint64_t, GLuint>> queued_;
  int64_t uploads_ = 0;  // the renderers' thread only
};

}  // namespace tq::gles
