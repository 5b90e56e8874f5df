/*
 * A background thread repeatedly tests a script deadline held in a shared block and asks the core
 * for an interrupt once it has passed. Each pass of the loop tests the deadline, works out the
 * next wake, publishes it and sleeps. Code that arms a deadline compares it with that published
 * wake and signals only if the thread would sleep past it. One lock guards the deadline and core
 * link, the other stop and hold.
 */
#include "player/script/script_watchdog.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "platform/time/clock.h"
#include "vm/exec/debug/sampler.h"
#include "player/core/player/player_time.h"
#include "vm/core/errors/call_stack.h"

namespace tq {

bool watchdogDeadlinePassed(const WatchdogDeadline& d, int32_t now) {
  // Strictly later: with a deadline of 500, a reading of 500 has not passed and 501 has.
  return d.armed && !d.suspended && playerTimeDiff(now, d.deadline) > 0;
}

int32_t watchdogRealClock() {
  return timerMillisecondsFromElapsed(systemClockSource().monotonicMicroseconds());
}

bool watchdogCheck(WatchdogBlock& block) {
  std::lock_guard<std::recursive_mutex> hold(block.lock);
  if (!block.core || block.disabled.load()) return false;
  // A profiling session's script runs as long as it needs.
  if (block.sampler && block.sampler->sampling()) return false;
  if (!block.times.armed || block.times.suspended) return false;
  if (!watchdogDeadlinePassed(block.times, block.clock())) return false;
  // A pending safepoint request keeps the reason as its deferred one.
  block.core->requestInterrupt(kScriptTimeout);
  // The deadline stays armed here, so later wakes request again until it is changed.
  block.requests.fetch_add(1);
  return true;
}

void ScriptWatchdog::noticeArmed(WatchdogBlock& block) {
  std::lock_guard<std::recursive_mutex> hold(block.lock);
  // With a wake due at 1050, a deadline of 1080 needs no signal, but one of 1020 does.
  if (block.timed.load() && !block.times.suspended &&
      playerTimeDiff(block.times.deadline, block.wakeAt.load()) >= 0)
    return;
  block.armings.fetch_add(1);
  block.control.notify_all();
}

ScriptWatchdog::ScriptWatchdog(std::shared_ptr<WatchdogBlock> block, int32_t periodMs)
    : block_(std::move(block)) {
  thread_ = std::thread(body, block_, periodMs);
}

ScriptWatchdog::~ScriptWatchdog() {
  {
    // Resume first: a thread held at its suspend point must see the stop.
    std::lock_guard<std::mutex> hold(block_->controlLock);
    block_->held = false;
    block_->stop = true;
  }
  block_->control.notify_all();
  // The thread takes the block's `lock` on each pass, so a caller holding it here could deadlock.
  if (thread_.joinable()) thread_.join();
}

void ScriptWatchdog::hold(bool on) {
  {
    std::lock_guard<std::mutex> hold(block_->controlLock);
    block_->held = on;
  }
  block_->control.notify_all();
}

void ScriptWatchdog::body(std::shared_ptr<WatchdogBlock> block, int32_t periodMs) {
  pthread_setname_np(pthread_self(), "ScriptTimeout");
  std::unique_lock<std::mutex> control(block->controlLock);
  while (!block->stop) {
    control.unlock();
    // Read before the deadline is examined, so an arming during this pass ends the wait below.
    const uint32_t armings = block->armings.load();
    watchdogCheck(*block);
    // The next wake: a period, or just past an armed deadline due sooner.
    int32_t waitMs = periodMs;
    {
      std::lock_guard<std::recursive_mutex> hold(block->lock);
      const WatchdogDeadline& t = block->times;
      const int32_t now = block->clock ? block->clock() : 0;
      if (block->core && t.armed && !t.suspended && block->clock) {
        const int32_t left = playerTimeDiff(t.deadline, now);
        // The extra millisecond satisfies the strict test: with 30 left it sleeps 31. An overdue
        // deadline gives 1.
        waitMs = std::max(1, std::min(periodMs, left + 1));
      }
      block->wakeAt.store(playerTimeAdd(now, waitMs));
      block->timed.store(bool(block->clock));
    }
    control.lock();
    ++block->wakes;
    block->control.notify_all();
    if (block->control.wait_for(control, std::chrono::milliseconds(waitMs),
                                [&] { return block->stop || block->armings.load() != armings; }))
      if (block->stop) break;
    // The suspend point.
    if (block->held) {
      block->parked = true;
      block->control.notify_all();
      // No deadline is tested while parked; release leads straight to a new check.
      block->control.wait(control, [&] { return block->stop || !block->held; });
      block->parked = false;
    }
  }
}

}  // namespace tq
