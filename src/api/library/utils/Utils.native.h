// Native halves of the small utility classes.
//
// Timer: a running Timer holds its player timer record and its tick
// function; the record (a PlayerTimer in the player's timer table) holds
// the Timer, so a running Timer that nothing else holds keeps firing. A
// stopped Timer's record leaves the table and the Timer can be collected.
#pragma once

#include <cstdint>

#include "api/library/events/Events.native.h"
#include "gc/collector/gc_object.h"
#include "netbase/security/context_table.h"
#include "player/core/player/timer_manager.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"

namespace api::natives {

class TimerObject : public EventDispatcherObject {
 public:
  TimerObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  bool get_running() { return record_.get() != nullptr; }
  // Cancels the record (the player drops it); the tick count stays.
  void stop();
  // Schedules `tick` every `delay` ms; a running timer is not restarted.
  // SecurityError 2000 outside script code.
  void start(double delay, tq::ScriptObject* tick);
  // "timer" to the listeners, when there are any (no event is made
  // otherwise).
  void timerDispatch();
  tq::ScriptObject* tickFunction() const { return static_cast<tq::ScriptObject*>(tick_.get()); }
  // The player took the record away (its movie stopped, a clear of all
  // timers or by id): the table frees it, so the Timer no longer names it.
  void recordRemoved(tq::PlayerTimer* record) {
    if (record_.get() == record) record_ = nullptr;
  }

 private:
  tq::GCMember<tq::PlayerTimer> record_;
  tq::GCMember<void> tick_;
};

class TimerClass : public tq::ClassClosure {
 public:
  TimerClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives

// Responder's native object: besides its two functions (script slots) it
// keeps the security context of the code that created it, taken when the
// object is made (null outside movie code), so a remote call's answer runs
// its callbacks with the creator's rights, not those of whoever delivers
// it.
namespace api {

class ResponderObject final : public tq::ScriptObject {
 public:
  ResponderObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {
    auto* core = static_cast<tq::PlayerScriptCore*>(this->core());
    creatorContext_ = core->securityContextOfCode(core->currentCodeContext());
  }
  bool gcTrace(tq::Collector* c, size_t cursor) override {
    creatorContext_.trace(c);
    return ScriptObject::gcTrace(c, cursor);
  }
  tq::SecurityContext* creatorContext() const { return creatorContext_.get(); }

 private:
  tq::GCMember<tq::SecurityContext> creatorContext_;
};

class ResponderClass final : public tq::ClassClosure {
 public:
  ResponderClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api
