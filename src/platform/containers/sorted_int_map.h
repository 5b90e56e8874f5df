// A small ordered map from 32-bit keys to 64-bit values (numbers or
// pointers), kept as two parallel arrays sorted by key in native memory.
// Ascending insertion appends; lookups are binary searches. A map whose
// arrays would reach 2^30 keys or 2^29 values ends the process through the
// too-large abort rather than wrapping.
#pragma once

#include <cstdint>

namespace tq {

class SortedIntMap {
 public:
  static constexpr int32_t kDefaultCapacity = 1024;

  explicit SortedIntMap(int32_t capacity = kDefaultCapacity);
  ~SortedIntMap();
  SortedIntMap(const SortedIntMap&) = delete;
  SortedIntMap& operator=(const SortedIntMap&) = delete;

  // Empties the map and keeps its arrays.
  void clear() { count_ = 0; }
  // The key's new value; the one it replaced, or 0 for a new key.
  uint64_t put(int32_t key, uint64_t value);
  bool contains(int32_t key) const;
  // By position: 0 and -1 outside 0 .. count - 1.
  uint64_t valueAt(int32_t index) const;
  int32_t keyAt(int32_t index) const;
  // The key's position, else the greatest key below it (-1: none).
  int32_t floorIndex(int32_t key) const;
  // The key's position, else the smallest key above it (count: none).
  int32_t ceilingIndex(int32_t key) const;
  int32_t count() const { return count_; }
  int32_t capacity() const { return capacity_; }

 private:
  // The position of the first key not below `key` (count when none).
  int32_t lowerBound(int32_t key) const;
  void reserve(int64_t capacity);
  void grow();

  int32_t* keys_ = nullptr;
  uint64_t* values_ = nullptr;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
};

}  // namespace tq
