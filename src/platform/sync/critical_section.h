// Recursive locks that release themselves when a thread's work is aborted.
//
// Each lock counts the holds of its current holder. On the first counted hold
// it registers with the holder's current AbortFrame; the frame's abort
// unwinding then releases every hold still counted, so a lock is never left
// locked by an abandoned thread. Holds taken by a thread without a frame, or
// before the page heap exists, are not counted (nothing can abort them).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "platform/sync/abort_unwind.h"

namespace tq {

// The counting half: hold count and registration, no system calls.
class CountedCriticalSection : public AbortUnwindObject {
 public:
  // Drops any holds still counted and unregisters, without unlocking.
  ~CountedCriticalSection() override;

  // The abort's unwind operation: releases every counted hold.
  void unwind() override { releaseAll(); }
  void releaseAll();

  virtual void lock() = 0;
  virtual void unlock() = 0;

  // Locks, then counts the hold (registering on the first one).
  void enter();
  // Uncounts one hold (unregistering on the last one); never unlocks.
  void noteLeave();
  // noteLeave, then unlock.
  void leave();

  uint32_t holdCount() const { return count_; }

 private:
  uint32_t count_ = 0;
};

// The POSIX half: a recursive mutex. Whoever calls init() destroys it (TMutex,
// PlainCriticalSection, or an owner that initialises late).
class PlatformCriticalSection : public CountedCriticalSection {
 public:
  PlatformCriticalSection() = default;

  // 0 on success, else the failing call's POSIX error; a failed init leaves the
  // section non-blocking (lock and unlock do nothing) but still counting.
  int init();
  // When initialised: try-locks; on success unlocks and destroys the mutex.
  // Always marks the section uninitialised; returns the try-lock's error when
  // another thread held it (the mutex is then left alone).
  int destroy();

  void lock() override;
  void unlock() override;

  // The scope-exit form of leave(): releases the section a guard variable
  // holds; a null guard or null section is ignored.
  static void leaveGuard(PlatformCriticalSection* const* guard);

  bool initialised() const { return initialised_; }
  pthread_mutex_t* nativeHandle() { return &mutex_; }

 private:
  pthread_mutex_t mutex_{};
  bool initialised_ = false;
};

// A section that initialises in its constructor and destroys in its
// destructor. Subclasses add a condition variable for monitors.
class PlainCriticalSection : public PlatformCriticalSection {
 public:
  PlainCriticalSection() { init(); }
  ~PlainCriticalSection() override { destroy(); }
};

// The value-type lock that objects embed.
class TMutex {
 public:
  TMutex() { section_.init(); }
  ~TMutex() { section_.destroy(); }
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  void enter() { section_.enter(); }
  void leave() { section_.leave(); }
  PlatformCriticalSection* section() { return &section_; }

 private:
  PlatformCriticalSection section_;
};

// Holds a section for a block scope. During an abort's C++ unwinding its
// destructor releases its own hold normally, so the frame's catch site finds
// the section already unregistered (or with only the raw holds left).
class MutexLocker {
 public:
  explicit MutexLocker(PlatformCriticalSection* section) : section_(section) { section_->enter(); }
  explicit MutexLocker(TMutex& mutex) : MutexLocker(mutex.section()) {}
  ~MutexLocker() { section_->leave(); }
  MutexLocker(const MutexLocker&) = delete;
  MutexLocker& operator=(const MutexLocker&) = delete;

 private:
  PlatformCriticalSection* section_;
};

// Monitor helpers: the caller has entered the section; its hold count is left
// as it is. Milliseconds 0xFFFFFFFF wait without limit and return true;
// otherwise false only on time-out.
bool waitCondition(pthread_cond_t* cond, PlatformCriticalSection* section, uint32_t ms);
void signalCondition(pthread_cond_t* cond);
void broadcastCondition(pthread_cond_t* cond);

}  // namespace tq
