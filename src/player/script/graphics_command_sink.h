// Where a script Graphics object's drawing commands go: the natives of the
// Graphics class hand each command, with its arguments as script gave
// them (numbers converted to their parameter types), to the sink of that
// object. The API library installs the provider whose sink converts them
// onto the owner node's drawing list; tests install a recording one.
// Reading the drawing back as data objects is not built yet.
#pragma once

#include <cstdint>

#include "vm/core/values/atom.h"

namespace tq {

class ScriptObject;
class Toplevel;

enum class GraphicsCommand : int32_t {
  kClear,
  kBeginFill,             // color, alpha
  kBeginGradientFill,     // type, colors, alphas, ratios, matrix, spreadMethod, interpolationMethod, focalPointRatio
  kBeginBitmapFill,       // bitmap, matrix, repeat, smooth
  kBeginShaderFill,       // shader, matrix
  kLineGradientStyle,     // as kBeginGradientFill
  kLineStyle,             // thickness, color, alpha, pixelHinting, scaleMode, caps, joints, miterLimit
  kDrawRect,              // x, y, width, height
  kDrawRoundRect,         // x, y, width, height, ellipseWidth, ellipseHeight
  kDrawRoundRectComplex,  // x, y, width, height, four radii
  kMoveTo,                // x, y
  kLineTo,                // x, y
  kCurveTo,               // control x, y, anchor x, y
  kCubicCurveTo,          // two controls, the anchor
  kEndFill,
  kCopyFrom,              // the source Graphics
  kLineBitmapStyle,       // bitmap, matrix, repeat, smooth
  kLineShaderStyle,       // shader, matrix
  kDrawPath,              // commands, data, winding
  kDrawTriangles,         // vertices, indices, uvtData, culling
};

// The command's name ("clear", "beginFill", ...).
const char* graphicsCommandName(GraphicsCommand command);

// One argument: a number (Number, int and uint parameters, as a double),
// a Boolean, or any other value as its atom (strings, objects, null).
struct GraphicsArgument {
  enum Kind : uint8_t { kNumber, kBoolean, kValue };
  Kind kind;
  double number;
  Atom value;
  static GraphicsArgument of(double d) { return {kNumber, d, 0}; }
  static GraphicsArgument of(bool b) { return {kBoolean, b ? 1.0 : 0.0, 0}; }
  static GraphicsArgument ofValue(Atom a) { return {kValue, 0, a}; }
};

class GraphicsCommandSink {
 public:
  virtual ~GraphicsCommandSink() = default;
  virtual void command(GraphicsCommand command, const GraphicsArgument* args, int32_t count) = 0;
  // The same with the calling Graphics object and its toplevel (the form
  // the natives call); by default the short form.
  virtual void command(Toplevel* toplevel, ScriptObject* graphics, GraphicsCommand c, const GraphicsArgument* args,
                       int32_t count) {
    (void)toplevel;
    (void)graphics;
    command(c, args, count);
  }
};

// The sink of a Graphics object, or null (the command is dropped). Called
// on the player's thread for every command.
using GraphicsSinkProvider = GraphicsCommandSink* (*)(Toplevel* toplevel, ScriptObject* graphics);
void setGraphicsSinkProvider(GraphicsSinkProvider provider);
GraphicsCommandSink* graphicsSinkFor(Toplevel* toplevel, ScriptObject* graphics);

}  // namespace tq
