/*
 * Turns numbered player events into changes of a player's state bits and into pause, throttle and
 * video calls on that player. An event enters through onEvent, which picks one handler. The bit
 * handlers act only when their bit really changes, and they write it before calling pauseIfNeeded
 * or resumeIfAllowed, because those two decide from the stored bits alone. The player holds all of
 * that state; the listener itself keeps just its globals pointer and a report counter.
 */
#include "player/core/player/player_state_listener.h"

#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"

namespace tq {

void removeLifecycleListener(PlainPointerList& list, const void* listener) {
  const uint32_t at = list.indexOf(reinterpret_cast<uint64_t>(listener));
  if (at == 0xFFFFFFFFu) return;
  list.removeAt(at);
  list.checkIntegrity();
  // For example, a list of capacity 16 whose single entry was removed drops to capacity 4 and can
  // be filled again.
  if (list.isEmpty()) list.clear();
}

PlayerStateListener& PlayerStateListener::forGlobals(CoreGlobals& globals) {
  // The lock spans both the lookup and the store, so two threads making the first call cannot each
  // create a listener.
  MutexLocker hold(&globals.lock());
  auto* listener = static_cast<PlayerStateListener*>(globals.service(GlobalsSlot::kPlayerStateListener));
  if (!listener) {
    auto made = std::make_unique<PlayerStateListener>(&globals);
    // The raw pointer is taken before the move, which leaves `made` null; from then on the globals
    // own the listener.
    listener = made.get();
    globals.setService(GlobalsSlot::kPlayerStateListener, std::move(made));
  }
  return *listener;
}

void PlayerStateListener::onEvent(CorePlayer& p, int type) {
  switch (type) {
    case kBackground: background(p); break;
    case kForeground: foreground(p); break;
    case kOffscreen: offscreen(p); break;
    case kOnscreen: onscreen(p); break;
    case kForcedPause: forcedPause(p); break;
    case kForcedResume: forcedResume(p); break;
    case kPauseEvent: pauseEvent(p); break;
    case kResumeEvent: resumeEvent(p); break;
    default: break;
  }
}

void PlayerStateListener::pauseIfNeeded(CorePlayer& p) {
  uint32_t bits = p.stateBits();
  if (bits & (CorePlayer::kForcedPaused | CorePlayer::kInBackground)) {
    if (!p.isPaused()) {
      p.stopVideoPlayback();
      p.pause();
    }
  } else if ((bits & CorePlayer::kOffscreen) && !p.keepRunning() && p.fullRateCount() <= 0 &&
             p.soundCount() <= 0) {
    p.pause();
  }
}

// Callers clear their own bit first, so the bit tested here is the other reason to stay paused.
// After forced pause, background and forced resume, kInBackground is still set and the player
// stays paused until foreground.
void PlayerStateListener::resumeIfAllowed(CorePlayer& p) {
  if (p.stateBits() & (CorePlayer::kForcedPaused | CorePlayer::kInBackground)) return;
  if (p.isPaused()) {
    p.restartVideoPlayback();
    p.resume();
  }
}

void PlayerStateListener::reportActivity() {
  ++activityReports_;
  globals_->updatePowerState();
}

void PlayerStateListener::forcedPause(CorePlayer& p) {
  if (!(p.stateBits() & CorePlayer::kForcedPaused)) {
    globals_->logMessage(kLogPlayerLifeEvents, "Player forced to pause [%s]\r\n", p.movieName().c_str());
    p.setStateBit(CorePlayer::kForcedPaused, true);
    // If the player is already paused, this stops and pauses nothing again, but the display
    // resources are still released below.
    pauseIfNeeded(p);
    p.releaseDisplayResources();
  }
  reportActivity();
}

void PlayerStateListener::forcedResume(CorePlayer& p) {
  if (p.stateBits() & CorePlayer::kForcedPaused) {
    globals_->logMessage(kLogPlayerLifeEvents, "Player forced to resume [%s]\r\n", p.movieName().c_str());
    p.setStateBit(CorePlayer::kForcedPaused, false);
    resumeIfAllowed(p);
  }
  reportActivity();
}

void PlayerStateListener::background(CorePlayer& p) {
  if (!(p.stateBits() & CorePlayer::kInBackground)) {
    globals_->logMessage(kLogPlayerLifeEvents, "Player in background [%s]\r\n", p.movieName().c_str());
    p.setStateBit(CorePlayer::kInBackground, true);
    pauseIfNeeded(p);
    p.releaseDisplayResources();
  }
  reportActivity();
}

void PlayerStateListener::foreground(CorePlayer& p) {
  if (p.stateBits() & CorePlayer::kInBackground) {
    globals_->logMessage(kLogPlayerLifeEvents, "Player in foreground [%s]\r\n", p.movieName().c_str());
    p.setStateBit(CorePlayer::kInBackground, false);
    resumeIfAllowed(p);
  }
  reportActivity();
}

void PlayerStateListener::offscreen(CorePlayer& p) {
  if (!(p.stateBits() & CorePlayer::kOffscreen)) {
    globals_->logMessage(kLogPlayerLifeEvents, "Player offscreen [%s]\r\n", p.movieName().c_str());
    p.setStateBit(CorePlayer::kOffscreen, true);
    // With one sound playing and no override the player keeps its full rate, yet its video
    // playback still stops.
    if (p.soundCount() < 1 || p.throttleDespiteActivity()) p.throttle();
    p.stopVideoPlayback();
  }
  reportActivity();
}

void PlayerStateListener::onscreen(CorePlayer& p) {
  if (p.stateBits() & CorePlayer::kOffscreen) {
    globals_->logMessage(kLogPlayerLifeEvents, "Player back onscreen [%s]\r\n", p.movieName().c_str());
    p.setStateBit(CorePlayer::kOffscreen, false);
    p.unthrottle();
    p.restartVideoPlayback();
  }
}

// Sets no state bit, so isPaused() is the only guard against repeats.
void PlayerStateListener::pauseEvent(CorePlayer& p) {
  if (!p.isPaused()) {
    globals_->logMessage(kLogPlayerLifeEvents, "Player kEventPlayerPause event [%s]\r\n",
                         p.movieName().c_str());
    p.stopVideoPlayback();
    p.pause();
    p.releaseDisplayResources();
  }
  reportActivity();
}

void PlayerStateListener::resumeEvent(CorePlayer& p) {
  if (p.isPaused()) {
    globals_->logMessage(kLogPlayerLifeEvents, "Player kEventPlayerResume event [%s] non selective \r\n",
                         p.movieName().c_str());
    // Under a forced pause or in the background the event is logged, but the player stays paused.
    resumeIfAllowed(p);
  }
  reportActivity();
}

}  // namespace tq
