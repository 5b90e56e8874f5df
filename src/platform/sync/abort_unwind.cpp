/*
 * Keeps each thread's current frame and, in each frame, a doubly linked list of registrations with
 * the newest at the head. An object's frame_ is non-null exactly while it is linked, so adding,
 * removing and destruction test it before touching links. Unwinding drains the list from the head.
 * A process-wide flag, separate from the frames, tells the locks whether to count holds.
 */
#include "platform/sync/abort_unwind.h"

#include <atomic>

namespace tq {

namespace {
thread_local AbortFrame* t_currentFrame = nullptr;
std::atomic<bool> g_heapManagerExists{false};
}  // namespace

AbortUnwindObject::~AbortUnwindObject() {
  if (frame_ != nullptr) frame_->removeAbortUnwindObject(this);
}

AbortFrame::AbortFrame() : previous_(t_currentFrame) {}

AbortFrame* AbortFrame::current() {
  return t_currentFrame;
}

void AbortFrame::setCurrent(AbortFrame* frame) {
  t_currentFrame = frame;
}

void AbortFrame::addAbortUnwindObject(AbortUnwindObject* obj) {
  if (obj == nullptr || obj->frame_ != nullptr) return;
  obj->prev_ = nullptr;
  obj->next_ = head_;
  if (head_ != nullptr) head_->prev_ = obj;
  head_ = obj;
  obj->frame_ = this;
}

void AbortFrame::removeAbortUnwindObject(AbortUnwindObject* obj) {
  if (obj == nullptr || obj->frame_ != this) return;
  if (obj->prev_ != nullptr) obj->prev_->next_ = obj->next_;
  if (obj->next_ != nullptr) obj->next_->prev_ = obj->prev_;
  if (head_ == obj) head_ = obj->next_;
  obj->next_ = obj->prev_ = nullptr;
  obj->frame_ = nullptr;
}

void AbortFrame::abortUnwind() {
  // Reads head_ afresh each round, since unwind() may unlink the object and change the list.
  while (AbortUnwindObject* obj = head_) {
    obj->unwind();
    if (head_ == obj) {
      // It stayed registered: step past it and detach it, so that its own
      // destructor later does not reach back into this frame.
      head_ = obj->next_;
      if (head_ != nullptr) head_->prev_ = nullptr;
      obj->next_ = obj->prev_ = nullptr;
      obj->frame_ = nullptr;
    }
  }
}

void AbortFrame::clearRegistrations() {
  while (head_ != nullptr) removeAbortUnwindObject(head_);
}

bool heapManagerExists() {
  return g_heapManagerExists.load(std::memory_order_acquire);
}

void setHeapManagerExists(bool exists) {
  // Pairs with the acquire load in heapManagerExists(): a thread that reads true also sees what
  // was written before this store.
  g_heapManagerExists.store(exists, std::memory_order_release);
}

}  // namespace tq
