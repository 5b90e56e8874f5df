// Activity counters, idle and background throttling, platform events and
// the render hold of a player.
#include <cmath>
#include <cstring>

#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/player_controls.h"
#include "player/core/player/sampler_frame.h"
#include "player/core/runtime/telemetry_span.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq {
namespace {
constexpr int32_t kFullRatePeriodMs = 20;
}  // namespace

// The lock makes the test for zero and the subtraction one step, so two releases at once cannot
// take the counter below zero. New activity ends the idle throttle before it is counted. The power
// state is updated only after the lock is released.
void CorePlayer::adjustActivityCounter(std::atomic<int32_t>& counter, bool increment) {
  {
    std::lock_guard<std::mutex> hold(activityLock_);
    if (increment) {
      if (idleThrottled_) setIdleThrottle(0);
      counter.fetch_add(1);
    } else if (counter.load() > 0) {
      counter.fetch_sub(1);
    }
  }
  globals_->updatePowerState();
}

// The interval is stored first because restartFrameTimer() is not given one. Without a platform it
// is only stored.
void CorePlayer::restartFrameTimerAt(int32_t intervalMs) {
  frameTimerIntervalMs_ = intervalMs;
  if (platform_) platform_->restartFrameTimer();
}

// Clamps the rate to 0.01 up to 1000: zero, negative and NaN become 0.01, infinity becomes 1000.
// The test is written as a negation because each ordered comparison with NaN is false, so "rate <=
// 0" would let it through.
void CorePlayer::setRootFrameRate(double rate) {
  LoadedMovie* m = rootTimeline();
  if (!m) return;
  if (!(rate > 0)) rate = 0.01;  // NaN included
  else if (rate >= 1000) rate = 1000;
  m->setFrameRate(rate);
  // A throttle or override has set its own timer interval, so the timer is left alone then; the
  // movie still takes the new rate.
  if (!backgroundThrottled_ && !idleThrottled_ && framePeriodOverride_ == 0) restartFrameTimerAt(int32_t(framePeriod()));
}

// Only "resume" is filtered: the sequence throttle, resume, resume sends two events, while a
// repeated "throttle" goes out again. Without event delivery the flag stays as it was.
void CorePlayer::broadcastThrottle(const char* state, double rate) {
  if (!eventDelivery_ || !state) return;
  // A "resume" answers the throttle or pause before it (and the start, where
  // the flag is set): repeated ones are dropped.
  if (std::strcmp(state, "resume") != 0) {
    throttleActive_ = true;
  } else {
    if (!throttleActive_) return;
    throttleActive_ = false;
  }
  PlayerEventRecord e;
  e.type = "throttle";
  e.state = state;
  e.frameRate = rate;
  // The sampler's name for this dispatch keeps its historic spelling.
  PlayerSamplerFrame sampled(*this, "[thottleEvent]");
  eventDelivery_->broadcast(e);
}

void CorePlayer::dispatchStageEvent(void* stageRoot, const char* type) {
  if (!scriptCore_ || !eventDelivery_ || !stageRoot || !type) return;
  // The sampler frame and the span are locals declared before the dispatch, so both are alive
  // until the listeners have returned.
  PlayerSamplerFrame sampled(*this, "[stageEvent]");
  PlayerTelemetrySpan timed(telemetry(), ".player.stage");
  PlayerEventRecord e;
  e.type = type;
  eventDelivery_->dispatchPath(stageRoot, e);
}

void CorePlayer::onStageResize(void* stageRoot) {
  dispatchStageEvent(stageRoot, "resize");
  // Newer content hears the stage's "render" at once, so that what its
  // resize listeners asked for is drawn with the new size.
  LoadedMovie* root = rootTimeline();
  // The version is asked for only once the frame header has been read; version 12 is the first to
  // get the extra event.
  if (root && root->frameHeaderRead() && root->movieVersion() > 11) dispatchRenderEvent(stageRoot);
}

void CorePlayer::dispatchRenderEvent(void* stageRoot) {
  if (!eventDelivery_ || !stageRoot) return;
  PlayerSamplerFrame sampled(*this, "[renderEvent]");
  PlayerTelemetrySpan timed(telemetry(), ".player.render");
  eventDelivery_->dispatchRender(stageRoot);
}

void CorePlayer::dispatchFullScreenEvent(void* stageRoot, bool fullScreen, bool interactive) {
  if (!scriptCore_ || !eventDelivery_ || !stageRoot) return;
  PlayerSamplerFrame sampled(*this, "[fullScreenEvent]");
  PlayerTelemetrySpan timed(telemetry(), ".player.fullscreen");
  PlayerEventRecord e;
  e.type = "fullScreen";
  e.fullScreen = fullScreen;
  e.interactive = interactive;
  eventDelivery_->dispatchPath(stageRoot, e);
}

// Counts the request first, then decides from the new count. A movie at 24 frames a second has a
// period of about 41 ms, so a request overrides it with 20 ms; the last release clears the
// override and returns the timer to the movie's own period.
void CorePlayer::changeFullRateRequests(bool increment) {
  adjustActivityCounter(activity1_, increment);
  int32_t count = activity1_.load();
  if (count > 0) {
    // A movie at 50 frames a second or faster needs no override.
    if (int32_t(std::floor(framePeriod())) <= kFullRatePeriodMs) return;
    framePeriodOverride_ = kFullRatePeriodMs;
  } else {
    if (framePeriodOverride_ == 0) return;
    framePeriodOverride_ = 0;
  }
  restartFrameTimerAt(framePeriodOverride_ ? framePeriodOverride_ : int32_t(framePeriod()));
}

// The counter changes last, so the tests see the count before this call. On a release, a count of
// 1 therefore means the last sound is ending, and the player throttles if a state bit is set; with
// a count of 2 another sound still holds the rate.
void CorePlayer::changeSoundActivity(bool on) {
  if (on && backgroundThrottled_) {
    unthrottleFromBackground();
  } else if (!on && activity2_.load() <= 1 && stateBits_ != 0 && !backgroundThrottled_) {
    throttleForBackground();
  }
  adjustActivityCounter(activity2_, on);
}

void CorePlayer::throttleForBackground() {
  if (backgroundThrottled_) return;
  // Listeners hear of the throttle before the flag is set and the timer slowed. If one changes the
  // frame rate and so restarts the timer, the throttled interval set below still wins.
  broadcastThrottle("throttle", kThrottledFrameRate);
  backgroundThrottled_ = true;
  restartFrameTimerAt(kThrottledFramePeriodMs);
}

void CorePlayer::unthrottleFromBackground() {
  if (!backgroundThrottled_) return;
  // Cleared before the broadcast, so that a listener's setRootFrameRate() is no longer held back
  // by this throttle. The event carries the root movie's rate, or 0 without a root.
  backgroundThrottled_ = false;
  restartFrameTimerAt(int32_t(framePeriod()));
  LoadedMovie* m = rootTimeline();
  broadcastThrottle("resume", m ? m->frameRate() : 0);
}

// Mode 1 enters the idle throttle and mode 0 leaves it; other values do nothing. A movie whose
// period is already as long as the throttled one is left alone.
void CorePlayer::setIdleThrottle(int32_t mode) {
  if (framePeriod() >= kThrottledFramePeriodMs) return;
  if (mode == 1) {
    // Either activity counter above zero keeps the player at full rate. The other half of this
    // rule is in adjustActivityCounter(), which leaves the throttle when activity begins.
    if (idleThrottled_ || activity1_.load() >= 1 || activity2_.load() >= 1) return;
    broadcastThrottle("throttle", kThrottledFrameRate);
    idleThrottled_ = true;
    restartFrameTimerAt(kThrottledFramePeriodMs);
  } else if (mode == 0) {
    if (!idleThrottled_) return;
    idleThrottled_ = false;
    restartFrameTimerAt(int32_t(framePeriod()));
    LoadedMovie* m = rootTimeline();
    broadcastThrottle("resume", m ? m->frameRate() : 0);
  }
}

void CorePlayer::handlePlatformEvent(int32_t number, const void* data) {
  switch (number) {
    case 3:
      suspended_ = true;
      // Suspending slows the timer only for an offscreen player. Event 4 clears the suspended flag
      // alone and leaves such a throttle in place.
      if (stateBits_ & kOffscreen) throttleForBackground();
      return;
    case 4:
      suspended_ = false;
      return;
    case 9:
      // The script-2 capabilities object is not wired to the player yet;
      // without a root URL nothing changes either way.
      return;
    case 13:
      // Without data the resume is meant for the whole player: it acts only if paused, but the
      // power state is updated either way. With data the event is passed on like the others.
      if (!data) {
        if (paused_) {
          globals_->logMessage(kLogPlayerLifeEvents, "Player kEventPlayerResume event [%s] non selective \r\n",
                               movieName().c_str());
          // Net streams and timelines hear of the resume once they keep
          // pause state of their own (video and sound layers).
          resume();
        }
        globals_->updatePowerState();
        return;
      }
      handlePlayerEvent(number);
      return;
    default:
      // Event 9 has a case of its own above, so this range passes on 5 to 8 and 10 to 12.
      if (number >= 5 && number <= 12) handlePlayerEvent(number);
      return;
  }
}

void CorePlayer::addBroadcastListener(BroadcastList list, void* dispatcher) {
  if (broadcastListeners_) broadcastListeners_->get()->add(list, dispatcher);
}

void CorePlayer::removeBroadcastListener(BroadcastList list, void* dispatcher) {
  if (broadcastListeners_) broadcastListeners_->get()->remove(list, dispatcher);
}

// Without a listener table nothing is written to out, so the caller finds it as it was passed in.
void CorePlayer::copyBroadcastListeners(BroadcastList list, PointerList<void>& out) const {
  if (broadcastListeners_) broadcastListeners_->get()->copy(list, out);
}

// A player blocked for entry is shut down instead, and its active state does not change. Otherwise
// the flag is set before the event goes out, so listeners see the new state, and it is set even
// when there is no script core to tell.
void CorePlayer::setActive(bool active) {
  if (quitSent_) return;
  if (isBlockedForEntry()) {
    shutdownInsideVm();
    return;
  }
  auto run = [&] {
    active_ = active;
    if (scriptCore_ && eventDelivery_) {
      PlayerEventRecord e;
      e.type = active ? "activate" : "deactivate";
      PlayerSamplerFrame sampled(*this, "[activateEvent]");
      eventDelivery_->broadcast(e);
    }
    // (Deactivating clears the stage's keyboard focus once the stage
    // exists.)
  };
  // Inside an open entry the work runs directly; otherwise playerEntry() opens one around it.
  if (openEntries_ > 0)
    run();
  else
    playerEntry(this, kCallbackEntry, run);
}

// Zero takes a hold and any other value releases one: the flags 0, 0, 1 leave one hold. A release
// without a hold is ignored, so the count stays at zero or above.
void CorePlayer::adjustRenderHold(int32_t flag) {
  if (flag == 0)
    ++renderHolds_;
  else if (renderHolds_ > 0)
    --renderHolds_;
}

}  // namespace tq
