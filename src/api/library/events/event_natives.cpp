// Event and EventDispatcher natives over the player's event records and
// listener tables (Events.native.h).
#include <cstring>
#include <string>
#include <utility>

#include "Events.native.h"
#include "PointerEvents.native.h"
#include "gc/collector/collector.h"
#include "netbase/security/context_table.h"
#include "netbase/security/sandbox.h"
#include "player/core/player/broadcast_listeners.h"
#include "player/core/player/core_player.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/names/string_text.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/strings/string.h"
#include "vm/core/traits/traits.h"
#include "vm/exec/invoke/native_invoker.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr uint32_t kEventClassNumber = 315;
constexpr uint32_t kThrottleEventClassNumber = 333;
constexpr uint32_t kFullScreenEventClassNumber = 488;
// The player-word bit under which "allComplete" is heard.
constexpr int kAllCompleteBit = 14;
constexpr uint32_t kDisplayObjectClassNumber = 415;

// A script function as a listener. Its identity is the function, so two
// registrations of one function are one; a weak one holds the function
// weakly and is pruned once the function has gone.
class ScriptFunctionListener final : public EventListener {
 public:
  // The function's core is asked for its kind once, here, not at each
  // event (a function never changes core).
  ScriptFunctionListener(ScriptObject* fn, bool weak)
      : core_(dynamic_cast<PlayerScriptCore*>(fn->core())), plain_(dynamic_cast<FunctionObject*>(fn) != nullptr) {
    if (weak) weak_ = gcGetWeakRef(fn);
    else strong_ = fn;
  }
  bool gcTrace(Collector* c, size_t) override {
    strong_.trace(c);
    site_.trace(c);
    if (weak_) gcMarkPointer(c, weak_);
    return false;
  }
  ScriptObject* function() const {
    return static_cast<ScriptObject*>(weak_ ? weak_->get() : strong_.get());
  }
  const void* identity() const override { return weak_ ? weak_->peek() : strong_.get(); }
  bool alive() const override { return !weak_ || weak_->peek(); }

  void handleEvent(Event& e) override {
    ScriptObject* fn = function();
    if (!fn) return;
    Toplevel* toplevel = fn->toplevel();
    PlayerScriptCore* core = core_;
    auto call = [&] {
      ScriptObject* object = eventObjectOf(toplevel, e);
      // The listener is this call site's one callee: its typed entry is
      // called straight, the event's class check kept for the last class.
      if (plain_ && exec::callWithOneArgumentAtSite(static_cast<FunctionObject*>(fn), object->toAtom(), site_,
                                                    Collector::collectorOf(this), this))
        return;
      Atom argv[2] = {kNullObjectAtom, object->toAtom()};
      fn->call(1, argv);
    };
    if (!core) return call();
    // A catchable error goes to the uncaught-error report and the dispatch
    // goes on with the next listener; an uncatchable one (a timeout's end)
    // leaves to the outermost guarded entry.
    TryFrame frame;
    frame.beginTry(core);
    try {
      call();
      frame.endTry();
    } catch (const ScriptException& x) {
      core->reportCaughtError(frame, x);
    }
  }

 private:
  GCMember<void> strong_;
  GCWeakRef* weak_ = nullptr;
  PlayerScriptCore* core_;  // null for a core of another kind (no error report)
  const bool plain_;        // a function object (a function never changes kind)
  // The call site's entry: what the function takes and the last event
  // class its parameter accepted (traced, so never freed under the entry).
  exec::OneArgumentSite site_;
};

ScriptObject* objectOf(const pc::ObjectHandle& h) { return h.p; }

}  // namespace

const char* eventTypeOf(String* type) {
  if (!type) return nullptr;
  // Types are nearly always ASCII: their bytes are their UTF-8.
  if (type->is8Bit()) {
    const uint8_t* chars = type->chars8();
    const int32_t n = type->length();
    bool ascii = true;
    for (int32_t i = 0; i < n && ascii; ++i) ascii = chars[i] < 0x80;
    if (ascii) return internEventType(std::string_view(reinterpret_cast<const char*>(chars), size_t(n)));
  }
  return internEventType(utf8Text(type));
}

ScriptObject* scriptTargetOf(EventDispatcher* d) {
  if (!d) return nullptr;
  if (void* t = d->scriptTarget()) return static_cast<ScriptObject*>(t);
  return static_cast<ScriptObject*>(d->scriptPeer());
}

ScriptObject* eventObjectOf(Toplevel* toplevel, Event& event) {
  if (void* peer = event.scriptPeer()) return static_cast<ScriptObject*>(peer);
  if (ScriptObject* input = constructInputEventObject(toplevel, event)) return input;
  auto* core = static_cast<PlayerScriptCore*>(toplevel->core());
  const uint32_t number = event.scriptClass() ? event.scriptClass() : kEventClassNumber;
  ClassClosure* cls = core->apiClass(toplevel, number);
  Atom argv[6] = {kNullObjectAtom, event.type() ? core->internStringUTF8(event.type())->toAtom() : kNullObjectAtom,
                  event.bubbles() ? kTrueAtom : kFalseAtom, event.cancelable() ? kTrueAtom : kFalseAtom,
                  kNullStringAtom, kNullObjectAtom};
  int32_t argc = 3;
  if (number == kThrottleEventClassNumber) {
    // The player's throttle: its state and target frame rate.
    const EventInput& in = event.input();
    argv[4] = in.throttleState ? core->internStringUTF8(in.throttleState)->toAtom() : kNullStringAtom;
    argv[5] = atomFromDouble(core->collector(), in.targetFrameRate);
    argc = 5;
  } else if (number == kFullScreenEventClassNumber) {
    // The display state the platform changed to.
    const EventInput& in = event.input();
    argv[4] = in.fullScreen ? kTrueAtom : kFalseAtom;
    argv[5] = in.fullScreenInteractive ? kTrueAtom : kFalseAtom;
    argc = 5;
  }
  Atom made = cls->construct(argc, argv);
  auto* object = static_cast<EventObject*>(atomPointer(made));
  object->bind(&event);
  return object;
}

// ---- Event ----

bool EventObject::gcTrace(Collector* c, size_t cursor) {
  event_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

void EventObject::bind(Event* e) {
  Collector* c = core()->collector();
  event_.set(c, this, e);
  e->setScriptPeer(c, this);
}

namespace {

thread_local Event* tRecordForConstruction = nullptr;

// Whether `s` spells the interned type `t` (8-bit text only: the others
// are looked up).
bool spellsType(String* s, const char* t) {
  if (!t || !s->is8Bit()) return false;
  const size_t n = size_t(s->length());
  return std::strlen(t) == n && std::memcmp(s->chars8(), t, n) == 0;
}

}  // namespace

RecordForConstruction::RecordForConstruction(Event* record)
    : saved_(std::exchange(tRecordForConstruction, record)) {}
RecordForConstruction::~RecordForConstruction() { tRecordForConstruction = saved_; }

void EventObject::ctor(String* type, bool bubbles, bool cancelable) {
  checkArgumentNotNull(this, type, "type");
  if (Event* r = tRecordForConstruction) {
    tRecordForConstruction = nullptr;  // one construction takes it, matching or not
    if (!r->scriptPeer() && r->bubbles() == bubbles && r->cancelable() == cancelable && spellsType(type, r->type())) {
      bind(r);
      return;
    }
  }
  bind(new (core()->collector()) Event(eventTypeOf(type), bubbles, cancelable));
}

String* EventObject::get_type() {
  const char* t = event_ ? event_->type() : nullptr;
  return t ? core()->internStringUTF8(t) : nullptr;
}
bool EventObject::get_bubbles() { return event_ && event_->bubbles(); }
bool EventObject::get_cancelable() { return event_ && event_->cancelable(); }
uint32_t EventObject::get_eventPhase() { return event_ ? event_->eventPhase() : uint32_t(Event::kAtTarget); }
Value EventObject::get_target() { return Value::ofObject(event_ ? scriptTargetOf(event_->target()) : nullptr); }
Value EventObject::get_currentTarget() {
  return Value::ofObject(event_ ? scriptTargetOf(event_->currentTarget()) : nullptr);
}
void EventObject::stopPropagation() {
  if (event_) event_->stopPropagation();
}
void EventObject::stopImmediatePropagation() {
  if (event_) event_->stopImmediatePropagation();
}
void EventObject::preventDefault() {
  if (event_) event_->preventDefault();
}
bool EventObject::isDefaultPrevented() { return event_ && event_->isDefaultPrevented(); }

// ---- EventDispatcher ----

bool EventDispatcherObject::gcTrace(Collector* c, size_t cursor) {
  dispatcher_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

EventDispatcher* EventDispatcherObject::dispatcher() {
  if (EventDispatcher* d = dispatcher_.get()) return d;
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  Collector* c = core->collector();
  auto* d = new (c) EventDispatcher(core->playerEvents());
  d->setScriptPeer(this);
  if (Traits* display = core->apiTraits(toplevel(), kDisplayObjectClassNumber))
    d->setReceivesBroadcasts(traits()->subtypeOf(display));
  dispatcher_.set(c, this, d);
  return d;
}

void EventDispatcherObject::ctor(Value target) {
  EventDispatcher* d = dispatcher();
  if (ScriptObject* t = target.object(); t && t != this) d->setScriptTarget(t);
  // Kept for the debugging user only: a report of an error event nobody
  // heard then says where the object was made.
  if (core()->hasDebugger()) d->setCreationStack(core()->captureStackTrace());
}

std::string creationStackText(EventDispatcherObject* d) {
  EventDispatcher* native = d ? d->madeDispatcher() : nullptr;
  auto* trace = native ? static_cast<StackTrace*>(native->creationStack()) : nullptr;
  if (!trace) return {};
  String* text = StackTrace::format(trace, d->core());
  return text ? "\n" + utf8Text(text) : std::string();
}

void EventDispatcherObject::addEventListener(String* type, pc::ObjectHandle listener, bool useCapture,
                                             int32_t priority, bool useWeakReference) {
  addListener(type, listener, useCapture, priority, useWeakReference);
}

void EventDispatcherObject::removeEventListener(String* type, pc::ObjectHandle listener, bool useCapture) {
  removeListener(type, listener, useCapture);
}

bool EventDispatcherObject::addListener(String* type, pc::ObjectHandle listener, bool useCapture, int32_t priority,
                                        bool useWeakReference) {
  // The type is named first: a call with both null reports "type".
  checkArgumentNotNull(this, type, "type");
  ScriptObject* fn = objectOf(listener);
  checkArgumentNotNull(this, fn, "listener");
  Collector* c = core()->collector();
  auto* adapter = new (c) ScriptFunctionListener(fn, useWeakReference);
  const char* interned = eventTypeOf(type);
  if (!dispatcher()->addEventListener(interned, adapter, useCapture, priority, false)) return false;
  if (std::strcmp(interned, "allComplete") == 0) {
    SecurityContext* caller = currentSecurityContext(toplevel());
    registerAllCompleteListener(this, caller ? caller->sandboxType() : -1);
  }
  return true;
}

void removeListenersOfToplevel(EventDispatcherObject* d, Toplevel* toplevel) {
  if (!d || !toplevel) return;
  d->dispatcher()->removeListenersIf([&](EventListener* l) {
    auto* script = dynamic_cast<ScriptFunctionListener*>(l);
    ScriptObject* fn = script ? script->function() : nullptr;
    return fn && fn->toplevel() == toplevel;
  });
}

// "allComplete" is a debugging aid: it runs only with a debugger or under
// the compatibility of code that asks for it (bit 14 of the player word;
// with no movie's code running, the newest).
static bool allCompleteActive(PlayerScriptCore* core) {
  if (core->hasDebugger()) return true;
  const void* set = core->currentCompatibility();
  if (!set || set == core->builtinCompatibilitySet()) return true;
  return (static_cast<const PlayerCompatibilityFlags*>(set)->playerWord() >> kAllCompleteBit) & 1;
}

void registerAllCompleteListener(EventDispatcherObject* d, int32_t callerSandbox) {
  auto* core = static_cast<PlayerScriptCore*>(d->core());
  // Only local-trusted code hears of every load's end.
  if (callerSandbox != kSandboxLocalTrusted || !allCompleteActive(core) || !core->player()) return;
  core->player()->addBroadcastListener(BroadcastList::kAllComplete, d);
}

void dispatchAllComplete(PlayerScriptCore* core, EventDispatcherObject* target) {
  CorePlayer* player = core->player();
  if (!target || !player || !allCompleteActive(core)) return;
  // Not counted, yet safe from the zero-count reap a listener may cause:
  // only a dispatcher whose record exists registers, and that record's
  // untyped peer member made it sticky.
  PointerList<void> listeners(core->collector());
  player->copyBroadcastListeners(BroadcastList::kAllComplete, listeners);
  if (!listeners.length()) return;
  Toplevel* top = target->toplevel();
  PlayerScriptCore::TimeoutGuard guard(core);
  TryFrame frame;
  frame.beginTry(core);
  try {
    Atom argv[4] = {kNullObjectAtom, core->internStringUTF8("allComplete")->toAtom(), kFalseAtom, kFalseAtom};
    auto* made = static_cast<EventObject*>(atomPointer(core->apiClass(top, kEventClassNumber)->construct(3, argv)));
    // Each listener's own listeners, the event naming the loader info as
    // its target.
    for (uint32_t i = 0; i < listeners.length() && made->event(); ++i) {
      auto* d = static_cast<EventDispatcherObject*>(listeners.get(i));
      d->dispatcher()->invokeInWalk(*made->event(), target->dispatcher(), d->dispatcher(), Event::kAtTarget);
      if (made->event()->immediateStopped()) break;
    }
    frame.endTry();
  } catch (const ScriptException& x) {
    core->reportCaughtError(frame, x);
  }
}

bool EventDispatcherObject::removeListener(String* type, pc::ObjectHandle listener, bool useCapture) {
  checkArgumentNotNull(this, type, "type");
  ScriptObject* fn = objectOf(listener);
  checkArgumentNotNull(this, fn, "listener");
  if (!dispatcher_) return false;
  ScriptFunctionListener probe(fn, false);
  return dispatcher_->removeEventListener(eventTypeOf(type), &probe, useCapture);
}

bool EventDispatcherObject::dispatchEventFunction(EventObject* e) {
  if (!e->event()) return true;
  bool result = true;
  if (dispatcher()->dispatchEvent(*e->event(), &result) == kErrorRecursionOverflow) toplevel()->throwError(
      builtin_classes::kError, 2094);
  return result;
}

bool EventDispatcherObject::hasEventListener(String* type) {
  return type && dispatcher_ && dispatcher_->hasEventListener(eventTypeOf(type));
}

ScriptObject* EventDispatcherObject::dispatchFromPlayer(uint32_t classNumber, int32_t argc, Atom* argv) {
  return dispatchFromPlayer(classNumber, argc, argv, nullptr, nullptr);
}

ScriptObject* EventDispatcherObject::dispatchFromPlayer(uint32_t classNumber, int32_t argc, Atom* argv,
                                                        void (*prepare)(ScriptObject* event, void* context),
                                                        void* context) {
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  EventDispatcher* d = dispatcher();
  PlayerScriptCore::TimeoutGuard guard(core);
  TryFrame frame;
  frame.beginTry(core);
  try {
    Atom made = core->apiClass(toplevel(), classNumber)->construct(argc, argv);
    auto* event = static_cast<EventObject*>(atomPointer(made));
    if (prepare) prepare(event, context);
    if (event->event()) d->dispatchEvent(*event->event());
    frame.endTry();
    return event;
  } catch (const ScriptException& x) {
    core->reportCaughtError(frame, x);
  }
  return nullptr;
}

bool EventDispatcherObject::willTrigger(String* type) {
  return type && dispatcher_ && dispatcher_->willTrigger(eventTypeOf(type));
}

}  // namespace api::natives

namespace api::natives {

namespace {

// The text is built once in a byte buffer (each value converted as the
// script + would), so its cost is linear in its length.
template <class NameAt>
String* formatEventTextOf(pc::Frame& f, pc::Value self, String* className, uint32_t count, NameAt nameAt) {
  std::string out = "[";
  appendStringUtf8(out, f.toString(pc::Value::of(className)));
  for (uint32_t i = 0; i < count; ++i) {
    String* name = nameAt(i);
    pc::Value value = f.getByValue(self, pc::Value::of(name));
    out += ' ';
    appendStringUtf8(out, name);
    out += '=';
    if (value.isString()) {
      out += '"';
      appendStringUtf8(out, f.toString(value));
      out += '"';
    } else {
      appendStringUtf8(out, f.toString(value));
    }
  }
  out += ']';
  return f.core()->newStringUTF8(out.data(), int32_t(out.size()));
}

}  // namespace

String* formatEventTextOfArray(pc::Frame& f, pc::Value self, String* className, pc::Value names) {
  const uint32_t count = f.toUint32(f.getByValue(names, pc::Value::of(f.core()->internStringLatin1("length"))));
  return formatEventTextOf(f, self, className, count, [&](uint32_t i) { return f.toString(f.getIndex(names, i)); });
}

}  // namespace api::natives
