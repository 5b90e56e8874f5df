// The structs native code reads the geometry value classes' fields
// through: doubles in declaration order, where the VM places the slots (the
// generated tables check both the order and, at load, the offsets).
#pragma once

#include <cstddef>
#include <cstring>

#include "vm/core/model/script_object.h"

namespace api {

struct PointObject : tq::ScriptObject {
  double x;
  double y;
};

struct RectangleObject : tq::ScriptObject {
  double x;
  double y;
  double width;
  double height;
};

struct Vector3DObject : tq::ScriptObject {
  double x;
  double y;
  double z;
  double w;
};

struct MatrixObject : tq::ScriptObject {
  double a;
  double b;
  double c;
  double d;
  double tx;
  double ty;
};

struct ColorTransformObject : tq::ScriptObject {
  double redMultiplier;
  double greenMultiplier;
  double blueMultiplier;
  double alphaMultiplier;
  double redOffset;
  double greenOffset;
  double blueOffset;
  double alphaOffset;
};

// A laid-out field of a script object. The VM made the object, not the
// struct (which only names the offsets), so fields are read and written at
// the struct's offsets rather than through a cast to it.
inline double layoutDouble(const tq::ScriptObject* o, size_t offset) {
  double d;
  std::memcpy(&d, reinterpret_cast<const char*>(o) + offset, sizeof d);
  return d;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
namespace layout {
inline constexpr size_t kPointX = offsetof(PointObject, x);
inline constexpr size_t kPointY = offsetof(PointObject, y);
inline constexpr size_t kRectangleX = offsetof(RectangleObject, x);
inline constexpr size_t kRectangleY = offsetof(RectangleObject, y);
inline constexpr size_t kRectangleWidth = offsetof(RectangleObject, width);
inline constexpr size_t kRectangleHeight = offsetof(RectangleObject, height);
inline constexpr size_t kVector3DW = offsetof(Vector3DObject, w);
inline constexpr size_t kMatrixA = offsetof(MatrixObject, a);
inline constexpr size_t kMatrixTy = offsetof(MatrixObject, ty);
inline constexpr size_t kColorTransformRedMultiplier = offsetof(ColorTransformObject, redMultiplier);
inline constexpr size_t kColorTransformAlphaOffset = offsetof(ColorTransformObject, alphaOffset);
}  // namespace layout
#pragma GCC diagnostic pop

}  // namespace api
