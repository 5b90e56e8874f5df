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
//
// Verify-all (the core's `verifyAll` setting): when a block is ready, every
// bytecode method reachable from its scripts is verified ahead of its first
// call. Types are queued first in first out (their initializer and methods
// join the function queue), functions last in first out; verifying a body
// queues the functions it makes (newfunction), the classes it makes
// (newclass) and its activation type. A method whose declaring scope is not
// known yet (no environment of it exists in the block, and no verified code
// recorded its declaring scope list) is deferred to the next cycle; one
// known by its list alone is verified without an environment and installed
// on its first call. The drain stops when a cycle verifies nothing. With
// `verifyOnly` also set, a verified method answers undefined without
// running.
#pragma once

#include <cstdint>

#include "vm/core/model/dispatch_table.h"
#include "vm/core/pool/traced_list.h"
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

  // The work lists of one ahead-of-time verification. Stack-held (the
  // lists are traced containers); the queued flag of a method marks its
  // place in `functions`.
  struct VerifyQueues {
    explicit VerifyQueues(Collector* c) : traits(c, 16), functions(c, 128) {}
    TracedList<Traits> traits;
    size_t nextTraits = 0;  // first in, first out
    TracedList<MethodInfo> functions;  // last in, first out
  };
  // Appends a type unless it is an interface or queued already.
  static void queueTraits(VerifyQueues& q, Traits* t);
  // Queues a bytecode method of the block that is neither queued nor
  // verified.
  static void queueMethod(VerifyQueues& q, MethodInfo* m);

  // With verify-all set: queues the type of every script of the block, in
  // script order, then drains the queues.
  void notifyBlockReady(Toplevel* toplevel, AbcEnv* abcEnv) override;
  // The queue loop. A VerifyError propagates to the caller; the methods
  // still queued lose their queued flag (so a later drain may queue them
  // again) and stay unverified (their first call verifies them).
  static void drainVerifyQueues(Toplevel* toplevel, AbcEnv* abcEnv, VerifyQueues& q);
};

}  // namespace tq::exec
