// Display classes' precompiled bodies: a shape's Graphics, made on first
// use and owned by the shape.
#include "bodies/Display.bodies.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/Shape.h"

namespace api::impl {

using api::glint_display::Graphics;
using api::glint_display::Shape;

Graphics Shape_get_graphics(pc::FrameOf<Shape>& f, NN<Shape> self) {
  if (!_graphics(self).p) {
    NN<Graphics> g = f.construct<Graphics>();
    g.set__owner(pc::Value::ofObject(self.p));
    set__graphics(self, g);
  }
  return _graphics(self);
}

}  // namespace api::impl
