#include "vm/exec/manager/execution_manager.h"

#include <string>

#include "vm/core/errors/call_stack_entry.h"
#include "vm/exec/interp/interpreter.h"
#include "vm/exec/invoke/native_invoker.h"
#include "vm/exec/verifier/verifier.h"
#include "vm/exec/pc/record.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/model/script_object.h"
#include "vm/core/traits/traits.h"

namespace tq::exec {

namespace {

// The library record a method's pool was loaded from, or null.
const pc::AotAbcInfo* recordOf(const MethodInfo* m) {
  return m->pool() ? static_cast<const pc::AotAbcInfo*>(m->pool()->hookContext) : nullptr;
}

TypedEntry precompiledFunction(const MethodInfo* m) {
  const pc::AotAbcInfo* r = recordOf(m);
  if (!r || !r->functions || m->id() < 0 || uint64_t(m->id()) >= r->methodCount) return nullptr;
  return r->functions[m->id()];
}

TypedEntry nativeThunk(const MethodInfo* m) {
  const pc::AotAbcInfo* r = recordOf(m);
  if (!r || !r->nativeMethods) return nullptr;
  for (const NativeMethodRecord* n = r->nativeMethods; n->method != -1; ++n)
    if (n->method == m->id()) return n->thunk;
  return nullptr;
}

// The empty initializer the VM makes for a type whose slot defaults are not
// all zero bits (a precompiled method's activation with an untyped or
// Number slot, say): it stores those defaults, as an empty body's prologue
// would, and returns. The receiver arrives as the object (pointer or value
// word: the tag bits are cleared either way).
uint64_t slotDefaultsInitializer(MethodEnv* env, int32_t /*argc*/, uint64_t* a) {
  auto* self = reinterpret_cast<ScriptObject*>(uintptr_t(a[0]) & ~uintptr_t(7));
  Traits* type = env->method()->declarer();
  if (self && type)
    type->visitSlotDefaults(env->toplevel()->raiser(),
                            [&](Atom value, uint32_t slot, Traits*) { self->setSlotAtom(slot, value); });
  return kUndefinedAtom;
}

// A method the VM made itself: no block entry, no body.
bool isSynthetic(const MethodInfo* m) { return m->id() < 0 && m->bodyOffset() == 0; }

}  // namespace

TypedEntry ExecutionManager::prepareTypedEntry(MethodEnv* /*env*/) {
  return firstCallStub;
}

MethodImpl ExecutionManager::prepareEnv(MethodEnv* /*env*/) {
  return atomFirstCallStub;
}

void ExecutionManager::registerMethod(MethodInfo* m) {
  // Only a method the block itself marks native has no policy: a
  // precompiled method carries the mark from the reader, but its block
  // gives it a body like any other.
  bool blockNative = m->isNative() && !(m->extraFlags() & mextra::kPrecompiled);
  if (blockNative || !m->pool()) return;
  // The method's policy metadata, read with the block, decides for itself.
  if (m->extraFlags() & mextra::kOwnOsrPolicy) return;
  ScriptCore* core = m->pool()->env()->core();
  const ScriptCoreConfig& config = core->config();
  uint32_t threshold = config.executionMode == 0 && config.osrEnabled && config.osrThreshold > 0
                           ? uint32_t(config.osrThreshold)
                           : 0;
  if (core->isVerboseFor(kVerboseExecPolicy, m)) {
    TextPrinter& out = core->console();
    out.writeCString("execpolicy OSR=");
    out.writeUInt(threshold);
    out.writeCString(" (");
    out.writeInt(m->id());
    out.writeCString(") ");
    out.writeMethod(m);
    out.writeChar('\n');
  }
  m->setOsrThreshold(threshold);
}

TypedEntry ExecutionManager::installImplementation(MethodInfo* m, MethodEnv* env) {
  Toplevel* top = env->toplevel();
  m->resolveSignature(top->raiser());
  if (!m->thunk()) {
    bool precompiled = m->extraFlags() & mextra::kPrecompiled;
    if (!precompiled && !m->isNative() && isSynthetic(m)) {
      m->setThunk(slotDefaultsInitializer);
      m->setTypedEntry(env->core()->hasDebugger() ? debuggerWrapper : m->thunk());
      return m->typedEntry();
    }
    if (!precompiled && !m->isNative()) {
      // Bytecode: verified (again on every call while it fails), then run
      // by the interpreter. The typed entry is an adapter into the
      // interpreter's invoker, so precompiled callers and copied entries
      // always have something to call.
      verifyMethod(m, env);
      ScriptCore* core = env->core();
      if (core->isVerboseFor(kVerboseExecPolicy, m)) {
        TextPrinter& out = core->console();
        out.writeCString("execpolicy interp ");
        out.writeMethod(m);
        out.writeChar('\n');
      }
      m->setThunk(interpreterTypedEntry);
      m->setTypedEntry(core->hasDebugger() ? debuggerWrapper : m->thunk());
      return m->typedEntry();
    }
    TypedEntry thunk = precompiled ? precompiledFunction(m) : nativeThunk(m);
    // The reader accepts neither without its table entry; a pool whose
    // record lost it cannot run the method either.
    if (!thunk) top->throwVerifyError(precompiled ? error_ids::kCorrupt : error_ids::kNativeNotAllowed);
    m->setThunk(thunk);
  }
  // The debugger is the core's; the method's pool belongs to one core.
  m->setTypedEntry(env->core()->hasDebugger() ? debuggerWrapper : m->thunk());
  return m->typedEntry();
}

uint64_t ExecutionManager::firstCallStub(MethodEnv* env, int32_t argc, uint64_t* a) {
  MethodInfo* m = env->method();
  TypedEntry entry = m->typedEntry();
  if (!entry) entry = installImplementation(m, env);
  env->setTypedEntry(entry);
  return entry(env, argc, a);
}

Atom ExecutionManager::atomFirstCallStub(MethodEnv* env, int32_t argc, Atom* argv) {
  MethodInfo* m = env->method();
  if (!m->typedEntry()) installImplementation(m, env);
  if (m->thunk() == interpreterTypedEntry) {
    MethodImpl invoker = interpreterInvoker(m);
    env->setImpl(invoker);
    return invoker(env, argc, argv);
  }
  env->setImpl(nativeAtomInvoker);
  return nativeAtomInvoker(env, argc, argv);
}

uint64_t ExecutionManager::debuggerWrapper(MethodEnv* env, int32_t argc, uint64_t* a) {
  // The debugger's frame is an entry of the core's call stack like every
  // invoker's, so whatever walks or extends that chain reads one kind of
  // node; the entry unlinks itself when a throw leaves it.
  CallStackEntry frame;
  env->enterFrame(frame);
  uint64_t r = env->method()->thunk()(env, argc, a);
  env->exitFrame(frame);
  return r;
}

}  // namespace tq::exec
