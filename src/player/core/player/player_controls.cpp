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
// Turns player state changes into calls on the platform, the net service, the screen and script,
// tolerating the absence of the first three. Entering or leaving the throttle stops the platform
// timer, restarts it at another interval and tells script the new rate. Timer, cursor and throttle
// calls each record their state in the player, so a repeated call can be ignored or answered from
// it. The thread list is guarded by its own lock, while the argument, search and growth helpers
// keep no state.
bool parseBooleanArgument(std::string_view text) {
  const std::string copy(text);
  double number = 0;
  if (script2::decimalTextToNumber(copy.c_str(), &number, false)) return number != 0;
  // A NUL inside the text would end the C-string comparison early, so "true", NUL, "x" would
  // otherwise read as true.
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
  // Script hears "throttle" before the timer changes; on leaving, it hears "resume" only after the
  // normal interval is back.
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

// Returns whether a platform timer runs. A timer already running is kept: only the interval, frame
// count and stamps are renewed. The interval is stored even when the platform refuses.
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
    // A deferred hide leaves cursorHidden_ and the platform untouched; a later show drops the
    // pending request.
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
  // The root keeps the weak reference itself alive, not the target, so a collected target reads as
  // null.
  GCWeakRef* w = gcGetWeakRef(object);
  if (!keyboardTarget_) keyboardTarget_ = std::make_unique<GCRoot<GCWeakRef>>(collector_, w);
  else *keyboardTarget_ = w;
}

void PlayerThreadList::addThread(ThreadControl* thread) {
  std::lock_guard<std::mutex> hold(lock_);
  if (count_ < kCapacity) threads_[count_++] = thread;
}

void PlayerThreadList::removeThread(ThreadControl* thread) {
  std::lock_guard<std::mutex> hold(lock_);
  for (size_t i = 0; i < count_; ++i) {
    if (threads_[i] != thread) continue;
    // Shifting keeps registration order. A thread added twice holds two slots and needs two
    // removals.
    for (size_t j = i + 1; j < count_; ++j) threads_[j - 1] = threads_[j];
    threads_[--count_] = nullptr;
    return;
  }
}

bool PlayerThreadList::contains(const ThreadControl* thread) {
  std::lock_guard<std::mutex> hold(lock_);
  for (size_t i = 0; i < count_; ++i)
    if (threads_[i] == thread) return true;
  return false;
}

void PlayerThreadList::suspendAll() {
  std::lock_guard<std::mutex> hold(lock_);
  // Only marks the threads; it does not wait for them to stop.
  for (size_t i = 0; i < count_; ++i) threads_[i]->markForSuspending();
}

void PlayerThreadList::resumeAll() {
  std::lock_guard<std::mutex> hold(lock_);
  for (size_t i = 0; i < count_; ++i) threads_[i]->resume();
}

size_t PlayerThreadList::size() {
  std::lock_guard<std::mutex> hold(lock_);
  return count_;
}

int32_t sortedIndexOf(const int32_t* list, uint32_t count, int32_t value) {
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (list[mid] < value) lo = mid + 1;
    else if (list[mid] > value) hi = mid;
    else return int32_t(mid);
  }
  // The complement is always negative, so a miss cannot be taken for index 0. Searching {-5, 0, 3,
  // 3, 9, 100} for 50 ends with lo = 5 and returns -6.
  return ~int32_t(lo);
}

uint32_t grownCapacity(uint32_t capacity, uint32_t wanted) {
  if (wanted <= capacity) return capacity;
  if (capacity == 0) return wanted;
  const uint64_t twice = uint64_t(capacity) * 2;
  // Computed in 64 bits so doubling cannot wrap. Capacity 4 with 20 wanted gives 8 * (1 + 2) = 24.
  const uint64_t grown = twice * (1 + wanted / twice);
  return grown > UINT32_MAX ? UINT32_MAX : uint32_t(grown);
}

}  // namespace tq
