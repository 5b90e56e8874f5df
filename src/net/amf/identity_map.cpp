/*
 * Maps pointer-sized keys to words by open addressing, with keys 0 and 1 reserved as the empty and
 * deleted marks. An insertion first looks for the key or a tombstone to reuse, and only then takes
 * an empty slot, rehashing beforehand when three quarters are used. Tombstones count as used until
 * a rehash drops them. Entry pointers from find are therefore stale after a rehash.
 */
#include "net/amf/identity_map.h"

#include <cstring>

#include "gc/fixed/system_malloc.h"

namespace tq::amf {

namespace {
// Never written: a map that points here has count == capacity, so every
// insertion rehashes (and allocates) before it stores.
const ObjectIdentityMap::Entry kSharedEmpty[4] = {};

ObjectIdentityMap::Entry* allocateEntries(uint32_t capacity) {
  return static_cast<ObjectIdentityMap::Entry*>(
      systemMallocRetry(size_t(capacity) * sizeof(ObjectIdentityMap::Entry), kSystemZero));
}
}  // namespace

ObjectIdentityMap::ObjectIdentityMap(uint32_t capacity) {
  if (capacity == 0) {
    entries_ = const_cast<Entry*>(kSharedEmpty);
    capacity_ = 4;
    count_ = 4;
    return;
  }
  entries_ = allocateEntries(capacity);
  capacity_ = capacity;
  count_ = 0;
}

ObjectIdentityMap::~ObjectIdentityMap() {
  if (!shared()) systemFree(entries_);
}

bool ObjectIdentityMap::shared() const { return entries_ == kSharedEmpty; }

ObjectIdentityMap::Entry* ObjectIdentityMap::find(uintptr_t key) const {
  uint32_t mask = capacity_ - 1;
  uint32_t i = home(key);
  // Growing steps give offsets 0, 1, 3, 6, ..., which reach every slot of a power-of-two table
  // within capacity_ probes.
  for (uint32_t step = 1; step <= capacity_; ++step) {
    Entry* e = &entries_[i];
    if (e->key == key || e->key == 0) return e;
    i = (i + step) & mask;
  }
  // Only the shared table (all empty) or a map full of tombstones ends here;
  // the first slot is a harmless answer for both.
  return &entries_[home(key)];
}

void ObjectIdentityMap::insert(uintptr_t key, uintptr_t value) {
  if (!shared()) {
    uint32_t mask = capacity_ - 1;
    uint32_t i = home(key);
    Entry* tomb = nullptr;
    for (uint32_t step = 1; step <= capacity_; ++step) {
      Entry* e = &entries_[i];
      if (e->key == key) {
        e->value = value;
        return;
      }
      if (e->key == 1 && !tomb) tomb = e;
      if (e->key == 0) break;
      i = (i + step) & mask;
    }
    // Reused only once the probe has shown the key absent, or it could be stored twice. count_
    // already includes the tombstone.
    if (tomb) {
      tomb->key = key;
      tomb->value = value;
      --deleted_;
      return;
    }
  }
  // With capacity 16, 12 used gives 48 >= 48, so the thirteenth new key rehashes first.
  if (uint64_t(count_) * 4 >= uint64_t(capacity_) * 3) rehash();
  Entry* e = find(key);
  e->key = key;
  e->value = value;
  ++count_;
}

void ObjectIdentityMap::rehash() {
  uint32_t live = shared() ? 0 : count_ - deleted_;
  uint32_t cap = capacity_;
  if (cap < live * 2)
    cap *= 2;
  else if (!shared() && cap > 16 && live * 5 < cap)
    cap /= 2;
  Entry* old = entries_;
  uint32_t oldCapacity = capacity_;
  // Taken before entries_ changes, because shared() compares that pointer.
  bool wasShared = shared();
  entries_ = allocateEntries(cap);
  capacity_ = cap;
  count_ = 0;
  deleted_ = 0;
  if (!wasShared) {
    for (uint32_t i = 0; i < oldCapacity; ++i) {
      if (old[i].key > 1) {
        Entry* e = find(old[i].key);
        *e = old[i];
        ++count_;
      }
    }
    systemFree(old);
  }
}

bool ObjectIdentityMap::remove(uintptr_t key) {
  // Key 0 would match an empty entry and key 1 a tombstone.
  if (shared() || key < 2) return false;
  Entry* e = find(key);
  if (e->key != key) return false;
  // Storing 0 here would end the probe for keys placed further along.
  e->key = 1;
  e->value = 0;
  ++deleted_;
  return true;
}

}  // namespace tq::amf
