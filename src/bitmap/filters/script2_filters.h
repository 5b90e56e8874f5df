// The script-2 constructors of the filters: each takes the arguments of a
// script-2 call, keeps the class's defaults for arguments beyond the count
// and converts the others by the rules of its parameters (clamped widths,
// alphas into colour bytes, strengths in 1/256, degrees to radians, type
// strings). The script-2 object layer reaches them through
// Script2FilterArgs, which converts values as that layer's conversions do;
// a conversion that throws destroys the partly built filter and passes on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bitmap/filters/bitmap_filter.h"
#include "bitmap/filters/displacement_filter.h"

namespace tq {

class Script2FilterArgs {
 public:
  virtual int32_t count() const = 0;
  virtual double toNumber(int32_t i) = 0;
  virtual int32_t toInt32(int32_t i) = 0;
  virtual bool toBoolean(int32_t i) = 0;
  virtual std::string toText(int32_t i) = 0;
  // Array arguments: whether argument i is one, its length, element
  // conversions (a missing element reads as 0).
  virtual bool isArray(int32_t i) = 0;
  virtual int32_t arrayLength(int32_t i) = 0;
  virtual double arrayNumber(int32_t i, int32_t k) = 0;
  virtual int32_t arrayInt32(int32_t i, int32_t k) = 0;
  // The x and y members as integers.
  virtual SPOINT toPoint(int32_t i) = 0;
  // The bitmap data behind the argument, or null.
  virtual FilterMapBitmap* toMapBitmap(int32_t i) = 0;

 protected:
  ~Script2FilterArgs() = default;
};

// The filter of a type (every type but the shader) built from the
// arguments; null for the shader type.
std::unique_ptr<CoreBitmapFilter> createScript2Filter(FilterType type, Script2FilterArgs& args);

}  // namespace tq
