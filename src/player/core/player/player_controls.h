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
// call; the list is under its own lock. It holds at most 31 threads: a
// thread that registers when it is full is not held (nor suspended) and
// its leaving changes nothing; registering costs no memory beyond the
// table however often it is asked.
class PlayerThreadList final : public ThreadRegistry {
 public:
  static constexpr size_t kCapacity = 31;
  void addThread(ThreadControl* thread) override;
  // Removes the first entry of the thread and closes the gap.
  void removeThread(ThreadControl* thread) override;
  bool contains(const ThreadControl* thread);
  void suspendAll();
  void resumeAll();
  size_t size();

 private:
  std::mutex lock_;
  ThreadControl* threads_[kCapacity] = {};  // not owned
  size_t count_ = 0;
};

// The index of `value` in the ascending list, or the one's complement of
// the place it would be inserted at.
int32_t sortedIndexOf(const int32_t* list, uint32_t count, int32_t value);

// The capacity a growable array of `capacity` takes to hold `wanted`
// elements: `wanted` from nothing, else 2c x (1 + wanted / 2c); an array
// that already holds them keeps its capacity. Saturates at UINT32_MAX.
uint32_t grownCapacity(uint32_t capacity, uint32_t wanted);

}  // namespace tq
