// The execution manager: how a method environment comes to run its method.
//
// Every environment's typed entry starts as a first-call stub. Its first call
// resolves the method's signature, installs the method's real typed entry
// (once per method, shared by every environment of it), copies it into the
// environment and continues with it; later calls go straight to the copy.
// The real entry is, for a precompiled method, its function in the library
// record's function table (the pool's hook context is the record); for a
// native method, the thunk of its native method record; when a debugger is
// attached to the core, the debugger wrapper around either.
//
// Bytecode (a method that is neither) is verified on its first call and
// then runs in the interpreter: its typed entry is an adapter that boxes
// the typed arguments and runs the interpreter's atom invoker, which
// becomes the environment's atom entry. A body the verifier refuses raises
// its VerifyError and installs nothing, so each call verifies again.
//
// The atom entry (value words in and out) starts as a first-call stub too;
// it installs the typed entry the same way and hands over to the native
// atom invoker, which converts the arguments and calls the typed entry.
// With the "execpolicy" verbose flag a verified method is traced as
// "execpolicy interp <name>".
#pragma once

#include <cstdint>

#include "vm/core/model/dispatch_table.h"
#include "vm/core/traits/method_info.h"

namespace tq::exec {

class ExecutionManager : public tq::ExecutionManager {
 public:
  TypedEntry prepareTypedEntry(MethodEnv* env) override;
  MethodImpl prepareEnv(MethodEnv* env) override;
  // The execution policy of a method read from a block: a method the block
  // does not mark NATIVE (precompiled ones included) takes the core's
  // on-stack replacement
  // threshold, unless the execution mode is not 0 or replacement is off,
  // or its own policy metadata already set one (0 included);
  // the choice is traced under the "execpolicy" verbose flag (and its
  // verbose-only rules) as "execpolicy OSR=<threshold> (<id>) <name>".
  void registerMethod(MethodInfo* m) override;

  // Installs `m`'s typed entry as seen from `env` (its toplevel raises the
  // errors) and answers it.
  static TypedEntry installImplementation(MethodInfo* m, MethodEnv* env);

  // The entry the first call goes through, and the debugger's wrapper.
  static uint64_t firstCallStub(MethodEnv* env, int32_t argc, uint64_t* a);
  // The atom entry's first call: installs the typed entry like the typed
  // stub, then the native atom invoker becomes the environment's atom
  // entry and runs.
  static Atom atomFirstCallStub(MethodEnv* env, int32_t argc, Atom* argv);
  static uint64_t debuggerWrapper(MethodEnv* env, int32_t argc, uint64_t* a);
};

}  // namespace tq::exec
