// What vmtest's Main.run must log, line by line: the precompiled library
// and its twin run as bytecode are both held to it.
#pragma once

namespace tq::testing {

inline constexpr const char* kVmtestGolden =
    // Shape's static state, read before any Shape exists; the lookup runs
    // Shape's script first.
    "made=0\n"
    "kind=shape\n"
    // Constructor defaults, declared slot defaults, the NaN prologue, the
    // accessor pair (a null label refused with 2008, the old one kept).
    "shape.id=7\n"
    "shape.title=shape\n"
    "shape.scale=NaN\n"
    "shape.label=plain\n"
    "shape.label=renamed\n"
    "shape.nullLabel=2008\n"
    "shape.label=renamed\n"
    // Square(3): the base constructor with (4, "square"), overrides called
    // through a Shape handle, a super call, an overridden getter.
    "square.id=4\n"
    "square.area=9\n"
    "square.describe=>shape/square\n"
    "square.label=square 3\n"
    "made=2\n"
    // A function the class initializer put on Shape's prototype.
    "proto.call=all shape\n"
    // Interface calls find each class's own implementation.
    "iface.shape.area=7\n"
    "iface.square.area=9\n"
    "iface.shape.label=renamed\n"
    "iface.square.label=square 3\n"
    // Two closures over one activation; a second activation is separate.
    "counter.inc=11\n"
    "counter.inc=16\n"
    "counter.peek=16\n"
    "counter.other=1\n"
    "counter.peek=16\n"
    // Argument counts of a closure and of methods.
    "counter.tooMany=1063\n"
    // A named function expression: its scope's slot starts undefined, the
    // function calls itself by its own name (5! = 120), and the name is not
    // visible outside the function.
    "counter.factSlot=undefined\n"
    "counter.fact=120\n"
    "counter.factOutside=1065\n"
    "method.tooFew=1063\n"
    "method.tooMany=1063\n"
    // Catching: TypeError from null (the caught error converted to text by
    // Error.prototype.toString), a non-match passed on, a throwing handler,
    // a catch in a loop (1 + 3 + 5), a loop of a negative count (no step,
    // as `i < n` would give).
    "catch.null=TypeError: Error #1009: Cannot access a property or method of a null object reference.\n"
    "catch.nonNull=7\n"
    "catch.rethrown=outer boom\n"
    "catch.nested=2\n"
    "catch.loop=9\n"
    "catch.loopNone=0\n"
    "catch.count=5\n"
    // Late-bound access on a sealed class.
    "late.get=7\n"
    "late.set=8\n"
    "late.call=9\n"
    "late.in=true\n"
    "late.notIn=false\n"
    "late.delete=false\n"
    "late.missing=1069\n"
    // Every default kind (a Number default of undefined is NaN); given
    // values coerced to the parameter types (3.7 to int is 3, -1 to uint
    // wraps); a typed call; rest and arguments arrays; nine int and nine
    // Number parameters, typed and late-bound (1.9 to int is 1, "9.25" to
    // Number is 9.25 in the ninth slot); counts.
    "args.defaults=-3,4000000000,0.5,true,dflt,null,undefined,NaN,-Infinity,false,NaN,1e+300\n"
    "args.given=3,4294967295,2,true,dflt,null,undefined,NaN,-Infinity,false,NaN,1e+300\n"
    "args.typed=1,2,3.5,false,null,null,true,0,Infinity,true,0,2.5\n"
    "args.typedDefaults=7,4000000000,0.5,true,dflt,null,undefined,NaN,-Infinity,false,NaN,1e+300\n"
    "args.typedRest=1:2,three\n"
    "args.rest=1:2,three\n"
    "args.restNone=5:\n"
    "args.all=1,2,3 callee\n"
    "args.ints=123456789\n"
    "args.intsLate=987654321\n"
    "args.numbers=123456789.25\n"
    "args.numbersLate=73456789.25\n"
    "args.tooFew=1063\n"
    "args.tooMany=1063\n"
    // Flaky's initializer throws on its first run only.
    "flaky.first=flaky failed\n"
    "flaky.second=flaky\n"
    "flaky.runs=2\n"
    // The companion library's native Dial. Constructed with (3, "knob") and
    // with its defaults (0, "dial"). read(base, steps = 2, scale = 0.5,
    // unit = "deg", round = false) is base + steps * scale, rounded half up
    // when asked, then the unit: typed with every argument (1 + 2.5, rounded),
    // by name with one to five (4.9 to int is 4, 1 to Boolean is true) and
    // with a null unit. The turns accessor, typed and by name (12.7 to int
    // is 12); follow() reads another dial's turns, -1 for null; the static
    // span(from, to = 10) is to - from. Counts and a Shape where a Dial is
    // due are refused before the native runs (the turns stay 12).
    "native.turns=3\n"
    "native.label=knob\n"
    "native.plainTurns=0\n"
    "native.plainLabel=dial\n"
    "native.read=4%\n"
    "native.readLate=5deg\n"
    "native.readSteps=5.5deg\n"
    "native.readUnit=4.75rad\n"
    "native.readAll=5rad\n"
    "native.nullUnit=5null\n"
    "native.turns=9\n"
    "native.turnsLate=9\n"
    "native.turnsSet=12\n"
    "native.follow=0\n"
    "native.followLate=12\n"
    "native.followNull=-1\n"
    "native.span=2.5\n"
    "native.spanLate=6\n"
    "native.tooFew=1063\n"
    "native.tooMany=1063\n"
    "native.wrongType=1034\n"
    "native.turnsKept=12\n"
    // vmtest's own method with a parameter of the companion's class and an
    // optional Array: the turns plus the array's length (two elements); a
    // Shape is neither.
    "native.turnsOf=12\n"
    "native.turnsOfArray=14\n"
    "native.turnsOfLate=0\n"
    "native.turnsOfShape=1034\n"
    "native.turnsOfNoArray=1034\n"
    // dialTotal(base, more = null, ...extra) through vmtest's imports
    // header: base + more's turns (12) + the count of extra.
    "imports.base=2\n"
    "imports.dial=14\n"
    "imports.rest=16\n"
    // At API version 81: builtin definitions resolve, a later one does not.
    "lookup.Array=true\n"
    "lookup.bugzilla=1065\n";

}  // namespace tq::testing
