// The native object behind a display object's `transform`: it names the
// display object and reads and writes that object's placement (2D matrix,
// colour transform, 3D matrix, perspective), reporting the concatenated
// matrix and colour transform and the pixel bounds (transform_natives.cpp).
//
// A display object is 2D, or 3D while its 3D state holds a record. The 3D
// state lives with the display object's script object (display_natives.h):
// the record (its 4x4 matrix, translation in twips), the bound Matrix3D and
// its own perspective. Not built yet: the 3D surface chains of the render
// pass (a 3D object is drawn flat, through its matrix's 2D part) and the
// root projection's recomputation from the stage.
#pragma once

#include <memory>

#include "api_handles.h"
#include "gc/collector/gc_object.h"
#include "geometry/space/matrix4.h"
#include "stage/render/projection_record.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"

namespace api {

class TransformClass : public tq::ClassClosure {
 public:
  TransformClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

// What a display object keeps of 3D: the record while it is 3D and its own
// perspective, when one was given.
struct DisplayObject3DState {
  std::unique_ptr<tq::Transform3DRecord> record;
  std::unique_ptr<tq::ProjectionRecord> projection;
};

class TransformObject : public tq::ScriptObject {
 public:
  TransformObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // Null: TypeError 2007 naming "displayObject".
  void ctor(api::glint_display::DisplayObject displayObject);
  api::glint_geom::Matrix get_matrix();
  // Null from content of version 9 or lower: 2007 "matrix"; from 10 it
  // makes the object 3D.
  void set_matrix(api::glint_geom::Matrix value);
  api::glint_geom::ColorTransform get_colorTransform();
  void set_colorTransform(api::glint_geom::ColorTransform value);
  api::glint_geom::Matrix get_concatenatedMatrix();
  void copyConcatenatedMatrixToOutput(api::glint_geom::Matrix output);
  api::glint_geom::ColorTransform get_concatenatedColorTransform();
  void copyConcatenatedColorTransformToOutput(api::glint_geom::ColorTransform output);
  api::glint_geom::Rectangle get_pixelBounds();
  void copyPixelBoundsToOutput(api::glint_geom::Rectangle output);
  api::glint_geom::Matrix3D get_matrix3D();
  // Null makes the object 2D; 2189 for a matrix another object holds, 2188
  // for one that does not invert (a zero or non-finite determinant).
  void set_matrix3D(api::glint_geom::Matrix3D m);
  api::glint_geom::Matrix3D getRelativeMatrix3D(api::glint_display::DisplayObject relativeTo);
  api::glint_geom::Matrix3D getRelativeMatrix3DToOutput(api::glint_display::DisplayObject relativeTo,
                                                        api::glint_geom::Matrix3D output);
  api::glint_geom::PerspectiveProjection get_perspectiveProjection();
  void set_perspectiveProjection(api::glint_geom::PerspectiveProjection pm);
  void copyPerspectiveProjectionToOutput(api::glint_geom::PerspectiveProjection output);

  tq::ScriptObject* displayObject() const { return displayObject_.get(); }

 private:
  tq::GCMemberRC<tq::ScriptObject> displayObject_;
};

}  // namespace api
