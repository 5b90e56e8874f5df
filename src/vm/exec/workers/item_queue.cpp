#include "vm/exec/workers/item_queue.h"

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

void ItemQueue::grow() {
  const int32_t count = size();
  ChannelItem** bigger = allocateEntries(int64_t(capacity_) + kGrowth);
  for (int32_t i = 0; i < count; ++i) bigger[i] = items_[(read_ + i) % capacity_];
  delete[] items_;
  items_ = bigger;
  read_ = 0;
  write_ = count;
  capacity_ += kGrowth;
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
