// The paint styles of the GPU renderer, prepared once per fill or line
// record of a shape or drawing: a solid colour, a bitmap fill, a gradient
// fill, and a stroke that wraps one of them. Each has a morphing variant
// whose values follow a start and an end record by the morph ratio.
//
// Ratios are applied in 16.16 fixed point: r16 = trunc(ratio x 65536), and
// every interpolated integer is start + ((r16 x (end - start) + 0x8000) >> 16),
// computed in 64 bits so twip-sized matrix entries cannot overflow.
//
// The gradient's first fields form its GradientRecord, which the gradient
// ramp cache (gradient_ramp.h) keys on through the ramp key and copies.
// The GPU shape reader (gpu_shape_reader.h) turns shape records into
// styles. Not here yet: the drawing code's records, and the shader
// library that reads them (prepareFill).
#pragma once

#include <cstdint>
#include <memory>

#include "render/gles/gl_texture.h"

namespace tq::gles {

enum class FillStyleKind : int32_t { Solid = 0, Bitmap = 1, Gradient = 2 };

// r16 of a morph ratio (clamped to 0..1; NaN is 0).
int32_t morphRatio16(float ratio);
// start + ((r16 x (end - start) + 0x8000) >> 16).
int64_t morphValue(int64_t start, int64_t end, int32_t r16);
// Each 8-bit channel of two ARGB words interpolated alike.
uint32_t morphColor(uint32_t start, uint32_t end, int32_t r16);

class FillStyle {
 public:
  explicit FillStyle(FillStyleKind kind) : kind_(kind) {}
  virtual ~FillStyle() = default;
  FillStyle(const FillStyle&) = delete;
  FillStyle& operator=(const FillStyle&) = delete;
  // Static styles ignore it.
  virtual void setMorphRatio(float ratio) { (void)ratio; }

  FillStyleKind kind() const { return kind_; }
  // Some alpha below 255 somewhere in the style.
  bool translucent() const { return translucent_; }
  void setTranslucent(bool translucent) { translucent_ = translucent; }

 protected:
  bool translucent_ = false;

 private:
  FillStyleKind kind_;
};

class ArgbColor : public FillStyle {
 public:
  ArgbColor() : FillStyle(FillStyleKind::Solid) {}
  explicit ArgbColor(uint32_t argb) : ArgbColor() { setColor(argb); }
  void setColor(uint32_t argb) {
    color_ = argb;
    translucent_ = (argb >> 24) < 255;
  }
  uint32_t color() const { return color_; }

 protected:
  uint32_t color_ = 0xff000000;
};

class MorphArgbColor : public ArgbColor {
 public:
  void setColors(uint32_t start, uint32_t end) {
    start_ = start;
    end_ = end;
  }
  void setMorphRatio(float ratio) override { setColor(morphColor(start_, end_, morphRatio16(ratio))); }
  uint32_t startColor() const { return start_; }
  uint32_t endColor() const { return end_; }

 private:
  uint32_t start_ = 0xff000000, end_ = 0xff000000;
};

// A 2D matrix in floats (a, b, c, d, tx, ty).
struct FloatMatrix {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const FloatMatrix&) const = default;
};
// A fixed-point matrix: a, b, c, d in 16.16, tx and ty integers (twips).
struct FixedMatrix {
  int32_t a = 0x10000, b = 0, c = 0, d = 0x10000, tx = 0, ty = 0;
  bool operator==(const FixedMatrix&) const = default;
};

class BitmapFillStyle : public FillStyle {
 public:
  enum MatrixForm : uint8_t { k2D = 0, k4x4 = 1 };
  BitmapFillStyle() : FillStyle(FillStyleKind::Bitmap) {}

  // Not owned; null when the fill has no bitmap (it then draws nothing).
  TextureSource* bitmap = nullptr;
  int32_t repeat = 0;  // 1: the bitmap repeats
  bool smoothed = false;
  // The fill textures a triangle mesh through the mesh's own coordinates.
  bool uvFill = false;
  // The image has no alpha: its texels read opaque and replace what lies
  // below, as the rasterizer draws such an image.
  bool opaqueTexels = false;
  // The style's number in its shape definition, as the software fill
  // lists number theirs: each style group's base (the fill and line
  // styles of the groups before it) plus its 1-based index, a line's
  // paint after the group's fills. 0: not from a definition.
  int32_t styleOrdinal = 0;

  // The three matrix setters select their form and drop the cached
  // texture matrix.
  void setMatrix(const FixedMatrix& m);
  void setMatrix(const FloatMatrix& m);
  void setMatrix4x4(const float (&m)[16]);
  // What the shader library stores: the inverted texture matrix of a
  // 2D-form fill, kept in the 4 x 4 slot until the next matrix setter.
  void cacheTextureMatrix(const float (&m)[16]);

  MatrixForm matrixForm() const { return form_; }
  bool textureMatrixCached() const { return cached_; }
  const FloatMatrix& matrix() const { return matrix_; }
  const float (&matrix4x4() const)[16] { return matrix4x4_; }

 private:
  MatrixForm form_ = k2D;
  bool cached_ = false;
  FloatMatrix matrix_;
  float matrix4x4_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

class MorphBitmapFillStyle : public BitmapFillStyle {
 public:
  void setMatrices(const FixedMatrix& start, const FixedMatrix& end) {
    start_ = start;
    end_ = end;
  }
  void setMorphRatio(float ratio) override;

 private:
  FixedMatrix start_, end_;
};

inline constexpr int kMaxGradientStops = 16;

// The gradient as the ramp cache keys on and copies it.
struct GradientRecord {
  int32_t type = 0;           // 0 linear, 1 radial, 2 focal radial
  int32_t spread = 0;         // 0 pad, 1 repeat, 2 reflect
  int32_t interpolation = 0;  // 1: linear RGB
  float focal = 0;
  int32_t count = 0;          // at most 16
  uint8_t ratios[kMaxGradientStops] = {};
  uint32_t colors[kMaxGradientStops] = {};  // straight ARGB
  uint32_t rampKey = 0;
};

// k = (type << 4) ^ (interpolation << 6) ^ count, each stop's colour rotated
// right by its index folded in, then the high bytes folded down. Ratios
// and spread are not part of it.
uint32_t gradientRampKey(const GradientRecord& record);

class GradientFillStyle : public FillStyle {
 public:
  static constexpr float kMaxFocal = 0.9765625f;  // 125/128
  GradientFillStyle() : FillStyle(FillStyleKind::Gradient) { record_.rampKey = gradientRampKey(record_); }

  void setType(int32_t type);
  // At most 16 stops are kept; translucent follows the kept stops' alphas.
  void setStops(int32_t count, const uint32_t* colors, const uint8_t* ratios);
  void setSpread(int32_t spread);
  void setInterpolation(int32_t interpolation);
  // Clamped to -125/128 .. 125/128 (NaN: 0), so the focal denominator
  // 1 - f^2 never reaches 0.
  void setFocal(float focal);
  // From the record's fixed matrix: entries scaled by 1/2 for a linear
  // gradient and 1/4 for a radial one (the ramp's coordinate range differs);
  // a linear gradient's translation moves by a quarter of (a + c, b + d).
  void setMatrix(const FixedMatrix& m);

  const GradientRecord& record() const { return record_; }
  const FloatMatrix& matrix() const { return matrix_; }
  // The record's matrix as given (the gradient square to the shape's
  // twips), for draws that map the square as the rasterizer does.
  const FixedMatrix& recordMatrix() const { return recordMatrix_; }

 protected:
  GradientRecord record_;
  FloatMatrix matrix_;
  FixedMatrix recordMatrix_;
};

class MorphGradientFillStyle : public GradientFillStyle {
 public:
  void setMorphStops(int32_t count, const uint32_t* startColors, const uint8_t* startRatios,
                     const uint32_t* endColors, const uint8_t* endRatios);
  void setMatrices(const FixedMatrix& start, const FixedMatrix& end) {
    startMatrix_ = start;
    endMatrix_ = end;
    lastRatio_ = -1.0f;
  }
  // Nothing when the ratio is the one applied last.
  void setMorphRatio(float ratio) override;
  // How many times a ratio was actually applied.
  int32_t applications() const { return applications_; }

 private:
  int32_t morphCount_ = 0;
  uint8_t startRatios_[kMaxGradientStops] = {}, endRatios_[kMaxGradientStops] = {};
  uint32_t startColors_[kMaxGradientStops] = {}, endColors_[kMaxGradientStops] = {};
  FixedMatrix startMatrix_, endMatrix_;
  float lastRatio_ = -1.0f;
  int32_t applications_ = 0;
};

class StrokeStyle {
 public:
  StrokeStyle() = default;
  virtual ~StrokeStyle() = default;
  StrokeStyle(const StrokeStyle&) = delete;
  StrokeStyle& operator=(const StrokeStyle&) = delete;
  virtual void setMorphRatio(float ratio) { (void)ratio; }

  void setPaint(std::unique_ptr<FillStyle> paint) { paint_ = std::move(paint); }
  FillStyle* paint() const { return paint_.get(); }
  void setWidth(uint32_t twips) { width_ = float(twips); }
  float width() const { return width_; }
  // From 8.8 fixed point, at least 1.0.
  void setMiterLimit(uint32_t fixed88) { miterLimit_ = float(fixed88 < 256 ? 256 : fixed88) / 256.0f; }
  float miterLimit() const { return miterLimit_; }

  int32_t startCap = 0, endCap = 0, join = 0;  // codes of the line record
  uint32_t scaleFlags = 0;                     // the record's flag bits 1 and 2

 protected:
  std::unique_ptr<FillStyle> paint_;
  float width_ = 0;
  float miterLimit_ = 4.0f;
};

class MorphStrokeStyle : public StrokeStyle {
 public:
  void setWidths(uint16_t start, uint16_t end) {
    startWidth_ = start;
    endWidth_ = end;
  }
  void setMorphRatio(float ratio) override;

 private:
  uint16_t startWidth_ = 1, endWidth_ = 1;
};

}  // namespace tq::gles
