// A decoded 4:2:0 video picture kept for drawing, shared between the stream
// that decoded it and the planes that show it (the stage's video plane, a
// 3D video texture). The stream fills it once and then only reads it, so a
// shared picture is never written again; a GPU stage converts its planes
// on the GPU, a software one through the stream's conversion tables.
#pragma once

#include <cstdint>

namespace tq {

// The shown part of the planes: y points at its top-left luma sample, u
// and v at the chroma sample over it; chroma sample (x >> 1, y >> 1) lies
// over luma sample (x, y). Strides in bytes, at least the row's samples.
struct YuvPlaneView {
  int32_t width = 0, height = 0;
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int32_t yStride = 0, uvStride = 0;
  // The converter's matrix (0 BT.601, 1 BT.709, 2 SMPTE 240M, 3 FCC) and
  // range, as the decoder found them.
  int32_t matrix = 0;
  bool fullRange = false;

  int32_t chromaWidth() const { return (width + 1) / 2; }
  int32_t chromaHeight() const { return (height + 1) / 2; }
  // Sizes positive, every plane there with rows long enough.
  bool valid() const {
    return width > 0 && height > 0 && y && u && v && yStride >= width && uvStride >= chromaWidth();
  }
};

// The integer terms of the conversion of each sample value: a pixel is
// red = luma[y] + crRed[v], green = luma[y] + crGreen[v] + cbGreen[u],
// blue = luma[y] + cbBlue[u], each limited to 0-255. They are what the
// software conversion adds, so a GPU conversion through them gives its
// pixels exactly.
struct YuvConversionTerms {
  int16_t luma[256], crRed[256], crGreen[256], cbGreen[256], cbBlue[256];
  // linear: the same terms as integer lines (each value below 2^24 in
  // size), luma[y] = (lumaScale * (clamp(y, 16, 235) - lumaBase) +
  // lumaRound) >> 16 and, for k = crRed, crGreen, cbGreen, cbBlue,
  // (chromaScale[k] * clamp(c - 128, -112, 112) + chromaRound[k]) >> 16
  // (a shift that keeps the sign), which a GPU can form without a lookup.
  bool linear = false;
  int32_t lumaBase = 0, lumaScale = 0, lumaRound = 0;
  int32_t chromaScale[4] = {}, chromaRound[4] = {};
};

class YuvPlanePicture {
 public:
  virtual ~YuvPlanePicture() = default;
  virtual YuvPlaneView planes() const = 0;
  // The terms of the picture's matrix and range.
  virtual void conversionTerms(YuvConversionTerms& out) const = 0;
  // The picture as opaque 0xAARRGGBB rows, top first (stride in bytes);
  // false when it cannot be converted.
  virtual bool toArgb(uint8_t* pixels, int32_t stride) const = 0;
  // Rows [y0, y1) of the same, written at their place below `pixels` (row
  // 0's start): disjoint bands may be converted on several threads at
  // once. False when the rows lie outside the picture or cannot be
  // converted.
  virtual bool toArgbRows(uint8_t* pixels, int32_t stride, int32_t y0, int32_t y1) const = 0;
  // Different for every picture made, so a holder sees a new one.
  uint64_t serial = 0;
};

}  // namespace tq
