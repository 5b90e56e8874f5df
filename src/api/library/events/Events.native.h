// The native halves of Event and EventDispatcher: a script Event holds its
// tq::Event record, a script EventDispatcher its tq::EventDispatcher, and
// each record names its script object back (its peer), so a record the
// player made reaches the object a listener saw, and an object reaches the
// record the dispatch walks. Listeners are script functions behind one
// adapter (ScriptFunctionListener): duplicates and removal compare the
// functions, and a weak registration holds its function weakly.
//
// A display object's dispatcher is bound to its display node by the
// display object natives (tq::EventDispatcher::bindNode,
// display_natives.h); an unbound one takes the player's frame broadcasts
// without a node.
#pragma once

#include <cstdint>
#include <string>

#include "gc/collector/gc_object.h"
#include "player/display/events/event_dispatcher.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/exec/pc/handles.h"
#include "vm/exec/pc/value.h"

namespace tq {
class PlayerScriptCore;
class String;
class Toplevel;
}  // namespace tq

namespace api::natives {

using tq::pc::Value;

class EventObject : public tq::ScriptObject {
 public:
  EventObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // The record (made by the constructor; a player-made event's object is
  // bound to the player's record instead).
  tq::Event* event() const { return event_.get(); }
  void bind(tq::Event* e);

  // The constructor's native half: a new record.
  void ctor(tq::String* type, bool bubbles, bool cancelable);
  tq::String* get_type();
  bool get_bubbles();
  bool get_cancelable();
  uint32_t get_eventPhase();
  Value get_target();
  Value get_currentTarget();
  void stopPropagation();
  void stopImmediatePropagation();
  void preventDefault();
  bool isDefaultPrevented();

 private:
  tq::GCMember<tq::Event> event_;
};

class EventClass : public tq::ClassClosure {
 public:
  EventClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class EventDispatcherObject : public tq::ScriptObject {
 public:
  EventDispatcherObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // The native dispatcher, made on first use.
  tq::EventDispatcher* dispatcher();
  // The dispatcher made already, or null (makes none).
  tq::EventDispatcher* madeDispatcher() const { return dispatcher_.get(); }

  // The constructor's native half: the dispatcher, and the object events
  // name as target when it is another one.
  void ctor(Value target);
  void addEventListener(tq::String* type, tq::pc::ObjectHandle listener, bool useCapture, int32_t priority,
                        bool useWeakReference);
  void removeEventListener(tq::String* type, tq::pc::ObjectHandle listener, bool useCapture);
  // The same, answering whether a listener was added (not a duplicate) or
  // removed: subclasses that count their listeners of a type use these.
  bool addListener(tq::String* type, tq::pc::ObjectHandle listener, bool useCapture, int32_t priority,
                   bool useWeakReference);
  bool removeListener(tq::String* type, tq::pc::ObjectHandle listener, bool useCapture);
  // The dispatch of an event without a target (its record's).
  bool dispatchEventFunction(EventObject* event);
  bool hasEventListener(tq::String* type);
  bool willTrigger(tq::String* type);
  // From the player (a load's callback, the mixer): constructs the event
  // of API class `classNumber` from `argv` (argv[0] the receiver) and
  // dispatches it on this object under the script timeout; an error a
  // listener raises is reported as uncaught and the dispatch goes on.
  tq::ScriptObject* dispatchFromPlayer(uint32_t classNumber, int32_t argc, tq::Atom* argv);
  // The same, `prepare` given the event made before it is dispatched (the
  // fields its constructor leaves unset).
  tq::ScriptObject* dispatchFromPlayer(uint32_t classNumber, int32_t argc, tq::Atom* argv,
                                       void (*prepare)(tq::ScriptObject* event, void* context), void* context);

 private:
  tq::GCMember<tq::EventDispatcher> dispatcher_;
};

class EventDispatcherClass : public tq::ClassClosure {
 public:
  EventDispatcherClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

// What a report of an error event nobody heard on `d` ends with: a newline
// and the script stack captured when `d` was constructed under a debugger;
// empty when none was captured (no debugger then, or `d` null).
std::string creationStackText(EventDispatcherObject* d);
// Takes away every listener of `d` that is a function of `toplevel`'s code
// (content stopped for good: what it listened for on objects of others).
void removeListenersOfToplevel(EventDispatcherObject* d, tq::Toplevel* toplevel);
// "allComplete": dispatchers local-trusted code registers (`callerSandbox`
// is the registering code's sandbox kind) hear, after each Loader's
// "complete", an event naming that Loader's loader info as its target.
// Both act only with a debugger or under the running code's compatibility.
void registerAllCompleteListener(EventDispatcherObject* d, int32_t callerSandbox);
void dispatchAllComplete(tq::PlayerScriptCore* core, EventDispatcherObject* target);

// The script object of an event record: its peer, or (a record the player
// made) a new object of the record's class, constructed with the record's
// type, bubbles and cancelable and then bound to it.
tq::ScriptObject* eventObjectOf(tq::Toplevel* toplevel, tq::Event& event);
// While one lives, the next Event constructor whose type, bubbles and
// cancelable are the record's binds the record itself in place of making
// one of its own (the object made for a player's record would otherwise
// make a record only to have it replaced). Only for constructors whose
// setters write back the record's own values (the input events'); the
// record is held by the dispatch that made it.
class RecordForConstruction {
 public:
  explicit RecordForConstruction(tq::Event* record);
  ~RecordForConstruction();
  RecordForConstruction(const RecordForConstruction&) = delete;
  RecordForConstruction& operator=(const RecordForConstruction&) = delete;

 private:
  tq::Event* saved_;
};
// The script object events of a dispatcher name as target or currentTarget.
tq::ScriptObject* scriptTargetOf(tq::EventDispatcher* d);
// What the URL loading layer calls when an HTTP response arrives: the
// dispatcher's private dispatchHttpStatusEvent (through its dispatch
// table, so a subclass's version runs) with the status, whether the
// request was redirected, the response location and the raw header text
// (lines ended by CR LF). Errors of building the event reach the caller.
void callDispatchHttpStatusEvent(tq::ScriptObject* dispatcher, uint32_t status, bool redirected,
                                 tq::String* location, tq::String* headers);
// The interned type of a script String (null for null).
const char* eventTypeOf(tq::String* type);

}  // namespace api::natives
