// Args: defaults of every kind, rest and arguments arrays, and more
// parameters than the first eight buffer slots. Flaky's script fails its
// first run.
#include <iterator>

#include "bodies/Args.bodies.h"
#include "vmtest/tq/vmtest/Args.h"
#include "vmtest/tq/vmtest/Shape.h"

namespace vmtest::impl {

using tq_vmtest::Args;

namespace {

// The values joined with commas, ending at the first undefined.
String* joined(pc::Frame& f, pc::Value list) {
  String* out = f.str(""_s);
  for (uint32_t i : f.loop(16)) {
    pc::Value v = f.getIndex(list, i);
    if (v.isUndefined()) break;
    if (i) out = f.concat(out, f.str(","_s));
    out = f.concat(out, f.toString(v));
  }
  return out;
}

}  // namespace

String* Args_defaults(pc::FrameOf<Args>& f, NN<Args>, int32_t i, uint32_t u, double n, bool b, String* s, pc::Value o,
                      pc::Value a, double nan, double inf, bool off, double nanLit, double big) {
  pc::Value parts[] = {f.toValue(i), f.toValue(u),   f.toValue(n),   f.toValue(b),      f.toValue(s),
                       o,            a,              f.toValue(nan), f.toValue(inf),    f.toValue(off),
                       f.toValue(nanLit), f.toValue(big)};
  String* out = f.toString(parts[0]);
  for (size_t k = 1; k < std::size(parts); ++k) out = f.concat(f.concat(out, f.str(","_s)), f.toString(parts[k]));
  return out;
}

String* Args_rest(pc::FrameOf<Args>& f, NN<Args>, int32_t first, NN<builtin::Array> more) {
  return f.concat(f.concat(f.toString(first), f.str(":"_s)), joined(f, more));
}

// The arguments, and whether they carry their callee.
String* Args_all(pc::FrameOf<Args>& f, NN<Args>, pc::Value, NN<builtin::Array> arguments) {
  pc::Value callee = f.get(arguments, "callee"_n);
  String* kind = callee.isObject() ? f.str(" callee"_s) : f.str(" no callee"_s);
  return f.concat(joined(f, arguments), kind);
}

int32_t Args_ints(pc::FrameOf<Args>&, NN<Args>, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t g,
                  int32_t h, int32_t k, int32_t i) {
  int32_t out = 0;
  for (int32_t v : {a, b, c, d, e, g, h, k, i}) out = out * 10 + v;
  return out;
}

double Args_numbers(pc::FrameOf<Args>&, NN<Args>, double a, double b, double c, double d, double e, double g, double h,
                    double k, double i) {
  double out = 0;
  for (double v : {a, b, c, d, e, g, h, k}) out = out * 10 + v;
  return out * 10 + i;
}

// Fails on the first run: the next lookup of Flaky runs the script again.
void script_Flaky_call(pc::Frame& f, NN<Script_Flaky>) {
  auto shape = f.classOf<tq_vmtest::Shape>();
  shape.set_flakyRuns(shape.flakyRuns() + 1);
  if (shape.flakyRuns() == 1) f.throwValue(pc::Value::of(f.str("flaky failed"_s)));
}

}  // namespace vmtest::impl
