#include "vm/exec/workers/message_channel_link.h"

#include <algorithm>

#include "vm/exec/workers/diagnostic_log.h"

namespace tq {

namespace {
std::atomic<int32_t> channelIds{0};
}  // namespace

MessageChannelLink::MessageChannelLink(int64_t id, int32_t senderId, int32_t receiverId)
    : id_(id), senderId_(senderId), receiverId_(receiverId) {}

int64_t MessageChannelLink::nextId() {
  // Wraps as a 32-bit counter would; the id is its signed value.
  uint32_t next = uint32_t(channelIds.fetch_add(1, std::memory_order_relaxed)) + 1;
  return int64_t(int32_t(next));
}

void MessageChannelLink::appendLocked(ChannelItem* item) {
  queue_.enqueue(item);
  for (size_t i = listeners_.size(); i-- > 0;) listeners_[i]->messageAvailable();
  // Senders waiting for room or for the queue to drain share the one
  // condition with blocked receivers: wake them all, each re-checks its own
  // predicate (waking one could wake a sender while the receiver sleeps on).
  monitor_.notifyAll();
}

void MessageChannelLink::setStateLocked(int32_t state) {
  diagnosticLogf(kWorkerLogLevel, "MessageChannel\t%p\tLink state change\t%d", static_cast<void*>(this), state);
  state_ = state;
  for (size_t i = listeners_.size(); i-- > 0;) listeners_[i]->stateChanged(state);
}

MessageChannelLink::ReceiveResult MessageChannelLink::receive(Isolate* self, bool block, ChannelItem** item) {
  WaitRecord record(&monitor_, self);
  while (queue_.isEmpty()) {
    if (!block) return kEmpty;
    if (state_ != kOpen) return kStopped;
    if (record.wait(-1) == WaitRecord::kInterrupted) return kReceiveInterrupted;
  }
  queue_.dequeue(item);
  if (state_ == kClosing && queue_.isEmpty()) setStateLocked(kClosed);
  // A sender may wait for room or for the queue to drain.
  monitor_.notifyAll();
  return kReceived;
}

void MessageChannelLink::close() {
  WaitRecord record(&monitor_, nullptr);
  diagnosticLogf(kWorkerLogLevel, "MessageChannel\t%p\tLink close request\t%d", static_cast<void*>(this), state_);
  if (state_ == kOpen) setStateLocked(queue_.isEmpty() ? kClosed : kClosing);
  monitor_.notifyAll();
}

int32_t MessageChannelLink::state() {
  WaitNotifyMonitor::Lock lock = monitor_.lock();
  return state_;
}

bool MessageChannelLink::messageAvailable() {
  WaitNotifyMonitor::Lock lock = monitor_.lock();
  return !queue_.isEmpty();
}

int32_t MessageChannelLink::queuedCount() {
  WaitNotifyMonitor::Lock lock = monitor_.lock();
  return queue_.size();
}

void MessageChannelLink::addListener(ChannelLinkListener* listener) {
  WaitNotifyMonitor::Lock lock = monitor_.lock();
  listeners_.push_back(listener);
}

void MessageChannelLink::removeListener(ChannelLinkListener* listener) {
  WaitNotifyMonitor::Lock lock = monitor_.lock();
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it != listeners_.end()) listeners_.erase(it);
}

}  // namespace tq
