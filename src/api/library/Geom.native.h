// The structs native code reads the geometry value classes' fields
// through: doubles in declaration order, where the VM places the slots (the
// generated tables check both the order and, at load, the offsets).
#pragma once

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

}  // namespace api
