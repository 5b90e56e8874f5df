// Timer's native half: a running Timer holds its player timer record and
// its tick function; the record (a PlayerTimer in the player's timer
// table) reaches the Timer only weakly, so a Timer nobody else holds is
// collected, and its record then clears itself and never fires.
#pragma once

#include <cstdint>

#include "Events.native.h"
#include "player/core/player/timer_manager.h"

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

 private:
  tq::GCMember<tq::PlayerTimer> record_;
  tq::GCMember<void> tick_;
};

class TimerClass : public tq::ClassClosure {
 public:
  TimerClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives
