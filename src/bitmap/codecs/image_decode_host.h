// ImageDecodeHost: the two questions an image decoder asks its player - may
// a bitmap of this size be made, and which file version governs the player.
// The player implements it; tests, fuzz targets and tools pass a
// FixedImageDecodeHost. Decoders ask before allocating anything that the
// image's size drives.
#pragma once

#include <cstdint>

namespace tq {

class ImageDecodeHost {
 public:
  virtual bool isBitmapSizeValid(int32_t width, int32_t height) = 0;
  // The file version of the movie that governs the player (0 while closed).
  virtual int32_t getRootMovieVersion() = 0;

 protected:
  ~ImageDecodeHost() = default;
};

// A host with fixed answers: sizes up to maxWidth x maxHeight (both > 0).
class FixedImageDecodeHost final : public ImageDecodeHost {
 public:
  FixedImageDecodeHost(int32_t maxWidth, int32_t maxHeight, int32_t movieVersion)
      : maxWidth_(maxWidth), maxHeight_(maxHeight), version_(movieVersion) {}
  bool isBitmapSizeValid(int32_t width, int32_t height) override {
    return width > 0 && height > 0 && width <= maxWidth_ && height <= maxHeight_;
  }
  int32_t getRootMovieVersion() override { return version_; }

 private:
  int32_t maxWidth_;
  int32_t maxHeight_;
  int32_t version_;
};

}  // namespace tq
