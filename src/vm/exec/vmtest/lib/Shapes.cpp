// Shape and Square: slots of each kind, a constructor chain, overrides
// that call their base versions, an accessor pair and a static counter.
#include "bodies/Shapes.bodies.h"
#include "vmtest/tq/vmtest/Shape.h"
#include "vmtest/tq/vmtest/Square.h"

namespace vmtest::impl {

using tq_vmtest::Shape;
using tq_vmtest::Square;

void Shape_ctor(pc::FrameOf<Shape>& f, NN<Shape> self, int32_t id, String* name) {
  self.set_id(id);
  set__name(self, name);
  auto cls = f.classOf<Shape>();
  cls.set_made(cls.made() + 1);
}

double Shape_area(pc::FrameOf<Shape>&, NN<Shape> self) { return double(self.id()); }

String* Shape_describe(pc::FrameOf<Shape>& f, NN<Shape> self, String* prefix) { return f.concat(prefix, self.title()); }

void Shape_set_label(pc::FrameOf<Shape>& f, NN<Shape> self, String* v) {
  // A label is never null: the old one stays.
  if (!v) f.raise<builtin::ArgumentError>(2008, "label"_s);
  set__name(self, v);
}

// On Shape's prototype, for any receiver with a title.
String* Shape_proto_describeAll(pc::Frame& f, pc::Value self) {
  return f.concat(f.str("all "_s), f.toString(f.get(self, "title"_n)));
}

void Square_ctor(pc::FrameOf<Square>& f, NN<Square> self, double side) {
  f.superConstruct<Shape>(self, int32_t(4), "square"_s);
  self.set_side(side);
}

double Square_area(pc::FrameOf<Square>&, NN<Square> self) { return self.side() * self.side(); }

// The base version by name; the getter below takes the typed view.
String* Square_describe(pc::FrameOf<Square>& f, NN<Square> self, String* prefix) {
  String* base = f.coerceString(f.callSuper(self, "describe"_n, prefix));
  return f.concat(base, f.str("/square"_s));
}

// The base getter gives the name the constructor passed up ("square").
String* Square_get_label(pc::FrameOf<Square>& f, NN<Square> self) {
  String* name = f.super_<Shape>(self).label();
  return f.concat(f.concat(name, f.str(" "_s)), f.toString(f.number(self.side())));
}

}  // namespace vmtest::impl
