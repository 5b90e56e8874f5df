/*
 * Backs script intervals and timeouts: script2IntervalFunction checks the script's arguments,
 * packs the method name and extra arguments into one collector-managed block, and registers a
 * timer whose id goes back to script for later clearing. When the timer is due, fire copies the
 * block's words to the runtime's argument stack and calls the target. That stack is shared with
 * other script calls, so fire notes its length and returns to it afterwards. A halt is the
 * exception: the result stays on the stack and the timer is deferred, and restart removes that
 * value.
 */
#include "player/core/player/script2_intervals.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "gc/collector/collector.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "script2/core/paths.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq {

using script2::HeapScript2Value;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

// The result can be negative: 3000000000 becomes 3000000000 - 4294967296 = -1294967296, and
// 4294967396 becomes 100.
int32_t script2IntervalMs(double requested) {
  // A cast of NaN, an infinity or anything beyond 32 bits is undefined in
  // C++; the script rule wraps modulo 2^32 and takes NaN to 0.
  return int32_t(script2::toUint32(requested));
}

IntervalArguments* IntervalArguments::create(Collector* c, uint32_t count) {
  // The values live directly behind the object in the same allocation, the method in slot 0 and
  // argument i in slot i + 1; a count of 2 therefore needs three slots.
  void* mem = GCTraceableObject::operator new(sizeof(IntervalArguments) + (count + 1) * sizeof(HeapScript2Value),
                                              c, kGCContainsPointers | kGCFinalize);
  auto* a = ::new (mem) IntervalArguments(count);
  // The trailing memory is raw, so each slot is constructed here before anything may read or
  // assign it. The bound is inclusive because of the method slot.
  for (uint32_t i = 0; i <= count; ++i) ::new (&a->slots()[i]) HeapScript2Value();
  return a;
}

IntervalArguments::~IntervalArguments() {
  for (uint32_t i = 0; i <= count_; ++i) std::destroy_at(&slots()[i]);
  count_ = 0;
}

// The whole block is visited in one call, so the cursor is not used.
bool IntervalArguments::gcTrace(Collector* c, size_t) {
  for (uint32_t i = 0; i <= count_; ++i) slots()[i].trace(c);
  return false;
}

// A null arguments block is valid; fire then passes no arguments and an undefined method.
Script2IntervalTimer::Script2IntervalTimer(CorePlayer* player, double intervalMs, bool repeat,
                                           const void* owner, const void* securityContext,
                                           script2::ObjectHandle* target, IntervalArguments* arguments)
    : PlayerTimer(intervalMs, repeat, owner, securityContext), player_(player) {
  target_ = target;
  arguments_ = arguments;
}

void Script2IntervalTimer::checkTarget() {
  // An object that still resolves but is torn down counts as gone too.
  Script2Object* o = target_.get() ? target_->resolve() : nullptr;
  if (!o || o->tornDown()) clear();
}

void Script2IntervalTimer::fire() {
  Script2Runtime& rt = player_->script2();
  script2::ValueStack& stack = rt.argumentStack();
  IntervalArguments* a = arguments_.get();
  const uint32_t n = a ? a->count() : 0;
  // Later cleanup measures from this length instead of assuming one result: with base 4 and a
  // length of 5 after the call, one value is dropped.
  const uint32_t base = stack.length();
  // Pushed last to first, so the first argument ends on top: for (a, b) the stack receives b, then
  // a.
  for (uint32_t i = n; i-- > 0;) stack.push(Script2Value::fromWord(a->arg(i).word()));
  Script2Object* target = target_.get() ? target_->resolve() : nullptr;
  // Held for the call (the handle is weak).
  Script2Value holdTarget = target ? Script2Value::fromWord(target->toAtom()) : Script2Value();
  Script2Value method = a ? Script2Value::fromWord(a->method().word()) : Script2Value();
  if (!target) {
    // No call will consume the pushed words, so they must come off here or the stack would stay n
    // values too long.
    stack.drop(n);
    clear();
    return;
  }
  if (player_->callScript2Function(target, nullptr, method, n, false, nullptr, 0, 2))
    player_->invalidateLookupCaches(false);
  if (player_->halted()) {
    // The firing is repeated when the halt ends (its result stays until
    // then: restart drops it).
    player_->deferTimer(this);
    return;
  }
  ++calls_;
  // The call's result, or the arguments an aborted player left.
  if (stack.length() > base) stack.drop(stack.length() - base);
}

void Script2IntervalTimer::restart() {
  if (!player_->closing() && !player_->isAborting()) {
    script2::ValueStack& stack = player_->script2().argumentStack();
    // Exactly one value, the deferred call's result, is dropped; the length test covers a stack
    // that is already empty.
    if (stack.length()) stack.drop(1);
  }
  PlayerTimer::restart();
}

// Selectors 0 and 2 take either (function, ms, extras...) or (object, name, ms, extras...).
// Refusals return undefined, and success returns the timer id.
Script2Value CorePlayer::script2IntervalFunction(int selector, Script2Value* args, int32_t argc) {
  Script2Runtime& rt = *script2_;
  auto at = [&](int32_t i) -> const Script2Value& {
    static const Script2Value kUndefined;
    return i < argc ? args[i] : kUndefined;
  };
  if (selector == 1) {
    if (argc < 1 || at(0).kind() == script2::kKindUndefined) return Script2Value();
    const int32_t id = script2::script2ToInt32(rt, at(0));
    // A timer made by content the clearing code may not reach stays.
    GCTraceableObject* current = currentTimerContext();
    if (!timers_->isClearRefused(current, id)) timers_->clearTimer(id);
    return Script2Value();
  }
  if (selector != 0 && selector != 2) return Script2Value();
  if (argc < 2 || at(1).kind() == script2::kKindUndefined) return Script2Value();
  // The target: an object, or a path naming one.
  Script2Object* target = nullptr;
  Script2Value holdTarget;
  const int kind = at(0).kind();
  if (kind == script2::kKindObject || kind == script2::kKindClip) {
    target = script2::toObject(rt, at(0));
  } else if (kind == script2::kKindString || kind == script2::kKindName) {
    char* path = script2::toCString(rt, at(0));
    target = script2::resolveTargetPath(rt, nullptr, path, 0);
    std::free(path);
  }
  if (!target) return Script2Value();
  // The timer will keep only a weak handle, so this value holds the target through the conversions
  // and allocations below.
  holdTarget = Script2Value::fromObject(rt, target);
  Script2Value method;
  int32_t intervalIndex = 1;
  if (!target->isFunction()) {
    if (argc < 3 || at(2).kind() == script2::kKindUndefined) return Script2Value();
    char* name = script2::toCString(rt, at(1));
    method = Script2Value::fromName(rt.intern(name));
    std::free(name);
    intervalIndex = 2;
  }
  // For (function, 100, "a", "b") this is 4 - 1 - 1 = 2; for (object, "tick", 100, "a") it is 4 -
  // 2 - 1 = 1.
  const int32_t extra = argc - intervalIndex - 1;
  const int32_t ms = script2IntervalMs(script2::script2ToNumber(rt, at(intervalIndex)));
  if (!canAccessObject(target)) return Script2Value();
  script2::ObjectHandle* handle = target->getObjectHandle();
  if (!handle) return Script2Value();
  // Content below version 8 makes timers any code may clear.
  GCTraceableObject* creator = movieVersion() >= 8 ? currentTimerContext() : nullptr;
  const uint32_t count = extra > 0 ? uint32_t(extra) : 0;
  // A function called with no extra arguments needs no block.
  IntervalArguments* a = nullptr;
  std::unique_ptr<GCRoot<IntervalArguments>> holdArguments;
  if (count || method.kind() != script2::kKindUndefined) {
    a = IntervalArguments::create(collector_, count);
    // Roots the block until the timer refers to it, because allocating the timer could otherwise
    // collect it.
    holdArguments = std::make_unique<GCRoot<IntervalArguments>>(collector_, a);
    a->method().set(collector_, a, method.word());
    for (uint32_t i = 0; i < count; ++i) a->arg(i).set(collector_, a, at(intervalIndex + 1 + int32_t(i)).word());
  }
  auto* timer = new (collector_) Script2IntervalTimer(this, double(ms), selector == 0, nullptr, creator, handle, a);
  const int32_t id = timers_->addTimer(timer);
  // An id of 0 means the manager did not take the timer, so it is deleted here.
  if (id == 0) {
    gcDelete(timer);
    return Script2Value();
  }
  return Script2Value::fromInt(rt, id);
}

}  // namespace tq
