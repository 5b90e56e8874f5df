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
#include "vm/core/pool/constant_pool.h"
#include "vm/core/traits/traits.h"
#include "vm/core/traits/traits_bindings.h"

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

bool isBytecode(const MethodInfo* m) {
  return !m->isNative() && !(m->extraFlags() & mextra::kPrecompiled) && !isSynthetic(m);
}

// Verify-only: a verified method runs nothing and answers undefined (in
// the native representation of its return type on the typed path).
uint64_t verifyOnlyTypedEntry(MethodEnv* env, int32_t /*argc*/, uint64_t* /*a*/) {
  Toplevel* top = env->toplevel();
  return argumentBits(top, kUndefinedAtom, env->method()->getSignature(top->raiser())->returnType);
}
Atom verifyOnlyInvoker(MethodEnv* /*env*/, int32_t /*argc*/, Atom* /*argv*/) { return kUndefinedAtom; }

// The verify-all writer: queues what a verified body makes (the functions
// of newfunction, the class and instance types of newclass, the activation
// type of newactivation). Operands are read again from the verified code.
class EagerQueueWriter final : public CodeWriter {
 public:
  EagerQueueWriter(ExecutionManager::VerifyQueues& q, MethodInfo* m) : q_(q), m_(m) {
    if (!readBodyLayout(m, &body_)) body_ = BodyLayout();
  }
  void instructionVerified(int32_t offset, uint8_t opcode) override {
    ConstantPool* pool = m_->pool();
    switch (opcode) {
      case 0x40: {  // newfunction
        uint32_t i = operand(offset);
        if (i < pool->methods.size()) ExecutionManager::queueMethod(q_, pool->methods[i]);
        break;
      }
      case 0x58: {  // newclass
        uint32_t i = operand(offset);
        if (i < pool->classCount()) {
          ExecutionManager::queueTraits(q_, pool->classTraits[i]);
          ExecutionManager::queueTraits(q_, pool->instanceTraits[i]);
        }
        break;
      }
      case 0x57:  // newactivation
        if (Traits* a = m_->activationTraits()) ExecutionManager::queueTraits(q_, a);
        break;
      default:
        break;
    }
  }

 private:
  // The u30 after the opcode (the verifier has checked it lies inside).
  uint32_t operand(int32_t offset) const {
    uint32_t v = 0;
    for (int32_t i = 0, at = offset + 1; i < 5 && at < body_.codeLength; ++i, ++at) {
      uint8_t b = body_.code[at];
      v |= uint32_t(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
    }
    return v;
  }
  ExecutionManager::VerifyQueues& q_;
  MethodInfo* m_;
  BodyLayout body_;
};

}  // namespace

void ExecutionManager::queueTraits(VerifyQueues& q, Traits* t) {
  if (!t || t->isInterface() || q.traits.contains(t)) return;
  q.traits.push_back(t);
}

void ExecutionManager::queueMethod(VerifyQueues& q, MethodInfo* m) {
  if (!m || !isBytecode(m) || m->hasFlag(mflags::kVerified | mflags::kVerifyQueued)) return;
  m->setFlags(mflags::kVerifyQueued);
  q.functions.push_back(m);
}

void ExecutionManager::notifyBlockReady(Toplevel* toplevel, AbcEnv* abcEnv) {
  if (!toplevel->core()->config().verifyAll) return;
  VerifyQueues q(Collector::collectorOf(abcEnv));
  ConstantPool* pool = abcEnv->pool();
  for (size_t i = 0; i < pool->scriptTraits.size(); ++i) queueTraits(q, pool->scriptTraits[i]);
  drainVerifyQueues(toplevel, abcEnv, q);
}

void ExecutionManager::drainVerifyQueues(Toplevel* toplevel, AbcEnv* abcEnv, VerifyQueues& q) {
  // Whatever is still queued when the drain ends (a failure, or deferred
  // for good) loses its queued flag: the lists die with this call.
  struct Unqueue {
    VerifyQueues& q;
    TracedList<MethodInfo>& deferred;
    ~Unqueue() {
      for (size_t i = 0; i < q.functions.size(); ++i) q.functions[i]->clearFlags(mflags::kVerifyQueued);
      for (size_t i = 0; i < deferred.size(); ++i) deferred[i]->clearFlags(mflags::kVerifyQueued);
    }
  };
  TracedList<MethodInfo> deferred(Collector::collectorOf(abcEnv), 128);
  Unqueue unqueue{q, deferred};
  const bool verifyOnly = toplevel->core()->config().verifyOnly;
  for (;;) {
    int32_t verified = 0;
    for (;;) {
      // Types first, in the order they came.
      while (q.nextTraits < q.traits.size()) {
        Traits* t = q.traits[q.nextTraits++];
        t->resolveWithBases(toplevel->raiser());
        queueMethod(q, t->init());
        TraitsBindings* b = t->fetchBindings(toplevel->raiser());
        for (size_t i = 0; i < b->methods.size(); ++i) queueMethod(q, b->methods[i]);
      }
      if (q.functions.empty()) break;
      MethodInfo* m = q.functions.back();
      q.functions.pop_back();
      if (m->hasFlag(mflags::kVerified)) continue;
      MethodEnv* env = m->pool() == abcEnv->pool() && m->id() >= 0 ? abcEnv->methodEnv(uint32_t(m->id())) : nullptr;
      // Its declaring scope is known from an environment of it, or from
      // the list verified code recorded when it made the method's class
      // or the function itself.
      bool listed = m->declarer() ? m->declarer()->declaringScope() != nullptr : m->declaringScope() != nullptr;
      if (!env && !listed) {
        deferred.push_back(m);
        continue;
      }
      q.functions.push_back(m);  // stays queued while it is verified
      EagerQueueWriter writer(q, m);
      if (env) verifyMethod(m, env, &writer);
      else verifyMethodAhead(m, toplevel, &writer);
      // The writer may have queued more behind it: take it out where it is.
      for (size_t i = q.functions.size(); i-- > 0;)
        if (q.functions[i] == m) {
          for (size_t j = i; j + 1 < q.functions.size(); ++j) q.functions.set(j, q.functions[j + 1]);
          q.functions.pop_back();
          break;
        }
      m->clearFlags(mflags::kVerifyQueued);
      m->setFlags(mflags::kVerified);
      if (verifyOnly && !m->thunk()) {
        m->resolveSignature(toplevel->raiser());
        m->setThunk(verifyOnlyTypedEntry);
        m->setTypedEntry(verifyOnlyTypedEntry);
      } else if (env) {
        installImplementation(m, env);
      }  // else its first call installs it, verified already
      ++verified;
    }
    // Deferred methods go back for another cycle, if this one did something.
    for (size_t i = 0; i < deferred.size(); ++i) q.functions.push_back(deferred[i]);
    while (!deferred.empty()) deferred.pop_back();
    if (verified == 0) break;
  }
}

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
      if (!m->hasFlag(mflags::kVerified)) verifyMethod(m, env);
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
  if (m->thunk() == verifyOnlyTypedEntry) {
    env->setImpl(verifyOnlyInvoker);
    return kUndefinedAtom;
  }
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
  // node.
  return env->callInFrame(argc, a);
}

}  // namespace tq::exec
