// Small services of the player's control family that need no player: the
// boolean reading of command and launch arguments, and the list of the
// player's threads that a pause suspends.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/threads/safe_thread.h"

namespace tq {

// A throttled player (in the background, idle, or partly visible) steps
// every 250 ms and tells script it runs at 4 frames a second.
inline constexpr int32_t kThrottledFramePeriodMs = 250;
inline constexpr double kThrottledFrameRate = 4;

// A decimal number (read leniently: trailing text is ignored) is true
// unless it is 0; otherwise "true" and "yes" in any ASCII case are true and
// everything else false.
bool parseBooleanArgument(std::string_view text);

// The player's threads (shader workers and the like register when they
// start and leave when they end). A pause marks every one for suspending:
// each stops at its next suspend point until the resume. Any thread may
// call; the list is under its own lock.
class PlayerThreadList final : public ThreadRegistry {
 public:
  void addThread(ThreadControl* thread) override;
  void removeThread(ThreadControl* thread) override;
  void suspendAll();
  void resumeAll();
  size_t size();

 private:
  std::mutex lock_;
  std::vector<ThreadControl*> threads_;  // not owned
};

}  // namespace tq
