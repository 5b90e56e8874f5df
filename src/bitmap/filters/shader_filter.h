// The shader filter: runs a compiled pixel-shader program with slot 0 the
// destination and slot 1 a copy of the source with a transparent one-pixel
// border. Its output is the source bounds grown by four extension amounts.
// Nothing compiles shader byte code yet, so only a program handed in
// directly runs; without one apply writes nothing.
#pragma once

#include <cstdint>

#include "bitmap/filters/bitmap_filter.h"

namespace tq {

class ShaderProgram;

class CoreShaderFilter : public CoreBitmapFilter {
 public:
  CoreShaderFilter() = default;
  ~CoreShaderFilter() override;

  int32_t script2Kind() const override { return 0; }
  FilterType filterType() const override { return FilterType::kShader; }
  bool computeOutputRect(const SRECT& sourceBounds, const SRECT& inputRect, SRECT& out, int32_t direction,
                         FilterScale scale) const override;
  bool apply(FilterHost& host, PixelBuffer* source, const SRECT& sourceRect, PixelBuffer* destination,
             const SRECT& destRect, const SRECT& sourceBounds, FilterScale scale) override;
  bool applyBand(const FilterBand& band) const override;
  const char* className() const override { return "glint.filters.ShaderFilter"; }
  // The shader object and extension amounts; a clone has no program.
  std::unique_ptr<CoreBitmapFilter> clone() const override;
  bool equals(const CoreBitmapFilter& other) const override;

  // Stores the program (counted; null for none) and the shader object.
  void setShader(const void* shaderObject, ShaderProgram* program);
  ShaderProgram* program() const { return program_; }
  const void* shaderObject() const { return shader_; }
  // Extension amounts, never negative.
  void setExtension(int32_t left, int32_t right, int32_t top, int32_t bottom);
  int32_t left() const { return left_; }
  int32_t right() const { return right_; }
  int32_t top() const { return top_; }
  int32_t bottom() const { return bottom_; }

 private:
  const void* shader_ = nullptr;
  int32_t left_ = 0, right_ = 0, top_ = 0, bottom_ = 0;
  ShaderProgram* program_ = nullptr;
};

}  // namespace tq
