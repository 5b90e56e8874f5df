#include "vm/core/errors/call_stack.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "gc/heap/enter_frame.h"
#include "platform/port/port.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/safepoint_record.h"
#include "vm/core/names/namespace.h"
#include "vm/core/names/string_text.h"
#include "vm/core/strings/string.h"

namespace tq {

namespace {

CallStackMethodQueries gQueries;
std::atomic<bool> gQueriesSet{false};

thread_local CallStackCore* tRegExpCore = nullptr;
thread_local Toplevel* tCurrentToplevel = nullptr;

// Compatibility bit of code that gets stack traces without a debugger.
constexpr uint32_t kStackTracesBit = 19;

enum class LinkKind { kHostContext, kScript, kSkipped };

LinkKind classify(const CallFrameLink* link) {
  if (link->hostContext()) return LinkKind::kHostContext;
  const MethodEnv* env = link->methodEnv();
  if (!env) return LinkKind::kSkipped;
  const CallStackMethodQueries& q = callStackMethodQueries();
  if (q.isBuiltinCode && q.isBuiltinCode(env)) return LinkKind::kSkipped;
  return LinkKind::kScript;
}

MethodInfo* methodOf(const MethodEnv* env) {
  const CallStackMethodQueries& q = callStackMethodQueries();
  return q.methodOf ? q.methodOf(env) : nullptr;
}

}  // namespace

void setCallStackMethodQueries(const CallStackMethodQueries& queries) {
  gQueries = queries;
  gQueriesSet.store(true, std::memory_order_release);
}

const CallStackMethodQueries& callStackMethodQueries() {
  return gQueries;
}

CallFrameScope::CallFrameScope(CallStackCore* core, uintptr_t frameWord) : core_(core) {
  link_.previous = core->callFrames();
  link_.frameWord = frameWord;
  core->setCallFrames(&link_);
  core->sampleCheck();
}

CallFrameScope::~CallFrameScope() {
  if (core_->callFrames() == &link_) core_->setCallFrames(link_.previous);
}

PositionRecord::~PositionRecord() {
  gcRcDecrement(&file);
}

CallStackCore::~CallStackCore() {
  for (PositionRecord* r = positionRecords_; r;) {
    PositionRecord* next = r->next;
    gcDelete(r);
    r = next;
  }
  positionRecords_ = nullptr;
}

// --- questions answered from the chain ----------------------------------------------

void* CallStackCore::currentCodeContext() const {
  for (const CallFrameLink* link = callFrames_; link; link = link->previous) {
    switch (classify(link)) {
      case LinkKind::kHostContext:
        return link->hostContext();
      case LinkKind::kScript: {
        const CallStackMethodQueries& q = callStackMethodQueries();
        return q.hostContextOf ? q.hostContextOf(link->methodEnv()) : nullptr;
      }
      case LinkKind::kSkipped:
        break;
    }
  }
  return nullptr;
}

int32_t CallStackCore::currentApiVersion() {
  const CallStackMethodQueries& q = callStackMethodQueries();
  for (const CallFrameLink* link = callFrames_; link; link = link->previous) {
    switch (classify(link)) {
      case LinkKind::kHostContext:
        if (q.apiVersionOfHostContext) return q.apiVersionOfHostContext(link->hostContext());
        return defaultApiVersion();
      case LinkKind::kScript:
        if (q.apiVersionOf) return q.apiVersionOf(link->methodEnv());
        return defaultApiVersion();
      case LinkKind::kSkipped:
        break;
    }
  }
  return defaultApiVersion();
}

const void* CallStackCore::currentCompatibility() const {
  if (void* context = currentCodeContext()) return static_cast<void**>(context)[1];
  return builtinCompatibilitySet();
}

Namespace* CallStackCore::currentPublicNamespace() {
  NamespaceSet* set = publicNamespacesForCallStack();
  if (!set) return nullptr;
  int32_t version = currentApiVersion();
  return version >= 0 && version < set->count() ? set->at(version) : nullptr;
}

// --- positions and traces -----------------------------------------------------------

PositionRecord* CallStackCore::positionRecord() {
  if (positionRecords_ && positionRecords_->link == callFrames_) return positionRecords_;
  // A record of an outer call: the calls above it have returned, so their
  // records go.
  for (PositionRecord* r = positionRecords_; r; r = r->next) {
    if (r->link != callFrames_) continue;
    while (positionRecords_ != r) {
      PositionRecord* dead = positionRecords_;
      positionRecords_ = dead->next;
      gcDelete(dead);
    }
    return r;
  }
  auto* r = new (callStackCollector_) PositionRecord();
  r->link = callFrames_;
  r->next = positionRecords_;
  positionRecords_ = r;
  return r;
}

void CallStackCore::setSourceFile(String* file) {
  PositionRecord* r = positionRecord();
  gcWriteBarrierRC(callStackCollector_, r, &r->file, file);
}

void CallStackCore::setSourceLine(int32_t line) {
  positionRecord()->line = line;
}

StackTrace* CallStackCore::captureStackTrace() {
  if (!hasDebugger() && !((compatibilityBitsOf(currentCompatibility()) >> kStackTracesBit) & 1))
    return nullptr;
  int32_t n = 0;
  for (const CallFrameLink* link = callFrames_; link; link = link->previous)
    if (link->methodEnv()) ++n;
  StackTrace* trace = StackTrace::create(callStackCollector_, n);
  PositionRecord* record = positionRecordsOn_ && callFrames_ ? positionRecord() : nullptr;
  int32_t i = 0;
  for (const CallFrameLink* link = callFrames_; link && i < n; link = link->previous) {
    // Records exist only for calls that reported a position, so the record
    // pointer moves on only past the call it belongs to.
    bool own = record && record->link == link;
    if (const MethodEnv* env = link->methodEnv()) {
      StackTrace::Element& e = trace->at(i);
      e.method = methodOf(env);
      if (own) {
        e.line = record->line;
        trace->setFile(i, record->file);
      }
      ++i;
    }
    if (own) record = record->next;
  }
  return trace;
}

// --- stack limits and interrupts ----------------------------------------------------------

void CallStackCore::settleEffectiveLimit() {
  // Store first, then look for a pending reason: a request that raced with
  // the store is seen here and forces the slow path again. Checking before
  // storing would let the store overwrite the forced limit of a request made
  // in between. Sequentially consistent on both sides (requestInterrupt too),
  // so the store and the re-check cannot pass each other.
  effectiveStackLimit_.store(stackLimit_, std::memory_order_seq_cst);
  if (interruptReason_.load(std::memory_order_seq_cst) ||
      deferredInterruptReason_.load(std::memory_order_seq_cst))
    effectiveStackLimit_.store(kForcedLimit, std::memory_order_seq_cst);
}

CallStackCore::CallStackCore(Collector* c) : callStackCollector_(c) {
  useThreadStackLimit();
}

void CallStackCore::useThreadStackLimit() {
  ThreadStackBounds b = threadStackBounds();
  if (!b.high) {
    threadStackLow_ = threadStackLimit_ = 0;
    setStackLimit(0);
    return;
  }
  threadStackLow_ = b.low;
  threadStackLimit_ = b.low + std::min(kThreadStackReserve, (b.high - b.low) / 4);
  setStackLimit(threadStackLimit_);
}

void CallStackCore::stackOverflow(Toplevel* toplevel) {
  auto raise = callStackMethodQueries().raiseStackOverflow;
  if (!toplevel || !raise) return;
  if (makingOverflowError_) {
    // The headroom did not hold the error's own frames: nothing can be
    // thrown without more stack.
    std::fprintf(stderr, "internal error: stack overflow while making the stack overflow error\n");
    std::fflush(stderr);
    std::abort();
  }
  struct Headroom {
    CallStackCore* core;
    uintptr_t limit;
    ~Headroom() {
      core->makingOverflowError_ = false;
      core->setStackLimit(limit);
    }
  } headroom{this, stackLimit_};
  makingOverflowError_ = true;
  uintptr_t room = (threadStackLimit_ && stackLimit_ == threadStackLimit_)
                       ? (threadStackLimit_ - threadStackLow_) / 2
                       : kThreadStackReserve / 4;
  setStackLimit(stackLimit_ > room ? stackLimit_ - room : 0);
  raise(toplevel);
}

void CallStackCore::setStackLimit(uintptr_t limit) {
  stackLimit_ = limit;
  settleEffectiveLimit();
}

void CallStackCore::requestInterrupt(int32_t reason) {
  // A reason raised while a safepoint is pending or being handled waits for
  // the safepoint's end.
  // The word changes only by compare-and-swap: a plain store over a reason
  // seen a moment ago could replace a safepoint request raised since (the
  // script thread took the old reason in between), and the requester would
  // wait for a thread nobody asked to stop.
  int32_t expected = interruptReason_.load(std::memory_order_seq_cst);
  for (;;) {
    if (expected == kSafepointRequest) {
      deferredInterruptReason_.store(reason, std::memory_order_seq_cst);
      break;
    }
    if (interruptReason_.compare_exchange_weak(expected, reason, std::memory_order_seq_cst)) break;
  }
  // Loops that poll only the stack check must see the request too.
  effectiveStackLimit_.store(kForcedLimit, std::memory_order_seq_cst);
}

int32_t CallStackCore::requestSafepoint() {
  int32_t expected = 0;
  if (interruptReason_.compare_exchange_strong(expected, kSafepointRequest,
                                               std::memory_order_seq_cst) ||
      expected == kSafepointRequest)
    effectiveStackLimit_.store(kForcedLimit, std::memory_order_seq_cst);
  return expected;
}

void CallStackCore::clearSafepointRequest() {
  int32_t expected = kSafepointRequest;
  if (interruptReason_.compare_exchange_strong(expected, 0, std::memory_order_seq_cst))
    settleEffectiveLimit();
}

void CallStackCore::cancelInterrupt() {
  // Never a plain store: a safepoint request raised since the caller looked
  // would be wiped, and its requester would wait for a park that never comes.
  int32_t expected = interruptReason_.load(std::memory_order_seq_cst);
  while (expected != kSafepointRequest && expected != 0 &&
         !interruptReason_.compare_exchange_weak(expected, 0, std::memory_order_seq_cst)) {
  }
  settleEffectiveLimit();
}

bool CallStackCore::cancelInterrupt(int32_t reason) {
  if (reason == 0 || reason == kSafepointRequest) return false;
  int32_t expected = reason;
  bool withdrawn = interruptReason_.compare_exchange_strong(expected, 0, std::memory_order_seq_cst);
  expected = reason;
  if (deferredInterruptReason_.compare_exchange_strong(expected, 0, std::memory_order_seq_cst)) withdrawn = true;
  settleEffectiveLimit();
  return withdrawn;
}

void CallStackCore::checkStackForFrame(MethodEnv* env) {
  const CallStackMethodQueries& q = callStackMethodQueries();
  checkStack(q.toplevelOf ? q.toplevelOf(env) : nullptr);
}

void CallStackCore::stackOverflowOrInterrupt(Toplevel* toplevel) {
  if (!toplevel) return;
  if (interruptReason_.load(std::memory_order_acquire) ||
      deferredInterruptReason_.load(std::memory_order_acquire)) {
    // A toplevel still being made has no error classes to throw with: the
    // reason waits for the next check in one that has (a worker terminated
    // while its movie's toplevel bootstraps ends once that is over).
    auto canRaise = callStackMethodQueries().canRaiseIn;
    takeInterrupt(toplevel, !canRaise || canRaise(toplevel));
    return;
  }
  // The limit may still be the forced one of an interrupt taken meanwhile:
  // only a real overflow is reported.
  char probe;
  asm volatile("" ::"r"(&probe) : "memory");
  uintptr_t sp = reinterpret_cast<uintptr_t>(&probe);
  if (sp + 8 >= stackLimit_) {
    settleEffectiveLimit();
    return;
  }
  // Below the whole stack the limit was made from: the core runs on another
  // thread now, whose own bounds apply.
  if (threadStackLimit_ && stackLimit_ == threadStackLimit_ && sp < threadStackLow_) {
    useThreadStackLimit();
    if (sp + 8 >= stackLimit_) return;
  }
  stackOverflow(toplevel);
}

bool CallStackCore::runSafepointTask() {
  SafepointRecord* record = SafepointRecord::current();
  if (!record) return false;
  record->waitAtSafepoint();
  return true;
}

void CallStackCore::takeInterrupt(Toplevel* toplevel, bool canThrow) {
  int32_t reason = interruptReason_.load(std::memory_order_acquire);
  if (reason == kSafepointRequest) {
    // The reason stays 3 while the task runs, so requests made meanwhile are
    // deferred to its end.
    bool waited = runSafepointTask();
    if (waited) refreshSharedState();
    // A record that knows this core withdrew the request itself, under the
    // group's mutex, before it ran on: clearing it here could drop a request
    // a second requester made since.
    SafepointRecord* record = SafepointRecord::current();
    if (!waited || !record || record->core() != this) {
      int32_t expected = kSafepointRequest;
      interruptReason_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    }
    int32_t deferred = deferredInterruptReason_.load(std::memory_order_acquire);
    if (deferred && canThrow) {
      deferredInterruptReason_.store(0, std::memory_order_release);
      settleEffectiveLimit();
      interrupt(toplevel, deferred);
      return;
    }
    settleEffectiveLimit();
    return;
  }
  reason = interruptReason_.exchange(0, std::memory_order_acq_rel);
  // A reason deferred while builtin code ran is delivered now, once code may
  // throw.
  if (!reason) reason = deferredInterruptReason_.load(std::memory_order_acquire);
  if (!reason) {
    settleEffectiveLimit();
    return;
  }
  if (canThrow) {
    deferredInterruptReason_.store(0, std::memory_order_release);
    settleEffectiveLimit();
    interrupt(toplevel, reason);
    return;
  }
  deferredInterruptReason_.store(reason, std::memory_order_release);
  settleEffectiveLimit();
}

void CallStackCore::takeDueSample() {
  if (samplePointHook_) samplePointHook_->takeDueSample();
  else clearSampleRequest();
}

void CallStackCore::pollInterruptSlow(MethodEnv* env) {
  sampleCheck();
  if (!interruptReason_.load(std::memory_order_relaxed) &&
      !deferredInterruptReason_.load(std::memory_order_relaxed))
    return;
  const CallStackMethodQueries& q = callStackMethodQueries();
  Toplevel* toplevel = q.toplevelOf ? q.toplevelOf(env) : nullptr;
  bool builtin = q.isBuiltinMethod && q.isBuiltinMethod(env);
  bool unready = toplevel && q.canRaiseIn && !q.canRaiseIn(toplevel);
  takeInterrupt(toplevel, !builtin && !unready);
}

// --- sampler queries ----------------------------------------------------------------------

void CallStackCore::setTelemetryHook(void* hook) {
  telemetryHook_ = hook;
  telemetryEnabled_ = hook != nullptr;
  clearSampleRequest();
}

bool CallStackCore::noScriptOnStack() const {
  for (const CallFrameLink* link = callFrames_; link; link = link->previous) {
    if (const MethodEnv* env = link->methodEnv())
      if (methodOf(env)) return false;
  }
  return true;
}

int32_t CallStackCore::collectStackMethods(MethodInfo** methods, int32_t capacity) const {
  int32_t n = 0;
  for (const CallFrameLink* link = callFrames_; link; link = link->previous) {
    const MethodEnv* env = link->methodEnv();
    MethodInfo* m = env ? methodOf(env) : nullptr;
    if (!m) continue;
    if (n == capacity) return capacity + 1;
    methods[n++] = m;
  }
  return n;
}

void CallStackCore::printCallStackMethods(std::string& out) const {
  const CallStackMethodQueries& q = callStackMethodQueries();
  for (const CallFrameLink* link = callFrames_; link; link = link->previous) {
    const MethodEnv* env = link->methodEnv();
    MethodInfo* m = env ? methodOf(env) : nullptr;
    if (!m) continue;
    if (q.methodName) appendStringUtf8(out, q.methodName(m));
    out += '\n';
  }
}

// --- regular-expression stack check ---------------------------------------------------------

Toplevel* currentToplevel() {
  return tCurrentToplevel;
}

void setRegExpStackEnv(CallStackCore* core, Toplevel* toplevel) {
  tRegExpCore = toplevel ? core : nullptr;
  tCurrentToplevel = toplevel;
}

void checkRegExpStack() {
  if (tRegExpCore && tCurrentToplevel) tRegExpCore->checkStack(tCurrentToplevel);
}

// --- unwind guard --------------------------------------------------------------------------

CallStackUnwindGuard::CallStackUnwindGuard(CallStackCore* core)
    : frame_(EnterFrame::current()),
      core_(core),
      savedDebugCallStack_(core->debugCallStack()),
      uncaught_(std::uncaught_exceptions()) {
  if (frame_) frame_->addAbortUnwindObject(this);
}

CallStackUnwindGuard::~CallStackUnwindGuard() {
  // The abort unwinds by C++ throw, so the repair happens here when the guard
  // goes out of scope during an unwinding; the frame's own walk covers a guard
  // that is left registered.
  if (std::uncaught_exceptions() > uncaught_) unwind();
  if (frame_) frame_->removeAbortUnwindObject(this);
}

void CallStackUnwindGuard::unwind() {
  core_->setDebugCallStack(savedDebugCallStack_);
}

}  // namespace tq
