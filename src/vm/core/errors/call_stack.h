// The chain of active calls of a script core and what is answered from it:
// the innermost host context, the current API version and compatibility flag
// set, stack traces with source positions; the stack-limit check and the
// interrupt protocol (script timeout, worker termination, safepoints); the
// sampler's stack queries; and the guard that repairs the debugger call stack
// when an out-of-memory abort unwinds the machine stack.
//
// CallStackCore is what this layer needs of its script core; the script core
// derives from it and fills the host hooks. It must live in memory the
// collector scans (the script core is a root over its whole block): the
// current exception and the position records are reachable only from here.
//
// Method environments, method descriptions and pools belong to layers above
// this one. What the walk of the active calls needs of them is asked through
// CallStackMethodQueries, which the method layer installs once per process.
// Not built here yet: stack traces of the debugger's own call stack (its node
// record belongs to the execution layer), and the default-XML-namespace maker
// (the namespace makers live on the script core, which calls
// CallFrameLink::setDefaultXmlNamespace with the namespace it made).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "gc/collector/collector.h"
#include "gc/collector/gc_object.h"
#include "platform/sync/abort_unwind.h"
#include "vm/core/values/atom.h"

namespace tq {

class DebuggerHooks;

class EnterFrame;
class Exception;
class MethodEnv;
class MethodInfo;
class Namespace;
class NamespaceSet;
class StackTrace;
class String;
class Toplevel;
class TryFrame;

// On the machine stack of each active call; the pushing code owns it.
struct CallFrameLink {
  enum : uintptr_t {
    kHostContextBit = 1,  // the pointer is a host context, not a MethodEnv
    kDefaultXmlNamespaceBit = 2,
    kPointerMask = ~uintptr_t(3),
  };
  CallFrameLink* previous = nullptr;
  uintptr_t frameWord = 0;
  Namespace* defaultXmlNamespace = nullptr;

  // A host context: {DomainEnv*, compatibility flag set, ...}.
  void* hostContext() const {
    return (frameWord & kHostContextBit) ? reinterpret_cast<void*>(frameWord & kPointerMask)
                                         : nullptr;
  }
  MethodEnv* methodEnv() const {
    if (frameWord & kHostContextBit) return nullptr;
    uintptr_t p = frameWord & kPointerMask;
    return p < 4 ? nullptr : reinterpret_cast<MethodEnv*>(p);
  }
  void setDefaultXmlNamespace(Namespace* ns) {
    defaultXmlNamespace = ns;
    frameWord |= kDefaultXmlNamespaceBit;
  }
};

// Pushes a link on the core's chain for the lifetime of the scope.
class CallStackCore;
class CallFrameScope {
 public:
  CallFrameScope(CallStackCore* core, uintptr_t frameWord);
  ~CallFrameScope();
  CallFrameScope(const CallFrameScope&) = delete;
  CallFrameScope& operator=(const CallFrameScope&) = delete;
  CallFrameLink& link() { return link_; }

 private:
  CallStackCore* core_;
  CallFrameLink link_;
};

// What the walk of the active calls asks of method environments.
struct CallStackMethodQueries {
  MethodInfo* (*methodOf)(const MethodEnv* env) = nullptr;
  // The method's pool is a builtin library (declares native methods).
  bool (*isBuiltinCode)(const MethodEnv* env) = nullptr;
  // The host context of the environment's scope (scope chain, its bytecode
  // environment, that environment's host context).
  void* (*hostContextOf)(const MethodEnv* env) = nullptr;
  int32_t (*apiVersionOf)(const MethodEnv* env) = nullptr;
  // The API version of the pool of the first Toplevel on the host context's
  // domain environment chain.
  int32_t (*apiVersionOfHostContext)(const void* hostContext) = nullptr;
  // The method is builtin code (method flag 0x800): interrupts are deferred.
  bool (*isBuiltinMethod)(const MethodEnv* env) = nullptr;
  Toplevel* (*toplevelOf)(const MethodEnv* env) = nullptr;
  // The toplevel can make and throw an error (false while it is still being
  // made: its class initializers run before its Function class exists).
  // Unset: every toplevel can.
  bool (*canRaiseIn)(const Toplevel* toplevel) = nullptr;
  // Throws Error 1023 ("Stack overflow occurred.") through the toplevel.
  void (*raiseStackOverflow)(Toplevel* toplevel) = nullptr;
  // The method's printable name.
  String* (*methodName)(const MethodInfo* method) = nullptr;
  // Whether the thrown value is an Error object; if so, the trace it
  // captured when it was made (null when it captured none).
  bool (*errorStackTrace)(Atom value, StackTrace** trace) = nullptr;
};
void setCallStackMethodQueries(const CallStackMethodQueries& queries);
const CallStackMethodQueries& callStackMethodQueries();

// One record per call that reported a source position, innermost first.
class PositionRecord final : public GCFinalizedObject {
 public:
  ~PositionRecord() override;
  CallFrameLink* link = nullptr;
  String* file = nullptr;  // counted
  int32_t line = 0;
  PositionRecord* next = nullptr;
};

// Interrupt reasons.
enum InterruptReason : int32_t {
  kNoInterrupt = 0,
  kScriptTimeout = 1,
  kWorkerTermination = 2,
  kSafepointRequest = 3,
};

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizerBuild = true;
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif

// Takes the samples that are due when a sampling point finds the core's
// sample-request word set (the VM's sampling profiler implements it). The
// call clears the word.
class SamplePointHook {
 public:
  virtual ~SamplePointHook() = default;
  virtual void takeDueSample() = 0;
};

class CallStackCore {
 public:
  // The stack limit starts from the making thread's stack bounds
  // (useThreadStackLimit).
  explicit CallStackCore(Collector* c);
  virtual ~CallStackCore();
  CallStackCore(const CallStackCore&) = delete;
  CallStackCore& operator=(const CallStackCore&) = delete;

  // --- host hooks -------------------------------------------------------------
  // The outermost try on the core is being entered: the host sets the stack
  // base for stack checks.
  virtual void setStackBaseForOutermostTry() {}
  // After a catch, with the catch action of the try frame.
  virtual void afterCatch(int32_t /*catchAction*/) {}
  // The API version of code when no script is running.
  virtual int32_t defaultApiVersion() { return 0; }
  // Delivers an interrupt reason; the host throws its timeout or termination
  // error.
  virtual void interrupt(Toplevel* /*toplevel*/, int32_t /*reason*/) {}
  // The stack check failed. By default Error 1023 is thrown through the
  // toplevel, made with headroom below the limit (back in place when the
  // error leaves); a host that wants otherwise overrides it.
  virtual void stackOverflow(Toplevel* toplevel);
  // Runs a pending safepoint task when the calling thread takes part in
  // safepoints (answers whether it did). By default: the safepoint wait of
  // the thread's SafepointRecord, when it has one.
  virtual bool runSafepointTask();
  // Before this core runs script again after a safepoint wait, and when a
  // thread starts taking part in safepoints: state other workers may have
  // changed meanwhile (shared byte arrays' domain memory) is re-read.
  virtual void refreshSharedState() {}
  // The compatibility flag set of builtin code, and the bits of a set.
  virtual const void* builtinCompatibilitySet() const { return nullptr; }
  virtual uint32_t compatibilityBitsOf(const void* /*set*/) const { return 0; }
  virtual bool hasDebugger() const { return false; }
  // The public namespace of each API version (the core's set of 83).
  virtual NamespaceSet* publicNamespacesForCallStack() const { return nullptr; }
  // The trace an Error object captured when it was made; false when value is
  // not an instance of the builtin Error type.
  // By default the object model's query answers.
  virtual bool errorValueStackTrace(Atom value, StackTrace** trace) {
    auto f = callStackMethodQueries().errorStackTrace;
    return f && f(value, trace);
  }
  // The debugger's walk for catch action 4: does an active script method have
  // a handler for the exception? (The handler search is the execution layer's.)
  virtual bool debuggerStackCatches(Exception* /*e*/) { return false; }

  // --- what a throw reports (throwException in exception.h) ---------------------
  // The attached debugger's look at an exception about to be thrown, told
  // whether a handler will catch it; answers whether the exception stays
  // marked as seen by the debugger.
  virtual bool debuggerExceptionThrown(Exception* /*e*/, bool /*willBeCaught*/) { return false; }
  // Whether the debugger also hears of exceptions a handler will catch
  // (off by default).
  virtual bool reportsCaughtExceptions() const { return false; }
  // The thrown value as the telemetry report names it: an object by its
  // class, any other value by its string conversion.
  virtual void appendThrownValueText(Atom /*value*/, std::string& /*out*/) {}
  // Sends one metric to the telemetry the hook stands for. Seam: the
  // telemetry subsystem's host fills it; the base drops it.
  virtual void sendTelemetryMetric(const char* /*name*/, const std::string& /*text*/) {}

  Collector* callStackCollector() const { return callStackCollector_; }

  // --- the chain of calls ---------------------------------------------------------
  CallFrameLink* callFrames() const { return callFrames_; }
  void setCallFrames(CallFrameLink* link) { callFrames_ = link; }
  void* debugCallStack() const { return debugCallStack_; }
  void setDebugCallStack(void* node) { debugCallStack_ = node; }
  // The attached debugger's hooks (debugger_hooks.h), null when none.
  DebuggerHooks* debuggerHooks() const { return debuggerHooks_; }
  void setDebuggerHooks(DebuggerHooks* hooks) { debuggerHooks_ = hooks; }
  TryFrame* tryFrames() const { return tryFrames_; }
  void setTryFrames(TryFrame* frame) { tryFrames_ = frame; }
  Exception* currentException() const { return currentException_; }
  void setCurrentException(Exception* e) { currentException_ = e; }

  // The innermost host context, or null.
  void* currentCodeContext() const;
  int32_t currentApiVersion();
  // The flag set of the innermost running code, else the builtin set.
  const void* currentCompatibility() const;
  // The public namespace of the current API version (null before the core
  // has its set).
  Namespace* currentPublicNamespace();

  // --- stack traces and positions --------------------------------------------------
  void initPositionRecords() { positionRecordsOn_ = true; }
  bool positionRecordsOn() const { return positionRecordsOn_; }
  PositionRecord* positionRecord();
  void setSourceFile(String* file);
  void setSourceLine(int32_t line);
  // Null without a debugger when the running code's flag set lacks bit 19.
  StackTrace* captureStackTrace();

  // --- stack limits and interrupts ---------------------------------------------------
  // 0: no limit. A host that runs the core on its own stack sets its own.
  void setStackLimit(uintptr_t limit);
  // The limit from the calling thread's stack: kThreadStackReserve above its
  // lowest address (at most a quarter of the stack). The constructor uses
  // it; while the limit is this one, a check made on another thread's lower
  // stack takes that thread's bounds instead of reporting an overflow.
  void useThreadStackLimit();
  // Room left below the thread limit for the native frames between two
  // checks and the making of the error; sanitizer frames are several times
  // larger.
  static constexpr uintptr_t kThreadStackReserve =
      kAddressSanitizerBuild ? 1024 * 1024 : 256 * 1024;
  uintptr_t stackLimit() const { return stackLimit_; }
  uintptr_t effectiveStackLimit() const {
    return effectiveStackLimit_.load(std::memory_order_relaxed);
  }
  // The fast check every compiled and interpreted frame makes.
  inline void checkStack(Toplevel* toplevel) {
    char probe;
    asm volatile("" ::"r"(&probe) : "memory");
    if (reinterpret_cast<uintptr_t>(&probe) + 8 < effectiveStackLimit())
      stackOverflowOrInterrupt(toplevel);
  }
  void checkStackForFrame(MethodEnv* env);
  void stackOverflowOrInterrupt(Toplevel* toplevel);
  // Any thread: the next stack check or interrupt poll of the script thread
  // takes the slow path and delivers the reason.
  void requestInterrupt(int32_t reason);
  // Withdraws whatever reason is pending but a safepoint request (whose
  // requester waits for the park).
  void cancelInterrupt();
  // Withdraws `reason` alone, pending or deferred (compare-and-swap: a
  // reason raised meanwhile stays); true when it was there.
  bool cancelInterrupt(int32_t reason);
  // Any thread: asks the script thread to park at its next poll. Raises
  // reason 3 only when no reason is pending (compare-and-swap 0 -> 3) and
  // then forces the effective limit as requestInterrupt does. Answers the
  // reason that was there before: 0 or 3 mean the request stands, any other
  // reason is left alone and the caller retries later.
  int32_t requestSafepoint();
  // Withdraws a safepoint request (3 -> 0); any other reason stays.
  void clearSafepointRequest();
  void takeInterrupt(Toplevel* toplevel, bool canThrow);
  // The back-edge check of the interpreter.
  inline void pollInterrupt(MethodEnv* env) {
    if (interruptReason_.load(std::memory_order_relaxed) ||
        deferredInterruptReason_.load(std::memory_order_relaxed) ||
        sampleRequested_.load(std::memory_order_relaxed))
      pollInterruptSlow(env);
  }
  int32_t interruptReason() const { return interruptReason_.load(std::memory_order_acquire); }
  int32_t deferredInterruptReason() const {
    return deferredInterruptReason_.load(std::memory_order_acquire);
  }
  // A script timeout waits for delivery, in the word or deferred (taken while
  // builtin code ran, or raised during a safepoint).
  bool scriptTimeoutPending() const {
    return interruptReason() == kScriptTimeout || deferredInterruptReason() == kScriptTimeout;
  }

  // --- sampler queries ----------------------------------------------------------------
  void requestSample() { sampleRequested_.store(1, std::memory_order_release); }
  void clearSampleRequest() { sampleRequested_.store(0, std::memory_order_release); }
  bool sampleRequested() const { return sampleRequested_.load(std::memory_order_acquire); }
  // The word a sampler's timer thread sets (any thread, one store).
  std::atomic<int32_t>* sampleRequestWord() { return &sampleRequested_; }
  // The sampler that takes due samples (null: a set word is just cleared).
  void setSamplePointHook(SamplePointHook* hook) { samplePointHook_ = hook; }
  SamplePointHook* samplePointHook() const { return samplePointHook_; }
  // A sampling point (method entry, call-stack push, allocation): one flag
  // test when nothing is due.
  inline void sampleCheck() {
    if (sampleRequested_.load(std::memory_order_relaxed)) takeDueSample();
  }
  void takeDueSample();
  void setTelemetryHook(void* hook);
  void* telemetryHook() const { return telemetryHook_; }
  bool telemetryEnabled() const { return telemetryEnabled_; }
  bool noScriptOnStack() const;
  // The method of each script call, innermost first; answers the count, or
  // capacity + 1 when there were more.
  int32_t collectStackMethods(MethodInfo** methods, int32_t capacity) const;
  // The name of the method of every script call, innermost first, one per
  // line (the telemetry report of a thrown exception).
  void printCallStackMethods(std::string& out) const;

 private:
  static constexpr uintptr_t kForcedLimit = ~uintptr_t(0);
  void pollInterruptSlow(MethodEnv* env);
  // Restores the configured limit unless an interrupt is still pending.
  void settleEffectiveLimit();

  Collector* callStackCollector_;
  std::atomic<uintptr_t> effectiveStackLimit_{0};
  uintptr_t stackLimit_ = 0;
  // The stack useThreadStackLimit read and the limit it made from it.
  uintptr_t threadStackLow_ = 0;
  uintptr_t threadStackLimit_ = 0;
  bool makingOverflowError_ = false;
  std::atomic<int32_t> interruptReason_{0};
  std::atomic<int32_t> deferredInterruptReason_{0};
  CallFrameLink* callFrames_ = nullptr;
  std::atomic<int32_t> sampleRequested_{0};
  SamplePointHook* samplePointHook_ = nullptr;
  bool telemetryEnabled_ = false;
  bool positionRecordsOn_ = false;
  void* telemetryHook_ = nullptr;
  void* debugCallStack_ = nullptr;
  DebuggerHooks* debuggerHooks_ = nullptr;
  TryFrame* tryFrames_ = nullptr;
  Exception* currentException_ = nullptr;
  PositionRecord* positionRecords_ = nullptr;
};

// The calling thread's current Toplevel: a C++ thread_local, so it is null on
// every thread (the loading one included) until code that runs script work
// sets it, and needs no key to create or delete. The regular-expression
// classes set it (with its core) while a pattern compiles or runs, and clear
// it afterwards; the engine's recursion hook then checks the stack with them.
Toplevel* currentToplevel();
void setRegExpStackEnv(CallStackCore* core, Toplevel* toplevel);
void checkRegExpStack();

// Repairs the core's debugger call stack when an out-of-memory abort (or any
// other exception) unwinds past the guard.
class CallStackUnwindGuard final : public AbortUnwindObject {
 public:
  explicit CallStackUnwindGuard(CallStackCore* core);
  ~CallStackUnwindGuard() override;
  void unwind() override;

 private:
  EnterFrame* frame_;
  CallStackCore* core_;
  void* savedDebugCallStack_;
  int uncaught_;  // exceptions in flight when the guard was made
};

}  // namespace tq
