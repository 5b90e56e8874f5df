/*
 * Keeps players in a slot array that is dense until a removal leaves a hole; limit() then widens
 * scans from count_ to the whole array. Walks raise depth_, which holds off compaction so that
 * their indices stay valid, and the outermost walk compacts as it ends.
 */
#include "player/core/globals/player_registry.h"

#include <algorithm>

#include "gc/heap/page_heap.h"

namespace tq {

PlayerRegistry::PlayerRegistry() { lock_.init(); }

PlayerRegistry::~PlayerRegistry() { lock_.destroy(); }

void PlayerRegistry::add(RegisteredPlayer* player) {
  MutexLocker lock(&lock_);
  if (holes_ && depth_ == 0) compact();
  if (count_ == slots_.size()) {
    if (slots_.size() + 4 >= kMaxSlots) heapOutOfMemory();
    slots_.resize(slots_.size() + 4, nullptr);
  }
  // Holes remain here only while a walk runs. count_ is below the slot count, so find meets a
  // null; a player put in a slot the walk has passed may go unvisited.
  if (holes_) {
    *std::find(slots_.begin(), slots_.end(), nullptr) = player;
  } else {
    slots_[count_] = player;
  }
  ++count_;
}

void PlayerRegistry::remove(RegisteredPlayer* player) {
  MutexLocker lock(&lock_);
  uint32_t end = limit();
  for (uint32_t i = 0; i < end; ++i) {
    if (slots_[i] != player) continue;
    slots_[i] = nullptr;
    if (resume_ == i) {
      uint32_t j = i + 1;
      while (j < slots_.size() && !slots_[j]) ++j;
      resume_ = j < slots_.size() ? j : 0;
    }
    --count_;
    // count_ is already lowered: of three dense players, removing slot 2 leaves no hole, removing
    // slot 0 does.
    if (i != count_) holes_ = true;
    return;
  }
}

bool PlayerRegistry::contains(RegisteredPlayer* player) {
  MutexLocker lock(&lock_);
  uint32_t end = limit();
  return player && std::find(slots_.begin(), slots_.begin() + end, player) != slots_.begin() + end;
}

uint32_t PlayerRegistry::count() {
  MutexLocker lock(&lock_);
  return count_;
}

void PlayerRegistry::compact() {
  // Remembered by pointer, since the moves below change its index.
  RegisteredPlayer* resumeAt = resume_ < slots_.size() ? slots_[resume_] : nullptr;
  uint32_t out = 0;
  for (uint32_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i]) continue;
    if (slots_[i] == resumeAt) resume_ = out;
    slots_[out++] = slots_[i];
  }
  std::fill(slots_.begin() + out, slots_.end(), nullptr);
  if (!resumeAt) resume_ = 0;
  holes_ = false;
}

PlayerRegistry::Walk::Walk(PlayerRegistry& r) : r_(r), index_(r.resume_), start_(r.resume_) {
  ++r_.depth_;
}

PlayerRegistry::Walk::~Walk() {
  if (--r_.depth_ == 0 && r_.holes_) r_.compact();
}

RegisteredPlayer* PlayerRegistry::Walk::next() {
  // From the resume position to the limit, then once from the start up to
  // where the walk began. Slots are read afresh each step: the walking
  // thread may add (regrow) or remove meanwhile.
  for (;;) {
    // With start_ 2 and limit 5 the order is 2, 3, 4, 0, 1; min covers a limit that fell below
    // start_ during the walk.
    uint32_t end = wrapped_ ? std::min(start_, r_.limit()) : r_.limit();
    if (index_ >= end) {
      if (wrapped_) return nullptr;
      wrapped_ = true;
      index_ = 0;
      continue;
    }
    if (RegisteredPlayer* p = r_.slots_[index_++]) return p;
  }
}

}  // namespace tq
