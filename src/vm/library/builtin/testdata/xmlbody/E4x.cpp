// E4X from precompiled bodies: the reads give lists whose target lets an
// assignment create what was missing; the errors are caught as TypeErrors.
#include "bodies/E4x.bodies.h"
#include "builtin/TypeError.h"
#include "builtin/XML.h"
#include "builtin/XMLList.h"

namespace xmlbody::impl {

String* fn_e4xAssign(pc::Frame& f, pc::Value, builtin::XML xml) {
  pc::Value x = pc::Value::ofObject(f.deref(xml).p);
  String* log = f.str(""_s);
  auto step = [&] { log = f.concat(log, f.concat(f.call(x, "toXMLString"_n).string(), f.str("|"_s))); };
  f.set(f.get(x, "a"_n), "b"_n, "v"_s);  // x.a.b = "v": both made
  step();
  pc::Value missing = f.get(x, "c"_n);  // an empty list aimed at x.c
  log = f.concat(log, f.concat(f.toString(f.call(missing, "length"_n)), f.str("|"_s)));
  f.set(missing, "0"_n, "t"_s);  // x.c[0] = "t" through the list
  step();
  f.set(x, "@n"_n, int32_t(1));
  step();
  f.deleteProperty(f.get(x, "k"_n), pc::Value::of(int32_t(0)));  // delete x.k[0]
  step();
  return log;
}

String* fn_e4xErrors(pc::Frame& f, pc::Value, builtin::XML xml) {
  pc::Value x = pc::Value::ofObject(f.deref(xml).p);
  pc::Value two = f.get(x, "k"_n);
  String* a = f.tryCatch([&] { f.set(two, "q"_n, "v"_s); return f.str("none"_s); },
                         pc::on<builtin::TypeError>([&](NN<builtin::TypeError> e) { return f.toString(e.errorID()); }));
  // A list read from an attribute name assigns by index through its target.
  f.set(f.get(x, "@m"_n), "0"_n, "5"_s);
  return f.concat(a, f.concat(f.str(" "_s), f.toString(f.get(x, "@m"_n))));
}

}  // namespace xmlbody::impl
