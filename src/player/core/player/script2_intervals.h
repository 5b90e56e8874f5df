// The script-2 intervals and timeouts: a PlayerTimer that calls a function
// or a named method of an object through CorePlayer::callScript2Function
// (call kind 2, so the event jitter applies) with the extra arguments given
// when it was made. The target is held through its weak handle only: a
// target that went is noticed at the next due check and the timer cleared
// without a call. The script-visible entry is
// CorePlayer::script2IntervalFunction (selectors 0 setInterval, 1
// clearInterval, 2 setTimeout); the global names that reach it are the
// script-2 global set-up's.
#pragma once

#include <cstdint>

#include "player/core/player/timer_manager.h"
#include "script2/objects/value.h"

namespace tq {

class CorePlayer;

namespace script2 {
class ObjectHandle;
class Script2String;
}  // namespace script2

// The interval in whole milliseconds by the script-2 integer rule: modulo
// 2^32 as a signed value; NaN and the infinities give 0 (so do 1e300 and
// every other multiple of 2^32).
int32_t script2IntervalMs(double requested);

// The method name and the extra arguments of an interval: an exactly traced
// block (value words need the script-2 marker).
class IntervalArguments final : public GCTraceableObject {
 public:
  static IntervalArguments* create(Collector* c, uint32_t count);
  ~IntervalArguments() override;
  bool gcTrace(Collector* c, size_t cursor) override;
  uint32_t count() const { return count_; }
  script2::HeapScript2Value& method() { return slots()[0]; }
  script2::HeapScript2Value& arg(uint32_t i) { return slots()[i + 1]; }

 private:
  explicit IntervalArguments(uint32_t n) : count_(n) {}
  script2::HeapScript2Value* slots() { return reinterpret_cast<script2::HeapScript2Value*>(this + 1); }
  uint32_t count_;
};

class Script2IntervalTimer final : public PlayerTimer {
 public:
  Script2IntervalTimer(CorePlayer* player, double intervalMs, bool repeat, const void* owner,
                       const void* securityContext, script2::ObjectHandle* target,
                       IntervalArguments* arguments);
  void fire() override;
  void checkTarget() override;
  void restart() override;
  // The calls made (fired and not deferred).
  uint64_t calls() const { return calls_; }

 private:
  CorePlayer* player_;
  GCMember<script2::ObjectHandle> target_;
  GCMember<IntervalArguments> arguments_;
  uint64_t calls_ = 0;
};

}  // namespace tq
