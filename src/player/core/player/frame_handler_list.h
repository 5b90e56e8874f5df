// The player's per-frame handlers: objects that want one call in each
// frame's network pass (after the player's own network services), and a
// call when the player's display side is notified or released.
//
// Any thread may add or remove a handler. `onFrame` runs without the
// list's lock, so a handler may take other locks and the list may change
// meanwhile: a handler removed during a pass is not called after its
// removal, a handler added during it waits for the next pass, and every
// other handler present when the pass began is called exactly once.
// `remove` of the handler that is running on another thread returns only
// once that call has returned (so its owner may then destroy it); the
// running thread itself never waits (a handler may remove itself).
// `notify` and `release` run under the lock, which is recursive.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace tq {

class FrameHandler {
 public:
  virtual ~FrameHandler() = default;
  // True when the handler did work in this frame.
  virtual bool onFrame() = 0;
  virtual void notify() {}
  virtual void release() {}
};

class FrameHandlerList {
 public:
  FrameHandlerList() { entries_.reserve(8); }
  FrameHandlerList(const FrameHandlerList&) = delete;
  FrameHandlerList& operator=(const FrameHandlerList&) = delete;

  // Appends (a handler added twice is called twice a pass).
  void add(FrameHandler* handler);
  // Takes out every copy of the handler; nothing when it is not listed.
  void remove(FrameHandler* handler);
  // One pass (player thread): true when any handler did work. A pass
  // started from inside a handler does nothing.
  bool run();
  void notifyAll();
  void releaseAll();
  size_t size() const;

 private:
  static bool listed(const std::vector<FrameHandler*>& list, const FrameHandler* h);
  template <class Call>
  void callAllLocked(Call call);

  mutable std::recursive_mutex lock_;
  std::vector<FrameHandler*> entries_;
  // The pass in progress: the handlers it will call, those removed since
  // it began.
  std::vector<FrameHandler*> pass_;
  std::vector<FrameHandler*> removedInPass_;
  bool inPass_ = false;
  FrameHandler* running_ = nullptr;
  std::thread::id runningThread_;
};

}  // namespace tq
