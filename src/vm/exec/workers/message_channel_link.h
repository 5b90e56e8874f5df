// The shared half of a message channel: what both workers' MessageChannel
// objects hold. It carries items one way, from the sending worker to the
// receiving one, in a queue guarded by the link's fair monitor (so a
// worker's termination wakes exactly its own waits), through the states
// open -> closing (closed while items remain) -> closed. Listeners, one per
// script object bound to the link, hear new messages and state changes on
// the thread that made them, under the monitor: they only post to their
// own player's queue, so script never runs on another worker's thread.
//
// The script-facing checks (not a sender 3736, not a receiver 3737, closed
// 3738) and the errors are the natives'; the link answers what happened.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "vm/exec/workers/channel_item.h"
#include "vm/exec/workers/fair_monitor.h"
#include "vm/exec/workers/item_queue.h"
#include "vm/exec/workers/shared_ref_counted.h"

namespace tq {

class Isolate;

class ChannelLinkListener {
 public:
  virtual ~ChannelLinkListener() = default;
  virtual void stateChanged(int32_t state) = 0;
  virtual void messageAvailable() = 0;
};

class MessageChannelLink final : public SharedRefCounted {
 public:
  enum State : int32_t { kOpen = 0, kClosing = 1, kClosed = 2 };
  enum SendResult : int32_t {
    kSent = 0,
    kNotOpen = 1,      // the link was closing or closed, or became so while waiting
    kInterrupted = 2,  // the sending worker was terminated or timed out in the wait
  };
  enum ReceiveResult : int32_t {
    kReceived = 0,  // *item is the oldest message (null for undefined)
    kEmpty = 1,     // nothing queued, and the call did not block
    kStopped = 2,   // blocked and the link stopped being open, nothing left
    kReceiveInterrupted = 3,
  };

  // A new open link with an empty queue. Ids are 0 for a side without a
  // worker.
  MessageChannelLink(int64_t id, int32_t senderId, int32_t receiverId);

  // The next channel id: a process-wide 32-bit counter, sign-extended.
  static int64_t nextId();

  int64_t id() const { return id_; }
  int32_t senderId() const { return senderId_; }
  int32_t receiverId() const { return receiverId_; }

  // Queues the item `make()` gives (made under the monitor once there is
  // room), tells the listeners and wakes the waiters. `self` is the sending
  // thread's isolate (null: none), whose termination ends the waits. A
  // limit above 0 first waits while that many items are queued; a limit of
  // 0 then waits until the receiver has taken everything; a negative limit
  // returns at once. A script exception from make() propagates with the
  // monitor released and nothing queued.
  template <class Make>
  SendResult send(Isolate* self, int32_t limit, Make&& make) {
    WaitRecord record(&monitor_, self);
    if (state_ != kOpen) return kNotOpen;
    if (limit > 0) {
      while (state_ == kOpen && queue_.size() > limit - 1) {
        if (record.wait(-1) == WaitRecord::kInterrupted) return kInterrupted;
      }
      if (state_ != kOpen) return kNotOpen;
    }
    appendLocked(make());
    if (limit != 0) return kSent;
    while (!queue_.isEmpty() && state_ == kOpen) {
      if (record.wait(-1) == WaitRecord::kInterrupted) return kInterrupted;
    }
    // Taken to the last item: sent, even when the receiver closed since.
    return queue_.isEmpty() || state_ == kOpen ? kSent : kNotOpen;
  }

  // The oldest message. Blocking waits until one is queued, the link stops
  // being open, or `self` is interrupted. A closing link still delivers
  // what it holds; taking its last item closes it. The caller owns *item.
  ReceiveResult receive(Isolate* self, bool block, ChannelItem** item);

  // Open -> closing (items remain) or closed (none); listeners are told.
  void close();

  int32_t state();
  bool messageAvailable();
  int32_t queuedCount();

  // Listeners are not owned; each is removed before it goes. Both under
  // the monitor.
  void addListener(ChannelLinkListener* listener);
  void removeListener(ChannelLinkListener* listener);

 private:
  ~MessageChannelLink() override = default;
  void appendLocked(ChannelItem* item);
  void setStateLocked(int32_t state);

  const int64_t id_;
  const int32_t senderId_;
  const int32_t receiverId_;
  FairMonitor monitor_;
  int32_t state_ = kOpen;  // under the monitor
  ItemQueue queue_;        // under the monitor
  std::vector<ChannelLinkListener*> listeners_;  // under the monitor
};

}  // namespace tq
