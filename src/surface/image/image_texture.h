// The renderer's texture interface as an image sees it: the GPU copy of an
// image's pixels (ImageTexture) and the GPU context that makes copies and
// keeps a list of the images it has copies of (TextureContext).
//
// Only the order of calls is fixed here (BitmapImage::uploadTexture,
// prepareTexture, bitsChanged, refreshTextures). There is no hardware side
// yet: NoHardwareTextureContext makes no copies, so every upload answers
// false and the software rasterizer draws the image. The GL renderer fills
// these interfaces with real textures.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"

namespace tq {

class BitmapImage;
class ResourceTracker;

class ImageTexture {
 public:
  virtual ~ImageTexture() = default;
  // The pixels in rect (null: all) changed; the copy is stale there.
  virtual void pixelsChanged(const SRECT* rect) = 0;
  // The image is about to be written through a view.
  virtual void lockForWrite() = 0;
  virtual bool isCurrent() = 0;
  // Binds the copy for drawing; a and b pass through from the caller.
  virtual bool bind(intptr_t a, intptr_t b) = 0;
  virtual bool allocate(int32_t width, int32_t height, int32_t formatCode) = 0;
  virtual bool upload(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels,
                      int32_t rowBytes, int32_t formatCode, const uint32_t* colors) = 0;
  virtual bool inUseBy(const void* object) = 0;
  virtual void refreshInUse() = 0;
  virtual void refreshIdle() = 0;
  virtual void forward(intptr_t a, intptr_t b) = 0;
};

class TextureContext {
 public:
  virtual void registerImage(BitmapImage* image) = 0;
  virtual void forgetImage(BitmapImage* image) = 0;
  // A new GPU copy for the image, owned by the image; null when there is no
  // hardware side.
  virtual ImageTexture* makeTexture(BitmapImage* image) = 0;
  // The tracker of the context's player (uploads touch the image's entry).
  virtual ResourceTracker* tracker() = 0;
  // The renderer's flags for a format code.
  virtual uint32_t formatFlags(int32_t formatCode) = 0;

 protected:
  ~TextureContext() = default;
};

// No hardware side: no copies, no flags.
class NoHardwareTextureContext final : public TextureContext {
 public:
  explicit NoHardwareTextureContext(ResourceTracker* tracker = nullptr) : tracker_(tracker) {}
  void registerImage(BitmapImage*) override {}
  void forgetImage(BitmapImage*) override {}
  ImageTexture* makeTexture(BitmapImage*) override { return nullptr; }
  ResourceTracker* tracker() override { return tracker_; }
  uint32_t formatFlags(int32_t) override { return 0; }

 private:
  ResourceTracker* tracker_;
};

}  // namespace tq
