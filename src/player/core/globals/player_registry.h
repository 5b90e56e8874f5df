// The registry of live players: slots that keep their order, holes left by
// removals during a walk, compaction once no walk runs.
//
// Every operation, walks included, holds the registry's recursive lock, so a
// walk on one thread never sees the slot array regrown or an entry removed by
// another thread. A removal on the walking thread itself (a player destroyed
// from inside the walk) only leaves a hole that the walk skips. Lock order:
// the globals lock before this one.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sync/critical_section.h"

namespace tq {

// What the globals ask of a registered player.
class RegisteredPlayer {
 public:
  virtual ~RegisteredPlayer() = default;
  virtual bool isPaused() const { return false; }
  virtual int32_t fullRateCount() const { return 0; }
  virtual int32_t soundCount() const { return 0; }
  // The kilobytes another player's telemetry counts for this one among the
  // other instances (its collector pages, byte arrays, tracked resources and
  // stream buffers), as last published by its own thread; any thread reads.
  virtual uint64_t memoryKilobytesForOthers() const { return 0; }
};

class PlayerRegistry {
 public:
  static constexpr uint32_t kMaxSlots = 1u << 29;

  PlayerRegistry();
  ~PlayerRegistry();
  PlayerRegistry(const PlayerRegistry&) = delete;
  PlayerRegistry& operator=(const PlayerRegistry&) = delete;

  void add(RegisteredPlayer* player);
  // Removing an absent player does nothing.
  void remove(RegisteredPlayer* player);
  bool contains(RegisteredPlayer* player);
  uint32_t count();

  // Visits every live player from the resume position, wrapping once, under
  // the lock; fn may remove players (holes) but the walk goes on.
  template <typename Fn>
  void forEach(Fn&& fn) {
    MutexLocker lock(&lock_);
    Walk walk(*this);
    while (RegisteredPlayer* p = walk.next()) fn(p);
  }

  // For tests: slots including holes, and whether holes are present.
  uint32_t capacity() const { return uint32_t(slots_.size()); }
  bool hasHoles() const { return holes_; }
  PlatformCriticalSection& lock() { return lock_; }

 private:
  class Walk {
   public:
    explicit Walk(PlayerRegistry& r);
    ~Walk();
    RegisteredPlayer* next();

   private:
    PlayerRegistry& r_;
    uint32_t index_;
    uint32_t start_;
    bool wrapped_ = false;
  };

  void compact();
  uint32_t limit() const { return holes_ ? uint32_t(slots_.size()) : count_; }

  PlatformCriticalSection lock_;
  uint32_t count_ = 0;
  std::vector<RegisteredPlayer*> slots_;
  int32_t depth_ = 0;
  bool holes_ = false;
  uint32_t resume_ = 0;
};

}  // namespace tq
