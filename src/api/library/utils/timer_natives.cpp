// Timer natives over the player's timer table (Utils.native.h).
#include "Utils.native.h"
#include "gc/collector/collector.h"
#include "player/core/player/core_player.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr uint32_t kTimerEventClassNumber = 325;

// One running Timer in the player's timer table. The record holds its
// Timer: script code commonly keeps no reference to a running timer but
// its own listener, so the table is what keeps it alive while it runs.
// Once stopped (or its movie stopped), the record leaves the table and
// the Timer is collected like any other object. When the table drops the
// record itself (the player's clear of all, a script-2 clear naming its
// id, its movie's removal) the Timer lets go of it at once: it no longer
// runs, can start again, and never reaches the freed record.
class ScriptTimerRecord final : public PlayerTimer {
 public:
  ScriptTimerRecord(double delayMs, const void* owner, const void* securityContext, TimerObject* timer)
      : PlayerTimer(delayMs, true, owner, securityContext) {
    timer_ = timer;
  }

  void dropped() override {
    if (TimerObject* t = timer_.get()) t->recordRemoved(this);
  }
  void fire() override {
    TimerObject* t = timer_.get();
    ScriptObject* tick = t ? t->tickFunction() : nullptr;
    if (!tick) {
      clear();
      if (t) t->recordRemoved(this);
      return;
    }
    auto* core = static_cast<PlayerScriptCore*>(t->core());
    PlayerScriptCore::TimeoutGuard guard(core);
    TryFrame frame;
    frame.beginTry(core);
    try {
      Atom argv[1] = {kNullObjectAtom};
      tick->callWithEventJitter(0, argv);
      frame.endTry();
    } catch (const ScriptException& x) {
      // Reported; the timer keeps running.
      core->reportCaughtError(frame, x);
    }
  }

 private:
  GCMemberRC<TimerObject> timer_;
};

}  // namespace

bool TimerObject::gcTrace(Collector* c, size_t cursor) {
  record_.trace(c);
  tick_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

void TimerObject::start(double delay, ScriptObject* tick) {
  if (record_.get()) return;
  Toplevel* top = toplevel();
  TimelineThread* movie = currentCodeContextMovie(top);
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  Collector* c = core->collector();
  tick_.set(c, this, tick);
  auto* record = new (c) ScriptTimerRecord(delay, movie, currentSecurityContext(top), this);
  record_.set(c, this, record);
  if (TimerManager* timers = core->player()->timers()) timers->addTimer(record);
}

void TimerObject::stop() {
  if (PlayerTimer* r = record_.get()) {
    r->clear();
    record_ = nullptr;
  }
}

void TimerObject::timerDispatch() {
  const char* type = internEventType("timer");
  EventDispatcher* d = dispatcher();
  if (d->hasEventListener(type)) {
    auto* core = static_cast<PlayerScriptCore*>(this->core());
    Toplevel* top = toplevel();
    Atom argv[4] = {kNullObjectAtom, core->internStringUTF8("timer")->toAtom(), kFalseAtom, kFalseAtom};
    Atom made = core->apiClass(top, kTimerEventClassNumber)->construct(3, argv);
    auto* event = static_cast<EventObject*>(atomPointer(made));
    if (event->event()) d->dispatchEvent(*event->event());
  }
  static_cast<PlayerScriptCore*>(this->core())->setUpdateAfterEvent(false);
}

}  // namespace api::natives
