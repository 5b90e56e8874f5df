// Calling native and precompiled methods from value words: the native atom
// invoker (the atom entry of every such method environment), the typed call
// with its result turned back into a value word, and the call helpers that
// take their arguments from an array or an indexed source (the natives of
// Function's call and apply use them).
//
// Arguments are converted to their declared types on the way in (an int
// parameter given 3.7 receives 3, a String parameter given undefined
// receives null, an object of the wrong class raises TypeError 1034), and
// the count is checked before anything runs: too few, or extra arguments to
// a method that takes none, raise ArgumentError 1063. Buffers up to 4000
// bytes live on the stack; larger ones on the collector's scanned
// temporaries, released on return.
#pragma once

#include <cstdint>

#include "gc/collector/gc_object.h"
#include "vm/core/values/atom.h"
#include "vm/exec/invoke/typed_entry.h"

namespace tq {

class ClassClosure;
class Collector;
class FunctionObject;
class MethodEnv;
class MethodSignature;
class ScriptCore;
class ScriptObject;
class Toplevel;
class Traits;

namespace exec {

// The buffer encoding of a declared type (TypedKind: typed_entry.h).
TypedKind typedKindOf(const Traits* t);

// The atom entry of native and precompiled methods: argv[0] is the
// receiver, argv[1..argc] the arguments.
Atom nativeAtomInvoker(MethodEnv* env, int32_t argc, Atom* argv);

// Calls env's typed entry and turns its result into a value word by the
// signature's return type.
Atom callTypedEntry(MethodEnv* env, int32_t argc, uint64_t* a, const MethodSignature* sig);

// ArgumentError 1063 (method name, required count, given count) when argc
// does not fit the signature.
void checkArgumentCount(MethodEnv* env, const MethodSignature* sig, int32_t argc);

// One declared argument in the buffer encoding of its type: the conversion
// of the atom invoker (TypeError 1034 through `top` for a value its class
// or namespace type refuses).
uint64_t argumentBits(Toplevel* top, Atom v, const Traits* t);
// The receiver by its declared type, without checks.
uint64_t receiverBits(Atom v, const Traits* t);
// A typed result back as a value word.
Atom resultAtom(ScriptCore* core, uint64_t r, const Traits* t);

// `new cls(args...)` from arguments already typed: the instance is made and
// the constructor's typed entry called with them, without the value words
// and their conversions. Null, with nothing made, when the constructor is
// not a native-bound one or a declared parameter does not take the kind
// given (an object argument the declared class refuses, a count the
// signature does not fit): the caller then constructs through value words.
ScriptObject* constructTyped(ClassClosure* cls, int32_t argc, const TypedArgument* args);
// A constructor (a base's, for a subclass's super call) on `self` from
// typed arguments; false, with nothing called, where constructTyped would
// make nothing.
bool callConstructorTyped(MethodEnv* init, ScriptObject* self, int32_t argc, const TypedArgument* args);

// A call site that calls one function with one argument again and again
// (an event listener's): its entry, a member of the caller's collected
// object, which traces it (trace()) and keeps it for that one function.
// `seen` is the last argument class the function's class parameter took;
// `shape` what the function takes, found on the first call (its signature
// never changes once resolved).
struct OneArgumentSite {
  enum Shape : uint8_t { kUnknown, kGeneric, kClassParameter, kValueParameter };
  GCMember<Traits> seen;
  Shape shape = kUnknown;
  bool receiverAsValue = false;  // the receiver's declared type takes the value word itself
  void trace(Collector* c) const { seen.trace(c); }
};
// For a plain function object (FunctionObject::callsPlainly) of a
// native-bound method declaring exactly one parameter, of a class type or
// untyped: makes the call f->call(1, {null, arg}) makes, straight through
// the method's typed entry, the parameter's check skipped for an argument
// of the class the site saw last, and answers true (the result dropped).
// Answers false, calling nothing, for any other function: the caller then
// calls it through its atom entry. `owner` is the collected object holding
// `site`, `c` its collector.
bool callWithOneArgumentAtSite(FunctionObject* f, Atom arg, OneArgumentSite& site, Collector* c,
                               const void* owner);

// Function's call: `count` arguments in `values`. With none, the atom entry
// is called with the receiver alone.
Atom callWithArgumentArray(MethodEnv* env, Atom receiver, int32_t count, const Atom* values);
// Function's apply: the arguments are the elements 0 to length - 1 of
// `source` (its "length" property and its indexed elements); null has none.
Atom callWithArgumentSource(MethodEnv* env, Atom receiver, ScriptObject* source);

}  // namespace exec
}  // namespace tq
