// The structs native code reads the geometry value classes' fields
// through: doubles in declaration order, where the VM places the slots (the
// generated tables check both the order and, at load, the offsets); and the
// native objects of the 3D classes.
#pragma once

#include <cstddef>
#include <cstring>

#include "geometry/space/matrix4.h"
#include "stage/render/projection_record.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "gc/collector/gc_object.h"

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

// The class object of Matrix3D: nothing of its own.
class Matrix3DClass final : public tq::ClassClosure {
 public:
  Matrix3DClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

// A 4x4 matrix (raw data in the element order of Matrix4, translation in
// pixels). Free-standing, or bound to one display object (its owner, set by
// the Transform natives): every change then commits to the owner's 3D
// record (transform_natives.cpp).
class Matrix3DObject final : public tq::ScriptObject {
 public:
  Matrix3DObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;
  tq::Matrix4 raw;
  bool hasOwner() const { return owner_.get() != nullptr; }
  tq::ScriptObject* owner() const { return owner_.get(); }
  void setOwner(tq::ScriptObject* o) { owner_ = o; }
  // Copies the raw data into the owner's 3D record; nothing without one.
  void commitToOwner();
  // Reads the raw data back from the owner's record.
  void refreshFromOwner();

 private:
  tq::GCMemberRC<tq::ScriptObject> owner_;
};

class PerspectiveProjectionClass final : public tq::ClassClosure {
 public:
  PerspectiveProjectionClass(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : ClassClosure(table, delegate) {}
};

// A projection with its own record (the defaults: 55 degrees, factor 4, a
// 500 x 500 pixel frame centred at (250, 250)), or bound to a display
// object (the Transform natives), whose own record it then reads and
// edits. Not built yet: recomputing from the owner's stage, surface factor
// and screen matrix (the owner's record recomputes as a free one does).
class PerspectiveProjectionObject final : public tq::ScriptObject {
 public:
  PerspectiveProjectionObject(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : ScriptObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;
  tq::ProjectionRecord record;
  // The record the natives read and change: the owner's own, while bound
  // to an owner that has one, else this object's.
  tq::ProjectionRecord& activeRecord();
  void bindOwner(tq::ScriptObject* o) { owner_ = o; }
  // Recomputed for 10000 x 10000 twips at factor 4 with a unit placement.
  void recompute(tq::ProjectionRecord& r) {
    r.computed = false;
    r.compute(10000, 10000, 4, nullptr);
  }

 private:
  tq::GCMemberRC<tq::ScriptObject> owner_;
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

#include "Transform.native.h"
