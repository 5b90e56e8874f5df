// The net classes' shared native base: commands by number, client
// callbacks and status events.
#include "net_bridge.h"

#include <optional>

#include "Net.native.h"
#include "api/library/utils/Utils.native.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/gc_floor.h"
#include "player/display/events/event_dispatcher.h"
#include "player/script/guarded_script.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/diagnostics_hooks.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr uint32_t kNetStatusEventClass = 331;
constexpr uint32_t kAsyncErrorEventClass = 322;
constexpr int32_t kCallbackFailed = 2095;
// Arguments up to this many stay on the machine stack.
constexpr uint32_t kArgumentsOnStack = 500;

String* bridgeText(ScriptCore* core, const std::string& text) {
  return core->newStringUTF8(text.data(), int32_t(text.size()));
}

}  // namespace

NetBridgeObject::NetBridgeObject(DispatchTable* table, ScriptObject* delegate,
                                 const char* className)
    : EventDispatcherObject(table, delegate), className_(className) {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  // Taken during construction, while the creating code is still the current context. The callbacks
  // and events below run under it through RunAsCode.
  creatorCode_.set(core->collector(), this, core->codeContextObject(core->currentCodeContext()));
}

bool NetBridgeObject::gcTrace(Collector* c, size_t cursor) {
  // The base class does not know this field, so the collector learns of the reference only here.
  creatorCode_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

Atom NetBridgeObject::runCommand(uint32_t, int32_t, const Atom*) {
  return kUndefinedAtom;
}

bool NetBridgeObject::unansweredCallback(const std::string&, ScriptObject*) {
  return false;
}

Atom NetBridgeObject::invokeCommand(uint32_t command, int32_t count, const Atom* args) {
  // A negative count becomes 0, so a runCommand override reached from here never sees one.
  return runCommand(command, count < 0 ? 0 : count, args);
}

Atom NetBridgeObject::invokeCommandWithArray(uint32_t command, ArrayObject* args) {
  // No array means no arguments, and the pointer is then null: an override must check the count
  // before it reads `args`.
  if (!args) return runCommand(command, 0, nullptr);
  // Read once. A getter run while the elements are copied may change the array, but not the number
  // of arguments passed. The limit below also keeps the later cast to int32_t exact.
  const uint32_t count = args->getLengthProperty();
  // No call has that many arguments: the collector's too-large failure.
  if (count >= (1u << 29)) gcfloor::abortTooLarge();
  Atom onStack[kArgumentsOnStack];
  // Declared at function level because `values` may point into it until runCommand returns.
  std::optional<ScannedTempScope> temps;
  Atom* values = onStack;
  if (count > kArgumentsOnStack) {
    temps.emplace(Collector::collectorOf(this), size_t(count) * sizeof(Atom));
    values = static_cast<Atom*>(temps->data());
    for (uint32_t i = 0; i < count; ++i) values[i] = kUndefinedAtom;
  }
  // Reading an element may run script (a getter on the prototype): every
  // slot is a value before the first read.
  for (uint32_t i = 0; i < count; ++i) values[i] = args->getUintProperty(i);
  return runCommand(command, int32_t(count), values);
}

bool NetBridgeObject::invokeCallback(const std::string& name, int32_t count, const Atom* args,
                                     ScriptObject* target, Atom* result) {
  // Set first, so the paths that call nothing still leave undefined in the caller's slot.
  if (result) *result = kUndefinedAtom;
  // No target, or this object itself, means the client that callbackTarget names. Another object
  // is called directly.
  if (!target || target == this) target = callbackTarget();
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  Toplevel* top = toplevel();
  bool called = false;
  // Entered before the try frame, so it still holds in the catch block when the error event is
  // sent.
  PlayerScriptCore::RunAsCode asCreator(core, creatorCode_.get());
  PlayerScriptCore::TimeoutGuard guard(core);
  TryFrame frame;
  frame.beginTry(core);
  try {
    // A sealed target (the object itself) has no property to read: that is
    // no method, not an error of the call.
    const Multiname m(top->publicNamespace(), core->internStringUTF8(name.c_str()));
    const Atom fn = top->hasProperty(target->toAtom(), m, top->vtableOf(target->toAtom()))
                        ? top->getProperty(target->toAtom(), m, top->vtableOf(target->toAtom()))
                        : kUndefinedAtom;
    // A property that exists but holds undefined is treated like a missing one: the object may
    // answer the call itself, and that answer becomes the return value.
    if (atomIsUndefinedWord(fn)) {
      called = unansweredCallback(name, target);
    } else {
      // A property that is not a function raises error 1006 inside the try block, so it reaches
      // listeners as an "asyncError" like an error thrown by the method.
      if (!atomIsObject(fn) ||
          !ScriptObject::isFunction(static_cast<ScriptObject*>(atomPointer(fn))))
        top->throwTypeError(1006, {bridgeText(core, name)});
      if (count < 0) count = 0;
      // One slot more than the arguments, for the receiver. 499 arguments need 500 slots and fit
      // on the stack; 500 need 501 and go to the scanned temporaries.
      const size_t n = size_t(count) + 1;
      Atom onStack[kArgumentsOnStack];
      std::optional<ScannedTempScope> temps;
      Atom* argv = onStack;
      if (n > kArgumentsOnStack) {
        temps.emplace(Collector::collectorOf(this), n * sizeof(Atom));
        argv = static_cast<Atom*>(temps->data());
      }
      // The receiver goes first and the arguments follow from index 1. The count given to `call`
      // leaves the receiver out.
      argv[0] = target->toAtom();
      for (int32_t i = 0; i < count; ++i) argv[i + 1] = args[i];
      Atom value;
      {
        // The inner block ends the span as soon as the method returns, so it measures the callback
        // alone.
        TelemetrySpan span(core, ".as.avmbridgecallback");
        value = static_cast<ScriptObject*>(atomPointer(fn))->call(count, argv);
      }
      // Set only after the call returned, so a method that throws never counts as called.
      called = true;
      if (result) *result = value;
    }
    frame.endTry();
  } catch (const ScriptException& x) {
    frame.beginCatch();
    Exception* e = x.exception;
    // The frame is ended before the error is thrown on or reported, so neither happens inside it.
    frame.endTry();
    // An exception that script may not catch is passed on to the core and does not become an
    // event.
    if (e->flags() & Exception::kNotCatchableByScript) core->throwException(e);
    // Cleared before the event is sent, so listeners do not start with the handled exception still
    // current.
    core->setCurrentException(nullptr);
    if (result) *result = kUndefinedAtom;
    // The callback's error is the object's: an "asyncError" event.
    dispatchAsyncError(name, e->value());
    return false;
  }
  return called;
}

void NetBridgeObject::dispatchAsyncError(const std::string& method, Atom error) {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  // Built before the listener check because both paths use it, the trace line and the event.
  const std::string text = scriptLoadErrorText(kCallbackFailed, className_, method.c_str());
  if (!dispatcher()->hasEventListener(internEventType("asyncError"))) {
    core->traceText(scriptLoadErrorText(2044, "asyncError", nullptr) + " text=" + text + creationStackText(this));
    return;
  }
  PlayerScriptCore::RunAsCode asCreator(core, creatorCode_.get());
  runGuardedScript(this, [&] {
    Atom argv[6] = {kNullObjectAtom,
                    core->internStringUTF8("asyncError")->toAtom(),
                    kFalseAtom,
                    kFalseAtom,
                    bridgeText(core, text)->toAtom(),
                    error};
    // Slot 0 of `argv` is the receiver, null here, so six slots make five constructor arguments.
    // The netStatus event below is made the same way, with five slots and four arguments.
    Atom made = core->apiClass(toplevel(), kAsyncErrorEventClass)->construct(5, argv);
    auto* event = static_cast<EventObject*>(atomPointer(made));
    if (event->event()) dispatcher()->dispatchEvent(*event->event());
  });
}

bool NetBridgeObject::dispatchNetStatus(const std::string& code, const std::string& level,
                                        const NetStatusField* extras, int32_t extraCount,
                                        const std::string& description, const std::string& details,
                                        bool cancelable) {
  // Checked first, so no info object is built and no script runs when nobody listens.
  if (!dispatcher()->hasEventListener(internEventType("netStatus"))) return false;
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  Toplevel* top = toplevel();
  // Changed only by the last step of the lambda, so a delivery that does not get that far reports
  // false.
  bool dispatched = false;
  PlayerScriptCore::RunAsCode asCreator(core, creatorCode_.get());
  runGuardedScript(this, [&] {
    ScriptObject* info = top->objectClass()->constructNoArgsChecked();
    const Atom o = info->toAtom();
    top->setPublicProperty(o, "code", bridgeText(core, code)->toAtom());
    top->setPublicProperty(o, "level", bridgeText(core, level)->toAtom());
    for (int32_t i = 0; i < extraCount; ++i)
      top->setPublicProperty(o, extras[i].name, extras[i].value);
    if (!description.empty())
      top->setPublicProperty(o, "description", bridgeText(core, description)->toAtom());
    if (!details.empty()) top->setPublicProperty(o, "details", bridgeText(core, details)->toAtom());
    // Sending is shared with callers that bring their own info object. It checks for listeners
    // again, as it can be called directly and script may have run since the first check.
    dispatched = dispatchNetStatusInfo(o, cancelable);
  });
  return dispatched;
}

bool NetBridgeObject::dispatchNetStatusInfo(Atom info, bool cancelable) {
  if (!atomIsObject(info) || atomIsNull(info)) return false;
  if (!dispatcher()->hasEventListener(internEventType("netStatus"))) return false;
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  // Starts false while `result` below starts true: an event that was never sent reports false, and
  // one that was sent reports what dispatchEvent leaves in `result`.
  bool notPrevented = false;
  PlayerScriptCore::RunAsCode asCreator(core, creatorCode_.get());
  runGuardedScript(this, [&] {
    Atom argv[5] = {kNullObjectAtom, core->internStringUTF8("netStatus")->toAtom(), kFalseAtom,
                    cancelable ? kTrueAtom : kFalseAtom, info};
    Atom made = core->apiClass(toplevel(), kNetStatusEventClass)->construct(4, argv);
    auto* event = static_cast<EventObject*>(atomPointer(made));
    // Without a native event behind the script object there is nothing to dispatch, and the method
    // returns false.
    if (!event->event()) return;
    bool result = true;
    dispatcher()->dispatchEvent(*event->event(), &result);
    notPrevented = result;
  });
  return notPrevented;
}

}  // namespace api::natives
