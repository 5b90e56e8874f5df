// Bodies of Kinds: each parameter kind comes back as it arrived, so the
// typed-entry tests see exactly what the invokers unpacked.
#include "bodies/Kinds.bodies.h"
#include "pctest/tq/pc/Defaults.h"
#include "pctest/tq/pc/Kinds.h"

#include <cmath>

namespace pctest::impl {

using tq_pc::Kinds;

// The int's bits are kept as they are, so a start of -1 is stored in u as 4294967295. The
// class-side counter is read, raised by one and written back, so made() grows by one for a
// construction that reaches this body.
void Kinds_ctor(pc::FrameOf<Kinds>& f, NN<Kinds> self, int32_t start) {
  self.set_u(uint32_t(start));
  auto cls = f.classOf<Kinds>();
  cls.set_made(cls.made() + 1);
}

double Kinds_area(pc::FrameOf<Kinds>&, NN<Kinds> self) { return 2.5 * self.i(); }
int32_t Kinds_echoInt(pc::FrameOf<Kinds>&, NN<Kinds>, int32_t v) { return v; }
uint32_t Kinds_echoUint(pc::FrameOf<Kinds>&, NN<Kinds>, uint32_t v) { return v; }
double Kinds_echoNumber(pc::FrameOf<Kinds>&, NN<Kinds>, double v) { return v; }
float Kinds_echoFloat(pc::FrameOf<Kinds>&, NN<Kinds>, float v) { return v; }
bool Kinds_echoBoolean(pc::FrameOf<Kinds>&, NN<Kinds>, bool v) { return v; }
String* Kinds_echoString(pc::FrameOf<Kinds>&, NN<Kinds>, String* v) { return v; }
Namespace* Kinds_echoNamespace(pc::FrameOf<Kinds>&, NN<Kinds>, Namespace* v) { return v; }
Kinds Kinds_echoKinds(pc::FrameOf<Kinds>&, NN<Kinds>, Kinds v) { return v; }
pc::Value Kinds_echoObject(pc::FrameOf<Kinds>&, NN<Kinds>, pc::Value v) { return v; }
pc::Value Kinds_echoAny(pc::FrameOf<Kinds>&, NN<Kinds>, pc::Value v) { return v; }
// Returns nothing, so the -1 left in i is the sign a caller can look for that the body ran.
void Kinds_nothing(pc::FrameOf<Kinds>&, NN<Kinds> self) { self.set_i(-1); }

// Stores the four arguments in their fields and returns a's digits followed by s, so a of 7 and s
// of "x" give "7x". The fields show what arrived for n and b, which the text leaves out.
String* Kinds_defaults(pc::FrameOf<Kinds>& f, NN<Kinds> self, int32_t a, String* s, double n, bool b) {
  self.set_i(a);
  self.set_n(n);
  self.set_b(b);
  self.set_s(s);
  return f.concat(f.toString(a), s);
}

// The range check comes before the store, so a refused negative value leaves the old size in
// place. Zero is accepted.
void Kinds_set_size(pc::FrameOf<Kinds>& f, NN<Kinds> self, int32_t v) {
  if (v < 0) f.raise<builtin::ArgumentError>(2008, "size"_s);
  set__size(self, v);
}

// Looks at rest[0] to rest[7] whatever the array's length, and counts the places that hold
// something other than undefined. With first 100 and eight or more defined values the result is
// 108; with none it stays 100.
int32_t Kinds_count(pc::FrameOf<Kinds>& f, NN<Kinds>, int32_t first, NN<builtin::Array> rest) {
  int32_t n = first;
  for (uint32_t i : f.loop(8))
    if (!rest.at(i).isUndefined()) ++n;
  return n;
}

// Calls the other object through its typed view and adds 1, so 41 comes back as 42 and the result
// differs from a plain echo.
int32_t Kinds_viaTyped(pc::FrameOf<Kinds>& f, NN<Kinds>, Kinds other, int32_t v) {
  return f.deref(other).echoInt(v) + 1;
}

// Sorts v by how its use ends. A string is thrown as it is and, being no TypeError, reaches the
// catch-all handler: "other". A value whose deref raises a TypeError gives "type error", and one
// that passes deref gives "object".
String* Kinds_guarded(pc::FrameOf<Kinds>& f, NN<Kinds>, pc::Value v) {
  return f.tryCatch(
      [&] {
        // Tested before the deref, so a string leaves by the throw whatever deref would make of
        // it.
        if (v.isString()) f.throwValue(v);
        (void)f.deref(v);
        return f.str("object"_s);
      },
      pc::on<builtin::TypeError>([&](NN<builtin::TypeError>) { return f.str("type error"_s); }),
      pc::onAny([&](pc::Value) { return f.str("other"_s); }));
}

// The values are added first and the sum is turned to text afterwards, so 1 and 2 give "3", not
// "12".
String* Kinds_untyped(pc::FrameOf<Kinds>& f, NN<Kinds>, pc::Value v, pc::Value w) { return f.toString(f.add(v, w)); }

String* Kinds_proto_describe(pc::Frame& f, pc::Value) { return f.str("described"_s); }

// The class initializer runs before its script stores the class in the
// global: looked up by name the class is still null there, as in script
// (TypeError 1009, which leaves -1 in `early`).
void Kinds_cinit_call(pc::Frame& f, NN<Kinds::Class> self) {
  // The result is stored through self, the class handed in, because the lookup by name is the step
  // expected to fail here.
  self.set_early(f.tryCatch([&] { return f.classOf<Kinds>().made(); },
                            pc::on<builtin::TypeError>([&](NN<builtin::TypeError>) { return int32_t(-1); })));
}

// Defaults: each argument's string, comma-joined, so one comparison shows
// what every declared default became.
namespace {
// The plain overloads for double and uint32_t win over the template below on an exact match, so
// these two types go through the frame while int, bool and pointer arguments use Value::of.
pc::Value asValue(pc::Frame& f, double v) { return f.number(v); }
pc::Value asValue(pc::Frame& f, uint32_t v) { return f.toValue(v); }
template <class T>
pc::Value asValue(pc::Frame&, T v) {
  return pc::Value::of(v);
}
pc::Value asValue(pc::Frame&, pc::Value v) { return v; }
// Without this overload and the next, the template would be the better match for the typed
// handles; here they convert to a Value on return.
pc::Value asValue(pc::Frame&, tq_pc::Defaults v) { return v; }
pc::Value asValue(pc::Frame&, tq_pc::IShape v) { return v; }
template <class... A>
String* joined(pc::Frame& f, A... args) {
  // Null means that nothing has been written yet, so the first argument gets no comma before it.
  // The fold runs from left to right: 1 and 2 make "1", then "1,", then "1,2". An empty argument
  // list would return null; the callers below pass at least two.
  String* out = nullptr;
  ((out = out ? f.concat(f.concat(out, f.str(","_s)), f.toString(asValue(f, args))) : f.toString(asValue(f, args))), ...);
  return out;
}
}  // namespace

using tq_pc::Defaults;
void Defaults_ctor(pc::FrameOf<Defaults>&, NN<Defaults>) {}
String* Defaults_ints(pc::FrameOf<Defaults>& f, NN<Defaults>, int32_t a, int32_t c, int32_t d, int32_t e) {
  return joined(f, a, c, d, e);
}
String* Defaults_uints(pc::FrameOf<Defaults>& f, NN<Defaults>, uint32_t a, uint32_t c, uint32_t d) {
  return joined(f, a, c, d);
}
// The sign mark for e goes at the very end, after h, not beside e's own text. It is read with
// signbit because a comparison such as e < 0 is false for -0.
String* Defaults_numbers(pc::FrameOf<Defaults>& f, NN<Defaults>, double a, double b, double c, double d, double e, double g,
                         double h) {
  // -0 shows as "0" through ToString: its sign is checked apart.
  return f.concat(joined(f, a, b, c, d, e, g, h), f.str(std::signbit(e) ? ",neg"_s : ",pos"_s));
}
String* Defaults_booleans(pc::FrameOf<Defaults>& f, NN<Defaults>, bool a, bool b, bool c) { return joined(f, a, b, c); }
String* Defaults_strings(pc::FrameOf<Defaults>& f, NN<Defaults>, String* a, String* b, String* c, String* d) {
  return joined(f, a, b, c, d);
}
String* Defaults_namespaces(pc::FrameOf<Defaults>& f, NN<Defaults>, Namespace* a, Namespace* b) { return joined(f, a, b); }
String* Defaults_classes(pc::FrameOf<Defaults>& f, NN<Defaults>, Defaults a, Defaults b) { return joined(f, a, b); }
String* Defaults_interfaces(pc::FrameOf<Defaults>& f, NN<Defaults>, tq_pc::IShape a, tq_pc::IShape b) { return joined(f, a, b); }
String* Defaults_anys(pc::FrameOf<Defaults>& f, NN<Defaults>, pc::Value a, pc::Value b, pc::Value c, pc::Value d, pc::Value e,
                      pc::Value g, pc::Value h, pc::Value i, pc::Value j) {
  return joined(f, a, b, c, d, e, g, h, i, j);
}
String* Defaults_objects(pc::FrameOf<Defaults>& f, NN<Defaults>, pc::Value a, pc::Value b, pc::Value c, pc::Value d,
                         pc::Value e) {
  return joined(f, a, b, c, d, e);
}

}  // namespace pctest::impl
