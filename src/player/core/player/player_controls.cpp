// The player's frame-timer start, partial-visibility throttle, streamed
// media pause, cursor and keyboard target.
#include "player/core/player/player_controls.h"

#include <string>

#include "gc/collector/gc_object.h"
#include "platform/text/cstring_helpers.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/player_net_service.h"
#include "player/movie/timeline/loaded_movie.h"
#include "script2/numbers/number_text.h"

namespace tq {
bool parseBooleanArgument(std::string_view text) {
  const std::string copy(text);
  double number = 0;
  if (script2::decimalTextToNumber(copy.c_str(), &number, false)) return number != 0;
  if (copy.find('\0') != std::string::npos) return false;
  return equalsNoCase(copy.c_str(), "true") || equalsNoCase(copy.c_str(), "yes");
}

void CorePlayer::releaseDisplayResources() {
  ++displayReleases_;
  if (screen_) screen_->releaseRenderResources();
}

void CorePlayer::setMediaPaused(bool paused) {
  if (netService_) netService_->setMediaPaused(paused);
}

void CorePlayer::enterThrottle() {
  if (frameThrottled_) return;
  broadcastThrottle("throttle", kThrottledFrameRate);
  frameThrottled_ = true;
  if (platform_) platform_->stopFrameTimer();
  restartFrameTimerAt(kThrottledFramePeriodMs);
}

void CorePlayer::leaveThrottle() {
  if (!frameThrottled_) return;
  frameThrottled_ = false;
  if (platform_) platform_->stopFrameTimer();
  restartFrameTimerAt(int32_t(framePeriod()));
  LoadedMovie* m = rootTimeline();
  broadcastThrottle("resume", m ? m->frameRate() : 0);
}

bool CorePlayer::startFrameTimer(int32_t intervalMs) {
  if (intervalMs < 2) intervalMs = 1;
  if (telemetry_ && telemetry_->active()) telemetry_->metric(".starttimer", intervalMs);
  frameTimerIntervalMs_ = intervalMs;
  timerFrames_ = 0;
  timerStamps_[0] = timerStamps_[1] = 0;
  bool running = platformTimers_ > 0;
  if (!running && platform_ && platform_->restartFrameTimer()) {
    ++platformTimers_;
    running = true;
  }
  timerStamps_[0] = timerStamps_[1] = currentTime();
  return running;
}

bool CorePlayer::setCursorVisible(bool visible) {
  const bool wasVisible = !cursorHidden_;
  if (!visible && cursorChangesDeferred_) {
    cursorRequestPending_ = true;
    return wasVisible;
  }
  cursorRequestPending_ = false;
  cursorHidden_ = !visible;
  // Headless and on this platform there is no window cursor of its own:
  // the request itself is what the platform shows.
  if (platform_) platform_->setCursorVisible(visible);
  return wasVisible;
}

void* CorePlayer::keyboardTarget() const {
  return keyboardTarget_ && keyboardTarget_->get() ? keyboardTarget_->get()->get() : nullptr;
}

void CorePlayer::setKeyboardTarget(void* object) {
  if (!object) {
    keyboardTarget_.reset();
    return;
  }
  GCWeakRef* w = gcGetWeakRef(object);
  if (!keyboardTarget_) keyboardTarget_ = std::make_unique<GCRoot<GCWeakRef>>(collector_, w);
  else *keyboardTarget_ = w;
}

void PlayerThreadList::addThread(ThreadControl* thread) {
  std::lock_guard<std::mutex> hold(lock_);
  threads_.push_back(thread);
}

void PlayerThreadList::removeThread(ThreadControl* thread) {
  std::lock_guard<std::mutex> hold(lock_);
  std::erase(threads_, thread);
}

void PlayerThreadList::suspendAll() {
  std::lock_guard<std::mutex> hold(lock_);
  for (ThreadControl* t : threads_) t->markForSuspending();
}

void PlayerThreadList::resumeAll() {
  std::lock_guard<std::mutex> hold(lock_);
  for (ThreadControl* t : threads_) t->resume();
}

size_t PlayerThreadList::size() {
  std::lock_guard<std::mutex> hold(lock_);
  return threads_.size();
}

}  // namespace tq
