// The collector's locks (entry and roots): a short spin for the common
// uncontended or briefly held case, then the waiter sleeps on a futex. The
// entry lock is held while scripts run and the roots lock across a root
// walk, so a waiting thread must not keep a core busy.
#pragma once

#include <atomic>
#include <cstdint>

namespace tq {

class GCLock {
 public:
  bool tryLock() {
    uint32_t expected = 0;
    return state_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }
  void lock() {
    for (int i = 0; i < kSpins; ++i) {
      if (state_.load(std::memory_order_relaxed) == 0 && tryLock()) return;
      pause();
    }
    // 2 = held with (possible) sleepers: the unlock then wakes one.
    while (state_.exchange(2, std::memory_order_acquire) != 0)
      state_.wait(2, std::memory_order_relaxed);
  }
  void unlock() {
    if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
  }

 private:
  static constexpr int kSpins = 200;
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  std::atomic<uint32_t> state_{0};
};

}  // namespace tq
