// Graphics' drawing natives: each passes its command to the object's sink.
#include <initializer_list>

#include "Graphics.native.h"
#include "player/script/graphics_command_sink.h"

namespace api {

using tq::GraphicsArgument;
using tq::GraphicsCommand;

namespace {

// Null becomes the null atom rather than being left out, so the later arguments keep their
// positions. The drawing sink's objectArg turns it back into a null pointer.
GraphicsArgument value(tq::ScriptObject* o) { return GraphicsArgument::ofValue(o ? o->toAtom() : tq::kNullObjectAtom); }
// A null string also travels as the null object atom, so the sink sees no string and uses its
// default or raises its null error.
GraphicsArgument value(tq::String* s) { return GraphicsArgument::ofValue(s ? s->toAtom() : tq::kNullObjectAtom); }
GraphicsArgument number(double d) { return GraphicsArgument::of(d); }
// The sink reads this back as number != 0.
GraphicsArgument flag(bool b) { return GraphicsArgument::of(b); }

// Every method below goes through here. The order inside the braces is the contract with the sink,
// which reads arguments by position only, so reordering a list means changing the sink too. The
// array behind args lives only for the call, so a sink must copy what it wants to keep. Without a
// sink the command is dropped.
void send(GraphicsObject* self, GraphicsCommand command, std::initializer_list<GraphicsArgument> args) {
  if (tq::GraphicsCommandSink* sink = tq::graphicsSinkFor(self->toplevel(), self))
    sink->command(self->toplevel(), self, command, args.begin(), int32_t(args.size()));
}

}  // namespace

// Sends no arguments, so the sink must not read a[0] for this command.
void GraphicsObject::clear() { send(this, GraphicsCommand::kClear, {}); }
void GraphicsObject::beginFill(uint32_t color, double alpha) {
  send(this, GraphicsCommand::kBeginFill, {number(color), number(alpha)});
}
// Must keep the same eight positions as lineGradientStyle, because one function in the sink
// unpacks both: type at 0, the three arrays at 1 to 3, matrix at 4, and focalPointRatio last at 7.
void GraphicsObject::beginGradientFill(tq::String* type, builtin::Array colors, builtin::Array alphas,
                                       builtin::Array ratios, api::glint_geom::Matrix matrix, tq::String* spreadMethod,
                                       tq::String* interpolationMethod, double focalPointRatio) {
  send(this, GraphicsCommand::kBeginGradientFill,
       {value(type), value(colors.p), value(alphas.p), value(ratios.p), value(matrix.p), value(spreadMethod),
        value(interpolationMethod), number(focalPointRatio)});
}
// Shares its layout with lineBitmapStyle: repeat is read at position 2 and smooth at 3.
void GraphicsObject::beginBitmapFill(api::glint_display::BitmapData bitmap, api::glint_geom::Matrix matrix,
                                     bool repeat, bool smooth) {
  send(this, GraphicsCommand::kBeginBitmapFill, {value(bitmap.p), value(matrix.p), flag(repeat), flag(smooth)});
}
// The arguments are still sent, though NodeDrawingSink does nothing with either shader command.
void GraphicsObject::beginShaderFill(api::glint_display::Shader shader, api::glint_geom::Matrix matrix) {
  send(this, GraphicsCommand::kBeginShaderFill, {value(shader.p), value(matrix.p)});
}
void GraphicsObject::lineGradientStyle(tq::String* type, builtin::Array colors, builtin::Array alphas,
                                       builtin::Array ratios, api::glint_geom::Matrix matrix, tq::String* spreadMethod,
                                       tq::String* interpolationMethod, double focalPointRatio) {
  send(this, GraphicsCommand::kLineGradientStyle,
       {value(type), value(colors.p), value(alphas.p), value(ratios.p), value(matrix.p), value(spreadMethod),
        value(interpolationMethod), number(focalPointRatio)});
}
// The sink builds its flag bits from positions 3 to 6, pixelHinting through joints; thickness,
// color, alpha and miterLimit pass on as numbers.
void GraphicsObject::lineStyle(double thickness, uint32_t color, double alpha, bool pixelHinting,
                               tq::String* scaleMode, tq::String* caps, tq::String* joints, double miterLimit) {
  send(this, GraphicsCommand::kLineStyle,
       {number(thickness), number(color), number(alpha), flag(pixelHinting), value(scaleMode), value(caps),
        value(joints), number(miterLimit)});
}
// No checks happen on this side; a rectangle the list refuses comes back from the sink as an
// ArgumentError.
void GraphicsObject::drawRect(double x, double y, double width, double height) {
  send(this, GraphicsCommand::kDrawRect, {number(x), number(y), number(width), number(height)});
}
void GraphicsObject::drawRoundRect(double x, double y, double width, double height, double ellipseWidth,
                                   double ellipseHeight) {
  send(this, GraphicsCommand::kDrawRoundRect,
       {number(x), number(y), number(width), number(height), number(ellipseWidth), number(ellipseHeight)});
}
// The corner radii go row by row, bottom left before bottom right, not clockwise around the shape.
void GraphicsObject::drawRoundRectComplex(double x, double y, double width, double height, double topLeft,
                                          double topRight, double bottomLeft, double bottomRight) {
  send(this, GraphicsCommand::kDrawRoundRectComplex,
       {number(x), number(y), number(width), number(height), number(topLeft), number(topRight), number(bottomLeft),
        number(bottomRight)});
}
// Coordinates leave here in pixels; the sink makes them twips, so converting them here too would
// scale them twice.
void GraphicsObject::moveTo(double x, double y) { send(this, GraphicsCommand::kMoveTo, {number(x), number(y)}); }
void GraphicsObject::lineTo(double x, double y) { send(this, GraphicsCommand::kLineTo, {number(x), number(y)}); }
// The control point comes first and the end point last, as in cubicCurveTo with its two control
// points.
void GraphicsObject::curveTo(double controlX, double controlY, double anchorX, double anchorY) {
  send(this, GraphicsCommand::kCurveTo, {number(controlX), number(controlY), number(anchorX), number(anchorY)});
}
void GraphicsObject::cubicCurveTo(double controlX1, double controlY1, double controlX2, double controlY2,
                                  double anchorX, double anchorY) {
  send(this, GraphicsCommand::kCubicCurveTo,
       {number(controlX1), number(controlY1), number(controlX2), number(controlY2), number(anchorX), number(anchorY)});
}
void GraphicsObject::endFill() { send(this, GraphicsCommand::kEndFill, {}); }
// A null source is passed on and, in NodeDrawingSink, empties a target that has a node.
void GraphicsObject::copyFrom(api::glint_display::Graphics source) {
  send(this, GraphicsCommand::kCopyFrom, {value(source.p)});
}
void GraphicsObject::lineBitmapStyle(api::glint_display::BitmapData bitmap, api::glint_geom::Matrix matrix,
                                     bool repeat, bool smooth) {
  send(this, GraphicsCommand::kLineBitmapStyle, {value(bitmap.p), value(matrix.p), flag(repeat), flag(smooth)});
}
void GraphicsObject::lineShaderStyle(api::glint_display::Shader shader, api::glint_geom::Matrix matrix) {
  send(this, GraphicsCommand::kLineShaderStyle, {value(shader.p), value(matrix.p)});
}
// The handles carry no element type, so it is the sink that finds out whether they are Vectors;
// anything else draws nothing and raises no error.
void GraphicsObject::drawPath(tq::pc::ObjectHandle commands, tq::pc::ObjectHandle data, tq::String* winding) {
  send(this, GraphicsCommand::kDrawPath, {value(commands.p), value(data.p), value(winding)});
}
// Null indices or uvtData are allowed and reach the sink as absent, which its length rules treat
// apart from empty Vectors.
void GraphicsObject::drawTriangles(tq::pc::ObjectHandle vertices, tq::pc::ObjectHandle indices,
                                   tq::pc::ObjectHandle uvtData, tq::String* culling) {
  send(this, GraphicsCommand::kDrawTriangles, {value(vertices.p), value(indices.p), value(uvtData.p), value(culling)});
}

}  // namespace api
