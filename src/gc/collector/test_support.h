// Shared fixture of the collector tests: one page heap per test program and a
// fresh collector entered on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/gc_floor.h"
#include "gc/collector/gc_object.h"
#include "gc/collector/rooted_vector.h"
#include "gc/heap/page_heap.h"

namespace tq::testing {

inline void ensureHeap() {
  if (!processHeap()) {
    HeapConfig config;
    heapInit(config);
  }
}

class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureHeap();
    makeCollector(CollectorConfig());
  }
  void TearDown() override {
    scope_.reset();
    collector_.reset();
  }
  void makeCollector(const CollectorConfig& config) {
    scope_.reset();
    collector_.reset();
    collector_ = std::make_unique<Collector>(config);
    scope_ = std::make_unique<CollectorEnterScope>(collector_.get());
  }
  Collector* c() { return collector_.get(); }

  int deaths_ = 0;  // outlives the collector, whose teardown finalizes
  std::unique_ptr<Collector> collector_;
  std::unique_ptr<CollectorEnterScope> scope_;
};

// Puts the process heap over its soft limit for the scope's life: every page
// request then makes the heap ask its listeners (the collectors) to free
// memory, and requests that may fail do fail.
class HeapPressure {
 public:
  HeapPressure() {
    CollectorHeap* heap = processHeap();
    heap->config().heapSoftLimit = heap->pagesInUse();
  }
  ~HeapPressure() { lift(); }
  HeapPressure(const HeapPressure&) = delete;
  HeapPressure& operator=(const HeapPressure&) = delete;
  // Ends any soft limit a test put on the heap and lets its status recover.
  static void lift() {
    CollectorHeap* heap = processHeap();
    heap->config().heapSoftLimit = ~uint64_t{0};
    heap->signalExternalDeallocation(0);
    heap->config().heapSoftLimit = 0;
  }
};

// Keeps the stack free of stale copies of pointers before a collection that
// scans the stack: runs f in a frame that is gone afterwards, then wipes it.
// The wipe is not instrumented: ASan would put its frame record and a red
// zone between the return address and the buffer, and leave the words
// there (where the next calls' frames land) as they were.
template <class F>
__attribute__((noinline)) void inFreshFrame(F f) {
  f();
}
__attribute__((noinline, no_sanitize_address)) inline void wipeStack() {
  volatile char buf[16384];
  for (size_t i = 0; i < sizeof buf; ++i) buf[i] = 0;
}

// Tests keep lists of atoms in root memory, never in a std::vector (whose
// block is neither scanned nor read for pins).
using RootedAtoms = RootedVector<uintptr_t>;

}  // namespace tq::testing
