// A hash map from object pointers to value words, used for the length of one
// conversion or one serialization (shared and cyclic graphs, names already
// written).
//
// Storage is native memory from the system allocator with retry. The map
// holds pointers only while one conversion runs, and only to objects that
// stay reachable from that conversion's arguments and its result under
// construction (held on the C++ stack), so the collector never needs to see
// the map: it keeps nothing alive and nothing it holds can move or die while
// it is used.
//
// Open addressing: key 0 marks an empty entry, key 1 a tombstone (left only
// by outside callers; no operation here removes keys). hash = ((key << 29) ^
// (key >> 3)) & (capacity - 1); probes at i, i + 1, i + 3, i + 6, ... A map
// made with capacity 0 points at a shared read-only table of capacity 4 that
// counts as full, so its first insertion allocates.
#pragma once

#include <cstdint>

namespace tq::amf {

class ObjectIdentityMap {
 public:
  struct Entry {
    uintptr_t value;
    uintptr_t key;
  };

  // capacity: 0 or a power of two.
  explicit ObjectIdentityMap(uint32_t capacity);
  ~ObjectIdentityMap();
  ObjectIdentityMap(const ObjectIdentityMap&) = delete;
  ObjectIdentityMap& operator=(const ObjectIdentityMap&) = delete;

  // The entry holding key, or the empty entry that ends its probe sequence
  // (value 0).
  Entry* find(uintptr_t key) const;
  // The value stored for key, or 0.
  uintptr_t lookup(uintptr_t key) const {
    Entry* e = find(key);
    return e->key == key ? e->value : 0;
  }
  void insert(uintptr_t key, uintptr_t value);
  // Grows when less than half the capacity would stay free, shrinks a
  // sparse map above 16 entries, and drops the tombstones.
  void rehash();
  // Turns a present key into a tombstone (for callers that remove).
  bool remove(uintptr_t key);

  uint32_t capacity() const { return capacity_; }
  uint32_t count() const { return count_; }  // tombstones included
  uint32_t deleted() const { return deleted_; }

 private:
  uint32_t home(uintptr_t key) const {
    return uint32_t(((uint64_t(key) << 29) ^ (uint64_t(key) >> 3)) & (capacity_ - 1));
  }
  bool shared() const;

  Entry* entries_;
  uint32_t capacity_;
  uint32_t count_;
  uint32_t deleted_ = 0;
};

}  // namespace tq::amf
