// The interpreter: runs a verified bytecode body over value words.
//
// The frame (locals, scope stack, operand stack) lives on the machine stack
// up to 4000 bytes and on the collector's scanned temporary stack above
// that, so the conservative scan sees every value; the mark is restored on
// return and on a throw. A body with handlers runs inside a try frame; a
// throw is matched against the handler table at the offset of the last
// instruction that can throw (the verifier's exception edges and the saved
// offset read one opcode table), and the handler starts with an empty scope
// stack and the thrown value as the only operand.
//
// The verifier guarantees the structure (depths, indexes, targets); what
// rests on types or outside state is guarded here with one compare each and
// raises VerifyError 1107, never a read: getslot/setslot and the global
// slot forms check a script object whose traits have the slot,
// getouterscope checks the captured chain's size. Typed stores go through
// the slot store's own coercion.
//
// Interrupts are polled only at taken backward branches (the saved offset is
// the loop header's), never in builtin-library methods.
//
// Seams: Dictionary keys and applytype (their object-model paths), float values
// (float operands compute as Number), debugger hooks and the sampler (none
// attached: nothing runs).
#pragma once

#include <cstdint>

#include "vm/core/model/dispatch_table.h"
#include "vm/core/values/atom.h"

namespace tq {

class Exception;
class MethodEnv;
class MethodInfo;

namespace exec {

struct BodyLayout;

// Runs one activation: argv[0] is the receiver, argv[1..argc] the
// arguments, already counted and coerced by the invoker. Answers the result
// coerced to the declared return type.
Atom interpretMethod(MethodEnv* env, int32_t argc, Atom* argv);

// The handler that catches `e` thrown at code offset `pc`, or -1.
int32_t findCatchHandler(MethodEnv* env, const BodyLayout& body, int32_t pc, Exception* e,
                         int32_t* target);

// The interpreter's atom invoker for a method: indexed by [initializer of
// its declaring type][some parameter is typed]. Each checks the argument
// count (ArgumentError 1063), coerces typed arguments (TypeError 1034),
// gives an initializer's receiver its slot defaults, then interprets.
MethodImpl interpreterInvoker(MethodInfo* m);

// A bytecode method's typed entry: boxes the typed arguments into value
// words, runs the atom invoker and answers the result in the native
// representation of the return type.
uint64_t interpreterTypedEntry(MethodEnv* env, int32_t argc, uint64_t* a);

// For tests and fuzzing: called at every taken backward branch, before the
// interrupt poll (a harness requests an interrupt after N branches, so a
// run is bounded). Process-wide; null (the default) calls nothing.
using BackwardBranchHook = void (*)(MethodEnv* env);
void setBackwardBranchHook(BackwardBranchHook hook);

// For fuzzing: with a hook set, every interpreted call verifies its body
// again to learn the static frame of each block, and at each block start
// checks the run-time frame against it: depths equal, and each local,
// scope and stack value of the static type's kind (and not null where the
// verifier knew it is not). A value that does not fit calls the hook with
// the method, the block offset and the frame index (-1: a depth differs).
// Process-wide; null (the default) checks nothing.
using FrameCheckHook = void (*)(MethodInfo* m, int32_t offset, int32_t index);
void setFrameCheckHook(FrameCheckHook hook);

// Whether a run-time value fits a static type: "*" takes anything; the null
// type only null; int, uint, Number, Boolean, String, Namespace and void
// values of their kind (String and Namespace also null); Object anything
// but undefined; every other type null or an object of a subtype. A
// not-null entry takes neither null nor undefined.
bool valueFitsStaticType(Atom v, Traits* type, bool isNull, bool notNull);

}  // namespace exec
}  // namespace tq
