/*
 * Keeps samples in a doubly linked list, oldest at the head, beside a pool of spare nodes. A push
 * fills a pooled or new node and links it at the tail; both pops end in takeHeadLocked, which
 * unlinks the head, takes its bytes off the total and pools the node. popUntil first walks forward
 * to the target, then back to a key frame, and cuts the list there. The helpers ending in Locked
 * take no lock themselves, so their callers must hold it.
 */
#include "media/video/media_frame_queue.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "media/video/media_stage.h"

namespace tq {

namespace {

int32_t sizeOf(const MediaSample* s) { return int32_t(s->length()); }

}  // namespace

PointerVector::~PointerVector() { std::free(items_); }

void PointerVector::resize(uint32_t n) {
  if (capacity_ < n) {
    uint64_t grown = n;
    if (capacity_ != 0) {
      const uint64_t step = uint64_t(capacity_) * 2;
      // The result is strictly above n: capacity 8 asked for 9 gives 16, and capacity 16 asked for
      // 32 gives 64, not 32.
      grown = step * (n / step + 1);
    }
    if (grown > UINT32_MAX / sizeof(void*)) throw std::bad_alloc();
    auto** fresh = static_cast<void**>(std::malloc(size_t(grown) * sizeof(void*)));
    if (!fresh) throw std::bad_alloc();
    if (items_) {
      if (copyByBlock_) {
        std::memcpy(fresh, items_, size_t(capacity_) * sizeof(void*));
      } else {
        // count_ is still the old count here, so only entries in use are read.
        for (uint32_t i = 0; i < count_; ++i) fresh[i] = items_[i];
      }
      std::free(items_);
    }
    items_ = fresh;
    capacity_ = uint32_t(grown);
  }
  count_ = n;
}

void PointerVector::insertAt(uint32_t index, void* pointer) {
  if (index < count_) {
    const uint32_t old = count_;
    resize(old + 1);
    if (copyByBlock_) {
      std::memmove(items_ + index + 1, items_ + index, size_t(old - index) * sizeof(void*));
    } else {
      // Runs from the top down, so each entry is moved before its slot is overwritten.
      for (uint32_t i = old; i > index; --i) items_[i] = items_[i - 1];
    }
  } else {
    resize(index + 1);
  }
  items_[index] = pointer;
}

MediaFrameQueue::MediaFrameQueue() {
  // Reserves eight slots, then sets the count back to 0; the capacity stays.
  pool_.resize(8);
  pool_.resize(0);
}

MediaFrameQueue::~MediaFrameQueue() {
  flush(false);
  while (pool_.count() > 0) {
    // The flush has moved every listed node into the pool, so this loop frees them all; the vector
    // would free only its array.
    delete static_cast<Node*>(pool_.at(pool_.count() - 1));
    pool_.resize(pool_.count() - 1);
  }
}

MediaFrameQueue::Node* MediaFrameQueue::obtainNodeLocked() {
  if (pool_.count() > 0) {
    auto* node = static_cast<Node*>(pool_.at(pool_.count() - 1));
    pool_.resize(pool_.count() - 1);
    return node;
  }
  return new Node;
}

void MediaFrameQueue::recycleLocked(Node* node) {
  // The links keep their old values, which is why push sets both again.
  node->sample = nullptr;
  pool_.insertAt(pool_.count(), node);
}

void MediaFrameQueue::push(MediaSample* sample) {
  MutexLocker h(&lock_);
  Node* node = obtainNodeLocked();
  node->sample = sample;
  node->next = nullptr;
  node->prev = tail_;
  if (tail_) {
    tail_->next = node;
  } else {
    head_ = node;
  }
  tail_ = node;
  addBytes(sizeOf(sample));
}

MediaSample* MediaFrameQueue::popFront() {
  MutexLocker h(&lock_);
  return head_ ? takeHeadLocked() : nullptr;
}

MediaSample* MediaFrameQueue::takeHeadLocked() {
  Node* node = head_;
  head_ = node->next;
  if (head_) {
    head_->prev = nullptr;
  } else {
    tail_ = nullptr;
  }
  MediaSample* s = node->sample;
  // The size must be read before the sample is handed out, as the caller may release it at once.
  addBytes(-sizeOf(s));
  recycleLocked(node);
  return s;
}

MediaSample* MediaFrameQueue::popUntil(uint32_t target, uint32_t* discarded) {
  *discarded = 0;
  MutexLocker h(&lock_);
  if (!head_) return nullptr;
  // The first configuration sample, the first sample not before the
  // target, or the last.
  Node* stop = head_;
  while (stop->next && stop->sample->frameClass != 4 && stop->sample->time() < target) stop = stop->next;
  // With times 0, 40, 80, 120 and target 100 the walk stops at 120 and steps back to 80.
  if (stop->sample->time() > target && stop->prev) stop = stop->prev;
  // Decoding starts again only at a key frame (or at a configuration).
  Node* resume = stop;
  if (resume->sample->frameClass != 4) {
    while (resume && resume->sample->frameClass != 1) resume = resume->prev;
    // No key frame at or before the stop: resuming at the head discards nothing.
    if (!resume) resume = head_;
  }
  // The passed samples leave the list before any is released (a release
  // may call back into the queue).
  Node* n = resume->prev;
  head_ = resume;
  resume->prev = nullptr;
  while (n) {
    // Saved first, because a push made from within the release may reuse the recycled node and
    // overwrite its links.
    Node* before = n->prev;
    MediaSample* s = n->sample;
    addBytes(-sizeOf(s));
    recycleLocked(n);
    s->release();
    ++*discarded;
    n = before;
  }
  return takeHeadLocked();
}

void MediaFrameQueue::flush(bool keepConfiguration) {
  MutexLocker h(&lock_);
  // The list is taken whole first: a release may call back into the queue.
  Node* node = tail_;
  head_ = tail_ = nullptr;
  Node* kept = nullptr;
  while (node) {
    Node* before = node->prev;
    const int32_t kind = node->sample->kind();
    // Walking from the tail, the first configuration met is the newest. One is kept in total, not
    // one of each kind, and its bytes stay in the total.
    if (keepConfiguration && !kept && (kind == kSampleAudioConfig || kind == kSampleVideoConfig)) {
      kept = node;
    } else {
      MediaSample* s = node->sample;
      addBytes(-sizeOf(s));
      recycleLocked(node);
      s->release();
    }
    node = before;
  }
  if (!kept) return;
  // It goes first, before anything pushed meanwhile.
  kept->prev = nullptr;
  kept->next = head_;
  if (head_) {
    head_->prev = kept;
  } else {
    tail_ = kept;
  }
  head_ = kept;
}

int32_t MediaFrameQueue::duration() {
  MutexLocker h(&lock_);
  if (!head_) return 0;
  return int32_t(tail_->sample->time() - head_->sample->time());
}

bool MediaFrameQueue::empty() {
  MutexLocker h(&lock_);
  return head_ == nullptr;
}

uint32_t MediaFrameQueue::pooledNodes() {
  MutexLocker h(&lock_);
  return pool_.count();
}

}  // namespace tq
