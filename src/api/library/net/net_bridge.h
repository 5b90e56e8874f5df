// The native base of the script net classes whose work runs by command
// number (NetConnection, NetStream): the class's `invoke` and
// `invokeWithArgsArray` natives hand a command number and its arguments to
// the class's dispatcher; calls of a client's methods on the object's
// behalf (a callback that throws is an "asyncError" 2095, never the
// caller's error); and "netStatus" events whose info objects carry their
// fields in a fixed order.
//
// What the object delivers runs as the code that made it (its movie's code
// and security context), whoever's frame delivers it.
#pragma once

#include <cstdint>
#include <string>

#include "api/library/events/Events.native.h"
#include "gc/collector/gc_object.h"
#include "vm/core/model/script_object.h"

namespace tq {
class ArrayObject;
}

namespace api::natives {

// An extra field of a status event's info object.
struct NetStatusField {
  const char* name;
  tq::Atom value;
};

class NetBridgeObject : public EventDispatcherObject {
 public:
  // `className` names the class in callback errors ("glint.net::NetStream").
  NetBridgeObject(tq::DispatchTable* table, tq::ScriptObject* delegate, const char* className);
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // Command `command` with the arguments, as the class's own methods run
  // it; undefined for a number the class does not know.
  tq::Atom invokeCommand(uint32_t command, int32_t count, const tq::Atom* args);
  // The same with an Array's elements as the arguments (a long one is
  // copied to the collector's scanned temporaries, not the machine stack).
  tq::Atom invokeCommandWithArray(uint32_t command, tq::ArrayObject* args);

  // Calls the method `name` of `target` (this object: its client, see
  // `callbackTarget`) with the arguments. False when the target has no such
  // method (nothing is called) or the method threw: that is an
  // "asyncError" 2095 on this object. `result`, when given, gets the
  // method's value (undefined otherwise).
  bool invokeCallback(const std::string& name, int32_t count, const tq::Atom* args,
                      tq::ScriptObject* target, tq::Atom* result);

  // A "netStatus" event whose info object has, in this order, "code",
  // "level", the extra fields, "description" and "details" (the last two
  // when not empty). False when nobody listens or a listener cancelled it.
  bool dispatchNetStatus(const std::string& code, const std::string& level,
                         const NetStatusField* extras, int32_t extraCount,
                         const std::string& description, const std::string& details,
                         bool cancelable = false);
  // The same with a ready info object; nothing is dispatched (false) when
  // it is not an object.
  bool dispatchNetStatusInfo(tq::Atom info, bool cancelable = false);

  // The code that made this object.
  tq::GCTraceableObject* creatorCode() const { return creatorCode_.get(); }

 protected:
  // The class's dispatcher for `invoke`.
  virtual tq::Atom runCommand(uint32_t command, int32_t count, const tq::Atom* args);
  // Where a call addressed to this object goes (its client when it has one).
  virtual tq::ScriptObject* callbackTarget() { return this; }
  // The target had no method `name`; true when the object answered the call
  // itself.
  virtual bool unansweredCallback(const std::string& name, tq::ScriptObject* target);
  // A callback's error: an "asyncError" event with error 2095 naming the
  // class and the method (traced when nobody listens).
  void dispatchAsyncError(const std::string& method, tq::Atom error);

 private:
  tq::GCMember<tq::GCTraceableObject> creatorCode_;
  const char* className_;
};

}  // namespace api::natives
