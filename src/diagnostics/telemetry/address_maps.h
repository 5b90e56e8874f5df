// Open-addressing maps keyed by 64-bit addresses, for the samplers'
// per-object tables: 16-byte slots {value, key}, key 0 empty and key 1
// deleted, triangular probing (steps 1, 2, 3, ...), at most three quarters
// of the slots used. The owner sets the initial capacity (a power of two)
// and deletes an entry by writing key 1 through `remove`.
//
// Not used yet: the telemetry sampler and the VM's sampler that key their
// tables by object address are not built.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tq {

template <typename V>
class AddressMap {
 public:
  struct Slot {
    V value;
    uint64_t key;
  };
  explicit AddressMap(uint32_t capacity = 0) : capacity_(capacity) {}
  ~AddressMap() { destroy(); }
  AddressMap(const AddressMap&) = delete;
  AddressMap& operator=(const AddressMap&) = delete;

  static uint32_t home(uint64_t key, uint32_t capacity) {
    return static_cast<uint32_t>((key << 29) ^ (key >> 3)) & (capacity - 1);
  }
  // The slot holding the key, or the empty slot that ends its probe path;
  // null without storage.
  Slot* probe(uint64_t key) const {
    if (!slots_) return nullptr;
    uint32_t i = home(key, capacity_);
    for (uint32_t step = 1;; ++step) {
      Slot* s = &slots_[i];
      if (s->key == key || s->key == 0) return s;
      i = (i + step) & (capacity_ - 1);
    }
  }
  const V* find(uint64_t key) const {
    Slot* s = probe(key);
    return s && s->key == key ? &s->value : nullptr;
  }
  // False when the table had to grow and could not.
  bool insert(uint64_t key, V value) {
    if (!slots_ && !rehash(false)) return false;
    for (;;) {
      uint32_t i = home(key, capacity_);
      Slot* deleted = nullptr;
      for (uint32_t step = 1;; ++step) {
        Slot* s = &slots_[i];
        if (s->key == key) {
          s->value = value;
          return true;
        }
        if (s->key == 1 && !deleted) deleted = s;
        if (s->key == 0) {
          if (deleted) {
            *deleted = Slot{value, key};
            --deletedCount_;
            return true;
          }
          if (used_ * 4 >= capacity_ * 3) break;  // rehash, then probe again
          *s = Slot{value, key};
          ++used_;
          return true;
        }
        i = (i + step) & (capacity_ - 1);
      }
      if (!rehash(false)) return false;
    }
  }
  bool remove(uint64_t key) {
    Slot* s = probe(key);
    if (!s || s->key != key) return false;
    s->key = 1;
    ++deletedCount_;
    return true;
  }
  // Doubles when the live entries need it, halves when they are few, and
  // otherwise rebuilds at the same size; a failed allocation (when allowed
  // to fail) leaves the map as it was.
  bool rehash(bool mayFail) {
    uint32_t live = used_ - deletedCount_;
    uint32_t cap = capacity_ ? capacity_ : 16;
    if (slots_ && cap < 2 * live) {
      cap *= 2;
    } else if (slots_ && cap > 16 && 5 * live < cap) {
      cap /= 2;
    }
    auto* fresh = static_cast<Slot*>(std::calloc(cap, sizeof(Slot)));
    if (!fresh) {
      if (mayFail) return false;
      std::abort();  // the process allocator's must-not-fail path
    }
    Slot* old = slots_;
    uint32_t oldCap = capacity_;
    slots_ = fresh;
    capacity_ = cap;
    used_ = 0;
    deletedCount_ = 0;
    for (uint32_t i = 0; old && i < oldCap; ++i) {
      if (old[i].key > 1) {
        Slot* s = probe(old[i].key);
        *s = old[i];
        ++used_;
      }
    }
    std::free(old);
    return true;
  }
  void destroy() {
    std::free(slots_);
    slots_ = nullptr;
    used_ = deletedCount_ = 0;
  }
  uint32_t capacity() const { return capacity_; }
  uint32_t used() const { return used_; }
  uint32_t deleted() const { return deletedCount_; }

 private:
  Slot* slots_ = nullptr;
  uint32_t capacity_;
  uint32_t used_ = 0;
  uint32_t deletedCount_ = 0;
};

using AddressIdMap = AddressMap<uint32_t>;
using AddressPointerMap = AddressMap<void*>;

}  // namespace tq
