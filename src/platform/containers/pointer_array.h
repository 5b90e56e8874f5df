// Growable array of pointers in native memory.
#pragma once

#include <cstdint>

namespace tq {

class PointerArray {
 public:
  PointerArray();  // capacity 24
  ~PointerArray();
  PointerArray(const PointerArray&) = delete;
  PointerArray& operator=(const PointerArray&) = delete;

  // Grows to at least n items: max(n, 7/4 of the capacity) rounded down to a
  // multiple of 8, plus 8.
  void reserve(int32_t n);
  void* at(int32_t i) const;
  int32_t indexOf(const void* p) const;
  // Stores p at i and returns the previous item; null and no change when i is
  // out of range.
  void* set(int32_t i, void* p);
  // False when i is negative or above the count.
  bool insert(int32_t i, void* p);
  int32_t append(void* p);
  void* removeAt(int32_t i);

  int32_t count() const { return count_; }
  int32_t capacity() const { return capacity_; }

 private:
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  void** items_ = nullptr;
};

}  // namespace tq
