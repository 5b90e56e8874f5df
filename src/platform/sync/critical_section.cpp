/*
 * Ties a recursive mutex to the abort machinery: entering locks first and then counts, leaving
 * uncounts first and then unlocks, so the plain counter changes only under the lock. The count
 * going from 0 to 1 links the section into the current frame, and going back to 0 unlinks it. An
 * abort calls releaseAll(), which gives back one lock per counted hold.
 */
#include "platform/sync/critical_section.h"

#include "platform/port/port.h"

namespace tq {

CountedCriticalSection::~CountedCriticalSection() {
  count_ = 0;
  if (AbortFrame* f = abortFrame()) f->removeAbortUnwindObject(this);
}

void CountedCriticalSection::enter() {
  lock();
  if (!heapManagerExists()) return;
  AbortFrame* frame = AbortFrame::current();
  if (frame == nullptr) return;
  // Three nested enters take count_ from 0 to 3 but register once, on the first.
  if (count_++ == 0) frame->addAbortUnwindObject(this);
}

void CountedCriticalSection::noteLeave() {
  if (count_ == 0 || !heapManagerExists() || AbortFrame::current() == nullptr) return;
  if (--count_ == 0) {
    // Unlink from the frame it registered with, which may be an outer frame
    // of the one current now.
    if (AbortFrame* f = abortFrame()) f->removeAbortUnwindObject(this);
  }
}

void CountedCriticalSection::leave() {
  noteLeave();
  unlock();
}

void CountedCriticalSection::releaseAll() {
  // Uncounts directly rather than through noteLeave: the unwinding must end
  // even when the heap is already gone.
  while (count_ != 0) {
    if (--count_ == 0) {
      if (AbortFrame* f = abortFrame()) f->removeAbortUnwindObject(this);
    }
    // Comes after the unlinking, because once the last hold is released another thread may enter
    // and register the section with its own frame.
    unlock();
  }
}

int PlatformCriticalSection::init() {
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc != 0) {
    initialised_ = false;
    return rc;
  }
  rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
  initialised_ = rc == 0;
  return rc;
}

int PlatformCriticalSection::destroy() {
  if (!initialised_) return 0;
  // Cleared before the try-lock so that lock() and unlock() become no-ops even when the mutex
  // turns out to be held and is left alone.
  initialised_ = false;
  int rc = pthread_mutex_trylock(&mutex_);
  if (rc != 0) return rc;
  pthread_mutex_unlock(&mutex_);
  return pthread_mutex_destroy(&mutex_);
}

void PlatformCriticalSection::lock() {
  if (initialised_) pthread_mutex_lock(&mutex_);
}

void PlatformCriticalSection::unlock() {
  if (initialised_) pthread_mutex_unlock(&mutex_);
}

void PlatformCriticalSection::leaveGuard(PlatformCriticalSection* const* guard) {
  if (guard != nullptr && *guard != nullptr) (*guard)->leave();
}

bool waitCondition(pthread_cond_t* cond, PlatformCriticalSection* section, uint32_t ms) {
  if (ms == 0xFFFFFFFFu) {
    platformConditionWait(cond, section->nativeHandle());
    return true;
  }
  // The port call returns true for a time-out; this function returns false for one.
  return !platformConditionWaitFor(cond, section->nativeHandle(), ms);
}

void signalCondition(pthread_cond_t* cond) {
  platformConditionSignal(cond);
}

void broadcastCondition(pthread_cond_t* cond) {
  platformConditionBroadcast(cond);
}

}  // namespace tq
