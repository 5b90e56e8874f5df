#include "vm/exec/workers/item_queue.h"

#include <algorithm>
#include <new>

#include "gc/heap/page_heap.h"

namespace tq {

namespace {
ChannelItem** allocateEntries(int64_t count) {
  if (count >= ItemQueue::kEntryLimit) heapOutOfMemory();
  auto* entries = new (std::nothrow) ChannelItem*[size_t(count)]();
  if (!entries) heapOutOfMemory();
  return entries;
}
}  // namespace

ItemQueue::ItemQueue() : items_(allocateEntries(kInitialCapacity)) {}

ItemQueue::~ItemQueue() {
  ChannelItem* item = nullptr;
  while (dequeue(&item)) delete item;
  delete[] items_;
}

int32_t ItemQueue::size() const {
  if (isEmpty()) return 0;
  if (write_ == read_) return capacity_;
  if (write_ > read_) return write_ - read_;
  return write_ + capacity_ - read_;
}

int64_t ItemQueue::grownCapacity(int64_t capacity) {
  // At least 16 more, otherwise twice as many: a fixed step made a sender
  // that runs ahead of its receiver copy the whole queue every 16 messages
  // (10^5 queued messages took seconds). Near the limit, one step short of
  // it, so growth fails only where a step of 16 would have failed too.
  const int64_t doubled = capacity + std::max<int64_t>(kGrowth, capacity);
  if (doubled < kEntryLimit) return doubled;
  return std::max<int64_t>(capacity + kGrowth, kEntryLimit - 1);
}

void ItemQueue::grow() {
  const int32_t count = size();
  const int64_t capacity = grownCapacity(capacity_);
  ChannelItem** bigger = allocateEntries(capacity);
  for (int32_t i = 0; i < count; ++i) bigger[i] = items_[(read_ + i) % capacity_];
  delete[] items_;
  items_ = bigger;
  read_ = 0;
  write_ = count;
  capacity_ = int32_t(capacity);
}

void ItemQueue::enqueue(ChannelItem* item) {
  if (write_ == read_ && full_) grow();
  items_[write_] = item;
  write_ = (write_ + 1) % capacity_;
  full_ = true;
}

bool ItemQueue::dequeue(ChannelItem** item) {
  if (isEmpty()) return false;
  *item = items_[read_];
  items_[read_] = nullptr;
  read_ = (read_ + 1) % capacity_;
  if (read_ == write_) full_ = false;
  return true;
}

}  // namespace tq
