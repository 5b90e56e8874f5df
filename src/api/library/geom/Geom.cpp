// The geometry value classes' bodies: IEEE double code in the order the
// classes define their operations (the library builds with contraction
// off, so no multiply-add changes a last bit), Math as the builtin's
// (std::sqrt/cos/sin/acos and its min/max fold), and every call from one
// member to another through the receiver's dispatch table, so overrides in
// script subclasses are honoured. Private helpers are final and called
// directly.
#include "bodies/Geom.bodies.h"
#include "api/glint/geom/ColorTransform.h"
#include "api/glint/geom/Matrix.h"
#include "api/glint/geom/Matrix3D.h"
#include "api/glint/geom/PerspectiveProjection.h"
#include "api/glint/geom/Point.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/geom/Transform.h"
#include "api/glint/geom/Vector3D.h"

#include <cmath>

#include "Geom.native.h"
#include "api/glint/geom/Utils3D.h"
#include "gc/lists/list_guard.h"
#include "player/script/native_checks.h"
#include "player/script/package_natives.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/dispatch_table.h"
#include "vm/builtins/core/number_natives.h"

namespace api::impl {

using api::glint_geom::ColorTransform;
using api::glint_geom::Matrix;
using api::glint_geom::Matrix3D;
using api::glint_geom::PerspectiveProjection;
using api::glint_geom::Point;
using api::glint_geom::Rectangle;
using api::glint_geom::Transform;
using api::glint_geom::Utils3D;
using api::glint_geom::Vector3D;

namespace {

// Uses the fold behind script's Math.min, so NaN and signed zeros come out as script expects,
// which std::min does not promise.
double mathMin(double x, double y) { return tq::foldMin(x, y, nullptr, 0); }
double mathMax(double x, double y) { return tq::foldMax(x, y, nullptr, 0); }

// "<label0>" + v0 + "<label1>" + v1 ... + "<tail>", numbers converted as
// script converts them.
struct Piece {
  // One label and the number that follows it.
  pc::StrLit label;
  double value;
};
// Needs at least one piece, because the first label starts the string. For the point (1, 2.5) it
// grows from "(x=" to "(x=1", then "(x=1, y=2.5", and the tail closes it.
template <size_t N>
String* joined(pc::Frame& f, const Piece (&pieces)[N], pc::StrLit tail) {
  String* s = f.str(pieces[0].label);
  for (size_t i = 0; i < N; ++i) {
    if (i) s = f.concat(s, f.str(pieces[i].label));
    s = f.concat(s, f.toString(f.number(pieces[i].value)));
  }
  return f.concat(s, f.str(tail));
}

// A new instance of an exact value class with no constructor run: its
// constructor only stores the fields (after Object's, which does
// nothing), and every caller stores all of them at once.
template <class T>
NN<T> bareInstance(pc::Frame& f) {
  // Asks the class's instance table for its creator and calls that directly. Until the caller has
  // stored each field, the object is not fit to hand to script.
  auto* cls = reinterpret_cast<tq::ClassClosure*>(f.classObject(T::kClass));
  tq::DispatchTable* itable = cls->instanceVTable();
  return NN<T>(itable->creator()(cls));
}

// Whether the object is an instance of exactly T, no subclass: then its
// methods are T's own, and a body may do their arithmetic itself instead of
// calling them through the dispatch table for a temporary it only reads.
template <class T>
bool exactly(pc::Frame& f, NN<T> o) {
  auto* cls = reinterpret_cast<tq::ClassClosure*>(f.classObject(T::kClass));
  // A subclass has an instance table of its own, so this is false for it even when it overrides
  // nothing.
  return o.p->vtable() == cls->instanceVTable();
}

// New value objects given their fields directly, without boxing each
// double into a constructor argument.
NN<Point> newPoint(pc::Frame& f, double x, double y) {
  NN<Point> p = bareInstance<Point>(f);
  p.set_x(x);
  p.set_y(y);
  return p;
}
NN<Rectangle> newRectangle(pc::Frame& f, double x, double y, double width, double height) {
  NN<Rectangle> r = bareInstance<Rectangle>(f);
  r.set_x(x);
  r.set_y(y);
  r.set_width(width);
  r.set_height(height);
  return r;
}
// Takes w explicitly because the callers differ: sums and differences pass 0, a cross product
// passes 1, and clone passes the original's value.
NN<Vector3D> newVector3D(pc::Frame& f, double x, double y, double z, double w) {
  NN<Vector3D> v = bareInstance<Vector3D>(f);
  v.set_x(x);
  v.set_y(y);
  v.set_z(z);
  v.set_w(w);
  return v;
}

// watson's switch that clamps the cosine of angleBetween into [-1, 1].
constexpr int32_t kClampAngleCosine = 3109405;

}  // namespace

// --- Point -----------------------------------------------------------------------

double Point_get_length(pc::FrameOf<Point>& f, NN<Point> self) {
  return std::sqrt(self.x() * self.x() + self.y() * self.y());
}
// The result is a plain Point even when the receiver is of a subclass.
Point Point_clone(pc::FrameOf<Point>& f, NN<Point> self) { return newPoint(f, self.x(), self.y()); }
void Point_offset(pc::FrameOf<Point>& f, NN<Point> self, double dx, double dy) {
  self.set_x(self.x() + dx);
  self.set_y(self.y() + dy);
}
// Compares exactly, without a tolerance. A NaN coordinate makes the points unequal, even when a
// point is compared with itself.
bool Point_equals(pc::FrameOf<Point>& f, NN<Point> self, Point toCompare) {
  NN<Point> v = f.deref(toCompare);
  return v.x() == self.x() && v.y() == self.y();
}
Point Point_subtract(pc::FrameOf<Point>& f, NN<Point> self, Point v) {
  // deref raises the script error for a null argument, so the lines after it can use the object
  // freely.
  NN<Point> p = f.deref(v);
  return newPoint(f, self.x() - p.x(), self.y() - p.y());
}
// A null output goes through the receiver's subtract, overrides included, and returns what that
// gives. Otherwise the caller's object is filled and returned. Each axis needs only its own
// coordinate, so output may be the receiver or v.
Point Point_subtractToOutput(pc::FrameOf<Point>& f, NN<Point> self, Point v, Point output) {
  if (!output.p) return self.subtract(v);
  NN<Point> p = f.deref(v);
  NN<Point> o(output.p);
  o.set_x(self.x() - p.x());
  o.set_y(self.y() - p.y());
  return o;
}
Point Point_add(pc::FrameOf<Point>& f, NN<Point> self, Point v) {
  NN<Point> p = f.deref(v);
  return newPoint(f, self.x() + p.x(), self.y() + p.y());
}
// Follows the same pattern as subtractToOutput: a null output calls the possibly overridden add,
// and a given one may be either operand.
Point Point_addToOutput(pc::FrameOf<Point>& f, NN<Point> self, Point v, Point output) {
  if (!output.p) return self.add(v);
  NN<Point> p = f.deref(v);
  NN<Point> o(output.p);
  o.set_x(self.x() + p.x());
  o.set_y(self.y() + p.y());
  return o;
}
// Scales the point so that its length becomes thickness: (3, 4) with thickness 10 has length 5 and
// factor 2, giving (6, 8). A negative thickness also reverses the direction.
void Point_normalize(pc::FrameOf<Point>& f, NN<Point> self, double thickness) {
  double len = self.length();
  // A zero length would divide by zero, and a NaN length fails the test too; in both cases the
  // point stays as it is.
  if (len > 0) {
    double factor = thickness / len;
    self.set_x(factor * self.x());
    self.set_y(factor * self.y());
  }
}
String* Point_toString(pc::FrameOf<Point>& f, NN<Point> self) {
  return joined(f, {{"(x="_s, self.x()}, {", y="_s, self.y()}}, ")"_s);
}
void Point_copyFrom(pc::FrameOf<Point>& f, NN<Point> self, Point sourcePoint) {
  NN<Point> p = f.deref(sourcePoint);
  self.set_x(p.x());
  self.set_y(p.y());
}
void Point_setTo(pc::FrameOf<Point>& f, NN<Point> self, double xa, double ya) {
  self.set_x(xa);
  self.set_y(ya);
}
// Weights run towards pt1: f_ 1 gives pt1 and f_ 0 gives pt2. With x values 10 and 20 and f_ 0.25,
// the result is 20 + (10 - 20) * 0.25 = 17.5. f_ is not clamped, so values outside 0..1 extend the
// line.
Point Point_static_interpolate(pc::Frame& f, NN<Point::Class> self, Point pt1, Point pt2, double f_) {
  NN<Point> p = f.deref(pt1), q = f.deref(pt2);
  return newPoint(f, q.x() + (p.x() - q.x()) * f_, q.y() + (p.y() - q.y()) * f_);
}
Point Point_static_interpolateToOutput(pc::Frame& f, NN<Point::Class> self, Point pt1, Point pt2, double f_,
                                       Point output) {
  if (!output.p) return self.interpolate(pt1, pt2, f_);
  NN<Point> p = f.deref(pt1), q = f.deref(pt2);
  // x is finished before y is begun and neither uses the other, so output may be pt1 or pt2.
  NN<Point> o(output.p);
  o.set_x(q.x() + (p.x() - q.x()) * f_);
  o.set_y(q.y() + (p.y() - q.y()) * f_);
  return o;
}
double Point_static_distance(pc::Frame& f, NN<Point::Class> self, Point pt1, Point pt2) {
  NN<Point> p = f.deref(pt1);
  // subtract's Point, read only for its length, is not made where subtract
  // and length are Point's own (a null pt2 takes the call, which raises).
  if (pt2.p && exactly(f, p)) {
    NN<Point> q(pt2.p);
    const double dx = p.x() - q.x(), dy = p.y() - q.y();
    return std::sqrt(dx * dx + dy * dy);
  }
  // The general path for subclasses: their subtract and the result's length both run as
  // overridden. An override may return null, hence the second deref.
  return f.deref(p.subtract(pt2)).length();
}
// The angle is in radians, measured from the x axis towards the y axis.
Point Point_static_polar(pc::Frame& f, NN<Point::Class> self, double len, double angle) {
  return newPoint(f, std::cos(angle) * len, std::sin(angle) * len);
}
Point Point_static_polarToOutput(pc::Frame& f, NN<Point::Class> self, double len, double angle, Point output) {
  if (!output.p) return self.polar(len, angle);
  NN<Point> o(output.p);
  o.set_x(len * std::cos(angle));
  o.set_y(len * std::sin(angle));
  return o;
}

// --- Rectangle -------------------------------------------------------------------

double Rectangle_get_left(pc::FrameOf<Rectangle>& f, NN<Rectangle> self) { return self.x(); }
// Moves the left edge and holds the right one. The width must change first, since it needs the old
// x: x 10 and width 20 with left set to 15 give width 15 and x 15, so right stays 30.
void Rectangle_set_left(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, double value) {
  self.set_width(self.width() + (self.x() - value));
  self.set_x(value);
}
double Rectangle_get_right(pc::FrameOf<Rectangle>& f, NN<Rectangle> self) { return self.x() + self.width(); }
// Only the width changes. A value left of x gives a negative width, which is stored as it is and
// makes the rectangle empty.
void Rectangle_set_right(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, double value) {
  self.set_width(value - self.x());
}
double Rectangle_get_top(pc::FrameOf<Rectangle>& f, NN<Rectangle> self) { return self.y(); }
// The vertical twin of set_left: height is adjusted from the old y before y moves, so bottom stays
// put.
void Rectangle_set_top(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, double value) {
  self.set_height(self.height() + (self.y() - value));
  self.set_y(value);
}
double Rectangle_get_bottom(pc::FrameOf<Rectangle>& f, NN<Rectangle> self) { return self.y() + self.height(); }
void Rectangle_set_bottom(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, double value) {
  self.set_height(value - self.y());
}
Point Rectangle_get_topLeft(pc::FrameOf<Rectangle>& f, NN<Rectangle> self) {
  return newPoint(f, self.x(), self.y());
}
// The bottom right corner stays fixed, so the size absorbs the move. Both sizes are computed
// before x and y are overwritten.
void Rectangle_set_topLeft(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, Point value) {
  NN<Point> p = f.deref(value);
  self.set_width(self.width() + (self.x() - p.x()));
  self.set_height(self.height() + (self.y() - p.y()));
  self.set_x(p.x());
  self.set_y(p.y());
}
Point Rectangle_get_bottomRight(pc::FrameOf<Rectangle>& f, NN<Rectangle> self) {
  // Reads right before bottom in separate steps. Both go through the dispatch table and may run
  // script, and C++ does not fix the order in which function arguments are evaluated.
  double right = self.right();
  return newPoint(f, right, self.bottom());
}
// The top left corner stays; a point above or left of it leaves a negative size.
void Rectangle_set_bottomRight(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, Point value) {
  NN<Point> p = f.deref(value);
  self.set_width(p.x() - self.x());
  self.set_height(p.y() - self.y());
}
Point Rectangle_get_size(pc::FrameOf<Rectangle>& f, NN<Rectangle> self) {
  return newPoint(f, self.width(), self.height());
}
void Rectangle_set_size(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, Point value) {
  NN<Point> p = f.deref(value);
  self.set_width(p.x());
  self.set_height(p.y());
}
Rectangle Rectangle_clone(pc::FrameOf<Rectangle>& f, NN<Rectangle> self) {
  return newRectangle(f, self.x(), self.y(), self.width(), self.height());
}
// One size of zero or less is enough. A NaN size compares false and so does not count as empty.
bool Rectangle_isEmpty(pc::FrameOf<Rectangle>& f, NN<Rectangle> self) {
  return self.width() <= 0 || self.height() <= 0;
}
// Clears the position as well as the size.
void Rectangle_setEmpty(pc::FrameOf<Rectangle>& f, NN<Rectangle> self) {
  self.set_x(0.0);
  self.set_y(0.0);
  self.set_width(0.0);
  self.set_height(0.0);
}
// Moves all four edges outwards, so each size grows by twice the amount: x 10 and width 20 with dx
// 5 give x 5 and width 30. Negative amounts shrink, and the size may fall below zero.
void Rectangle_inflate(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, double dx, double dy) {
  self.set_x(self.x() - dx);
  self.set_y(self.y() - dy);
  self.set_width((dx + dx) + self.width());
  self.set_height((dy + dy) + self.height());
}
// Does the arithmetic itself instead of calling inflate, so a subclass that overrides inflate does
// not affect this method.
void Rectangle_inflatePoint(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, Point point) {
  NN<Point> p = f.deref(point);
  self.set_x(self.x() - p.x());
  self.set_y(self.y() - p.y());
  self.set_width(self.width() + p.x() * 2);
  self.set_height(self.height() + p.y() * 2);
}
void Rectangle_offset(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, double dx, double dy) {
  self.set_x(self.x() + dx);
  self.set_y(self.y() + dy);
}
// Like inflatePoint, it stands on its own: an override of offset is not called.
void Rectangle_offsetPoint(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, Point point) {
  NN<Point> p = f.deref(point);
  self.set_x(self.x() + p.x());
  self.set_y(self.y() + p.y());
}
// Left and top edges belong to the rectangle, right and bottom do not: (0, 0) lies inside a 10 by
// 10 rectangle at the origin, (10, 10) does not. Adjacent rectangles therefore never both claim a
// point on their shared edge.
bool Rectangle_contains(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, double x, double y) {
  return x >= self.x() && x < self.x() + self.width() && y >= self.y() && y < self.y() + self.height();
}
// Repeats the test of contains rather than calling it, so an override of contains has no effect
// here.
bool Rectangle_containsPoint(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, Point point) {
  NN<Point> p = f.deref(point);
  double px = p.x(), py = p.y();
  return px >= self.x() && px < self.x() + self.width() && py >= self.y() && py < self.y() + self.height();
}
// Shared edges are allowed, so a non-empty rectangle contains an equal one. The strict tests
// matter for flat ones: inside x 0..10, a zero-width rectangle at x 5 can be contained, but one at
// x 0 or x 10 cannot.
bool Rectangle_containsRect(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, Rectangle rect) {
  NN<Rectangle> r = f.deref(rect);
  double r1 = self.x() + self.width(), b1 = self.y() + self.height();
  double r2 = r.x() + r.width(), b2 = r.y() + r.height();
  return r.y() >= self.y() && r.x() < r1 && r.x() >= self.x() && r.y() < b1 && r2 <= r1 && r2 > self.x() &&
         b2 > self.y() && b2 <= b1;
}
Rectangle Rectangle_intersection(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, Rectangle toIntersect) {
  // The bare instance is fit for this because the helper fills all four fields on each of its
  // paths.
  return Rectangle__intersection(f, self, toIntersect, bareInstance<Rectangle>(f));
}
Rectangle Rectangle_intersectionToOutput(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, Rectangle toIntersect,
                                         Rectangle output) {
  if (!output.p) output = f.construct<Rectangle>();
  return Rectangle__intersection(f, self, toIntersect, output);
}
// Takes the larger of the near edges and the smaller of the far ones. For (0, 0, 10, 10) and (5,
// 5, 10, 10) the corner is (5, 5) and the width min(10, 15) - 5 = 5. An empty input clears the
// output at once.
Rectangle Rectangle__intersection(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, Rectangle toIntersect,
                                  Rectangle output) {
  NN<Rectangle> o = f.deref(output);
  // The receiver is tested first, so when it is empty toIntersect is not looked at, and a null
  // there raises nothing.
  if (self.isEmpty() || f.deref(toIntersect).isEmpty()) {
    o.setEmpty();
    return o;
  }
  NN<Rectangle> r(toIntersect.p);
  // Each output field is written only after everything it needs is read,
  // width and height before x and y: the output may be either input.
  double x0 = mathMax(self.x(), r.x());
  double y0 = mathMax(self.y(), r.y());
  o.set_width(mathMin(self.x() + self.width(), r.x() + r.width()) - x0);
  o.set_height(mathMin(self.y() + self.height(), r.y() + r.height()) - y0);
  o.set_x(x0);
  o.set_y(y0);
  // Separate or merely touching rectangles leave a size of zero or less. Clearing the output then
  // avoids handing out a negative size or a stray position.
  if (o.width() <= 0 || o.height() <= 0) o.setEmpty();
  return o;
}
// Computes the overlap without building a rectangle. Touching edges give a size of 0 and do not
// count.
bool Rectangle_intersects(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, Rectangle toIntersect) {
  if (self.isEmpty()) return false;
  NN<Rectangle> r = f.deref(toIntersect);
  if (r.isEmpty()) return false;
  double x0 = mathMax(self.x(), r.x());
  double y0 = mathMax(self.y(), r.y());
  double x1 = mathMin(self.x() + self.width(), r.x() + r.width());
  double y1 = mathMin(self.y() + self.height(), r.y() + r.height());
  // Written as a negated test so that a NaN size counts as overlapping; turning it round to
  // "greater than 0" would change that.
  return !(x1 - x0 <= 0 || y1 - y0 <= 0);
}
Rectangle Rectangle_union(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, Rectangle toUnion) {
  return Rectangle__union(f, self, toUnion, bareInstance<Rectangle>(f));
}
Rectangle Rectangle_unionToOutput(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, Rectangle toUnion,
                                  Rectangle output) {
  if (!output.p) output = f.construct<Rectangle>();
  return Rectangle__union(f, self, toUnion, output);
}
// The smallest rectangle around both: (0, 0, 10, 10) and (20, 20, 5, 5) give x 0 and width max(10,
// 25) - 0 = 25. An empty rectangle adds nothing, so the other one is copied whole and its position
// does not stretch the result.
Rectangle Rectangle__union(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, Rectangle toUnion, Rectangle output) {
  NN<Rectangle> o = f.deref(output);
  if (self.isEmpty()) {
    o.copyFrom(toUnion);
    return o;
  }
  NN<Rectangle> r = f.deref(toUnion);
  if (r.isEmpty()) {
    o.copyFrom(self);
    return o;
  }
  double x0 = mathMin(self.x(), r.x());
  double y0 = mathMin(self.y(), r.y());
  // Sizes go in before x and y because they still read the inputs' positions, and output may be
  // one of the inputs.
  o.set_width(mathMax(self.x() + self.width(), r.x() + r.width()) - x0);
  o.set_height(mathMax(self.y() + self.height(), r.y() + r.height()) - y0);
  o.set_x(x0);
  o.set_y(y0);
  return o;
}
bool Rectangle_equals(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, Rectangle toCompare) {
  NN<Rectangle> r = f.deref(toCompare);
  return r.x() == self.x() && r.y() == self.y() && r.width() == self.width() && r.height() == self.height();
}
String* Rectangle_toString(pc::FrameOf<Rectangle>& f, NN<Rectangle> self) {
  return joined(f, {{"(x="_s, self.x()}, {", y="_s, self.y()}, {", w="_s, self.width()}, {", h="_s, self.height()}},
                ")"_s);
}
void Rectangle_copyFrom(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, Rectangle sourceRect) {
  NN<Rectangle> r = f.deref(sourceRect);
  self.set_x(r.x());
  self.set_y(r.y());
  self.set_width(r.width());
  self.set_height(r.height());
}
void Rectangle_setTo(pc::FrameOf<Rectangle>& f, NN<Rectangle> self, double xa, double ya, double widtha,
                     double heighta) {
  self.set_x(xa);
  self.set_y(ya);
  self.set_width(widtha);
  self.set_height(heighta);
}

// --- Vector3D --------------------------------------------------------------------

// The class is not bound to its name while its initializer runs: the axes
// are made through the class object itself.
void Vector3D_cinit_call(pc::Frame& f, NN<Vector3D::Class> self) {
  const pc::Value cls = pc::Value::ofObject(self.p);
  // Each axis is a unit vector with w 0. The construction goes through script values, so the
  // result has to be coerced back to the typed handle.
  init_X_AXIS(self, f.coerce<Vector3D>(f.construct(cls, 1.0, 0.0, 0.0, 0.0)));
  init_Y_AXIS(self, f.coerce<Vector3D>(f.construct(cls, 0.0, 1.0, 0.0, 0.0)));
  init_Z_AXIS(self, f.coerce<Vector3D>(f.construct(cls, 0.0, 0.0, 1.0, 0.0)));
}
Vector3D Vector3D_clone(pc::FrameOf<Vector3D>& f, NN<Vector3D> self) {
  return newVector3D(f, self.x(), self.y(), self.z(), self.w());
}
// w takes no part. The parentheses fix the order of the additions, which decides the last bits of
// the result.
double Vector3D_dotProduct(pc::FrameOf<Vector3D>& f, NN<Vector3D> self, Vector3D a) {
  NN<Vector3D> v = f.deref(a);
  return (self.x() * v.x() + self.y() * v.y()) + self.z() * v.z();
}
// The result always has w 1, whatever the operands hold. The x axis crossed with the y axis gives
// (0, 0, 1).
Vector3D Vector3D_crossProduct(pc::FrameOf<Vector3D>& f, NN<Vector3D> self, Vector3D a) {
  NN<Vector3D> v = f.deref(a);
  return newVector3D(f, self.y() * v.z() - self.z() * v.y(), self.z() * v.x() - v.z() * self.x(),
                               v.y() * self.x() - self.y() * v.x(), 1.0);
}
Vector3D Vector3D_crossProductToOutput(pc::FrameOf<Vector3D>& f, NN<Vector3D> self, Vector3D a, Vector3D output) {
  if (!output.p) return self.crossProduct(a);
  NN<Vector3D> v = f.deref(a);
  NN<Vector3D> o(output.p);
  // All three products are evaluated before setTo runs, so output may be either operand. setTo
  // leaves w alone, which is why w is stored separately.
  o.setTo(self.y() * v.z() - self.z() * v.y(), self.z() * v.x() - v.z() * self.x(),
          v.y() * self.x() - self.y() * v.x());
  o.set_w(1.0);
  return o;
}
// Covers x, y and z only. A sum of zero returns early, and a NaN passes the test and comes out of
// the square root as NaN.
double Vector3D_get_length(pc::FrameOf<Vector3D>& f, NN<Vector3D> self) {
  double s = self.x() * self.x() + self.y() * self.y() + self.z() * self.z();
  if (s <= 0) return 0;
  return std::sqrt(s);
}
double Vector3D_get_lengthSquared(pc::FrameOf<Vector3D>& f, NN<Vector3D> self) {
  return self.x() * self.x() + self.y() * self.y() + self.z() * self.z();
}
// Returns the length from before the change: (0, 3, 4) returns 5 and becomes about (0, 0.6, 0.8).
// w is not scaled.
double Vector3D_normalize(pc::FrameOf<Vector3D>& f, NN<Vector3D> self) {
  double len = self.length();
  // A zero vector gets the factor 0 instead of an infinite one, so it stays zero rather than
  // turning into NaN.
  double r = len == 0 ? 0.0 : 1 / len;
  self.set_x(self.x() * r);
  self.set_y(r * self.y());
  self.set_z(r * self.z());
  return len;
}
// Leaves w as it is, as incrementBy, decrementBy and negate also do.
void Vector3D_scaleBy(pc::FrameOf<Vector3D>& f, NN<Vector3D> self, double s) {
  self.set_x(self.x() * s);
  self.set_y(self.y() * s);
  self.set_z(self.z() * s);
}
void Vector3D_incrementBy(pc::FrameOf<Vector3D>& f, NN<Vector3D> self, Vector3D a) {
  NN<Vector3D> v = f.deref(a);
  self.set_x(self.x() + v.x());
  self.set_y(self.y() + v.y());
  self.set_z(self.z() + v.z());
}
void Vector3D_decrementBy(pc::FrameOf<Vector3D>& f, NN<Vector3D> self, Vector3D a) {
  NN<Vector3D> v = f.deref(a);
  self.set_x(self.x() - v.x());
  self.set_y(self.y() - v.y());
  self.set_z(self.z() - v.z());
}
// The sum has w 0 even when the operands' w values are not.
Vector3D Vector3D_add(pc::FrameOf<Vector3D>& f, NN<Vector3D> self, Vector3D a) {
  NN<Vector3D> v = f.deref(a);
  return newVector3D(f, self.x() + v.x(), self.y() + v.y(), self.z() + v.z(), 0.0);
}
Vector3D Vector3D_addToOutput(pc::FrameOf<Vector3D>& f, NN<Vector3D> self, Vector3D a, Vector3D output) {
  if (!output.p) return self.add(a);
  NN<Vector3D> v = f.deref(a);
  NN<Vector3D> o(output.p);
  // The sums are computed before setTo stores any of them, so output may be the receiver or a.
  o.setTo(self.x() + v.x(), self.y() + v.y(), self.z() + v.z());
  o.set_w(0.0);
  return o;
}
Vector3D Vector3D_subtract(pc::FrameOf<Vector3D>& f, NN<Vector3D> self, Vector3D a) {
  NN<Vector3D> v = f.deref(a);
  return newVector3D(f, self.x() - v.x(), self.y() - v.y(), self.z() - v.z(), 0.0);
}
Vector3D Vector3D_subtractToOutput(pc::FrameOf<Vector3D>& f, NN<Vector3D> self, Vector3D a, Vector3D output) {
  if (!output.p) return self.subtract(a);
  NN<Vector3D> v = f.deref(a);
  NN<Vector3D> o(output.p);
  o.setTo(self.x() - v.x(), self.y() - v.y(), self.z() - v.z());
  o.set_w(0.0);
  return o;
}
void Vector3D_negate(pc::FrameOf<Vector3D>& f, NN<Vector3D> self) {
  self.set_x(-self.x());
  self.set_y(-self.y());
  self.set_z(-self.z());
}
// w is compared only when allFour is set, so vectors that differ just in w are equal by default
// tests of three components.
bool Vector3D_equals(pc::FrameOf<Vector3D>& f, NN<Vector3D> self, Vector3D toCompare, bool allFour) {
  NN<Vector3D> v = f.deref(toCompare);
  return self.x() == v.x() && self.y() == v.y() && self.z() == v.z() && (!allFour || self.w() == v.w());
}
bool Vector3D_nearEquals(pc::FrameOf<Vector3D>& f, NN<Vector3D> self, Vector3D toCompare, double tolerance,
                         bool allFour) {
  NN<Vector3D> v = f.deref(toCompare);
  // The difference must be strictly below the tolerance, so a tolerance of 0 rejects even equal
  // values. A NaN difference is never near.
  auto near = [tolerance](double mine, double theirs) {
    double d = mine - theirs;
    if (d < 0) d = 0 - d;
    return d < tolerance;
  };
  if (!near(self.x(), v.x()) || !near(self.y(), v.y()) || !near(self.z(), v.z())) return false;
  if (!allFour) return true;
  return near(self.w(), v.w());
}
// Divides x, y and z by w but keeps w, so a second call divides again: (2, 4, 6) with w 2 becomes
// (1, 2, 3), still with w 2.
void Vector3D_project(pc::FrameOf<Vector3D>& f, NN<Vector3D> self) {
  double r = 1 / self.w();
  self.set_x(self.x() * r);
  self.set_y(r * self.y());
  self.set_z(r * self.z());
}
// Prints x, y and z; w does not appear.
String* Vector3D_toString(pc::FrameOf<Vector3D>& f, NN<Vector3D> self) {
  return joined(f, {{"Vector3D("_s, self.x()}, {", "_s, self.y()}, {", "_s, self.z()}}, ")"_s);
}
// Copies three components and keeps the receiver's w, unlike clone, which carries w over.
void Vector3D_copyFrom(pc::FrameOf<Vector3D>& f, NN<Vector3D> self, Vector3D sourceVector3D) {
  NN<Vector3D> v = f.deref(sourceVector3D);
  self.set_x(v.x());
  self.set_y(v.y());
  self.set_z(v.z());
}
void Vector3D_setTo(pc::FrameOf<Vector3D>& f, NN<Vector3D> self, double xa, double ya, double za) {
  self.set_x(xa);
  self.set_y(ya);
  self.set_z(za);
}
double Vector3D_static_distance(pc::Frame& f, NN<Vector3D::Class> self, Vector3D pt1, Vector3D pt2) {
  NN<Vector3D> a = f.deref(pt1);
  // As Point.distance: no temporary where subtract and length are the class's own.
  if (pt2.p && exactly(f, a)) {
    NN<Vector3D> b(pt2.p);
    const double x = a.x() - b.x(), y = a.y() - b.y(), z = a.z() - b.z();
    const double s = x * x + y * y + z * z;
    return s <= 0 ? 0 : std::sqrt(s);
  }
  // Reached for a subclass or a null pt2; the null is raised by subtract.
  return f.deref(a.subtract(pt2)).length();
}
// Divides the dot product by both lengths to get the cosine, and returns radians from 0 to pi. A
// zero-length vector makes this 0 / 0, so the result is NaN.
double Vector3D_static_angleBetween(pc::Frame& f, NN<Vector3D::Class> self, Vector3D a, Vector3D b) {
  NN<Vector3D> va = f.deref(a), vb = f.deref(b);
  double dot = (va.x() * vb.x() + va.y() * vb.y()) + va.z() * vb.z();
  double l1 = va.length();
  double l2 = vb.length();
  double c = dot / (l1 * l2);
  // Rounding can push the cosine of parallel vectors just past 1, where acos gives NaN. With the
  // switch on, the clamp brings it back and the angle becomes 0; without it the NaN remains.
  if (tq::watsonNative(f.toplevel(), kClampAngleCosine)) c = mathMin(mathMax(c, -1), 1);
  return std::acos(c);
}

// --- Matrix ----------------------------------------------------------------------

Matrix Matrix_clone(pc::FrameOf<Matrix>& f, NN<Matrix> self) {
  // Runs the constructor and then setTo, unlike the clones of Point, Rectangle and Vector3D, which
  // fill a bare instance.
  NN<Matrix> m = f.construct<Matrix>();
  m.setTo(self.a(), self.b(), self.c(), self.d(), self.tx(), self.ty());
  return m;
}
// The combined matrix applies the receiver first and m second. Scaling by 2 and then concatenating
// a move of 10 takes x 3 to 3 * 2 + 10 = 16.
void Matrix_concat(pc::FrameOf<Matrix>& f, NN<Matrix> self, Matrix m) {
  NN<Matrix> n = f.deref(m);
  // Reads both matrices in full before any write, so a matrix can be concatenated with itself.
  const double a = self.a(), b = self.b(), c = self.c(), d = self.d(), tx = self.tx(), ty = self.ty();
  const double ma = n.a(), mb = n.b(), mc = n.c(), md = n.d(), mtx = n.tx(), mty = n.ty();
  double ra, rb, rc, rd, rtx, rty;
  if (b == 0 && c == 0 && mb == 0 && mc == 0) {
    // Not only a shortcut: an infinite a with mb 0 keeps b at 0 here.
    ra = a * ma;
    rb = 0;
    rc = 0;
    rd = d * md;
    rtx = tx * ma + mtx;
    rty = ty * md + mty;
  } else {
    ra = a * ma + b * mc;
    rb = (a * mb + b * md) + 0.0;  // + 0 leaves no negative zero
    rc = (c * ma + d * mc) + 0.0;
    rd = d * md + c * mb;
    rtx = (tx * ma + mtx) + ty * mc;
    rty = (ty * md + mty) + tx * mb;
  }
  self.set_a(ra);
  self.set_b(rb);
  self.set_c(rc);
  self.set_d(rd);
  self.set_tx(rtx);
  self.set_ty(rty);
}
// Works in two branches: without b and c each axis is inverted alone, otherwise the determinant is
// used. Scale 2 with tx 10 inverts to scale 0.5 with tx -5, so 3 goes to 16 and back to 3.
void Matrix_invert(pc::FrameOf<Matrix>& f, NN<Matrix> self) {
  const double a = self.a(), b = self.b(), c = self.c(), d = self.d(), tx = self.tx(), ty = self.ty();
  if (b == 0 && c == 0) {
    double ra = 1 / a, rd = 1 / d;
    self.set_a(ra);
    self.set_b(0.0);
    self.set_c(0.0);
    self.set_d(rd);
    self.set_tx(-(ra * tx));
    self.set_ty(-(rd * ty));
    return;
  }
  double det = a * d - b * c;
  // In this branch a matrix without an inverse becomes the identity instead of raising an error.
  if (det == 0) {
    self.identity();
    return;
  }
  double r = 1 / det;
  // Kept in locals because the translation below is computed from the new coefficients together
  // with the old tx and ty.
  double ra = d * r, rb = -(b * r), rc = -(c * r), rd = a * r;
  self.set_a(ra);
  self.set_b(rb);
  self.set_c(rc);
  self.set_d(rd);
  self.set_tx(-(tx * ra + ty * rc));
  self.set_ty(-(ty * rd - tx * (b * r)));
}
void Matrix_identity(pc::FrameOf<Matrix>& f, NN<Matrix> self) {
  self.set_a(1.0);
  self.set_b(0.0);
  self.set_c(0.0);
  self.set_d(1.0);
  self.set_tx(0.0);
  self.set_ty(0.0);
}
// Replaces the whole matrix with the result of rotating, then scaling, then moving. The scale
// comes after the rotation, which is why b carries scaleY and c carries scaleX.
void Matrix_createBox(pc::FrameOf<Matrix>& f, NN<Matrix> self, double scaleX, double scaleY, double rotation,
                      double tx, double ty) {
  double cs = std::cos(rotation);
  double sn = std::sin(rotation);
  self.set_a(cs * scaleX);
  self.set_b(sn * scaleY);
  self.set_c(-(sn * scaleX));
  self.set_d(cs * scaleY);
  self.set_tx(tx);
  self.set_ty(ty);
}
void Matrix_createGradientBox(pc::FrameOf<Matrix>& f, NN<Matrix> self, double width, double height,
                              double rotation, double tx, double ty) {
  // The translation points at the middle of the box: width 200 with tx 10 gives 110. A width of
  // 1638.4 corresponds to scale 1. The call goes through the dispatch table, so an overridden
  // createBox takes effect.
  self.createBox(width / 1638.4, height / 1638.4, rotation, width * 0.5 + tx, height * 0.5 + ty);
}
// Appends the rotation after what the matrix already does, so the translation turns about the
// origin as well. A positive angle turns the x axis towards the y axis.
void Matrix_rotate(pc::FrameOf<Matrix>& f, NN<Matrix> self, double angle) {
  double cs = std::cos(angle);
  double sn = std::sin(angle);
  // Each old value enters two of the new ones, so they must be read before the first write.
  const double a = self.a(), b = self.b(), c = self.c(), d = self.d(), tx = self.tx(), ty = self.ty();
  self.set_a(cs * a - sn * b);
  self.set_b(sn * a + cs * b);
  self.set_c(cs * c - sn * d);
  self.set_d(sn * c + cs * d);
  self.set_tx(cs * tx - sn * ty);
  self.set_ty(sn * tx + cs * ty);
}
void Matrix_translate(pc::FrameOf<Matrix>& f, NN<Matrix> self, double dx, double dy) {
  self.set_tx(self.tx() + dx);
  self.set_ty(self.ty() + dy);
}
// Applied after the existing transform, so the translation is scaled too: tx 10 with sx 2 becomes
// 20.
void Matrix_scale(pc::FrameOf<Matrix>& f, NN<Matrix> self, double sx, double sy) {
  self.set_a(self.a() * sx);
  self.set_b(self.b() * sy);
  self.set_c(self.c() * sx);
  self.set_d(self.d() * sy);
  self.set_tx(self.tx() * sx);
  self.set_ty(self.ty() * sy);
}
// Leaves out tx and ty, which suits distances and directions rather than positions.
Point Matrix_deltaTransformPoint(pc::FrameOf<Matrix>& f, NN<Matrix> self, Point point) {
  NN<Point> p = f.deref(point);
  return newPoint(f, p.x() * self.a() + p.y() * self.c(), p.y() * self.d() + p.x() * self.b());
}
Point Matrix_deltaTransformPointToOutput(pc::FrameOf<Matrix>& f, NN<Matrix> self, Point point, Point output) {
  if (!output.p) return self.deltaTransformPoint(point);
  NN<Point> p = f.deref(point);
  NN<Point> o(output.p);
  // Both coordinates are computed before either is stored: each needs the point's x and y, and
  // output may be the point itself.
  double x = p.x() * self.a() + p.y() * self.c(), y = p.y() * self.d() + p.x() * self.b();
  o.set_x(x);
  o.set_y(y);
  return o;
}
// Computes x * a + y * c + tx and x * b + y * d + ty. The grouping of the additions is part of the
// result's last bits, and transformPointToOutput uses the same one.
Point Matrix_transformPoint(pc::FrameOf<Matrix>& f, NN<Matrix> self, Point point) {
  NN<Point> p = f.deref(point);
  return newPoint(f, self.tx() + (p.x() * self.a() + p.y() * self.c()),
                            self.ty() + (p.y() * self.d() + p.x() * self.b()));
}
Point Matrix_transformPointToOutput(pc::FrameOf<Matrix>& f, NN<Matrix> self, Point point, Point output) {
  if (!output.p) return self.transformPoint(point);
  NN<Point> p = f.deref(point);
  NN<Point> o(output.p);
  // Held in locals until both are known, so that output may be the input point.
  double x = self.tx() + (p.x() * self.a() + p.y() * self.c());
  double y = self.ty() + (p.y() * self.d() + p.x() * self.b());
  o.set_x(x);
  o.set_y(y);
  return o;
}
String* Matrix_toString(pc::FrameOf<Matrix>& f, NN<Matrix> self) {
  return joined(f,
                {{"(a="_s, self.a()},
                 {", b="_s, self.b()},
                 {", c="_s, self.c()},
                 {", d="_s, self.d()},
                 {", tx="_s, self.tx()},
                 {", ty="_s, self.ty()}},
                ")"_s);
}
void Matrix_copyFrom(pc::FrameOf<Matrix>& f, NN<Matrix> self, Matrix sourceMatrix) {
  NN<Matrix> m = f.deref(sourceMatrix);
  self.set_a(m.a());
  self.set_b(m.b());
  self.set_c(m.c());
  self.set_d(m.d());
  self.set_tx(m.tx());
  self.set_ty(m.ty());
}
void Matrix_setTo(pc::FrameOf<Matrix>& f, NN<Matrix> self, double aa, double ba, double ca, double da, double txa,
                  double tya) {
  self.set_a(aa);
  self.set_b(ba);
  self.set_c(ca);
  self.set_d(da);
  self.set_tx(txa);
  self.set_ty(tya);
}
void Matrix_copyRowTo(pc::FrameOf<Matrix>& f, NN<Matrix> self, uint32_t row, Vector3D vector3D) {
  // An index past the third row is ignored, and this comes before the null check, so such a call
  // does nothing even with a null vector.
  if (row > 2) return;
  NN<Vector3D> v = f.deref(vector3D);
  // Seen as a 3 by 3 matrix, the rows are (a, c, tx), (b, d, ty) and (0, 0, 1). The last is
  // constant and not stored. The vector's w is left alone.
  if (row == 0) {
    v.set_x(self.a());
    v.set_y(self.c());
    v.set_z(self.tx());
  } else if (row == 1) {
    v.set_x(self.b());
    v.set_y(self.d());
    v.set_z(self.ty());
  } else {
    v.set_x(0.0);
    v.set_y(0.0);
    v.set_z(1.0);
  }
}
void Matrix_copyColumnTo(pc::FrameOf<Matrix>& f, NN<Matrix> self, uint32_t column, Vector3D vector3D) {
  if (column > 2) return;
  NN<Vector3D> v = f.deref(vector3D);
  // The columns are (a, b, 0), (c, d, 0) and (tx, ty, 1), so z is 1 only for the translation.
  if (column == 0) {
    v.set_x(self.a());
    v.set_y(self.b());
    v.set_z(0.0);
  } else if (column == 1) {
    v.set_x(self.c());
    v.set_y(self.d());
    v.set_z(0.0);
  } else {
    v.set_x(self.tx());
    v.set_y(self.ty());
    v.set_z(1.0);
  }
}
void Matrix_copyRowFrom(pc::FrameOf<Matrix>& f, NN<Matrix> self, uint32_t row, Vector3D vector3D) {
  // Row 2 is ignored here although copyRowTo delivers it: it is the constant (0, 0, 1), and there
  // are no fields to store it in.
  if (row > 1) return;
  NN<Vector3D> v = f.deref(vector3D);
  if (row == 0) {
    self.set_a(v.x());
    self.set_c(v.y());
    self.set_tx(v.z());
  } else {
    self.set_b(v.x());
    self.set_d(v.y());
    self.set_ty(v.z());
  }
}
// Stores exactly as copyRowFrom does: this is not the transpose of
// copyColumnTo, and script that relies on either keeps working.
void Matrix_copyColumnFrom(pc::FrameOf<Matrix>& f, NN<Matrix> self, uint32_t column, Vector3D vector3D) {
  Matrix_copyRowFrom(f, self, column, vector3D);
}

// --- ColorTransform ----------------------------------------------------------------

uint32_t ColorTransform_get_color(pc::FrameOf<ColorTransform>& f, NN<ColorTransform> self) {
  // Not masked: an offset outside 0..255 spills into its neighbours.
  return (uint32_t(pc::toInt32(self.redOffset())) << 16) | (uint32_t(pc::toInt32(self.greenOffset())) << 8) |
         uint32_t(pc::toInt32(self.blueOffset()));
}
// With the colour multipliers at 0, only the offsets remain, so each pixel takes the given colour.
// 0x336699 gives the offsets 51, 102 and 153. Alpha is untouched, and bits above the low 24 are
// dropped.
void ColorTransform_set_color(pc::FrameOf<ColorTransform>& f, NN<ColorTransform> self, uint32_t newColor) {
  self.set_redMultiplier(0.0);
  self.set_greenMultiplier(0.0);
  self.set_blueMultiplier(0.0);
  self.set_redOffset(double((newColor >> 16) & 0xFF));
  self.set_greenOffset(double((newColor >> 8) & 0xFF));
  self.set_blueOffset(double(newColor & 0xFF));
}
// The result applies second first and the receiver afterwards, so second's offset passes through
// the receiver's multiplier. Multiplier 0.5 with offset 10, joined with multiplier 1 and offset
// 20, gives multiplier 0.5 and offset 10 + 0.5 * 20 = 20.
void ColorTransform_concat(pc::FrameOf<ColorTransform>& f, NN<ColorTransform> self, ColorTransform second) {
  NN<ColorTransform> s = f.deref(second);
  // Channel by channel, alpha first; each reads s before writing, so s may
  // be the receiver.
  double m = self.alphaMultiplier(), sm = s.alphaMultiplier(), so = s.alphaOffset();
  self.set_alphaOffset(self.alphaOffset() + m * so);
  self.set_alphaMultiplier(m * sm);
  m = self.redMultiplier(), sm = s.redMultiplier(), so = s.redOffset();
  self.set_redOffset(self.redOffset() + m * so);
  self.set_redMultiplier(m * sm);
  m = self.greenMultiplier(), sm = s.greenMultiplier(), so = s.greenOffset();
  self.set_greenOffset(self.greenOffset() + m * so);
  self.set_greenMultiplier(m * sm);
  m = self.blueMultiplier(), sm = s.blueMultiplier(), so = s.blueOffset();
  self.set_blueOffset(self.blueOffset() + m * so);
  self.set_blueMultiplier(m * sm);
}
String* ColorTransform_toString(pc::FrameOf<ColorTransform>& f, NN<ColorTransform> self) {
  return joined(f,
                {{"(redMultiplier="_s, self.redMultiplier()},
                 {", greenMultiplier="_s, self.greenMultiplier()},
                 {", blueMultiplier="_s, self.blueMultiplier()},
                 {", alphaMultiplier="_s, self.alphaMultiplier()},
                 {", redOffset="_s, self.redOffset()},
                 {", greenOffset="_s, self.greenOffset()},
                 {", blueOffset="_s, self.blueOffset()},
                 {", alphaOffset="_s, self.alphaOffset()}},
                ")"_s);
}


// --- Matrix3D, PerspectiveProjection, Utils3D ----------------------------------------
//
// Over the float matrix library (geometry/space) and the projection
// record (stage/render): script numbers become floats on the way in and
// doubles on the way out. Matrices are free-standing for now (no display
// object owns one; Geom.native.h), so nothing commits anywhere.

namespace {

using NumberVector = tq::TypedVectorObject<tq::VectorDoubleFamily>;

// The player-word bits the 3D natives test (both set from API version 4).
constexpr int kClosedFormDeterminantBit = 9;
// Decides in rotationFor whether the axis is normalized first; when clear, it is used with the
// length script gave it.
constexpr int kAxisNormalizationBit = 13;

// Tells whether the running code's compatibility set has a behaviour bit on. The natives use it to
// choose between two forms of a calculation.
bool playerFlag(pc::Frame& f, int bit) {
  tq::ScriptCore* core = f.core();
  // The dynamic_cast below is tested last of the three conditions, and only when it succeeds is
  // the set read as a player's flags.
  const void* set = core->currentCompatibility();
  if (!set || set == core->builtinCompatibilitySet() || !dynamic_cast<tq::PlayerScriptCore*>(core))
    return true;  // no movie's code: the newest behaviour
  return (static_cast<const tq::PlayerCompatibilityFlags*>(set)->playerWord() >> bit) & 1;
}

// A plain cast without a check. rawOf then dereferences the pointer, so callers must reject a null
// handle first.
Matrix3DObject* m3(tq::ScriptObject* p) { return static_cast<Matrix3DObject*>(p); }
tq::Matrix4& rawOf(Matrix3D m) { return m3(m.p)->raw; }
PerspectiveProjectionObject* ppOf(tq::ScriptObject* p) { return static_cast<PerspectiveProjectionObject*>(p); }

// A Vector.<Number> argument (the call path coerced it), or null.
NumberVector* numbers(pc::ObjectHandle v) { return dynamic_cast<NumberVector*>(v.p); }

// The length is given at creation, so callers can fill the elements by index without growing the
// vector.
NumberVector* newNumberVector(pc::Frame& f, uint32_t length) {
  tq::Toplevel* top = f.toplevel();
  return static_cast<NumberVector*>(
      tq::newVectorOf(top, top->builtinClass(tq::builtin_classes::kNumber), length));
}

// Passes a changed matrix on to its owner and does nothing for one without. Methods that write raw
// directly call it after the last element is stored, so an owner does not receive a half-written
// matrix.
void commit(Matrix3DObject* m) {
  if (m->hasOwner()) m->commitToOwner();
}

tq::Float4 float4Of(NN<Vector3D> v) { return {float(v.x()), float(v.y()), float(v.z()), float(v.w())}; }
// Puts 1 in place of the vector's own w, so a matrix's translation applies in full. float4Of keeps
// w, which recompose needs for quaternions and axis angles.
tq::Float4 pointOf(NN<Vector3D> v) { return {float(v.x()), float(v.y()), float(v.z()), 1.0f}; }

// Stores into output, or a new Vector3D when output is null.
Vector3D storeVector3D(pc::Frame& f, Vector3D output, double x, double y, double z, double w) {
  if (!output.p) return newVector3D(f, x, y, z, w);
  NN<Vector3D> o(output.p);
  o.set_x(x);
  o.set_y(y);
  o.set_z(z);
  o.set_w(w);
  return o;
}

// Runs the class's constructor, unlike the bare value objects above, and then replaces the
// identity it leaves in raw.
NN<Matrix3D> newMatrix3D(pc::Frame& f, const tq::Matrix4& raw) {
  NN<Matrix3D> m = f.construct<Matrix3D>();
  m3(m.p)->raw = raw;
  return m;
}

// The three ways to express the rotation part when a matrix is taken apart or put together.
enum OrientationStyle { kEulerAngles = 1, kAxisAngle = 2, kQuaternion = 3 };

// Null and unknown names both raise an error. Callers run this first, so a bad name is reported
// before anything is allocated or written.
int orientationStyleFromName(pc::Frame& f, String* name) {
  tq::throwIfNull(f, name, "orientationStyle");
  if (name->equalsLatin1("eulerAngles")) return kEulerAngles;
  if (name->equalsLatin1("axisAngle")) return kAxisAngle;
  if (name->equalsLatin1("quaternion")) return kQuaternion;
  f.toplevel()->throwError(tq::builtin_classes::kError, 2187, {name});
}

// translation(-p) x rotation x translation(p), or the rotation alone.
tq::Matrix4 rotationFor(pc::Frame& f, double degrees, Vector3D axis, Vector3D pivot) {
  tq::throwIfNull(f, axis.p, "axis");
  tq::Float4 a = pointOf(NN<Vector3D>(axis.p));
  // Which form applies depends on the compatibility of the running code, so the same call may give
  // different results for an axis that is not of unit length.
  if (playerFlag(f, kAxisNormalizationBit)) tq::normalizeVector3(a);
  // Script gives degrees and the matrix library takes radians; the factor is pi / 180.
  double t = degrees * 0.017453292519943295;
  tq::Matrix4 r;
  if (!pivot.p) {
    tq::Matrix4::axisAngleRotation(r, a, true, t);
    return r;
  }
  NN<Vector3D> p(pivot.p);
  // Moves the pivot to the origin, rotates, and moves it back. A point at the pivot becomes (0, 0,
  // 0), is not affected by the rotation and returns to where it was. The last translation is
  // appended, while the first starts the matrix afresh.
  tq::Matrix4::translation(r, true, -float(p.x()), -float(p.y()), -float(p.z()));
  tq::Matrix4 rot;
  tq::Matrix4::axisAngleRotation(rot, a, true, t);
  tq::Matrix4::multiply(r, r, rot);
  tq::Matrix4::translation(r, false, float(p.x()), float(p.y()), float(p.z()));
  return r;
}

// A zero factor would flatten an axis and leave the matrix without an inverse. The callers check
// before touching the matrix, so the error leaves it unchanged.
void checkScales(pc::Frame& f, double x, double y, double z) {
  if (x == 0 || y == 0 || z == 0) f.toplevel()->throwArgumentError(2183);
}

double clampPercent(double t) { return t > 1 ? 1 : t < 0 ? 0 : t; }  // NaN stays

// The look-at used by pointAt and pointTowards: m oriented from its
// translation towards pos, then turned so that `at` points at it with `up`
// up. False (m unchanged) when either look-at fails.
bool orientTowards(pc::Frame& f, tq::Matrix4& m, NN<Vector3D> pos, Vector3D at, Vector3D up) {
  tq::Float4 target = pointOf(pos);
  // Null vectors are allowed and stand for fixed defaults: `at` along y and `up` along z.
  tq::Float4 atv = at.p ? pointOf(NN<Vector3D>(at.p)) : tq::Float4{0, 1, 0, 1};
  tq::Float4 upv = up.p ? pointOf(NN<Vector3D>(up.p)) : tq::Float4{0, 0, 1, 1};
  // Works on a copy so that m is still intact if the second look-at fails after the first has
  // succeeded.
  tq::Matrix4 work = m;
  if (!tq::Matrix4::lookAt(work, target, {0, -1, 0, 0})) return false;
  tq::Matrix4 m2;
  if (!tq::Matrix4::lookAt(m2, atv, upv)) return false;
  // For a pure rotation the transpose is the inverse, so this turns the second orientation round
  // before it is combined with the first.
  tq::Matrix4::transpose(m2);
  tq::Matrix4::multiply(m, m2, work);
  return true;
}

// Writes the three decomposition vectors into out[0..2].
void decomposeInto(pc::Frame& f, const tq::Matrix4& raw, int style, NN<Vector3D> out[3]) {
  tq::Float4 t{0, 0, 0, 0};
  tq::Matrix4 rot;
  float s[3] = {0, 0, 0};
  tq::Float4 r{0, 0, 0, 0};
  // A singular matrix has no decomposition: zero vectors are reported.
  if (tq::Matrix4::decompose(raw, t, rot, s)) {
    // Each style leaves its result in r: Euler angles in x, y and z, a quaternion in all four
    // components, an axis with its angle in w. The axis form is derived from the quaternion, so
    // both share one conversion.
    if (style == kEulerAngles) {
      r = tq::rotationToEuler(rot);
    } else {
      tq::Float4 q = tq::Matrix4::toQuaternion(rot, false);
      if (style == kQuaternion) {
        r = q;
      } else {
        double angle = 0;
        tq::Float4 axis = tq::quaternionToAxisAngle(q, &angle);
        r = {axis.x, axis.y, axis.z, float(angle)};
      }
    }
  }
  // Order of the output: translation, rotation, scale. Only the rotation uses w; the other two
  // vectors get 0 there.
  const double v[3][4] = {{t.x, t.y, t.z, 0}, {r.x, r.y, r.z, r.w}, {s[0], s[1], s[2], 0}};
  for (int i = 0; i < 3; ++i) {
    out[i].set_x(v[i][0]);
    out[i].set_y(v[i][1]);
    out[i].set_z(v[i][2]);
    out[i].set_w(v[i][3]);
  }
}

}  // namespace

void Matrix3D_ctor(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, pc::ObjectHandle v) {
  f.superConstruct<Matrix3D::Base>(self);
  tq::Matrix4& raw = m3(self.p)->raw;
  // Starts from the identity, which stays when the argument is null or not a Number vector.
  raw = tq::Matrix4{};
  NumberVector* data = numbers(v);
  // Only exactly 16 numbers are taken. Any other length is ignored without an error.
  if (data && data->length() == 16)
    for (uint32_t i = 0; i < 16; ++i) raw.m[i] = float(data->getAtUintIndex(i));
}
Matrix3D Matrix3D_static_interpolate(pc::Frame& f, NN<Matrix3D::Class> self, Matrix3D thisMat, Matrix3D toMat,
                                     double percent) {
  tq::throwIfNull(f, thisMat.p, "fromMat");
  tq::throwIfNull(f, toMat.p, "toMat");
  // Interpolates on a copy, so neither input changes. The fraction is clamped, so 1.5 acts as 1.
  tq::Matrix4 m = rawOf(thisMat);
  tq::Matrix4::interpolate(m, rawOf(toMat), clampPercent(percent));
  return newMatrix3D(f, m);
}
void Matrix3D_static_interpolateToOutput(pc::Frame& f, NN<Matrix3D::Class> self, Matrix3D thisMat, Matrix3D toMat,
                                         double percent, Matrix3D output) {
  tq::throwIfNull(f, thisMat.p, "fromMat");
  tq::throwIfNull(f, toMat.p, "toMat");
  // The result is complete in a local before output is written, so output may be one of the two
  // inputs.
  tq::Matrix4 m = rawOf(thisMat);
  tq::Matrix4::interpolate(m, rawOf(toMat), clampPercent(percent));
  if (!output.p) {
    newMatrix3D(f, m);
    return;
  }
  m3(output.p)->raw = m;
  commit(m3(output.p));
}
Matrix3D Matrix3D_clone(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self) { return newMatrix3D(f, m3(self.p)->raw); }
// The commit goes to the destination, since that is the matrix that changed.
void Matrix3D_copyToMatrix3D(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, Matrix3D dest) {
  tq::throwIfNull(f, dest.p, "dest");
  m3(dest.p)->raw = m3(self.p)->raw;
  commit(m3(dest.p));
}
void Matrix3D_copyFrom(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, Matrix3D sourceMatrix3D) {
  tq::throwIfNull(f, sourceMatrix3D.p, "source");
  m3(self.p)->raw = m3(sourceMatrix3D.p)->raw;
  commit(m3(self.p));
}
pc::ObjectHandle Matrix3D_get_rawData(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self) {
  // Script gets a new vector on each read. Writing to its elements does not reach the matrix until
  // the vector is assigned back.
  NumberVector* v = newNumberVector(f, 16);
  const tq::Matrix4& raw = m3(self.p)->raw;
  for (uint32_t i = 0; i < 16; ++i) v->setAtUintIndex(i, raw.m[i]);
  return pc::handleOf<pc::ObjectHandle>(v);
}
void Matrix3D_set_rawData(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, pc::ObjectHandle v) {
  NumberVector* data = numbers(v);
  // A null, another kind of vector or a length other than 16 leaves the matrix as it is, without
  // an error.
  if (!data || data->length() != 16) return;
  Matrix3DObject* m = m3(self.p);
  // Filled and checked apart from the live matrix, so a rejected assignment changes nothing.
  tq::Matrix4 next;
  for (uint32_t i = 0; i < 16; ++i) next.m[i] = float(data->getAtUintIndex(i));
  // A bound matrix must stay invertible; a NaN or infinite entry makes the
  // determinant not finite, which would poison every matrix below its owner.
  if (m->hasOwner()) {
    const float det = tq::Matrix4::determinant(next);
    if (det == 0.0f || !std::isfinite(det)) f.toplevel()->throwArgumentError(2188);
  }
  m->raw = next;
  commit(m);
}
// The left operand of multiply acts first, so lhs is applied after what the matrix already does.
// Translations sit in elements 12 to 14, which goes with this order.
void Matrix3D_append(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, Matrix3D lhs) {
  tq::throwIfNull(f, lhs.p, "lhs");
  tq::Matrix4& raw = m3(self.p)->raw;
  tq::Matrix4::multiply(raw, raw, rawOf(lhs));
  commit(m3(self.p));
}
void Matrix3D_prepend(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, Matrix3D rhs) {
  tq::throwIfNull(f, rhs.p, "rhs");
  tq::Matrix4& raw = m3(self.p)->raw;
  // The argument comes first in the product and so acts before the existing transform. The output
  // is also an operand here, as in append, so multiply must cope with being given the same matrix
  // twice.
  tq::Matrix4::multiply(raw, rawOf(rhs), raw);
  commit(m3(self.p));
}
// Reports a matrix without an inverse by returning false, and then passes nothing on to the owner.
bool Matrix3D_invert(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self) {
  if (!tq::Matrix4::invert(m3(self.p)->raw)) return false;
  commit(m3(self.p));
  return true;
}
void Matrix3D_identity(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self) {
  m3(self.p)->raw = tq::Matrix4{};
  commit(m3(self.p));
}
pc::ObjectHandle Matrix3D_decompose(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, String* orientationStyle) {
  int style = orientationStyleFromName(f, orientationStyle);
  tq::Toplevel* top = f.toplevel();
  auto* cls = reinterpret_cast<tq::ClassClosure*>(f.classObject(Vector3D::kClass));
  // Starts empty and grows by one as each of the three vectors is stored at the next index.
  tq::VectorInstanceBase* out = tq::newVectorOf(top, cls, 0);
  NN<Vector3D> v[3] = {newVector3D(f, 0, 0, 0, 0), newVector3D(f, 0, 0, 0, 0), newVector3D(f, 0, 0, 0, 0)};
  decomposeInto(f, m3(self.p)->raw, style, v);
  for (uint32_t i = 0; i < 3; ++i) out->setUintProperty(i, v[i].p->toAtom());
  return pc::handleOf<pc::ObjectHandle>(out);
}
void Matrix3D_decomposeToOutput(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, String* orientationStyle,
                                pc::ObjectHandle output) {
  int style = orientationStyleFromName(f, orientationStyle);
  if (!output.p) {
    Matrix3D_decompose(f, self, orientationStyle);
    return;
  }
  auto* out = dynamic_cast<tq::VectorInstanceBase*>(output.p);
  // The length must be exactly 3, since the vector is never resized here; the error text says so.
  if (!out || out->length() != 3)
    f.toplevel()->throwArgumentError(1508, {f.core()->newStringLatin1("output (length != 3)")});
  static constexpr const char* kNames[] = {"output[0]", "output[1]", "output[2]"};
  NN<Vector3D> v[3] = {NN<Vector3D>(nullptr), NN<Vector3D>(nullptr), NN<Vector3D>(nullptr)};
  // Checks all three elements before writing to any, so a bad one leaves the others unchanged. The
  // error names the element at fault, for instance "output[1]".
  for (uint32_t i = 0; i < 3; ++i) {
    pc::Value e = pc::Value::fromWord(uintptr_t(out->getUintProperty(i)));
    if (!f.is<Vector3D>(e) || !e.isObject())
      f.toplevel()->throwArgumentError(1508, {f.core()->newStringLatin1(kNames[i])});
    v[i] = NN<Vector3D>(e.object());
  }
  // Overwrites the fields of the caller's own vectors, so script that holds them elsewhere sees
  // the new values.
  decomposeInto(f, m3(self.p)->raw, style, v);
}
// The reverse of decompose: expects translation, rotation and scale in that order. A vector that
// is too short or holds something other than a Vector3D gives false, while null, a bad style name
// and a quaternion that is not of unit length raise errors.
bool Matrix3D_recompose(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, pc::ObjectHandle components,
                        String* orientationStyle) {
  int style = orientationStyleFromName(f, orientationStyle);
  tq::throwIfNull(f, components.p, "components");
  auto* in = dynamic_cast<tq::VectorInstanceBase*>(components.p);
  // More than three elements are accepted; the rest are not looked at.
  if (!in || in->length() < 3) return false;
  tq::Float4 c[3];
  for (uint32_t i = 0; i < 3; ++i) {
    pc::Value e = pc::Value::fromWord(uintptr_t(in->getUintProperty(i)));
    if (!e.isObject() || !f.is<Vector3D>(e)) return false;
    c[i] = float4Of(NN<Vector3D>(e.object()));
  }
  const tq::Float4 &t = c[0], &v = c[1], &s = c[2];
  tq::Matrix4 r;
  if (style == kEulerAngles) {
    // Each step puts its rotation in front of the earlier ones, so a point is turned about x
    // first, then y, then z. Changing the order of these lines changes the result.
    tq::Matrix4::prependAxisRotation(r, 2, v.z);
    tq::Matrix4::prependAxisRotation(r, 1, v.y);
    tq::Matrix4::prependAxisRotation(r, 0, v.x);
  } else if (style == kAxisAngle) {
    // The angle in w is used as radians, matching what decompose writes, unlike the degrees of
    // appendRotation. The axis is normalized first.
    tq::Float4 axis{v.x, v.y, v.z, 0};
    tq::normalizeVector3(axis);
    tq::Matrix4::axisAngleRotation(r, axis, true, v.w);
  } else {
    double len2 = double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z + double(v.w) * v.w;
    // Rejects a quaternion whose squared length is off by more than 0.00001, since it would not be
    // a pure rotation. The negated form catches NaN as well, and an all-zero quaternion fails too.
    if (!(len2 >= 0.99999 && len2 <= 1.00001)) f.toplevel()->throwArgumentError(2004);
    tq::Matrix4::fromQuaternion(r, v, true);
  }
  tq::Matrix4 m;
  // Scales first, then rotates, then moves, so the scale acts along the object's own axes and the
  // translation is neither scaled nor turned. The live matrix is replaced only once this is
  // complete.
  tq::Matrix4::scaling(m, true, s.x, s.y, s.z);
  tq::Matrix4::multiply(m, m, r);
  tq::Matrix4::translation(m, false, t.x, t.y, t.z);
  m3(self.p)->raw = m;
  commit(m3(self.p));
  return true;
}
Vector3D Matrix3D_get_position(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self) {
  const tq::Matrix4& raw = m3(self.p)->raw;
  // Elements 12 to 14 hold the translation; w is reported as 0.
  return newVector3D(f, raw.m[12], raw.m[13], raw.m[14], 0.0);
}
void Matrix3D_set_position(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, Vector3D pos) {
  // A null position is ignored, where most other arguments of this class raise an error.
  if (!pos.p) return;
  NN<Vector3D> p(pos.p);
  tq::Matrix4& raw = m3(self.p)->raw;
  // Replaces the translation and leaves rotation and scale alone, unlike appendTranslation, which
  // adds to it.
  raw.m[12] = float(p.x());
  raw.m[13] = float(p.y());
  raw.m[14] = float(p.z());
  commit(m3(self.p));
}
void Matrix3D_appendTranslation(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, double x, double y, double z) {
  tq::Matrix4& raw = m3(self.p)->raw;
  // Adds to the translation directly, because a move appended at the end is not turned or scaled
  // by the matrix. With a translation of 10, adding 5 gives 15 whatever the scale.
  raw.m[12] += float(x);
  raw.m[13] += float(y);
  raw.m[14] += float(z);
  commit(m3(self.p));
}
void Matrix3D_appendRotation(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, double degrees, Vector3D axis,
                             Vector3D pivotPoint) {
  // Built before the matrix is touched, so a null axis raises its error without changing anything.
  tq::Matrix4 r = rotationFor(f, degrees, axis, pivotPoint);
  tq::Matrix4& raw = m3(self.p)->raw;
  tq::Matrix4::multiply(raw, raw, r);
  commit(m3(self.p));
}
void Matrix3D_appendScale(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, double xScale, double yScale, double zScale) {
  checkScales(f, xScale, yScale, zScale);
  // The false argument makes scaling append to the matrix it is given, so the translation is
  // scaled along with the rest.
  tq::Matrix4::scaling(m3(self.p)->raw, false, float(xScale), float(yScale), float(zScale));
  commit(m3(self.p));
}
void Matrix3D_prependTranslation(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, double x, double y, double z) {
  // A prepended move passes through the existing rotation and scale, so it needs a full product:
  // with scale 2, a prepended 5 shifts the result by 10.
  tq::Matrix4 t;
  tq::Matrix4::translation(t, true, float(x), float(y), float(z));
  tq::Matrix4& raw = m3(self.p)->raw;
  tq::Matrix4::multiply(raw, t, raw);
  commit(m3(self.p));
}
void Matrix3D_prependRotation(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, double degrees, Vector3D axis,
                              Vector3D pivotPoint) {
  tq::Matrix4 r = rotationFor(f, degrees, axis, pivotPoint);
  tq::Matrix4& raw = m3(self.p)->raw;
  // Rotates before the existing transform, so the turn happens in the object's own space and its
  // translation stays. appendRotation has the operands the other way round.
  tq::Matrix4::multiply(raw, r, raw);
  commit(m3(self.p));
}
void Matrix3D_prependScale(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, double xScale, double yScale,
                           double zScale) {
  checkScales(f, xScale, yScale, zScale);
  tq::Matrix4 s;
  tq::Matrix4::scaling(s, true, float(xScale), float(yScale), float(zScale));
  tq::Matrix4& raw = m3(self.p)->raw;
  // The scale acts first here, so the existing translation keeps its value, unlike in appendScale.
  tq::Matrix4::multiply(raw, s, raw);
  commit(m3(self.p));
}
Vector3D Matrix3D_transformVector(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, Vector3D v) {
  tq::throwIfNull(f, v.p, "vector");
  // The vector counts as a position: its own w is ignored and 1 used instead, so the translation
  // applies.
  tq::Float4 o = tq::Matrix4::transformPoint(m3(self.p)->raw, pointOf(NN<Vector3D>(v.p)));
  return newVector3D(f, o.x, o.y, o.z, o.w);
}
void Matrix3D_transformVectorToOutput(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, Vector3D v, Vector3D output) {
  tq::throwIfNull(f, v.p, "vector");
  // The result is complete before storeVector3D writes it, so output may be the vector being
  // transformed. All four components are stored.
  tq::Float4 o = tq::Matrix4::transformPoint(m3(self.p)->raw, pointOf(NN<Vector3D>(v.p)));
  storeVector3D(f, output, o.x, o.y, o.z, o.w);
}
namespace {
// Transforms as a position and then takes the translation elements away again, leaving rotation
// and scale. For a matrix without perspective w comes out as 1 - 1 = 0.
tq::Float4 deltaTransform(const tq::Matrix4& m, NN<Vector3D> v) {
  tq::Float4 o = tq::Matrix4::transformPoint(m, pointOf(v));
  return {o.x - m.m[12], o.y - m.m[13], o.z - m.m[14], o.w - m.m[15]};
}
}  // namespace
Vector3D Matrix3D_deltaTransformVector(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, Vector3D v) {
  tq::throwIfNull(f, v.p, "vector");
  tq::Float4 o = deltaTransform(m3(self.p)->raw, NN<Vector3D>(v.p));
  return newVector3D(f, o.x, o.y, o.z, o.w);
}
void Matrix3D_deltaTransformVectorToOutput(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, Vector3D v,
                                           Vector3D output) {
  tq::throwIfNull(f, v.p, "vector");
  tq::Float4 o = deltaTransform(m3(self.p)->raw, NN<Vector3D>(v.p));
  storeVector3D(f, output, o.x, o.y, o.z, o.w);
}
void Matrix3D_transformVectors(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, pc::ObjectHandle vin,
                               pc::ObjectHandle vout) {
  tq::throwIfNull(f, vin.p, "vin");
  tq::throwIfNull(f, vout.p, "vout");
  NumberVector* in = numbers(vin);
  NumberVector* out = numbers(vout);
  if (!in || !out) return;
  // Works in groups of three and ignores what is left over: 8 numbers make 2 points, and the last
  // 2 numbers are not read.
  uint32_t n = in->length() / 3;
  // The output grows when too short but is never cut, so numbers past the last point stay.
  if (out->length() < 3 * n) out->setLength(3 * n);
  if (in->length() <= 2) return;
  const tq::Matrix4& raw = m3(self.p)->raw;
  for (uint32_t i = 0; i < n; ++i) {
    // Each point is copied out before its result is written, so vin and vout may be the same
    // vector.
    double p[3] = {in->getAtUintIndex(3 * i), in->getAtUintIndex(3 * i + 1), in->getAtUintIndex(3 * i + 2)};
    tq::Matrix4::transformPointsInPlace(raw, p, 1);
    for (uint32_t k = 0; k < 3; ++k) out->setAtUintIndex(3 * i + k, p[k]);
  }
}
double Matrix3D_get_determinant(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self) {
  const tq::Matrix4& raw = m3(self.p)->raw;
  // Two methods for one quantity; rounding can make their last digits differ, so the choice
  // follows the compatibility of the running code.
  return playerFlag(f, kClosedFormDeterminantBit) ? tq::Matrix4::determinant(raw)
                                                  : tq::Matrix4::determinantByMinors(raw);
}
void Matrix3D_transpose(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self) {
  tq::Matrix4::transpose(m3(self.p)->raw);
  commit(m3(self.p));
}
void Matrix3D_pointAt(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, Vector3D pos, Vector3D at, Vector3D up) {
  tq::throwIfNull(f, pos.p, "position");
  // When no orientation can be found, the matrix stays as it was and script gets no error. at and
  // up may be null.
  if (!orientTowards(f, m3(self.p)->raw, NN<Vector3D>(pos.p), at, up)) return;
  commit(m3(self.p));
}
void Matrix3D_interpolateTo(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, Matrix3D toMat, double percent) {
  tq::throwIfNull(f, toMat.p, "toMat");
  // Interpolates in place, starting from the receiver; toMat is only read.
  tq::Matrix4::interpolate(m3(self.p)->raw, rawOf(toMat), clampPercent(percent));
  commit(m3(self.p));
}
void Matrix3D_copyRawDataTo(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, pc::ObjectHandle vector, uint32_t index,
                            bool transpose) {
  tq::throwIfNull(f, vector.p, "dest");
  // Runs before the type and length checks. With this bound, index + 16 cannot wrap round in 32
  // bits in the lines below.
  if (index > 0xFFFFFFFu) f.toplevel()->throwArgumentError(2004);
  NumberVector* out = numbers(vector);
  if (!out) return;
  // The growth is bounded by what a vector can hold: a far index is a range
  // error before anything is written, never a huge allocation.
  if (uint64_t(index) + 16 > tq::kMaxListLength)
    f.toplevel()->throwRangeError(1125, {f.core()->uintToString(index), f.core()->uintToString(out->length())});
  // Grows just enough: with index 4, a vector of 10 becomes 20 long. Elements before index are
  // kept.
  if (out->length() < index + 16) out->setLength(index + 16);
  const tq::Matrix4& raw = m3(self.p)->raw;
  // Without transpose the 16 elements keep their stored order. With it, the row and column indices
  // change places: the element written second is raw 4 instead of raw 1.
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < 4; ++c)
      out->setAtUintIndex(index + 4 * r + c, raw.m[transpose ? 4 * c + r : 4 * r + c]);
}
void Matrix3D_copyRawDataFrom(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, pc::ObjectHandle vector, uint32_t index,
                              bool transpose) {
  tq::throwIfNull(f, vector.p, "source");
  NumberVector* in = numbers(vector);
  if (!in) return;
  uint32_t len = in->length();
  // Reading never grows the vector. The first test must come first, because len - index would wrap
  // to a huge number if index were past the end. With 20 numbers, index 4 is the last that works.
  if (index >= len || len - index < 16) f.toplevel()->throwArgumentError(2004);
  tq::Matrix4& raw = m3(self.p)->raw;
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < 4; ++c)
      raw.m[4 * r + c] = float(in->getAtUintIndex(index + (transpose ? 4 * c + r : 4 * r + c)));
  commit(m3(self.p));
}
namespace {
// Row r of the script's view is elements r, r + 4, r + 8, r + 12; column c
// is elements 4c .. 4c + 3.
void copyLineTo(pc::Frame& f, const tq::Matrix4& raw, uint32_t line, Vector3D v, bool row) {
  tq::throwIfNull(f, v.p, "vector3D");
  // A line past 3 raises an error, where the two-dimensional Matrix ignores a bad index.
  if (line > 3) f.toplevel()->throwArgumentError(2004);
  NN<Vector3D> o(v.p);
  auto at = [&](uint32_t k) { return double(raw.m[row ? line + 4 * k : 4 * line + k]); };
  o.set_x(at(0));
  o.set_y(at(1));
  o.set_z(at(2));
  o.set_w(at(3));
}
void copyLineFrom(pc::Frame& f, tq::Matrix4& raw, uint32_t line, Vector3D v, bool row) {
  tq::throwIfNull(f, v.p, "vector3D");
  if (line > 3) f.toplevel()->throwArgumentError(2004);
  NN<Vector3D> o(v.p);
  // Takes all four components, w included, and narrows them to float on storing.
  const double e[4] = {o.x(), o.y(), o.z(), o.w()};
  for (uint32_t k = 0; k < 4; ++k) raw.m[row ? line + 4 * k : 4 * line + k] = float(e[k]);
}
}  // namespace
// In a row, w receives the translation for that axis: row 0 ends with element 12.
void Matrix3D_copyRowTo(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, uint32_t row, Vector3D vector3D) {
  copyLineTo(f, m3(self.p)->raw, row, vector3D, true);
}
// Column 3 is the translation itself, elements 12 to 14 with element 15 in w.
void Matrix3D_copyColumnTo(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, uint32_t column, Vector3D vector3D) {
  copyLineTo(f, m3(self.p)->raw, column, vector3D, false);
}
void Matrix3D_copyRowFrom(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, uint32_t row, Vector3D vector3D) {
  copyLineFrom(f, m3(self.p)->raw, row, vector3D, true);
}
void Matrix3D_copyColumnFrom(pc::FrameOf<Matrix3D>& f, NN<Matrix3D> self, uint32_t column, Vector3D vector3D) {
  copyLineFrom(f, m3(self.p)->raw, column, vector3D, false);
}

// --- PerspectiveProjection ------------------------------------------------------------

void PerspectiveProjection_ctor(pc::FrameOf<PerspectiveProjection>& f, NN<PerspectiveProjection> self) {
  f.superConstruct<PerspectiveProjection::Base>(self);
  PerspectiveProjectionObject* p = ppOf(self.p);
  // Initializes the record without any source to copy from. recompute then works out the derived
  // values, so the getters can be used at once.
  p->record.initFrom(nullptr, nullptr);
  p->recompute(p->record);
}
double PerspectiveProjection_get_fieldOfView(pc::FrameOf<PerspectiveProjection>& f, NN<PerspectiveProjection> self) {
  // The record keeps radians; script sees degrees.
  return ppOf(self.p)->activeRecord().fieldOfView * 180 / 3.141592653589793;
}
void PerspectiveProjection_set_fieldOfView(pc::FrameOf<PerspectiveProjection>& f, NN<PerspectiveProjection> self,
                                           double degrees) {
  // Both ends are excluded, and the negated form rejects NaN too. At 0 or 180 degrees the tangent
  // of the half angle is 0 or unbounded, so no usable projection exists.
  if (!(degrees > 0 && degrees < 180)) f.toplevel()->throwArgumentError(2182);
  PerspectiveProjectionObject* p = ppOf(self.p);
  tq::ProjectionRecord& r = p->activeRecord();
  r.fieldOfView = degrees * 3.141592653589793 / 180;
  // Other values in the record depend on the angle, so they have to be worked out again after each
  // change.
  p->recompute(r);
}
Point PerspectiveProjection_get_projectionCenter(pc::FrameOf<PerspectiveProjection>& f,
                                                NN<PerspectiveProjection> self) {
  tq::ProjectionRecord& r = ppOf(self.p)->activeRecord();
  return newPoint(f, r.centreX, r.centreY);
}
void PerspectiveProjection_set_projectionCenter(pc::FrameOf<PerspectiveProjection>& f, NN<PerspectiveProjection> self,
                                                Point p) {
  tq::throwIfNull(f, p.p, "point");
  PerspectiveProjectionObject* pp = ppOf(self.p);
  tq::ProjectionRecord& r = pp->activeRecord();
  NN<Point> c(p.p);
  r.centreX = float(c.x());
  r.centreY = float(c.y());
  // The centre is kept twice, plain and multiplied by factor. Both must change together, or the
  // getter and the projection would disagree.
  r.scaledCentreX = r.centreX * r.factor;
  r.scaledCentreY = r.centreY * r.factor;
  pp->recompute(r);
}
double PerspectiveProjection_get_focalLength(pc::FrameOf<PerspectiveProjection>& f, NN<PerspectiveProjection> self) {
  tq::ProjectionRecord& r = ppOf(self.p)->activeRecord();
  // The record holds the length multiplied by factor; dividing gives script's units.
  return r.focalLength / r.factor;
}
void PerspectiveProjection_set_focalLength(pc::FrameOf<PerspectiveProjection>& f, NN<PerspectiveProjection> self,
                                           double value) {
  // Refuses zero, negative, NaN and infinite lengths, and puts the rejected number into the error
  // text.
  if (!(value > 0) || !std::isfinite(value))
    f.toplevel()->throwArgumentError(2186, {f.toString(f.number(value))});
  tq::ProjectionRecord& r = ppOf(self.p)->activeRecord();
  double fl = float(value);
  // The half width is brought into script's units so that it can be set against the length script
  // gave.
  double a = double(r.halfWidth) / r.factor;
  double b = std::sqrt(a * a + fl * fl);
  // Finds the viewing angle from the right triangle of half width and focal length. With both at
  // 250, atan2 gives 45 degrees, the remainder to 90 is 45, and doubling gives a field of view of
  // 90.
  double degrees = (3.141592653589793 / 2 - std::atan2(fl / b, a / b)) * 2 * 180 / 3.141592653589793;
  // The focal length itself is not stored: it follows from the angle. The call is direct, so an
  // overridden fieldOfView setter does not run.
  PerspectiveProjection_set_fieldOfView(f, self, degrees);
}
Matrix3D PerspectiveProjection_toMatrix3D(pc::FrameOf<PerspectiveProjection>& f, NN<PerspectiveProjection> self) {
  tq::ProjectionRecord& r = ppOf(self.p)->activeRecord();
  // A copy, so that the scaling below does not alter the projection in use.
  tq::Matrix4 m = r.perspective;
  // Divides x and y by factor, so the matrix delivers script's units; z stays as it is.
  tq::Matrix4::scaling(m, false, 1 / r.factor, 1 / r.factor, 1);
  return newMatrix3D(f, m);
}
void PerspectiveProjection_toMatrix3DToOutput(pc::FrameOf<PerspectiveProjection>& f, NN<PerspectiveProjection> self,
                                              Matrix3D output) {
  tq::ProjectionRecord& r = ppOf(self.p)->activeRecord();
  tq::Matrix4 m = r.perspective;
  tq::Matrix4::scaling(m, false, 1 / r.factor, 1 / r.factor, 1);
  if (!output.p) {
    newMatrix3D(f, m);
    return;
  }
  m3(output.p)->raw = m;
  commit(m3(output.p));
}

// --- Utils3D --------------------------------------------------------------------------

namespace {
// Divides x, y and z by w, which makes distant points move together, and keeps the undivided w so
// that a caller can still tell the depth.
tq::Float4 projected(const tq::Matrix4& m, NN<Vector3D> v) {
  tq::Float4 o = tq::Matrix4::transformPoint(m, pointOf(v));
  return {o.x / o.w, o.y / o.w, o.z / o.w, o.w};
}
// output (or a copy of mat) turned towards pos by the fraction percent.
tq::Matrix4 pointedTowards(pc::Frame& f, double percent, const tq::Matrix4& from, NN<Vector3D> pos, Vector3D at,
                           Vector3D up) {
  tq::Matrix4 out = from;
  tq::Matrix4 p;
  // Starts from the identity with only the translation of the source, so the old rotation and
  // scale do not influence the direction sought.
  p.m[12] = out.m[12], p.m[13] = out.m[13], p.m[14] = out.m[14], p.m[15] = out.m[15];
  // Without a valid direction the result is an unchanged copy of the source.
  if (!orientTowards(f, p, pos, at, up)) return out;
  // Orienting also alters these elements. Putting them back gives both ends of the interpolation
  // the same position, so only the orientation changes.
  p.m[12] = out.m[12], p.m[13] = out.m[13], p.m[14] = out.m[14], p.m[15] = out.m[15];
  tq::Matrix4::interpolate(out, p, clampPercent(percent));
  return out;
}
}  // namespace

Vector3D Utils3D_static_projectVector(pc::Frame& f, NN<Utils3D::Class> self, Matrix3D m, Vector3D v) {
  tq::throwIfNull(f, m.p, "matrix");
  tq::throwIfNull(f, v.p, "vector");
  // Nothing guards against w 0; the division then gives infinite or NaN coordinates, as IEEE
  // arithmetic defines.
  tq::Float4 o = projected(rawOf(m), NN<Vector3D>(v.p));
  return newVector3D(f, o.x, o.y, o.z, o.w);
}
void Utils3D_static_projectVectorToOutput(pc::Frame& f, NN<Utils3D::Class> self, Matrix3D m, Vector3D v,
                                          Vector3D output) {
  tq::throwIfNull(f, m.p, "matrix");
  tq::throwIfNull(f, v.p, "vector");
  tq::Float4 o = projected(rawOf(m), NN<Vector3D>(v.p));
  storeVector3D(f, output, o.x, o.y, o.z, o.w);
}
void Utils3D_static_projectVectors(pc::Frame& f, NN<Utils3D::Class> self, Matrix3D m, pc::ObjectHandle verts,
                                   pc::ObjectHandle projectedVerts, pc::ObjectHandle uvts) {
  tq::throwIfNull(f, m.p, "matrix");
  tq::throwIfNull(f, verts.p, "vertices");
  tq::throwIfNull(f, projectedVerts.p, "projectedVertices");
  tq::throwIfNull(f, uvts.p, "uvts");
  NumberVector* in = numbers(verts);
  NumberVector* out = numbers(projectedVerts);
  NumberVector* uv = numbers(uvts);
  if (!in || !out || !uv) return;
  // Each vertex takes three numbers in, two in the projected vector and three in uvts. Two
  // vertices therefore need 6, 4 and 6; shorter outputs are grown and longer ones keep their
  // length.
  uint32_t n = in->length() / 3;
  if (out->length() < 2 * n) out->setLength(2 * n);
  if (uv->length() < 3 * n) uv->setLength(3 * n);
  if (in->length() <= 2 || out->length() / 2 < n || uv->length() < in->length()) return;
  const tq::Matrix4& raw = rawOf(m);
  for (uint32_t j = 0; j < n; ++j) {
    tq::Float4 p{float(in->getAtUintIndex(3 * j)), float(in->getAtUintIndex(3 * j + 1)),
                 float(in->getAtUintIndex(3 * j + 2)), 1.0f};
    tq::Float4 o = tq::Matrix4::transformPoint(raw, p);
    out->setAtUintIndex(2 * j, o.x / o.w);
    out->setAtUintIndex(2 * j + 1, o.y / o.w);
    // Writes only the third number of each uvts group and leaves the first two, the texture
    // coordinates, as script set them. The value is 1 / w, so w 2 gives 0.5 and nearer points get
    // larger numbers.
    uv->setAtUintIndex(3 * j + 2, 1 / o.w);
  }
}
Matrix3D Utils3D_static_pointTowards(pc::Frame& f, NN<Utils3D::Class> self, double percent, Matrix3D mat,
                                     Vector3D pos, Vector3D at, Vector3D up) {
  tq::throwIfNull(f, mat.p, "fromMat");
  tq::throwIfNull(f, pos.p, "target");
  // Leaves mat unchanged and returns a new matrix. A percent of 0 keeps its orientation, and
  // values above 1 act as 1.
  return newMatrix3D(f, pointedTowards(f, percent, rawOf(mat), NN<Vector3D>(pos.p), at, up));
}
void Utils3D_static_pointTowardsToOutput(pc::Frame& f, NN<Utils3D::Class> self, double percent, Matrix3D mat,
                                         Vector3D pos, Vector3D at, Vector3D up, Matrix3D output) {
  tq::throwIfNull(f, mat.p, "fromMat");
  tq::throwIfNull(f, pos.p, "target");
  // Computed in full before output is written, so output may be the same matrix as mat.
  tq::Matrix4 m = pointedTowards(f, percent, rawOf(mat), NN<Vector3D>(pos.p), at, up);
  if (!output.p) {
    newMatrix3D(f, m);
    return;
  }
  m3(output.p)->raw = m;
  commit(m3(output.p));
}


// --- the native classes' script constructors ------------------------------------------

void Transform_ctor(pc::FrameOf<Transform>& f, NN<Transform> self, api::glint_display::DisplayObject displayObject) {
  f.superConstruct<Transform::Base>(self);
  // The base constructor has to run first; the class's own ctor then receives the display object.
  self.ctor(displayObject);
}

}  // namespace api::impl
