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

// A growable list of atoms (or any collected references as words) for tests,
// kept in the collector's root memory. A std::vector's block is malloc memory
// that marking never scans and a reap never reads for pins: a string or
// object held only there may be freed while the test still uses it. The
// block is conservatively scanned and pinned, as the stack is.
class RootedAtoms {
 public:
  using value_type = uintptr_t;
  using iterator = uintptr_t*;
  using const_iterator = const uintptr_t*;

  RootedAtoms() = default;
  RootedAtoms(std::initializer_list<uintptr_t> items) { append(items.begin(), items.end()); }
  template <class It>
  RootedAtoms(It first, It last) {
    append(first, last);
  }
  RootedAtoms(size_t count, uintptr_t value) {
    reserve(count);
    for (size_t i = 0; i < count; ++i) push_back(value);
  }
  RootedAtoms(const RootedAtoms& other) { append(other.begin(), other.end()); }
  RootedAtoms& operator=(const RootedAtoms& other) {
    if (this != &other) {
      size_ = 0;
      append(other.begin(), other.end());
    }
    return *this;
  }
  RootedAtoms(RootedAtoms&& other) noexcept
      : collector_(other.collector_), items_(other.items_), size_(other.size_),
        capacity_(other.capacity_) {
    other.items_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  ~RootedAtoms() {
    if (items_) collector_->freeRootMemory(items_);
  }

  void push_back(uintptr_t v) {
    if (size_ == capacity_) reserve(capacity_ ? capacity_ * 2 : 8);
    items_[size_++] = v;
  }
  template <class It>
  void append(It first, It last) {
    for (; first != last; ++first) push_back(uintptr_t(*first));
  }
  template <class It>
  void insert(const_iterator pos, It first, It last) {
    RootedAtoms tail(pos, const_iterator(end()));
    size_ = size_t(pos - items_);
    append(first, last);
    append(tail.begin(), tail.end());
  }
  void insert(const_iterator pos, uintptr_t v) { insert(pos, &v, &v + 1); }
  void insert(const_iterator pos, std::initializer_list<uintptr_t> items) {
    insert(pos, items.begin(), items.end());
  }
  iterator erase(const_iterator first, const_iterator last) {
    size_t at = size_t(first - items_), n = size_t(last - first);
    for (size_t i = at; i + n < size_; ++i) items_[i] = items_[i + n];
    for (size_t i = size_ - n; i < size_; ++i) items_[i] = 0;
    size_ -= n;
    return items_ + at;
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  void reserve(size_t n) {
    if (n <= capacity_) return;
    if (!collector_) collector_ = gcfloor::currentCollector();
    // The new block is rooted before the old one goes: the items are never
    // only in unscanned memory.
    auto* grown = static_cast<uintptr_t*>(collector_->allocRootMemory(n * sizeof(uintptr_t)));
    for (size_t i = 0; i < size_; ++i) grown[i] = items_[i];
    if (items_) collector_->freeRootMemory(items_);
    items_ = grown;
    capacity_ = n;
  }
  void clear() {
    for (size_t i = 0; i < size_; ++i) items_[i] = 0;
    size_ = 0;
  }

  uintptr_t* data() { return items_; }
  const uintptr_t* data() const { return items_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uintptr_t& operator[](size_t i) { return items_[i]; }
  uintptr_t operator[](size_t i) const { return items_[i]; }
  uintptr_t& back() { return items_[size_ - 1]; }
  uintptr_t back() const { return items_[size_ - 1]; }
  iterator begin() { return items_; }
  iterator end() { return items_ + size_; }
  const_iterator begin() const { return items_; }
  const_iterator end() const { return items_ + size_; }

  friend bool operator==(const RootedAtoms& a, const RootedAtoms& b) {
    if (a.size_ != b.size_) return false;
    for (size_t i = 0; i < a.size_; ++i)
      if (a.items_[i] != b.items_[i]) return false;
    return true;
  }

 private:
  Collector* collector_ = nullptr;
  uintptr_t* items_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace tq::testing
