// The first-in first-out list of compressed samples between a stream and a
// decode thread. Nodes are recycled through a pool, so once the queue has
// held its most samples at once it allocates nothing more; the byte total
// is kept as samples come and go, so a byte budget needs no walk.
//
// The queue owns the samples it holds: one handed out by a pop belongs to
// the caller; one discarded by a flush or a skip is released here. Every
// operation but `totalBytes` runs under one recursive lock (a sample's
// release may call back into the same queue).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync/critical_section.h"

namespace tq {

class MediaSample;

// The pool's array of pointers: grows to the least multiple of twice its
// capacity above the size asked for, never shrinks, and frees only the
// array itself.
class PointerVector {
 public:
  explicit PointerVector(bool copyByBlock = true) : copyByBlock_(copyByBlock) {}
  virtual ~PointerVector();
  PointerVector(const PointerVector&) = delete;
  PointerVector& operator=(const PointerVector&) = delete;

  // The count becomes n (the array grows when its capacity is below n).
  void resize(uint32_t n);
  // At an index below the count the entries from it move up by one;
  // beyond the count the vector grows to index + 1.
  void insertAt(uint32_t index, void* pointer);
  void* at(uint32_t index) const { return items_[index]; }
  uint32_t count() const { return count_; }
  uint32_t capacity() const { return capacity_; }

 private:
  void** items_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  bool copyByBlock_;
};

class MediaFrameQueue {
 public:
  MediaFrameQueue();
  // Every sample still held is released.
  ~MediaFrameQueue();
  MediaFrameQueue(const MediaFrameQueue&) = delete;
  MediaFrameQueue& operator=(const MediaFrameQueue&) = delete;

  void push(MediaSample* sample);
  // The head sample, or null when empty.
  MediaSample* popFront();
  // Skips forward to `target` while the rest stays decodable: returns the
  // key frame at or before the last sample not after the target (or the
  // first configuration sample met, or the head when no key frame is
  // there); the samples before it are released and counted in
  // `*discarded`. Null when empty.
  MediaSample* popUntil(uint32_t target, uint32_t* discarded);
  // Releases every sample; with `keepConfiguration` the newest audio or
  // video configuration sample stays (and stays counted).
  void flush(bool keepConfiguration);
  // Read without the lock: a value from just before or after a concurrent
  // change.
  int32_t totalBytes() const { return total_.load(std::memory_order_relaxed); }
  // The tail's time less the head's; 0 when empty.
  int32_t duration();
  bool empty();
  uint32_t pooledNodes();

 private:
  struct Node {
    MediaSample* sample = nullptr;
    Node* prev = nullptr;
    Node* next = nullptr;
  };
  Node* obtainNodeLocked();
  void recycleLocked(Node* node);
  // Unlinks the head (there is one) and hands out its sample.
  MediaSample* takeHeadLocked();
  void addBytes(int32_t delta) { total_.store(total_.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed); }

  PlainCriticalSection lock_;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  std::atomic<int32_t> total_{0};
  PointerVector pool_;
};

}  // namespace tq
