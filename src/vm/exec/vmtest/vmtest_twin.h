// vmtest's twin: its block written a second time by hand with the block
// writer, from the declarations, and its method bodies as bytecode: each
// body of lib/*.cpp hand-assembled with the block writer's CodeAssembler,
// so the twin block runs through the verifier and the interpreter and must
// write the same event log as the precompiled library. For the twin test
// and the interpreter benchmark.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "vm/blockwriter/block_writer.h"
#include "vm/blockwriter/code_assembler.h"

namespace tq::testing::twin {

namespace bw = tq::blockwriter;

// A body changed on purpose, to show that the differential run notices.
enum class Mutation { kNone, kSquareAreaAdds, kLoopCatchesNothing };

// The pool entries the declarations made that bodies must reuse (private
// namespaces are one entry per declaration).
struct Names {
  // declare fills this struct by position with {pkg, priv, dial}. The three fields share one
  // integer type, so a changed order would still compile and merely give wrong names.
  uint32_t package = 0;     // tq.vmtest
  // The namespace that declare puts Shape's _name slot in. The constructor and both label
  // accessors must build their name from this same entry to reach that slot.
  uint32_t shapePrivate = 0;
  // A finished name index, unlike the two namespace indexes above: it goes straight to lex, coerce
  // or construct without a qname step.
  uint32_t dial = 0;        // tq.vmnative.Dial
};

// Unscoped with a uint8_t base, so the values pass directly to op and branch. Nothing here records
// which operands an opcode takes; the caller must supply them, as callProp does with a name and
// then a count.
enum : uint8_t {
  kGetSuper = 0x04, kLabel = 0x09, kJump = 0x10, kIfTrue = 0x11, kIfFalse = 0x12, kIfNe = 0x14,
  kIfLt = 0x15, kIfGt = 0x17, kIfStrictEq = 0x19, kIfStrictNe = 0x1A, kPopScope = 0x1D, kPushNull = 0x20,
  kPushUndefined = 0x21, kPushByte = 0x24, kPushTrue = 0x26, kPushFalse = 0x27, kPop = 0x29, kDup = 0x2A,
  kPushString = 0x2C, kPushInt = 0x2D, kPushDouble = 0x2F, kPushScope = 0x30, kNewFunction = 0x40,
  kCall = 0x41, kConstruct = 0x42, kCallSuper = 0x45, kCallProperty = 0x46, kReturnVoid = 0x47,
  kReturnValue = 0x48, kConstructSuper = 0x49, kConstructProp = 0x4A, kCallPropVoid = 0x4F,
  kNewActivation = 0x57, kNewClass = 0x58, kFindPropStrict = 0x5D, kGetLex = 0x60, kSetProperty = 0x61,
  kGetLocal = 0x62, kSetLocal = 0x63, kGetProperty = 0x66, kInitProperty = 0x68, kDeleteProperty = 0x6A,
  kGetSlot = 0x6C, kSetSlot = 0x6D, kConvertS = 0x70, kConvertI = 0x73, kCoerce = 0x80, kThrow = 0x03,
  kNot = 0x96, kAdd = 0xA0, kMultiply = 0xA2, kBitAnd = 0xA8, kIn = 0xB4, kIncrementI = 0xC0,
  kDecrementI = 0xC1, kIncLocalI = 0xC2,
};

// The assembler with the pool at hand: names are given as text.
class Code : public bw::CodeAssembler {
 public:
  // Binds references only, so the pool and the Names must outlive the Code object. twinBody and
  // mainRun satisfy this by keeping their Code local.
  Code(bw::ConstantPoolBuilder& p, const Names& n) : p_(p), n_(n) {}

  // The assembler's own steps, answering this class so the text helpers
  // chain after them.
  Code& op(uint8_t opcode) { return to(CodeAssembler::op(opcode)); }
  // Declaring op in this class hides the base overloads of that name, so the form with an operand
  // needs its own wrapper beside the plain one.
  Code& op(uint8_t opcode, uint32_t operand) { return to(CodeAssembler::op(opcode, operand)); }
  Code& u8(uint8_t v) { return to(CodeAssembler::u8(v)); }
  Code& u30(uint32_t v) { return to(CodeAssembler::u30(v)); }
  Code& bind(Label l) { return to(CodeAssembler::bind(l)); }
  Code& branch(uint8_t opcode, Label l) { return to(CodeAssembler::branch(opcode, l)); }

  // pub names members and builtins, such as "area" or "Array"; def names the classes of tq.vmtest,
  // such as "Shape". Mixing them up gives a name in the wrong namespace that resolves to nothing.
  uint32_t pub(const char* name) { return p_.publicName(name); }
  uint32_t def(const char* name) { return p_.qname(n_.package, name); }
  uint32_t dialName() const { return n_.dial; }
  uint32_t privateName(const char* name) { return p_.qname(n_.shapePrivate, name); }
  // A run-time name in the public namespace: obj[key].
  uint32_t late() { return p_.multinameLate(p_.namespaceSet({p_.packageNamespace()})); }

  // Registers 0 to 3 have one-byte opcodes: local(2) emits 0xD2, while local(5) emits kGetLocal
  // with operand 5. store follows the same split from 0xD4. Register 0 holds the receiver.
  Code& local(uint32_t r) { return r < 4 ? op(uint8_t(0xD0 + r)) : op(kGetLocal, r); }
  Code& store(uint32_t r) { return r < 4 ? to(op(uint8_t(0xD4 + r))) : to(op(kSetLocal, r)); }
  Code& text(const std::string& s) { return to(op(kPushString, p_.string(s))); }
  Code& integer(int32_t v) {
    // The casts keep the two's complement bits, so integer(-1) writes the byte 0xFF and reads back
    // as -1. A value outside -128..127, such as 2008, goes through the int pool instead.
    if (v >= -128 && v <= 127) return to(op(kPushByte).u8(uint8_t(int8_t(v))));
    return to(op(kPushInt, p_.intConstant(v)));
  }
  // Pushes a double even for a whole value, so number(0) and integer(0) put different types on the
  // stack.
  Code& number(double v) { return to(op(kPushDouble, p_.doubleConstant(v))); }
  Code& get(uint32_t mn) { return to(op(kGetProperty, mn)); }
  Code& get(const char* name) { return get(pub(name)); }
  // Takes the receiver and, above it, the new value, and leaves neither. Callers therefore push
  // the object first and the value second.
  Code& set(uint32_t mn) { return to(op(kSetProperty, mn)); }
  Code& set(const char* name) { return set(pub(name)); }
  // Expects the receiver and then argc arguments on the stack; argc does not count the receiver.
  // One result remains, which the caller must use or pop.
  Code& callProp(uint32_t mn, uint32_t argc) { return to(op(kCallProperty, mn).u30(argc)); }
  Code& callProp(const char* name, uint32_t argc) { return callProp(pub(name), argc); }
  // The form that leaves no result, for calls made for their effect.
  Code& callVoid(const char* name, uint32_t argc) { return to(op(kCallPropVoid, pub(name)).u30(argc)); }
  Code& lex(uint32_t mn) { return to(op(kGetLex, mn)); }
  // Gives the top of the stack a declared type, so that the access after it is made through that
  // type, for instance a Square read as a Shape or as an IArea.
  Code& coerce(uint32_t mn) { return to(op(kCoerce, mn)); }
  // new C(args...): `args` pushes the arguments.
  template <class Args>
  Code& construct(uint32_t mn, uint32_t argc, Args&& args) {
    // The object that holds the name must lie beneath the arguments, hence it is pushed before
    // args() runs. argc has to equal the number of values args() pushes; nothing here compares the
    // two.
    op(kFindPropStrict, mn);
    args();
    return to(op(kConstructProp, mn).u30(argc));
  }
  Code& construct(uint32_t mn) { return construct(mn, 0, [] {}); }
  // this.slot += 1 (an int slot), the stack left as it was.
  Code& bump(const char* slot) {
    // The receiver goes on twice, once for the read and once for the write: this, this becomes
    // this, 2, then this, 3, then nothing. A value that was already below, such as a caught
    // exception, is untouched. Register 0 must still be the receiver.
    return to(local(0).local(0).get(slot).op(kIncrementI).set(slot));
  }
  // new C(base) in the script's scope, into the global's slot of C:
  // `bases` are the class's bases from the outermost (empty for an
  // interface).
  Code& defineClass(const char* name, uint32_t classIndex, std::vector<uint32_t> bases) {
    // The global object waits at the bottom of the stack through the whole sequence, as the target
    // of the final kInitProperty.
    local(0);
    // kNewClass captures the current scope stack, so the bases must be in scope before it runs.
    // For Square, Object is pushed first and Shape second.
    for (uint32_t b : bases) to(lex(b).op(kPushScope));
    // The direct base is the last entry of the list and goes on the stack as the operand of
    // kNewClass; an interface has null there.
    if (bases.empty()) op(kPushNull);
    else lex(bases.back());
    op(kNewClass, classIndex);
    // Takes off exactly the scopes pushed above, so the next class starts from the global alone.
    // The deepest case, Square, uses the global and two bases, within body's default of four
    // scopes.
    for (size_t i = 0; i < bases.size(); ++i) op(kPopScope);
    // Only from here on can a later definition look the class up, which is why a base must be
    // defined before its subclass.
    return to(op(kInitProperty, def(name)));
  }
  // out = the values of `list` joined with commas, up to the first
  // undefined (at most 16), with registers i and v as scratch.
  Code& joined(uint32_t list, uint32_t out, uint32_t i, uint32_t v) {
    // For the values 2 and "three" the loop builds "2", then "2,", then "2,three", and leaves at
    // index 2, where reading past the end gives undefined. It is neutral on the operand stack; i,
    // v and out are overwritten.
    auto top = newLabel(), noComma = newLabel(), done = newLabel();
    text("").store(out).integer(0).store(i);
    bind(top).op(kLabel);
    // The name is taken at run time, so kGetProperty pops the index as well as the list.
    local(list).local(i).get(late()).store(v);
    // Strict comparison lets a null element through as text; only undefined ends the walk,
    // including one stored in the middle of the list.
    local(v).op(kPushUndefined).branch(kIfStrictEq, done);
    // Index 0 counts as false, so the first value gets no comma before it.
    local(i).branch(kIfFalse, noComma);
    // Converting before the store keeps the register a String on both paths into noComma, so the
    // verifier meets the same type from either side.
    local(out).text(",").op(kAdd).op(kConvertS).store(out);
    bind(noComma).local(out).local(v).op(kAdd).op(kConvertS).store(out);
    op(kIncLocalI, i);
    // Indexes 0 to 15 are visited. A seventeenth value would be dropped silently, so a longer list
    // needs a larger bound.
    local(i).integer(16).branch(kIfLt, top);
    bind(done);
    return *this;
  }

 private:
  // The argument exists to be evaluated: the base step has already emitted its code on this object
  // by the time the body runs. Returning *this then gives the chain back its derived type.
  Code& to(bw::CodeAssembler&) { return *this; }
  bw::ConstantPoolBuilder& p_;
  const Names& n_;
};

// One body: its code and limits.
inline bw::BodyDesc body(uint32_t method, const Code& c, uint32_t locals, uint32_t stack = 16,
                         uint32_t scopes = 4) {
  // Register limits count register 0 too: a body that touches registers up to 5 must ask for 6.
  // Neither limit is worked out from the code, so a body that grows needs its numbers raised by
  // hand.
  bw::BodyDesc b(method, c.finish());
  b.limits(stack, locals, 0, scopes);
  // Handlers are copied in the order the list gives them. Order matters where ranges overlap,
  // since the first entry that matches takes the exception.
  for (const bw::ExceptionDesc& h : c.handlers()) b.exception(h);
  return b;
}

// Main.run: drives every other class and writes one line per event,
// "what=result", into its log (lib/Main.cpp, line for line).
inline bw::BodyDesc mainRun(bw::ConstantPoolBuilder& p, const Names& n) {
  Code c(p, n);
  enum : uint32_t {
    // Numbering starts at 1 because register 0 is the receiver. kLocals comes last, so it equals
    // the register count, 14, and grows by itself when a name is inserted before it.
    kTmp = 1, kShape, kSquare, kCounter, kInc, kFirstReader, kOther, kFact, kCatcher, kArgs, kDial, kPlain,
    kTwo, kLocals
  };
  // log += what + "=" + String(value) + "\n"
  auto note = [&](const char* what, auto&& value) {
    // The receiver is pushed for the write at the end, then again for the read. The log is read
    // before value() runs and written after it, so anything value() itself appended to the log
    // would be lost.
    c.local(0).local(0).get("log").text(std::string(what) + "=").op(kAdd);
    // Must push exactly one value. The left operand is already a string, so kAdd concatenates and
    // numbers, booleans and undefined all turn into text.
    value();
    c.op(kAdd).text("\n").op(kAdd).set("log");
  };
  auto noteLocal = [&](const char* what, uint32_t r) { note(what, [&] { c.local(r); }); };
  // The value of `push`, or what a handler of `type` makes of what it
  // throws (`caught` runs with the exception on the stack), into kTmp.
  auto attempt = [&](auto&& push, uint32_t type, auto&& caught) {
    // The protected range is from..to, which covers only what push emits; the jump and the handler
    // lie outside it, so a throw in the handler is not caught here.
    auto from = c.newLabel(), to = c.newLabel(), handler = c.newLabel(), end = c.newLabel();
    c.bind(from);
    push();
    c.bind(to).branch(kJump, end);
    c.bind(handler);
    // On entry to a handler the operand stack holds the exception alone. Hence attempt has to
    // begin with an empty stack and cannot be used inside note's value; results travel through
    // kTmp instead.
    caught();
    // Both paths arrive with one value on the stack: the one push left, or the one caught made
    // from the exception.
    c.bind(end).store(kTmp);
    c.handler(from, to, handler, type);
  };
  // The error number of what `body` throws, or 0 when it returns.
  auto errorOf = [&](const char* what, auto&& body) {
    // body() must leave the stack as it found it, so calls that return something end in kPop, even
    // those expected to throw, because the verifier checks that path too. Something thrown that is
    // not an Error is not caught and leaves run.
    attempt([&] { body(); c.integer(0); }, c.pub("Error"), [&] { c.get("errorID"); });
    noteLocal(what, kTmp);
  };
  uint32_t shape = c.def("Shape"), square = c.def("Square"), dial = c.dialName();
  auto args = [&](std::initializer_list<double> values) {
    for (double v : values) {
      // Whole values from 0 to 127 go in as ints, the rest as doubles: 9 is an int, 1.9 a double.
      // The sign test keeps -0.0 a double, since an int has no negative zero.
      if (v == std::floor(v) && std::fabs(v) < 128 && !std::signbit(v)) c.integer(int32_t(v));
      else c.number(v);
    }
  };

  // Shape's static state, read before any Shape exists.
  note("made", [&] { c.lex(shape).get("made"); });
  // A constant of the class itself, so it is readable with made still at 0.
  note("kind", [&] { c.lex(shape).get("KIND"); });

  // No arguments, so the declared defaults apply: id becomes 7 and the label reads "plain". made
  // goes from 0 to 1.
  c.construct(shape).store(kShape);
  note("shape.id", [&] { c.local(kShape).get("id"); });
  note("shape.title", [&] { c.local(kShape).get("title"); });
  note("shape.scale", [&] { c.local(kShape).get("scale"); });
  note("shape.label", [&] { c.local(kShape).get("label"); });
  c.local(kShape).text("renamed").set("label");
  note("shape.label", [&] { c.local(kShape).get("label"); });
  // The setter throws before it writes. The label noted next must therefore still be "renamed".
  errorOf("shape.nullLabel", [&] { c.local(kShape).op(kPushNull).set("label"); });
  note("shape.label", [&] { c.local(kShape).get("label"); });

  // Side 3 tells the right area from the mutated one: 3 * 3 is 9 but 3 + 3 is 6. With the default
  // side of 2 both would be 4 and kSquareAreaAdds would go unnoticed here.
  c.construct(square, 1, [&] { c.integer(3); }).store(kSquare);
  // Square's constructor hands 4 to Shape, so the id is 4. The coerce makes these calls go through
  // the base type, while the overrides must still be the ones that run.
  note("square.id", [&] { c.local(kSquare).coerce(shape).get("id"); });
  note("square.area", [&] { c.local(kSquare).coerce(shape).callProp("area", 0); });
  // Square adds to what Shape returns, giving ">shape/square".
  note("square.describe", [&] { c.local(kSquare).coerce(shape).text(">").callProp("describe", 1); });
  note("square.label", [&] { c.local(kSquare).coerce(shape).get("label"); });
  // Square's constructor runs Shape's, so the two objects made so far bring the count to 2.
  note("made", [&] { c.lex(shape).get("made"); });
  // describeAll is no declared method. It is found on Shape's prototype through Square's chain and
  // runs with the Square as receiver, giving "all shape".
  note("proto.call", [&] { c.local(kSquare).callProp("describeAll", 0); });

  // Through the interface.
  uint32_t iarea = c.def("IArea");
  note("iface.shape.area", [&] { c.local(kShape).coerce(iarea).callProp("area", 0); });
  // The same override is reached through the interface as through the base type, so this line must
  // again say 9.
  note("iface.square.area", [&] { c.local(kSquare).coerce(iarea).callProp("area", 0); });
  note("iface.shape.label", [&] { c.local(kShape).coerce(iarea).get("label"); });
  note("iface.square.label", [&] { c.local(kSquare).coerce(iarea).get("label"); });

  c.construct(c.def("Counter")).store(kCounter);
  // make returns the inc closure and also puts the matching peek closure into reader. Both see one
  // count, now 10.
  c.local(kCounter).integer(10).callProp("make", 1).store(kInc);
  // kCall wants the function, then a receiver, then the arguments; null serves as the receiver
  // here. With no argument inc uses its default of 1 and gives 11, and the next call adds 5 for
  // 16.
  note("counter.inc", [&] { c.local(kInc).op(kPushNull).op(kCall, 0); });
  note("counter.inc", [&] { c.local(kInc).op(kPushNull).integer(5).op(kCall, 1); });
  note("counter.peek", [&] { c.local(kCounter).get("reader").op(kPushNull).op(kCall, 0); });
  // Kept aside because the next make replaces reader. The kept closure must go on reporting 16
  // after the second counter has moved from 0 to 1, which shows that each make has its own count.
  c.local(kCounter).get("reader").store(kFirstReader);
  c.local(kCounter).integer(0).callProp("make", 1).store(kOther);
  note("counter.other", [&] { c.local(kOther).op(kPushNull).op(kCall, 0); });
  note("counter.peek", [&] { c.local(kFirstReader).op(kPushNull).op(kCall, 0); });
  errorOf("counter.tooMany", [&] { c.local(kInc).op(kPushNull).integer(1).integer(2).op(kCall, 2).op(kPop); });
  // factorial copies its own variable into reader before filling it, so counter.factSlot shows the
  // value of an unset untyped slot, undefined, and not a function.
  c.local(kCounter).callProp("factorial", 0).store(kFact);
  note("counter.factSlot", [&] { c.local(kCounter).get("reader"); });
  note("counter.fact", [&] { c.local(kFact).op(kPushNull).integer(5).op(kCall, 1); });
  // The name fact lives in factorial's activation, which is not in scope in this body, so the
  // strict lookup has to throw.
  errorOf("counter.factOutside", [&] { c.op(kFindPropStrict, c.pub("fact")).op(kPop); });
  // One argument short of the declared prefix; the next line passes one too many to area.
  errorOf("method.tooFew", [&] { c.local(kShape).callProp("describe", 0).op(kPop); });
  errorOf("method.tooMany", [&] { c.local(kShape).integer(1).callProp("area", 1).op(kPop); });

  c.construct(c.def("Catcher")).store(kCatcher);
  // Reading id from null raises a TypeError, which fromNull turns into text. This is the first of
  // the five catches that catch.count reports.
  note("catch.null", [&] { c.local(kCatcher).op(kPushNull).callProp("fromNull", 1); });
  note("catch.nonNull", [&] { c.local(kCatcher).local(kShape).callProp("fromNull", 1); });
  // The thrown string is no TypeError, so it passes the inner handler and comes back from the
  // outer one as "outer boom".
  note("catch.rethrown", [&] { c.local(kCatcher).text("boom").callProp("rethrown", 1); });
  note("catch.nested", [&] { c.local(kCatcher).callProp("nested", 0); });
  // The odd numbers below 6 are 1, 3 and 5, so the result is 9 and caught rises by three. With -1
  // the loop body is not entered and the result is 0.
  note("catch.loop", [&] { c.local(kCatcher).integer(6).callProp("inLoop", 1); });
  note("catch.loopNone", [&] { c.local(kCatcher).integer(-1).callProp("inLoop", 1); });
  // One from fromNull with null, one from rethrown and three from inLoop make 5; nested does not
  // count its catches.
  note("catch.count", [&] { c.local(kCatcher).get("caught"); });

  // Late-bound access.
  note("late.get", [&] { c.local(kShape).get("id"); });
  c.local(kShape).integer(8).set("id");
  note("late.set", [&] { c.local(kShape).get("id"); });
  note("late.call", [&] { c.local(kSquare).callProp("area", 0); });
  // kIn takes the property name first and the object second, the reverse of a property read.
  note("late.in", [&] { c.text("title").local(kShape).op(kIn); });
  note("late.notIn", [&] { c.text("missing").local(kShape).op(kIn); });
  // The key is pushed as a value and the late name picks it up, as in obj[key]. title is a
  // declared slot and not a dynamic property, so this checks what delete answers for a fixed
  // member.
  note("late.delete", [&] { c.local(kShape).text("title").op(kDeleteProperty, c.late()); });
  errorOf("late.missing", [&] { c.local(kShape).get("missing").op(kPop); });

  c.construct(c.def("Args")).store(kArgs);
  note("args.defaults", [&] { c.local(kArgs).callProp("defaults", 0); });
  // Three of twelve arguments. Conversion to the declared types turns 3.7 into the int 3 and -1
  // into the uint 4294967295; the other nine take their defaults.
  note("args.given", [&] { c.local(kArgs).number(3.7).integer(-1).integer(2).callProp("defaults", 3); });
  note("args.typed", [&] {
    // Seven arguments here and five on the next line make the twelve passed to defaults. Both
    // halves must change together with the count in the call.
    c.local(kArgs).integer(1).integer(2).number(3.5).op(kPushFalse).op(kPushNull).op(kPushNull).op(kPushTrue);
    c.number(0).number(INFINITY).op(kPushTrue).number(-0.0).number(2.5).callProp("defaults", 12);
  });
  note("args.typedDefaults", [&] { c.local(kArgs).integer(7).callProp("defaults", 1); });
  note("args.typedRest", [&] { c.local(kArgs).integer(1).integer(2).text("three").callProp("rest", 3); });
  note("args.rest", [&] { c.local(kArgs).integer(1).integer(2).text("three").callProp("rest", 3); });
  note("args.restNone", [&] { c.local(kArgs).integer(5).callProp("rest", 1); });
  note("args.all", [&] { c.local(kArgs).integer(1).integer(2).integer(3).callProp("all", 3); });
  // Nine arguments reach registers beyond the four short forms. The result keeps their order
  // visible: 1 to 9 gives 123456789, so a swapped or lost argument shows at once.
  note("args.ints", [&] { c.local(kArgs); args({1, 2, 3, 4, 5, 6, 7, 8, 9}); c.callProp("ints", 9); });
  // The last value, 1.9, is converted to the declared int and counts as 1, so the result is
  // 987654321.
  note("args.intsLate", [&] { c.local(kArgs); args({9, 8, 7, 6, 5, 4, 3, 2, 1.9}); c.callProp("ints", 9); });
  note("args.numbers", [&] { c.local(kArgs); args({1, 2, 3, 4, 5, 6, 7, 8, 9.25}); c.callProp("numbers", 9); });
  note("args.numbersLate", [&] {
    c.local(kArgs);
    // Eight numbers, with the ninth passed as text and converted to a Number by the parameter
    // type. The expected sum is 73456789.25.
    args({0.5, 2, 3, 4, 5, 6, 7, 8});
    c.text("9.25").callProp("numbers", 9);
  });
  errorOf("args.tooFew", [&] { c.local(kArgs).callProp("rest", 0).op(kPop); });
  errorOf("args.tooMany", [&] {
    c.local(kArgs);
    args({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    c.callProp("numbers", 10).op(kPop);
  });

  // A script whose initializer throws is run again on the next lookup.
  uint32_t flaky = c.def("Flaky");
  // Flaky's script throws a plain string and not an Error, so errorOf would miss it; a handler
  // without a type takes anything. The second lookup runs the script again and succeeds, after
  // which flakyRuns is 2.
  attempt([&] { c.lex(flaky).get("NAME"); }, bw::kNone, [&] { c.op(kConvertS); });
  noteLocal("flaky.first", kTmp);
  note("flaky.second", [&] { c.lex(flaky).get("NAME"); });
  note("flaky.runs", [&] { c.lex(shape).get("flakyRuns"); });

  // The companion library's native Dial.
  c.construct(dial, 2, [&] { c.integer(3).text("knob"); }).store(kDial);
  note("native.turns", [&] { c.local(kDial).get("turns"); });
  note("native.label", [&] { c.local(kDial).get("label"); });
  // Constructs from the class as a value and not by name, with no arguments, to exercise the other
  // construct opcode and the native defaults.
  c.lex(dial).op(kConstruct, 0).store(kPlain);
  note("native.plainTurns", [&] { c.local(kPlain).get("turns"); });
  note("native.plainLabel", [&] { c.local(kPlain).get("label"); });
  // The five calls to read from here pass 5, 1, 2, 4 and 5 arguments, so both defaulted and
  // converted arguments cross into the native method.
  note("native.read", [&] { c.local(kDial).integer(1).integer(5).number(0.5).text("%").op(kPushTrue).callProp("read", 5); });
  note("native.readLate", [&] { c.local(kDial).integer(4).callProp("read", 1); });
  note("native.readSteps", [&] { c.local(kDial).integer(4).integer(3).callProp("read", 2); });
  note("native.readUnit", [&] { c.local(kDial).integer(4).integer(3).number(0.25).text("rad").callProp("read", 4); });
  note("native.readAll", [&] {
    c.local(kDial).number(4.9).integer(3).number(0.25).text("rad").integer(1).callProp("read", 5);
  });
  note("native.nullUnit", [&] { c.local(kDial).integer(4).integer(2).number(0.5).op(kPushNull).callProp("read", 4); });
  c.local(kDial).integer(9).set("turns");
  note("native.turns", [&] { c.local(kDial).get("turns"); });
  note("native.turnsLate", [&] { c.local(kDial).get("turns"); });
  // A fractional value is written to see how the native property stores it; the next line records
  // whatever it then reads as.
  c.local(kDial).number(12.7).set("turns");
  note("native.turnsSet", [&] { c.local(kDial).get("turns"); });
  note("native.follow", [&] { c.local(kDial).local(kPlain).coerce(dial).callProp("follow", 1); });
  note("native.followLate", [&] { c.local(kPlain).local(kDial).callProp("follow", 1); });
  note("native.followNull", [&] { c.local(kDial).op(kPushNull).callProp("follow", 1); });
  // Called on the class object and not on an instance, so the receiver comes from lex(dial).
  note("native.span", [&] { c.lex(dial).integer(4).number(6.5).callProp("span", 2); });
  note("native.spanLate", [&] { c.lex(dial).integer(4).callProp("span", 1); });
  errorOf("native.tooFew", [&] { c.local(kDial).callProp("read", 0).op(kPop); });
  errorOf("native.tooMany", [&] {
    c.local(kDial).integer(1).integer(2).integer(3).text("u").op(kPushTrue).integer(6).callProp("read", 6).op(kPop);
  });
  // A Shape is not a Dial, so the argument itself must be refused. The turns are noted afterwards
  // to show the refused calls left them alone.
  errorOf("native.wrongType", [&] { c.local(kDial).local(kShape).callProp("follow", 1).op(kPop); });
  note("native.turnsKept", [&] { c.local(kDial).get("turns"); });
  // The receiver is Main itself, register 0. A null second argument selects the path that returns
  // the turns alone, the same path native.turnsOfLate takes by leaving the argument out.
  note("native.turnsOf", [&] { c.local(0).local(kDial).op(kPushNull).callProp("turnsOf", 2); });
  c.construct(c.pub("Array")).store(kTwo);
  // push answers with the new length, which is of no use here, so the void form drops it. The
  // array then has length 2, and native.turnsOfArray must be 2 more than the Dial's turns.
  c.local(kTwo).integer(5).integer(6).callVoid("push", 2);
  note("native.turnsOfArray", [&] { c.local(0).local(kDial).local(kTwo).callProp("turnsOf", 2); });
  note("native.turnsOfLate", [&] { c.local(0).local(kPlain).callProp("turnsOf", 1); });
  errorOf("native.turnsOfShape", [&] { c.local(0).local(kShape).callProp("turnsOf", 1).op(kPop); });
  errorOf("native.turnsOfNoArray", [&] { c.local(0).local(kDial).local(kShape).callProp("turnsOf", 2).op(kPop); });

  // The companion's package function.
  uint32_t total = p.qname(p.packageNamespace("tq.vmnative"), "dialTotal");
  // The lookup pushes the object that holds the function; it serves as the receiver, with the
  // arguments above it, when the call uses the same name.
  note("imports.base", [&] { c.op(kFindPropStrict, total).integer(2).callProp(total, 1); });
  note("imports.dial", [&] { c.op(kFindPropStrict, total).integer(2).local(kDial).callProp(total, 2); });
  note("imports.rest", [&] {
    c.op(kFindPropStrict, total).integer(2).local(kDial).integer(7).text("x").callProp(total, 4);
  });

  // Builtin definitions resolve; one of a later API version does not.
  note("lookup.Array", [&] { c.lex(c.pub("Array")).op(kNot).op(kNot); });
  errorOf("lookup.bugzilla", [&] { c.op(kFindPropStrict, c.pub("bugzilla")).op(kPop); });
  c.local(0).get("log").op(kReturnValue);
  // 45 is this method's index in declare. The deepest stack is in args.typed: the receiver and the
  // partial line, the Args object and twelve arguments make 15 values, so 24 leaves room for
  // longer calls.
  return body(45, c, kLocals, 24);
}

// The bytecode body of twin method `m` (the numbering of the twin's
// declarations), as lib/*.cpp's body of that method behaves.
inline bw::BodyDesc twinBody(uint32_t m, bw::ConstantPoolBuilder& p, const Names& n, Mutation mutation) {
  Code c(p, n);
  // The case labels are the method indexes that follow from the order of addMethod calls in
  // declare; the two lists have to be changed together.
  switch (m) {
    // Shape's class initializer: describeAll on the prototype, not
    // enumerable.
    case 4:
      // In a class initializer register 0 is the class object, not an instance. The operand 5 is
      // the method index of the prototype function.
      c.local(0).get("prototype").op(kNewFunction, 5).set("describeAll");
      // Comes after the assignment because the flag belongs to a property that must already exist.
      c.local(0).get("prototype").text("describeAll").op(kPushFalse).callVoid("setPropertyIsEnumerable", 2);
      c.op(kReturnVoid);
      return body(m, c, 1);
    case 5:  // "all " + this.title
      c.text("all ").local(0).get("title").op(kAdd).op(kReturnValue);
      return body(m, c, 1);
    case 6:  // Shape(id, name): id, _name, one more made
      c.local(0).op(kConstructSuper, 0);
      c.local(0).local(1).set("id").local(0).local(2).set(c.privateName("_name"));
      // The class is duplicated, one copy for reading made and one for writing it back. A Square
      // passes through here once, by its constructor's super call.
      c.lex(c.def("Shape")).op(kDup).get("made").op(kIncrementI).set("made");
      c.op(kReturnVoid);
      return body(m, c, 3);
    case 7:  // area(): id
      c.local(0).get("id").op(kReturnValue);
      return body(m, c, 1);
    case 8:  // describe(prefix): prefix + title
      c.local(1).local(0).get("title").op(kAdd).op(kReturnValue);
      return body(m, c, 2);
    case 9:  // get label: the private slot
      c.local(0).get(c.privateName("_name")).op(kReturnValue);
      return body(m, c, 1);
    case 10: {  // set label(v): a null label refused with 2008, the old one kept
      auto given = c.newLabel();
      uint32_t error = c.pub("ArgumentError");
      // A label that is not null jumps over the throw; null falls through to it.
      c.local(1).op(kPushNull).branch(kIfStrictNe, given);
      c.op(kFindPropStrict, error).text("Error #2008: Parameter label must be one of the accepted values.");
      // The message and the number are the two constructor arguments. mainRun reads the number
      // back as errorID and logs 2008.
      c.integer(2008).op(kConstructProp, error).u30(2).op(kThrow);
      c.bind(given).local(0).local(1).set(c.privateName("_name")).op(kReturnVoid);
      return body(m, c, 2);
    }
    case 12:  // Square(side): Shape(4, "square"), then the side
      // The base constructor runs first, with 4 and "square" in place of Shape's defaults; side
      // then overwrites the slot's initial 2.
      c.local(0).integer(4).text("square").op(kConstructSuper, 2);
      c.local(0).local(1).set("side").op(kReturnVoid);
      return body(m, c, 2);
    case 13:  // area(): side * side
      c.local(0).get("side").local(0).get("side").op(mutation == Mutation::kSquareAreaAdds ? kAdd : kMultiply);
      c.op(kReturnValue);
      return body(m, c, 1);
    case 14:  // describe(prefix): the base version by name, then "/square"
      // Runs Shape's describe on the same receiver: the prefix ">" gives ">shape", to which the
      // suffix is added. A plain property call would find this override again and recurse without
      // end.
      c.local(0).local(1).op(kCallSuper, c.pub("describe")).u30(1).op(kConvertS);
      c.text("/square").op(kAdd).op(kReturnValue);
      return body(m, c, 2);
    case 15:  // get label: the base getter's name, a space, the side
      // The base getter returns the stored name, so a Square of side 3 reads "square 3".
      c.local(0).op(kGetSuper, c.pub("label")).text(" ").op(kAdd).local(0).get("side").op(kAdd);
      c.op(kReturnValue);
      return body(m, c, 1);
    case 16:  // script Shapes: its six classes
      // The global goes on the scope stack first, so that the classes defined below can be looked
      // up by name in the lines after them.
      c.local(0).op(kPushScope);
      // The second argument is the class index, which follows the order of addClass in declare.
      // IArea precedes Shape, which implements it, and Shape precedes Square, which extends it.
      c.defineClass("IArea", 0, {});
      c.defineClass("Shape", 1, {c.pub("Object")});
      c.defineClass("Square", 2, {c.pub("Object"), c.def("Shape")});
      c.defineClass("Counter", 3, {c.pub("Object")});
      c.defineClass("Catcher", 4, {c.pub("Object")});
      c.defineClass("Args", 5, {c.pub("Object")});
      c.op(kReturnVoid);
      return body(m, c, 1);
    case 18: case 25: case 34: case 41: case 44:  // constructors of Object's subclasses
      c.local(0).op(kConstructSuper, 0).op(kReturnVoid);
      return body(m, c, 1);
    case 19:  // make(start): two closures over one activation
      // The receiver's scope is pushed beneath the activation, and both must be in place before
      // the closures are made, since kNewFunction captures the scope stack as it is then.
      c.local(0).op(kPushScope);
      // One reference stays in register 2 for the slot write and the other becomes the scope; both
      // are the same activation object.
      c.op(kNewActivation).op(kDup).store(2).op(kPushScope);
      // Slot 1 is count, the single trait that declare adds to body 19. Its start value is the
      // parameter.
      c.local(2).local(1).op(kSetSlot, 1);
      c.local(0).op(kNewFunction, 21).set("reader");
      c.op(kNewFunction, 20).op(kReturnValue);
      return body(m, c, 3);
    case 20:  // inc(by): count += by
      // count is found through the captured scope, not in a register, so inc and peek work on one
      // variable. The holder is duplicated to serve both the read and the write.
      c.op(kFindPropStrict, c.pub("count")).op(kDup).get("count").local(1).op(kAdd).set("count");
      // Reads the variable again, so the result is the value as the int slot holds it after the
      // addition.
      c.lex(c.pub("count")).op(kReturnValue);
      return body(m, c, 2);
    case 21:  // peek(): count
      c.lex(c.pub("count")).op(kReturnValue);
      return body(m, c, 1);
    case 22:  // factorial(): a scope holding the function under its own name
      c.local(0).op(kPushScope);
      c.op(kNewActivation).op(kDup).store(1).op(kPushScope);
      // Must stay before the next line: it copies the slot while the function is not yet in it.
      c.local(0).local(1).op(kGetSlot, 1).set("reader");
      // The function is made with the activation in scope and then stored in that activation. This
      // is how its body can find itself by name; a second copy goes to register 2 for the return.
      c.local(1).op(kNewFunction, 23).op(kDup).store(2).op(kSetSlot, 1);
      c.local(2).op(kReturnValue);
      return body(m, c, 3);
    case 23: {  // fact(n): 1 up to 1, else n * fact(n - 1) by its own name
      auto more = c.newLabel();
      // 1, 0 and negative values return 1 at once, which ends the recursion. fact(5) becomes 5 * 4
      // * 3 * 2 * 1, or 120.
      c.local(1).integer(1).branch(kIfGt, more);
      c.integer(1).op(kReturnValue);
      // n is pushed first and waits on the stack as the left factor while the inner call runs.
      c.bind(more).local(1).lex(c.pub("fact")).op(kPushNull).local(1).op(kDecrementI).op(kCall, 1);
      c.op(kMultiply).op(kReturnValue);
      return body(m, c, 2);
    }
    case 26: {  // fromNull(s): String(s.id), or the TypeError as text
      auto from = c.newLabel(), to = c.newLabel(), caught = c.newLabel();
      // The range covers the read and the conversion. It ends in a return, so no jump around the
      // handler is needed.
      c.bind(from).local(1).get("id").op(kConvertS).op(kReturnValue);
      // The range ends where the handler begins, so the handler's own code is not protected by it.
      c.bind(to).bind(caught).store(2).bump("caught").local(2).op(kConvertS).op(kReturnValue);
      c.handler(from, to, caught, c.pub("TypeError"));
      return body(m, c, 3);
    }
    case 27: {  // rethrown(v): the inner try takes TypeErrors only
      auto from = c.newLabel(), to = c.newLabel(), inner = c.newLabel(), end = c.newLabel(), outer = c.newLabel();
      c.bind(from).local(1).op(kThrow);
      // This handler lies before end, inside the outer range, but a thrown value that is not a
      // TypeError does not enter it.
      c.bind(to).bind(inner).op(kPop).text("inner").op(kReturnValue);
      c.bind(end).bind(outer).store(2).bump("caught").text("outer ").local(2).op(kAdd).op(kReturnValue);
      // Both ranges cover the throw. The inner one is added first, so it gets the first chance,
      // and the outer one receives what it does not match.
      c.handler(from, to, inner, c.pub("TypeError")).handler(from, end, outer);
      return body(m, c, 3);
    }
    case 28: {  // nested(): a handler that throws e + 1 is caught outside
      auto from = c.newLabel(), to = c.newLabel(), inner = c.newLabel(), end = c.newLabel(), outer = c.newLabel();
      c.bind(from).integer(1).op(kThrow);
      // Throws from inside a handler. Its code is past to, so the inner entry no longer covers it,
      // yet before end, so the outer one does: 1 is thrown, 2 is thrown again, "2" is returned.
      c.bind(to).bind(inner).op(kConvertI).op(kIncrementI).op(kThrow);
      c.bind(end).bind(outer).op(kConvertS).op(kReturnValue);
      c.handler(from, to, inner).handler(from, end, outer);
      return body(m, c, 1);
    }
    case 29: {  // inLoop(n): sum of the odd i below n, each thrown and caught
      auto top = c.newLabel(), check = c.newLabel(), from = c.newLabel(), to = c.newLabel(), even = c.newLabel(),
           caught = c.newLabel(), join = c.newLabel();
      // Register 2 is the sum and register 3 is i. Entering at the test means that an n of 0 or
      // less skips the loop altogether.
      c.integer(0).store(2).integer(0).store(3).branch(kJump, check);
      // The loop's backward branch lands here, and the verifier wants a kLabel at such a target.
      c.bind(top).op(kLabel);
      // The lowest bit tells odd from even. For n = 6 the values 1, 3 and 5 are thrown, while 0, 2
      // and 4 add nothing.
      c.bind(from).local(3).integer(1).op(kBitAnd).branch(kIfFalse, even);
      c.local(3).op(kThrow);
      // Pushes a value so that the even path reaches join with one item on the stack, just as the
      // handler does.
      c.bind(even).integer(0);
      c.bind(to).branch(kJump, join);
      // The exception stays on the stack below bump's work and then becomes the int to add.
      c.bind(caught).bump("caught").op(kConvertI);
      c.bind(join).local(2).op(kAdd).op(kConvertI).store(2).op(kIncLocalI, 3);
      c.bind(check).local(3).local(1).branch(kIfLt, top);
      // The choice of handler below decides the mutation: the normal range starts at from and
      // includes the throw, whereas the mutated one starts at even, after it, so the first odd i
      // escapes the method.
      c.local(2).op(kReturnValue);
      // The mutated loop's handler covers nothing that throws.
      if (mutation == Mutation::kLoopCatchesNothing) c.handler(even, to, caught);
      else c.handler(from, to, caught);
      return body(m, c, 4);
    }
    case 30:  // hook(): the host function
      c.op(kNewFunction, 31).op(kReturnValue);
      return body(m, c, 1);
    case 32: {  // guard(fn): "returned", or "caught" when fn throws
      auto from = c.newLabel(), to = c.newLabel(), caught = c.newLabel();
      // Only the call is protected. Its result is dropped, since the answer says just whether fn
      // returned.
      c.bind(from).local(1).op(kPushNull).op(kCall, 0).op(kPop);
      c.bind(to).text("returned").op(kReturnValue);
      c.bind(caught).op(kPop).bump("caught").text("caught").op(kReturnValue);
      c.handler(from, to, caught);
      return body(m, c, 2);
    }
    case 35:  // defaults(...12): the values joined with commas
      // Making the first value a string turns the following kAdd steps into concatenation; with
      // numbers left as they are the result would depend on their types.
      c.local(1).op(kConvertS);
      for (uint32_t r = 2; r <= 12; ++r) c.text(",").op(kAdd).local(r).op(kAdd);
      c.op(kReturnValue);
      return body(m, c, 13);
    case 36:  // rest(first, ...more): first ":" the rest joined
      // Register 2 is the array the rest flag supplies after the one parameter, and 3 to 5 are
      // scratch. The call rest(1, 2, "three") yields "1:2,three".
      c.joined(2, 3, 4, 5).local(1).op(kConvertS).text(":").op(kAdd).local(3).op(kAdd).op(kReturnValue);
      return body(m, c, 6);
    case 37: {  // all(a): the arguments joined, and whether they carry their callee
      auto none = c.newLabel(), end = c.newLabel();
      // Register 2 is the arguments object here, not a rest array, so it includes the declared
      // parameter too: all(1, 2, 3) joins to "1,2,3".
      c.joined(2, 3, 4, 5).local(3);
      // The joined text already lies on the stack across both branches, and each adds its own
      // ending at end.
      c.local(2).get("callee").branch(kIfFalse, none);
      c.text(" callee").branch(kJump, end);
      c.bind(none).text(" no callee");
      c.bind(end).op(kAdd).op(kReturnValue);
      return body(m, c, 6);
    }
    case 38: case 39:  // ints / numbers: the nine digits in order
      // Each round multiplies by ten and adds the next register: 0, 1, 12, 123 and so on. Both
      // methods share the code; their declared parameter and return types make the difference.
      c.integer(0);
      for (uint32_t r = 1; r <= 9; ++r) c.integer(10).op(kMultiply).local(r).op(kAdd);
      c.op(kReturnValue);
      return body(m, c, 10);
    case 42: {  // script Flaky: one more run, the first fails; then Flaky
      auto define = c.newLabel();
      c.local(0).op(kPushScope);
      // The counter is kept on Shape, which belongs to another script, so it survives the failure
      // of this one.
      c.lex(c.def("Shape")).op(kDup).get("flakyRuns").op(kIncrementI).set("flakyRuns");
      // The first run makes the count 1 and falls through to the throw, before Flaky is defined.
      // The second run finds 2 and goes on to define it.
      c.lex(c.def("Shape")).get("flakyRuns").integer(1).branch(kIfNe, define);
      c.text("flaky failed").op(kThrow);
      c.bind(define).defineClass("Flaky", 6, {c.pub("Object")}).op(kReturnVoid);
      return body(m, c, 1);
    }
    case 45:
      return mainRun(p, n);
    case 46: {  // turnsOf(d, more): the turns, plus more's length
      auto given = c.newLabel();
      // The turns are pushed first and stay below the comparison, so both outcomes find them on
      // the stack: one returns them, the other adds the length.
      c.local(1).get("turns").local(2).op(kPushNull).branch(kIfStrictNe, given);
      c.op(kReturnValue);
      c.bind(given).local(2).get("length").op(kAdd).op(kReturnValue);
      return body(m, c, 3);
    }
    case 47:  // script Main
      c.local(0).op(kPushScope).defineClass("Main", 7, {c.pub("Object")}).op(kReturnVoid);
      return body(m, c, 1);
    default:  // class initializers and the host function: nothing to do
      // Covers methods 0, 11, 17, 24, 31, 33, 40 and 43. A method added to declare without a case
      // above would also end up here and do nothing.
      c.op(kReturnVoid);
      return body(m, c, 1);
  }
}

// The twin's declarations in `w`: the methods, classes and scripts in
// the tool's numbering, and one body per method but the interface's:
// with `withCode` the bytecode above, else an empty body with the locals
// the tool declares (receiver, parameters, rest or arguments).
inline void declare(bw::BlockWriter& w, bool withCode, Mutation mutation = Mutation::kNone) {
  namespace mf = bw::method_flags;
  namespace inf = bw::instance_flags;
  using M = bw::MethodDesc;
  using Tr = bw::Trait;
  using DV = bw::DefaultValue;
  // Everything goes into the pool of w, the same one the bodies use later, so indexes made here
  // stay valid inside them.
  auto& p = w.pool();
  uint32_t pkg = p.ns(bw::NamespaceKind::Package, "tq.vmtest");
  auto T = [&](const char* n) { return p.publicName(n); };
  auto def = [&](const char* n) { return p.qname(pkg, n); };
  auto str = [&](const char* s) { return p.string(s); };
  auto prot = [&](const char* c) { return p.ns(bw::NamespaceKind::Protected, std::string("tq.vmtest:") + c); };
  // Name index 0 stands for the untyped case in parameter, return and slot types.
  const uint32_t any = 0;
  // Shared by the default of Shape's first parameter and the initial value of its id slot, so the
  // two agree.
  DV i7{p.intConstant(7), bw::ValueKind::Int};
  // The tool's block names its body files for a debugger's line table.
  for (const char* file : {"vmtest/Args.cpp", "vmtest/Catcher.cpp", "vmtest/Counter.cpp", "vmtest/Main.cpp",
                           "vmtest/Shapes.cpp"})
    str(file);

  // The position of a call is the method's index, as the trailing numbers record. Inserting one in
  // the middle shifts those after it and breaks class and trait references, kNewFunction operands,
  // twinBody's cases and the switch further down.
  w.addMethod(M());                                                                  // 0 IArea$cinit
  w.addMethod(M());                                                                  // 1 IArea
  w.addMethod(M().returns(T("Number")).named(str("area")));                         // 2
  w.addMethod(M().returns(T("String")).named(str("label")));                        // 3
  w.addMethod(M());                                                                  // 4 Shape$cinit
  w.addMethod(M().returns(T("String")).named(str("describeAll")));                  // 5 prototype function
  w.addMethod(M().params({T("int"), T("String")}).defaults({i7, {str("plain"), bw::ValueKind::Utf8}}));  // 6
  w.addMethod(M().returns(T("Number")).named(str("area")));                         // 7
  w.addMethod(M().params({T("String")}).returns(T("String")).named(str("describe")));  // 8
  w.addMethod(M().returns(T("String")).named(str("label")));                        // 9
  w.addMethod(M().params({T("String")}).returns(T("void")).named(str("label")));    // 10
  w.addMethod(M());                                                                  // 11 Square$cinit
  w.addMethod(M().params({T("Number")}).defaults({{p.doubleConstant(2), bw::ValueKind::Double}}));  // 12
  w.addMethod(M().returns(T("Number")).named(str("area")));                         // 13
  w.addMethod(M().params({T("String")}).returns(T("String")).named(str("describe")));  // 14
  w.addMethod(M().returns(T("String")).named(str("label")));                        // 15
  w.addMethod(M());                                                                  // 16 script Shapes
  w.addMethod(M());                                                                  // 17 Counter$cinit
  w.addMethod(M());                                                                  // 18 Counter
  // Goes together with kNewActivation in the body, here and for factorial.
  w.addMethod(M().params({T("int")}).returns(any).named(str("make")).withFlags(mf::kNeedActivation));  // 19
  w.addMethod(M().params({T("int")}).returns(T("int")).named(str("inc"))
                  .defaults({{p.intConstant(1), bw::ValueKind::Int}}));             // 20
  w.addMethod(M().returns(T("int")).named(str("peek")));                            // 21
  w.addMethod(M().returns(any).named(str("factorial")).withFlags(mf::kNeedActivation));  // 22
  w.addMethod(M().params({T("int")}).returns(T("Number")).named(str("fact")));     // 23
  w.addMethod(M());                                                                  // 24 Catcher$cinit
  w.addMethod(M());                                                                  // 25 Catcher
  w.addMethod(M().params({def("Shape")}).returns(T("String")).named(str("fromNull")));  // 26
  w.addMethod(M().params({any}).returns(T("String")).named(str("rethrown")));      // 27
  w.addMethod(M().returns(T("String")).named(str("nested")));                       // 28
  w.addMethod(M().params({T("int")}).returns(T("int")).named(str("inLoop")));      // 29
  w.addMethod(M().returns(any).named(str("hook")));                                 // 30
  w.addMethod(M().returns(T("void")).named(str("host")));                           // 31
  w.addMethod(M().params({any}).returns(T("String")).named(str("guard")));         // 32
  w.addMethod(M());                                                                  // 33 Args$cinit
  w.addMethod(M());                                                                  // 34 Args
  w.addMethod(M().params({T("int"), T("uint"), T("Number"), T("Boolean"), T("String"), T("Object"), any,
                          T("Number"), T("Number"), T("Boolean"), T("Number"), T("Number")})
                  .returns(T("String")).named(str("defaults"))
                  .defaults({{p.intConstant(-3), bw::ValueKind::Int},
                             {p.uintConstant(4000000000u), bw::ValueKind::Uint},
                             {p.doubleConstant(0.5), bw::ValueKind::Double},
                             DV::of(bw::ValueKind::True),
                             {str("dflt"), bw::ValueKind::Utf8},
                             DV::of(bw::ValueKind::Null),
                             {bw::kNone, bw::ValueKind(0)},
                             {bw::kNone, bw::ValueKind(0)},
                             {p.doubleConstant(-INFINITY), bw::ValueKind::Double},
                             DV::of(bw::ValueKind::False),
                             {p.doubleConstant(NAN), bw::ValueKind::Double},
                             {p.doubleConstant(1e300), bw::ValueKind::Double}}));  // 35
  // The flag makes the extra arguments arrive as an array in the register after the last
  // parameter, register 2 here.
  w.addMethod(M().params({T("int")}).returns(T("String")).named(str("rest")).withFlags(mf::kNeedRest));  // 36
  w.addMethod(M().params({any}).returns(T("String")).named(str("all")).withFlags(mf::kNeedArguments));  // 37
  std::vector<uint32_t> nineInts(9, T("int")), nineNumbers(9, T("Number"));
  w.addMethod(M().params(nineInts).returns(T("int")).named(str("ints")));          // 38
  w.addMethod(M().params(nineNumbers).returns(T("Number")).named(str("numbers")));  // 39
  w.addMethod(M());                                                                  // 40 Flaky$cinit
  w.addMethod(M());                                                                  // 41 Flaky
  w.addMethod(M());                                                                  // 42 script Flaky
  w.addMethod(M());                                                                  // 43 Main$cinit
  w.addMethod(M());                                                                  // 44 Main
  w.addMethod(M().returns(T("String")).named(str("run")));                          // 45
  uint32_t dial = p.qname(p.ns(bw::NamespaceKind::Package, "tq.vmnative"), "Dial");  // the companion's
  // One default for two parameters: defaults apply from the end of the list, so more may be left
  // out and d is required.
  w.addMethod(M().params({dial, T("Array")}).defaults({DV::of(bw::ValueKind::Null)}).returns(T("int"))
                 .named(str("turnsOf")));                                            // 46
  w.addMethod(M());                                                                  // 47 script Main

  const uint8_t over = bw::trait_attrs::kOverride;
  // The numbers are the constructor and then the class initializer. As with methods, the order of
  // addClass calls fixes the class index that defineClass and classSlot use.
  w.addClass(bw::ClassDesc(def("IArea"), 1, 0)
                 .withFlags(inf::kInterface)
                 .instanceTrait(Tr::method(T("area"), 2))
                 .instanceTrait(Tr::getter(T("label"), 3)));
  // Made once and used both for the slot below and, through Names, for the bodies.
  uint32_t priv = p.ns(bw::NamespaceKind::Private, "vmtest$tq.vmtest.Shape");
  w.addClass(bw::ClassDesc(def("Shape"), 6, 4)
                 .extends(T("Object"))
                 .withFlags(inf::kSealed)
                 .protectedNamespace(prot("Shape"))
                 .implements({def("IArea")})
                 .instanceTrait(Tr::slot(T("id"), 0, T("int"), i7))
                 .instanceTrait(Tr::slot(T("title"), 0, T("String"), {str("shape"), bw::ValueKind::Utf8}))
                 .instanceTrait(Tr::slot(T("scale"), 0, T("Number")))
                 .instanceTrait(Tr::slot(p.qname(priv, "_name"), 0, T("String")))
                 .instanceTrait(Tr::method(T("area"), 7))
                 .instanceTrait(Tr::method(T("describe"), 8))
                 .instanceTrait(Tr::getter(T("label"), 9))
                 .instanceTrait(Tr::setter(T("label"), 10))
                 .classTrait(Tr::slot(T("made"), 0, T("int")))
                 .classTrait(Tr::slot(T("flakyRuns"), 0, T("int")))
                 .classTrait(Tr::constant(T("KIND"), 0, T("String"), {str("shape"), bw::ValueKind::Utf8})));
  // Shape's area, describe and label are replaced here, so these traits carry the override
  // attribute; side is new and does not.
  w.addClass(bw::ClassDesc(def("Square"), 12, 11)
                 .extends(def("Shape"))
                 .withFlags(inf::kSealed)
                 .protectedNamespace(prot("Square"))
                 .instanceTrait(Tr::slot(T("side"), 0, T("Number"), {p.doubleConstant(2), bw::ValueKind::Double}))
                 .instanceTrait(Tr::method(T("area"), 13).withAttrs(over))
                 .instanceTrait(Tr::method(T("describe"), 14).withAttrs(over))
                 .instanceTrait(Tr::getter(T("label"), 15).withAttrs(over)));
  w.addClass(bw::ClassDesc(def("Counter"), 18, 17)
                 .extends(T("Object"))
                 .withFlags(inf::kSealed)
                 .protectedNamespace(prot("Counter"))
                 .instanceTrait(Tr::slot(T("reader"), 0, any))
                 .instanceTrait(Tr::method(T("make"), 19))
                 .instanceTrait(Tr::method(T("factorial"), 22)));
  w.addClass(bw::ClassDesc(def("Catcher"), 25, 24)
                 .extends(T("Object"))
                 .withFlags(inf::kSealed)
                 .protectedNamespace(prot("Catcher"))
                 .instanceTrait(Tr::slot(T("caught"), 0, T("int")))
                 .instanceTrait(Tr::method(T("fromNull"), 26))
                 .instanceTrait(Tr::method(T("rethrown"), 27))
                 .instanceTrait(Tr::method(T("nested"), 28))
                 .instanceTrait(Tr::method(T("inLoop"), 29))
                 .instanceTrait(Tr::method(T("hook"), 30))
                 .instanceTrait(Tr::method(T("guard"), 32)));
  w.addClass(bw::ClassDesc(def("Args"), 34, 33)
                 .extends(T("Object"))
                 .withFlags(inf::kSealed)
                 .protectedNamespace(prot("Args"))
                 .instanceTrait(Tr::method(T("defaults"), 35))
                 .instanceTrait(Tr::method(T("rest"), 36))
                 .instanceTrait(Tr::method(T("all"), 37))
                 .instanceTrait(Tr::method(T("ints"), 38))
                 .instanceTrait(Tr::method(T("numbers"), 39)));
  w.addClass(bw::ClassDesc(def("Flaky"), 41, 40)
                 .extends(T("Object"))
                 .withFlags(inf::kSealed)
                 .protectedNamespace(prot("Flaky"))
                 .classTrait(Tr::constant(T("NAME"), 0, T("String"), {str("flaky"), bw::ValueKind::Utf8})));
  w.addClass(bw::ClassDesc(def("Main"), 44, 43)
                 .extends(T("Object"))
                 .withFlags(inf::kSealed)
                 .protectedNamespace(prot("Main"))
                 .instanceTrait(Tr::slot(T("log"), 0, T("String"), {str(""), bw::ValueKind::Utf8}))
                 .instanceTrait(Tr::method(T("run"), 45))
                 .instanceTrait(Tr::method(T("turnsOf"), 46)));

  bw::ScriptDesc shapes(16);
  uint32_t n = 0;
  // n runs in step with the classes added above, 0 to 5, so this list must keep their order.
  for (const char* c : {"IArea", "Shape", "Square", "Counter", "Catcher", "Args"})
    shapes.trait(Tr::classSlot(def(c), 0, n++));
  w.addScript(shapes);
  // Flaky has a script of its own, so its failing initializer runs when Flaky is looked up and
  // leaves the classes of the first script alone.
  w.addScript(bw::ScriptDesc(42).trait(Tr::classSlot(def("Flaky"), 0, 6)));
  w.addScript(bw::ScriptDesc(47).trait(Tr::classSlot(def("Main"), 0, 7)));

  // One body record per precompiled method (all but the interface's):
  // locals are the receiver, the parameters and a rest or arguments array.
  for (uint32_t m = 0; m < 48; ++m) {
    // Method 0, IArea's class initializer, still gets a body; what is skipped is the interface's
    // constructor and its two members.
    if (m >= 1 && m <= 3) continue;
    // This count serves the empty bodies. With code, twinBody sets its own limit, which also
    // includes scratch registers: method 36 has 3 here but 6 there.
    uint32_t locals = 1;
    switch (m) {
      case 6: case 36: case 37: case 46: locals = 3; break;
      case 8: case 10: case 12: case 14: case 19: case 20: case 23: case 26: case 27: case 29: case 32: locals = 2; break;
      case 38: case 39: locals = 10; break;
      // The receiver and twelve parameters.
      case 35: locals = 13; break;
      default: break;
    }
    bw::BodyDesc b(m, {});
    // Replaces b entirely, limits included. The Names object is a temporary that lives until the
    // end of this statement, long enough for the Code that refers to it.
    if (withCode) b = twinBody(m, p, {pkg, priv, dial}, mutation);
    else b.limits(0, locals, 0, 1);
    // Added after the assignment above, which would otherwise discard it, and in both modes. As
    // the body's first trait it is the slot 1 that make writes; fact plays the same part in
    // factorial.
    if (m == 19) b.trait(Tr::slot(T("count"), 0, T("int")));
    if (m == 22) b.trait(Tr::slot(T("fact"), 0, any));
    w.addBody(b);
  }
}

}  // namespace tq::testing::twin
