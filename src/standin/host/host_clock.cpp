#include "standin/host/host_clock.h"

#include <chrono>

namespace tq::standin::host {

int64_t realMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

BusyToken::BusyToken(HostClock& clock) : clock_(&clock) { clock.acquireBusy(); }

BusyToken& BusyToken::operator=(BusyToken&& other) noexcept {
  if (this != &other) {
    release();
    clock_ = other.clock_;
    other.clock_ = nullptr;
  }
  return *this;
}

void BusyToken::release() {
  if (clock_) {
    clock_->releaseBusy();
    clock_ = nullptr;
  }
}

void HostClock::reset(ClockMode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
  virtualNow_ = 0;
  realOrigin_ = realMicros();
  changed_.notify_all();
}

ClockMode HostClock::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

int64_t HostClock::nowMicros() const {
  std::lock_guard lock(mutex_);
  if (mode_ == ClockMode::Virtual) return virtualNow_;
  return realMicros() - realOrigin_;
}

int HostClock::busyCount() const {
  std::lock_guard lock(mutex_);
  return busy_;
}

void HostClock::acquireBusy() {
  std::lock_guard lock(mutex_);
  ++busy_;
}

void HostClock::addStop(int64_t t) {
  std::lock_guard lock(mutex_);
  if (mode_ == ClockMode::Virtual) stops_.insert(t);
}

void HostClock::removeStop(int64_t t) {
  std::lock_guard lock(mutex_);
  auto at = stops_.find(t);
  if (at == stops_.end()) return;
  stops_.erase(at);
  changed_.notify_all();
}

void HostClock::releaseBusy() {
  std::lock_guard lock(mutex_);
  --busy_;
  changed_.notify_all();
}

void HostClock::notify() {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

void HostClock::advanceTo(int64_t t) {
  std::lock_guard lock(mutex_);
  if (mode_ == ClockMode::Virtual && t > virtualNow_) {
    virtualNow_ = t;
    changed_.notify_all();
  }
}

bool HostClock::waitUntil(int64_t deadline, bool mayAdvance, const std::function<bool()>& woken) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (woken && woken()) return true;
    if (mode_ == ClockMode::Virtual) {
      if (virtualNow_ >= deadline) return false;
      if (mayAdvance && busy_ == 0) {
        // A stop before the deadline: time moves to it, then waits for its
        // owner (who is due there) to act and let it go.
        const int64_t stop = stops_.empty() ? kNoDeadline : *stops_.begin();
        if (stop < deadline) {
          if (stop > virtualNow_) {
            virtualNow_ = stop;
            changed_.notify_all();
          }
          changed_.wait(lock);
          continue;
        }
        if (deadline != kNoDeadline) {
          virtualNow_ = deadline;
          changed_.notify_all();
        }
        return false;
      }
      changed_.wait(lock);
    } else {
      int64_t now = realMicros() - realOrigin_;
      if (now >= deadline) return false;
      if (deadline == kNoDeadline) {
        changed_.wait(lock);
      } else {
        changed_.wait_for(lock, std::chrono::microseconds(deadline - now));
      }
    }
  }
}

bool HostClock::waitHolding(int64_t deadline, const std::function<bool()>& woken, BusyToken* token) {
  std::unique_lock lock(mutex_);
  if (mode_ != ClockMode::Virtual) {
    lock.unlock();
    token->release();
    if (waitUntil(deadline, false, woken)) return true;
    *token = busy();
    return false;
  }
  // The deadline is a stop of this waiter's own while it waits.
  auto hold = stops_.insert(deadline);
  // A token held from the last turn goes only now that the stop is in.
  if (token->clock_ == this) {
    token->clock_ = nullptr;
    --busy_;
  }
  changed_.notify_all();
  for (;;) {
    if (woken && woken()) {
      stops_.erase(hold);
      changed_.notify_all();
      return true;
    }
    if (virtualNow_ >= deadline) {
      stops_.erase(hold);
      // Taken under the lock, before the main loop can look again.
      ++busy_;
      token->clock_ = this;
      return false;
    }
    changed_.wait(lock);
  }
}

HostClock& hostClock() {
  // Never destroyed: a connect thread that outlives its connection (it is
  // never cancelled) may let go of its busy token while the process exits.
  static HostClock* clock = new HostClock();
  return *clock;
}

}  // namespace tq::standin::host
