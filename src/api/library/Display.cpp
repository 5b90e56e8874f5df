// Display classes' precompiled bodies: a shape's construction on the
// reserved empty-shape character, and its Graphics, made on first use and
// owned by the shape.
#include "bodies/Display.bodies.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/Shape.h"
#include "player/script/player_script_core.h"

namespace api::impl {

using api::glint_display::Graphics;
using api::glint_display::Shape;

void Shape_ctor(pc::FrameOf<Shape>& f, NN<Shape> self) {
  f.superConstruct<api::glint_display::DisplayObject>(self);
  static_cast<tq::PlayerScriptCore*>(f.core())->bindScriptMadeShape(f.toplevel(), self.p);
}

Graphics Shape_get_graphics(pc::FrameOf<Shape>& f, NN<Shape> self) {
  if (!_graphics(self).p) {
    NN<Graphics> g = f.construct<Graphics>();
    g.set__owner(pc::Value::ofObject(self.p));
    set__graphics(self, g);
  }
  return _graphics(self);
}

}  // namespace api::impl
