#include "vm/builtins/concurrent/concurrent_objects.h"

#include <atomic>
#include <cmath>

#include "vm/core/domains/domain_env.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/objects/script_core.h"
#include "vm/exec/workers/aggregate.h"
#include "vm/exec/workers/isolate.h"

namespace tq {

namespace {

Isolate* callerIsolate(ScriptObject* o) { return isolateOfCore(o->core()); }

// After a wait that its isolate's interruption ended: the script timeout's
// error, or the uncatchable 1513. A core without an isolate is never
// interrupted in a wait.
void unwindInterruptedWait(ScriptObject* o) {
  if (Isolate* isolate = callerIsolate(o)) isolate->aggregate()->handleInterruptedWait(o->toplevel());
}

template <class T>
T* createNative(ClassClosure* cls) {
  DispatchTable* itable = cls->instanceVTable();
  void* mem = ScriptObject::allocate(itable, sizeof(T));
  return ::new (mem) T(itable, cls->prototype());
}

template <class C, class T>
ClassClosure* createNativeClass(DispatchTable* classTable, ScriptObject* delegate) {
  if (DispatchTable* itable = classTable->instanceTable()) itable->setCreator(&T::createInstance);
  void* mem = ScriptObject::allocate(classTable, sizeof(C));
  auto* cls = ::new (mem) C(classTable, delegate);
  cls->setInstanceCreator(&T::createInstance);
  cls->createPrototypeObject();
  return cls;
}

}  // namespace

bool workersSupported(Toplevel* toplevel) { return isolateOfCore(toplevel->core()) != nullptr; }

// --- Mutex -----------------------------------------------------------------------------------

ScriptObject* MutexObject::createInstance(ClassClosure* cls) { return createNative<MutexObject>(cls); }

ClassClosure* MutexClass::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  return createNativeClass<MutexClass, MutexObject>(classTable, delegate);
}

MutexObject* MutexObject::wrapperFor(Toplevel* toplevel, MutexState* state) {
  Atom found = toplevel->findSharedObjectWrapper(state);
  if (atomIsObject(found) && atomPointer(found)) return static_cast<MutexObject*>(atomPointer(found));
  ClassClosure* cls = toplevel->builtinClass(kClassNumber);
  auto* made = static_cast<MutexObject*>(cls->instanceCreator()(cls));
  made->state_ = state;
  return static_cast<MutexObject*>(atomPointer(toplevel->getOrAddSharedObjectWrapper(state, made)));
}

Atom MutexTransfer::materialize(Toplevel* toplevel) {
  return MutexObject::wrapperFor(toplevel, state_.get())->toAtom();
}

Atom ConditionTransfer::materialize(Toplevel* toplevel) {
  return ConditionObject::wrapperFor(toplevel, state_.get())->toAtom();
}

MutexObject::~MutexObject() {
  // A mutex whose last script object on the owning thread dies is not left
  // locked for good by that thread.
  if (MutexState* s = state_.get(); s && s->ownedByCaller() && s->recursionCount() > 0) s->releaseAll();
  state_.reset();
}

void MutexObject::ctor() {
  state_ = new MutexState();
  if (!workersSupported(toplevel())) toplevel()->throwError(builtin_classes::kError, 1520);
  toplevel()->getOrAddSharedObjectWrapper(state_.get(), this);
}

void MutexObject::lock() {
  if (!state_->lock(callerIsolate(this))) unwindInterruptedWait(this);
  // Opened once the mutex is held: the span marks the acquisition, and time
  // spent waiting for it is not charged to it.
  { TelemetrySpan acquired(core(), ".player.mutex.lock"); }
}

bool MutexObject::tryLock() {
  TelemetrySpan span(core(), ".player.mutex.trylock");
  return state_->tryLock();
}

void MutexObject::unlock() {
  if (!state_->unlock()) toplevel()->throwIllegalOperationError(1514);
}

// --- Condition -------------------------------------------------------------------------------

ScriptObject* ConditionObject::createInstance(ClassClosure* cls) { return createNative<ConditionObject>(cls); }

ClassClosure* ConditionClass::createClass(DispatchTable* classTable, ScriptObject* delegate) {
  return createNativeClass<ConditionClass, ConditionObject>(classTable, delegate);
}

ConditionObject* ConditionObject::wrapperFor(Toplevel* toplevel, ConditionState* state) {
  Atom found = toplevel->findSharedObjectWrapper(state);
  if (atomIsObject(found) && atomPointer(found)) return static_cast<ConditionObject*>(atomPointer(found));
  ClassClosure* cls = toplevel->builtinClass(kClassNumber);
  auto* made = static_cast<ConditionObject*>(cls->instanceCreator()(cls));
  made->state_ = state;
  return static_cast<ConditionObject*>(atomPointer(toplevel->getOrAddSharedObjectWrapper(state, made)));
}

ConditionObject::~ConditionObject() {
  state_.reset();
  mutex_ = nullptr;
}

bool ConditionObject::gcTrace(Collector* c, size_t cursor) {
  mutex_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

void ConditionObject::ctor(pc::Value mutex) {
  Toplevel* t = toplevel();
  if (!workersSupported(t)) t->throwError(builtin_classes::kError, 1519);
  auto* m = mutex.isObject() ? static_cast<MutexObject*>(mutex.object()) : nullptr;
  if (!m) t->throwArgumentError(2007, {core()->internStringLatin1("mutex")});
  mutex_ = m;
  state_ = new ConditionState(m->state());
  t->getOrAddSharedObjectWrapper(state_.get(), this);
}

MutexObject* ConditionObject::mutexObject() {
  if (!mutex_) mutex_ = MutexObject::wrapperFor(toplevel(), state_->mutex());
  return static_cast<MutexObject*>(mutex_.get());
}

pc::Value ConditionObject::get_mutex() { return pc::Value::ofObject(mutexObject()); }

bool ConditionObject::wait(double timeoutMs) {
  Toplevel* t = toplevel();
  // NaN cannot be waited for: refused like any other invalid value.
  if (std::isnan(timeoutMs) || (timeoutMs < 0 && timeoutMs != -1)) {
    String* text = core()->atomToString(atomFromDouble(Collector::collectorOf(this), timeoutMs));
    t->throwArgumentError(1515, {text});
  }
  if (!state_->mutex()->ownedByCaller()) t->throwIllegalOperationError(1518);
  // Whole milliseconds, rounded up; an infinite timeout is none.
  int64_t limit = timeoutMs == -1 || std::isinf(timeoutMs) ? -1
                  : timeoutMs > 4e12                       ? -1
                                                           : int64_t(std::ceil(timeoutMs));
  ConditionState::WaitEnd end;
  {
    TelemetrySpan span(core(), ".player.condition.wait");
    end = state_->wait(callerIsolate(this), limit);
  }
  if (end == ConditionState::WaitEnd::kInterrupted) {
    unwindInterruptedWait(this);
    return false;
  }
  return end == ConditionState::WaitEnd::kTimedOut;
}

void ConditionObject::notify() {
  if (!state_->notifyOne()) toplevel()->throwIllegalOperationError(1516);
}

void ConditionObject::notifyAll() {
  if (!state_->notifyAll()) toplevel()->throwIllegalOperationError(1517);
}

// --- domain memory intrinsics ----------------------------------------------------------------

namespace {

// The domain of the innermost running code outside the builtin library (a
// host context names its domain environment first).
DomainEnv* callerDomainEnv(ScriptObject* self) {
  ScriptCore* core = self->core();
  for (CallFrameLink* link = core->callFrames(); link; link = link->previous) {
    if (void* host = link->hostContext()) {
      if (auto* env = *static_cast<DomainEnv**>(host)) return env;
      continue;
    }
    MethodEnv* env = link->methodEnv();
    if (!env || env->method()->pool() == core->builtinPool()) continue;
    return env->abcEnv()->domainEnv();
  }
  return self->toplevel()->builtinEnv()->domainEnv();
}

}  // namespace

void mfenceNative(ScriptObject*) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer does not model fences: a sequentially consistent
  // read-modify-write is the same full barrier on this processor.
  static std::atomic<int32_t> word{0};
  word.fetch_add(0, std::memory_order_seq_cst);
#else
  std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

int32_t casi32Native(ScriptObject* self, int32_t address, int32_t expected, int32_t value) {
  uint8_t* base;
  uint32_t size;
  callerDomainEnv(self)->checkedMemory(&base, &size);
  // Negative addresses are refused before any arithmetic: as a byte offset
  // -4 is aligned and would reach before the block.
  if (address < 0 || (address & 3) || size < 4 || uint32_t(address) > size - 4)
    self->toplevel()->throwRangeError(1506);
  std::atomic_ref<int32_t> word(*reinterpret_cast<int32_t*>(base + address));
  word.compare_exchange_strong(expected, value, std::memory_order_seq_cst);
  return expected;  // the word's value at the exchange, swapped or not
}

}  // namespace tq
