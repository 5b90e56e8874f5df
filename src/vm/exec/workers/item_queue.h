// The message queue of a channel: a FIFO of item pointers in a circular
// array that grows by 16 entries whenever it is full. A null entry is a
// message of its own (undefined crosses as no item). The queue is not
// locked: its owner, the channel link, guards it. It owns the items it
// holds and deletes those still queued when it goes.
#pragma once

#include <cstdint>

#include "vm/exec/workers/channel_item.h"

namespace tq {

class ItemQueue {
 public:
  static constexpr int32_t kInitialCapacity = 16;
  static constexpr int32_t kGrowth = 16;
  // Capacities whose entry count reaches this are an allocation failure.
  static constexpr int64_t kEntryLimit = int64_t(1) << 29;

  ItemQueue();
  ~ItemQueue();
  ItemQueue(const ItemQueue&) = delete;
  ItemQueue& operator=(const ItemQueue&) = delete;

  // Takes ownership of item (null allowed). Growth past the entry limit
  // ends the process through the heap's out-of-memory path.
  void enqueue(ChannelItem* item);
  // False when empty; otherwise the oldest entry moves to *item (the caller
  // owns it now; it may be null).
  bool dequeue(ChannelItem** item);
  bool isEmpty() const { return write_ == read_ && !full_; }
  int32_t size() const;
  int32_t capacity() const { return capacity_; }
  // The capacity a full queue of this capacity grows to: 16, 32, 64, ...
  static int64_t grownCapacity(int64_t capacity);

 private:
  void grow();

  // Tells a full queue from an empty one when the indexes meet: set by
  // every enqueue, cleared by the dequeue that empties the queue.
  bool full_ = false;
  ChannelItem** items_;
  int32_t write_ = 0;
  int32_t read_ = 0;
  int32_t capacity_ = kInitialCapacity;
};

}  // namespace tq
