// Main.run: drives every other class and writes one line per event,
// "what=result", into its log.
#include "bodies/Main.bodies.h"
#include "vmnative/tq/vmnative/Dial.h"
#include "vmtest/tq/vmtest/Args.h"
#include "vmtest/tq/vmtest/Catcher.h"
#include "vmtest/tq/vmtest/Flaky.h"
#include "vmtest/tq/vmtest/Counter.h"
#include "vmtest/tq/vmtest/IArea.h"
#include "vmtest/tq/vmtest/Main.h"
#include "vmtest/tq/vmtest/Shape.h"
#include "vmtest/tq/vmtest/Square.h"

namespace vmtest::impl {

using namespace tq_vmtest;

namespace {

void note(pc::Frame& f, NN<Main> self, pc::StrLit what, String* result) {
  String* line = f.concat(f.concat(f.str(what), f.str("="_s)), result);
  self.set_log(f.concat(self.log(), f.concat(line, f.str("\n"_s))));
}
void note(pc::Frame& f, NN<Main> self, pc::StrLit what, pc::Value result) {
  note(f, self, what, f.toString(result));
}
void noteNumber(pc::Frame& f, NN<Main> self, pc::StrLit what, double result) {
  note(f, self, what, f.number(result));
}

// The error number of what `body` throws, or 0 when it returns.
template <class Body>
int32_t errorOf(pc::Frame& f, Body&& body) {
  return f.tryCatch(
      [&] {
        body();
        return int32_t(0);
      },
      pc::on<builtin::Error>([&](NN<builtin::Error> e) { return e.errorID(); }));
}

}  // namespace

String* Main_run(pc::FrameOf<Main>& f, NN<Main> self) {
  // Shape's script has not run yet: the first lookup of Shape runs it.
  noteNumber(f, self, "made"_s, f.classOf<Shape>().made());
  note(f, self, "kind"_s, f.classOf<Shape>().KIND());

  auto shape = f.construct<Shape>();
  note(f, self, "shape.id"_s, pc::Value::of(shape.id()));
  note(f, self, "shape.title"_s, shape.title());
  noteNumber(f, self, "shape.scale"_s, shape.scale());
  note(f, self, "shape.label"_s, shape.label());
  shape.set_label(f.str("renamed"_s));
  note(f, self, "shape.label"_s, shape.label());
  note(f, self, "shape.nullLabel"_s,
       pc::Value::of(errorOf(f, [&] { shape.set_label(nullptr); })));
  note(f, self, "shape.label"_s, shape.label());

  auto square = f.construct<Square>(3.0);
  NN<Shape> asShape = square;
  note(f, self, "square.id"_s, pc::Value::of(asShape.id()));
  noteNumber(f, self, "square.area"_s, asShape.area());
  note(f, self, "square.describe"_s, asShape.describe(f.str(">"_s)));
  note(f, self, "square.label"_s, asShape.label());
  noteNumber(f, self, "made"_s, f.classOf<Shape>().made());
  note(f, self, "proto.call"_s, f.call(square, "describeAll"_n));

  // Through the interface: Square shares Shape's label getter's slot in
  // the interface's bucket, with its own override in it.
  IArea a = shape, b = square;
  noteNumber(f, self, "iface.shape.area"_s, f.deref(a).area());
  noteNumber(f, self, "iface.square.area"_s, f.deref(b).area());
  note(f, self, "iface.shape.label"_s, f.deref(a).label());
  note(f, self, "iface.square.label"_s, f.deref(b).label());

  auto counter = f.construct<Counter>();
  pc::Value inc = counter.make(10);
  note(f, self, "counter.inc"_s, f.callValue(inc, pc::Value::null()));
  note(f, self, "counter.inc"_s, f.callValue(inc, pc::Value::null(), int32_t(5)));
  note(f, self, "counter.peek"_s, f.callValue(counter.reader(), pc::Value::null()));
  pc::Value firstReader = counter.reader();
  pc::Value other = counter.make(0);
  note(f, self, "counter.other"_s, f.callValue(other, pc::Value::null()));
  note(f, self, "counter.peek"_s, f.callValue(firstReader, pc::Value::null()));
  note(f, self, "counter.tooMany"_s,
       pc::Value::of(errorOf(f, [&] { f.callValue(inc, pc::Value::null(), int32_t(1), int32_t(2)); })));
  pc::Value fact = counter.factorial();
  note(f, self, "counter.factSlot"_s, counter.reader());
  note(f, self, "counter.fact"_s, f.callValue(fact, pc::Value::null(), int32_t(5)));
  // The name is the function's own: the method's scope chain has no `fact`.
  note(f, self, "counter.factOutside"_s, pc::Value::of(errorOf(f, [&] { f.getDefinition("fact"_n); })));
  note(f, self, "method.tooFew"_s, pc::Value::of(errorOf(f, [&] { f.call(shape, "describe"_n); })));
  note(f, self, "method.tooMany"_s,
       pc::Value::of(errorOf(f, [&] { f.call(shape, "area"_n, int32_t(1)); })));

  auto catcher = f.construct<Catcher>();
  note(f, self, "catch.null"_s, catcher.fromNull(Shape{}));
  note(f, self, "catch.nonNull"_s, catcher.fromNull(shape));
  note(f, self, "catch.rethrown"_s, catcher.rethrown(pc::Value::of(f.str("boom"_s))));
  note(f, self, "catch.nested"_s, catcher.nested());
  note(f, self, "catch.loop"_s, pc::Value::of(catcher.inLoop(6)));
  note(f, self, "catch.loopNone"_s, pc::Value::of(catcher.inLoop(-1)));
  note(f, self, "catch.count"_s, pc::Value::of(catcher.caught()));

  note(f, self, "late.get"_s, f.get(shape, "id"_n));
  f.set(shape, "id"_n, int32_t(8));  // what f.call takes, no pc::Value::of
  note(f, self, "late.set"_s, pc::Value::of(shape.id()));
  note(f, self, "late.call"_s, f.call(square, "area"_n));
  note(f, self, "late.in"_s, pc::Value::of(f.hasProperty(shape, pc::Value::of(f.str("title"_s)))));
  note(f, self, "late.notIn"_s, pc::Value::of(f.hasProperty(shape, pc::Value::of(f.str("missing"_s)))));
  note(f, self, "late.delete"_s, pc::Value::of(f.deleteProperty(shape, pc::Value::of(f.str("title"_s)))));
  note(f, self, "late.missing"_s, pc::Value::of(errorOf(f, [&] { f.get(shape, "missing"_n); })));
  auto args = f.construct<Args>();
  note(f, self, "args.defaults"_s, f.call(args, "defaults"_n));
  note(f, self, "args.given"_s, f.call(args, "defaults"_n, f.number(3.7), f.number(-1), int32_t(2)));
  note(f, self, "args.typed"_s,
       args.defaults(1, 2u, 3.5, false, nullptr, pc::Value::null(), pc::Value::of(true), 0.0, pc::Infinity, true,
                     -0.0, 2.5));
  // Typed calls leave trailing optionals to their declared defaults and
  // pass rest values.
  note(f, self, "args.typedDefaults"_s, args.defaults(7));
  note(f, self, "args.typedRest"_s, args.rest(1, {pc::Value::of(int32_t(2)), pc::Value::of(f.str("three"_s))}));
  note(f, self, "args.rest"_s, f.call(args, "rest"_n, int32_t(1), int32_t(2), f.str("three"_s)));
  note(f, self, "args.restNone"_s, f.call(args, "rest"_n, int32_t(5)));
  note(f, self, "args.all"_s, f.call(args, "all"_n, int32_t(1), int32_t(2), int32_t(3)));
  note(f, self, "args.ints"_s, pc::Value::of(args.ints(1, 2, 3, 4, 5, 6, 7, 8, 9)));
  note(f, self, "args.intsLate"_s,
       f.call(args, "ints"_n, int32_t(9), int32_t(8), int32_t(7), int32_t(6), int32_t(5), int32_t(4), int32_t(3),
              int32_t(2), f.number(1.9)));
  noteNumber(f, self, "args.numbers"_s, args.numbers(1, 2, 3, 4, 5, 6, 7, 8, 9.25));
  note(f, self, "args.numbersLate"_s,
       f.call(args, "numbers"_n, f.number(0.5), 2, 3, 4, 5, 6, 7, 8, f.str("9.25"_s)));
  note(f, self, "args.tooFew"_s, pc::Value::of(errorOf(f, [&] { f.call(args, "rest"_n); })));
  note(f, self, "args.tooMany"_s, pc::Value::of(errorOf(f, [&] {
    f.call(args, "numbers"_n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
  })));

  // A script whose initializer throws is run again on the next lookup.
  note(f, self, "flaky.first"_s, f.tryCatch([&] { return f.classOf<Flaky>().NAME(); },
                                            pc::onAny([&](pc::Value e) { return f.toString(e); })));
  note(f, self, "flaky.second"_s, f.classOf<Flaky>().NAME());
  note(f, self, "flaky.runs"_s, pc::Value::of(f.classOf<Shape>().flakyRuns()));

  // The companion library's native class: constructor arguments, a native
  // method with optional parameters of each kind (typed calls pass every
  // argument; by name the thunk fills the missing ones), a native accessor
  // pair over a C++ field, a static native, and the argument checks.
  using vmnative::tq_vmnative::Dial;
  auto dial = f.construct<Dial>(int32_t(3), f.str("knob"_s));
  note(f, self, "native.turns"_s, pc::Value::of(dial.turns()));
  note(f, self, "native.label"_s, dial.label());
  pc::Value plain = f.construct(f.toValue(f.classOf<Dial>()));
  note(f, self, "native.plainTurns"_s, f.get(plain, "turns"_n));
  note(f, self, "native.plainLabel"_s, f.get(plain, "label"_n));
  note(f, self, "native.read"_s, dial.read(1, 5, 0.5, f.str("%"_s), true));
  note(f, self, "native.readLate"_s, f.call(dial, "read"_n, int32_t(4)));
  note(f, self, "native.readSteps"_s, f.call(dial, "read"_n, int32_t(4), int32_t(3)));
  note(f, self, "native.readUnit"_s, f.call(dial, "read"_n, int32_t(4), int32_t(3), f.number(0.25), "rad"_s));
  note(f, self, "native.readAll"_s,
       f.call(dial, "read"_n, f.number(4.9), int32_t(3), f.number(0.25), "rad"_s, int32_t(1)));
  note(f, self, "native.nullUnit"_s,
       f.call(dial, "read"_n, int32_t(4), int32_t(2), f.number(0.5), pc::Value::null()));
  dial.set_turns(9);
  note(f, self, "native.turns"_s, pc::Value::of(dial.turns()));
  note(f, self, "native.turnsLate"_s, f.get(dial, "turns"_n));
  f.set(dial, "turns"_n, f.number(12.7));
  note(f, self, "native.turnsSet"_s, pc::Value::of(dial.turns()));
  note(f, self, "native.follow"_s, pc::Value::of(dial.follow(f.coerce<Dial>(plain))));
  note(f, self, "native.followLate"_s, f.call(plain, "follow"_n, dial));
  note(f, self, "native.followNull"_s, f.call(dial, "follow"_n, pc::Value::null()));
  noteNumber(f, self, "native.span"_s, f.classOf<Dial>().span(4, 6.5));
  note(f, self, "native.spanLate"_s, f.call(f.classOf<Dial>(), "span"_n, int32_t(4)));
  note(f, self, "native.tooFew"_s, pc::Value::of(errorOf(f, [&] { f.call(dial, "read"_n); })));
  note(f, self, "native.tooMany"_s, pc::Value::of(errorOf(f, [&] {
    f.call(dial, "read"_n, int32_t(1), int32_t(2), int32_t(3), "u"_s, true, int32_t(6));
  })));
  note(f, self, "native.wrongType"_s, pc::Value::of(errorOf(f, [&] { f.call(dial, "follow"_n, shape); })));
  note(f, self, "native.turnsKept"_s, pc::Value::of(dial.turns()));
  // vmtest's own parameters typed by the companion's class and by a
  // builtin class beside it.
  note(f, self, "native.turnsOf"_s, pc::Value::of(self.turnsOf(dial, builtin::Array{})));
  auto two = f.construct<builtin::Array>();
  f.call(two, "push"_n, int32_t(5), int32_t(6));
  note(f, self, "native.turnsOfArray"_s, pc::Value::of(self.turnsOf(dial, two)));
  note(f, self, "native.turnsOfLate"_s, f.call(self, "turnsOf"_n, plain));
  note(f, self, "native.turnsOfShape"_s, pc::Value::of(errorOf(f, [&] { f.call(self, "turnsOf"_n, shape); })));
  note(f, self, "native.turnsOfNoArray"_s,
       pc::Value::of(errorOf(f, [&] { f.call(self, "turnsOf"_n, dial, shape); })));

  // The companion's package function through the imports header: declared
  // default left out, a typed class argument, rest values.
  note(f, self, "imports.base"_s, pc::Value::of(imports::dialTotal(f, 2)));
  note(f, self, "imports.dial"_s, pc::Value::of(imports::dialTotal(f, 2, dial)));
  note(f, self, "imports.rest"_s, pc::Value::of(imports::tq_vmnative::dialTotal(f, 2, dial, int32_t(7), "x"_s)));

  // Builtin definitions are visible to a movie; one introduced at a later
  // API version is not.
  note(f, self, "lookup.Array"_s, pc::Value::of(f.getDefinition("Array"_n).isObject()));
  note(f, self, "lookup.bugzilla"_s, pc::Value::of(errorOf(f, [&] { f.getDefinition("bugzilla"_n); })));
  return self.log();
}

// The dial's turns, plus the length of `more` when one is given.
int32_t Main_turnsOf(pc::FrameOf<Main>& f, NN<Main>, vmnative::tq_vmnative::Dial d, builtin::Array more) {
  int32_t turns = f.deref(d).turns();
  return more.isNull() ? turns : turns + int32_t(f.deref(more).length());
}

}  // namespace vmtest::impl
