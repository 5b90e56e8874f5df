// A growable list of collected references (pointers or atoms) kept in the
// collector's root memory. A std::vector's block is malloc memory that marking
// never scans and a reap never reads for pins: an object held only there may
// be freed while its holder still uses it. This block is scanned
// conservatively and pinned at every reap, as the stack is. For lists a walk
// builds and drops (ancestor chains, argument lists), not for long-lived
// state, which belongs in traced members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "gc/collector/collector.h"
#include "gc/collector/gc_floor.h"

namespace tq {

template <class T>
class RootedVector {
  static_assert(sizeof(T) == sizeof(uintptr_t) && std::is_trivially_copyable_v<T>,
                "a rooted vector holds words: pointers or atoms");

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  // The collector is the thread's current one unless given: the list is made
  // and used by the thread inside the collector.
  RootedVector() = default;
  explicit RootedVector(Collector* c) : collector_(c) {}
  RootedVector(std::initializer_list<T> items) { append(items.begin(), items.end()); }
  template <class It>
  RootedVector(It first, It last) {
    append(first, last);
  }
  RootedVector(size_t count, T value) {
    reserve(count);
    for (size_t i = 0; i < count; ++i) push_back(value);
  }
  RootedVector(const RootedVector& other) : collector_(other.collector_) {
    append(other.begin(), other.end());
  }
  RootedVector& operator=(const RootedVector& other) {
    if (this != &other) {
      clear();
      append(other.begin(), other.end());
    }
    return *this;
  }
  RootedVector(RootedVector&& other) noexcept
      : collector_(other.collector_), items_(other.items_), size_(other.size_),
        capacity_(other.capacity_) {
    other.items_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  RootedVector& operator=(RootedVector&& other) noexcept {
    if (this != &other) {
      release();
      collector_ = other.collector_;
      items_ = other.items_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.items_ = nullptr;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }
  ~RootedVector() { release(); }

  void push_back(T v) {
    if (size_ == capacity_) reserve(capacity_ ? capacity_ * 2 : 8);
    items_[size_++] = v;
  }
  template <class It>
  void append(It first, It last) {
    for (; first != last; ++first) push_back(T(*first));
  }
  template <class It>
  void insert(const_iterator pos, It first, It last) {
    RootedVector tail(pos, const_iterator(end()));
    size_ = size_t(pos - items_);
    append(first, last);
    append(tail.begin(), tail.end());
  }
  void insert(const_iterator pos, T v) { insert(pos, &v, &v + 1); }
  void insert(const_iterator pos, std::initializer_list<T> items) { insert(pos, items.begin(), items.end()); }
  iterator erase(const_iterator first, const_iterator last) {
    size_t at = size_t(first - items_), n = size_t(last - first);
    for (size_t i = at; i + n < size_; ++i) items_[i] = items_[i + n];
    for (size_t i = size_ - n; i < size_; ++i) items_[i] = T{};
    size_ -= n;
    return items_ + at;
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  void pop_back() { items_[--size_] = T{}; }
  void reserve(size_t n) {
    if (n <= capacity_) return;
    if (!collector_) collector_ = gcfloor::currentCollector();
    // The new block is rooted before the old one goes: the items are never
    // only in unscanned memory.
    auto* grown = static_cast<T*>(collector_->allocRootMemory(n * sizeof(T)));
    for (size_t i = 0; i < size_; ++i) grown[i] = items_[i];
    if (items_) collector_->freeRootMemory(items_);
    items_ = grown;
    capacity_ = n;
  }
  // Cleared words, so the list no longer keeps what it held.
  void clear() {
    for (size_t i = 0; i < size_; ++i) items_[i] = T{};
    size_ = 0;
  }

  T* data() { return items_; }
  const T* data() const { return items_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return items_[i]; }
  const T& operator[](size_t i) const { return items_[i]; }
  T& back() { return items_[size_ - 1]; }
  const T& back() const { return items_[size_ - 1]; }
  iterator begin() { return items_; }
  iterator end() { return items_ + size_; }
  const_iterator begin() const { return items_; }
  const_iterator end() const { return items_ + size_; }

  friend bool operator==(const RootedVector& a, const RootedVector& b) {
    if (a.size_ != b.size_) return false;
    for (size_t i = 0; i < a.size_; ++i)
      if (a.items_[i] != b.items_[i]) return false;
    return true;
  }

 private:
  void release() {
    if (items_) collector_->freeRootMemory(items_);
    items_ = nullptr;
    size_ = capacity_ = 0;
  }

  Collector* collector_ = nullptr;
  T* items_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// A list of collected references for a local variable only: the first N
// items sit inline (on the stack, which the collector scans), more move to
// root memory. For walks that run often and rarely go deep (ancestor chains,
// work lists), where a root-memory block per call would cost more than the
// walk. Never a member of an object in unscanned memory, never copied or
// moved.
template <class T, size_t N = 32>
class LocalRootedVector {
  static_assert(sizeof(T) == sizeof(uintptr_t) && std::is_trivially_copyable_v<T>,
                "a rooted vector holds words: pointers or atoms");

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  // The collector that owns the root memory used past N items (the thread's
  // current one when none is given).
  explicit LocalRootedVector(Collector* c = nullptr) : collector_(c) {}
  LocalRootedVector(std::initializer_list<T> items, Collector* c = nullptr) : collector_(c) {
    for (T v : items) push_back(v);
  }
  LocalRootedVector(const LocalRootedVector&) = delete;
  LocalRootedVector& operator=(const LocalRootedVector&) = delete;
  ~LocalRootedVector() {
    if (items_ != inline_) collector_->freeRootMemory(items_);
  }

  void push_back(T v) {
    if (size_ == capacity_) grow();
    items_[size_++] = v;
  }
  void pop_back() { items_[--size_] = T{}; }
  void clear() {
    for (size_t i = 0; i < size_; ++i) items_[i] = T{};
    size_ = 0;
  }
  T* data() { return items_; }
  const T* data() const { return items_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return items_[i]; }
  const T& operator[](size_t i) const { return items_[i]; }
  T& back() { return items_[size_ - 1]; }
  const T& back() const { return items_[size_ - 1]; }
  iterator begin() { return items_; }
  iterator end() { return items_ + size_; }
  const_iterator begin() const { return items_; }
  const_iterator end() const { return items_ + size_; }

 private:
  void grow() {
    if (!collector_) collector_ = gcfloor::currentCollector();
    size_t n = capacity_ * 2;
    auto* grown = static_cast<T*>(collector_->allocRootMemory(n * sizeof(T)));
    for (size_t i = 0; i < size_; ++i) grown[i] = items_[i];
    if (items_ != inline_) collector_->freeRootMemory(items_);
    items_ = grown;
    capacity_ = n;
  }

  Collector* collector_;
  T inline_[N] = {};
  T* items_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = N;
};

}  // namespace tq
