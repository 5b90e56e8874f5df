// Graphics' native object: every drawing native hands its command and
// arguments to the object's sink (player/script/graphics_command_sink.h),
// which the display list's drawing fills; without one the command is
// dropped. Definitions in graphics_natives.cpp.
#pragma once

#include <cstdint>

#include "api_handles.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"

namespace api {

// Declares the native class closure and the native instance type behind Graphics. Both
// constructors only forward the dispatch table and delegate to their base, and neither type adds a
// field, so drawing state is not kept in members here. Drawing calls reach GraphicsObject with
// arguments in C++ types and no defaults, so a caller supplies every value.
class GraphicsClass : public tq::ClassClosure {
 public:
  GraphicsClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class GraphicsObject : public tq::ScriptObject {
 public:
  GraphicsObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  void clear();
  void beginFill(uint32_t color, double alpha);
  // The three arrays share one type, so swapping alphas and ratios still compiles; only the order
  // here tells them apart.
  void beginGradientFill(tq::String* type, builtin::Array colors, builtin::Array alphas, builtin::Array ratios,
                         api::glint_geom::Matrix matrix, tq::String* spreadMethod, tq::String* interpolationMethod,
                         double focalPointRatio);
  void beginBitmapFill(api::glint_display::BitmapData bitmap, api::glint_geom::Matrix matrix, bool repeat,
                       bool smooth);
  void beginShaderFill(api::glint_display::Shader shader, api::glint_geom::Matrix matrix);
  // Takes the same parameters in the same order as beginGradientFill, for the line instead of the
  // fill.
  void lineGradientStyle(tq::String* type, builtin::Array colors, builtin::Array alphas, builtin::Array ratios,
                         api::glint_geom::Matrix matrix, tq::String* spreadMethod, tq::String* interpolationMethod,
                         double focalPointRatio);
  void lineStyle(double thickness, uint32_t color, double alpha, bool pixelHinting, tq::String* scaleMode,
                 tq::String* caps, tq::String* joints, double miterLimit);
  void drawRect(double x, double y, double width, double height);
  void drawRoundRect(double x, double y, double width, double height, double ellipseWidth, double ellipseHeight);
  // One value per corner, row by row and not clockwise: bottomLeft comes before bottomRight. All
  // are doubles, so a swapped pair compiles.
  void drawRoundRectComplex(double x, double y, double width, double height, double topLeft, double topRight,
                            double bottomLeft, double bottomRight);
  void moveTo(double x, double y);
  void lineTo(double x, double y);
  void curveTo(double controlX, double controlY, double anchorX, double anchorY);
  // Two control points precede the anchor, where curveTo has one.
  void cubicCurveTo(double controlX1, double controlY1, double controlX2, double controlY2, double anchorX,
                    double anchorY);
  void endFill();
  void copyFrom(api::glint_display::Graphics source);
  void lineBitmapStyle(api::glint_display::BitmapData bitmap, api::glint_geom::Matrix matrix, bool repeat,
                       bool smooth);
  void lineShaderStyle(api::glint_display::Shader shader, api::glint_geom::Matrix matrix);
  // Unlike the gradient arrays, these are plain object handles, so the signature fixes no element
  // type.
  void drawPath(tq::pc::ObjectHandle commands, tq::pc::ObjectHandle data, tq::String* winding);
  // The three handles are interchangeable to the compiler; keep vertices, indices, uvtData in this
  // order.
  void drawTriangles(tq::pc::ObjectHandle vertices, tq::pc::ObjectHandle indices, tq::pc::ObjectHandle uvtData,
                     tq::String* culling);
};

}  // namespace api
