// A list of collected pointers with the small vector-like surface the pool,
// traits and reader code uses (size, indexing, push_back, range-for), kept in
// a managed PointerList so the collector sees every entry and every store
// carries its barrier. Like the PointerList it wraps, it lives inside a
// collected object (whose gcTrace calls trace()) or on the stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/lists/managed_lists.h"

namespace tq {

template <class T, class L = PointerList<T>>
class TracedList {
 public:
  explicit TracedList(Collector* c, uint32_t capacity = 4) : list_(c, capacity) {}
  TracedList(const TracedList&) = delete;
  TracedList& operator=(const TracedList&) = delete;

  size_t size() const { return list_.length(); }
  bool empty() const { return list_.isEmpty(); }
  T* operator[](size_t i) const { return list_.get(uint32_t(i)); }
  T* front() const { return list_.get(0); }
  T* back() const { return list_.get(list_.length() - 1); }

  void push_back(T* v) { list_.add(v); }
  void pop_back() { list_.removeLast(); }
  void set(size_t i, T* v) { list_.set(uint32_t(i), v); }
  void insert(size_t i, T* v) { list_.insert(uint32_t(i), v); }
  // Room for n entries, so that adding up to n grows the storage once.
  void reserve(size_t n) {
    if (n > list_.capacity()) list_.grow(n);
  }
  // Grows with null entries up to n.
  void resize(size_t n) {
    while (size() < n) list_.add(nullptr);
  }
  bool contains(const T* v) const { return list_.indexOf(v) != 0xFFFFFFFFu; }
  // Entries of `other` appended in order.
  void append(const TracedList& other) {
    for (size_t i = 0, n = other.size(); i < n; ++i) push_back(other[i]);
  }

  void trace(Collector* c) const { list_.trace(c); }

  class iterator {
   public:
    iterator(const TracedList* l, size_t i) : l_(l), i_(i) {}
    T* operator*() const { return (*l_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }
    bool operator!=(const iterator& o) const { return i_ != o.i_; }

   private:
    const TracedList* l_;
    size_t i_;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }

 private:
  L list_;
};

// The same over counted references (Strings and Namespaces), so the
// zero-count table keeps what the list holds.
template <class T>
using CountedList = TracedList<T, CountedPointerList<T>>;

// A read-only view of a list that may be absent (then empty).
template <class T>
class TracedRange {
 public:
  explicit TracedRange(const TracedList<T>* l) : l_(l) {}
  size_t size() const { return l_ ? l_->size() : 0; }
  bool empty() const { return size() == 0; }
  T* operator[](size_t i) const { return (*l_)[i]; }
  T* front() const { return (*l_)[0]; }
  bool contains(const T* v) const { return l_ && l_->contains(v); }
  // The list viewed (null when absent): two views of one shared list agree.
  const TracedList<T>* list() const { return l_; }
  typename TracedList<T>::iterator begin() const { return {l_, 0}; }
  typename TracedList<T>::iterator end() const { return {l_, size()}; }

 private:
  const TracedList<T>* l_;
};

}  // namespace tq
