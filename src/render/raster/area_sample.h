// Area sampling of bitmap fills shown smaller than their pixels: each
// target pixel is the weighted average of every source pixel under its
// footprint (a box filter with fractional weights at the footprint's
// edges), so a downscaled bitmap does not alias. The bilinear walk hands a
// run over when the fill allows high-quality downscaling (sampling flag 4)
// and a step exceeds one source pixel.
#pragma once

#include <cstdint>

#include "surface/image/bitmap_image.h"
#include "surface/image/expanded_pixel.h"

namespace tq {

struct AreaSampleImage {
  const uint8_t* bits = nullptr;
  int32_t rowBytes = 0;
  int32_t format = 0;  // BitmapImage format: 3 indexed, 4 5-5-5, 5 ARGB; others read as 0
  int32_t width = 0;
  int32_t height = 0;
  const ColorTable* table = nullptr;
};

// 16.16 steps in source pixels: per target pixel (du, dv) and per row.
struct AreaSampleSteps {
  int32_t du = 0x10000, dv = 0;
  int32_t rowDu = 0, rowDv = 0x10000;
  // Whether some step exceeds one source pixel (the sampler's footprint).
  bool applies() const;
};

// Fills count lanes from the 16.16 position (u, v), which advances by
// (du, dv) per pixel; clipped fills clamp coordinates into the image,
// repeated ones wrap. Returns false, writing nothing, when no step exceeds
// 1.0. showsAlpha: the fill's blend mode shows alpha (transparent pixels
// then count).
bool areaSample(const AreaSampleImage& image, bool clipped, bool showsAlpha, const AreaSampleSteps& steps,
                int64_t& u, int64_t& v, int32_t count, ExpandedPixel* lanes);

}  // namespace tq
