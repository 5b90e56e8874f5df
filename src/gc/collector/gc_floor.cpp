// Binds the collector to the page heap and the porting layer.
#include "gc/collector/gc_floor.h"

#include <cstdlib>
#include <cstring>

#include "gc/collector/collector.h"
#include "gc/fixed/system_malloc.h"
#include "gc/heap/enter_frame.h"
#include "gc/heap/page_heap.h"
#include "platform/port/port.h"

namespace tq::gcfloor {

void* allocPages(size_t pages, bool zero, bool mayFail, bool uncleared) {
  uint32_t flags = kHeapExpand;
  if (zero) flags |= kHeapZero;
  if (uncleared) flags |= kHeapUncleared;
  if (mayFail) flags |= kHeapMayFail;
  return heapAllocBlock(pages, flags, 1);
}

void freePages(void* block) {
  heapFreeBlock(block, true);
}

void freeClearedPages(void* block) {
  heapFreeBlock(block, true, true);
}

void abortTooLarge() {
  gcAbortTooLarge();
}

void trimHeap() {
  heapTrim();
}

void* systemAlloc(size_t bytes, bool zero) {
  // malloc(0) and calloc(1, 0) may return null without any shortage, which the loop below would
  // take for a failure, so an empty request becomes one byte.
  if (bytes == 0) bytes = 1;
  // Leaves only with memory in hand or by heapMallocFailed not returning; attempt is 0 at the
  // first failure and grows by one with each retry.
  for (int attempt = 0;; ++attempt) {
    void* p = zero ? std::calloc(1, bytes) : std::malloc(bytes);
    if (p) return p;
    heapMallocFailed(bytes, attempt);
  }
}

// Takes only memory from systemAlloc; null is ignored, as free does.
void systemRelease(void* p) {
  std::free(p);
}

uint64_t ticks() {
  return platformGetTicks();
}
uint64_t ticksPerSecond() {
  return platformTicksPerSecond();
}

void callWithRegistersSaved(void (*fn)(void*, void*), void* arg) {
  // The tq:: qualifier is needed: the bare name would find this wrapper and recurse without end.
  tq::callWithRegistersSaved(fn, arg);
}

void* threadStackBase() {
  return tq::threadStackBase();
}

void log(const char* text) {
  platformLog(text);
}

bool heapAborting() {
  CollectorHeap* h = processHeap();
  // A missing heap counts as aborting, and testing it first keeps status() off a null pointer.
  return !h || h->status() == MemoryStatus::kAbort;
}

void registerCollector(Collector* c) {
  if (!processHeap()) return;
  heapAddCollector(c);
  heapAddStatusListener(c);
}

// Undoes registerCollector in reverse order.
void unregisterCollector(Collector* c) {
  if (!processHeap()) return;
  heapRemoveStatusListener(c);
  heapRemoveCollector(c);
}

namespace {
// Used only on threads that entered no frame (tests, tools); inside a frame
// the frame carries the current collector.
thread_local Collector* tlsCollector = nullptr;
}  // namespace

// An active frame's answer is final, even when null: the thread-local value is not consulted.
Collector* currentCollector() {
  if (EnterFrame* f = EnterFrame::current(); f && f->active())
    return static_cast<Collector*>(f->currentCollector());
  return tlsCollector;
}

void setCurrentCollector(Collector* c) {
  // Must test the same condition as currentCollector, or a value stored in one place would be
  // looked up in the other.
  if (EnterFrame* f = EnterFrame::current(); f && f->active())
    f->setCurrentCollector(c);
  else
    tlsCollector = c;
}

}  // namespace tq::gcfloor
