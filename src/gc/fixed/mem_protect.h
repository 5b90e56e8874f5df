// Memory-protection scopes: inside one, every FixedMalloc free on the thread
// is deferred until no word of the thread's stack (between the current
// position and the scope's stack base) points into the block, so a block
// still referenced from the stack or a register is never reused.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

class FixedMalloc;
struct MemProtectRecord;

// Opens a scope on the calling thread; stackBase null = threadStackBase().
// Nesting only counts; the stack base of the outermost scope holds.
void memProtectEnter(void* stackBase);
// Closes a scope; the outermost close frees every deferred block.
void memProtectLeave();
// Takes the thread's record out (frees in between are immediate) / puts it back.
void memProtectSuspend(MemProtectRecord** saved);
void memProtectResume(MemProtectRecord* saved);

namespace detail {
extern thread_local MemProtectRecord* t_memProtectRecord;
}
// True when the calling thread is inside a scope (on every free: inline).
inline bool memProtectActive() {
  return detail::t_memProtectRecord != nullptr;
}
// Queues a free on the thread's record (the caller checked memProtectActive).
void memProtectDefer(void* block, size_t size, FixedMalloc* owner);
// Blocks currently deferred on the calling thread.
uint32_t memProtectDeferredCount();
// Frees every deferred block no stack word points into (normally run when
// the queue is full: 1024 entries or 100,000 bytes).
void memProtectSweep();

// Times the sweeps a full queue forces. The collector layer installs one
// that reports a span on the thread's own collector; unset, nothing is
// timed. start 0 from sweepStart: this sweep is not timed.
class MemProtectSweepTimer {
 public:
  virtual ~MemProtectSweepTimer() = default;
  virtual uint64_t sweepStart() = 0;
  virtual void sweepEnd(uint64_t start) = 0;
};
// Process-wide; the timer must outlive every thread that frees.
void setMemProtectSweepTimer(MemProtectSweepTimer* timer);

class MemProtectScope {
 public:
  explicit MemProtectScope(void* stackBase = nullptr) { memProtectEnter(stackBase); }
  ~MemProtectScope() { memProtectLeave(); }
  MemProtectScope(const MemProtectScope&) = delete;
  MemProtectScope& operator=(const MemProtectScope&) = delete;
};

}  // namespace tq
